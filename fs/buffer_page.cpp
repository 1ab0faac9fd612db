/*
 * Page I/O through buffer heads: building and dropping a page's ring,
 * reading and writing whole pages block by block through the
 * filesystem's get_block, and the page-cache operations of mappings with
 * buffers. A page operation runs under the page lock; the completion of
 * the last buffer of a page finishes the page, and decides that it is the
 * last with interrupts masked.
 */
#include <qarno/bio.h>
#include <qarno/buffer_head.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/writeback.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include "buffer_internal.h"

namespace {

void __clear_page_buffers(page *pg)
{
	clear_page_bit(pg, PG_private);
	pg->private_ = 0;
	page_cache_release(pg);
}

void mark_buffer_async_read(buffer_head *bh)
{
	bh->b_end_io = end_buffer_async_read;
	set_buffer_async_read(bh);
}

void mark_buffer_async_write_endio(buffer_head *bh, bh_end_io_t *handler)
{
	bh->b_end_io = handler;
	set_buffer_async_write(bh);
}

/* The buffer is forgotten: no longer mapped, nothing to write. */
void discard_buffer(buffer_head *bh)
{
	lock_buffer(bh);
	clear_buffer_dirty(bh);
	bh->b_bdev = nullptr;
	clear_buffer_mapped(bh);
	clear_buffer_req(bh);
	clear_buffer_new(bh);
	clear_buffer_delay(bh);
	clear_buffer_unwritten(bh);
	unlock_buffer(bh);
}

bool buffer_busy(const buffer_head *bh)
{
	return bh->b_count || (bh->b_state & (1ul << BH_Dirty | 1ul << BH_Lock));
}

/* Detaches an idle ring (into *to_free) and passes write errors on; false when a buffer is busy. */
bool drop_buffers(page *pg, buffer_head **to_free)
{
	buffer_head *head = page_buffers(pg), *bh = head;
	do {
		if (buffer_write_io_error(bh) && pg->mapping)
			set_bit(AS_EIO, &pg->mapping->flags);
		if (buffer_busy(bh))
			return false;
		bh = bh->b_this_page;
	} while (bh != head);
	do {
		if (bh->b_assoc_map)
			__remove_assoc_queue(bh);
		bh = bh->b_this_page;
	} while (bh != head);
	*to_free = head;
	__clear_page_buffers(pg);
	return true;
}

unsigned block_bits(unsigned size) { return __fls(size); }

} // namespace

void zero_page_range(page *pg, unsigned from, unsigned to)
{
	memset(static_cast<char *>(page_address(pg)) + from, 0, to - from);
	flush_dcache_page(pg);
}

int __block_write_full_page(inode *i, page *pg, get_block_t *get_block, writeback_control *wbc,
			    bh_end_io_t *handler)
{
	int write_op = wbc->sync_mode == WB_SYNC_ALL ? WRITE_SYNC : WRITE;
	/* A page dirtied without buffers becomes dirty buffers. */
	buffer_head *head = create_page_buffers(pg, i, 1ul << BH_Dirty | 1ul << BH_Uptodate), *bh = head;
	unsigned blocksize = head->b_size, bbits = block_bits(blocksize);
	long long block = (long long)pg->index << (PAGE_SHIFT - bbits);
	long long last_block = (i_size_read(i) - 1) >> bbits;
	int nr_underway = 0, err = 0;

	do {
		if (block > last_block) {
			/* Its bytes were zeroed by the caller. */
			clear_buffer_dirty(bh);
			set_buffer_uptodate(bh);
		} else if ((!buffer_mapped(bh) || buffer_delay(bh)) && buffer_dirty(bh)) {
			WARN_ON_AT(bh->b_size != blocksize, "fs/buffer", __LINE__);
			err = get_block(i, u64(block), bh, 1);
			if (err)
				goto recover;
			clear_buffer_delay(bh);
			if (buffer_new(bh)) {
				clear_buffer_new(bh);
				unmap_underlying_metadata(bh->b_bdev, bh->b_blocknr);
			}
		}
		bh = bh->b_this_page;
		block++;
	} while (bh != head);

	do {
		if (!buffer_mapped(bh))
			continue;
		/* Without waiting, a buffer someone else holds leaves the page for a later pass. */
		if (wbc->sync_mode != WB_SYNC_NONE) {
			lock_buffer(bh);
		} else if (!trylock_buffer(bh)) {
			redirty_page_for_writepage(wbc, pg);
			continue;
		}
		if (test_clear_buffer_dirty(bh))
			mark_buffer_async_write_endio(bh, handler);
		else
			unlock_buffer(bh);
	} while ((bh = bh->b_this_page) != head);

	BUG_ON(PageWriteback(pg));
	set_page_writeback(pg);
	do {
		buffer_head *next = bh->b_this_page;
		if (buffer_async_write(bh)) {
			submit_bh(write_op, bh);
			nr_underway++;
		}
		bh = next;
	} while (bh != head);
	unlock_page(pg);
done:
	if (!nr_underway)
		end_page_writeback(pg);
	return err;

recover:
	bh = head;
	do {
		if (buffer_mapped(bh) && buffer_dirty(bh) && !buffer_delay(bh)) {
			lock_buffer(bh);
			mark_buffer_async_write_endio(bh, handler);
		} else {
			clear_buffer_dirty(bh);
		}
	} while ((bh = bh->b_this_page) != head);
	set_page_bit(pg, PG_error);
	BUG_ON(PageWriteback(pg));
	mapping_set_error(pg->mapping, err);
	set_page_writeback(pg);
	do {
		buffer_head *next = bh->b_this_page;
		if (buffer_async_write(bh)) {
			clear_buffer_dirty(bh);
			submit_bh(write_op, bh);
			nr_underway++;
		}
		bh = next;
	} while (bh != head);
	unlock_page(pg);
	goto done;
}

void attach_page_buffers(page *pg, buffer_head *head)
{
	page_cache_get(pg);
	set_page_bit(pg, PG_private);
	pg->private_ = reinterpret_cast<unsigned long>(head);
}

buffer_head *alloc_page_buffers(page *pg, unsigned long size, int retry)
{
	if (size > PAGE_SIZE)
		return nullptr;
	for (;;) {
		buffer_head *head = nullptr;
		long offset = PAGE_SIZE;
		while ((offset -= long(size)) >= 0) {
			buffer_head *bh = alloc_buffer_head(GFP_NOFS);
			if (!bh)
				break;
			bh->b_this_page = head;
			bh->b_blocknr = ~0ull;
			head = bh;
			bh->b_size = u32(size);
			set_bh_page(bh, pg, offset);
		}
		if (offset < 0)
			return head;
		while (head) {
			buffer_head *bh = head;
			head = head->b_this_page;
			free_buffer_head(bh);
		}
		if (!retry)
			return nullptr;
		free_more_memory();
	}
}

void create_empty_buffers(page *pg, unsigned long blocksize, unsigned long b_state)
{
	buffer_head *head = alloc_page_buffers(pg, blocksize, 1), *bh = head, *tail = nullptr;
	do {
		bh->b_state |= b_state;
		tail = bh;
		bh = bh->b_this_page;
	} while (bh);
	tail->b_this_page = head;
	if (PageUptodate(pg) || PageDirty(pg)) {
		bh = head;
		do {
			if (PageDirty(pg))
				set_buffer_dirty(bh);
			if (PageUptodate(pg))
				set_buffer_uptodate(bh);
			bh = bh->b_this_page;
		} while (bh != head);
	}
	attach_page_buffers(pg, head);
}

buffer_head *create_page_buffers(page *pg, inode *i, unsigned long b_state)
{
	BUG_ON(!PageLocked(pg));
	if (!page_has_buffers(pg))
		create_empty_buffers(pg, 1ul << i->i_blkbits, b_state);
	return page_buffers(pg);
}

int __set_page_dirty_buffers(page *pg)
{
	address_space *mapping = page_mapping(pg);
	if (!mapping)
		return !test_and_set_page_bit(pg, PG_dirty);
	if (page_has_buffers(pg)) {
		buffer_head *head = page_buffers(pg), *bh = head;
		do {
			set_buffer_dirty(bh);
			bh = bh->b_this_page;
		} while (bh != head);
	}
	int newly_dirty = !test_and_set_page_bit(pg, PG_dirty);
	if (newly_dirty)
		__set_page_dirty(pg, mapping, 1);
	return newly_dirty;
}

void block_invalidatepage(page *pg, unsigned long offset)
{
	BUG_ON(!PageLocked(pg));
	if (!page_has_buffers(pg))
		return;
	buffer_head *head = page_buffers(pg), *bh = head;
	unsigned long curr_off = 0;
	do {
		unsigned long next_off = curr_off + bh->b_size;
		buffer_head *next = bh->b_this_page;
		if (offset <= curr_off)
			discard_buffer(bh);
		curr_off = next_off;
		bh = next;
	} while (bh != head);
	if (offset == 0)
		try_to_release_page(pg, 0);
}

int try_to_free_buffers(page *pg)
{
	BUG_ON(!PageLocked(pg));
	if (PageWriteback(pg))
		return 0;
	buffer_head *to_free = nullptr;
	if (!drop_buffers(pg, &to_free))
		return 0;
	/* A page whose buffers are all clean is clean. */
	if (pg->mapping)
		cancel_dirty_page(pg);
	buffer_head *bh = to_free;
	do {
		buffer_head *next = bh->b_this_page;
		free_buffer_head(bh);
		bh = next;
	} while (bh != to_free);
	return 1;
}

int block_is_partially_uptodate(page *pg, read_descriptor_t *desc, unsigned long from)
{
	if (!page_has_buffers(pg))
		return 0;
	buffer_head *head = page_buffers(pg), *bh = head;
	unsigned blocksize = head->b_size;
	unsigned long to = from + min_t<unsigned long>(PAGE_SIZE - from, desc->count);
	if (from < blocksize && to > PAGE_SIZE - blocksize)
		return 0;
	unsigned long block_start = 0;
	do {
		unsigned long block_end = block_start + blocksize;
		if (block_end > from && block_start < to) {
			if (!buffer_uptodate(bh))
				return 0;
			if (block_end >= to)
				break;
		}
		block_start = block_end;
		bh = bh->b_this_page;
	} while (bh != head);
	return 1;
}

u64 generic_block_bmap(address_space *mapping, u64 block, get_block_t *get_block)
{
	inode *i = mapping->host;
	buffer_head tmp = {};
	tmp.b_size = 1u << i->i_blkbits;
	get_block(i, block, &tmp, 0);
	return tmp.b_blocknr;
}

int block_read_full_page(page *pg, get_block_t *get_block)
{
	inode *i = pg->mapping->host;
	buffer_head *head = create_page_buffers(pg, i, 0), *bh = head, *arr[MAX_BUF_PER_PAGE];
	unsigned blocksize = head->b_size, bbits = block_bits(blocksize);
	u64 iblock = u64(pg->index) << (PAGE_SHIFT - bbits);
	u64 lblock = u64(i_size_read(i) + blocksize - 1) >> bbits;
	int nr = 0, k = 0;
	bool fully_mapped = true;
	do {
		if (buffer_uptodate(bh))
			continue;
		if (!buffer_mapped(bh)) {
			int err = 0;
			fully_mapped = false;
			if (iblock < lblock) {
				WARN_ON_AT(bh->b_size != blocksize, "fs/buffer", __LINE__);
				err = get_block(i, iblock, bh, 0);
				if (err)
					set_page_bit(pg, PG_error);
			}
			/* A hole or past the end of the file: zeros. */
			if (!buffer_mapped(bh)) {
				zero_page_range(pg, k * blocksize, (k + 1) * blocksize);
				if (!err)
					set_buffer_uptodate(bh);
				continue;
			}
			/* get_block may have filled it. */
			if (buffer_uptodate(bh))
				continue;
		}
		arr[nr++] = bh;
	} while (k++, iblock++, (bh = bh->b_this_page) != head);

	if (fully_mapped)
		set_page_bit(pg, PG_mappedtodisk);
	if (!nr) {
		if (!test_page_bit(pg, PG_error))
			set_page_bit(pg, PG_uptodate);
		unlock_page(pg);
		return 0;
	}
	for (int n = 0; n < nr; n++) {
		lock_buffer(arr[n]);
		mark_buffer_async_read(arr[n]);
	}
	for (int n = 0; n < nr; n++) {
		if (buffer_uptodate(arr[n]))
			end_buffer_async_read(arr[n], 1);
		else
			submit_bh(READ, arr[n]);
	}
	return 0;
}

int block_write_full_page_endio(page *pg, get_block_t *get_block, writeback_control *wbc, bh_end_io_t *handler)
{
	inode *i = pg->mapping->host;
	loff_t i_size = i_size_read(i);
	pgoff_t end_index = pgoff_t(i_size >> PAGE_SHIFT);
	unsigned offset = unsigned(i_size & (PAGE_SIZE - 1));
	if (pg->index < end_index)
		return __block_write_full_page(i, pg, get_block, wbc, handler);
	/* Wholly past the end of the file: a truncation is under way. */
	if (pg->index >= end_index + 1 || !offset) {
		do_invalidatepage(pg, 0);
		unlock_page(pg);
		return 0;
	}
	/* What lies past the end may be mapped into memory: it must go out as zeros. */
	zero_page_range(pg, offset, PAGE_SIZE);
	return __block_write_full_page(i, pg, get_block, wbc, handler);
}

int block_write_full_page(page *pg, get_block_t *get_block, writeback_control *wbc)
{
	return block_write_full_page_endio(pg, get_block, wbc, end_buffer_async_write);
}

void mark_buffer_async_write(buffer_head *bh) { mark_buffer_async_write_endio(bh, end_buffer_async_write); }

void end_buffer_async_read(buffer_head *bh, int uptodate)
{
	BUG_ON(!buffer_async_read(bh));
	page *pg = bh->b_page;
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		clear_buffer_uptodate(bh);
		if (!buffer_error_quiet(bh))
			buffer_io_error(bh);
		set_page_bit(pg, PG_error);
	}
	bool page_uptodate = true;
	{
		guard<irqsave> g;
		clear_buffer_async_read(bh);
		unlock_buffer(bh);
		buffer_head *tmp = bh;
		do {
			if (!buffer_uptodate(tmp))
				page_uptodate = false;
			if (buffer_async_read(tmp)) {
				BUG_ON(!buffer_locked(tmp));
				return;
			}
			tmp = tmp->b_this_page;
		} while (tmp != bh);
	}
	if (page_uptodate && !test_page_bit(pg, PG_error))
		set_page_bit(pg, PG_uptodate);
	unlock_page(pg);
}

void end_buffer_async_write(buffer_head *bh, int uptodate)
{
	BUG_ON(!buffer_async_write(bh));
	page *pg = bh->b_page;
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		report_lost_write(bh);
		set_bit(AS_EIO, &pg->mapping->flags);
		set_buffer_write_io_error(bh);
		clear_buffer_uptodate(bh);
		set_page_bit(pg, PG_error);
	}
	{
		guard<irqsave> g;
		clear_buffer_async_write(bh);
		unlock_buffer(bh);
		for (buffer_head *tmp = bh->b_this_page; tmp != bh; tmp = tmp->b_this_page)
			if (buffer_async_write(tmp)) {
				BUG_ON(!buffer_locked(tmp));
				return;
			}
	}
	end_page_writeback(pg);
}

int block_truncate_page(address_space *mapping, loff_t from, get_block_t *get_block)
{
	inode *i = mapping->host;
	unsigned blocksize = 1u << i->i_blkbits;
	unsigned offset = unsigned(from & (PAGE_SIZE - 1));
	unsigned length = offset & (blocksize - 1);
	/* On a block boundary: nothing of the last block stays. */
	if (!length)
		return 0;
	page *pg = find_or_create_page(mapping, pgoff_t(from >> PAGE_SHIFT), mapping_gfp_mask(mapping));
	if (!pg)
		return -ENOMEM;
	if (!page_has_buffers(pg))
		create_empty_buffers(pg, blocksize, 0);
	buffer_head *bh = page_buffers(pg);
	u64 iblock = u64(pg->index) << (PAGE_SHIFT - i->i_blkbits);
	for (unsigned pos = blocksize; offset >= pos; pos += blocksize) {
		bh = bh->b_this_page;
		iblock++;
	}
	int err = 0;
	if (!buffer_mapped(bh)) {
		WARN_ON_AT(bh->b_size != blocksize, "fs/buffer", __LINE__);
		err = get_block(i, iblock, bh, 0);
		/* A hole: nothing to zero. */
		if (err || !buffer_mapped(bh))
			goto unlock;
	}
	if (PageUptodate(pg))
		set_buffer_uptodate(bh);
	if (!buffer_uptodate(bh) && !buffer_delay(bh) && !buffer_unwritten(bh)) {
		ll_rw_block(READ, 1, &bh);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh)) {
			err = -EIO;
			goto unlock;
		}
	}
	zero_page_range(pg, offset, offset + blocksize - length);
	mark_buffer_dirty(bh);
unlock:
	unlock_page(pg);
	page_cache_release(pg);
	return err;
}
