/*
 * Inode services the read and write paths share: the access time of a
 * read (with relative access times sparing most of its writes), the
 * modification and change times of a write, removing set-id bits before
 * an unprivileged write, and whether writes must be synchronous.
 */
#include <qarno/attr.h>
#include <qarno/capability.h>
#include <qarno/dcache.h>
#include <qarno/fs.h>
#include <qarno/mount.h>
#include <qarno/path.h>
#include <qarno/security.h>
#include <qarno/time.h>

timespec current_fs_time(super_block *sb) { return timespec_trunc(current_kernel_time(), sb->s_time_gran); }

namespace {

bool not_older(const timespec &a, const timespec &b)
{
	return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

/*
 * Relative access times: update only when the access time is not newer
 * than the modification or change time, or is a day old.
 */
bool relatime_need_update(vfsmount *mnt, inode *i, timespec now)
{
	if (!(mnt->mnt_flags & MNT_RELATIME))
		return true;
	if (not_older(i->i_mtime, i->i_atime))
		return true;
	if (not_older(i->i_ctime, i->i_atime))
		return true;
	if ((long)(now.tv_sec - i->i_atime.tv_sec) >= 24 * 60 * 60)
		return true;
	return false;
}

int update_time(inode *i, timespec *time, int flags)
{
	if (i->i_op->update_time)
		return i->i_op->update_time(i, time, flags);
	if (flags & S_ATIME)
		i->i_atime = *time;
	if (flags & S_VERSION)
		i->i_version++;
	if (flags & S_CTIME)
		i->i_ctime = *time;
	if (flags & S_MTIME)
		i->i_mtime = *time;
	__mark_inode_dirty(i, I_DIRTY_SYNC);
	return 0;
}

} // namespace

void touch_atime(const path *p)
{
	vfsmount *mnt = p->mnt;
	inode *i = p->dentry->d_inode;
	super_block *sb = i->i_sb;
	if (i->i_flags & S_NOATIME)
		return;
	if ((sb->s_flags & (MS_RDONLY | MS_NOATIME)) || ((sb->s_flags & MS_NODIRATIME) && S_ISDIR(i->i_mode)))
		return;
	if ((mnt->mnt_flags & MNT_NOATIME) || ((mnt->mnt_flags & MNT_NODIRATIME) && S_ISDIR(i->i_mode)))
		return;
	timespec now = current_fs_time(sb);
	if (!relatime_need_update(mnt, i, now))
		return;
	if (timespec_equal(&i->i_atime, &now))
		return;
	/* A frozen filesystem keeps its old access times rather than stall a reader. */
	if (!__sb_start_write(sb, SB_FREEZE_WRITE, false))
		return;
	if (!__mnt_want_write(mnt)) {
		update_time(i, &now, S_ATIME);
		__mnt_drop_write(mnt);
	}
	sb_end_write(sb);
}

int file_update_time(file *f)
{
	inode *i = file_inode(f);
	if (i->i_flags & S_NOCMTIME)
		return 0;
	timespec now = current_fs_time(i->i_sb);
	int sync_it = 0;
	if (!timespec_equal(&i->i_mtime, &now))
		sync_it = S_MTIME;
	if (!timespec_equal(&i->i_ctime, &now))
		sync_it |= S_CTIME;
	if (i->i_sb->s_flags & MS_I_VERSION)
		sync_it |= S_VERSION;
	if (!sync_it)
		return 0;
	if (__mnt_want_write_file(f))
		return 0;
	int ret = update_time(i, &now, sync_it);
	__mnt_drop_write_file(f);
	return ret;
}

int file_remove_suid(file *f)
{
	dentry *d = f->f_path.dentry;
	inode *i = d->d_inode;
	if (i->i_flags & S_NOSEC)
		return 0;
	int kill = should_remove_suid(d);
	int killpriv = cap_inode_need_killpriv(d);
	if (killpriv < 0)
		return killpriv;
	int error = 0;
	if (killpriv)
		error = cap_inode_killpriv(d);
	if (!error && kill) {
		attr_change newattrs = {};
		newattrs.valid = ATTR_FORCE | kill;
		error = notify_change(d, &newattrs);
	}
	if (!error && (i->i_sb->s_flags & MS_NOSEC))
		i->i_flags |= S_NOSEC;
	return error;
}

bool inode_needs_sync(const inode *i)
{
	if ((i->i_sb->s_flags & MS_SYNCHRONOUS) || (i->i_flags & S_SYNC))
		return true;
	if (S_ISDIR(i->i_mode) && ((i->i_sb->s_flags & MS_DIRSYNC) || (i->i_flags & S_DIRSYNC)))
		return true;
	return false;
}
