/*
 * Checks the sequencer's event memory: pools of fixed-size cells, the copying of events into them,
 * the reading of variable data back out, and the FIFO built on such a pool. An event with variable
 * data becomes a head cell with data cells chained behind it, and the pool's counters show what
 * was taken and returned. Tests fill the shared data array before comparing its contents and reset
 * the record of pieces before a walk. Cells taken out must be freed before their pool goes.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "sound/core/seq/seq_fifo.h"
#include "sound/core/seq/seq_memory.h"
#include "tests/ktest/exported.h"

namespace {

// The length word also carries flag bits at its top, which is where extra_bits go. The event only
// points at data, which must outlive it.
snd_seq_event var_event(unsigned len, void *data, unsigned extra_bits = 0)
{
	snd_seq_event ev = {};
	ev.type = SND_SEQ_EVENT_SYSEX;
	ev.flags = SND_SEQ_EVENT_LENGTH_VARIABLE;
	ev.queue = SND_SEQ_QUEUE_DIRECT;
	ev.data.ext.len = len | extra_bits;
	ev.data.ext.ptr = data;
	return ev;
}

// Creating a pool only notes its size; snd_seq_pool_init allocates the cells. Cells must be back
// before the scope ends, since teardown refuses while any are held.
struct pool_scope {
	snd_seq_pool *pool;
	explicit pool_scope(int size) : pool(snd_seq_pool_new(size)) { snd_seq_pool_init(pool); }
	~pool_scope() { snd_seq_pool_delete(&pool); }
};

u8 data[300];

} // namespace

KTEST(snd_seq_memory, cells_per_event_and_the_whole_pool_limit)
{
	for (unsigned i = 0; i < sizeof(data); i++)
		data[i] = (u8)i;
	// One head cell plus one for each 28 bytes begun: 29 bytes need 1 + 2 = 3, and 252 need 1 + 9
	// = 10, the whole pool.
	struct {
		unsigned len;
		int cells;
	} cases[] = { { 0, 1 }, { 28, 2 }, { 29, 3 }, { 252, 10 } };
	pool_scope p(10);
	KT_ASSERT_EQ(p.pool->total_elements, 10);
	// Half the pool, rounded up, which is why a pool of 1 has a room of 1 further down.
	KT_EXPECT_EQ(p.pool->room, 5);
	for (auto &c : cases) {
		snd_seq_event ev = var_event(c.len, data);
		snd_seq_event_cell *cell;
		KT_ASSERT_EQ(snd_seq_event_dup(p.pool, &ev, &cell, 1, nullptr, nullptr), 0);
		KT_EXPECT_EQ(p.pool->counter, c.cells);
		KT_EXPECT_EQ(cell->event.data.ext.len, c.len | SND_SEQ_EXT_CHAINED);
		// Freeing the head returns its whole chain, so the counter drops to 0.
		snd_seq_cell_free(cell);
		KT_EXPECT_EQ(p.pool->counter, 0);
	}
	// 253 bytes need 11 cells of a pool of 10. Waiting could never help, hence -ENOMEM and not
	// -EAGAIN.
	snd_seq_event big = var_event(253, data);
	snd_seq_event_cell *cell;
	KT_EXPECT_EQ(snd_seq_event_dup(p.pool, &big, &cell, 1, nullptr, nullptr), -ENOMEM);
	// Successes are counted by cell, not by event, and the refused event took none.
	KT_EXPECT_EQ(p.pool->event_alloc_success, 1 + 2 + 3 + 10);

	/* Exhausted: a non-blocking copy fails and is counted. */
	snd_seq_event fixed = {};
	snd_seq_event_cell *held[10];
	for (auto &h : held)
		KT_ASSERT_EQ(snd_seq_event_dup(p.pool, &fixed, &h, 1, nullptr, nullptr), 0);
	KT_EXPECT_EQ(snd_seq_event_dup(p.pool, &fixed, &cell, 1, nullptr, nullptr), -EAGAIN);
	// Only the exhausted pool counts as a failure; the oversized event above does not.
	KT_EXPECT_EQ(p.pool->event_alloc_failures, 1);
	KT_EXPECT_EQ(p.pool->max_used, 10);
	for (auto *h : held)
		snd_seq_cell_free(h);
}

KTEST(snd_seq_memory, unset_pools)
{
	snd_seq_pool *p1 = snd_seq_pool_new(1);
	KT_ASSERT_EQ(snd_seq_pool_init(p1), 0);
	KT_EXPECT_EQ(p1->room, 1);
	snd_seq_pool_delete(&p1);
	KT_EXPECT_NULL(p1);

	snd_seq_pool *p0 = snd_seq_pool_new(0); /* a client pool never set up */
	snd_seq_event ev = {};
	snd_seq_event_cell *cell;
	// A pool without cells answers -ENOMEM at once, since no cell could ever come free.
	KT_EXPECT_EQ(snd_seq_event_dup(p0, &ev, &cell, 1, nullptr, nullptr), -ENOMEM);
	KT_EXPECT_EQ(p0->total_elements, 0);
	snd_seq_pool_delete(&p0);
}

namespace {
// Filled by record_piece; npieces has to be set to 0 before each walk, or new pieces land after
// old ones.
int pieces[8], npieces;
int record_piece(void *, void *, int count)
{
	if (npieces < 8)
		pieces[npieces++] = count;
	// A result of 0 lets the walk go on to the next piece.
	return 0;
}
} // namespace

KTEST(snd_seq_memory, walking_and_flattening_variable_data)
{
	for (unsigned i = 0; i < sizeof(data); i++)
		data[i] = (u8)(i * 7);
	pool_scope p(10);
	snd_seq_event ev = var_event(30, data);
	snd_seq_event_cell *cell;
	KT_ASSERT_EQ(snd_seq_event_dup(p.pool, &ev, &cell, 1, nullptr, nullptr), 0);
	npieces = 0;
	KT_EXPECT_EQ(snd_seq_dump_var_event(&cell->event, record_piece, nullptr), 0);
	KT_ASSERT_EQ(npieces, 2);
	KT_EXPECT_EQ(pieces[0], 28);
	KT_EXPECT_EQ(pieces[1], 2);

	char buf[56];
	memset(buf, 0xee, sizeof(buf));
	// Rounded up to a multiple of 28, 30 bytes take 56, so a buffer of 55 is too small although
	// the data would fit.
	KT_EXPECT_EQ(snd_seq_expand_var_event(&cell->event, 55, buf, 1, 28), -EAGAIN);
	KT_EXPECT_EQ(snd_seq_expand_var_event(&cell->event, 56, buf, 1, 28), 56);
	KT_EXPECT_MEMEQ(buf, data, 30);
	KT_EXPECT_EQ((u8)buf[30], 0xee); /* the padding is left alone */

	/* A copy of a chained event takes the data from its cells. */
	snd_seq_event_cell *copy;
	KT_ASSERT_EQ(snd_seq_event_dup(p.pool, &cell->event, &copy, 1, nullptr, nullptr), 0);
	// Three cells for each of the two events: the copy has a chain of its own.
	KT_EXPECT_EQ(p.pool->counter, 6);
	memset(buf, 0, sizeof(buf));
	KT_EXPECT_EQ(snd_seq_expand_var_event(&copy->event, 30, buf, 1, 0), 30);
	KT_EXPECT_MEMEQ(buf, data, 30);
	snd_seq_cell_free(copy);
	snd_seq_cell_free(cell);
	KT_EXPECT_EQ(p.pool->counter, 0);

	/* A user-space pointer is read 32 bytes at a time. */
	unsigned long old = get_addr_limit();
	// Lets the kernel array data pass as a user-space pointer.
	set_addr_limit(KERNEL_ADDR_LIMIT);
	snd_seq_event uev = var_event(70, data, SND_SEQ_EXT_USRPTR);
	npieces = 0;
	KT_EXPECT_EQ(snd_seq_dump_var_event(&uev, record_piece, nullptr), 0);
	// A fourth argument of 0 means a buffer outside the kernel, and data that is itself in user
	// space is not flattened into one.
	KT_EXPECT_EQ(snd_seq_expand_var_event(&uev, 70, buf, 0, 0), -EINVAL);
	// Restored before the next assertion, so that a failure there cannot leave the limit raised.
	set_addr_limit(old);
	KT_ASSERT_EQ(npieces, 3);
	KT_EXPECT_EQ(pieces[0], 32);
	KT_EXPECT_EQ(pieces[1], 32);
	KT_EXPECT_EQ(pieces[2], 6);
}

KTEST(snd_seq_memory, data_walkers_are_exported)
{
	/* A driver's event_input reads chained data only through these. */
	static const offered_symbol calls[] = { OFFERED(snd_seq_dump_var_event), OFFERED(snd_seq_expand_var_event) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST(snd_seq_memory, type_and_length_check)
{
	// Covers each side of the rules: sysex needs variable data and a note must not have it,
	// 0x3ffffffe is the longest length, and VARUSR passes only on the direct queue, where the
	// event does not wait while its data stays with the sender.
	struct {
		unsigned char type, flags, queue;
		unsigned len;
		int result;
	} cases[] = {
		{ SND_SEQ_EVENT_NOTEON, SND_SEQ_EVENT_LENGTH_FIXED, 0, 0, 0 },
		{ SND_SEQ_EVENT_SYSEX, SND_SEQ_EVENT_LENGTH_FIXED, 0, 0, -EINVAL },
		{ SND_SEQ_EVENT_SYSEX, SND_SEQ_EVENT_LENGTH_VARIABLE, 0, 0x3ffffffe, 0 },
		{ SND_SEQ_EVENT_SYSEX, SND_SEQ_EVENT_LENGTH_VARIABLE, 0, 0x3fffffff, -EINVAL },
		{ SND_SEQ_EVENT_NOTEON, SND_SEQ_EVENT_LENGTH_VARIABLE, 0, 4, -EINVAL },
		{ SND_SEQ_EVENT_NOTEON, SND_SEQ_EVENT_LENGTH_VARUSR, 0, 4, -EINVAL },
		{ SND_SEQ_EVENT_NOTEON, SND_SEQ_EVENT_LENGTH_VARUSR, SND_SEQ_QUEUE_DIRECT, 4, 0 },
		{ SND_SEQ_EVENT_SYSEX, SND_SEQ_EVENT_LENGTH_MASK, 0, 0, 0 },
	};
	for (auto &c : cases) {
		snd_seq_event ev = {};
		ev.type = c.type;
		ev.flags = c.flags;
		ev.queue = c.queue;
		ev.data.ext.len = c.len;
		KT_EXPECT_EQ(check_event_type_and_length(&ev), c.result);
	}
}

KTEST(snd_seq_memory, teardown_keeps_cells_still_held)
{
	pool_scope p(4);
	snd_seq_event ev = {};
	ev.type = SND_SEQ_EVENT_NOTEON;
	snd_seq_event_cell *held;
	KT_ASSERT_EQ(snd_seq_event_dup(p.pool, &ev, &held, 1, nullptr, nullptr), 0);
	KT_EXPECT_EQ(snd_seq_pool_done(p.pool), -EBUSY);
	/* The array is still there: the held cell goes back into it, and then it can go. */
	KT_EXPECT_NOT_NULL(p.pool->ptr);
	KT_EXPECT_EQ(p.pool->total_elements, 4);
	// The refused teardown leaves the pool open, not half closed.
	KT_EXPECT_EQ(p.pool->closing, 0);
	snd_seq_cell_free(held);
	KT_EXPECT_EQ(p.pool->counter, 0);
	KT_EXPECT_EQ(snd_seq_pool_done(p.pool), 0);
	KT_EXPECT_NULL(p.pool->ptr);
	KT_EXPECT_EQ(snd_seq_event_dup(p.pool, &ev, &held, 1, nullptr, nullptr), -ENOMEM);
	KT_EXPECT_EQ(snd_seq_pool_init(p.pool), 0); /* usable again */
	KT_EXPECT_EQ(snd_seq_event_dup(p.pool, &ev, &held, 1, nullptr, nullptr), 0);
	// Must go back before p is destroyed.
	snd_seq_cell_free(held);
}

KTEST(snd_seq_memory, fifo_order_putback_and_overflow)
{
	snd_seq_fifo *f = snd_seq_fifo_new(4);
	KT_ASSERT_NOT_NULL(f);
	snd_seq_event ev = {};
	ev.type = SND_SEQ_EVENT_NOTEON;
	ev.tag = 1;
	KT_ASSERT_EQ(snd_seq_fifo_event_in(f, &ev), 0);
	snd_seq_event_cell *cell, *none;
	KT_ASSERT_EQ(snd_seq_fifo_cell_out(f, &cell, 1), 0);
	KT_EXPECT_EQ(snd_seq_fifo_cell_out(f, &none, 1), -EAGAIN);
	KT_EXPECT_NULL(none);
	// Goes back to the head, not the tail, so tag 1 still comes out before tag 2.
	snd_seq_fifo_cell_putback(f, cell);
	ev.tag = 2;
	KT_ASSERT_EQ(snd_seq_fifo_event_in(f, &ev), 0);
	KT_EXPECT_EQ(snd_seq_fifo_avail(f), 2);
	for (int tag = 1; tag <= 2; tag++) {
		KT_ASSERT_EQ(snd_seq_fifo_cell_out(f, &cell, 1), 0);
		KT_EXPECT_EQ(cell->event.tag, tag);
		// A cell taken out belongs to the caller; unless freed, it would be missing from the four
		// needed below.
		snd_seq_cell_free(cell);
	}

	/* An event larger than the whole FIFO pool is an overflow; an exhausted pool is not. */
	snd_seq_event big = var_event(200, data);
	KT_EXPECT_EQ(snd_seq_fifo_event_in(f, &big), -ENOMEM);
	KT_EXPECT_EQ(f->overflow, 1);
	for (int k = 0; k < 4; k++)
		KT_ASSERT_EQ(snd_seq_fifo_event_in(f, &ev), 0);
	KT_EXPECT_EQ(snd_seq_fifo_event_in(f, &ev), -EAGAIN);
	KT_EXPECT_EQ(f->overflow, 1);

	/* A resize drops what waits but not the overflow count. */
	KT_EXPECT_EQ(snd_seq_fifo_resize(f, 8), 0);
	KT_EXPECT_EQ(snd_seq_fifo_avail(f), 0);
	KT_EXPECT_EQ(f->overflow, 1);
	KT_EXPECT_EQ(f->pool->total_elements, 8);
	// Unlike a resize, clearing also resets the overflow count.
	snd_seq_fifo_clear(f);
	KT_EXPECT_EQ(f->overflow, 0);
	snd_seq_fifo_delete(&f);
	KT_EXPECT_NULL(f);
}
