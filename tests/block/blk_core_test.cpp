#include <qarno/ktest.h>
#include <qarno/backing-dev.h>
#include <qarno/elevator.h>
#include <qarno/elevator.h>
#include <qarno/iocontext.h>
#include <qarno/jiffies.h>
#include <qarno/writeback.h>
#include <qarno/sched.h>
#include <qarno/hardirq.h>
#include <asm/bitops.h>
#include "tests/block/ram_queue.h"
#include "tests/ktest/log_text.h"
#include "tests/kernel/time/tick_fixture.h"
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/exported.h"

namespace {

struct pages {
	page *pg[4];
	pages(unsigned n, int seed)
	{
		for (unsigned i = 0; i < 4; i++) {
			pg[i] = i < n ? alloc_page(GFP_KERNEL) : nullptr;
			if (pg[i])
				for (unsigned k = 0; k < PAGE_SIZE; k++)
					static_cast<unsigned char *>(page_address(pg[i]))[k] = (unsigned char)(seed + k * 7 + i * 13);
		}
	}
	~pages()
	{
		for (page *p : pg)
			if (p)
				__free_page(p);
	}
};

} // namespace

/* Pages written through the queue, read back into other pages: identical, whichever way the driver ends them. */
KTEST(block_core, multi_page_bio_round_trip)
{
	kt_irqs_on irqs;
	static const ramq::mode modes[] = { ramq::END_AT_ONCE, ramq::END_FROM_SOFTIRQ };
	for (ramq::mode how : modes) {
		ramq::disk *d = ramq::make(64, how);
		pages out(3, 5), in(3, 0);
		ramq::done w = {}, r = {};
		submit_bio(RQ_WRITE, ramq::page_bio(d, 8, out.pg, 3, &w));
		ramq::run_softirqs();
		submit_bio(READ, ramq::page_bio(d, 8, in.pg, 3, &r));
		ramq::run_softirqs();
		KT_EXPECT_EQ(w.calls, 1);
		KT_EXPECT_EQ(w.error, 0);
		KT_EXPECT_EQ(r.calls, 1);
		KT_EXPECT_EQ(r.error, 0);
		for (unsigned i = 0; i < 3; i++)
			KT_EXPECT_MEMEQ(page_address(in.pg[i]), page_address(out.pg[i]), PAGE_SIZE);
		/* The disk's counters: one I/O each way, 24 sectors, none in flight. */
		KT_EXPECT_EQ(d->gd.part0.dkstats.ios[0], 1ul);
		KT_EXPECT_EQ(d->gd.part0.dkstats.ios[1], 1ul);
		KT_EXPECT_EQ(d->gd.part0.dkstats.sectors[1], 24ul);
		KT_EXPECT_EQ(d->gd.part0.in_flight[0] + d->gd.part0.in_flight[1], 0);
		ramq::destroy(d);
	}
}

/* A plug holds requests until it is finished; they reach the driver in sector order. A nested plug holds nothing of its own. */
KTEST(block_core, plug_holds_until_finish)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64);
	pages p(3, 1);
	ramq::done r[3] = {};
	blk_plug outer, inner;
	blk_start_plug(&outer);
	blk_start_plug(&inner);
	KT_EXPECT_EQ(get_current()->plug, &outer);
	/* Apart on the disk, so that none merges into another. */
	submit_bio(RQ_WRITE, ramq::page_bio(d, 32, &p.pg[0], 1, &r[0]));
	submit_bio(RQ_WRITE, ramq::page_bio(d, 0, &p.pg[1], 1, &r[1]));
	blk_finish_plug(&inner);
	submit_bio(RQ_WRITE, ramq::page_bio(d, 16, &p.pg[2], 1, &r[2]));
	KT_EXPECT_EQ(d->seen, 0);
	KT_EXPECT_EQ(r[0].calls + r[1].calls + r[2].calls, 0);
	blk_finish_plug(&outer);
	KT_EXPECT_EQ(get_current()->plug, nullptr);
	KT_ASSERT_EQ(d->seen, 3);
	KT_EXPECT_EQ(d->seen_sector[0], 0ull);
	KT_EXPECT_EQ(d->seen_sector[1], 16ull);
	KT_EXPECT_EQ(d->seen_sector[2], 32ull);
	KT_EXPECT_EQ(r[0].calls + r[1].calls + r[2].calls, 3);
	ramq::destroy(d);
}

namespace {
int cb_calls;
void count_cb(blk_plug_cb *cb, bool)
{
	cb_calls++;
	kfree(cb);
}
} // namespace

/* One callback record per function and data; the flush runs it once. */
KTEST(block_core, plug_callbacks)
{
	KT_EXPECT_NULL(blk_check_plugged(count_cb, nullptr, sizeof(blk_plug_cb)));
	blk_plug plug;
	blk_start_plug(&plug);
	blk_plug_cb *a = blk_check_plugged(count_cb, &cb_calls, sizeof(blk_plug_cb));
	KT_EXPECT_EQ(blk_check_plugged(count_cb, &cb_calls, sizeof(blk_plug_cb)), a);
	KT_EXPECT_NE(blk_check_plugged(count_cb, nullptr, sizeof(blk_plug_cb)), a);
	blk_finish_plug(&plug);
	KT_EXPECT_EQ(cb_calls, 2);
}

/* Errors reach the bio's end function: the driver's, and the end-of-device check's with its messages. */
KTEST(block_core, errors_reach_end_io)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(16, ramq::END_AT_ONCE, true);
	pages p(2, 0);
	ramq::done r = {};
	/* Last page of the device: passes. */
	submit_bio(RQ_WRITE, ramq::page_bio(d, 8, p.pg, 1, &r));
	KT_EXPECT_EQ(r.error, 0);
	u64 mark = ring_mark();
	bio *b = ramq::page_bio(d, 9, p.pg, 1, &r);
	bio_get(b);
	submit_bio(RQ_WRITE, b);
	KT_EXPECT_EQ(r.calls, 2);
	KT_EXPECT_EQ(r.error, -EIO);
	KT_EXPECT_TRUE(bio_flagged(b, BIO_EOF));
	bio_put(b);
	size_t len;
	const char *text = ring_text_since(mark, &len);
	KT_EXPECT_NOT_NULL(strstr(text, "attempt to access beyond end of device\n"));
	/* The device by its name, as every block message names it. */
	KT_EXPECT_NOT_NULL(strstr(text, "ramq: rw=1, want=17, limit=16\n"));

	/* The block-dump line names it too. */
	block_dump = 1;
	mark = ring_mark();
	submit_bio(RQ_WRITE, ramq::page_bio(d, 8, p.pg, 1, &r));
	block_dump = 0;
	text = ring_text_since(mark, &len);
	KT_EXPECT_NOT_NULL(strstr(text, ": WRITE block 8 on ramq (8 sectors)\n"));
	ramq::destroy(d);

	/* Unbounded device: the driver's own failure. */
	d = ramq::make(16);
	submit_bio(RQ_WRITE, ramq::page_bio(d, 12, p.pg, 2, &r));
	KT_EXPECT_EQ(r.calls, 4);
	KT_EXPECT_EQ(r.error, -EIO);
	ramq::destroy(d);
}

/*
 * An empty flush to a device without a cache ends at once with success,
 * before the task is given an I/O context, and one with data is written
 * without its flush bits; discard unsupported gives
 * EOPNOTSUPP; the secure bit alone asks for no discard.
 */
KTEST(block_core, flush_and_discard_checks)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(16);
	ramq::done r = {};
	bio *b = bio_alloc(GFP_KERNEL, 0);
	b->bi_bdev = &d->bdev;
	b->bi_end_io = ramq::record_end;
	b->bi_private = &r;
	task_struct *t = get_current();
	io_context *own = t->io_context;
	t->io_context = nullptr;
	submit_bio(WRITE_FLUSH, b);
	io_context *made = t->io_context;
	t->io_context = own;
	KT_EXPECT_NULL(made);
	if (made)
		put_io_context_active(made);
	KT_EXPECT_EQ(r.calls, 1);
	KT_EXPECT_EQ(r.error, 0);
	KT_EXPECT_EQ(d->seen, 0);
	pages p(1, 0);
	submit_bio(RQ_WRITE | RQ_DISCARD, ramq::page_bio(d, 0, p.pg, 1, &r));
	KT_EXPECT_EQ(r.calls, 2);
	KT_EXPECT_EQ(r.error, -EOPNOTSUPP);
	submit_bio(RQ_WRITE | RQ_SECURE, ramq::page_bio(d, 0, p.pg, 1, &r));
	KT_EXPECT_EQ(r.calls, 3);
	KT_EXPECT_EQ(r.error, 0);
	KT_EXPECT_EQ(d->seen, 1);
	/* A flush with data goes on as a plain write, the bio's flush bits cleared. */
	b = ramq::page_bio(d, 8, p.pg, 1, &r);
	bio_get(b);
	submit_bio(WRITE_FLUSH | RQ_FUA, b);
	KT_EXPECT_EQ(r.calls, 4);
	KT_EXPECT_EQ(r.error, 0);
	KT_EXPECT_EQ(b->bi_rw & (RQ_WRITE | RQ_FLUSH | RQ_FUA), RQ_WRITE);
	bio_put(b);
	KT_ASSERT_EQ(d->seen, 2);
	KT_EXPECT_EQ(d->seen_flags[1] & (RQ_WRITE | RQ_FLUSH | RQ_FUA), RQ_WRITE);
	ramq::destroy(d);
}

/* Partial completion: bytes done move the request and its bio on; the bio ends only when all of it is done. */
KTEST(block_core, update_request_partial)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64, ramq::HOLD);
	pages p(2, 0);
	ramq::done r = {};
	submit_bio(RQ_WRITE, ramq::page_bio(d, 8, p.pg, 2, &r));
	KT_ASSERT_EQ(d->nr_held, 1);
	request *rq = d->held[0];
	bio *b = rq->bio;
	static const struct {
		unsigned bytes;
		bool more;
		u64 sector;
		unsigned bio_size, idx, seg_offset;
	} steps[] = {
		{ 512, true, 9, 7680, 0, 512 },
		{ 3584, true, 16, 4096, 1, 0 },
		{ 1024, true, 18, 3072, 1, 1024 },
	};
	for (const auto &s : steps) {
		KT_EXPECT_EQ(blk_update_request(rq, 0, s.bytes), s.more);
		KT_EXPECT_EQ(rq->sector, s.sector);
		KT_EXPECT_EQ(b->bi_size, s.bio_size);
		KT_EXPECT_EQ(unsigned(b->bi_idx), s.idx);
		KT_EXPECT_EQ(bio_iovec(b)->bv_offset, s.seg_offset);
		KT_EXPECT_EQ(blk_rq_bytes(rq), s.bio_size);
		KT_EXPECT_EQ(r.calls, 0);
	}
	/* The rest fails: the bio ends once, with the error. */
	KT_EXPECT_FALSE(blk_end_request(rq, -EIO, 3072));
	KT_EXPECT_EQ(r.calls, 1);
	KT_EXPECT_EQ(r.error, -EIO);
	ramq::destroy(d);
}

/* Congestion marks of the request pool: thresholds from nr_requests, and the device marked at them. */
KTEST(block_core, congestion_thresholds)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(16, ramq::HOLD);
	blk_queue *q = d->q;
	static const struct {
		unsigned n, on, off;
	} cases[] = { { 128, 113, 103 }, { 8, 8, 6 }, { 1, 1, 1 } };
	for (const auto &c : cases) {
		q->nr_requests = c.n;
		blk_queue_congestion_threshold(q);
		KT_EXPECT_EQ(q->nr_congestion_on, c.on);
		KT_EXPECT_EQ(q->nr_congestion_off, c.off);
	}
	q->nr_requests = 128;
	blk_queue_congestion_threshold(q);
	static request *rqs[128];
	for (int i = 0; i < 112; i++)
		rqs[i] = blk_get_request(q, WRITE, GFP_ATOMIC);
	KT_EXPECT_FALSE(bdi_write_congested(&q->backing_dev_info));
	rqs[112] = blk_get_request(q, WRITE, GFP_ATOMIC);
	KT_EXPECT_TRUE(bdi_write_congested(&q->backing_dev_info));
	KT_EXPECT_FALSE(bdi_read_congested(&q->backing_dev_info));
	/* Down to 103 outstanding: still congested; below: clear. */
	for (int i = 112; i >= 103; i--)
		blk_put_request(rqs[i]);
	KT_EXPECT_TRUE(bdi_write_congested(&q->backing_dev_info));
	blk_put_request(rqs[102]);
	KT_EXPECT_FALSE(bdi_write_congested(&q->backing_dev_info));
	for (int i = 0; i < 102; i++)
		blk_put_request(rqs[i]);
	KT_EXPECT_EQ(q->root_rl.count[BLK_RW_ASYNC], 0);
	ramq::destroy(d);
}

namespace {
int timed_out_calls;
blk_eh_timer_return timed_out_verdict;
blk_eh_timer_return count_timeout(request *)
{
	timed_out_calls++;
	return timed_out_verdict;
}
} // namespace

/* A held request times out into the queue's hook; a reset gives it a new deadline; a completion after the claim does nothing. */
KTEST(block_core, timeout_fires_hook)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(16, ramq::HOLD);
	blk_queue_rq_timed_out(d->q, count_timeout);
	blk_queue_rq_timeout(d->q, 3 * HZ);
	pages p(1, 0);
	ramq::done r = {};
	timed_out_verdict = BLK_EH_RESET_TIMER;
	submit_bio(RQ_WRITE, ramq::page_bio(d, 0, p.pg, 1, &r));
	KT_ASSERT_EQ(d->nr_held, 1);
	request *rq = d->held[0];
	unsigned long first = rq->deadline;
	KT_EXPECT_EQ(first - rq->start_time, 3ul * HZ);
	KT_EXPECT_EQ(d->q->timeout.expires % HZ, 0ul);
	KT_EXPECT_GT(d->q->timeout.expires, first);
	tickt::spin_until(get_jiffies_64() + 5 * HZ);
	KT_EXPECT_EQ(timed_out_calls, 1);
	KT_EXPECT_GE(rq->deadline, first + 3 * HZ);
	timed_out_verdict = BLK_EH_NOT_HANDLED;
	tickt::spin_until(get_jiffies_64() + 5 * HZ);
	KT_EXPECT_EQ(timed_out_calls, 2);
	/* The timeout claimed it: the driver's late completion is dropped. */
	blk_complete_request(rq);
	ramq::run_softirqs();
	KT_EXPECT_EQ(r.calls, 0);
	blk_end_request_all(rq, -EIO);
	KT_EXPECT_EQ(r.error, -EIO);
	ramq::destroy(d);
}

namespace {
int poll_order[16], nr_polls, calls_of[3];
/* Whole weight twice, then a little, completing: as a driver whose device ran dry. */
int poll_twice(blk_iopoll *iop, int weight)
{
	if (nr_polls < 16)
		poll_order[nr_polls] = int(iop->data);
	nr_polls++;
	if (++calls_of[iop->data] <= 2)
		return weight;
	blk_iopoll_complete(iop);
	return 5;
}
} // namespace

/* Instances that do their whole weight go behind the others, so two take turns until each completes itself. */
KTEST(block_core, iopoll_instances_take_turns)
{
	blk_iopoll a, b;
	blk_iopoll_init(&a, 32, poll_twice);
	blk_iopoll_init(&b, 32, poll_twice);
	a.data = 1;
	b.data = 2;
	blk_iopoll_enable(&a);
	blk_iopoll_enable(&b);
	KT_EXPECT_FALSE(test_and_set_bit(IOPOLL_F_SCHED, &a.state));
	blk_iopoll_sched(&a);
	KT_EXPECT_FALSE(test_and_set_bit(IOPOLL_F_SCHED, &b.state));
	blk_iopoll_sched(&b);
	ramq::run_softirqs();
	static const int order[] = { 1, 2, 1, 2, 1, 2 };
	KT_EXPECT_EQ(nr_polls, 6);
	KT_EXPECT_MEMEQ(poll_order, order, sizeof(order));
	KT_EXPECT_FALSE(test_bit(IOPOLL_F_SCHED, &a.state));
	KT_EXPECT_EQ(blk_iopoll_enabled, 1);
}

/* Two completions from one interrupt raise BLOCK once; the driver's handler sees them in arrival order. */
KTEST(block_core, softirq_completes_in_order)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64, ramq::HOLD);
	pages p(2, 3);
	ramq::done r[2] = {};
	submit_bio(RQ_WRITE, ramq::page_bio(d, 8, &p.pg[0], 1, &r[0]));
	submit_bio(RQ_WRITE, ramq::page_bio(d, 0, &p.pg[1], 1, &r[1]));
	KT_ASSERT_EQ(d->nr_held, 2);
	set_softirq_pending(local_softirq_pending() & ~(1u << BLOCK_SOFTIRQ));
	blk_complete_request(d->held[0]);
	KT_EXPECT_TRUE(local_softirq_pending() & (1u << BLOCK_SOFTIRQ));
	set_softirq_pending(local_softirq_pending() & ~(1u << BLOCK_SOFTIRQ));
	blk_complete_request(d->held[1]);
	KT_EXPECT_FALSE(local_softirq_pending() & (1u << BLOCK_SOFTIRQ));
	raise_softirq_irqoff(BLOCK_SOFTIRQ);
	KT_EXPECT_EQ(r[0].calls + r[1].calls, 0);
	ramq::run_softirqs();
	KT_EXPECT_EQ(r[0].calls, 1);
	KT_EXPECT_EQ(r[1].calls, 1);
	KT_EXPECT_LT(r[0].seq, r[1].seq);
	ramq::destroy(d);
}

/* A task that sleeps with requests plugged sends them out first: kblockd runs the queue while it sleeps. */
KTEST(block_core, sleeping_flushes_plug)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64);
	pages p(1, 2);
	ramq::done r = {};
	blk_plug plug;
	blk_start_plug(&plug);
	submit_bio(RQ_WRITE, ramq::page_bio(d, 0, p.pg, 1, &r));
	KT_EXPECT_EQ(d->seen, 0);
	local_irq_enable();
	msleep(2);
	local_irq_disable();
	KT_EXPECT_EQ(d->seen, 1);
	KT_EXPECT_EQ(r.calls, 1);
	blk_finish_plug(&plug);
	ramq::destroy(d);
}

/*
 * A chain of bios made into one request: two pages at sectors 0 and 8 go
 * to the disk as one write. A chain whose second bio is over the queue's
 * size is refused with the append's error, the request given back and the
 * bios left to their owner; a dying queue gives no request.
 */
KTEST(block_core, make_request_carries_a_chain_of_bios)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64);
	pages out(2, 9);
	ramq::done done[2] = {};
	bio *first = ramq::page_bio(d, 0, &out.pg[0], 1, &done[0]);
	bio *second = ramq::page_bio(d, 8, &out.pg[1], 1, &done[1]);
	first->bi_rw = second->bi_rw = RQ_WRITE;
	first->bi_next = second;

	d->q->limits.max_sectors = 8;
	KT_EXPECT_EQ(PTR_ERR(blk_make_request(d->q, first, GFP_KERNEL)), long(-EINVAL));
	KT_EXPECT_EQ(d->q->root_rl.count[0] + d->q->root_rl.count[1], 0);
	KT_EXPECT_EQ(first->bi_next, second);
	KT_EXPECT_EQ(done[0].calls + done[1].calls, 0);
	queue_flag_set(QUEUE_DYING, d->q);
	KT_EXPECT_EQ(PTR_ERR(blk_make_request(d->q, first, GFP_NOIO)), long(-ENOMEM));
	queue_flag_clear(QUEUE_DYING, d->q);

	d->q->limits.max_sectors = 255;
	request *rq = blk_make_request(d->q, first, GFP_KERNEL);
	KT_ASSERT_FALSE(IS_ERR(rq));
	KT_EXPECT_EQ(rq_data_dir(rq), int(RQ_WRITE));
	KT_EXPECT_EQ(rq->bio, first);
	KT_EXPECT_EQ(rq->biotail, second);
	KT_EXPECT_EQ(blk_rq_bytes(rq), 2 * PAGE_SIZE);
	/* Where it goes is its maker's to say, as a command's block number. */
	rq->sector = 0;
	local_irq_enable();
	KT_EXPECT_EQ(blk_execute_rq(d->q, &d->gd, rq, 0), 0);
	blk_put_request(rq);
	local_irq_disable();
	KT_EXPECT_EQ(d->seen, 1);
	KT_EXPECT_EQ(d->seen_bios[0], 2);
	KT_EXPECT_EQ(done[0].calls + done[1].calls, 2);
	KT_EXPECT_MEMEQ(ramq::bytes(d, 0), page_address(out.pg[0]), PAGE_SIZE);
	KT_EXPECT_MEMEQ(ramq::bytes(d, 8 * 512), page_address(out.pg[1]), PAGE_SIZE);
	ramq::destroy(d);
}

/* The queue's misuse warnings report the block core's own place. */
KTEST(block_core, misuse_warnings_name_the_block_core)
{
	kt_expect_warning("block/blk-core");
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(16);
	u64 mark = ring_mark();
	blk_stop_queue(d->q);
	blk_start_queue(d->q);
	KT_EXPECT_FALSE(blk_queue_stopped(d->q));
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/block/blk-core:"));
	ramq::destroy(d);

	blk_queue *q = blk_alloc_queue(GFP_KERNEL);
	KT_ASSERT_NOT_NULL(q);
	blk_queue_bypass_end(q);
	mark = ring_mark();
	blk_queue_bypass_end(q);
	KT_EXPECT_EQ(q->bypass_depth, -1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/block/blk-core:"));
	blk_queue_bypass_start(q);
	blk_cleanup_queue(q);
}

namespace {
int prep_calls, prep_answer;
int answer_prep(blk_queue *, request *)
{
	prep_calls++;
	return prep_answer;
}
} // namespace

/*
 * What the prepare function's answer does to a peek: a deferred request
 * stays first, seen, without the drain's segment, and is prepared again
 * on the next peek; a killed one is ended quietly with -EIO and the peek
 * goes on; an unknown answer is reported and the request handed over.
 */
KTEST(block_core, prepare_answers_at_peek)
{
	kt_irqs_on irqs;
	static const struct {
		int answer;
		bool handed;      /* the peek returns the request */
		int segments;     /* its segment count then (one page; a drain adds one) */
		const char *line; /* logged by the peek, or null for nothing */
	} cases[] = {
		{ BLKPREP_OK, true, 2, nullptr },
		{ BLKPREP_DEFER, false, 1, nullptr },
		{ BLKPREP_KILL, false, 0, nullptr },
		{ 7, true, 2, "blk_peek_request: bad return=7\n" },
	};
	for (const auto &c : cases) {
		ramq::disk *d = ramq::make(16, ramq::HOLD);
		blk_queue *q = d->q;
		pages p(1, 2);
		ramq::done r = {};
		blk_queue_prep_rq(q, answer_prep);
		q->dma_drain_size = 512;
		prep_calls = 0;
		prep_answer = c.answer;
		blk_stop_queue(q);
		submit_bio(READ, ramq::page_bio(d, 0, p.pg, 1, &r));
		u64 mark = ring_mark();
		local_irq_disable();
		elv_drain_elevator(q);
		request *first = list_first_entry(&q->queue_head, request, queuelist);
		request *rq = blk_peek_request(q);
		KT_EXPECT_EQ(prep_calls, 1);
		KT_EXPECT_EQ(rq != nullptr, c.handed);
		if (c.line)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.line));
		else
			KT_EXPECT_FALSE(ring_logged_since(mark, "blk_peek_request"));
		if (c.answer == BLKPREP_KILL) {
			KT_EXPECT_TRUE(list_empty(&q->queue_head));
			KT_EXPECT_EQ(r.calls, 1);
			KT_EXPECT_EQ(r.error, -EIO);
			KT_EXPECT_FALSE(ring_logged_since(mark, "end_request"));
			KT_EXPECT_EQ(q->root_rl.count[BLK_RW_SYNC], 0);
		} else {
			KT_EXPECT_EQ(list_first_entry(&q->queue_head, request, queuelist), first);
			KT_EXPECT_TRUE(first->cmd_flags & RQ_STARTED);
			KT_EXPECT_EQ(int(first->nr_phys_segments), c.segments);
		}
		if (c.answer == BLKPREP_DEFER) {
			KT_EXPECT_NULL(blk_peek_request(q));
			KT_EXPECT_EQ(prep_calls, 2);
			KT_EXPECT_EQ(int(first->nr_phys_segments), 1);
			prep_answer = BLKPREP_OK;
			rq = blk_peek_request(q);
			KT_EXPECT_EQ(rq, first);
		}
		if (rq) {
			blk_start_request(rq);
			__blk_end_request_all(rq, 0);
			KT_EXPECT_EQ(r.calls, 1);
		}
		local_irq_enable();
		KT_EXPECT_EQ(q->in_flight[BLK_RW_SYNC], 0u);
		q->dma_drain_size = 0;
		ramq::destroy(d);
	}
}

/*
 * A request the driver was never shown, ended from the dispatch list by
 * aborting the queue, leaves nothing in flight (else tearing the queue
 * down would wait for it for ever).
 */
KTEST(block_core, abort_of_unseen_request_leaves_none_in_flight)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(16, ramq::HOLD);
	blk_queue *q = d->q;
	pages p(1, 4);
	ramq::done r = {};
	blk_stop_queue(q);
	submit_bio(READ, ramq::page_bio(d, 0, p.pg, 1, &r));
	local_irq_disable();
	elv_drain_elevator(q);
	KT_EXPECT_FALSE(list_empty(&q->queue_head));
	elv_abort_queue(q);
	local_irq_enable();
	KT_EXPECT_EQ(r.calls, 1);
	KT_EXPECT_EQ(r.error, -EIO);
	KT_EXPECT_EQ(q->root_rl.count[BLK_RW_SYNC], 0);
	KT_EXPECT_EQ(q->in_flight[BLK_RW_SYNC], 0u);
	q->in_flight[BLK_RW_SYNC] = 0; /* a leak fails above instead of hanging the teardown */
	ramq::destroy(d);
}

/* What a block driver built as a module calls of its queue. */
KTEST(block_core, queue_interfaces_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(blk_alloc_queue), OFFERED(blk_alloc_queue_node), OFFERED(blk_init_queue),
		OFFERED(blk_init_queue_node), OFFERED(blk_init_allocated_queue), OFFERED(blk_get_queue),
		OFFERED(blk_put_queue), OFFERED(blk_cleanup_queue), OFFERED(blk_get_backing_dev_info),
		OFFERED(blk_rq_init), OFFERED(blk_get_request), OFFERED(blk_make_request), OFFERED(blk_put_request),
		OFFERED(__blk_put_request), OFFERED(blk_requeue_request), OFFERED(blk_peek_request),
		OFFERED(blk_start_request), OFFERED(blk_fetch_request), OFFERED(blk_run_queue),
		OFFERED(__blk_run_queue), OFFERED(blk_run_queue_async), OFFERED(blk_delay_queue),
		OFFERED(blk_stop_queue), OFFERED(blk_start_queue), OFFERED(blk_sync_queue),
		OFFERED(kblockd_schedule_work), OFFERED(kblockd_schedule_delayed_work),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

namespace {
int async_wakes;
int count_wake(wait_queue_entry *, unsigned, int, void *)
{
	async_wakes++;
	return 1;
}
} // namespace

/* A freed synchronous request wakes a waiter for an asynchronous one only while that direction is starved. */
KTEST(block_core, free_wakes_starved_other_direction)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(16, ramq::HOLD);
	request_list *rl = &d->q->root_rl;
	static const int starved_cases[] = { 0, 1 };
	for (int starved : starved_cases) {
		wait_queue_entry waiter;
		init_waitqueue_func_entry(&waiter, count_wake);
		add_wait_queue_exclusive(&rl->wait[BLK_RW_ASYNC], &waiter);
		async_wakes = 0;
		request *rq = blk_get_request(d->q, READ, GFP_ATOMIC);
		KT_ASSERT_NOT_NULL(rq);
		rl->starved[BLK_RW_ASYNC] = starved;
		blk_put_request(rq);
		KT_EXPECT_EQ(async_wakes, starved);
		remove_wait_queue(&rl->wait[BLK_RW_ASYNC], &waiter);
		rl->starved[BLK_RW_ASYNC] = 0;
	}
	ramq::destroy(d);
}

namespace {

/* A partition of a ramq disk: its own device record and size, the disk's queue. */
struct ram_partition {
	block_device bdev;
	inode bd_inode;
	hd_struct part;
};

ram_partition *make_partition(ramq::disk *d, u64 start, u64 nr_sectors)
{
	auto *p = static_cast<ram_partition *>(kmalloc(sizeof(ram_partition), GFP_KERNEL | __GFP_ZERO));
	p->part.start_sect = start;
	p->part.nr_sects = nr_sectors;
	p->part.partno = 1;
	p->part.disk = &d->gd;
	p->bd_inode.i_size = loff_t(nr_sectors) << 9;
	p->bdev.bd_dev = MKDEV(240, 1);
	p->bdev.bd_inode = &p->bd_inode;
	p->bdev.bd_disk = &d->gd;
	p->bdev.bd_part = &p->part;
	p->bdev.bd_whole = &d->bdev;
	return p;
}

} // namespace

/*
 * A partition's bio is checked against the partition, moved to the whole
 * disk at the partition's start and checked again there; an empty flush
 * keeps its partition device.
 */
KTEST(block_core, partition_bios_go_to_the_whole_disk)
{
	kt_irqs_on irqs;
	static const struct {
		u64 start, size, sector;
		int error;
		u64 disk_sector;
		const char *report;
	} cases[] = {
		{ 16, 8, 0, 0, 16, nullptr },
		{ 16, 8, 1, -EIO, 0, "ramq1: rw=1, want=9, limit=8\n" },
		/* A partition running past its disk fails the second check, in the disk's terms. */
		{ 60, 8, 0, -EIO, 0, "ramq: rw=1, want=68, limit=64\n" },
	};
	pages p(1, 4);
	for (const auto &c : cases) {
		ramq::disk *d = ramq::make(64, ramq::END_AT_ONCE, true);
		ram_partition *part = make_partition(d, c.start, c.size);
		ramq::done r = {};
		bio *b = ramq::page_bio(d, c.sector, p.pg, 1, &r);
		b->bi_bdev = &part->bdev;
		bio_get(b);
		u64 mark = ring_mark();
		submit_bio(RQ_WRITE, b);
		KT_EXPECT_EQ(r.calls, 1);
		KT_EXPECT_EQ(r.error, c.error);
		if (c.error) {
			KT_EXPECT_EQ(d->seen, 0);
			KT_EXPECT_TRUE(ring_logged_since(mark, "attempt to access beyond end of device\n"));
			KT_EXPECT_TRUE(ring_logged_since(mark, c.report));
		} else {
			KT_ASSERT_EQ(d->seen, 1);
			KT_EXPECT_EQ(d->seen_sector[0], c.disk_sector);
			KT_EXPECT_EQ(b->bi_bdev, &d->bdev);
		}
		bio_put(b);
		kfree(part);
		ramq::destroy(d);
	}

	ramq::disk *d = ramq::make(64, ramq::END_AT_ONCE, true);
	ram_partition *part = make_partition(d, 16, 8);
	ramq::done r = {};
	bio *b = bio_alloc(GFP_KERNEL, 0);
	b->bi_bdev = &part->bdev;
	b->bi_end_io = ramq::record_end;
	b->bi_private = &r;
	bio_get(b);
	submit_bio(WRITE_FLUSH, b);
	KT_EXPECT_EQ(r.calls, 1);
	KT_EXPECT_EQ(r.error, 0);
	KT_EXPECT_EQ(b->bi_bdev, &part->bdev);
	KT_EXPECT_EQ(b->bi_sector, 0ull);
	bio_put(b);
	kfree(part);
	ramq::destroy(d);
}

/* Refusals before the queue: a disk without a queue, a bio over the hardware limit; a size of 0 bounds nothing. */
KTEST(block_core, bios_refused_before_their_queue)
{
	kt_irqs_on irqs;
	pages p(1, 6);
	ramq::disk *d = ramq::make(64, ramq::END_AT_ONCE, true);
	ramq::done r = {};
	blk_queue *q = d->q;
	size_t len;

	d->gd.queue = nullptr;
	u64 mark = ring_mark();
	submit_bio(RQ_WRITE, ramq::page_bio(d, 8, p.pg, 1, &r));
	d->gd.queue = q;
	KT_EXPECT_EQ(r.calls, 1);
	KT_EXPECT_EQ(r.error, -EIO);
	KT_EXPECT_STREQ(ring_text_since(mark, &len),
			"generic_make_request: Trying to access nonexistent block-device ramq (8)\n");

	unsigned hw = q->limits.max_hw_sectors;
	q->limits.max_hw_sectors = 4;
	mark = ring_mark();
	submit_bio(RQ_WRITE, ramq::page_bio(d, 8, p.pg, 1, &r));
	q->limits.max_hw_sectors = hw;
	KT_EXPECT_EQ(r.calls, 2);
	KT_EXPECT_EQ(r.error, -EIO);
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "bio too big device ramq (8 > 4)\n");
	KT_EXPECT_EQ(d->seen, 0);

	/* A device of size 0: the end is not known, the driver decides. */
	d->bd_inode.i_size = 0;
	submit_bio(RQ_WRITE, ramq::page_bio(d, 56, p.pg, 1, &r));
	KT_EXPECT_EQ(r.calls, 3);
	KT_EXPECT_EQ(r.error, 0);
	KT_EXPECT_EQ(d->seen, 1);
	ramq::destroy(d);
}

namespace {
ramq::disk *counted[2];
int runs[2];
void counting_request_fn(blk_queue *q)
{
	for (int i = 0; i < 2; i++)
		if (counted[i] && counted[i]->q == q)
			runs[i]++;
	ramq::request_fn(q);
}
} // namespace

/*
 * One plug over two queues: each queue gets its requests in sector order
 * and is run once, after its last. A plug holding 16 requests of a queue
 * is flushed before the next bio of that queue joins it; the other
 * queue's requests do not count.
 */
KTEST(block_core, plug_flush_over_two_queues)
{
	kt_irqs_on irqs;
	pages p(1, 8);
	ramq::done r = {};
	for (int i = 0; i < 2; i++) {
		counted[i] = ramq::make(512);
		KT_ASSERT_EQ(elevator_change(counted[i]->q, "noop"), 0);
		counted[i]->q->request_fn = counting_request_fn;
		runs[i] = 0;
	}
	ramq::disk *a = counted[0], *b = counted[1];

	static const struct {
		int disk;
		u64 sector;
	} order[] = { { 0, 32 }, { 1, 16 }, { 0, 0 }, { 1, 0 }, { 0, 16 } };
	blk_plug plug;
	blk_start_plug(&plug);
	for (const auto &o : order)
		submit_bio(RQ_WRITE, ramq::page_bio(counted[o.disk], o.sector, p.pg, 1, &r));
	KT_EXPECT_EQ(a->seen + b->seen, 0);
	blk_finish_plug(&plug);
	KT_EXPECT_EQ(runs[0], 1);
	KT_EXPECT_EQ(runs[1], 1);
	KT_ASSERT_EQ(a->seen, 3);
	KT_ASSERT_EQ(b->seen, 2);
	KT_EXPECT_EQ(a->seen_sector[0], 0ull);
	KT_EXPECT_EQ(a->seen_sector[1], 16ull);
	KT_EXPECT_EQ(a->seen_sector[2], 32ull);
	KT_EXPECT_EQ(b->seen_sector[0], 0ull);
	KT_EXPECT_EQ(b->seen_sector[1], 16ull);

	a->seen = b->seen = 0;
	/* Apart by 16 sectors, so that none merges. */
	blk_start_plug(&plug);
	for (u64 i = 0; i < 15; i++)
		submit_bio(RQ_WRITE, ramq::page_bio(a, i * 16, p.pg, 1, &r));
	for (u64 i = 0; i < 3; i++)
		submit_bio(RQ_WRITE, ramq::page_bio(b, i * 16, p.pg, 1, &r));
	submit_bio(RQ_WRITE, ramq::page_bio(a, 15 * 16, p.pg, 1, &r));
	submit_bio(RQ_WRITE, ramq::page_bio(b, 3 * 16, p.pg, 1, &r));
	KT_EXPECT_EQ(a->seen + b->seen, 0);
	submit_bio(RQ_WRITE, ramq::page_bio(a, 16 * 16, p.pg, 1, &r));
	KT_EXPECT_EQ(a->seen, 16);
	KT_EXPECT_EQ(b->seen, 4);
	blk_finish_plug(&plug);
	KT_EXPECT_EQ(a->seen, 17);
	KT_EXPECT_EQ(r.calls, 5 + 21);
	for (int i = 0; i < 2; i++) {
		ramq::destroy(counted[i]);
		counted[i] = nullptr;
	}
}

/* A dying queue: a new bio gets no request, a plugged request is ended whole; both with ENODEV. */
KTEST(block_core, dying_queue_ends_bios_with_enodev)
{
	kt_irqs_on irqs;
	pages p(1, 3);
	ramq::disk *d = ramq::make(64);
	ramq::done r[2] = {};
	queue_flag_set(QUEUE_DYING, d->q);
	submit_bio(RQ_WRITE, ramq::page_bio(d, 0, p.pg, 1, &r[0]));
	queue_flag_clear(QUEUE_DYING, d->q);
	KT_EXPECT_EQ(r[0].calls, 1);
	KT_EXPECT_EQ(r[0].error, -ENODEV);

	blk_plug plug;
	blk_start_plug(&plug);
	submit_bio(RQ_WRITE, ramq::page_bio(d, 8, p.pg, 1, &r[1]));
	queue_flag_set(QUEUE_DYING, d->q);
	blk_finish_plug(&plug);
	queue_flag_clear(QUEUE_DYING, d->q);
	KT_EXPECT_EQ(r[1].calls, 1);
	KT_EXPECT_EQ(r[1].error, -ENODEV);
	KT_EXPECT_EQ(d->seen, 0);
	KT_EXPECT_EQ(d->q->root_rl.count[0] + d->q->root_rl.count[1], 0);
	ramq::destroy(d);
}
