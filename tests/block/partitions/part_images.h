/*
 * Disk images made by the host's partitioning tools when the tests are
 * built (tests/vectors/partition-images), with what the tools report of them.
 */
#pragma once

#include <qarno/types.h>

struct part_image_entry {
	int slot;
	u64 start;
	u64 size;
	const char *uuid; /* lower case; "" when the tool gives none */
	const char *type; /* the tool's type text */
};

struct part_image {
	u64 sectors;		 /* of 512 bytes */
	unsigned block_size; /* logical block size */
	/* Sectors holding anything but zeros: their numbers and 512 bytes each. */
	u32 stored;
	const u32 *index;
	const u8 *data;
	u32 entries;
	const part_image_entry *entry;
};

/* dos label: p1, p2 (RAID), extended p4 with logicals p5, p6. */
extern const part_image part_img_mbr;
/* dos label on 4096-byte blocks: p1, extended p2 with logicals p5, p6 (RAID). */
extern const part_image part_img_mbr4k;
/* GPT: p1 "boot", p2 "raid" (RAID type), p3 named "da" U+0107. */
extern const part_image part_img_gpt;
/* Apple map: the map itself, alpha, beta and free space. */
extern const part_image part_img_mac;
