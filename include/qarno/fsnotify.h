/*
 * The dentry and inode code's calls into file-change notification: the
 * removal of a name, of an inode, and the marks of inodes that go.
 */
#pragma once

#include <qarno/types.h>

struct dentry;
struct inode;
struct list_head;
struct path;

constexpr u32 FS_DELETE = 0x200, FS_DELETE_SELF = 0x400, FS_EVENT_ON_CHILD = 0x08000000, FS_ISDIR = 0x40000000;
/* The events a parent may watch on its children. */
constexpr u32 FS_EVENTS_POSS_ON_CHILD = 0x303ff;
constexpr int FSNOTIFY_EVENT_PATH = 1, FSNOTIFY_EVENT_INODE = 2;

int fsnotify(inode *to_tell, u32 mask, void *data, int data_is, const char *name, u32 cookie);
int __fsnotify_parent(path *p, dentry *d, u32 mask);
void __fsnotify_inode_delete(inode *i);
void fsnotify_unmount_inodes(list_head *list);

/* An inode lost its last name. */
inline void fsnotify_inoderemove(inode *i)
{
	fsnotify(i, FS_DELETE_SELF, i, FSNOTIFY_EVENT_INODE, nullptr, 0);
	__fsnotify_inode_delete(i);
}

/* A name went from its directory. */
inline void fsnotify_nameremove(dentry *d, bool isdir)
{
	__fsnotify_parent(nullptr, d, FS_DELETE | (isdir ? FS_ISDIR : 0));
}
