/*
 * Task records for the scheduler tests: each with its own thread record,
 * queued on the real run queue but never switched to, so the class
 * operations can be driven one by one. The run-queue clock is set by hand.
 * The suites are run queues of their own: fresh_rq makes the test's task
 * the queue's idle task for the rest of the suite.
 */
#pragma once

#include <qarno/cred.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include "kernel/sched/sched.h"

namespace schedt {

struct ftask {
	task_struct t;
	thread_info ti;
};

inline ftask pool[12];

/* A runnable, unqueued task: a fair one (nice) or a real-time one (rtprio 1..99). */
inline task_struct *mk(int i, int policy, int nice_or_rtprio = 0)
{
	ftask &f = pool[i];
	memset(&f, 0, sizeof(f));
	task_struct *p = &f.t;
	p->stack = &f.ti;
	f.ti.task = p;
	p->state = TASK_RUNNING;
	p->policy = policy;
	INIT_LIST_HEAD(&p->rt.run_list);
	INIT_LIST_HEAD(&p->se.group_node);
	RB_CLEAR_NODE(&p->se.run_node);
	INIT_LIST_HEAD(&p->thread_group);
	plist_head_init(&p->pi_waiters);
	p->real_cred = p->cred = &init_cred;
	p->signal = &init_signals; /* the boot limits */
	p->sighand = &init_sighand;
	if (rt_policy(policy)) {
		p->static_prio = 120;
		p->rt_priority = nice_or_rtprio;
		p->normal_prio = p->prio = 99 - nice_or_rtprio;
		p->sched_class = &rt_sched_class;
	} else {
		p->static_prio = p->normal_prio = p->prio = 120 + nice_or_rtprio;
		p->sched_class = &fair_sched_class;
	}
	set_load_weight(p);
	p->se.vruntime = 0;
	p->rt.time_slice = sched_rr_timeslice;
	strlcpy(p->comm, "t", sizeof(p->comm));
	return p;
}

/*
 * An empty run queue with the test's task as its idle task, running, and
 * no period timer: the running task is never queued and runs only when
 * nothing else can, so the classes' operations are seen alone.
 */
inline void fresh_rq()
{
	rq *rq = &runqueues;
	task_struct *me = get_current();
	me->on_rq = 0;
	me->se.on_rq = 0;
	me->sched_class = &idle_sched_class;
	rq->idle = me;
	init_cfs_rq(&rq->cfs);
	init_rt_rq(&rq->rt, rq);
	rq->rt.rt_runtime = def_rt_bandwidth.rt_runtime;
	/* The period timer off its queue and set up afresh (start-up may not have reached the scheduler). */
	hrtimer_cancel(&def_rt_bandwidth.rt_period_timer);
	hrtimer_init(&def_rt_bandwidth.rt_period_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	def_rt_bandwidth.rt_period_timer.function = sched_rt_period_timer;
	rq->nr_running = 0;
	rq->load = {};
	rq->skip_clock_update = 0;
	rq->curr = rq->idle;
	clear_bit(TIF_NEED_RESCHED, &static_cast<thread_info *>(rq->idle->stack)->flags);
}

inline bool resched(task_struct *p) { return test_bit(TIF_NEED_RESCHED, &static_cast<thread_info *>(p->stack)->flags); }
inline void clear_resched(task_struct *p) { clear_bit(TIF_NEED_RESCHED, &static_cast<thread_info *>(p->stack)->flags); }

/* Queues p (not a wake-up) with interrupts masked, as the callers do. */
inline void queue(task_struct *p, int flags = 0)
{
	guard<irqsave> g;
	activate_task(&runqueues, p, flags);
	p->on_rq = 1;
}

/* Makes p the running task: picked by its class and the run queue's curr. */
inline void run(task_struct *p)
{
	rq *rq = &runqueues;
	if (p->sched_class == &fair_sched_class) {
		/* The fair pick takes the leftmost: give p the lead. */
		if (rq->cfs.curr)
			fair_sched_class.put_prev_task(rq, container_of(rq->cfs.curr, task_struct, se));
		if (p->se.on_rq && rq->cfs.curr != &p->se) {
			rb_erase(&p->se.run_node, &rq->cfs.tasks_timeline);
			if (rq->cfs.rb_leftmost == &p->se.run_node)
				rq->cfs.rb_leftmost = rb_first(&rq->cfs.tasks_timeline);
		}
		p->se.exec_start = rq->clock_task;
		p->se.prev_sum_exec_runtime = p->se.sum_exec_runtime;
		rq->cfs.curr = &p->se;
	} else {
		p->se.exec_start = rq->clock_task;
	}
	rq->curr = p;
}

} // namespace schedt
