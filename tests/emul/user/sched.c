/* The scheduling calls as the C library makes them: policies and their
 * priority ranges, the round-robin slice, yielding and the processor
 * mask of the one processor; then /proc/loadavg after five seconds of
 * running, which take in at least one sample of the load. */
#define _GNU_SOURCE
#include <sched.h>
#include <time.h>
#include "check.h"

int main(void)
{
	struct sched_param sp = { .sched_priority = 10 };
	/* Starts at values no valid slice has, so a call that writes nothing cannot pass the check. */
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
	/* Cleared so that the EINVAL checked below can only come from this call. */
	errno = 0;
	r = sched_get_priority_max(4);
	check(r == -1 && errno == EINVAL, "no policy 4", "got %d errno %d", r, errno);

	r = sched_setscheduler(0, SCHED_RR, &sp);
	/* Zeroed first, so the 10 checked below must have come back from the kernel. */
	sp.sched_priority = 0;
	sched_getparam(0, &sp);
	check(r == 0 && sched_getscheduler(0) == SCHED_RR && sp.sched_priority == 10, "sched_setscheduler RR 10",
	      "set %d errno %d, policy %d priority %d", r, errno, sched_getscheduler(0), sp.sched_priority);
	/* Asked while the process is still under SCHED_RR, the policy this slice belongs to. */
	r = sched_rr_get_interval(0, &slice);
	check(r == 0 && slice.tv_sec == 0 && slice.tv_nsec == 100000000, "sched_rr_get_interval 100 ms",
	      "got %d, %ld s %ld ns", r, (long)slice.tv_sec, slice.tv_nsec);
	check(sched_yield() == 0, "sched_yield", "errno %d", errno);
	/* SCHED_OTHER takes priority 0 alone, as its range above shows; the 10 still in sp would be
	   refused. */
	sp.sched_priority = 0;
	r = sched_setscheduler(0, SCHED_OTHER, &sp);
	check(r == 0 && sched_getscheduler(0) == SCHED_OTHER, "back to normal", "set %d errno %d", r, errno);
	errno = 0;
	/* One above the real-time maximum of 99. */
	sp.sched_priority = 100;
	r = sched_setscheduler(0, SCHED_FIFO, &sp);
	check(r == -1 && errno == EINVAL, "FIFO 100 refused", "got %d errno %d", r, errno);

	/* Every bit starts set, so a count of one shows that the call also cleared the bits of
	   processors that are not there. */
	memset(&set, 0xff, sizeof(set));
	r = sched_getaffinity(0, sizeof(set), &set);
	check(r == 0 && CPU_COUNT(&set) == 1 && CPU_ISSET(0, &set), "sched_getaffinity one processor",
	      "got %d errno %d, %d set", r, errno, CPU_COUNT(&set));
	CPU_ZERO(&set);
	CPU_SET(0, &set);
	r = sched_setaffinity(0, sizeof(set), &set);
	check(r == 0, "sched_setaffinity processor 0", "got %d errno %d", r, errno);
	/* This mask names processor 1 alone, which leaves no existing processor to run on. */
	CPU_ZERO(&set);
	CPU_SET(1, &set);
	errno = 0;
	r = sched_setaffinity(0, sizeof(set), &set);
	check(r == -1 && errno == EINVAL, "sched_setaffinity without processor 0", "got %d errno %d", r, errno);

	/* Busy for 5.1 s: a sample falls inside, with this program running. */
	struct timespec t0, t;
	clock_gettime(CLOCK_MONOTONIC, &t0);
	/* The nanosecond difference may be negative and still add up: from 1.9 s to 7.0 s is 6 * 1000
	   - 900 = 5100 ms, which ends the loop. */
	do
		clock_gettime(CLOCK_MONOTONIC, &t);
	while ((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000 < 5100);
	char text[128], tail;
	unsigned a[3], f[3], running, threads, last;
	read_start("/proc/loadavg", text, sizeof(text));
	/* The last conversion, %c, takes the character right after the final number, so ten
	   conversions and a newline in tail mean the line ended where it should. */
	r = sscanf(text, "%u.%2u %u.%2u %u.%2u %u/%u %u%c", &a[0], &f[0], &a[1], &f[1], &a[2], &f[2], &running,
		   &threads, &last, &tail);
	/* The order of the tests matters: tail is set only when r is 10, and a newline in tail means
	   strchr finds one. The length test then allows nothing after the first newline. The fixed
	   positions 1 and 4 want a first load with one digit before the point and two after, as in
	   "0.08 ". */
	check(r == 10 && tail == '\n' && strlen(text) == (size_t)(strchr(text, '\n') - text + 1) &&
		      text[1] == '.' && text[4] == ' ' && running >= 1 && threads >= running && last > 1,
	      "/proc/loadavg form", "read \"%s\"", text);
	/* The first average in hundredths: "0.08" gives 8, and "0.00" fails. */
	check(r == 10 && a[0] * 100 + f[0] > 0, "/proc/loadavg after a busy loop", "read \"%s\"", text);
	return failures != 0;
}
