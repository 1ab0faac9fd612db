/*
 * Write access through a mount. Every change made through a path holds
 * write access on its mount meanwhile; the per-mount writer count lets a
 * mount or a whole filesystem instance turn read-only only when no
 * writer is inside.
 *
 * The write-hold handshake: a writer counts itself before it looks at
 * MNT_WRITE_HOLD, and a changer sets MNT_WRITE_HOLD before it reads the
 * count, so either the changer sees the writer and refuses with -EBUSY,
 * or the writer sees the hold and then the read-only state.
 */
#include <asm/processor.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include "mount.h"

int __mnt_is_readonly(vfsmount *mnt)
{
	return (mnt->mnt_flags & MNT_READONLY) || (mnt->mnt_sb->s_flags & MS_RDONLY);
}

static bool mnt_is_readonly(vfsmount *mnt)
{
	if (__atomic_load_n(&mnt->mnt_sb->s_readonly_remount, __ATOMIC_ACQUIRE))
		return true;
	return __mnt_is_readonly(mnt);
}

int __mnt_want_write(vfsmount *m)
{
	mount_record *mnt = real_mount(m);
	__atomic_add_fetch(&mnt->mnt_writers, 1, __ATOMIC_SEQ_CST);
	/* One processor: a changer never sleeps holding it, so this never spins. */
	while (__atomic_load_n(&m->mnt_flags, __ATOMIC_ACQUIRE) & MNT_WRITE_HOLD)
		cpu_relax();
	if (mnt_is_readonly(m)) {
		__atomic_sub_fetch(&mnt->mnt_writers, 1, __ATOMIC_SEQ_CST);
		return -EROFS;
	}
	return 0;
}

int mnt_want_write(vfsmount *m)
{
	sb_start_write(m->mnt_sb);
	int ret = __mnt_want_write(m);
	if (ret)
		sb_end_write(m->mnt_sb);
	return ret;
}

int mnt_clone_write(vfsmount *mnt)
{
	if (__mnt_is_readonly(mnt))
		return -EROFS;
	__atomic_add_fetch(&real_mount(mnt)->mnt_writers, 1, __ATOMIC_SEQ_CST);
	return 0;
}

static bool special_file(unsigned mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

int __mnt_want_write_file(file *f)
{
	/* Only an open for writing of a non-special file took write access at open. */
	if (!(f->f_mode & FMODE_WRITE) || special_file(file_inode(f)->i_mode))
		return __mnt_want_write(f->f_path.mnt);
	return mnt_clone_write(f->f_path.mnt);
}

int mnt_want_write_file(file *f)
{
	super_block *sb = f->f_path.mnt->mnt_sb;
	sb_start_write(sb);
	int ret = __mnt_want_write_file(f);
	if (ret)
		sb_end_write(sb);
	return ret;
}

void __mnt_drop_write(vfsmount *mnt) { __atomic_sub_fetch(&real_mount(mnt)->mnt_writers, 1, __ATOMIC_SEQ_CST); }

void mnt_drop_write(vfsmount *mnt)
{
	__mnt_drop_write(mnt);
	sb_end_write(mnt->mnt_sb);
}

void __mnt_drop_write_file(file *f) { __mnt_drop_write(f->f_path.mnt); }

void mnt_drop_write_file(file *f) { mnt_drop_write(f->f_path.mnt); }

int mnt_make_readonly(mount_record *mnt)
{
	if (mnt->mnt.mnt_flags & MNT_LOCK_READONLY)
		return -EPERM;
	int ret = 0;
	br_write_lock(&vfsmount_lock);
	__atomic_or_fetch(&mnt->mnt.mnt_flags, MNT_WRITE_HOLD, __ATOMIC_SEQ_CST);
	if (__atomic_load_n(&mnt->mnt_writers, __ATOMIC_SEQ_CST) > 0)
		ret = -EBUSY;
	else
		mnt->mnt.mnt_flags |= MNT_READONLY;
	__atomic_and_fetch(&mnt->mnt.mnt_flags, ~MNT_WRITE_HOLD, __ATOMIC_RELEASE);
	br_write_unlock(&vfsmount_lock);
	return ret;
}

int mnt_make_writable(mount_record *mnt)
{
	if (mnt->mnt.mnt_flags & MNT_LOCK_READONLY)
		return -EPERM;
	br_write_lock(&vfsmount_lock);
	mnt->mnt.mnt_flags &= ~MNT_READONLY;
	br_write_unlock(&vfsmount_lock);
	return 0;
}

int sb_prepare_remount_readonly(super_block *sb)
{
	/* Inodes without links but still open would be written at their last close. */
	if (__atomic_load_n(&sb->s_remove_count, __ATOMIC_SEQ_CST))
		return -EBUSY;

	int err = 0;
	mount_record *mnt;
	br_write_lock(&vfsmount_lock);
	list_for_each_entry(mnt, &sb->s_mounts, mnt_instance) {
		if (mnt->mnt.mnt_flags & MNT_READONLY)
			continue;
		__atomic_or_fetch(&mnt->mnt.mnt_flags, MNT_WRITE_HOLD, __ATOMIC_SEQ_CST);
		if (__atomic_load_n(&mnt->mnt_writers, __ATOMIC_SEQ_CST) > 0) {
			err = -EBUSY;
			break;
		}
	}
	if (!err && __atomic_load_n(&sb->s_remove_count, __ATOMIC_SEQ_CST))
		err = -EBUSY;
	if (!err)
		__atomic_store_n(&sb->s_readonly_remount, 1, __ATOMIC_RELEASE);
	list_for_each_entry(mnt, &sb->s_mounts, mnt_instance) {
		if (mnt->mnt.mnt_flags & MNT_WRITE_HOLD)
			__atomic_and_fetch(&mnt->mnt.mnt_flags, ~MNT_WRITE_HOLD, __ATOMIC_RELEASE);
	}
	br_write_unlock(&vfsmount_lock);
	return err;
}
