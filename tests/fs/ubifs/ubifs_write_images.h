/*
 * The write suites' images and reference, made by tests/vectors/ubifs-write-images:
 * UBI images (the host's mkfs.ubifs and ubinize, one autoresized volume
 * "rootfs") of a small tree for the NOR chip and the large-page NAND chip,
 * the script of operations the tests run, and the tree the host's own
 * calls made of the same script: each entry as lstat, readlink and the
 * xattr calls gave it, the regular files' bytes in a host file.
 */
#pragma once

#include <qarno/types.h>

enum ubifs_write_opcode {
	UBIFS_WOP_CREATE,  /* path, n1 bytes of pattern(seed) */
	UBIFS_WOP_APPEND,  /* path, n1 bytes of pattern(seed) at its end */
	UBIFS_WOP_PWRITE,  /* path, n2 bytes of pattern(seed) at offset n1 */
	UBIFS_WOP_RENAME,  /* path to path2, over what is there */
	UBIFS_WOP_LINK,	   /* a hard link path2 to path */
	UBIFS_WOP_SYMLINK, /* path2 a symbolic link holding path */
	UBIFS_WOP_TRUNCATE,
	UBIFS_WOP_SETXATTR, /* path, name path2, value */
	UBIFS_WOP_REMOVEXATTR,
	UBIFS_WOP_CHMOD,
	UBIFS_WOP_CHOWN, /* uid n1, gid n2 */
	UBIFS_WOP_UNLINK,
	UBIFS_WOP_MKDIR, /* mode n1 */
	UBIFS_WOP_RMDIR,
	UBIFS_WOP_UTIMES, /* access time n1, modification time n2 */
	UBIFS_WOP_REMOUNT, /* the kernel's alone: unmount and mount again */
	UBIFS_WOP_FILL,	   /* the kernel's alone: fill to ENOSPC, free and write again, leaving nothing */
};

struct ubifs_write_op {
	int op;
	const char *path, *path2;
	long n1, n2;
	u32 seed;
	const char *value;
	int vlen;
};

struct ubifs_write_xattr {
	const char *name, *value;
	int len;
};

struct ubifs_write_entry {
	const char *path; /* from the mount's root ("" the root), sorted bytewise */
	u32 mode, uid, gid, nlink;
	u32 size;
	const char *target; /* of a symbolic link */
	u32 offs;	    /* of a regular file's bytes in the reference file */
	int xattr, nxattrs; /* its extended attributes, by name, from xattrs[xattr] */
	long mtime;	    /* -1: the host's clock set it */
};

struct ubifs_write_script {
	int nops;
	const ubifs_write_op *ops;
	int nentries;
	const ubifs_write_entry *entries;
	const ubifs_write_xattr *xattrs;
};

extern const ubifs_write_script ubifs_write_script_ref;
/* Host paths: the two UBI images (128 KiB PEBs) and the reference's bytes. */
extern const char ubifs_write_nor_image[], ubifs_write_nand_image[], ubifs_write_reference_bytes[];

/* The script's file bytes: no compressor shrinks them (the script computes the same). */
inline u8 ubifs_write_pattern(u32 seed, u32 i)
{
	u32 x = seed * 0x9e3779b1u ^ i * 0x85ebca6bu;
	x ^= x >> 15;
	x *= 0x2c1b3c6du;
	x ^= x >> 12;
	return u8(x >> 24);
}
