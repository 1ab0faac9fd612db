/*
 * Buffer heads: the record's cache and accounting, the buffer lock,
 * single-buffer I/O (each one a one-segment bio), its completions, and the
 * dirtying of a buffer and its page.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/buffer_head.h>
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/capability.h>
#include <qarno/genhd.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/syscalls.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>
#include <qarno/writeback.h>
#include <asm/cacheflush.h>
#include "buffer_internal.h"
#include <asm/page.h>

namespace {

kmem_cache *bh_cachep;

/* Live records, and the counter that spaces out the limit check. */
struct {
	// Goes up in alloc_buffer_head and down in free_buffer_head, so it covers records in use, not
	// free ones kept in the slab cache.
	int nr;
	int ratelimit;
} bh_accounting;

// Runs after every allocation and free, but compares the count with the limit only on every 4097th
// call: 4096 calls raise ratelimit from 0 to 4096, and the next one resets it and checks.
// buffer_heads_over_limit can therefore lag behind the real count.
void recalc_bh_state()
{
	if (bh_accounting.ratelimit < 4096) {
		bh_accounting.ratelimit++;
		return;
	}
	bh_accounting.ratelimit = 0;
	buffer_heads_over_limit = (unsigned long)bh_accounting.nr > max_buffer_heads;
}

// The zero return tells the bit-wait code to go on waiting; a nonzero value would end the wait
// early.
int sleep_on_buffer(void *)
{
	io_schedule();
	return 0;
}

/* The end of the device in sectors, 0 when its size is unknown. */
u64 bdev_sectors(const block_device *bdev)
{
	return bdev->bd_inode ? u64(i_size_read(bdev->bd_inode)) >> 9 : 0;
}

/* A bio that runs past the end of the device is cut there; a read gets zeros for the rest. */
void guard_bh_eod(int rw, bio *b, buffer_head *bh)
{
	u64 maxsector = bdev_sectors(bh->b_bdev);
	// An unknown size, a start at or past the end, and a bio that fits are all left alone. The
	// second test also keeps the unsigned subtraction after it from wrapping.
	if (!maxsector || maxsector <= b->bi_sector || maxsector - b->bi_sector >= bio_sectors(b))
		return;
	// With 100 sectors on the device and a 4096-byte bio at sector 96, 4 sectors remain: bytes is
	// 2048 and cut is 2048.
	unsigned bytes = unsigned(maxsector - b->bi_sector) << 9;
	unsigned cut = b->bi_size - bytes;
	b->bi_size = bytes;
	b->bi_io_vec[0].bv_len -= cut;
	if (!(rw & RQ_WRITE)) {
		memset(bh->b_data + bh->b_size - cut, 0, cut);
		flush_dcache_page(bh->b_page);
	}
}

void end_bio_bh_io_sync(bio *b, int err)
{
	buffer_head *bh = static_cast<buffer_head *>(b->bi_private);
	if (err == -EOPNOTSUPP)
		b->bi_flags |= 1u << BIO_EOPNOTSUPP;
	if (bio_flagged(b, BIO_QUIET))
		set_buffer_quiet(bh);
	// The handler may unlock the buffer and drop its reference, so bh must not be touched after
	// this call.
	bh->b_end_io(bh, bio_flagged(b, BIO_UPTODATE));
	bio_put(b);
}

int bdflush_warnings = 5;

/*
 * Thawing takes the super block's umount lock for writing, so the walk's
 * shared hold is let go meanwhile; the walk's count keeps the super block.
 */
void do_thaw_one(super_block *sb, void *)
{
	char b[BDEVNAME_SIZE];
	up_read(&sb->s_umount);
	// Repeats as long as thaw_bdev returns 0, with one warning for each such pass; a nonzero
	// result ends the loop.
	while (sb->s_bdev && !thaw_bdev(sb->s_bdev, sb))
		printk(KERN_WARNING "Emergency Thaw on %s\n", bdevname(sb->s_bdev, b));
	down_read(&sb->s_umount);
}

void do_thaw_all(work_item *work)
{
	iterate_supers(do_thaw_one, nullptr);
	// The item was allocated by emergency_thaw_all, which keeps no pointer to it, so the handler
	// frees it.
	kfree(work);
	printk(KERN_WARNING "Emergency Thaw complete\n");
}

} // namespace

void emergency_thaw_all()
{
	// An atomic allocation does not sleep, and the thaw itself, which takes sleeping locks, is
	// left to the workqueue. If memory is short, no thaw is started.
	work_item *work = static_cast<work_item *>(kmalloc(sizeof(*work), GFP_ATOMIC));
	if (!work)
		return;
	INIT_WORK(work, do_thaw_all);
	schedule_work(work);
}

int buffer_heads_over_limit;
unsigned long max_buffer_heads;

buffer_head *alloc_buffer_head(gfp_t gfp)
{
	buffer_head *bh = static_cast<buffer_head *>(kmem_cache_alloc(bh_cachep, gfp));
	if (!bh)
		return nullptr;
	memset(bh, 0, sizeof(*bh));
	// A zeroed list head is not an empty list; without this, the list_empty check in
	// free_buffer_head would fail.
	INIT_LIST_HEAD(&bh->b_assoc_buffers);
	bh_accounting.nr++;
	recalc_bh_state();
	return bh;
}

void free_buffer_head(buffer_head *bh)
{
	BUG_ON(!list_empty(&bh->b_assoc_buffers));
	kmem_cache_free(bh_cachep, bh);
	bh_accounting.nr--;
	recalc_bh_state();
}

void init_buffer(buffer_head *bh, bh_end_io_t *end_io, void *priv)
{
	bh->b_end_io = end_io;
	bh->b_private = priv;
}

// The offset must lie inside the page, so PAGE_SIZE itself is already refused.
void set_bh_page(buffer_head *bh, page *pg, unsigned long offset)
{
	bh->b_page = pg;
	BUG_ON(offset >= PAGE_SIZE);
	bh->b_data = static_cast<char *>(page_address(pg)) + offset;
}

void __lock_buffer(buffer_head *bh)
{
	out_of_line_wait_on_bit_lock(&bh->b_state, BH_Lock, sleep_on_buffer, TASK_UNINTERRUPTIBLE);
}

void unlock_buffer(buffer_head *bh)
{
	clear_bit_unlock(BH_Lock, &bh->b_state);
	wake_up_bit(&bh->b_state, BH_Lock);
}

// Returns once the lock bit is seen clear but does not take the lock, so another task may lock the
// buffer again at once.
void __wait_on_buffer(buffer_head *bh)
{
	out_of_line_wait_on_bit(&bh->b_state, BH_Lock, sleep_on_buffer, TASK_UNINTERRUPTIBLE);
}

// A return of 1 means the data is valid and the lock is not held; 0 means the caller now owns the
// lock and has to start a read or unlock.
int bh_uptodate_or_lock(buffer_head *bh)
{
	if (buffer_uptodate(bh))
		return 1;
	lock_buffer(bh);
	// Another task may have finished reading the buffer while this one slept on the lock, so the
	// state is tested again.
	if (buffer_uptodate(bh)) {
		unlock_buffer(bh);
		return 1;
	}
	return 0;
}

// The buffer must be locked, mapped and have its completion handler set. The return value reports
// only an unsupported operation; other I/O errors show in the buffer's state once it is unlocked.
int submit_bh(int rw, buffer_head *bh)
{
	BUG_ON(!buffer_locked(bh));
	BUG_ON(!buffer_mapped(bh));
	BUG_ON(!bh->b_end_io);
	BUG_ON(buffer_delay(bh));
	BUG_ON(buffer_unwritten(bh));
	/* Only a rewrite clears an old write error. */
	if (test_set_buffer_req(bh) && (rw & RQ_WRITE))
		clear_buffer_write_io_error(bh);

	// GFP_NOIO keeps the allocation from starting further I/O to reclaim memory while this buffer
	// is locked.
	bio *b = bio_alloc(GFP_NOIO, 1);
	// Converts a block number to 512-byte sectors: block 10 of 4096 bytes starts at sector 80.
	b->bi_sector = bh->b_blocknr * (bh->b_size >> 9);
	b->bi_bdev = bh->b_bdev;
	b->bi_io_vec[0].bv_page = bh->b_page;
	b->bi_io_vec[0].bv_len = bh->b_size;
	b->bi_io_vec[0].bv_offset = bh_offset(bh);
	b->bi_vcnt = 1;
	b->bi_size = bh->b_size;
	b->bi_end_io = end_bio_bh_io_sync;
	b->bi_private = bh;
	guard_bh_eod(rw, b, bh);

	// The completion drops one reference and may run before submit_bio returns; this extra one
	// keeps the bio valid for the flag test below.
	bio_get(b);
	submit_bio(rw, b);
	int ret = bio_flagged(b, BIO_EOPNOTSUPP) ? -EOPNOTSUPP : 0;
	bio_put(b);
	return ret;
}

// Starts I/O without waiting for it and returns no errors. A buffer that someone else has locked
// is skipped, so a caller that needs the result must wait on each buffer and check its state.
void ll_rw_block(int rw, int nr, buffer_head *bhs[])
{
	for (int i = 0; i < nr; i++) {
		buffer_head *bh = bhs[i];
		if (!trylock_buffer(bh))
			continue;
		/*
		 * Only the plain write word writes; any other is a read. A read
		 * carrying the write bit would put stale memory on the disk and
		 * mark it up to date, so it is not started.
		 */
		if (rw == WRITE) {
			if (test_clear_buffer_dirty(bh)) {
				bh->b_end_io = end_buffer_write_sync;
				// This reference belongs to the I/O and is dropped by the completion handler,
				// which also unlocks the buffer.
				get_bh(bh);
				submit_bh(WRITE, bh);
				continue;
			}
		} else if (!buffer_uptodate(bh) && !(rw & RQ_WRITE)) {
			bh->b_end_io = end_buffer_read_sync;
			get_bh(bh);
			submit_bh(rw, bh);
			continue;
		}
		unlock_buffer(bh);
	}
}

// Unlike ll_rw_block, this waits for the lock, so data dirtied while an earlier write was in
// flight still gets written. It does not wait for its own write.
void write_dirty_buffer(buffer_head *bh, int rw)
{
	lock_buffer(bh);
	if (!test_clear_buffer_dirty(bh)) {
		unlock_buffer(bh);
		return;
	}
	bh->b_end_io = end_buffer_write_sync;
	get_bh(bh);
	submit_bh(rw, bh);
}

// The caller needs its own reference, because the one taken for the I/O is gone by the time the
// state is read after the wait. A clean buffer gives 0 without any I/O.
int __sync_dirty_buffer(buffer_head *bh, int rw)
{
	WARN_ON_AT(bh->b_count < 1, "fs/buffer", __LINE__);
	lock_buffer(bh);
	if (!test_clear_buffer_dirty(bh)) {
		unlock_buffer(bh);
		return 0;
	}
	get_bh(bh);
	bh->b_end_io = end_buffer_write_sync;
	int ret = submit_bh(rw, bh);
	wait_on_buffer(bh);
	if (!ret && !buffer_uptodate(bh))
		ret = -EIO;
	return ret;
}

int sync_dirty_buffer(buffer_head *bh) { return __sync_dirty_buffer(bh, WRITE_SYNC); }

// Takes over the caller's lock: it is released here if the data is already valid, otherwise by the
// read completion.
int bh_submit_read(buffer_head *bh)
{
	BUG_ON(!buffer_locked(bh));
	if (buffer_uptodate(bh)) {
		unlock_buffer(bh);
		return 0;
	}
	get_bh(bh);
	bh->b_end_io = end_buffer_read_sync;
	submit_bh(READ, bh);
	wait_on_buffer(bh);
	return buffer_uptodate(bh) ? 0 : -EIO;
}

void end_buffer_read_sync(buffer_head *bh, int uptodate)
{
	if (uptodate)
		set_buffer_uptodate(bh);
	else
		clear_buffer_uptodate(bh);
	// The state is settled before the unlock so that a woken waiter sees the result, and the
	// reference goes last because the unlock still uses the record.
	unlock_buffer(bh);
	put_bh(bh);
}

// A quiet buffer is decided first and so does not use up the rate limit shared by the other
// messages.
bool buffer_error_quiet(buffer_head *bh) { return buffer_quiet(bh) || !__printk_ratelimit("buffer_io_error"); }

void report_lost_write(buffer_head *bh)
{
	char b[BDEVNAME_SIZE];
	if (buffer_error_quiet(bh))
		return;
	buffer_io_error(bh);
	printk(KERN_WARNING "lost page write due to I/O error on %s\n", bdevname(bh->b_bdev, b));
}

void end_buffer_write_sync(buffer_head *bh, int uptodate)
{
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		report_lost_write(bh);
		set_buffer_write_io_error(bh);
		// This is how __sync_dirty_buffer learns of the failure and returns -EIO; the separate
		// write error bit stays until a later write is submitted.
		clear_buffer_uptodate(bh);
	}
	unlock_buffer(bh);
	put_bh(bh);
}

void buffer_io_error(buffer_head *bh)
{
	char b[BDEVNAME_SIZE];
	printk(KERN_ERR "Buffer I/O error on device %s, logical block %Lu\n", bdevname(bh->b_bdev, b),
	       (unsigned long long)bh->b_blocknr);
}

void __set_page_dirty(page *pg, address_space *mapping, int warn)
{
	{
		// Interrupts are off from the mapping test until the tag is set. The inner block ends the
		// guard before the inode is marked.
		guard<irqsave> g;
		/* No tag for a page truncated meanwhile. */
		if (pg->mapping) {
			WARN_ON_ONCE_AT(warn && !PageUptodate(pg), "fs/buffer", __LINE__);
			account_page_dirtied(pg, mapping);
			radix_tree_tag_set(&mapping->page_tree, page_index(pg), PAGECACHE_TAG_DIRTY);
		}
	}
	if (mapping->host)
		__mark_inode_dirty(mapping->host, I_DIRTY_PAGES);
}

void mark_buffer_dirty(buffer_head *bh)
{
	WARN_ON_ONCE_AT(!buffer_uptodate(bh), "fs/buffer", __LINE__);
	/* Already dirty: no atomic operation at all. */
	if (buffer_dirty(bh))
		return;
	// Of several callers that race past the plain test, just one gets through here; the page bit
	// below does the same among buffers that share a page.
	if (test_set_buffer_dirty(bh))
		return;
	page *pg = bh->b_page;
	if (test_and_set_page_bit(pg, PG_dirty))
		return;
	// The warn argument is 0 because one valid buffer can be dirtied while the rest of its page
	// has not been read.
	if (address_space *mapping = page_mapping(pg))
		__set_page_dirty(pg, mapping, 0);
}

void touch_buffer(buffer_head *bh) { mark_page_accessed(bh->b_page); }

void buffer_init()
{
	bh_cachep = kmem_cache_create("buffer_head", sizeof(buffer_head), 0,
				      SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_MEM_SPREAD, nullptr);
	/* Enough records to fill a tenth of the free buffer pages. */
	unsigned long nrpages = nr_free_buffer_pages() * 10 / 100;
	// If a page held 39 records, 100000 free pages would give 10000 pages and a limit of 390000.
	max_buffer_heads = nrpages * (PAGE_SIZE / sizeof(buffer_head));
}

long sys_bdflush(int func, long)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	// The budget of five warnings is shared by all processes, not counted for each one.
	if (bdflush_warnings > 0) {
		bdflush_warnings--;
		printk(KERN_INFO "warning: process `%s' used the obsolete bdflush system call\n", get_current()->comm);
		printk(KERN_INFO "Fix your initscripts?\n");
	}
	// Function 1 ends the calling process; any other value does nothing and reports success.
	if (func == 1)
		do_exit(0);
	return 0;
}
