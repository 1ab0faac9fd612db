#include <qarno/ktest.h>
#include <qarno/backing-dev.h>
#include <qarno/guard.h>
#include <qarno/jiffies.h>
#include <qarno/timer.h>
#include <qarno/writeback.h>
#include "tests/block/ram_queue.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/exported.h"

namespace {

void put_end(bio *b, int) { bio_put(b); }

/*
 * A started request of the held disk: a write of one page at sector 8,
 * and with two_bios a second bio of 2048 bytes at 1024 in another page
 * (never contiguous with the first: two segments) chained behind it.
 */
struct held_request {
	ramq::disk *d;
	request *rq;
	bio *second;
	page *pg[2];
	ramq::done r;

	explicit held_request(bool two_bios)
	{
		d = ramq::make(64, ramq::HOLD);
		for (page *&p : pg)
			p = alloc_page(GFP_KERNEL);
		r = {};
		second = nullptr;
		submit_bio(RQ_WRITE, ramq::page_bio(d, 8, pg, 1, &r));
		rq = d->nr_held ? d->held[0] : nullptr;
		if (rq && two_bios) {
			second = bio_alloc(GFP_KERNEL, 1);
			second->bi_bdev = &d->bdev;
			second->bi_sector = 16;
			bio_add_page(second, pg[1], 2048, 1024);
			second->bi_rw = RQ_WRITE | RQ_FAILFAST_DEV;
			second->bi_end_io = put_end;
			rq->biotail->bi_next = second;
			rq->biotail = second;
			rq->data_len += second->bi_size;
		}
	}
	/* Ends what is left (and frees the request). */
	void end()
	{
		if (rq)
			blk_end_request_all(rq, 0);
		rq = nullptr;
	}
	~held_request()
	{
		end();
		ramq::destroy(d);
		for (page *p : pg)
			__free_page(p);
	}
};

} // namespace

/* Laptop mode: a finished filesystem request arms its device's write-out timer; a packet command does not. */
KTEST(block_end, laptop_mode_completion_arms_the_timer)
{
	kt_irqs_on irqs;
	int saved = laptop_mode;
	laptop_mode = 5 * HZ;
	ramq::disk *d = ramq::make(64);
	timer_list *t = &d->q->backing_dev_info.laptop_mode_wb_timer;
	request *pc = blk_get_request(d->q, WRITE, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(pc);
	pc->cmd_type = RQ_TYPE_PACKET;
	blk_end_request_all(pc, 0);
	KT_EXPECT_FALSE(timer_pending(t));

	page *pg = alloc_page(GFP_KERNEL);
	ramq::done r = {};
	submit_bio(RQ_WRITE, ramq::page_bio(d, 0, &pg, 1, &r));
	KT_EXPECT_EQ(r.calls, 1);
	KT_EXPECT_TRUE(timer_pending(t));
	/* Five seconds on, give or take the timer's own slack (under 1%). */
	KT_EXPECT_TRUE(time_after_eq(t->expires, jiffies + 5 * HZ));
	KT_EXPECT_TRUE(time_before(t->expires, jiffies + 5 * HZ + 5 * HZ / 100));
	del_timer(t);

	laptop_mode = 0;
	submit_bio(RQ_WRITE, ramq::page_bio(d, 0, &pg, 1, &r));
	KT_EXPECT_EQ(r.calls, 2);
	KT_EXPECT_FALSE(timer_pending(t));
	laptop_mode = saved;
	__free_page(pg);
	ramq::destroy(d);
}

/* A request checked against its queue's limits: size by kind, then segments; unmergeable ones pass. */
KTEST(block_end, check_limits)
{
	kt_irqs_on irqs;
	static const char size_msg[] = "blk_rq_check_limits: over max size limit.\n";
	static const char segs_msg[] = "blk_rq_check_limits: over max segments limit.\n";
	static const struct {
		const char *what;
		u32 flags;
		unsigned max_sectors, max_discard, max_segments;
		int result;
		const char *msg;
	} cases[] = {
		{ "fits", 0, 12, 0, 2, 0, nullptr },
		{ "12 sectors over 11", 0, 11, 0, 2, -EIO, size_msg },
		{ "not mergeable", RQ_NOMERGE, 11, 0, 1, 0, nullptr },
		{ "discard by its own limit", RQ_DISCARD, 8, 12, 2, 0, nullptr },
		{ "discard over its limit", RQ_DISCARD, 64, 11, 2, -EIO, size_msg },
		{ "two segments over one", 0, 12, 0, 1, -EIO, segs_msg },
	};
	for (const auto &c : cases) {
		held_request h(true);
		KT_ASSERT_NOT_NULL(h.rq);
		/* The check is for a request not yet started: without the mark the driver's fetch set. */
		u32 saved = h.rq->cmd_flags;
		h.rq->cmd_flags = (saved & ~RQ_STARTED) | c.flags;
		queue_limits *lim = &h.d->q->limits;
		lim->max_sectors = c.max_sectors;
		lim->max_discard_sectors = c.max_discard;
		lim->max_segments = (unsigned short)c.max_segments;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(blk_rq_check_limits(h.d->q, h.rq), c.result);
		size_t len;
		KT_EXPECT_STREQ(ring_text_since(mark, &len), c.msg ? c.msg : "");
		h.rq->cmd_flags = saved;
	}
}

/* A driver-built payload becomes the request's single segment. */
KTEST(block_end, add_request_payload)
{
	kt_irqs_on irqs;
	held_request h(true);
	KT_ASSERT_NOT_NULL(h.rq);
	/* Commands with a payload carry one bio. */
	h.rq->bio->bi_next = nullptr;
	h.rq->biotail = h.rq->bio;
	bio_put(h.second);
	page *payload = alloc_page(GFP_KERNEL);
	bio *b = h.rq->bio;
	blk_add_request_payload(h.rq, payload, 24);
	KT_EXPECT_EQ(b->bi_io_vec[0].bv_page, payload);
	KT_EXPECT_EQ(b->bi_io_vec[0].bv_offset, 0u);
	KT_EXPECT_EQ(b->bi_io_vec[0].bv_len, 24u);
	KT_EXPECT_EQ(b->bi_size, 24u);
	KT_EXPECT_EQ(unsigned(b->bi_vcnt), 1u);
	KT_EXPECT_EQ(b->bi_phys_segments, 1u);
	KT_EXPECT_EQ(blk_rq_bytes(h.rq), 24u);
	KT_EXPECT_EQ(h.rq->resid_len, 24u);
	KT_EXPECT_EQ(h.rq->buffer, static_cast<char *>(page_address(payload)));
	/* Done with it: the bio ends with the 24 bytes. */
	KT_EXPECT_FALSE(blk_end_request(h.rq, 0, 24));
	h.rq = nullptr;
	KT_EXPECT_EQ(h.r.calls, 1);
	__free_page(payload);
}

namespace {
struct ctr_log {
	int calls;
	int fail_at;         /* the call that refuses, 0 for none */
	bio *clones[4];
	bio *sources[4];
};

int note_clone(bio *clone, bio *src, void *data)
{
	ctr_log *l = static_cast<ctr_log *>(data);
	l->clones[l->calls] = clone;
	l->sources[l->calls] = src;
	bio_get(clone); /* to see it put */
	return ++l->calls == l->fail_at ? -EINVAL : 0;
}

} // namespace

/* A clone of a request: its own bios sharing the source's segments, the source's position and common bits. */
KTEST(block_end, prep_clone)
{
	kt_irqs_on irqs;
	held_request h(true);
	KT_ASSERT_NOT_NULL(h.rq);
	request *src = h.rq;
	bio *second = h.second;
	src->cmd_flags |= RQ_META | RQ_QUIET;
	src->ioprio = 0x4003;
	src->nr_phys_segments = 2;
	src->extra_len = 12;
	src->cpu = 0;

	request clone;
	ctr_log l = {};
	KT_ASSERT_EQ(blk_rq_prep_clone(&clone, src, nullptr, GFP_KERNEL, note_clone, &l), 0);
	KT_EXPECT_EQ(l.calls, 2);
	KT_EXPECT_EQ(l.sources[0], src->bio);
	KT_EXPECT_EQ(l.sources[1], second);
	KT_EXPECT_EQ(clone.bio, l.clones[0]);
	KT_EXPECT_EQ(clone.bio->bi_next, l.clones[1]);
	KT_EXPECT_EQ(clone.biotail, l.clones[1]);
	KT_EXPECT_NULL(l.clones[1]->bi_next);
	KT_EXPECT_TRUE(bio_flagged(l.clones[1], BIO_CLONED));
	KT_EXPECT_EQ(l.clones[1]->bi_sector, 16ull);
	KT_EXPECT_EQ(l.clones[1]->bi_io_vec[0].bv_page, h.pg[1]);
	KT_EXPECT_EQ(l.clones[1]->bi_io_vec[0].bv_offset, 1024u);
	KT_EXPECT_EQ(l.clones[1]->bi_rw, RQ_WRITE | RQ_FAILFAST_DEV);
	KT_EXPECT_NULL(clone.q);
	KT_EXPECT_EQ(clone.tag, -1);
	KT_EXPECT_EQ(clone.ref_count, 1);
	KT_EXPECT_EQ(clone.cmd_flags, RQ_WRITE | RQ_META | RQ_NOMERGE);
	KT_EXPECT_EQ(clone.cmd_type, RQ_TYPE_FS);
	KT_EXPECT_EQ(clone.sector, 8ull);
	KT_EXPECT_EQ(clone.data_len, 4096u + 2048u);
	KT_EXPECT_EQ(unsigned(clone.nr_phys_segments), 2u);
	KT_EXPECT_EQ(unsigned(clone.ioprio), 0x4003u);
	KT_EXPECT_EQ(clone.extra_len, 12u);
	KT_EXPECT_EQ(clone.cpu, 0);
	blk_rq_unprep_clone(&clone);
	KT_EXPECT_NULL(clone.bio);
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_EQ(l.clones[i]->bi_cnt, 1); /* only the test's reference is left */
		bio_put(l.clones[i]);
	}

	/* The second constructor call refuses: both clones are put, the clone has no bios. */
	ctr_log refused = {};
	refused.fail_at = 2;
	KT_EXPECT_EQ(blk_rq_prep_clone(&clone, src, nullptr, GFP_KERNEL, note_clone, &refused), -ENOMEM);
	KT_EXPECT_EQ(refused.calls, 2);
	KT_EXPECT_NULL(clone.bio);
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_EQ(refused.clones[i]->bi_cnt, 1);
		bio_put(refused.clones[i]);
	}
}

namespace {

int put_at_end(bio *clone, bio *, void *)
{
	clone->bi_end_io = put_end;
	return 0;
}

void start_queue(blk_queue *q)
{
	guard<irqsave> g;
	blk_start_queue(q);
}

} // namespace

/*
 * A clone inserted into the queue below: at the end of its dispatch list
 * and counted as new I/O, a plain one and one with FUA alike (that queue
 * has no cache to flush); over the limits, or into a dying queue, it is
 * refused and not queued.
 */
KTEST(block_end, insert_cloned_request)
{
	kt_irqs_on irqs;
	held_request h(false);
	KT_ASSERT_NOT_NULL(h.rq);
	ramq::disk *below = ramq::make(64);
	static const struct {
		u32 set, clear;
		unsigned max_sectors;
		bool dying;
		int result;
	} cases[] = {
		{ 0, 0, 255, false, 0 },
		{ RQ_FUA, 0, 255, false, 0 },
		{ 0, RQ_NOMERGE, 4, false, -EIO },
		{ 0, 0, 255, true, -ENODEV },
	};
	unsigned long ios = 0;
	for (const auto &c : cases) {
		request clone;
		KT_ASSERT_EQ(blk_rq_prep_clone(&clone, h.rq, nullptr, GFP_KERNEL, put_at_end, nullptr), 0);
		clone.q = below->q;
		clone.rq_disk = &below->gd;
		/* Counted on the disk below, as its stacking driver asks. */
		clone.cmd_flags = (clone.cmd_flags | RQ_IO_STAT | c.set) & ~c.clear;
		below->q->limits.max_sectors = c.max_sectors;
		if (c.dying)
			queue_flag_set(QUEUE_DYING, below->q);
		/* Stopped, so that what is queued stays to be looked at. */
		blk_stop_queue(below->q);
		KT_EXPECT_EQ(blk_insert_cloned_request(below->q, &clone), c.result);
		queue_flag_clear(QUEUE_DYING, below->q);
		if (c.result) {
			KT_EXPECT_TRUE(list_empty(&clone.queuelist));
			KT_EXPECT_EQ(below->gd.part0.in_flight[1], 0);
			blk_rq_unprep_clone(&clone);
			start_queue(below->q);
			continue;
		}
		KT_EXPECT_EQ(below->q->queue_head.prev, &clone.queuelist);
		KT_EXPECT_EQ(below->gd.part0.in_flight[1], 1);
		int seen = below->seen;
		start_queue(below->q);
		KT_EXPECT_EQ(below->seen - seen, 1);
		KT_EXPECT_EQ(below->seen_sector[below->seen - 1], 8ull);
		KT_EXPECT_EQ(below->gd.part0.in_flight[1], 0);
		KT_EXPECT_EQ(below->gd.part0.dkstats.ios[1], ++ios);
	}
	KT_EXPECT_MEMEQ(ramq::bytes(below, 8 * 512), page_address(h.pg[0]), PAGE_SIZE);
	ramq::destroy(below);
}

namespace {

/*
 * blk_update_request with the clock moved on while it runs (interrupts
 * masked, so no timer sees it): the error report's rate limit starts a
 * fresh interval whatever the suites before printed.
 */
bool update_later(request *rq, int error, unsigned bytes, unsigned long ahead)
{
	unsigned long flags = local_irq_save();
	unsigned long saved = jiffies;
	jiffies = saved + ahead;
	bool more = blk_update_request(rq, error, bytes);
	jiffies = saved;
	local_irq_restore(flags);
	return more;
}

} // namespace

/* A failed filesystem request names its error's kind, its disk and sector; quiet and packet requests print nothing. */
KTEST(block_end, errors_are_reported_by_kind)
{
	kt_irqs_on irqs;
	static const struct {
		int error;
		u32 flags;
		int type;
		const char *line;
	} cases[] = {
		{ -ENOLINK, 0, RQ_TYPE_FS, "end_request: recoverable transport error, dev ramq, sector 8\n" },
		{ -EREMOTEIO, 0, RQ_TYPE_FS, "end_request: critical target error, dev ramq, sector 8\n" },
		{ -EBADE, 0, RQ_TYPE_FS, "end_request: critical nexus error, dev ramq, sector 8\n" },
		{ -ENOSPC, 0, RQ_TYPE_FS, "end_request: I/O error, dev ramq, sector 8\n" },
		{ -ENOLINK, RQ_QUIET, RQ_TYPE_FS, nullptr },
		{ -EIO, 0, RQ_TYPE_PACKET, nullptr },
		{ 0, 0, RQ_TYPE_FS, nullptr },
	};
	for (const auto &c : cases) {
		held_request h(false);
		KT_ASSERT_NOT_NULL(h.rq);
		h.rq->cmd_flags |= c.flags;
		h.rq->cmd_type = c.type;
		h.rq->errors = 3;
		u64 mark = ring_mark();
		KT_EXPECT_TRUE(update_later(h.rq, c.error, 512, 100 * HZ));
		if (c.line)
			KT_EXPECT_EQ(logged_times(mark, c.line), 1);
		else
			KT_EXPECT_EQ(logged_times(mark, "end_request"), 0);
		/* Only a filesystem request forgets the driver's earlier error count. */
		KT_EXPECT_EQ(h.rq->errors, c.type == RQ_TYPE_FS ? 0 : 3);
		KT_EXPECT_EQ(h.rq->sector, c.type == RQ_TYPE_FS ? 9ull : 8ull);
		h.rq->cmd_type = RQ_TYPE_FS;
		/* The first bytes failed: the bio ends with an error though the rest succeeds. */
		h.end();
		KT_EXPECT_EQ(h.r.error, (c.error ? -EIO : 0));
	}
	/* Leave the rate limit with its interval closed, as the suites after expect it. */
	held_request h(false);
	KT_ASSERT_NOT_NULL(h.rq);
	update_later(h.rq, -EIO, 512, 200 * HZ);
}

/*
 * A mixed merge fails only its leading bios that carry all of the
 * request's fail-fast bits; the rest takes the next bio's bits and stays.
 */
KTEST(block_end, mixed_merge_fails_the_failfast_bios_only)
{
	kt_irqs_on irqs;
	held_request h(true);
	KT_ASSERT_NOT_NULL(h.rq);
	KT_EXPECT_EQ(blk_rq_err_bytes(h.rq), 4096u + 2048u);
	h.rq->bio->bi_rw |= RQ_FAILFAST_DEV | RQ_FAILFAST_TRANSPORT;
	h.second->bi_rw = (h.second->bi_rw & ~RQ_FAILFAST_MASK) | RQ_FAILFAST_DEV;
	h.rq->cmd_flags |= RQ_MIXED_MERGE | RQ_FAILFAST_DEV;
	KT_EXPECT_EQ(blk_rq_err_bytes(h.rq), 4096u + 2048u);
	h.rq->cmd_flags |= RQ_FAILFAST_TRANSPORT;
	KT_EXPECT_EQ(blk_rq_err_bytes(h.rq), 4096u);
	h.rq->cmd_flags |= RQ_QUIET;
	KT_EXPECT_TRUE(blk_end_request_err(h.rq, -EIO));
	KT_EXPECT_EQ(h.r.calls, 1);
	KT_EXPECT_EQ(h.r.error, -EIO);
	KT_EXPECT_EQ(h.rq->bio, h.second);
	KT_EXPECT_EQ(blk_rq_bytes(h.rq), 2048u);
	KT_EXPECT_EQ(h.rq->sector, 16ull);
	KT_EXPECT_EQ(h.rq->cmd_flags & RQ_FAILFAST_MASK, RQ_FAILFAST_DEV);
}

namespace {

struct finish_seen {
	int calls, error;
	unsigned long ios, in_flight;
} fin;

void note_finish(request *rq, int error)
{
	hd_struct *whole = &rq->rq_disk->part0;
	fin = { fin.calls + 1, error, whole->dkstats.ios[1], (unsigned long)whole->in_flight[1] };
	__blk_put_request(rq->q, rq);
}

} // namespace

/*
 * Statistics of the whole disk through a request's life: in flight from
 * its start, a merge, the sectors done, one I/O at the end; the end
 * function sees them counted; without one, a partner is freed too.
 */
KTEST(block_end, finishing_counts_and_hands_over)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64, ramq::HOLD);
	hd_struct *whole = &d->gd.part0;
	page *pg = alloc_page(GFP_KERNEL);
	ramq::done r = {};
	blk_stop_queue(d->q);
	submit_bio(RQ_WRITE, ramq::page_bio(d, 8, &pg, 1, &r));
	submit_bio(RQ_WRITE, ramq::page_bio(d, 16, &pg, 1, &r));
	KT_EXPECT_EQ(whole->in_flight[1], 1);
	KT_EXPECT_EQ(whole->dkstats.merges[1], 1ul);
	{
		guard<irqsave> g;
		blk_start_queue(d->q);
	}
	KT_ASSERT_EQ(d->nr_held, 1);
	request *rq = d->held[0];
	KT_EXPECT_TRUE(blk_end_request(rq, 0, 4096));
	KT_EXPECT_EQ(whole->dkstats.sectors[1], 8ul);
	KT_EXPECT_EQ(whole->dkstats.ios[1], 0ul);
	fin = {};
	rq->end_io = note_finish;
	KT_EXPECT_FALSE(blk_end_request(rq, 0, 4096));
	KT_EXPECT_EQ(fin.calls, 1);
	KT_EXPECT_EQ(fin.ios, 1ul);
	KT_EXPECT_EQ(fin.in_flight, 0ul);
	KT_EXPECT_EQ(whole->dkstats.sectors[1], 16ul);
	KT_EXPECT_EQ(r.calls, 2);

	/* No end function: the request and its partner go back to the pool. */
	d->nr_held = 0;
	submit_bio(RQ_WRITE, ramq::page_bio(d, 40, &pg, 1, &r));
	KT_ASSERT_EQ(d->nr_held, 1);
	rq = d->held[0];
	request *partner = blk_get_request(d->q, READ, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(partner);
	rq->next_rq = partner;
	KT_EXPECT_EQ(d->q->root_rl.count[BLK_RW_SYNC], 1);
	blk_end_request_all(rq, 0);
	KT_EXPECT_EQ(d->q->root_rl.count[BLK_RW_SYNC], 0);
	KT_EXPECT_EQ(d->q->root_rl.count[BLK_RW_ASYNC], 0);
	KT_EXPECT_EQ(whole->dkstats.ios[1], 2ul);
	KT_EXPECT_EQ(r.calls, 3);
	ramq::destroy(d);
	__free_page(pg);
}

/*
 * A request counting fewer bytes than its bios hold: once they are less
 * than the current segment, the request is printed and given that
 * segment's length.
 */
KTEST(block_end, botched_request_is_dumped_and_repaired)
{
	kt_irqs_on irqs;
	held_request h(true);
	KT_ASSERT_NOT_NULL(h.rq);
	h.rq->data_len = 4096 + 1024;
	u64 mark = ring_mark();
	KT_EXPECT_TRUE(blk_update_request(h.rq, 0, 4096));
	char want[256];
	snprintf(want, sizeof(want),
		 "request botched: dev ramq: type=%x, flags=%x\n  sector 16, nr/cnr 2/4\n"
		 "  bio %p, biotail %p, buffer %p, len 1024\n",
		 h.rq->cmd_type, h.rq->cmd_flags, h.second, h.second,
		 static_cast<char *>(page_address(h.pg[1])) + 1024);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), want);
	KT_EXPECT_EQ(blk_rq_bytes(h.rq), 2048u);
	KT_EXPECT_FALSE(blk_end_request(h.rq, 0, 2048));
	h.rq = nullptr;
}

/* The time counters: busy ticks and in-flight time since the stamp, the whole disk brought up to date first. */
KTEST(block_end, round_stats_counts_time_in_flight)
{
	gendisk gd = {};
	gd.part0.disk = &gd;
	hd_struct part = {};
	part.partno = 1;
	part.disk = &gd;
	unsigned long now = jiffies;
	part.stamp = now - 10;
	part.in_flight[0] = 1;
	part.in_flight[1] = 2;
	gd.part0.stamp = now - 4;
	gd.part0.in_flight[1] = 1;
	part_round_stats(0, &part);
	KT_EXPECT_EQ(part.dkstats.time_in_queue, 30ul);
	KT_EXPECT_EQ(part.dkstats.io_ticks, 10ul);
	KT_EXPECT_EQ(part.stamp, now);
	KT_EXPECT_EQ(gd.part0.dkstats.time_in_queue, 4ul);
	KT_EXPECT_EQ(gd.part0.dkstats.io_ticks, 4ul);
	KT_EXPECT_EQ(gd.part0.stamp, now);
	/* Nothing in flight: only the stamp moves; at the stamp, nothing does. */
	gd.part0.in_flight[1] = 0;
	gd.part0.stamp = now - 7;
	part_round_stats(0, &gd.part0);
	KT_EXPECT_EQ(gd.part0.dkstats.io_ticks, 4ul);
	KT_EXPECT_EQ(gd.part0.stamp, now);
	part_round_stats(0, &part);
	KT_EXPECT_EQ(part.dkstats.io_ticks, 10ul);
}

/* What a block driver built as a module calls to end its requests and prepare their payloads. */
KTEST(block_end, completion_interface_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(blk_update_request),    OFFERED(blk_end_request),       OFFERED(blk_end_request_cur),
		OFFERED(blk_end_request_err),   OFFERED(blk_end_request_all),   OFFERED(__blk_end_request),
		OFFERED(__blk_end_request_cur), OFFERED(__blk_end_request_err), OFFERED(__blk_end_request_all),
		OFFERED(blk_rq_err_bytes),      OFFERED(blk_dump_rq_flags),     OFFERED(blk_unprep_request),
		OFFERED(blk_rq_check_limits),   OFFERED(blk_add_request_payload), OFFERED(part_round_stats),
		OFFERED(blk_lld_busy),          OFFERED(blk_rq_prep_clone),     OFFERED(blk_rq_unprep_clone),
		OFFERED(blk_insert_cloned_request), OFFERED(rq_flush_dcache_pages),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
