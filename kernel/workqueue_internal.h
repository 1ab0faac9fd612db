/*
 * The workqueues' records: pools, link records, workers and workqueues.
 *
 * Locks: [I] set up at creation, [a] atomic, [Q] interrupt masking (the
 * pool lock on one processor), [F] the workqueue's flush_mutex, [M] the
 * pool's manager (POOL_MANAGING and assoc_mutex).
 */
#pragma once

#include <qarno/idr.h>
#include <qarno/completion.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/timer.h>
#include <qarno/workqueue.h>

/* Pool flags. */
constexpr unsigned int POOL_MANAGE_WORKERS = 0x1; /* the idle timer asks for culling */
constexpr unsigned int POOL_MANAGING = 0x2;       /* a worker holds the manager role */
constexpr unsigned int POOL_DISASSOCIATED = 0x4;  /* workers not bound to the processor */
constexpr unsigned int POOL_FREEZING = 0x8;       /* nothing sets it on this system */

/* Worker flags; the not-running ones take a worker out of concurrency management. */
constexpr unsigned int WORKER_STARTED = 0x1;
constexpr unsigned int WORKER_DIE = 0x2;
constexpr unsigned int WORKER_IDLE = 0x4;
constexpr unsigned int WORKER_PREP = 0x8;
constexpr unsigned int WORKER_CPU_INTENSIVE = 0x40;
constexpr unsigned int WORKER_UNBOUND = 0x80;
constexpr unsigned int WORKER_NOT_RUNNING = WORKER_PREP | WORKER_CPU_INTENSIVE | WORKER_UNBOUND;
static_assert(WORKER_NOT_RUNNING == 0xc8);

constexpr int NR_STD_WORKER_POOLS = 2; /* normal, high priority */
constexpr int BUSY_WORKER_HASH_ORDER = 6;
constexpr int BUSY_WORKER_HASH_SIZE = 1 << BUSY_WORKER_HASH_ORDER;

constexpr unsigned long IDLE_WORKER_TIMEOUT = 300000; /* jiffies: five minutes */
constexpr int MAX_IDLE_WORKERS_RATIO = 4;
constexpr unsigned long MAYDAY_INITIAL_TIMEOUT = 10;
constexpr unsigned long MAYDAY_INTERVAL = 100;
constexpr unsigned long CREATE_COOLDOWN = 1000;
constexpr long HIGHPRI_NICE_LEVEL = -20;
constexpr long RESCUER_NICE_LEVEL = -20;

struct worker;

struct worker_pool {
	int cpu;                                    /* [I] 0, or WORK_CPU_UNBOUND */
	int id;                                     /* [I] */
	unsigned int flags;                         /* [Q] POOL_* */
	list_head worklist;                         /* [Q] items ready to run, in order */
	int nr_workers;                             /* [Q] */
	int nr_idle;                                /* [Q] */
	list_head idle_list;                        /* [Q] most recently idle first */
	timer_list idle_timer;                      /* deferrable: idle_worker_timeout */
	timer_list mayday_timer;                    /* pool_mayday_timeout */
	list_head busy_hash[BUSY_WORKER_HASH_SIZE]; /* [Q] workers running an item, by its address */
	mutex assoc_mutex;                          /* held by the manager */
	ida worker_ida;                             /* [Q] the workers' identifiers */
	int nr_running;                             /* [a] workers counted as running */
};

/* The link between a workqueue and its pool; aligned so that its address leaves the data word's flag bits free. */
struct alignas(1 << WORK_STRUCT_FLAG_BITS) pool_workqueue {
	worker_pool *pool;                 /* [I] */
	workqueue *wq;                     /* [I] */
	int work_color;                    /* [Q] */
	int flush_color;                   /* [Q] -1 when not being flushed */
	int nr_in_flight[WORK_NR_COLORS];  /* [Q] queued or running items per colour */
	int nr_active;                     /* [Q] on the pool's work list or running */
	int max_active;                    /* [Q] */
	list_head delayed_works;           /* [Q] over the limit, in queueing order */
};
static_assert(sizeof(pool_workqueue) == 256);

struct worker {
	list_head entry;             /* [Q] idle list while idle, busy hash while running an item */
	work_item *current_work;     /* [Q] */
	work_func_t current_func;    /* [Q] */
	pool_workqueue *current_pwq; /* [Q] */
	list_head scheduled;         /* [Q] items to run next: linked runs, collisions, rescued items */
	task_struct *task;           /* [I] */
	worker_pool *pool;           /* [I]; a rescuer's is the pool it serves now */
	unsigned long last_active;   /* [Q] jiffies when it last went idle */
	unsigned int flags;          /* [Q] WORKER_*; the not-running ones changed by the worker itself */
	int id;                      /* [I] within the pool */
	work_item rebind_work;       /* for a processor coming back; never queued here */
	workqueue *rescue_wq;        /* [I] rescuers only */
};

struct wq_flusher {
	list_head list;  /* [F] */
	int flush_color; /* [F] */
	completion done;
};

struct workqueue {
	unsigned int flags;                  /* [Q] WQ_* */
	pool_workqueue *pwq;                 /* [I] the one processor's link record */
	void *pwq_block;                     /* [I] the allocation pwq is aligned in */
	list_head list;                      /* [Q] on workqueues */
	mutex flush_mutex;
	int work_color;                      /* [F] given to newly queued items */
	int flush_color;                     /* [F] the oldest colour still being flushed */
	int nr_pwqs_to_flush;                /* [a] */
	wq_flusher *first_flusher;           /* [F] */
	list_head flusher_queue;             /* [F] */
	list_head flusher_overflow;          /* [F] flushers waiting for a free colour */
	unsigned long mayday_mask;           /* [a] bit 0: the rescuer is asked for */
	worker *rescuer;                     /* [I] WQ_RESCUER only */
	int nr_drainers;                     /* [Q] */
	int saved_max_active;                /* [Q] */
	char name[];                         /* [I] */
};

extern worker_pool cpu_std_worker_pools[NR_STD_WORKER_POOLS];
extern worker_pool unbound_std_worker_pools[NR_STD_WORKER_POOLS];
/* Every workqueue, newest first. */
extern list_head workqueues;

/* The pool the item is queued in or last ran in, or NULL. */
worker_pool *get_work_pool(work_item *work);
/* Timer functions: data is the pool. */
void idle_worker_timeout(unsigned long data);
void pool_mayday_timeout(unsigned long data);
