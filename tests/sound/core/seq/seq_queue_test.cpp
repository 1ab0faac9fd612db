/*
 * Drives the sequencer's queues and their timers: tick arithmetic, interrupt rate, numbering,
 * ownership, control events and the opening of the timer. A fixture allocates a queue and moves
 * its clock onto a test timer, so time passes only when a test fires an interrupt. Events are
 * copied into cells of a shared pool and enqueued, and control events go through the same call
 * that handles them for clients. A test that enqueues must create the pool before the queue, so
 * that the queue and its cells are gone before the pool is deleted.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "sound/core/seq/seq_queue.h"
#include "tests/ktest/log_text.h"
#include "tests/sound/core/seq/seq_fixture.h"
#include "tests/sound/core/timer_fixture.h"

using namespace sndtt;

namespace {

constexpr int OWNER = 130, OTHER = 131;

/* A queue of OWNER's whose clock runs on the tests' timer (callbacks in its interrupt). */
struct queue_scope {
	// Declared first, so it exists before the queue is allocated and is destroyed only after the
	// destructor body has deleted the queue that runs on it.
	test_timer t{ 3, 1000, SND_TIMER_HW_TASKLET };
	int id;
	snd_seq_queue *q;
	explicit queue_scope(int locked = 1) : id(snd_seq_queue_alloc(OWNER, locked, 0)), q(queueptr(id))
	{
		// A constructor cannot report the failure, so the tests assert that q is not null before
		// they go on.
		if (!q)
			return;
		// The timer id takes effect when the timer is opened, so the queue's timer is closed,
		// given the test timer's id and opened again.
		snd_seq_queue_timer_close(id);
		q->timer->timer_id = t.id();
		snd_seq_queue_timer_open(id);
	}
	~queue_scope()
	{
		if (q)
			snd_seq_queue_delete(OWNER, id);
	}
	/* A cell of client src, tick-stamped, queued on this queue. */
	int enqueue_tick(unsigned tick, int src = OWNER, unsigned char flags = 0)
	{
		snd_seq_event ev = {};
		ev.type = SND_SEQ_EVENT_NOTEON;
		ev.flags = flags;
		ev.queue = id;
		ev.time.tick = tick;
		ev.source.client = src;
		ev.dest.client = 200;
		return enqueue(ev);
	}
	int enqueue(snd_seq_event &ev)
	{
		snd_seq_event_cell *cell;
		int err = snd_seq_event_dup(pool, &ev, &cell, 1, nullptr, nullptr);
		if (err)
			return err;
		err = snd_seq_enqueue_event(cell, 0, 0);
		// On failure the cell was not taken over and has to be returned to the pool here.
		if (err)
			snd_seq_cell_free(cell);
		return err;
	}
	int control(unsigned char type, int src, int value = 0)
	{
		snd_seq_event ev = {};
		ev.type = type;
		ev.source.client = src;
		// The queue to control is named in the event's data; ev.queue, which enqueue_tick() fills
		// in, says where an event is scheduled.
		ev.data.queue.queue = id;
		ev.data.queue.param.value = value;
		return snd_seq_control_queue(&ev, 0, 0);
	}
	// Shared by every queue_scope and null until a pool_scope exists, so tests without one must
	// not enqueue.
	static inline snd_seq_pool *pool;
};

struct pool_scope {
	pool_scope()
	{
		queue_scope::pool = snd_seq_pool_new(32);
		snd_seq_pool_init(queue_scope::pool);
	}
	~pool_scope() { snd_seq_pool_delete(&queue_scope::pool); }
};

} // namespace

KTEST(snd_seq_queue, tick_resolution_from_tempo_and_ppq)
{
	snd_seq_timer *tmr = snd_seq_timer_new();
	KT_ASSERT_NOT_NULL(tmr);
	KT_EXPECT_EQ(tmr->tick.resolution, 5208333ul); /* the defaults: 120 beats a minute at 96 */
	// The resolution is the tempo in microseconds times 1000, divided by ppq, in whole
	// nanoseconds: 500000 * 1000 / 96 gives 5208333. The last row would come to half a nanosecond
	// and is raised to 1, since a tick of no length could never advance the clock properly.
	struct {
		int tempo, ppq;
		unsigned long resolution;
	} cases[] = { { 500000, 96, 5208333 }, { 2000000, 3, 666666666 }, { 1, 96, 10 }, { 1, 2000, 1 } };
	for (auto &c : cases) {
		KT_EXPECT_EQ(snd_seq_timer_set_tempo(tmr, c.tempo), 0);
		KT_EXPECT_EQ(snd_seq_timer_set_ppq(tmr, c.ppq), 0);
		KT_EXPECT_EQ(tmr->tick.resolution, c.resolution);
	}
	KT_EXPECT_EQ(snd_seq_timer_set_tempo(tmr, 0), -EINVAL);
	KT_EXPECT_EQ(snd_seq_timer_set_tempo(tmr, -5), -EINVAL);
	KT_EXPECT_EQ(snd_seq_timer_set_ppq(tmr, 0), -EINVAL);
	// The second value is the skew's base, and a base of 0x8000 is refused; the tests below use
	// 0x10000.
	KT_EXPECT_EQ(snd_seq_timer_set_skew(tmr, 0x20000, 0x8000), -EINVAL);
	snd_seq_timer_delete(&tmr);
}

KTEST(snd_seq_queue, interrupt_rate_is_clamped)
{
	queue_scope s;
	KT_ASSERT_NOT_NULL(s.q);
	KT_ASSERT_NOT_NULL(s.q->timer->timeri);
	KT_EXPECT_EQ(s.q->timer->timeri->timer, s.t.t);
	// One timer tick lasts 1000 ns, so ticks is 1000000 divided by the rate in hertz. A rate of 0
	// means the default of 1000 Hz; 20000 is cut to 6250, giving 160, and 5 is raised to 10,
	// giving 100000.
	struct {
		unsigned long hz, ticks;
	} cases[] = { { 0, 1000 }, { 20000, 160 }, { 6250, 160 }, { 5, 100000 }, { 10, 100000 }, { 500, 2000 } };
	for (auto &c : cases) {
		s.q->timer->preferred_resolution = c.hz;
		KT_ASSERT_EQ(snd_seq_timer_start(s.q->timer), 0);
		KT_EXPECT_EQ(s.q->timer->ticks, c.ticks);
		// The hardware must have been programmed with the same count that the sequencer's timer
		// worked out.
		KT_EXPECT_EQ(hw.last_sticks, c.ticks);
		KT_EXPECT_EQ(snd_seq_timer_stop(s.q->timer), 0);
	}
}

KTEST(snd_seq_queue, clock_follows_the_interrupts)
{
	pool_scope ps;
	queue_scope s;
	KT_ASSERT_NOT_NULL(s.q);
	snd_seq_timer *tmr = s.q->timer;
	KT_ASSERT_EQ(snd_seq_timer_set_tempo(tmr, 96000), 0); /* one tick a millisecond */
	KT_ASSERT_EQ(s.control(SND_SEQ_EVENT_START, OWNER), 0);
	// 1000 timer ticks of 1000 ns make one interrupt a millisecond, so each fire(1000) below moves
	// the queue by exactly one tick at normal speed.
	KT_ASSERT_EQ(tmr->ticks, 1000u);
	// Changing ppq under a running clock would alter the meaning of the ticks already counted, so
	// only the value already set is accepted.
	KT_EXPECT_EQ(snd_seq_timer_set_ppq(tmr, 48), -EBUSY);
	KT_EXPECT_EQ(snd_seq_timer_set_ppq(tmr, 96), 0);

	KT_ASSERT_EQ(s.enqueue_tick(2), 0);
	KT_ASSERT_EQ(s.enqueue_tick(5), 0);
	KT_ASSERT_EQ(s.enqueue_tick(2, OWNER, SND_SEQ_TIME_MODE_REL), 0); /* at 0 + 2 */
	KT_EXPECT_EQ(snd_seq_prioq_avail(s.q->tickq), 3);
	for (int k = 0; k < 3; k++)
		s.t.fire(1000);
	// Three interrupts of a millisecond each bring the clock to tick 3 and 3000000 ns.
	KT_EXPECT_EQ(snd_seq_timer_get_cur_tick(tmr), 3u);
	KT_EXPECT_EQ(tmr->cur_time.tv_nsec, 3000000u);
	KT_EXPECT_EQ(snd_seq_prioq_avail(s.q->tickq), 1); /* the two at tick 2 went out */

	/* Double speed. */
	KT_ASSERT_EQ(snd_seq_timer_set_skew(tmr, 0x20000, 0x10000), 0);
	// 0x20000 over 0x10000 is a factor of two: one interrupt now counts as 2 ms and takes the
	// clock from 3 to 5, which also releases the cell waiting at tick 5.
	s.t.fire(1000);
	KT_EXPECT_EQ(snd_seq_timer_get_cur_tick(tmr), 5u);
	KT_EXPECT_EQ(snd_seq_prioq_avail(s.q->tickq), 0);

	/* Stopped, the clock ignores interrupts; continue resumes from where it was. */
	KT_ASSERT_EQ(s.control(SND_SEQ_EVENT_STOP, OWNER), 0);
	s.t.fire(1000);
	KT_EXPECT_EQ(snd_seq_timer_get_cur_tick(tmr), 5u);
	KT_ASSERT_EQ(s.control(SND_SEQ_EVENT_CONTINUE, OWNER), 0);
	KT_EXPECT_EQ(snd_seq_timer_continue(tmr), -EBUSY);
	s.t.fire(1000);
	// The skew outlasts the stop, so the one interrupt after continue adds two ticks again: 5
	// becomes 7.
	KT_EXPECT_EQ(snd_seq_timer_get_cur_tick(tmr), 7u);
}

KTEST(snd_seq_queue, relative_real_time_is_made_absolute)
{
	pool_scope ps;
	queue_scope s;
	KT_ASSERT_NOT_NULL(s.q);
	// The queue is never started, so the position stays at half a second and the cell stays in the
	// list to be looked at.
	KT_ASSERT_EQ(snd_seq_timer_set_position_time(s.q->timer, { 0, 500000000 }), 0);
	snd_seq_event ev = {};
	ev.type = SND_SEQ_EVENT_NOTEON;
	ev.flags = SND_SEQ_TIME_STAMP_REAL | SND_SEQ_TIME_MODE_REL;
	ev.queue = s.id;
	ev.source.client = OWNER;
	ev.time.time = { 1, 999999999 };
	KT_ASSERT_EQ(s.enqueue(ev), 0);
	snd_seq_event_cell *cell = snd_seq_prioq_cell_peek(s.q->timeq);
	KT_ASSERT_NOT_NULL(cell);
	// 0.5 s plus 1.999999999 s: the nanoseconds add up to 1499999999, one second is carried, and 2
	// s and 499999999 ns remain.
	KT_EXPECT_EQ(cell->event.time.time.tv_sec, 2u);
	KT_EXPECT_EQ(cell->event.time.time.tv_nsec, 499999999u);
	// The flag has to be cleared along with the conversion, or the stamp would be taken as
	// relative to the clock a second time.
	KT_EXPECT_FALSE(snd_seq_ev_is_relative(&cell->event));

	/* A position's nanoseconds past a second carry. */
	KT_ASSERT_EQ(snd_seq_timer_set_position_time(s.q->timer, { 1, 1500000000 }), 0);
	KT_EXPECT_EQ(s.q->timer->cur_time.tv_sec, 2u);
	KT_EXPECT_EQ(s.q->timer->cur_time.tv_nsec, 500000000u);
}

KTEST(snd_seq_queue, numbers_owners_and_access)
{
	pool_scope ps;
	int ids[8], n = 0;
	// Allocates until the table is full; n counts the successes, and a failure before eight ends
	// the loop early and shows up in the check below.
	for (; n < 8; n++) {
		ids[n] = snd_seq_queue_alloc(OWNER, 0, 0);
		if (ids[n] < 0)
			break;
	}
	KT_EXPECT_EQ(n, 8);
	KT_EXPECT_EQ(ids[0], 0);
	KT_EXPECT_EQ(snd_seq_queue_get_cur_queues(), 8);
	KT_EXPECT_EQ(snd_seq_queue_alloc(OWNER, 0, 0), -ENOMEM);
	KT_EXPECT_EQ(snd_seq_queue_delete(OTHER, ids[3]), -EINVAL);
	KT_EXPECT_EQ(snd_seq_queue_delete(OWNER, ids[3]), 0);
	KT_EXPECT_EQ(snd_seq_queue_delete(OWNER, ids[3]), -EINVAL);
	KT_EXPECT_EQ(snd_seq_queue_delete(OWNER, 8), -EINVAL);
	/* A free number and one past the table are refused alike. */
	const int refused[] = { ids[3], 8 };
	for (int id : refused) {
		snd_seq_event ev = {};
		ev.type = SND_SEQ_EVENT_NOTEON;
		ev.queue = id;
		ev.data.queue.queue = id;
		snd_seq_event_cell *cell;
		KT_ASSERT_EQ(snd_seq_event_dup(queue_scope::pool, &ev, &cell, 1, nullptr, nullptr), 0);
		KT_EXPECT_EQ(snd_seq_enqueue_event(cell, 0, 0), -EINVAL);
		// The refused enqueue left the cell with the test.
		snd_seq_cell_free(cell);
		KT_EXPECT_EQ(snd_seq_control_queue(&ev, 0, 0), -EINVAL);
		KT_EXPECT_EQ(snd_seq_queue_use(id, OWNER, 1), -EINVAL);
		KT_EXPECT_EQ(snd_seq_queue_is_used(id, OWNER), -EINVAL);
		KT_EXPECT_EQ(snd_seq_queue_set_owner(id, OWNER, 0), -EINVAL);
		// This call answers yes or no, so a missing queue gives 0, meaning no access, where its
		// neighbours give an error.
		KT_EXPECT_EQ(snd_seq_queue_check_access(id, OWNER), 0);
		KT_EXPECT_NULL(queueptr(id));
	}
	KT_EXPECT_EQ(snd_seq_queue_alloc(OTHER, 0, 0), ids[3]); /* the lowest free number */
	KT_EXPECT_EQ(snd_seq_queue_is_used(ids[3], OTHER), 1);
	KT_EXPECT_EQ(snd_seq_queue_is_used(ids[3], OWNER), 0);
	snd_seq_queue_client_leave(OWNER);
	// OWNER still had seven of the eight queues after deleting one, and its leaving removes them
	// all; the queue that OTHER allocated in the gap is the one left.
	KT_EXPECT_EQ(snd_seq_queue_get_cur_queues(), 1);
	snd_seq_queue_client_leave(OTHER);
	KT_EXPECT_EQ(snd_seq_queue_get_cur_queues(), 0);
}

KTEST(snd_seq_queue, start_needs_access_and_clears_the_owner_cells)
{
	pool_scope ps;
	queue_scope s;
	KT_ASSERT_NOT_NULL(s.q);
	KT_ASSERT_EQ(snd_seq_queue_use(s.id, OTHER, 1), 0);
	KT_ASSERT_EQ(s.enqueue_tick(9, OTHER), 0);  /* another's, but with a time stamp */
	KT_ASSERT_EQ(s.enqueue_tick(7, OWNER), 0);  /* the starter's */
	KT_ASSERT_EQ(s.enqueue_tick(0, OTHER), 0);  /* due at once: delivered by the enqueue */
	KT_EXPECT_EQ(snd_seq_prioq_avail(s.q->tickq), 2);
	// A position other than 0 is planted so that the check after the permitted start can show that
	// starting rewinds the clock.
	s.q->timer->tick.cur_tick = 4;
	KT_EXPECT_EQ(s.control(SND_SEQ_EVENT_START, OTHER), -EPERM);
	// The permission check must come before any effect: the refused start has removed no cell and
	// left the clock stopped.
	KT_EXPECT_EQ(snd_seq_prioq_avail(s.q->tickq), 2);
	KT_EXPECT_EQ(s.q->timer->running, 0u);
	KT_EXPECT_EQ(snd_seq_queue_set_owner(s.id, OTHER, 0), -EPERM);

	KT_ASSERT_EQ(s.control(SND_SEQ_EVENT_START, OWNER), 0);
	KT_EXPECT_EQ(s.q->timer->running, 1u);
	KT_EXPECT_EQ(snd_seq_timer_get_cur_tick(s.q->timer), 0u);
	// Starting clears the starter's own cells and also those of others that carry a time stamp, so
	// both waiting cells are gone.
	KT_EXPECT_EQ(snd_seq_prioq_avail(s.q->tickq), 0);
	// The queue is locked while a control event is carried out, and the lock must be released
	// afterwards.
	KT_EXPECT_EQ(s.q->klocked, 0u);

	/* Tempo: ignored unless positive. */
	KT_ASSERT_EQ(s.control(SND_SEQ_EVENT_TEMPO, OWNER, -1), 0);
	// The control call returned 0 for the tempo of -1, so only the unchanged default shows that
	// the value was not used.
	KT_EXPECT_EQ(s.q->timer->tempo, 500000u);
	KT_ASSERT_EQ(s.control(SND_SEQ_EVENT_TEMPO, OWNER, 250000), 0);
	KT_EXPECT_EQ(s.q->timer->tempo, 250000u);

	/* Unlocked, anyone controls it. */
	KT_ASSERT_EQ(snd_seq_queue_set_owner(s.id, OWNER, 0), 0);
	KT_EXPECT_EQ(s.control(SND_SEQ_EVENT_STOP, OTHER), 0);
	KT_EXPECT_EQ(s.q->timer->running, 0u);
	snd_seq_queue_client_leave(OTHER);
}

KTEST(snd_seq_queue, only_a_first_user_finds_the_timer_reset)
{
	queue_scope s;
	KT_ASSERT_NOT_NULL(s.q);
	snd_seq_timer *tmr = s.q->timer;
	// A tempo other than the default of 500000 and a running clock are the two marks by which a
	// reset would be noticed.
	KT_ASSERT_EQ(snd_seq_timer_set_tempo(tmr, 250000), 0);
	KT_ASSERT_EQ(snd_seq_timer_start(tmr), 0);

	/* The owner says again that it uses the queue, then a second user comes: the clock is kept. */
	KT_ASSERT_EQ(snd_seq_queue_use(s.id, OWNER, 1), 0);
	KT_EXPECT_EQ(tmr->tempo, 250000u);
	KT_EXPECT_EQ(tmr->running, 1u);
	KT_ASSERT_EQ(snd_seq_queue_use(s.id, OTHER, 1), 0);
	KT_EXPECT_EQ(tmr->tempo, 250000u);
	KT_EXPECT_EQ(tmr->running, 1u);

	/* With every user gone the timer closes; the next first user starts from the defaults. */
	KT_ASSERT_EQ(snd_seq_queue_use(s.id, OTHER, 0), 0);
	KT_ASSERT_EQ(snd_seq_queue_use(s.id, OWNER, 0), 0);
	// The count of users, not ownership, keeps the timer open: OWNER still owns the queue here,
	// yet its timer is closed.
	KT_EXPECT_NULL(tmr->timeri);
	KT_ASSERT_EQ(snd_seq_queue_use(s.id, OTHER, 1), 0);
	KT_EXPECT_EQ(tmr->tempo, 500000u);
	KT_EXPECT_EQ(tmr->running, 0u);
	KT_EXPECT_NOT_NULL(tmr->timeri);
	KT_ASSERT_EQ(snd_seq_queue_use(s.id, OTHER, 0), 0);
}

KTEST(snd_seq_queue, control_events_are_broadcast_from_the_timer_port)
{
	queue_scope s;
	KT_ASSERT_NOT_NULL(s.q);
	seqt::kclient k(9);
	KT_ASSERT_GE(k.number, 0);
	int port = k.attach(seqt::CAP_IN);
	KT_ASSERT_GE(port, 0);
	// The kernel client listens to client 0, port 0, and so receives whatever that port broadcasts
	// about queues.
	KT_ASSERT_EQ(seqt::subscribe(k.number, { 0, 0 }, { (unsigned char)k.number, (unsigned char)port }), 0);
	snd_seq_timer *tmr = s.q->timer;

	// The rows share one clock and depend on their order: CONTINUE has no effect while the clock
	// runs and works once STOP has come. A request that changes nothing is not broadcast, although
	// the control call still returns 0.
	struct {
		unsigned char type;
		snd_seq_timestamp pos;
		snd_seq_queue_skew skew;
		bool broadcast;
	} cases[] = {
		{ SND_SEQ_EVENT_START, {}, {}, true },
		{ SND_SEQ_EVENT_CONTINUE, {}, {}, false }, /* already running */
		{ SND_SEQ_EVENT_SETPOS_TICK, { .tick = 77 }, {}, true },
		{ SND_SEQ_EVENT_SETPOS_TIME, { .time = { 3, 1500000000 } }, {}, true },
		{ SND_SEQ_EVENT_QUEUE_SKEW, {}, { 0x8000, 0x8000 }, false },
		{ SND_SEQ_EVENT_QUEUE_SKEW, {}, { 0x8000, 0x10000 }, true },
		{ SND_SEQ_EVENT_CLOCK, {}, {}, false },
		{ SND_SEQ_EVENT_STOP, {}, {}, true },
		{ SND_SEQ_EVENT_CONTINUE, {}, {}, true },
	};
	for (auto &c : cases) {
		snd_seq_event ev = {};
		ev.type = c.type;
		// Flags, time, source and destination are filled with values that must not reach the
		// listener; the broadcast has to replace each of them.
		ev.flags = SND_SEQ_TIME_STAMP_REAL | SND_SEQ_TIME_MODE_REL;
		ev.time.time = { 9, 9 };
		ev.source = { OWNER, 5 };
		ev.dest = { 33, 3 };
		ev.data.queue.queue = s.id;
		// The skew and the position share storage in param, so only the one that belongs to the
		// event type is written.
		if (c.type == SND_SEQ_EVENT_QUEUE_SKEW)
			ev.data.queue.param.skew = c.skew;
		else
			ev.data.queue.param.time = c.pos;
		int before = k.nseen;
		KT_EXPECT_EQ(snd_seq_control_queue(&ev, 0, 0), 0);
		// An assertion rather than an expectation, because seen[before] is valid only if a new
		// event has arrived.
		KT_ASSERT_EQ(k.nseen, before + (c.broadcast ? 1 : 0));
		if (!c.broadcast)
			continue;
		const snd_seq_event &got = k.seen[before];
		KT_EXPECT_EQ(got.type, c.type);
		KT_EXPECT_EQ(got.flags, 0);
		// The time is the queue's current tick, taken after the change: 77 for SETPOS_TICK, not
		// the 9 that was sent.
		KT_EXPECT_EQ(got.time.tick, tmr->tick.cur_tick);
		KT_EXPECT_EQ(got.source.client, 0);
		KT_EXPECT_EQ(got.source.port, 0);
		KT_EXPECT_EQ(got.dest.client, k.number);
		KT_EXPECT_EQ(got.data.queue.queue, s.id);
	}
	KT_EXPECT_EQ(tmr->running, 1u);
	KT_EXPECT_EQ(tmr->tick.cur_tick, 77u);
	// Setting the time left the tick at 77, and 3 s plus 1500000000 ns is carried to 4 s and
	// 500000000 ns.
	KT_EXPECT_EQ(tmr->cur_time.tv_sec, 4u);
	KT_EXPECT_EQ(tmr->cur_time.tv_nsec, 500000000u);
	// The skew with base 0x8000 was refused and the one with base 0x10000 accepted.
	KT_EXPECT_EQ(tmr->skew, 0x8000u);
}

KTEST(snd_seq_queue, a_timer_that_cannot_open)
{
	queue_scope s;
	KT_ASSERT_NOT_NULL(s.q);
	snd_seq_timer *tmr = s.q->timer;
	snd_seq_queue_timer_close(s.id);

	/* A missing timer falls back to the system timer quietly. */
	tmr->timer_id = { SND_TIMER_CLASS_GLOBAL, SND_TIMER_SCLASS_NONE, -1, 29, 0 };
	u64 mark = ring_mark();
	KT_ASSERT_EQ(snd_seq_timer_open(s.q), 0);
	KT_ASSERT_NOT_NULL(tmr->timeri);
	// The open succeeded, so the timer found must be another than the fixture's, which was closed
	// above.
	KT_EXPECT_NE(tmr->timeri->timer, s.t.t);
	char name[32];
	snprintf(name, sizeof(name), "sequencer queue %d", s.id);
	KT_EXPECT_STREQ(tmr->timeri->owner, name);
	// An instance is already open; opening over it would lose the first one.
	KT_EXPECT_EQ(snd_seq_timer_open(s.q), -EBUSY);
	KT_EXPECT_FALSE(ring_logged_since(mark, "cannot create timer"));
	snd_seq_timer_close(s.q);

	/* A slave id has no fallback: the queue is left without a timer. */
	tmr->timer_id = { SND_TIMER_CLASS_SLAVE, SND_TIMER_SCLASS_NONE, -1, 0, 0 };
	// A new mark keeps the message check below to this attempt alone.
	mark = ring_mark();
	KT_EXPECT_EQ(snd_seq_timer_open(s.q), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "seq fatal error: cannot create timer (-22)\n"));
	KT_EXPECT_NULL(tmr->timeri);
	// Without a timer instance there is nothing to start or stop, so all three calls fail instead
	// of using the null pointer.
	KT_EXPECT_EQ(snd_seq_timer_start(tmr), -EINVAL);
	KT_EXPECT_EQ(snd_seq_timer_continue(tmr), -EINVAL);
	KT_EXPECT_EQ(snd_seq_timer_stop(tmr), -EINVAL);
	tmr->type = 1;
	KT_EXPECT_EQ(snd_seq_timer_open(s.q), -EINVAL);

	/* The queue's own opening tries again from the defaults. */
	tmr->timer_id = { SND_TIMER_CLASS_SLAVE, SND_TIMER_SCLASS_NONE, -1, 0, 0 };
	KT_EXPECT_EQ(snd_seq_queue_timer_open(s.id), 0);
	KT_ASSERT_NOT_NULL(tmr->timeri);
	// The same slave id made the direct open fail; here it has been replaced by the global system
	// timer, and the id stored in the queue's timer shows it.
	KT_EXPECT_EQ(tmr->timer_id.dev_class, SND_TIMER_CLASS_GLOBAL);
	KT_EXPECT_EQ(tmr->timer_id.device, SND_TIMER_GLOBAL_SYSTEM);
}
