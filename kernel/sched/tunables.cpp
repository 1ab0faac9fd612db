/*
 * The scheduler's tunables under /proc/sys/kernel: the real-time bandwidth
 * (period and run time per period, in microseconds) and the round-robin
 * slice (in milliseconds). A rejected write leaves both bandwidth values
 * as they were.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktime.h>
#include <qarno/mutex.h>
#include <qarno/sysctl.h>
#include "sched.h"

constexpr int RR_TIMESLICE = 100; /* ticks */

static u64 rt_runtime_ns(int us) { return us < 0 ? RUNTIME_INF : (u64)us * 1000; }

/* The budget and the default bandwidth from the two tunables, interrupts masked. */
static void apply_rt_bandwidth()
{
	guard<irqsave> g;
	u64 runtime = rt_runtime_ns(sysctl_sched_rt_runtime);
	this_rq()->rt.rt_runtime = runtime;
	def_rt_bandwidth.rt_runtime = runtime;
	u64 period = (u64)(u32)sysctl_sched_rt_period * 1000;
	def_rt_bandwidth.rt_period = ktime_set((long)(period / NSEC_PER_SEC), (unsigned long)(period % NSEC_PER_SEC));
}

static DEFINE_MUTEX(rt_tunables_mutex);

int sched_rt_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	mutex_lock(&rt_tunables_mutex);
	int old_period = sysctl_sched_rt_period, old_runtime = sysctl_sched_rt_runtime;
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (!ret && write) {
		if (!sysctl_sched_rt_period)
			ret = -EINVAL;
		else if (!sysctl_sched_rt_runtime)
			ret = -EBUSY;
		if (ret) {
			sysctl_sched_rt_period = old_period;
			sysctl_sched_rt_runtime = old_runtime;
		} else {
			apply_rt_bandwidth();
		}
	}
	mutex_unlock(&rt_tunables_mutex);
	return ret;
}

static DEFINE_MUTEX(rr_tunables_mutex);

int sched_rr_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	mutex_lock(&rr_tunables_mutex);
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	/* Written in milliseconds, kept (and read back) in ticks. */
	if (!ret && write)
		sched_rr_timeslice = sched_rr_timeslice <= 0 ? RR_TIMESLICE
							     : (int)msecs_to_jiffies((unsigned)sched_rr_timeslice);
	mutex_unlock(&rr_tunables_mutex);
	return ret;
}
