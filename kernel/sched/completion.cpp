/*
 * Completions: the signalling side and the one wait that every variant
 * shares. Each successful wait consumes one signal; waiters are exclusive,
 * so each complete releases exactly one, in arrival order.
 */
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include "../sleep.h"

void complete(completion *x)
{
	guard<irqsave> g;
	x->done++;
	wake_up_walk(&x->wait, WAKE_NORMAL, 1, 0, nullptr);
}

void complete_all(completion *x)
{
	guard<irqsave> g;
	x->done += 0x7fffffffu;
	__wake_up_locked(&x->wait, WAKE_NORMAL, 0);
}

bool try_wait_for_completion(completion *x)
{
	guard<irqsave> g;
	bool ret = x->done != 0;
	if (ret)
		x->done--;
	return ret;
}

bool completion_done(completion *x) { return x->done != 0; }

using sleep_fn = long (*)(long timeout);

/* Interrupts are masked on entry and on return. */
static __always_inline long do_wait_for_common(completion *x, sleep_fn sleep, long timeout, long state)
{
	if (!x->done) {
		wait_queue_entry wait;
		init_waitqueue_entry(&wait, get_current());
		wait.flags |= WQ_FLAG_EXCLUSIVE;
		__add_wait_queue_tail(&x->wait, &wait);
		do {
			if (signal_pending_state(state, get_current())) {
				timeout = -ERESTARTSYS;
				break;
			}
			__set_current_state(state);
			local_irq_enable();
			timeout = sleep(timeout);
			local_irq_disable();
		} while (!x->done && timeout);
		__remove_wait_queue(&x->wait, &wait);
		/* The sleep may end with the state still set (a signal seen before sleeping). */
		__set_current_state(TASK_RUNNING);
		if (!x->done)
			return timeout;
	}
	x->done--;
	return timeout ? timeout : 1;
}

static __always_inline long wait_for_common(completion *x, sleep_fn sleep, long timeout, long state)
{
	local_irq_disable();
	timeout = do_wait_for_common(x, sleep, timeout, state);
	local_irq_enable();
	return timeout;
}

void __sched wait_for_completion(completion *x)
{
	wait_for_common(x, schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}

unsigned long __sched wait_for_completion_timeout(completion *x, unsigned long timeout)
{
	return wait_for_common(x, schedule_timeout, timeout, TASK_UNINTERRUPTIBLE);
}

void __sched wait_for_completion_io(completion *x)
{
	wait_for_common(x, io_schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}

unsigned long __sched wait_for_completion_io_timeout(completion *x, unsigned long timeout)
{
	return wait_for_common(x, io_schedule_timeout, timeout, TASK_UNINTERRUPTIBLE);
}

int __sched wait_for_completion_interruptible(completion *x)
{
	long t = wait_for_common(x, schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_INTERRUPTIBLE);
	return t == -ERESTARTSYS ? t : 0;
}

long __sched wait_for_completion_interruptible_timeout(completion *x, unsigned long timeout)
{
	return wait_for_common(x, schedule_timeout, timeout, TASK_INTERRUPTIBLE);
}

int __sched wait_for_completion_killable(completion *x)
{
	long t = wait_for_common(x, schedule_timeout, MAX_SCHEDULE_TIMEOUT, TASK_KILLABLE);
	return t == -ERESTARTSYS ? t : 0;
}

long __sched wait_for_completion_killable_timeout(completion *x, unsigned long timeout)
{
	return wait_for_common(x, schedule_timeout, timeout, TASK_KILLABLE);
}
