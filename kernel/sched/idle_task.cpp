/*
 * The idle class: serves the run queue's idle task when no other class
 * has a task, so a pick never fails. The idle task is never really queued.
 */
#include <qarno/bug.h>
#include <qarno/irqflags.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <asm/traps.h>
#include "sched.h"

static void dequeue_task_idle(rq *, task_struct *, int)
{
	local_irq_enable();
	printk(KERN_ERR "bad: scheduling from the idle thread!\n");
	dump_stack();
	local_irq_disable();
}

static void check_preempt_curr_idle(rq *rq, task_struct *, int) { resched_task(rq->idle); }

static task_struct *pick_next_task_idle(rq *rq) { return rq->idle; }

static void put_prev_task_idle(rq *, task_struct *) {}
static void set_curr_task_idle(rq *) {}
static void task_tick_idle(rq *, task_struct *, int) {}

static void switched_to_idle(rq *, task_struct *) { BUG(); }
static void prio_changed_idle(rq *, task_struct *, int) { BUG(); }
static unsigned int get_rr_interval_idle(rq *, task_struct *) { return 0; }

const sched_class idle_sched_class = {
	.next = nullptr,
	.enqueue_task = nullptr,
	.dequeue_task = dequeue_task_idle,
	.yield_task = nullptr,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_idle,
	.pick_next_task = pick_next_task_idle,
	.put_prev_task = put_prev_task_idle,
	.set_curr_task = set_curr_task_idle,
	.task_tick = task_tick_idle,
	.task_fork = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_idle,
	.prio_changed = prio_changed_idle,
	.get_rr_interval = get_rr_interval_idle,
};
