/*
 * Tag maps: a driver that starts each request with a tag (the RAM disk's
 * queue, its request function replaced) and holds it; the depth kept for
 * synchronous I/O, ending, finding, resizing, sharing and requeueing.
 */
#include <qarno/ktest.h>
#include <qarno/bitops.h>
#include <qarno/elevator.h>
#include "tests/block/ram_queue.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

namespace {

void tag_fn(blk_queue *q)
{
	ramq::disk *d = static_cast<ramq::disk *>(q->queuedata);
	request *rq;
	while ((rq = blk_peek_request(q))) {
		if (blk_queue_start_tag(q, rq))
			break;
		d->held[d->nr_held++] = rq;
	}
}

struct tagged_disk {
	ramq::disk *d = ramq::make(1024, ramq::HOLD);
	page *pg = alloc_page(GFP_KERNEL);
	ramq::done r[16] = {};
	int nr = 0;
	explicit tagged_disk(int depth)
	{
		/* Arrival order: CFQ would hold the reads back while writes are out. */
		KT_EXPECT_EQ(elevator_change(d->q, "noop"), 0);
		d->q->request_fn = tag_fn;
		KT_EXPECT_EQ(blk_queue_init_tags(d->q, depth, nullptr), 0);
	}
	/* A one-page request at a sector of its own: an asynchronous write, or a synchronous read. */
	void submit(bool async)
	{
		int i = nr++;
		submit_bio(async ? WRITE : READ, ramq::page_bio(d, u64(i) * 64, &pg, 1, &r[i]));
	}
	int tag(int held) const { return d->held[held]->tag; }
	void end(int held)
	{
		__blk_end_request_all(d->held[held], 0);
		blk_run_queue(d->q);
	}
	~tagged_disk()
	{
		/* Everything ended, the waiting requests too, so that the queue drains. */
		while (!list_empty(&d->q->tag_busy_list)) {
			request *rq, *n;
			list_for_each_entry_safe(rq, n, &d->q->tag_busy_list, queuelist)
				__blk_end_request_all(rq, 0);
			blk_run_queue(d->q);
		}
		ramq::destroy(d);
		__free_page(pg);
	}
};

} // namespace

/* Asynchronous writes may hold all but two tags (at least one); reads take any. */
KTEST(block_tag, asynchronous_requests_leave_tags_for_synchronous_ones)
{
	{
		tagged_disk t(4);
		for (int i = 0; i < 3; i++)
			t.submit(true);
		KT_ASSERT_EQ(t.d->nr_held, 2);
		KT_EXPECT_EQ(t.tag(0), 0);
		KT_EXPECT_EQ(t.tag(1), 1);
		/* Tag 0 back: the waiting write takes it, never tag 2. */
		t.end(0);
		KT_ASSERT_EQ(t.d->nr_held, 3);
		KT_EXPECT_EQ(t.tag(2), 0);
		for (int i = 0; i < 3; i++)
			t.submit(false);
		KT_ASSERT_EQ(t.d->nr_held, 5);
		KT_EXPECT_EQ(t.tag(3), 2);
		KT_EXPECT_EQ(t.tag(4), 3);
		for (int i = 1; i < 5; i++) {
			KT_EXPECT_EQ(blk_queue_find_tag(t.d->q, t.tag(i)), t.d->held[i]);
			KT_EXPECT_TRUE(blk_rq_tagged(t.d->held[i]));
		}
		/* Completion gives the tag back: the read waiting for one gets it. */
		t.end(1);
		KT_EXPECT_EQ(t.r[1].calls, 1);
		KT_ASSERT_EQ(t.d->nr_held, 6);
		KT_EXPECT_EQ(t.tag(5), 1);
		KT_EXPECT_EQ(blk_queue_find_tag(t.d->q, 1), t.d->held[5]);
		KT_EXPECT_EQ(t.d->q->queue_tags->tag_map[0], 0xful);
	}
	{
		tagged_disk t(2);
		t.submit(true);
		t.submit(true);
		KT_ASSERT_EQ(t.d->nr_held, 1);
		KT_EXPECT_EQ(t.tag(0), 0);
	}
}

/* Finding outside the map, depth cut to twice the request pool, ending a tag that is not busy. */
KTEST(block_tag, bounds_depth_and_reports)
{
	ramq::disk *d = ramq::make(64, ramq::HOLD);
	blk_queue *q = d->q;
	KT_EXPECT_NULL(blk_queue_find_tag(q, 0));
	u64 mark = ring_mark();
	KT_EXPECT_EQ(blk_queue_init_tags(q, 300, nullptr), 0);
	KT_EXPECT_EQ(logged_times(mark, "init_tag_map: adjusted depth to 256\n"), 1);
	KT_EXPECT_TRUE(blk_queue_tagged(q));
	blk_queue_tag *bqt = q->queue_tags;
	KT_EXPECT_EQ(bqt->real_max_depth, 256);
	KT_EXPECT_EQ(bqt->max_depth, 256);
	KT_EXPECT_NULL(blk_queue_find_tag(q, -1));
	KT_EXPECT_NULL(blk_queue_find_tag(q, 256));

	/* Tag 5's slot filled but its bit clear; tag 9 busy. */
	request fake;
	blk_rq_init(q, &fake);
	fake.cmd_flags |= RQ_QUEUED;
	fake.tag = 5;
	bqt->tag_index[5] = &fake;
	__set_bit(9, bqt->tag_map);
	mark = ring_mark();
	blk_queue_end_tag(q, &fake);
	KT_EXPECT_EQ(logged_times(mark, "blk_queue_end_tag: attempt to clear non-busy tag (5)\n"), 1);
	KT_EXPECT_EQ(logged_times(mark, "is missing"), 0);
	KT_EXPECT_NULL(bqt->tag_index[5]);
	KT_EXPECT_EQ(fake.tag, -1);
	KT_EXPECT_FALSE(blk_rq_tagged(&fake));
	KT_EXPECT_EQ(bqt->tag_map[0], 1ul << 9);
	/* An empty slot is reported too, and the busy bit freed. */
	fake.cmd_flags |= RQ_QUEUED;
	fake.tag = 9;
	mark = ring_mark();
	blk_queue_end_tag(q, &fake);
	KT_EXPECT_EQ(logged_times(mark, "blk_queue_end_tag: tag 9 is missing\n"), 1);
	KT_EXPECT_EQ(logged_times(mark, "non-busy"), 0);
	KT_EXPECT_EQ(bqt->tag_map[0], 0ul);
	/* Freeing the queue's tags only clears the flag; the map stays. */
	blk_queue_free_tags(q);
	KT_EXPECT_FALSE(blk_queue_tagged(q));
	KT_EXPECT_EQ(q->queue_tags, bqt);
	ramq::destroy(d);
}

/* A shared map cannot grow; any map can shrink its depth in place; an unshared one grows keeping its entries. */
KTEST(block_tag, resizing_shared_and_own_maps)
{
	ramq::disk *a = ramq::make(64, ramq::HOLD), *b = ramq::make(64, ramq::HOLD);
	blk_queue_tag *shared = blk_init_tags(8);
	KT_ASSERT_NOT_NULL(shared);
	KT_EXPECT_EQ(blk_queue_init_tags(a->q, 8, shared), 0);
	KT_EXPECT_EQ(blk_queue_init_tags(b->q, 8, shared), 0);
	KT_EXPECT_EQ(shared->refcnt, 3);
	KT_EXPECT_EQ(blk_queue_resize_tags(a->q, 16), -EBUSY);
	KT_EXPECT_EQ(blk_queue_resize_tags(a->q, 4), 0);
	KT_EXPECT_EQ(shared->max_depth, 4);
	KT_EXPECT_EQ(shared->real_max_depth, 8);
	/* Up to the arrays' size again needs no new arrays, shared or not. */
	KT_EXPECT_EQ(blk_queue_init_tags(b->q, 8, nullptr), 0);
	KT_EXPECT_EQ(shared->max_depth, 8);
	__blk_queue_free_tags(a->q);
	__blk_queue_free_tags(b->q);
	KT_EXPECT_NULL(a->q->queue_tags);
	KT_EXPECT_EQ(shared->refcnt, 1);
	blk_free_tags(shared);

	/* An own map of 4 with tag 3 busy grows to 40: the entry is still found. */
	tagged_disk t(4);
	for (int i = 0; i < 4; i++)
		t.submit(false);
	KT_ASSERT_EQ(t.d->nr_held, 4);
	request *fourth = t.d->held[3];
	KT_EXPECT_EQ(blk_queue_resize_tags(t.d->q, 40), 0);
	KT_EXPECT_EQ(t.d->q->queue_tags->real_max_depth, 40);
	KT_EXPECT_EQ(blk_queue_find_tag(t.d->q, 3), fourth);
	KT_EXPECT_TRUE(test_bit(3, t.d->q->queue_tags->tag_map));
	KT_EXPECT_FALSE(test_bit(4, t.d->q->queue_tags->tag_map));
	/* A growth the request pool cuts below the arrays' size keeps them. */
	t.d->q->nr_requests = 10;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(blk_queue_resize_tags(t.d->q, 64), 0);
	KT_EXPECT_EQ(t.d->q->queue_tags->real_max_depth, 40);
	KT_EXPECT_EQ(t.d->q->queue_tags->max_depth, 20);
	KT_EXPECT_EQ(logged_times(mark, "init_tag_map: adjusted depth to 20\n"), 1);
	/* Within the arrays the depth is taken as asked, whatever the request pool. */
	mark = ring_mark();
	KT_EXPECT_EQ(blk_queue_resize_tags(t.d->q, 36), 0);
	KT_EXPECT_EQ(t.d->q->queue_tags->max_depth, 36);
	KT_EXPECT_EQ(logged_times(mark, "adjusted depth"), 0);
	t.d->q->nr_requests = 128;
	ramq::destroy(a);
	ramq::destroy(b);
}

/* After a device reset every tagged request goes back to the queue and is started again with a tag. */
KTEST(block_tag, invalidate_requeues_every_busy_request)
{
	tagged_disk t(4);
	for (int i = 0; i < 3; i++)
		t.submit(false);
	KT_ASSERT_EQ(t.d->nr_held, 3);
	blk_queue_invalidate_tags(t.d->q);
	KT_EXPECT_TRUE(list_empty(&t.d->q->tag_busy_list));
	KT_EXPECT_EQ(t.d->q->queue_tags->tag_map[0], 0ul);
	KT_EXPECT_EQ(t.d->q->in_flight[BLK_RW_SYNC], 0u);
	blk_run_queue(t.d->q);
	KT_EXPECT_EQ(t.d->nr_held, 6);
	KT_EXPECT_EQ(t.d->q->queue_tags->tag_map[0], 7ul);
	KT_EXPECT_EQ(t.r[0].calls + t.r[1].calls + t.r[2].calls, 0);
}

/* A host adapter's driver loaded as a module sets up, shares, uses and frees tag maps. */
KTEST(block_tag, tag_interfaces_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(blk_init_tags), OFFERED(blk_free_tags), OFFERED(blk_queue_init_tags),
		OFFERED(blk_queue_resize_tags), OFFERED(blk_queue_start_tag), OFFERED(blk_queue_end_tag),
		OFFERED(blk_queue_find_tag), OFFERED(blk_queue_invalidate_tags), OFFERED(blk_queue_free_tags),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
