/* Time on the board: the processor's counter is the clock source and the
 * timers run at high resolution, so a sleep far shorter than the 1 ms
 * tick ends well before the next tick would. */
#include <time.h>
#include "check.h"

static long long ns_of(const struct timespec *t)
{
	return t->tv_sec * 1000000000ll + t->tv_nsec;
}

int main(void)
{
	char buf[256];
	struct timespec res = { -1, -1 }, a, b, nap = { 0, 100000 };
	long long shortest = -1;
	int i;

	start();
	read_start("/sys/devices/system/clocksource/clocksource0/current_clocksource", buf, sizeof(buf));
	check(!strcmp(buf, "MIPS\n"), "current clock source", "read \"%s\"", buf);
	check(clock_getres(CLOCK_MONOTONIC, &res) == 0 && res.tv_sec == 0 && res.tv_nsec == 1,
	      "high-resolution clock", "clock_getres gave %ld s %ld ns", (long)res.tv_sec, res.tv_nsec);
	/* The shortest of a few: one the host held up says nothing. */
	for (i = 0; i < 5; i++) {
		clock_gettime(CLOCK_MONOTONIC, &a);
		nanosleep(&nap, NULL);
		clock_gettime(CLOCK_MONOTONIC, &b);
		if (shortest < 0 || ns_of(&b) - ns_of(&a) < shortest)
			shortest = ns_of(&b) - ns_of(&a);
	}
	check(shortest >= 100000 && shortest < 900000, "100 us sleep", "took %lld ns at the shortest", shortest);
	return failures != 0;
}
