/*
 * Flip buffers on a hand-built tty: chunk sizes and the queue limit, the
 * free list, commit on push and on a new chunk, delivery paced by the
 * receive room, low-latency pushes, and a flush that arrives while the
 * discipline is inside receive_buf.
 */
#include <qarno/ktest.h>
#include <qarno/tty.h>
#include <qarno/tty_flip.h>
#include "tests/drivers/tty/hand_tty.h"
#include "tests/ktest/exported.h"
#include "tests/kernel/sleep_fixture.h"

using namespace handt;
using sleept::settle;
using sleept::spawn;

namespace {

u8 pattern[5000];

void fill_pattern()
{
	// Stored modulo 256. As 7 is odd, the values repeat only after 256 bytes, so data lost or
	// shifted by less than that fails the comparison.
	for (unsigned i = 0; i < sizeof(pattern); i++)
		pattern[i] = i * 7;
}

int chunks(tty_port *port)
{
	int n = 0;
	// Walks the queue from the head, which may already be read out; chunks on the free list are
	// not counted.
	for (tty_buffer *b = port->buf.head; b; b = b->next)
		n++;
	return n;
}

} // namespace

KTEST(tty_buffer, five_thousand_bytes_go_in_three_steps_and_the_full_chunks_are_committed)
{
	hand_tty h;
	fill_pattern();
	// Each step takes at most 1792 bytes: 1792 + 1792 + 1416. Sizes are rounded up to a multiple
	// of 256, so the last chunk gets 1536 and the three together 5120.
	KT_ASSERT_EQ(tty_insert_flip_string(&h.port, pattern, 5000), 5000);
	KT_ASSERT_EQ(chunks(&h.port), 3);
	tty_buffer *a = h.port.buf.head, *b = a->next, *c = b->next;
	KT_EXPECT_EQ(a->size, 1792);
	KT_EXPECT_EQ(b->size, 1792);
	KT_EXPECT_EQ(c->size, 1536);
	KT_EXPECT_EQ(a->used, 1792);
	KT_EXPECT_EQ(b->used, 1792);
	KT_EXPECT_EQ(c->used, 1416);
	KT_EXPECT_EQ(h.port.buf.memory_used, 5120);
	/* Starting a chunk commits the one before; the tail waits for a push. */
	KT_EXPECT_EQ(a->commit, 1792);
	KT_EXPECT_EQ(b->commit, 1792);
	KT_EXPECT_EQ(c->commit, 0);

	// Running the work without a push delivers what is committed, the two full chunks: 2 * 1792 =
	// 3584.
	schedule_work(&h.port.buf.work);
	settle();
	KT_EXPECT_EQ(seen[0].len, 3584);
	tty_flip_buffer_push(&h.port);
	settle();
	KT_ASSERT_EQ(seen[0].len, 5000);
	KT_EXPECT_MEMEQ(seen[0].bytes, pattern, 5000);
	KT_EXPECT_EQ(seen[0].flags[4999], TTY_NORMAL);
}

KTEST(tty_buffer, at_the_limit_a_request_gets_only_what_the_tail_has_left)
{
	hand_tty h;
	fill_pattern();
	// 36 chunks of 1792 make 64512 bytes. The 300 after them take a chunk of 512, which gives
	// 65024 and leaves 212 bytes free in the tail.
	for (int i = 0; i < 36; i++)
		KT_ASSERT_EQ(tty_insert_flip_string(&h.port, pattern, 1792), 1792);
	KT_ASSERT_EQ(tty_insert_flip_string(&h.port, pattern, 300), 300);
	KT_EXPECT_EQ(h.port.buf.memory_used, 65024);
	KT_EXPECT_EQ(h.port.buf.tail->size, 512);
	KT_EXPECT_EQ(tty_buffer_request_room(&h.port, 1000), 212);
	// A short count is the caller's sign that the queue is full. These 212 bytes use up the tail,
	// so the next request depends on a new chunk.
	KT_EXPECT_EQ(tty_insert_flip_string(&h.port, pattern, 1000), 212);
	/* 768 more bytes of chunks would pass the limit. */
	KT_EXPECT_EQ(tty_insert_flip_string(&h.port, pattern, 600), 0);
	KT_EXPECT_EQ(h.port.buf.memory_used, 65024);
}

KTEST(tty_buffer, emptied_chunks_below_512_bytes_are_kept_for_reuse)
{
	static const struct {
		int first, want_size;
		bool kept;
	} cases[] = {
		{ 256, 256, true },
		{ 400, 512, false },
	};
	fill_pattern();
	for (const auto &c : cases) {
		// A fresh tty for each case: 256 bytes fit a chunk of that size exactly, while 400 are
		// rounded up to 512 and so reach the size that is no longer kept.
		hand_tty h;
		KT_ASSERT_EQ(tty_insert_flip_string(&h.port, pattern, c.first), c.first);
		tty_buffer *first = h.port.buf.head;
		KT_EXPECT_EQ(first->size, c.want_size);
		// Too much for what the first chunk has left (0 or 112 bytes), so all 1000 go into a new
		// one of 1024. That lets the first be emptied and dropped from the queue.
		KT_ASSERT_EQ(tty_insert_flip_string(&h.port, pattern, 1000), 1000);
		tty_flip_buffer_push(&h.port);
		settle();
		KT_EXPECT_EQ(seen[0].len, c.first + 1000);
		KT_EXPECT_EQ(chunks(&h.port), 1);
		// Just the 1024 of the tail: a chunk on the free list does not count towards the memory
		// used.
		KT_EXPECT_EQ(h.port.buf.memory_used, 1024);
		KT_EXPECT_EQ(h.port.buf.free == first, c.kept);
		/* The tail has 24 bytes left: a new chunk for 100 comes from the free list when it can. */
		KT_ASSERT_EQ(tty_insert_flip_string(&h.port, pattern, 124), 124);
		KT_EXPECT_EQ(h.port.buf.tail == first, c.kept);
		KT_EXPECT_NULL(h.port.buf.free);
		// The next case compares len with its own total, so the record has to start from nothing.
		seen[0] = {};
	}
}

KTEST(tty_buffer, delivery_hands_over_at_most_the_receive_room_and_stops_at_zero)
{
	hand_tty h;
	fill_pattern();
	// The room stays at 100 between calls, so 250 bytes arrive as 100, 100 and 50.
	h.tty->receive_room = 100;
	tty_insert_flip_string(&h.port, pattern, 250);
	tty_flip_buffer_push(&h.port);
	settle();
	KT_ASSERT_EQ(seen[0].calls, 3);
	KT_EXPECT_EQ(seen[0].call_sizes[0], 100);
	KT_EXPECT_EQ(seen[0].call_sizes[1], 100);
	KT_EXPECT_EQ(seen[0].call_sizes[2], 50);

	h.tty->receive_room = 0;
	tty_insert_flip_string(&h.port, pattern, 10);
	tty_flip_buffer_push(&h.port);
	settle();
	KT_EXPECT_EQ(seen[0].calls, 3);
	// Raising the room does not restart delivery by itself; the work has to be scheduled again.
	// The 10 bytes were kept meanwhile, hence 250 + 10 = 260.
	h.tty->receive_room = 4096;
	schedule_work(&h.port.buf.work);
	settle();
	KT_EXPECT_EQ(seen[0].calls, 4);
	KT_EXPECT_EQ(seen[0].len, 260);
}

KTEST(tty_buffer, pushes_on_a_low_latency_port_deliver_in_the_caller)
{
	hand_tty h;
	tty_insert_flip_string(&h.port, reinterpret_cast<const u8 *>("ab"), 2);
	tty_flip_buffer_push(&h.port);
	// Without low_latency the push leaves delivery to the work, which has not run yet.
	KT_EXPECT_EQ(seen[0].len, 0);
	settle();
	KT_EXPECT_EQ(seen[0].len, 2);

	h.port.low_latency = 1;
	tty_insert_flip_char(&h.port, 'c', TTY_PARITY);
	tty_flip_buffer_push(&h.port);
	// Checked with no settle() in between: the byte must have arrived before the push returned.
	KT_ASSERT_EQ(seen[0].len, 3);
	KT_EXPECT_EQ(seen[0].bytes[2], 'c');
	KT_EXPECT_EQ(seen[0].flags[2], TTY_PARITY);
}

KTEST(tty_buffer, bytes_not_pushed_stay_invisible)
{
	hand_tty h;
	tty_insert_flip_string(&h.port, reinterpret_cast<const u8 *>("abc"), 3);
	schedule_work(&h.port.buf.work);
	settle();
	KT_EXPECT_EQ(seen[0].len, 0);
	u8 *p;
	// Reserves two bytes in the buffer and hands back a pointer to them. They are filled in before
	// the push, which commits them together with the "abc" still waiting.
	KT_ASSERT_EQ(tty_prepare_flip_string(&h.port, &p, 2), 2);
	p[0] = 'd';
	p[1] = 'e';
	tty_flip_buffer_push(&h.port);
	settle();
	KT_ASSERT_EQ(seen[0].len, 5);
	KT_EXPECT_MEMEQ(seen[0].bytes, "abcde", 5);
}

namespace {

// flush_it ignores its argument, so the tty reaches it through this pointer, set before the thread
// is spawned.
hand_tty *flushing;
long flush_it(void *)
{
	tty_buffer_flush(flushing->tty);
	return 0;
}

} // namespace

KTEST(tty_buffer, a_flush_during_delivery_waits_for_receive_buf_then_discards_the_rest)
{
	hand_tty h;
	flushing = &h;
	fill_pattern();
	DECLARE_COMPLETION(gate);
	seen[0].gate = &gate;
	// The first receive_buf call gets 10 of the 30 bytes and blocks at the gate, which leaves 20
	// for the flush to discard.
	h.tty->receive_room = 10;
	tty_insert_flip_string(&h.port, pattern, 30);
	tty_flip_buffer_push(&h.port);
	settle();
	KT_ASSERT_EQ(seen[0].calls, 1); /* inside receive_buf, waiting at the gate */

	sleept::thread *t = spawn(flush_it);
	KT_EXPECT_FALSE(t->done);
	KT_EXPECT_TRUE(test_bit(TTYP_FLUSHPENDING, &h.port.iflags));
	complete(&gate);
	settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(seen[0].calls, 1);
	KT_EXPECT_EQ(seen[0].len, 10);
	KT_EXPECT_EQ(h.port.iflags, 0ul);
	// The chunk stays queued; the 20 bytes are discarded by moving read up to commit, so a later
	// run of the work finds nothing to deliver.
	KT_EXPECT_EQ(h.port.buf.head->read, h.port.buf.head->commit);

	schedule_work(&h.port.buf.work);
	settle();
	KT_EXPECT_EQ(seen[0].len, 10);
}

/* A low-latency push while the work is inside receive_buf must not discard the chunk that call reads. */
KTEST(tty_buffer, a_second_delivery_leaves_a_pending_flush_to_the_running_one)
{
	hand_tty h;
	flushing = &h;
	fill_pattern();
	DECLARE_COMPLETION(gate);
	seen[0].gate = &gate;
	h.tty->receive_room = 10;
	// 1792 + 8 bytes make two chunks, and the blocked call is reading from the first. Freeing that
	// one early is what the test guards against.
	KT_ASSERT_EQ(tty_insert_flip_string(&h.port, pattern, 1800), 1800);
	tty_buffer *first = h.port.buf.head;
	tty_flip_buffer_push(&h.port);
	settle();
	KT_ASSERT_EQ(seen[0].calls, 1);

	sleept::thread *t = spawn(flush_it);
	// Switched on only after the first push went to the work, so the next push runs a second
	// delivery in the test's own thread.
	h.port.low_latency = 1;
	tty_insert_flip_char(&h.port, 'x', TTY_NORMAL);
	tty_flip_buffer_push(&h.port);
	settle();
	KT_EXPECT_FALSE(t->done);
	KT_EXPECT_TRUE(h.port.buf.head == first);
	KT_EXPECT_EQ(seen[0].calls, 1);

	complete(&gate);
	settle();
	KT_EXPECT_TRUE(t->done);
	// Of 1801 bytes only the 10 already handed over arrive. The flush is carried out once the gate
	// opens, and the first chunk then leaves the queue.
	KT_EXPECT_EQ(seen[0].len, 10);
	KT_EXPECT_EQ(h.port.iflags, 0ul);
	KT_EXPECT_TRUE(h.port.buf.head == h.port.buf.tail);
	KT_EXPECT_EQ(h.port.buf.head->read, h.port.buf.head->commit);
}

/* A driver's receive path fills and pushes from its own module. */
KTEST(tty_buffer, the_insertion_and_push_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(tty_buffer_request_room), OFFERED(tty_insert_flip_string_fixed_flag),
		OFFERED(tty_insert_flip_string_flags), OFFERED(tty_insert_flip_char), OFFERED(tty_prepare_flip_string),
		OFFERED(tty_prepare_flip_string_flags), OFFERED(tty_flip_buffer_push), OFFERED(tty_schedule_flip),
		OFFERED(tty_flush_to_ldisc),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
