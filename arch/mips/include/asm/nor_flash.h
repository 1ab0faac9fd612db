/*
 * The board's NOR flash window, for the flash map driver: where it lies,
 * how wide the bus is and the fixed partitions on it. Each board layer
 * defines board_nor_window.
 */
#pragma once

#include <qarno/types.h>

struct mtd_partition;

struct nor_window {
	const char *name;
	unsigned long phys;
	u32 size;
	int bankwidth;
	const mtd_partition *parts;
	int nr_parts;
};

const nor_window *board_nor_window();

struct mtd_info;
/* The flash device the board's map found (its partitions are what is registered), or null. */
mtd_info *board_flash_master();
/*
 * The flash as a reboot finds it, for a chip whose power came back: the
 * partitions go, the map is probed afresh and they are registered again.
 */
int board_flash_reprobe();
