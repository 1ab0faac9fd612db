/*
 * What a filesystem stacked on another copies from the lower inode to its
 * own (fs/stack.cpp). The caller holds both inodes.
 */
#pragma once

struct inode;

/* The size and the block count. */
void fsstack_copy_inode_size(inode *dst, const inode *src);
/* Mode, owner, device number, times, block size and flags, then the link count. */
void fsstack_copy_attr_all(inode *dst, const inode *src);
