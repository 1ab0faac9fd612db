/*
 * Kernel threads. Stand-in (standins/kernel/kthread.cpp) until task
 * creation exists: the same interface over copy_process.
 */
#pragma once

#include <qarno/compiler.h>

struct task_struct;

/*
 * A kernel thread that is not yet running and calls threadfn(data) when
 * first woken (wake_up_process); its name is formatted from namefmt and
 * cut to the task-name length. The task, or an error value (IS_ERR).
 */
task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node, const char *namefmt, ...)
	__printf(4, 5);
#define kthread_create(threadfn, data, namefmt, ...) \
	kthread_create_on_node(threadfn, data, -1, namefmt, ##__VA_ARGS__)

/* True once kthread_stop was called for the current thread. */
bool kthread_should_stop();
/*
 * Sets the thread's stop flag, wakes it and waits until its function
 * returned (a thread never woken does not run its function); that
 * function's result, or -EINTR when it never ran. Process context.
 */
int kthread_stop(task_struct *k);
/* Marks a thread not yet running as bound to cpu (the only processor, 0). */
void kthread_bind(task_struct *k, unsigned int cpu);
/* The data argument the thread was created with. */
void *kthread_data(task_struct *k);
