/*
 * The generic buffered write of a page-cache file: the position and count
 * checked against the file's limits, then page-sized steps through the
 * mapping's write_begin and write_end.
 *
 * The copy from user memory runs with page faults disabled while the
 * destination page is locked: a fault there could need that very page
 * (a source mapped from the same file). The source is faulted in before
 * the page is locked instead, and a copy that still comes up short is
 * retried with one segment at a time rather than sleeping.
 */
#include <qarno/backing-dev.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/hardirq.h>
#include <qarno/mutex.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/swap.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>
#include <qarno/writeback.h>
#include <asm/cacheflush.h>

namespace {

size_t min_size(size_t a, size_t b) { return a < b ? a : b; }

/* Copies across segments from base in the first, stopping after the first short one. */
size_t iovec_copy_from_user(char *vaddr, const iovec *iov, size_t base, size_t bytes, bool atomic)
{
	size_t copied = 0, left = 0;
	while (bytes) {
		const char *buf = static_cast<const char *>(iov->iov_base) + base;
		size_t copy = min_size(bytes, iov->iov_len - base);
		base = 0;
		left = atomic ? user_read_block_inatomic(vaddr, buf, copy) : user_read_block(vaddr, buf, copy);
		copied += copy;
		bytes -= copy;
		vaddr += copy;
		iov++;
		if (left)
			break;
	}
	return copied - left;
}

size_t copy_from_iter(page *pg, iov_iter *i, unsigned long offset, size_t bytes, bool atomic)
{
	char *kaddr = static_cast<char *>(page_address(pg)) + offset;
	if (i->nr_segs == 1) {
		const char *buf = static_cast<const char *>(i->iov->iov_base) + i->iov_offset;
		return bytes - (atomic ? user_read_block_inatomic(kaddr, buf, bytes) : user_read_block(kaddr, buf, bytes));
	}
	return iovec_copy_from_user(kaddr, i->iov, i->iov_offset, bytes, atomic);
}

int fault_in_pages_readable(const char *uaddr, size_t size)
{
	if (!size)
		return 0;
	char c;
	if (user_read_value(c, uaddr))
		return -EFAULT;
	const char *end = uaddr + size - 1;
	if ((reinterpret_cast<unsigned long>(uaddr) ^ reinterpret_cast<unsigned long>(end)) >> PAGE_SHIFT)
		return user_read_value(c, end);
	return 0;
}

} // namespace

void iov_iter_init(iov_iter *i, const iovec *iov, unsigned long nr_segs, size_t count, size_t written)
{
	i->iov = iov;
	i->nr_segs = nr_segs;
	i->iov_offset = 0;
	i->count = count + written;
	iov_iter_advance(i, written);
}

size_t iov_iter_copy_from_user_atomic(page *pg, iov_iter *i, unsigned long offset, size_t bytes)
{
	BUG_ON(!preempt_count());
	return copy_from_iter(pg, i, offset, bytes, true);
}

size_t iov_iter_copy_from_user(page *pg, iov_iter *i, unsigned long offset, size_t bytes)
{
	return copy_from_iter(pg, i, offset, bytes, false);
}

void iov_iter_advance(iov_iter *i, size_t bytes)
{
	BUG_ON(i->count < bytes);
	if (i->nr_segs == 1) {
		i->iov_offset += bytes;
		i->count -= bytes;
		return;
	}
	const iovec *iov = i->iov;
	size_t base = i->iov_offset;
	unsigned long nr_segs = i->nr_segs;
	/* Empty segments are stepped over too while bytes are left, so the current one has some. */
	while (bytes || (i->count && !iov->iov_len)) {
		size_t copy = min_size(bytes, iov->iov_len - base);
		BUG_ON(!i->count || i->count < copy);
		i->count -= copy;
		bytes -= copy;
		base += copy;
		if (iov->iov_len == base) {
			iov++;
			nr_segs--;
			base = 0;
		}
	}
	i->iov = iov;
	i->iov_offset = base;
	i->nr_segs = nr_segs;
}

int iov_iter_fault_in_readable(iov_iter *i, size_t bytes)
{
	const char *buf = static_cast<const char *>(i->iov->iov_base) + i->iov_offset;
	return fault_in_pages_readable(buf, min_size(bytes, i->iov->iov_len - i->iov_offset));
}

size_t iov_iter_single_seg_count(const iov_iter *i)
{
	if (i->nr_segs == 1)
		return i->count;
	return min_size(i->count, i->iov->iov_len - i->iov_offset);
}

int pagecache_write_begin(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned flags,
			  page **pagep, void **fsdata)
{
	return mapping->a_ops->write_begin(filp, mapping, pos, len, flags, pagep, fsdata);
}

int pagecache_write_end(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
			void *fsdata)
{
	mark_page_accessed(pg);
	return mapping->a_ops->write_end(filp, mapping, pos, len, copied, pg, fsdata);
}

int generic_write_checks(file *filp, loff_t *pos, size_t *count, int isblk)
{
	inode *ino = filp->f_mapping->host;
	unsigned long limit = task_rlimit(get_current(), RLIMIT_FSIZE);
	if (*pos < 0)
		return -EINVAL;
	if (!isblk) {
		if (filp->f_flags & O_APPEND)
			*pos = i_size_read(ino);
		if (limit != RLIM_INFINITY) {
			if (u64(*pos) >= limit) {
				send_sig(SIGXFSZ, get_current(), 0);
				return -EFBIG;
			}
			if (*count > limit - u64(*pos))
				*count = limit - u64(*pos);
		}
	}
	if (!(filp->f_flags & O_LARGEFILE) && u64(*pos) + *count > u64(MAX_NON_LFS)) {
		if (*pos >= MAX_NON_LFS)
			return -EFBIG;
		*count = MAX_NON_LFS - *pos;
	}
	if (!isblk) {
		loff_t maxbytes = ino->i_sb->s_maxbytes;
		/* A write of nothing at the largest size is allowed. */
		if (*pos >= maxbytes && (*count || *pos > maxbytes))
			return -EFBIG;
		if (u64(*pos) + *count > u64(maxbytes))
			*count = maxbytes - *pos;
	} else {
		if (bdev_read_only(ino->i_bdev))
			return -EPERM;
		loff_t isize = i_size_read(ino);
		if (*pos >= isize && (*count || *pos > isize))
			return -ENOSPC;
		if (u64(*pos) + *count > u64(isize))
			*count = isize - *pos;
	}
	return 0;
}

ssize_t generic_perform_write(file *filp, iov_iter *i, loff_t pos)
{
	address_space *mapping = filp->f_mapping;
	const address_space_operations *a_ops = mapping->a_ops;
	long status = 0;
	ssize_t written = 0;
	/* Copies from kernel memory cannot fail. */
	unsigned flags = get_addr_limit() == KERNEL_ADDR_LIMIT ? AOP_FLAG_UNINTERRUPTIBLE : 0;
	do {
		unsigned long offset = pos & (PAGE_SIZE - 1);
		unsigned long bytes = min_size(PAGE_SIZE - offset, iov_iter_count(i));
		page *pg;
		void *fsdata;
	again:
		if (iov_iter_fault_in_readable(i, bytes)) {
			status = -EFAULT;
			break;
		}
		status = a_ops->write_begin(filp, mapping, pos, bytes, flags, &pg, &fsdata);
		if (status)
			break;
		if (mapping_writably_mapped(mapping))
			flush_dcache_page(pg);
		pagefault_disable();
		size_t copied = iov_iter_copy_from_user_atomic(pg, i, offset, bytes);
		pagefault_enable();
		flush_dcache_page(pg);
		mark_page_accessed(pg);
		status = a_ops->write_end(filp, mapping, pos, bytes, copied, pg, fsdata);
		if (status < 0)
			break;
		copied = status;
		_cond_resched();
		iov_iter_advance(i, copied);
		if (copied == 0) {
			/* Nothing went in: try again with what is left of this segment alone. */
			bytes = min_size(PAGE_SIZE - offset, iov_iter_single_seg_count(i));
			goto again;
		}
		pos += copied;
		written += copied;
		balance_dirty_pages_ratelimited(mapping);
		if (fatal_signal_pending(get_current())) {
			status = -EINTR;
			break;
		}
	} while (iov_iter_count(i));
	return written ? written : status;
}

ssize_t generic_file_buffered_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos, loff_t *ppos,
				    size_t count, ssize_t written)
{
	iov_iter i;
	iov_iter_init(&i, iov, nr_segs, count, written);
	ssize_t status = generic_perform_write(iocb->ki_filp, &i, pos);
	if (status >= 0) {
		written += status;
		*ppos = pos + status;
	}
	return written ? written : status;
}

ssize_t generic_file_direct_write(kiocb *iocb, const iovec *iov, unsigned long *nr_segs, loff_t pos, loff_t *ppos,
				  size_t count, size_t ocount)
{
	file *filp = iocb->ki_filp;
	address_space *mapping = filp->f_mapping;
	inode *ino = mapping->host;
	if (count != ocount)
		*nr_segs = iov_shorten(const_cast<iovec *>(iov), *nr_segs, count);
	size_t write_len = iov_length(iov, *nr_segs);
	pgoff_t first = pos >> PAGE_SHIFT, end = (pos + write_len - 1) >> PAGE_SHIFT;
	ssize_t written = filemap_write_and_wait_range(mapping, pos, pos + write_len - 1);
	if (written)
		return written;
	/* Cached pages would be stale after the write: they go first, or the write is done buffered. */
	if (mapping->nrpages) {
		written = invalidate_inode_pages2_range(mapping, first, end);
		if (written)
			return written == -EBUSY ? 0 : written;
	}
	written = mapping->a_ops->direct_IO(1, iocb, iov, pos, *nr_segs);
	/* Pages read or faulted in while it ran are stale too. */
	if (mapping->nrpages)
		invalidate_inode_pages2_range(mapping, first, end);
	if (written > 0) {
		pos += written;
		if (pos > i_size_read(ino) && !S_ISBLK(ino->i_mode)) {
			i_size_write(ino, pos);
			mark_inode_dirty(ino);
		}
		*ppos = pos;
	}
	return written;
}

ssize_t __generic_file_aio_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t *ppos)
{
	file *filp = iocb->ki_filp;
	address_space *mapping = filp->f_mapping;
	inode *ino = mapping->host;
	size_t ocount = 0;
	ssize_t err = generic_segment_checks(iov, &nr_segs, &ocount, 0);
	if (err)
		return err;
	size_t count = ocount;
	loff_t pos = *ppos;
	ssize_t written = 0;
	/* Reclaim may write to the device we write to. */
	get_current()->backing_dev_info = mapping->backing_dev_info;
	err = generic_write_checks(filp, &pos, &count, S_ISBLK(ino->i_mode));
	if (err || count == 0)
		goto out;
	err = file_remove_suid(filp);
	if (err)
		goto out;
	err = file_update_time(filp);
	if (err)
		goto out;
	if (filp->f_flags & O_DIRECT) {
		written = generic_file_direct_write(iocb, iov, &nr_segs, pos, ppos, count, ocount);
		if (written < 0 || size_t(written) == count)
			goto out;
		/* The rest through the cache, then written out and dropped, as a direct write would leave it. */
		pos += written;
		count -= written;
		ssize_t written_buffered = generic_file_buffered_write(iocb, iov, nr_segs, pos, ppos, count, written);
		if (written_buffered < 0) {
			err = written_buffered;
			goto out;
		}
		loff_t endbyte = pos + written_buffered - written - 1;
		err = filemap_write_and_wait_range(mapping, pos, endbyte);
		if (err == 0) {
			written = written_buffered;
			invalidate_mapping_pages(mapping, pos >> PAGE_SHIFT, endbyte >> PAGE_SHIFT);
		}
		/* Otherwise how much reached the disk is unknown: the direct bytes only. */
	} else {
		written = generic_file_buffered_write(iocb, iov, nr_segs, pos, ppos, count, 0);
	}
out:
	get_current()->backing_dev_info = nullptr;
	return written ? written : err;
}

ssize_t generic_file_aio_write(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos)
{
	file *filp = iocb->ki_filp;
	inode *ino = filp->f_mapping->host;
	BUG_ON(iocb->ki_pos != pos);
	sb_start_write(ino->i_sb);
	mutex_lock(&ino->i_mutex);
	ssize_t ret = __generic_file_aio_write(iocb, iov, nr_segs, &iocb->ki_pos);
	mutex_unlock(&ino->i_mutex);
	if (ret > 0 || ret == -EIOCBQUEUED) {
		int err = generic_write_sync(filp, pos, ret);
		if (err < 0 && ret > 0)
			ret = err;
	}
	sb_end_write(ino->i_sb);
	return ret;
}
