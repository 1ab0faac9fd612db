/*
 * The clock discipline through do_adjtimex, on timekeeping freshly set up
 * on the jiffies clock and moved tick by tick: the modes and what they
 * read back, the permission rule, the slewing of phase and adjtime
 * offsets, the tick length with a frequency, the error growth and the
 * leap-second states with their step of the wall clock.
 */
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/clocksource.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/notifier.h>
#include <qarno/string.h>
#include <qarno/timekeeping.h>
#include <qarno/timex.h>
#include "init/internal.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_cred.h"
#include "timekeeping_fixture.h"
#include "clock_console.h"
#include "tick_fixture.h"

namespace {

constexpr u64 NOMINAL_TICK = 1000000ull << 32;

/* The discipline as start-up leaves it, on fresh timekeeping; the caller's rights put back after. */
struct fresh_ntp {
	kernel_cap_t caps = test_cred().cap_effective;
	fresh_ntp()
	{
		reset();
		tkt::fresh();
	}
	~fresh_ntp()
	{
		test_cred().cap_effective = caps;
		reset();
		ntp_clear();
	}
	static void reset()
	{
		tick_usec = 10000;
		time_state = TIME_OK;
		time_status = STA_UNSYNC;
		time_constant = 2;
		time_freq = 0;
		time_reftime = 0;
		time_tai = 0;
		ntp_tick_adj = 0;
	}
	static void drop_sys_time() { test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_TIME); }
};

timex record(unsigned modes)
{
	timex t;
	memset(&t, 0, sizeof(t));
	t.modes = modes;
	return t;
}

/* One call: its result, the record left in *out. */
int adjust(timex t, timex *out = nullptr)
{
	int ret = do_adjtimex(&t);
	if (out)
		*out = t;
	return ret;
}

timex state()
{
	timex t = record(0);
	do_adjtimex(&t);
	return t;
}

/* A synchronised clock: the daemon's status, the error bounds small so a second does not unsync it. */
void synchronise(int status)
{
	timex t = record(ADJ_STATUS | ADJ_MAXERROR | ADJ_ESTERROR);
	t.status = status;
	do_adjtimex(&t);
}

void seconds(unsigned n) { tkt::ticks(n * 1000); }

void set_wall(long sec)
{
	timespec ts = { sec, 0 };
	do_settimeofday(&ts);
}

/*
 * Timekeeping back on the clock source selection chose, which the tests
 * above replaced, and the tick caught up with the jiffies they added.
 */
void on_the_boards_clock()
{
	timekeeping_notify(curr_clocksource);
	ntp_clear();
	tickt::spin_until(get_jiffies_64() + 2);
}

s64 wall_ahead_of_raw()
{
	timespec raw;
	getrawmonotonic(&raw);
	return tkt::ns(ktime_get()) - tkt::ns(raw);
}

} // namespace

KTEST(kernel_ntp, a_read_by_anyone_reports_the_unsynchronised_start)
{
	fresh_ntp f;
	set_wall(1000);
	tkt::ticks(1234);
	fresh_ntp::drop_sys_time();
	timex t;
	memset(&t, 0x5a, sizeof(t));
	t.modes = 0;
	KT_EXPECT_EQ(adjust(t, &t), TIME_ERROR);
	KT_EXPECT_EQ(t.status, STA_UNSYNC);
	KT_EXPECT_EQ(t.offset, 0);
	KT_EXPECT_EQ(t.freq, 0);
	KT_EXPECT_EQ(t.maxerror, 16000000);
	KT_EXPECT_EQ(t.esterror, 16000000);
	KT_EXPECT_EQ(t.constant, 2);
	KT_EXPECT_EQ(t.precision, 1);
	KT_EXPECT_EQ(t.tolerance, 32768000);
	KT_EXPECT_EQ(t.tick, 10000);
	KT_EXPECT_EQ(t.tai, 0);
	KT_EXPECT_EQ(t.time.tv_sec, 1001);
	KT_EXPECT_EQ(t.time.tv_usec, 234000);
	KT_EXPECT_EQ(t.ppsfreq + t.jitter + t.shift + t.stabil + t.jitcnt + t.calcnt + t.errcnt + t.stbcnt, 0);
	KT_EXPECT_EQ(tick_nsec, 1000000ul);
	KT_EXPECT_EQ(ntp_tick_length(), NOMINAL_TICK);
}

KTEST(kernel_ntp, only_the_time_capability_changes_anything)
{
	fresh_ntp f;
	set_wall(1000);
	time_adjust = 700;
	fresh_ntp::drop_sys_time();
	static const unsigned changes[] = {
		ADJ_OFFSET, ADJ_FREQUENCY, ADJ_MAXERROR, ADJ_ESTERROR, ADJ_STATUS, ADJ_TIMECONST, ADJ_TAI,
		ADJ_SETOFFSET, ADJ_MICRO, ADJ_NANO, ADJ_TICK, ADJ_OFFSET_SINGLESHOT,
	};
	for (unsigned modes : changes) {
		timex t = record(modes);
		t.offset = 5;
		t.freq = 65536;
		t.maxerror = t.esterror = 7;
		t.constant = 5;
		t.tick = 20000; /* out of range, but the right is tested first */
		t.time.tv_sec = 5;
		KT_EXPECT_EQ(adjust(t), -EPERM);
	}
	KT_EXPECT_EQ(time_adjust, 700);
	KT_EXPECT_EQ(time_status, STA_UNSYNC);
	KT_EXPECT_EQ(time_maxerror, 16000000);
	KT_EXPECT_EQ(time_constant, 2);
	KT_EXPECT_EQ(time_freq, 0);
	KT_EXPECT_EQ(tick_usec, 10000ul);
	KT_EXPECT_EQ(get_seconds(), 1000ul);

	/* adjtime's read-only query needs no right; without the offset bit it is malformed for anyone. */
	timex t;
	KT_EXPECT_EQ(adjust(record(ADJ_OFFSET_SS_READ), &t), TIME_ERROR);
	KT_EXPECT_EQ(t.offset, 700);
	KT_EXPECT_EQ(adjust(record(ADJ_ADJTIME)), -EINVAL);
	KT_EXPECT_EQ(adjust(record(ADJ_ADJTIME | ADJ_OFFSET_READONLY)), -EINVAL);
}

KTEST(kernel_ntp, tick_is_refused_outside_ten_percent_and_takes_effect_at_once)
{
	fresh_ntp f;
	static const struct {
		long tick;
		int ret;
		unsigned long tick_nsec;
	} cases[] = {
		{ 8999, -EINVAL, 1000000 }, { 11001, -EINVAL, 1000000 }, { 9000, TIME_ERROR, 900000 },
		{ 11000, TIME_ERROR, 1100000 }, { 10000, TIME_ERROR, 1000000 },
	};
	for (const auto &c : cases) {
		timex t = record(ADJ_TICK);
		t.tick = c.tick;
		KT_EXPECT_EQ(adjust(t, &t), c.ret);
		KT_EXPECT_EQ(tick_nsec, c.tick_nsec);
		KT_EXPECT_EQ(ntp_tick_length(), (u64)c.tick_nsec << 32);
		if (c.ret >= 0)
			KT_EXPECT_EQ(t.tick, c.tick);
	}
	/* A tenth shorter tick: once the multiplier is steered, 10 s of ticks move the clock by 9 s. */
	timex t = record(ADJ_TICK);
	t.tick = 9000;
	adjust(t);
	seconds(1);
	s64 before = tkt::ns(ktime_get());
	seconds(10);
	KT_EXPECT_EQ(tkt::ns(ktime_get()) - before, 9000000000ll);
}

KTEST(kernel_ntp, frequency_is_clamped_at_500_ppm)
{
	fresh_ntp f;
	static const struct {
		long in, out;
		u64 tick;
	} cases[] = {
		{ 0, 0, NOMINAL_TICK },
		{ 65536, 65536, (1000001ull << 32) },        /* 1 ppm: 1 ns more a tick */
		{ -65536, -65536, (999999ull << 32) },
		{ 12345, 12345, NOMINAL_TICK + 809041920ull }, /* 12345 * 65536000 / 1000 */
		{ 32768000, 32768000, (1000500ull << 32) },
		{ 40000000, 32768000, (1000500ull << 32) },
		{ -40000000, -32768000, (999500ull << 32) },
		{ 0x7fffffff, 32768000, (1000500ull << 32) },
	};
	for (const auto &c : cases) {
		timex t = record(ADJ_FREQUENCY);
		t.freq = c.in;
		adjust(t, &t);
		KT_EXPECT_EQ(t.freq, c.out);
		KT_EXPECT_EQ(tick_length_base, c.tick);
		KT_EXPECT_EQ(ntp_tick_length(), c.tick);
	}
}

KTEST(kernel_ntp, a_frequency_runs_the_clock_fast_over_many_ticks)
{
	fresh_ntp f;
	timex t = record(ADJ_FREQUENCY);
	t.freq = 100 * 65536; /* 100 ppm */
	adjust(t);
	/* The multiplier is steered within a few ticks; from then on 100 us a second ahead of the raw clock. */
	seconds(1);
	s64 ahead = wall_ahead_of_raw();
	KT_EXPECT_GE(ahead, 100000ll - 1000);
	KT_EXPECT_LE(ahead, 100000ll + 1000);
	seconds(10);
	KT_EXPECT_EQ(wall_ahead_of_raw() - ahead, 1000000ll);
	/* Setting the clock keeps the frequency. */
	set_wall(5000);
	KT_EXPECT_EQ(state().freq, 100 * 65536);
	KT_EXPECT_EQ(ntp_tick_length(), 1000100ull << 32);
}

KTEST(kernel_ntp, errors_status_time_constant_and_tai_modes)
{
	fresh_ntp f;
	timex t = record(ADJ_MAXERROR | ADJ_ESTERROR);
	t.maxerror = 1000;
	t.esterror = 2000;
	adjust(t);
	seconds(3);
	t = state();
	KT_EXPECT_EQ(t.maxerror, 2500); /* 500 us more each second */
	KT_EXPECT_EQ(t.esterror, 2000);

	/* Passing the limit unsynchronises; reaching it does not. */
	static const struct {
		long maxerror;
		int status, ret;
		long after;
	} limits[] = {
		{ 15999500, 0, TIME_OK, 16000000 },
		{ 15999501, STA_UNSYNC, TIME_ERROR, 16000000 },
		{ -1000, 0, TIME_OK, -500 },
	};
	for (const auto &c : limits) {
		t = record(ADJ_MAXERROR | ADJ_STATUS);
		t.maxerror = c.maxerror;
		adjust(t);
		seconds(1);
		KT_EXPECT_EQ(adjust(record(0), &t), c.ret);
		KT_EXPECT_EQ(t.status, c.status);
		KT_EXPECT_EQ(t.maxerror, c.after);
	}

	/* Only the low byte of the status is the caller's. */
	t = record(ADJ_STATUS);
	t.status = 0xffff;
	adjust(t, &t);
	KT_EXPECT_EQ(t.status, 0x00ff);
	KT_EXPECT_EQ(adjust(record(ADJ_NANO), &t), TIME_ERROR);
	KT_EXPECT_EQ(t.status, 0x20ff);
	/* Turning the loop off returns to TIME_OK and takes the read-only bits too. */
	time_state = TIME_WAIT;
	t = record(ADJ_STATUS);
	t.status = STA_FLL;
	KT_EXPECT_EQ(adjust(t, &t), TIME_OK);
	KT_EXPECT_EQ(t.status, STA_FLL);

	static const struct {
		unsigned modes;
		long constant, out;
	} constants[] = {
		{ ADJ_TIMECONST, 3, 7 },    { ADJ_TIMECONST, 20, 10 }, { ADJ_TIMECONST, -10, 0 },
		{ ADJ_TIMECONST, -4, 0 },   { ADJ_TIMECONST | ADJ_NANO, 3, 3 },
		{ ADJ_TIMECONST | ADJ_NANO, 11, 10 }, { ADJ_TIMECONST | ADJ_MICRO, 3, 7 },
	};
	for (const auto &c : constants) {
		t = record(c.modes);
		t.constant = c.constant;
		adjust(t, &t);
		KT_EXPECT_EQ(t.constant, c.out);
	}

	static const struct {
		long constant;
		int tai;
	} tais[] = { { 35, 35 }, { 0, 35 }, { -3, 35 }, { 36, 36 } };
	for (const auto &c : tais) {
		t = record(ADJ_TAI);
		t.constant = c.constant;
		adjust(t, &t);
		KT_EXPECT_EQ(t.tai, c.tai);
	}
}

KTEST(kernel_ntp, phase_offset_needs_the_loop_and_is_slewed_away)
{
	fresh_ntp f;
	set_wall(1000);
	timex t = record(ADJ_OFFSET);
	t.offset = 100;
	adjust(t, &t);
	KT_EXPECT_EQ(time_offset, 0ll);
	KT_EXPECT_EQ(t.offset, 0);

	synchronise(STA_PLL);
	seconds(4);
	t = record(ADJ_OFFSET);
	t.offset = 100; /* us */
	KT_EXPECT_EQ(adjust(t, &t), TIME_OK);
	KT_EXPECT_EQ(t.offset, 100);
	KT_EXPECT_EQ(time_offset, 100ll << 32);
	/* Four seconds since the loop started: (100000 ns * 4) << 20 into the frequency. */
	KT_EXPECT_EQ(time_freq, 419430400000ll);
	KT_EXPECT_EQ(t.freq, 6400);
	KT_EXPECT_EQ(t.status & STA_MODE, 0);

	/* Each second slews a sixteenth (time constant 2) of what is left. */
	seconds(1);
	KT_EXPECT_EQ(time_offset, (100ll << 32) - (100ll << 28));
	KT_EXPECT_EQ(ntp_tick_length(), tick_length_base + (100ull << 28));
	KT_EXPECT_EQ(state().offset, 93); /* 93.75 toward zero */

	/* In nanoseconds, clamped at half a second either way. */
	static const struct {
		unsigned modes;
		long in, out;
	} offsets[] = {
		{ ADJ_OFFSET | ADJ_NANO, 1500, 1500 },
		{ ADJ_OFFSET | ADJ_NANO, -1500, -1500 },
		{ ADJ_OFFSET | ADJ_NANO, 600000000, 500000000 },
		{ ADJ_OFFSET | ADJ_MICRO, -600000, -500000 },
		{ ADJ_OFFSET | ADJ_MICRO, -7, -7 },
	};
	for (const auto &c : offsets) {
		t = record(c.modes);
		t.offset = c.in;
		adjust(t, &t);
		KT_EXPECT_EQ(t.offset, c.out);
	}
}

KTEST(kernel_ntp, long_intervals_switch_to_the_frequency_loop)
{
	fresh_ntp f;
	set_wall(1000);
	synchronise(STA_PLL | STA_FLL);
	set_wall(1300);
	timex t = record(ADJ_OFFSET);
	t.offset = 1000;
	adjust(t, &t);
	KT_EXPECT_EQ(t.status & STA_MODE, STA_MODE);
	/* (10^6 << 30) / 300 from the frequency loop, the phase loop's seconds capped at 32. */
	KT_EXPECT_EQ(time_freq, 37133571413333ll);
	KT_EXPECT_EQ(t.freq, 566613);

	/* Held frequency: the offset is still slewed, the frequency stays. */
	t = record(ADJ_STATUS);
	t.status = STA_PLL | STA_FREQHOLD;
	adjust(t);
	set_wall(2000);
	t = record(ADJ_OFFSET);
	t.offset = 1000;
	adjust(t, &t);
	KT_EXPECT_EQ(t.freq, 566613);
	KT_EXPECT_EQ(t.status & STA_MODE, 0);
	KT_EXPECT_EQ(t.offset, 1000);
}

KTEST(kernel_ntp, adjtime_slews_500_us_a_second)
{
	fresh_ntp f;
	timex t = record(ADJ_OFFSET_SINGLESHOT);
	t.offset = 1000000;
	KT_EXPECT_EQ(adjust(t, &t), TIME_ERROR);
	KT_EXPECT_EQ(t.offset, 0);
	seconds(3);
	KT_EXPECT_EQ(adjust(record(ADJ_OFFSET_SS_READ), &t), TIME_ERROR);
	KT_EXPECT_EQ(t.offset, 998500);
	KT_EXPECT_EQ(ntp_tick_length(), NOMINAL_TICK + (500ull << 32));
	/* Two whole seconds slewed so far, the third just begun. */
	s64 ahead = wall_ahead_of_raw();
	KT_EXPECT_GE(ahead, 1000000ll - 1000);
	KT_EXPECT_LE(ahead, 1000500ll);

	/* A new offset replaces the old, which is returned; the last part goes in one second. */
	static const struct {
		long offset;
		u64 tick;
		long left;
	} rests[] = {
		{ 300, NOMINAL_TICK + (300ull << 32), 0 },
		{ -700, NOMINAL_TICK - (500ull << 32), -200 },
		{ -200, NOMINAL_TICK - (200ull << 32), 0 },
	};
	long previous = 998500;
	for (const auto &c : rests) {
		t = record(ADJ_OFFSET_SINGLESHOT);
		t.offset = c.offset;
		adjust(t, &t);
		KT_EXPECT_EQ(t.offset, previous);
		seconds(1);
		KT_EXPECT_EQ(ntp_tick_length(), c.tick);
		KT_EXPECT_EQ(time_adjust, c.left);
		previous = c.left;
	}
	seconds(1);
	KT_EXPECT_EQ(ntp_tick_length(), NOMINAL_TICK);
}

KTEST(kernel_ntp, setoffset_steps_the_clock)
{
	fresh_ntp f;
	set_wall(1000);
	time_adjust = 300;
	static const struct {
		unsigned modes;
		long sec, sub;
		int ret;
		s64 wall;
	} cases[] = {
		{ ADJ_SETOFFSET, 5, 500000, TIME_ERROR, 1005500000000ll },
		{ ADJ_SETOFFSET | ADJ_NANO, -6, 500000000, TIME_ERROR, 1000000000000ll },
		{ ADJ_SETOFFSET, 0, 1000000, -EINVAL, 1000000000000ll },
		{ ADJ_SETOFFSET, 0, -1, -EINVAL, 1000000000000ll },
		/* 4294968 us would wrap to 704 ns once scaled. */
		{ ADJ_SETOFFSET, 0, 4294968, -EINVAL, 1000000000000ll },
		{ ADJ_SETOFFSET | ADJ_NANO, 0, 1000000000, -EINVAL, 1000000000000ll },
		{ ADJ_SETOFFSET, -1001, 0, -EINVAL, 1000000000000ll },
	};
	for (const auto &c : cases) {
		timex t = record(c.modes);
		t.time.tv_sec = c.sec;
		t.time.tv_usec = c.sub;
		KT_EXPECT_EQ(adjust(t), c.ret);
		KT_EXPECT_EQ(tkt::ns(tkt::wall()), c.wall);
		KT_EXPECT_EQ(tkt::ns(ktime_get()), 0ll);
	}
	/* A step clears the adjtime offset. */
	KT_EXPECT_EQ(time_adjust, 0);
}

KTEST(kernel_ntp, leap_second_is_inserted_at_midnight)
{
	fresh_ntp f;
	set_wall(86400 - 3);
	synchronise(STA_INS);
	KT_EXPECT_EQ(adjust(record(0)), TIME_OK);
	seconds(1);
	KT_EXPECT_EQ(adjust(record(0)), TIME_INS);
	seconds(1);
	u64 mark = ring_mark();
	s64 mono = tkt::ns(ktime_get());
	seconds(1);
	/* 23:59:60 reads as 23:59:59 again; monotonic time runs on. */
	KT_EXPECT_EQ(tkt::ns(tkt::wall()), 86399000000000ll);
	KT_EXPECT_EQ(tkt::ns(ktime_get()), mono + 1000000000);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Clock: inserting leap second 23:59:60 UTC\n"));
	KT_EXPECT_EQ(newest_level(), 5u);
	timex t;
	KT_EXPECT_EQ(adjust(record(0), &t), TIME_OOP);
	KT_EXPECT_EQ(t.tai, 1);
	seconds(1);
	KT_EXPECT_EQ(tkt::ns(tkt::wall()), 86400000000000ll);
	KT_EXPECT_EQ(adjust(record(0)), TIME_WAIT);
	seconds(5);
	KT_EXPECT_EQ(adjust(record(0)), TIME_WAIT);
	KT_EXPECT_EQ(tkt::ns(tkt::wall()), 86405000000000ll);
	synchronise(0);
	seconds(1);
	KT_EXPECT_EQ(adjust(record(0), &t), TIME_OK);
	KT_EXPECT_EQ(t.tai, 1);
}

KTEST(kernel_ntp, leap_second_is_deleted_and_a_cleared_request_is_dropped)
{
	fresh_ntp f;
	set_wall(2 * 86400 - 3);
	synchronise(STA_DEL);
	seconds(1);
	KT_EXPECT_EQ(adjust(record(0)), TIME_DEL);
	u64 mark = ring_mark();
	seconds(1);
	/* 23:59:59 never shows: the clock goes from 23:59:58 to midnight. */
	KT_EXPECT_EQ(tkt::ns(tkt::wall()), 2 * 86400000000000ll);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Clock: deleting leap second 23:59:59 UTC\n"));
	timex t;
	KT_EXPECT_EQ(adjust(record(0), &t), TIME_WAIT);
	KT_EXPECT_EQ(t.tai, -1);

	/* An insertion withdrawn before midnight is never made. */
	synchronise(0);
	seconds(1);
	set_wall(3 * 86400 - 3);
	synchronise(STA_INS);
	seconds(1);
	KT_EXPECT_EQ(adjust(record(0)), TIME_INS);
	synchronise(0);
	seconds(1);
	KT_EXPECT_EQ(adjust(record(0)), TIME_OK);
	seconds(2);
	KT_EXPECT_EQ(tkt::ns(tkt::wall()), 3 * 86400000000000ll + 1000000000ll);
}

/*
 * On the running tick the leap message comes from inside the write section
 * of jiffies_lock: it must be logged and printed without reading the clock
 * through that lock. adjtimex shows 23:59:60 as 23:59:59 with TIME_OOP.
 */
KTEST(kernel_ntp, leap_seconds_on_the_running_tick)
{
	constexpr long MIDNIGHT = 1483228800; /* 2017-01-01 00:00:00 UTC */
	static const struct {
		int status;
		const char *message;
		struct {
			int state;
			long sec;
		} half_seconds[4]; /* adjtimex at 23:59:57.5 + 1, 2, 3 and 4 s */
	} cases[] = {
		{ STA_INS, "Clock: inserting leap second 23:59:60 UTC\n",
		  { { TIME_INS, MIDNIGHT - 2 }, { TIME_INS, MIDNIGHT - 1 }, { TIME_OOP, MIDNIGHT - 1 }, { TIME_WAIT, MIDNIGHT } } },
		{ STA_DEL, "Clock: deleting leap second 23:59:59 UTC\n",
		  { { TIME_DEL, MIDNIGHT - 2 }, { TIME_WAIT, MIDNIGHT }, { TIME_WAIT, MIDNIGHT + 1 }, { TIME_WAIT, MIDNIGHT + 2 } } },
	};
	on_the_boards_clock();
	for (const auto &c : cases) {
		fresh_ntp::reset();
		tickt::clock_reading_console con;
		set_wall(MIDNIGHT - 3);
		synchronise(c.status);
		u64 mark = ring_mark();
		u64 start = get_jiffies_64();
		tickt::spin_until(start + 500);
		for (int i = 0; i < 4; i++) {
			tickt::spin_until(start + 500 + 1000 * (i + 1));
			timex t;
			KT_EXPECT_EQ(adjust(record(0), &t), c.half_seconds[i].state);
			KT_EXPECT_EQ(t.time.tv_sec, c.half_seconds[i].sec);
		}
		KT_EXPECT_TRUE(ring_logged_since(mark, c.message));
		KT_EXPECT_EQ(time_tai, c.status == STA_INS ? 1 : -1);
		KT_EXPECT_TRUE(con.r.saw(c.message));
		synchronise(0);
		ntp_clear();
	}
	fresh_ntp::reset();
}

/* The tick's multiplier warning, also from inside that write section. */
KTEST(kernel_ntp, multiplier_warning_on_the_running_tick)
{
	on_the_boards_clock();
	tickt::clock_reading_console con;
	timekeeper &tk = timekeeper_core;
	KT_ASSERT_NE(tk.clock->maxadj, 0u);
	u32 mult = tk.mult;
	/* At the limit, with an error that asks for one unit more. */
	tk.mult = tk.clock->mult + tk.clock->maxadj;
	tk.ntp_error = (s64)(4 * tk.cycle_interval) << (tk.ntp_error_shift - 1);
	char want[96];
	snprintf(want, sizeof(want), "Adjusting %s more than 11%% (%ld vs %ld)\n", tk.clock->name, (long)(tk.mult + 1),
		 (long)tk.mult);
	u64 mark = ring_mark();
	tickt::spin_until(get_jiffies_64() + 2);
	tk.mult = mult;
	tk.ntp_error = 0;
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	KT_EXPECT_TRUE(con.r.saw(want));
}

/* Whatever else warns in that section (here the update's notifier chain) is logged and printed whole, in order. */
KTEST(kernel_ntp, a_warning_from_the_running_tick)
{
	kt_expect_warning("tests/kernel/time/ntp_test.cpp");
	static int calls;
	static notifier_block nb = { .notifier_call = [](notifier_block *, unsigned long, void *) {
		/* The first call is the registration's own. */
		WARN(++calls == 2, "from the tick\n");
		return 0;
	} };
	on_the_boards_clock();
	tickt::clock_reading_console con;
	u64 mark = ring_mark();
	calls = 0;
	pvclock_gtod_register_notifier(&nb);
	tickt::spin_until(get_jiffies_64() + 2);
	pvclock_gtod_unregister_notifier(&nb);
	KT_EXPECT_GE(calls, 2);
	size_t n;
	const char *text = ring_text_since(mark, &n);
	const char *cut = strstr(text, "------------[ cut here ]------------\nWARNING: at ");
	KT_ASSERT_NOT_NULL(cut);
	const char *from = strstr(cut, "from the tick\n");
	KT_ASSERT_NOT_NULL(from);
	KT_EXPECT_NOT_NULL(strstr(from, "---[ end trace "));
	KT_EXPECT_TRUE(con.r.saw("WARNING: at "));
	KT_EXPECT_TRUE(con.r.saw("from the tick\n"));
}

KTEST(kernel_ntp, tick_adj_option_lengthens_the_second)
{
	fresh_ntp f;
	static const struct {
		const char *line;
		s64 adj;
	} cases[] = {
		{ "ntp_tick_adj=1000", 1000 }, { "ntp_tick_adj=-0x10", -16 }, { "ntp_tick_adj=010", 8 },
	};
	for (const auto &c : cases) {
		static char line[32];
		strlcpy(line, c.line, sizeof(line));
		KT_EXPECT_EQ(parse_args("Booting kernel", line, __start___param, __stop___param - __start___param,
					-1, -1, unknown_bootoption), 0);
		KT_EXPECT_EQ(ntp_tick_adj, c.adj << 32);
	}
	/* 1000 ns more a second: a nanosecond more a tick. */
	ntp_tick_adj = 1000ll << 32;
	ntp_init();
	KT_EXPECT_EQ(ntp_tick_length(), NOMINAL_TICK + (1ull << 32));
}

KTEST(kernel_ntp, battery_clock_copy_is_timed_to_the_half_second)
{
	fresh_ntp f;
	cancel_delayed_work(&sync_cmos_work);
	set_timer_slack(&sync_cmos_work.timer, 0);
	/* Written within half a tick of the half second, then 659 s on; otherwise tried at the next. */
	static const struct {
		long nsec;
		unsigned long delay;
	} cases[] = {
		{ 500000000, 660000 }, /* 659 s + 999.5 ms, rounded up */
		{ 500500000, 659999 },
		{ 499500000, 660000 }, /* 499,500,000 - now is 0: a whole second more */
		{ 500600000, 999 },
		{ 499400000, 1 },
		{ 0, 500 },
	};
	for (const auto &c : cases) {
		timespec ts = { 1000, c.nsec };
		do_settimeofday(&ts);
		synchronise(0);
		/* The call queued the copy to run at once; run it here instead. */
		KT_EXPECT_TRUE(cancel_delayed_work(&sync_cmos_work));
		sync_cmos_clock(&sync_cmos_work.work);
		KT_EXPECT_TRUE(timer_pending(&sync_cmos_work.timer));
		KT_EXPECT_EQ(sync_cmos_work.timer.expires - jiffies, c.delay);
		cancel_delayed_work(&sync_cmos_work);
	}
	/* Unsynchronised, the cycle stops. */
	synchronise(STA_UNSYNC);
	cancel_delayed_work(&sync_cmos_work);
	sync_cmos_clock(&sync_cmos_work.work);
	KT_EXPECT_FALSE(timer_pending(&sync_cmos_work.timer));
	set_timer_slack(&sync_cmos_work.timer, -1);
}
