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
	int dio_flags;
	int rw;
	inode *dio_inode;
	loff_t size_at_start;
	dio_iodone_t *end_io;
	void *fs_private;       /* the last mapping's, for end_io */
	int pin_error;          /* the first pinning error of a write */
	int is_async;
	int io_error;
	unsigned refcount;      /* [irq off] the submitter's, one per bio */
	bio *done_bios;         /* [irq off] completed, not yet reaped */
	task_struct *waiter;    /* [irq off] */
	kiocb *iocb;
	ssize_t result;         /* bytes covered so far */
	page *pages[DIO_PAGES];
};

/* The submitter's state for one call. */
struct dio_cursor {
	bio *bio_in_progress;
	unsigned io_block_bits;
	unsigned fs_block_shift;  /* file block bits minus io_block_bits */
	bool head_zeroed;
	int pages_estimate;       /* pages still to add, to size bios */
	size_t request_size;
	u64 file_block;           /* in I/O blocks */
	unsigned mapped_left;
	int bios_since_reap;
	u64 end_block;            /* of the segment */
	unsigned first_page_block;
	int at_boundary;
	get_block_t *get_block;
	dio_submit_t *submit_hook;
	loff_t bio_file_offset;
	u64 bio_end_block;
	u64 next_disk_block;
	page *pending_page;       /* held back so that adjacent sections merge */
	unsigned pending_offset, pending_len;
	u64 pending_block;
	loff_t pending_file_offset;
	int user_pages_done, user_pages_total;
	unsigned long user_address;
	int queue_head, queue_tail;
};

constinit kmem_cache *dio_cache;

page *zero_page()
{
	page *pg = pfn_to_page(zero_pfn);
	get_page(pg);
	return pg;
}

/* Page queue. */

int refill_pages(dio *d, dio_cursor *cur, buffer_head *map_bh)
{
	int nr = cur->user_pages_total - cur->user_pages_done;
	if (nr > int(DIO_PAGES))
		nr = DIO_PAGES;
	int ret = get_user_pages_fast(cur->user_address, nr, d->rw == READ, d->pages);
	if (ret < 0 && cur->mapped_left && (d->rw & RQ_WRITE)) {
		/* Blocks already mapped get zeros rather than stale contents; the error is kept. */
		if (!d->pin_error)
			d->pin_error = ret;
		d->pages[0] = zero_page();
		cur->queue_head = 0;
		cur->queue_tail = 1;
		return 0;
	}
	(void)map_bh;
	if (ret >= 0) {
		cur->user_address += (unsigned long)ret * PAGE_SIZE;
		cur->user_pages_done += ret;
		cur->queue_head = 0;
		cur->queue_tail = ret;
		ret = 0;
	}
	return ret;
}

/* The next pinned page, or an error pointer. */
page *next_page(dio *d, dio_cursor *cur, buffer_head *map_bh)
{
	if (cur->queue_head == cur->queue_tail) {
		int ret = refill_pages(d, cur, map_bh);
		if (ret)
			return ERR_PTR<page>(ret);
		if (cur->queue_head == cur->queue_tail)
			return ERR_PTR<page>(-EFAULT);
	}
	return d->pages[cur->queue_head++];
}

void release_queued_pages(dio *d, dio_cursor *cur)
{
	while (cur->queue_head < cur->queue_tail)
		put_page(d->pages[cur->queue_head++]);
}

/* Completion. */

ssize_t dio_complete(dio *d, loff_t offset, ssize_t ret, bool is_async)
{
	if (ret == -EIOCBQUEUED)
		ret = 0;
	ssize_t transferred = 0;
	if (d->result) {
		transferred = d->result;
		if (d->rw == READ && offset + transferred > d->size_at_start)
			transferred = d->size_at_start - offset;
	}
	if (!ret)
		ret = d->pin_error;
	if (!ret)
		ret = d->io_error;
	if (!ret)
		ret = transferred;
	if (d->end_io && d->result) {
		d->end_io(d->iocb, offset, transferred, d->fs_private, int(ret), is_async);
	} else {
		inode_dio_done(d->dio_inode);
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
	b->bi_private = d->done_bios;
	d->done_bios = b;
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
	while (d->refcount > 1 && !d->done_bios) {
		me->state = TASK_UNINTERRUPTIBLE;
		d->waiter = me;
		local_irq_restore(fl);
		io_schedule();
		fl = local_irq_save();
		d->waiter = nullptr;
	}
	me->state = TASK_RUNNING;
	bio *b = d->done_bios;
	if (b)
		d->done_bios = static_cast<bio *>(b->bi_private);
	local_irq_restore(fl);
	return b;
}

void dio_await_completion(dio *d)
{
	while (bio *b = dio_await_one(d))
		dio_bio_complete(d, b);
}

/* Completes what is done, every 64 new bios: the first error. */
int dio_bio_reap(dio *d, dio_cursor *cur)
{
	int ret = 0;
	if (cur->bios_since_reap++ < 64)
		return 0;
	for (;;) {
		unsigned long fl = local_irq_save();
		bio *b = d->done_bios;
		if (b)
			d->done_bios = static_cast<bio *>(b->bi_private);
		local_irq_restore(fl);
		if (!b)
			break;
		int err = dio_bio_complete(d, b);
		if (!ret)
			ret = err;
	}
	cur->bios_since_reap = 0;
	return ret;
}

/* Bios. */

void dio_bio_submit(dio *d, dio_cursor *cur)
{
	bio *b = cur->bio_in_progress;
	b->bi_private = d;
	unsigned long fl = local_irq_save();
	d->refcount++;
	local_irq_restore(fl);
	if (d->is_async && d->rw == READ)
		bio_set_pages_dirty(b);
	if (cur->submit_hook)
		cur->submit_hook(d->rw, b, d->dio_inode, cur->bio_file_offset);
	else
		submit_bio(d->rw, b);
	cur->bio_in_progress = nullptr;
	cur->at_boundary = 0;
	cur->bio_file_offset = 0;
}

int dio_new_bio(dio *d, dio_cursor *cur, buffer_head *map_bh, u64 start_sector)
{
	int ret = dio_bio_reap(d, cur);
	if (ret)
		return ret;
	int nr = cur->pages_estimate;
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
	cur->bio_in_progress = b;
	cur->bio_file_offset = cur->pending_file_offset;
	cur->at_boundary = 0;
	return 0;
}

/* 0 when the whole pending section went into the bio. */
int dio_bio_add_page(dio_cursor *cur)
{
	if (bio_add_page(cur->bio_in_progress, cur->pending_page, cur->pending_len, cur->pending_offset) !=
	    int(cur->pending_len))
		return 1;
	if (cur->pending_len + cur->pending_offset == PAGE_SIZE)
		cur->pages_estimate--;
	get_page(cur->pending_page);
	cur->bio_end_block = cur->pending_block + (cur->pending_len >> cur->io_block_bits);
	return 0;
}

int dio_send_pending_page(dio *d, dio_cursor *cur, buffer_head *map_bh)
{
	if (cur->bio_in_progress) {
		loff_t section_offset = cur->pending_file_offset;
		loff_t bio_next_offset = cur->bio_file_offset + cur->bio_in_progress->bi_size;
		if (cur->bio_end_block != cur->pending_block || section_offset != bio_next_offset ||
		    cur->at_boundary)
			dio_bio_submit(d, cur);
	}
	u64 sector = cur->pending_block << (cur->io_block_bits - 9);
	if (!cur->bio_in_progress) {
		int ret = dio_new_bio(d, cur, map_bh, sector);
		if (ret)
			return ret;
	}
	if (dio_bio_add_page(cur)) {
		dio_bio_submit(d, cur);
		int ret = dio_new_bio(d, cur, map_bh, sector);
		if (ret)
			return ret;
		BUG_ON(dio_bio_add_page(cur));
	}
	return 0;
}

/* A section of a page at a disk block: merged with the pending one when it follows it. */
int submit_page_section(dio *d, dio_cursor *cur, page *pg, unsigned offset, unsigned len, u64 blocknr,
			buffer_head *map_bh)
{
	if (cur->pending_page == pg && cur->pending_offset + cur->pending_len == offset &&
	    cur->pending_block + (cur->pending_len >> cur->io_block_bits) == blocknr) {
		cur->pending_len += len;
		if (cur->at_boundary) {
			int ret = dio_send_pending_page(d, cur, map_bh);
			put_page(cur->pending_page);
			cur->pending_page = nullptr;
			return ret;
		}
		return 0;
	}
	int ret = 0;
	if (cur->pending_page) {
		ret = dio_send_pending_page(d, cur, map_bh);
		put_page(cur->pending_page);
		cur->pending_page = nullptr;
		if (ret)
			return ret;
	}
	get_page(pg);
	cur->pending_page = pg;
	cur->pending_offset = offset;
	cur->pending_len = len;
	cur->pending_block = blocknr;
	cur->pending_file_offset = loff_t(cur->file_block) << cur->io_block_bits;
	return 0;
}

/* Zeros the part of a new file block before (head) or after (tail) the request. */
void dio_zero_block(dio *d, dio_cursor *cur, bool end, buffer_head *map_bh)
{
	cur->head_zeroed = true;
	if (!cur->fs_block_shift || !buffer_new(map_bh))
		return;
	unsigned per_fs_block = 1u << cur->fs_block_shift;
	unsigned this_chunk = unsigned(cur->file_block & (per_fs_block - 1));
	if (!this_chunk)
		return;
	if (end)
		this_chunk = per_fs_block - this_chunk;
	unsigned bytes = this_chunk << cur->io_block_bits;
	page *pg = zero_page();
	if (!submit_page_section(d, cur, pg, 0, bytes, cur->next_disk_block, map_bh))
		cur->next_disk_block += this_chunk;
	put_page(pg);
}

/* Maps more of the file from block_in_file. */
int get_more_blocks(dio *d, dio_cursor *cur, buffer_head *map_bh)
{
	int ret = d->pin_error;
	if (ret)
		return ret;
	u64 fs_startblk = cur->file_block >> cur->fs_block_shift;
	u64 fs_endblk = (cur->end_block - 1) >> cur->fs_block_shift;
	u64 fs_count = fs_endblk - fs_startblk + 1;
	map_bh->b_state = 0;
	map_bh->b_size = size_t(fs_count << d->dio_inode->i_blkbits);
	int create = d->rw & RQ_WRITE;
	/* Only overwrites inside the size: an empty file has none. */
	if ((d->dio_flags & DIO_SKIP_HOLES) && loff_t(cur->file_block << cur->io_block_bits) < d->size_at_start)
		create = 0;
	ret = cur->get_block(d->dio_inode, fs_startblk, map_bh, create);
	d->fs_private = map_bh->b_private;
	return ret;
}

/* The pages of one segment: 0 at its end or at end of file, -ENOTBLK at a hole of a write. */
int do_direct_IO(dio *d, dio_cursor *cur, buffer_head *map_bh)
{
	const unsigned blkbits = cur->io_block_bits, blocks_per_page = PAGE_SIZE >> blkbits;
	int ret = 0;
	while (cur->file_block < cur->end_block) {
		page *pg = next_page(d, cur, map_bh);
		if (IS_ERR(pg))
			return int(PTR_ERR(pg));
		unsigned block_in_page = cur->first_page_block;
		while (block_in_page < blocks_per_page) {
			if (!cur->mapped_left) {
				ret = get_more_blocks(d, cur, map_bh);
				if (ret) {
					put_page(pg);
					return ret;
				}
				if (buffer_mapped(map_bh)) {
					cur->mapped_left = unsigned(map_bh->b_size >> blkbits);
					cur->next_disk_block = map_bh->b_blocknr << cur->fs_block_shift;
					if (buffer_new(map_bh))
						for (size_t i = 0; i < map_bh->b_size >> d->dio_inode->i_blkbits; i++)
							unmap_underlying_metadata(map_bh->b_bdev, map_bh->b_blocknr + i);
					if (cur->fs_block_shift) {
						unsigned this_chunk = unsigned(cur->file_block & ((1u << cur->fs_block_shift) - 1));
						cur->mapped_left -= this_chunk;
						if (!buffer_new(map_bh))
							cur->next_disk_block += this_chunk;
					}
				}
			}
			if (!buffer_mapped(map_bh)) {
				if (d->rw & RQ_WRITE) {
					put_page(pg);
					return -ENOTBLK;
				}
				/* End of file, in I/O blocks rounded up. */
				loff_t i_size_aligned = (d->size_at_start + (1 << blkbits) - 1) & ~loff_t((1 << blkbits) - 1);
				if (cur->file_block >= u64(i_size_aligned >> blkbits)) {
					put_page(pg);
					return 0;
				}
				memset(static_cast<char *>(page_address(pg)) + (block_in_page << blkbits), 0, 1u << blkbits);
				cur->file_block++;
				block_in_page++;
				goto next_block;
			}
			if (cur->fs_block_shift && !cur->head_zeroed)
				dio_zero_block(d, cur, false, map_bh);
			{
				unsigned this_chunk_blocks = cur->mapped_left;
				unsigned u = blocks_per_page - block_in_page;
				if (this_chunk_blocks > u)
					this_chunk_blocks = u;
				u64 left = cur->end_block - cur->file_block;
				if (this_chunk_blocks > left)
					this_chunk_blocks = unsigned(left);
				BUG_ON(this_chunk_blocks == 0);
				unsigned this_chunk_bytes = this_chunk_blocks << blkbits;
				if (this_chunk_blocks == cur->mapped_left)
					cur->at_boundary = buffer_boundary(map_bh);
				ret = submit_page_section(d, cur, pg, block_in_page << blkbits, this_chunk_bytes,
							  cur->next_disk_block, map_bh);
				if (ret) {
					put_page(pg);
					return ret;
				}
				cur->next_disk_block += this_chunk_blocks;
				cur->file_block += this_chunk_blocks;
				block_in_page += this_chunk_blocks;
				cur->mapped_left -= this_chunk_blocks;
			}
		next_block:
			BUG_ON(cur->file_block > cur->end_block);
			if (cur->file_block == cur->end_block)
				break;
		}
		put_page(pg);
		cur->first_page_block = 0;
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
device_initcall(dio_init, 125);

} // namespace

ssize_t __blockdev_direct_IO(int rw, kiocb *iocb, inode *ino, block_device *bdev, const iovec *iov, loff_t offset,
			     unsigned long nr_segs, get_block_t *get_block, dio_iodone_t *end_io,
			     dio_submit_t *submit_hook, int flags)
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
	d->dio_flags = flags;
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

	dio_cursor cur = {};
	cur.io_block_bits = blkbits;
	cur.fs_block_shift = ino->i_blkbits - blkbits;
	cur.file_block = u64(offset) >> blkbits;
	cur.get_block = get_block;
	cur.submit_hook = submit_hook;
	cur.bio_end_block = ~0ull;
	cur.next_disk_block = ~0ull;
	d->end_io = end_io;
	d->dio_inode = ino;
	d->rw = rw;
	d->iocb = iocb;
	d->size_at_start = i_size_read(ino);
	d->refcount = 1;
	if (cur.fs_block_shift)
		cur.pages_estimate = 2;
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		unsigned long addr = reinterpret_cast<unsigned long>(iov[seg].iov_base);
		cur.pages_estimate += int(((addr + iov[seg].iov_len + PAGE_SIZE - 1) / PAGE_SIZE - addr / PAGE_SIZE));
	}

	buffer_head map_bh = {};
	ssize_t retval = 0;
	blk_plug plug;
	blk_start_plug(&plug);
	for (unsigned long seg = 0; seg < nr_segs; seg++) {
		unsigned long user_addr = reinterpret_cast<unsigned long>(iov[seg].iov_base);
		size_t bytes = iov[seg].iov_len;
		cur.request_size += bytes;
		cur.first_page_block = (user_addr & (PAGE_SIZE - 1)) >> blkbits;
		cur.end_block = cur.file_block + (bytes >> blkbits);
		cur.queue_head = cur.queue_tail = 0;
		cur.user_pages_done = 0;
		cur.user_pages_total = 0;
		if (user_addr & (PAGE_SIZE - 1)) {
			cur.user_pages_total++;
			bytes -= PAGE_SIZE - (user_addr & (PAGE_SIZE - 1)) < bytes ? PAGE_SIZE - (user_addr & (PAGE_SIZE - 1))
									 : bytes;
		}
		cur.user_pages_total += int((bytes + PAGE_SIZE - 1) / PAGE_SIZE);
		cur.user_address = user_addr & ~(PAGE_SIZE - 1);
		retval = do_direct_IO(d, &cur, &map_bh);
		d->result += ssize_t(iov[seg].iov_len) -
			     ssize_t((cur.end_block - cur.file_block) << blkbits);
		if (retval) {
			release_queued_pages(d, &cur);
			break;
		}
	}
	/* A hole of a write: the caller writes the rest through the cache. */
	if (retval == -ENOTBLK)
		retval = 0;
	dio_zero_block(d, &cur, true, &map_bh);
	if (cur.pending_page) {
		ssize_t ret2 = dio_send_pending_page(d, &cur, &map_bh);
		if (!retval)
			retval = ret2;
		put_page(cur.pending_page);
		cur.pending_page = nullptr;
	}
	if (cur.bio_in_progress)
		dio_bio_submit(d, &cur);
	blk_finish_plug(&plug);
	release_queued_pages(d, &cur);
	if ((flags & DIO_LOCKING) && rw == READ)
		mutex_unlock(&ino->i_mutex);

	if (d->is_async && !retval && d->result && (rw == READ || size_t(d->result) == cur.request_size))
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
