#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kallsyms.h>
#include <qarno/ktest.h>
#include <qarno/mtd/mtd.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "tests/block/disk_fixture.h"
#include "tests/drivers/mtd/maps/board_flash.h"

/* The test image runs on the emulator's board, the hosted kernel on the product's. */
#ifdef __mips__
constexpr char board_proc_mtd[] = "dev:    size   erasesize  name\n"
				  "mtd0: 00300000 00010000 \"rootfs\"\n"
				  "mtd1: 00400000 00010000 \"all\"\n"
				  "mtd2: 00100000 00010000 \"kernel\"\n";
#else
constexpr char board_proc_mtd[] = "dev:    size   erasesize  name\n"
				  "mtd0: 07800000 00020000 \"rootfs\"\n"
				  "mtd1: 08000000 00020000 \"all\"\n"
				  "mtd2: 00400000 00020000 \"kernel\"\n";
#endif

KTEST(board_flash, partitions_listed_then_gone_with_the_master)
{
	diskt::mounts m;
	KT_EXPECT_STREQ(diskt::text("/proc/mtd"), board_proc_mtd);
	KT_EXPECT_EQ(board_flash_unregister(), 0);
	KT_EXPECT_STREQ(diskt::text("/proc/mtd"), "dev:    size   erasesize  name\n");
	KT_EXPECT_TRUE(IS_ERR(get_mtd_device_nm("rootfs")));
}

/* The flash's start-up routines run in this order at the device level: the board map needs the core, the front
 * ends and the chip drivers before it, and block2mtd and the NAND layer come after the board's own flash. */
KTEST(board_flash, start_up_routines_run_core_front_ends_chips_board_then_block2mtd)
{
	static const char *const order[] = { "init_mtd",	  "init_mtdchar",      "init_mtdblock",	 "cfi_probe_init",
					     "jedec_probe_init", "map_rom_init",      "map_absent_init", "init_bcm9XXXX_map",
					     "block2mtd_init",	  "nand_base_init" };
	size_t next = 0;
	for (initcall_t *fn = __initcall6_start; fn < __initcall7_start; fn++) {
		char sym[KSYM_SYMBOL_LEN];
		sprint_symbol_no_offset(sym, reinterpret_cast<unsigned long>(*fn));
		const char *name = sym;
		for (const char *p = strstr(sym, "::"); p; p = strstr(p + 2, "::"))
			name = p + 2;
		for (size_t i = 0; i < ARRAY_SIZE(order); i++)
			if (!strcmp(name, order[i])) {
				KT_EXPECT_EQ(i, next);
				if (ktest_current.failed)
					printk(KERN_ERR "  %s out of its place\n", name);
				next = i + 1;
			}
	}
	KT_EXPECT_EQ(next, ARRAY_SIZE(order));
}
