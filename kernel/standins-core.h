/* What the core stand-ins keep, for the tests of their callers. */
#pragma once

/* Set standin_tick_oneshot for one-shot mode. */
extern int standin_tick_oneshot;
/* tick_program_event: the last request, their number, and the answer to unforced ones. */
#include <qarno/ktime.h>
extern int standin_tick_program_result;
extern ktime_t standin_tick_program_expires;
extern int standin_tick_program_force;
extern int nr_tick_programs;

/* kmsg_dump: how often it was called, and the last reason. */
#include <qarno/kmsg_dump.h>
extern int kmsg_dump_calls;
extern kmsg_dump_reason kmsg_dump_last;

/* get_random_int answers standin_random_int_value while standin_random_int_fixed is set. */
extern bool standin_random_int_fixed;
extern unsigned int standin_random_int_value;

/* CPU-time clocks: the group's CPU times, and the CPU timer settings (values as passed in). */
struct task_cputime;
extern task_cputime standin_group_cputime;
struct standin_cpu_timer_set {
	unsigned int clock_idx;
	unsigned long newval, oldval;
};
extern int nr_cpu_timer_sets;
extern standin_cpu_timer_set last_cpu_timer_set;
