/*
 * Kernel threads for the sleeping-primitive tests, run by the real
 * scheduler. The test body runs in process 1; each call of settle() lets
 * every runnable task run until all of them sleep again (the test body
 * sleeps until the processor goes idle), so the order of events is fixed
 * by the test. A thread's function never returns: when done it records
 * its result and sleeps for good.
 */
#pragma once

#include <qarno/bitops.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <asm/processor.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include "settle.h"

void set_load_weight(task_struct *p);

namespace sleept {

/* Threads are never reused (a parked one still owns its stack): enough for a suite. */
constexpr int MAX_THREADS = 40;

struct thread {
	task_struct *task;
	long (*fn)(void *arg);
	void *arg;
	bool done;
	long result;
	int finished_at; /* 1-based order in which the threads finished */
};

alignas(THREAD_SIZE) inline thread_union stacks[MAX_THREADS];
inline task_struct tasks[MAX_THREADS];
inline thread threads[MAX_THREADS];
inline int nthreads, nfinished;

inline int thread_main(void *arg)
{
	thread *t = static_cast<thread *>(arg);
	t->result = t->fn(t->arg);
	t->done = true;
	t->finished_at = ++nfinished;
	for (;;) {
		get_current()->state = TASK_UNINTERRUPTIBLE;
		schedule();
	}
}

/*
 * Starts fn(arg) in a new fair kernel thread and, with run, lets it run
 * until it sleeps, so threads queue in the order they were spawned.
 */
inline thread *spawn(long (*fn)(void *), void *arg = nullptr, bool run = true)
{
	if (nthreads == MAX_THREADS)
		return nullptr;
	int i = nthreads++;
	task_struct *p = &tasks[i];
	thread_union *st = &stacks[i];
	memset(p, 0, sizeof(*p));
	memset(st, 0, sizeof(*st));
	p->stack = st;
	st->info.task = p;
	p->flags = PF_KTHREAD;
	p->usage = 2;
	p->pid = 100 + i;
	strlcpy(p->comm, "sleeper", sizeof(p->comm));
	p->real_cred = p->cred = init_task.cred;
	/* The boot group's records: the tick charges a running thread's group. */
	p->signal = &init_signals;
	p->sighand = &init_sighand;
	INIT_LIST_HEAD(&p->thread_group);
	plist_head_init(&p->pi_waiters);
	p->static_prio = p->normal_prio = p->prio = 120;
	set_load_weight(p);
	sched_fork(p);
	threads[i] = { p, fn, arg, false, 0, 0 };
	copy_thread(0, reinterpret_cast<unsigned long>(thread_main), reinterpret_cast<unsigned long>(&threads[i]), p);
	wake_up_new_task(p);
	if (run)
		settle();
	return &threads[i];
}



/* A signal arrives for t: pending, and an interruptible sleep ends. */
inline void signal(thread *t)
{
	set_bit(TIF_SIGPENDING, &static_cast<thread_info *>(t->task->stack)->flags);
	wake_up_state(t->task, TASK_INTERRUPTIBLE);
}

/* Whether a thread that is not done is runnable (woken, not yet run). */
inline bool any_woken()
{
	for (int i = 0; i < nthreads; i++)
		if (!threads[i].done && threads[i].task->state == TASK_RUNNING)
			return true;
	return false;
}

/* The tick runs, with interrupts let in, until jiffies has moved on by one; then every woken task runs. */
inline void next_jiffy()
{
	u64 j = get_jiffies_64() + 1;
	local_irq_enable();
	while (get_jiffies_64() < j)
		wait_instruction();
	local_irq_disable();
	settle();
}

/* The tick runs, with interrupts let in, until a timer's expiry wakes a thread; then the threads run. */
inline void next_timer()
{
	local_irq_enable();
	while (!any_woken())
		wait_instruction();
	local_irq_disable();
	settle();
}

} // namespace sleept
