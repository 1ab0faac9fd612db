/*
 * The generic chip search of the identification probes: every supported
 * interleave and chip width, then every chip position of the window.
 */
#pragma once

#include <qarno/mtd/cfi.h>

struct chip_probe {
	const char *name;
	/* 1 when a new chip (not an alias of one in chip_map) answered at base. */
	int (*probe_chip)(map_info *map, u32 base, unsigned long *chip_map, cfi_private *cfi);
};

mtd_info *mtd_do_chip_probe(map_info *map, const chip_probe *cp);
