/* CPU time on the board: a busy loop's run time on the process and thread
 * CPU-time clocks, and its ticks as user time in times(), getrusage() and
 * a waited-for child's usage. */
#include <sys/resource.h>
#include <sys/times.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "check.h"

static long long ns_of(const struct timespec *t)
{
	return t->tv_sec * 1000000000ll + t->tv_nsec;
}

static long long now(clockid_t clock)
{
	struct timespec t = { -1, -1 };

	clock_gettime(clock, &t);
	return ns_of(&t);
}

/* Spins for about ms milliseconds of monotonic time: how long it took. */
static long long spin(int ms)
{
	long long start = now(CLOCK_MONOTONIC), end;
	volatile unsigned n = 0;

	do {
		for (int i = 0; i < 1000; i++)
			n++;
		end = now(CLOCK_MONOTONIC);
	} while (end - start < ms * 1000000ll);
	return end - start;
}

static long usec_of(const struct timeval *tv)
{
	return tv->tv_sec * 1000000l + tv->tv_usec;
}

int main(void)
{
	struct timespec res = { -1, -1 };
	struct tms before, after;
	struct rusage ru;
	long long p0, t0, p, t, wall;
	int status = -1;
	pid_t child;

	start();
	check(clock_getres(CLOCK_PROCESS_CPUTIME_ID, &res) == 0 && res.tv_sec == 0 && res.tv_nsec == 1,
	      "process CPU clock resolution", "clock_getres gave %ld s %ld ns", (long)res.tv_sec, res.tv_nsec);
	times(&before);
	p0 = now(CLOCK_PROCESS_CPUTIME_ID);
	t0 = now(CLOCK_THREAD_CPUTIME_ID);
	wall = spin(300);
	p = now(CLOCK_PROCESS_CPUTIME_ID) - p0;
	t = now(CLOCK_THREAD_CPUTIME_ID) - t0;
	times(&after);
	/* Nothing else runs: the loop had the processor, give or take a tick or two. */
	check(p > wall * 9 / 10 && p <= wall + 3000000, "process CPU clock follows a busy loop",
	      "%lld ns of CPU time in %lld ns", p, wall);
	check(t > wall * 9 / 10 && t <= p + 1000000, "thread CPU clock follows a busy loop",
	      "%lld ns of CPU time in %lld ns, the process %lld", t, wall, p);
	/* 300 ms of user code: about 30 clock ticks of 10 ms. */
	check(after.tms_utime - before.tms_utime >= 20 && after.tms_stime - before.tms_stime <= 5,
	      "times reports the loop as user time", "user %ld system %ld ticks",
	      (long)(after.tms_utime - before.tms_utime), (long)(after.tms_stime - before.tms_stime));
	getrusage(RUSAGE_SELF, &ru);
	check(usec_of(&ru.ru_utime) >= 200000, "getrusage reports user time", "%ld us", usec_of(&ru.ru_utime));

	child = fork();
	if (child == 0) {
		spin(200);
		_exit(0);
	}
	check(wait4(child, &status, 0, &ru) == child && status == 0 && usec_of(&ru.ru_utime) >= 120000,
	      "a child's busy loop is its user time", "status %#x, user %ld us, system %ld us", status,
	      usec_of(&ru.ru_utime), usec_of(&ru.ru_stime));
	times(&before);
	check(before.tms_cutime >= 12, "times counts the waited-for child", "children's user %ld ticks",
	      (long)before.tms_cutime);
	return failures != 0;
}
