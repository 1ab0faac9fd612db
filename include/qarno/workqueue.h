/*
 * Workqueues: functions ("work items") run later in process context by
 * kernel threads, the workers. Workers belong to four shared pools (normal
 * and high priority, for the processor and for unbound work), and each
 * workqueue feeds one of them. An item is queued at most once at a time:
 * the pending bit of its data word is the claim, held from queueing until
 * its function is about to run.
 *
 * Locks: [a] atomic, [Q] interrupt masking (items may be queued from
 * interrupts).
 */
#pragma once

#include <qarno/list.h>
#include <qarno/timer.h>
#include <qarno/types.h>

struct lock_class_key;
struct task_struct;
struct work_item;
struct workqueue;

typedef void (*work_func_t)(work_item *work);

/*
 * The data word. While the item is queued (WORK_STRUCT_PWQ) bits 8..31 are
 * the address of its link record; off queue they hold the canceling bit
 * and, from bit 9, the identifier of the pool it last ran in.
 */
constexpr unsigned long WORK_STRUCT_PENDING_BIT = 0; /* claimed, not yet running */
constexpr unsigned long WORK_STRUCT_DELAYED_BIT = 1; /* over the active limit, on the delayed list */
constexpr unsigned long WORK_STRUCT_PWQ_BIT = 2;     /* queued: the word holds the link record */
constexpr unsigned long WORK_STRUCT_LINKED_BIT = 3;  /* the next item must run right after this one */
constexpr unsigned long WORK_STRUCT_PENDING = 1ul << WORK_STRUCT_PENDING_BIT;
constexpr unsigned long WORK_STRUCT_DELAYED = 1ul << WORK_STRUCT_DELAYED_BIT;
constexpr unsigned long WORK_STRUCT_PWQ = 1ul << WORK_STRUCT_PWQ_BIT;
constexpr unsigned long WORK_STRUCT_LINKED = 1ul << WORK_STRUCT_LINKED_BIT;
constexpr int WORK_STRUCT_COLOR_SHIFT = 4;
constexpr int WORK_STRUCT_COLOR_BITS = 4;
constexpr int WORK_STRUCT_FLAG_BITS = 8;
constexpr int WORK_NR_COLORS = 15; /* flush colours 0..14 */
constexpr int WORK_NO_COLOR = 15;  /* barriers: never counted */
constexpr unsigned long WORK_STRUCT_WQ_DATA_MASK = ~((1ul << WORK_STRUCT_FLAG_BITS) - 1);
constexpr unsigned long WORK_OFFQ_CANCELING = 0x100;
constexpr int WORK_OFFQ_POOL_SHIFT = 9;
constexpr unsigned long WORK_OFFQ_POOL_NONE = 0x7fffff;
constexpr unsigned long WORK_STRUCT_NO_POOL = WORK_OFFQ_POOL_NONE << WORK_OFFQ_POOL_SHIFT;
static_assert(WORK_STRUCT_NO_POOL == 0xfffffe00);

/* Processor arguments: the processor, or any processor (the current one for bound workqueues). */
constexpr int WORK_CPU_UNBOUND = 1;

struct work_item {
	unsigned long data; /* [a] the word above */
	list_head entry;    /* [Q] on a work, delayed or scheduled list; empty when on none */
	work_func_t func;
};
static_assert(sizeof(work_item) == 16 && __builtin_offsetof(work_item, entry) == 4 &&
	      __builtin_offsetof(work_item, func) == 12);

struct delayed_work {
	work_item work;
	timer_list timer; /* interrupt-safe; delayed_work_timer_fn with this record */
	workqueue *wq;    /* [Q] where the timer queues the item */
	int cpu;          /* [Q] 0 or WORK_CPU_UNBOUND */
};

/* The item execute_in_process_context queues when it cannot run the function at once. */
struct execute_work {
	work_item work;
};

#define __WORK_INITIALIZER(n, f) { WORK_STRUCT_NO_POOL, LIST_HEAD_INIT((n).entry), (f) }
#define DECLARE_WORK(n, f) work_item n = __WORK_INITIALIZER(n, f)

void delayed_work_timer_fn(unsigned long data);

inline void INIT_WORK(work_item *work, work_func_t func)
{
	work->data = WORK_STRUCT_NO_POOL;
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

inline void init_delayed_work_timer(delayed_work *dwork, work_func_t func, unsigned timer_flags)
{
	INIT_WORK(&dwork->work, func);
	init_timer_key(&dwork->timer, TIMER_IRQSAFE | timer_flags, nullptr, nullptr);
	dwork->timer.function = delayed_work_timer_fn;
	dwork->timer.data = reinterpret_cast<unsigned long>(dwork);
}

inline void INIT_DELAYED_WORK(delayed_work *dwork, work_func_t func) { init_delayed_work_timer(dwork, func, 0); }
/* An item whose timer need not wake an idle processor. */
inline void INIT_DEFERRABLE_WORK(delayed_work *dwork, work_func_t func)
{
	init_delayed_work_timer(dwork, func, TIMER_DEFERRABLE);
}

inline delayed_work *to_delayed_work(work_item *work) { return container_of(work, delayed_work, work); }
inline bool work_pending(const work_item *work) { return __atomic_load_n(&work->data, __ATOMIC_RELAXED) & WORK_STRUCT_PENDING; }
inline bool delayed_work_pending(const delayed_work *dwork) { return work_pending(&dwork->work); }

/* Workqueue flags. */
constexpr unsigned int WQ_UNBOUND = 0x2;        /* served by the unbound pools */
constexpr unsigned int WQ_FREEZABLE = 0x4;
constexpr unsigned int WQ_MEM_RECLAIM = 0x8;    /* has a rescuer thread */
constexpr unsigned int WQ_HIGHPRI = 0x10;       /* served by a high-priority pool */
constexpr unsigned int WQ_CPU_INTENSIVE = 0x20; /* its items stay out of concurrency management */
constexpr unsigned int WQ_DRAINING = 0x40;      /* internal: only chained items are accepted */
constexpr unsigned int WQ_RESCUER = 0x80;       /* internal */

constexpr int WQ_MAX_ACTIVE = 512;
constexpr int WQ_DFL_ACTIVE = WQ_MAX_ACTIVE / 2;

/*
 * A workqueue named by the format; active limit 0 means 256, others are
 * clamped into 1..512 with a warning. The key and lock name are ignored.
 * NULL when memory or the rescuer thread cannot be had.
 */
workqueue *__alloc_workqueue_key(const char *fmt, unsigned int flags, int max_active, lock_class_key *key,
				 const char *lock_name, ...) __printf(1, 6);
#define alloc_workqueue(fmt, flags, max_active, ...) \
	__alloc_workqueue_key(fmt, flags, max_active, nullptr, nullptr, ##__VA_ARGS__)
/* Drains the workqueue, then frees it. Process context. */
void destroy_workqueue(workqueue *wq);
void workqueue_set_max_active(workqueue *wq, int max_active);
/* Whether items of the workqueue wait on its delayed list (over the active limit). */
bool workqueue_congested(int cpu, workqueue *wq);
/* Whether the system workqueues exist. */
bool keventd_up();

/* Queueing: true if the item was queued, false if it was already pending (or refused). Any context. */
bool queue_work_on(int cpu, workqueue *wq, work_item *work);
inline bool queue_work(workqueue *wq, work_item *work) { return queue_work_on(WORK_CPU_UNBOUND, wq, work); }
bool queue_delayed_work_on(int cpu, workqueue *wq, delayed_work *dwork, unsigned long delay);
inline bool queue_delayed_work(workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
/* Queues the item, or moves its timer, to run delay jiffies from now: true if it was pending. */
bool mod_delayed_work_on(int cpu, workqueue *wq, delayed_work *dwork, unsigned long delay);
inline bool mod_delayed_work(workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

extern workqueue *system_wq, *system_highpri_wq, *system_long_wq, *system_unbound_wq, *system_freezable_wq;

inline bool schedule_work(work_item *work) { return queue_work(system_wq, work); }
inline bool schedule_work_on(int cpu, work_item *work) { return queue_work_on(cpu, system_wq, work); }
inline bool schedule_delayed_work(delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}
inline bool schedule_delayed_work_on(int cpu, delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(cpu, system_wq, dwork, delay);
}

/* Waiting; process context. */
/* Returns once every item queued before the call has finished. */
void flush_workqueue(workqueue *wq);
inline void flush_scheduled_work() { flush_workqueue(system_wq); }
/* Flushes until nothing is active or delayed, accepting meanwhile only items queued by its own items. */
void drain_workqueue(workqueue *wq);
/* Waits for the item's last queueing to finish running: true if it waited. */
bool flush_work(work_item *work);
/* As flush_work, queueing the item at once if its timer was pending. */
bool flush_delayed_work(delayed_work *dwork);

/* Cancelling: true if the item was pending. The _sync forms also wait for a running instance. */
bool cancel_work_sync(work_item *work);
bool cancel_delayed_work_sync(delayed_work *dwork);
bool cancel_delayed_work(delayed_work *dwork);

constexpr unsigned int WORK_BUSY_PENDING = 1;
constexpr unsigned int WORK_BUSY_RUNNING = 2;
unsigned int work_busy(work_item *work);

/* Runs func as an item of system_wq and waits for it: 0, or -ENOMEM. */
int schedule_on_each_cpu(work_func_t func);
/* Calls fn(&ew->work) now in process context (0), else queues it on system_wq (1). */
int execute_in_process_context(work_func_t fn, execute_work *ew);

/* The function of the item the current task runs as a worker, or NULL. */
work_func_t current_work_func();

/* Start-up: the pools, one worker each, and the system workqueues. */
int init_workqueues();

/* What the scheduler tells the workqueues about their workers (task flag PF_WQ_WORKER). */
/* A worker task woke on cpu; interrupts off, the runqueue held. */
void wq_worker_waking_up(task_struct *task, unsigned int cpu);
/* A worker task goes to sleep on cpu: a worker to wake in its place, or NULL. */
task_struct *wq_worker_sleeping(task_struct *task, unsigned int cpu);
