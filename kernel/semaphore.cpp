/*
 * Counting semaphores: the fast paths and the sleeping paths. A sleeper
 * queues a waiter on its own stack; up unlinks the first waiter and sets
 * its up flag instead of counting the unit, so units pass to sleepers in
 * arrival order.
 */
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/semaphore.h>
#include <qarno/wait.h>
#include "sleep.h"

namespace {

struct semaphore_waiter {
	list_head list;
	task_struct *task;
	bool up; /* set by up when it hands this waiter a unit */
};

} // namespace

/*
 * Interrupts masked on entry and on return. The waiter on the stack leaves
 * the list before the return, taken off by __up or below: the compiler
 * cannot see the first.
 */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
static int __sched __down_common(semaphore *sem, long state, long timeout)
{
	task_struct *task = get_current();
	semaphore_waiter waiter;
	list_add_tail(&waiter.list, &sem->wait_list);
	waiter.task = task;
	waiter.up = false;
	for (;;) {
		if (signal_pending_state(state, task))
			goto interrupted;
		if (timeout <= 0)
			goto timed_out;
		__set_current_state(state);
		local_irq_enable();
		timeout = schedule_timeout(timeout);
		local_irq_disable();
		if (waiter.up)
			return 0;
	}
timed_out:
	list_del(&waiter.list);
	__set_current_state(TASK_RUNNING);
	return -ETIME;
interrupted:
	list_del(&waiter.list);
	__set_current_state(TASK_RUNNING);
	return -EINTR;
}
#pragma GCC diagnostic pop

static void __sched __down(semaphore *sem) { __down_common(sem, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); }
static int __sched __down_interruptible(semaphore *sem) { return __down_common(sem, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT); }
static int __sched __down_killable(semaphore *sem) { return __down_common(sem, TASK_KILLABLE, MAX_SCHEDULE_TIMEOUT); }
static int __sched __down_timeout(semaphore *sem, long jiffies) { return __down_common(sem, TASK_UNINTERRUPTIBLE, jiffies); }

static void __sched __up(semaphore *sem)
{
	semaphore_waiter *waiter = list_first_entry(&sem->wait_list, semaphore_waiter, list);
	list_del(&waiter->list);
	waiter->up = true;
	wake_up_process(waiter->task);
}

void down(semaphore *sem)
{
	guard<irqsave> g;
	if (likely(sem->count > 0))
		sem->count--;
	else
		__down(sem);
}

int down_interruptible(semaphore *sem)
{
	int result = 0;
	guard<irqsave> g;
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_interruptible(sem);
	return result;
}

int down_killable(semaphore *sem)
{
	int result = 0;
	guard<irqsave> g;
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_killable(sem);
	return result;
}

int down_timeout(semaphore *sem, long jiffies)
{
	int result = 0;
	guard<irqsave> g;
	if (likely(sem->count > 0))
		sem->count--;
	else
		result = __down_timeout(sem, jiffies);
	return result;
}

int down_trylock(semaphore *sem)
{
	guard<irqsave> g;
	int busy = sem->count == 0;
	if (!busy)
		sem->count--;
	return busy;
}

void up(semaphore *sem)
{
	guard<irqsave> g;
	if (likely(list_empty(&sem->wait_list)))
		sem->count++;
	else
		__up(sem);
}
