/*
 * The timekeeping core on the jiffies clock (moved by hand here) and on a
 * counter of the test's own: set-up for a source, the readers, setting
 * and offsetting the wall clock without moving monotonic time, the tick's
 * accumulation and the steering of the multiplier, sleep time and clock
 * changes.
 */
#include <qarno/clocksource.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/timekeeping.h>
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"
#include "timekeeping_fixture.h"

using namespace tkt;

KTEST(kernel_timekeeping, jiffies_clock_gives_exact_intervals_and_the_epoch)
{
	// All these tests share the one global timekeeper_core, so a test starts by putting it back on
	// the jiffies clock. fresh() leaves jiffies_64, fake_cycles and pvclock_calls as they are; a
	// test that depends on the fake counter sets it itself.
	fresh();
	const timekeeper &tk = timekeeper_core;
	KT_EXPECT_EQ(tk.clock, &clocksource_jiffies);
	KT_EXPECT_EQ(tk.mult, 0xF424000u);
	KT_EXPECT_EQ(tk.shift, 8u);
	KT_EXPECT_EQ(tk.cycle_interval, 1ull);
	// One jiffy is 0xF424000 = 256000000 units of 1/256 ns. Shifted right by 8 that is 1000000 ns,
	// so a tick adds exactly 1 ms and leaves no remainder to carry.
	KT_EXPECT_EQ(tk.xtime_interval, 256000000ull);
	KT_EXPECT_EQ(tk.xtime_remainder, 0ll);
	KT_EXPECT_EQ(tk.raw_interval, 1000000u);
	KT_EXPECT_EQ(tk.ntp_error_shift, 24u);
	KT_EXPECT_EQ(ns(wall()), 0);
	KT_EXPECT_EQ(ns(ktime_get()), 0);
	KT_EXPECT_EQ(get_seconds(), 0ul);

	/* 1.5 s of ticks move every clock by exactly that. */
	ticks(1500);
	KT_EXPECT_EQ(ns(wall()), 1500000000);
	KT_EXPECT_EQ(ns(ktime_get()), 1500000000);
	KT_EXPECT_EQ(ns(ktime_get_boottime()), 1500000000);
	timespec raw;
	getrawmonotonic(&raw);
	KT_EXPECT_EQ(ns(raw), 1500000000);
	KT_EXPECT_EQ(get_seconds(), 1ul);
	KT_EXPECT_EQ(ns(current_kernel_time()), 1500000000);

	/* Between ticks the readers add what the clock counted; the coarse ones do not. */
	jiffies_64 = jiffies_64 + 3;
	// The counter moved without do_timer(), so the 3 ms are still unaccumulated: a fine reader
	// adds them to the 1500 ms of the last tick.
	KT_EXPECT_EQ(ns(wall()), 1503000000);
	KT_EXPECT_EQ(ns(ktime_get_real()), 1503000000);
	KT_EXPECT_EQ(ns(current_kernel_time()), 1500000000);
	KT_EXPECT_EQ(ns(get_monotonic_coarse()), 1500000000);
	timespec ts;
	ktime_get_ts(&ts);
	KT_EXPECT_EQ(ns(ts), 1503000000);
	timeval tv;
	do_gettimeofday(&tv);
	KT_EXPECT_EQ(tv.tv_sec, 1);
	KT_EXPECT_EQ(tv.tv_usec, 503000);
}

KTEST(kernel_timekeeping, settimeofday_moves_wall_and_boot_time_but_never_monotonic)
{
	fresh();
	ticks(2000);
	// One fault each: seconds at the upper limit, negative seconds, a full second in the
	// nanosecond field, and negative nanoseconds. The wall clock must still read 2 s after all
	// four.
	static const timespec bad[] = {
		{ 0x7fffffff, 0 }, { -1, 0 }, { 5, 1000000000 }, { 5, -1 },
	};
	for (const timespec &t : bad)
		KT_EXPECT_EQ(do_settimeofday(&t), -EINVAL);
	KT_EXPECT_EQ(ns(wall()), 2000000000);

	timespec set = { 1000000, 250000000 };
	KT_EXPECT_EQ(do_settimeofday(&set), 0);
	KT_EXPECT_EQ(ns(wall()), 1000000250000000ll);
	KT_EXPECT_EQ(ns(ktime_get()), 2000000000);
	timespec boot;
	getboottime(&boot);
	// Boot time is the wall clock less the time since boot: 1000000.25 s - 2 s = 999998.25 s. The
	// offset from monotonic to wall time has the same value.
	KT_EXPECT_EQ(boot.tv_sec, 999998);
	KT_EXPECT_EQ(boot.tv_nsec, 250000000);
	/* The offsets stay each other's negation. */
	KT_EXPECT_EQ(ns(timekeeper_core.offs_real), 999998250000000ll);
	KT_EXPECT_EQ(ns(ktime_get_monotonic_offset()), -999998250000000ll);

	/* Back to an earlier wall time: monotonic time runs on. */
	ticks(500);
	timespec back = { 10, 0 };
	KT_EXPECT_EQ(do_settimeofday(&back), 0);
	KT_EXPECT_EQ(ns(wall()), 10000000000ll);
	KT_EXPECT_EQ(ns(ktime_get()), 2500000000);
	ticks(1);
	KT_EXPECT_EQ(ns(ktime_get()), 2501000000);
	ktime_t offs_real, offs_boot;
	KT_EXPECT_EQ(ns(ktime_get_update_offsets(&offs_real, &offs_boot)), 2501000000);
	// The offset was fixed when the clock was set, 10 s - 2.5 s = 7.5 s. The tick since then moved
	// both clocks by 1 ms and so left it alone.
	KT_EXPECT_EQ(ns(offs_real), 7500000000ll);
	KT_EXPECT_EQ(offs_boot, 0);
}

KTEST(kernel_timekeeping, offset_injection_is_refused_past_the_last_second_and_clears_ntp)
{
	fresh();
	timespec set = { 0x7ffffff0, 0 };
	KT_EXPECT_EQ(do_settimeofday(&set), 0);

	// The cases build on each other, as each delta applies to the wall time the previous one left.
	// From 0x7ffffff0, 14 s reaches 0x7ffffffe, the last second allowed, and one more is refused.
	// { -1, 500000000 } means half a second back, since the nanosecond field stays positive in a
	// negative delta. The last case would end 1.5 s before the epoch.
	static const struct {
		timespec delta;
		int result;
		s64 wall_ns;
	} cases[] = {
		{ { 14, 0 }, 0, 0x7ffffffell * 1000000000 },
		{ { 1, 0 }, -EINVAL, 0x7ffffffell * 1000000000 },
		{ { 0, 1000000000 }, -EINVAL, 0x7ffffffell * 1000000000 },
		{ { -1, 500000000 }, 0, 0x7ffffffell * 1000000000 - 500000000 },
		{ { -0x7fffffff, 0 }, -EINVAL, 0x7ffffffell * 1000000000 - 500000000 },
	};
	for (const auto &c : cases) {
		// Planted anew for each case to show whether the error was cleared. A delta refused for
		// the wall time it would give still clears it; only the malformed nanosecond field leaves
		// it standing.
		timekeeper_core.ntp_error = 12345;
		KT_EXPECT_EQ(timekeeping_inject_offset(&c.delta), c.result);
		KT_EXPECT_EQ(ns(wall()), c.wall_ns);
		KT_EXPECT_EQ(ns(ktime_get()), 0);
		/* A refused nanosecond value returns before the clock is touched. */
		KT_EXPECT_EQ(timekeeper_core.ntp_error, c.delta.tv_nsec == 1000000000 ? 12345 : 0);
	}
}

KTEST(kernel_timekeeping, tick_below_one_interval_changes_nothing_and_long_delays_accumulate_exactly)
{
	fresh();
	// Static because the timekeeper keeps pointing at the source after the test returns, until the
	// next fresh() puts the jiffies clock back.
	static clocksource fake = make_fake("fake");
	fake_cycles = 100;
	KT_EXPECT_EQ(timekeeping_notify(&fake), 0);
	static notifier_block nb = { count_pvclock, nullptr, 0 };
	pvclock_gtod_register_notifier(&nb);
	// Registering calls the notifier once straight away. The update below that accumulates nothing
	// must not add to this count.
	KT_EXPECT_EQ(pvclock_calls, 1);

	update_wall_time();
	KT_EXPECT_EQ(pvclock_calls, 1);
	KT_EXPECT_EQ(fake.cycle_last, 100ull);

	/* 2^20 + 3 intervals at once: all of them, in one update. */
	fake_cycles += (1u << 20) + 3;
	update_wall_time();
	KT_EXPECT_EQ(pvclock_calls, 2);
	KT_EXPECT_EQ(fake.cycle_last, 100ull + (1u << 20) + 3);
	KT_EXPECT_EQ(ns(current_kernel_time()), ((1ll << 20) + 3) * 1000000);
	timespec raw;
	getrawmonotonic(&raw);
	KT_EXPECT_EQ(ns(raw), ((1ll << 20) + 3) * 1000000);
	// xtime_nsec holds only the part below a second, in units of 1/256 ns. 1048579 ms is 1048 s
	// and 579000000 ns, and the whole seconds are kept elsewhere.
	KT_EXPECT_EQ(timekeeper_core.xtime_nsec >> 8, (u64)(((1ll << 20) + 3) * 1000000 % 1000000000));
	pvclock_gtod_unregister_notifier(&nb);
}

KTEST(kernel_timekeeping, error_steers_the_multiplier_by_one_or_by_a_looked_ahead_power_of_two)
{
	// With a one-cycle interval, each unit added to the multiplier pays off 1 << 24 of the error.
	// So 4 << 23 drops to 1 << 24 after one unit, and 100 << 23 less 16 << 24 leaves 68 << 23.
	static const struct {
		s64 error;
		u32 mult;
		u64 xtime_interval;
		s64 error_after;
	} cases[] = {
		/* Within one interval: no change. */
		{ 1ll << 23, 0xF424000, 256000000, 1ll << 23 },
		{ 4ll << 23, 0xF424001, 256000001, 1ll << 24 },
		{ -(4ll << 23), 0xF423FFF, 255999999, -(1ll << 24) },
		/* Error 25 intervals: 16 units at once. */
		{ 100ll << 23, 0xF424010, 256000016, 68ll << 23 },
	};
	for (const auto &c : cases) {
		// Set up again for each case, because the steered multiplier and interval would otherwise
		// carry over into the next one.
		fresh();
		timekeeper_core.ntp_error = c.error;
		ticks(1);
		KT_EXPECT_EQ(timekeeper_core.mult, c.mult);
		KT_EXPECT_EQ(timekeeper_core.xtime_interval, c.xtime_interval);
		KT_EXPECT_EQ(timekeeper_core.ntp_error, c.error_after);
	}
}

KTEST(kernel_timekeeping, multiplier_warning_is_printed_once)
{
	fresh();
	static clocksource fake = make_fake("tight");
	// The limit becomes 256000000 + 1, while the error planted below asks for 16 units at once.
	fake.maxadj = 1;
	fake_cycles = 0;
	timekeeping_notify(&fake);
	size_t mark = log_mark();
	timekeeper_core.ntp_error = 100ll << 23;
	fake_cycles++;
	update_wall_time();
	KT_EXPECT_TRUE(logged_since(mark, "Adjusting tight more than 11% (256000016 vs 256000001)\n"));
	// The limit only triggers the message: the multiplier is still moved past it, here and again
	// in the silent second round.
	KT_EXPECT_EQ(timekeeper_core.mult, 256000016u);

	mark = log_mark();
	timekeeper_core.ntp_error = 100ll << 23;
	fake_cycles++;
	update_wall_time();
	KT_EXPECT_FALSE(logged_since(mark, "Adjusting"));
	KT_EXPECT_EQ(timekeeper_core.mult, 256000032u);
}

KTEST(kernel_timekeeping, sleep_time_counts_for_boot_time_only)
{
	// The warnings provoked on purpose below: reading the time while suspended, and the two
	// offsets nudged out of step.
	kt_expect_warning("kernel/time/timekeeping");
	kt_expect_warning("tk_set_wall_to_mono");
	kt_expect_warning("tk_set_sleep_time");
	fresh();
	ticks(1000);
	/* Nothing reads a persistent clock here: a suspend accounts no sleep. */
	KT_EXPECT_EQ(timekeeping_suspend(), 0);
	KT_EXPECT_EQ(timekeeping_suspended, 1);
	timespec ts;
	KT_EXPECT_EQ(__getnstimeofday(&ts), -EAGAIN);
	size_t asleep = log_mark();
	// Unlike __getnstimeofday(), which reports the suspension as -EAGAIN, this form has no result
	// to return and warns instead.
	getnstimeofday(&ts);
	KT_EXPECT_TRUE(logged_since(asleep, "WARNING: at /usr/src/kernel/kernel/time/timekeeping:"));
	jiffies_64 = jiffies_64 + 5000;
	// While suspended the update must accumulate nothing, so the 5000 jiffies do not reach the
	// wall clock.
	update_wall_time();
	KT_EXPECT_EQ(ns(current_kernel_time()), 1000000000);
	timekeeping_resume();
	KT_EXPECT_EQ(timekeeping_suspended, 0);
	/* The cycles counted while asleep are dropped. */
	KT_EXPECT_EQ(ns(wall()), 1000000000);
	KT_EXPECT_EQ(ns(ktime_get_boottime()), 1000000000);

	timespec slept = { 30, 500000000 };
	timekeeping_inject_sleeptime(&slept);
	// Sleep moves the wall clock and boot time but not monotonic time: 1 s + 30.5 s = 31.5 s, with
	// monotonic still at 1 s.
	KT_EXPECT_EQ(ns(wall()), 31500000000ll);
	KT_EXPECT_EQ(ns(ktime_get()), 1000000000);
	KT_EXPECT_EQ(ns(ktime_get_boottime()), 31500000000ll);
	KT_EXPECT_EQ(ns(timekeeper_core.offs_boot), 30500000000ll);
	timespec mono = { 2, 0 };
	monotonic_to_bootbased(&mono);
	KT_EXPECT_EQ(ns(mono), 32500000000ll);

	size_t mark = log_mark();
	timespec bad = { -1, 0 };
	timekeeping_inject_sleeptime(&bad);
	KT_EXPECT_TRUE(logged_since(mark, "__timekeeping_inject_sleeptime: Invalid sleep delta value!\n"));
	KT_EXPECT_EQ(ns(wall()), 31500000000ll);

	/* Offsets that drifted from their pairs are reported and set right again. */
	timekeeper_core.offs_real += 1;
	// Both offsets are now 1 ns off the values they mirror. The next injection has to recompute
	// them from those values rather than add to them: 30.5 s + 1 s gives exactly 31.5 s, without
	// the stray nanosecond.
	timekeeper_core.offs_boot += 1;
	mark = log_mark();
	timespec more = { 1, 0 };
	timekeeping_inject_sleeptime(&more);
	const char *said = console_since(mark);
	const char *first = strstr(said, "WARNING: at /usr/src/kernel/kernel/time/timekeeping:");
	KT_ASSERT_NOT_NULL(first);
	// Searching from first + 1 skips the match already found, so this proves a second warning, one
	// for each offset.
	KT_EXPECT_NOT_NULL(strstr(first + 1, "WARNING: at /usr/src/kernel/kernel/time/timekeeping:"));
	KT_EXPECT_EQ(ns(timekeeper_core.offs_boot), 31500000000ll);
	KT_EXPECT_EQ(ns(ktime_get_boottime()), 32500000000ll);
}

KTEST(kernel_timekeeping, clock_change_keeps_the_time_and_a_refusing_source_is_not_taken)
{
	fresh();
	ticks(1234);
	static clocksource fake = make_fake("fake");
	fake_cycles = 7;
	// The source's enable callback fails, so the change is refused and the jiffies clock stays
	// current.
	fake_enable_result = -5;
	KT_EXPECT_EQ(timekeeping_notify(&fake), -1);
	KT_EXPECT_EQ(timekeeper_core.clock, &clocksource_jiffies);
	KT_EXPECT_EQ(fake_enables, 1);

	fake_enable_result = 0;
	KT_EXPECT_EQ(timekeeping_notify(&fake), 0);
	KT_EXPECT_EQ(timekeeper_core.clock, &fake);
	KT_EXPECT_EQ(fake.cycle_last, 7ull);
	KT_EXPECT_EQ(ns(wall()), 1234000000);
	/* The jiffies clock no longer counts; the new one does. */
	jiffies_64 = jiffies_64 + 10;
	fake_cycles += 2;
	// 1234 ms were taken over at the change, and two cycles of the new source add 2 ms.
	KT_EXPECT_EQ(ns(ktime_get()), 1236000000);
	/* Already current: nothing happens. */
	KT_EXPECT_EQ(timekeeping_notify(&fake), 0);
	// One refused and one successful enable; notifying the current source again does not call
	// enable.
	KT_EXPECT_EQ(fake_enables, 2);

	static clocksource other = make_fake("other");
	KT_EXPECT_EQ(timekeeping_notify(&other), 0);
	KT_EXPECT_EQ(fake_disables, 1);
	// No tick has accumulated the old source's two cycles, so the change itself must bring them in
	// before switching, or the time would fall back to 1234 ms.
	KT_EXPECT_EQ(ns(ktime_get()), 1236000000);
}

/* Drivers read the time in every form, and a clock driver sets it. */
KTEST(kernel_timekeeping, the_readings_and_the_setting_are_exported)
{
	// timekeeping_suspended is a variable among functions: the check goes by symbol. A reading
	// newly offered to drivers belongs in this table too.
	static const offered_symbol calls[] = {
		OFFERED(get_seconds),       OFFERED(current_kernel_time),     OFFERED(get_monotonic_coarse),
		OFFERED(__getnstimeofday),  OFFERED(getnstimeofday),          OFFERED(do_gettimeofday),
		OFFERED(ktime_get_real),    OFFERED(ktime_get),               OFFERED(ktime_get_ts),
		OFFERED(get_monotonic_boottime), OFFERED(ktime_get_boottime), OFFERED(getrawmonotonic),
		OFFERED(ktime_get_monotonic_offset), OFFERED(monotonic_to_bootbased), OFFERED(getboottime),
		OFFERED(do_settimeofday),   OFFERED(timekeeping_suspended),
		OFFERED(pvclock_gtod_register_notifier), OFFERED(pvclock_gtod_unregister_notifier),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
