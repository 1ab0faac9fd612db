/*
 * File access advice (fadvise64): a file's readahead state changed, a
 * range read into the cache now, or its cached pages written back and the
 * clean ones dropped.
 */
#include <qarno/backing-dev.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/pagemap.h>
#include <qarno/swap.h>
#include <qarno/syscalls.h>
#include <qarno/writeback.h>

namespace {

enum { POSIX_FADV_NORMAL, POSIX_FADV_RANDOM, POSIX_FADV_SEQUENTIAL, POSIX_FADV_WILLNEED, POSIX_FADV_DONTNEED,
       POSIX_FADV_NOREUSE };

constexpr u64 LAST_INDEX = ~0ul;

long fadvise(file *f, loff_t offset, loff_t len, int advice)
{
	if (S_ISFIFO(file_inode(f)->i_mode))
		return -ESPIPE;
	address_space *mapping = f->f_mapping;
	if (!mapping || len < 0)
		return -EINVAL;
	/* Memory mapped straight from its store has no cache to advise. */
	if (mapping->a_ops->get_xip_mem)
		return advice >= POSIX_FADV_NORMAL && advice <= POSIX_FADV_NOREUSE ? 0 : -EINVAL;

	/* Inclusive; a length of 0, or one that wraps, means to the end. */
	u64 endbyte = u64(offset) + u64(len);
	if (!len || endbyte < u64(len))
		endbyte = ~0ull;
	else
		endbyte--;
	backing_dev_info *bdi = mapping->backing_dev_info;
	switch (advice) {
	case POSIX_FADV_NORMAL:
		f->f_ra.max_window = bdi->ra_pages;
		f->f_mode &= ~FMODE_RANDOM;
		return 0;
	case POSIX_FADV_RANDOM:
		f->f_mode |= FMODE_RANDOM;
		return 0;
	case POSIX_FADV_SEQUENTIAL:
		f->f_ra.max_window = bdi->ra_pages * 2;
		f->f_mode &= ~FMODE_RANDOM;
		return 0;
	case POSIX_FADV_WILLNEED: {
		/* The partial first and last pages included; what readahead manages is not reported. */
		u64 first = u64(offset) >> PAGE_SHIFT, last = endbyte >> PAGE_SHIFT;
		if (first <= LAST_INDEX && last >= first) {
			u64 pages = last - first + 1;
			force_page_cache_readahead(mapping, f, pgoff_t(first), pages > LAST_INDEX ? ~0ul : pgoff_t(pages));
		}
		return 0;
	}
	case POSIX_FADV_NOREUSE:
		return 0;
	case POSIX_FADV_DONTNEED: {
		if (!bdi_write_congested(bdi))
			__filemap_fdatawrite_range(mapping, offset, loff_t(endbyte), WB_SYNC_NONE);
		/* Whole pages only. */
		u64 first = (u64(offset) + PAGE_SIZE - 1) >> PAGE_SHIFT, last = endbyte >> PAGE_SHIFT;
		if (last > LAST_INDEX)
			last = LAST_INDEX;
		if (last >= first) {
			unsigned long count = invalidate_mapping_pages(mapping, first, last);
			/* Pages waiting to go onto the LRU lists are held there: let them go and try again. */
			if (count < last - first + 1) {
				lru_add_drain_all();
				invalidate_mapping_pages(mapping, first, last);
			}
		}
		return 0;
	}
	default:
		return -EINVAL;
	}
}

} // namespace

long sys_fadvise64_64(int fd, loff_t offset, loff_t len, int advice)
{
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	long ret = fadvise(f, offset, len, advice);
	fput_light(f, fput_needed);
	return ret;
}
