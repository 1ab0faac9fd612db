/*
 * File-change notification as the filesystem core calls it: reads, writes,
 * closes and name changes, the removal of a name or an inode, and the
 * marks of inodes that go (fs/notify/, not built yet).
 */
#pragma once

#include <qarno/attr.h>
#include <qarno/types.h>

struct dentry;
struct file;
struct inode;
struct list_head;
struct path;

constexpr u32 FS_ACCESS = 0x1, FS_MODIFY = 0x2, FS_ATTRIB = 0x4, FS_DELETE = 0x200, FS_DELETE_SELF = 0x400, FS_EVENT_ON_CHILD = 0x08000000, FS_ISDIR = 0x40000000;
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


void fsnotify_access(file *f);
void fsnotify_modify(file *f);
void fsnotify_open(file *f);
void fsnotify_close(file *f);
/* A name made in dir: a file (create), a directory (mkdir) or a link to inode. */
void fsnotify_create(inode *dir, dentry *d);
void fsnotify_mkdir(inode *dir, dentry *d);
void fsnotify_link(inode *dir, inode *i, dentry *new_dentry);
/* The attributes of the dentry's inode changed (unlink, link: its link count). */
void fsnotify_link_count(inode *i);
void fsnotify_move(inode *old_dir, inode *new_dir, const unsigned char *old_name, bool isdir, inode *target,
		   dentry *moved);
/* A closing descriptor owner's directory watches (dnotify). */
void dnotify_flush(file *f, void *owner);

/* The event of an attribute change with notify_change's valid bits (ATTR_*), or 0 for none. */
constexpr u32 fsnotify_change_mask(unsigned valid)
{
	u32 mask = 0;
	if (valid & (ATTR_UID | ATTR_GID | ATTR_MODE))
		mask |= FS_ATTRIB;
	if (valid & ATTR_SIZE)
		mask |= FS_MODIFY;
	if ((valid & (ATTR_ATIME | ATTR_MTIME)) == (ATTR_ATIME | ATTR_MTIME))
		mask |= FS_ATTRIB;
	else if (valid & ATTR_ATIME)
		mask |= FS_ACCESS;
	else if (valid & ATTR_MTIME)
		mask |= FS_MODIFY;
	return mask;
}
