/*
 * The generic read of a page-cache file and the faults of its mappings.
 *
 * The read loop takes no inode lock: it reads the file size again after
 * getting each page, and a page that left its mapping (truncation) sends
 * it back to the lookup. Readahead starts on a miss and at the marker.
 * A page is marked accessed once per stream of small reads within it.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/swap.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>
#include <qarno/vmstat.h>
#include <qarno/writeback.h>
#include <asm/cacheflush.h>

namespace {

using read_actor_t = unsigned long(read_descriptor_t *desc, page *pg, unsigned long offset, unsigned long size);

/* A failed read: later reads of the file ask for less. */
void shrink_readahead_size_eio(file_ra_state *ra) { ra->max_window /= 4; }

/* Touches the first byte and, when the range reaches another page, the last: non-zero on a fault. */
int fault_in_pages_writeable(char *uaddr, size_t size)
{
	if (!size)
		return 0;
	if (user_write_value(0, uaddr))
		return -EFAULT;
	char *end = uaddr + size - 1;
	if ((reinterpret_cast<unsigned long>(uaddr) ^ reinterpret_cast<unsigned long>(end)) >> PAGE_SHIFT)
		return user_write_value(0, end);
	return 0;
}

void do_generic_file_read(file *filp, loff_t *ppos, read_descriptor_t *desc, read_actor_t *actor)
{
	address_space *mapping = filp->f_mapping;
	inode *ino = mapping->host;
	file_ra_state *ra = &filp->f_ra;
	pgoff_t index = *ppos >> PAGE_SHIFT;
	pgoff_t prev_index = ra->last_pos >> PAGE_SHIFT;
	unsigned prev_offset = ra->last_pos & (PAGE_SIZE - 1);
	pgoff_t last_index = (*ppos + desc->count + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned long offset = *ppos & (PAGE_SIZE - 1);
	int error;

	for (;;) {
		page *pg;
		_cond_resched();
	find_page:
		pg = find_get_page(mapping, index);
		if (!pg) {
			page_cache_sync_readahead(mapping, ra, filp, index, last_index - index);
			pg = find_get_page(mapping, index);
			if (!pg)
				goto no_cached_page;
		}
		if (PageReadahead(pg))
			page_cache_async_readahead(mapping, ra, filp, pg, index, last_index - index);
		if (!PageUptodate(pg)) {
			/* Blocks smaller than a page may make the wanted bytes valid already. */
			if (ino->i_blkbits == PAGE_SHIFT || !mapping->a_ops->is_partially_uptodate)
				goto page_not_up_to_date;
			if (!trylock_page(pg))
				goto page_not_up_to_date;
			if (!pg->mapping || !mapping->a_ops->is_partially_uptodate(pg, desc, offset))
				goto page_not_up_to_date_locked;
			unlock_page(pg);
		}
	page_ok: {
		loff_t isize = i_size_read(ino);
		u64 end_index = u64(isize - 1) >> PAGE_SHIFT;
		if (isize <= 0 || index > end_index) {
			page_cache_release(pg);
			goto out;
		}
		unsigned long nr = PAGE_SIZE;
		if (index == end_index) {
			nr = ((isize - 1) & (PAGE_SIZE - 1)) + 1;
			if (nr <= offset) {
				page_cache_release(pg);
				goto out;
			}
		}
		nr -= offset;
		/* User space may have written it through a shared mapping. */
		if (mapping_writably_mapped(mapping))
			flush_dcache_page(pg);
		if (prev_index != index || offset != prev_offset)
			mark_page_accessed(pg);
		prev_index = index;
		unsigned long ret = actor(desc, pg, offset, nr);
		offset += ret;
		index += offset >> PAGE_SHIFT;
		offset &= PAGE_SIZE - 1;
		prev_offset = offset;
		page_cache_release(pg);
		if (ret == nr && desc->count)
			continue;
		goto out;
	}
	page_not_up_to_date:
		error = lock_page_killable(pg);
		if (error)
			goto readpage_error;
	page_not_up_to_date_locked:
		/* Truncated while we waited for the lock. */
		if (!pg->mapping) {
			unlock_page(pg);
			page_cache_release(pg);
			continue;
		}
		if (PageUptodate(pg)) {
			unlock_page(pg);
			goto page_ok;
		}
	readpage:
		clear_page_bit(pg, PG_error);
		error = mapping->a_ops->readpage(filp, pg);
		if (error) {
			if (error == AOP_TRUNCATED_PAGE) {
				page_cache_release(pg);
				goto find_page;
			}
			goto readpage_error;
		}
		if (!PageUptodate(pg)) {
			error = lock_page_killable(pg);
			if (error)
				goto readpage_error;
			if (!PageUptodate(pg)) {
				if (!pg->mapping) {
					unlock_page(pg);
					page_cache_release(pg);
					goto find_page;
				}
				unlock_page(pg);
				shrink_readahead_size_eio(ra);
				error = -EIO;
				goto readpage_error;
			}
			unlock_page(pg);
		}
		goto page_ok;
	readpage_error:
		desc->error = error;
		page_cache_release(pg);
		goto out;
	no_cached_page:
		pg = page_cache_alloc_cold(mapping);
		if (!pg) {
			desc->error = -ENOMEM;
			goto out;
		}
		error = add_to_page_cache_lru(pg, mapping, index, GFP_KERNEL);
		if (error) {
			page_cache_release(pg);
			if (error == -EEXIST)
				goto find_page;
			desc->error = error;
			goto out;
		}
		goto readpage;
	}
out:
	ra->last_pos = (loff_t(prev_index) << PAGE_SHIFT) | prev_offset;
	*ppos = (loff_t(index) << PAGE_SHIFT) + offset;
	file_accessed(filp);
}

int page_cache_read(file *filp, pgoff_t offset)
{
	address_space *mapping = filp->f_mapping;
	int ret;
	do {
		page *pg = page_cache_alloc_cold(mapping);
		if (!pg)
			return -ENOMEM;
		ret = add_to_page_cache_lru(pg, mapping, offset, GFP_KERNEL);
		if (ret == 0)
			ret = mapping->a_ops->readpage(filp, pg);
		else if (ret == -EEXIST)
			ret = 0; /* someone else read it */
		page_cache_release(pg);
	} while (ret == AOP_TRUNCATED_PAGE);
	return ret;
}

constexpr unsigned MMAP_LOTSAMISS = 100;

/* A miss of the fault path: a stream reads ahead, anything else reads around the fault. */
void do_sync_mmap_readahead(vm_area_struct *vma, file_ra_state *ra, file *filp, pgoff_t offset)
{
	address_space *mapping = filp->f_mapping;
	if (vma->vm_flags & VM_RAND_READ)
		return;
	if (!ra->max_window)
		return;
	if (vma->vm_flags & VM_SEQ_READ) {
		page_cache_sync_readahead(mapping, ra, filp, offset, ra->max_window);
		return;
	}
	if (ra->mmap_misses < MMAP_LOTSAMISS * 10)
		ra->mmap_misses++;
	/* Hardly ever a hit: not worth reading around. */
	if (ra->mmap_misses > MMAP_LOTSAMISS)
		return;
	unsigned long ra_pages = max_sane_readahead(ra->max_window);
	ra->start = offset > ra_pages / 2 ? offset - ra_pages / 2 : 0;
	ra->size = ra_pages;
	ra->async_tail = ra_pages / 4;
	ra_submit(ra, mapping, filp);
}

void do_async_mmap_readahead(vm_area_struct *vma, file_ra_state *ra, file *filp, page *pg, pgoff_t offset)
{
	if (vma->vm_flags & VM_RAND_READ)
		return;
	if (ra->mmap_misses > 0)
		ra->mmap_misses--;
	if (PageReadahead(pg))
		page_cache_async_readahead(filp->f_mapping, ra, filp, pg, offset, ra->max_window);
}

} // namespace

int generic_segment_checks(const iovec *iov, unsigned long *nr_segs, size_t *count, int)
{
	size_t cnt = 0;
	for (unsigned long seg = 0; seg < *nr_segs; seg++) {
		const iovec *iv = &iov[seg];
		cnt += iv->iov_len;
		if ((ssize_t)(cnt | iv->iov_len) < 0)
			return -EINVAL;
		if (user_range_ok(iv->iov_base, iv->iov_len))
			continue;
		if (seg == 0)
			return -EFAULT;
		*nr_segs = seg;
		cnt -= iv->iov_len; /* this segment is no good */
		break;
	}
	*count = cnt;
	return 0;
}

unsigned long file_read_actor(read_descriptor_t *desc, page *pg, unsigned long offset, unsigned long size)
{
	unsigned long count = desc->count;
	if (size > count)
		size = count;
	const char *from = static_cast<const char *>(page_address(pg)) + offset;
	size_t left = size;
	/* The destination is made present first, so that the copy need not sleep on it. */
	if (!fault_in_pages_writeable(desc->buf, size)) {
		pagefault_disable();
		left = user_write_block(desc->buf, from, size);
		pagefault_enable();
	}
	if (left) {
		left = user_write_block(desc->buf, from, size);
		if (left) {
			size -= left;
			desc->error = -EFAULT;
		}
	}
	desc->count = count - size;
	desc->written += size;
	desc->buf += size;
	return size;
}

ssize_t generic_file_aio_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t pos)
{
	file *filp = iocb->ki_filp;
	loff_t *ppos = &iocb->ki_pos;
	size_t count = 0;
	ssize_t retval = generic_segment_checks(iov, &nr_segs, &count, 1);
	if (retval)
		return retval;
	if (filp->f_flags & O_DIRECT) {
		address_space *mapping = filp->f_mapping;
		if (!count)
			return 0; /* no access-time update */
		loff_t size = i_size_read(mapping->host);
		if (pos < size) {
			retval = filemap_write_and_wait_range(mapping, pos, pos + iov_length(iov, nr_segs) - 1);
			if (!retval)
				retval = mapping->a_ops->direct_IO(0, iocb, iov, pos, nr_segs);
			if (retval > 0) {
				*ppos = pos + retval;
				count -= retval;
			}
			if (retval < 0 || !count || *ppos >= size) {
				file_accessed(filp);
				return retval;
			}
		}
	}
	/* What a direct read filled is skipped: retval bytes from the first segment on. */
	count = retval;
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		size_t offset = 0;
		if (count) {
			if (count > iov[seg].iov_len) {
				count -= iov[seg].iov_len;
				continue;
			}
			offset = count;
			count = 0;
		}
		read_descriptor_t desc = {
			.written = 0,
			.count = iov[seg].iov_len - offset,
			.buf = static_cast<char *>(iov[seg].iov_base) + offset,
			.error = 0,
		};
		if (desc.count == 0)
			continue;
		do_generic_file_read(filp, ppos, &desc, file_read_actor);
		retval += desc.written;
		if (desc.error) {
			retval = retval ? retval : desc.error;
			break;
		}
		if (desc.count > 0)
			break;
	}
	return retval;
}

int filemap_fault(vm_area_struct *vma, vm_fault *vmf)
{
	file *filp = vma->vm_file;
	address_space *mapping = filp->f_mapping;
	file_ra_state *ra = &filp->f_ra;
	inode *ino = mapping->host;
	pgoff_t offset = vmf->pgoff;
	int ret = 0;
	int error;
	page *pg;

	pgoff_t size = pgoff_t((u64(i_size_read(ino)) + PAGE_SIZE - 1) >> PAGE_SHIFT);
	if (offset >= size)
		return VM_FAULT_SIGBUS;

	pg = find_get_page(mapping, offset);
	if (pg && !(vmf->flags & FAULT_FLAG_TRIED)) {
		do_async_mmap_readahead(vma, ra, filp, pg, offset);
	} else if (!pg) {
		do_sync_mmap_readahead(vma, ra, filp, offset);
		count_vm_event(PGMAJFAULT);
		ret = VM_FAULT_MAJOR;
	retry_find:
		pg = find_get_page(mapping, offset);
		if (!pg)
			goto no_cached_page;
	}

	/* Only a page someone else holds locked is waited for (or retried). */
	if (!trylock_page(pg) && !__lock_page_or_retry(pg, vma->vm_mm, vmf->flags)) {
		page_cache_release(pg);
		return ret | VM_FAULT_RETRY;
	}
	/* Truncated meanwhile? */
	if (pg->mapping != mapping) {
		unlock_page(pg);
		page_cache_release(pg);
		goto retry_find;
	}
	if (!PageUptodate(pg))
		goto page_not_uptodate;

	/* The size again, now that the page lock keeps truncation out. */
	size = pgoff_t((u64(i_size_read(ino)) + PAGE_SIZE - 1) >> PAGE_SHIFT);
	if (offset >= size) {
		unlock_page(pg);
		page_cache_release(pg);
		return VM_FAULT_SIGBUS;
	}
	vmf->page = pg;
	return ret | VM_FAULT_LOCKED;

no_cached_page:
	error = page_cache_read(filp, offset);
	if (error >= 0)
		goto retry_find;
	return error == -ENOMEM ? VM_FAULT_OOM : VM_FAULT_SIGBUS;

page_not_uptodate:
	clear_page_bit(pg, PG_error);
	error = mapping->a_ops->readpage(filp, pg);
	if (!error) {
		wait_on_page_locked(pg);
		if (!PageUptodate(pg))
			error = -EIO;
	}
	page_cache_release(pg);
	if (!error || error == AOP_TRUNCATED_PAGE)
		goto retry_find;
	shrink_readahead_size_eio(ra);
	return VM_FAULT_SIGBUS;
}

int filemap_page_mkwrite(vm_area_struct *vma, vm_fault *vmf)
{
	page *pg = vmf->page;
	inode *ino = file_inode(vma->vm_file);
	int ret = VM_FAULT_LOCKED;
	sb_start_pagefault(ino->i_sb);
	file_update_time(vma->vm_file);
	lock_page(pg);
	if (pg->mapping != ino->i_mapping) {
		unlock_page(pg);
		ret = VM_FAULT_NOPAGE;
		goto out;
	}
	/* Dirty before it can be written through the mapping, so that writeback sees it. */
	set_page_dirty(pg);
	wait_for_stable_page(pg);
out:
	sb_end_pagefault(ino->i_sb);
	return ret;
}

const vm_operations_struct generic_file_vm_ops = {
	.fault = filemap_fault,
	.page_mkwrite = filemap_page_mkwrite,
	.remap_pages = generic_file_remap_pages,
};

int generic_file_mmap(file *filp, vm_area_struct *vma)
{
	if (!filp->f_mapping->a_ops->readpage)
		return -ENOEXEC;
	file_accessed(filp);
	vma->vm_ops = &generic_file_vm_ops;
	return 0;
}

int generic_file_readonly_mmap(file *filp, vm_area_struct *vma)
{
	if ((vma->vm_flags & VM_SHARED) && (vma->vm_flags & VM_MAYWRITE))
		return -EINVAL;
	return generic_file_mmap(filp, vma);
}
