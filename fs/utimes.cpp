/*
 * Setting access and modification times: utime, utimes, futimesat and
 * utimensat. Times given by the caller need ownership; setting both to
 * now needs only write permission.
 */
#include <qarno/attr.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/mount.h>
#include <qarno/mutex.h>
#include <qarno/namei.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include "stale.h"

/* The user record of utime: access then modification time, in seconds. */
struct utimbuf {
	s32 actime, modtime;
};
// The record is copied from user memory as raw bytes, so its layout must not shift.
static_assert(sizeof(utimbuf) == 8 && __builtin_offsetof(utimbuf, modtime) == 4);

// UTIME_NOW and UTIME_OMIT are markers outside the normal range, so they are let through by name.
static bool nsec_valid(long nsec) { return nsec == UTIME_NOW || nsec == UTIME_OMIT || (nsec >= 0 && nsec <= 999999999); }

// Element 0 is the access time and element 1 the modification time; null means both are set to
// now.
int utimes_common(const path *p, timespec *times)
{
	inode *i = p->dentry->d_inode;
	// Write access to the mount is held from here on, so every later exit must go through out.
	int error = mnt_want_write(p->mnt);
	if (error)
		return error;
	// Two UTIME_NOW are made the same as null, so they need only write permission and skip
	// ATTR_TIMES_SET.
	if (times && times[0].tv_nsec == UTIME_NOW && times[1].tv_nsec == UTIME_NOW)
		times = nullptr;

	attr_change a = {};
	a.valid = ATTR_CTIME | ATTR_MTIME | ATTR_ATIME;
	if (times) {
		if (times[0].tv_nsec == UTIME_OMIT) {
			a.valid &= ~ATTR_ATIME;
		} else if (times[0].tv_nsec != UTIME_NOW) {
			a.atime = times[0];
			a.valid |= ATTR_ATIME_SET;
		}
		if (times[1].tv_nsec == UTIME_OMIT) {
			a.valid &= ~ATTR_MTIME;
		} else if (times[1].tv_nsec != UTIME_NOW) {
			a.mtime = times[1];
			a.valid |= ATTR_MTIME_SET;
		}
		/* Any given times, UTIME_NOW among them, need ownership (checked in inode_change_ok). */
		a.valid |= ATTR_TIMES_SET;
	} else {
		error = -EACCES;
		// Tested before ownership, so even the owner is refused on an immutable inode. An owner
		// then needs no write permission.
		if (i->i_flags & S_IMMUTABLE)
			goto out;
		if (!inode_owner_or_capable(i)) {
			error = inode_permission(i, PERM_WRITE);
			if (error)
				goto out;
		}
	}
	mutex_lock(&i->i_mutex);
	error = notify_change(p->dentry, &a);
	mutex_unlock(&i->i_mutex);
out:
	mnt_drop_write(p->mnt);
	return error;
}

long do_utimes(int dfd, const char *filename, timespec *times, int flags)
{
	if (times && (!nsec_valid(times[0].tv_nsec) || !nsec_valid(times[1].tv_nsec)))
		return -EINVAL;
	if (flags & ~AT_SYMLINK_NOFOLLOW)
		return -EINVAL;
	// Without a name the open file itself is changed. No path is walked, so a flag about following
	// links is refused.
	if (!filename && dfd != AT_FDCWD) {
		if (flags & AT_SYMLINK_NOFOLLOW)
			return -EINVAL;
		int fput_needed;
		file *f = fget_light(dfd, &fput_needed);
		if (!f)
			return -EBADF;
		long error = utimes_common(&f->f_path, times);
		fput_light(f, fput_needed);
		return error;
	}
	unsigned lookup = (flags & AT_SYMLINK_NOFOLLOW) ? 0 : WALK_FOLLOW;
	// The step may run again, so each run resolves and puts its own path. utimes_common clears
	// only its own copy of the pointer, so a repeat sees the same times.
	return retry_stale([&](unsigned how, bool &looked_up) -> long {
		path p;
		long error = user_path_at(dfd, filename, lookup | how, &p);
		if (error)
			return error;
		looked_up = true;
		error = utimes_common(&p, times);
		path_put(&p);
		return error;
	});
}

long sys_utimensat(int dfd, const char *filename, const timespec *utimes, int flags)
{
	timespec t[2];
	if (utimes) {
		if (user_read_block(t, utimes, sizeof(t)))
			return -EFAULT;
		// Nothing is to change, so this succeeds before the name or descriptor is looked at, even
		// if either is bad.
		if (t[0].tv_nsec == UTIME_OMIT && t[1].tv_nsec == UTIME_OMIT)
			return 0;
	}
	return do_utimes(dfd, filename, utimes ? t : nullptr, flags);
}

long sys_futimesat(int dfd, const char *filename, const timeval *utimes)
{
	timeval tv[2];
	timespec t[2];
	if (utimes) {
		if (user_read_block(tv, utimes, sizeof(tv)))
			return -EFAULT;
		/* Taken unsigned, a negative count of microseconds is refused too. */
		if ((unsigned long)tv[0].tv_usec >= 1000000 || (unsigned long)tv[1].tv_usec >= 1000000)
			return -EINVAL;
		// The largest accepted count, 999999, becomes 999999000 nanoseconds, within nsec_valid's
		// range.
		for (int k = 0; k < 2; k++)
			t[k] = { tv[k].tv_sec, tv[k].tv_usec * 1000 };
	}
	return do_utimes(dfd, filename, utimes ? t : nullptr, 0);
}

long sys_utimes(const char *filename, const timeval *utimes) { return sys_futimesat(AT_FDCWD, filename, utimes); }

long sys_utime(const char *filename, const utimbuf *times)
{
	timespec t[2];
	if (times) {
		utimbuf u;
		if (user_read_block(&u, times, sizeof(u)))
			return -EFAULT;
		// Whole seconds only: the nanoseconds are zero, so these count as given times and need
		// ownership.
		t[0] = { u.actime, 0 };
		t[1] = { u.modtime, 0 };
	}
	return do_utimes(AT_FDCWD, filename, times ? t : nullptr, 0);
}
