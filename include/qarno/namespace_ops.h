/*
 * Making, linking, renaming and removing names: the vfs_ operations check
 * the caller's rights and call the directory's inode operations; the
 * system calls resolve the names around them.
 *
 * Locks: callers of the vfs_ operations hold the directory's i_mutex (both
 * directories', through lock_rename, for vfs_rename). Order: the super
 * block's rename mutex (cross-directory renames only), then directory
 * i_mutexes from ancestor to descendant (unrelated: the new parent first),
 * then the i_mutex of the inode removed, linked or replaced. Mount write
 * access is taken before the parent's i_mutex.
 */
#pragma once

#include <qarno/types.h>

struct dentry;
struct inode;

/* fs_flags of a filesystem kind whose rename moves the dentries itself. */
constexpr unsigned FS_RENAME_DOES_D_MOVE = 0x8000;

/* 0 or a negative error. */
int vfs_create(inode *dir, dentry *d, u16 mode, bool excl);
int vfs_mknod(inode *dir, dentry *d, u16 mode, dev_t dev);
int vfs_mkdir(inode *dir, dentry *d, u16 mode);
int vfs_symlink(inode *dir, dentry *d, const char *oldname);
int vfs_link(dentry *old_dentry, inode *dir, dentry *new_dentry);
int vfs_unlink(inode *dir, dentry *d);
int vfs_rmdir(inode *dir, dentry *d);
int vfs_rename(inode *old_dir, dentry *old_dentry, inode *new_dir, dentry *new_dentry);

/*
 * p1 the new parent, p2 the old: locks both in the order above. The child
 * of the ancestor on the way to the other one when one is an ancestor
 * (the rename's trap), else null.
 */
dentry *lock_rename(dentry *p1, dentry *p2);
void unlock_rename(dentry *p1, dentry *p2);
/* Before a filesystem replaces a directory: prunes below it and unhashes it when unused. */
void dentry_unhash(dentry *d);
