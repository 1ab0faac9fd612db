/*
 * File-change notification as the filesystem core calls it: reads, writes,
 * closes and name changes, the removal of a name or an inode, and the
 * marks of inodes and mounts that go (fs/notify/).
 */
#pragma once

#include <qarno/attr.h>
#include <qarno/types.h>

struct dentry;
struct file;
struct inode;
struct list_head;
struct path;
struct vfsmount;

/* Event bits, for events and for the masks of marks, inodes and mounts. */
constexpr u32 FS_ACCESS = 0x1, FS_MODIFY = 0x2, FS_ATTRIB = 0x4, FS_CLOSE_WRITE = 0x8, FS_CLOSE_NOWRITE = 0x10,
	      FS_OPEN = 0x20, FS_MOVED_FROM = 0x40, FS_MOVED_TO = 0x80, FS_CREATE = 0x100, FS_DELETE = 0x200,
	      FS_DELETE_SELF = 0x400, FS_MOVE_SELF = 0x800, FS_UNMOUNT = 0x2000, FS_Q_OVERFLOW = 0x4000,
	      FS_IN_IGNORED = 0x8000, FS_OPEN_PERM = 0x10000, FS_ACCESS_PERM = 0x20000,
	      FS_EXCL_UNLINK = 0x04000000, FS_EVENT_ON_CHILD = 0x08000000, FS_DN_RENAME = 0x10000000,
	      FS_DN_MULTISHOT = 0x20000000, FS_ISDIR = 0x40000000, FS_IN_ONESHOT = 0x80000000;
/* The events a parent may watch on its children. */
constexpr u32 FS_EVENTS_POSS_ON_CHILD = 0x303ff;
constexpr u32 ALL_FSNOTIFY_PERM_EVENTS = FS_OPEN_PERM | FS_ACCESS_PERM;
constexpr int FSNOTIFY_EVENT_NONE = 0, FSNOTIFY_EVENT_PATH = 1, FSNOTIFY_EVENT_INODE = 2;

int fsnotify(inode *to_tell, u32 mask, void *data, int data_is, const char *name, u32 cookie);
int __fsnotify_parent(path *p, dentry *d, u32 mask);
void __fsnotify_inode_delete(inode *i);
void __fsnotify_vfsmount_delete(vfsmount *mnt);
void fsnotify_unmount_inodes(list_head *list);
/* Recomputes the parent-watches flag of a directory's children. */
void __fsnotify_update_child_dentry_flags(inode *i);
/* One cookie for the two halves of a rename; the first is 1. */
u32 fsnotify_get_cookie();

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
/* The rename of moved from old_name in old_dir; target is the inode it replaced, or null. */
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
