/*
 * The CPU-time clock stand-in, recording: the group's CPU times are what a
 * test sets, and arming a CPU timer converts the values against them and
 * keeps what was passed in.
 */
#include <qarno/sched.h>
#include "posix_cpu_timers.h"

constinit task_cputime standin_group_cputime;
constinit int nr_cpu_timer_sets;
constinit standin_cpu_timer_set last_cpu_timer_set;

void run_posix_cpu_timers(task_struct *) {}

void thread_group_cputimer(task_struct *, task_cputime *times) { *times = standin_group_cputime; }

void set_process_cpu_timer(task_struct *, unsigned int clock_idx, unsigned long *newval, unsigned long *oldval)
{
	unsigned long now = standin_group_cputime.utime;
	if (clock_idx == CPUCLOCK_PROF)
		now += standin_group_cputime.stime;
	nr_cpu_timer_sets++;
	last_cpu_timer_set = { clock_idx, *newval, oldval ? *oldval : 0 };
	if (oldval && *oldval)
		*oldval = *oldval <= now ? 1 : *oldval - now;
	if (*newval)
		*newval += now;
}

void update_rlimit_cpu(task_struct *, unsigned long) {}
