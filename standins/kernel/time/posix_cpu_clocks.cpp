/*
 * The CPU-time clocks, until they exist: every negative clock id and the
 * process and thread CPU-time ids come here. No CPU time is counted, so
 * they read 0 at a resolution of one tick, and they have no timers or sleep.
 */
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/posix-timers.h>

static int cpu_clock_getres(int, timespec *tp)
{
	*tp = { 0, NSEC_PER_SEC / (long)HZ };
	return 0;
}

static int cpu_clock_get(int, timespec *tp)
{
	*tp = {};
	return 0;
}

k_clock clock_posix_cpu = { .clock_getres = cpu_clock_getres, .clock_get = cpu_clock_get };

/* No CPU-time timer exists to re-arm. */
void posix_cpu_timer_schedule(k_itimer *) {}

static int init_posix_cpu_timers()
{
	posix_timers_register_clock(CLOCK_PROCESS_CPUTIME_ID, &clock_posix_cpu);
	posix_timers_register_clock(CLOCK_THREAD_CPUTIME_ID, &clock_posix_cpu);
	return 0;
}
device_initcall(init_posix_cpu_timers, 004);
