/*
 * Directory reading: a filesystem's readdir walks from the file's position
 * and calls a fill function per entry, which stores the entry as one of
 * the three user records; a non-zero answer stops the walk at that entry.
 */
#include <qarno/dirent.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/mutex.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>

int vfs_readdir(file *f, filldir_t fill, void *buf)
{
	inode *i = file_inode(f);
	if (!f->f_op || !f->f_op->readdir)
		return -ENOTDIR;
	int res = mutex_lock_killable(&i->i_mutex);
	if (res)
		return res;
	res = -ENOENT;
	if (!(i->i_flags & S_DEAD)) {
		res = f->f_op->readdir(f, buf, fill);
		file_accessed(f);
	}
	mutex_unlock(&i->i_mutex);
	return res;
}

/* Stores name and its NUL at to: 0 or -EFAULT. */
static int put_name(char *to, const char *name, int namlen)
{
	if (user_write_block(to, name, namlen) || user_write_value((char)0, to + namlen))
		return -EFAULT;
	return 0;
}

struct readdir_callback {
	old_user_dirent *dirent;
	int result; /* 0, 1 after the entry, or an error */
};

static int fillonedir(void *__buf, const char *name, int namlen, loff_t offset, u64 ino, unsigned)
{
	readdir_callback *buf = static_cast<readdir_callback *>(__buf);
	if (buf->result)
		return -EINVAL;
	if ((u32)ino != ino) {
		buf->result = -EOVERFLOW;
		return -EOVERFLOW;
	}
	buf->result = 1;
	old_user_dirent *d = buf->dirent;
	if (!user_range_ok(d, __builtin_offsetof(old_user_dirent, d_name) + namlen + 1) ||
	    user_write_value((u32)ino, &d->d_ino) || user_write_value((u32)offset, &d->d_offset) ||
	    user_write_value((u16)namlen, &d->d_namlen) || put_name(d->d_name, name, namlen)) {
		buf->result = -EFAULT;
		return -EFAULT;
	}
	return 0;
}

long sys_old_readdir(unsigned fd, old_user_dirent *dirent, unsigned)
{
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	readdir_callback buf = { dirent, 0 };
	long error = vfs_readdir(f, fillonedir, &buf);
	if (buf.result)
		error = buf.result;
	fput_light(f, fput_needed);
	return error;
}

/* The fill state of getdents and getdents64. */
template <typename Dirent> struct getdents_callback {
	char *current_dir;
	Dirent *previous; /* the last record stored, or null */
	int count;        /* bytes left */
	int error;
};

/* The records of the directory open at fd, packed into count bytes at dirent by fill. */
template <typename Dirent> static long do_getdents(unsigned fd, Dirent *dirent, unsigned count, filldir_t fill)
{
	if (!user_range_ok(dirent, count))
		return -EFAULT;
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	getdents_callback<Dirent> buf = { reinterpret_cast<char *>(dirent), nullptr, (int)count, 0 };
	long error = vfs_readdir(f, fill, &buf);
	if (error >= 0)
		error = buf.error;
	if (buf.previous) {
		/* The last record's next entry is where the next call starts. */
		if (user_write_value(f->f_pos, &buf.previous->d_off))
			error = -EFAULT;
		else
			error = count - buf.count;
	}
	fput_light(f, fput_needed);
	return error;
}

static int filldir(void *__buf, const char *name, int namlen, loff_t offset, u64 ino, unsigned d_type)
{
	auto *buf = static_cast<getdents_callback<user_dirent> *>(__buf);
	int reclen = (namlen + 15) & ~3;
	/* Used only when this entry does not fit. */
	buf->error = -EINVAL;
	if (reclen > buf->count)
		return -EINVAL;
	if ((u32)ino != ino) {
		buf->error = -EOVERFLOW;
		return -EOVERFLOW;
	}
	user_dirent *d = buf->previous;
	if (d && user_write_value((u32)offset, &d->d_off))
		goto efault;
	d = reinterpret_cast<user_dirent *>(buf->current_dir);
	if (user_write_value((u32)ino, &d->d_ino) || user_write_value((u16)reclen, &d->d_reclen) ||
	    put_name(d->d_name, name, namlen) || user_write_value((u8)d_type, buf->current_dir + reclen - 1))
		goto efault;
	buf->previous = d;
	buf->current_dir += reclen;
	buf->count -= reclen;
	return 0;
efault:
	buf->error = -EFAULT;
	return -EFAULT;
}

static int filldir64(void *__buf, const char *name, int namlen, loff_t offset, u64 ino, unsigned d_type)
{
	auto *buf = static_cast<getdents_callback<user_dirent64> *>(__buf);
	int reclen = (namlen + 27) & ~7;
	buf->error = -EINVAL;
	if (reclen > buf->count)
		return -EINVAL;
	user_dirent64 *d = buf->previous;
	if (d && user_write_value((s64)offset, &d->d_off))
		goto efault;
	d = reinterpret_cast<user_dirent64 *>(buf->current_dir);
	if (user_write_value(ino, &d->d_ino) || user_write_value((s64)0, &d->d_off) ||
	    user_write_value((u16)reclen, &d->d_reclen) || user_write_value((u8)d_type, &d->d_type) ||
	    put_name(d->d_name, name, namlen))
		goto efault;
	buf->previous = d;
	buf->current_dir += reclen;
	buf->count -= reclen;
	return 0;
efault:
	buf->error = -EFAULT;
	return -EFAULT;
}

long sys_getdents(unsigned fd, user_dirent *dirent, unsigned count) { return do_getdents(fd, dirent, count, filldir); }

long sys_getdents64(unsigned fd, user_dirent64 *dirent, unsigned count)
{
	return do_getdents(fd, dirent, count, filldir64);
}
