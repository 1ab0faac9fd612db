/*
 * Time values, their arithmetic and the calendar (kernel/time/time.cpp),
 * and the services of the timekeeping core that the time calls use.
 *
 * The records are the user ABI's: two signed 32-bit words each. A timespec
 * is normalised when 0 <= tv_nsec < NSEC_PER_SEC. Every routine here but
 * the system calls and the timekeeping services is pure.
 */
#pragma once

#include <qarno/types.h>

typedef long time_t;   /* seconds since 1970-01-01 00:00:00 UTC */
typedef long clock_t;  /* USER_HZ ticks */

constexpr long MSEC_PER_SEC = 1000;
constexpr long USEC_PER_MSEC = 1000;
constexpr long NSEC_PER_USEC = 1000;
constexpr long NSEC_PER_MSEC = 1000000;
constexpr long USEC_PER_SEC = 1000000;
constexpr long NSEC_PER_SEC = 1000000000;
constexpr long TIME_T_MAX = 0x7fffffff;

struct timespec {
	time_t tv_sec;
	long tv_nsec; /* 0..999999999 */
};
static_assert(sizeof(timespec) == 8 && __builtin_offsetof(timespec, tv_nsec) == 4);

struct timeval {
	time_t tv_sec;
	long tv_usec; /* 0..999999 */
};
static_assert(sizeof(timeval) == 8 && __builtin_offsetof(timeval, tv_usec) == 4);

struct timezone {
	int tz_minuteswest; /* minutes west of Greenwich */
	int tz_dsttime;     /* type of daylight-saving correction */
};
static_assert(sizeof(timezone) == 8 && __builtin_offsetof(timezone, tz_dsttime) == 4);

/* Broken-down time, as time_to_tm fills it. */
struct tm {
	int tm_sec;   /* 0-59 */
	int tm_min;   /* 0-59 */
	int tm_hour;  /* 0-23 */
	int tm_mday;  /* 1-31 */
	int tm_mon;   /* 0-11 */
	long tm_year; /* year - 1900 */
	int tm_wday;  /* 0-6, 0 = Sunday */
	int tm_yday;  /* 0-365 */
};
static_assert(sizeof(tm) == 32 && __builtin_offsetof(tm, tm_year) == 20 &&
	      __builtin_offsetof(tm, tm_yday) == 28);

/* The adjtimex record; the clock discipline gives its fields their meaning. */
struct timex {
	unsigned int modes; /* ADJ_* */
	long offset;
	long freq;          /* 2^-16 ppm */
	long maxerror;      /* us */
	long esterror;      /* us */
	int status;         /* STA_* */
	long constant;
	long precision;     /* us, read-only */
	long tolerance;     /* 2^-16 ppm, read-only */
	timeval time;       /* read-only, except with ADJ_SETOFFSET */
	long tick;          /* us per USER_HZ tick */
	long ppsfreq;
	long jitter;
	int shift;
	long stabil;
	long jitcnt;
	long calcnt;
	long errcnt;
	long stbcnt;
	int tai;            /* TAI - UTC, seconds, read-only */
	int reserved[11];
};
static_assert(sizeof(timex) == 128 && __builtin_offsetof(timex, time) == 36 &&
	      __builtin_offsetof(timex, tick) == 44 && __builtin_offsetof(timex, tai) == 80);

inline bool timespec_equal(const timespec *a, const timespec *b)
{
	return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}
/* <0, 0 or >0 as lhs is before, equal to or after rhs (normalised values). */
inline int timespec_compare(const timespec *lhs, const timespec *rhs)
{
	if (lhs->tv_sec != rhs->tv_sec)
		return lhs->tv_sec < rhs->tv_sec ? -1 : 1;
	return lhs->tv_nsec - rhs->tv_nsec;
}
/* Valid from outside: seconds not negative, nanoseconds (unsigned) below 10^9. */
inline bool timespec_valid(const timespec *ts)
{
	return ts->tv_sec >= 0 && (unsigned long)ts->tv_nsec < (unsigned long)NSEC_PER_SEC;
}
inline s64 timespec_to_ns(const timespec *ts) { return (s64)ts->tv_sec * NSEC_PER_SEC + ts->tv_nsec; }
inline s64 timeval_to_ns(const timeval *tv) { return (s64)tv->tv_sec * NSEC_PER_SEC + (s64)tv->tv_usec * NSEC_PER_USEC; }

/* Moves whole seconds between the words until 0 <= nsec < 10^9, then stores both. */
void set_normalized_timespec(timespec *ts, time_t sec, s64 nsec);
inline timespec timespec_add(timespec lhs, timespec rhs)
{
	timespec ts;
	set_normalized_timespec(&ts, (time_t)((unsigned long)lhs.tv_sec + rhs.tv_sec),
				(s64)lhs.tv_nsec + rhs.tv_nsec);
	return ts;
}
inline timespec timespec_sub(timespec lhs, timespec rhs)
{
	timespec ts;
	set_normalized_timespec(&ts, (time_t)((unsigned long)lhs.tv_sec - rhs.tv_sec),
				(s64)lhs.tv_nsec - rhs.tv_nsec);
	return ts;
}
/* The sum, with the seconds held at TIME_T_MAX when they overflow. */
timespec timespec_add_safe(timespec lhs, timespec rhs);
/* Rounds down to a multiple of gran ns; up to one jiffy unchanged, 10^9 clears the nanoseconds. */
timespec timespec_trunc(timespec t, unsigned gran);
/* Floor division: the nanoseconds are always 0..999999999 (microseconds 0..999999). */
timespec ns_to_timespec(s64 nsec);
timeval ns_to_timeval(s64 nsec);

/* Seconds since the epoch of a date: mon 1-12, the full year. */
unsigned long mktime(unsigned int year, unsigned int mon, unsigned int day, unsigned int hour,
		     unsigned int min, unsigned int sec);
/* Breaks totalsecs + offset seconds since the epoch down into result. */
void time_to_tm(time_t totalsecs, int offset, tm *result);

/* The time zone of gettimeofday/settimeofday, read by the clock discipline and FAT. */
extern timezone sys_tz;
/* Set when the first time zone given showed the persistent clock keeps local time. */
extern int persistent_clock_is_local;

/* Set at boot, cleared by the first settimeofday that passes a time zone (tests set it again). */
extern bool first_time_zone;
/* settimeofday's body (also clock_settime of CLOCK_REALTIME); either pointer may be NULL. */
int do_sys_settimeofday(const timespec *tv, const timezone *tz);

/* The time calls; pointers are user addresses. */
long sys_time(time_t *tloc);
long sys_stime(time_t *tptr);
long sys_gettimeofday(timeval *tv, timezone *tz);
long sys_settimeofday(timeval *tv, timezone *tz);
long sys_adjtimex(timex *txc_p);
/* 4166: a relative sleep on the monotonic clock (kernel/nanosleep.cpp). */
long sys_nanosleep(timespec *rqtp, timespec *rmtp);

/* The process's interval timers (kernel/itimer.cpp). */
constexpr int ITIMER_REAL = 0;    /* monotonic time, SIGALRM */
constexpr int ITIMER_VIRTUAL = 1; /* user CPU time, SIGVTALRM */
constexpr int ITIMER_PROF = 2;    /* user + system CPU time, SIGPROF */

struct itimerval {
	timeval it_interval; /* 0: one-shot */
	timeval it_value;    /* 0: disarmed */
};
static_assert(sizeof(itimerval) == 16 && __builtin_offsetof(itimerval, it_value) == 8);

/* On the current process; 0 or -EINVAL. old may be NULL. */
int do_setitimer(int which, const itimerval *value, itimerval *ovalue);
int do_getitimer(int which, itimerval *value);
/* The previous alarm's remaining seconds, rounded; a pending alarm never gives 0. */
unsigned int alarm_setitimer(unsigned int seconds);
long sys_setitimer(int which, itimerval *value, itimerval *ovalue);
long sys_getitimer(int which, itimerval *value);
long sys_alarm(unsigned int seconds);

/* The timekeeping core's services (kernel/time/timekeeping.cpp). */
void getnstimeofday(timespec *ts);
void do_gettimeofday(timeval *tv);
/* 0, or -EINVAL for negative or TIME_T_MAX seconds or nanoseconds of 10^9 and more. */
int do_settimeofday(const timespec *ts);
unsigned long get_seconds();
timespec current_kernel_time();
/* The clock discipline's adjtimex: the clock state (0-5) or a negative error. */
int do_adjtimex(timex *txc);

/*
 * The clock discipline's hooks of the timekeeping core: set-up, the reset
 * on every setting of the clock, the length of the next tick (ns << 32)
 * and the leap-second verdict at each new wall second (-1, 0 or +1).
 */
void ntp_init();
void ntp_clear();
u64 ntp_tick_length();
int second_overflow(unsigned long secs);
