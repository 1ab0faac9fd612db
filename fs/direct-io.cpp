/*
 * Direct I/O: user pages pinned and put straight into bios at the blocks
 * the filesystem maps, bypassing the page cache. Sections of pages that
 * follow each other on disk and in the file merge before they reach a
 * bio. A synchronous request waits for its bios here; an asynchronous one
 * is finished by its last bio's completion. Holes end a write (the caller
 * goes on through the cache) and read as zeros.
 */
#include <qarno/aio.h>
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/bug.h>
#include <qarno/buffer_head.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/writeback.h>
#include <asm/page.h>

namespace {

constexpr unsigned DIO_PAGES = 64;

struct dio {
	int flags;
	int rw;
	inode *ino;
	loff_t i_size;          /* the size when the request started */
	dio_iodone_t *end_io;
	void *private_;         /* the last mapping's, for end_io */
	int page_errors;        /* the first pinning error of a write */
	int is_async;
	int io_error;
	unsigned refcount;      /* [irq off] the submitter's, one per bio */
	bio *bio_list;          /* [irq off] completed, not yet reaped */
	task_struct *waiter;    /* [irq off] */
	kiocb *iocb;
	ssize_t result;         /* bytes covered so far */
	page *pages[DIO_PAGES];
};

/* The submitter's state for one call. */
struct dio_submit {
	bio *cur_bio;
	unsigned blkbits;       /* of the I/O blocks */
	unsigned blkfactor;     /* file block bits minus blkbits */
	bool zeroed_head;
	int pages_in_io;
	size_t size;
	u64 block_in_file;      /* in I/O blocks */
	unsigned blocks_available;
	int reap_counter;
	u64 final_block_in_request;
	unsigned first_block_in_page;
	int boundary;
	get_block_t *get_block;
	dio_submit_t *submit_io;
	loff_t logical_offset_in_bio;
	u64 final_block_in_bio;
	u64 next_block_for_io;
	page *cur_page;
	unsigned cur_page_offset, cur_page_len;
	u64 cur_page_block;
	loff_t cur_page_fs_offset;
	unsigned long user_addr;
	int curr_page, total_pages;
	int head, tail;
};

constinit kmem_cache *dio_cache;

page *zero_page()
{
	page *pg = pfn_to_page(zero_pfn);
	get_page(pg);
	return pg;
}

/* Page queue. */

int refill_pages(dio *d, dio_submit *sdio, buffer_head *map_bh)
{
	int nr = sdio->total_pages - sdio->curr_page;
	if (nr > int(DIO_PAGES))
		nr = DIO_PAGES;
	int ret = get_user_pages_fast(sdio->user_addr, nr, d->rw == READ, d->pages);
	if (ret < 0 && sdio->blocks_available && (d->rw & RQ_WRITE)) {
		/* Blocks already mapped get zeros rather than stale contents; the error is kept. */
		if (!d->page_errors)
			d->page_errors = ret;
		d->pages[0] = zero_page();
		sdio->head = 0;
		sdio->tail = 1;
		return 0;
	}
	(void)map_bh;
	if (ret >= 0) {
		sdio->user_addr += (unsigned long)ret * PAGE_SIZE;
		sdio->curr_page += ret;
		sdio->head = 0;
		sdio->tail = ret;
		ret = 0;
	}
	return ret;
}

/* The next pinned page, or an error pointer. */
page *next_page(dio *d, dio_submit *sdio, buffer_head *map_bh)
{
	if (sdio->head == sdio->tail) {
		int ret = refill_pages(d, sdio, map_bh);
		if (ret)
			return ERR_PTR<page>(ret);
		if (sdio->head == sdio->tail)
			return ERR_PTR<page>(-EFAULT);
	}
	return d->pages[sdio->head++];
}

void release_queued_pages(dio *d, dio_submit *sdio)
{
	while (sdio->head < sdio->tail)
		put_page(d->pages[sdio->head++]);
}

/* Completion. */

ssize_t dio_complete(dio *d, loff_t offset, ssize_t ret, bool is_async)
{
	if (ret == -EIOCBQUEUED)
		ret = 0;
	ssize_t transferred = 0;
	if (d->result) {
		transferred = d->result;
		if (d->rw == READ && offset + transferred > d->i_size)
			transferred = d->i_size - offset;
	}
	if (!ret)
		ret = d->page_errors;
	if (!ret)
		ret = d->io_error;
	if (!ret)
		ret = transferred;
	if (d->end_io && d->result) {
		d->end_io(d->iocb, offset, transferred, d->private_, int(ret), is_async);
	} else {
		inode_dio_done(d->ino);
		if (is_async)
			aio_complete(d->iocb, long(ret), 0);
	}
	return ret;
}

int dio_bio_complete(dio *d, bio *b)
{
	bool uptodate = bio_flagged(b, BIO_UPTODATE);
	if (!uptodate)
		d->io_error = -EIO;
	if (d->is_async && d->rw == READ) {
		bio_check_pages_dirty(b);
	} else {
		for (unsigned i = 0; i < b->bi_vcnt; i++) {
			page *pg = b->bi_io_vec[i].bv_page;
			if (d->rw == READ && !PageCompound(pg))
				set_page_dirty_lock(pg);
			put_page(pg);
		}
		bio_put(b);
	}
	return uptodate ? 0 : -EIO;
}

void dio_bio_end_io(bio *b, int)
{
	dio *d = static_cast<dio *>(b->bi_private);
	unsigned long fl = local_irq_save();
	b->bi_private = d->bio_list;
	d->bio_list = b;
	if (--d->refcount == 1 && d->waiter)
		wake_up_process(d->waiter);
	local_irq_restore(fl);
}

void dio_bio_end_aio(bio *b, int)
{
	dio *d = static_cast<dio *>(b->bi_private);
	dio_bio_complete(d, b);
	unsigned long fl = local_irq_save();
	unsigned remaining = --d->refcount;
	if (remaining == 1 && d->waiter)
		wake_up_process(d->waiter);
	local_irq_restore(fl);
	if (remaining == 0) {
		dio_complete(d, d->iocb->ki_pos, 0, true);
		kmem_cache_free(dio_cache, d);
	}
}

/* A completed bio, after sleeping while bios run and none is done; null when none is left. */
bio *dio_await_one(dio *d)
{
	task_struct *me = get_current();
	unsigned long fl = local_irq_save();
	while (d->refcount > 1 && !d->bio_list) {
		me->state = TASK_UNINTERRUPTIBLE;
		d->waiter = me;
		local_irq_restore(fl);
		io_schedule();
		fl = local_irq_save();
		d->waiter = nullptr;
	}
	me->state = TASK_RUNNING;
	bio *b = d->bio_list;
	if (b)
		d->bio_list = static_cast<bio *>(b->bi_private);
	local_irq_restore(fl);
	return b;
}

void dio_await_completion(dio *d)
{
	while (bio *b = dio_await_one(d))
		dio_bio_complete(d, b);
}

/* Completes what is done, every 64 new bios: the first error. */
int dio_bio_reap(dio *d, dio_submit *sdio)
{
	int ret = 0;
	if (sdio->reap_counter++ < 64)
		return 0;
	for (;;) {
		unsigned long fl = local_irq_save();
		bio *b = d->bio_list;
		if (b)
			d->bio_list = static_cast<bio *>(b->bi_private);
		local_irq_restore(fl);
		if (!b)
			break;
		int err = dio_bio_complete(d, b);
		if (!ret)
			ret = err;
	}
	sdio->reap_counter = 0;
	return ret;
}

/* Bios. */

void dio_bio_submit(dio *d, dio_submit *sdio)
{
	bio *b = sdio->cur_bio;
	b->bi_private = d;
	unsigned long fl = local_irq_save();
	d->refcount++;
	local_irq_restore(fl);
	if (d->is_async && d->rw == READ)
		bio_set_pages_dirty(b);
	if (sdio->submit_io)
		sdio->submit_io(d->rw, b, d->ino, sdio->logical_offset_in_bio);
	else
		submit_bio(d->rw, b);
	sdio->cur_bio = nullptr;
	sdio->boundary = 0;
	sdio->logical_offset_in_bio = 0;
}

int dio_new_bio(dio *d, dio_submit *sdio, buffer_head *map_bh, u64 start_sector)
{
	int ret = dio_bio_reap(d, sdio);
	if (ret)
		return ret;
	int nr = sdio->pages_in_io;
	int limit = bio_get_nr_vecs(map_bh->b_bdev);
	if (nr > limit)
		nr = limit;
	if (nr > int(BIO_MAX_PAGES))
		nr = BIO_MAX_PAGES;
	if (nr < 1)
		nr = 1;
	bio *b = bio_alloc_bioset(GFP_KERNEL, unsigned(nr), fs_bio_set);
	b->bi_bdev = map_bh->b_bdev;
	b->bi_sector = start_sector;
	b->bi_end_io = d->is_async ? dio_bio_end_aio : dio_bio_end_io;
	sdio->cur_bio = b;
	sdio->logical_offset_in_bio = sdio->cur_page_fs_offset;
	sdio->boundary = 0;
	return 0;
}

/* 0 when the whole pending section went into the bio. */
int dio_bio_add_page(dio_submit *sdio)
{
	if (bio_add_page(sdio->cur_bio, sdio->cur_page, sdio->cur_page_len, sdio->cur_page_offset) !=
	    int(sdio->cur_page_len))
		return 1;
	if (sdio->cur_page_len + sdio->cur_page_offset == PAGE_SIZE)
		sdio->pages_in_io--;
	get_page(sdio->cur_page);
	sdio->final_block_in_bio = sdio->cur_page_block + (sdio->cur_page_len >> sdio->blkbits);
	return 0;
}

int dio_send_cur_page(dio *d, dio_submit *sdio, buffer_head *map_bh)
{
	if (sdio->cur_bio) {
		loff_t cur_offset = sdio->cur_page_fs_offset;
		loff_t bio_next_offset = sdio->logical_offset_in_bio + sdio->cur_bio->bi_size;
		if (sdio->final_block_in_bio != sdio->cur_page_block || cur_offset != bio_next_offset ||
		    sdio->boundary)
			dio_bio_submit(d, sdio);
	}
	u64 sector = sdio->cur_page_block << (sdio->blkbits - 9);
	if (!sdio->cur_bio) {
		int ret = dio_new_bio(d, sdio, map_bh, sector);
		if (ret)
			return ret;
	}
	if (dio_bio_add_page(sdio)) {
		dio_bio_submit(d, sdio);
		int ret = dio_new_bio(d, sdio, map_bh, sector);
		if (ret)
			return ret;
		BUG_ON(dio_bio_add_page(sdio));
	}
	return 0;
}

/* A section of a page at a disk block: merged with the pending one when it follows it. */
int submit_page_section(dio *d, dio_submit *sdio, page *pg, unsigned offset, unsigned len, u64 blocknr,
			buffer_head *map_bh)
{
	if (sdio->cur_page == pg && sdio->cur_page_offset + sdio->cur_page_len == offset &&
	    sdio->cur_page_block + (sdio->cur_page_len >> sdio->blkbits) == blocknr) {
		sdio->cur_page_len += len;
		if (sdio->boundary) {
			int ret = dio_send_cur_page(d, sdio, map_bh);
			put_page(sdio->cur_page);
			sdio->cur_page = nullptr;
			return ret;
		}
		return 0;
	}
	int ret = 0;
	if (sdio->cur_page) {
		ret = dio_send_cur_page(d, sdio, map_bh);
		put_page(sdio->cur_page);
		sdio->cur_page = nullptr;
		if (ret)
			return ret;
	}
	get_page(pg);
	sdio->cur_page = pg;
	sdio->cur_page_offset = offset;
	sdio->cur_page_len = len;
	sdio->cur_page_block = blocknr;
	sdio->cur_page_fs_offset = loff_t(sdio->block_in_file) << sdio->blkbits;
	return 0;
}

/* Zeros the part of a new file block before (head) or after (tail) the request. */
void dio_zero_block(dio *d, dio_submit *sdio, bool end, buffer_head *map_bh)
{
	sdio->zeroed_head = true;
	if (!sdio->blkfactor || !buffer_new(map_bh))
		return;
	unsigned per_fs_block = 1u << sdio->blkfactor;
	unsigned this_chunk = unsigned(sdio->block_in_file & (per_fs_block - 1));
	if (!this_chunk)
		return;
	if (end)
		this_chunk = per_fs_block - this_chunk;
	unsigned bytes = this_chunk << sdio->blkbits;
	page *pg = zero_page();
	if (!submit_page_section(d, sdio, pg, 0, bytes, sdio->next_block_for_io, map_bh))
		sdio->next_block_for_io += this_chunk;
	put_page(pg);
}

/* Maps more of the file from block_in_file. */
int get_more_blocks(dio *d, dio_submit *sdio, buffer_head *map_bh)
{
	int ret = d->page_errors;
	if (ret)
		return ret;
	u64 fs_startblk = sdio->block_in_file >> sdio->blkfactor;
	u64 fs_endblk = (sdio->final_block_in_request - 1) >> sdio->blkfactor;
	u64 fs_count = fs_endblk - fs_startblk + 1;
	map_bh->b_state = 0;
	map_bh->b_size = size_t(fs_count << d->ino->i_blkbits);
	int create = d->rw & RQ_WRITE;
	/* Only overwrites inside the size: an empty file has none. */
	if ((d->flags & DIO_SKIP_HOLES) && loff_t(sdio->block_in_file << sdio->blkbits) < d->i_size)
		create = 0;
	ret = sdio->get_block(d->ino, fs_startblk, map_bh, create);
	d->private_ = map_bh->b_private;
	return ret;
}

/* The pages of one segment: 0 at its end or at end of file, -ENOTBLK at a hole of a write. */
int do_direct_IO(dio *d, dio_submit *sdio, buffer_head *map_bh)
{
	const unsigned blkbits = sdio->blkbits, blocks_per_page = PAGE_SIZE >> blkbits;
	int ret = 0;
	while (sdio->block_in_file < sdio->final_block_in_request) {
		page *pg = next_page(d, sdio, map_bh);
		if (IS_ERR(pg))
			return int(PTR_ERR(pg));
		unsigned block_in_page = sdio->first_block_in_page;
		while (block_in_page < blocks_per_page) {
			if (!sdio->blocks_available) {
				ret = get_more_blocks(d, sdio, map_bh);
				if (ret) {
					put_page(pg);
					return ret;
				}
				if (buffer_mapped(map_bh)) {
					sdio->blocks_available = unsigned(map_bh->b_size >> blkbits);
					sdio->next_block_for_io = map_bh->b_blocknr << sdio->blkfactor;
					if (buffer_new(map_bh))
						for (size_t i = 0; i < map_bh->b_size >> d->ino->i_blkbits; i++)
							unmap_underlying_metadata(map_bh->b_bdev, map_bh->b_blocknr + i);
					if (sdio->blkfactor) {
						unsigned this_chunk = unsigned(sdio->block_in_file & ((1u << sdio->blkfactor) - 1));
						sdio->blocks_available -= this_chunk;
						if (!buffer_new(map_bh))
							sdio->next_block_for_io += this_chunk;
					}
				}
			}
			if (!buffer_mapped(map_bh)) {
				if (d->rw & RQ_WRITE) {
					put_page(pg);
					return -ENOTBLK;
				}
				/* End of file, in I/O blocks rounded up. */
				loff_t i_size_aligned = (d->i_size + (1 << blkbits) - 1) & ~loff_t((1 << blkbits) - 1);
				if (sdio->block_in_file >= u64(i_size_aligned >> blkbits)) {
					put_page(pg);
					return 0;
				}
				memset(static_cast<char *>(page_address(pg)) + (block_in_page << blkbits), 0, 1u << blkbits);
				sdio->block_in_file++;
				block_in_page++;
				goto next_block;
			}
			if (sdio->blkfactor && !sdio->zeroed_head)
				dio_zero_block(d, sdio, false, map_bh);
			{
				unsigned this_chunk_blocks = sdio->blocks_available;
				unsigned u = blocks_per_page - block_in_page;
				if (this_chunk_blocks > u)
					this_chunk_blocks = u;
				u64 left = sdio->final_block_in_request - sdio->block_in_file;
				if (this_chunk_blocks > left)
					this_chunk_blocks = unsigned(left);
				BUG_ON(this_chunk_blocks == 0);
				unsigned this_chunk_bytes = this_chunk_blocks << blkbits;
				if (this_chunk_blocks == sdio->blocks_available)
					sdio->boundary = buffer_boundary(map_bh);
				ret = submit_page_section(d, sdio, pg, block_in_page << blkbits, this_chunk_bytes,
							  sdio->next_block_for_io, map_bh);
				if (ret) {
					put_page(pg);
					return ret;
				}
				sdio->next_block_for_io += this_chunk_blocks;
				sdio->block_in_file += this_chunk_blocks;
				block_in_page += this_chunk_blocks;
				sdio->blocks_available -= this_chunk_blocks;
			}
		next_block:
			BUG_ON(sdio->block_in_file > sdio->final_block_in_request);
			if (sdio->block_in_file == sdio->final_block_in_request)
				break;
		}
		put_page(pg);
		sdio->first_block_in_page = 0;
	}
	return ret;
}

unsigned logical_block_bits(block_device *bdev)
{
	blk_queue *q = bdev_get_queue(bdev);
	unsigned size = q && q->limits.logical_block_size ? q->limits.logical_block_size : 512;
	return unsigned(__builtin_ctz(size));
}

/* Whether the low bits of v below 1 << bits are all zero. */
bool aligned(unsigned long long v, unsigned bits) { return !(v & ((1ull << bits) - 1)); }

int dio_init()
{
	dio_cache = kmem_cache_create("dio", sizeof(dio), 8, SLAB_PANIC, nullptr);
	return 0;
}
device_initcall(dio_init, 025);

} // namespace

ssize_t __blockdev_direct_IO(int rw, kiocb *iocb, inode *ino, block_device *bdev, const iovec *iov, loff_t offset,
			     unsigned long nr_segs, get_block_t *get_block, dio_iodone_t *end_io,
			     dio_submit_t *submit_io, int flags)
{
	if (rw & RQ_WRITE)
		rw = RQ_WRITE | RQ_SYNC;
	unsigned blkbits = ino->i_blkbits;
	if (!aligned(u64(offset), blkbits)) {
		if (bdev)
			blkbits = logical_block_bits(bdev);
		if (!aligned(u64(offset), blkbits))
			return -EINVAL;
	}
	loff_t end = offset;
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		unsigned long addr = reinterpret_cast<unsigned long>(iov[seg].iov_base);
		size_t size = iov[seg].iov_len;
		end += loff_t(size);
		if (!aligned(addr, blkbits) || !aligned(size, blkbits)) {
			if (bdev)
				blkbits = logical_block_bits(bdev);
			if (!aligned(addr, blkbits) || !aligned(size, blkbits))
				return -EINVAL;
		}
	}
	if (rw == READ && end == offset)
		return 0;

	dio *d = static_cast<dio *>(kmem_cache_alloc(dio_cache, GFP_KERNEL));
	if (!d)
		return -ENOMEM;
	memset(d, 0, __builtin_offsetof(dio, pages));
	d->flags = flags;
	if ((flags & DIO_LOCKING) && rw == READ) {
		mutex_lock(&ino->i_mutex);
		int err = filemap_write_and_wait_range(ino->i_mapping, offset, end - 1);
		if (err) {
			mutex_unlock(&ino->i_mutex);
			kmem_cache_free(dio_cache, d);
			return err;
		}
	}
	__atomic_add_fetch(&ino->i_dio_count, 1, __ATOMIC_RELAXED);
	d->is_async = !is_sync_kiocb(iocb) && !((rw & RQ_WRITE) && end > i_size_read(ino));

	dio_submit sdio = {};
	sdio.blkbits = blkbits;
	sdio.blkfactor = ino->i_blkbits - blkbits;
	sdio.block_in_file = u64(offset) >> blkbits;
	sdio.get_block = get_block;
	sdio.submit_io = submit_io;
	sdio.final_block_in_bio = ~0ull;
	sdio.next_block_for_io = ~0ull;
	d->end_io = end_io;
	d->ino = ino;
	d->rw = rw;
	d->iocb = iocb;
	d->i_size = i_size_read(ino);
	d->refcount = 1;
	if (sdio.blkfactor)
		sdio.pages_in_io = 2;
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		unsigned long addr = reinterpret_cast<unsigned long>(iov[seg].iov_base);
		sdio.pages_in_io += int(((addr + iov[seg].iov_len + PAGE_SIZE - 1) / PAGE_SIZE - addr / PAGE_SIZE));
	}

	buffer_head map_bh = {};
	ssize_t retval = 0;
	blk_plug plug;
	blk_start_plug(&plug);
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		unsigned long user_addr = reinterpret_cast<unsigned long>(iov[seg].iov_base);
		size_t bytes = iov[seg].iov_len;
		sdio.size += bytes;
		sdio.first_block_in_page = (user_addr & (PAGE_SIZE - 1)) >> blkbits;
		sdio.final_block_in_request = sdio.block_in_file + (bytes >> blkbits);
		sdio.head = sdio.tail = 0;
		sdio.curr_page = 0;
		sdio.total_pages = 0;
		if (user_addr & (PAGE_SIZE - 1)) {
			sdio.total_pages++;
			bytes -= PAGE_SIZE - (user_addr & (PAGE_SIZE - 1)) < bytes ? PAGE_SIZE - (user_addr & (PAGE_SIZE - 1))
									 : bytes;
		}
		sdio.total_pages += int((bytes + PAGE_SIZE - 1) / PAGE_SIZE);
		sdio.user_addr = user_addr & ~(PAGE_SIZE - 1);
		retval = do_direct_IO(d, &sdio, &map_bh);
		d->result += ssize_t(iov[seg].iov_len) -
			     ssize_t((sdio.final_block_in_request - sdio.block_in_file) << blkbits);
		if (retval) {
			release_queued_pages(d, &sdio);
			break;
		}
	}
	/* A hole of a write: the caller writes the rest through the cache. */
	if (retval == -ENOTBLK)
		retval = 0;
	dio_zero_block(d, &sdio, true, &map_bh);
	if (sdio.cur_page) {
		ssize_t ret2 = dio_send_cur_page(d, &sdio, &map_bh);
		if (!retval)
			retval = ret2;
		put_page(sdio.cur_page);
		sdio.cur_page = nullptr;
	}
	if (sdio.cur_bio)
		dio_bio_submit(d, &sdio);
	blk_finish_plug(&plug);
	release_queued_pages(d, &sdio);
	if ((flags & DIO_LOCKING) && rw == READ)
		mutex_unlock(&ino->i_mutex);

	if (d->is_async && !retval && d->result && (rw == READ || size_t(d->result) == sdio.size))
		retval = -EIOCBQUEUED;
	if (retval != -EIOCBQUEUED)
		dio_await_completion(d);
	unsigned long fl = local_irq_save();
	unsigned left = --d->refcount;
	local_irq_restore(fl);
	if (left == 0) {
		retval = dio_complete(d, offset, retval, false);
		kmem_cache_free(dio_cache, d);
	}
	return retval;
}

void dio_end_io(bio *b, int error)
{
	dio *d = static_cast<dio *>(b->bi_private);
	if (d->is_async)
		dio_bio_end_aio(b, error);
	else
		dio_bio_end_io(b, error);
}
