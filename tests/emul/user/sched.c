/* The scheduling calls as the C library makes them: policies and their
 * priority ranges, the round-robin slice, yielding and the processor
 * mask of the one processor. */
#define _GNU_SOURCE
#include <sched.h>
#include <time.h>
#include "check.h"

int main(void)
{
	struct sched_param sp = { .sched_priority = 10 };
	struct timespec slice = { -1, -1 };
	cpu_set_t set;
	int r;

	start();
	check(sched_getscheduler(0) == SCHED_OTHER, "sched_getscheduler normal", "got %d errno %d",
	      sched_getscheduler(0), errno);
	check(sched_get_priority_max(SCHED_FIFO) == 99 && sched_get_priority_min(SCHED_FIFO) == 1 &&
		      sched_get_priority_max(SCHED_RR) == 99 && sched_get_priority_min(SCHED_RR) == 1,
	      "real-time priority range", "FIFO %d..%d RR %d..%d", sched_get_priority_min(SCHED_FIFO),
	      sched_get_priority_max(SCHED_FIFO), sched_get_priority_min(SCHED_RR),
	      sched_get_priority_max(SCHED_RR));
	check(sched_get_priority_max(SCHED_OTHER) == 0 && sched_get_priority_min(SCHED_BATCH) == 0 &&
		      sched_get_priority_max(SCHED_IDLE) == 0,
	      "normal priority range", "max %d", sched_get_priority_max(SCHED_OTHER));
	errno = 0;
	r = sched_get_priority_max(4);
	check(r == -1 && errno == EINVAL, "no policy 4", "got %d errno %d", r, errno);

	r = sched_setscheduler(0, SCHED_RR, &sp);
	sp.sched_priority = 0;
	sched_getparam(0, &sp);
	check(r == 0 && sched_getscheduler(0) == SCHED_RR && sp.sched_priority == 10, "sched_setscheduler RR 10",
	      "set %d errno %d, policy %d priority %d", r, errno, sched_getscheduler(0), sp.sched_priority);
	r = sched_rr_get_interval(0, &slice);
	check(r == 0 && slice.tv_sec == 0 && slice.tv_nsec == 100000000, "sched_rr_get_interval 100 ms",
	      "got %d, %ld s %ld ns", r, (long)slice.tv_sec, slice.tv_nsec);
	check(sched_yield() == 0, "sched_yield", "errno %d", errno);
	sp.sched_priority = 0;
	r = sched_setscheduler(0, SCHED_OTHER, &sp);
	check(r == 0 && sched_getscheduler(0) == SCHED_OTHER, "back to normal", "set %d errno %d", r, errno);
	errno = 0;
	sp.sched_priority = 100;
	r = sched_setscheduler(0, SCHED_FIFO, &sp);
	check(r == -1 && errno == EINVAL, "FIFO 100 refused", "got %d errno %d", r, errno);

	memset(&set, 0xff, sizeof(set));
	r = sched_getaffinity(0, sizeof(set), &set);
	check(r == 0 && CPU_COUNT(&set) == 1 && CPU_ISSET(0, &set), "sched_getaffinity one processor",
	      "got %d errno %d, %d set", r, errno, CPU_COUNT(&set));
	CPU_ZERO(&set);
	CPU_SET(0, &set);
	r = sched_setaffinity(0, sizeof(set), &set);
	check(r == 0, "sched_setaffinity processor 0", "got %d errno %d", r, errno);
	CPU_ZERO(&set);
	CPU_SET(1, &set);
	errno = 0;
	r = sched_setaffinity(0, sizeof(set), &set);
	check(r == -1 && errno == EINVAL, "sched_setaffinity without processor 0", "got %d errno %d", r, errno);
	return failures != 0;
}
