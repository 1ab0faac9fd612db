/*
 * Buffer heads, until they exist: no page carries buffers, so dirtying a
 * page marks only the page (as for a mapping without buffers), there is
 * nothing to free (any private mark is dropped, and no inode has buffers
 * tied to it) and nothing to invalidate; start-up makes no buffer-head cache.
 * Page I/O through a block map submits one bio per block of the page.
 */
#include <qarno/bio.h>
#include <qarno/buffer_head.h>
#include <qarno/completion.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/writeback.h>
#include <asm/page.h>

int __set_page_dirty_buffers(page *pg) { return __set_page_dirty_nobuffers(pg); }

int try_to_free_buffers(page *pg)
{
	clear_page_bit(pg, PG_private);
	pg->private_ = 0;
	return 1;
}

void block_invalidatepage(page *, unsigned long) {}

int remove_inode_buffers(inode *) { return 1; }

int sync_mapping_buffers(address_space *) { return 0; }

void invalidate_bh_lrus() {}

void invalidate_inode_buffers(inode *) {}

void buffer_init() {}

namespace {

/* The bios of one page in flight. */
struct page_io {
	page *pg;
	int remaining;   /* one for the submitter plus one per bio */
	int error;
	bool write;
	completion *done; /* a waiter that keeps the page locked, or null */
};

void page_io_put(page_io *io)
{
	if (--io->remaining)
		return;
	page *pg = io->pg;
	if (io->done) {
		complete(io->done);
		return;
	}
	if (io->error)
		set_page_bit(pg, PG_error);
	if (io->write) {
		end_page_writeback(pg);
	} else {
		if (!io->error)
			set_page_bit(pg, PG_uptodate);
		unlock_page(pg);
	}
	kfree(io);
}

void end_block_io(bio *b, int error)
{
	page_io *io = static_cast<page_io *>(b->bi_private);
	if (error || !bio_flagged(b, BIO_UPTODATE))
		io->error = -EIO;
	bio_put(b);
	page_io_put(io);
}

void submit_block(page_io *io, buffer_head *bh, unsigned offset, unsigned size)
{
	bio *b = bio_alloc(GFP_NOIO, 1);
	b->bi_bdev = bh->b_bdev;
	b->bi_sector = bh->b_blocknr * (size >> 9);
	b->bi_end_io = end_block_io;
	b->bi_private = io;
	bio_add_page(b, io->pg, size, offset);
	io->remaining++;
	submit_bio(io->write ? int(RQ_WRITE) : READ, b);
}

/*
 * Maps and submits every block of the page that lies inside the file;
 * blocks of a read beyond the end or in holes read as zeros. The
 * submitter's reference is dropped last.
 */
int page_blocks_io(page_io *io, get_block_t *get_block)
{
	inode *i = io->pg->mapping->host;
	unsigned bits = i->i_blkbits, size = 1u << bits;
	unsigned long first = io->pg->index << (PAGE_SHIFT - bits);
	unsigned long end = (unsigned long)((i_size_read(i) + size - 1) >> bits);
	char *addr = static_cast<char *>(page_address(io->pg));
	int err = 0;
	for (unsigned n = 0; n < PAGE_SIZE >> bits; n++) {
		buffer_head bh = {};
		bh.b_size = size;
		if (first + n < end)
			err = get_block(i, first + n, &bh, io->write);
		if (!err && buffer_mapped(&bh))
			submit_block(io, &bh, n << bits, size);
		else if (!io->write)
			memset(addr + (n << bits), 0, size);
		if (err) {
			io->error = err;
			break;
		}
	}
	return err;
}

page_io *new_io(page *pg, bool write, completion *done)
{
	page_io *io = static_cast<page_io *>(kmalloc(sizeof(page_io), GFP_NOIO | __GFP_ZERO));
	if (io) {
		io->pg = pg;
		io->remaining = 1;
		io->write = write;
		io->done = done;
	}
	return io;
}

/* Reads the page in and keeps it locked: 0 or -EIO. */
int read_page_locked(page *pg, get_block_t *get_block)
{
	DECLARE_COMPLETION(done);
	page_io *io = new_io(pg, false, &done);
	if (!io)
		return -ENOMEM;
	page_blocks_io(io, get_block);
	page_io_put(io);
	wait_for_completion(&done);
	int err = io->error;
	kfree(io);
	if (!err)
		set_page_bit(pg, PG_uptodate);
	return err;
}

} // namespace

int block_read_full_page(page *pg, get_block_t *get_block)
{
	page_io *io = new_io(pg, false, nullptr);
	if (!io) {
		unlock_page(pg);
		return -ENOMEM;
	}
	page_blocks_io(io, get_block);
	page_io_put(io);
	return 0;
}

int block_write_full_page(page *pg, get_block_t *get_block, writeback_control *)
{
	inode *i = pg->mapping->host;
	if (pg->index >= (unsigned long)((i_size_read(i) + PAGE_SIZE - 1) >> PAGE_SHIFT)) {
		/* Wholly beyond the end: nothing of it is kept. */
		unlock_page(pg);
		return 0;
	}
	page_io *io = new_io(pg, true, nullptr);
	if (!io) {
		redirty_page_for_writepage(nullptr, pg);
		unlock_page(pg);
		return 0;
	}
	set_page_writeback(pg);
	unlock_page(pg);
	page_blocks_io(io, get_block);
	page_io_put(io);
	return 0;
}

int block_write_begin(address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
		      get_block_t *get_block)
{
	page *pg = grab_cache_page_write_begin(mapping, pgoff_t(pos >> PAGE_SHIFT), flags);
	if (!pg)
		return -ENOMEM;
	unsigned from = unsigned(pos & (PAGE_SIZE - 1));
	if (!PageUptodate(pg) && (from || len < PAGE_SIZE)) {
		int err = read_page_locked(pg, get_block);
		if (err) {
			unlock_page(pg);
			page_cache_release(pg);
			return err;
		}
	}
	*pagep = pg;
	return 0;
}

int block_write_end(file *, address_space *, loff_t pos, unsigned len, unsigned copied, page *pg, void *)
{
	if (copied < len && !PageUptodate(pg))
		copied = 0;
	if (!(pos & (PAGE_SIZE - 1)) && copied == PAGE_SIZE)
		set_page_bit(pg, PG_uptodate);
	if (copied)
		set_page_dirty(pg);
	return int(copied);
}

unsigned long generic_block_bmap(address_space *mapping, unsigned long block, get_block_t *get_block)
{
	inode *i = mapping->host;
	buffer_head bh = {};
	bh.b_size = 1u << i->i_blkbits;
	get_block(i, block, &bh, 0);
	return bh.b_blocknr;
}
