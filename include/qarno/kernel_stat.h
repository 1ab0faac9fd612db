/* Per-processor time statistics: ticks spent in each kind of work since boot. */
#pragma once

#include <qarno/types.h>

enum cpu_usage_stat {
	CPUTIME_USER,
	CPUTIME_NICE,
	CPUTIME_SYSTEM,
	CPUTIME_SOFTIRQ,
	CPUTIME_IRQ,
	CPUTIME_IDLE,
	CPUTIME_IOWAIT,
	CPUTIME_STEAL,
	CPUTIME_GUEST,
	CPUTIME_GUEST_NICE,
	NR_STATS,
};

/* Jiffies by cpu_usage_stat. */
struct kernel_cpustat {
	u64 cpustat[NR_STATS];
};

/* The one processor's. */
extern kernel_cpustat kcpustat;
inline kernel_cpustat &kcpustat_cpu(int) { return kcpustat; }
