/*
 * UBIFS images made by the host's mkfs.ubifs when the tests are built
 * (scripts/ubifs-images), with the files of the tree they hold.
 */
#pragma once

#include <qarno/types.h>

struct ubifs_image_file {
	const char *name; /* the leaf name; names are unique in the tree */
	int nlen;
	const u8 *bytes;
	u32 len;
};

struct ubifs_image {
	u32 min_io_size;
	u32 leb_size;
	u32 size; /* bytes mkfs.ubifs wrote, whole LEBs */
	u32 chunk;
	/* Chunks holding anything but 0xFF: their numbers and chunk bytes each. */
	u32 stored;
	const u32 *index;
	const u8 *data;
	u32 nfiles;
	const ubifs_image_file *files;
};

/* 8-byte I/O units, 16256-byte LEBs, up to 64 LEBs, the tree's data compressed with LZO, zlib or not at all. */
extern const ubifs_image ubifs_img_lzo, ubifs_img_zlib, ubifs_img_none;
