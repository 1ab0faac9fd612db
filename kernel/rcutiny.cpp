/*
 * Read-copy update for one processor without kernel preemption.
 *
 * Lifecycle of a callback: call_rcu_* appends it to its flavour's queue
 * (pending part); the next quiescent state of that flavour moves the
 * ready mark over everything queued so far and raises RCU_SOFTIRQ; the
 * software interrupt detaches the ready part and runs it in queue order.
 * A callback queued by a callback joins the pending part and needs a
 * further quiescent state. Before rcu_scheduler_really_started nothing
 * raises the software interrupt: callbacks accumulate and become ready.
 */
#include <qarno/bug.h>
#include <qarno/hardirq.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include "rcu.h"
#include "sched/sched.h"

constinit rcu_ctrlblk rcu_sched_ctrlblk = {
	nullptr, &rcu_sched_ctrlblk.rcucblist, &rcu_sched_ctrlblk.rcucblist
};
constinit rcu_ctrlblk rcu_bh_ctrlblk = { nullptr, &rcu_bh_ctrlblk.rcucblist, &rcu_bh_ctrlblk.rcucblist };

constinit long long rcu_dynticks_nesting = DYNTICK_TASK_EXIT_IDLE;
constinit int rcu_scheduler_fully_active;

namespace {

constexpr const char *RCUTINY_FILE = WARN_SITE("kernel/rcutiny");

__warn_once_flag constinit bool warned_74, warned_93, warned_114, warned_135, warned_151, warned_172;

/* Idle is entered or left only by the idle task; anything else is told once per place. */
void check_idle_task(bool &warned, int line)
{
	task_struct *cur = get_current();
	if (cur->pid == 0 || warned)
		return;
	warned = true;
	task_struct *idle = this_rq()->idle ? this_rq()->idle : cur;
	warn_slowpath_fmt(RCUTINY_FILE, line, "Current pid: %d comm: %s / Idle pid: %d comm: %s", cur->pid,
			  cur->comm, idle->pid, idle->comm);
}

/* Interrupts masked. Every callback queued so far becomes ready; 1 if that changed anything. */
int rcu_qsctr_help(rcu_ctrlblk *rcp)
{
	if (rcp->rcucblist && rcp->donetail != rcp->curtail) {
		rcp->donetail = rcp->curtail;
		return 1;
	}
	return 0;
}

void invoke_rcu_callbacks()
{
	if (rcu_scheduler_fully_active)
		raise_softirq_irqoff(RCU_SOFTIRQ);
}

/* Interrupts masked. */
void rcu_idle_enter_common(long long newval)
{
	if (newval) {
		rcu_dynticks_nesting = newval;
		return;
	}
	check_idle_task(warned_74, 74);
	rcu_sched_qs(0);
	rcu_dynticks_nesting = 0;
}

/* Interrupts masked; the new value is already stored. */
void rcu_idle_exit_common(long long oldval)
{
	if (oldval)
		return;
	check_idle_task(warned_135, 135);
}

void __call_rcu(rcu_callback *head, void (*func)(rcu_callback *), rcu_ctrlblk *rcp)
{
	head->func = func;
	head->next = nullptr;
	guard<irqsave> g;
	*rcp->curtail = head;
	rcp->curtail = &head->next;
}

/* A function value below this is the record's offset in an object to kfree. */
constexpr unsigned long KFREE_OFFSET_LIMIT = 4096;

void __rcu_reclaim(rcu_callback *head)
{
	unsigned long offset = (unsigned long)head->func;
	if (offset < KFREE_OFFSET_LIMIT)
		kfree((char *)head - offset);
	else
		head->func(head);
}

void __rcu_process_callbacks(rcu_ctrlblk *rcp)
{
	if (rcp->donetail == &rcp->rcucblist)
		return;
	rcu_callback *list;
	{
		guard<irqsave> g;
		list = rcp->rcucblist;
		rcp->rcucblist = *rcp->donetail;
		*rcp->donetail = nullptr;
		if (rcp->curtail == rcp->donetail)
			rcp->curtail = &rcp->rcucblist;
		rcp->donetail = &rcp->rcucblist;
	}
	while (list) {
		/* The callback may free or requeue its record: read the link first. */
		rcu_callback *next = list->next;
		local_bh_disable();
		__rcu_reclaim(list);
		local_bh_enable();
		list = next;
	}
}

} // namespace

void call_rcu_sched(rcu_callback *head, void (*func)(rcu_callback *head))
{
	__call_rcu(head, func, &rcu_sched_ctrlblk);
}

void call_rcu_bh(rcu_callback *head, void (*func)(rcu_callback *head)) { __call_rcu(head, func, &rcu_bh_ctrlblk); }

void synchronize_sched() { _cond_resched(); }

void rcu_sched_qs(int)
{
	/* A queue without callbacks has nothing to move: when both are empty the look needs no masking. */
	if (!rcu_sched_ctrlblk.rcucblist && !rcu_bh_ctrlblk.rcucblist)
		return;
	guard<irqsave> g;
	/* Both queues advance: no short-circuit. */
	if (rcu_qsctr_help(&rcu_sched_ctrlblk) + rcu_qsctr_help(&rcu_bh_ctrlblk))
		invoke_rcu_callbacks();
}

void rcu_bh_qs(int)
{
	guard<irqsave> g;
	if (rcu_qsctr_help(&rcu_bh_ctrlblk))
		invoke_rcu_callbacks();
}

void rcu_check_callbacks(int cpu, int user)
{
	/* At most one level above idle: the tick came from the idle loop. */
	if (user || rcu_dynticks_nesting <= 1)
		rcu_sched_qs(cpu);
	else if (!(preempt_count() & SOFTIRQ_MASK))
		rcu_bh_qs(cpu);
}

void rcu_process_callbacks(softirq_action *)
{
	__rcu_process_callbacks(&rcu_sched_ctrlblk);
	__rcu_process_callbacks(&rcu_bh_ctrlblk);
}

void rcu_idle_enter()
{
	guard<irqsave> g;
	long long nesting = rcu_dynticks_nesting;
	if ((nesting & DYNTICK_TASK_NEST_MASK) == 0)
		warn_once_at(warned_93, RCUTINY_FILE, 93);
	long long newval;
	if ((nesting & DYNTICK_TASK_NEST_MASK) == DYNTICK_TASK_NEST_VALUE)
		newval = 0;
	else
		newval = nesting - DYNTICK_TASK_NEST_VALUE;
	rcu_idle_enter_common(newval);
}

void rcu_irq_exit()
{
	guard<irqsave> g;
	long long newval = rcu_dynticks_nesting - 1;
	if (newval < 0)
		warn_once_at(warned_114, RCUTINY_FILE, 114);
	rcu_idle_enter_common(newval);
}

void rcu_idle_exit()
{
	guard<irqsave> g;
	long long oldval = rcu_dynticks_nesting;
	if (oldval < 0)
		warn_once_at(warned_151, RCUTINY_FILE, 151);
	if (oldval & DYNTICK_TASK_NEST_MASK)
		rcu_dynticks_nesting = oldval + DYNTICK_TASK_NEST_VALUE;
	else
		rcu_dynticks_nesting = DYNTICK_TASK_EXIT_IDLE;
	rcu_idle_exit_common(oldval);
}

void rcu_irq_enter()
{
	guard<irqsave> g;
	long long oldval = rcu_dynticks_nesting;
	rcu_dynticks_nesting = oldval + 1;
	if (rcu_dynticks_nesting == 0)
		warn_once_at(warned_172, RCUTINY_FILE, 172);
	rcu_idle_exit_common(oldval);
}

int rcu_scheduler_really_started()
{
	rcu_scheduler_fully_active = 1;
	open_softirq(RCU_SOFTIRQ, rcu_process_callbacks);
	raise_softirq(RCU_SOFTIRQ);
	return 0;
}
early_initcall(rcu_scheduler_really_started, 003);
