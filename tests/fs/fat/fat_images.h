/*
 * FAT images made by the host's mkfs.fat and mtools when the tests are
 * built (tests/vectors/fat-images), with what mdir lists of each directory, and
 * the host's readers for checking what the kernel wrote.
 */
#pragma once

#include <qarno/types.h>

struct fat_image_entry {
	const char *dir;   /* "" for the root, else "a/b" */
	const char *name;  /* the long name mdir shows, or the short one */
	const char *shortname; /* 8.3 as mdir shows it, "BASE.EXT" */
	u32 size;
	bool is_dir;
	s64 minute;        /* mdir's modification time, to the minute, UTC */
	s64 set_time;      /* the source file's time when mcopy -m copied it; 0 if none */
	const u8 *bytes;   /* the file's contents, or null */
	u32 len;
};

struct fat_image {
	u32 sectors; /* of 512 bytes */
	/* Sectors holding anything but zeros: their numbers and 512 bytes each. */
	u32 stored;
	const u32 *index;
	const u8 *data;
	u32 entries;
	const fat_image_entry *entry;
};

/* The same tree on FAT12 (1 MiB, 512-byte clusters), FAT16 (16 MiB, 2 KiB) and FAT32 (68 MiB, 1 KiB). */
extern const fat_image fat_img_fat12, fat_img_fat16, fat_img_fat32;

/* Paths of the host's mdir, mcopy, mtype, mattrib and fsck.fat. */
extern const char *const fat_tool_mdir, *const fat_tool_mcopy, *const fat_tool_mtype, *const fat_tool_mattrib, *const fat_tool_fsck;
