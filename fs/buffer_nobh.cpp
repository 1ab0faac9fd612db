/*
 * Writes that leave no buffer heads on the page: write-begin maps the
 * page's blocks with a chain of buffers of its own, which write-end frees
 * again, and the whole page is written through the multi-page path. The
 * chain becomes the page's ring only when something went wrong (an error
 * in write-begin, a short copy); the page is then an ordinary one with
 * buffers. Without buffers to say which blocks are valid, write-begin
 * makes the whole page valid: it reads every block on disk the write
 * does not cover whole.
 */
#include <qarno/bio.h>
#include <qarno/buffer_head.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mpage.h>
#include <qarno/pagemap.h>
#include <qarno/writeback.h>
#include <asm/page.h>
#include "buffer_internal.h"

namespace {

/*
 * Maps one block of the chain for the write [from, to): blocks before to
 * are allocated, those after only looked up. What the write leaves of a
 * new block or a hole is zeroed, within the block alone: a block before
 * it may already hold what was read. 1 when a read was started, else 0
 * or get_block's error.
 */
int map_nobh_block(page *pg, buffer_head *bh, u64 block, unsigned start, unsigned from, unsigned to,
		   get_block_t *get_block, bool *mapped)
{
	inode *i = pg->mapping->host;
	unsigned end = start + bh->b_size;
	bh->b_state = 0;
	if (int err = get_block(i, block, bh, start < to))
		return err;
	if (!buffer_mapped(bh))
		*mapped = false;
	if (buffer_new(bh))
		unmap_underlying_metadata(bh->b_bdev, bh->b_blocknr);
	if (PageUptodate(pg)) {
		set_buffer_uptodate(bh);
		return 0;
	}
	if (buffer_new(bh) || !buffer_mapped(bh)) {
		zero_outside(pg, start, end, from, to);
		return 0;
	}
	if (buffer_uptodate(bh) || (start >= from && end <= to))
		return 0;
	lock_buffer(bh);
	bh->b_end_io = end_buffer_read_nobh;
	submit_bh(READ, bh);
	return 1;
}

/* Maps the chain's blocks and reads those that must be: 0 or the error. */
int map_nobh_chain(page *pg, buffer_head *head, unsigned from, unsigned to, get_block_t *get_block)
{
	inode *i = pg->mapping->host;
	u64 block = u64(pg->index) << (PAGE_SHIFT - i->i_blkbits);
	bool mapped = true;
	int nr_reads = 0;
	unsigned start = 0;
	for (buffer_head *bh = head; bh; bh = bh->b_this_page) {
		int ret = map_nobh_block(pg, bh, block++, start, from, to, get_block, &mapped);
		if (ret < 0)
			return ret;
		nr_reads += ret;
		start += bh->b_size;
	}
	if (nr_reads) {
		int err = 0;
		/* Only a buffer read (submitting marks it) must have come back valid: zeroed and overwritten ones never are. */
		for (buffer_head *bh = head; bh; bh = bh->b_this_page) {
			wait_on_buffer(bh);
			if (buffer_req(bh) && !buffer_uptodate(bh))
				err = -EIO;
		}
		if (err)
			return err;
	}
	if (mapped)
		set_page_bit(pg, PG_mappedtodisk);
	return 0;
}

void free_chain(buffer_head *head)
{
	while (head) {
		buffer_head *bh = head;
		head = head->b_this_page;
		free_buffer_head(bh);
	}
}

} // namespace

void end_buffer_read_nobh(buffer_head *bh, int uptodate)
{
	if (uptodate)
		set_buffer_uptodate(bh);
	else
		clear_buffer_uptodate(bh);
	unlock_buffer(bh);
}

void attach_nobh_buffers(page *pg, buffer_head *head)
{
	BUG_ON(!PageLocked(pg));
	buffer_head *bh = head;
	do {
		if (PageDirty(pg))
			set_buffer_dirty(bh);
		if (!bh->b_this_page)
			bh->b_this_page = head;
		bh = bh->b_this_page;
	} while (bh != head);
	attach_page_buffers(pg, head);
}

int nobh_write_begin(address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep, void **fsdata,
		     get_block_t *get_block)
{
	unsigned from = unsigned(pos & (PAGE_SIZE - 1)), to = from + len;
	page *pg = grab_cache_page_write_begin(mapping, pgoff_t(pos >> PAGE_SHIFT), flags);
	*pagep = pg;
	*fsdata = nullptr;
	if (!pg)
		return -ENOMEM;
	int err;
	if (page_has_buffers(pg)) {
		err = __block_write_begin(pg, pos, len, get_block);
		if (err)
			goto release;
		return 0;
	}
	if (test_page_bit(pg, PG_mappedtodisk))
		return 0;
	{
		buffer_head *head = alloc_page_buffers(pg, 1ul << mapping->host->i_blkbits, 0);
		if (!head) {
			err = -ENOMEM;
			goto release;
		}
		err = map_nobh_chain(pg, head, from, to, get_block);
		if (!err) {
			*fsdata = head;
			return 0;
		}
		/* Write errors of the new blocks need buffers to be noticed: the page keeps the chain. */
		attach_nobh_buffers(pg, head);
		page_zero_new_buffers(pg, from, to);
	}
release:
	unlock_page(pg);
	page_cache_release(pg);
	*pagep = nullptr;
	return err;
}

int nobh_write_end(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned copied, page *pg,
		   void *fsdata)
{
	inode *i = pg->mapping->host;
	buffer_head *head = static_cast<buffer_head *>(fsdata);
	BUG_ON(head && page_has_buffers(pg));
	/* A short copy: which blocks hold what is known only to the chain. */
	if (copied < len && head)
		attach_nobh_buffers(pg, head);
	if (page_has_buffers(pg))
		return generic_write_end(filp, mapping, pos, len, copied, pg, fsdata);
	set_page_bit(pg, PG_uptodate);
	set_page_dirty(pg);
	if (pos + copied > i->i_size) {
		i_size_write(i, pos + copied);
		mark_inode_dirty(i);
	}
	unlock_page(pg);
	page_cache_release(pg);
	free_chain(head);
	return int(copied);
}

int nobh_writepage(page *pg, get_block_t *get_block, writeback_control *wbc)
{
	inode *i = pg->mapping->host;
	loff_t i_size = i_size_read(i);
	pgoff_t end_index = pgoff_t(i_size >> PAGE_SHIFT);
	if (pg->index >= end_index) {
		unsigned offset = unsigned(i_size & (PAGE_SIZE - 1));
		/* Wholly past the end: a truncation is under way. */
		if (pg->index > end_index || !offset) {
			unlock_page(pg);
			return 0;
		}
		zero_page_range(pg, offset, PAGE_SIZE);
	}
	int ret = mpage_writepage(pg, get_block, wbc);
	if (ret == -EAGAIN)
		ret = __block_write_full_page(i, pg, get_block, wbc, end_buffer_async_write);
	return ret;
}

int nobh_truncate_page(address_space *mapping, loff_t from, get_block_t *get_block)
{
	inode *i = mapping->host;
	unsigned blocksize = 1u << i->i_blkbits;
	unsigned offset = unsigned(from & (PAGE_SIZE - 1));
	if (!(offset & (blocksize - 1)))
		return 0;
	page *pg = find_or_create_page(mapping, pgoff_t(from >> PAGE_SHIFT), mapping_gfp_mask(mapping));
	if (!pg)
		return -ENOMEM;
	if (page_has_buffers(pg))
		goto has_buffers;
	{
		buffer_head map_bh = {};
		map_bh.b_size = blocksize;
		u64 iblock = (u64(pg->index) << (PAGE_SHIFT - i->i_blkbits)) + (offset >> i->i_blkbits);
		int err = get_block(i, iblock, &map_bh, 0);
		/* A hole: nothing to zero. */
		if (err || !buffer_mapped(&map_bh)) {
			unlock_page(pg);
			page_cache_release(pg);
			return err;
		}
		if (!PageUptodate(pg)) {
			err = mapping->a_ops->readpage(nullptr, pg);
			if (err) {
				page_cache_release(pg);
				return err;
			}
			lock_page(pg);
			if (!PageUptodate(pg)) {
				unlock_page(pg);
				page_cache_release(pg);
				return -EIO;
			}
			if (page_has_buffers(pg))
				goto has_buffers;
		}
		zero_page_range(pg, offset, (offset | (blocksize - 1)) + 1);
		set_page_dirty(pg);
		unlock_page(pg);
		page_cache_release(pg);
		return 0;
	}
has_buffers:
	unlock_page(pg);
	page_cache_release(pg);
	return block_truncate_page(mapping, from, get_block);
}
