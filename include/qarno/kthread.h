/*
 * Kernel threads: made by kthreadd on request, each with a control record
 * that carries its stop and park requests.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/list.h>
#include <qarno/wait.h>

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
/* The same for a thread that could be frozen; nothing freezes threads here, so *was_frozen (when given) becomes false. */
bool kthread_freezable_should_stop(bool *was_frozen);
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
/* Marks a thread not yet running as bound to cpu (the only processor, 0). */
void kthread_bind(task_struct *k, unsigned int cpu);
/* The data argument the thread was created with. */
void *kthread_data(task_struct *k);

/*
 * Kernel-thread workers: a thread running kthread_worker_fn serves the
 * worker's queue one work at a time, in queue order.
 * Locks: [I] interrupts masked.
 */
struct kthread_work;
typedef void (*kthread_work_func_t)(kthread_work *work);

struct kthread_worker {
	list_head work_list;          /* [I] */
	task_struct *task;            /* [I] the serving thread, or none */
	kthread_work *current_work;   /* [I] the work running now, or none */
};

struct kthread_work {
	list_head node;               /* [I] in the worker's list; empty when not queued */
	kthread_work_func_t func;
	wait_queue_head done;         /* not used */
	kthread_worker *worker;       /* [I] the worker it was last queued on */
};

/* An empty worker with no thread (name and key are not used). */
void __init_kthread_worker(kthread_worker *worker, const char *name, lock_class_key *key);
inline void init_kthread_work(kthread_work *work, kthread_work_func_t fn)
{
	*work = {};
	INIT_LIST_HEAD(&work->node);
	work->func = fn;
	init_waitqueue_head(&work->done);
}
/* The thread function (data: the worker); 0 once stopped. */
int kthread_worker_fn(void *worker_ptr);
/* 1 if queued, 0 if it already was. */
bool queue_kthread_work(kthread_worker *worker, kthread_work *work);
/* Waits until work's present queueing has run (at once when it is neither queued nor running). */
void flush_kthread_work(kthread_work *work);
/* Waits until everything queued on worker so far has run. */
void flush_kthread_worker(kthread_worker *worker);
