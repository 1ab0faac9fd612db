/*
 * Clock-event devices: configuration and the ns/tick conversions,
 * registration and the add notifications, programming the next event
 * (limits, passed times, the one retry), mode changes, the released list,
 * a dead processor's devices and the suspend order. A device in use that
 * is registered, taken or lost stops the machine: clockevents_stop_test.cpp.
 */
#include <qarno/clockchips.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/notifier.h>
#include <qarno/string.h>
#include "clockevents_fixture.h"
#include "tests/ktest/console_text.h"

using namespace clockevt;

KTEST(kernel_clockevents, config_computes_factors_and_limits_for_the_rate)
{
	static const struct {
		u32 freq, min_ticks, max_ticks, mult, shift;
		u64 min_ns, max_ns;
	} cases[] = {
		/* The count/compare timer at 200 MHz with its limits. */
		{ 200000000, 0x300, 0x7fffffff, 858993459, 32, 3840, 10737418237ull },
		/* A 27 MHz timer. */
		{ 27000000, 768, 0x7fffffff, 115964117, 32, 28444, 79536431364ull },
		/* 1 GHz: 1 tick would be 1 ns, raised to 1000. */
		{ 1000000000, 1, 0xffffffff, 2147483648u, 31, 1000, 4294967295ull },
	};
	for (const auto &c : cases) {
		fresh();
		static clock_event_device dev;
		dev = {};
		dev.name = "t";
		dev.features = CLOCK_EVT_FEAT_ONESHOT;
		clockevents_config_and_register(&dev, c.freq, c.min_ticks, c.max_ticks);
		KT_EXPECT_EQ(dev.mult, c.mult);
		KT_EXPECT_EQ(dev.shift, c.shift);
		KT_EXPECT_EQ(dev.min_delta_ns, c.min_ns);
		KT_EXPECT_EQ(dev.max_delta_ns, c.max_ns);
		KT_EXPECT_EQ(dev.min_delta_ticks, c.min_ticks);
		KT_EXPECT_EQ(dev.max_delta_ticks, c.max_ticks);
		KT_EXPECT_STREQ(names(&clockevent_devices), "t");
		KT_ASSERT_NOT_NULL(dev.cpumask);
		KT_EXPECT_EQ(*dev.cpumask, 1u);
		KT_EXPECT_STREQ(seen, "0t ");
	}

	/* A periodic-only device is left as it is. */
	clock_event_device per = {};
	per.features = CLOCK_EVT_FEAT_PERIODIC;
	clockevents_config(&per, 1000000000);
	KT_EXPECT_EQ(per.mult, 0u);
	KT_EXPECT_EQ(per.max_delta_ns, 0ull);
}

KTEST(kernel_clockevents, delta2ns_is_at_least_1000_and_at_most_ktime_max)
{
	kt_expect_warning("clockevent_delta2ns");
	static const struct {
		unsigned long ticks;
		u32 mult, shift;
		u64 ns;
	} cases[] = {
		{ 1, 1u << 31, 31, 1000 },
		{ 999, 1u << 31, 31, 1000 },
		{ 1001, 1u << 31, 31, 1001 },
		{ 0x300, 858993459, 32, 3840 },
		{ 0xffffffff, 1, 32, (u64)KTIME_MAX },
	};
	for (const auto &c : cases) {
		clock_event_device dev = {};
		dev.mult = c.mult;
		dev.shift = c.shift;
		KT_EXPECT_EQ(clockevent_delta2ns(c.ticks, &dev), c.ns);
	}

	/* mult 0 is repaired to 1 with a warning. */
	clock_event_device dev = {};
	dev.shift = 4;
	size_t mark = log_mark();
	KT_EXPECT_EQ(clockevent_delta2ns(1000, &dev), 16000ull);
	KT_EXPECT_EQ(dev.mult, 1u);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/kernel/time/clockevents:"));
}

KTEST(kernel_clockevents, program_event_clamps_to_the_device_limits)
{
	fresh();
	static fake_dev f;
	make(&f, "f", 50000, 2000000); /* 50 us to 2 ms */
	clockevents_set_mode(&f.dev, CLOCK_EVT_MODE_ONESHOT);

	/* 10 s ahead: the longest delay. */
	ktime_t expires = ktime_add(ktime_get(), ktime_set(10, 0));
	KT_EXPECT_EQ(clockevents_program_event(&f.dev, expires, false), 0);
	KT_EXPECT_EQ(f.last_delta, 2000000ul);
	KT_EXPECT_EQ(f.dev.next_event, expires);

	/* 20 us ahead: raised to the shortest. */
	expires = ktime_add(ktime_get(), ktime_set(0, 20000));
	KT_EXPECT_EQ(clockevents_program_event(&f.dev, expires, false), 0);
	KT_EXPECT_EQ(f.last_delta, 50000ul);

	/* 1 ms ahead: the time left, measured when programming. */
	ktime_t t0 = ktime_get();
	expires = ktime_add(t0, ktime_set(0, 1000000));
	KT_EXPECT_EQ(clockevents_program_event(&f.dev, expires, false), 0);
	ktime_t t1 = ktime_get();
	KT_EXPECT_LE(f.last_delta, 1000000ul);
	KT_EXPECT_GE(f.last_delta, (unsigned long)(1000000 - ktime_to_ns(ktime_sub(t1, t0))));
	KT_EXPECT_EQ(f.dev.retries, 0u);
	KT_EXPECT_EQ(f.programs, 3);
}

KTEST(kernel_clockevents, passed_time_is_refused_without_force_and_gets_the_minimum_with_it)
{
	fresh();
	static fake_dev f;
	make(&f, "f", 50000);
	clockevents_set_mode(&f.dev, CLOCK_EVT_MODE_ONESHOT);

	ktime_t now = ktime_get();
	KT_EXPECT_EQ(clockevents_program_event(&f.dev, now, false), -62);
	KT_EXPECT_EQ(f.dev.next_event, now);
	KT_EXPECT_EQ(f.programs, 0);

	ktime_t t0 = ktime_get();
	KT_EXPECT_EQ(clockevents_program_event(&f.dev, t0, true), 0);
	ktime_t t1 = ktime_get();
	KT_EXPECT_EQ(f.programs, 1);
	KT_EXPECT_EQ(f.last_delta, 50000ul);
	KT_EXPECT_EQ(f.dev.retries, 1u);
	/* next_event is the minimum delay from the moment of programming. */
	KT_EXPECT_GE(f.dev.next_event, ktime_add(t0, ktime_set(0, 50000)));
	KT_EXPECT_LE(f.dev.next_event, ktime_add(t1, ktime_set(0, 50000)));
}

KTEST(kernel_clockevents, driver_refusal_is_retried_from_the_minimum_doubling_only_with_force)
{
	/* 500 us ahead on a device of 50 us to max_us. */
	static const struct {
		bool force;
		int answers[4], result, programs;
		u32 max_us, retries;
		unsigned long last_delta;
	} cases[] = {
		{ false, { -62 }, -62, 1, 2000, 0, 0 },
		{ true, { -62 }, 0, 2, 2000, 1, 50000 },
		{ true, { 0 }, 0, 1, 2000, 0, 0 },
		/* Refused again: twice the delay, then twice that, until the device takes one. */
		{ true, { -62, -62, -62 }, 0, 4, 2000, 3, 200000 },
		{ true, { -62, -5, -62 }, 0, 4, 2000, 3, 200000 },
		/* Refused up to the longest delay: that last answer is the result. */
		{ true, { -62, -62, -62, -5 }, -5, 4, 200, 3, 200000 },
		/* A longest delay three times the shortest: the last doubling stops at it. */
		{ true, { -62, -62, -62, -5 }, -5, 4, 150, 3, 150000 },
	};
	for (const auto &c : cases) {
		fresh();
		static fake_dev f;
		make(&f, "f", 50000, c.max_us * 1000);
		clockevents_set_mode(&f.dev, CLOCK_EVT_MODE_ONESHOT);
		memcpy(f.results, c.answers, sizeof(f.results));
		ktime_t expires = ktime_add(ktime_get(), ktime_set(0, 500000));
		KT_EXPECT_EQ(clockevents_program_event(&f.dev, expires, c.force), c.result);
		KT_EXPECT_EQ(f.programs, c.programs);
		KT_EXPECT_EQ(f.dev.retries, c.retries);
		/* The first request is the time left, less what the board's clock ran meanwhile. */
		if (c.programs > 1)
			KT_EXPECT_EQ(f.last_delta, c.last_delta);
	}
}

KTEST(kernel_clockevents, negative_time_shutdown_device_and_ktime_device)
{
	kt_expect_warning("clockevents_program_event");
	fresh();
	static fake_dev f;
	make(&f, "f");
	clockevents_set_mode(&f.dev, CLOCK_EVT_MODE_ONESHOT);
	f.dev.next_event = ktime_set(5, 0);
	size_t mark = log_mark();
	KT_EXPECT_EQ(clockevents_program_event(&f.dev, ktime_set(-1, 0), true), -62);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/kernel/time/clockevents:"));
	KT_EXPECT_EQ(f.dev.next_event, ktime_set(5, 0));
	KT_EXPECT_EQ(f.programs, 0);

	/* Shut down: the time is stored, the hardware left alone, also for the minimum delay. */
	clockevents_shutdown(&f.dev);
	KT_EXPECT_EQ(f.dev.mode, CLOCK_EVT_MODE_SHUTDOWN);
	KT_EXPECT_EQ(f.dev.next_event, KTIME_MAX);
	ktime_t soon = ktime_add(ktime_get(), ktime_set(0, 500000));
	KT_EXPECT_EQ(clockevents_program_event(&f.dev, soon, false), 0);
	KT_EXPECT_EQ(f.dev.next_event, soon);
	KT_EXPECT_EQ(f.programs, 0);

	/* A device taking absolute times gets the time itself and answers for itself. */
	clockevents_set_mode(&f.dev, CLOCK_EVT_MODE_ONESHOT);
	f.dev.features |= CLOCK_EVT_FEAT_KTIME;
	f.dev.set_next_ktime = fake_next_ktime;
	KT_EXPECT_EQ(clockevents_program_event(&f.dev, ktime_set(1, 5), false), 7);
	KT_EXPECT_EQ(last_ktime, ktime_set(1, 5));
	KT_EXPECT_EQ(f.programs, 0);
}

KTEST(kernel_clockevents, mode_changes_reach_the_driver_only_when_the_mode_differs)
{
	kt_expect_warning("clockevents_set_mode");
	fresh();
	static fake_dev f;
	make(&f, "f");
	clockevents_set_mode(&f.dev, CLOCK_EVT_MODE_SHUTDOWN);
	clockevents_set_mode(&f.dev, CLOCK_EVT_MODE_SHUTDOWN);
	clockevents_set_mode(&f.dev, CLOCK_EVT_MODE_ONESHOT);
	clockevents_set_mode(&f.dev, CLOCK_EVT_MODE_PERIODIC);
	KT_ASSERT_EQ(f.nr_modes, 3);
	KT_EXPECT_EQ(f.modes[0], 1);
	KT_EXPECT_EQ(f.modes[1], 3);
	KT_EXPECT_EQ(f.modes[2], 2);
	KT_EXPECT_EQ(f.dev.mode, CLOCK_EVT_MODE_PERIODIC);

	/* One-shot with mult 0: repaired to 1, with a warning. */
	f.dev.mult = 0;
	size_t mark = log_mark();
	clockevents_set_mode(&f.dev, CLOCK_EVT_MODE_ONESHOT);
	KT_EXPECT_EQ(f.dev.mult, 1u);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/kernel/time/clockevents:"));
}

KTEST(kernel_clockevents, released_devices_are_offered_again_after_a_new_registration)
{
	fresh();
	static fake_dev a, b, c;
	make(&a, "a");
	make(&b, "b");
	make(&c, "c");
	clockevents_register_device(&a.dev);
	clockevents_register_device(&b.dev);
	KT_EXPECT_STREQ(names(&clockevent_devices), "ba");

	/* The tick layer takes b (shut down) and gives a back (unused, released). */
	clockevents_set_mode(&a.dev, CLOCK_EVT_MODE_ONESHOT);
	a.nr_modes = 0;
	clockevents_exchange_device(&a.dev, &b.dev);
	KT_EXPECT_EQ(a.dev.mode, CLOCK_EVT_MODE_UNUSED);
	KT_ASSERT_EQ(a.nr_modes, 1);
	KT_EXPECT_EQ(a.modes[0], 0);
	KT_EXPECT_EQ(b.dev.mode, CLOCK_EVT_MODE_SHUTDOWN);
	KT_EXPECT_EQ(b.dev.next_event, KTIME_MAX);
	KT_EXPECT_STREQ(names(&clockevent_devices), "b");
	KT_EXPECT_STREQ(names(&clockevents_released), "a");

	seen[0] = '\0';
	clockevents_register_device(&c.dev);
	KT_EXPECT_STREQ(seen, "0c 0a ");
	KT_EXPECT_STREQ(names(&clockevent_devices), "acb");
	KT_EXPECT_TRUE(list_empty(&clockevents_released));

	/* Nothing to give back, nothing to take. */
	clockevents_exchange_device(nullptr, nullptr);
	KT_EXPECT_STREQ(names(&clockevent_devices), "acb");
}

KTEST(kernel_clockevents, dead_processor_takes_its_own_devices_and_all_released_ones)
{
	fresh();
	static fake_dev a, b, c, d;
	static constexpr u32 cpu0 = 1, cpu1 = 2, both = 3;
	make(&a, "a");
	make(&b, "b");
	make(&c, "c");
	make(&d, "d");
	a.dev.cpumask = &cpu1;
	b.dev.cpumask = &both;
	c.dev.cpumask = &cpu0;
	fake_dev *const in_order[] = { &a, &b, &c, &d };
	for (fake_dev *f : in_order)
		clockevents_register_device(&f->dev);
	clockevents_exchange_device(&a.dev, nullptr); /* serves processor 1, yet released */

	seen[0] = '\0';
	int cpu = 5;
	clockevents_notify(CLOCK_EVT_NOTIFY_SUSPEND, &cpu);
	KT_EXPECT_STREQ(names(&clockevent_devices), "dcb");
	KT_EXPECT_STREQ(names(&clockevents_released), "a");

	cpu = 0;
	clockevents_notify(CLOCK_EVT_NOTIFY_CPU_DEAD, &cpu);
	KT_EXPECT_STREQ(seen, "6- 90 ");
	KT_EXPECT_TRUE(list_empty(&clockevents_released));
	/* c and d (defaulted to processor 0) were processor 0's alone; b serves another too. */
	KT_EXPECT_STREQ(names(&clockevent_devices), "b");
}

namespace {
char order[32];
void note(clock_event_device *dev, char what)
{
	size_t n = strlen(order);
	order[n] = what;
	order[n + 1] = dev->name[0];
	order[n + 2] = '\0';
}
void suspend_op(clock_event_device *dev) { note(dev, 's'); }
void resume_op(clock_event_device *dev) { note(dev, 'r'); }
} // namespace

KTEST(kernel_clockevents, suspend_runs_oldest_first_and_resume_newest_first)
{
	fresh();
	static fake_dev a, b, c;
	make(&a, "a");
	make(&b, "b");
	make(&c, "c");
	a.dev.suspend = c.dev.suspend = suspend_op;
	a.dev.resume = b.dev.resume = c.dev.resume = resume_op;
	fake_dev *const in_order[] = { &a, &b, &c };
	for (fake_dev *f : in_order)
		clockevents_register_device(&f->dev);
	order[0] = '\0';
	clockevents_suspend();
	clockevents_resume();
	KT_EXPECT_STREQ(order, "sascrcrbra");
}

KTEST(kernel_clockevents, frequency_update_reprograms_a_one_shot_device)
{
	fresh();
	static fake_dev f;
	make(&f, "f", 1000, 100000000);
	/* Not in one-shot mode: reconfigured only. */
	KT_EXPECT_EQ(clockevents_update_freq(&f.dev, 500000000), 0);
	KT_EXPECT_EQ(f.dev.mult, 2147483648u);
	KT_EXPECT_EQ(f.dev.shift, 32u);
	KT_EXPECT_EQ(f.dev.min_delta_ns, 2000ull);
	KT_EXPECT_EQ(f.programs, 0);

	clockevents_set_mode(&f.dev, CLOCK_EVT_MODE_ONESHOT);
	f.dev.next_event = ktime_add(ktime_get(), ktime_set(0, 4000000));
	KT_EXPECT_EQ(clockevents_update_freq(&f.dev, 250000000), 0);
	KT_EXPECT_EQ(f.programs, 1);
	/* About 4 ms at 250 MHz: a little under 1000000 ticks. */
	KT_EXPECT_LE(f.last_delta, 1000000ul);
	KT_EXPECT_GT(f.last_delta, 990000ul);
	/* A next event already past: refused, as without force. */
	f.dev.next_event = ktime_get();
	KT_EXPECT_EQ(clockevents_update_freq(&f.dev, 250000000), -62);
}
