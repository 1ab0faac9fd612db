/*
 * FAT volumes made by the host's mkfs.fat and filled with mtools when the
 * tests are built (tests/vectors/fat-volumes), with what the host tools say of
 * them: minfo's geometry, fsck.fat's cluster counts, mshowfat's chains.
 * Each holds A.BIN (5000 bytes), C.BIN (5000), D.BIN (9000, split around
 * the hole a deleted file left on FAT12/16), SUB/E.BIN (1) and twenty
 * one-byte files F00.TXT..F19.TXT in the root.
 */
#pragma once

#include <qarno/types.h>

struct fat_volume_file {
	const char *name;
	u32 size;
	u32 nclusters;
	const u32 *clusters; /* in chain order */
};

struct fat_volume {
	const char *tag;
	u32 chunks;         /* 512-byte chunks of the whole volume */
	u32 stored;         /* chunks not all zeros: their numbers and bytes */
	const u32 *index;
	const u8 *data;
	u32 sector_size;
	u32 cluster_sectors;
	u32 reserved_sectors;
	u32 nr_fats;
	u32 sectors_per_fat;
	u32 root_entries;
	u32 fat_width;
	u32 root_cluster;   /* FAT32 */
	u32 root_clusters;  /* FAT32: the root's chain length */
	u32 clusters;       /* fsck.fat's total */
	u32 used;           /* fsck.fat's used */
	u32 fsinfo_free;    /* FAT32: minfo's FSINFO count */
	u32 first_free;     /* the lowest free cluster */
	u32 nfiles;
	const fat_volume_file *files;
};

extern const fat_volume fat_vol_fat12, fat_vol_fat12_4k, fat_vol_fat16, fat_vol_fat32;
extern const char *const fat_fsck_path;
