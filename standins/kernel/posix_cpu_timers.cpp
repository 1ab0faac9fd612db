/*
 * CPU-time clocks and timers, until they exist: no CPU time is counted, so
 * a group's times are 0, the tick's check finds nothing to expire and a
 * CPU timer's values, relative to times of 0, stay as they are.
 */
#include <qarno/sched.h>

void run_posix_cpu_timers(task_struct *) {}
void thread_group_cputimer(task_struct *, task_cputime *times) { *times = {}; }
void set_process_cpu_timer(task_struct *, unsigned int, unsigned long *, unsigned long *) {}

/* No CPU-time limit timer: nothing to re-arm. */
void update_rlimit_cpu(task_struct *, unsigned long) {}
