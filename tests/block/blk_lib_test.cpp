/*
 * Range commands on the RAM disk: how a discard is cut by the queue's
 * maximum and granularity, what refuses it, how a device's failure counts;
 * zeroing by plain writes of the zero page or by write-same, bytes checked.
 */
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/block/ram_queue.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/exported.h"

namespace {

/* The driver's requests as "sector+sectors" words. */
void trace(const ramq::disk *d, char *out, size_t size)
{
	size_t n = 0;
	out[0] = 0;
	for (int i = 0; i < d->seen && i < 32; i++)
		n += snprintf(out + n, size - n, "%s%llu+%u", n ? " " : "", (unsigned long long)d->seen_sector[i],
			      d->seen_sectors[i]);
}

ramq::disk *discard_disk(unsigned max, unsigned granularity, unsigned alignment)
{
	ramq::disk *d = ramq::make(64);
	queue_flag_set(QUEUE_DISCARD, d->q);
	blk_queue_max_discard_sectors(d->q, max);
	d->q->limits.discard_granularity = granularity;
	d->q->limits.discard_alignment = alignment;
	return d;
}

/* Ends every request with fail_with. */
int fail_with;
void failing_fn(blk_queue *q)
{
	request *rq;
	while ((rq = blk_fetch_request(q)))
		__blk_end_request_all(rq, fail_with);
}

/* Fails write-same requests, serves the rest as the RAM disk does. */
void no_write_same_fn(blk_queue *q)
{
	request *rq = blk_peek_request(q);
	if (rq && (rq->cmd_flags & RQ_WRITE_SAME)) {
		blk_start_request(rq);
		__blk_end_request_all(rq, -EIO);
		return;
	}
	ramq::request_fn(q);
}

/* Records each request as the RAM disk does and ends it done, without storing: for ranges past the disk. */
void record_only_fn(blk_queue *q)
{
	ramq::disk *d = static_cast<ramq::disk *>(q->queuedata);
	request *rq;
	while ((rq = blk_fetch_request(q))) {
		if (d->seen < 32) {
			d->seen_sector[d->seen] = rq->sector;
			d->seen_sectors[d->seen] = blk_rq_sectors(rq);
			d->seen_flags[d->seen] = rq->cmd_flags;
		}
		d->seen++;
		__blk_end_request_all(rq, 0);
	}
}

/* Whether sectors [from, to) of d hold only byte c (a sector never written counts as zeros). */
bool sectors_hold(ramq::disk *d, u64 from, u64 to, unsigned char c)
{
	for (u64 n = from; n < to; n++) {
		const char *s = ramq::sector(d, n, false);
		for (unsigned i = 0; i < 512; i++)
			if ((unsigned char)(s ? s[i] : 0) != c)
				return false;
	}
	return true;
}

} // namespace

/*
 * Each bio is at most the maximum rounded down to whole units; one cut
 * short of the rest ends on a unit boundary (offset by the alignment), so
 * the next starts on one.
 */
KTEST(block_lib, discard_is_cut_by_maximum_and_granularity)
{
	kt_irqs_on irqs;
	static const struct {
		unsigned max, granularity, alignment;
		u64 start, nr;
		const char *expect;
	} cases[] = {
		{ 8388607, 4096, 0, 0, 10000000, "0+8388600 8388600+1611400" },
		{ 16, 4096, 0, 3, 40, "3+13 16+16 32+11" },
		{ 16, 4096, 1024, 0, 40, "0+10 10+16 26+14" },
		{ 100, 0, 0, 5, 250, "5+100 105+100 205+50" },
	};
	for (const auto &c : cases) {
		ramq::disk *d = discard_disk(c.max, c.granularity, c.alignment);
		KT_EXPECT_EQ(blkdev_issue_discard(&d->bdev, c.start, c.nr, GFP_KERNEL, 0), 0);
		char got[96];
		trace(d, got, sizeof(got));
		KT_EXPECT_STREQ(got, c.expect);
		for (int i = 0; i < d->seen; i++)
			KT_EXPECT_EQ(d->seen_flags[i] & (RQ_WRITE | RQ_DISCARD | RQ_SECURE), RQ_WRITE | RQ_DISCARD);
		ramq::destroy(d);
	}
}

/* Refusals come before any bio; a device's EOPNOTSUPP is no failure, its EIO is. */
KTEST(block_lib, discard_refusals_and_failures)
{
	kt_irqs_on irqs;
	ramq::disk *d = discard_disk(64, 4096, 0);
	KT_EXPECT_EQ(blkdev_issue_discard(&d->bdev, 0, 8, GFP_KERNEL, BLKDEV_DISCARD_SECURE), -EOPNOTSUPP);
	blk_queue_max_discard_sectors(d->q, 7); /* less than one unit */
	KT_EXPECT_EQ(blkdev_issue_discard(&d->bdev, 0, 8, GFP_KERNEL, 0), -EOPNOTSUPP);
	blk_queue_max_discard_sectors(d->q, 64);
	queue_flag_clear(QUEUE_DISCARD, d->q);
	KT_EXPECT_EQ(blkdev_issue_discard(&d->bdev, 0, 8, GFP_KERNEL, 0), -EOPNOTSUPP);
	KT_EXPECT_EQ(d->seen, 0);
	queue_flag_set(QUEUE_DISCARD, d->q);
	queue_flag_set(QUEUE_SECDISCARD, d->q);
	KT_EXPECT_EQ(blkdev_issue_discard(&d->bdev, 0, 8, GFP_KERNEL, BLKDEV_DISCARD_SECURE), 0);
	KT_ASSERT_EQ(d->seen, 1);
	KT_EXPECT_EQ(d->seen_flags[0] & (RQ_WRITE | RQ_DISCARD | RQ_SECURE), RQ_WRITE | RQ_DISCARD | RQ_SECURE);
	d->q->request_fn = failing_fn;
	fail_with = -EOPNOTSUPP;
	KT_EXPECT_EQ(blkdev_issue_discard(&d->bdev, 0, 200, GFP_KERNEL, 0), 0);
	fail_with = -EIO;
	KT_EXPECT_EQ(blkdev_issue_discard(&d->bdev, 0, 200, GFP_KERNEL, 0), -EIO);
	ramq::destroy(d);
	block_device none = {};
	KT_EXPECT_EQ(blkdev_issue_discard(&none, 0, 8, GFP_KERNEL, 0), -ENXIO);
}

static int refuse_all(blk_queue *, bvec_merge_data *, bio_vec *) { return 0; }

/* Without write-same: bios of up to 256 zero pages; the bytes of the range become zeros and nothing else changes. */
KTEST(block_lib, zeroout_writes_zero_pages)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(2200);
	for (u64 n = 0; n < 2200; n++)
		memset(ramq::sector(d, n, true), 0xaa, 512);
	blk_queue_max_hw_sectors(d->q, 4096);
	d->q->limits.max_sectors = 4096;
	blk_queue_max_segments(d->q, 256);
	KT_EXPECT_EQ(blkdev_issue_zeroout(&d->bdev, 3, 2100, GFP_KERNEL), 0);
	char got[64];
	trace(d, got, sizeof(got));
	KT_EXPECT_STREQ(got, "3+2048 2051+52");
	KT_EXPECT_TRUE(sectors_hold(d, 3, 2103, 0));
	KT_EXPECT_TRUE(sectors_hold(d, 0, 3, 0xaa));
	KT_EXPECT_TRUE(sectors_hold(d, 2103, 2200, 0xaa));
	/* A device failing the writes fails the batch. */
	d->q->request_fn = failing_fn;
	fail_with = -EIO;
	KT_EXPECT_EQ(blkdev_issue_zeroout(&d->bdev, 0, 16, GFP_KERNEL), -EIO);
	/* A queue that takes no piece of the zero page: a failure, not an endless loop. */
	blk_queue_merge_bvec(d->q, refuse_all);
	KT_EXPECT_EQ(blkdev_issue_zeroout(&d->bdev, 0, 16, GFP_KERNEL), -EIO);
	ramq::destroy(d);
}

/* With write-same: bios of the device's maximum repeating the zero block; when that fails, plain writes with a message. */
KTEST(block_lib, zeroout_by_write_same_and_its_fallback)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64);
	for (u64 n = 0; n < 64; n++)
		memset(ramq::sector(d, n, true), 0x77, 512);
	blk_queue_max_write_same_sectors(d->q, 16);
	KT_EXPECT_EQ(blkdev_issue_zeroout(&d->bdev, 5, 40, GFP_KERNEL), 0);
	char got[64];
	trace(d, got, sizeof(got));
	KT_EXPECT_STREQ(got, "5+16 21+16 37+8");
	for (int i = 0; i < d->seen; i++)
		KT_EXPECT_EQ(d->seen_flags[i] & (RQ_WRITE | RQ_WRITE_SAME), RQ_WRITE | RQ_WRITE_SAME);
	KT_EXPECT_TRUE(sectors_hold(d, 5, 45, 0));
	KT_EXPECT_TRUE(sectors_hold(d, 45, 64, 0x77));
	KT_EXPECT_TRUE(sectors_hold(d, 0, 5, 0x77));

	for (u64 n = 0; n < 64; n++)
		memset(ramq::sector(d, n, true), 0x77, 512);
	d->q->request_fn = no_write_same_fn;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(blkdev_issue_write_same(&d->bdev, 0, 8, GFP_KERNEL, zero_page_at(0)), -ENOTSUPP);
	KT_EXPECT_EQ(blkdev_issue_zeroout(&d->bdev, 8, 8, GFP_KERNEL), 0);
	KT_EXPECT_EQ(logged_times(mark, "ramq: WRITE SAME failed. Manually zeroing.\n"), 1);
	KT_EXPECT_TRUE(sectors_hold(d, 8, 16, 0));
	KT_EXPECT_TRUE(sectors_hold(d, 0, 8, 0x77));
	blk_queue_max_write_same_sectors(d->q, 0);
	KT_EXPECT_EQ(blkdev_issue_write_same(&d->bdev, 0, 8, GFP_KERNEL, zero_page_at(0)), -EOPNOTSUPP);
	ramq::destroy(d);
}

/*
 * A device allowing more than a bio's 32-bit byte count: each bio still
 * covers what it says, in whole blocks, and the range is covered whole.
 */
KTEST(block_lib, write_same_bios_fit_their_byte_count)
{
	kt_irqs_on irqs;
	static const struct {
		unsigned short block;
		unsigned max;
		const char *expect;
	} cases[] = {
		{ 4096, 0x7fffff * 8, "0+8388600 8388600+1611400" },
		{ 512, ~0u, "0+8388607 8388607+1611393" },
		{ 512, 16, "0+16 16+16 32+8" },
	};
	for (const auto &c : cases) {
		ramq::disk *d = ramq::make(64);
		d->q->request_fn = record_only_fn;
		blk_queue_logical_block_size(d->q, c.block);
		blk_queue_max_write_same_sectors(d->q, c.max);
		u64 nr = c.max == 16 ? 40 : 10000000;
		KT_EXPECT_EQ(blkdev_issue_write_same(&d->bdev, 0, nr, GFP_KERNEL, zero_page_at(0)), 0);
		char got[96];
		trace(d, got, sizeof(got));
		KT_EXPECT_STREQ(got, c.expect);
		ramq::destroy(d);
	}
}

/* A filesystem or driver built as a module issues range commands. */
KTEST(block_lib, range_commands_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(blkdev_issue_discard),
		OFFERED(blkdev_issue_write_same),
		OFFERED(blkdev_issue_zeroout),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
