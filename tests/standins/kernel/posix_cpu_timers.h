/*
 * The CPU-time clock stand-in's settings: the group's CPU times, and the
 * CPU timer settings (values as passed in).
 */
#pragma once

struct task_cputime;
extern task_cputime standin_group_cputime;
struct standin_cpu_timer_set {
	unsigned int clock_idx;
	unsigned long newval, oldval;
};
extern int nr_cpu_timer_sets;
extern standin_cpu_timer_set last_cpu_timer_set;
