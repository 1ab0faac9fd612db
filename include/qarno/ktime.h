/*
 * Kernel time values. A ktime_t is one signed 64-bit word made of two
 * 32-bit halves: the signed seconds in the high word and the nanoseconds
 * (0..999999999 when normalised) in the low word. Comparisons, copies and
 * the largest value use the 64-bit number; arithmetic uses the pair.
 */
#pragma once

#include <qarno/time.h>
#include <qarno/types.h>

typedef s64 ktime_t;

/* Never, to timers and clock-event devices: seconds 0x7fffffff, nanosecond word all ones. */
constexpr ktime_t KTIME_MAX = 0x7fffffffffffffffll;

constexpr ktime_t ktime_set(long secs, unsigned long nsecs)
{
	return (ktime_t)((u64)(u32)secs << 32 | (u32)nsecs);
}
constexpr s32 ktime_sec(ktime_t kt) { return (s32)((u64)kt >> 32); }
constexpr s32 ktime_nsec(ktime_t kt) { return (s32)(u32)kt; }

/* A nanosecond word past 10^9 loses 10^9 and carries a second in one 64-bit add of 2^32 - 10^9. */
constexpr ktime_t ktime_add(ktime_t lhs, ktime_t rhs)
{
	ktime_t res = (ktime_t)((u64)lhs + (u64)rhs);
	if (ktime_nsec(res) >= NSEC_PER_SEC)
		res = (ktime_t)((u64)res + 0xc4653600u);
	return res;
}
/* The 64-bit borrow has already reached the seconds: only the nanosecond word is mended. */
constexpr ktime_t ktime_sub(ktime_t lhs, ktime_t rhs)
{
	ktime_t res = (ktime_t)((u64)lhs - (u64)rhs);
	if (ktime_nsec(res) < 0)
		res = ktime_set(ktime_sec(res), (u32)(ktime_nsec(res) + NSEC_PER_SEC));
	return res;
}

constexpr s64 ktime_to_ns(ktime_t kt) { return (s64)ktime_sec(kt) * NSEC_PER_SEC + ktime_nsec(kt); }
constexpr ktime_t timespec_to_ktime(timespec ts) { return ktime_set(ts.tv_sec, ts.tv_nsec); }
constexpr ktime_t timeval_to_ktime(timeval tv) { return ktime_set(tv.tv_sec, tv.tv_usec * NSEC_PER_USEC); }
constexpr timespec ktime_to_timespec(ktime_t kt) { return { ktime_sec(kt), ktime_nsec(kt) }; }
constexpr timeval ktime_to_timeval(ktime_t kt) { return { ktime_sec(kt), ktime_nsec(kt) / NSEC_PER_USEC }; }

/* The sum; seconds 0x7fffffff, nanoseconds 0 when it overflows. */
ktime_t ktime_add_safe(ktime_t lhs, ktime_t rhs);
/* KTIME_MAX when the seconds of ns do not fit in 31 bits. */
ktime_t ktime_add_ns(ktime_t kt, u64 ns);
ktime_t ktime_sub_ns(ktime_t kt, u64 ns);
/* The nanoseconds of kt over div; approximate for divisors of 2^32 and more. */
u64 ktime_divns(ktime_t kt, s64 div);

/* The monotonic time. */
ktime_t ktime_get();
