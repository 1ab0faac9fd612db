/* The host-file disk through the block layer and the buffer cache. */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/pagemap.h>
#include <qarno/string.h>
#include "sim/timers.h"
#include "tests/block/sim_disk.h"
#include "tests/ktest/log_text.h"

namespace {

// The sector term is needed because 512 * 13 is a multiple of 256: without it each sector would
// hold the same bytes. With it, pattern(0, 1) is 1 and pattern(512, 1) is 2, so data that lands
// one sector off is noticed.
unsigned char pattern(u64 off, int seed) { return (unsigned char)(off * 13 + (off >> 9) + seed); }

// off is the offset the pattern is computed for, not an index into p, so one block can be checked
// later in smaller pieces.
void fill(char *p, size_t n, u64 off, int seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = char(pattern(off + i, seed));
}

bool matches(const char *p, size_t n, u64 off, int seed)
{
	// The cast matters where char is signed: a byte of 0x80 or more would turn negative and never
	// equal the unsigned pattern.
	for (size_t i = 0; i < n; i++)
		if ((unsigned char)p[i] != pattern(off + i, seed))
			return false;
	return true;
}

// Shared by the tests of this file; each fills it or reads into it before relying on its contents.
char host_buf[4096];

} // namespace

KTEST(sim_disk, buffer_writes_reach_the_file_and_file_bytes_are_read)
{
	simdt::disk t(nullptr, 2048);
	KT_ASSERT_NOT_NULL(t.bdev);
	// __getblk does not read the medium, so the test fills the whole block and marks it uptodate
	// itself before dirtying it.
	buffer_head *bh = __getblk(t.bdev, 3, 4096);
	KT_ASSERT_NOT_NULL(bh);
	fill(bh->b_data, 4096, 3 * 4096, 1);
	set_buffer_uptodate(bh);
	mark_buffer_dirty(bh);
	KT_EXPECT_EQ(sync_dirty_buffer(bh), 0);
	brelse(bh);
	KT_ASSERT_EQ(simdt::host_read(t.file, host_buf, 4096, 3 * 4096), 4096);
	KT_EXPECT_TRUE(matches(host_buf, 4096, 3 * 4096, 1));
	/* The write was one request of the block's 8 sectors. */
	KT_ASSERT_EQ(t.d->seen, 1);
	// Block 3 of 4096 bytes starts at sector 3 * 8 = 24.
	KT_EXPECT_EQ(t.d->log[0].sector, 24u);
	KT_EXPECT_EQ(t.d->log[0].sectors, 8u);
	KT_EXPECT_TRUE(t.d->log[0].flags & RQ_WRITE);

	fill(host_buf, 4096, 5 * 4096, 2);
	// Written behind the cache's back. Block 5 has not been touched through the cache yet, so
	// __bread has to fetch it from the disk, as the second logged request, at sector 5 * 8 = 40.
	KT_ASSERT_EQ(host::pwrite(t.file.fd, host_buf, 4096, 5 * 4096), 4096);
	bh = __bread(t.bdev, 5, 4096);
	KT_ASSERT_NOT_NULL(bh);
	KT_EXPECT_TRUE(matches(bh->b_data, 4096, 5 * 4096, 2));
	brelse(bh);
	KT_EXPECT_EQ(t.d->log[1].sector, 40u);
	KT_EXPECT_FALSE(t.d->log[1].flags & RQ_WRITE);
}

/* Tables made by sfdisk and by fdisk on 4096-byte blocks, read from the medium at adding. */
KTEST(sim_disk, a_table_made_by_a_host_tool_is_seen_as_its_partitions)
{
	static const part_image *const images[] = { &part_img_mbr, &part_img_mbr4k };
	for (const part_image *img : images) {
		// With 0 sectors the scratch file takes the image's own size, and the capacity expected
		// below is that size.
		simdt::disk t(img, 0);
		KT_ASSERT_NOT_NULL(t.bdev);
		KT_EXPECT_EQ(get_capacity(t.d->gd), img->sectors);
		KT_EXPECT_EQ(t.d->q->limits.logical_block_size, img->block_size);
		// An entry of type "5" is expected to be as long as one logical block but at least two
		// sectors: 2 for 512-byte blocks, 8 for 4096-byte ones.
		for (u32 i = 0; i < img->entries; i++) {
			const part_image_entry &e = img->entry[i];
			hd_struct *part = disk_get_part(t.d->gd, e.slot);
			KT_ASSERT_NOT_NULL(part);
			KT_EXPECT_EQ(part->start_sect, e.start);
			/* Of an extended partition only its boot record is kept. */
			KT_EXPECT_EQ(part->nr_sects, !strcmp(e.type, "5") ? max(img->block_size / 512, 2u) : e.size);
			// Gives back the reference disk_get_part took; the null result for slot 3 below has
			// none to return.
			disk_put_part(part);
		}
		hd_struct *none = disk_get_part(t.d->gd, 3);
		KT_EXPECT_NULL(none);
	}
}

namespace {

// Passed as the tune argument of simdt::disk, which calls it before the disk is added, so the
// queue is set up with these flags.
void flush_and_fua(sim::disk_config &cfg) { cfg.flush = RQ_FLUSH | RQ_FUA; }

} // namespace

/*
 * The queue's announced flags decide what a flushing write brings the
 * disk: a cache flush first and the data with forced unit access, or the
 * bare data.
 */
KTEST(sim_disk, flush_and_fua_reach_the_disk_only_when_announced)
{
	static const struct {
		void (*tune)(sim::disk_config &);
		int seen;
		u32 data_flags;
	} cases[] = {
		{ flush_and_fua, 2, RQ_FUA },
		{ nullptr, 1, 0 },
	};
	for (const auto &c : cases) {
		simdt::disk t(nullptr, 2048, 4096, c.tune);
		KT_ASSERT_NOT_NULL(t.bdev);
		buffer_head *bh = __getblk(t.bdev, 1, 4096);
		fill(bh->b_data, 4096, 4096, 3);
		set_buffer_uptodate(bh);
		mark_buffer_dirty(bh);
		// Both cases issue the same write; only the disk's announced flags differ.
		KT_EXPECT_EQ(__sync_dirty_buffer(bh, WRITE_FLUSH | RQ_FUA), 0);
		brelse(bh);
		KT_ASSERT_EQ(t.d->seen, c.seen);
		// The flush comes as a request of its own, without sectors, ahead of the data.
		if (c.seen == 2) {
			KT_EXPECT_EQ(t.d->log[0].flags & (RQ_FLUSH | RQ_FUA), RQ_FLUSH);
			KT_EXPECT_EQ(t.d->log[0].sectors, 0u);
		}
		// The data is the last request in either case: log[1] after a flush, log[0] without one.
		// Block 1 starts at sector 8.
		const sim::disk_seen &data = t.d->log[c.seen - 1];
		KT_EXPECT_EQ(data.flags & (RQ_FLUSH | RQ_FUA), c.data_flags);
		KT_EXPECT_EQ(data.sector, 8u);
		KT_ASSERT_EQ(simdt::host_read(t.file, host_buf, 4096, 4096), 4096);
		KT_EXPECT_TRUE(matches(host_buf, 4096, 4096, 3));
	}
}

/*
 * A sector failing reads fails its block with the buffer message and
 * spares its neighbours; one failing writes loses that sector alone.
 */
KTEST(sim_disk, failing_sectors_end_their_blocks_with_eio)
{
	simdt::disk t(nullptr, 2048);
	KT_ASSERT_NOT_NULL(t.bdev);
	// All four blocks get the pattern of offset 0, which is why block 2 is compared with offset 0
	// further down.
	fill(host_buf, 4096, 0, 4);
	for (u64 b = 0; b < 4; b++)
		host::pwrite(t.file.fd, host_buf, 4096, b * 4096);
	// Sector 9 is the second of block 1, which covers sectors 8 to 15; block 2 starts at 16 and
	// must still read well.
	sim::disk_set_fault(t.d, 9, true, false);
	buffer_head *bh = __bread(t.bdev, 1, 4096);
	KT_EXPECT_NULL(bh);
	/* The page cache's read reports the block that failed. */
	invalidate_bdev(t.bdev);
	// Marked just before the read, so that messages of the earlier __bread cannot satisfy the
	// check.
	u64 mark = ring_mark();
	// Pages and blocks are both 4096 bytes here, so page index 1 is block 1.
	page *pg = read_cache_page_gfp(t.bdev->bd_inode->i_mapping, 1, GFP_KERNEL);
	KT_EXPECT_EQ(PTR_ERR(pg), long(-EIO));
	KT_EXPECT_TRUE(ring_logged_since(mark, "Buffer I/O error on device sdsim, logical block 1\n"));
	bh = __bread(t.bdev, 2, 4096);
	KT_ASSERT_NOT_NULL(bh);
	KT_EXPECT_TRUE(matches(bh->b_data, 4096, 0, 4));
	brelse(bh);

	// Sector 17 now fails writes only, so block 2 can still be read before it is overwritten.
	sim::disk_set_fault(t.d, 17, false, true);
	bh = __bread(t.bdev, 2, 4096);
	KT_ASSERT_NOT_NULL(bh);
	memset(bh->b_data, 0x5a, 4096);
	mark_buffer_dirty(bh);
	mark = ring_mark();
	KT_EXPECT_EQ(sync_dirty_buffer(bh), -EIO);
	brelse(bh);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Buffer I/O error on device sdsim, logical block 2\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "lost page write due to I/O error on sdsim\n"));
	static char sec[512];
	// Sectors 16 and 18 carry the new 0x5a while 17 keeps its old bytes, those of offset 512 in
	// the block's pattern.
	KT_ASSERT_EQ(simdt::host_read(t.file, sec, 512, 16 * 512), 512);
	KT_EXPECT_EQ(sec[0], 0x5a);
	KT_ASSERT_EQ(simdt::host_read(t.file, sec, 512, 17 * 512), 512);
	KT_EXPECT_TRUE(matches(sec, 512, 512, 4));
	KT_ASSERT_EQ(simdt::host_read(t.file, sec, 512, 18 * 512), 512);
	KT_EXPECT_EQ(sec[511], 0x5a);
}

namespace {

void slow(sim::disk_config &cfg) { cfg.delay_ns = 5000000; }

s64 now_ns() { return ktime_to_ns(ktime_get()); }

} // namespace

/* A read ends no sooner than the disk's delay; a stalled disk holds it until released. */
KTEST(sim_disk, completion_waits_the_delay_and_a_stall_holds_requests)
{
	simdt::disk t(nullptr, 2048, 4096, slow);
	KT_ASSERT_NOT_NULL(t.bdev);
	fill(host_buf, 4096, 0, 5);
	host::pwrite(t.file.fd, host_buf, 4096, 0);
	// Taken before the request is issued, so the measured time includes the whole 5 ms delay.
	s64 start = now_ns();
	buffer_head *bh = __bread(t.bdev, 0, 4096);
	KT_ASSERT_NOT_NULL(bh);
	KT_EXPECT_GE(now_ns() - start, 5000000ll);
	KT_EXPECT_TRUE(matches(bh->b_data, 4096, 0, 5));
	brelse(bh);

	host::pwrite(t.file.fd, host_buf, 4096, 4096);
	sim::disk_stall(t.d);
	bh = __getblk(t.bdev, 1, 4096);
	// Starts the read without waiting; the buffer stays locked until the request completes, which
	// is what the test looks at while the disk is stalled.
	ll_rw_block(READ, 1, &bh);
	sim::cpu_spin(50000000);
	KT_EXPECT_TRUE(buffer_locked(bh));
	KT_EXPECT_EQ(sim::disk_in_flight(t.d), 1u);
	// The delay is expected to run in full after the release: the time spent stalled does not
	// count towards it.
	start = now_ns();
	sim::disk_release(t.d);
	wait_on_buffer(bh);
	KT_EXPECT_GE(now_ns() - start, 5000000ll);
	KT_EXPECT_TRUE(buffer_uptodate(bh));
	KT_EXPECT_TRUE(matches(bh->b_data, 4096, 0, 5));
	KT_EXPECT_EQ(sim::disk_in_flight(t.d), 0u);
	brelse(bh);
}

namespace {

void removable(sim::disk_config &cfg) { cfg.removable = true; }

} // namespace

/* New media: check_disk_change reports it once and the cache shows the new medium. */
KTEST(sim_disk, a_media_change_is_seen_by_check_disk_change)
{
	simdt::disk t(nullptr, 2048, 4096, removable);
	KT_ASSERT_NOT_NULL(t.bdev);
	KT_EXPECT_TRUE(t.d->gd->flags & GENHD_FL_REMOVABLE);
	// Brings block 0 of the zeroed medium into the cache, so a stale copy would show after the
	// change.
	buffer_head *bh = __bread(t.bdev, 0, 4096);
	KT_ASSERT_NOT_NULL(bh);
	KT_EXPECT_EQ(bh->b_data[0], 0);
	brelse(bh);
	KT_EXPECT_EQ(check_disk_change(t.bdev), 0);

	simdt::scratch other = simdt::make_scratch(nullptr, 2048);
	fill(host_buf, 4096, 0, 6);
	host::pwrite(other.fd, host_buf, 4096, 0);
	KT_ASSERT_EQ(sim::disk_change_media(t.d, other.path), 0);
	// Read after the medium is swapped, so the one further revalidation is the work of
	// check_disk_change.
	int revalidated = t.d->revalidations;
	KT_EXPECT_EQ(check_disk_change(t.bdev), 1);
	KT_EXPECT_EQ(t.d->revalidations, revalidated + 1);
	// The first call consumed the change, so a second one reports nothing.
	KT_EXPECT_EQ(check_disk_change(t.bdev), 0);
	bh = __bread(t.bdev, 0, 4096);
	KT_ASSERT_NOT_NULL(bh);
	KT_EXPECT_TRUE(matches(bh->b_data, 4096, 0, 6));
	brelse(bh);
	// simdt::disk closes only the scratch file it made itself; this one belongs to the test.
	simdt::drop_scratch(other);
}
