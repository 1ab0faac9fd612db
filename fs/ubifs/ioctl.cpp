/*
 * Inode flags: the UBIFS flags kept in the inode node, the VFS inode flags
 * they stand for, and the two flag ioctls.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/stat.h>
#include <qarno/uaccess.h>
#include <qarno/writeback.h>

#include "ubifs.h"

namespace {

// Programs pass these values in, while the inode node stores UBIFS_ bits. A flag added here needs
// a line in both ioctl2ubifs and ubifs2ioctl, or it is lost in one direction.
constexpr unsigned FS_IOC_GETFLAGS = 0x40046601, FS_IOC_SETFLAGS = 0x80046602;
constexpr int FS_COMPR_FL = 0x4, FS_SYNC_FL = 0x8, FS_IMMUTABLE_FL = 0x10, FS_APPEND_FL = 0x20,
	      FS_DIRSYNC_FL = 0x10000;

// A bit with no counterpart is dropped without an error: 0x18 gives UBIFS_SYNC_FL |
// UBIFS_IMMUTABLE_FL, and 0x1 gives 0.
int ioctl2ubifs(int ioctl_flags)
{
	int flags = 0;
	if (ioctl_flags & FS_COMPR_FL)
		flags |= UBIFS_COMPR_FL;
	if (ioctl_flags & FS_SYNC_FL)
		flags |= UBIFS_SYNC_FL;
	if (ioctl_flags & FS_APPEND_FL)
		flags |= UBIFS_APPEND_FL;
	if (ioctl_flags & FS_IMMUTABLE_FL)
		flags |= UBIFS_IMMUTABLE_FL;
	if (ioctl_flags & FS_DIRSYNC_FL)
		flags |= UBIFS_DIRSYNC_FL;
	return flags;
}

int setflags(inode *i, int flags)
{
	ubifs_inode *ui = ubifs_inode_of(i);
	ubifs_fs_info *c = static_cast<ubifs_fs_info *>(i->i_sb->s_fs_info);
	ubifs_budget_req req = {};
	// Budgeting comes before the lock and before any change, so a refusal leaves the inode as it
	// was.
	int err = ubifs_budget_inode(c, ui, &req);
	if (err)
		return err;
	mutex_lock(&ui->ui_mutex);
	int oldflags = ubifs2ioctl(ui->flags);
	// The XOR keeps the bits that differ. Going from 0x10 to 0x14 changes 0x4 alone and needs no
	// capability; going from 0x10 to 0x4 gives 0x14, which holds FS_IMMUTABLE_FL, and does.
	if ((flags ^ oldflags) & (FS_APPEND_FL | FS_IMMUTABLE_FL) && !capable(CAP_IMMUTABLE)) {
		ubifs_err("can't modify inode %lu attributes", i->i_ino);
		mutex_unlock(&ui->ui_mutex);
		ubifs_release_budget(c, &req);
		return -EPERM;
	}
	ui->flags = ioctl2ubifs(flags);
	ubifs_set_inode_flags(i);
	i->i_ctime = ubifs_current_time(i);
	// This call takes over the budget and drops ui_mutex, so neither is released below.
	ubifs_dirty_and_unlock(c, i, I_DIRTY_SYNC, &req);
	if (ubifs_inode_is_sync(i))
		err = write_inode_now(i, 1);
	return err;
}

} // namespace

void ubifs_set_inode_flags(inode *i)
{
	int flags = ubifs_inode_of(i)->flags;
	// Clearing first lets a flag that was taken away disappear from i_flags as well. Compression
	// has no VFS bit here.
	i->i_flags &= ~(S_SYNC | S_APPEND | S_IMMUTABLE | S_DIRSYNC);
	if (flags & UBIFS_SYNC_FL)
		i->i_flags |= S_SYNC;
	if (flags & UBIFS_APPEND_FL)
		i->i_flags |= S_APPEND;
	if (flags & UBIFS_IMMUTABLE_FL)
		i->i_flags |= S_IMMUTABLE;
	if (flags & UBIFS_DIRSYNC_FL)
		i->i_flags |= S_DIRSYNC;
}

int ubifs2ioctl(int ubifs_flags)
{
	int flags = 0;
	if (ubifs_flags & UBIFS_COMPR_FL)
		flags |= FS_COMPR_FL;
	if (ubifs_flags & UBIFS_SYNC_FL)
		flags |= FS_SYNC_FL;
	if (ubifs_flags & UBIFS_APPEND_FL)
		flags |= FS_APPEND_FL;
	if (ubifs_flags & UBIFS_IMMUTABLE_FL)
		flags |= FS_IMMUTABLE_FL;
	if (ubifs_flags & UBIFS_DIRSYNC_FL)
		flags |= FS_DIRSYNC_FL;
	return flags;
}

long ubifs_ioctl(file *f, unsigned cmd, unsigned long arg)
{
	inode *i = file_inode(f);
	auto *uflags = reinterpret_cast<int *>(arg);
	int flags;

	switch (cmd) {
	case FS_IOC_GETFLAGS:
		flags = ubifs2ioctl(ubifs_inode_of(i)->flags);
		return user_write_value(flags, uflags) ? -EFAULT : 0;
	case FS_IOC_SETFLAGS: {
		if (i->i_sb->s_flags & MS_RDONLY)
			return -EROFS;
		if (!inode_owner_or_capable(i))
			return -EACCES;
		if (user_read_value(flags, uflags))
			return -EFAULT;
		if (!S_ISDIR(i->i_mode))
			flags &= ~FS_DIRSYNC_FL;
		// Write access is held across setflags so that the mount cannot turn read-only midway;
		// each success needs the matching drop.
		int err = mnt_want_write_file(f);
		if (err)
			return err;
		err = setflags(i, flags);
		mnt_drop_write_file(f);
		return err;
	}
	}
	return -ENOTTY;
}
