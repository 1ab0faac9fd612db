/*
 * Attribute changes: one request for mode, owner, group, size and times,
 * built on the caller's stack and applied by notify_change with the
 * inode's i_mutex held.
 */
#pragma once

#include <qarno/time.h>
#include <qarno/types.h>

struct dentry;
struct file;
struct inode;
struct path;

/* valid: what to change and how. */
constexpr unsigned ATTR_MODE = 0x1, ATTR_UID = 0x2, ATTR_GID = 0x4, ATTR_SIZE = 0x8, ATTR_ATIME = 0x10,
		   ATTR_MTIME = 0x20, ATTR_CTIME = 0x40, ATTR_ATIME_SET = 0x80, ATTR_MTIME_SET = 0x100,
		   ATTR_FORCE = 0x200, ATTR_KILL_SUID = 0x800, ATTR_KILL_SGID = 0x1000, ATTR_FILE = 0x2000,
		   ATTR_KILL_PRIV = 0x4000, ATTR_OPEN = 0x8000, ATTR_TIMES_SET = 0x10000;

struct attr_change {
	unsigned valid;
	u16 mode; /* type bits included */
	u32 uid, gid;
	loff_t size;
	timespec atime, mtime, ctime;
	::file *file; /* the open file a size change goes through, with ATTR_FILE */
};

/* 0 or a negative error; the caller holds the inode's i_mutex. */
int notify_change(dentry *d, attr_change *attr);
/* May the caller make the change: 0 or a negative error; may clear S_ISGID from attr->mode. */
int inode_change_ok(const inode *i, attr_change *attr);
void setattr_copy(inode *i, const attr_change *attr);
/* May the file take this size: 0, -EFBIG (with SIGXFSZ past the caller's limit) or -ETXTBSY. */
int inode_newsize_ok(const inode *i, loff_t size);
/* The kill bits a write must apply to the dentry's file: ATTR_KILL_SUID, ATTR_KILL_SGID, or 0. */
int should_remove_suid(dentry *d);
/* The setattr of a filesystem that has none (fs/libfs.cpp). */
int simple_setattr(dentry *d, attr_change *attr);

/* Nanosecond values of utimensat: set that time to now, or leave it. */
constexpr long UTIME_NOW = 0x3fffffff, UTIME_OMIT = 0x3ffffffe;

/* The mode and owner changes behind chmod and chown (fs/mode_owner.cpp); chown's caller holds mount write access. */
int chmod_common(const path *p, u16 mode);
int chown_common(const path *p, u32 user, u32 group);
/* Times (fs/utimes.cpp): times[0] access, times[1] modification; null sets both to now. */
int utimes_common(const path *p, timespec *times);
/* filename null with dfd a descriptor: that open file. */
long do_utimes(int dfd, const char *filename, timespec *times, int flags);
