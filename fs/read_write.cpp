/*
 * The path of every read and write: the checks each transfer passes, the
 * dispatch to the file's read and write operations (or, for files with
 * only the asynchronous ones, a synchronous adapter), segment arrays, and
 * the seek operations. The file position is not locked: read and write
 * take it, transfer, and store it back.
 */
#include <qarno/aio.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/syscalls.h>
#include <qarno/file.h>
#include <qarno/fsnotify.h>
#include <qarno/kernel.h>
#include <qarno/locks.h>
#include <qarno/mutex.h>
#include <qarno/slab.h>
#include <qarno/splice.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>

static bool unsigned_offsets(const file *f) { return f->f_mode & FMODE_UNSIGNED_OFFSET; }

int rw_verify_area(int rw, file *f, const loff_t *ppos, size_t count)
{
	if (unlikely((ssize_t)count < 0))
		return -EINVAL;
	loff_t pos = *ppos;
	if (unlikely(pos < 0)) {
		if (!unsigned_offsets(f))
			return -EINVAL;
		if ((u64)count >= (u64)-pos)
			return -EOVERFLOW;
	} else if (unlikely((loff_t)((u64)pos + count) < 0)) {
		if (!unsigned_offsets(f))
			return -EINVAL;
	}
	inode *i = file_inode(f);
	if (unlikely(i->i_flock && mandatory_lock(i))) {
		int ret = locks_mandatory_area(rw == READ ? FLOCK_VERIFY_READ : FLOCK_VERIFY_WRITE, i, f, pos, count);
		if (ret < 0)
			return ret;
	}
	return count > MAX_RW_COUNT ? MAX_RW_COUNT : count;
}

using iov_fn_t = ssize_t (*)(kiocb *, const iovec *, unsigned long, loff_t);

/*
 * One synchronous request: run again while the operation asks for a
 * retry, and waited for when it completes later; neither code reaches
 * the caller.
 */
static ssize_t sync_request(file *f, const iovec *iov, unsigned long nr_segs, loff_t *ppos, iov_fn_t fn)
{
	kiocb kiocb;
	init_sync_kiocb(&kiocb, f);
	kiocb.ki_pos = *ppos;
	kiocb.ki_left = kiocb.ki_nbytes = iov_length(iov, nr_segs);
	ssize_t ret;
	for (;;) {
		ret = fn(&kiocb, iov, nr_segs, kiocb.ki_pos);
		if (ret != -EIOCBRETRY)
			break;
		wait_on_retry_sync_kiocb(&kiocb);
	}
	if (ret == -EIOCBQUEUED)
		ret = wait_on_sync_kiocb(&kiocb);
	*ppos = kiocb.ki_pos;
	return ret;
}

ssize_t do_sync_read(file *f, char *buf, size_t len, loff_t *ppos)
{
	iovec iov = { buf, len };
	return sync_request(f, &iov, 1, ppos, f->f_op->aio_read);
}

ssize_t do_sync_write(file *f, const char *buf, size_t len, loff_t *ppos)
{
	iovec iov = { const_cast<char *>(buf), len };
	return sync_request(f, &iov, 1, ppos, f->f_op->aio_write);
}

ssize_t vfs_read(file *f, char *buf, size_t count, loff_t *pos)
{
	if (!(f->f_mode & FMODE_READ))
		return -EBADF;
	if (!f->f_op || (!f->f_op->read && !f->f_op->aio_read))
		return -EINVAL;
	if (unlikely(!user_range_ok(buf, count)))
		return -EFAULT;
	ssize_t ret = rw_verify_area(READ, f, pos, count);
	if (ret < 0)
		return ret;
	count = ret;
	ret = f->f_op->read ? f->f_op->read(f, buf, count, pos) : do_sync_read(f, buf, count, pos);
	if (ret > 0 && !(f->f_mode & FMODE_NONOTIFY))
		fsnotify_access(f);
	return ret;
}

ssize_t vfs_write(file *f, const char *buf, size_t count, loff_t *pos)
{
	if (!(f->f_mode & FMODE_WRITE))
		return -EBADF;
	if (!f->f_op || (!f->f_op->write && !f->f_op->aio_write))
		return -EINVAL;
	if (unlikely(!user_range_ok(buf, count)))
		return -EFAULT;
	ssize_t ret = rw_verify_area(WRITE, f, pos, count);
	if (ret < 0)
		return ret;
	count = ret;
	ret = f->f_op->write ? f->f_op->write(f, buf, count, pos) : do_sync_write(f, buf, count, pos);
	if (ret > 0 && !(f->f_mode & FMODE_NONOTIFY))
		fsnotify_modify(f);
	return ret;
}

ssize_t __kernel_write(file *f, const char *buf, size_t count, loff_t *pos)
{
	if (!f->f_op || (!f->f_op->write && !f->f_op->aio_write))
		return -EINVAL;
	unsigned long old = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	if (count > MAX_RW_COUNT)
		count = MAX_RW_COUNT;
	ssize_t ret = f->f_op->write ? f->f_op->write(f, buf, count, pos) : do_sync_write(f, buf, count, pos);
	set_addr_limit(old);
	if (ret > 0 && !(f->f_mode & FMODE_NONOTIFY))
		fsnotify_modify(f);
	return ret;
}

ssize_t kernel_write(file *f, const char *buf, size_t count, loff_t pos)
{
	unsigned long old = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	ssize_t ret = vfs_write(f, buf, count, &pos);
	set_addr_limit(old);
	return ret;
}

ssize_t rw_copy_check_uvector(int type, const iovec *uvector, unsigned long nr_segs, unsigned long fast_segs,
			      iovec *fast_pointer, iovec **ret_pointer)
{
	iovec *iov = fast_pointer;
	ssize_t ret = 0;
	if (nr_segs == 0)
		goto out;
	if (nr_segs > UIO_MAXIOV) {
		ret = -EINVAL;
		goto out;
	}
	if (nr_segs > fast_segs) {
		iov = static_cast<iovec *>(kmalloc(nr_segs * sizeof(iovec), GFP_KERNEL));
		if (!iov) {
			ret = -ENOMEM;
			goto out;
		}
	}
	if (user_read_block(iov, uvector, nr_segs * sizeof(*uvector))) {
		ret = -EFAULT;
		goto out;
	}
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		void *buf = iov[seg].iov_base;
		ssize_t len = (ssize_t)iov[seg].iov_len;
		if (len < 0) {
			ret = -EINVAL;
			goto out;
		}
		if (type >= 0 && unlikely(!user_range_ok(buf, len))) {
			ret = -EFAULT;
			goto out;
		}
		if ((size_t)len > MAX_RW_COUNT - ret) {
			len = MAX_RW_COUNT - ret;
			iov[seg].iov_len = len;
		}
		ret += len;
	}
out:
	*ret_pointer = iov;
	return ret;
}

static ssize_t do_sync_readv_writev(file *f, const iovec *iov, unsigned long nr_segs, loff_t *ppos, iov_fn_t fn)
{
	return sync_request(f, iov, nr_segs, ppos, fn);
}

/* fn: the file's read or write. */
template <typename Buf>
static ssize_t do_loop_readv_writev(file *f, const iovec *iov, unsigned long nr_segs, loff_t *ppos,
				    ssize_t (*fn)(file *, Buf *, size_t, loff_t *))
{
	ssize_t ret = 0;
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		size_t len = iov[seg].iov_len;
		ssize_t nr = fn(f, static_cast<Buf *>(iov[seg].iov_base), len, ppos);
		if (nr < 0) {
			if (!ret)
				ret = nr;
			break;
		}
		ret += nr;
		if ((size_t)nr != len)
			break;
	}
	return ret;
}

static ssize_t do_readv_writev(int type, file *f, const iovec *uvector, unsigned long nr_segs, loff_t *pos)
{
	iovec iovstack[UIO_FASTIOV];
	iovec *iov = iovstack;
	ssize_t ret;
	if (!f->f_op) {
		ret = -EINVAL;
		goto out;
	}
	ret = rw_copy_check_uvector(type, uvector, nr_segs, UIO_FASTIOV, iovstack, &iov);
	if (ret <= 0)
		goto out;
	ret = rw_verify_area(type, f, pos, ret);
	if (ret < 0)
		goto out;
	if (type == READ) {
		if (f->f_op->aio_read)
			ret = do_sync_readv_writev(f, iov, nr_segs, pos, f->f_op->aio_read);
		else
			ret = do_loop_readv_writev(f, iov, nr_segs, pos, f->f_op->read);
	} else {
		if (f->f_op->aio_write)
			ret = do_sync_readv_writev(f, iov, nr_segs, pos, f->f_op->aio_write);
		else
			ret = do_loop_readv_writev(f, iov, nr_segs, pos, f->f_op->write);
	}
out:
	if (iov != iovstack)
		kfree(iov);
	if (!(f->f_mode & FMODE_NONOTIFY)) {
		if (type == READ && ret >= 0)
			fsnotify_access(f);
		else if (type == WRITE && ret > 0)
			fsnotify_modify(f);
	}
	return ret;
}

ssize_t vfs_readv(file *f, const iovec *vec, unsigned long vlen, loff_t *pos)
{
	if (!(f->f_mode & FMODE_READ))
		return -EBADF;
	if (!f->f_op || (!f->f_op->aio_read && !f->f_op->read))
		return -EINVAL;
	return do_readv_writev(READ, f, vec, vlen, pos);
}

ssize_t vfs_writev(file *f, const iovec *vec, unsigned long vlen, loff_t *pos)
{
	if (!(f->f_mode & FMODE_WRITE))
		return -EBADF;
	if (!f->f_op || (!f->f_op->aio_write && !f->f_op->write))
		return -EINVAL;
	return do_readv_writev(WRITE, f, vec, vlen, pos);
}

/* Seeking. */

loff_t no_llseek(file *, loff_t, int) { return -ESPIPE; }
loff_t noop_llseek(file *f, loff_t, int) { return f->f_pos; }

static loff_t lseek_execute(file *f, loff_t offset, loff_t maxsize)
{
	if (offset < 0 && !unsigned_offsets(f))
		return -EINVAL;
	if (maxsize >= 0 && offset > maxsize)
		return -EINVAL;
	if (offset != f->f_pos) {
		f->f_pos = offset;
		f->f_version = 0;
	}
	return offset;
}

/* maxsize -1: no maximum. */
static loff_t llseek_cases(file *f, loff_t offset, int whence, loff_t maxsize, loff_t eof)
{
	/* A sum past every offset is refused, as a negative one would be. */
	switch (whence) {
	case SEEK_END:
		if (__builtin_add_overflow(offset, eof, &offset))
			return -EINVAL;
		break;
	case SEEK_CUR:
		if (offset == 0)
			return f->f_pos;
		if (__builtin_add_overflow(offset, f->f_pos, &offset))
			return -EINVAL;
		break;
	case SEEK_DATA:
		if (offset >= eof)
			return -ENXIO;
		break;
	case SEEK_HOLE:
		if (offset >= eof)
			return -ENXIO;
		offset = eof;
		break;
	}
	return lseek_execute(f, offset, maxsize);
}

loff_t generic_file_llseek_size(file *f, loff_t offset, int whence, loff_t maxsize, loff_t eof)
{
	return llseek_cases(f, offset, whence, maxsize, eof);
}

loff_t generic_file_llseek(file *f, loff_t offset, int whence)
{
	inode *i = f->f_mapping->host;
	return generic_file_llseek_size(f, offset, whence, i->i_sb->s_maxbytes, i_size_read(i));
}

loff_t default_llseek(file *f, loff_t offset, int whence)
{
	inode *i = file_inode(f);
	mutex_lock(&i->i_mutex);
	loff_t ret = llseek_cases(f, offset, whence, -1, i_size_read(i));
	mutex_unlock(&i->i_mutex);
	return ret;
}

loff_t vfs_llseek(file *f, loff_t offset, int whence)
{
	if ((f->f_mode & FMODE_LSEEK) && f->f_op && f->f_op->llseek)
		return f->f_op->llseek(f, offset, whence);
	return no_llseek(f, offset, whence);
}

/* The system calls. */

long sys_lseek(unsigned fd, long offset, unsigned whence)
{
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	long retval = -EINVAL;
	if (whence <= SEEK_MAX) {
		loff_t res = vfs_llseek(f, offset, whence);
		retval = res;
		if (res != (loff_t)retval)
			retval = -EOVERFLOW;
	}
	fput_light(f, fput_needed);
	return retval;
}

long sys_llseek(unsigned fd, unsigned long offset_high, unsigned long offset_low, loff_t *result, unsigned whence)
{
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	long retval = -EINVAL;
	if (whence <= SEEK_MAX) {
		loff_t offset = vfs_llseek(f, (loff_t)((u64)offset_high << 32 | offset_low), whence);
		retval = (long)offset;
		if (offset >= 0)
			retval = user_write_value(offset, result) ? -EFAULT : 0;
	}
	fput_light(f, fput_needed);
	return retval;
}

long sys_read(unsigned fd, char *buf, size_t count)
{
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	loff_t pos = f->f_pos;
	long ret = vfs_read(f, buf, count, &pos);
	f->f_pos = pos;
	fput_light(f, fput_needed);
	return ret;
}

long sys_write(unsigned fd, const char *buf, size_t count)
{
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	loff_t pos = f->f_pos;
	long ret = vfs_write(f, buf, count, &pos);
	f->f_pos = pos;
	fput_light(f, fput_needed);
	return ret;
}

long sys_pread64(unsigned fd, char *buf, size_t count, loff_t pos)
{
	if (pos < 0)
		return -EINVAL;
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	long ret = -ESPIPE;
	if (f->f_mode & FMODE_PREAD)
		ret = vfs_read(f, buf, count, &pos);
	fput_light(f, fput_needed);
	return ret;
}

long sys_pwrite64(unsigned fd, const char *buf, size_t count, loff_t pos)
{
	if (pos < 0)
		return -EINVAL;
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	long ret = -ESPIPE;
	if (f->f_mode & FMODE_PWRITE)
		ret = vfs_write(f, buf, count, &pos);
	fput_light(f, fput_needed);
	return ret;
}

long sys_readv(unsigned long fd, const iovec *vec, unsigned long vlen)
{
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	loff_t pos = f->f_pos;
	long ret = vfs_readv(f, vec, vlen, &pos);
	f->f_pos = pos;
	fput_light(f, fput_needed);
	return ret;
}

long sys_writev(unsigned long fd, const iovec *vec, unsigned long vlen)
{
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	loff_t pos = f->f_pos;
	long ret = vfs_writev(f, vec, vlen, &pos);
	f->f_pos = pos;
	fput_light(f, fput_needed);
	return ret;
}

static loff_t pos_from_hilo(unsigned long high, unsigned long low) { return (loff_t)((u64)high << 32 | low); }

long sys_preadv(unsigned long fd, const iovec *vec, unsigned long vlen, unsigned long pos_l, unsigned long pos_h)
{
	loff_t pos = pos_from_hilo(pos_h, pos_l);
	if (pos < 0)
		return -EINVAL;
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	long ret = -ESPIPE;
	if (f->f_mode & FMODE_PREAD)
		ret = vfs_readv(f, vec, vlen, &pos);
	fput_light(f, fput_needed);
	return ret;
}

long sys_pwritev(unsigned long fd, const iovec *vec, unsigned long vlen, unsigned long pos_l, unsigned long pos_h)
{
	loff_t pos = pos_from_hilo(pos_h, pos_l);
	if (pos < 0)
		return -EINVAL;
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	long ret = -ESPIPE;
	if (f->f_mode & FMODE_PWRITE)
		ret = vfs_writev(f, vec, vlen, &pos);
	fput_light(f, fput_needed);
	return ret;
}

unsigned long iov_shorten(iovec *iov, unsigned long nr_segs, size_t to)
{
	unsigned long seg = 0;
	size_t len = 0;
	while (seg < nr_segs) {
		seg++;
		if (len + iov->iov_len >= to) {
			iov->iov_len = to - len;
			break;
		}
		len += iov->iov_len;
		iov++;
	}
	return seg;
}

/* File to file through splice; ppos null: the input's own position. */
static long do_sendfile(int out_fd, int in_fd, loff_t *ppos, size_t count, loff_t max)
{
	int fput_in, fput_out;
	long ret = -EBADF;
	file *in = fget_light(in_fd, &fput_in);
	if (!in)
		return ret;
	if (!(in->f_mode & FMODE_READ))
		goto put_in;
	{
		loff_t pos = in->f_pos;
		if (ppos) {
			ret = -ESPIPE;
			if (!(in->f_mode & FMODE_PREAD))
				goto put_in;
			pos = *ppos;
		}
		ret = rw_verify_area(READ, in, &pos, count);
		if (ret < 0)
			goto put_in;
		count = ret;

		ret = -EBADF;
		file *out = fget_light(out_fd, &fput_out);
		if (!out)
			goto put_in;
		if (!(out->f_mode & FMODE_WRITE))
			goto put_out;
		ret = rw_verify_area(WRITE, out, &out->f_pos, count);
		if (ret < 0)
			goto put_out;

		if (!max) {
			loff_t a = file_inode(in)->i_sb->s_maxbytes, b = file_inode(out)->i_sb->s_maxbytes;
			max = a < b ? a : b;
		}
		if (unlikely(pos + (loff_t)count > max)) {
			ret = -EOVERFLOW;
			if (pos >= max)
				goto put_out;
			count = max - pos;
		}
		ret = do_splice_direct(in, &pos, out, count, 0);
		if (ret > 0) {
			fsnotify_access(in);
			fsnotify_modify(out);
		}
		if (ppos)
			*ppos = pos;
		else
			in->f_pos = pos;
		if (pos > max)
			ret = -EOVERFLOW;
put_out:
		fput_light(out, fput_out);
	}
put_in:
	fput_light(in, fput_in);
	return ret;
}

long sys_sendfile(int out_fd, int in_fd, long *offset, size_t count)
{
	if (!offset)
		return do_sendfile(out_fd, in_fd, nullptr, count, 0);
	long off;
	if (user_read_value(off, offset))
		return -EFAULT;
	loff_t pos = off;
	long ret = do_sendfile(out_fd, in_fd, &pos, count, 0x7fffffff);
	if (user_write_value((long)pos, offset))
		return -EFAULT;
	return ret;
}

long sys_sendfile64(int out_fd, int in_fd, loff_t *offset, size_t count)
{
	if (!offset)
		return do_sendfile(out_fd, in_fd, nullptr, count, 0);
	loff_t pos;
	if (user_read_block(&pos, offset, sizeof(pos)))
		return -EFAULT;
	long ret = do_sendfile(out_fd, in_fd, &pos, count, 0);
	if (user_write_block(offset, &pos, sizeof(pos)))
		return -EFAULT;
	return ret;
}
