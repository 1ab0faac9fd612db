/*
 * File handles: how a filesystem names an inode so that it can be found
 * again without a path, and finds the parent of a directory so named.
 */
#pragma once

#include <qarno/types.h>

struct dentry;
struct inode;
struct super_block;

/* The handle type a filesystem gives when the buffer is too small. */
constexpr int FILEID_INVALID = 255;

struct export_operations {
	/* Fills fh with up to *max_len words and sets *max_len to those used (or needed): the handle type. */
	int (*encode_fh)(inode *i, u32 *fh, int *max_len, inode *parent);
	/* The dentry a handle names, null when there is none, or an error value. */
	dentry *(*fh_to_dentry)(super_block *sb, const u32 *fh, int fh_len, int fh_type);
	/* The dentry of the directory a handle names as the parent, as fh_to_dentry answers. */
	dentry *(*fh_to_parent)(super_block *sb, const u32 *fh, int fh_len, int fh_type);
	dentry *(*get_parent)(dentry *child);
};
