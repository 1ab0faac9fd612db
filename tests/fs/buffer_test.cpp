/*
 * Buffer heads and the block device's buffer cache, through the RAM
 * queue disk: reads and writes of single buffers to exactly their
 * sectors, the end-of-device cut, errors and their messages, the batch
 * starter, the recent-use table and its references, growing and freeing
 * a device page's buffers, and bdflush.
 */
#include <qarno/ktest.h>
#include <qarno/cred.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include <qarno/workqueue.h>
#include <qarno/writeback.h>
#include <qarno/sched/core.h>
#include "tests/fs/bh_disk.h"
#include "tests/ktest/exit_recorder.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/test_cred.h"

using bhdisk::dev;

namespace {

void fill(buffer_head *bh, unsigned char c) { memset(bh->b_data, c, bh->b_size); }

bool all_bytes(const char *p, unsigned char c, size_t n)
{
	for (size_t k = 0; k < n; k++)
		if ((unsigned char)p[k] != c)
			return false;
	return true;
}

/* One synchronous transfer of the buffer as the sync paths make it: submit_bh's result. */
int transfer(buffer_head *bh, int rw)
{
	lock_buffer(bh);
	bh->b_end_io = rw == WRITE ? end_buffer_write_sync : end_buffer_read_sync;
	get_bh(bh);
	int ret = submit_bh(rw, bh);
	wait_on_buffer(bh);
	return ret;
}

} // namespace

/* Each block comes back with the disk's bytes, mapped and up to date, held by the caller and the recent-use table. */
KTEST(fs_buffer, bread_gives_the_disk_bytes_of_the_block_at_each_size)
{
	static const struct {
		unsigned size;
		u64 block;
	} cases[] = { { 512, 0 }, { 512, 13 }, { 1024, 5 }, { 1024, 31 }, { 4096, 1 }, { 4096, 7 } };
	for (const auto &c : cases) {
		dev disk(64, c.size);
		buffer_head *bh = __bread(disk.bdev(), c.block, c.size);
		KT_ASSERT_NOT_NULL(bh);
		KT_EXPECT_EQ(bh->b_blocknr, c.block);
		KT_EXPECT_EQ(bh->b_size, c.size);
		KT_EXPECT_EQ(bh->b_bdev, disk.bdev());
		KT_EXPECT_TRUE(buffer_uptodate(bh) && buffer_mapped(bh) && buffer_req(bh));
		KT_EXPECT_FALSE(buffer_dirty(bh) || buffer_locked(bh));
		KT_EXPECT_MEMEQ(bh->b_data, disk.bytes(c.block * c.size), c.size);
		KT_EXPECT_EQ(bh->b_count, 2);
		/* Its page is the device's, at the block's index. */
		KT_EXPECT_EQ(bh->b_page->mapping, disk.mapping());
		KT_EXPECT_EQ(bh->b_page->index, (unsigned long)(c.block * c.size / 4096));
		KT_EXPECT_EQ(bh_offset(bh), (unsigned long)(c.block * c.size % 4096));
		/* Read once: the next lookup does no I/O. */
		int seen = disk.d->seen;
		buffer_head *again = __bread(disk.bdev(), c.block, c.size);
		KT_EXPECT_EQ(again, bh);
		KT_EXPECT_EQ(disk.d->seen, seen);
		brelse(again);
		brelse(bh);
		KT_EXPECT_EQ(bh->b_count, 1);
	}
}

/* A dirty buffer goes to exactly its two sectors; a clean one is not written again. */
KTEST(fs_buffer, a_dirty_buffer_is_written_to_exactly_its_sectors)
{
	dev disk(64, 1024);
	buffer_head *bh = __bread(disk.bdev(), 3, 1024);
	KT_ASSERT_NOT_NULL(bh);
	fill(bh, 0xEE);
	mark_buffer_dirty(bh);
	KT_EXPECT_TRUE(buffer_dirty(bh));
	KT_EXPECT_TRUE(PageDirty(bh->b_page));
	KT_EXPECT_TRUE(mapping_tagged(disk.mapping(), PAGECACHE_TAG_DIRTY));
	KT_EXPECT_EQ(sync_dirty_buffer(bh), 0);
	KT_EXPECT_FALSE(buffer_dirty(bh) || buffer_locked(bh));
	KT_EXPECT_TRUE(all_bytes(disk.bytes(3072), 0xEE, 1024));
	KT_EXPECT_EQ((unsigned char)*disk.bytes(3071), bhdisk::pattern(3071));
	KT_EXPECT_EQ((unsigned char)*disk.bytes(4096), bhdisk::pattern(4096));
	KT_EXPECT_EQ(disk.d->gd.part0.dkstats.sectors[1], 2ul);
	int seen = disk.d->seen;
	KT_EXPECT_EQ(sync_dirty_buffer(bh), 0);
	KT_EXPECT_EQ(disk.d->seen, seen);
	brelse(bh);
}

/* Dirtying a buffer that was never read warns once per boot and still dirties it. */
KTEST(fs_buffer, dirtying_a_buffer_not_up_to_date_warns_once)
{
	kt_expect_warning("mark_buffer_dirty");
	dev disk(64, 1024);
	buffer_head *a = __getblk(disk.bdev(), 9, 1024), *b = __getblk(disk.bdev(), 10, 1024);
	u64 mark = ring_mark();
	mark_buffer_dirty(a);
	mark_buffer_dirty(b);
	KT_EXPECT_EQ(logged_times(mark, "WARNING: at /usr/src/kernel/fs/buffer:"), 1);
	KT_EXPECT_TRUE(buffer_dirty(a) && buffer_dirty(b));
	clear_buffer_dirty(a);
	clear_buffer_dirty(b);
	brelse(a);
	brelse(b);
}

/* Only a rewrite (requested before) clears an old write error. */
KTEST(fs_buffer, a_write_error_is_cleared_only_by_a_rewrite)
{
	static const struct {
		bool requested;
		int rw;
		bool error_after;
	} cases[] = { { false, WRITE, true }, { true, READ, true }, { true, WRITE, false } };
	for (const auto &c : cases) {
		dev disk(64, 1024);
		buffer_head *bh = __getblk(disk.bdev(), 2, 1024);
		set_buffer_uptodate(bh);
		set_buffer_write_io_error(bh);
		if (c.requested)
			set_buffer_req(bh);
		KT_EXPECT_EQ(transfer(bh, c.rw), 0);
		KT_EXPECT_EQ(buffer_write_io_error(bh), c.error_after);
		KT_EXPECT_TRUE(buffer_req(bh));
		brelse(bh);
	}
}

/* A 4096-byte block whose last 1024 bytes lie past the device's end moves only 3072 bytes; a read gets zeros after. */
KTEST(fs_buffer, a_buffer_past_the_end_of_the_device_is_cut_there)
{
	dev disk(14, 4096);
	page *pg = alloc_page(GFP_KERNEL);
	memset(page_address(pg), 0xAA, PAGE_SIZE);
	buffer_head *bh = alloc_buffer_head(GFP_KERNEL);
	KT_ASSERT_NOT_NULL(bh);
	set_bh_page(bh, pg, 0);
	bh->b_size = 4096;
	bh->b_bdev = disk.bdev();
	bh->b_blocknr = 1;
	set_buffer_mapped(bh);

	KT_EXPECT_EQ(transfer(bh, READ), 0);
	KT_EXPECT_TRUE(buffer_uptodate(bh));
	KT_EXPECT_MEMEQ(bh->b_data, disk.bytes(4096), 3072);
	KT_EXPECT_TRUE(all_bytes(bh->b_data + 3072, 0, 1024));
	KT_EXPECT_EQ(disk.d->gd.part0.dkstats.sectors[0], 6ul);

	fill(bh, 0x5C);
	KT_EXPECT_EQ(transfer(bh, WRITE), 0);
	KT_EXPECT_TRUE(buffer_uptodate(bh));
	KT_EXPECT_TRUE(all_bytes(disk.bytes(4096), 0x5C, 3072));
	KT_EXPECT_EQ(disk.d->gd.part0.dkstats.sectors[1], 6ul);
	KT_EXPECT_EQ(bh->b_count, 0);
	/* A block that starts at the end goes down whole, and the queue refuses it. */
	bh->b_blocknr = 2;
	clear_buffer_uptodate(bh);
	KT_EXPECT_EQ(transfer(bh, READ), 0);
	KT_EXPECT_FALSE(buffer_uptodate(bh));
	KT_EXPECT_EQ(disk.d->seen, 2);
	free_buffer_head(bh);
	__free_page(pg);
}

/* A failed write reports the block on the device's name, loses up to date and keeps the error; a quiet one reports nothing. */
KTEST(fs_buffer, a_failed_write_gives_the_messages_and_the_buffer_state)
{
	dev disk(16, 1024, false); /* unbounded: block 100 lies past the disk's memory */
	buffer_head *bh = __getblk(disk.bdev(), 100, 1024);
	KT_ASSERT_NOT_NULL(bh);
	KT_EXPECT_TRUE(buffer_mapped(bh));
	fill(bh, 1);
	set_buffer_uptodate(bh);
	mark_buffer_dirty(bh);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(sync_dirty_buffer(bh), -EIO);
	KT_EXPECT_EQ(logged_times(mark, "Buffer I/O error on device ramq, logical block 100\n"
					"lost page write due to I/O error on ramq\n"), 1);
	KT_EXPECT_TRUE(buffer_write_io_error(bh));
	KT_EXPECT_FALSE(buffer_uptodate(bh) || buffer_locked(bh) || buffer_dirty(bh));
	KT_EXPECT_EQ(bh->b_count, 2);

	/* A read fails silently: the cache keeps the buffer, the caller gets none. */
	mark = ring_mark();
	KT_EXPECT_NULL(__bread(disk.bdev(), 100, 1024));
	KT_EXPECT_EQ(logged_times(mark, "Buffer I/O error"), 0);
	KT_EXPECT_EQ(bh->b_count, 2);

	set_buffer_quiet(bh);
	set_buffer_uptodate(bh);
	mark_buffer_dirty(bh);
	mark = ring_mark();
	KT_EXPECT_EQ(sync_dirty_buffer(bh), -EIO);
	KT_EXPECT_EQ(logged_times(mark, "Buffer I/O error"), 0);
	brelse(bh);
}

/* An operation the device does not support comes back as -EOPNOTSUPP, not as a plain I/O error. */
KTEST(fs_buffer, a_refused_operation_is_reported_as_not_supported)
{
	dev disk(16, 1024);
	buffer_head *bh = __bread(disk.bdev(), 3, 1024);
	KT_ASSERT_NOT_NULL(bh);
	fill(bh, 0x5A);
	mark_buffer_dirty(bh);
	int seen = disk.d->seen;
	KT_EXPECT_EQ(__sync_dirty_buffer(bh, WRITE | RQ_DISCARD), -EOPNOTSUPP);
	KT_EXPECT_EQ(disk.d->seen, seen);
	KT_EXPECT_EQ((unsigned char)*disk.bytes(3072), bhdisk::pattern(3072));
	KT_EXPECT_FALSE(buffer_locked(bh) || buffer_uptodate(bh));
	KT_EXPECT_EQ(bh->b_count, 2);
	lock_buffer(bh);
	bh->b_end_io = end_buffer_read_sync;
	get_bh(bh);
	KT_EXPECT_EQ(submit_bh(READ | RQ_DISCARD, bh), -EOPNOTSUPP);
	KT_EXPECT_FALSE(buffer_locked(bh));
	brelse(bh);
}

/*
 * The batch starter leaves a locked buffer alone; only the plain write
 * word writes a dirty buffer, any other word is a read, and a read with
 * the write bit is never started on a buffer that is not up to date.
 */
KTEST(fs_buffer, ll_rw_block_skips_locked_buffers_and_writes_only_dirty_ones)
{
	dev disk(64, 1024);
	buffer_head *locked = __getblk(disk.bdev(), 1, 1024), *dirty = __getblk(disk.bdev(), 2, 1024),
		    *stale = __getblk(disk.bdev(), 3, 1024);
	lock_buffer(locked);
	fill(dirty, 0x33);
	set_buffer_uptodate(dirty);
	mark_buffer_dirty(dirty);

	ll_rw_block(READ, 1, &locked);
	KT_EXPECT_EQ(disk.d->seen, 0);
	KT_EXPECT_TRUE(buffer_locked(locked));
	KT_EXPECT_FALSE(buffer_uptodate(locked));
	unlock_buffer(locked);

	/* The synchronous write word is not the plain one: a dirty, up-to-date buffer is merely unlocked. */
	ll_rw_block(WRITE_SYNC, 1, &dirty);
	KT_EXPECT_EQ(disk.d->seen, 0);
	KT_EXPECT_TRUE(buffer_dirty(dirty));
	KT_EXPECT_FALSE(buffer_locked(dirty));
	ll_rw_block(WRITE, 1, &dirty);
	KT_EXPECT_EQ(disk.d->seen, 1);
	KT_EXPECT_TRUE(all_bytes(disk.bytes(2048), 0x33, 1024));
	KT_EXPECT_FALSE(buffer_dirty(dirty) || buffer_locked(dirty));

	/* Not up to date: a read with the write bit is not started, and its memory must not reach the disk. */
	ll_rw_block(WRITE_SYNC, 1, &stale);
	KT_EXPECT_EQ(disk.d->seen, 1);
	KT_EXPECT_FALSE(buffer_uptodate(stale) || buffer_locked(stale));
	KT_EXPECT_EQ((unsigned char)*disk.bytes(3072), bhdisk::pattern(3072));

	ll_rw_block(READ, 1, &stale);
	KT_EXPECT_EQ(disk.d->seen, 2);
	KT_EXPECT_TRUE(buffer_uptodate(stale));
	KT_EXPECT_MEMEQ(stale->b_data, disk.bytes(3072), 1024);
	brelse(locked);
	brelse(dirty);
	brelse(stale);
}

/* The caller-driven read: a buffer not up to date comes back locked for it, then read and unlocked. */
KTEST(fs_buffer, a_locked_read_and_the_boundary_write)
{
	dev disk(64, 1024);
	buffer_head *bh = __getblk(disk.bdev(), 6, 1024);
	KT_EXPECT_EQ(bh_uptodate_or_lock(bh), 0);
	KT_EXPECT_TRUE(buffer_locked(bh));
	KT_EXPECT_EQ(bh_submit_read(bh), 0);
	KT_EXPECT_TRUE(buffer_uptodate(bh) && !buffer_locked(bh));
	KT_EXPECT_MEMEQ(bh->b_data, disk.bytes(6144), 1024);
	KT_EXPECT_EQ(bh_uptodate_or_lock(bh), 1);
	KT_EXPECT_FALSE(buffer_locked(bh));

	/* At a boundary block the next one, when cached and dirty, is written; references stay as they were. */
	fill(bh, 0x42);
	mark_buffer_dirty(bh);
	int count = bh->b_count;
	write_boundary_block(disk.bdev(), 4, 1024); /* block 5: not cached */
	KT_EXPECT_TRUE(buffer_dirty(bh));
	KT_EXPECT_EQ(disk.d->seen, 1);
	write_boundary_block(disk.bdev(), 5, 1024);
	KT_EXPECT_EQ(bh->b_count, count);
	KT_EXPECT_FALSE(buffer_dirty(bh));
	KT_EXPECT_TRUE(all_bytes(disk.bytes(6144), 0x42, 1024));
	brelse(bh);
}

/*
 * The table of recent lookups keeps the 8 newest, newest first, each with
 * a reference: a hit moves to the front, the ninth buffer evicts the
 * oldest, which comes back from the page cache to the front.
 */
KTEST(fs_buffer, the_recent_lookup_table_keeps_eight_buffers_newest_first)
{
	dev disk(64, 1024);
	buffer_head *b[10];
	for (int k = 0; k < 8; k++) {
		b[k] = __bread(disk.bdev(), u64(k), 1024);
		brelse(b[k]);
	}
	for (int k = 0; k < 8; k++)
		KT_EXPECT_EQ(b[k]->b_count, 1);
	/* A hit on block 0 makes it the newest: block 1 is the oldest now. */
	KT_EXPECT_EQ(__find_get_block(disk.bdev(), 0, 1024), b[0]);
	brelse(b[0]);
	b[8] = __bread(disk.bdev(), 8, 1024);
	brelse(b[8]);
	KT_EXPECT_EQ(b[1]->b_count, 0);
	KT_EXPECT_EQ(b[0]->b_count, 1);
	KT_EXPECT_EQ(b[8]->b_count, 1);
	/* Block 1 again: from the page cache, to the front; block 2 drops out. */
	KT_EXPECT_EQ(__find_get_block(disk.bdev(), 1, 1024), b[1]);
	KT_EXPECT_EQ(b[1]->b_count, 2);
	KT_EXPECT_EQ(b[2]->b_count, 0);
	/* Looking up the front entry changes nothing else. */
	KT_EXPECT_EQ(__find_get_block(disk.bdev(), 1, 1024), b[1]);
	KT_EXPECT_EQ(b[1]->b_count, 3);
	KT_EXPECT_EQ(b[3]->b_count, 1);
	brelse(b[1]);
	brelse(b[1]);
	/* Another size of the same block is another buffer: no hit. */
	KT_EXPECT_NULL(__find_get_block(disk.bdev(), 1, 2048));
	/* Emptying the table drops every reference it held. */
	invalidate_bh_lrus();
	for (int k = 0; k < 9; k++)
		KT_EXPECT_EQ(b[k]->b_count, 0);
}

/*
 * A device page whose buffers are all mapped but none to the block looked
 * for is inconsistent, and says so; a page with unmapped buffers (the end
 * of the device falls inside it) stays silent.
 */
KTEST(fs_buffer, a_lookup_that_misses_on_a_fully_mapped_page_reports_it)
{
	static const struct {
		unsigned nr_sectors;
		int reports;
	} cases[] = { { 64, 1 }, { 6, 0 } };
	for (const auto &c : cases) {
		dev disk(c.nr_sectors, 1024);
		buffer_head *bh = __getblk(disk.bdev(), 1, 1024);
		KT_ASSERT_NOT_NULL(bh);
		brelse(bh);
		invalidate_bh_lrus();
		bh->b_blocknr = 99;
		u64 mark = ring_mark();
		KT_EXPECT_NULL(__find_get_block(disk.bdev(), 1, 1024));
		KT_EXPECT_EQ(logged_times(mark, "__find_get_block_slow() failed. block=1, b_blocknr=0\n"
						"b_state=0x00000020, b_size=1024\n"
						"device ramq blocksize: 1024\n"),
			     c.reports);
		KT_EXPECT_EQ(logged_times(mark, "__find_get_block_slow"), c.reports);
		bh->b_blocknr = 1;
	}
}

/* Sizes that are no multiple of the logical block size or outside 512-4096 give the two lines and no buffer. */
KTEST(fs_buffer, getblk_refuses_invalid_sizes)
{
	static const struct {
		unsigned size;
		unsigned short logical;
		const char *text;
	} cases[] = {
		{ 768, 512, "getblk(): invalid block size 768 requested\nlogical block size: 512\n" },
		{ 8192, 512, "getblk(): invalid block size 8192 requested\nlogical block size: 512\n" },
		{ 256, 512, "getblk(): invalid block size 256 requested\nlogical block size: 512\n" },
		{ 512, 2048, "getblk(): invalid block size 512 requested\nlogical block size: 2048\n" },
		/* Multiples of the logical size, but not a power of two: no page holds whole buffers of them. */
		{ 1536, 512, "getblk(): invalid block size 1536 requested\nlogical block size: 512\n" },
		{ 3072, 1024, "getblk(): invalid block size 3072 requested\nlogical block size: 1024\n" },
	};
	for (const auto &c : cases) {
		dev disk(64, 4096);
		disk.d->q->limits.logical_block_size = c.logical;
		u64 mark = ring_mark();
		KT_EXPECT_NULL(__getblk(disk.bdev(), 0, c.size));
		KT_EXPECT_EQ(logged_times(mark, c.text), 1);
		KT_EXPECT_EQ(disk.mapping()->nrpages, 0ul);
	}
}

/* The end of a device of known size bounds the blocks; an unknown size bounds nothing but the page index. */
KTEST(fs_buffer, getblk_stops_at_the_end_of_the_device)
{
	{
		dev disk(16, 1024);
		buffer_head *last = __getblk(disk.bdev(), 7, 1024);
		KT_EXPECT_NOT_NULL(last);
		brelse(last);
		u64 mark = ring_mark();
		KT_EXPECT_NULL(__getblk(disk.bdev(), 8, 1024));
		KT_EXPECT_EQ(logged_times(mark, "block"), 0);
	}
	{
		dev disk(16, 1024, false);
		buffer_head *far = __getblk(disk.bdev(), 100, 1024);
		KT_ASSERT_NOT_NULL(far);
		KT_EXPECT_TRUE(buffer_mapped(far));
		brelse(far);
		u64 mark = ring_mark();
		KT_EXPECT_NULL(__getblk(disk.bdev(), 1ull << 32, 4096));
		KT_EXPECT_EQ(logged_times(mark, "grow_buffers: requested out-of-range block 4294967296 for device ramq\n"), 1);
	}
}

/* A block of another size on a page frees the idle buffers there and puts buffers of the new size in. */
KTEST(fs_buffer, getblk_of_another_size_replaces_the_idle_buffers_of_a_page)
{
	dev disk(64, 4096);
	buffer_head *big = __bread(disk.bdev(), 0, 4096);
	KT_ASSERT_NOT_NULL(big);
	page *pg = big->b_page;
	brelse(big);
	invalidate_bh_lrus();
	buffer_head *small = __bread(disk.bdev(), 1, 1024);
	KT_ASSERT_NOT_NULL(small);
	KT_EXPECT_EQ(small->b_page, pg);
	buffer_head *r[8];
	KT_EXPECT_EQ(bhdisk::ring(pg, r), 4);
	for (int k = 0; k < 4; k++) {
		KT_EXPECT_EQ(r[k]->b_size, 1024u);
		KT_EXPECT_EQ(r[k]->b_blocknr, u64(k));
		KT_EXPECT_EQ(bh_offset(r[k]), 1024ul * k);
	}
	KT_EXPECT_EQ(r[1], small);
	KT_EXPECT_MEMEQ(small->b_data, disk.bytes(1024), 1024);
	brelse(small);

	/* Only the recent-use table still holds the old buffer: it lets go rather than the lookup retrying forever. */
	buffer_head *again = __bread(disk.bdev(), 0, 4096);
	KT_ASSERT_NOT_NULL(again);
	KT_EXPECT_EQ(again->b_page, pg);
	KT_EXPECT_EQ(bhdisk::ring(pg, r), 1);
	KT_EXPECT_MEMEQ(again->b_data, disk.bytes(0), 4096);
	brelse(again);
}

/* Releasing a buffer nobody holds warns and leaves the count at zero. */
KTEST(fs_buffer, brelse_of_a_free_buffer_warns_and_changes_nothing)
{
	kt_expect_warning("fs/buffer");
	dev disk(64, 1024);
	buffer_head *bh = __getblk(disk.bdev(), 0, 1024);
	invalidate_bh_lrus();
	brelse(bh);
	KT_EXPECT_EQ(bh->b_count, 0);
	u64 mark = ring_mark();
	brelse(bh);
	KT_EXPECT_EQ(logged_times(mark, "WARNING: at /usr/src/kernel/fs/buffer:"), 1);
	KT_EXPECT_EQ(logged_times(mark, "VFS: brelse: Trying to free free buffer\n"), 1);
	KT_EXPECT_EQ(bh->b_count, 0);
}

/* A cached block given to a file is forgotten: clean, and never written from the cache. */
KTEST(fs_buffer, unmap_underlying_metadata_leaves_the_cached_block_clean)
{
	dev disk(64, 1024);
	buffer_head *bh = __bread(disk.bdev(), 4, 1024);
	fill(bh, 0x77);
	mark_buffer_dirty(bh);
	brelse(bh);
	int seen = disk.d->seen;
	unmap_underlying_metadata(disk.bdev(), 4);
	KT_EXPECT_FALSE(buffer_dirty(bh) || buffer_req(bh));
	KT_EXPECT_EQ(bh->b_count, 1);
	KT_EXPECT_EQ(sync_dirty_buffer(bh), 0);
	KT_EXPECT_EQ(disk.d->seen, seen);
	KT_EXPECT_EQ((unsigned char)*disk.bytes(4096), bhdisk::pattern(4096));
	/* A forgotten buffer is not written either, and leaves no reference. */
	bh = __bread(disk.bdev(), 5, 1024);
	mark_buffer_dirty(bh);
	invalidate_bh_lrus();
	__bforget(bh);
	KT_EXPECT_FALSE(buffer_dirty(bh));
	KT_EXPECT_EQ(bh->b_count, 0);
}

/* A page keeps its buffers while one is referenced, dirty or locked; an idle ring goes with its page reference. */
KTEST(fs_buffer, try_to_free_buffers_refuses_busy_buffers)
{
	kt_expect_warning("__set_page_dirty");
	enum { REFERENCED, DIRTY, LOCKED, IDLE };
	for (int c = REFERENCED; c <= IDLE; c++) {
		dev disk(64, 1024);
		buffer_head *bh = __bread(disk.bdev(), 2, 1024);
		page *pg = bh->b_page;
		invalidate_bh_lrus();
		if (c != REFERENCED)
			brelse(bh);
		if (c == DIRTY)
			mark_buffer_dirty(bh);
		if (c == LOCKED)
			lock_buffer(bh);
		if (c == IDLE) {
			/* The page is dirty; its buffers are clean; one carries an old write error. */
			set_page_dirty(pg);
			buffer_head *r[8];
			for (int k = 0, n = bhdisk::ring(pg, r); k < n; k++)
				clear_buffer_dirty(r[k]);
			set_buffer_write_io_error(bh);
		}
		int count = pg->_count;
		lock_page(pg);
		KT_EXPECT_EQ(try_to_free_buffers(pg), c == IDLE ? 1 : 0);
		unlock_page(pg);
		if (c != IDLE) {
			KT_EXPECT_TRUE(page_has_buffers(pg));
			KT_EXPECT_EQ(page_buffers(pg)->b_this_page->b_this_page, bh);
			KT_EXPECT_EQ(pg->_count, count);
		} else {
			KT_EXPECT_FALSE(page_has_buffers(pg));
			KT_EXPECT_EQ(pg->private_, 0ul);
			KT_EXPECT_EQ(pg->_count, count - 1);
			KT_EXPECT_FALSE(PageDirty(pg));
			KT_EXPECT_TRUE(test_bit(AS_EIO, &disk.mapping()->flags));
		}
		if (c == REFERENCED)
			brelse(bh);
		if (c == DIRTY)
			clear_buffer_dirty(bh);
		if (c == LOCKED)
			unlock_buffer(bh);
	}
}

/* Dropping a device's clean cached pages goes through their buffers: the recent-use table's references keep the page. */
KTEST(fs_buffer, dropping_clean_device_pages_waits_for_the_recent_use_table)
{
	dev disk(64, 1024);
	buffer_head *bh = __bread(disk.bdev(), 5, 1024);
	KT_ASSERT_NOT_NULL(bh);
	page *pg = bh->b_page;
	brelse(bh);
	KT_EXPECT_EQ(invalidate_mapping_pages(disk.mapping(), 0, ~0ul), 0ul);
	KT_EXPECT_EQ(disk.mapping()->nrpages, 1ul);
	KT_EXPECT_TRUE(page_has_buffers(pg));
	invalidate_bh_lrus();
	KT_EXPECT_EQ(invalidate_mapping_pages(disk.mapping(), 0, ~0ul), 1ul);
	KT_EXPECT_EQ(disk.mapping()->nrpages, 0ul);
	KT_EXPECT_NULL(__find_get_block(disk.bdev(), 5, 1024));
}

namespace {

int call_bdflush(void *func)
{
	sys_bdflush(int(long(func)), 0);
	return 7;
}

} // namespace

/* bdflush: refused without the administrator's capability; the first 5 permitted calls say it is obsolete; func 1 ends the caller. */
KTEST(fs_buffer, bdflush_answers)
{
	char line[160];
	snprintf(line, sizeof(line),
		 "warning: process `%s' used the obsolete bdflush system call\nFix your initscripts?\n",
		 get_current()->comm);
	u64 mark = ring_mark();
	u32 saved = test_cred().cap_effective.cap[0];
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN);
	KT_EXPECT_EQ(sys_bdflush(1, 0), -(long)EPERM);
	test_cred().cap_effective.cap[0] = saved;
	KT_EXPECT_EQ(logged_times(mark, "bdflush"), 0);

	for (int k = 0; k < 5; k++)
		KT_EXPECT_EQ(sys_bdflush(2 + k, 12345), 0l);
	KT_EXPECT_EQ(logged_times(mark, line), 5);
	KT_EXPECT_EQ(sys_bdflush(0, 0), 0l);
	KT_EXPECT_EQ(logged_times(mark, "bdflush"), 5);

	int exits = nr_task_exits;
	task_struct *t = kthread_create(call_bdflush, (void *)1l, "bdflush-caller");
	KT_ASSERT_NOT_NULL(t);
	wake_up_process(t);
	for (int k = 0; k < 100 && nr_task_exits == exits; k++)
		schedule_timeout_uninterruptible(1);
	KT_EXPECT_EQ(nr_task_exits, exits + 1);
	KT_EXPECT_EQ(last_exit_code, 0l);
	KT_EXPECT_EQ(logged_times(mark, "bdflush"), 5);
}

/* Read-ahead of a block starts the read without waiting, as read-ahead, and keeps no reference of its own. */
KTEST(fs_buffer, breadahead_starts_a_read_and_does_not_wait)
{
	dev disk(64, 1024, true, ramq::HOLD);
	__breadahead(disk.bdev(), 3, 1024);
	KT_ASSERT_EQ(disk.d->nr_held, 1);
	/* A read-ahead request may fail fast. */
	KT_EXPECT_EQ(disk.d->held[0]->cmd_flags & RQ_FAILFAST_MASK, RQ_FAILFAST_MASK);
	KT_EXPECT_FALSE(disk.d->held[0]->cmd_flags & RQ_WRITE);
	KT_EXPECT_EQ(disk.d->seen_sector[0], 6ull);
	buffer_head *bh = __find_get_block(disk.bdev(), 3, 1024);
	KT_ASSERT_NOT_NULL(bh);
	KT_EXPECT_TRUE(buffer_locked(bh));
	/* Ours, the table's and the read's. */
	KT_EXPECT_EQ(bh->b_count, 3);
	bhdisk::end_held(disk, 0);
	KT_EXPECT_TRUE(buffer_uptodate(bh) && !buffer_locked(bh));
	KT_EXPECT_EQ(bh->b_count, 2);
	KT_EXPECT_MEMEQ(bh->b_data, disk.bytes(3072), 1024);
	brelse(bh);
}

/* The over-limit flag follows the live count only at every 4097th allocation or free. */
KTEST(fs_buffer, the_over_limit_flag_is_recomputed_every_4097th_change)
{
	unsigned long saved = max_buffer_heads;
	buffer_head *held = alloc_buffer_head(GFP_KERNEL), *b = nullptr;
	auto change = [&b] {
		if (b) {
			free_buffer_head(b);
			b = nullptr;
		} else {
			b = alloc_buffer_head(GFP_KERNEL);
		}
	};
	/* Over a limit of 0: the flag rises at the next recomputation. */
	max_buffer_heads = 0;
	for (int n = 0; !buffer_heads_over_limit && n < 5000; n++)
		change();
	KT_ASSERT_EQ(buffer_heads_over_limit, 1);
	/* Far below the limit now: the flag stays up until the next one, 4097 changes on. */
	max_buffer_heads = ~0ul;
	int n = 0;
	for (; buffer_heads_over_limit && n < 5000; n++)
		change();
	KT_EXPECT_EQ(n, 4097);
	max_buffer_heads = saved;
	if (b)
		free_buffer_head(b);
	free_buffer_head(held);
}

/* The emergency thaw runs from the system workqueue; with nothing frozen it only reports that it is done. */
KTEST(fs_buffer, emergency_thaw_reports_completion)
{
	u64 mark = ring_mark();
	emergency_thaw_all();
	KT_EXPECT_EQ(logged_times(mark, "Emergency Thaw"), 0);
	flush_workqueue(system_wq);
	KT_EXPECT_EQ(logged_times(mark, "Emergency Thaw complete\n"), 1);
	KT_EXPECT_EQ(logged_times(mark, "Emergency Thaw on"), 0);
}

/* A block file system in a module reaches its metadata blocks, and ties them to its inodes, through these. */
KTEST(fs_buffer, the_cache_and_the_tied_buffers_are_offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(__find_get_block), OFFERED(__getblk), OFFERED(__bread), OFFERED(__breadahead), OFFERED(__brelse),
		OFFERED(__bforget), OFFERED(invalidate_bh_lrus), OFFERED(unmap_underlying_metadata),
		OFFERED(write_boundary_block), OFFERED(mark_buffer_dirty_inode), OFFERED(sync_mapping_buffers),
		OFFERED(invalidate_inode_buffers), OFFERED(remove_inode_buffers),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
