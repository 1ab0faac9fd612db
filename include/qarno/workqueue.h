/*
 * Workqueues: work items run later, in process context, by worker
 * threads. An item is claimed for queueing by setting its pending bit,
 * which stays set until a worker is about to run it: an item is queued at
 * most once at a time, and queueing it again while it runs queues it anew.
 *
 * Locks: [Q] interrupt masking for every list; [a] the data word's pending
 * bit is set atomically. Queueing may be done from any context.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/timer.h>

struct task_struct;
struct work_struct;
struct workqueue;

using work_func_t = void (*)(work_struct *work);

/* The data word: bit 0 pending; off queue, no pool and nothing set is 0xfffffe00. */
constexpr unsigned long WORK_STRUCT_PENDING = 1ul << 0;
constexpr unsigned long WORK_STRUCT_NO_POOL = 0xfffffe00ul;

/* Embedded in its owner, set up in place with INIT_WORK. */
struct work_struct {
	unsigned long data; /* [a] pending bit, [Q] the rest */
	list_head entry;    /* [Q] points to itself when off every list */
	work_func_t func;
};
static_assert(sizeof(work_struct) == 16 && __builtin_offsetof(work_struct, func) == 12, "work_struct layout");

/* An item queued when its interrupt-safe timer expires. */
struct delayed_work {
	work_struct work;
	timer_list timer;  /* delayed_work_timer_fn, data: this record */
	workqueue *wq;     /* target, recorded when the timer is armed */
	int cpu;           /* 0, or WORK_CPU_UNBOUND */
};
static_assert(sizeof(delayed_work) == 52 && __builtin_offsetof(delayed_work, wq) == 44, "delayed_work layout");

/* The processor argument meaning "any". */
constexpr int WORK_CPU_UNBOUND = 1;

inline void INIT_WORK(work_struct *work, work_func_t func)
{
	work->data = WORK_STRUCT_NO_POOL;
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

/* Timer function of every delayed_work: queues the item where the arming recorded. */
void delayed_work_timer_fn(unsigned long data);

inline void INIT_DELAYED_WORK(delayed_work *dwork, work_func_t func)
{
	INIT_WORK(&dwork->work, func);
	init_timer_key(&dwork->timer, TIMER_IRQSAFE, nullptr, nullptr);
	dwork->timer.function = delayed_work_timer_fn;
	dwork->timer.data = reinterpret_cast<unsigned long>(dwork);
}

/* Runs func on every processor through a work item and waits for it: 0 or -ENOMEM. */
int schedule_on_each_cpu(work_func_t func);

/* "events" and "events_unbound". */
extern workqueue *system_wq, *system_unbound_wq;

/* 1 if the item was queued, 0 if it was pending already. */
bool queue_work_on(int cpu, workqueue *wq, work_struct *work);
inline bool queue_work(workqueue *wq, work_struct *work) { return queue_work_on(WORK_CPU_UNBOUND, wq, work); }
inline bool schedule_work(work_struct *work) { return queue_work(system_wq, work); }
/* As queue_work_on, delay jiffies from now (0: at once, without the timer). */
bool queue_delayed_work_on(int cpu, workqueue *wq, delayed_work *dwork, unsigned long delay);
inline bool queue_delayed_work(workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
inline bool schedule_delayed_work(delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}

/* The function of the item the current task runs as a worker, or NULL. */
work_func_t current_work_func();

/* A worker task woke on cpu; interrupts off, the runqueue held. */
void wq_worker_waking_up(task_struct *task, unsigned int cpu);
/* A worker task goes to sleep on cpu: a worker to wake in its place, or NULL. */
task_struct *wq_worker_sleeping(task_struct *task, unsigned int cpu);
