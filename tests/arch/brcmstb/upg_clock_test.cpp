/* Timekeeping on the board's 27 MHz counter follows the simulation's virtual clock. */
#include <qarno/clocksource.h>
#include <qarno/ktest.h>
#include <qarno/timekeeping.h>
#include "sim/sim.h"
#include "tests/kernel/time/timekeeping_fixture.h"

using namespace tkt;

KTEST(kernel_timekeeping, board_counter_follows_the_virtual_clock)
{
	fresh();
	extern clocksource clocksource_upg;
	KT_ASSERT_TRUE(clocksource_upg.mult != 0);
	KT_EXPECT_EQ(timekeeping_notify(&clocksource_upg), 0);
	ktime_t t0 = ktime_get();
	sim::clock_advance(250000000);
	s64 passed = ns(ktime_sub(ktime_get(), t0));
	/* 27 MHz: within one count (37 ns) of the virtual time. */
	KT_EXPECT_GE(passed, 250000000 - 40);
	KT_EXPECT_LE(passed, 250000000 + 40);
	update_wall_time();
	passed = ns(ktime_sub(ktime_get(), t0));
	KT_EXPECT_GE(passed, 250000000 - 40);
	KT_EXPECT_LE(passed, 250000000 + 40);
}
