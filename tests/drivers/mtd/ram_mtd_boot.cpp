/*
 * RAM MTD devices at start-up, for the flash tools on the emulated board:
 * with "qarno_test.ram_mtd" among the firmware's arguments to the test
 * image, mtd0 is a NOR-like device "qtest-nor" (1 MiB: eight 8 KiB blocks,
 * then 64 KiB blocks) and mtd1 a NAND-like one "qtest-nand" (1 MiB in 128 KiB blocks of
 * 2048-byte pages with 64 OOB bytes, block 3 bad). The board's flash
 * partitions are taken away first so that these keep numbers 0 and 1.
 */
#include <qarno/init.h>
#include <qarno/string.h>
#include <asm/bootinfo.h>
#include "tests/drivers/mtd/maps/board_flash.h"
#include "tests/drivers/mtd/ram_mtd.h"

namespace {

alignas(ramtd::dev) u8 nor_store[sizeof(ramtd::dev)], nand_store[sizeof(ramtd::dev)];
mtd_erase_region nor_regions[] = { { 0, 0x2000, 8, nullptr }, { 0x10000, 0x10000, 15, nullptr } };

int __init ram_mtd_up()
{
	if (!strstr(arcs_cmdline, "qarno_test.ram_mtd"))
		return 0;
	int err = board_flash_unregister();
	if (err)
		return err;
	ramtd::dev *nor = new (nor_store) ramtd::dev(0x100000, 0x10000, "qtest-nor");
	ramtd::dev *nand = new (nand_store) ramtd::dev(0x100000, 0x20000, "qtest-nand", 2048, 64);
	if (!nor->ok() || !nand->ok())
		return -ENOMEM;
	nor->with_regions(nor_regions, 2);
	nand->mark_bad(0x60000);
	return add_mtd_device(&nor->mtd) || add_mtd_device(&nand->mtd) ? -ENODEV : 0;
}

} // namespace

late_initcall(ram_mtd_up, 992);
