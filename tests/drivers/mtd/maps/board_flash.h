/*
 * The board's flash partitions (mtd0 "rootfs", mtd1 "all", mtd2 "kernel",
 * registered at start-up) out of a suite's way, for tests that need an
 * empty device table: numbers start again at 0 afterwards.
 */
#pragma once

#include <qarno/mtd/mtd.h>
#include <qarno/mtd/partitions.h>
#include <asm/nor_flash.h>

inline int board_flash_unregister()
{
	mtd_info *m = board_flash_master();
	return m ? mtd_device_unregister(m) : 0;
}
