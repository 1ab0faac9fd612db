/*
 * The scheduler as the rest of the kernel uses it: waking tasks, admitting
 * new ones, the tick, priorities and policies, the rescheduling points and
 * the scheduler clock. Every call may come with interrupts masked unless
 * its comment says otherwise.
 */
#pragma once

#include <qarno/types.h>

struct task_struct;

/* In the preemption count: __schedule runs on behalf of a preemption point. */
constexpr u32 PREEMPT_ACTIVE = 0x10000000;
/* Task flag: frozen (not counted as uninterruptible load). */
constexpr unsigned int PF_FROZEN = 0x10000;

/* The user-visible policy parameter. */
struct sched_param {
	int sched_priority;
};

/* Wake flags: the waker is about to sleep (a hint for the preemption check); a new task. */
constexpr int WF_SYNC = 1;
constexpr int WF_FORK = 2;

/* 1 if woken, 0 if the task's state had no bit of state. */
int try_to_wake_up(task_struct *p, unsigned int state, int wake_flags);
int wake_up_process(task_struct *p);
int wake_up_state(task_struct *p, unsigned int state);

/* Fork: prepare the copied record, then queue it for the first time. */
void sched_fork(task_struct *p);
void wake_up_new_task(task_struct *p);
void finish_task_switch(task_struct *prev);

/* Once per tick, interrupts masked. */
void scheduler_tick();

void set_user_nice(task_struct *p, long nice);
int task_nice(const task_struct *p);
int task_prio(const task_struct *p);
int can_nice(const task_struct *p, int nice);
void rt_mutex_setprio(task_struct *p, int prio);

/* 0 or -EINVAL / -EPERM / the security hook's error. Not from interrupt context. */
int __sched_setscheduler(task_struct *p, int policy, const sched_param *param, bool user);
int sched_setscheduler(task_struct *p, int policy, const sched_param *param);
int sched_setscheduler_nocheck(task_struct *p, int policy, const sched_param *param);
/* The setting calls' common half: pid 0 the caller, policy -1 keeps the task's. */
long do_sched_setscheduler(int pid, int policy, sched_param *param);
/* Processor masks of the task with that pid (0: the caller): 0 or an error. */
struct cpumask;
long sched_setaffinity(int pid, const cpumask *in_mask);
long sched_getaffinity(int pid, cpumask *mask);
void sched_set_stop_task(int cpu, task_struct *stop);
unsigned long get_parent_ip(unsigned long addr);

/* The scheduler proper. */
void __schedule();
void schedule_preempt_disabled();
int _cond_resched();
int __cond_resched_lock(void *lock);
/* _cond_resched for code with bottom halves disabled (which stay disabled); traps outside such code. */
int __cond_resched_softirq();
void yield();
bool yield_to(task_struct *p, bool preempt);
void io_schedule();
long io_schedule_timeout(long timeout);
struct notifier_block;
void register_task_migration_notifier(notifier_block *n);
void __schedule_bug(task_struct *prev);

/* Runs func(info) at once with interrupts masked, then restores the caller's masking; 0. */
int smp_call_function_single(int cpu, void (*func)(void *info), void *info, int wait);

/* The Ctrl-Alt-Del restart work: shuts down and restarts the machine. */
struct work_item;
__attribute__((noreturn)) void deferred_cad(work_item *work);

/* Boot: sched_init once with interrupts off; the idle task's set-up. */
void sched_init();
void sched_init_smp();
void init_idle(task_struct *idle, int cpu);
void init_idle_bootup_task(task_struct *idle);
extern int scheduler_running;

/* Diagnostics through the log. */
void sched_show_task(task_struct *p);
void show_state_filter(unsigned long state_filter);
void dump_cpu_task(int cpu);

/* The scheduler clock (ns, 1 ms steps); 0 until sched_clock_init. */
extern int sched_clock_running;
u64 sched_clock();
void sched_clock_init();
u64 sched_clock_cpu(int cpu);
u64 cpu_clock(int cpu);
u64 local_clock();
