/*
 * The rate limiter on a controlled tick counter, and the small services
 * beside it: the lock-debugging switch and oops mode (the busy-wait delays,
 * timed by the simulation, are in delay_test.cpp).
 */
#include <qarno/debug_locks.h>
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include "tests/ktest/console_text.h"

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
