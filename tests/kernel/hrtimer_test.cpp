/*
 * High-resolution timers over the timekeeping core on the jiffies clock
 * (moved tick by tick here): ktime arithmetic, the low-resolution run from
 * the tick, ordering, restart with forwarding and overruns, cancelling,
 * wall-clock changes, and the high-resolution paths against a recording
 * tick device (a forced request shows as the fall-back to the shortest
 * delay when the device refuses).
 */
#include <qarno/clockchips.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/hrtimer.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/timekeeping.h>
#include "tests/arch/cpu/die_fixture.h"
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/exit_recorder.h"
#include "tests/ktest/log_text.h"
#include "tests/kernel/time/tick_fixture.h"

namespace {

void fresh()
{
	timekeeping_suspended = 0;
	timekeeping_init();
	hrtimers_init();
	for (hrtimer_clock_base &b : hrtimer_bases.clock_base) {
		b.resolution = ktime_set(0, LOW_RES_NSEC);
		b.offset = 0;
	}
	hrtimer_bases.hang_detected = 0;
	hrtimer_bases.nr_events = hrtimer_bases.nr_retries = hrtimer_bases.nr_hangs = 0;
	hrtimer_bases.max_hang_time = 0;
	hrtimer_bases.clock_was_set = 0;
	tickt::take_tick();
	set_softirq_pending(0);
}

/* n ticks: time accumulated, then the low-resolution run. */
void ticks(unsigned n)
{
	for (unsigned i = 0; i < n; i++) {
		do_timer(1);
		hrtimer_run_queues();
	}
}

constexpr ktime_t ms(long n) { return ktime_set(n / 1000, (n % 1000) * 1000000); }

/* A timer that notes its runs in a shared trace. */
struct traced {
	hrtimer timer;
	char name;
	int runs;
	u64 overruns;
	ktime_t period; /* non-zero: restarts itself, forwarded */
};
char trace[32];
int trace_len;

hrtimer_restart traced_fn(hrtimer *t)
{
	traced *tt = reinterpret_cast<traced *>(t);
	tt->runs++;
	trace[trace_len++] = tt->name;
	trace[trace_len] = '\0';
	if (!tt->period)
		return HRTIMER_NORESTART;
	tt->overruns = hrtimer_forward(t, hrtimer_cb_get_time(t), tt->period);
	return HRTIMER_RESTART;
}

void make(traced *t, char name, int clock = CLOCK_MONOTONIC, hrtimer_mode mode = HRTIMER_MODE_ABS)
{
	hrtimer_init(&t->timer, clock, mode);
	t->timer.function = traced_fn;
	t->name = name;
	t->runs = 0;
	t->overruns = 0;
	t->period = 0;
}

void reset_trace()
{
	trace_len = 0;
	trace[0] = '\0';
}

} // namespace

KTEST(kernel_hrtimer, ktime_arithmetic_saturates_and_splits)
{
	static const struct {
		ktime_t a, b, sum;
	} safe[] = {
		{ ktime_set(1, 600000000), ktime_set(2, 500000000), ktime_set(4, 100000000) },
		{ ktime_set(0x7ffffffe, 0), ktime_set(1, 999999999), ktime_set(0x7fffffff, 999999999) },
		{ ktime_set(0x7fffffff, 5), ktime_set(0, 999999999), ktime_set(0x7fffffff, 0) },
	};
	for (const auto &c : safe)
		KT_EXPECT_EQ(ktime_add_safe(c.a, c.b), c.sum);

	KT_EXPECT_EQ(ktime_add_ns(ktime_set(1, 900000000), 200000000), ktime_set(2, 100000000));
	KT_EXPECT_EQ(ktime_add_ns(ktime_set(1, 0), 3500000000ull), ktime_set(4, 500000000));
	KT_EXPECT_EQ(ktime_add_ns(ktime_set(1, 0), 0x80000000ull * 1000000000), KTIME_MAX);
	KT_EXPECT_EQ(ktime_sub_ns(ktime_set(4, 100000000), 2200000000ull), ktime_set(1, 900000000));
	KT_EXPECT_EQ(ktime_divns(ktime_set(10, 0), 3000000000ll), 3ull);
	KT_EXPECT_EQ(ktime_divns(ktime_set(1, 500), 1000), 1000000ull);
	/* A divisor of 2^32 ns and more is shifted down with the dividend: 19.99 becomes 20. */
	KT_EXPECT_EQ(ktime_divns(ktime_set(100, 0), 5000000001ll), 20ull);
}

KTEST(kernel_hrtimer, low_resolution_run_goes_in_expiry_then_start_order)
{
	fresh();
	static traced a, b, c, d;
	make(&a, 'a');
	make(&b, 'b');
	make(&c, 'c');
	make(&d, 'd', CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	reset_trace();
	KT_EXPECT_EQ(hrtimer_start(&a.timer, ms(5), HRTIMER_MODE_ABS), 0);
	KT_EXPECT_EQ(hrtimer_start(&b.timer, ms(2), HRTIMER_MODE_ABS), 0);
	KT_EXPECT_EQ(hrtimer_start(&c.timer, ms(2), HRTIMER_MODE_ABS), 0);
	KT_EXPECT_EQ(hrtimer_start(&d.timer, ms(1), HRTIMER_MODE_REL), 0);
	KT_EXPECT_EQ(hrtimer_bases.active_bases, 1u);
	KT_EXPECT_TRUE(hrtimer_is_queued(&a.timer));

	/* A timer runs at the first tick strictly after its expiry. */
	static const struct {
		unsigned ticks;
		const char *trace;
	} steps[] = { { 1, "" }, { 1, "d" }, { 1, "dbc" }, { 2, "dbc" }, { 1, "dbca" } };
	for (const auto &s : steps) {
		ticks(s.ticks);
		KT_EXPECT_STREQ(trace, s.trace);
	}
	KT_EXPECT_EQ(a.timer.state, HRTIMER_STATE_INACTIVE);
	KT_EXPECT_EQ(hrtimer_bases.active_bases, 0u);
	/* A low-resolution run never touches the device. */
	KT_EXPECT_EQ(tickt::rec.programs, 0);
	timespec res;
	KT_EXPECT_EQ(hrtimer_get_res(CLOCK_REALTIME, &res), 0);
	KT_EXPECT_EQ(res.tv_nsec, 1000000);
}

KTEST(kernel_hrtimer, restarting_timer_is_forwarded_by_its_overruns)
{
	fresh();
	static traced p;
	make(&p, 'p');
	p.period = ms(1);
	reset_trace();
	hrtimer_start(&p.timer, ms(1), HRTIMER_MODE_ABS);
	/* Run at 2 ms, expired at 1 ms: forwarded past now by two intervals. */
	ticks(2);
	KT_EXPECT_EQ(p.runs, 1);
	KT_EXPECT_EQ(p.overruns, 2ull);
	KT_EXPECT_EQ(hrtimer_get_expires(&p.timer), ms(3));
	KT_EXPECT_TRUE(hrtimer_is_queued(&p.timer));

	/* Five ticks at once: one run, five intervals skipped over. */
	do_timer(5);
	hrtimer_run_queues();
	KT_EXPECT_EQ(p.runs, 2);
	KT_EXPECT_EQ(p.overruns, 5ull);
	KT_EXPECT_EQ(hrtimer_get_expires(&p.timer), ms(8));
	KT_EXPECT_EQ(hrtimer_get_softexpires(&p.timer), ms(8));
	KT_EXPECT_EQ(hrtimer_try_to_cancel(&p.timer), 1);
}

KTEST(kernel_hrtimer, forward_cases)
{
	fresh();
	static const struct {
		ktime_t expires, now, interval, after;
		u64 result;
	} cases[] = {
		/* Not expired: unchanged. */
		{ ms(10), ms(9), ms(1), ms(10), 0 },
		/* Expired exactly now: one interval. */
		{ ms(10), ms(10), ms(3), ms(13), 1 },
		{ ms(10), ms(17), ms(3), ms(19), 3 },
		{ ms(10), ms(16), ms(3), ms(19), 3 },
		/* Below the resolution: steps of one jiffy. */
		{ ms(10), ms(12), ktime_set(0, 1), ms(13), 3 },
	};
	for (const auto &c : cases) {
		static hrtimer t;
		hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		hrtimer_set_expires_range_ns(&t, c.expires, 0);
		KT_EXPECT_EQ(hrtimer_forward(&t, c.now, c.interval), c.result);
		KT_EXPECT_EQ(hrtimer_get_expires(&t), c.after);
		KT_EXPECT_EQ(hrtimer_get_softexpires(&t), c.after);
	}
}

namespace {

int self_cancel_result;
hrtimer_restart cancel_self_fn(hrtimer *t)
{
	self_cancel_result = hrtimer_try_to_cancel(t);
	return traced_fn(t);
}

} // namespace

KTEST(kernel_hrtimer, cancel_reports_running_queued_and_inactive)
{
	fresh();
	static traced a;
	make(&a, 'a');
	KT_EXPECT_EQ(hrtimer_try_to_cancel(&a.timer), 0);
	KT_EXPECT_EQ(hrtimer_cancel(&a.timer), 0);
	hrtimer_start(&a.timer, ms(3), HRTIMER_MODE_ABS);
	/* Starting a queued timer moves it. */
	KT_EXPECT_EQ(hrtimer_start_range_ns(&a.timer, ms(4), 500000, HRTIMER_MODE_ABS), 1);
	KT_EXPECT_EQ(hrtimer_get_softexpires(&a.timer), ms(4));
	KT_EXPECT_EQ(hrtimer_get_expires(&a.timer), ktime_set(0, 4500000));
	KT_EXPECT_EQ(ktime_to_ns(hrtimer_get_remaining(&a.timer)), 4500000);
	KT_EXPECT_EQ(hrtimer_cancel(&a.timer), 1);
	KT_EXPECT_EQ(hrtimer_bases.active_bases, 0u);
	reset_trace();
	ticks(10);
	KT_EXPECT_EQ(a.runs, 0);

	/* From inside its callback the timer is running: -1, and it stays queued if it restarts. */
	a.timer.function = cancel_self_fn;
	a.period = ms(1);
	hrtimer_start(&a.timer, ms(11), HRTIMER_MODE_ABS);
	ticks(2);
	KT_EXPECT_EQ(a.runs, 1);
	KT_EXPECT_EQ(self_cancel_result, -1);
	KT_EXPECT_EQ(a.timer.state, HRTIMER_STATE_ENQUEUED);
	KT_EXPECT_EQ(hrtimer_cancel(&a.timer), 1);
	KT_EXPECT_EQ(a.timer.state, HRTIMER_STATE_INACTIVE);
}

KTEST(kernel_hrtimer, wall_clock_change_moves_absolute_real_time_timers_only)
{
	fresh();
	timespec start = { 1000, 0 };
	do_settimeofday(&start);
	static traced abs_rt, rel_rt, boot;
	make(&abs_rt, 'A', CLOCK_REALTIME, HRTIMER_MODE_ABS);
	make(&rel_rt, 'R', CLOCK_REALTIME, HRTIMER_MODE_REL);
	make(&boot, 'B', CLOCK_BOOTTIME, HRTIMER_MODE_ABS);
	KT_EXPECT_EQ(abs_rt.timer.base, &hrtimer_bases.clock_base[HRTIMER_BASE_REALTIME]);
	KT_EXPECT_EQ(rel_rt.timer.base, &hrtimer_bases.clock_base[HRTIMER_BASE_MONOTONIC]);
	KT_EXPECT_EQ(boot.timer.base, &hrtimer_bases.clock_base[HRTIMER_BASE_BOOTTIME]);
	reset_trace();
	hrtimer_start(&abs_rt.timer, ktime_set(1010, 0), HRTIMER_MODE_ABS);
	hrtimer_start(&rel_rt.timer, ktime_set(10, 0), HRTIMER_MODE_REL);
	hrtimer_start(&boot.timer, ktime_set(5, 0), HRTIMER_MODE_ABS);
	KT_EXPECT_EQ(hrtimer_bases.active_bases, 7u);
	ticks(1);
	KT_EXPECT_STREQ(trace, "");

	timespec later = { 1020, 0 };
	do_settimeofday(&later);
	ticks(1);
	KT_EXPECT_STREQ(trace, "A");
	/* Sleep time moves the boot-time clock. */
	timespec slept = { 6, 0 };
	timekeeping_inject_sleeptime(&slept);
	ticks(1);
	KT_EXPECT_STREQ(trace, "AB");
	KT_EXPECT_TRUE(hrtimer_is_queued(&rel_rt.timer));
	KT_EXPECT_EQ(hrtimer_bases.active_bases, 1u);
}

KTEST(kernel_hrtimer, high_resolution_start_programs_the_earliest_and_hands_the_past_to_the_softirq)
{
	fresh();
	hrtimer_bases.hres_active = 1;
	ticks(100);
	static traced a, b, rt;
	make(&a, 'a');
	make(&b, 'b');
	make(&rt, 'r', CLOCK_REALTIME, HRTIMER_MODE_ABS);
	reset_trace();

	hrtimer_start(&a.timer, ms(150), HRTIMER_MODE_ABS);
	KT_EXPECT_EQ(tickt::rec.expires, ms(150));
	KT_EXPECT_EQ(hrtimer_bases.expires_next, ms(150));
	/* A later one leaves the device alone. */
	hrtimer_start(&b.timer, ms(200), HRTIMER_MODE_ABS);
	KT_EXPECT_EQ(tickt::rec.programs, 1);

	/* Removing the programmed earliest reprograms for the next, forced: refused, the shortest delay and the longest. */
	tickt::rec.result = -ETIME;
	hrtimer_cancel(&a.timer);
	KT_EXPECT_EQ(tickt::rec.expires, ms(200));
	KT_EXPECT_EQ(tickt::rec.fallbacks, 2u);
	KT_EXPECT_EQ(hrtimer_bases.expires_next, ms(200));

	/* Already past for the device: the HRTIMER software interrupt takes it. */
	hrtimer_start(&a.timer, ms(120), HRTIMER_MODE_ABS);
	KT_EXPECT_EQ(local_softirq_pending() & (1u << HRTIMER_SOFTIRQ), 1u << HRTIMER_SOFTIRQ);
	KT_EXPECT_EQ(tickt::rec.fallbacks, 2u);
	set_softirq_pending(0);
	/* A start that wakes nothing forces the device for it as well: refused, the shortest delay and the longest. */
	hrtimer_cancel(&a.timer);
	__hrtimer_start_range_ns(&a.timer, ms(120), 0, HRTIMER_MODE_ABS, 0);
	KT_EXPECT_EQ(local_softirq_pending() & (1u << HRTIMER_SOFTIRQ), 1u << HRTIMER_SOFTIRQ);
	KT_EXPECT_EQ(tickt::rec.fallbacks, 4u);
	KT_EXPECT_EQ(hrtimer_bases.expires_next, ms(120));
	set_softirq_pending(0);
	tickt::rec.result = 0;

	/* Before the real-time epoch in monotonic time: never programmed. */
	int programs = tickt::rec.programs;
	hrtimer_bases.clock_base[HRTIMER_BASE_REALTIME].offset = ktime_set(1000, 0);
	hrtimer_start(&rt.timer, ktime_set(999, 0), HRTIMER_MODE_ABS);
	KT_EXPECT_EQ(tickt::rec.programs, programs);
	KT_EXPECT_EQ(local_softirq_pending() & (1u << HRTIMER_SOFTIRQ), 1u << HRTIMER_SOFTIRQ);
	hrtimer_cancel(&rt.timer);
	hrtimer_cancel(&a.timer);
	hrtimer_cancel(&b.timer);
}

KTEST(kernel_hrtimer, resuming_with_interrupts_enabled_is_reported)
{
	kt_expect_warning("hrtimers_resume");
	fresh();
	bool masked = irqs_disabled();
	local_irq_enable();
	size_t mark = log_mark();
	u64 ring_mark_at = ring_mark();
	hrtimers_resume();
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/kernel/hrtimer:768 "));
	KT_EXPECT_TRUE(logged_since(mark, "hrtimers_resume() called with IRQs enabled!"));
	/* The message itself is informational (the WARNING line is not). */
	int level = -1;
	u32 idx = log_first_idx;
	for (u64 seq = log_first_seq; seq < log_next_seq; seq++, idx = log_next(idx)) {
		const log_record *msg = log_from_idx(idx);
		if (seq >= ring_mark_at && strnstr(log_text(msg), "hrtimers_resume() called", msg->text_len))
			level = msg->level;
	}
	KT_EXPECT_EQ(level, 6);
	if (masked)
		local_irq_disable();
}

KTEST(kernel_hrtimer, interrupt_runs_expired_timers_and_gives_up_after_three_passes)
{
	fresh();
	hrtimer_bases.hres_active = 1;
	static clock_event_device dev;
	static traced a, b;
	make(&a, 'a');
	make(&b, 'b');
	reset_trace();
	hrtimer_start(&a.timer, ms(3), HRTIMER_MODE_ABS);
	hrtimer_start(&b.timer, ms(9), HRTIMER_MODE_ABS);
	do_timer(5);
	hrtimer_interrupt(&dev);
	KT_EXPECT_STREQ(trace, "a");
	KT_EXPECT_EQ(dev.next_event, KTIME_MAX);
	KT_EXPECT_EQ(hrtimer_bases.nr_events, 1ul);
	KT_EXPECT_EQ(hrtimer_bases.expires_next, ms(9));
	KT_EXPECT_EQ(tickt::rec.expires, ms(9));
	KT_EXPECT_EQ(tickt::rec.fallbacks, 0u);

	/*
	 * The device keeps refusing: three unforced passes (no fall-back),
	 * then a forced program at most 100 ms on, refused too at the
	 * shortest delay and the longest.
	 */
	tickt::rec.result = -ETIME;
	int programs = tickt::rec.programs;
	size_t mark = log_mark();
	hrtimer_interrupt(&dev);
	KT_EXPECT_EQ(hrtimer_bases.nr_retries, 3ul);
	KT_EXPECT_EQ(hrtimer_bases.nr_hangs, 1ul);
	KT_EXPECT_EQ(hrtimer_bases.hang_detected, 1);
	KT_EXPECT_EQ(tickt::rec.programs, programs + 5);
	KT_EXPECT_EQ(tickt::rec.fallbacks, 2u);
	/* No time passed inside the interrupt here: now + 0, then the longest delay, the fall-back's last. */
	KT_EXPECT_EQ(tickt::rec.dev.next_event, ktime_add_ns(ms(5), tickt::rec.dev.max_delta_ns));
	KT_EXPECT_TRUE(logged_since(mark, "hrtimer: interrupt took 0 ns\n"));

	/* While a hang is recorded, starts do not program; the next good pass clears it. */
	programs = tickt::rec.programs;
	static traced c;
	make(&c, 'c');
	hrtimer_start(&c.timer, ms(7), HRTIMER_MODE_ABS);
	KT_EXPECT_EQ(tickt::rec.programs, programs);
	tickt::rec.result = 0;
	hrtimer_interrupt(&dev);
	KT_EXPECT_EQ(hrtimer_bases.hang_detected, 0);
	KT_EXPECT_EQ(tickt::rec.expires, ms(7));
	do_timer(5);
	hrtimer_interrupt(&dev);
	KT_EXPECT_STREQ(trace, "acb");
	KT_EXPECT_EQ(hrtimer_bases.expires_next, KTIME_MAX);
}

KTEST(kernel_hrtimer, delayed_clock_change_is_done_by_the_hrtimer_softirq)
{
	fresh();
	clock_was_set_delayed();
	KT_EXPECT_EQ(hrtimer_bases.clock_was_set, 1u);
	KT_EXPECT_EQ(local_softirq_pending() & (1u << HRTIMER_SOFTIRQ), 1u << HRTIMER_SOFTIRQ);
	hrtimer_bases.hres_active = 1;
	timespec set = { 500, 0 };
	do_settimeofday(&set);
	hrtimer_bases.clock_base[HRTIMER_BASE_REALTIME].offset = 0;
	unsigned long flags = local_irq_save();
	__do_softirq();
	local_irq_restore(flags);
	KT_EXPECT_EQ(hrtimer_bases.clock_was_set, 0u);
	KT_EXPECT_EQ(hrtimer_bases.clock_base[HRTIMER_BASE_REALTIME].offset, ktime_set(500, 0));
}

KTEST(kernel_hrtimer, bases_with_offsets_are_programmed_and_run_in_monotonic_time)
{
	fresh();
	hrtimer_bases.hres_active = 1;
	timespec wall = { 1000, 0 }, slept = { 6, 0 };
	do_settimeofday(&wall);
	timekeeping_inject_sleeptime(&slept);
	ktime_t mono = ktime_get();
	ktime_t real_offset = ktime_sub(ktime_get_real(), mono), boot_offset = ktime_sub(ktime_get_boottime(), mono);
	/* Both offsets are far larger than the expiries: a missing or wrong one shows at once. */
	KT_ASSERT_EQ(hrtimer_bases.clock_base[HRTIMER_BASE_REALTIME].offset, real_offset);
	KT_ASSERT_EQ(hrtimer_bases.clock_base[HRTIMER_BASE_BOOTTIME].offset, boot_offset);
	KT_ASSERT_GT(boot_offset, ktime_set(5, 0));
	static traced rt, boot, mon;
	make(&rt, 'r', CLOCK_REALTIME);
	make(&boot, 'b', CLOCK_BOOTTIME);
	make(&mon, 'm');
	reset_trace();
	static clock_event_device dev;

	hrtimer_start(&mon.timer, ktime_add(mono, ms(80)), HRTIMER_MODE_ABS);
	hrtimer_start(&rt.timer, ktime_add(ktime_get_real(), ms(50)), HRTIMER_MODE_ABS);
	KT_EXPECT_EQ(tickt::rec.expires, ktime_add(mono, ms(50)));
	hrtimer_start(&boot.timer, ktime_add(ktime_get_boottime(), ms(20)), HRTIMER_MODE_ABS);
	KT_EXPECT_EQ(tickt::rec.expires, ktime_add(mono, ms(20)));
	KT_EXPECT_EQ(hrtimer_bases.expires_next, ktime_add(mono, ms(20)));

	/* The programmed boot-time timer goes: the real-time one is next, in monotonic time. */
	int programs = tickt::rec.programs;
	hrtimer_cancel(&boot.timer);
	KT_EXPECT_EQ(tickt::rec.programs, programs + 1);
	KT_EXPECT_EQ(tickt::rec.expires, ktime_add(mono, ms(50)));
	KT_EXPECT_EQ(hrtimer_bases.expires_next, ktime_add(mono, ms(50)));
	hrtimer_start(&boot.timer, ktime_add(ktime_get_boottime(), ms(60)), HRTIMER_MODE_ABS);
	KT_EXPECT_EQ(tickt::rec.programs, programs + 1);

	/* The wall clock 30 ms on: the real-time timer is due 30 ms sooner and the device follows, forced. */
	tickt::rec.result = -ETIME;
	u32 fallbacks = tickt::rec.fallbacks;
	timespec on = ktime_to_timespec(ktime_add(ktime_get_real(), ms(30)));
	do_settimeofday(&on);
	KT_EXPECT_EQ(tickt::rec.expires, ktime_add(mono, ms(20)));
	KT_EXPECT_EQ(tickt::rec.fallbacks, fallbacks + 2);
	tickt::rec.result = 0;

	/* Each interrupt runs what its own clock has reached and programs the next of all three. */
	static const struct {
		unsigned ticks;
		const char *trace;
		ktime_t next; /* after mono */
	} steps[] = { { 19, "", ms(20) }, { 6, "r", ms(60) }, { 40, "rb", ms(80) }, { 20, "rbm", KTIME_MAX } };
	for (const auto &s : steps) {
		do_timer(s.ticks);
		hrtimer_interrupt(&dev);
		KT_EXPECT_STREQ(trace, s.trace);
		KT_EXPECT_EQ(hrtimer_bases.expires_next, s.next == KTIME_MAX ? KTIME_MAX : ktime_add(mono, s.next));
	}
	KT_EXPECT_EQ(hrtimer_bases.active_bases, 0u);
	KT_EXPECT_EQ(hrtimer_bases.nr_retries, 0ul);
}

namespace {

/* Starts its own timer again, then asks for a restart as well: the timer would be queued twice. */
hrtimer_restart restart_twice_fn(hrtimer *t)
{
	hrtimer_start(t, ktime_add(hrtimer_cb_get_time(t), ms(5)), HRTIMER_MODE_ABS);
	return HRTIMER_RESTART;
}

void run_restart_twice(void *)
{
	static hrtimer t;
	hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	t.function = restart_twice_fn;
	hrtimer_start(&t, ms(1), HRTIMER_MODE_ABS);
	ticks(2);
}

} // namespace

namespace {

/* Set up afresh from its own callback: the running mark is gone when the callback returns. */
hrtimer_restart reinit_fn(hrtimer *t)
{
	hrtimer_init(t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	return HRTIMER_NORESTART;
}

} // namespace

KTEST(kernel_hrtimer, a_callback_that_clears_its_running_mark_is_reported)
{
	kt_expect_warning("kernel/hrtimer");
	fresh();
	static hrtimer t;
	hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	t.function = reinit_fn;
	hrtimer_start(&t, ms(1), HRTIMER_MODE_ABS);
	size_t mark = log_mark();
	ticks(2);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/kernel/hrtimer:1249 "));
	KT_EXPECT_EQ(t.state, HRTIMER_STATE_INACTIVE);
}

KTEST(kernel_hrtimer, a_restart_of_a_timer_started_again_is_a_kernel_bug)
{
	kt_expect_taint(TAINT_DIE);
	fresh();
	int exits = nr_task_exits;
	ends_in_kernel_bug(run_restart_twice, nullptr, "/kernel/hrtimer.cpp");
	KT_EXPECT_EQ(nr_task_exits, exits + 1);
	fresh();
}

namespace {

/* A callback that takes its time: the interrupt running it sees the clock n ms later. */
struct slow {
	hrtimer timer;
	unsigned long ms;
};

hrtimer_restart slow_fn(hrtimer *t)
{
	do_timer(reinterpret_cast<slow *>(t)->ms);
	return HRTIMER_NORESTART;
}

} // namespace

/* Its own suite: the warning is given once in the life of the system. */
KTEST(kernel_hrtimer_hang, the_device_is_forced_at_most_100_ms_on_and_the_longest_hang_is_kept)
{
	fresh();
	hrtimer_bases.hres_active = 1;
	static clock_event_device dev;
	static traced later;
	make(&later, 'l');
	hrtimer_start(&later.timer, ktime_add(ktime_get(), ktime_set(100, 0)), HRTIMER_MODE_ABS);
	tickt::rec.result = -ETIME;

	static const struct {
		unsigned long took; /* ms inside the interrupt */
		ktime_t forced_after, max_hang;
		const char *warning;
	} cases[] = {
		{ 30, ms(30), ms(30), "hrtimer: interrupt took 30000000 ns\n" },
		{ 250, ms(100), ms(250), nullptr },
		{ 101, ms(100), ms(250), nullptr },
		{ 100, ms(100), ms(250), nullptr },
		{ 10, ms(10), ms(250), nullptr },
	};
	unsigned long hangs = 0;
	for (const auto &c : cases) {
		static slow s;
		hrtimer_init(&s.timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		s.timer.function = slow_fn;
		s.ms = c.took;
		hrtimer_start(&s.timer, ktime_get(), HRTIMER_MODE_ABS);
		size_t mark = log_mark();
		hrtimer_interrupt(&dev);
		ktime_t now = ktime_get();
		KT_EXPECT_EQ(hrtimer_bases.nr_hangs, ++hangs);
		KT_EXPECT_EQ(hrtimer_bases.nr_retries, 3 * hangs);
		KT_EXPECT_EQ(hrtimer_bases.hang_detected, 1);
		KT_EXPECT_EQ(tickt::rec.fallbacks, 2 * hangs); /* the shortest delay and the longest, both refused */
		KT_EXPECT_EQ(tickt::rec.expires, ktime_add(now, c.forced_after));
		KT_EXPECT_EQ(hrtimer_bases.max_hang_time, c.max_hang);
		if (c.warning)
			KT_EXPECT_TRUE(logged_since(mark, c.warning));
		else
			KT_EXPECT_FALSE(logged_since(mark, "hrtimer: interrupt took"));
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case %lu ms\n", c.took);
			return;
		}
	}
	tickt::rec.result = 0;
	hrtimer_cancel(&later.timer);
}

/* Drivers run their own high-resolution timers. */
KTEST(kernel_hrtimer, the_timer_calls_and_the_time_arithmetic_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(hrtimer_init),          OFFERED(hrtimer_start_range_ns), OFFERED(hrtimer_start),
		OFFERED(__hrtimer_start_range_ns), OFFERED(hrtimer_try_to_cancel), OFFERED(hrtimer_cancel),
		OFFERED(hrtimer_forward),       OFFERED(hrtimer_get_remaining),  OFFERED(hrtimer_get_res),
		OFFERED(hrtimer_init_sleeper),  OFFERED(ktime_add_safe),         OFFERED(ktime_add_ns),
		OFFERED(ktime_sub_ns),          OFFERED(ktime_divns),            OFFERED(schedule_hrtimeout_range_clock),
		OFFERED(schedule_hrtimeout_range), OFFERED(schedule_hrtimeout),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
