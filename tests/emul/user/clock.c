/* Time on the board: the processor's counter is the clock source and the
 * timers run at high resolution, so a sleep far shorter than the 1 ms
 * tick ends well before the next tick would. */
#include <sys/time.h>
#include <sys/timex.h>
#include <time.h>
#include "check.h"

static long long ns_of(const struct timespec *t)
{
	return t->tv_sec * 1000000000ll + t->tv_nsec;
}

/* The clock discipline through the C library's own wrappers: a frequency
 * set and read back, and adjtime's offset queried while it is slewed. */
static void check_adjtimex(void)
{
	struct timex tx = { .modes = ADJ_FREQUENCY, .freq = -655360 };
	struct timeval delta = { 0, 3000 }, left = { -1, -1 };
	int set = adjtimex(&tx), got;

	memset(&tx, 0, sizeof(tx));
	got = adjtimex(&tx);
	check(set == TIME_ERROR && got == TIME_ERROR && tx.freq == -655360 && tx.tolerance == 32768000 &&
		      tx.tick == 10000 && tx.status == STA_UNSYNC && tx.precision == 1,
	      "adjtimex frequency", "results %d %d, freq %ld tolerance %ld tick %ld status %#x precision %ld",
	      set, got, tx.freq, tx.tolerance, tx.tick, tx.status, tx.precision);
	tx.modes = ADJ_FREQUENCY;
	tx.freq = 0;
	adjtimex(&tx);

	/* At most 500 us a second is slewed, so most of the 3 ms is left a moment later. */
	set = adjtime(&delta, NULL);
	got = adjtime(NULL, &left);
	check(set == 0 && got == 0 && left.tv_sec == 0 && left.tv_usec > 2000 && left.tv_usec <= 3000,
	      "adjtime offset", "results %d %d, %ld s %ld us left", set, got, (long)left.tv_sec, (long)left.tv_usec);
	delta.tv_usec = 0;
	adjtime(&delta, NULL);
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
	check_adjtimex();
	return failures != 0;
}
