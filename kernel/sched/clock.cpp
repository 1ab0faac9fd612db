/*
 * The scheduler clock: derived from the tick counter, 1 ms steps. It
 * counts the 64-bit ticks since start-up (jiffies_64 less its start
 * value), so it never wraps and the run-queue clock never jumps back.
 */
#include <qarno/jiffies.h>
#include <qarno/sched/core.h>

constinit int sched_clock_running;

namespace {
u64 ns_since_boot(u64 j) { return (j - (u64)INITIAL_JIFFIES) * 1000000ull; }
} // namespace

u64 sched_clock() { return ns_since_boot(get_jiffies_64()); }

void sched_clock_init() { sched_clock_running = 1; }

u64 sched_clock_cpu(int) { return sched_clock_running ? sched_clock() : 0; }
u64 cpu_clock(int cpu) { return sched_clock_cpu(cpu); }
u64 local_clock() { return sched_clock_cpu(0); }
/* The writer of jiffies_lock holds the counter still, and a read through the lock would wait for it. */
u64 local_clock_in_jiffies_writer() { return sched_clock_running ? ns_since_boot(jiffies_64) : 0; }
