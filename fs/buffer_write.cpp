/*
 * Buffered writes into pages with buffer rings: write-begin maps the
 * blocks a write touches and reads only those it covers in part, so a
 * small write costs at most two block reads; write-end marks the written
 * buffers up to date and dirty, so writeback writes only those blocks.
 * A block get_block has just allocated holds no disk data: what the write
 * leaves of it is zeroed rather than read.
 */
#include <qarno/attr.h>
#include <qarno/bio.h>
#include <qarno/buffer_head.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/writeback.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include "buffer_internal.h"

namespace {

/*
 * One buffer of a page being prepared for the write [from, to): maps it,
 * zeroes what the write leaves of a new block, and starts reading a block
 * the write covers in part. 1 when a read was started, else 0 or
 * get_block's error.
 */
int prepare_block(page *pg, buffer_head *bh, u64 block, unsigned start, unsigned blocksize, unsigned from,
		  unsigned to, get_block_t *get_block)
{
	unsigned end = start + blocksize;
	if (end <= from || start >= to) {
		if (PageUptodate(pg))
			set_buffer_uptodate(bh);
		return 0;
	}
	clear_buffer_new(bh);
	if (!buffer_mapped(bh)) {
		inode *i = pg->mapping->host;
		WARN_ON(bh->b_size != blocksize);
		if (int err = get_block(i, block, bh, 1))
			return err;
		if (buffer_new(bh)) {
			unmap_underlying_metadata(bh->b_bdev, bh->b_blocknr);
			if (PageUptodate(pg)) {
				clear_buffer_new(bh);
				set_buffer_uptodate(bh);
				mark_buffer_dirty(bh);
			} else {
				zero_outside(pg, start, end, from, to);
			}
			return 0;
		}
	}
	if (PageUptodate(pg)) {
		set_buffer_uptodate(bh);
		return 0;
	}
	if (buffer_uptodate(bh) || buffer_delay(bh) || buffer_unwritten(bh) || (start >= from && end <= to))
		return 0;
	ll_rw_block(READ, 1, &bh);
	return 1;
}

/* Marks the copied buffers up to date and dirty; the page is up to date when no buffer is left stale. */
void __block_commit_write(page *pg, unsigned from, unsigned to)
{
	buffer_head *head = page_buffers(pg), *bh = head;
	unsigned blocksize = head->b_size, start = 0;
	bool partial = false;
	do {
		unsigned end = start + blocksize;
		if (end <= from || start >= to) {
			if (!buffer_uptodate(bh))
				partial = true;
		} else {
			set_buffer_uptodate(bh);
			mark_buffer_dirty(bh);
		}
		clear_buffer_new(bh);
		start = end;
		bh = bh->b_this_page;
	} while (bh != head);
	if (!partial)
		set_page_bit(pg, PG_uptodate);
}

/* Writes zeros over [pos, pos + len) of one page through the mapping's own write operations. */
int write_zeros(file *filp, address_space *mapping, loff_t pos, unsigned len)
{
	page *pg;
	void *fsdata;
	int err = pagecache_write_begin(filp, mapping, pos, len, AOP_FLAG_UNINTERRUPTIBLE, &pg, &fsdata);
	if (err)
		return err;
	zero_page_range(pg, unsigned(pos & (PAGE_SIZE - 1)), unsigned(pos & (PAGE_SIZE - 1)) + len);
	err = pagecache_write_end(filp, mapping, pos, len, len, pg, fsdata);
	if (err < 0)
		return err;
	BUG_ON(unsigned(err) != len);
	balance_dirty_pages_ratelimited(mapping);
	return 0;
}

/* Raises the counter to the next block boundary when it stands inside a block. */
void round_to_block(loff_t *bytes, unsigned blocksize)
{
	if (*bytes & (blocksize - 1))
		*bytes = (*bytes | (blocksize - 1)) + 1;
}

/* Zeroes from the counter up to pos, page by page; the filesystem's get_block advances the counter. */
int cont_expand_zero(file *filp, address_space *mapping, loff_t pos, loff_t *bytes)
{
	unsigned blocksize = 1u << mapping->host->i_blkbits;
	pgoff_t index = pgoff_t(pos >> PAGE_SHIFT);
	loff_t curpos;
	while (index > pgoff_t((curpos = *bytes) >> PAGE_SHIFT)) {
		unsigned zerofrom = unsigned(curpos & (PAGE_SIZE - 1));
		round_to_block(bytes, blocksize);
		if (int err = write_zeros(filp, mapping, curpos, PAGE_SIZE - zerofrom))
			return err;
	}
	unsigned offset = unsigned(pos & (PAGE_SIZE - 1)), zerofrom = unsigned(curpos & (PAGE_SIZE - 1));
	/* In the target page: zeros up to the write, unless the write itself starts at or before the counter. */
	if (index != pgoff_t(curpos >> PAGE_SHIFT) || offset <= zerofrom)
		return 0;
	round_to_block(bytes, blocksize);
	return write_zeros(filp, mapping, curpos, offset - zerofrom);
}

int mkwrite_fault_flags(int err)
{
	switch (err) {
	case 0:
		return VM_FAULT_LOCKED;
	case -EFAULT:
		return VM_FAULT_NOPAGE;
	case -ENOMEM:
		return VM_FAULT_OOM;
	case -EAGAIN:
		return VM_FAULT_RETRY;
	default:
		return VM_FAULT_SIGBUS;
	}
}

} // namespace

void zero_outside(page *pg, unsigned start, unsigned end, unsigned from, unsigned to)
{
	if (from > start)
		zero_page_range(pg, start, min(from, end));
	if (to < end)
		zero_page_range(pg, max(to, start), end);
}

void page_zero_new_buffers(page *pg, unsigned from, unsigned to)
{
	BUG_ON(!PageLocked(pg));
	if (!page_has_buffers(pg))
		return;
	buffer_head *head = page_buffers(pg), *bh = head;
	unsigned start = 0;
	do {
		unsigned end = start + bh->b_size;
		if (buffer_new(bh) && end > from && start < to) {
			if (!PageUptodate(pg)) {
				zero_page_range(pg, max(start, from), min(end, to));
				set_buffer_uptodate(bh);
			}
			clear_buffer_new(bh);
			mark_buffer_dirty(bh);
		}
		start = end;
		bh = bh->b_this_page;
	} while (bh != head);
}

int __block_write_begin(page *pg, loff_t pos, unsigned len, get_block_t *get_block)
{
	unsigned from = unsigned(pos & (PAGE_SIZE - 1)), to = from + len;
	BUG_ON(!PageLocked(pg));
	BUG_ON(to > PAGE_SIZE || from > to);
	inode *i = pg->mapping->host;
	buffer_head *head = create_page_buffers(pg, i, 0), *bh = head, *wait[2];
	/* The ring's size, which a page may keep from before a change of the inode's block size, numbers its blocks. */
	unsigned blocksize = head->b_size, start = 0;
	u64 block = u64(pg->index) << (PAGE_SHIFT - __fls(blocksize));
	int nr_wait = 0, err = 0;
	do {
		err = prepare_block(pg, bh, block++, start, blocksize, from, to, get_block);
		if (err < 0)
			break;
		/* Only the blocks holding from and to can be covered in part. */
		if (err)
			wait[nr_wait++] = bh;
		err = 0;
		start += blocksize;
		bh = bh->b_this_page;
	} while (bh != head);
	while (nr_wait) {
		buffer_head *w = wait[--nr_wait];
		wait_on_buffer(w);
		if (!buffer_uptodate(w))
			err = -EIO;
	}
	if (err)
		page_zero_new_buffers(pg, from, to);
	return err;
}

int block_write_begin(address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		      get_block_t *get_block)
{
	page *pg = grab_cache_page_write_begin(mapping, pgoff_t(pos >> PAGE_SHIFT), flags);
	*pagep = pg;
	if (!pg)
		return -ENOMEM;
	int err = __block_write_begin(pg, pos, len, get_block);
	if (err) {
		unlock_page(pg);
		page_cache_release(pg);
		*pagep = nullptr;
	}
	return err;
}

int block_write_end(file *, address_space *, loff_t pos, unsigned len, unsigned copied, page *pg, void *)
{
	unsigned start = unsigned(pos & (PAGE_SIZE - 1));
	if (copied < len) {
		/* The caller writes the whole range again; stale bytes must not become valid meanwhile. */
		if (!PageUptodate(pg))
			copied = 0;
		page_zero_new_buffers(pg, start + copied, start + len);
	}
	flush_dcache_page(pg);
	__block_commit_write(pg, start, start + copied);
	return int(copied);
}

int generic_write_end(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
		      void *fsdata)
{
	inode *i = mapping->host;
	copied = unsigned(block_write_end(filp, mapping, pos, len, copied, pg, fsdata));
	bool grown = pos + copied > i_size_read(i);
	if (grown)
		i_size_write(i, pos + copied);
	unlock_page(pg);
	page_cache_release(pg);
	/* Not under the page lock: writing the inode may need pages of its own. */
	if (grown)
		mark_inode_dirty(i);
	return int(copied);
}

int block_commit_write(page *pg, unsigned from, unsigned to)
{
	__block_commit_write(pg, from, to);
	return 0;
}

int cont_write_begin(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		     void **, get_block_t *get_block, loff_t *bytes)
{
	unsigned blocksize = 1u << mapping->host->i_blkbits;
	int err = cont_expand_zero(filp, mapping, pos, bytes);
	if (err)
		return err;
	/* The write reaches past the counter: the block the counter is in gets filled. */
	if (pos + len > *bytes)
		round_to_block(bytes, blocksize);
	return block_write_begin(mapping, pos, len, flags, pagep, get_block);
}

int generic_cont_expand_simple(inode *i, loff_t size)
{
	address_space *mapping = i->i_mapping;
	int err = inode_newsize_ok(i, size);
	if (err)
		return err;
	page *pg;
	void *fsdata;
	err = pagecache_write_begin(nullptr, mapping, size, 0, AOP_FLAG_UNINTERRUPTIBLE | AOP_FLAG_CONT_EXPAND, &pg,
				    &fsdata);
	if (err)
		return err;
	err = pagecache_write_end(nullptr, mapping, size, 0, 0, pg, fsdata);
	BUG_ON(err > 0);
	return err;
}

int __block_page_mkwrite(vm_area_struct *vma, vm_fault *vmf, get_block_t *get_block)
{
	page *pg = vmf->page;
	inode *i = file_inode(vma->vm_file);
	lock_page(pg);
	loff_t size = i_size_read(i);
	int err = -EFAULT;
	if (pg->mapping == i->i_mapping && (loff_t(pg->index) << PAGE_SHIFT) <= size) {
		unsigned end = (loff_t(pg->index) + 1) << PAGE_SHIFT > size ? unsigned(size & (PAGE_SIZE - 1))
									     : unsigned(PAGE_SIZE);
		err = __block_write_begin(pg, 0, end, get_block);
		if (!err) {
			__block_commit_write(pg, 0, end);
			set_page_dirty(pg);
			wait_for_stable_page(pg);
			return 0;
		}
	}
	unlock_page(pg);
	return err;
}

int block_page_mkwrite(vm_area_struct *vma, vm_fault *vmf, get_block_t *get_block)
{
	super_block *sb = file_inode(vma->vm_file)->i_sb;
	sb_start_pagefault(sb);
	file_update_time(vma->vm_file);
	int err = __block_page_mkwrite(vma, vmf, get_block);
	sb_end_pagefault(sb);
	return mkwrite_fault_flags(err);
}
