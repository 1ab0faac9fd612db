/* Time on the board: the processor's counter is the clock source and the
 * timers run at high resolution, so a sleep far shorter than the 1 ms
 * tick ends well before the next tick would. */
#include <signal.h>
#include <sys/klog.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "check.h"

#ifndef CLOCK_REALTIME_ALARM
#define CLOCK_REALTIME_ALARM 8
#define CLOCK_BOOTTIME_ALARM 9
#endif
/* The kernel's "not supported" for a clock without a wake-up device: no name in the C library. */
#define ENOTSUPP_KERNEL 524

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

/* Whether the kernel log holds text (syslog's read-all). */
static int logged(const char *text)
{
	static char log[1 << 16];
	int n = klogctl(3, log, sizeof(log) - 1);

	if (n < 0)
		return 0;
	log[n] = '\0';
	return strstr(log, text) != NULL;
}

/* A leap second announced as a time daemon does, at a midnight 2 or 3 s
 * away: adjtimex, asked every 50 ms, must show each second the kernel
 * gives (an inserted one as 23:59:59 in TIME_OOP, which the C library's
 * readers print as 23:59:60), and the kernel must log its line. */
static void check_leap_second(int status, long midnight, const char *message, const char *name)
{
	struct timeval tv = { midnight - 2, 0 };
	struct timex tx = { .modes = ADJ_STATUS | ADJ_MAXERROR | ADJ_ESTERROR, .status = status };
	int state, saw_oop = 0, saw_59 = 0, saw_midnight = 0, i;
	char why[64] = "";

	if (status == STA_DEL)
		tv.tv_sec--;
	/* An earlier leap second's wait ends a second after its request is withdrawn. */
	for (i = 0; i < 30; i++) {
		struct timex q = { .modes = 0 };
		struct timespec nap = { 0, 100000000 };

		if (adjtimex(&q) != TIME_WAIT)
			break;
		nanosleep(&nap, NULL);
	}
	if (settimeofday(&tv, NULL) || adjtimex(&tx) < 0) {
		check(0, name, "setting the clock: errno %d", errno);
		return;
	}
	for (i = 0; i < 100 && !saw_midnight; i++) {
		struct timespec nap = { 0, 50000000 };

		nanosleep(&nap, NULL);
		memset(&tx, 0, sizeof(tx));
		state = adjtimex(&tx);
		if (tx.time.tv_sec == midnight - 1 && state == TIME_OOP)
			saw_oop = 1;
		else if (tx.time.tv_sec == midnight - 1)
			saw_59 = 1;
		else if (tx.time.tv_sec == midnight && state == TIME_WAIT)
			saw_midnight = 1;
		else if (tx.time.tv_sec >= midnight && !why[0])
			snprintf(why, sizeof(why), "%ld in state %d", (long)tx.time.tv_sec - midnight, state);
	}
	memset(&tx, 0, sizeof(tx));
	tx.modes = ADJ_STATUS;
	adjtimex(&tx);
	if (status == STA_INS)
		check(saw_59 && saw_oop && saw_midnight && !why[0] && logged(message), name,
		      "23:59:59 %d, 23:59:60 %d, 00:00:00 %d %s, logged %d", saw_59, saw_oop, saw_midnight, why,
		      logged(message));
	else
		check(!saw_59 && !saw_oop && saw_midnight && !why[0] && logged(message), name,
		      "23:59:59 %d, 00:00:00 %d %s, logged %d", saw_59 || saw_oop, saw_midnight, why, logged(message));
}

/* Both alarm clocks, through the C library's own calls: nothing can wake
 * the board at an alarm, so every call but setting is refused with 524,
 * for root and for an unprivileged user alike; setting is not offered. */
static void check_alarm_clocks(const char *who)
{
	static const struct {
		clockid_t id;
		const char *name;
	} clocks[] = { { CLOCK_REALTIME_ALARM, "realtime" }, { CLOCK_BOOTTIME_ALARM, "boottime" } };
	unsigned i;

	for (i = 0; i < sizeof(clocks) / sizeof(clocks[0]); i++) {
		struct timespec ts = { 0, 1000000 }, res;
		struct sigevent ev = { .sigev_notify = SIGEV_SIGNAL, .sigev_signo = SIGALRM };
		timer_t timer;
		int get, res_got, create, set, get_errno, res_errno, create_errno, set_errno, sleep_rel, sleep_abs;
		char name[64];

		errno = 0;
		get = clock_gettime(clocks[i].id, &res);
		get_errno = errno;
		errno = 0;
		res_got = clock_getres(clocks[i].id, &res);
		res_errno = errno;
		errno = 0;
		create = timer_create(clocks[i].id, &ev, &timer);
		create_errno = errno;
		sleep_rel = clock_nanosleep(clocks[i].id, 0, &ts, NULL);
		sleep_abs = clock_nanosleep(clocks[i].id, TIMER_ABSTIME, &ts, NULL);
		errno = 0;
		set = clock_settime(clocks[i].id, &ts);
		set_errno = errno;
		snprintf(name, sizeof(name), "%s alarm clock refused to %s", clocks[i].name, who);
		check(get == -1 && res_got == -1 && create == -1 && set == -1 && get_errno == ENOTSUPP_KERNEL &&
			      res_errno == ENOTSUPP_KERNEL && create_errno == ENOTSUPP_KERNEL &&
			      sleep_rel == ENOTSUPP_KERNEL && sleep_abs == ENOTSUPP_KERNEL && set_errno == EINVAL,
		      name, "results %d %d %d %d, errors get %d res %d create %d sleep %d/%d set %d", get, res_got,
		      create, set, get_errno, res_errno, create_errno, sleep_rel, sleep_abs, set_errno);
	}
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
	check_alarm_clocks("root");
	{
		pid_t child = fork();
		int status = -1;

		if (child == 0) {
			if (setgid(1000) || setuid(1000)) {
				check(0, "unprivileged user", "setuid: errno %d", errno);
				_exit(1);
			}
			check_alarm_clocks("an unprivileged user");
			_exit(failures != 0);
		}
		waitpid(child, &status, 0);
		if (!WIFEXITED(status) || WEXITSTATUS(status))
			failures++;
	}

	/* The turns of 2016 and 2017, as if both had a leap second; the wall clock back after. */
	clock_gettime(CLOCK_REALTIME, &a);
	clock_gettime(CLOCK_MONOTONIC, &b);
	check_leap_second(STA_INS, 1483228800, "Clock: inserting leap second 23:59:60 UTC", "leap second inserted");
	check_leap_second(STA_DEL, 1514764800, "Clock: deleting leap second 23:59:59 UTC", "leap second deleted");
	{
		struct timespec now;
		long long back;

		clock_gettime(CLOCK_MONOTONIC, &now);
		back = ns_of(&a) + ns_of(&now) - ns_of(&b);
		now.tv_sec = back / 1000000000;
		now.tv_nsec = back % 1000000000;
		clock_settime(CLOCK_REALTIME, &now);
	}
	return failures != 0;
}
