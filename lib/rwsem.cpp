/*
 * Read-write semaphores on a plain count under the internal lock (interrupt
 * masking). Invariants: a reader queues only while a writer holds the
 * semaphore or the queue is not empty; a queued reader is unlinked and
 * counted in activity by the task that grants it, which also drops the
 * task reference the reader took; a writer's waiter stays queued until the
 * writer itself takes the semaphore.
 */
#include <qarno/irqflags.h>
#include <qarno/rwsem.h>
#include <asm/atomic.h>
#include "../kernel/sleep.h"

void __init_rwsem(rwsem *sem, const char *, lock_class_key *)
{
	sem->activity = 0;
	INIT_LIST_HEAD(&sem->wait_list);
}

int __down_read_trylock(rwsem *sem)
{
	int ret = 0;
	guard<irqsave> g;
	if (sem->activity >= 0 && list_empty(&sem->wait_list)) {
		sem->activity++;
		ret = 1;
	}
	return ret;
}

int __down_write_trylock(rwsem *sem)
{
	int ret = 0;
	guard<irqsave> g;
	if (sem->activity == 0) {
		sem->activity = -1;
		ret = 1;
	}
	return ret;
}

/* The queue is not empty; interrupts are masked. */
static void __rwsem_do_wake(rwsem *sem, bool wakewrite)
{
	rwsem_waiter *waiter = list_first_entry(&sem->wait_list, rwsem_waiter, list);
	if (waiter->flags & RWSEM_WAITING_FOR_WRITE) {
		if (wakewrite)
			/* Stays queued: the writer takes the semaphore when it runs, if still free. */
			wake_up_process(waiter->task);
		return;
	}
	int woken = 0;
	for (;;) {
		list_head *next = waiter->list.next;
		list_del(&waiter->list);
		task_struct *tsk = waiter->task;
		/* From here the waiter's stack may be reused: tsk is ours to wake and release. */
		__atomic_store_n(&waiter->task, nullptr, __ATOMIC_SEQ_CST);
		wake_up_process(tsk);
		put_task_struct(tsk);
		woken++;
		if (next == &sem->wait_list)
			break;
		waiter = list_entry(next, rwsem_waiter, list);
		if (!(waiter->flags & RWSEM_WAITING_FOR_READ))
			break;
	}
	sem->activity += woken;
}

void __up_read(rwsem *sem)
{
	guard<irqsave> g;
	if (--sem->activity == 0 && !list_empty(&sem->wait_list))
		wake_up_process(list_first_entry(&sem->wait_list, rwsem_waiter, list)->task);
}

void __up_write(rwsem *sem)
{
	guard<irqsave> g;
	sem->activity = 0;
	if (!list_empty(&sem->wait_list))
		__rwsem_do_wake(sem, true);
}

void __downgrade_write(rwsem *sem)
{
	guard<irqsave> g;
	sem->activity = 1;
	if (!list_empty(&sem->wait_list))
		__rwsem_do_wake(sem, false);
}

int rwsem_is_locked(rwsem *sem) { return __atomic_load_n(&sem->activity, __ATOMIC_RELAXED) != 0; }

void __sched __down_read(rwsem *sem)
{
	rwsem_waiter waiter;
	{
		guard<irqsave> g;
		if (sem->activity >= 0 && list_empty(&sem->wait_list)) {
			sem->activity++;
			return;
		}
		task_struct *tsk = get_current();
		set_current_state(TASK_UNINTERRUPTIBLE);
		waiter.task = tsk;
		waiter.flags = RWSEM_WAITING_FOR_READ;
		get_task_struct(tsk);
		list_add_tail(&waiter.list, &sem->wait_list);
	}
	/* Wake-ups may be spurious: only a cleared task field grants the lock. */
	while (__atomic_load_n(&waiter.task, __ATOMIC_SEQ_CST)) {
		schedule();
		set_current_state(TASK_UNINTERRUPTIBLE);
	}
	__set_current_state(TASK_RUNNING);
}

void __sched __down_write_nested(rwsem *sem, int)
{
	unsigned long flags = local_irq_save();
	rwsem_waiter waiter;
	waiter.task = get_current();
	waiter.flags = RWSEM_WAITING_FOR_WRITE;
	list_add_tail(&waiter.list, &sem->wait_list);
	while (sem->activity != 0) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		local_irq_restore(flags);
		schedule();
		flags = local_irq_save();
	}
	sem->activity = -1;
	list_del(&waiter.list);
	local_irq_restore(flags);
}

int _atomic_dec_and_lock(int *counter, spinlock *)
{
	if (atomic_add_unless(counter, -1, 1))
		return 0;
	/* The plain spin lock does nothing on this build: "holding" it is free. */
	return atomic_sub_return(1, counter) == 0;
}
