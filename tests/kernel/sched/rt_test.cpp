/*
 * The real-time class: FIFO order within a priority, the head flag,
 * round-robin slices, and bandwidth throttling with its period timer on
 * the monotonic clock, run by the tick in low resolution.
 */
#include <qarno/hardirq.h>
#include <qarno/hrtimer.h>
#include <qarno/interrupt.h>
#include <qarno/irq_work.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/timekeeping.h>
#include <qarno/timer.h>
#include "tests/ktest/console_text.h"
#include "rt_period_fixture.h"

using namespace schedt;

namespace {

task_struct *first_at(int prio)
{
	list_head *q = &runqueues.rt.queue[prio];
	return list_empty(q) ? nullptr : container_of(q->next, task_struct, rt.run_list);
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

	/* Tasks start with no slice (the test's task has none to copy): the first tick gives a whole one. */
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
	start_before_period_boundary();
	rq *rq = &runqueues;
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
	kt_expect_warning("kernel/sched/rt");
	fresh_rq();
	rq *rq = &runqueues;
	task_struct *p = mk(0, SCHED_FIFO, 1);
	p->prio = 100;
	size_t mark = log_mark();
	queue(p);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/kernel/sched/rt:1073"));
	KT_EXPECT_EQ(rq->rt.rt_nr_running, 0u);
	KT_EXPECT_EQ(rq->nr_running, 0u);
	KT_EXPECT_TRUE(list_empty(&p->rt.run_list));
	KT_EXPECT_EQ(rq->rt.bitmap[3], 1u << (100 - 96)); /* the delimiter only */
	unsigned long f = local_irq_save();
	deactivate_task(rq, p, 0);
	local_irq_restore(f);
	KT_EXPECT_EQ(rq->nr_running, 0u);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_rt, the_rttime_watchdog_arms_the_cpu_timers_past_the_smaller_limit)
{
	rlimit saved = init_signals.rlim[RLIMIT_RTTIME];
	static const struct {
		unsigned long soft, hard;
		int fires_at; /* the jiffy whose tick arms the check; 0: never */
	} cases[] = {
		{ 2500, 10000, 4 },             /* 3 ticks allowed (2.5 ms rounded up) */
		{ 3000, 10000, 4 },             /* exactly 3 ticks */
		{ 5000, 1500, 3 },              /* the hard limit is the smaller */
		{ 1, 1, 2 },
		{ RLIM_INFINITY, 1000, 0 },     /* no soft limit: no watchdog at all */
	};
	rq *rq = &runqueues;
	for (const auto &c : cases) {
		fresh_rq();
		init_signals.rlim[RLIMIT_RTTIME] = { c.soft, c.hard };
		task_struct *p = mk(0, SCHED_FIFO, 10);
		queue(p);
		run(p);
		for (int jiffy = 1; jiffy <= 6; jiffy++) {
			jiffies_64 = jiffies_64 + 1;
			/* Two ticks in one jiffy count once. */
			for (int i = 0; i < 2; i++) {
				rq->clock_task += 500000;
				rt_sched_class.task_tick(rq, p, 0);
			}
			bool armed = c.fires_at && jiffy >= c.fires_at;
			/* Once past the limit, every tick moves the expiry to the run time so far. */
			KT_EXPECT_EQ(p->cputime_expires.sum_exec_runtime, armed ? (u64)jiffy * 1000000 : 0ull);
			KT_EXPECT_EQ(p->rt.timeout, c.fires_at ? (unsigned long)jiffy : 0ul);
		}
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %lu/%lu\n", c.soft, c.hard);
			break;
		}
	}
	/* A wake-up starts the count again. */
	task_struct *p = &pool[0].t;
	unsigned long f = local_irq_save();
	deactivate_task(rq, p, DEQUEUE_SLEEP);
	local_irq_restore(f);
	p->on_rq = 0;
	p->rt.timeout = 7;
	p->state = TASK_INTERRUPTIBLE;
	KT_EXPECT_EQ(try_to_wake_up(p, TASK_INTERRUPTIBLE, 0), 1);
	KT_EXPECT_EQ(p->rt.timeout, 0ul);
	init_signals.rlim[RLIMIT_RTTIME] = saved;
}

namespace {

/* On a fresh queue: p, real-time at prio, and another task, real-time at other_prio or fair at 120; one runs. */
task_struct *rt_pair(int prio, int other_prio, bool queued, bool p_runs, task_struct **other)
{
	fresh_rq();
	task_struct *p = mk(0, SCHED_FIFO, 99 - prio);
	*other = other_prio == 120 ? mk(1, SCHED_NORMAL) : mk(1, SCHED_FIFO, 99 - other_prio);
	queue(*other);
	if (queued)
		queue(p);
	run(p_runs ? p : *other);
	return p;
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_rt, priority_changes_and_switches_reschedule_only_for_a_stronger_task)
{
	struct prio_case {
		bool running, queued;
		int oldprio, prio;
		int curr_prio; /* the running task's, when p does not run; 120: a fair task */
		bool p_resched, curr_resched;
	};
	static const prio_case changes[] = {
		{ true, true, 50, 60, 0, true, false },    /* the running task weakened: look again */
		{ true, true, 60, 50, 0, false, false },
		{ true, true, 50, 50, 0, false, false },
		{ false, true, 60, 40, 50, false, true },  /* a queued task now stronger than the running one */
		{ false, true, 60, 50, 50, false, false },
		{ false, true, 40, 60, 50, false, false },
		{ false, true, 60, 40, 120, false, true },
		{ false, false, 60, 40, 50, false, false }, /* not queued: nothing to preempt with */
	};
	rq *rq = &runqueues;
	for (const prio_case &c : changes) {
		task_struct *curr, *p = rt_pair(c.oldprio, c.curr_prio, c.queued, c.running, &curr);
		p->prio = c.prio;
		rt_sched_class.prio_changed(rq, p, c.oldprio);
		KT_EXPECT_EQ(resched(p), c.p_resched);
		KT_EXPECT_EQ(resched(curr), c.curr_resched);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in change %d -> %d, running %d, queued %d\n", c.oldprio, c.prio, c.running, c.queued);
			return;
		}
	}

	struct switch_case {
		bool running, queued;
		int prio, curr_prio;
		bool curr_resched;
	};
	static const switch_case switches[] = {
		{ false, true, 40, 120, true },  /* a fair task made real-time preempts the fair one running */
		{ false, true, 40, 50, true },
		{ false, true, 50, 50, false },
		{ false, true, 60, 50, false },
		{ true, true, 40, 120, false },  /* it is the running task */
		{ false, false, 40, 120, false },
	};
	for (const switch_case &c : switches) {
		task_struct *curr, *p = rt_pair(c.prio, c.curr_prio, c.queued, c.running, &curr);
		rt_sched_class.switched_to(rq, p);
		KT_EXPECT_EQ(resched(rq->curr), c.curr_resched);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in switch of prio %d under %d\n", c.prio, c.curr_prio);
			return;
		}
	}
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_rt, a_yield_goes_behind_the_peers_only)
{
	fresh_rq();
	rq *rq = &runqueues;
	task_struct *a = mk(0, SCHED_FIFO, 50), *b = mk(1, SCHED_FIFO, 50), *c = mk(2, SCHED_FIFO, 50);
	task_struct *low = mk(3, SCHED_FIFO, 10);
	queue(a);
	queue(b);
	queue(c);
	queue(low);
	run(a);
	rt_sched_class.yield_task(rq);
	KT_EXPECT_EQ(first_at(49), b);
	KT_EXPECT_EQ(container_of(b->rt.run_list.next, task_struct, rt.run_list), c);
	KT_EXPECT_EQ(container_of(c->rt.run_list.next, task_struct, rt.run_list), a);
	KT_EXPECT_EQ(rt_sched_class.pick_next_task(rq), b);
	KT_EXPECT_EQ(first_at(89), low); /* other priorities untouched */
	KT_EXPECT_EQ(rq->rt.rt_nr_running, 4u);

	/* A running task that left its list (on its way to sleep) is not put back by a yield. */
	unsigned long f = local_irq_save();
	deactivate_task(rq, a, DEQUEUE_SLEEP);
	local_irq_restore(f);
	rt_sched_class.yield_task(rq);
	KT_EXPECT_TRUE(list_empty(&a->rt.run_list));
	KT_EXPECT_EQ(first_at(49), b);
	KT_EXPECT_EQ(c->rt.run_list.next, &rq->rt.queue[49]);
	KT_EXPECT_EQ(rq->rt.rt_nr_running, 3u);
}

KTEST_AT(KT_STAGE_CMDLINE, kernel_sched_rt, a_bandwidth_runtime_of_0_never_throttles)
{
	u64 runtime = def_rt_bandwidth.rt_runtime;
	bool reported = rt_throttling_reported;
	rq *rq = &runqueues;
	def_rt_bandwidth.rt_runtime = 0;
	fresh_rq();
	sched_clock_init();
	update_rq_clock(rq);
	KT_EXPECT_EQ(rq->rt.rt_runtime, 0ull);
	task_struct *r = mk(0, SCHED_FIFO, 10);
	queue(r);
	run(r);
	size_t mark = log_mark();
	for (int i = 0; i < 1500; i++) {
		tick();
		/* Every charge over the queue's 0 ns is forgotten at once. */
		KT_ASSERT_EQ(rq->rt.rt_time, 0ull);
		KT_ASSERT_EQ(rq->rt.rt_throttled, 0u);
	}
	KT_EXPECT_EQ(r->se.sum_exec_runtime, 1500000000ull);
	KT_EXPECT_FALSE(logged_since(mark, "RT throttling"));

	/* It is the bandwidth's own runtime that counts: with a real one, a queue allowed 0 ns throttles at once. */
	def_rt_bandwidth.rt_runtime = runtime;
	rt_throttling_reported = true;
	rq->rt.rt_runtime = 0;
	tick();
	KT_EXPECT_EQ(rq->rt.rt_throttled, 1u);
	KT_EXPECT_NULL(rt_sched_class.pick_next_task(rq));
	rt_throttling_reported = reported;
	rq->rt.rt_throttled = 0;
	rq->rt.rt_runtime = runtime;
}
