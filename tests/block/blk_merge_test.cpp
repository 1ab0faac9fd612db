#include <qarno/ktest.h>
#include <qarno/elevator.h>
#include <qarno/scatterlist.h>
#include "tests/block/ram_queue.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/irqs_on.h"

namespace {

/* Four pages that follow one another in memory, the first on a four-page boundary. */
struct run {
	page *pg;
	run() : pg(alloc_pages(GFP_KERNEL, 2)) {}
	~run() { __free_pages(pg, 2); }
	page *at(unsigned i) const { return pg + i; }
};

/* The run's first three pages, one per bio. */
struct three_pages : run {
	page *pg3[3] = { at(0), at(1), at(2) };
};

struct seg {
	unsigned page, offset, len;
};

/* A bio over the given pieces of the run, not yet counted. */
bio *pieces_bio(const run &r, const seg *segs, unsigned n)
{
	bio *b = bio_kmalloc(GFP_KERNEL, n);
	for (unsigned i = 0; i < n; i++) {
		b->bi_io_vec[i] = { r.at(segs[i].page), segs[i].len, segs[i].offset };
		b->bi_size += segs[i].len;
	}
	b->bi_vcnt = u16(n);
	return b;
}

/* The queue lock around a driver-side call, as a driver holds it. */
void start_queue(blk_queue *q)
{
	local_irq_disable();
	blk_start_queue(q);
	local_irq_enable();
}

} // namespace

/* Physical segments under the limits: clustering, segment size, boundary window and the bounce limit. */
KTEST(block_merge, segment_counting_under_limits)
{
	run r;
	unsigned long base = page_to_pfn(r.pg);
	static const struct {
		seg segs[4];
		unsigned n;
		bool cluster;
		unsigned max_segment_size;
		unsigned long boundary;
		long bounce; /* relative to the run's first frame; -1: no limit */
		unsigned segments, front, back;
	} cases[] = {
		{ { { 0, 0, 4096 }, { 1, 0, 4096 } }, 2, true, 65536, ~0ul, -1, 1, 8192, 8192 },
		{ { { 0, 0, 4096 }, { 1, 0, 4096 } }, 2, true, 8192, ~0ul, -1, 1, 8192, 8192 },
		{ { { 0, 0, 4096 }, { 1, 0, 4096 } }, 2, true, 4096, ~0ul, -1, 2, 4096, 4096 },
		{ { { 0, 0, 4096 }, { 1, 0, 4096 } }, 2, false, 65536, ~0ul, -1, 2, 4096, 4096 },
		/* Two halves of one page. */
		{ { { 0, 0, 2048 }, { 0, 2048, 2048 } }, 2, true, 65536, ~0ul, -1, 1, 4096, 4096 },
		/* Not adjacent. */
		{ { { 0, 0, 4096 }, { 2, 0, 4096 } }, 2, true, 65536, ~0ul, -1, 2, 4096, 4096 },
		/* 8 KiB windows: pages 0 and 1 share one, 1 and 2 do not. */
		{ { { 0, 0, 4096 }, { 1, 0, 4096 } }, 2, true, 65536, 0x1fff, -1, 1, 8192, 8192 },
		{ { { 1, 0, 4096 }, { 2, 0, 4096 } }, 2, true, 65536, 0x1fff, -1, 2, 4096, 4096 },
		/* Above the bounce limit every page stands alone; the first two still join. */
		{ { { 0, 0, 4096 }, { 1, 0, 4096 }, { 2, 0, 4096 }, { 3, 0, 4096 } }, 4, true, 65536, ~0ul, 1, 3, 8192, 4096 },
		{ { { 0, 0, 4096 }, { 1, 0, 4096 }, { 2, 0, 4096 } }, 3, true, 65536, ~0ul, 0, 3, 4096, 4096 },
	};
	ramq::disk *d = ramq::make(64);
	blk_queue *q = d->q;
	for (const auto &c : cases) {
		q->limits.cluster = c.cluster;
		q->limits.max_segment_size = c.max_segment_size;
		q->limits.seg_boundary_mask = c.boundary;
		q->limits.bounce_pfn = c.bounce < 0 ? ~0ul : base + static_cast<unsigned long>(c.bounce);
		bio *b = pieces_bio(r, c.segs, c.n);
		KT_EXPECT_EQ(bio_phys_segments(q, b), int(c.segments));
		KT_EXPECT_TRUE(bio_flagged(b, BIO_SEG_VALID));
		KT_EXPECT_EQ(b->bi_seg_front_size, c.front);
		KT_EXPECT_EQ(b->bi_seg_back_size, c.back);
		bio_put(b);
	}
	ramq::destroy(d);
}

/* Bios that continue a queued request join it; under noop one ending where a request starts does not (no front slot). */
KTEST(block_merge, bios_merge_into_queued_requests)
{
	ramq::disk *d = ramq::make(512);
	KT_ASSERT_EQ(elevator_change(d->q, "noop"), 0);
	three_pages r;
	page **pg = r.pg3;
	ramq::done done[6] = {};
	blk_stop_queue(d->q);
	/* 0, 8, 16: one request, found through the hint. */
	for (unsigned i = 0; i < 3; i++)
		submit_bio(RQ_WRITE, ramq::page_bio(d, 8 * i, &pg[i], 1, &done[i]));
	/* 200, then 192 (ends where it starts: a new request), then 208 (found through the hash). */
	submit_bio(RQ_WRITE, ramq::page_bio(d, 200, &pg[0], 1, &done[3]));
	submit_bio(RQ_WRITE, ramq::page_bio(d, 192, &pg[1], 1, &done[4]));
	submit_bio(RQ_WRITE, ramq::page_bio(d, 208, &pg[2], 1, &done[5]));
	KT_EXPECT_EQ(d->q->nr_rqs[0], 3);
	KT_EXPECT_EQ(d->q->nr_sorted, 3u);
	start_queue(d->q);
	KT_ASSERT_EQ(d->seen, 3);
	static const struct {
		u64 sector;
		unsigned sectors;
		int bios;
	} want[] = { { 0, 24, 3 }, { 200, 16, 2 }, { 192, 8, 1 } };
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(d->seen_sector[i], want[i].sector);
		KT_EXPECT_EQ(d->seen_sectors[i], want[i].sectors);
		KT_EXPECT_EQ(d->seen_bios[i], want[i].bios);
	}
	for (const auto &x : done)
		KT_EXPECT_EQ(x.calls, 1);
	KT_EXPECT_MEMEQ(ramq::bytes(d, 200 * 512), page_address(pg[0]), PAGE_SIZE);
	KT_EXPECT_MEMEQ(ramq::bytes(d, 208 * 512), page_address(pg[2]), PAGE_SIZE);
	KT_EXPECT_EQ(d->q->nr_rqs[0] + d->q->nr_rqs_elvpriv + int(d->q->nr_sorted), 0);
	KT_EXPECT_EQ(d->gd.part0.dkstats.merges[1], 3ul);
	KT_EXPECT_EQ(d->gd.part0.in_flight[1], 0);
	ramq::destroy(d);
}

/* A front merge through the hint, and a bio that closes the gap between two requests makes them one. */
KTEST(block_merge, requests_merge_with_their_neighbours)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64);
	three_pages r;
	page **pg = r.pg3;
	ramq::done done[4] = {};
	blk_stop_queue(d->q);
	submit_bio(RQ_WRITE, ramq::page_bio(d, 8, &pg[1], 1, &done[0]));
	submit_bio(RQ_WRITE, ramq::page_bio(d, 0, &pg[0], 1, &done[1]));
	submit_bio(RQ_WRITE, ramq::page_bio(d, 24, &pg[0], 1, &done[2]));
	KT_EXPECT_EQ(d->q->nr_rqs[0], 2);
	/* 16..24 joins the request at 0..16 and then the one at 24. */
	submit_bio(RQ_WRITE, ramq::page_bio(d, 16, &pg[2], 1, &done[3]));
	KT_EXPECT_EQ(d->q->nr_rqs[0], 1);
	KT_EXPECT_EQ(d->q->nr_sorted, 1u);
	KT_EXPECT_EQ(d->gd.part0.in_flight[1], 1);
	start_queue(d->q);
	KT_ASSERT_EQ(d->seen, 1);
	KT_EXPECT_EQ(d->seen_sector[0], 0ull);
	KT_EXPECT_EQ(d->seen_sectors[0], 32u);
	KT_EXPECT_EQ(d->seen_bios[0], 4);
	KT_EXPECT_MEMEQ(ramq::bytes(d, 0), page_address(pg[0]), PAGE_SIZE);
	KT_EXPECT_MEMEQ(ramq::bytes(d, 4096), page_address(pg[1]), PAGE_SIZE);
	KT_EXPECT_MEMEQ(ramq::bytes(d, 8192), page_address(pg[2]), PAGE_SIZE);
	for (const auto &x : done)
		KT_EXPECT_EQ(x.calls, 1);
	KT_EXPECT_EQ(d->gd.part0.dkstats.ios[1], 1ul);
	KT_EXPECT_EQ(d->gd.part0.in_flight[1], 0);
	ramq::destroy(d);
}

/* A refused merge marks the request: a later bio that would fit goes elsewhere. */
KTEST(block_merge, refused_merge_marks_request)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64, ramq::HOLD);
	three_pages r;
	page **pg = r.pg3;
	ramq::done done[3] = {};
	blk_queue_max_hw_sectors(d->q, 24);
	blk_stop_queue(d->q);
	submit_bio(RQ_WRITE, ramq::page_bio(d, 0, pg, 1, &done[0]));
	/* 8 + 24 sectors exceed 24. */
	submit_bio(RQ_WRITE, ramq::page_bio(d, 8, pg, 3, &done[1]));
	submit_bio(RQ_WRITE, ramq::page_bio(d, 8, pg, 1, &done[2]));
	start_queue(d->q);
	KT_ASSERT_EQ(d->seen, 3);
	KT_EXPECT_EQ(d->seen_sectors[0], 8u);
	KT_EXPECT_EQ(d->seen_sectors[1], 24u);
	KT_EXPECT_EQ(d->seen_sectors[2], 8u);
	KT_EXPECT_TRUE(d->held[0]->cmd_flags & RQ_NOMERGE);
	KT_EXPECT_FALSE(d->held[1]->cmd_flags & RQ_NOMERGE);
	local_irq_disable();
	for (int i = 0; i < d->nr_held; i++)
		__blk_end_request_all(d->held[i], 0);
	local_irq_enable();
	ramq::destroy(d);
}

/* Discards merge up to the most a request can count, whatever the queue allows. */
KTEST(block_merge, discard_size_limit)
{
	kt_irqs_on irqs;
	static const struct {
		u32 second_bytes;
		int requests;
	} cases[] = { { 0x80000000u - 512, 1 }, { 0x80000000u, 2 } };
	for (const auto &c : cases) {
		ramq::disk *d = ramq::make(8, ramq::HOLD);
		queue_flag_set(QUEUE_DISCARD, d->q);
		blk_queue_max_discard_sectors(d->q, ~0u);
		blk_stop_queue(d->q);
		ramq::done done[2] = {};
		u32 sizes[2] = { 0x80000000u, c.second_bytes };
		u64 sector = 0;
		for (int i = 0; i < 2; i++) {
			bio *b = bio_kmalloc(GFP_KERNEL, 0);
			b->bi_bdev = &d->bdev;
			b->bi_sector = sector;
			b->bi_size = sizes[i];
			b->bi_end_io = ramq::record_end;
			b->bi_private = &done[i];
			submit_bio(RQ_WRITE | RQ_DISCARD, b);
			sector += sizes[i] >> 9;
		}
		start_queue(d->q);
		KT_EXPECT_EQ(d->seen, c.requests);
		local_irq_disable();
		for (int i = 0; i < d->nr_held; i++)
			__blk_end_request_all(d->held[i], 0);
		local_irq_enable();
		KT_EXPECT_EQ(done[0].calls + done[1].calls, 2);
		ramq::destroy(d);
	}
}

/* Requests whose fail-fast bits differ become mixed when merged; each bio then carries its own request's bits. */
KTEST(block_merge, mixed_merge_keeps_fail_fast_per_bio)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64, ramq::HOLD);
	three_pages r;
	page **pg = r.pg3;
	ramq::done done[3] = {};
	blk_stop_queue(d->q);
	submit_bio(READ, ramq::page_bio(d, 0, &pg[0], 1, &done[0]));
	/* Read-ahead: its request fails fast in every way. */
	submit_bio(READA, ramq::page_bio(d, 16, &pg[2], 1, &done[1]));
	submit_bio(READ, ramq::page_bio(d, 8, &pg[1], 1, &done[2]));
	start_queue(d->q);
	KT_ASSERT_EQ(d->seen, 1);
	request *rq = d->held[0];
	KT_EXPECT_TRUE(rq->cmd_flags & RQ_MIXED_MERGE);
	KT_EXPECT_EQ(rq->cmd_flags & RQ_FAILFAST_MASK, 0u);
	bio *b = rq->bio;
	KT_EXPECT_EQ(b->bi_rw & RQ_FAILFAST_MASK, 0u);
	KT_EXPECT_EQ(b->bi_next->bi_rw & RQ_FAILFAST_MASK, 0u);
	KT_EXPECT_EQ(b->bi_next->bi_next->bi_rw & RQ_FAILFAST_MASK, RQ_FAILFAST_MASK);
	local_irq_disable();
	__blk_end_request_all(rq, 0);
	local_irq_enable();
	ramq::destroy(d);
}

/* A bio's priority shares its word with the operation bits: a best-effort level 4 bio still merges. */
KTEST(block_merge, bio_priority_is_not_a_merge_flag)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64);
	run r;
	page *pg[2] = { r.at(0), r.at(1) };
	ramq::done done[2] = {};
	u32 prio = u32((2 << 13) | 4) << 16;
	blk_stop_queue(d->q);
	submit_bio(RQ_WRITE | prio, ramq::page_bio(d, 0, &pg[0], 1, &done[0]));
	submit_bio(RQ_WRITE | prio, ramq::page_bio(d, 8, &pg[1], 1, &done[1]));
	KT_EXPECT_EQ(d->q->nr_rqs[0], 1);
	start_queue(d->q);
	KT_EXPECT_EQ(d->seen, 1);
	ramq::destroy(d);
}

/*
 * A read never joins a write request, nor a write a read one: a write at 8,
 * a read at 16 and a write at 24 stay three requests, whether they meet the
 * queued requests (the hint, then the hash) or the task's plug.
 */
KTEST(block_merge, reads_and_writes_stay_apart)
{
	ramq::disk *d = ramq::make(64);
	KT_ASSERT_EQ(elevator_change(d->q, "noop"), 0);
	three_pages r;
	page **pg = r.pg3;
	static const u32 dirs[3] = { RQ_WRITE, 0, RQ_WRITE };
	for (int plugged = 0; plugged < 2; plugged++) {
		int first = d->seen;
		ramq::done done[3] = {};
		blk_plug plug;
		if (plugged)
			blk_start_plug(&plug);
		else
			blk_stop_queue(d->q);
		for (unsigned i = 0; i < 3; i++)
			submit_bio(dirs[i], ramq::page_bio(d, 8 + 8 * i, &pg[i], 1, &done[i]));
		if (plugged)
			blk_finish_plug(&plug);
		else
			start_queue(d->q);
		KT_ASSERT_EQ(d->seen - first, 3);
		for (int i = 0; i < 3; i++) {
			KT_EXPECT_EQ(d->seen_sector[first + i], u64(8 + 8 * i));
			KT_EXPECT_EQ(d->seen_bios[first + i], 1);
			KT_EXPECT_EQ(d->seen_flags[first + i] & RQ_WRITE, dirs[i]);
			KT_EXPECT_EQ(done[i].calls, 1);
		}
	}
	ramq::destroy(d);
}

/* Bios merge into the task's plugged requests without a new request. */
KTEST(block_merge, plug_merge)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64);
	three_pages r;
	page **pg = r.pg3;
	ramq::done done[3] = {};
	blk_plug plug;
	blk_start_plug(&plug);
	submit_bio(RQ_WRITE, ramq::page_bio(d, 8, &pg[1], 1, &done[0]));
	submit_bio(RQ_WRITE, ramq::page_bio(d, 16, &pg[2], 1, &done[1]));
	submit_bio(RQ_WRITE, ramq::page_bio(d, 0, &pg[0], 1, &done[2]));
	KT_EXPECT_EQ(d->q->nr_rqs[0], 1);
	KT_EXPECT_EQ(d->seen, 0);
	blk_finish_plug(&plug);
	KT_ASSERT_EQ(d->seen, 1);
	KT_EXPECT_EQ(d->seen_sector[0], 0ull);
	KT_EXPECT_EQ(d->seen_sectors[0], 24u);
	KT_EXPECT_EQ(d->seen_bios[0], 3);
	KT_EXPECT_EQ(done[0].calls + done[1].calls + done[2].calls, 3);
	ramq::destroy(d);
}

/* The scatter list of a request: contiguous pages join within the segment size; padding and the drain entry. */
KTEST(block_merge, map_sg)
{
	ramq::disk *d = ramq::make(64);
	blk_queue *q = d->q;
	run r;
	static const seg segs[] = { { 0, 0, 4096 }, { 1, 0, 4096 }, { 3, 0, 1000 } };
	bio *b = pieces_bio(r, segs, 3);
	request rq;
	blk_rq_init(q, &rq);
	rq.cmd_type = RQ_TYPE_FS;
	rq.bio = rq.biotail = b;
	rq.data_len = b->bi_size;
	scatterlist sg[4];
	sg_init_table(sg, 4);
	sg_mark_end(&sg[0]); /* a table that once ended earlier */
	KT_EXPECT_EQ(blk_rq_map_sg(q, &rq, sg), 2);
	KT_EXPECT_EQ(sg_page(&sg[0]), r.at(0));
	KT_EXPECT_EQ(sg[0].length, 8192u);
	KT_EXPECT_FALSE(sg_is_last(&sg[0]));
	KT_EXPECT_EQ(sg_page(&sg[1]), r.at(3));
	KT_EXPECT_EQ(sg[1].length, 1000u);
	KT_EXPECT_TRUE(sg_is_last(&sg[1]));
	KT_EXPECT_EQ(rq.extra_len, 0u);

	q->limits.max_segment_size = 4096;
	KT_EXPECT_EQ(blk_rq_map_sg(q, &rq, sg), 3);
	KT_EXPECT_EQ(sg[1].length, 4096u);
	KT_EXPECT_TRUE(sg_is_last(&sg[2]));

	/* Bounce-copied data are padded to the mask; 9192 bytes need nothing, 9193 three. */
	static const struct {
		unsigned len;
		unsigned pad;
	} pads[] = { { 1000, 0 }, { 1001, 3 } };
	for (const auto &p : pads) {
		b->bi_io_vec[2].bv_len = p.len;
		rq.data_len = 8192 + p.len;
		rq.extra_len = 0;
		rq.cmd_flags = RQ_COPY_USER;
		q->dma_pad_mask = 3;
		KT_EXPECT_EQ(blk_rq_map_sg(q, &rq, sg), 3);
		KT_EXPECT_EQ(sg[2].length, p.len + p.pad);
		KT_EXPECT_EQ(rq.extra_len, p.pad);
	}

	/* The drain buffer: one more entry, zeroed for a write. */
	static char drain[64];
	memset(drain, 0x5a, sizeof(drain));
	q->dma_pad_mask = 0;
	blk_queue_dma_drain(q, [](request *) { return 1; }, drain, sizeof(drain));
	rq.cmd_flags = RQ_WRITE;
	rq.extra_len = 0;
	KT_EXPECT_EQ(blk_rq_map_sg(q, &rq, sg), 4);
	KT_EXPECT_EQ(sg_page(&sg[3]), virt_to_page(drain));
	KT_EXPECT_EQ(sg[3].offset, unsigned(reinterpret_cast<unsigned long>(drain) & 4095));
	KT_EXPECT_EQ(sg[3].length, 64u);
	KT_EXPECT_TRUE(sg_is_last(&sg[3]));
	KT_EXPECT_FALSE(sg_is_last(&sg[2]));
	KT_EXPECT_EQ(rq.extra_len, 64u);
	KT_EXPECT_EQ(drain[0] | drain[63], 0);
	rq.bio = nullptr;
	bio_put(b);
	ramq::destroy(d);
	/* A block driver in a module maps its requests and bios for DMA. */
	static const offered_symbol calls[] = { OFFERED(blk_rq_map_sg), OFFERED(blk_bio_map_sg),
						OFFERED(blk_recount_segments) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
