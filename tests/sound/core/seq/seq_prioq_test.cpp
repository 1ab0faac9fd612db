/*
 * Checks the order in which a priority queue hands out its event cells, which cells its removal
 * calls pick, and how long a walk for an insertion place may get. A fixture copies events into
 * cells of its own pool and queues them; the tag on each cell lets a test compare the drained
 * order with the expected one.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "sound/core/seq/seq_prioq.h"
#include "tests/ktest/log_text.h"

namespace {

struct prioq_scope {
	snd_seq_pool *pool;
	snd_seq_prioq *q = snd_seq_prioq_new();
	explicit prioq_scope(int cells = 32) : pool(snd_seq_pool_new(cells)) { snd_seq_pool_init(pool); }
	~prioq_scope()
	{
		// Cells still queued belong to the pool, so the queue is deleted first.
		snd_seq_prioq_delete(&q);
		snd_seq_pool_delete(&pool);
	}
	/* A tick-stamped cell in the list; tag names it. */
	int tick(unsigned t, signed char tag, bool high = false, int src = 1, unsigned char type = 6)
	{
		snd_seq_event ev = {};
		ev.type = type;
		ev.tag = tag;
		ev.time.tick = t;
		ev.source.client = src;
		ev.flags = high ? SND_SEQ_PRIORITY_HIGH : 0;
		snd_seq_event_cell *cell;
		if (snd_seq_event_dup(pool, &ev, &cell, 1, nullptr, nullptr))
			return -ENOMEM;
		int err = snd_seq_prioq_cell_in(q, cell);
		// A refused cell stays with the caller, which has to return it to the pool.
		if (err)
			snd_seq_cell_free(cell);
		return err;
	}
	void real(unsigned sec, unsigned nsec, signed char tag)
	{
		snd_seq_event ev = {};
		ev.flags = SND_SEQ_TIME_STAMP_REAL;
		ev.tag = tag;
		ev.time.time = { sec, nsec };
		snd_seq_event_cell *cell;
		snd_seq_event_dup(pool, &ev, &cell, 1, nullptr, nullptr);
		snd_seq_prioq_cell_in(q, cell);
	}
	/* The tags in delivery order, the list emptied. */
	int drain(signed char *tags, int max)
	{
		int n = 0;
		while (snd_seq_event_cell *cell = snd_seq_prioq_cell_out(q)) {
			// Tags past max are dropped but their cells are still freed, so the result never
			// exceeds max.
			if (n < max)
				tags[n++] = cell->event.tag;
			snd_seq_cell_free(cell);
		}
		return n;
	}
};

} // namespace

KTEST(snd_seq_prioq, equal_times_keep_order_high_priority_first)
{
	prioq_scope p;
	p.tick(10, 1);
	p.tick(5, 2);
	p.tick(10, 3);
	p.tick(10, 4, true);
	p.tick(7, 5);
	p.tick(5, 6, true);
	KT_EXPECT_EQ(snd_seq_prioq_avail(p.q), 6);
	signed char tags[8];
	KT_ASSERT_EQ(p.drain(tags, 8), 6);
	// Tick 5 gives 6 before 2 because 6 has high priority, tick 7 gives 5, and tick 10 gives 4
	// first, then 1 and 3 as they came.
	signed char want[] = { 6, 2, 5, 4, 1, 3 };
	KT_EXPECT_MEMEQ(tags, want, 6);
	KT_EXPECT_NULL(snd_seq_prioq_cell_peek(p.q));
	KT_EXPECT_EQ(p.pool->counter, 0);

	p.real(1, 500, 1);
	p.real(1, 400, 2);
	p.real(0, 999999999, 3);
	p.real(1, 500, 4);
	KT_ASSERT_EQ(p.drain(tags, 8), 4);
	signed char want_real[] = { 3, 2, 1, 4 };
	KT_EXPECT_MEMEQ(tags, want_real, 4);
}

KTEST(snd_seq_prioq, leaving_and_removing)
{
	prioq_scope p;
	p.tick(0, 1, false, 5);
	p.tick(3, 2, false, 6);
	p.tick(0, 3, false, 6);
	p.tick(4, 4, false, 7);
	snd_seq_prioq_leave(p.q, 5, 0);
	KT_EXPECT_EQ(snd_seq_prioq_avail(p.q), 3);
	snd_seq_prioq_leave(p.q, 9, 1); /* and every cell with a time stamp */
	signed char tags[8];
	KT_ASSERT_EQ(p.drain(tags, 8), 1);
	// Ticks 3 and 4 went as time stamps; the cell at tick 0 does not count as stamped and stays.
	KT_EXPECT_EQ(tags[0], 3);

	/* Only the client's own cells that match every condition asked. */
	p.tick(2, 1, false, 6, 7);
	p.tick(2, 2, false, 6, 6);
	p.tick(8, 3, false, 6, 6);
	p.tick(2, 4, false, 7, 6);
	snd_seq_remove_events both = {};
	both.remove_mode = SND_SEQ_REMOVE_TIME_BEFORE | SND_SEQ_REMOVE_TIME_AFTER | SND_SEQ_REMOVE_TIME_TICK;
	both.time.tick = 5;
	snd_seq_prioq_remove_events(p.q, 6, &both);
	// No tick lies both before and after 5, so nothing is removed.
	KT_EXPECT_EQ(snd_seq_prioq_avail(p.q), 4);
	snd_seq_remove_events before = {};
	before.remove_mode = SND_SEQ_REMOVE_TIME_BEFORE | SND_SEQ_REMOVE_TIME_TICK | SND_SEQ_REMOVE_IGNORE_OFF;
	before.time.tick = 5;
	snd_seq_prioq_remove_events(p.q, 6, &before);
	KT_ASSERT_EQ(p.drain(tags, 8), 3);
	// Only tag 2 went: tag 1 is a note-off, tag 3 is at tick 8 and tag 4 belongs to client 7.
	signed char want[] = { 1, 4, 3 };
	KT_EXPECT_MEMEQ(tags, want, 3);
}

KTEST(snd_seq_prioq, a_walk_gives_up_after_10000_cells)
{
	// The loop queues 10001 cells and two later calls add one each; the refused cell goes back to
	// the pool in between, so 10003 are enough.
	prioq_scope p(10003);
	for (unsigned t = 0; t <= 10000; t++)
		KT_ASSERT_EQ(p.tick(t, 0), 0); /* in order: each appended at the tail */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(p.tick(9999, 2), -EINVAL); /* past 10000 */
	KT_EXPECT_TRUE(ring_logged_since(mark, "cannot find a pointer.. infinite loop?\n"));
	KT_EXPECT_EQ(snd_seq_prioq_avail(p.q), 10001);
	// Equal times are passed too: tick 9999 has to step over cells 0 to 9999, which is 10000, and
	// tick 9998 over one fewer.
	KT_EXPECT_EQ(p.tick(9998, 1), 0);       /* past 9999 */
	KT_EXPECT_EQ(snd_seq_prioq_avail(p.q), 10002);
	KT_EXPECT_EQ(p.tick(20000, 3), 0);      /* the tail is not walked to */
	KT_EXPECT_EQ(snd_seq_prioq_avail(p.q), 10003);
}
