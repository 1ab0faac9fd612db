/*
 * The emulator's NOR flash: 4 MiB of Intel command-set chips behind a
 * 32-bit bus at physical 0x1e000000. Laid out as the product's: the first
 * MiB (where the emulator puts its boot stub) as "kernel", the rest as
 * "rootfs", and the whole flash as "all".
 */
#include <qarno/mtd/partitions.h>
#include <asm/nor_flash.h>

namespace {

const mtd_partition malta_parts[] = {
	{ "rootfs", 0x00300000, 0x00100000, 0, nullptr },
	{ "all", 0x00400000, 0, 0, nullptr },
	{ "kernel", 0x00100000, 0, 0, nullptr },
};

const nor_window window = { "physmap-flash.0", 0x1e000000, 0x00400000, 4, malta_parts, 3 };

} // namespace

const nor_window *board_nor_window() { return &window; }
