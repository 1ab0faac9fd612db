/*
 * Filesystem statistics: the filesystem's own statfs, the flags of the
 * mount it is reached through, and the three o32 user records.
 */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include "stale.h"

// Gathers a filesystem's statistics into a kstatfs and converts them to the user's record. Lookup
// by name or descriptor leads to vfs_statfs, which adds mount and super block flags to what
// statfs_by_dentry obtained; the system calls then pass the result to do_statfs_native or
// do_statfs64. The ustat path has a device number and no mount, so it finds the super block and
// calls statfs_by_dentry directly. The kstatfs is copied out only when the whole gathering step
// returned 0.
int statfs_by_dentry(dentry *d, kstatfs *buf)
{
	if (!d->d_sb->s_op->statfs)
		return -ENOSYS;
	memset(buf, 0, sizeof(*buf));
	int error = d->d_sb->s_op->statfs(d, buf);
	if (!error && !buf->f_frsize)
		buf->f_frsize = buf->f_bsize;
	return error;
}

// Translates bit by bit through the table, since the two flag sets are separate: MNT_NOSUID |
// MNT_NODEV becomes ST_NOSUID | ST_NODEV. Mount bits without a table entry are dropped.
static long flags_by_mnt(int mnt_flags)
{
	static constexpr struct {
		int mnt;
		long st;
	} map[] = {
		{ MNT_READONLY, ST_RDONLY }, { MNT_NOSUID, ST_NOSUID },	    { MNT_NODEV, ST_NODEV },
		{ MNT_NOEXEC, ST_NOEXEC },   { MNT_NOATIME, ST_NOATIME }, { MNT_NODIRATIME, ST_NODIRATIME },
		{ MNT_RELATIME, ST_RELATIME },
	};
	long flags = 0;
	for (const auto &m : map)
		if (mnt_flags & m.mnt)
			flags |= m.st;
	return flags;
}

static long flags_by_sb(unsigned long s_flags)
{
	return ((s_flags & MS_SYNCHRONOUS) ? ST_SYNCHRONOUS : 0) | ((s_flags & MS_MANDLOCK) ? ST_MANDLOCK : 0);
}

int vfs_statfs(const path *p, kstatfs *buf)
{
	int error = statfs_by_dentry(p->dentry, buf);
	// Flags are assigned, not merged, so whatever the filesystem left in f_flags is replaced.
	// ST_VALID tells the reader that the field was filled in.
	if (!error)
		buf->f_flags = ST_VALID | flags_by_mnt(p->mnt->mnt_flags) | flags_by_sb(p->mnt->mnt_sb->s_flags);
	return error;
}

int user_statfs(const char *uname, kstatfs *buf)
{
	return (int)retry_stale([&](unsigned how, bool &looked_up) -> long {
		path p;
		int error = user_path_at(AT_FDCWD, uname, WALK_FOLLOW | WALK_AUTOMOUNT | how, &p);
		if (error)
			return error;
		// From here on an -ESTALE, which can now only come from vfs_statfs, earns the second,
		// revalidating round.
		looked_up = true;
		error = vfs_statfs(&p, buf);
		path_put(&p);
		return error;
	});
}

int fd_statfs(unsigned fd, kstatfs *buf)
{
	int fput_needed;
	/* Path-only descriptors too: callers check what a path they walked to lies on. */
	file *f = fget_raw_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	int error = vfs_statfs(&f->f_path, buf);
	fput_light(f, fput_needed);
	return error;
}

// True up to 0xffffffff; 0x100000000 is the first value that fails.
static bool fits32(u64 v) { return !(v >> 32); }

static int do_statfs_native(const kstatfs *st, ::statfs *p)
{
	// Refuses instead of truncating: a block count of 0x100000001 would otherwise reach the user
	// as 1.
	if (!fits32(st->f_blocks) || !fits32(st->f_bfree) || !fits32(st->f_bavail) || st->f_bsize < 0 ||
	    st->f_frsize < 0)
		return -EOVERFLOW;
	/* Unknown counts (all ones) stay all ones. */
	if ((st->f_files != ~0ull && !fits32(st->f_files)) || (st->f_ffree != ~0ull && !fits32(st->f_ffree)))
		return -EOVERFLOW;
	::statfs buf;
	memset(&buf, 0, sizeof(buf));
	buf.f_type = st->f_type;
	buf.f_bsize = st->f_bsize;
	buf.f_frsize = st->f_frsize;
	buf.f_blocks = (u32)st->f_blocks;
	buf.f_bfree = (u32)st->f_bfree;
	buf.f_bavail = (u32)st->f_bavail;
	// An unknown count of 64 one bits narrows to 0xffffffff, which is how the exception in the
	// check above keeps its meaning in 32 bits.
	buf.f_files = (u32)st->f_files;
	buf.f_ffree = (u32)st->f_ffree;
	buf.f_fsid[0] = st->f_fsid[0];
	buf.f_fsid[1] = st->f_fsid[1];
	buf.f_namelen = st->f_namelen;
	buf.f_flags = st->f_flags;
	return user_write_block(p, &buf, sizeof(buf)) ? -EFAULT : 0;
}

static int do_statfs64(const kstatfs *st, ::statfs64 *p)
{
	::statfs64 buf;
	// Clears padding and spare fields too, since the whole structure is copied to user memory.
	memset(&buf, 0, sizeof(buf));
	buf.f_type = st->f_type;
	buf.f_bsize = st->f_bsize;
	buf.f_frsize = st->f_frsize;
	buf.f_blocks = st->f_blocks;
	buf.f_bfree = st->f_bfree;
	buf.f_bavail = st->f_bavail;
	buf.f_files = st->f_files;
	buf.f_ffree = st->f_ffree;
	buf.f_fsid[0] = st->f_fsid[0];
	buf.f_fsid[1] = st->f_fsid[1];
	buf.f_namelen = st->f_namelen;
	buf.f_flags = st->f_flags;
	return user_write_block(p, &buf, sizeof(buf)) ? -EFAULT : 0;
}

long sys_statfs(const char *pathname, ::statfs *buf)
{
	kstatfs st;
	int error = user_statfs(pathname, &st);
	return error ? error : do_statfs_native(&st, buf);
}

long sys_fstatfs(unsigned fd, ::statfs *buf)
{
	kstatfs st;
	int error = fd_statfs(fd, &st);
	return error ? error : do_statfs_native(&st, buf);
}

long sys_statfs64(const char *pathname, size_t sz, ::statfs64 *buf)
{
	// The caller states the size of its record; any difference from this layout is refused before
	// the lookup, as the copy always writes sizeof(*buf) bytes.
	if (sz != sizeof(*buf))
		return -EINVAL;
	kstatfs st;
	int error = user_statfs(pathname, &st);
	return error ? error : do_statfs64(&st, buf);
}

long sys_fstatfs64(unsigned fd, size_t sz, ::statfs64 *buf)
{
	if (sz != sizeof(*buf))
		return -EINVAL;
	kstatfs st;
	int error = fd_statfs(fd, &st);
	return error ? error : do_statfs64(&st, buf);
}

int vfs_ustat(dev_t dev, kstatfs *sbuf)
{
	// Comes back with s_umount held for reading and a passive reference, and with s_root known to
	// be set. drop_super below gives both back, also when statfs fails.
	super_block *s = user_get_super(dev);
	if (!s)
		return -EINVAL;
	int error = statfs_by_dentry(s->s_root, sbuf);
	drop_super(s);
	return error;
}

long sys_ustat(unsigned dev, ::ustat *ubuf)
{
	kstatfs sbuf;
	// The user passes the encoded device number, so it is decoded to a dev_t before the search. A
	// number with no live instance ends in -EINVAL.
	int error = vfs_ustat(new_decode_dev(dev), &sbuf);
	if (error)
		return error;
	::ustat tmp;
	memset(&tmp, 0, sizeof(tmp));
	// Only the two free counts are supplied, cut to 32 bits; the remaining fields go out as zero.
	tmp.f_tfree = (u32)sbuf.f_bfree;
	tmp.f_tinode = (u32)sbuf.f_ffree;
	return user_write_block(ubuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}
