/*
 * The tick on the board's count/compare device through idle after a start
 * that wakes nothing (the real-time bandwidth timer's, under the run-queue
 * lock) and whose expiry passes before its write of Compare lands (the
 * processor held up between reading Count and writing Compare). The match
 * left behind has passed and raises nothing until Count comes round to it
 * a wrap later (21.47 s at 200 MHz), and on an idle processor nothing else
 * runs the software interrupt meant to take the timer: the tick stops for
 * that wrap, as in the wrap suite's forced case. A suite of its own: the
 * wait in idle takes a long silence for a deadlock.
 */
#include <qarno/clockchips.h>
#include <qarno/hrtimer.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/tick.h>
#include <qarno/timekeeping.h>
#include <asm/processor.h>
#include <asm/time.h>
#include "sim/sim.h"
#include "sim/timers.h"
#include "tests/kernel/time/tick_fixture.h"

namespace {

constinit u64 ran_ns;

hrtimer_restart note_run(hrtimer *)
{
	ran_ns = sim::clock_ns();
	return HRTIMER_NORESTART;
}

} // namespace

KTEST(kernel_tick_wrap_idle, an_unwoken_start_past_at_its_write_keeps_the_tick_through_idle)
{
	KT_ASSERT_TRUE(hrtimer_bases.hres_active);
	KT_ASSERT_EQ(tick_cpu_device.evtdev, &mips_clockevent_device);
	tickt::next_tick();
	static hrtimer t;
	hrtimer_init(&t, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	t.function = note_run;
	ran_ns = 0;

	/* Due 2 us on, before the tick; the write of Compare lands 10 us late, past it. */
	u64 v = sim::clock_ns();
	sim::cp0_stall_before_compare_write(10000);
	__hrtimer_start_range_ns(&t, ktime_add_ns(ktime_get(), 2000), 0, HRTIMER_MODE_ABS, 0);
	u64 j = get_jiffies_64();
	/* A second idle: the wait with interrupts on, and nothing else to run the software interrupt. */
	constexpr u64 SPAN = 1000000000ull;
	local_irq_enable();
	while (sim::clock_ns() - v < SPAN)
		wait_instruction();
	local_irq_disable();
	KT_EXPECT_NE(ran_ns, 0ull);
	KT_EXPECT_LE(ran_ns - v, 3000000ull);
	KT_EXPECT_LE(sim::clock_ns() - v, SPAN + 1000000);
	KT_EXPECT_GE(get_jiffies_64() - j, SPAN / 1000000 - 1);
	KT_EXPECT_LE(get_jiffies_64() - j, SPAN / 1000000 + 1);
}
