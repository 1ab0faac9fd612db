/*
 * Flush sequencing as the driver sees it (the RAM disk's record of each
 * request's flags and size), the sharing of one flush by its waiters,
 * failures, the empty flush of a block device's fsync, and the execution
 * of pass-through requests.
 */
#include <qarno/ktest.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include "tests/block/ram_queue.h"
#include "tests/ktest/exported.h"
#include "tests/kernel/time/tick_fixture.h"
#include "tests/ktest/irqs_on.h"

namespace {

/* "F" for a flush, "W<sectors>" for a write (with "+fua" when it carries the bit), one word a request. */
void trace(const ramq::disk *d, int from, char *out, size_t size)
{
	size_t n = 0;
	out[0] = 0;
	for (int i = from; i < d->seen && i < 32; i++) {
		u32 f = d->seen_flags[i];
		if (f & RQ_FLUSH)
			n += snprintf(out + n, size - n, "%sF%s", n ? " " : "", d->seen_sectors[i] ? "?data" : "");
		else
			n += snprintf(out + n, size - n, "%sW%u%s", n ? " " : "", d->seen_sectors[i], f & RQ_FUA ? "+fua" : "");
	}
}

struct one_page {
	page *pg = alloc_page(GFP_KERNEL | __GFP_ZERO);
	~one_page() { __free_page(pg); }
};

/* A bio at sector of one page (none: an empty flush) ending into r. */
bio *write_bio(ramq::disk *d, u64 sector, page *pg, ramq::done *r)
{
	if (pg)
		return ramq::page_bio(d, sector, &pg, 1, r);
	bio *b = bio_alloc(GFP_KERNEL, 0);
	b->bi_bdev = &d->bdev;
	b->bi_end_io = ramq::record_end;
	b->bi_private = r;
	return b;
}

/* Ends the held request i with error and runs the queue, as the driver's next pass would. */
void end_held(ramq::disk *d, int i, int error)
{
	__blk_end_request_all(d->held[i], error);
	blk_run_queue(d->q);
}

} // namespace

/*
 * What reaches the driver for each kind of cache and each kind of write:
 * a pre-flush for RQ_FLUSH, a post-flush for RQ_FUA where the device
 * cannot force unit access itself, the bit passed on where it can; the
 * data never carries RQ_FLUSH. Every bio ends once, with success.
 */
KTEST(block_flush, driver_sees_the_steps_of_each_kind_of_write)
{
	kt_irqs_on irqs;
	static const struct {
		unsigned queue;
		u32 rw;
		bool data;
		const char *expect;
	} cases[] = {
		{ 0, RQ_FLUSH, true, "W8" },
		{ 0, RQ_FUA, true, "W8" },
		{ 0, RQ_FLUSH | RQ_FUA, true, "W8" },
		{ 0, RQ_FLUSH, false, "" },
		{ RQ_FLUSH, RQ_FLUSH, true, "F W8" },
		{ RQ_FLUSH, RQ_FUA, true, "W8 F" },
		{ RQ_FLUSH, RQ_FLUSH | RQ_FUA, true, "F W8 F" },
		{ RQ_FLUSH, RQ_FLUSH, false, "F" },
		{ RQ_FLUSH | RQ_FUA, RQ_FLUSH, true, "F W8" },
		{ RQ_FLUSH | RQ_FUA, RQ_FUA, true, "W8+fua" },
		{ RQ_FLUSH | RQ_FUA, RQ_FLUSH | RQ_FUA, true, "F W8+fua" },
		{ RQ_FLUSH | RQ_FUA, RQ_FLUSH, false, "F" },
	};
	one_page p;
	memset(page_address(p.pg), 0x5a, PAGE_SIZE);
	for (const auto &c : cases) {
		ramq::disk *d = ramq::make(64);
		blk_queue_flush(d->q, c.queue);
		ramq::done r = {};
		submit_bio(int(WRITE_SYNC | c.rw), write_bio(d, 16, c.data ? p.pg : nullptr, &r));
		char got[64], want[80];
		trace(d, 0, got, sizeof(got));
		/* The case in both texts, so that a failure says which. */
		char line[96];
		snprintf(line, sizeof(line), "queue %x rw %x: %s", c.queue, c.rw, got);
		snprintf(want, sizeof(want), "queue %x rw %x: %s", c.queue, c.rw, c.expect);
		KT_EXPECT_STREQ(line, want);
		KT_EXPECT_EQ(r.calls, 1);
		KT_EXPECT_EQ(r.error, 0);
		if (c.data)
			KT_EXPECT_EQ((unsigned char)ramq::sector(d, 23, false)[511], 0x5a);
		/* Nothing of the sequence is left behind. */
		KT_EXPECT_TRUE(list_empty(&d->q->flush_queue[0]) && list_empty(&d->q->flush_queue[1]));
		KT_EXPECT_TRUE(list_empty(&d->q->flush_data_in_flight));
		KT_EXPECT_EQ(d->q->in_flight[0] + d->q->in_flight[1], 0u);
		ramq::destroy(d);
	}
}

/*
 * A flush pending while a data step is at the device waits for it, or
 * for 5 s; once issued it serves every waiter it found, and a request
 * that starts waiting while it runs gets the next one.
 */
KTEST(block_flush, waiters_share_one_flush_and_in_flight_data_holds_it_back)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64, ramq::HOLD);
	blk_queue_flush(d->q, RQ_FLUSH);
	one_page p;
	ramq::done a = {}, b = {}, c = {};
	/* a: data with a post-flush, at the device. */
	submit_bio(int(WRITE_SYNC | RQ_FUA), write_bio(d, 0, p.pg, &a));
	/* b: a pre-flush must wait for a's data. */
	submit_bio(int(WRITE_SYNC | RQ_FLUSH), write_bio(d, 16, p.pg, &b));
	char got[64];
	trace(d, 0, got, sizeof(got));
	KT_EXPECT_STREQ(got, "W8");
	/* After 5 s the next waiter's arrival issues the flush, for b and c at once. */
	tickt::spin_until(get_jiffies_64() + 5 * HZ);
	submit_bio(int(WRITE_SYNC | RQ_FLUSH), write_bio(d, 32, p.pg, &c));
	trace(d, 0, got, sizeof(got));
	KT_EXPECT_STREQ(got, "W8 F");
	/* a's data done while that flush runs: its post-flush waits for the next. */
	end_held(d, 0, 0);
	trace(d, 0, got, sizeof(got));
	KT_EXPECT_STREQ(got, "W8 F");
	KT_EXPECT_EQ(a.calls, 0);
	/* The flush serves b and c: both data steps go out (the newest first, at the head). */
	end_held(d, 1, 0);
	KT_ASSERT_EQ(d->seen, 4);
	KT_EXPECT_EQ(d->seen_sector[2], 32ull);
	KT_EXPECT_EQ(d->seen_sector[3], 16ull);
	/* a's flush waits for them too. */
	end_held(d, 2, 0);
	KT_EXPECT_EQ(c.calls, 1);
	KT_EXPECT_EQ(d->seen, 4);
	end_held(d, 3, 0);
	KT_EXPECT_EQ(b.calls, 1);
	trace(d, 0, got, sizeof(got));
	KT_EXPECT_STREQ(got, "W8 F W8 W8 F");
	KT_EXPECT_EQ(a.calls, 0);
	end_held(d, 4, 0);
	KT_EXPECT_EQ(a.calls, 1);
	KT_EXPECT_EQ(a.error | b.error | c.error, 0);
	ramq::destroy(d);
}

/* A failing flush ends every request it served with its error; the pre-flushed ones write nothing. */
KTEST(block_flush, failed_flush_ends_its_waiters)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64, ramq::HOLD);
	blk_queue_flush(d->q, RQ_FLUSH);
	one_page p;
	ramq::done a = {}, x = {}, y = {};
	/* x and y wait behind a's data, and a's post-flush joins them: one flush for the three. */
	submit_bio(int(WRITE_SYNC | RQ_FUA), write_bio(d, 0, p.pg, &a));
	submit_bio(int(WRITE_SYNC | RQ_FLUSH), write_bio(d, 16, p.pg, &x));
	submit_bio(int(WRITE_SYNC | RQ_FLUSH | RQ_FUA), write_bio(d, 32, p.pg, &y));
	end_held(d, 0, 0);
	char got[64];
	trace(d, 0, got, sizeof(got));
	KT_EXPECT_STREQ(got, "W8 F");
	end_held(d, 1, -EIO);
	ramq::done *all[] = { &a, &x, &y };
	for (ramq::done *r : all) {
		KT_EXPECT_EQ(r->calls, 1);
		KT_EXPECT_EQ(r->error, -EIO);
	}
	KT_EXPECT_EQ(d->seen, 2);
	KT_EXPECT_NULL(ramq::sector(d, 16, false));
	KT_EXPECT_NULL(ramq::sector(d, 32, false));
	/* A data step that fails skips the post-flush. */
	ramq::done z = {};
	submit_bio(int(WRITE_SYNC | RQ_FUA), write_bio(d, 48, p.pg, &z));
	KT_ASSERT_EQ(d->seen, 3);
	end_held(d, 2, -EIO);
	KT_EXPECT_EQ(z.calls, 1);
	KT_EXPECT_EQ(z.error, -EIO);
	KT_EXPECT_EQ(d->seen, 3);
	ramq::destroy(d);
}

/* Aborting the queue hands every request of a sequence back, restored, for plain completion. */
KTEST(block_flush, abort_gives_waiters_back)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64, ramq::HOLD);
	blk_queue_flush(d->q, RQ_FLUSH);
	one_page p;
	ramq::done x = {};
	submit_bio(int(WRITE_SYNC | RQ_FLUSH), write_bio(d, 0, p.pg, &x));
	KT_ASSERT_EQ(d->seen, 1);
	/* Waiting on the flush the driver holds. */
	request *rq = list_first_entry(&d->q->flush_queue[d->q->flush_running_idx], request, flush.list);
	blk_abort_flushes(d->q);
	KT_EXPECT_TRUE(list_empty(&d->q->flush_queue[0]) && list_empty(&d->q->flush_queue[1]));
	KT_EXPECT_EQ(rq->cmd_flags & RQ_FLUSH_SEQ, 0u);
	KT_EXPECT_NULL(rq->end_io);
	/* On the dispatch list, to fail as any other request there. */
	KT_EXPECT_EQ(blk_fetch_request(d->q), rq);
	__blk_end_request_all(rq, -EIO);
	KT_EXPECT_EQ(x.calls, 1);
	KT_EXPECT_EQ(x.error, -EIO);
	/* The flush the driver holds completes with nobody to serve. */
	__blk_end_request_all(d->held[0], 0);
	ramq::destroy(d);
}

namespace {

/* A driver that fails every flush. */
void failing_flush_fn(blk_queue *q)
{
	request *rq;
	while ((rq = blk_fetch_request(q))) {
		bool flush = rq->cmd_flags & RQ_FLUSH;
		__blk_end_request_all(rq, flush ? -EIO : 0);
	}
}

} // namespace

/* fsync's empty flush: success with a cache and without one, -EIO when it fails, -ENXIO without a disk. */
KTEST(block_flush, issue_flush_waits_for_the_device)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64);
	KT_EXPECT_EQ(blkdev_issue_flush(&d->bdev, GFP_KERNEL, nullptr), 0);
	KT_EXPECT_EQ(d->seen, 0);
	blk_queue_flush(d->q, RQ_FLUSH);
	sector_t where = 5;
	KT_EXPECT_EQ(blkdev_issue_flush(&d->bdev, GFP_KERNEL, &where), 0);
	KT_EXPECT_EQ(where, 0ull);
	KT_ASSERT_EQ(d->seen, 1);
	KT_EXPECT_EQ(d->seen_flags[0] & (WRITE_FLUSH | RQ_FUA), WRITE_FLUSH);
	d->q->request_fn = failing_flush_fn;
	KT_EXPECT_EQ(blkdev_issue_flush(&d->bdev, GFP_KERNEL, nullptr), -EIO);
	block_device none = {};
	KT_EXPECT_EQ(blkdev_issue_flush(&none, GFP_KERNEL, nullptr), -ENXIO);
	ramq::destroy(d);
}

namespace {

char sense_seen[4];
unsigned sense_len_seen;
int status_calls;

/* A driver that fails every command with a status and a sense byte. */
void status_fn(blk_queue *q)
{
	request *rq;
	while ((rq = blk_fetch_request(q))) {
		status_calls++;
		memcpy(sense_seen, rq->sense, sizeof(sense_seen));
		sense_len_seen = rq->sense_len;
		static_cast<char *>(rq->sense)[0] = 0x70;
		rq->errors = 0x02;
		__blk_end_request_all(rq, -EIO);
	}
}

int nowait_calls, nowait_error, rq_errors_dying;
void nowait_done(request *rq, int error)
{
	nowait_calls++;
	nowait_error = error;
	rq_errors_dying = rq->errors;
	__blk_put_request(rq->q, rq);
}

} // namespace

/*
 * A command the driver fails: -EIO, the request still the caller's to read
 * and free, the sense buffer lent for the call only. A dying queue fails
 * it with -ENXIO through the completion, the driver never seeing it.
 */
KTEST(block_flush, executed_request_failures)
{
	kt_irqs_on irqs;
	ramq::disk *d = ramq::make(64);
	d->q->request_fn = status_fn;
	request *rq = blk_get_request(d->q, READ, GFP_KERNEL);
	rq->cmd_type = RQ_TYPE_PACKET;
	memset(sense_seen, 0x55, sizeof(sense_seen));
	sense_len_seen = 99;
	rq->sense_len = 7;
	KT_EXPECT_EQ(blk_execute_rq(d->q, &d->gd, rq, 0), -EIO);
	const char zero[4] = {};
	KT_EXPECT_MEMEQ(sense_seen, zero, sizeof(zero));
	KT_EXPECT_EQ(sense_len_seen, 0u);
	KT_EXPECT_EQ(rq->errors, 0x02);
	KT_EXPECT_EQ(rq->rq_disk, &d->gd);
	KT_EXPECT_NULL(rq->sense);
	KT_EXPECT_NULL(rq->end_io_data);
	KT_EXPECT_EQ(rq->ref_count, 1);
	KT_EXPECT_EQ(d->q->root_rl.count[BLK_RW_SYNC], 1);
	blk_put_request(rq);
	KT_EXPECT_EQ(d->q->root_rl.count[BLK_RW_SYNC], 0);

	KT_EXPECT_EQ(status_calls, 1);
	rq = blk_get_request(d->q, READ, GFP_KERNEL);
	rq->cmd_type = RQ_TYPE_PACKET;
	queue_flag_set(QUEUE_DYING, d->q);
	blk_execute_rq_nowait(d->q, &d->gd, rq, 1, nowait_done);
	KT_EXPECT_EQ(nowait_calls, 1);
	KT_EXPECT_EQ(nowait_error, -ENXIO);
	queue_flag_clear(QUEUE_DYING, d->q);
	KT_EXPECT_EQ(rq_errors_dying, -ENXIO);
	KT_EXPECT_EQ(status_calls, 1);
	KT_EXPECT_EQ(d->q->root_rl.count[BLK_RW_SYNC], 0);
	ramq::destroy(d);
}

/* What a driver module calls to pass commands through and to flush a device's cache. */
KTEST(block_flush, execution_and_flush_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(blk_execute_rq_nowait), OFFERED(blk_execute_rq), OFFERED(blkdev_issue_flush),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
