/*
 * JFFS2 images made by the host's mkfs.jffs2 (and sumtool) when the tests
 * are built (tests/vectors/jffs2-images), with what the source tree holds.
 */
#pragma once

#include <qarno/types.h>

struct jffs2_host_image {
	const char *name;
	u32 erase_size;
	u32 size;     /* bytes of the image; the rest of a device stays erased */
	bool summary; /* every block written by sumtool with its summary */
	/* The 512-byte pieces holding anything but 0xff: their numbers and bytes. */
	u32 stored;
	const u32 *index;
	const u8 *data;
};

/* One name of the tree; sizes of symlinks are their target lengths, directories 0. */
struct jffs2_host_entry {
	const char *path;
	u32 mode;
	u32 uid, gid;
	u64 size;
	u32 nlink;
	const char *target; /* a symlink's, else "" */
	u32 major, minor;   /* a device's */
	u32 crc;            /* zlib's CRC-32 of a regular file's bytes */
};

extern const jffs2_host_image jffs2_img_plain64k; /* mkfs.jffs2 -l -e 0x10000 */
extern const jffs2_host_image jffs2_img_sum64k;   /* the same through sumtool -p */
extern const jffs2_host_image jffs2_img_none64k;  /* -m none: data stored as is */
extern const jffs2_host_image jffs2_img_rtime64k; /* rtime instead of zlib */
extern const jffs2_host_image jffs2_img_sum16k;   /* 16 KiB blocks through sumtool -p */
extern const jffs2_host_image jffs2_img_plain16k;  /* 16 KiB blocks, no summary */
extern const jffs2_host_image jffs2_img_nonesum16k;  /* -m none, 16 KiB, through sumtool -p */
extern const jffs2_host_image jffs2_img_rtimesum16k; /* rtime, 16 KiB, through sumtool -p */
extern const jffs2_host_image jffs2_img_lzo64k;      /* lzo the only compressor */
extern const jffs2_host_image jffs2_img_lzosum16k;   /* lzo only, 16 KiB, through sumtool -p */
extern const jffs2_host_image jffs2_img_nand2k;      /* -n -s 2048 -e 0x20000: NAND's large pages, no clean markers */

extern const jffs2_host_entry jffs2_host_tree[];
extern const unsigned jffs2_host_tree_count;
extern const unsigned jffs2_host_root_nlink;
