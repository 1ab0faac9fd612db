/*
 * The tick on the board's count/compare device across a wrap of Count,
 * with Count itself as a 32-bit clock source, as the emulator board has
 * them: a forced event whose shortest delay has passed when its write of
 * Compare lands (the processor held up between reading Count and writing
 * Compare) must still leave the device an event to come. A match already passed
 * raises nothing until Count comes round to it a wrap later (21.47 s at
 * 200 MHz), and the tick then finds less than a wrap gone: the clock
 * falls back by one. A suite of its own: it changes the clock source.
 */
#include <qarno/clockchips.h>
#include <qarno/clocksource.h>
#include <qarno/hrtimer.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/tick.h>
#include <qarno/timekeeping.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "sim/sim.h"
#include "sim/timers.h"
#include "tests/kernel/time/tick_fixture.h"

namespace {

cycle_t count_read(clocksource *) { return read_c0_count(); }

constinit clocksource count_clock = {
	.read = count_read,
	.mask = CLOCKSOURCE_MASK(32),
	.name = "count",
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
};

} // namespace

KTEST(kernel_tick_wrap, a_forced_event_past_at_its_shortest_delay_keeps_the_tick_and_the_wrap)
{
	clock_event_device *dev = &mips_clockevent_device;
	KT_ASSERT_TRUE(hrtimer_bases.hres_active);
	KT_ASSERT_EQ(tick_cpu_device.evtdev, dev);
	clocksource *board_clock = timekeeper_core.clock;
	__clocksource_updatefreq_scale(&count_clock, 1, (u32)sim::cp0_count_hz());
	KT_ASSERT_EQ(timekeeping_notify(&count_clock), 0);
	tickt::next_tick();

	/* The tick's event forced for now, the write landing 10 us (2000 counts) late: past the 768 of the delay. */
	sim::cp0_stall_before_compare_write(10000);
	clockevents_program_event(dev, ktime_get(), true);
	u64 j = get_jiffies_64();
	ktime_t t = ktime_get();
	u64 v = sim::clock_ns();
	constexpr u64 SPAN = 25000000000ull; /* past Count's wrap */
	local_irq_enable();
	sim::cpu_spin(SPAN);
	local_irq_disable();
	s64 lost = (s64)(sim::clock_ns() - v) - ktime_to_ns(ktime_sub(ktime_get(), t));
	KT_EXPECT_LE(lost < 0 ? -lost : lost, 1000000ll); /* a tick */
	KT_EXPECT_GE(get_jiffies_64() - j, SPAN / 1000000 - 1);
	KT_EXPECT_GT(dev->next_event, ktime_get());
	timekeeping_notify(board_clock);
}
