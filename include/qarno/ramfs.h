/*
 * ramfs, whose files live in the page cache alone (never written back,
 * never evicted), and "rootfs", the same filesystem under the name the
 * initial mount tree is made of (fs/ramfs/).
 */
#pragma once

#include <qarno/kdev_t.h>

struct backing_dev_info;
struct dentry;
struct inode;
struct super_block;

extern backing_dev_info ramfs_backing_dev_info;

/* A new inode of sb with its operations by the type in mode, owned as dir prescribes (dir may be null); or null. */
inode *ramfs_get_inode(super_block *sb, const inode *dir, u16 mode, dev_t dev);
/* 0 or -ENOSPC. */
int ramfs_mknod(inode *dir, dentry *d, u16 mode, dev_t dev);
/* Options "mode=%o" (the root's permissions; others are ignored): 0, -ENOMEM, or -EINVAL for a bad mode. */
int ramfs_fill_super(super_block *sb, void *data, int silent);
/* Frees the instance's record, then the instance with every name in it. */
void ramfs_kill_sb(super_block *sb);

/* Registers "rootfs" with its backing device: 0 or the error. */
int init_rootfs();
/* Registers "ramfs". */
int init_ramfs_fs();
