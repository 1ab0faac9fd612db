/* A queue on the system timer from enqueue to delivery: hosted only, where each tick comes when due. */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/sound/seq_kernel.h>
#include "sim/sim.h"
#include "sound/core/seq/seq_queue.h"
#include "tests/kernel/time/tick_fixture.h"
#include "tests/sound/core/seq/seq_fixture.h"

KTEST(snd_seq_queue_timing, events_arrive_at_their_tick_in_order)
{
	// Both clients and the port have to exist before any event is sent, since each event below
	// carries their numbers as source and destination.
	seqt::kclient dest(5), src(6);
	KT_ASSERT_GE(dest.number, 0);
	KT_ASSERT_GE(src.number, 0);
	int port = dest.attach(seqt::CAP_IN);
	KT_ASSERT_GE(port, 0);
	snd_seq_client_pool pool = {};
	pool.client = src.number;
	pool.output_pool = 16;
	KT_ASSERT_EQ(src.ctl(SND_SEQ_IOCTL_SET_CLIENT_POOL, &pool), 0);
	snd_seq_queue_info qi = {};
	KT_ASSERT_EQ(src.ctl(SND_SEQ_IOCTL_CREATE_QUEUE, &qi), 0);
	snd_seq_queue_tempo tempo = {};
	tempo.queue = qi.queue;
	tempo.tempo = 96000; /* at 96 a quarter: a tick a millisecond */
	tempo.ppq = 96;
	KT_ASSERT_EQ(src.ctl(SND_SEQ_IOCTL_SET_QUEUE_TEMPO, &tempo), 0);

	snd_seq_event start = {};
	start.type = SND_SEQ_EVENT_START;
	start.source.client = src.number;
	start.data.queue.queue = qi.queue;
	// Waiting for a fresh tick leaves nearly a whole tick in which to read j0 and start the queue.
	// If the tick changed between the two, every expected arrival below would be off by one.
	tickt::next_tick();
	unsigned long j0 = jiffies;
	KT_ASSERT_EQ(snd_seq_control_queue(&start, 0, 0), 0); /* it drops the starter's queued events */

	struct {
		unsigned tick;
		bool high;
	} sent[] = { { 20, false }, { 10, false }, { 10, true }, { 30, false } };
	// The tag records the order of sending, so the delivered events can be told apart even where
	// their ticks are equal.
	for (unsigned k = 0; k < 4; k++) {
		snd_seq_event ev = seqt::event(SND_SEQ_EVENT_NOTEON, { (unsigned char)src.number, 0 },
					       { (unsigned char)dest.number, (unsigned char)port }, qi.queue);
		ev.time.tick = sent[k].tick;
		ev.tag = k;
		ev.flags = sent[k].high ? SND_SEQ_PRIORITY_HIGH : 0;
		KT_ASSERT_EQ(snd_seq_kernel_client_enqueue(src.number, &ev, 0, 0), 0);
	}
	struct {
		unsigned long at;
		int seen;
	} steps[] = { { 9, 0 }, { 10, 2 }, { 19, 2 }, { 20, 3 }, { 30, 4 } };
	// The counts are cumulative. Looking at 9 and 19 shows that nothing arrives early, and looking
	// at 10 and 20 that nothing arrives late.
	for (auto &s : steps) {
		tickt::spin_until(j0 + s.at);
		KT_EXPECT_EQ(dest.nseen, s.seen);
	}
	// Delivery goes by tick first and then by priority: tag 2 (tick 10, high), tag 1 (tick 10),
	// tag 0 (tick 20), tag 3 (tick 30).
	signed char order[] = { 2, 1, 0, 3 };
	for (int k = 0; k < 4 && k < dest.nseen; k++)
		KT_EXPECT_EQ(dest.seen[k].tag, order[k]);
	snd_seq_queue *q = queueptr(qi.queue);
	KT_ASSERT_NOT_NULL(q);
	KT_EXPECT_EQ(snd_seq_timer_get_cur_tick(q->timer), 30u);
	KT_EXPECT_EQ(q->timer->cur_time.tv_nsec, 30000000u);
}
