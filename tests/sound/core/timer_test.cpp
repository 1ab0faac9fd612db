#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/kernel.h>
#include <qarno/sound/core.h>
#include <qarno/sound/timer.h>
#include "sound/core/timer_internal.h"
#include "tests/sound/core/timer_fixture.h"
#include "tests/sound/snd_fixture.h"
#include "tests/ktest/test_module.h"

using namespace sndtt;

KTEST(snd_timer, registration_orders_and_refuses_duplicates)
{
	test_timer t5(5), t4(4);
	KT_ASSERT_EQ(t5.err, 0);
	KT_ASSERT_EQ(t4.err, 0);
	test_timer dup(4);
	KT_EXPECT_EQ(dup.err, -EBUSY);
	KT_EXPECT_TRUE(list_empty(&dup.t->device_list));

	/* The system timer, then devices 4 and 5, whatever the order of registration. */
	int devices[4], n = 0;
	snd_timer *timer;
	list_for_each_entry(timer, &snd_timer_list, device_list)
		if (n < 4)
			devices[n++] = timer->tmr_device;
	KT_ASSERT_EQ(n, 3);
	KT_EXPECT_EQ(devices[0], 0);
	KT_EXPECT_EQ(devices[1], 4);
	KT_EXPECT_EQ(devices[2], 5);

	snd_timer *bare;
	KT_ASSERT_EQ(snd_timer_global_new("bare", 6, &bare), 0);
	bare->hw.start = tt_start;
	bare->hw.stop = tt_stop;
	KT_EXPECT_EQ(snd_timer_global_register(bare), -EINVAL); /* no resolution at all */
	snd_timer_global_free(bare);
}

KTEST(snd_timer, open_errors)
{
	test_timer t;
	snd_timer_instance *ti = nullptr;
	snd_timer_id none = { SND_TIMER_CLASS_GLOBAL, 0, -1, 9, 0 };
	KT_EXPECT_EQ(snd_timer_open(&ti, "x", &none, 0), -ENODEV);
	snd_timer_id bad_slave = slave_id(SND_TIMER_SCLASS_NONE, 1);
	KT_EXPECT_EQ(snd_timer_open(&ti, "x", &bad_slave, 0), -EINVAL);
	bad_slave.dev_sclass = 4;
	KT_EXPECT_EQ(snd_timer_open(&ti, "x", &bad_slave, 0), -EINVAL);
	KT_EXPECT_NULL(ti);

	inst a(t.id());
	KT_ASSERT_EQ(a.err, 0);
	KT_EXPECT_EQ(hw.opens, 1);
	KT_EXPECT_EQ(snd_timer_start(a.ti, 0), -EINVAL);
	KT_EXPECT_EQ(snd_timer_start(nullptr, 1), -EINVAL);
	a.close();
	KT_EXPECT_EQ(hw.closes, 1);
}

KTEST(snd_timer, exclusive_only_when_first)
{
	test_timer t;
	{
		inst a(t.id(), 0, SND_TIMER_IFLG_EXCLUSIVE);
		inst b(t.id());
		KT_EXPECT_EQ(b.err, -EBUSY);
	}
	inst c(t.id());
	inst d(t.id(), 0, SND_TIMER_IFLG_EXCLUSIVE);
	inst e(t.id());
	KT_EXPECT_EQ(c.err, 0);
	KT_EXPECT_EQ(d.err, 0);
	KT_EXPECT_EQ(e.err, 0);
}

KTEST(snd_timer, second_start_waits_for_the_next_interrupt)
{
	test_timer t;
	inst a(t.id(), 0, SND_TIMER_IFLG_AUTO | SND_TIMER_IFLG_FAST);
	inst b(t.id(), 0, SND_TIMER_IFLG_FAST);
	KT_EXPECT_EQ(snd_timer_start(a.ti, 10), 0);
	KT_EXPECT_EQ(hw.starts, 1);
	KT_EXPECT_EQ(hw.last_sticks, 10ul);
	KT_EXPECT_EQ(snd_timer_start(b.ti, 4), 1);
	KT_EXPECT_EQ(hw.starts, 1);

	t.fire(10); /* a expires and reloads; b joins, the period becomes b's 4 */
	KT_EXPECT_EQ(a.c.ticks_calls, 1);
	KT_EXPECT_EQ(a.c.ticks_total, 10ul);
	KT_EXPECT_EQ(a.c.last_resolution, 1000ul);
	KT_EXPECT_EQ(b.c.ticks_calls, 0);
	KT_EXPECT_EQ(t.t->running, 2);
	KT_EXPECT_EQ(hw.last_sticks, 4ul);

	t.fire(4); /* b expires for good; a has 6 left */
	KT_EXPECT_EQ(b.c.ticks_calls, 1);
	KT_EXPECT_EQ(b.c.ticks_total, 4ul);
	KT_EXPECT_EQ(t.t->running, 1);
	KT_EXPECT_EQ(hw.last_sticks, 6ul);
	KT_EXPECT_EQ(a.ti->cticks, 6ul);
}

/* The largest count a start may ask for takes part in the period like any other: capped by the hardware's ticks. */
KTEST(snd_timer, the_largest_count_joins_the_period)
{
	test_timer t;
	inst a(t.id(), 0, SND_TIMER_IFLG_FAST);
	inst b(t.id(), 0, SND_TIMER_IFLG_FAST);
	KT_ASSERT_EQ(snd_timer_start(a.ti, 10), 0);
	KT_ASSERT_EQ(snd_timer_start(b.ti, 0xffffffffu), 1);
	t.fire(10); /* a expires for good; b joins and is the only one left */
	KT_EXPECT_EQ(a.c.ticks_calls, 1);
	KT_EXPECT_EQ(t.t->running, 1);
	KT_EXPECT_NE(b.ti->flags & SND_TIMER_IFLG_RUNNING, 0u);
	KT_EXPECT_EQ(hw.last_sticks, 1000ul);
}

KTEST(snd_timer, restarting_a_running_instance_counts_it_once)
{
	test_timer t;
	inst a(t.id(), 0, SND_TIMER_IFLG_FAST);
	KT_EXPECT_EQ(snd_timer_start(a.ti, 10), 0);
	KT_EXPECT_EQ(snd_timer_start(a.ti, 10), 1);
	t.fire(5);
	KT_EXPECT_EQ(t.t->running, 1);
	int stops = hw.stops;
	KT_EXPECT_EQ(snd_timer_stop(a.ti), 0);
	KT_EXPECT_EQ(t.t->running, 0);
	KT_EXPECT_EQ(hw.stops, stops + 1); /* the hardware really stops */
}

KTEST(snd_timer, pause_keeps_the_count_stop_reloads_it)
{
	test_timer t;
	inst a(t.id(), 0, SND_TIMER_IFLG_FAST);
	KT_ASSERT_EQ(snd_timer_start(a.ti, 10), 0);
	t.fire(3);
	KT_EXPECT_EQ(snd_timer_pause(a.ti), 0);
	KT_EXPECT_EQ(a.ti->cticks, 7ul);
	KT_EXPECT_EQ(a.ti->flags & SND_TIMER_IFLG_RUNNING, 0u);
	KT_EXPECT_EQ(snd_timer_continue(a.ti), 0);
	KT_EXPECT_EQ(a.ti->cticks, 7ul);
	t.fire(7);
	KT_EXPECT_EQ(a.c.ticks_calls, 1);
	KT_EXPECT_EQ(a.c.ticks_total, 7ul); /* pticks were reset by continue */

	/* Expired (not auto): continue runs it for one more tick. */
	KT_EXPECT_EQ(a.ti->cticks, 0ul);
	KT_EXPECT_EQ(snd_timer_continue(a.ti), 0);
	KT_EXPECT_EQ(a.ti->cticks, 1ul);
	t.fire(1);
	KT_EXPECT_EQ(a.c.ticks_calls, 2);

	KT_EXPECT_EQ(snd_timer_start(a.ti, 10), 0);
	t.fire(4);
	KT_EXPECT_EQ(snd_timer_stop(a.ti), 0);
	KT_EXPECT_EQ(a.ti->cticks, 10ul);
	KT_EXPECT_EQ(snd_timer_continue(a.ti), 0);
	KT_EXPECT_EQ(a.ti->cticks, 10ul);

	/* Start, stop, continue and pause reach the event callback. */
	int want[] = { SND_TIMER_EVENT_START, SND_TIMER_EVENT_PAUSE, SND_TIMER_EVENT_CONTINUE };
	KT_ASSERT_GE(a.c.nevents, 3);
	for (int k = 0; k < 3; k++)
		KT_EXPECT_EQ(a.c.events[k], want[k]);
}

/*
 * Tick callbacks run with the timer's lock released: from the tasklet
 * with interrupts on, and from the interrupt routine in its caller's
 * state. Both expire in the same interrupt.
 */
KTEST(snd_timer, tick_callbacks_run_without_the_timer_lock)
{
	test_timer t;
	inst fast(t.id(), 0, SND_TIMER_IFLG_FAST | SND_TIMER_IFLG_AUTO);
	inst slow(t.id(), 0, SND_TIMER_IFLG_AUTO);
	static int fast_masked, slow_masked;
	fast_masked = slow_masked = -1;
	fast.ti->callback = [](snd_timer_instance *, unsigned long, unsigned long) { fast_masked = irqs_disabled(); };
	slow.ti->callback = [](snd_timer_instance *, unsigned long, unsigned long) { slow_masked = irqs_disabled(); };
	KT_ASSERT_EQ(snd_timer_start(fast.ti, 2), 0);
	KT_ASSERT_EQ(snd_timer_start(slow.ti, 2), 1);
	t.fire(2); /* the slow one joins: both run for 2 ticks */
	fast_masked = -1;
	bool off = irqs_disabled();
	local_irq_enable();
	local_bh_disable();
	t.fire(2);
	int fast_seen = fast_masked, slow_before = slow_masked;
	local_bh_enable();
	int slow_seen = slow_masked;
	if (off)
		local_irq_disable();
	KT_EXPECT_EQ(fast_seen, 0);
	KT_EXPECT_EQ(slow_before, -1); /* the tasklet waits for the bottom halves */
	KT_EXPECT_EQ(slow_seen, 0);
}

KTEST(snd_timer, slaves_are_adopted_and_returned)
{
	test_timer t;
	snd_timer_id master_id = t.id();
	master_id.dev_sclass = SND_TIMER_SCLASS_APPLICATION;
	inst s(slave_id(SND_TIMER_SCLASS_APPLICATION, 77));
	KT_ASSERT_EQ(s.err, 0);
	KT_EXPECT_NULL(s.ti->master);
	KT_EXPECT_EQ(snd_timer_start(s.ti, 1), 1);
	KT_EXPECT_NE(s.ti->flags & SND_TIMER_IFLG_RUNNING, 0u);

	{
		inst other(master_id, 78);
		KT_EXPECT_NULL(s.ti->master);
		inst m(master_id, 77, SND_TIMER_IFLG_FAST);
		KT_ASSERT_EQ(m.err, 0);
		KT_EXPECT_EQ(s.ti->master, m.ti);
		KT_EXPECT_EQ(s.ti->timer, t.t);
		KT_EXPECT_FALSE(list_empty(&m.ti->slave_active_head)); /* it was running: it runs with m */

		KT_EXPECT_EQ(snd_timer_start(m.ti, 5), 0);
		t.fire(5);
		KT_EXPECT_EQ(s.c.ticks_calls, 1);
		KT_EXPECT_EQ(s.c.ticks_total, 5ul);
		bool relayed = false;
		for (int k = 0; k < s.c.nevents; k++)
			relayed |= s.c.events[k] == SND_TIMER_EVENT_START + SND_TIMER_EVENT_SLAVE_OFFSET;
		KT_EXPECT_TRUE(relayed);
	}
	/* Its master closed: free again, still running. */
	KT_EXPECT_NULL(s.ti->master);
	KT_EXPECT_NULL(s.ti->timer);
	KT_EXPECT_NE(s.ti->flags & SND_TIMER_IFLG_RUNNING, 0u);
	inst m2(master_id, 77);
	KT_EXPECT_EQ(s.ti->master, m2.ti);
	KT_EXPECT_FALSE(list_empty(&m2.ti->slave_active_head));
}

KTEST(snd_timer, freed_timer_detaches_its_instances)
{
	snd_timer_instance *ti = nullptr;
	snd_timer_id tid;
	static ktmod::counted driver;
	inst s(slave_id(SND_TIMER_SCLASS_APPLICATION, 5));
	{
		test_timer t;
		KT_ASSERT_EQ(t.err, 0);
		t.t->module = driver.live();
		tid = t.id();
		tid.dev_sclass = SND_TIMER_SCLASS_APPLICATION;
		KT_ASSERT_EQ(snd_timer_open(&ti, "x", &tid, 5), 0);
		KT_EXPECT_EQ(s.ti->master, ti);
		KT_EXPECT_EQ(driver.refs(), 1);
	}
	/* The driver is no longer pinned once its timer is gone; the close puts nothing more. */
	KT_EXPECT_EQ(driver.refs(), 0);
	/* Neither the instance nor its slave keeps a pointer to what went. */
	KT_EXPECT_NULL(ti->timer);
	KT_EXPECT_NULL(s.ti->master);
	KT_EXPECT_NULL(s.ti->timer);
	KT_EXPECT_EQ(snd_timer_start(ti, 1), -EINVAL);
	KT_EXPECT_EQ(snd_timer_resolution(ti), 0ul);
	KT_EXPECT_EQ(snd_timer_close(ti), 0);
	KT_EXPECT_EQ(driver.refs(), 0);
	snd_timer_instance *again;
	KT_EXPECT_EQ(snd_timer_open(&again, "x", &tid, 0), -ENODEV);
}

KTEST(snd_timer, proc_timers_text)
{
	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0);
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/timers"), "G0: system timer : 1000.000us (10000000 ticks)\n");
	test_timer t(3, 20833);
	inst a(t.id());
	inst b(t.id());
	KT_ASSERT_EQ(snd_timer_start(a.ti, 1), 0);
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/timers"),
			"G0: system timer : 1000.000us (10000000 ticks)\n"
			"G3: test timer : 20.833us (1000 ticks)\n"
			"  Client ktest : running\n"
			"  Client ktest : stopped\n");
}

KTEST(snd_timer, card_timers_come_and_go_with_their_card)
{
	proct::mounted proc;
	snd_card *card;
	KT_ASSERT_EQ(snd_card_create(-1, "tcard", nullptr, 0, &card), 0);
	snd_timer_id tid = { SND_TIMER_CLASS_CARD, SND_TIMER_SCLASS_NONE, card->number, 2, 0 };
	snd_timer *t;
	KT_ASSERT_EQ(snd_timer_new(card, "ctimer", &tid, &t), 0);
	strcpy(t->name, "card timer");
	t->hw.resolution = 1500;
	t->hw.ticks = 7;
	t->hw.start = tt_start;
	t->hw.stop = tt_stop;
	KT_EXPECT_TRUE(list_empty(&t->device_list)); /* until the card is registered */
	KT_ASSERT_EQ(snd_card_register(card), 0);
	char want[128];
	snprintf(want, sizeof(want),
		 "G0: system timer : 1000.000us (10000000 ticks)\nC%d-2: card timer : 1.500us (7 ticks)\n",
		 card->number);
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/timers"), want);
	{
		inst a(tid);
		KT_EXPECT_EQ(a.err, 0);
	}
	snd_card_free(card);
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/timers"), "G0: system timer : 1000.000us (10000000 ticks)\n");
	snd_timer_instance *ti;
	KT_EXPECT_EQ(snd_timer_open(&ti, "x", &tid, 0), -ENODEV);
}

namespace {
struct notified {
	int event;
	unsigned long resolution;
	int count;
};
notified seen;
void rec_notify(snd_timer_instance *, int event, timespec *, unsigned long resolution)
{
	seen.event = event;
	seen.resolution = resolution;
	seen.count++;
}
} // namespace

KTEST(snd_timer, slave_type_timers_relay_master_events)
{
	test_timer t(3, 0, SND_TIMER_HW_SLAVE);
	KT_ASSERT_EQ(t.err, 0); /* a relaying timer needs no resolution */
	inst a(t.id());
	KT_ASSERT_EQ(snd_timer_start(a.ti, 1), 0);
	KT_EXPECT_EQ(snd_timer_start(a.ti, 1), 0); /* such a timer starts instances at once */
	KT_EXPECT_EQ(t.t->running, 1);
	a.ti->ccallback = rec_notify;
	timespec ts = { 1, 2 };
	seen = {};
	snd_timer_notify(t.t, SND_TIMER_EVENT_START, &ts);
	KT_EXPECT_EQ(seen.count, 0);
	snd_timer_notify(t.t, SND_TIMER_EVENT_MSTOP, &ts);
	KT_EXPECT_EQ(seen.count, 1);
	KT_EXPECT_EQ(seen.event, SND_TIMER_EVENT_MSTOP);
	test_timer plain(4);
	snd_timer_notify(plain.t, SND_TIMER_EVENT_MSTART, &ts); /* ignored: not a relaying timer */
	KT_EXPECT_EQ(seen.count, 1);
}
