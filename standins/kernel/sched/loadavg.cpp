/*
 * The scheduler's statistics for /proc, until load averages are computed:
 * the run queue's own counts, and a load of 0.
 */
#include <qarno/sched.h>
#include "../../../kernel/sched/sched.h"

/* The run queue's count of queued tasks. */
unsigned long nr_running() { return this_rq()->nr_running; }
/* The run queue's count of switches. */
unsigned long long nr_context_switches() { return this_rq()->nr_switches; }
/* The run queue's count of tasks asleep for I/O. */
unsigned long nr_iowait() { return (unsigned long)this_rq()->nr_iowait; }

/* No load average is computed yet: each is 0 plus offset, shifted. */
void get_avenrun(unsigned long *loads, unsigned long offset, int shift)
{
	for (int i = 0; i < 3; i++)
		loads[i] = offset << shift;
}

/* The tick's load sample is dropped. */
void calc_global_load(unsigned long) {}
