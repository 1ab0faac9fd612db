/*
 * Task works: callbacks queued on a task (newest first) that it runs
 * itself, before returning to user mode and when it exits. An exiting
 * task's list ends closed (work_exited) and takes no more work.
 */
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/task_work.h>
#include <asm/thread_info.h>

static constinit rcu_callback work_exited = {};

static rcu_callback *cmpxchg_work(rcu_callback **p, rcu_callback *old, rcu_callback *n)
{
	__atomic_compare_exchange_n(p, &old, n, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
	return old;
}

int task_work_add(task_struct *task, rcu_callback *work, bool notify)
{
	rcu_callback *head;
	do {
		head = __atomic_load_n(&task->task_works, __ATOMIC_ACQUIRE);
		if (head == &work_exited)
			return -ESRCH;
		work->next = head;
	} while (cmpxchg_work(&task->task_works, head, work) != head);
	if (notify)
		__atomic_fetch_or(&task_thread_info(task)->flags, _TIF_NOTIFY_RESUME, __ATOMIC_RELAXED);
	return 0;
}

rcu_callback *task_work_cancel(task_struct *task, task_work_func_t func)
{
	guard<irqsave> g;
	rcu_callback **pprev = &task->task_works, *work;
	while ((work = __atomic_load_n(pprev, __ATOMIC_ACQUIRE))) {
		if (work->func != func)
			pprev = &work->next;
		else if (cmpxchg_work(pprev, work, work->next) == work)
			break;
	}
	return work;
}

void task_work_run()
{
	task_struct *task = get_current();
	for (;;) {
		rcu_callback *work, *head;
		do {
			work = __atomic_load_n(&task->task_works, __ATOMIC_ACQUIRE);
			head = !work && (task->flags & PF_EXITING) ? &work_exited : nullptr;
		} while (cmpxchg_work(&task->task_works, work, head) != work);
		if (!work)
			return;
		/* Run in the order they were added. */
		rcu_callback *ordered = nullptr;
		while (work) {
			rcu_callback *next = work->next;
			work->next = ordered;
			ordered = work;
			work = next;
		}
		while (ordered) {
			rcu_callback *next = ordered->next;
			ordered->func(ordered);
			ordered = next;
			_cond_resched();
		}
	}
}
