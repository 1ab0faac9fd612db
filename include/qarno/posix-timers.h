/*
 * POSIX clocks and per-process POSIX timers (kernel/posix-timers.cpp).
 * Every clock id resolves to a k_clock of operations; the system calls
 * validate, copy user records and dispatch. Ids 0..15 index the clock
 * table, negative ids are the CPU-time clocks of a process or thread.
 *
 * Locks: one processor; a timer looked up by id is used with interrupts
 * masked, which keeps its hrtimer callback out.
 */
#pragma once

#include <qarno/alarmtimer.h>
#include <qarno/hrtimer.h>
#include <qarno/list.h>
#include <qarno/rcupdate.h>
#include <qarno/time.h>

struct group_signal_struct;
struct pid;
struct restart_block;
struct sigqueue;
struct siginfo;
struct task_struct;

struct itimerspec {
	timespec it_interval; /* 0: one-shot */
	timespec it_value;    /* 0: disarmed */
};
static_assert(sizeof(itimerspec) == 16 && __builtin_offsetof(itimerspec, it_value) == 8);

/* The user's sigevent: the first 16 of its 64 bytes mean something. */
struct sigevent {
	int sigev_value;
	int sigev_signo;
	int sigev_notify;
	int sigev_notify_thread_id;
	int _pad[12];
};
static_assert(sizeof(sigevent) == 64 && __builtin_offsetof(sigevent, sigev_notify_thread_id) == 12);

constexpr int SIGEV_SIGNAL = 0, SIGEV_NONE = 1, SIGEV_THREAD = 2, SIGEV_THREAD_ID = 4;
constexpr int TIMER_ABSTIME = 1;
/* timer_set and timer_del: the callback is running, unmask and try again. */
constexpr int TIMER_RETRY = 1;

constexpr int CLOCK_PROCESS_CPUTIME_ID = 2, CLOCK_THREAD_CPUTIME_ID = 3, CLOCK_MONOTONIC_RAW = 4,
	      CLOCK_REALTIME_COARSE = 5, CLOCK_MONOTONIC_COARSE = 6, CLOCK_REALTIME_ALARM = 8,
	      CLOCK_BOOTTIME_ALARM = 9;
/* Low three bits of a negative id naming a file-descriptor clock. */
constexpr int CLOCKFD = 3, CLOCKFD_MASK = 7;

struct k_itimer {
	list_head list; /* in the process's posix_timers */
	int it_clock;
	int it_id;
	int it_overrun;         /* since the last delivery; -1 when none */
	int it_overrun_last;    /* reported with the last delivered signal */
	int it_requeue_pending; /* bit 0: re-arm waits for delivery; +2 per setting */
	int it_sigev_notify;
	group_signal_struct *it_signal; /* owner; NULL once deleted */
	pid *it_pid;                    /* counted: the signal's target */
	sigqueue *sigq;
	task_struct *it_process; /* a CPU-clock sleep's sleeper, woken at expiry (no sigq) */
	union {
		struct {
			hrtimer timer;
			ktime_t interval;
		} real;
		/* On a CPU-time clock: samples are ticks, or ns for the run-time kind. */
		struct {
			list_head entry;    /* in a task's or group's cpu_timers, by expiry */
			u64 expires;        /* 0: not armed; once the task is gone, what was left */
			u64 incr;           /* 0: one-shot */
			task_struct *task;  /* counted; null once gone */
			int firing;         /* 1 on the tick's firing list; -1 set meanwhile */
		} cpu;
		/* On an alarm clock (never armed: those clocks refuse timers). */
		struct {
			::alarm alarmtimer;
			ktime_t interval;
		} alarm;
	} it;
	rcu_callback rcu;
};

struct k_clock {
	int (*clock_getres)(int which_clock, timespec *tp);
	int (*clock_set)(int which_clock, const timespec *tp);
	int (*clock_get)(int which_clock, timespec *tp);
	int (*clock_adj)(int which_clock, timex *tx);
	int (*timer_create)(k_itimer *timer);
	int (*nsleep)(int which_clock, int flags, timespec *tp, timespec *rmtp);
	long (*nsleep_restart)(restart_block *restart);
	int (*timer_set)(k_itimer *timr, int flags, itimerspec *new_setting, itimerspec *old_setting);
	int (*timer_del)(k_itimer *timr);
	void (*timer_get)(k_itimer *timr, itimerspec *cur_setting);
};

/* The CPU-time clocks and the file-descriptor clocks negative ids resolve to. */
extern k_clock clock_posix_cpu;
extern k_clock clock_posix_dynamic;

void posix_timers_register_clock(int clock_id, const k_clock *new_clock);
/* overrun + n, saturating at the largest int. */
int add_overrun(int overrun, u64 n);
/* 1 when the target ignored the signal, else 0. */
int posix_timer_event(k_itimer *timr, int si_private);
/* Signal dequeueing's call for a timer signal with a private word. */
void do_schedule_next_timer(siginfo *info);
/* All the group's timers, at exit and exec. */
void exit_itimers(group_signal_struct *sig);
long clock_nanosleep_restart(restart_block *restart);
/* The CPU-time clocks' re-arm on delivery. */
void posix_cpu_timer_schedule(k_itimer *timer);
/* A thread's, and a whole group's last thread's, CPU timers detached at release: their expiries made relative. */
void posix_cpu_timers_exit(task_struct *tsk);
void posix_cpu_timers_exit_group(task_struct *tsk);

/* A negative clock id: bits 0-1 the kind, bit 2 a thread clock, above it the complement of the pid (0: the caller). */
constexpr int CPUCLOCK_SCHED = 2, CPUCLOCK_MAX = 3, CPUCLOCK_PERTHREAD_MASK = 4, CPUCLOCK_CLOCK_MASK = 3;
constexpr int cpuclock_pid(int clock) { return ~(clock >> 3); }
constexpr bool cpuclock_perthread(int clock) { return clock & CPUCLOCK_PERTHREAD_MASK; }
constexpr int cpuclock_which(int clock) { return clock & CPUCLOCK_CLOCK_MASK; }
constexpr int make_process_cpuclock(int pid, int kind) { return (int)((unsigned)~pid << 3) | kind; }
constexpr int make_thread_cpuclock(int tid, int kind) { return make_process_cpuclock(tid, kind) | CPUCLOCK_PERTHREAD_MASK; }

long sys_timer_create(int which_clock, sigevent *timer_event_spec, int *created_timer_id);
long sys_timer_settime(int timer_id, int flags, const itimerspec *new_setting, itimerspec *old_setting);
long sys_timer_gettime(int timer_id, itimerspec *setting);
long sys_timer_getoverrun(int timer_id);
long sys_timer_delete(int timer_id);
long sys_clock_settime(int which_clock, const timespec *tp);
long sys_clock_gettime(int which_clock, timespec *tp);
long sys_clock_getres(int which_clock, timespec *tp);
long sys_clock_nanosleep(int which_clock, int flags, const timespec *rqtp, timespec *rmtp);
long sys_clock_adjtime(int which_clock, timex *utx);
