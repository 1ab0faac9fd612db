/*
 * Multi-page I/O: a page whose blocks lie one after another on disk goes
 * into a bio without buffer heads, and the following pages join the same
 * bio while their blocks continue the run. A page that does not fit (a
 * hole before data, blocks out of order, buffers already, data the
 * filesystem filled in itself) ends the bio and goes through its buffers.
 * Reads ask get_block for the whole rest of the batch at once and use
 * the run it reports across pages.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/list.h>
#include <qarno/mpage.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/writeback.h>
#include <asm/page.h>
#include "buffer_internal.h"

namespace {

void mpage_end_io(bio *b, int)
{
	bool uptodate = bio_flagged(b, BIO_UPTODATE);
	bool write = b->bi_rw & RQ_WRITE;
	for (int n = b->bi_vcnt - 1; n >= 0; n--) {
		page *pg = b->bi_io_vec[n].bv_page;
		if (!write) {
			if (uptodate) {
				set_page_bit(pg, PG_uptodate);
			} else {
				clear_page_bit(pg, PG_uptodate);
				set_page_bit(pg, PG_error);
			}
			unlock_page(pg);
			continue;
		}
		if (!uptodate) {
			set_page_bit(pg, PG_error);
			if (pg->mapping)
				set_bit(AS_EIO, &pg->mapping->flags);
		}
		end_page_writeback(pg);
	}
	bio_put(b);
}

bio *mpage_bio_submit(int rw, bio *b)
{
	b->bi_end_io = mpage_end_io;
	submit_bio(rw, b);
	return nullptr;
}

/* A bio at first_sector; a reclaim task that cannot have nr_vecs segments makes do with fewer. */
bio *mpage_alloc(block_device *bdev, u64 first_sector, int nr_vecs, gfp_t gfp)
{
	bio *b = bio_alloc(gfp, unsigned(nr_vecs));
	if (!b && (current->flags & PF_MEMALLOC))
		while (!b && (nr_vecs /= 2))
			b = bio_alloc(gfp, unsigned(nr_vecs));
	if (b) {
		b->bi_bdev = bdev;
		b->bi_sector = first_sector;
	}
	return b;
}

/*
 * get_block filled the block itself: its mapping goes into the page's
 * buffers, and the page is read through them. A page of one block is
 * then simply up to date.
 */
void map_buffer_to_page(page *pg, buffer_head *bh, unsigned page_block)
{
	inode *i = pg->mapping->host;
	if (!page_has_buffers(pg)) {
		if (i->i_blkbits == PAGE_SHIFT && buffer_uptodate(bh)) {
			set_page_bit(pg, PG_uptodate);
			return;
		}
		create_empty_buffers(pg, 1ul << i->i_blkbits, 0);
	}
	buffer_head *head = page_buffers(pg), *page_bh = head;
	unsigned block = 0;
	do {
		if (block == page_block) {
			page_bh->b_state = bh->b_state;
			page_bh->b_bdev = bh->b_bdev;
			page_bh->b_blocknr = bh->b_blocknr;
			break;
		}
		page_bh = page_bh->b_this_page;
		block++;
	} while (page_bh != head);
}

/* What one readahead batch carries from page to page. */
struct read_ctx {
	bio *b;
	u64 last_block_in_bio;    /* the disk block the pending bio ends with */
	buffer_head map_bh;       /* get_block's latest run */
	u64 first_logical_block;  /* the file block that run starts at */
	get_block_t *get_block;
};

/* Takes up to want blocks of the run in map_bh from run block first on; clears mapped when the run is used up. */
unsigned take_run(buffer_head *map_bh, unsigned first, unsigned want, u64 *blocks, unsigned blkbits)
{
	unsigned nblocks = map_bh->b_size >> blkbits, n = 0;
	for (;; n++) {
		if (first + n == nblocks) {
			clear_buffer_mapped(map_bh);
			break;
		}
		if (n == want)
			break;
		blocks[n] = map_bh->b_blocknr + first + n;
	}
	return n;
}

/* The fall back: the pending bio goes, the page is read through its buffers. */
void read_confused(read_ctx *c, page *pg)
{
	if (c->b)
		c->b = mpage_bio_submit(READ, c->b);
	if (!PageUptodate(pg))
		block_read_full_page(pg, c->get_block);
	else
		unlock_page(pg);
}

/*
 * Maps the blocks of a page for reading: the number of leading blocks
 * mapped one after another (with their disk blocks), the first hole in
 * *first_hole; -1 when the page must go through buffers.
 */
int map_read_blocks(read_ctx *c, page *pg, unsigned nr_pages, u64 *blocks, unsigned *first_hole, bool *full,
		    block_device **bdev)
{
	inode *i = pg->mapping->host;
	const unsigned blkbits = i->i_blkbits, blocks_per_page = PAGE_SIZE >> blkbits;
	buffer_head *map_bh = &c->map_bh;
	u64 block_in_file = u64(pg->index) << (PAGE_SHIFT - blkbits);
	u64 last_block = block_in_file + u64(nr_pages) * blocks_per_page;
	u64 last_block_in_file = u64(i_size_read(i) + (1 << blkbits) - 1) >> blkbits;
	if (last_block > last_block_in_file)
		last_block = last_block_in_file;
	unsigned page_block = 0;

	/* The run of the previous call may reach into this page. */
	u64 nblocks = map_bh->b_size >> blkbits;
	if (buffer_mapped(map_bh) && block_in_file > c->first_logical_block &&
	    block_in_file < c->first_logical_block + nblocks) {
		page_block = take_run(map_bh, unsigned(block_in_file - c->first_logical_block), blocks_per_page,
				      blocks, blkbits);
		block_in_file += page_block;
		*bdev = map_bh->b_bdev;
	}
	map_bh->b_page = pg;
	while (page_block < blocks_per_page) {
		map_bh->b_state = 0;
		map_bh->b_size = 0;
		if (block_in_file < last_block) {
			map_bh->b_size = u32((last_block - block_in_file) << blkbits);
			if (c->get_block(i, block_in_file, map_bh, 0))
				return -1;
			c->first_logical_block = block_in_file;
		}
		if (!buffer_mapped(map_bh)) {
			*full = false;
			if (*first_hole == blocks_per_page)
				*first_hole = page_block;
			page_block++;
			block_in_file++;
			continue;
		}
		if (buffer_uptodate(map_bh)) {
			map_buffer_to_page(pg, map_bh, page_block);
			return -1;
		}
		/* Data after a hole, or not following the block before. */
		if (*first_hole != blocks_per_page || (page_block && blocks[page_block - 1] != map_bh->b_blocknr - 1))
			return -1;
		unsigned n = take_run(map_bh, 0, blocks_per_page - page_block, blocks + page_block, blkbits);
		page_block += n;
		block_in_file += n;
		*bdev = map_bh->b_bdev;
	}
	return 0;
}

void do_mpage_readpage(read_ctx *c, page *pg, unsigned nr_pages)
{
	inode *i = pg->mapping->host;
	const unsigned blkbits = i->i_blkbits, blocks_per_page = PAGE_SIZE >> blkbits;
	u64 blocks[MAX_BUF_PER_PAGE];
	unsigned first_hole = blocks_per_page;
	bool full = true;
	block_device *bdev = nullptr;
	if (page_has_buffers(pg) || map_read_blocks(c, pg, nr_pages, blocks, &first_hole, &full, &bdev)) {
		read_confused(c, pg);
		return;
	}
	if (first_hole != blocks_per_page) {
		zero_page_range(pg, first_hole << blkbits, PAGE_SIZE);
		if (!first_hole) {
			set_page_bit(pg, PG_uptodate);
			unlock_page(pg);
			return;
		}
	} else if (full) {
		set_page_bit(pg, PG_mappedtodisk);
	}
	if (c->b && c->last_block_in_bio != blocks[0] - 1)
		c->b = mpage_bio_submit(READ, c->b);
	unsigned length = first_hole << blkbits;
	for (;;) {
		if (!c->b) {
			c->b = mpage_alloc(bdev, blocks[0] << (blkbits - 9),
					   int(min(nr_pages, unsigned(bio_get_nr_vecs(bdev)))), GFP_KERNEL);
			if (!c->b) {
				read_confused(c, pg);
				return;
			}
		}
		if (unsigned(bio_add_page(c->b, pg, length, 0)) >= length)
			break;
		c->b = mpage_bio_submit(READ, c->b);
	}
	/* A boundary block used up here, or a hole: nothing can follow on disk. */
	u64 used = (u64(pg->index + 1) << (PAGE_SHIFT - blkbits)) - c->first_logical_block;
	if ((buffer_boundary(&c->map_bh) && used == c->map_bh.b_size >> blkbits) || first_hole != blocks_per_page)
		c->b = mpage_bio_submit(READ, c->b);
	else
		c->last_block_in_bio = blocks[blocks_per_page - 1];
}

/* What one writeback walk carries from page to page. */
struct write_ctx {
	bio *b;
	u64 last_block_in_bio;
	get_block_t *get_block;
	bool use_writepage;       /* a page that does not fit goes to the mapping's writepage, else -EAGAIN */
};

/* Where a page to write lies on disk: its leading mapped blocks, their device and the boundary block. */
struct write_map {
	u64 blocks[MAX_BUF_PER_PAGE];
	unsigned mapped;
	block_device *bdev;
	bool boundary;            /* the last mapped block carries the boundary bit */
	u64 boundary_block;
	block_device *boundary_bdev;
};

void note_block(write_map *m, const buffer_head *bh)
{
	m->blocks[m->mapped++] = bh->b_blocknr;
	m->boundary = buffer_boundary(bh);
	if (m->boundary) {
		m->boundary_block = bh->b_blocknr;
		m->boundary_bdev = bh->b_bdev;
	}
	m->bdev = bh->b_bdev;
}

/* A page with buffers: the mapped, dirty, consecutive prefix; false when it does not fit. */
bool map_buffers_for_write(page *pg, write_map *m)
{
	buffer_head *head = page_buffers(pg), *bh = head;
	bool unmapped = false;
	do {
		BUG_ON(buffer_locked(bh));
		if (!buffer_mapped(bh)) {
			/* Dirty data with no block yet needs get_block with buffers. */
			if (buffer_dirty(bh))
				return false;
			unmapped = true;
			continue;
		}
		if (unmapped || !buffer_dirty(bh) || !buffer_uptodate(bh))
			return false;
		if (m->mapped && bh->b_blocknr != m->blocks[m->mapped - 1] + 1)
			return false;
		note_block(m, bh);
	} while ((bh = bh->b_this_page) != head);
	return m->mapped;
}

/* A page without buffers: its blocks up to the end of the file mapped one by one, in a run. */
bool map_page_for_write(page *pg, write_map *m, get_block_t *get_block)
{
	inode *i = pg->mapping->host;
	const unsigned blkbits = i->i_blkbits, blocks_per_page = PAGE_SIZE >> blkbits;
	BUG_ON(!PageUptodate(pg));
	u64 block_in_file = u64(pg->index) << (PAGE_SHIFT - blkbits);
	loff_t size = i_size_read(i);
	/* A page wholly past the end maps nothing: the end check sends it to the fall back. */
	if (size <= 0 || block_in_file > u64(size - 1) >> blkbits)
		return true;
	u64 last_block = u64(size - 1) >> blkbits;
	buffer_head map_bh = {};
	map_bh.b_page = pg;
	while (m->mapped < blocks_per_page) {
		map_bh.b_state = 0;
		map_bh.b_size = 1u << blkbits;
		if (get_block(i, block_in_file, &map_bh, 1))
			return false;
		/* No block for it after all: its number is no disk block's. */
		if (!buffer_mapped(&map_bh))
			return false;
		if (buffer_new(&map_bh))
			unmap_underlying_metadata(map_bh.b_bdev, map_bh.b_blocknr);
		if (m->mapped && map_bh.b_blocknr != m->blocks[m->mapped - 1] + 1)
			return false;
		note_block(m, &map_bh);
		if (block_in_file++ == last_block)
			break;
	}
	return true;
}

/* The page's mapped prefix into the pending bio, or into a new one; false when no bio can be had. */
bool add_to_write_bio(write_ctx *c, page *pg, const write_map *m, unsigned blkbits)
{
	if (c->b && c->last_block_in_bio != m->blocks[0] - 1)
		c->b = mpage_bio_submit(WRITE, c->b);
	unsigned length = m->mapped << blkbits;
	for (;;) {
		if (!c->b) {
			c->b = mpage_alloc(m->bdev, m->blocks[0] << (blkbits - 9), bio_get_nr_vecs(m->bdev),
					   GFP_NOFS | __GFP_HIGH);
			if (!c->b)
				return false;
		}
		if (unsigned(bio_add_page(c->b, pg, length, 0)) >= length)
			return true;
		c->b = mpage_bio_submit(WRITE, c->b);
	}
}

int write_confused(write_ctx *c, page *pg, writeback_control *wbc)
{
	if (c->b)
		c->b = mpage_bio_submit(WRITE, c->b);
	if (!c->use_writepage)
		return -EAGAIN;
	address_space *mapping = pg->mapping;
	int ret = mapping->a_ops->writepage(pg, wbc);
	mapping_set_error(mapping, ret);
	return ret;
}

int __mpage_writepage(page *pg, writeback_control *wbc, void *data)
{
	write_ctx *c = static_cast<write_ctx *>(data);
	inode *i = pg->mapping->host;
	const unsigned blkbits = i->i_blkbits, blocks_per_page = PAGE_SIZE >> blkbits;
	loff_t i_size = i_size_read(i);
	write_map m = {};
	bool has_buffers = page_has_buffers(pg);
	if (has_buffers ? !map_buffers_for_write(pg, &m) : !map_page_for_write(pg, &m, c->get_block))
		return write_confused(c, pg, wbc);

	pgoff_t end_index = pgoff_t(i_size >> PAGE_SHIFT);
	if (pg->index >= end_index) {
		unsigned offset = unsigned(i_size & (PAGE_SIZE - 1));
		if (pg->index > end_index || !offset)
			return write_confused(c, pg, wbc);
		/* What lies past the end may be mapped into memory: it must go out as zeros. */
		zero_page_range(pg, offset, PAGE_SIZE);
	}
	if (!add_to_write_bio(c, pg, &m, blkbits))
		return write_confused(c, pg, wbc);

	/* Only now: a failure before this point left every buffer dirty for the fall back. */
	if (has_buffers) {
		buffer_head *head = page_buffers(pg), *bh = head;
		for (unsigned n = 0; n < m.mapped; n++, bh = bh->b_this_page)
			clear_buffer_dirty(bh);
		if (buffer_heads_over_limit && PageUptodate(pg))
			try_to_free_buffers(pg);
	}
	BUG_ON(PageWriteback(pg));
	set_page_writeback(pg);
	unlock_page(pg);
	if (m.boundary || m.mapped != blocks_per_page) {
		c->b = mpage_bio_submit(WRITE, c->b);
		if (m.boundary_block)
			write_boundary_block(m.boundary_bdev, m.boundary_block, 1u << blkbits);
	} else {
		c->last_block_in_bio = m.blocks[blocks_per_page - 1];
	}
	return 0;
}

} // namespace

int mpage_readpages(address_space *mapping, list_head *pages, unsigned nr_pages, get_block_t *get_block)
{
	read_ctx c = {};
	c.get_block = get_block;
	for (unsigned n = 0; n < nr_pages; n++) {
		page *pg = list_last_entry(pages, page, lru);
		list_del(&pg->lru);
		if (!add_to_page_cache_lru(pg, mapping, pg->index, GFP_KERNEL))
			do_mpage_readpage(&c, pg, nr_pages - n);
		page_cache_release(pg);
	}
	BUG_ON(!list_empty(pages));
	if (c.b)
		mpage_bio_submit(READ, c.b);
	return 0;
}

int mpage_readpage(page *pg, get_block_t *get_block)
{
	read_ctx c = {};
	c.get_block = get_block;
	do_mpage_readpage(&c, pg, 1);
	if (c.b)
		mpage_bio_submit(READ, c.b);
	return 0;
}

int mpage_writepages(address_space *mapping, writeback_control *wbc, get_block_t *get_block)
{
	blk_plug plug;
	blk_start_plug(&plug);
	int ret;
	if (!get_block) {
		ret = generic_writepages(mapping, wbc);
	} else {
		write_ctx c = { nullptr, 0, get_block, true };
		ret = write_cache_pages(mapping, wbc, __mpage_writepage, &c);
		if (c.b)
			mpage_bio_submit(WRITE, c.b);
	}
	blk_finish_plug(&plug);
	return ret;
}

int mpage_writepage(page *pg, get_block_t *get_block, writeback_control *wbc)
{
	write_ctx c = { nullptr, 0, get_block, false };
	int ret = __mpage_writepage(pg, wbc, &c);
	if (c.b)
		mpage_bio_submit(WRITE, c.b);
	return ret;
}
