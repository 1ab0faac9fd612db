/*
 * The scheduler core: the one run queue, the class-independent half of
 * queueing, waking, forking and the tick, priority and policy changes, and
 * __schedule, the only place where one task hands the processor to another.
 *
 * The run-queue lock is interrupt masking; every class operation is called
 * with interrupts masked.
 */
#include <qarno/bitops.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/kmsg_dump.h>
#include <qarno/mm_types.h>
#include <qarno/module.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/reboot.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/start_kernel.h>
#include <qarno/syscore_ops.h>
#include <qarno/sched/core.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>
#include <asm/mmu_context.h>
#include <asm/processor.h>
#include <asm/switch_to.h>
#include <asm/traps.h>
#include <asm/thread_info.h>
#include "fair.h"

constinit rq runqueues;
constinit int scheduler_running;
/* jiffies of the next load-average sample. */
constinit unsigned long calc_load_update;

const int prio_to_weight[40] = {
	88761, 71755, 56483, 46273, 36291, 29154, 23254, 18705, 14949, 11916,
	9548,  7620,  6100,  4904,  3906,  3121,  2501,  1991,  1586,  1277,
	1024,  820,   655,   526,   423,   335,   272,   215,   172,   137,
	110,   87,    70,    56,    45,    36,    29,    23,    18,    15,
};

const u32 prio_to_wmult[40] = {
	48388,     59856,     76040,     92818,     118348,    147320,    184698,    229616,
	287308,    360437,    449829,    563644,    704093,    875809,    1099582,   1376151,
	1717300,   2157191,   2708050,   3363326,   4194304,   5237765,   6557202,   8165337,
	10153587,  12820798,  15790321,  19976592,  24970740,  31350126,  39045157,  49367440,
	61356676,  76695844,  95443717,  119304647, 148102320, 186737708, 238609294, 286331153,
};

static bool need_resched_of(task_struct *p) { return test_bit(TIF_NEED_RESCHED, &task_thread_info(p)->flags); }

void set_load_weight(task_struct *p)
{
	if (p->policy == SCHED_IDLE) {
		p->se.load.weight = WEIGHT_IDLEPRIO;
		p->se.load.inv_weight = WMULT_IDLEPRIO;
		return;
	}
	int i = p->static_prio - MAX_RT_PRIO;
	p->se.load.weight = prio_to_weight[i];
	p->se.load.inv_weight = prio_to_wmult[i];
}

/*
 * The running scheduler clock moves only with jiffies_64, which only the
 * tick changes, and interrupts are masked: no new tick, no new reading (a
 * wake-up and the switch after it mostly share a tick). Inline, so the
 * queue operations skip the call as well.
 */
static __always_inline bool rq_clock_unchanged(const rq *rq)
{
	return rq->skip_clock_update > 0 || (jiffies_64 == rq->clock_jiffies && sched_clock_running);
}

void update_rq_clock(rq *rq)
{
	if (rq_clock_unchanged(rq))
		return;
	u64 j = jiffies_64;
	rq->clock_jiffies = sched_clock_running ? j : ~0ull;
	u64 delta = sched_clock_cpu(0) - rq->clock;
	rq->clock += delta;
	rq->clock_task += delta;
}

void enqueue_task(rq *rq, task_struct *p, int flags)
{
	if (!rq_clock_unchanged(rq))
		update_rq_clock(rq);
	p->sched_class->enqueue_task(rq, p, flags);
}

/* Inline in __schedule, which puts every sleeper through it. */
static __always_inline void __dequeue_task(rq *rq, task_struct *p, int flags)
{
	if (!rq_clock_unchanged(rq))
		update_rq_clock(rq);
	if (p->sched_class == &fair_sched_class)
		dequeue_task_fair(rq, p, flags);
	else
		p->sched_class->dequeue_task(rq, p, flags);
}

void dequeue_task(rq *rq, task_struct *p, int flags) { __dequeue_task(rq, p, flags); }

static bool task_contributes_to_load(const task_struct *p)
{
	return (p->state & TASK_UNINTERRUPTIBLE) && !(p->flags & PF_FROZEN);
}

/* activate_task's steps before the class's enqueue. */
static __always_inline void prepare_activate(rq *rq, task_struct *p)
{
	if (task_contributes_to_load(p))
		rq->nr_uninterruptible--;
	if (!rq_clock_unchanged(rq))
		update_rq_clock(rq);
}

void activate_task(rq *rq, task_struct *p, int flags)
{
	prepare_activate(rq, p);
	p->sched_class->enqueue_task(rq, p, flags);
}

static __always_inline void __deactivate_task(rq *rq, task_struct *p, int flags)
{
	if (task_contributes_to_load(p))
		rq->nr_uninterruptible++;
	__dequeue_task(rq, p, flags);
}

void deactivate_task(rq *rq, task_struct *p, int flags) { __deactivate_task(rq, p, flags); }

void resched_task(task_struct *p) { set_bit(TIF_NEED_RESCHED, &task_thread_info(p)->flags); }

int task_curr(const task_struct *p) { return runqueues.curr == p; }

/* The preemption check's last step: a switch that is due reads the clock itself. */
static __always_inline void skip_clock_if_resched(rq *rq)
{
	if (rq->curr->on_rq && need_resched_of(rq->curr))
		rq->skip_clock_update = 1;
}

void check_preempt_curr(rq *rq, task_struct *p, int flags)
{
	if (p->sched_class == rq->curr->sched_class) {
		rq->curr->sched_class->check_preempt_curr(rq, p, flags);
	} else {
		for_each_class(c) {
			if (c == rq->curr->sched_class)
				break;
			if (c == p->sched_class) {
				resched_task(rq->curr);
				break;
			}
		}
	}
	skip_clock_if_resched(rq);
}

/* Wake-ups. */

int try_to_wake_up(task_struct *p, unsigned int state, int wake_flags)
{
	guard<irqsave> g;
	rq *rq = task_rq(p);
	if (!(p->state & state))
		return 0;
	if (p->on_rq) {
		check_preempt_curr(rq, p, wake_flags);
	} else if (p->sched_class == &fair_sched_class && rq->curr->sched_class == &fair_sched_class &&
		   !(p->flags & PF_WQ_WORKER)) {
		/* activate_task and check_preempt_curr, the fair class's steps inline; the enqueue charged curr. */
		prepare_activate(rq, p);
		enqueue_task_fair(rq, p, ENQUEUE_WAKEUP);
		p->on_rq = 1;
		__check_preempt_wakeup(rq, p, true);
		skip_clock_if_resched(rq);
	} else {
		activate_task(rq, p, ENQUEUE_WAKEUP);
		p->on_rq = 1;
		if (p->flags & PF_WQ_WORKER)
			wq_worker_waking_up(p, 0);
		check_preempt_curr(rq, p, 0);
	}
	p->state = TASK_RUNNING;
	return 1;
}

int wake_up_process(task_struct *p)
{
	if (p->state & (__TASK_STOPPED | __TASK_TRACED))
		warn_slowpath_null(WARN_SITE("kernel/sched/core"), 1538);
	return try_to_wake_up(p, TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE, 0);
}

int wake_up_state(task_struct *p, unsigned int state) { return try_to_wake_up(p, state, 0); }

/* New tasks. */

/* Off every run queue, no run time counted, runnable: a new task's and the idle task's start. */
static void clear_sched_state(task_struct *p)
{
	p->on_rq = 0;
	p->se.on_rq = 0;
	p->se.exec_start = 0;
	p->se.sum_exec_runtime = 0;
	p->se.prev_sum_exec_runtime = 0;
	p->se.vruntime = 0;
	INIT_LIST_HEAD(&p->rt.run_list);
	p->state = TASK_RUNNING;
}

void sched_fork(task_struct *p)
{
	clear_sched_state(p);
	p->se.nr_migrations = 0;
	INIT_LIST_HEAD(&p->se.group_node);
	p->prio = current->normal_prio;
	if (p->sched_reset_on_fork) {
		if (rt_policy(p->policy)) {
			p->policy = SCHED_NORMAL;
			p->static_prio = NICE_TO_PRIO(0);
			p->rt_priority = 0;
		} else if (PRIO_TO_NICE(p->static_prio) < 0) {
			p->static_prio = NICE_TO_PRIO(0);
		}
		p->prio = p->normal_prio = p->static_prio;
		set_load_weight(p);
		p->sched_reset_on_fork = 0;
	}
	if (!rt_prio(p->prio))
		p->sched_class = &fair_sched_class;
	if (p->sched_class->task_fork)
		p->sched_class->task_fork(p);
}

void wake_up_new_task(task_struct *p)
{
	guard<irqsave> g;
	rq *rq = task_rq(p);
	activate_task(rq, p, 0);
	p->on_rq = 1;
	check_preempt_curr(rq, p, WF_FORK);
}

/* Inline in __schedule's switch; schedule_tail calls it through finish_task_switch. */
static __always_inline void finish_switch(task_struct *prev)
{
	rq *rq = this_rq();
	mm_struct *mm = rq->prev_mm;
	rq->prev_mm = nullptr;
	long prev_state = prev->state;
	finish_arch_switch(current);
	/*
	 * The reference a kernel thread held on the address space it borrowed
	 * drops while interrupts are still masked (their handlers take and
	 * drop references too); a last one is freed after they are enabled.
	 */
	bool last_ref = mm && --mm->mm_count == 0;
	local_irq_enable();
	if (last_ref)
		__mmdrop(mm);
	if (prev_state == TASK_DEAD)
		put_task_struct(prev);
}

void finish_task_switch(task_struct *prev) { finish_switch(prev); }

void schedule_tail(task_struct *prev)
{
	finish_task_switch(prev);
	if (current->set_child_tid)
		(void)user_write_value(pid_vnr(current->pids[PIDTYPE_PID].pid), current->set_child_tid);
}

/* The tick. */

void scheduler_tick()
{
	rq *rq = this_rq();
	task_struct *curr = rq->curr;
	guard<irqsave> g;
	update_rq_clock(rq);
	rq->last_load_update_tick = jiffies;
	rq->nr_load_updates++;
	u32 this_load = rq->load.weight;
	rq->cpu_load[0] = this_load;
	for (int i = 1; i < 5; i++) {
		u32 scale = 1u << i;
		u32 old = rq->cpu_load[i];
		u32 nw = this_load;
		if (nw > old)
			nw += scale - 1;
		rq->cpu_load[i] = (u32)(((u64)old * (scale - 1) + nw) >> i);
	}
	calc_load_account_active(rq);
	curr->sched_class->task_tick(rq, curr, 0);
}

/* Priority and policy. */

int task_nice(const task_struct *p) { return PRIO_TO_NICE(p->static_prio); }
int task_prio(const task_struct *p) { return p->prio - MAX_RT_PRIO; }

static int normal_prio(task_struct *p)
{
	if (rt_policy(p->policy))
		return MAX_RT_PRIO - 1 - p->rt_priority;
	return p->static_prio;
}

static void check_class_changed(rq *rq, task_struct *p, const sched_class *prev_class, int oldprio)
{
	if (prev_class != p->sched_class) {
		if (prev_class->switched_from)
			prev_class->switched_from(rq, p);
		p->sched_class->switched_to(rq, p);
	} else if (oldprio != p->prio) {
		p->sched_class->prio_changed(rq, p, oldprio);
	}
}

void set_user_nice(task_struct *p, long nice)
{
	if (p->static_prio == NICE_TO_PRIO(nice) || nice < -20 || nice > 19)
		return;
	guard<irqsave> g;
	rq *rq = task_rq(p);
	if (rt_policy(p->policy)) {
		p->static_prio = NICE_TO_PRIO(nice);
		return;
	}
	int on_rq = p->on_rq;
	if (on_rq)
		dequeue_task(rq, p, 0);
	p->static_prio = NICE_TO_PRIO(nice);
	set_load_weight(p);
	int old_prio = p->prio;
	p->normal_prio = normal_prio(p);
	if (!rt_prio(p->prio))
		p->prio = p->normal_prio;
	int delta = p->prio - old_prio;
	if (on_rq) {
		enqueue_task(rq, p, 0);
		if (delta < 0 || (delta > 0 && task_curr(p)))
			resched_task(rq->curr);
	}
}

int can_nice(const task_struct *p, int nice)
{
	unsigned long nice_rlim = 20 - nice;
	return nice_rlim <= task_rlimit(p, RLIMIT_NICE) || has_capability_noaudit(current, CAP_SYS_NICE);
}

void rt_mutex_setprio(task_struct *p, int prio)
{
	if (prio < 0 || prio > MAX_PRIO)
		BUG();
	if (p == this_rq()->idle) {
		if (p != this_rq()->curr)
			warn_slowpath_null(WARN_SITE("kernel/sched/core"), 3584);
		if (p->pi_blocked_on)
			warn_slowpath_null(WARN_SITE("kernel/sched/core"), 3585);
		return;
	}
	guard<irqsave> g;
	rq *rq = task_rq(p);
	int oldprio = p->prio;
	const sched_class *prev_class = p->sched_class;
	int on_rq = p->on_rq;
	bool running = task_curr(p);
	if (on_rq)
		dequeue_task(rq, p, 0);
	if (running)
		p->sched_class->put_prev_task(rq, p);
	p->sched_class = rt_prio(prio) ? &rt_sched_class : &fair_sched_class;
	p->prio = prio;
	if (running)
		p->sched_class->set_curr_task(rq);
	if (on_rq)
		enqueue_task(rq, p, oldprio < prio ? ENQUEUE_HEAD : 0);
	check_class_changed(rq, p, prev_class, oldprio);
}

static bool valid_policy(int policy)
{
	return policy == SCHED_NORMAL || policy == SCHED_FIFO || policy == SCHED_RR || policy == SCHED_BATCH ||
	       policy == SCHED_IDLE;
}

int __sched_setscheduler(task_struct *p, int policy, const sched_param *param, bool user)
{
	BUG_ON(in_interrupt());
	int oldpolicy = -1;
	bool reset_on_fork;
recheck:
	if (policy < 0) {
		reset_on_fork = p->sched_reset_on_fork;
		policy = oldpolicy = p->policy;
	} else {
		reset_on_fork = policy & SCHED_RESET_ON_FORK;
		policy &= ~SCHED_RESET_ON_FORK;
		if (!valid_policy(policy))
			return -EINVAL;
	}
	if (param->sched_priority < 0 || param->sched_priority > MAX_USER_RT_PRIO - 1)
		return -EINVAL;
	if (rt_policy(policy) != (param->sched_priority != 0))
		return -EINVAL;

	if (user && !has_capability_noaudit(current, CAP_SYS_NICE)) {
		if (rt_policy(policy)) {
			unsigned long rlim_rtprio = task_rlimit(p, RLIMIT_RTPRIO);
			if ((unsigned)policy != p->policy && !rlim_rtprio)
				return -EPERM;
			if ((unsigned long)param->sched_priority > p->rt_priority &&
			    (unsigned long)param->sched_priority > rlim_rtprio)
				return -EPERM;
		}
		if (p->policy == SCHED_IDLE && policy != SCHED_IDLE && !can_nice(p, task_nice(p)))
			return -EPERM;
		const cred *cr = current_cred(), *pcr = p->real_cred;
		if (cr->euid != pcr->euid && cr->euid != pcr->uid)
			return -EPERM;
		if (p->sched_reset_on_fork && !reset_on_fork)
			return -EPERM;
	}
	if (user) {
		int err = cap_task_setscheduler(p);
		if (err)
			return err;
	}

	{
		guard<irqsave> g;
		rq *rq = task_rq(p);
		if (p == rq->stop)
			return -EINVAL;
		if ((unsigned)policy == p->policy &&
		    (!rt_policy(policy) || (unsigned)param->sched_priority == p->rt_priority))
			return 0;
		/* Changed while unmasked: check again from the start. */
		if (oldpolicy != -1 && (unsigned)oldpolicy != p->policy) {
			policy = oldpolicy = -1;
			goto recheck;
		}
		int on_rq = p->on_rq;
		bool running = task_curr(p);
		if (on_rq)
			dequeue_task(rq, p, 0);
		if (running)
			p->sched_class->put_prev_task(rq, p);
		p->sched_reset_on_fork = reset_on_fork;
		int oldprio = p->prio;
		const sched_class *prev_class = p->sched_class;
		p->policy = policy;
		p->rt_priority = param->sched_priority;
		p->normal_prio = normal_prio(p);
		p->prio = rt_mutex_getprio(p);
		p->sched_class = rt_prio(p->prio) ? &rt_sched_class : &fair_sched_class;
		set_load_weight(p);
		if (running)
			p->sched_class->set_curr_task(rq);
		if (on_rq)
			enqueue_task(rq, p, 0);
		check_class_changed(rq, p, prev_class, oldprio);
	}
	rt_mutex_adjust_pi(p);
	return 0;
}

int sched_setscheduler(task_struct *p, int policy, const sched_param *param)
{
	return __sched_setscheduler(p, policy, param, true);
}

int sched_setscheduler_nocheck(task_struct *p, int policy, const sched_param *param)
{
	return __sched_setscheduler(p, policy, param, false);
}

void sched_set_stop_task(int, task_struct *stop)
{
	sched_param param = { .sched_priority = MAX_RT_PRIO - 1 };
	task_struct *old_stop = runqueues.stop;
	if (stop) {
		sched_setscheduler_nocheck(stop, SCHED_FIFO, &param);
		stop->sched_class = &stop_sched_class;
	}
	runqueues.stop = stop;
	if (old_stop)
		old_stop->sched_class = &rt_sched_class;
}

unsigned long get_parent_ip(unsigned long addr) { return addr; }

/* The scheduler proper. */

void __schedule_bug(task_struct *prev)
{
	if (oops_in_progress)
		return;
	printk(KERN_ERR "BUG: scheduling while atomic: %s/%d/0x%08x\n", prev->comm, prev->pid,
	       preempt_count());
	print_modules();
	dump_stack();
	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
}

/* Wakes a worker the workqueues named from inside __schedule (interrupts masked). */
static void try_to_wake_up_local(task_struct *p)
{
	rq *rq = this_rq();
	if (p == rq->curr) {
		static constinit bool warned __warn_once_flag;
		if (!warned) {
			warned = true;
			warn_slowpath_null(WARN_SITE("kernel/sched/core"), 1502);
		}
		return;
	}
	if (!(p->state & (TASK_INTERRUPTIBLE | TASK_UNINTERRUPTIBLE)))
		return;
	if (!p->on_rq) {
		activate_task(rq, p, ENQUEUE_WAKEUP);
		p->on_rq = 1;
		wq_worker_waking_up(p, 0);
	}
	check_preempt_curr(rq, p, 0);
	p->state = TASK_RUNNING;
}

static task_struct *pick_from_classes(rq *rq)
{
	for_each_class(c) {
		task_struct *p = c->pick_next_task(rq);
		if (p)
			return p;
	}
	BUG();
}

/* Puts prev back and picks the next task; when every runnable task is fair, the fair class is asked first. */
static task_struct *put_prev_and_pick(rq *rq, task_struct *prev)
{
	if ((prev->on_rq || rq->skip_clock_update < 0))
		update_rq_clock(rq);
	bool all_fair = rq->nr_running == rq->cfs.h_nr_running;
	task_struct *p;
	if (prev->sched_class == &fair_sched_class && all_fair) {
		put_prev_task_fair(rq, prev);
		p = pick_next_task_fair(rq);
	} else {
		prev->sched_class->put_prev_task(rq, prev);
		p = all_fair ? fair_sched_class.pick_next_task(rq) : nullptr;
	}
	return p ? p : pick_from_classes(rq);
}

static void context_switch(rq *rq, task_struct *prev, task_struct *next)
{
	mm_struct *mm = next->mm, *oldmm = prev->active_mm;
	if (!mm) {
		next->active_mm = oldmm;
		oldmm->mm_count++; /* interrupts are masked: one operation */
	} else {
		switch_mm_irqs_off(oldmm, mm, next);
	}
	if (!prev->mm) {
		prev->active_mm = nullptr;
		rq->prev_mm = oldmm;
	}
	task_struct *last = switch_to(prev, next);
	finish_switch(last);
}

void __sched __schedule()
{
	do {
		rcu_sched_qs(0);
		rq *rq = this_rq();
		task_struct *prev = rq->curr;
		u32 count = preempt_count();
		if ((count & ~PREEMPT_ACTIVE) && !prev->exit_state)
			__schedule_bug(prev);
		local_irq_disable();
		unsigned long *switch_count = &prev->nivcsw;
		if (prev->state != TASK_RUNNING && !(count & PREEMPT_ACTIVE)) {
			if (signal_pending_state(prev->state, prev)) {
				prev->state = TASK_RUNNING;
			} else {
				__deactivate_task(rq, prev, DEQUEUE_SLEEP);
				prev->on_rq = 0;
				if (prev->flags & PF_WQ_WORKER) {
					task_struct *to_wakeup = wq_worker_sleeping(prev, 0);
					if (to_wakeup)
						try_to_wake_up_local(to_wakeup);
				}
			}
			switch_count = &prev->nvcsw;
		}
		task_struct *next = put_prev_and_pick(rq, prev);
		/* Interrupts are masked: nothing else changes the flags meanwhile. */
		__clear_bit(TIF_NEED_RESCHED, &task_thread_info(prev)->flags);
		rq->skip_clock_update = 0;
		if (next == prev) {
			local_irq_enable();
		} else {
			rq->nr_switches++;
			rq->curr = next;
			++*switch_count;
			context_switch(rq, prev, next);
		}
	} while (test_bit(TIF_NEED_RESCHED, &current_thread_info()->flags));
}

static void sched_submit_work(task_struct *tsk)
{
	if (!tsk->state || tsk->pi_blocked_on)
		return;
	/* What the task plugged goes out before it sleeps, its queues run from kblockd. */
	if (tsk->plug)
		blk_flush_plug_list(tsk->plug, true);
}

void __sched schedule()
{
	sched_submit_work(current);
	__schedule();
}

void __sched schedule_preempt_disabled()
{
	sched_submit_work(current);
	__schedule();
}

int _cond_resched()
{
	if (!test_bit(TIF_NEED_RESCHED, &current_thread_info()->flags) || (preempt_count() & PREEMPT_ACTIVE))
		return 0;
	preempt_count_add(PREEMPT_ACTIVE);
	__schedule();
	preempt_count_sub(PREEMPT_ACTIVE);
	return 1;
}

int __cond_resched_lock(void *) { return _cond_resched(); }

int __sched __cond_resched_softirq()
{
	BUG_ON(!in_softirq());
	if (!test_bit(TIF_NEED_RESCHED, &current_thread_info()->flags) || (preempt_count() & PREEMPT_ACTIVE))
		return 0;
	local_bh_enable();
	preempt_count_add(PREEMPT_ACTIVE);
	__schedule();
	preempt_count_sub(PREEMPT_ACTIVE);
	local_bh_disable();
	return 1;
}

void __sched yield()
{
	current->state = TASK_RUNNING;
	local_irq_disable();
	rq *rq = this_rq();
	current->sched_class->yield_task(rq);
	schedule();
}

bool __sched yield_to(task_struct *p, bool preempt)
{
	bool yielded = false;
	{
		guard<irqsave> g;
		rq *rq = this_rq();
		task_struct *curr = rq->curr;
		if (rq->nr_running == 1)
			return true;
		if (curr->sched_class->yield_to_task && p->sched_class == curr->sched_class && p != curr &&
		    p->state == TASK_RUNNING)
			yielded = curr->sched_class->yield_to_task(rq, p, preempt);
	}
	if (yielded)
		schedule();
	return yielded;
}

static void nr_iowait_add(int n)
{
	guard<irqsave> g;
	this_rq()->nr_iowait += n;
}

/* A task about to wait for its own I/O sends what it plugged at once, not from kblockd. */
static void flush_own_plug()
{
	if (current->plug)
		blk_flush_plug_list(current->plug, false);
}

void __sched io_schedule()
{
	nr_iowait_add(1);
	flush_own_plug();
	current->in_iowait = 1;
	schedule();
	current->in_iowait = 0;
	nr_iowait_add(-1);
}

long __sched io_schedule_timeout(long timeout)
{
	nr_iowait_add(1);
	flush_own_plug();
	current->in_iowait = 1;
	long ret = schedule_timeout(timeout);
	current->in_iowait = 0;
	nr_iowait_add(-1);
	return ret;
}

/* No task ever migrates on one processor: the chain is kept but never called. */
constinit atomic_notifier_head task_migration_notifier;

void register_task_migration_notifier(notifier_block *n) { atomic_notifier_chain_register(&task_migration_notifier, n); }

/*
 * Runs func at once: the only processor is this one. Interrupts are masked
 * for the call and then restored as the caller had them, so a caller that
 * runs with interrupts masked keeps them masked.
 */
int smp_call_function_single(int cpu, void (*func)(void *info), void *info, int)
{
	if (cpu != 0)
		warn_slowpath_null(WARN_SITE("kernel/up"), 13);
	{
		guard<irqsave> g;
		func(info);
	}
	return 0;
}

void deferred_cad(work_item *)
{
	blocking_notifier_call_chain(&reboot_notifier_list, SYS_RESTART, nullptr);
	system_state = SYSTEM_RESTART;
	__usermodehelper_disable(UMH_DISABLED);
	device_shutdown();
	syscore_shutdown();
	printk(KERN_EMERG "Restarting system.\n");
	kmsg_dump(KMSG_DUMP_RESTART);
	machine_restart(nullptr);
	/* No restart hook: stop here. */
	local_irq_disable();
	for (;;)
		wait_instruction();
}

/* Boot set-up. */

void init_idle(task_struct *idle, int)
{
	rq *rq = this_rq();
	guard<irqsave> g;
	clear_sched_state(idle);
	idle->se.exec_start = sched_clock();
	rq->curr = rq->idle = idle;
	task_thread_info(idle)->preempt_count = 0;
	idle->sched_class = &idle_sched_class;
}

void init_idle_bootup_task(task_struct *idle) { idle->sched_class = &idle_sched_class; }

/* Another processor's idle task: shares the boot address space and owns no pid of its own. */
task_struct *fork_idle(int cpu)
{
	task_struct *task = copy_process(CLONE_VM, 0, 0, nullptr, &init_struct_pid, 0);
	if (IS_ERR(task))
		return task;
	for (int type = PIDTYPE_PID; type < PIDTYPE_MAX; type++) {
		INIT_HLIST_NODE(&task->pids[type].node);
		task->pids[type].pid = &init_struct_pid;
	}
	init_idle(task, cpu);
	return task;
}

void sched_init()
{
	init_rt_bandwidth(&def_rt_bandwidth, (u64)sysctl_sched_rt_period * 1000,
			  sysctl_sched_rt_runtime < 0 ? RUNTIME_INF : (u64)sysctl_sched_rt_runtime * 1000);
	rq *rq = this_rq();
	rq->nr_running = 0;
	rq->calc_load_active = 0;
	rq->calc_load_update = jiffies + LOAD_FREQ;
	init_cfs_rq(&rq->cfs);
	init_rt_rq(&rq->rt, rq);
	rq->last_load_update_tick = jiffies;
	for (u32 &l : rq->cpu_load)
		l = 0;
	rq->nr_iowait = 0;
	rq->rt.rt_runtime = def_rt_bandwidth.rt_runtime;

	set_load_weight(&init_task);
	plist_head_init(&init_task.pi_waiters);
	init_mm.mm_count++;
	init_idle(current, 0);
	current->sched_class = &fair_sched_class;
	calc_load_update = jiffies + LOAD_FREQ;
	init_sched_fair_class();
	scheduler_running = 1;
}

void sched_init_smp() { sched_init_granularity(); }

/* Diagnostics. */

void sched_show_task(task_struct *p)
{
	static const char stat_nam[] = "RSDTtZXxKWP";
	unsigned state = p->state ? __builtin_ctzl((unsigned long)p->state) + 1 : 0;
	printk(KERN_INFO "%-15.15s %c", p->comm, state < sizeof(stat_nam) - 1 ? stat_nam[state] : '?');
	if (p->state == TASK_RUNNING)
		printk(KERN_CONT " running  ");
	else
		printk(KERN_CONT " %08lx ", thread_saved_pc(p));
	printk(KERN_CONT "%5lu %5d %6d 0x%08lx\n", 0ul, task_pid_nr(p), task_pid_nr(p->real_parent),
	       task_thread_info(p)->flags);
	show_stack(p, nullptr);
}

void show_state_filter(unsigned long state_filter)
{
	printk(KERN_INFO "  task                PC stack   pid father\n");
	task_struct *g = &init_task;
	do {
		task_struct *p = g;
		do {
			if (!state_filter || (p->state & state_filter))
				sched_show_task(p);
			p = list_entry(p->thread_group.next, task_struct, thread_group);
		} while (p != g);
		g = list_entry(g->tasks.next, task_struct, tasks);
	} while (g != &init_task);
}

void dump_cpu_task(int cpu)
{
	printk(KERN_INFO "Task dump for CPU %d:\n", cpu);
	sched_show_task(this_rq()->curr);
}

extern "C" char __sched_text_start[], __sched_text_end[];

/* Whether pc lies in the scheduler text (skipped when a sleeper's wait channel is found). */
int in_sched_functions(unsigned long pc)
{
	return pc >= (unsigned long)__sched_text_start && pc < (unsigned long)__sched_text_end;
}
