/*
 * Alarm timers: the POSIX alarm clocks refuse every call, privileged or
 * not, as there is no wake-up device; the in-kernel alarms run on their
 * base clock, forward by whole intervals and restart from their callback.
 */
#include <qarno/alarmtimer.h>
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/posix-timers.h>
#include <qarno/timekeeping.h>
#include "tests/ktest/test_cred.h"
#include "posix_timers_fixture.h"

using namespace posixt;

KTEST(alarmtimer, posix_alarm_clocks_refuse_every_call)
{
	fixture f;
	at<timespec>(TS) = { 1, 0 };
	cred &c = test_cred();
	const kernel_cap_t saved = c.cap_effective;
	const u32 saved_euid = c.euid;
	for (int unprivileged = 0; unprivileged < 2; unprivileged++) {
		if (unprivileged) {
			c.cap_effective = {};
			c.euid = 1000;
		}
		static constexpr u32 alarm_clocks[] = { CLOCK_REALTIME_ALARM, CLOCK_BOOTTIME_ALARM };
		for (u32 clock : alarm_clocks) {
			struct {
				u32 nr, a0, a1, a2;
				long want;
			} cases[] = {
				{ NR_CLOCK_GETTIME, clock, TS, 0, -ENOTSUPP },
				{ NR_CLOCK_GETRES, clock, TS, 0, -ENOTSUPP },
				{ NR_TIMER_CREATE, clock, 0, ID, -ENOTSUPP },
				{ NR_CLOCK_NANOSLEEP, clock, 0, TS, -ENOTSUPP },
				{ NR_CLOCK_NANOSLEEP, clock, TIMER_ABSTIME, TS, -ENOTSUPP },
				{ NR_CLOCK_SETTIME, clock, TS, 0, -EINVAL },
				{ NR_CLOCK_ADJTIME, clock, TX, 0, -EOPNOTSUPP },
			};
			for (auto &k : cases)
				KT_EXPECT_EQ(call(k.nr, k.a0, k.a1, k.a2), k.want);
		}
	}
	c.cap_effective = saved;
	c.euid = saved_euid;
	/* The refused creations left no timer behind. */
	KT_EXPECT_TRUE(list_empty(&get_current()->signal->posix_timers));
	KT_EXPECT_EQ(ENOTSUPP, 524);
}

KTEST(alarmtimer, forward_adds_whole_intervals)
{
	const ktime_t ms = ktime_set(0, 1000000);
	struct {
		ktime_t expiry, now, interval;
		u64 want;
		ktime_t want_expiry;
	} cases[] = {
		{ ktime_set(10, 0), ktime_set(9, 999999999), 5 * ms, 0, ktime_set(10, 0) },
		{ ktime_set(10, 0), ktime_set(10, 0), 5 * ms, 1, ktime_set(10, 5000000) },
		{ ktime_set(10, 0), ktime_set(10, 4999999), 5 * ms, 1, ktime_set(10, 5000000) },
		/* Exactly two intervals late: the forwarded expiry is now, not after it, so one more. */
		{ ktime_set(10, 0), ktime_set(10, 10000000), 5 * ms, 3, ktime_set(10, 15000000) },
		{ ktime_set(10, 0), ktime_set(10, 12500000), 5 * ms, 3, ktime_set(10, 15000000) },
		/* Not raised to the clock's resolution, and the nanoseconds carry into the seconds. */
		{ ktime_set(1, 999999999), ktime_set(1, 999999999), ktime_set(0, 2), 1, ktime_set(2, 1) },
		{ ktime_set(1, 999999990), ktime_set(2, 5), ktime_set(0, 7), 3, ktime_set(2, 11) },
	};
	for (auto &k : cases) {
		alarm a;
		alarm_init(&a, ALARM_BOOTTIME, nullptr);
		a.node.expires = k.expiry;
		KT_EXPECT_EQ(alarm_forward(&a, k.now, k.interval), k.want);
		KT_EXPECT_EQ(a.node.expires, k.want_expiry);
	}
	KT_EXPECT_NULL(alarmtimer_get_rtcdev());
}

/* No interval to forward by: no overrun, and the expiry stays where it was. */
KTEST(alarmtimer, forward_by_a_zero_interval_divided_by_zero)
{
	static const ktime_t intervals[] = { 0, -1, -ktime_set(0, 1000000) };
	static const ktime_t nows[] = { ktime_set(10, 0), ktime_set(11, 0) };
	for (ktime_t interval : intervals)
		for (ktime_t now : nows) {
			alarm a;
			alarm_init(&a, ALARM_BOOTTIME, nullptr);
			a.node.expires = ktime_set(10, 0);
			KT_EXPECT_EQ(alarm_forward(&a, now, interval), 0ull);
			KT_EXPECT_EQ(a.node.expires, ktime_set(10, 0));
		}
}

namespace {

struct ticking_alarm {
	alarm a;
	int runs;
	ktime_t seen[4];
};
ticking_alarm ta;

/* Three runs 3 ms apart, then no restart. */
alarmtimer_restart tick3(alarm *a, ktime_t now)
{
	ta.seen[ta.runs++] = now;
	if (ta.runs == 3)
		return ALARMTIMER_NORESTART;
	alarm_forward(a, now, ktime_set(0, 3000000));
	return ALARMTIMER_RESTART;
}

} // namespace

KTEST(alarmtimer, restarting_alarm_runs_at_each_forwarded_expiry)
{
	fixture f;
	ta = {};
	alarm_init(&ta.a, ALARM_BOOTTIME, tick3);
	const ktime_t start = ktime_add_ns(ktime_get_boottime(), 2000000);
	KT_EXPECT_EQ(alarm_start(&ta.a, start), 0);
	KT_EXPECT_EQ(ta.a.state, ALARMTIMER_STATE_ENQUEUED);
	/* The tick runs what expired before its time: each run comes a jiffy after its expiry. */
	ticks(2);
	KT_EXPECT_EQ(ta.runs, 0);
	ticks(1);
	KT_ASSERT_EQ(ta.runs, 1);
	KT_EXPECT_EQ(ta.seen[0], ktime_add_ns(start, 1000000));
	KT_EXPECT_EQ(ta.a.state, ALARMTIMER_STATE_ENQUEUED);
	KT_EXPECT_EQ(hrtimer_get_expires(&ta.a.timer), ktime_add_ns(start, 3000000));
	ticks(2);
	KT_EXPECT_EQ(ta.runs, 1);
	ticks(1);
	KT_EXPECT_EQ(ta.runs, 2);
	KT_EXPECT_EQ(hrtimer_get_expires(&ta.a.timer), ktime_add_ns(start, 6000000));
	ticks(3);
	KT_EXPECT_EQ(ta.runs, 3);
	KT_EXPECT_EQ(ta.seen[2], ktime_add_ns(start, 7000000));
	KT_EXPECT_EQ(ta.a.state, 0);
	KT_EXPECT_FALSE(hrtimer_active(&ta.a.timer));
	ticks(10);
	KT_EXPECT_EQ(ta.runs, 3);

	/* Cancelled before it runs: taken off its queue and its timer. */
	alarm_start(&ta.a, ktime_add_ns(ktime_get_boottime(), 2000000));
	KT_EXPECT_EQ(alarm_cancel(&ta.a), 1);
	KT_EXPECT_EQ(ta.a.state, 0);
	KT_EXPECT_EQ(alarm_try_to_cancel(&ta.a), 0);
	ticks(5);
	KT_EXPECT_EQ(ta.runs, 3);
}
