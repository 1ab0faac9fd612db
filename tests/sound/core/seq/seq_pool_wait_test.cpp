/*
 * Puts threads to sleep in the sequencer's cell pool and fifo and checks what ends the sleep:
 * enough freed cells, a signal, a teardown or an arriving event. The thread bodies ignore their
 * argument, so the pool, the fifo and the received cell pass between test and thread through
 * variables at namespace scope. A test spawns the thread, sees that it is not done, causes the
 * wake and then reads its result.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "sound/core/seq/seq_fifo.h"
#include "sound/core/seq/seq_memory.h"
#include "tests/kernel/sleep_fixture.h"

namespace {

snd_seq_pool *pool;
snd_seq_event_cell *got;

long blocking_dup(void *)
{
	// The 0 after &got lets the call sleep on an exhausted pool; full_pool passes 1 there, so its
	// own calls do not wait.
	snd_seq_event ev = {};
	ev.type = SND_SEQ_EVENT_NOTEON;
	return snd_seq_event_dup(pool, &ev, &got, 0, nullptr, nullptr);
}

struct full_pool {
	snd_seq_event_cell *held[4];
	// size may be at most 4, the length of held.
	explicit full_pool(int size)
	{
		pool = snd_seq_pool_new(size);
		snd_seq_pool_init(pool);
		snd_seq_event ev = {};
		for (int k = 0; k < size; k++)
			snd_seq_event_dup(pool, &ev, &held[k], 1, nullptr, nullptr);
	}
	~full_pool() { snd_seq_pool_delete(&pool); }
};

} // namespace

KTEST(snd_seq_pool_wait, writers_wake_at_the_watermark)
{
	full_pool p(4);
	KT_ASSERT_EQ(pool->room, 2);
	got = nullptr;
	sleept::thread *t = sleept::spawn(blocking_dup);
	KT_EXPECT_FALSE(t->done);
	snd_seq_cell_free(p.held[0]);
	KT_EXPECT_FALSE(sleept::any_woken()); /* one free cell is below the watermark */
	snd_seq_cell_free(p.held[1]);
	sleept::settle();
	KT_ASSERT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 0);
	KT_EXPECT_NOT_NULL(got);
	snd_seq_cell_free(got);
	snd_seq_cell_free(p.held[2]);
	snd_seq_cell_free(p.held[3]);
}

KTEST(snd_seq_pool_wait, teardown_and_signals_end_the_wait)
{
	full_pool p(2);
	sleept::thread *t = sleept::spawn(blocking_dup);
	KT_EXPECT_FALSE(t->done);
	sleept::signal(t);
	sleept::settle();
	KT_ASSERT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, -ERESTARTSYS);

	sleept::thread *u = sleept::spawn(blocking_dup);
	KT_EXPECT_FALSE(u->done);
	snd_seq_pool_done(pool); /* cells still held: the array stays */
	// No settle() comes first: u has already finished when snd_seq_pool_done() returns.
	KT_ASSERT_TRUE(u->done);
	KT_EXPECT_EQ(u->result, -ENOMEM);
	KT_EXPECT_NOT_NULL(pool->ptr);
	snd_seq_cell_free(p.held[0]);
	snd_seq_cell_free(p.held[1]);
}

namespace {
long teardown(void *) { return snd_seq_pool_done(pool); }
} // namespace

KTEST(snd_seq_pool_wait, teardown_waits_for_held_cells_despite_a_signal)
{
	/* A file closed by a killed task: its held cells still get their ticks to come back. */
	full_pool p(2);
	sleept::thread *t = sleept::spawn(teardown, nullptr, false);
	sleept::signal(t);
	sleept::settle();
	KT_ASSERT_FALSE(t->done);
	snd_seq_cell_free(p.held[0]);
	snd_seq_cell_free(p.held[1]);
	sleept::next_jiffy();
	KT_ASSERT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 0);
	KT_EXPECT_NULL(pool->ptr);
	KT_EXPECT_EQ(pool->total_elements, 0);
}

namespace {
snd_seq_fifo *fifo;
long blocking_read(void *)
{
	snd_seq_event_cell *cell;
	long err = snd_seq_fifo_cell_out(fifo, &cell, 0);
	if (err)
		return err;
	// The tag is read before the cell goes back to its pool, and 42 cannot be mistaken for success
	// or a negative error.
	long tag = cell->event.tag;
	snd_seq_cell_free(cell);
	return tag;
}
} // namespace

KTEST(snd_seq_pool_wait, fifo_reader_wakes_on_an_event)
{
	fifo = snd_seq_fifo_new(4);
	KT_ASSERT_NOT_NULL(fifo);
	sleept::thread *t = sleept::spawn(blocking_read);
	KT_EXPECT_FALSE(t->done);
	snd_seq_event ev = {};
	ev.tag = 42;
	KT_ASSERT_EQ(snd_seq_fifo_event_in(fifo, &ev), 0);
	sleept::settle();
	KT_ASSERT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 42);
	snd_seq_fifo_delete(&fifo);
}
