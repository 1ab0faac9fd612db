/*
 * The scheduler's internals: the one run queue, its fair and real-time
 * queues, and the operation table every class fills.
 *
 * Locks: the run queue and every task's scheduling fields are covered by
 * masking interrupts (the run-queue lock on this one processor); the
 * real-time period timer runs with interrupts masked too.
 */
#pragma once

#include <qarno/bitops.h>
#include <qarno/hrtimer.h>
#include <qarno/ktime.h>
#include <qarno/sched.h>
#include <qarno/sched/entity.h>
#include <qarno/sched/core.h>
#include <qarno/list.h>
#include <qarno/rbtree.h>
#include <qarno/types.h>

struct mm_struct;

/* Enqueue flags, dequeue flags (the wake flags are in qarno/sched/core.h). */
constexpr int ENQUEUE_WAKEUP = 1;
constexpr int ENQUEUE_HEAD = 2;
constexpr int DEQUEUE_SLEEP = 1;

constexpr u64 RUNTIME_INF = ~0ull;
constexpr u32 NICE_0_LOAD = 1024;
constexpr u32 WEIGHT_IDLEPRIO = 3;
constexpr u32 WMULT_IDLEPRIO = 0x55555555;

extern const int prio_to_weight[40];
extern const u32 prio_to_wmult[40];

struct cfs_rq {
	load_weight load;
	u32 nr_running;   /* queued entities, the running one included */
	u32 h_nr_running; /* queued fair tasks; equals nr_running (one flat level) */
	u64 min_vruntime; /* only grows */
	rb_root tasks_timeline;
	rb_node *rb_leftmost;
	sched_entity *curr, *next, *last, *skip; /* curr is not in the tree */
};

struct rt_rq {
	u32 bitmap[4];        /* bit i: queue[i] not empty; bit 100 always set */
	list_head queue[100]; /* FIFO per priority */
	u32 rt_nr_running;
	u32 rt_throttled;
	u64 rt_time;    /* ns run in this period */
	u64 rt_runtime; /* ns allowed per period; RUNTIME_INF: no limit */
};

struct rt_bandwidth {
	ktime_t rt_period;
	u64 rt_runtime; /* ns; RUNTIME_INF: no limit */
	hrtimer rt_period_timer; /* monotonic, relative; sched_rt_period_timer */
};

struct rq {
	u32 nr_running;
	u32 cpu_load[5];
	u32 last_load_update_tick;
	s32 skip_clock_update;
	load_weight load;
	u32 nr_load_updates;
	u64 nr_switches;
	cfs_rq cfs;
	rt_rq rt;
	u32 nr_uninterruptible;
	task_struct *curr, *idle, *stop;
	mm_struct *prev_mm;
	u64 clock;         /* ns */
	u64 clock_task;    /* ns; the classes measure run time with it */
	u64 clock_jiffies; /* jiffies_64 when clock was last read from the running scheduler clock */
	s32 nr_iowait;  /* changed with interrupts masked */
	u32 calc_load_update;
	s32 calc_load_active;
};

/*
 * A class's operations, in slot order. A null slot: the class does not
 * support it. Every operation is called with interrupts masked.
 */
struct sched_class {
	const sched_class *next;
	void (*enqueue_task)(rq *rq, task_struct *p, int flags);
	void (*dequeue_task)(rq *rq, task_struct *p, int flags);
	void (*yield_task)(rq *rq);
	bool (*yield_to_task)(rq *rq, task_struct *p, bool preempt);
	void (*check_preempt_curr)(rq *rq, task_struct *p, int flags);
	task_struct *(*pick_next_task)(rq *rq);
	void (*put_prev_task)(rq *rq, task_struct *p);
	void (*set_curr_task)(rq *rq);
	void (*task_tick)(rq *rq, task_struct *p, int queued);
	void (*task_fork)(task_struct *p);
	void (*switched_from)(rq *rq, task_struct *p);
	void (*switched_to)(rq *rq, task_struct *p);
	void (*prio_changed)(rq *rq, task_struct *p, int oldprio);
	unsigned int (*get_rr_interval)(rq *rq, task_struct *p);
};
static_assert(__builtin_offsetof(sched_class, get_rr_interval) == 14 * sizeof(void *));

extern const sched_class stop_sched_class, rt_sched_class, fair_sched_class, idle_sched_class;
#define sched_class_highest (&stop_sched_class)
#define for_each_class(c) for (const sched_class *c = sched_class_highest; c; c = c->next)

extern rq runqueues;
inline rq *this_rq() { return &runqueues; }
inline rq *task_rq(task_struct *) { return &runqueues; }

/* Real-time bandwidth and tunables. */
extern rt_bandwidth def_rt_bandwidth;
extern int sysctl_sched_rt_period;  /* us */
extern int sysctl_sched_rt_runtime; /* us; negative: no limit */
extern int sched_rr_timeslice;      /* ticks */

/* Load average: ticks between samples, the next average's due time, the tick's sampling step. */
constexpr u32 LOAD_FREQ = 5001;
extern unsigned long calc_load_update;
void calc_load_account_active(rq *this_rq);

/* Fair tunables (ns). */
extern unsigned int sysctl_sched_latency, normalized_sysctl_sched_latency;
extern unsigned int sysctl_sched_min_granularity, normalized_sysctl_sched_min_granularity;
extern unsigned int sysctl_sched_wakeup_granularity, normalized_sysctl_sched_wakeup_granularity;
extern unsigned int sysctl_sched_child_runs_first;
extern const unsigned int sysctl_sched_features;
extern int scheduler_running;

/* Core primitives (interrupts masked). */
void update_rq_clock(rq *rq);
void enqueue_task(rq *rq, task_struct *p, int flags);
void dequeue_task(rq *rq, task_struct *p, int flags);
void activate_task(rq *rq, task_struct *p, int flags);
void deactivate_task(rq *rq, task_struct *p, int flags);
void resched_task(task_struct *p);
void check_preempt_curr(rq *rq, task_struct *p, int flags);
int task_curr(const task_struct *p);
void set_load_weight(task_struct *p);

/* Class set-up. */
void init_cfs_rq(cfs_rq *cfs_rq);
void init_rt_rq(rt_rq *rt_rq, rq *rq);
void init_rt_bandwidth(rt_bandwidth *rt_b, u64 period, u64 runtime);
void sched_init_granularity();
void init_sched_fair_class();
/* Task groups do not exist (one flat level): these stubs only keep the entry points. */
struct task_group;
void init_cfs_bandwidth();
int alloc_fair_sched_group(task_group *tg, task_group *parent);
void free_fair_sched_group(task_group *tg);
void unregister_fair_sched_group(task_group *tg, int cpu);
int alloc_rt_sched_group(task_group *tg, task_group *parent);
void free_rt_sched_group(task_group *tg);
sched_entity *__pick_first_entity(cfs_rq *cfs_rq);
unsigned long calc_delta_mine(unsigned long delta_exec, unsigned long weight, load_weight *lw);
u64 sched_slice(cfs_rq *cfs_rq, sched_entity *se);

/* The real-time period timer's function: restarts while the periods stay busy. */
hrtimer_restart sched_rt_period_timer(hrtimer *timer);
/* Arms timer at the next whole period past its clock's time (absolute). */
void start_bandwidth_timer(hrtimer *period_timer, ktime_t period);
bool rt_bandwidth_enabled();
extern bool rt_throttling_reported;

inline bool rt_prio(int prio) { return prio < MAX_RT_PRIO; }
inline bool rt_policy(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }

/* Services of other subsystems: RCU and resource limits. */
void rcu_sched_qs(int cpu);
/* Soft and hard limits of the task's resource limit resource. */
unsigned long task_rlimit(const task_struct *p, unsigned int resource);
unsigned long task_rlimit_max(const task_struct *p, unsigned int resource);

inline bool test_tsk_need_resched(task_struct *p)
{
	return test_bit(TIF_NEED_RESCHED, &task_thread_info(p)->flags);
}
