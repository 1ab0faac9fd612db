/*
 * The stop class: runs the run queue's stop task ahead of everything.
 * Nothing in this system installs one, so it never offers a task.
 */
#include <qarno/bug.h>
#include <qarno/sched.h>
#include "sched.h"

// Puts the single task in rq->stop before the real-time class, which follows it in the class
// chain. No queue is kept: enqueue and dequeue only adjust the count, and picking tests on_rq of
// that one task. Picking or set_curr_task stamps exec_start, and put_prev_task charges the time
// since then, so a stamp must come before each charge.
static void enqueue_task_stop(rq *rq, task_struct *, int) { rq->nr_running++; }
static void dequeue_task_stop(rq *rq, task_struct *, int) { rq->nr_running--; }
static void yield_task_stop(rq *) { BUG(); }
static void check_preempt_curr_stop(rq *, task_struct *, int) {}

static task_struct *pick_next_task_stop(rq *rq)
{
	task_struct *stop = rq->stop;
	if (stop && stop->on_rq) {
		stop->se.exec_start = rq->clock_task;
		return stop;
	}
	return nullptr;
}

static void put_prev_task_stop(rq *rq, task_struct *)
{
	task_struct *curr = rq->curr;
	s64 delta = (s64)(rq->clock_task - curr->se.exec_start);
	// If exec_start is ahead of clock_task, delta is negative, say -5; the cast to u64 below would
	// turn that into a huge group charge.
	if (delta < 0)
		delta = 0;
	curr->se.sum_exec_runtime += delta;
	account_group_exec_runtime(curr, (u64)delta);
	// Restamping keeps the time just charged from being charged again.
	curr->se.exec_start = rq->clock_task;
}

static void set_curr_task_stop(rq *rq)
{
	if (rq->stop)
		rq->stop->se.exec_start = rq->clock_task;
}

static void task_tick_stop(rq *, task_struct *, int) {}
static void switched_to_stop(rq *, task_struct *) { BUG(); }
static void prio_changed_stop(rq *, task_struct *, int) { BUG(); }
static unsigned int get_rr_interval_stop(rq *, task_struct *) { return 0; }

const sched_class stop_sched_class = {
	.next = &rt_sched_class,
	.enqueue_task = enqueue_task_stop,
	.dequeue_task = dequeue_task_stop,
	.yield_task = yield_task_stop,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_stop,
	.pick_next_task = pick_next_task_stop,
	.put_prev_task = put_prev_task_stop,
	.set_curr_task = set_curr_task_stop,
	.task_tick = task_tick_stop,
	.task_fork = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_stop,
	.prio_changed = prio_changed_stop,
	.get_rr_interval = get_rr_interval_stop,
};
