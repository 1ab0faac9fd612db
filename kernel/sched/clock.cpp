/*
 * The scheduler clock: derived from the tick counter, 1 ms steps. It
 * counts the 64-bit ticks since start-up (jiffies_64 less its start
 * value), so it never wraps and the run-queue clock never jumps back.
 */
#include <qarno/jiffies.h>
#include <qarno/sched/core.h>

constinit int sched_clock_running;

u64 sched_clock() { return (get_jiffies_64() - (u64)INITIAL_JIFFIES) * 1000000ull; }

void sched_clock_init() { sched_clock_running = 1; }

u64 sched_clock_cpu(int) { return sched_clock_running ? sched_clock() : 0; }
u64 cpu_clock(int cpu) { return sched_clock_cpu(cpu); }
u64 local_clock() { return sched_clock_cpu(0); }
