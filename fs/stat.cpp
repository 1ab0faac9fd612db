/*
 * File status: collecting an inode's attributes and copying them to the
 * two o32 user records; readlink; an inode's count of allocated bytes.
 */
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/namei.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include "stale.h"

// Turns a path or a descriptor into a kstat, and the kstat into a user record. Each stat system
// call passes through stat_to_user: a getter finds the object and ends in vfs_getattr, and a copy
// routine writes the record only if the getter succeeded. Calls that take a name run their lookup
// and their work inside retry_stale, so both may happen twice. The byte-count helpers at the end
// stand apart: they share i_blocks, in units of 512 bytes, and i_bytes, the remainder, which has
// to stay below 512.
void generic_fillattr(inode *i, kstat *stat)
{
	stat->dev = i->i_sb->s_dev;
	stat->ino = i->i_ino;
	stat->mode = i->i_mode;
	stat->nlink = i->i_nlink;
	stat->uid = i->i_uid;
	stat->gid = i->i_gid;
	stat->rdev = i->i_rdev;
	stat->size = i_size_read(i);
	stat->atime = i->i_atime;
	stat->mtime = i->i_mtime;
	stat->ctime = i->i_ctime;
	stat->blksize = 1ul << i->i_blkbits;
	stat->blocks = i->i_blocks;
}

// The inode's own getattr replaces generic_fillattr entirely; it has to fill the whole kstat
// itself or call the generic routine.
int vfs_getattr(const path *p, kstat *stat)
{
	inode *i = p->dentry->d_inode;
	if (i->i_op && i->i_op->getattr)
		return i->i_op->getattr(p->mnt, p->dentry, stat);
	generic_fillattr(i, stat);
	return 0;
}

int vfs_fstatat(int dfd, const char *uname, kstat *stat, int flags)
{
	// Unknown flag bits are refused before any lookup, so a caller learns that they are not
	// supported.
	if (flags & ~(AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_EMPTY_PATH))
		return -EINVAL;
	unsigned lookup = (flags & AT_SYMLINK_NOFOLLOW) ? 0 : WALK_FOLLOW;
	if (flags & AT_EMPTY_PATH)
		lookup |= WALK_EMPTY;
	return (int)retry_stale([&](unsigned how, bool &looked_up) -> long {
		path p;
		int error = user_path_at(dfd, uname, lookup | how, &p);
		if (error)
			return error;
		// Set only after the lookup succeeded: an -ESTALE from user_path_at is returned at once,
		// while one from vfs_getattr runs this body again with WALK_REVAL in how.
		looked_up = true;
		error = vfs_getattr(&p, stat);
		// Each round releases the path it took, whether or not vfs_getattr failed, so a second
		// round starts with nothing held.
		path_put(&p);
		return error;
	});
}

int vfs_stat(const char *uname, kstat *stat) { return vfs_fstatat(AT_FDCWD, uname, stat, 0); }
int vfs_lstat(const char *uname, kstat *stat) { return vfs_fstatat(AT_FDCWD, uname, stat, AT_SYMLINK_NOFOLLOW); }

int vfs_fstat(unsigned fd, kstat *stat)
{
	int fput_needed;
	file *f = fget_raw_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	int error = vfs_getattr(&f->f_path, stat);
	// fput_needed carries what fget_raw_light decided about the reference, so the two calls must
	// be paired on the same variable.
	fput_light(f, fput_needed);
	return error;
}

/* The fields both records share; the record is zero-filled first. */
template <typename Rec> static void fill_common(Rec *r, const kstat *st)
{
	// The record is a local of the caller and is copied out whole: without the clearing, padding
	// and unset fields would carry old kernel stack bytes to the user.
	memset(r, 0, sizeof(*r));
	r->st_mode = st->mode;
	r->st_nlink = st->nlink;
	r->st_uid = uid_out(st->uid);
	r->st_gid = gid_out(st->gid);
	r->st_atime = st->atime.tv_sec;
	r->st_atime_nsec = st->atime.tv_nsec;
	r->st_mtime = st->mtime.tv_sec;
	r->st_mtime_nsec = st->mtime.tv_nsec;
	r->st_ctime = st->ctime.tv_sec;
	r->st_ctime_nsec = st->ctime.tv_nsec;
	r->st_blksize = st->blksize;
}

int cp_new_stat(const kstat *st, ::stat *ubuf)
{
	// The size field is signed 32-bit: 0x7fffffff still passes, 0x80000000 (2 GiB) gives
	// -EOVERFLOW. The checks come before anything is written, so the user's buffer is untouched on
	// this error.
	if (!old_valid_dev(st->dev) || !old_valid_dev(st->rdev) || st->size > 0x7fffffff)
		return -EOVERFLOW;
	if (st->ino >> 32)
		return -EOVERFLOW;
	::stat tmp;
	fill_common(&tmp, st);
	tmp.st_dev = old_encode_dev(st->dev);
	tmp.st_ino = (u32)st->ino;
	tmp.st_rdev = old_encode_dev(st->rdev);
	tmp.st_size = (s32)st->size;
	tmp.st_blocks = (u32)st->blocks;
	return user_write_block(ubuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

// The wide record takes size, inode number and block count in 64 bits, so unlike cp_new_stat it
// has no overflow result.
int cp_new_stat64(const kstat *st, ::stat64 *ubuf)
{
	::stat64 tmp;
	fill_common(&tmp, st);
	tmp.st_dev = new_encode_dev(st->dev);
	tmp.st_ino = st->ino;
	tmp.st_rdev = new_encode_dev(st->rdev);
	tmp.st_size = st->size;
	tmp.st_blocks = (s64)st->blocks;
	return user_write_block(ubuf, &tmp, sizeof(tmp)) ? -EFAULT : 0;
}

/* The status collected by get, then copied by copy. */
template <typename Rec, typename Get> static long stat_to_user(Rec *ubuf, int (*copy)(const kstat *, Rec *), Get get)
{
	kstat st;
	int error = get(&st);
	// A getter's error leaves st possibly unfilled, so it must not reach copy.
	return error ? error : copy(&st, ubuf);
}

long sys_newstat(const char *filename, ::stat *ubuf)
{
	return stat_to_user(ubuf, cp_new_stat, [&](kstat *st) { return vfs_stat(filename, st); });
}

long sys_newlstat(const char *filename, ::stat *ubuf)
{
	return stat_to_user(ubuf, cp_new_stat, [&](kstat *st) { return vfs_lstat(filename, st); });
}

long sys_newfstat(unsigned fd, ::stat *ubuf)
{
	return stat_to_user(ubuf, cp_new_stat, [&](kstat *st) { return vfs_fstat(fd, st); });
}

long sys_stat64(const char *filename, ::stat64 *ubuf)
{
	return stat_to_user(ubuf, cp_new_stat64, [&](kstat *st) { return vfs_stat(filename, st); });
}

long sys_lstat64(const char *filename, ::stat64 *ubuf)
{
	return stat_to_user(ubuf, cp_new_stat64, [&](kstat *st) { return vfs_lstat(filename, st); });
}

long sys_fstat64(unsigned long fd, ::stat64 *ubuf)
{
	return stat_to_user(ubuf, cp_new_stat64, [&](kstat *st) { return vfs_fstat(fd, st); });
}

long sys_fstatat64(int dfd, const char *filename, ::stat64 *ubuf, int flag)
{
	return stat_to_user(ubuf, cp_new_stat64, [&](kstat *st) { return vfs_fstatat(dfd, filename, st, flag); });
}

long sys_readlinkat(int dfd, const char *pathname, char *buf, int bufsiz)
{
	if (bufsiz <= 0)
		return -EINVAL;
	return retry_stale([&](unsigned how, bool &looked_up) -> long {
		path p;
		int empty = 0;
		// WALK_FOLLOW is left out so that the walk ends at the link itself and not at its target.
		long error = user_path_at_empty(dfd, pathname, WALK_EMPTY | how, &p, &empty);
		if (error)
			return error;
		looked_up = true;
		inode *i = p.dentry->d_inode;
		if (i->i_op && i->i_op->readlink) {
			touch_atime(&p);
			error = i->i_op->readlink(p.dentry, buf, bufsiz);
		} else
			error = empty ? -ENOENT : -EINVAL;
		// Comes after readlink, which still uses the dentry that this path holds.
		path_put(&p);
		return error;
	});
}

long sys_readlink(const char *path, char *buf, int bufsiz) { return sys_readlinkat(AT_FDCWD, path, buf, bufsiz); }

/* The inode's spin lock is empty on this processor: the plain forms serve for both. */
void __inode_add_bytes(inode *i, loff_t bytes)
{
	i->i_blocks += bytes >> 9;
	i->i_bytes += bytes & 511;
	// Both remainders are below 512, so one carry is enough. With 3 blocks and 400 bytes, adding
	// 700 gives 4 and 588, then 5 and 76: 2636 bytes in all.
	if (i->i_bytes >= 512) {
		i->i_blocks++;
		i->i_bytes -= 512;
	}
}

void inode_add_bytes(inode *i, loff_t bytes) { __inode_add_bytes(i, bytes); }

void inode_sub_bytes(inode *i, loff_t bytes)
{
	i->i_blocks -= bytes >> 9;
	// Borrows a block before subtracting when the remainder is too small. With 3 blocks and 100
	// bytes, taking 700 leaves 2 blocks, borrows to 1 and 612, and ends at 1 and 424.
	if (i->i_bytes < (bytes & 511)) {
		i->i_blocks--;
		i->i_bytes += 512;
	}
	i->i_bytes -= bytes & 511;
}

loff_t inode_get_bytes(inode *i) { return (loff_t)(i->i_blocks << 9) + i->i_bytes; }

void inode_set_bytes(inode *i, loff_t bytes)
{
	i->i_blocks = bytes >> 9;
	i->i_bytes = bytes & 511;
}
