/*
 * The scheduler's real-time tunables and load average, until they exist:
 * the sysctl handlers only read and write the values, without checking or
 * applying them, and the tick's load sample is dropped.
 */
#include <qarno/sched.h>
#include <qarno/sysctl.h>

int sched_rt_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return proc_dointvec(table, write, buffer, lenp, ppos);
}

int sched_rr_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return proc_dointvec(table, write, buffer, lenp, ppos);
}

void calc_global_load(unsigned long) {}
