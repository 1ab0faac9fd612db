/*
 * Time values: unit conversions with their rounding and caps, timespec
 * arithmetic, the calendar, the tick counter, and the time calls on user
 * memory of the hosted model (interrupts off and no busy waits, so no
 * time passes and the wall clock moves only when it is set).
 */
#include <qarno/clocksource.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/ktime.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/timex.h>
#include <qarno/uaccess.h>
#include "sim/syscall.h"
#include "tests/ktest/o32_call.h"
#include "sim/usermem.h"
#include "tests/ktest/test_cred.h"

namespace {

// One input with its expected result. The result is an unsigned long, 32 bits wide here, so the
// caps below are 32-bit values.
struct u32_case {
	u32 in;
	unsigned long out;
};

} // namespace

KTEST(kernel_time, millisecond_and_microsecond_conversions)
{
	// One jiffy is one millisecond, so values pass unchanged up to 0x7fffffff. From 0x80000000,
	// where the top bit makes the number negative as a signed int, the answer is the cap.
	static const u32_case msecs[] = {
		{ 0, 0 }, { 1, 1 }, { 0x7fffffff, 0x7fffffff }, { 0x80000000, MAX_JIFFY_OFFSET },
		{ 0xffffffff, MAX_JIFFY_OFFSET },
	};
	for (const u32_case &c : msecs)
		KT_EXPECT_EQ(msecs_to_jiffies(c.in), c.out);
	// Part of a jiffy rounds up: 1001 us gives 2. The cap starts just above 4294965296 us, which
	// is what jiffies_to_usecs gives for MAX_JIFFY_OFFSET below.
	static const u32_case usecs[] = {
		{ 0, 0 }, { 1, 1 }, { 999, 1 }, { 1000, 1 }, { 1001, 2 },
		{ 4294965296u, 4294966 }, { 4294965297u, MAX_JIFFY_OFFSET }, { 0xffffffff, MAX_JIFFY_OFFSET },
	};
	for (const u32_case &c : usecs)
		KT_EXPECT_EQ(usecs_to_jiffies(c.in), c.out);
	KT_EXPECT_EQ(jiffies_to_msecs(1234), 1234u);
	KT_EXPECT_EQ(jiffies_to_usecs(1234), 1234000u);
	// Only the low word of the product is kept, here 2^32 - 2000, so a large jiffy count does not
	// come back as a large time.
	KT_EXPECT_EQ(jiffies_to_usecs(MAX_JIFFY_OFFSET), 4294965296u); /* 32-bit product */
}

KTEST(kernel_time, structured_values_to_jiffies_round_up_and_cap)
{
	// The unit of sub depends on the table: nanoseconds in ts, microseconds in tv.
	struct ts_case {
		long sec, sub;
		unsigned long jiffies;
	};
	// A nanosecond over a whole jiffy costs one more: 1000000 gives 1 and 1000001 gives 2. The cap
	// is 1073741 s times 1000; from that second on the nanoseconds no longer count, so 1073741 s
	// gives 1073741000 with or without them.
	static const ts_case ts[] = {
		{ 0, 0, 0 }, { 0, 1, 1 }, { 0, 1000000, 1 }, { 0, 1000001, 2 }, { 1, 0, 1000 },
		{ 1, 999999999, 2000 }, { 1073740, 999999999, 1073741000 }, { 1073741, 0, 1073741000 },
		{ 1073741, 999999999, 1073741000 }, { 0x7fffffff, 0, 1073741000 },
		{ -1, 0, 1073741000 }, /* negative seconds compare as huge */
	};
	for (const ts_case &c : ts) {
		timespec t = { c.sec, c.sub };
		KT_EXPECT_EQ(timespec_to_jiffies(&t), c.jiffies);
	}
	// Rounding differs from the timespec table at an exact millisecond: 1000 us gives 2 jiffies
	// where 1000000 ns gave 1, and 2 s with 500000 us gives 2501. A microsecond part of 0 adds
	// nothing.
	static const ts_case tv[] = {
		{ 0, 0, 0 }, { 0, 1, 1 }, { 0, 999, 1 }, { 0, 1000, 2 }, { 0, 1001, 2 }, { 1, 0, 1000 },
		{ 2, 500000, 2501 }, { 1073741, 5, 1073741000 }, { -5, 0, 1073741000 },
	};
	for (const ts_case &c : tv) {
		timeval t = { c.sec, c.sub };
		KT_EXPECT_EQ(timeval_to_jiffies(&t), c.jiffies);
	}
}

KTEST(kernel_time, jiffies_to_structured_values_and_clock_ticks)
{
	timespec ts;
	jiffies_to_timespec(1234, &ts);
	KT_EXPECT_EQ(ts.tv_sec, 1);
	KT_EXPECT_EQ(ts.tv_nsec, 234000000);
	// The largest 32-bit count is 4294967295 ms, so it splits into 4294967 s and 295 ms without
	// overflowing on the way.
	jiffies_to_timespec(0xffffffff, &ts);
	KT_EXPECT_EQ(ts.tv_sec, 4294967);
	KT_EXPECT_EQ(ts.tv_nsec, 295000000);
	timeval tv;
	jiffies_to_timeval(0xffffffff, &tv);
	KT_EXPECT_EQ(tv.tv_sec, 4294967);
	KT_EXPECT_EQ(tv.tv_usec, 295000);

	// A clock tick is 10 jiffies. 429496728 ticks still multiply out exactly, while 429496729,
	// which is 0xffffffff / 10, already gives the all-ones maximum although its product would fit.
	KT_EXPECT_EQ(clock_t_to_jiffies(0), 0ul);
	KT_EXPECT_EQ(clock_t_to_jiffies(429496728), 4294967280ul);
	KT_EXPECT_EQ(clock_t_to_jiffies(429496729), 0xfffffffful);
	// The way back drops the remainder: 19 jiffies are one whole tick, 20 are two.
	KT_EXPECT_EQ(jiffies_to_clock_t(19), 1);
	KT_EXPECT_EQ(jiffies_to_clock_t(20), 2);
	KT_EXPECT_EQ(jiffies_to_clock_t(0xffffffff), 429496729);
	KT_EXPECT_EQ(jiffies_64_to_clock_t(0x100000000ull), 429496729ull);
	/* The 64-bit product wraps: 2^64 / 10^6 jiffies give 0 ticks. */
	KT_EXPECT_EQ(jiffies_64_to_clock_t(18446744073709ull), 1844674407370ull);
	// One jiffy more takes the nanosecond product 448384 past 2^64. What is left is less than the
	// 10000000 ns of a tick, hence 0.
	KT_EXPECT_EQ(jiffies_64_to_clock_t(18446744073710ull), 0ull);
	KT_EXPECT_EQ(nsec_to_clock_t(29999999), 2ull);
	KT_EXPECT_EQ(nsecs_to_jiffies64(0x1000000000000ull), 281474976ull);
	// 2^60 ns are 1152921504606 jiffies, more than 32 bits hold; the unsigned long variant returns
	// the low word and does not saturate.
	KT_EXPECT_EQ(nsecs_to_jiffies(0x1000000000000000ull), (unsigned long)(1152921504606ull & 0xffffffff));
}

KTEST(kernel_time, nanoseconds_to_values_divide_by_floor)
{
	struct ns_case {
		s64 ns;
		long sec, nsec;
	};
	// The nanosecond part stays within 0 to 999999999 and the seconds carry the sign, so -1 ns is
	// -1 s plus 999999999 ns. The last row is the largest time whose seconds still fit a 32-bit
	// long.
	static const ns_case cases[] = {
		{ 0, 0, 0 },
		{ 1, 0, 1 },
		{ -1, -1, 999999999 },
		{ 1000000000, 1, 0 },
		{ -1000000000, -1, 0 },
		{ -1000000001, -2, 999999999 },
		{ 0x7fffffffll * 1000000000 + 999999999, 0x7fffffff, 999999999 },
	};
	for (const ns_case &c : cases) {
		timespec ts = ns_to_timespec(c.ns);
		KT_EXPECT_EQ(ts.tv_sec, c.sec);
		KT_EXPECT_EQ(ts.tv_nsec, c.nsec);
		timeval tv = ns_to_timeval(c.ns);
		KT_EXPECT_EQ(tv.tv_sec, c.sec);
		// The nanosecond part is not negative, so this plain division rounds down as well: -1 ns
		// becomes -1 s and 999999 us.
		KT_EXPECT_EQ(tv.tv_usec, c.nsec / 1000);
	}
}

KTEST(kernel_time, timespec_arithmetic)
{
	timespec ts;
	// Whole seconds move out of the nanoseconds in either direction: 2500000000 carries two
	// seconds up, and -1 below borrows one.
	set_normalized_timespec(&ts, 5, 2500000000ll);
	KT_EXPECT_EQ(ts.tv_sec, 7);
	KT_EXPECT_EQ(ts.tv_nsec, 500000000);
	set_normalized_timespec(&ts, 5, -1);
	KT_EXPECT_EQ(ts.tv_sec, 4);
	KT_EXPECT_EQ(ts.tv_nsec, 999999999);
	set_normalized_timespec(&ts, 5, -2000000000ll);
	KT_EXPECT_EQ(ts.tv_sec, 3);
	KT_EXPECT_EQ(ts.tv_nsec, 0);
	/* A huge count is one step, not billions of them. */
	set_normalized_timespec(&ts, 0, 0x7fffffffffffffffll);
	// The quotient 9223372036 does not fit 32 bits; the double cast spells out that the seconds
	// keep its low word, 633437444.
	KT_EXPECT_EQ(ts.tv_sec, (long)(unsigned long)(0x7fffffffffffffffll / 1000000000));
	KT_EXPECT_EQ(ts.tv_nsec, (long)(0x7fffffffffffffffll % 1000000000));

	// A sum past the largest seconds value stays at that value and does not turn negative.
	ts = timespec_add_safe({ 0x7fffffff, 0 }, { 1, 0 });
	KT_EXPECT_EQ(ts.tv_sec, 0x7fffffff);
	KT_EXPECT_EQ(ts.tv_nsec, 0);
	// Here the overflow comes from the nanosecond carry: 1200000000 ns is one second and 200000000
	// ns. Only the seconds are clamped, the remaining nanoseconds are kept.
	ts = timespec_add_safe({ 0x7fffffff, 600000000 }, { 0, 600000000 });
	KT_EXPECT_EQ(ts.tv_sec, 0x7fffffff);
	KT_EXPECT_EQ(ts.tv_nsec, 200000000);
	ts = timespec_add_safe({ 10, 600000000 }, { 20, 700000000 });
	KT_EXPECT_EQ(ts.tv_sec, 31);
	KT_EXPECT_EQ(ts.tv_nsec, 300000000);

	struct trunc_case {
		unsigned gran;
		long nsec;
	};
	// A granularity of up to one jiffy, 1000000 ns, changes nothing. Above that the nanoseconds go
	// down to a multiple of it: with 1000001, 123456789 becomes 123 * 1000001 = 123000123. A full
	// second leaves 0.
	static const trunc_case truncs[] = {
		{ 0, 123456789 }, { 1, 123456789 }, { 1000000, 123456789 }, { 1000001, 123456789 - 123456789 % 1000001 },
		{ 10000000, 120000000 }, { 1000000000, 0 }, { 999999999, 0 },
	};
	for (const trunc_case &c : truncs) {
		ts = timespec_trunc({ 9, 123456789 }, c.gran);
		KT_EXPECT_EQ(ts.tv_sec, 9);
		KT_EXPECT_EQ(ts.tv_nsec, c.nsec);
	}
}

namespace {

// The offset is in seconds and is added to secs. It lets a case reach dates that a 32-bit secs
// cannot hold, such as 1900 and 2100.
struct tm_case {
	long secs;
	int offset;
	tm want;
};

/* sec, min, hour, mday, mon, year, wday, yday */
const tm_case tm_cases[] = {
	{ 0, 0, { 0, 0, 0, 1, 0, 70, 4, 0 } },
	{ -1, 0, { 59, 59, 23, 31, 11, 69, 3, 364 } },
	{ 0, -1, { 59, 59, 23, 31, 11, 69, 3, 364 } },
	{ 86399, 1, { 0, 0, 0, 2, 0, 70, 5, 1 } },
	{ 951782400, 0, { 0, 0, 0, 29, 1, 100, 2, 59 } },     /* 2000-02-29 */
	{ 978220800, 0, { 0, 0, 0, 31, 11, 100, 0, 365 } },   /* the last day of a leap year */
	{ 1078099199, 0, { 59, 59, 23, 29, 1, 104, 0, 59 } }, /* 2004-02-29 23:59:59 */
	/* Centuries without a leap day, reached through the offset: 1900 and 2100 */
	{ -0x7fffffff - 1, -61505152, { 0, 0, 0, 1, 0, 0, 1, 0 } },
	{ -0x7fffffff - 1, -56407552, { 0, 0, 0, 1, 2, 0, 4, 59 } },
	{ 0x7fffffff, 1960058752, { 59, 59, 23, 28, 1, 200, 0, 58 } },
	{ 0x7fffffff, 1960058753, { 0, 0, 0, 1, 2, 200, 1, 59 } },
	{ 0x7fffffff, 0, { 7, 14, 3, 19, 0, 138, 2, 18 } },
	{ 0, 0x7fffffff, { 7, 14, 3, 19, 0, 138, 2, 18 } },
	{ -0x7fffffff - 1, 0, { 52, 45, 20, 13, 11, 1, 5, 346 } },
};

} // namespace

KTEST(kernel_time, broken_down_time)
{
	for (const tm_case &c : tm_cases) {
		tm t;
		// The fill is not a valid value for these fields, so one that time_to_tm leaves unwritten
		// shows up in the comparison of the whole structure.
		memset(&t, 0xee, sizeof(t));
		time_to_tm(c.secs, c.offset, &t);
		KT_EXPECT_MEMEQ(&t, &c.want, sizeof(t));
		// A failed expectation does not end the test, so the loop stops here itself, after
		// printing the case that failed.
		if (ktest_current.failed) {
			printk(KERN_ERR "  for %ld%+d: %d-%d-%d %d:%d:%d wday %d yday %d\n", c.secs, c.offset,
			       (int)t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday, t.tm_yday);
			return;
		}
	}
}

KTEST(kernel_time, calendar_to_seconds)
{
	KT_EXPECT_EQ(mktime(1970, 1, 1, 0, 0, 0), 0ul);
	KT_EXPECT_EQ(mktime(2000, 3, 1, 0, 0, 0), 951868800ul);
	KT_EXPECT_EQ(mktime(2000, 2, 29, 0, 0, 0), 951782400ul);
	KT_EXPECT_EQ(mktime(2000, 12, 31, 0, 0, 0), 978220800ul);
	KT_EXPECT_EQ(mktime(2038, 1, 19, 3, 14, 7), 0x7ffffffful);
	// The result is unsigned, so the second before the epoch, -1, reads as 0xffffffff.
	KT_EXPECT_EQ(mktime(1969, 12, 31, 23, 59, 59), 0xfffffffful);
	/* The calendar and its inverse agree on every case that lies after the epoch. */
	for (const tm_case &c : tm_cases) {
		// mktime takes no offset and cannot return a negative number, so such cases have no
		// inverse to compare.
		if (c.secs < 0 || c.offset)
			continue;
		const tm &t = c.want;
		// The broken-down year counts from 1900 and the month from 0, while mktime wants the
		// calendar year and months from 1.
		KT_EXPECT_EQ(mktime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec),
			     (unsigned long)c.secs);
	}
}

KTEST(kernel_time, ktime_is_seconds_over_nanoseconds)
{
	/* The 64-bit number: seconds in the high word, nanoseconds in the low. */
	KT_EXPECT_EQ(ktime_set(1, 500000000), 0x11dcd6500ll);
	// Only the seconds are signed. The time one nanosecond before zero is -1 s plus 999999999 ns,
	// and so a plain signed comparison of the 64-bit numbers orders times correctly, as the check
	// against zero shows.
	KT_EXPECT_EQ(ktime_set(-1, 999999999), (ktime_t)0xffffffff3b9ac9ffull);
	// The low word is all ones, beyond any normalized nanosecond count, which makes this the
	// largest signed 64-bit number.
	KT_EXPECT_EQ(KTIME_MAX, ktime_set(0x7fffffff, 0xffffffff));
	KT_EXPECT_LT(ktime_set(-1, 999999999), ktime_set(0, 0));

	struct op_case {
		long a_sec, a_nsec, b_sec, b_nsec;
		long sum_sec, sum_nsec, diff_sec, diff_nsec;
	};
	// Rows need a carry in the sum, a borrow in the difference, or neither. In the first, 1.6 s +
	// 2.7 s carries to 4.3 s, and 1.6 s - 2.7 s = -1.1 s is stored as -2 s plus 900000000 ns.
	static const op_case ops[] = {
		{ 1, 600000000, 2, 700000000, 4, 300000000, -2, 900000000 },
		{ 3, 100000000, 1, 200000000, 4, 300000000, 1, 900000000 },
		{ 0, 999999999, 0, 1, 1, 0, 0, 999999998 },
		{ 0, 0, 0, 1, 0, 1, -1, 999999999 },
		{ 5, 0, 5, 0, 10, 0, 0, 0 },
	};
	for (const op_case &c : ops) {
		ktime_t a = ktime_set(c.a_sec, c.a_nsec), b = ktime_set(c.b_sec, c.b_nsec);
		KT_EXPECT_EQ(ktime_add(a, b), ktime_set(c.sum_sec, c.sum_nsec));
		KT_EXPECT_EQ(ktime_sub(a, b), ktime_set(c.diff_sec, c.diff_nsec));
		// Checked against plain 64-bit arithmetic on the inputs, which does not rely on the packed
		// form: the first row gives -1100000000.
		KT_EXPECT_EQ(ktime_to_ns(ktime_sub(a, b)), (c.a_sec - c.b_sec) * 1000000000ll + c.a_nsec - c.b_nsec);
	}

	ktime_t t = timeval_to_ktime({ 3, 7 });
	KT_EXPECT_EQ(t, ktime_set(3, 7000));
	timespec ts = ktime_to_timespec(timespec_to_ktime({ -2, 123456789 }));
	KT_EXPECT_EQ(ts.tv_sec, -2);
	KT_EXPECT_EQ(ts.tv_nsec, 123456789);
	timeval tv = ktime_to_timeval(ktime_set(9, 123456789));
	KT_EXPECT_EQ(tv.tv_sec, 9);
	KT_EXPECT_EQ(tv.tv_usec, 123456);
}

KTEST(kernel_time, jiffies_is_the_low_word_of_the_64_bit_counter)
{
	// The test overwrites the live tick counter, so the value is kept here and put back at the
	// end.
	u64 saved = jiffies_64;
	/* The start value and the ticks of the boot: one a millisecond, to within the tick in progress. */
	KT_EXPECT_EQ(saved >> 32, 0ull);
	unsigned long ms = (unsigned long)(ktime_to_ns(ktime_get()) / NSEC_PER_MSEC);
	KT_EXPECT_GE((unsigned long)saved - INITIAL_JIFFIES, ms);
	KT_EXPECT_LE((unsigned long)saved - INITIAL_JIFFIES, ms + 1);
	jiffies_64 = 0x123456789ull;
	KT_EXPECT_EQ(jiffies, 0x23456789ul);
	KT_EXPECT_EQ(get_jiffies_64(), 0x123456789ull);
	// A store to jiffies replaces the low word only; the 1 in the high word survives, giving
	// 0x100000007.
	jiffies = 7;
	KT_EXPECT_EQ(get_jiffies_64(), 0x100000007ull);
	jiffies_64 = saved;
}

/* The time calls, on a user window and a wall clock that stands still. */
namespace {

// The window is the 256 bytes of user_mem seen at this user address; UNMAPPED lies 1 MB above it,
// outside the mapping.
constexpr unsigned long USER_BASE = 0x10000000;
constexpr unsigned long UNMAPPED = 0x10100000;
alignas(8) u8 user_mem[256];

// The user address of the byte at user_mem + offset, so a test can pass a pointer to a call and
// look at the same memory directly.
template <typename T> T *uptr(unsigned long offset) { return reinterpret_cast<T *>(USER_BASE + offset); }

timespec wall() { return current_kernel_time(); }

// Sets the scene for one test and undoes it on leaving the scope. The member initializers run
// before the constructor's body, so they record the state before anything is changed; keep new
// saved values there and not in the body.
struct time_calls {
	unsigned long old_limit = get_addr_limit();
	timespec old_clock = current_kernel_time();
	timezone old_tz = sys_tz;
	bool old_first = first_time_zone;
	kernel_cap_t old_caps = test_cred().cap_effective;
	explicit time_calls(long now)
	{
		// With the user limit in force, the calls check pointers as they would for a program; one
		// that reaches the kernel half is refused.
		set_addr_limit(USER_ADDR_LIMIT);
		usermem_reset();
		usermem_map(USER_BASE, user_mem, sizeof(user_mem), ~0ul);
		memset(user_mem, 0xee, sizeof(user_mem));
		// On the jiffies clock time advances only with ticks, and none come with interrupts off.
		// The exact comparisons of seconds and microseconds depend on this.
		timekeeping_notify(&clocksource_jiffies);
		timespec start = { now, 123456789 };
		do_settimeofday(&start);
		sys_tz = {};
		// The flag is spent by the first call that sets a zone, so it is armed again for each test
		// that builds this object.
		first_time_zone = true;
		persistent_clock_is_local = 0;
	}
	~time_calls()
	{
		usermem_reset();
		set_addr_limit(old_limit);
		do_settimeofday(&old_clock);
		sys_tz = old_tz;
		first_time_zone = old_first;
		test_cred().cap_effective = old_caps;
		persistent_clock_is_local = 0;
	}
	// Bit 25 is CAP_SYS_TIME, the right to set the clock. The destructor restores the set, so call
	// this only while a time_calls object is alive.
	static void drop_sys_time() { test_cred().cap_effective.cap[0] &= ~(1u << 25); }
};

} // namespace

KTEST(kernel_time, time_and_stime)
{
	time_calls tc(1000);
	KT_EXPECT_EQ(sys_time(nullptr), 1000);
	KT_EXPECT_EQ(sys_time(uptr<time_t>(4)), 1000);
	KT_EXPECT_EQ(*(long *)(user_mem + 4), 1000);
	KT_EXPECT_EQ(sys_time((time_t *)UNMAPPED), -EFAULT);
	KT_EXPECT_EQ(sys_time((time_t *)0x7ffffffe), -EFAULT); /* reaches the kernel half */

	*(long *)(user_mem + 8) = 5000;
	KT_EXPECT_EQ(sys_stime(uptr<time_t>(8)), 0);
	KT_EXPECT_EQ(wall().tv_sec, 5000);
	// stime sets whole seconds, which clears the 123456789 ns the clock started with.
	KT_EXPECT_EQ(wall().tv_nsec, 0);
	/* A negative time is refused by the core; the call succeeds all the same. */
	*(long *)(user_mem + 8) = -5;
	KT_EXPECT_EQ(sys_stime(uptr<time_t>(8)), 0);
	KT_EXPECT_EQ(wall().tv_sec, 5000);
	KT_EXPECT_EQ(sys_stime((time_t *)UNMAPPED), -EFAULT);
	time_calls::drop_sys_time();
	*(long *)(user_mem + 8) = 6000;
	// The pointer is good this time, so the refusal comes from the missing right, and the clock
	// keeps 5000.
	KT_EXPECT_EQ(sys_stime(uptr<time_t>(8)), -EPERM);
	KT_EXPECT_EQ(wall().tv_sec, 5000);
}

KTEST(kernel_time, gettimeofday)
{
	time_calls tc(1000);
	sys_tz = { -60, 1 };
	KT_EXPECT_EQ(sys_gettimeofday(uptr<timeval>(0), uptr<timezone>(8)), 0);
	// The four words as the two structures lie in the window: seconds and microseconds at 0, the
	// zone's two fields at 8. The clock's 123456789 ns are cut to 123456 us.
	static const long want[] = { 1000, 123456, -60, 1 };
	KT_EXPECT_MEMEQ(user_mem, want, sizeof(want));
	KT_EXPECT_EQ(sys_gettimeofday(nullptr, nullptr), 0);

	/* A faulting time leaves the time zone unwritten. */
	memset(user_mem, 0xee, sizeof(user_mem));
	KT_EXPECT_EQ(sys_gettimeofday((timeval *)UNMAPPED, uptr<timezone>(8)), -EFAULT);
	KT_EXPECT_EQ(user_mem[8], 0xeeu);
	KT_EXPECT_EQ(sys_gettimeofday(uptr<timeval>(0), (timezone *)UNMAPPED), -EFAULT);
}

KTEST(kernel_time, settimeofday_sets_time_and_zone)
{
	time_calls tc(1000);
	// Words 0 and 1 are the timeval at offset 0, words 2 and 3 the timezone at offset 8.
	long *words = (long *)user_mem;
	words[0] = 2000;
	words[1] = 250000;
	KT_EXPECT_EQ(sys_settimeofday(uptr<timeval>(0), nullptr), 0);
	KT_EXPECT_EQ(wall().tv_sec, 2000);
	KT_EXPECT_EQ(wall().tv_nsec, 250000000);

	struct bad_case {
		long sec, usec;
	};
	static const bad_case bad[] = {
		{ -1, 0 },
		{ 3000, 1000000 },
		{ 3000, -1 },
		/* times 1000 this wraps to 704 ns: refused before it can */
		{ 3000, 4294968 },
		{ 3000, -4294967 },
	};
	// A refused value must leave the clock at 2000. The last row would also look valid if
	// multiplied first: -4294967 times 1000 wraps to 296 ns.
	for (const bad_case &c : bad) {
		words[0] = c.sec;
		words[1] = c.usec;
		KT_EXPECT_EQ(sys_settimeofday(uptr<timeval>(0), nullptr), -EINVAL);
		KT_EXPECT_EQ(wall().tv_sec, 2000);
	}
	/* The largest seconds value is refused by the core. */
	words[0] = 0x7fffffff;
	words[1] = 0;
	KT_EXPECT_EQ(sys_settimeofday(uptr<timeval>(0), nullptr), -EINVAL);

	KT_EXPECT_EQ(sys_settimeofday((timeval *)UNMAPPED, nullptr), -EFAULT);
	KT_EXPECT_EQ(sys_settimeofday(nullptr, (timezone *)UNMAPPED), -EFAULT);
	KT_EXPECT_EQ(sys_settimeofday(nullptr, nullptr), 0);
	// Neither a time without a zone, nor a zone that could not be read, nor a call with two null
	// pointers uses up the first-zone flag.
	KT_EXPECT_TRUE(first_time_zone);

	time_calls::drop_sys_time();
	words[0] = 4000;
	words[1] = 0;
	KT_EXPECT_EQ(sys_settimeofday(uptr<timeval>(0), nullptr), -EPERM);
	KT_EXPECT_EQ(wall().tv_sec, 2000);
}

KTEST(kernel_time, first_time_zone_alone_warps_the_clock_once)
{
	time_calls tc(100000);
	long *words = (long *)user_mem;
	words[2] = 60; /* an hour west */
	words[3] = 0;
	// A first zone without a time means the clock was running on local time. West of Greenwich UTC
	// is later, so 60 minutes add 3600 s.
	KT_EXPECT_EQ(sys_settimeofday(nullptr, uptr<timezone>(8)), 0);
	KT_EXPECT_EQ(wall().tv_sec, 100000 + 3600);
	KT_EXPECT_EQ(sys_tz.tz_minuteswest, 60);
	KT_EXPECT_EQ(persistent_clock_is_local, 1);
	KT_EXPECT_FALSE(first_time_zone);

	/* The second only stores the zone. */
	words[2] = -120;
	KT_EXPECT_EQ(sys_settimeofday(nullptr, uptr<timezone>(8)), 0);
	// Had the zone warped the clock again, -120 minutes would have taken 7200 s off.
	KT_EXPECT_EQ(wall().tv_sec, 100000 + 3600);
	KT_EXPECT_EQ(sys_tz.tz_minuteswest, -120);
}

KTEST(kernel_time, first_time_zone_with_a_time_only_sets_the_time)
{
	time_calls tc(100000);
	long *words = (long *)user_mem;
	words[0] = 50000;
	words[1] = 0;
	words[2] = 60;
	words[3] = 0;
	KT_EXPECT_EQ(sys_settimeofday(uptr<timeval>(0), uptr<timezone>(8)), 0);
	// The given time is taken as it stands: 50000, not 53600.
	KT_EXPECT_EQ(wall().tv_sec, 50000);
	KT_EXPECT_EQ(sys_tz.tz_minuteswest, 60);
	KT_EXPECT_EQ(persistent_clock_is_local, 0);
	KT_EXPECT_FALSE(first_time_zone);
	/* The flag is spent: a zone alone no longer warps. */
	KT_EXPECT_EQ(sys_settimeofday(nullptr, uptr<timezone>(8)), 0);
	KT_EXPECT_EQ(wall().tv_sec, 50000);

	/* A zone of 0 minutes on the first call warps by nothing and keeps the clock UTC. */
	first_time_zone = true;
	words[2] = 0;
	KT_EXPECT_EQ(sys_settimeofday(nullptr, uptr<timezone>(8)), 0);
	KT_EXPECT_EQ(wall().tv_sec, 50000);
	KT_EXPECT_EQ(persistent_clock_is_local, 0);
}

KTEST(kernel_time, adjtimex_writes_the_record_back_even_on_failure)
{
	time_calls tc(1000);
	timex *u = uptr<timex>(0);
	timex *k = (timex *)user_mem;
	memset(user_mem, 0, sizeof(timex));
	// The mode bit asks for a new tick length; the lowest accepted is 9000 us, so 8999 is just
	// outside.
	k->modes = 0x4000; /* a tick out of range */
	k->tick = 8999;
	KT_EXPECT_EQ(sys_adjtimex(u), -EINVAL);
	KT_EXPECT_EQ(k->modes, 0x4000u);
	KT_EXPECT_EQ(k->tick, 8999);
	memset(user_mem, 0, sizeof(timex));
	// A zeroed record has no mode bits and only reads. The 5 is TIME_ERROR, and status 0x40 is
	// STA_UNSYNC: the clock is not synchronized, which is a state and not a failure of the call.
	KT_EXPECT_EQ(sys_adjtimex(u), 5);
	KT_EXPECT_EQ(k->status, 0x40);
	KT_EXPECT_EQ(k->time.tv_sec, 1000);
	KT_EXPECT_EQ(k->time.tv_usec, 123456);

	/* A record that ends past the window cannot be read. */
	KT_EXPECT_EQ(sys_adjtimex(uptr<timex>(200)), -EFAULT);
	KT_EXPECT_EQ(sys_adjtimex((timex *)UNMAPPED), -EFAULT);
}

/* adjtimex as a program calls it: a frequency set and read back, and refused without the right. */
KTEST_AT(KT_STAGE_CMDLINE, kernel_time, adjtimex_through_the_o32_entry)
{
	time_calls tc(1000);
	// Register numbers of the o32 convention: V0 carries the result, A3 is 0 on success and 1 on
	// error, when V0 holds the positive errno.
	constexpr u32 V0 = 2, A3 = 7;
	timex *k = (timex *)user_mem;
	memset(user_mem, 0, sizeof(timex));
	k->modes = 0x0002; /* ADJ_FREQUENCY */
	// Frequencies are in ppm scaled by 2^16: -10 * 65536 = -655360. The tolerance of 32768000
	// below is 500 ppm on the same scale.
	k->freq = -655360; /* -10 ppm */
	sim::syscall_result r = o32_call(4124, USER_BASE, 0, 0, 0, 0);
	KT_EXPECT_EQ(r.after.r.gpr[V0], 5u);
	KT_EXPECT_EQ(r.after.r.gpr[A3], 0u);
	KT_EXPECT_EQ(k->freq, -655360);
	KT_EXPECT_EQ(k->tolerance, 32768000);
	KT_EXPECT_EQ(k->time.tv_sec, 1000);

	time_calls::drop_sys_time();
	memset(user_mem, 0, sizeof(timex));
	k->modes = 0x0002;
	r = o32_call(4124, USER_BASE, 0, 0, 0, 0);
	KT_EXPECT_EQ(r.after.r.gpr[V0], (u32)EPERM);
	KT_EXPECT_EQ(r.after.r.gpr[A3], 1u);
	memset(user_mem, 0, sizeof(timex));
	// Reading needs no right. The refused call had asked for frequency 0, so finding -655360 still
	// there shows it changed nothing.
	r = o32_call(4124, USER_BASE, 0, 0, 0, 0);
	KT_EXPECT_EQ(r.after.r.gpr[V0], 5u);
	KT_EXPECT_EQ(k->freq, -655360);
	KT_EXPECT_EQ(k->precision, 1);
	// The frequency is not among the things time_calls saves, so the test clears it itself for
	// those that follow.
	time_freq = 0;
	ntp_clear();
}

/* The call table reaches these handlers: results and errors in the o32 registers. */
KTEST_AT(KT_STAGE_CMDLINE, kernel_time, calls_through_the_o32_entry)
{
	time_calls tc(1000);
	constexpr u32 V0 = 2, A0 = 4, A1 = 5, A3 = 7;
	u32 regs[32] = {};
	regs[V0] = 4013; /* time */
	regs[A0] = USER_BASE + 16;
	sim::syscall_result r = sim::syscall_from_user(regs);
	KT_EXPECT_EQ(r.after.r.gpr[V0], 1000u);
	KT_EXPECT_EQ(r.after.r.gpr[A3], 0u);
	KT_EXPECT_EQ(*(long *)(user_mem + 16), 1000);

	regs[V0] = 4078; /* gettimeofday */
	regs[A0] = USER_BASE;
	// A null zone, so only the timeval is written.
	regs[A1] = 0;
	r = sim::syscall_from_user(regs);
	KT_EXPECT_EQ(r.after.r.gpr[V0], 0u);
	KT_EXPECT_EQ(r.after.r.gpr[A3], 0u);
	KT_EXPECT_EQ(*(long *)(user_mem + 4), 123456);

	regs[V0] = 4078;
	regs[A0] = UNMAPPED;
	r = sim::syscall_from_user(regs);
	KT_EXPECT_EQ(r.after.r.gpr[V0], (u32)EFAULT);
	KT_EXPECT_EQ(r.after.r.gpr[A3], 1u);

	static const u32 others[] = { 4025, 4079, 4124 }; /* stime, settimeofday, adjtimex */
	for (u32 nr : others) {
		regs[V0] = nr;
		// Only the first argument is bad; the null second one keeps settimeofday from faulting on
		// a zone instead.
		regs[A0] = UNMAPPED;
		regs[A1] = 0;
		r = sim::syscall_from_user(regs);
		KT_EXPECT_EQ(r.after.r.gpr[V0], (u32)EFAULT);
		KT_EXPECT_EQ(r.after.r.gpr[A3], 1u);
	}
}
