/*
 * Kernel threads: made by kthreadd on request, each with a control record
 * that carries its stop and park requests.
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

/*
 * The same, named from namefmt applied to cpu, and parked: it runs once
 * unparked (kthread_unpark).
 */
task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu, const char *namefmt);
/* kthreadd, process 2: serves the creation requests (its task, once started). */
int kthreadd(void *unused);
extern task_struct *kthreadd_task;

/* True once kthread_stop was called for the current thread. */
bool kthread_should_stop();
/* True while a park request holds the current thread; kthread_parkme then parks it until unparked. */
bool kthread_should_park();
void kthread_parkme();
/*
 * Asks k to park and, unless k is the caller, waits until it is parked;
 * 0, or -ENOSYS when k has exited. kthread_unpark lets it go on.
 */
int kthread_park(task_struct *k);
void kthread_unpark(task_struct *k);
/* Keeps k on processor cpu (there is only processor 0). */
void kthread_bind(task_struct *k, unsigned int cpu);
/*
 * Sets the thread's stop flag, wakes it (and unparks it) and waits until
 * it exited (a thread never woken does not run its function); its exit
 * code: the function's result, or -EINTR when it never ran. Process
 * context.
 */
int kthread_stop(task_struct *k);
/* The data argument the thread was created with. */
void *kthread_data(task_struct *k);
