/*
 * Drives the block queue setters and the stacking functions, then reads the resulting limits back.
 * The setter tests start from fresh_queue and end by putting the queue. Where a message matters, a
 * ring_mark taken beforehand confines the check to log text written after it. The stacking tests
 * open a top set of limits wide, fold a bottom one into it and check sizes, offsets and
 * misalignment flags.
 */
#include <qarno/ktest.h>
#include <qarno/blkdev.h>
#include <qarno/bootmem.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include "tests/block/ram_queue.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

namespace {

/* A queue as blk_queue_make_request leaves it. */
blk_queue *fresh_queue()
{
	// The caller owns the returned reference and drops it with blk_put_queue. The make-request
	// function is null, so the queue may be configured but not given I/O.
	blk_queue *q = blk_alloc_queue(GFP_KERNEL);
	blk_queue_make_request(q, nullptr);
	return q;
}

} // namespace

/* A new make-request queue: the defaults, and bounce limits for low memory. */
KTEST(block_settings, make_request_defaults)
{
	blk_queue *q = fresh_queue();
	const queue_limits &l = q->limits;
	KT_EXPECT_EQ(blk_max_low_pfn, max_low_pfn - 1);
	KT_EXPECT_EQ(blk_max_pfn, max_pfn - 1);
	KT_EXPECT_EQ(l.bounce_pfn, blk_max_low_pfn);
	KT_EXPECT_EQ(q->bounce_gfp, gfp_t(GFP_NOIO));
	KT_EXPECT_EQ(l.seg_boundary_mask, 0xfffffffful);
	KT_EXPECT_EQ(l.max_hw_sectors, 255u);
	KT_EXPECT_EQ(l.max_sectors, 255u);
	KT_EXPECT_EQ(l.max_segment_size, 65536u);
	KT_EXPECT_EQ(l.max_segments, 128);
	KT_EXPECT_EQ(l.logical_block_size, 512);
	KT_EXPECT_EQ(l.physical_block_size, 512u);
	KT_EXPECT_EQ(l.io_min, 512u);
	KT_EXPECT_EQ(l.io_opt + l.max_discard_sectors + l.max_write_same_sectors + l.alignment_offset, 0u);
	KT_EXPECT_EQ(l.cluster, 1);
	KT_EXPECT_EQ(l.discard_zeroes_data, 0);
	KT_EXPECT_EQ(q->nr_requests, 128u);
	KT_EXPECT_EQ(q->nr_batching, 32u);
	KT_EXPECT_EQ(q->dma_alignment, 511u);
	// With 128 requests, congestion starts at 128 - 16 + 1 = 113 and ends at 128 - 16 - 8 - 1 =
	// 103; the gap keeps a queue near the limit from flapping.
	KT_EXPECT_EQ(q->nr_congestion_on, 113u);
	KT_EXPECT_EQ(q->nr_congestion_off, 103u);

	// Combining takes the smaller limit, so a top device starts from the widest values; a lower
	// start would cap the result. discard_zeroes_data starts at 1 because both sides must have it:
	// a 0 here could never become 1.
	queue_limits s;
	blk_set_stacking_limits(&s);
	KT_EXPECT_EQ(s.max_hw_sectors, ~0u);
	KT_EXPECT_EQ(s.max_sectors, ~0u);
	KT_EXPECT_EQ(s.max_segments, 65535);
	KT_EXPECT_EQ(s.max_write_same_sectors, ~0u);
	KT_EXPECT_EQ(s.discard_zeroes_data, 1);
	KT_EXPECT_EQ(s.bounce_pfn, ~0ul);
	KT_EXPECT_EQ(s.max_segment_size, 65536u);

	/* A DMA mask below low memory asks for DMA-zone bounce pages. */
	blk_queue_bounce_limit(q, 0xffffffull);
	// The mask becomes a page frame number by losing its 12 page-offset bits: 0xffffff gives
	// 0xfff, and 0xffffffff gives 0xfffff.
	KT_EXPECT_EQ(q->limits.bounce_pfn, 0xffful);
	KT_EXPECT_EQ(q->bounce_gfp, gfp_t(GFP_NOIO | 1u));
	blk_queue_bounce_limit(q, 0xffffffffull);
	KT_EXPECT_EQ(q->limits.bounce_pfn, 0xffffful);
	KT_EXPECT_EQ(q->bounce_gfp, gfp_t(GFP_NOIO));
	blk_queue_bounce_limit(q, ~0ull);
	KT_EXPECT_EQ(q->limits.bounce_pfn, 0xfffffffful);
	KT_EXPECT_EQ(q->bounce_gfp, gfp_t(GFP_NOIO));
	blk_put_queue(q);
}

/* The clamping setters: what they store and the message when they raise a value to its minimum. */
KTEST(block_settings, clamping_setters)
{
	static const struct {
		int which;
		// The unit follows the setter chosen by which: 512-byte sectors, a count, bytes, or an
		// address mask. 2048 sectors are stored as asked while max_sectors stops at 1024; 0x800000
		// sectors are exactly 2^32 bytes.
		unsigned value;
		unsigned stored, stored2; /* max_hw_sectors: and max_sectors */
		const char *message;      /* nullptr: none */
	} cases[] = {
		{ 0, 2048, 2048, 1024, nullptr },
		{ 0, 7, 8, 8, "blk_limits_max_hw_sectors: set to minimum 8\n" },
		{ 0, 8, 8, 8, nullptr },
		/* Large enough that its size in bytes no longer fits 32 bits. */
		{ 0, 0x800000, 0x800000, 1024, nullptr },
		{ 1, 0, 1, 0, "blk_queue_max_segments: set to minimum 1\n" },
		{ 1, 64, 64, 0, nullptr },
		{ 2, 4095, 4096, 0, "blk_queue_max_segment_size: set to minimum 4096\n" },
		{ 2, 4096, 4096, 0, nullptr },
		{ 3, 0x7ff, 0xfff, 0, "blk_queue_segment_boundary: set to minimum fff\n" },
		{ 3, 0xfff, 0xfff, 0, nullptr },
	};
	for (const auto &c : cases) {
		// A queue for each case keeps limits from leaking between rows, and marking the log after
		// its creation leaves out setup messages.
		blk_queue *q = fresh_queue();
		u64 mark = ring_mark();
		unsigned got = 0, got2 = 0;
		switch (c.which) {
		case 0:
			blk_queue_max_hw_sectors(q, c.value);
			got = q->limits.max_hw_sectors;
			got2 = q->limits.max_sectors;
			break;
		case 1:
			blk_queue_max_segments(q, (unsigned short)c.value);
			got = q->limits.max_segments;
			break;
		case 2:
			blk_queue_max_segment_size(q, c.value);
			got = q->limits.max_segment_size;
			break;
		case 3:
			blk_queue_segment_boundary(q, c.value);
			got = unsigned(q->limits.seg_boundary_mask);
			break;
		}
		KT_EXPECT_EQ(got, c.stored);
		KT_EXPECT_EQ(got2, c.stored2);
		size_t len;
		const char *text = ring_text_since(mark, &len);
		if (c.message)
			KT_EXPECT_STREQ(text, c.message);
		else
			KT_EXPECT_EQ(len, size_t(0));
		blk_put_queue(q);
	}
}

/* Block sizes pull one another up; the alignment offset is kept within a physical block. */
KTEST(block_settings, block_sizes_and_alignment)
{
	blk_queue *q = fresh_queue();
	blk_queue_logical_block_size(q, 4096);
	KT_EXPECT_EQ(q->limits.physical_block_size, 4096u);
	KT_EXPECT_EQ(q->limits.io_min, 4096u);
	// Values below the floor are raised, not refused: 512 becomes the logical 4096, and the io_min
	// of 1024 becomes the physical 4096.
	blk_queue_physical_block_size(q, 512);
	KT_EXPECT_EQ(q->limits.physical_block_size, 4096u);
	blk_queue_io_min(q, 1024);
	KT_EXPECT_EQ(q->limits.io_min, 4096u);
	blk_queue_io_min(q, 65536);
	KT_EXPECT_EQ(q->limits.io_min, 65536u);
	q->limits.misaligned = 1;
	blk_queue_alignment_offset(q, 3584);
	KT_EXPECT_EQ(q->limits.alignment_offset, 3584u);
	KT_EXPECT_EQ(q->limits.misaligned, 0);
	// Only the remainder within the 4096-byte physical block is kept: 4608 - 4096 = 512.
	blk_queue_alignment_offset(q, 4608);
	KT_EXPECT_EQ(q->limits.alignment_offset, 512u);
	blk_put_queue(q);

	q = fresh_queue();
	blk_queue_physical_block_size(q, 8192);
	KT_EXPECT_EQ(q->limits.physical_block_size, 8192u);
	KT_EXPECT_EQ(q->limits.io_min, 8192u);
	KT_EXPECT_EQ(q->limits.logical_block_size, 512);
	blk_put_queue(q);
}

/* DMA masks only grow; a drain needs two segments; flush bits without a cache are dropped. */
KTEST(block_settings, dma_drain_and_flush)
{
	// Announced up front, because the lone RQ_FUA further down raises a kernel warning on purpose.
	kt_expect_warning("blk_queue_flush");
	blk_queue *q = fresh_queue();
	blk_queue_update_dma_alignment(q, 255);
	KT_EXPECT_EQ(q->dma_alignment, 511u);
	blk_queue_update_dma_alignment(q, 4095);
	KT_EXPECT_EQ(q->dma_alignment, 4095u);
	blk_queue_dma_pad(q, 3);
	blk_queue_update_dma_pad(q, 1);
	KT_EXPECT_EQ(q->dma_pad_mask, 3u);
	blk_queue_update_dma_pad(q, 7);
	KT_EXPECT_EQ(q->dma_pad_mask, 7u);

	// The queue keeps this pointer, as the dma_drain_buffer check shows, so the buffer has to
	// outlive the queue.
	char buf[64];
	// The drain takes one segment for itself, so a limit of 1 would leave none for data. The
	// refusal must change nothing; with 2 segments the call succeeds and lowers the limit to 1.
	blk_queue_max_segments(q, 1);
	KT_EXPECT_EQ(blk_queue_dma_drain(q, nullptr, buf, sizeof(buf)), -EINVAL);
	KT_EXPECT_EQ(q->limits.max_segments, 1);
	KT_EXPECT_NULL(q->dma_drain_buffer);
	KT_EXPECT_EQ(q->dma_drain_size, 0u);
	blk_queue_max_segments(q, 2);
	KT_EXPECT_EQ(blk_queue_dma_drain(q, nullptr, buf, sizeof(buf)), 0);
	KT_EXPECT_EQ(q->limits.max_segments, 1);
	KT_EXPECT_EQ(q->dma_drain_buffer, static_cast<void *>(buf));
	KT_EXPECT_EQ(q->dma_drain_size, 64u);

	blk_queue_flush(q, RQ_FLUSH | RQ_FUA);
	KT_EXPECT_EQ(q->flush_flags, RQ_FLUSH | RQ_FUA);
	u64 mark = ring_mark();
	// RQ_FUA is accepted only together with RQ_FLUSH; alone it warns and stores 0, which also
	// wipes the flags set before.
	blk_queue_flush(q, RQ_FUA);
	KT_EXPECT_EQ(q->flush_flags, 0u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/block/blk-settings:"));
	blk_queue_flush(q, RQ_FLUSH | RQ_SYNC);
	KT_EXPECT_EQ(q->flush_flags, RQ_FLUSH);
	blk_queue_flush_queueable(q, false);
	KT_EXPECT_EQ(q->flush_not_queueable, 1u);
	blk_queue_flush_queueable(q, true);
	KT_EXPECT_EQ(q->flush_not_queueable, 0u);
	blk_put_queue(q);
}

namespace {

queue_limits make_limits(unsigned pbs, unsigned io_min, unsigned io_opt, unsigned offset)
{
	queue_limits l;
	blk_set_default_limits(&l);
	l.physical_block_size = pbs;
	l.io_min = io_min;
	l.io_opt = io_opt;
	l.alignment_offset = offset;
	return l;
}

} // namespace

/* Stacking a bottom device into a top one: sizes, alignment and the verdict. */
KTEST(block_settings, stacking_arithmetic)
{
	// Start is in 512-byte sectors. One sector in, the next 4096-byte boundary is 4096 - 512 =
	// 3584 bytes ahead; eight sectors in, it is 0. An optimal size of 6144 is no multiple of 4096,
	// so it drops to 0 and the call returns -1 with misaligned set. Two optimal sizes combine to
	// their least common multiple, 3 * 65536 = 4 * 49152 = 196608; a zero on one side leaves the
	// other's value.
	static const struct {
		unsigned top_pbs, top_io_opt, bot_pbs, bot_io_min, bot_io_opt;
		u64 start;
		int ret;
		unsigned pbs, io_min, io_opt, offset, misaligned;
	} cases[] = {
		/* 4 KiB blocks at sector 1: the top sees them 3584 bytes in. */
		{ 512, 0, 4096, 4096, 0, 1, 0, 4096, 4096, 0, 3584, 0 },
		{ 512, 0, 4096, 4096, 0, 8, 0, 4096, 4096, 0, 0, 0 },
		{ 512, 6144, 4096, 4096, 0, 0, -1, 4096, 4096, 0, 0, 1 },
		{ 512, 65536, 512, 512, 49152, 0, 0, 512, 512, 196608, 0, 0 },
		{ 512, 0, 512, 512, 65536, 0, 0, 512, 512, 65536, 0, 0 },
	};
	for (const auto &c : cases) {
		queue_limits top, bot = make_limits(c.bot_pbs, c.bot_io_min, c.bot_io_opt, 0);
		blk_set_stacking_limits(&top);
		top.physical_block_size = c.top_pbs;
		top.io_opt = c.top_io_opt;
		KT_EXPECT_EQ(blk_stack_limits(&top, &bot, c.start), c.ret);
		KT_EXPECT_EQ(top.physical_block_size, c.pbs);
		KT_EXPECT_EQ(top.io_min, c.io_min);
		KT_EXPECT_EQ(top.io_opt, c.io_opt);
		KT_EXPECT_EQ(top.alignment_offset, c.offset);
		KT_EXPECT_EQ(unsigned(top.misaligned), c.misaligned);
	}

	/* Limits: the smaller non-zero, write-same the plain smaller, the flags both. */
	queue_limits top, bot;
	blk_set_stacking_limits(&top);
	blk_set_default_limits(&bot);
	// Zero counts as no limit here, so the top's 65536 survives. For max_write_same_sectors the
	// bottom's 0 is a real value and beats the top's ~0.
	bot.max_segment_size = 0;
	bot.max_segments = 32;
	top.cluster = 1;
	bot.cluster = 0;
	KT_EXPECT_EQ(blk_stack_limits(&top, &bot, 0), 0);
	KT_EXPECT_EQ(top.max_sectors, 255u);
	KT_EXPECT_EQ(top.max_hw_sectors, 255u);
	KT_EXPECT_EQ(top.max_segments, 32);
	KT_EXPECT_EQ(top.max_segment_size, 65536u);
	KT_EXPECT_EQ(top.max_write_same_sectors, 0u);
	KT_EXPECT_EQ(top.cluster, 0);
	KT_EXPECT_EQ(top.discard_zeroes_data, 0);

	/* Discard: granularity the larger, alignment at the start sector. */
	blk_set_stacking_limits(&top);
	blk_set_default_limits(&bot);
	bot.max_discard_sectors = 1024;
	bot.discard_granularity = 4096;
	KT_EXPECT_EQ(blk_stack_limits(&top, &bot, 3), 0);
	KT_EXPECT_EQ(top.max_discard_sectors, 1024u);
	KT_EXPECT_EQ(top.discard_granularity, 4096u);
	// Three sectors are 1536 bytes, so the next 4096-byte discard unit starts 4096 - 1536 = 2560
	// bytes in.
	KT_EXPECT_EQ(top.discard_alignment, 2560u);
	KT_EXPECT_EQ(top.discard_misaligned, 0);
	/* A second bottom whose units start elsewhere. */
	bot.discard_granularity = 8192;
	// Units starting at 1024 do not line up with the top's at 2560; the flag records it, yet the
	// granularity still grows to 8192.
	bot.discard_alignment = 1024;
	blk_stack_limits(&top, &bot, 0);
	KT_EXPECT_EQ(top.discard_misaligned, 1);
	KT_EXPECT_EQ(top.discard_granularity, 8192u);
}

/* A disk over a device: the device's partition start counts, and a misfit is reported with both names. */
KTEST(block_settings, disk_stack_limits)
{
	ramq::disk *top = ramq::make(8), *bottom = ramq::make(8);
	blk_set_stacking_limits(&top->q->limits);
	blk_queue_physical_block_size(bottom->q, 4096);
	// The calls below pass an offset of 0, so the 3584 comes from this partition start: 4096 -
	// 512.
	bottom->gd.part0.start_sect = 1;
	strlcpy(bottom->gd.disk_name, "sdb", sizeof(bottom->gd.disk_name));
	u64 mark = ring_mark();
	disk_stack_limits(&top->gd, &bottom->bdev, 0);
	KT_EXPECT_EQ(top->q->limits.alignment_offset, 3584u);
	KT_EXPECT_EQ(top->q->limits.physical_block_size, 4096u);
	KT_EXPECT_FALSE(ring_logged_since(mark, "misaligned"));
	// Set after the first call, which must stay quiet: 6144 is no multiple of the 4096-byte
	// physical block.
	top->q->limits.io_opt = 6144;
	disk_stack_limits(&top->gd, &bottom->bdev, 0);
	size_t len;
	// The mark dates from before the first call, so this exact match also proves that the first
	// call logged nothing.
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "ramq: Warning: Device sdb is misaligned\n");
	ramq::destroy(top);
	ramq::destroy(bottom);
}

/* Block drivers loaded as modules set their queues up, and stacking drivers combine the limits below them. */
KTEST(block_settings, the_settings_drivers_make_are_exported)
{
	// Variables are listed beside functions: blk_max_low_pfn and blk_max_pfn are data that modules
	// read.
	static const offered_symbol calls[] = {
		OFFERED(blk_queue_make_request), OFFERED(blk_set_default_limits),
		OFFERED(blk_set_stacking_limits), OFFERED(blk_queue_prep_rq), OFFERED(blk_queue_unprep_rq),
		OFFERED(blk_queue_merge_bvec), OFFERED(blk_queue_softirq_done), OFFERED(blk_queue_rq_timeout),
		OFFERED(blk_queue_rq_timed_out), OFFERED(blk_queue_lld_busy), OFFERED(blk_queue_bounce_limit),
		OFFERED(blk_max_low_pfn), OFFERED(blk_max_pfn), OFFERED(blk_limits_max_hw_sectors),
		OFFERED(blk_queue_max_hw_sectors), OFFERED(blk_queue_max_segments),
		OFFERED(blk_queue_max_segment_size), OFFERED(blk_queue_segment_boundary),
		OFFERED(blk_queue_max_discard_sectors), OFFERED(blk_queue_max_write_same_sectors),
		OFFERED(blk_queue_logical_block_size), OFFERED(blk_queue_physical_block_size),
		OFFERED(blk_queue_alignment_offset), OFFERED(blk_limits_io_min), OFFERED(blk_queue_io_min),
		OFFERED(blk_limits_io_opt), OFFERED(blk_queue_io_opt), OFFERED(blk_queue_dma_pad),
		OFFERED(blk_queue_update_dma_pad), OFFERED(blk_queue_dma_alignment),
		OFFERED(blk_queue_update_dma_alignment), OFFERED(blk_queue_dma_drain),
		OFFERED(blk_queue_flush), OFFERED(blk_queue_flush_queueable), OFFERED(blk_stack_limits),
		OFFERED(bdev_stack_limits), OFFERED(disk_stack_limits), OFFERED(blk_queue_stack_limits),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
