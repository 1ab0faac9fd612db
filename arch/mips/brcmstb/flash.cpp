/*
 * The product board's NOR flash: 128 MiB behind a 16-bit bus at physical
 * 0x18000000, in three overlapping partitions: the kernel in the first
 * 4 MiB, the root filesystem after it, and the whole flash.
 */
#include <qarno/mtd/partitions.h>
#include <asm/nor_flash.h>

namespace {

const mtd_partition bcm9XXXX_parts[] = {
	{ "rootfs", 0x07800000, 0x00400000, 0, nullptr },
	{ "all", 0x08000000, 0, 0, nullptr },
	{ "kernel", 0x00400000, 0, 0, nullptr },
};

const nor_window window = { "physmap-flash.0", 0x18000000, 0x08000000, 2, bcm9XXXX_parts, 3 };

} // namespace

const nor_window *board_nor_window() { return &window; }
