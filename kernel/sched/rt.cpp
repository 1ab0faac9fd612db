/*
 * The real-time class: FIFO lists per priority, the lowest priority number
 * present runs; round-robin slicing for SCHED_RR; and the bandwidth rule:
 * per period the real-time tasks together run at most rt_runtime, after
 * which the class offers nothing until the period timer replenishes it.
 */
#include <qarno/bug.h>
#include <qarno/hrtimer.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include "sched.h"

// Each priority has a list and a bit in a bitmap, and the two must agree because the pick trusts
// the bitmap. Unlike a fair entity, the running task stays on its list. update_curr_rt charges run
// time to the task and to the shared rt_time; past the budget rt_throttled makes the pick return
// nothing, so lower classes run. sched_rt_period_timer pays rt_time back, lifts the throttle and
// asks for a reschedule. An enqueue starts that timer, and it stops itself once the class has been
// quiet.
constinit int sysctl_sched_rt_period = 1000000;
constinit int sysctl_sched_rt_runtime = 950000;
constinit int sched_rr_timeslice = 100;
constinit rt_bandwidth def_rt_bandwidth;
constinit bool rt_throttling_reported;

static task_struct *rt_task_of(sched_rt_entity *rt_se) { return container_of(rt_se, task_struct, rt); }

// A negative runtime turns the limit off.
bool rt_bandwidth_enabled() { return sysctl_sched_rt_runtime >= 0; }

void init_rt_rq(rt_rq *rt_rq, rq *)
{
	for (int i = 0; i < MAX_RT_PRIO; i++)
		INIT_LIST_HEAD(&rt_rq->queue[i]);
	for (u32 &w : rt_rq->bitmap)
		w = 0;
	// A marker bit one past the last priority ends the search when all lists are empty; BUG_ON in
	// pick_next_task_rt catches that result.
	rt_rq->bitmap[MAX_RT_PRIO / 32] |= 1u << (MAX_RT_PRIO % 32);
	rt_rq->rt_nr_running = 0;
	rt_rq->rt_time = 0;
	rt_rq->rt_throttled = 0;
	rt_rq->rt_runtime = 0;
}

void init_rt_bandwidth(rt_bandwidth *rt_b, u64 period, u64 runtime)
{
	// Split into seconds and a remainder: 1500000000 ns becomes 1 s and 500000000 ns.
	rt_b->rt_period = ktime_set((long)(period / NSEC_PER_SEC), (unsigned long)(period % NSEC_PER_SEC));
	rt_b->rt_runtime = runtime;
	hrtimer_init(&rt_b->rt_period_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	rt_b->rt_period_timer.function = sched_rt_period_timer;
}

static u64 rt_period_ns(const rt_bandwidth *rt_b) { return (u64)ktime_to_ns(rt_b->rt_period); }

int alloc_rt_sched_group(task_group *, task_group *) { return 1; }
void free_rt_sched_group(task_group *) {}

void start_bandwidth_timer(hrtimer *period_timer, ktime_t period)
{
	// A running timer is left alone, so repeated enqueues do not postpone the replenishment.
	if (hrtimer_active(period_timer))
		return;
	ktime_t now = hrtimer_cb_get_time(period_timer);
	// The expiry moves past the present in whole periods, and the distance between soft and hard
	// expiry is carried over to the start.
	hrtimer_forward(period_timer, now, period);
	ktime_t soft = hrtimer_get_softexpires(period_timer);
	ktime_t hard = hrtimer_get_expires(period_timer);
	unsigned long delta = (unsigned long)ktime_to_ns(ktime_sub(hard, soft));
	__hrtimer_start_range_ns(period_timer, soft, delta, HRTIMER_MODE_ABS, 0);
}

static bool sched_rt_runtime_exceeded(rt_rq *rt_rq)
{
	// Once set, the throttle holds until the period timer clears it, whatever the budget is by
	// then.
	if (rt_rq->rt_throttled)
		return true;
	// A budget as long as the period leaves nothing to enforce.
	if (rt_rq->rt_runtime >= rt_period_ns(&def_rt_bandwidth))
		return false;
	// Using the budget exactly is still allowed; only going beyond it throttles.
	if (rt_rq->rt_time <= rt_rq->rt_runtime)
		return false;
	if (!def_rt_bandwidth.rt_runtime) {
		/* Only priority boosting made these tasks real-time: never throttle them. */
		rt_rq->rt_time = 0;
		return false;
	}
	rt_rq->rt_throttled = 1;
	if (!rt_throttling_reported) {
		rt_throttling_reported = true;
		printk_sched("sched: RT throttling activated\n");
	}
	return true;
}

static void update_curr_rt(rq *rq)
{
	task_struct *curr = rq->curr;
	// Also reached from a dequeue while a task of another class is running, and that task's time
	// must not be charged here.
	if (curr->sched_class != &rt_sched_class)
		return;
	s64 delta = (s64)(rq->clock_task - curr->se.exec_start);
	if (delta <= 0)
		return;
	curr->se.sum_exec_runtime += delta;
	account_group_exec_runtime(curr, (u64)delta);
	curr->se.exec_start = rq->clock_task;
	rt_rq *rt_rq = &rq->rt;
	// The task's own run time is counted above even when the limit is off; only rt_time depends on
	// it.
	if (rt_bandwidth_enabled() && rt_rq->rt_runtime != RUNTIME_INF) {
		rt_rq->rt_time += delta;
		if (sched_rt_runtime_exceeded(rt_rq))
			resched_task(curr);
	}
}

static void set_prio_bit(rt_rq *rt_rq, int prio) { rt_rq->bitmap[prio / 32] |= 1u << (prio % 32); }
static void clear_prio_bit(rt_rq *rt_rq, int prio) { rt_rq->bitmap[prio / 32] &= ~(1u << (prio % 32)); }

/* Off whichever priority list holds rt_se, clearing that list's bit when it empties. */
static void rt_list_del(rt_rq *rt_rq, sched_rt_entity *rt_se)
{
	// Taken before the removal, which makes the entry point to itself. The last entry's next is
	// the list head, so its place in the queue array gives the priority even if p->prio has
	// changed since: a head at &queue[5] clears bit 5. If next is another task, the address lies
	// outside the array and the list is not empty anyway.
	uintptr_t head = (uintptr_t)rt_se->run_list.next;
	list_del_init(&rt_se->run_list);
	uintptr_t first = (uintptr_t)&rt_rq->queue[0];
	if (head >= first && head < (uintptr_t)&rt_rq->queue[MAX_RT_PRIO] &&
	    list_empty((list_head *)head))
		clear_prio_bit(rt_rq, (int)((head - first) / sizeof(list_head)));
}

// The lowest set bit is the best priority: with word 0 empty and bit 3 set in word 1 the result is
// 35.
static int rt_first_prio(const rt_rq *rt_rq)
{
	for (int i = 0; i < 4; i++)
		if (rt_rq->bitmap[i])
			return i * 32 + __builtin_ctz(rt_rq->bitmap[i]);
	return MAX_RT_PRIO;
}

static void enqueue_task_rt(rq *rq, task_struct *p, int flags)
{
	sched_rt_entity *rt_se = &p->rt;
	rt_rq *rt_rq = &rq->rt;
	// Sleeping restarts the count that watchdog holds against RLIMIT_RTTIME.
	if (flags & ENQUEUE_WAKEUP)
		rt_se->timeout = 0;
	if (!list_empty(&rt_se->run_list)) {
		/* Already queued, perhaps at another priority: moved, and counted once. */
		rt_list_del(rt_rq, rt_se);
		rt_rq->rt_nr_running--;
		rq->nr_running--;
	}
	if (p->prio >= MAX_RT_PRIO) {
		/* A priority outside the lists would index past them. */
		warn_slowpath_null(WARN_SITE("kernel/sched/rt"), 1073);
		return;
	}
	list_head *queue = &rt_rq->queue[p->prio];
	if (flags & ENQUEUE_HEAD)
		list_add(&rt_se->run_list, queue);
	else
		list_add_tail(&rt_se->run_list, queue);
	set_prio_bit(rt_rq, p->prio);
	rt_rq->rt_nr_running++;
	// The period timer stops when the class goes quiet, so the next task to arrive has to start it
	// again.
	if (rt_bandwidth_enabled() && def_rt_bandwidth.rt_runtime != RUNTIME_INF &&
	    !hrtimer_active(&def_rt_bandwidth.rt_period_timer))
		start_bandwidth_timer(&def_rt_bandwidth.rt_period_timer, def_rt_bandwidth.rt_period);
	rq->nr_running++;
}

static void dequeue_task_rt(rq *rq, task_struct *p, int)
{
	sched_rt_entity *rt_se = &p->rt;
	rt_rq *rt_rq = &rq->rt;
	// Charged first, so that the time up to now is counted before the task leaves.
	update_curr_rt(rq);
	if (list_empty(&rt_se->run_list))
		return;
	list_del_init(&rt_se->run_list);
	// The bit is found through p->prio, so a queued task must be dequeued before its priority
	// changes. Otherwise the old list's bit could stay set and a pick would take the empty list's
	// head for a task.
	if (p->prio >= MAX_RT_PRIO)
		warn_slowpath_null(WARN_SITE("kernel/sched/rt"), 1084);
	else if (list_empty(&rt_rq->queue[p->prio]))
		clear_prio_bit(rt_rq, p->prio);
	if (!rt_rq->rt_nr_running)
		warn_slowpath_null(WARN_SITE("kernel/sched/rt"), 1085);
	else
		rt_rq->rt_nr_running--;
	rq->nr_running--;
}

static void requeue_task_rt(rq *rq, task_struct *p)
{
	sched_rt_entity *rt_se = &p->rt;
	// Goes behind its equals on the same list, so the bitmap needs no change; a yield gives way to
	// the same priority only.
	if (!list_empty(&rt_se->run_list) && p->prio < MAX_RT_PRIO)
		list_move_tail(&rt_se->run_list, &rq->rt.queue[p->prio]);
}

static void yield_task_rt(rq *rq) { requeue_task_rt(rq, rq->curr); }

static void check_preempt_curr_rt(rq *rq, task_struct *p, int)
{
	// Equal priority does not preempt; the newcomer waits its turn on the list.
	if (p->prio < rq->curr->prio)
		resched_task(rq->curr);
}

static task_struct *pick_next_task_rt(rq *rq)
{
	rt_rq *rt_rq = &rq->rt;
	// Returning null while throttled is what lets the lower classes run.
	if (!rt_rq->rt_nr_running || rt_rq->rt_throttled)
		return nullptr;
	int idx = rt_first_prio(rt_rq);
	BUG_ON(idx >= MAX_RT_PRIO);
	sched_rt_entity *rt_se = list_first_entry(&rt_rq->queue[idx], sched_rt_entity, run_list);
	task_struct *p = rt_task_of(rt_se);
	p->se.exec_start = rq->clock_task;
	return p;
}

static void put_prev_task_rt(rq *rq, task_struct *) { update_curr_rt(rq); }

static void set_curr_task_rt(rq *rq) { rq->curr->se.exec_start = rq->clock_task; }

static void watchdog(rq *, task_struct *p)
{
	unsigned long soft = task_rlimit(p, RLIMIT_RTTIME);
	if (soft == RLIM_INFINITY)
		return;
	unsigned long hard = task_rlimit_max(p, RLIMIT_RTTIME);
	// Counts each jiffy once, even if called again within the same tick.
	if (p->rt.watchdog_stamp != jiffies) {
		p->rt.timeout++;
		p->rt.watchdog_stamp = jiffies;
	}
	unsigned long lim = soft < hard ? soft : hard;
	// The limit is in microseconds and is rounded up to ticks of 1000: 2500 becomes 3, so the
	// fourth counted tick trips it. The expiry is set to run time already reached, which makes it
	// due at once.
	if (p->rt.timeout > (lim + 999) / 1000)
		p->cputime_expires.sum_exec_runtime = p->se.sum_exec_runtime;
}

static void task_tick_rt(rq *rq, task_struct *p, int)
{
	update_curr_rt(rq);
	watchdog(rq, p);
	// FIFO tasks have no slice and run until they block, yield or are preempted.
	if (p->policy != SCHED_RR)
		return;
	/* No task fills its slice before its first tick here: 0 would count down from 2^32. */
	if (!p->rt.time_slice)
		p->rt.time_slice = sched_rr_timeslice;
	if (--p->rt.time_slice)
		return;
	p->rt.time_slice = sched_rr_timeslice;
	// With prev equal to next the task is alone on its list, so it goes on with a fresh slice and
	// no reschedule.
	if (p->rt.run_list.prev != p->rt.run_list.next) {
		requeue_task_rt(rq, p);
		resched_task(p);
	}
}

static void switched_to_rt(rq *rq, task_struct *p)
{
	if (p->on_rq && rq->curr != p && p->prio < rq->curr->prio)
		resched_task(rq->curr);
}

static void prio_changed_rt(rq *rq, task_struct *p, int oldprio)
{
	if (!p->on_rq)
		return;
	if (rq->curr == p) {
		if (p->prio > oldprio)
			resched_task(p);
	} else if (p->prio < rq->curr->prio) {
		resched_task(rq->curr);
	}
}

static unsigned int get_rr_interval_rt(rq *, task_struct *p)
{
	return p->policy == SCHED_RR ? (unsigned int)sched_rr_timeslice : 0;
}

/* Replenishes overrun periods; true while the periods stay busy (the timer is kept). */
static bool do_sched_rt_period_timer(rt_bandwidth *rt_b, int overrun)
{
	rq *rq = this_rq();
	rt_rq *rt_rq = &rq->rt;
	bool idle = true, enqueue = false;
	if (rt_rq->rt_time) {
		u64 runtime = rt_rq->rt_runtime;
		// A late timer repays several periods at once: with 2000 ms used, a 950 ms budget and
		// overrun 2, 100 ms remain. The subtraction stops at zero.
		u64 sub = (u64)overrun * runtime;
		rt_rq->rt_time -= rt_rq->rt_time < sub ? rt_rq->rt_time : sub;
		if (rt_rq->rt_throttled && rt_rq->rt_time < runtime) {
			rt_rq->rt_throttled = 0;
			enqueue = true;
			if (rt_rq->rt_nr_running && rq->curr == rq->idle)
				rq->skip_clock_update = -1;
		}
		// Leftover time or queued tasks keep the timer going for another period.
		if (rt_rq->rt_time || rt_rq->rt_nr_running)
			idle = false;
	} else if (rt_rq->rt_nr_running) {
		idle = false;
		if (!rt_rq->rt_throttled)
			enqueue = true;
	}
	// While throttled the class offered nothing, so its waiting tasks need a reschedule to be
	// considered again.
	if (enqueue && rt_rq->rt_nr_running)
		resched_task(rq->curr);
	// With the limit off the timer may stop, but not while the throttle is set, because this timer
	// is what clears it.
	if (!rt_rq->rt_throttled && (!rt_bandwidth_enabled() || rt_b->rt_runtime == RUNTIME_INF))
		idle = true;
	return !idle;
}

hrtimer_restart sched_rt_period_timer(hrtimer *timer)
{
	rt_bandwidth *rt_b = container_of(timer, rt_bandwidth, rt_period_timer);
	bool busy = false;
	for (;;) {
		ktime_t now = hrtimer_cb_get_time(timer);
		u64 overrun = hrtimer_forward(timer, now, rt_b->rt_period);
		// Repeats until the expiry lies in the future, so periods that end during the
		// replenishment are repaid too. The last round decides whether the timer restarts.
		if (!overrun)
			break;
		busy = do_sched_rt_period_timer(rt_b, (int)overrun);
	}
	return busy ? HRTIMER_RESTART : HRTIMER_NORESTART;
}

// The fair class comes next in the chain, after real-time tasks.
const sched_class rt_sched_class = {
	.next = &fair_sched_class,
	.enqueue_task = enqueue_task_rt,
	.dequeue_task = dequeue_task_rt,
	.yield_task = yield_task_rt,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_rt,
	.pick_next_task = pick_next_task_rt,
	.put_prev_task = put_prev_task_rt,
	.set_curr_task = set_curr_task_rt,
	.task_tick = task_tick_rt,
	.task_fork = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_rt,
	.prio_changed = prio_changed_rt,
	.get_rr_interval = get_rr_interval_rt,
};
