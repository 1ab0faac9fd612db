/*
 * Time values: the tick counter, conversions between units with their
 * exact rounding and caps, the calendar, and the time system calls, which
 * are thin wrappers around the timekeeping core and the clock discipline.
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <qarno/security.h>
#include <qarno/seqlock.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>

/* jiffies is the low word of jiffies_64 (little-endian): one store serves both. */
alignas(8) volatile constinit u64 jiffies_64 = INITIAL_JIFFIES;
extern volatile unsigned long jiffies __attribute__((alias("jiffies_64")));
constinit seqcount jiffies_lock;

u64 get_jiffies_64()
{
	u64 ret;
	read_seqcount(&jiffies_lock, [&] { ret = jiffies_64; });
	return ret;
}

void jiffies_write_begin() { write_seqcount_begin(&jiffies_lock); }

void jiffies_write_end()
{
	write_seqcount_end(&jiffies_lock);
	printk_flush_deferred();
}

/*
 * Fixed-point factors (HZ 1000): seconds scaled by 2^22 jiffies, and the
 * nanosecond and microsecond factors scaled by 2^51 and 2^41, rounded up.
 */
namespace {
constexpr unsigned SEC_JIFFIE_SC = 22;
constexpr u64 SEC_CONVERSION = 0xfa000000ull;      /* 1000 << 22 */
constexpr unsigned NSEC_JIFFIE_SC = SEC_JIFFIE_SC + 29;
constexpr u64 NSEC_CONVERSION = 2251799814ull;     /* 2^51 / 10^6 */
constexpr unsigned USEC_JIFFIE_SC = SEC_JIFFIE_SC + 19;
constexpr u64 USEC_CONVERSION = 2199023256ull;     /* 2^41 / 1000 */
constexpr u64 USEC_ROUND = (1ull << USEC_JIFFIE_SC) - 1;
} // namespace

unsigned long msecs_to_jiffies(unsigned int m)
{
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	return m;
}

unsigned long usecs_to_jiffies(unsigned int u)
{
	if (u > jiffies_to_usecs(MAX_JIFFY_OFFSET))
		return MAX_JIFFY_OFFSET;
	return (u + (USEC_PER_MSEC - 1)) / USEC_PER_MSEC;
}

unsigned long timespec_to_jiffies(const timespec *value)
{
	unsigned long sec = value->tv_sec;
	/* The sum wraps as a 32-bit word and is then sign-extended. */
	long nsec = (long)((unsigned long)value->tv_nsec + TICK_NSEC - 1);
	if (sec >= MAX_SEC_IN_JIFFIES) {
		sec = MAX_SEC_IN_JIFFIES;
		nsec = 0;
	}
	return (unsigned long)(((u64)sec * SEC_CONVERSION +
				(((u64)(s64)nsec * NSEC_CONVERSION) >> (NSEC_JIFFIE_SC - SEC_JIFFIE_SC))) >>
			       SEC_JIFFIE_SC);
}

unsigned long timeval_to_jiffies(const timeval *value)
{
	unsigned long sec = value->tv_sec;
	long usec = value->tv_usec;
	if (sec >= MAX_SEC_IN_JIFFIES) {
		sec = MAX_SEC_IN_JIFFIES;
		usec = 0;
	}
	return (unsigned long)(((u64)sec * SEC_CONVERSION +
				(((u64)(s64)usec * USEC_CONVERSION + USEC_ROUND) >>
				 (USEC_JIFFIE_SC - SEC_JIFFIE_SC))) >>
			       SEC_JIFFIE_SC);
}

void jiffies_to_timespec(unsigned long jiffies, timespec *value)
{
	u32 rem;
	value->tv_sec = (time_t)div_u64_rem((u64)jiffies * TICK_NSEC, NSEC_PER_SEC, &rem);
	value->tv_nsec = rem;
}

void jiffies_to_timeval(unsigned long jiffies, timeval *value)
{
	u32 rem;
	value->tv_sec = (time_t)div_u64_rem((u64)jiffies * TICK_NSEC, NSEC_PER_SEC, &rem);
	value->tv_usec = rem / NSEC_PER_USEC;
}

clock_t jiffies_to_clock_t(unsigned long x)
{
	return (clock_t)(x / (HZ / USER_HZ));
}

unsigned long clock_t_to_jiffies(unsigned long x)
{
	if (x >= ~0ul / (HZ / USER_HZ))
		return ~0ul;
	return x * (HZ / USER_HZ);
}

u64 jiffies_64_to_clock_t(u64 x)
{
	/* The product wraps modulo 2^64, as the 64-bit multiply does. */
	return div_u64(x * TICK_NSEC, NSEC_PER_SEC / USER_HZ);
}

u64 nsec_to_clock_t(u64 x)
{
	return div_u64(x, NSEC_PER_SEC / USER_HZ);
}

u64 nsecs_to_jiffies64(u64 n)
{
	return div_u64(n, NSEC_PER_SEC / HZ);
}

unsigned long nsecs_to_jiffies(u64 n)
{
	return (unsigned long)nsecs_to_jiffies64(n);
}

/*
 * The result of moving whole seconds between the words one at a time,
 * computed by division so that a huge count cannot hold the caller up.
 */
void set_normalized_timespec(timespec *ts, time_t sec, s64 nsec)
{
	s32 rem;
	s64 carry = div_s64_rem(nsec, NSEC_PER_SEC, &rem);
	if (rem < 0) {
		rem += NSEC_PER_SEC;
		carry--;
	}
	/* Seconds wrap as a 32-bit word would. */
	ts->tv_sec = (time_t)((unsigned long)sec + (unsigned long)carry);
	ts->tv_nsec = rem;
}

timespec timespec_add_safe(timespec lhs, timespec rhs)
{
	timespec res;
	set_normalized_timespec(&res, (time_t)((unsigned long)lhs.tv_sec + rhs.tv_sec),
				(long)((unsigned long)lhs.tv_nsec + rhs.tv_nsec));
	if (res.tv_sec < lhs.tv_sec || res.tv_sec < rhs.tv_sec)
		res.tv_sec = TIME_T_MAX;
	return res;
}

timespec timespec_trunc(timespec t, unsigned gran)
{
	if (gran <= jiffies_to_usecs(1) * 1000u)
		return t;
	if (gran == (unsigned)NSEC_PER_SEC)
		t.tv_nsec = 0;
	else
		t.tv_nsec -= (unsigned long)t.tv_nsec % gran;
	return t;
}

timespec ns_to_timespec(s64 nsec)
{
	if (!nsec)
		return { 0, 0 };
	s32 rem;
	timespec ts;
	ts.tv_sec = (time_t)div_s64_rem(nsec, NSEC_PER_SEC, &rem);
	if (rem < 0) {
		ts.tv_sec--;
		rem += NSEC_PER_SEC;
	}
	ts.tv_nsec = rem;
	return ts;
}

timeval ns_to_timeval(s64 nsec)
{
	timespec ts = ns_to_timespec(nsec);
	return { ts.tv_sec, ts.tv_nsec / NSEC_PER_USEC };
}

/*
 * Counting from March makes the leap day the last day of the counting
 * year, so the month lengths follow 367 * mon / 12.
 */
unsigned long mktime(unsigned int year, unsigned int mon, unsigned int day, unsigned int hour,
		     unsigned int min, unsigned int sec)
{
	if (0 >= (int)(mon -= 2)) {
		mon += 12;
		year -= 1;
	}
	return ((((unsigned long)(year / 4 - year / 100 + year / 400 + 367 * mon / 12 + day) +
		  year * 365 - 719499) * 24 + hour) * 60 + min) * 60 + sec;
}

namespace {

constexpr long SECS_PER_HOUR = 60 * 60;
constexpr long SECS_PER_DAY = SECS_PER_HOUR * 24;

/* Days before each month, and the year's length last. */
constexpr u16 mon_yday[2][13] = {
	{ 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365 },
	{ 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366 },
};

bool is_leap(long year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

/* Floor division. */
long math_div(long a, long b) { return a / b - (a % b < 0); }

/* Leap days from year 0 through the end of year y. */
long leaps_thru_end_of(long y) { return math_div(y, 4) - math_div(y, 100) + math_div(y, 400); }

} // namespace

void time_to_tm(time_t totalsecs, int offset, tm *result)
{
	long days = totalsecs / SECS_PER_DAY;
	long rem = totalsecs % SECS_PER_DAY;
	/* One day at a time: an offset keeps rem within a few days of the range. */
	long long r = (long long)rem + offset;
	while (r < 0) {
		r += SECS_PER_DAY;
		--days;
	}
	while (r >= SECS_PER_DAY) {
		r -= SECS_PER_DAY;
		++days;
	}
	rem = (long)r;

	result->tm_hour = rem / SECS_PER_HOUR;
	rem %= SECS_PER_HOUR;
	result->tm_min = rem / 60;
	result->tm_sec = rem % 60;

	/* 1970-01-01 was a Thursday. */
	result->tm_wday = (4 + days) % 7;
	if (result->tm_wday < 0)
		result->tm_wday += 7;

	long y = 1970;
	while (days < 0 || days >= (is_leap(y) ? 366 : 365)) {
		/* Guess the year at 365 days a year, then correct by the leap days between. */
		long yg = y + math_div(days, 365);
		days -= (yg - y) * 365 + leaps_thru_end_of(yg - 1) - leaps_thru_end_of(y - 1);
		y = yg;
	}
	result->tm_year = y - 1900;
	result->tm_yday = days;

	const u16 *ip = mon_yday[is_leap(y)];
	int m = 11;
	while (days < ip[m])
		m--;
	result->tm_mon = m;
	result->tm_mday = days - ip[m] + 1;
}

constinit timezone sys_tz;
constinit int persistent_clock_is_local;

long sys_time(time_t *tloc)
{
	time_t now = (time_t)get_seconds();
	if (tloc && user_write_value(now, tloc))
		return -EFAULT;
	return now;
}

long sys_stime(time_t *tptr)
{
	timespec tv;
	if (user_read_value(tv.tv_sec, tptr))
		return -EFAULT;
	tv.tv_nsec = 0;
	int err = cap_settime(&tv, nullptr);
	if (err)
		return err;
	/* An invalid time is refused by the timekeeping core; the call still succeeds. */
	do_settimeofday(&tv);
	return 0;
}

long sys_gettimeofday(timeval *tv, timezone *tz)
{
	if (tv) {
		timeval ktv;
		do_gettimeofday(&ktv);
		if (user_write_block(tv, &ktv, sizeof(ktv)))
			return -EFAULT;
	}
	if (tz && user_write_block(tz, &sys_tz, sizeof(sys_tz)))
		return -EFAULT;
	return 0;
}

long sys_settimeofday(timeval *tv, timezone *tz)
{
	timeval user_tv;
	timespec new_ts;
	timezone new_tz;
	if (tv && user_read_block(&user_tv, tv, sizeof(user_tv)))
		return -EFAULT;
	if (tz && user_read_block(&new_tz, tz, sizeof(new_tz)))
		return -EFAULT;
	if (tv) {
		/*
		 * The nanoseconds are a 32-bit product: a microsecond count of a
		 * million or more could wrap into a valid value, so it is refused
		 * before the product is formed.
		 */
		if ((unsigned long)user_tv.tv_usec >= (unsigned long)USEC_PER_SEC)
			return -EINVAL;
		new_ts.tv_sec = user_tv.tv_sec;
		new_ts.tv_nsec = user_tv.tv_usec * NSEC_PER_USEC;
	}
	return do_sys_settimeofday(tv ? &new_ts : nullptr, tz ? &new_tz : nullptr);
}

constinit bool first_time_zone = true;

namespace {

/*
 * The first time zone without a time: the clock was set from a persistent
 * clock that keeps local time, so move it by the zone's offset.
 */
void warp_clock()
{
	timespec adjust = current_kernel_time();
	if (sys_tz.tz_minuteswest != 0)
		persistent_clock_is_local = 1;
	adjust.tv_sec = (time_t)((unsigned long)adjust.tv_sec + (unsigned long)sys_tz.tz_minuteswest * 60);
	do_settimeofday(&adjust);
}

} // namespace

int do_sys_settimeofday(const timespec *tv, const timezone *tz)
{
	if (tv && !timespec_valid(tv))
		return -EINVAL;
	int error = cap_settime(tv, tz);
	if (error)
		return error;
	/* Commit: the time zone stays stored even when the time is then refused. */
	if (tz) {
		sys_tz = *tz;
		if (first_time_zone) {
			first_time_zone = false;
			if (!tv)
				warp_clock();
		}
	}
	if (tv)
		return do_settimeofday(tv);
	return 0;
}

long sys_adjtimex(timex *txc_p)
{
	timex txc;
	if (user_read_block(&txc, txc_p, sizeof(txc)))
		return -EFAULT;
	int ret = do_adjtimex(&txc);
	/* Written back even when the adjustment failed: the caller reads the state. */
	return user_write_block(txc_p, &txc, sizeof(txc)) ? -EFAULT : ret;
}
