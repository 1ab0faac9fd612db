/*
 * Letting the other tasks run: the test body (process 1) sleeps until the
 * processor goes idle, so every task that can run runs until it sleeps or
 * is gone, in the scheduler's order, and no time passes for it.
 */
#pragma once

#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <asm/traps.h>

namespace sleept {

/* The test body while it waits in settle(). */
inline task_struct *settler;

/* The idle loop's wait while the test body settles: nothing else can run, so the test body goes on. */
inline void wake_settler() { wake_up_process(settler); }

/* Runs every runnable task until all sleep. */
inline void settle()
{
	void (*wait)() = cpu_wait;
	settler = get_current();
	cpu_wait = wake_settler;
	get_current()->state = TASK_UNINTERRUPTIBLE;
	schedule();
	cpu_wait = wait;
}

} // namespace sleept
