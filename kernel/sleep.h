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
