/*
 * The busy-wait delays, with the Count register at 1 GHz so that one loop
 * (one Count tick) is one nanosecond of the simulation's virtual time.
 */
#include <qarno/delay.h>
#include <qarno/ktest.h>
#include <asm/cpu-info.h>
#include "sim/sim.h"
#include "sim/timers.h"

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
