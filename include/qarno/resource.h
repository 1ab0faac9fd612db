/*
 * The user records of resource limits, usage and process times, and the
 * calls that fill them (kernel/sys_rlimit.cpp, kernel/sys_usage.cpp).
 */
#pragma once

#include <qarno/sched.h>
#include <qarno/time.h>

struct rlimit64 {
	u64 rlim_cur, rlim_max;
};
static_assert(sizeof(rlimit64) == 16);

/* Clock ticks: user, system, waited-for children's user and system. */
struct tms {
	long tms_utime, tms_stime, tms_cutime, tms_cstime;
};
static_assert(sizeof(tms) == 16);

constexpr int RUSAGE_SELF = 0, RUSAGE_CHILDREN = -1, RUSAGE_THREAD = 1, RUSAGE_BOTH = -2;

struct rusage {
	timeval ru_utime, ru_stime;
	unsigned long ru_maxrss; /* KB */
	unsigned long ru_ixrss, ru_idrss, ru_isrss, ru_minflt, ru_majflt, ru_nswap, ru_inblock, ru_oublock;
	unsigned long ru_msgsnd, ru_msgrcv, ru_nsignals, ru_nvcsw, ru_nivcsw;
};
static_assert(sizeof(rusage) == 72 && __builtin_offsetof(rusage, ru_maxrss) == 16 &&
	      __builtin_offsetof(rusage, ru_nivcsw) == 68);

/*
 * The limit of resource for tsk: the old value out and the new one in,
 * either may be absent; 0 or the error (checks as setrlimit makes them).
 */
int do_prlimit(task_struct *tsk, unsigned int resource, rlimit *new_rlim, rlimit *old_rlim);
/* Usage of p (RUSAGE_*: itself, its children, both, or the calling thread). */
void k_getrusage(task_struct *p, int who, rusage *r);
/* The same to a user address: 0 or -EFAULT. */
int getrusage(task_struct *p, int who, rusage *ru);

/* The group's user and system ticks, monotonic. */
void thread_group_cputime_adjusted(task_struct *p, unsigned long *ut, unsigned long *st);
/* Re-arms the group's CPU-time limit timer for a new RLIMIT_CPU soft limit in seconds. */
void update_rlimit_cpu(task_struct *task, unsigned long seconds);
