/*
 * Mutexes: the fast paths, the sleeping slow paths and the
 * decrement-and-lock helper. Every change of count is one atomic step
 * (here the masked-interrupt form, which serves with or without
 * load-linked/store-conditional); the wait list is guarded by masking.
 */
#include <qarno/errno.h>
#include <qarno/mutex.h>
#include <qarno/wait.h>
#include <asm/irqflags.h>
#include "sleep.h"

namespace {

struct mutex_waiter {
	list_head list;
	task_struct *task;
};

} // namespace

static int count_add_return(int *v, int a)
{
	unsigned long flags = arch_local_irq_save();
	int r = *v += a;
	arch_local_irq_restore(flags);
	return r;
}

static int count_xchg(int *v, int n)
{
	unsigned long flags = arch_local_irq_save();
	int old = *v;
	*v = n;
	arch_local_irq_restore(flags);
	return old;
}

static int count_cmpxchg(int *v, int expected, int n)
{
	unsigned long flags = arch_local_irq_save();
	int old = *v;
	if (old == expected)
		*v = n;
	arch_local_irq_restore(flags);
	return old;
}

void __mutex_init(mutex *lock, const char *, lock_class_key *)
{
	lock->count = 1;
	INIT_LIST_HEAD(&lock->wait_list);
}

static int __sched __mutex_lock_common(mutex *lock, long state)
{
	task_struct *task = get_current();
	mutex_waiter waiter;
	unsigned long flags = arch_local_irq_save();
	list_add_tail(&waiter.list, &lock->wait_list);
	waiter.task = task;
	if (count_xchg(&lock->count, -1) != 1) {
		for (;;) {
			if (count_xchg(&lock->count, -1) == 1)
				break;
			if (signal_pending_state(state, task)) {
				/* count stays negative: the next unlock takes its slow path harmlessly. */
				list_del(&waiter.list);
				arch_local_irq_restore(flags);
				return -EINTR;
			}
			__set_current_state(state);
			arch_local_irq_enable();
			schedule_preempt_disabled();
			arch_local_irq_disable();
		}
	}
	list_del(&waiter.list);
	if (list_empty(&lock->wait_list))
		count_xchg(&lock->count, 0);
	arch_local_irq_restore(flags);
	return 0;
}

void __sched mutex_lock(mutex *lock)
{
	if (unlikely(count_add_return(&lock->count, -1) < 0))
		__mutex_lock_common(lock, TASK_UNINTERRUPTIBLE);
}

int __sched mutex_lock_interruptible(mutex *lock)
{
	if (unlikely(count_add_return(&lock->count, -1) < 0))
		return __mutex_lock_common(lock, TASK_INTERRUPTIBLE);
	return 0;
}

int __sched mutex_lock_killable(mutex *lock)
{
	if (unlikely(count_add_return(&lock->count, -1) < 0))
		return __mutex_lock_common(lock, TASK_KILLABLE);
	return 0;
}

int mutex_trylock(mutex *lock) { return count_cmpxchg(&lock->count, 1, 0) == 1; }

void mutex_unlock(mutex *lock)
{
	if (likely(count_add_return(&lock->count, 1) > 0))
		return;
	unsigned long flags = arch_local_irq_save();
	count_xchg(&lock->count, 1);
	if (!list_empty(&lock->wait_list))
		wake_up_process(list_first_entry(&lock->wait_list, mutex_waiter, list)->task);
	arch_local_irq_restore(flags);
}

int atomic_dec_and_mutex_lock(int *cnt, mutex *lock)
{
	int c = __atomic_load_n(cnt, __ATOMIC_RELAXED);
	while (c != 1) {
		int old = count_cmpxchg(cnt, c, c - 1);
		if (old == c)
			return 0;
		c = old;
	}
	mutex_lock(lock);
	if (count_add_return(cnt, -1) == 0)
		return 1;
	mutex_unlock(lock);
	return 0;
}
