/*
 * CPU-time accounting: each tick charges a whole tick to the running task
 * and to one of the processor's counters by what it interrupted, while the
 * scheduler measures run time in nanoseconds. The reported user and system
 * times are the ticks' proportion scaled to the run time, never going back.
 */
#include <qarno/hardirq.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel_stat.h>
#include <qarno/math64.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include "sched.h"

// Time reaches these counters on two independent paths: account_process_tick sorts whole ticks
// into user, guest, system or idle time, and account_group_exec_runtime adds the nanoseconds that
// the scheduling classes measure. Ticks land in the task, in its group's cputimer while that runs,
// and in kcpustat. The readers at the end gather a thread's or a group's totals and hand them to
// cputime_adjust, which merges both measures and keeps its last answer in prev_cputime.
constinit kernel_cpustat kcpustat;

namespace {

constexpr unsigned int PF_VCPU = 0x10;
/* Hard-interrupt, software-interrupt and non-maskable parts of the preemption count. */
constexpr u32 IRQ_PART = 0x7ffff00;

void account_group_user_time(task_struct *p, unsigned long t)
{
	auto *ct = &p->signal->cputimer;
	if (ct->running)
		ct->cputime.utime += t;
}

void account_group_system_time(task_struct *p, unsigned long t)
{
	auto *ct = &p->signal->cputimer;
	if (ct->running)
		ct->cputime.stime += t;
}

// Guest time is booked twice: a tick at nice 0 raises both CPUTIME_USER and CPUTIME_GUEST by 1,
// and both utime and gtime. A sum over the counters must therefore leave the guest ones out.
void account_guest_time(task_struct *p, unsigned long t, unsigned long scaled)
{
	u64 *cpustat = kcpustat.cpustat;
	p->utime += t;
	p->utimescaled += scaled;
	account_group_user_time(p, t);
	p->gtime += t;
	if (task_nice(p) > 0) {
		cpustat[CPUTIME_NICE] += t;
		cpustat[CPUTIME_GUEST_NICE] += t;
	} else {
		cpustat[CPUTIME_USER] += t;
		cpustat[CPUTIME_GUEST] += t;
	}
}

/* Run time in ticks scaled by the ticks' user/system proportion; prev only grows. */
void cputime_adjust(const task_cputime *curr, cputime *prev, unsigned long *ut, unsigned long *st)
{
	unsigned long rtime = nsecs_to_jiffies(curr->sum_exec_runtime);
	if (prev->utime + prev->stime < rtime) {
		unsigned long total = curr->utime + curr->stime;
		unsigned long stime = rtime;
		// Without a single tick there is no proportion to apply, so the whole run time counts as
		// system time.
		if (total) {
			// With 3 system ticks, 1 user tick and rtime 8, this gives 3 * 8 / 4 = 6 system and 2
			// user.
			u64 prod = (u64)curr->stime * rtime;
			stime = (unsigned long)div_u64(prod, total);
		}
		unsigned long utime = rtime - stime;
		// Each half rises on its own, so the sum may pass rtime: from 6 system and 2 user, a new
		// split of 5 and 5 yields 6 and 5. Later calls then change nothing until rtime exceeds 11.
		if (stime > prev->stime)
			prev->stime = stime;
		if (utime > prev->utime)
			prev->utime = utime;
	}
	*ut = prev->utime;
	*st = prev->stime;
}

u64 do_task_delta_exec(task_struct *p, rq *rq)
{
	if (rq->curr != p)
		return 0;
	update_rq_clock(rq);
	// Nanoseconds run since the last charge; a start stamp ahead of the clock makes the signed
	// difference negative and counts as 0.
	s64 ns = (s64)(rq->clock_task - p->se.exec_start);
	return ns < 0 ? 0 : (u64)ns;
}

} // namespace

void account_user_time(task_struct *p, unsigned long t, unsigned long scaled)
{
	p->utime += t;
	p->utimescaled += scaled;
	account_group_user_time(p, t);
	kcpustat.cpustat[task_nice(p) > 0 ? CPUTIME_NICE : CPUTIME_USER] += t;
}

void account_system_time(task_struct *p, u32 hardirq_offset, unsigned long t, unsigned long scaled)
{
	// Equality means nothing but the tick's own interrupt was on top of the guest; a tick inside
	// another handler is system time.
	if ((p->flags & PF_VCPU) && (preempt_count() & IRQ_PART) == hardirq_offset) {
		account_guest_time(p, t, scaled);
		return;
	}
	int index;
	// Hard interrupts are tested first because one can arrive while a software interrupt is being
	// served.
	if ((preempt_count() & HARDIRQ_MASK) != hardirq_offset)
		index = CPUTIME_IRQ;
	else if (in_serving_softirq())
		index = CPUTIME_SOFTIRQ;
	else
		index = CPUTIME_SYSTEM;
	p->stime += t;
	p->stimescaled += scaled;
	account_group_system_time(p, t);
	kcpustat.cpustat[index] += t;
}

void account_idle_time(unsigned long t)
{
	kcpustat.cpustat[this_rq()->nr_iowait > 0 ? CPUTIME_IOWAIT : CPUTIME_IDLE] += t;
}

void account_steal_time(unsigned long t) { kcpustat.cpustat[CPUTIME_STEAL] += t; }
void account_idle_ticks(unsigned long ticks) { account_idle_time(ticks); }
void account_steal_ticks(unsigned long ticks) { account_steal_time(ticks); }

void account_process_tick(task_struct *p, int user_tick)
{
	if (user_tick)
		account_user_time(p, 1, 1);
	else if (p != this_rq()->idle || (preempt_count() & IRQ_PART) != HARDIRQ_OFFSET)
		account_system_time(p, HARDIRQ_OFFSET, 1, 1);
	else
		account_idle_time(1);
}

void account_group_exec_runtime(task_struct *p, u64 ns)
{
	auto *ct = &p->signal->cputimer;
	if (ct->running)
		ct->cputime.sum_exec_runtime += ns;
}

u64 task_delta_exec(task_struct *p)
{
	guard<irqsave> g;
	return do_task_delta_exec(p, task_rq(p));
}

u64 task_sched_runtime(task_struct *p)
{
	// With interrupts masked no tick can charge the task between the two reads, which would count
	// the pending part twice or drop it.
	guard<irqsave> g;
	return p->se.sum_exec_runtime + do_task_delta_exec(p, task_rq(p));
}

void thread_group_cputime(task_struct *tsk, task_cputime *times)
{
	group_signal_struct *sig = tsk->signal;
	times->utime = sig->utime;
	times->stime = sig->stime;
	times->sum_exec_runtime = sig->sum_sched_runtime;
	/* A task being released is off the thread ring already. */
	if (!tsk->pids[PIDTYPE_PID].pid)
		return;
	task_struct *t = tsk;
	do {
		times->utime += t->utime;
		times->stime += t->stime;
		times->sum_exec_runtime += task_sched_runtime(t);
		t = container_of(t->thread_group.next, task_struct, thread_group);
	} while (t != tsk);
}

void task_cputime_adjusted(task_struct *p, unsigned long *ut, unsigned long *st)
{
	task_cputime c = { p->utime, p->stime, p->se.sum_exec_runtime };
	cputime_adjust(&c, &p->prev_cputime, ut, st);
}

void thread_group_cputime_adjusted(task_struct *p, unsigned long *ut, unsigned long *st)
{
	task_cputime c;
	thread_group_cputime(p, &c);
	cputime_adjust(&c, &p->signal->prev_cputime, ut, st);
}
