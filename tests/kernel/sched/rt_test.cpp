/*
 * The real-time class: FIFO order within a priority, the head flag,
 * round-robin slices, and bandwidth throttling with its period timer on
 * the monotonic clock, run by the tick in low resolution.
 */
#include <qarno/hrtimer.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/timekeeping.h>
#include <qarno/timer.h>
#include "tests/ktest/console_text.h"
#include "sched_fixture.h"

using namespace schedt;

namespace {

task_struct *first_at(int prio)
{
	list_head *q = &runqueues.rt.queue[prio];
	return list_empty(q) ? nullptr : container_of(q->next, task_struct, rt.run_list);
}

/*
 * One tick, in the tick's order: jiffies and time + 1 ms, the
 * low-resolution timer run, interrupt work, then the scheduler tick.
 */
void tick()
{
	do_timer(1);
	hrtimer_run_queues();
	standin_run_irq_work();
	scheduler_tick();
}

int count_of(const char *text, const char *what)
{
	int n = 0;
	for (const char *s = text; (s = strstr(s, what)); s++)
		n++;
	return n;
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_rt, fifo_peers_queue_behind_and_never_preempt)
{
	fresh_rq();
	rq *rq = &runqueues;
	task_struct *f1 = mk(0, SCHED_FIFO, 50), *f2 = mk(1, SCHED_FIFO, 50), *f3 = mk(2, SCHED_FIFO, 50);
	queue(f1);
	run(f1);
	f2->state = TASK_INTERRUPTIBLE;
	KT_EXPECT_EQ(try_to_wake_up(f2, TASK_INTERRUPTIBLE, 0), 1);
	KT_EXPECT_FALSE(resched(f1));
	KT_EXPECT_EQ(first_at(49), f1);
	KT_EXPECT_EQ(container_of(f1->rt.run_list.next, task_struct, rt.run_list), f2);
	KT_EXPECT_EQ(rt_sched_class.pick_next_task(rq), f1);

	/* The head flag puts a task in front of its peers. */
	queue(f3, ENQUEUE_HEAD);
	KT_EXPECT_EQ(first_at(49), f3);
	KT_EXPECT_EQ(rq->rt.rt_nr_running, 3u);
	KT_EXPECT_TRUE(rq->rt.bitmap[1] & (1u << (49 - 32)));

	/* A stronger priority preempts at once; the pick takes it. */
	task_struct *hi = mk(3, SCHED_FIFO, 60);
	hi->state = TASK_INTERRUPTIBLE;
	try_to_wake_up(hi, TASK_INTERRUPTIBLE, 0);
	KT_EXPECT_TRUE(resched(f1));
	KT_EXPECT_EQ(rt_sched_class.pick_next_task(rq), hi);

	/* Emptying a priority list clears its bit; the delimiter stays. */
	unsigned long f = local_irq_save();
	deactivate_task(rq, hi, DEQUEUE_SLEEP);
	local_irq_restore(f);
	KT_EXPECT_FALSE(rq->rt.bitmap[1] & (1u << (39 - 32)));
	KT_EXPECT_TRUE(rq->rt.bitmap[3] & (1u << (100 - 96)));
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_rt, round_robin_yields_only_to_a_peer)
{
	fresh_rq();
	rq *rq = &runqueues;
	task_struct *r1 = mk(0, SCHED_RR, 10);
	queue(r1);
	run(r1);
	for (int i = 0; i < 100; i++)
		rt_sched_class.task_tick(rq, r1, 0);
	KT_EXPECT_FALSE(resched(r1));
	KT_EXPECT_EQ(r1->rt.time_slice, 100u);

	task_struct *r2 = mk(1, SCHED_RR, 10);
	queue(r2);
	for (int i = 0; i < 99; i++)
		rt_sched_class.task_tick(rq, r1, 0);
	KT_EXPECT_FALSE(resched(r1));
	rt_sched_class.task_tick(rq, r1, 0);
	KT_EXPECT_TRUE(resched(r1));
	KT_EXPECT_EQ(first_at(89), r2);
	KT_EXPECT_EQ(rt_sched_class.get_rr_interval(rq, r1), 100u);
	KT_EXPECT_EQ(rt_sched_class.get_rr_interval(rq, mk(2, SCHED_FIFO, 5)), 0u);

	/* Tasks start with no slice (the boot task has none to copy): the first tick gives a whole one. */
	fresh_rq();
	task_struct *r3 = mk(3, SCHED_RR, 20), *r4 = mk(4, SCHED_RR, 20);
	r3->rt.time_slice = 0;
	queue(r3);
	queue(r4);
	run(r3);
	for (int i = 0; i < 99; i++)
		rt_sched_class.task_tick(rq, r3, 0);
	KT_EXPECT_FALSE(resched(r3));
	rt_sched_class.task_tick(rq, r3, 0);
	KT_EXPECT_TRUE(resched(r3));
	KT_EXPECT_EQ(first_at(79), r4);
	KT_EXPECT_EQ(r3->rt.time_slice, 100u);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_rt, enqueuing_a_queued_task_moves_it_and_counts_it_once)
{
	fresh_rq();
	rq *rq = &runqueues;
	task_struct *p = mk(0, SCHED_FIFO, 50);
	queue(p);
	unsigned long f = local_irq_save();
	p->prio = 40;
	rt_sched_class.enqueue_task(rq, p, 0);
	local_irq_restore(f);
	KT_EXPECT_EQ(first_at(40), p);
	KT_EXPECT_TRUE(list_empty(&rq->rt.queue[49]));
	KT_EXPECT_FALSE(rq->rt.bitmap[1] & (1u << (49 - 32)));
	KT_EXPECT_EQ(rq->rt.rt_nr_running, 1u);
	KT_EXPECT_EQ(rq->nr_running, 1u);
	f = local_irq_save();
	deactivate_task(rq, p, DEQUEUE_SLEEP);
	local_irq_restore(f);
	/* A count or bit left behind would make the pick read an empty list. */
	KT_ASSERT_EQ(rq->rt.rt_nr_running, 0u);
	KT_ASSERT_EQ(rq->rt.bitmap[1], 0u);
	KT_EXPECT_EQ(rq->nr_running, 0u);
	KT_EXPECT_NULL(rt_sched_class.pick_next_task(rq));
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_rt, a_busy_loop_runs_950_ms_a_second_and_is_reported_once)
{
	fresh_rq();
	rq *rq = &runqueues;
	sched_clock_init();
	rq->skip_clock_update = 0;
	update_rq_clock(rq);
	/*
	 * Monotonic time starts one tick before a period boundary of the
	 * scheduler clock: a low-resolution timer runs at the first tick after
	 * its expiry, so the period timer runs at the boundary's tick.
	 */
	while ((sched_clock() + 1000000ull) % 1000000000ull)
		jiffies_64 = jiffies_64 + 1;
	timekeeping_init();
	do_timer(1);
	update_rq_clock(rq);
	size_t mark = log_mark();
	task_struct *r = mk(0, SCHED_FIFO, 10);
	queue(r);
	run(r);
	KT_EXPECT_TRUE(hrtimer_is_queued(&def_rt_bandwidth.rt_period_timer));
	KT_EXPECT_EQ(hrtimer_get_expires(&def_rt_bandwidth.rt_period_timer), ktime_set(1, 0));

	for (int second = 0; second < 2; second++) {
		int ran = 0;
		while (!rq->rt.rt_throttled && ran < 2000) {
			tick();
			ran++;
		}
		/* Second 0: 951 ticks exceed 950 ms. Second 1 starts with the 1 ms left over. */
		KT_EXPECT_EQ(ran, second == 0 ? 951 : 950);
		/* Throttled inside the scheduler tick: the message waits for the next tick. */
		if (second == 0)
			KT_EXPECT_EQ(count_of(console_since(mark), "RT throttling"), 0);
		KT_EXPECT_NULL(rt_sched_class.pick_next_task(rq));
		/* The idle task runs until the period timer replenishes the budget. */
		unsigned long f = local_irq_save();
		rt_sched_class.put_prev_task(rq, r);
		rq->curr = rq->idle;
		local_irq_restore(f);
		clear_resched(rq->idle);
		int waited = 0;
		while (rq->rt.rt_throttled && waited < 2000) {
			tick();
			waited++;
		}
		KT_EXPECT_EQ(waited, second == 0 ? 49 : 50);
		KT_EXPECT_EQ(rq->rt.rt_time, 1000000ull);
		KT_EXPECT_EQ(rq->skip_clock_update, -1);
		KT_EXPECT_TRUE(resched(rq->idle));
		KT_EXPECT_EQ(rt_sched_class.pick_next_task(rq), r);
		rq->skip_clock_update = 0;
		run(r);
	}
	KT_EXPECT_EQ(count_of(console_since(mark), "[sched_delayed] sched: RT throttling activated\n"), 1);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_rt, no_throttling_when_disabled_or_a_whole_period_allowed)
{
	fresh_rq();
	rq *rq = &runqueues;
	sched_clock_init();
	rq->skip_clock_update = 0;
	update_rq_clock(rq);
	task_struct *r = mk(0, SCHED_FIFO, 10);
	queue(r);
	run(r);
	sysctl_sched_rt_runtime = -1;
	for (int i = 0; i < 1500; i++)
		tick();
	KT_EXPECT_EQ(rq->rt.rt_throttled, 0u);
	KT_EXPECT_EQ(rq->rt.rt_time, 0ull);

	sysctl_sched_rt_runtime = 950000;
	KT_EXPECT_EQ(def_rt_bandwidth.rt_period, ktime_set(1, 0)); /* the boot period, as a time value */
	rq->rt.rt_runtime = (u64)ktime_to_ns(def_rt_bandwidth.rt_period);
	for (int i = 0; i < 1500; i++)
		tick();
	KT_EXPECT_EQ(rq->rt.rt_throttled, 0u);
	KT_EXPECT_EQ(r->se.sum_exec_runtime, 3000000000ull);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_rt, the_period_timer_stops_when_idle_and_restarts_on_enqueue)
{
	fresh_rq();
	timekeeping_init();
	rq *rq = &runqueues;
	hrtimer *t = &def_rt_bandwidth.rt_period_timer;
	rq->rt.rt_time = 2000000000ull;
	rq->rt.rt_throttled = 1;
	hrtimer_start(t, ktime_set(1, 0), HRTIMER_MODE_ABS);
	/* Nothing queued: one period leaves 1.05 s, still busy, and the timer is forwarded to 2 s. */
	do_timer(1001);
	hrtimer_run_queues();
	KT_EXPECT_EQ(rq->rt.rt_time, 1050000000ull);
	KT_EXPECT_EQ(rq->rt.rt_throttled, 1u);
	KT_EXPECT_TRUE(hrtimer_is_queued(t));
	KT_EXPECT_EQ(hrtimer_get_expires(t), ktime_set(2, 0));
	/* At 3.5 s two more periods drain it and the timer stops. */
	do_timer(2499);
	hrtimer_run_queues();
	KT_EXPECT_EQ(rq->rt.rt_time, 0ull);
	KT_EXPECT_EQ(rq->rt.rt_throttled, 0u);
	KT_EXPECT_FALSE(hrtimer_active(t));
	/* An enqueue starts it again at the next whole period. */
	queue(mk(0, SCHED_FIFO, 1));
	KT_EXPECT_TRUE(hrtimer_is_queued(t));
	KT_EXPECT_EQ(hrtimer_get_expires(t), ktime_set(4, 0));
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_rt, a_priority_outside_the_lists_is_warned_about_and_not_queued)
{
	fresh_rq();
	rq *rq = &runqueues;
	task_struct *p = mk(0, SCHED_FIFO, 1);
	p->prio = 100;
	size_t mark = log_mark();
	queue(p);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/kernel/sched/rt.c:1073"));
	KT_EXPECT_EQ(rq->rt.rt_nr_running, 0u);
	KT_EXPECT_EQ(rq->nr_running, 0u);
	KT_EXPECT_TRUE(list_empty(&p->rt.run_list));
	KT_EXPECT_EQ(rq->rt.bitmap[3], 1u << (100 - 96)); /* the delimiter only */
	unsigned long f = local_irq_save();
	deactivate_task(rq, p, 0);
	local_irq_restore(f);
	KT_EXPECT_EQ(rq->nr_running, 0u);
}
