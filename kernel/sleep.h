/*
 * What the sleeping primitives (wait queues, completions, semaphores,
 * mutexes, read-write semaphores) use of the scheduler and the task records.
 */
#pragma once

#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <asm/thread_info.h>
#include <asm/traps.h>


inline void __set_current_state(long state) { get_current()->state = state; }
inline void set_current_state(long state)
{
	get_current()->state = state;
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

inline bool signal_pending(task_struct *p)
{
	return static_cast<thread_info *>(p->stack)->flags & _TIF_SIGPENDING;
}

/* Whether a sleep in state ends for a pending signal: any for interruptible, SIGKILL for killable. */
inline bool signal_pending_state(long state, task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)) || !signal_pending(p))
		return false;
	return (state & TASK_INTERRUPTIBLE) || fatal_signal_pending(p);
}

/* Drops a task reference; the record is freed with the last one. */
void put_task_struct(task_struct *p);
