/*
 * The rate limiter on a controlled tick counter, and the small services
 * beside it: the busy-wait delays, the lock-debugging switch and oops mode.
 */
#include <qarno/debug_locks.h>
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <asm/cpu-info.h>
#include "tests/ktest/console_text.h"
#include "sim/sim.h"
#include "sim/timers.h"

namespace {

/* The tick counter at a chosen value for the test's length. */
struct at_jiffies {
	unsigned long saved;
	explicit at_jiffies(unsigned long j) : saved(jiffies) { jiffies = j; }
	~at_jiffies() { jiffies = saved; }
};

/* How many times text appears in the console since mark. */
int count_since(size_t mark, const char *text)
{
	size_t n;
	const char *log = ktest_console_text(&n);
	int count = 0;
	for (const char *p = log + mark; (p = strnstr(p, text, log + n - p)); p++)
		count++;
	return count;
}

} // namespace

KTEST(lib_ratelimit, no_interval_allows_everything_untouched)
{
	ratelimit_state rs = { 0, 0, 0, 0, 0 };
	for (int i = 0; i < 100; i++)
		KT_EXPECT_EQ(___ratelimit(&rs, "rl"), 1);
	KT_EXPECT_EQ(rs.printed, 0);
	KT_EXPECT_EQ(rs.missed, 0);
	KT_EXPECT_EQ(rs.begin, 0ul);
}

KTEST(lib_ratelimit, burst_then_suppressed_then_reported_once)
{
	at_jiffies at(1000);
	static DEFINE_RATELIMIT_STATE(rs, 100, 2);
	size_t mark = log_mark();
	KT_EXPECT_EQ(___ratelimit(&rs, "rl_site"), 1);
	KT_EXPECT_EQ(rs.begin, 1000ul);
	jiffies = 1100; /* the interval's last tick still counts */
	KT_EXPECT_EQ(___ratelimit(&rs, "rl_site"), 1);
	KT_EXPECT_EQ(___ratelimit(&rs, "rl_site"), 0);
	KT_EXPECT_EQ(___ratelimit(&rs, "rl_site"), 0);
	KT_EXPECT_EQ(rs.missed, 2);
	KT_EXPECT_FALSE(logged_since(mark, "callbacks suppressed"));

	jiffies = 1101;
	KT_EXPECT_EQ(___ratelimit(&rs, "rl_site"), 1);
	KT_EXPECT_EQ(count_since(mark, "rl_site: 2 callbacks suppressed\n"), 1);
	/* The report restarted the interval: begin is set by the next call. */
	KT_EXPECT_EQ(rs.missed, 0);
	KT_EXPECT_EQ(rs.printed, 1);
	KT_EXPECT_EQ(rs.begin, 0ul);
	KT_EXPECT_EQ(___ratelimit(&rs, "rl_site"), 1);
	KT_EXPECT_EQ(rs.begin, 1101ul);
	KT_EXPECT_EQ(___ratelimit(&rs, "rl_site"), 0);

	/* An interval without refusals ends silently. */
	rs = { 100, 2, 0, 0, 0 };
	mark = log_mark();
	___ratelimit(&rs, "quiet_site");
	jiffies = jiffies + 500;
	KT_EXPECT_EQ(___ratelimit(&rs, "quiet_site"), 1);
	KT_EXPECT_FALSE(logged_since(mark, "quiet_site"));
}

KTEST(lib_ratelimit, burst_zero_refuses_everything)
{
	at_jiffies at(5);
	ratelimit_state rs;
	ratelimit_state_init(&rs, 10, 0);
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(___ratelimit(&rs, "rl"), 0);
	KT_EXPECT_EQ(rs.missed, 5);
	KT_EXPECT_EQ(rs.printed, 0);
}

KTEST(lib_ratelimit, interval_across_the_counter_wrap)
{
	at_jiffies at(0xfffffff0ul);
	ratelimit_state rs = { 100, 1, 0, 0, 0 };
	KT_EXPECT_EQ(___ratelimit(&rs, "wrap"), 1);
	jiffies = 0x50; /* 96 ticks later, across the wrap: still the same interval */
	KT_EXPECT_EQ(___ratelimit(&rs, "wrap"), 0);
	jiffies = 0x60; /* 112 ticks later */
	size_t mark = log_mark();
	KT_EXPECT_EQ(___ratelimit(&rs, "wrap"), 1);
	KT_EXPECT_TRUE(logged_since(mark, "wrap: 1 callbacks suppressed\n"));
}

/*
 * Delays, with the Count register at 1 GHz so that one loop (one Count
 * tick) is one nanosecond of virtual time.
 */
namespace {

struct loop_meter {
	u64 old_hz;
	unsigned long old_lpj;
	explicit loop_meter(unsigned long lpj) : old_hz(sim::cp0_count_hz()), old_lpj(cpu_data[0].udelay_val)
	{
		sim::cp0_set_count_hz(1000000000);
		cpu_data[0].udelay_val = lpj;
	}
	~loop_meter()
	{
		cpu_data[0].udelay_val = old_lpj;
		sim::cp0_set_count_hz(old_hz);
	}
	template <typename F> u64 loops(F fn)
	{
		u64 start = sim::clock_ns();
		fn();
		return sim::clock_ns() - start;
	}
};

} // namespace

KTEST(lib_delay, delays_run_the_scaled_loop_count)
{
	loop_meter m(498000);
	KT_ASSERT_EQ(m.loops([] { __delay(1234); }), 1234u);
	KT_EXPECT_EQ(m.loops([] { __delay(0); }), 0u);
	KT_EXPECT_EQ(m.loops([] { __udelay(0); }), 0u);
	KT_EXPECT_EQ(m.loops([] { __udelay(1); }), 498u);
	/* (1000 * 4295 * 1000 * 498000) >> 32 */
	KT_EXPECT_EQ(m.loops([] { __udelay(1000); }), 498003u);
	/* The factor 5 (2^32 / 10^9 rounded up) overshoots: (1000 * 5 * 1000 * 498000) >> 32. */
	KT_EXPECT_EQ(m.loops([] { __ndelay(1000); }), 579u);
	KT_EXPECT_EQ(m.loops([] { mdelay(3); }), 3 * 498003u);
}

KTEST(lib_delay, lock_debugging_switches_off_once)
{
	int old_level = console_loglevel;
	debug_locks = 1;
	debug_locks_silent = 0;
	console_loglevel = 7;
	KT_EXPECT_EQ(debug_locks_off(), 1);
	KT_EXPECT_EQ(debug_locks, 0);
	KT_EXPECT_EQ(console_loglevel, 15);
	console_loglevel = 7;
	KT_EXPECT_EQ(debug_locks_off(), 0);
	KT_EXPECT_EQ(console_loglevel, 7);

	/* Silenced: switched off all the same, but quietly. */
	debug_locks = 1;
	debug_locks_silent = 1;
	KT_EXPECT_EQ(debug_locks_off(), 0);
	KT_EXPECT_EQ(debug_locks, 0);
	KT_EXPECT_EQ(console_loglevel, 7);

	/* A silent console stays silent. */
	debug_locks = 1;
	debug_locks_silent = 0;
	console_loglevel = 0;
	KT_EXPECT_EQ(debug_locks_off(), 1);
	KT_EXPECT_EQ(console_loglevel, 0);
	console_loglevel = old_level;
	debug_locks = 1;
}

KTEST(lib_delay, oops_mode_nests)
{
	int old = oops_in_progress;
	oops_in_progress = 0;
	bust_spinlocks(1);
	bust_spinlocks(1);
	KT_EXPECT_EQ(oops_in_progress, 2);
	bust_spinlocks(0);
	KT_EXPECT_EQ(oops_in_progress, 1);
	bust_spinlocks(0);
	KT_EXPECT_EQ(oops_in_progress, 0);
	oops_in_progress = old;
}
