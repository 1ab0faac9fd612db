/*
 * UBIFS images made by the host's mkfs.ubifs when the tests are built
 * (tests/vectors/ubifs-images), with the files of the tree they hold.
 */
#pragma once

#include <qarno/kernel.h>
#include <qarno/string.h>
#include <qarno/types.h>
#include <qarno/vmalloc.h>

struct ubifs_image_file {
	const char *name; /* the leaf name; names are unique in the tree */
	int nlen;
	const u8 *bytes;
	u32 len;
};

/* One LPT node as the image script decoded it. */
struct ubifs_lpt_ref_node {
	int lnum, offs;
	int type;
	int num; /* -1: the small model stores none */
	u32 crc;
	int nvals;
	/* pnode: free, dirty, index bit of each LEB; nnode: LEB (0: none) and offset of each branch; ltab: free, dirty of each LPT LEB; lsave: LEB numbers */
	const int *vals;
};

/* A main LEB's properties as the LPT read from its root holds them. */
struct ubifs_lpt_ref_props {
	int free, dirty, index;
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
	u32 lpt_nodes_cnt; /* every node of the LPT LEBs, in LEB and offset order */
	const ubifs_lpt_ref_node *lpt_nodes;
	u32 lpt_props_cnt; /* one per main LEB from the first on */
	const ubifs_lpt_ref_props *lpt_props;
};

/* 8-byte I/O units, 16256-byte LEBs, up to 64 LEBs, the tree's data compressed with LZO, zlib or not at all. */
extern const ubifs_image ubifs_img_lzo, ubifs_img_zlib, ubifs_img_none;
/* The LZO image for up to 8000 LEBs: its LEB properties tree has the big model. */
extern const ubifs_image ubifs_img_big;
/* 100 LEBs at most, zlib, fanout 4, 4 log LEBs, 2 orphan LEBs, the test key hash, a 65024-byte journal. */
extern const ubifs_image ubifs_img_opts;
/* The LZO image with the free-space fixup flag set. */
extern const ubifs_image ubifs_img_fixup;

/* The image laid out whole, erased where mkfs.ubifs wrote nothing. */
struct ubifs_image_bytes {
	const ubifs_image &img;
	u8 *bytes;
	explicit ubifs_image_bytes(const ubifs_image &i) : img(i), bytes(static_cast<u8 *>(vmalloc(i.size)))
	{
		if (!bytes)
			return;
		memset(bytes, 0xff, img.size);
		for (u32 k = 0; k < img.stored; k++) {
			u32 at = img.index[k] * img.chunk;
			memcpy(bytes + at, img.data + k * img.chunk, min(img.chunk, img.size - at));
		}
	}
	~ubifs_image_bytes() { vfree(bytes); }
	ubifs_image_bytes(const ubifs_image_bytes &) = delete;
	const u8 *leb(int lnum) const { return bytes + u64(lnum) * img.leb_size; }
};

/* An entry of the bigger tree: the directory it is in (0 the root, n the nth directory of the table), name, bytes. */
struct ubifs_tree_entry {
	int dir;
	const char *name;
	int nlen;
	int is_dir;
	const u8 *bytes;
	u32 len;
};

/* A name of a group whose R5 hashes are equal, with the hash the host computed; one is not in the tree. */
struct ubifs_tree_collision {
	const char *name;
	int nlen;
	u32 hash;
	int present;
};

/* The uncompressed image of a tree with many files and directories, and names that collide in "coll". */
struct ubifs_tree {
	ubifs_image img;
	u32 nentries;
	const ubifs_tree_entry *entries;
	u32 ndirs; /* the root and every directory entry, in table order */
	u32 ncollisions;
	const ubifs_tree_collision *collisions;
};

extern const ubifs_tree ubifs_tree_img;

/*
 * UBI images (ubinize, write size 1) holding one dynamic volume "rootfs" of a
 * mkfs.ubifs image of ubifs_many_tree, written beside the generated sources:
 * hosted tests read them from the host's file.
 */
struct ubifs_ubi_image {
	const char *path;
	u32 peb_size;
	u64 device_size; /* of the flash it goes on, with room for UBI's own PEBs */
	u32 leb_size;
	int lebs;	     /* of the UBIFS image, and of the volume */
	int nodes[3];	     /* inode, data and entry nodes the image holds, by node type */
	long long bytes[3];  /* and their lengths summed */
	u32 main_cnt;	     /* main LEBs */
	const ubifs_lpt_ref_props *space; /* each main LEB's free and dirty space as the LEBs and the LPT tell them */
};

/* A few thousand small text files (some of several blocks) in twelve directories and one below them. */
extern const ubifs_tree ubifs_many_tree;
/* The tree at 16256-byte and 130944-byte LEBs (PEBs of 16 and 128 KiB), with LZO, zlib and no compression. */
extern const ubifs_ubi_image ubifs_ubi_lzo16k, ubifs_ubi_zlib16k, ubifs_ubi_none16k;
extern const ubifs_ubi_image ubifs_ubi_lzo128k, ubifs_ubi_zlib128k, ubifs_ubi_none128k;
