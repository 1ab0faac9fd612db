/*
 * What the sleeping primitives (wait queues, completions, semaphores,
 * mutexes, read-write semaphores) use of the scheduler and the task records.
 */
#pragma once

#include <qarno/hrtimer.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/wait.h>
#include <asm/thread_info.h>
#include <asm/traps.h>

inline void __set_current_state(long state) { get_current()->state = state; }
inline void set_current_state(long state)
{
	get_current()->state = state;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

/*
 * The wake walk: each entry's wake function from the head on, the next
 * link read first (the function may unlink the entry), stopping once
 * nr_exclusive exclusive entries were woken. Inline for complete, which
 * runs it on every call; the standard wake function is called directly.
 */
__always_inline void wake_up_walk(wait_queue_head *q, unsigned mode, int nr_exclusive, int wake_flags, void *key)
{
	wait_queue_entry *curr, *next;
	list_for_each_entry_safe(curr, next, &q->task_list, task_list) {
		u32 exclusive = curr->flags & WQ_FLAG_EXCLUSIVE;
		int woke = curr->func == default_wake_function
				   ? try_to_wake_up(static_cast<task_struct *>(curr->private_), mode, wake_flags)
				   : curr->func(curr, mode, wake_flags, key);
		if (woke && exclusive && !--nr_exclusive)
			break;
	}
}

/* Arms a sleeper at its absolute expiry; one already expired has its task cleared at once. */
inline void start_sleeper(hrtimer_sleeper *sl)
{
	hrtimer *t = &sl->timer;
	ktime_t soft = hrtimer_get_softexpires(t);
	hrtimer_start_range_ns(t, soft, (unsigned long)ktime_to_ns(ktime_sub(hrtimer_get_expires(t), soft)),
			       HRTIMER_MODE_ABS);
	if (!hrtimer_active(t))
		sl->task = nullptr;
}
