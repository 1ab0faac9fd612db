/*
 * tmpfs file operations: reads that leave holes unallocated, writes
 * through write_begin and write_end, seeks over data and holes,
 * fallocate, truncation, mappings, and the files of shared memory on the
 * internal mount.
 */
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <qarno/attr.h>
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/libfs.h>
#include <qarno/mm.h>
#include <qarno/mount.h>
#include <qarno/pagemap.h>
#include <qarno/page-flags.h>
#include <qarno/pagevec.h>
#include <qarno/pipe.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/security.h>
#include <qarno/shmem_fs.h>
#include <qarno/splice.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>
#include <qarno/vmstat.h>
#include <qarno/writeback.h>

namespace {

int shmem_write_begin(file *, address_space *mapping, loff_t pos, unsigned, unsigned, page **pagep, void **)
{
	return shmem_getpage(mapping->host, (pgoff_t)(pos >> PAGE_SHIFT), pagep, SGP_WRITE, nullptr);
}

int shmem_write_end(file *, address_space *mapping, loff_t pos, unsigned, unsigned copied, page *pg, void *)
{
	inode *i = mapping->host;
	if (pos + copied > i->i_size)
		i_size_write(i, pos + copied);
	if (!PageUptodate(pg)) {
		if (copied < PAGE_SIZE) {
			unsigned from = pos & (PAGE_SIZE - 1);
			char *kaddr = static_cast<char *>(page_address(pg));
			memset(kaddr, 0, from);
			memset(kaddr + from + copied, 0, PAGE_SIZE - from - copied);
			flush_dcache_page(pg);
		}
		set_page_bit(pg, PG_uptodate);
	}
	set_page_dirty(pg);
	unlock_page(pg);
	page_cache_release(pg);
	return (int)copied;
}

void do_shmem_file_read(file *filp, loff_t *ppos, read_descriptor_t *desc)
{
	inode *i = file_inode(filp);
	address_space *mapping = i->i_mapping;
	pgoff_t index = (pgoff_t)(*ppos >> PAGE_SHIFT);
	unsigned long offset = *ppos & (PAGE_SIZE - 1);
	/* Kernel readers get real pages: they may write through what they were given. */
	sgp_type sgp = get_addr_limit() == KERNEL_ADDR_LIMIT ? SGP_DIRTY : SGP_READ;
	for (;;) {
		loff_t isize = i_size_read(i);
		pgoff_t end_index = (pgoff_t)(isize >> PAGE_SHIFT);
		if (index > end_index)
			break;
		if (index == end_index && (unsigned long)(isize & (PAGE_SIZE - 1)) <= offset)
			break;
		page *pg = nullptr;
		desc->error = shmem_getpage(i, index, &pg, sgp, nullptr);
		if (desc->error) {
			if (desc->error == -EINVAL)
				desc->error = 0;
			break;
		}
		if (pg)
			unlock_page(pg);
		/* Truncation may have run meanwhile. */
		unsigned long nr = PAGE_SIZE;
		isize = i_size_read(i);
		end_index = (pgoff_t)(isize >> PAGE_SHIFT);
		if (index == end_index) {
			nr = isize & (PAGE_SIZE - 1);
			if (nr <= offset) {
				if (pg)
					page_cache_release(pg);
				break;
			}
		} else if (index > end_index) {
			if (pg)
				page_cache_release(pg);
			break;
		}
		nr -= offset;
		if (pg) {
			if (mapping_writably_mapped(mapping))
				flush_dcache_page(pg);
			if (!offset)
				mark_page_accessed(pg);
		} else {
			pg = zero_page_at(0);
			page_cache_get(pg);
		}
		unsigned long ret = file_read_actor(desc, pg, offset, nr);
		offset += ret;
		index += offset >> PAGE_SHIFT;
		offset &= PAGE_SIZE - 1;
		page_cache_release(pg);
		if (ret != nr || !desc->count)
			break;
		_cond_resched();
	}
	*ppos = ((loff_t)index << PAGE_SHIFT) + offset;
	file_accessed(filp);
}

ssize_t shmem_file_aio_read(kiocb *iocb, const iovec *iov, unsigned long nr_segs, loff_t)
{
	file *filp = iocb->ki_filp;
	loff_t *ppos = &iocb->ki_pos;
	size_t count;
	ssize_t retval = generic_segment_checks(iov, &nr_segs, &count, 1);
	if (retval)
		return retval;
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		read_descriptor_t desc = { 0, iov[seg].iov_len, static_cast<char *>(iov[seg].iov_base), 0 };
		if (!desc.count)
			continue;
		do_shmem_file_read(filp, ppos, &desc);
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

/* The first index from index to end that is data (SEEK_DATA) or a hole (SEEK_HOLE). */
void shmem_spd_release(splice_spd *spd, unsigned i) { page_cache_release(spd->pages[i]); }

/* Pages of [*ppos, *ppos + len) for the pipe, holes filled in: the bytes queued or -errno. */
ssize_t shmem_splice_pages(file *in, loff_t *ppos, pipe_info *pipe, size_t len, unsigned flags)
{
	inode *i = in->f_mapping->host;
	address_space *mapping = in->f_mapping;
	page *pages[PIPE_DEF_BUFFERS];
	partial_page partial[PIPE_DEF_BUFFERS];
	splice_spd spd = { pages, partial, 0, PIPE_DEF_BUFFERS, flags, &page_cache_pipe_buf_ops, shmem_spd_release };
	if (splice_grow_spd(pipe, &spd))
		return -ENOMEM;

	pgoff_t index = (pgoff_t)(*ppos >> PAGE_SHIFT);
	unsigned loff = *ppos & (PAGE_SIZE - 1);
	unsigned req_pages = (unsigned)((len + loff + PAGE_SIZE - 1) >> PAGE_SHIFT);
	unsigned nr_pages = req_pages < spd.nr_pages_max ? req_pages : spd.nr_pages_max;

	spd.nr_pages = (int)find_get_pages_contig(mapping, index, nr_pages, spd.pages);
	index += spd.nr_pages;
	int error = 0;
	while (spd.nr_pages < (int)nr_pages) {
		page *pg = nullptr;
		error = shmem_getpage(i, index, &pg, SGP_CACHE, nullptr);
		if (error)
			break;
		unlock_page(pg);
		spd.pages[spd.nr_pages++] = pg;
		index++;
	}

	index = (pgoff_t)(*ppos >> PAGE_SHIFT);
	unsigned page_nr = 0;
	while ((int)page_nr < spd.nr_pages && len) {
		unsigned this_len = len < PAGE_SIZE - loff ? (unsigned)len : PAGE_SIZE - loff;
		page *pg = spd.pages[page_nr];
		/* Fallocated and never written, or truncated meanwhile: fetch it again. */
		if (!PageUptodate(pg) || pg->mapping != mapping) {
			error = shmem_getpage(i, index, &pg, SGP_CACHE, nullptr);
			if (error)
				break;
			unlock_page(pg);
			page_cache_release(spd.pages[page_nr]);
			spd.pages[page_nr] = pg;
		}
		loff_t isize = i_size_read(i);
		pgoff_t end_index = (pgoff_t)((isize - 1) >> PAGE_SHIFT);
		if (!isize || index > end_index)
			break;
		if (index == end_index) {
			unsigned plen = (unsigned)(((isize - 1) & (PAGE_SIZE - 1)) + 1);
			if (plen <= loff)
				break;
			if (this_len > plen - loff)
				this_len = plen - loff;
			len = this_len;
		}
		spd.partial[page_nr].offset = loff;
		spd.partial[page_nr].len = this_len;
		len -= this_len;
		loff = 0;
		page_nr++;
		index++;
	}

	for (int n = (int)page_nr; n < spd.nr_pages; n++)
		page_cache_release(spd.pages[n]);
	spd.nr_pages = (int)page_nr;
	if (spd.nr_pages)
		error = (int)splice_to_pipe(pipe, &spd);
	splice_shrink_spd(&spd);
	return error;
}

ssize_t shmem_file_splice_read(file *in, loff_t *ppos, pipe_info *pipe, size_t len, unsigned flags)
{
	loff_t isize = i_size_read(in->f_mapping->host);
	if (*ppos >= isize)
		return 0;
	if (len > (u64)(isize - *ppos))
		len = (size_t)(isize - *ppos);
	ssize_t ret = shmem_splice_pages(in, ppos, pipe, len, flags);
	if (ret > 0) {
		*ppos += ret;
		file_accessed(in);
	}
	return ret;
}

pgoff_t shmem_seek_hole_data(address_space *mapping, pgoff_t index, pgoff_t end, int whence)
{
	page *pages[PAGEVEC_SIZE];
	pgoff_t indices[PAGEVEC_SIZE];
	bool done = false;
	/* The answer is often at the start: ask for one entry first. */
	unsigned nr = 1;
	while (!done) {
		unsigned n = shmem_find_get_pages_and_swap(mapping, index, nr, pages, indices);
		if (!n) {
			if (whence == SEEK_DATA)
				index = end;
			break;
		}
		for (unsigned k = 0; k < n; k++, index++) {
			if (index < indices[k]) {
				if (whence == SEEK_HOLE) {
					done = true;
					break;
				}
				index = indices[k];
			}
			page *pg = pages[k];
			if (pg && !radix_tree_exceptional_entry(pg) && !PageUptodate(pg))
				pg = nullptr;
			if (index >= end || (pg && whence == SEEK_DATA) || (!pg && whence == SEEK_HOLE)) {
				done = true;
				break;
			}
		}
		for (unsigned k = 0; k < n; k++)
			if (!radix_tree_exceptional_entry(pages[k]))
				page_cache_release(pages[k]);
		nr = PAGEVEC_SIZE;
		_cond_resched();
	}
	return index;
}

loff_t shmem_file_llseek(file *f, loff_t offset, int whence)
{
	inode *i = f->f_mapping->host;
	if (whence != SEEK_DATA && whence != SEEK_HOLE)
		return generic_file_llseek_size(f, offset, whence, SHMEM_MAX_BYTES, i_size_read(i));
	mutex_lock(&i->i_mutex);
	loff_t size = i_size_read(i);
	if (offset < 0) {
		offset = -EINVAL;
	} else if (offset >= size) {
		offset = -ENXIO;
	} else {
		pgoff_t start = (pgoff_t)(offset >> PAGE_SHIFT);
		pgoff_t end = (pgoff_t)((size + PAGE_SIZE - 1) >> PAGE_SHIFT);
		loff_t found = (loff_t)shmem_seek_hole_data(f->f_mapping, start, end, whence) << PAGE_SHIFT;
		if (found > offset) {
			if (found < size)
				offset = found;
			else if (whence == SEEK_DATA)
				offset = -ENXIO;
			else
				offset = size;
		}
	}
	if (offset >= 0 && offset != f->f_pos) {
		f->f_pos = offset;
		f->f_version = 0;
	}
	mutex_unlock(&i->i_mutex);
	return offset;
}

long shmem_fallocate(file *f, int mode, loff_t offset, loff_t len)
{
	inode *i = file_inode(f);
	shmem_sb_info *sbinfo = SHMEM_SB(i->i_sb);
	long error;
	mutex_lock(&i->i_mutex);
	if (mode & FALLOC_FL_PUNCH_HOLE) {
		address_space *mapping = f->f_mapping;
		loff_t unmap_start = (offset + PAGE_SIZE - 1) & ~(loff_t)(PAGE_SIZE - 1);
		loff_t unmap_end = ((offset + len) & ~(loff_t)(PAGE_SIZE - 1)) - 1;
		if (unmap_end > unmap_start)
			unmap_mapping_range(mapping, unmap_start, 1 + unmap_end - unmap_start, 0);
		shmem_punch_range(i, offset, offset + len - 1);
		error = 0;
		goto out;
	}
	error = inode_newsize_ok(i, offset + len);
	if (error)
		goto out;
	{
		pgoff_t start = (pgoff_t)(offset >> PAGE_SHIFT);
		pgoff_t end = (pgoff_t)((offset + len + PAGE_SIZE - 1) >> PAGE_SHIFT);
		if (sbinfo->max_blocks && end - start > sbinfo->max_blocks) {
			error = -ENOSPC;
			goto out;
		}
		shmem_falloc falloc = { start, start, 0, 0 };
		shmem_inode_info *info = SHMEM_I(i);
		info->fallocend = &falloc;
		for (pgoff_t index = start; index < end; index++) {
			page *pg;
			if (signal_pending(get_current()))
				error = -EINTR;
			else if (falloc.nr_unswapped > falloc.nr_falloced)
				error = -ENOMEM;
			else
				error = shmem_getpage(i, index, &pg, SGP_FALLOC, nullptr);
			if (error) {
				/* What this call added and nobody wrote goes again. */
				if (index > start)
					shmem_undo_range(i, (loff_t)start << PAGE_SHIFT, ((loff_t)index << PAGE_SHIFT) - 1,
							 true);
				info->fallocend = nullptr;
				goto out;
			}
			falloc.next++;
			if (!PageUptodate(pg))
				falloc.nr_falloced++;
			/* Dirty, so that reclaim swaps it rather than dropping it. */
			set_page_dirty(pg);
			unlock_page(pg);
			page_cache_release(pg);
			_cond_resched();
		}
		if (!(mode & FALLOC_FL_KEEP_SIZE) && offset + len > i->i_size)
			i_size_write(i, offset + len);
		i->i_ctime = current_kernel_time();
		info->fallocend = nullptr;
	}
out:
	mutex_unlock(&i->i_mutex);
	return error;
}

int shmem_setattr(dentry *d, attr_change *attr)
{
	inode *i = d->d_inode;
	int error = inode_change_ok(i, attr);
	if (error)
		return error;
	if (S_ISREG(i->i_mode) && (attr->valid & ATTR_SIZE)) {
		loff_t oldsize = i->i_size, newsize = attr->size;
		if (newsize != oldsize) {
			i_size_write(i, newsize);
			i->i_ctime = i->i_mtime = current_kernel_time();
		}
		if (newsize < oldsize) {
			loff_t holebegin = (newsize + PAGE_SIZE - 1) & ~(loff_t)(PAGE_SIZE - 1);
			unmap_mapping_range(i->i_mapping, holebegin, 0, 1);
			shmem_truncate_range(i, newsize, -1);
			/* Unmap again: a fault may have raced with the truncation. */
			unmap_mapping_range(i->i_mapping, holebegin, 0, 1);
		}
	}
	setattr_copy(i, attr);
	return 0;
}

int shmem_fault(vm_area_struct *vma, vm_fault *vmf)
{
	inode *i = file_inode(vma->vm_file);
	int ret = VM_FAULT_LOCKED;
	int error = shmem_getpage(i, vmf->pgoff, &vmf->page, SGP_CACHE, &ret);
	if (error)
		return error == -ENOMEM ? VM_FAULT_OOM : VM_FAULT_SIGBUS;
	if (ret & VM_FAULT_MAJOR)
		count_vm_event(PGMAJFAULT);
	return ret;
}

const vm_operations_struct shmem_vm_ops = {
	.fault = shmem_fault,
	.remap_pages = generic_file_remap_pages,
};

char *shmem_dname(dentry *d, char *buf, int buflen)
{
	return dynamic_dname(d, buf, buflen, "/%s (deleted)", d->d_name.name);
}

const dentry_operations anon_ops = {
	.d_dname = shmem_dname,
};

} // namespace

const address_space_operations shmem_aops = {
	.writepage = shmem_writepage,
	.set_page_dirty = __set_page_dirty_no_writeback,
	.write_begin = shmem_write_begin,
	.write_end = shmem_write_end,
	.error_remove_page = generic_error_remove_page,
};

const file_operations shmem_file_operations = {
	.llseek = shmem_file_llseek,
	.read = do_sync_read,
	.write = do_sync_write,
	.aio_read = shmem_file_aio_read,
	.aio_write = generic_file_aio_write,
	.mmap = shmem_mmap,
	.fsync = noop_fsync,
	.splice_write = generic_file_splice_write,
	.splice_read = shmem_file_splice_read,
	.fallocate = shmem_fallocate,
};

const inode_operations shmem_inode_operations = {
	.setattr = shmem_setattr,
};

int shmem_mmap(file *f, vm_area_struct *vma)
{
	file_accessed(f);
	vma->vm_ops = &shmem_vm_ops;
	return 0;
}

file *shmem_file_setup(const char *name, loff_t size, unsigned long flags)
{
	if (IS_ERR(shm_mnt))
		return reinterpret_cast<file *>(shm_mnt);
	if (size < 0 || size > SHMEM_MAX_BYTES)
		return ERR_PTR<file>(-EINVAL);
	long pages = (long)((size + PAGE_SIZE - 1) >> PAGE_SHIFT);
	if (!(flags & VM_NORESERVE) && cap_vm_enough_memory(get_current()->mm, pages))
		return ERR_PTR<file>(-ENOMEM);
	file *res = ERR_PTR<file>(-ENOMEM);
	hashed_name this_name = { 0, (u32)strlen(name), reinterpret_cast<const unsigned char *>(name) };
	super_block *sb = shm_mnt->mnt_sb;
	path p;
	p.dentry = d_alloc_pseudo(sb, &this_name);
	if (!p.dentry)
		goto put_memory;
	d_set_d_op(p.dentry, &anon_ops);
	p.mnt = mntget(shm_mnt);
	{
		inode *i = shmem_get_inode(sb, nullptr, S_IFREG | 0777, 0, flags);
		res = ERR_PTR<file>(-ENOSPC);
		if (!i)
			goto put_dentry;
		d_instantiate(p.dentry, i);
		i->i_size = size;
		clear_nlink(i); /* no name in any directory */
	}
	res = alloc_file(&p, FMODE_WRITE | FMODE_READ, &shmem_file_operations);
	if (IS_ERR(res))
		goto put_dentry;
	return res;

put_dentry:
	path_put(&p);
put_memory:
	if (!(flags & VM_NORESERVE))
		vm_unacct_memory(pages);
	return res;
}

int shmem_zero_setup(vm_area_struct *vma)
{
	file *f = shmem_file_setup("dev/zero", (loff_t)(vma->vm_end - vma->vm_start), vma->vm_flags);
	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	if (vma->vm_file)
		fput(vma->vm_file);
	vma->vm_file = f;
	vma->vm_ops = &shmem_vm_ops;
	return 0;
}

bool user_shm_lock(size_t size, user_record *user)
{
	unsigned long locked = (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned long lock_limit = task_rlimit(get_current(), RLIMIT_MEMLOCK);
	if (lock_limit == RLIM_INFINITY)
		lock_limit = ~0ul;
	else
		lock_limit >>= PAGE_SHIFT;
	if (locked + user->locked_shm > lock_limit && !capable(CAP_IPC_LOCK))
		return false;
	get_uid(user);
	user->locked_shm += locked;
	return true;
}

void user_shm_unlock(size_t size, user_record *user)
{
	user->locked_shm -= (size + PAGE_SIZE - 1) >> PAGE_SHIFT;
	free_uid(user);
}

int shmem_lock(file *f, int lock, user_record *user)
{
	inode *i = file_inode(f);
	shmem_inode_info *info = SHMEM_I(i);
	if (lock && !(info->flags & VM_LOCKED)) {
		if (!user_shm_lock((size_t)i->i_size, user))
			return -ENOMEM;
		info->flags |= VM_LOCKED;
		mapping_set_unevictable(f->f_mapping);
	}
	if (!lock && (info->flags & VM_LOCKED) && user) {
		user_shm_unlock((size_t)i->i_size, user);
		info->flags &= ~VM_LOCKED;
		mapping_clear_unevictable(f->f_mapping);
	}
	return 0;
}

void shmem_unlock_mapping(address_space *mapping)
{
	page *pages[PAGEVEC_SIZE];
	pgoff_t indices[PAGEVEC_SIZE];
	pgoff_t index = 0;
	while (!mapping_unevictable(mapping)) {
		unsigned n = shmem_find_get_pages_and_swap(mapping, index, PAGEVEC_SIZE, pages, indices);
		if (!n)
			break;
		index = indices[n - 1] + 1;
		unsigned nr = 0;
		for (unsigned k = 0; k < n; k++)
			if (!radix_tree_exceptional_entry(pages[k]))
				pages[nr++] = pages[k];
		check_move_unevictable_pages(pages, (int)nr);
		for (unsigned k = 0; k < nr; k++)
			page_cache_release(pages[k]);
		_cond_resched();
	}
}

page *shmem_read_mapping_page_gfp(address_space *mapping, pgoff_t index, gfp_t gfp)
{
	inode *i = mapping->host;
	BUG_ON(mapping->a_ops != &shmem_aops);
	page *pg;
	int error = shmem_getpage_gfp(i, index, &pg, SGP_CACHE, gfp, nullptr);
	if (error)
		return ERR_PTR<page>(error);
	unlock_page(pg);
	return pg;
}
