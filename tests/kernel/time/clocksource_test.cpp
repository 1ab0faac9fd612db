/*
 * Clock sources: conversion factors, the rating-ordered list, selection
 * (held back until booting finishes, by rating, by the user's override),
 * the boot options and sysfs texts, suspend order, refined jiffies and
 * time counters.
 */
#include <qarno/clocksource.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/string.h>
#include "init/internal.h"
#include <qarno/timekeeping.h>
#include "tests/ktest/console_text.h"
#include <qarno/tick.h>

namespace {

// Stands still, which is enough here: the tests look at factors, order and selection, not at
// passing time.
cycle_t read_zero(clocksource *) { return 0; }

/* Timekeeping enables a source as it switches to it. */
int nr_enables;
// The made sources share this hook, so nr_enables counts switches onto them but not onto
// clocksource_jiffies.
int count_enable(clocksource *)
{
	nr_enables++;
	return 0;
}

/* No source registered, booting not finished, no override, periodic tick, timekeeping on jiffies. */
void fresh()
{
	INIT_LIST_HEAD(&clocksource_list);
	curr_clocksource = nullptr;
	override_name[0] = '\0';
	finished_booting = 0;
	tick_cpu_device.mode = TICKDEV_MODE_PERIODIC;
	// curr_clocksource and the clock that timekeeping runs on are separate pointers. Clearing the
	// first would leave timekeeper_core.clock on the previous test's source, so timekeeping is
	// moved back as well.
	timekeeping_notify(&clocksource_jiffies);
	nr_enables = 0;
}

// Registration links the object itself into clocksource_list, which goes on pointing at it after
// the test until the next fresh(). Tests that register a made source therefore keep it in static
// storage.
clocksource make(const char *name, int rating, u32 flags = CLOCK_SOURCE_IS_CONTINUOUS)
{
	clocksource cs = {};
	cs.read = read_zero;
	cs.mask = CLOCKSOURCE_MASK(32);
	cs.name = name;
	cs.rating = rating;
	cs.flags = flags;
	cs.enable = count_enable;
	return cs;
}

/* The list in order, as "name name ...". */
const char *order()
{
	static char buf[128];
	size_t n = 0;
	buf[0] = '\0';
	clocksource *cs;
	// The space goes before each name but the first, so there is no trailing blank, unlike in the
	// sysfs text. scnprintf returns what it stored, which keeps n inside buf.
	list_for_each_entry(cs, &clocksource_list, list)
		n += scnprintf(buf + n, sizeof(buf) - n, n ? " %s" : "%s", cs->name);
	return buf;
}

// Shared by available() and current(): a returned text lasts until the next call of either.
char page[4096];

const char *available()
{
	// A returned count that disagrees with the text becomes a string no test expects, so the
	// comparison itself fails.
	ssize_t n = sysfs_show_available_clocksources(page);
	return n >= 0 && (size_t)n == strlen(page) ? page : "(length mismatch)";
}

const char *current()
{
	ssize_t n = sysfs_show_current_clocksources(page);
	return n >= 0 && (size_t)n == strlen(page) ? page : "(length mismatch)";
}

ssize_t store(const char *text) { return sysfs_override_clocksource(text, strlen(text)); }

} // namespace

KTEST(kernel_clocksource, frequency_setup_computes_factors_adjustment_and_idle_limit)
{
	static const struct {
		u64 mask;
		u32 scale, freq;
		u32 mult, shift, maxadj;
		u64 max_idle_ns;
	} cases[] = {
		/* The board's 27 MHz, 30-bit counter: 34 s of range. */
		{ 0x3fffffff, 1, 27000000, 2485513481u, 26, 273406482, 30969497958ull },
		/* A 32-bit counter at the count/compare rate. */
		{ 0xffffffff, 1, 200000000, 2684354560u, 29, 295279001, 8361764457ull },
		/* A 64-bit counter: the span is held to 600 s. */
		{ ~0ull, 1, 27000000, 621378370, 24, 68351620, 247755984000ull },
		/* Given in kHz. */
		{ 0xffffffff, 1000, 1000, 2097152000u, 21, 230686720, 1672352890880ull },
	};
	for (const auto &c : cases) {
		clocksource cs = make("t", 1);
		cs.mask = c.mask;
		__clocksource_updatefreq_scale(&cs, c.scale, c.freq);
		KT_EXPECT_EQ(cs.mult, c.mult);
		KT_EXPECT_EQ(cs.shift, c.shift);
		KT_EXPECT_EQ(cs.maxadj, c.maxadj);
		// The limit uses the smallest adjusted factor, mult - maxadj, and keeps an eighth in
		// reserve. First row: maxadj is 11% of mult, 273406482; (2^30 - 1) * 2212106999 >> 26 is
		// 35393711951 ns, less 4424213993 gives 30969497958. In the 64-bit row the mask sets no
		// useful bound: mult + maxadj needs 30 bits, so the cycles stop at 2^33 to keep the
		// product within 63 bits.
		KT_EXPECT_EQ(cs.max_idle_ns, c.max_idle_ns);
	}
}

KTEST(kernel_clocksource, calc_mult_shift_uses_the_largest_shift_that_fits)
{
	// In the first row shift 27 would need a multiplier of about 4971026963, past 2^32, so 26 is
	// the largest that fits. The second and third rows stop at 32 although their multipliers would
	// still fit at 33: 32 is the highest shift tried.
	static const struct {
		u32 from, to, maxsec, mult, shift;
	} cases[] = {
		{ 27000000, 1000000000, 34, 2485513481u, 26 },
		{ 1000000000, 200000000, 4, 858993459, 32 },
		{ 1000000000, 27000000, 79, 115964117, 32 },
		{ 1000000000, 1000000000, 4, 2147483648u, 31 },
		/* No shift keeps the multiplier within 32 bits: shift 0, the low word of the last. */
		{ 1, 0xffffffff, 0xffffffff, 0xfffffffe, 0 },
	};
	for (const auto &c : cases) {
		// No row expects 99, so a shift left unwritten shows up; starting from 0 would hide that
		// in the last row.
		u32 mult = 0, shift = 99;
		clocks_calc_mult_shift(&mult, &shift, c.from, c.to, c.maxsec);
		KT_EXPECT_EQ(mult, c.mult);
		KT_EXPECT_EQ(shift, c.shift);
	}
}

KTEST(kernel_clocksource, jiffies_source_is_the_default_and_stays_unfit_for_high_resolution)
{
	fresh();
	clocksource *cs = clocksource_default_clock();
	KT_ASSERT_EQ(cs, &clocksource_jiffies);
	KT_EXPECT_STREQ(cs->name, "jiffies");
	KT_EXPECT_EQ(cs->rating, 1);
	KT_EXPECT_EQ(cs->mask, 0xffffffffull);
	KT_EXPECT_EQ(cs->mult, 0xf424000u);
	KT_EXPECT_EQ(cs->shift, 8u);
	KT_EXPECT_EQ(cs->read(cs), (cycle_t)(u32)jiffies);
	KT_EXPECT_EQ(init_jiffies_clocksource(), 0);
	KT_EXPECT_EQ(cs->maxadj, 28160000u);
	KT_EXPECT_EQ(cs->max_idle_ns, 3344705780981250ull);
	// Registration marks a continuous source as valid for high resolution, as the next test sees
	// on upg. This one is not flagged continuous, so it gets no mark, and that is what a one-shot
	// tick goes by.
	KT_EXPECT_EQ(cs->flags, 0u);
	KT_EXPECT_STREQ(order(), "jiffies");
}

KTEST(kernel_clocksource, selection_waits_for_the_end_of_booting_then_takes_the_best)
{
	fresh();
	static clocksource upg = make("upg", 250);
	size_t mark = log_mark();
	KT_EXPECT_EQ(init_jiffies_clocksource(), 0);
	KT_EXPECT_EQ(__clocksource_register_scale(&upg, 1, 27000000), 0);
	// While finished_booting is 0, registering only fills the list: neither the choice nor the
	// timekeeper moves, whatever the rating.
	KT_EXPECT_NULL(curr_clocksource);
	KT_EXPECT_EQ(timekeeper_core.clock, &clocksource_jiffies);
	KT_EXPECT_EQ(nr_enables, 0);
	KT_EXPECT_EQ(upg.flags, CLOCK_SOURCE_IS_CONTINUOUS | CLOCK_SOURCE_VALID_FOR_HRES);

	KT_EXPECT_EQ(clocksource_done_booting(), 0);
	KT_EXPECT_EQ(finished_booting, 1);
	KT_EXPECT_EQ(curr_clocksource, &upg);
	KT_EXPECT_EQ(timekeeper_core.clock, &upg);
	// One enable and no message about jiffies: the switch goes straight to the best source.
	KT_EXPECT_EQ(nr_enables, 1);
	KT_EXPECT_TRUE(logged_since(mark, "Switching to clocksource upg\n"));
	KT_EXPECT_FALSE(logged_since(mark, "Switching to clocksource jiffies"));
	KT_EXPECT_STREQ(current(), "upg\n");

	/* A lower-rated newcomer changes nothing. */
	static clocksource low = make("low", 100);
	clocksource_register(&low);
	KT_EXPECT_EQ(curr_clocksource, &upg);
	KT_EXPECT_EQ(nr_enables, 1);
}

KTEST(kernel_clocksource, list_is_ordered_by_rating_with_equal_ratings_in_registration_order)
{
	fresh();
	static clocksource a = make("a", 100), b = make("b", 300), c = make("c", 100), d = make("d", 200),
			   e = make("e", 300);
	clocksource *const in_order[] = { &a, &b, &c, &d, &e };
	for (clocksource *cs : in_order)
		clocksource_register(cs);
	KT_EXPECT_STREQ(order(), "b e d a c");
	KT_EXPECT_STREQ(available(), "b e d a c \n");
	clocksource_done_booting();
	// Between b and e, both rated 300, the first in the list wins, so registration order decides.
	KT_EXPECT_EQ(curr_clocksource, &b);

	size_t mark = log_mark();
	clocksource_change_rating(&a, 400);
	KT_EXPECT_STREQ(order(), "a b e d c");
	KT_EXPECT_EQ(curr_clocksource, &a);
	KT_EXPECT_TRUE(logged_since(mark, "Switching to clocksource a\n"));
	/* Back to an equal rating: after the others of that rating. */
	clocksource_change_rating(&a, 300);
	KT_EXPECT_STREQ(order(), "b e a d c");
	KT_EXPECT_EQ(curr_clocksource, &b);
	clocksource_unregister(&b);
	KT_EXPECT_STREQ(order(), "e a d c");
	KT_EXPECT_EQ(curr_clocksource, &e);
	KT_EXPECT_EQ(timekeeper_core.clock, &e);
	// Four switches, one enable each: b when booting finishes, a at 400, b again when a drops to
	// 300, e when b is unregistered.
	KT_EXPECT_EQ(nr_enables, 4);
}

KTEST(kernel_clocksource, override_selects_the_named_source_once_it_exists)
{
	fresh();
	static clocksource fast = make("fast", 300), slow = make("slow", 200), later = make("later", 10);
	clocksource_register(&fast);
	clocksource_register(&slow);
	KT_EXPECT_EQ(boot_override_clocksource((char *)"slow"), 1);
	KT_EXPECT_STREQ(override_name, "slow");
	clocksource_done_booting();
	// The name set before the end of booting is applied now and beats the rating, 200 against 300.
	KT_EXPECT_EQ(curr_clocksource, &slow);

	/* A name nobody has: kept, without effect until such a source registers. */
	KT_EXPECT_EQ(store("later\n"), 6);
	KT_EXPECT_STREQ(override_name, "later");
	KT_EXPECT_EQ(curr_clocksource, &fast);
	// Registering runs the selection again, and the name kept from the earlier write lets a rating
	// of 10 win over 300.
	clocksource_register(&later);
	KT_EXPECT_EQ(curr_clocksource, &later);

	/* An empty line clears it: back to the best. */
	KT_EXPECT_EQ(store("\n"), 1);
	KT_EXPECT_STREQ(override_name, "");
	KT_EXPECT_EQ(curr_clocksource, &fast);
	KT_EXPECT_STREQ(current(), "fast\n");
}

KTEST(kernel_clocksource, override_texts_are_bounded)
{
	fresh();
	static clocksource fast = make("fast", 300);
	clocksource_register(&fast);
	clocksource_done_booting();

	/* 32 bytes written: refused, nothing changes; 31 with the newline: taken, newline dropped. */
	strlcpy(override_name, "kept", sizeof(override_name));
	// The limit counts the bytes written, newline included: 31 digits and a newline make 32 and
	// are refused, although a name of 31 characters can be stored, as the boot option below shows.
	KT_EXPECT_EQ(store("0123456789012345678901234567890\n"), -22);
	KT_EXPECT_STREQ(override_name, "kept");
	KT_EXPECT_EQ(store("012345678901234567890123456789\n"), 31);
	KT_EXPECT_STREQ(override_name, "012345678901234567890123456789");
	/* Only one trailing newline goes. */
	KT_EXPECT_EQ(store("fast\n\n"), 6);
	KT_EXPECT_STREQ(override_name, "fast\n");

	/* The boot option keeps 31 characters. */
	KT_EXPECT_EQ(boot_override_clocksource((char *)"0123456789012345678901234567890123"), 1);
	// Too long a boot option is cut, not refused like a write: 34 characters go in and the first
	// 31 stay.
	KT_EXPECT_STREQ(override_name, "0123456789012345678901234567890");
}

KTEST(kernel_clocksource, one_shot_tick_refuses_a_source_unfit_for_high_resolution)
{
	fresh();
	static clocksource upg = make("upg", 250);
	init_jiffies_clocksource();
	clocksource_register(&upg);
	clocksource_done_booting();

	/* Periodic tick: the jiffies source may be chosen. */
	KT_EXPECT_EQ(store("jiffies\n"), 8);
	KT_EXPECT_EQ(curr_clocksource, &clocksource_jiffies);
	KT_EXPECT_STREQ(available(), "upg jiffies \n");

	tick_cpu_device.mode = TICKDEV_MODE_ONESHOT;
	KT_EXPECT_STREQ(available(), "upg \n");
	size_t mark = log_mark();
	// The write itself succeeds with all 8 bytes taken. The refusal happens in the selection and
	// shows in the log, in the cleared name and in the choice, which leaves jiffies for the best
	// remaining source.
	KT_EXPECT_EQ(store("jiffies\n"), 8);
	KT_EXPECT_TRUE(logged_since(mark, "Override clocksource jiffies is not HRT compatible. "
					  "Cannot switch while in HRT/NOHZ mode\n"));
	KT_EXPECT_STREQ(override_name, "");
	KT_EXPECT_EQ(curr_clocksource, &upg);
	KT_EXPECT_EQ(timekeeper_core.clock, &upg);
}

KTEST(kernel_clocksource, command_line_options_set_the_override_in_order)
{
	static const struct {
		const char *line, *override;
	} cases[] = {
		{ "clocksource=upg", "upg" },
		{ "clocksource=upg clock=pmtmr", "acpi_pm" },
		{ "clock=jiffies clocksource=upg", "upg" },
	};
	for (const auto &c : cases) {
		fresh();
		static char line[64];
		// parse_args needs a line it can write to, so each row is copied out of its constant.
		// Options are handled from left to right and each replaces override_name, so the last one
		// wins.
		strlcpy(line, c.line, sizeof(line));
		parse_args("Booting kernel", line, __start___param, __stop___param - __start___param, -1, -1,
			   unknown_bootoption);
		KT_EXPECT_STREQ(override_name, c.override);
	}
}

KTEST(kernel_clocksource, clock_option_is_deprecated_but_still_overrides)
{
	static const struct {
		const char *value, *warning, *override;
	} cases[] = {
		{ "pmtmr", "Warning: clock=pmtmr is deprecated. Use clocksource=acpi_pm.\n", "acpi_pm" },
		{ "upg", "Warning! clock= boot option is deprecated. Use clocksource=xyz\n", "upg" },
	};
	for (const auto &c : cases) {
		fresh();
		char value[16];
		strlcpy(value, c.value, sizeof(value));
		u64 mark = ring_mark();
		// pmtmr is translated to the source's present name and has a warning of its own; upg
		// passes through unchanged under the general one.
		KT_EXPECT_EQ(boot_override_clock(value), 1);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.warning));
		KT_EXPECT_STREQ(override_name, c.override);
	}
}

KTEST(kernel_clocksource, overflowing_multiplier_warns_once_and_shortens_the_idle_limit)
{
	kt_expect_warning("clocksource_register");
	fresh();
	static clocksource big = make("big", 5), big2 = make("big2", 5);
	// clocksource_register takes mult and shift as given, where the scale variant works them out
	// from a frequency, so the overflow can be set up by hand.
	big.mult = big2.mult = 0xf0000000;
	big.shift = big2.shift = 32;
	size_t mark = log_mark();
	KT_EXPECT_EQ(clocksource_register(&big), 0);
	KT_EXPECT_TRUE(logged_since(mark, "Clocksource big might overflow on 11% adjustment\n"));
	// 11% of 4026531840 is 442918502, and the sum, 4469450342, is past 2^32. The idle limit
	// follows from the cycles allowed: 2^30 * (4026531840 - 442918502) >> 32 is 895903334 ns, less
	// an eighth gives 783915418.
	KT_EXPECT_EQ(big.maxadj, 442918502u);
	/* mult + maxadj needs 33 bits: 2^30 cycles, not the whole 32-bit mask. */
	KT_EXPECT_EQ(big.max_idle_ns, 783915418ull);
	mark = log_mark();
	clocksource_register(&big2);
	// big2 has the same factors and overflows just as much, so its silence comes from the warning
	// being given once.
	KT_EXPECT_FALSE(logged_since(mark, "might overflow"));
	KT_EXPECT_STREQ(order(), "big big2");
}

namespace {
char calls[64];
// Each call adds two letters and moves the terminator, so calls has room for 31; the test below
// makes five and empties the text first.
void note(clocksource *cs, char what)
{
	size_t n = strlen(calls);
	calls[n] = what;
	calls[n + 1] = cs->name[0];
	calls[n + 2] = '\0';
}
void suspend_op(clocksource *cs) { note(cs, 's'); }
void resume_op(clocksource *cs) { note(cs, 'r'); }
} // namespace

KTEST(kernel_clocksource, suspend_runs_lowest_rating_first_and_resume_highest_first)
{
	fresh();
	static clocksource h = make("h", 300), m = make("m", 200), l = make("l", 100);
	h.suspend = l.suspend = suspend_op;
	h.resume = m.resume = l.resume = resume_op;
	clocksource *const in_order[] = { &m, &l, &h };
	for (clocksource *cs : in_order)
		clocksource_register(cs);
	calls[0] = '\0';
	clocksource_suspend();
	clocksource_resume();
	// Registered as m, l, h, the list still reads h, m, l. Suspend walks it from the end and
	// passes over m, which has no suspend hook; resume walks it from the front.
	KT_EXPECT_STREQ(calls, "slshrhrmrl");
}

KTEST(kernel_clocksource, refined_jiffies_corrects_the_tick_length)
{
	fresh();
	// At 499 Hz a tick of one millisecond holds less than half a cycle, which rounds to none, so
	// the call fails and links nothing.
	KT_EXPECT_EQ(register_refined_jiffies(499), -22);
	KT_EXPECT_TRUE(list_empty(&clocksource_list));
	/* 1193182 Hz: 1193 cycles a tick, 999848 ns each. */
	KT_EXPECT_EQ(register_refined_jiffies(1193182), 0);
	KT_ASSERT_FALSE(list_empty(&clocksource_list));
	clocksource *cs = list_first_entry(&clocksource_list, clocksource, list);
	KT_EXPECT_STREQ(cs->name, "refined-jiffies");
	KT_EXPECT_EQ(cs->rating, 2);
	// 0xf41a800 is 999848 << 8, against 1000000 << 8 for plain jiffies: 1193 cycles at 1193182 Hz
	// fall about 152 ns short of a millisecond.
	KT_EXPECT_EQ(cs->mult, 0xf41a800u);
	KT_EXPECT_EQ(cs->shift, 8u);
	KT_EXPECT_EQ(cs->read, clocksource_jiffies.read);
	/* One copy: a second registration would link it twice. */
	KT_EXPECT_EQ(register_refined_jiffies(1193182), -22);
	KT_EXPECT_STREQ(order(), "refined-jiffies");
}

namespace {
cycle_t counter_now;
cycle_t read_counter(const cyclecounter *) { return counter_now; }
} // namespace

KTEST(kernel_clocksource, time_counter_follows_a_wrapping_counter_both_ways)
{
	/* 16 bits, 1.5 ns a cycle. */
	static const cyclecounter cc = { .read = read_counter, .mask = 0xffff, .mult = 3, .shift = 1 };
	timecounter tc;
	// Set before timecounter_init, which reads the counter for its starting point.
	counter_now = 0xfff0;
	timecounter_init(&tc, &cc, 1000);
	KT_EXPECT_EQ(tc.cycle_last, 0xfff0ull);
	KT_EXPECT_EQ(tc.nsec, 1000ull);
	counter_now = 0x0010; /* 32 cycles later, across the wrap */
	// The difference is taken under the mask: (0x0010 - 0xfff0) & 0xffff is 32 cycles, and 32 * 3
	// >> 1 adds 48 ns to the 1000.
	KT_EXPECT_EQ(timecounter_read(&tc), 1048ull);
	KT_EXPECT_EQ(tc.cycle_last, 0x10ull);

	static const struct {
		cycle_t stamp;
		u64 ns;
	} cases[] = {
		{ 0x0008, 1036 }, /* 8 cycles before the last read */
		{ 0xfff0, 1000 }, /* before the wrap */
		{ 0x0010, 1048 },
		{ 0x0020, 1072 },
	};
	// A stamp more than half the mask ahead of cycle_last counts as an earlier one: 0x0008 lies
	// 0xfff8 ahead of 0x0010, so it is taken as 8 cycles back, 1048 - 12 = 1036. Stamps are thus
	// told apart only within half the counter's range of the last read.
	for (const auto &c : cases)
		KT_EXPECT_EQ(timecounter_cyc2time(&tc, c.stamp), c.ns);
	// Converting stamps leaves the time counter where the last read put it.
	KT_EXPECT_EQ(tc.nsec, 1048ull);
}
