/*
 * Timed completion waits and schedule_timeout, counted in exact ticks: a
 * tick that falls while the waiters are being started would shift the
 * time left.
 */
#include <qarno/completion.h>
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/timer.h>
/* Exact ticks: the simulation's virtual clock, so hosted only. */
#include "sim/sim.h"
#include "sleep_fixture.h"
#include "kernel/printk-internal.h"
#include "kernel/sched/sched.h"

using namespace sleept;

namespace {

completion comp;
long wait_timed(void *arg) { return (long)wait_for_completion_timeout(&comp, (unsigned long)arg); }

} // namespace

KTEST(kernel_sleep, timed_completion_waits_report_the_time_left_or_zero)
{
	init_completion(&comp);
	/* Start-up's own steps (a hub's power-on wait) may still be due within the test: let them pass. */
	for (int i = 0; i < 20 && get_next_timer_interrupt(jiffies) - jiffies <= 60; i++)
		msleep(get_next_timer_interrupt(jiffies) - jiffies + 1);
	/* The system's own timers, if any. */
	unsigned long start = jiffies, next = get_next_timer_interrupt(start);
	bool none = next == start + NEXT_TIMER_MAX_DELTA;
	thread *t = spawn(wait_timed, (void *)20), *u = spawn(wait_timed, (void *)50);
	settle();
	next_timer();
	KT_EXPECT_EQ(jiffies - start, 20ul);
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 0);
	KT_EXPECT_FALSE(u->done);
	complete(&comp);
	settle();
	KT_EXPECT_TRUE(u->done);
	KT_EXPECT_EQ(u->result, 30);
	/* The completed wait took its timer away. */
	KT_EXPECT_EQ(get_next_timer_interrupt(jiffies), none ? jiffies + NEXT_TIMER_MAX_DELTA : next);
}

namespace {

long sleep_for(void *arg)
{
	get_current()->state = TASK_INTERRUPTIBLE;
	return schedule_timeout((long)arg);
}

} // namespace

KTEST(kernel_sleep, schedule_timeout_returns_what_is_left)
{
	unsigned long start = jiffies;
	/* The wheel runs a timer due now at the next jiffy it processes: this one unless it is past it. */
	unsigned long due = time_after(boot_tvec_bases.timer_jiffies, start) ? boot_tvec_bases.timer_jiffies : start;
	KT_EXPECT_LE(due - start, 1ul);
	thread *zero = spawn(sleep_for, (void *)0), *ever = spawn(sleep_for, (void *)MAX_SCHEDULE_TIMEOUT),
	       *ten = spawn(sleep_for, (void *)10);
	u32 idx = log_next_idx;
	thread *neg = spawn(sleep_for, (void *)-3);
	/* A negative timeout: reported at level 3, then no sleep at all. */
	KT_EXPECT_TRUE(neg->done);
	KT_EXPECT_EQ(neg->result, 0);
	log_record *rec = log_from_idx(idx);
	KT_EXPECT_EQ(rec->level, 3u);
	KT_ASSERT_EQ(rec->text_len, 46u);
	KT_EXPECT_MEMEQ(log_text(rec), "schedule_timeout: wrong timeout value fffffffd", 46);
	KT_EXPECT_FALSE(zero->done);
	/* The timer for the current jiffy fires at the wheel's next jiffy, not later. */
	next_timer();
	KT_EXPECT_TRUE(zero->done);
	KT_EXPECT_EQ(zero->result, 0);
	KT_EXPECT_EQ(jiffies, due);
	KT_EXPECT_FALSE(ten->done);
	/* Woken early by a signal's wake-up: the rest of the time. */
	jiffies_64 = jiffies_64 + 4;
	signal(ten);
	signal(ever);
	settle();
	KT_EXPECT_TRUE(ten->done);
	KT_EXPECT_EQ(ten->result, (long)(6 - (due - start)));
	KT_EXPECT_TRUE(ever->done);
	KT_EXPECT_EQ(ever->result, 0x7fffffff);
}
