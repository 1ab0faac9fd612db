/*
 * The load average: the tick samples the run queue's active count (running
 * plus uninterruptible) every LOAD_FREQ ticks, and ten ticks later, once
 * the sample is complete, the three averages decay towards it. Also the
 * plain counters of the run queue that /proc and the idle hooks read.
 */
#include <qarno/jiffies.h>
#include <qarno/sched.h>
#include "sched.h"

constexpr unsigned FSHIFT = 11;
constexpr unsigned long FIXED_1 = 1ul << FSHIFT;
/* 1/exp(5 s / 1 min), 1/exp(5 s / 5 min) and 1/exp(5 s / 15 min) in fixed point. */
constexpr unsigned long EXP_1 = 1884, EXP_5 = 2014, EXP_15 = 2037;

constinit unsigned long avenrun[3];
/* Changed only by atomic adds: the sampling tick's deltas. */
constinit long calc_load_tasks;

/* One decay step, rounded to nearest, in 32-bit arithmetic. */
static unsigned long calc_load(unsigned long load, unsigned long exp, unsigned long active)
{
	return (u32)((u32)load * (u32)exp + (u32)active * (u32)(FIXED_1 - exp) + (u32)(FIXED_1 / 2)) >> FSHIFT;
}

void calc_load_account_active(rq *this_rq)
{
	if (time_before(jiffies, (unsigned long)this_rq->calc_load_update))
		return;
	s32 active = (s32)(this_rq->nr_running + this_rq->nr_uninterruptible);
	if (active != this_rq->calc_load_active) {
		__atomic_add_fetch(&calc_load_tasks, (long)(active - this_rq->calc_load_active), __ATOMIC_RELAXED);
		this_rq->calc_load_active = active;
	}
	this_rq->calc_load_update += LOAD_FREQ;
}

void calc_global_load(unsigned long)
{
	if (time_before(jiffies, calc_load_update + 10))
		return;
	long active = __atomic_load_n(&calc_load_tasks, __ATOMIC_RELAXED);
	unsigned long fixed = active > 0 ? (unsigned long)active * FIXED_1 : 0;
	avenrun[0] = calc_load(avenrun[0], EXP_1, fixed);
	avenrun[1] = calc_load(avenrun[1], EXP_5, fixed);
	avenrun[2] = calc_load(avenrun[2], EXP_15, fixed);
	calc_load_update += LOAD_FREQ;
}

void get_avenrun(unsigned long *loads, unsigned long offset, int shift)
{
	for (int i = 0; i < 3; i++)
		loads[i] = (avenrun[i] + offset) << shift;
}

unsigned long nr_running() { return this_rq()->nr_running; }
unsigned long long nr_context_switches() { return this_rq()->nr_switches; }
unsigned long nr_iowait() { return (unsigned long)this_rq()->nr_iowait; }
unsigned long nr_iowait_cpu(int) { return (unsigned long)this_rq()->nr_iowait; }
unsigned long this_cpu_load() { return this_rq()->cpu_load[0]; }
int idle_cpu(int)
{
	rq *rq = this_rq();
	return rq->curr == rq->idle && !rq->nr_running;
}
task_struct *idle_task(int) { return this_rq()->idle; }
