/*
 * Mutexes: the fast paths, the sleeping slow paths and the
 * decrement-and-lock helper. Every change of count is one atomic step
 * (asm/atomic.h: LL/SC or masked interrupts); the wait list is guarded by
 * masking.
 */
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/mutex.h>
#include <qarno/wait.h>
#include <asm/atomic.h>
#include "sleep.h"

namespace {

struct mutex_waiter {
	list_head list;
	task_struct *task;
};

} // namespace

void __mutex_init(mutex *lock, const char *, lock_class_key *)
{
	lock->count = 1;
	INIT_LIST_HEAD(&lock->wait_list);
}

static int __sched __mutex_lock_common(mutex *lock, long state)
{
	task_struct *task = get_current();
	mutex_waiter waiter;
	guard<irqsave> g;
	list_add_tail(&waiter.list, &lock->wait_list);
	waiter.task = task;
	if (xchg(&lock->count, -1) != 1) {
		for (;;) {
			if (xchg(&lock->count, -1) == 1)
				break;
			if (signal_pending_state(state, task)) {
				/* count stays negative: the next unlock takes its slow path harmlessly. */
				list_del(&waiter.list);
				return -EINTR;
			}
			__set_current_state(state);
			local_irq_enable();
			schedule_preempt_disabled();
			local_irq_disable();
		}
	}
	list_del(&waiter.list);
	if (list_empty(&lock->wait_list))
		xchg(&lock->count, 0);
	return 0;
}

void __sched mutex_lock(mutex *lock)
{
	if (unlikely(atomic_sub_return(1, &lock->count) < 0))
		__mutex_lock_common(lock, TASK_UNINTERRUPTIBLE);
}

int __sched mutex_lock_interruptible(mutex *lock)
{
	if (unlikely(atomic_sub_return(1, &lock->count) < 0))
		return __mutex_lock_common(lock, TASK_INTERRUPTIBLE);
	return 0;
}

int __sched mutex_lock_killable(mutex *lock)
{
	if (unlikely(atomic_sub_return(1, &lock->count) < 0))
		return __mutex_lock_common(lock, TASK_KILLABLE);
	return 0;
}

int mutex_trylock(mutex *lock) { return cmpxchg(&lock->count, 1, 0) == 1; }

void mutex_unlock(mutex *lock)
{
	if (likely(atomic_add_return(1, &lock->count) > 0))
		return;
	guard<irqsave> g;
	xchg(&lock->count, 1);
	if (!list_empty(&lock->wait_list))
		wake_up_process(list_first_entry(&lock->wait_list, mutex_waiter, list)->task);
}

int atomic_dec_and_mutex_lock(int *cnt, mutex *lock)
{
	if (atomic_add_unless(cnt, -1, 1))
		return 0;
	mutex_lock(lock);
	if (atomic_sub_return(1, cnt) == 0)
		return 1;
	mutex_unlock(lock);
	return 0;
}
