/* The system timer on the kernel's tick: hosted only, where a tick comes exactly when due. */
#include <qarno/delay.h>
#include <qarno/ktest.h>
#include <qarno/sound/timer.h>
#include "sim/sim.h"
#include "tests/kernel/time/tick_fixture.h"
#include "tests/sound/core/timer_fixture.h"

using namespace sndtt;

/*
 * The ticks reported always add up to the jiffies gone by, and a late
 * expiry shortens the next kernel-timer period by what it was late, so
 * the expiries come back to the grid of the period.
 */
KTEST(snd_timer_system, late_expiry_is_made_up)
{
	inst a({ SND_TIMER_CLASS_GLOBAL, SND_TIMER_SCLASS_NONE, -1, SND_TIMER_GLOBAL_SYSTEM, 0 }, 0,
	       SND_TIMER_IFLG_AUTO | SND_TIMER_IFLG_FAST);
	KT_ASSERT_EQ(a.err, 0);
	tickt::next_tick();
	unsigned long j0 = jiffies;
	KT_ASSERT_EQ(snd_timer_start(a.ti, 10), 0);
	mdelay(13); /* ticks held back past the expiry at j0 + 10 */
	tickt::spin_until(j0 + 21);
	KT_ASSERT_EQ(a.c.ticks_calls, 1);
	unsigned long late = a.c.at[0] - j0;
	KT_ASSERT_GT(late, 10ul);
	KT_ASSERT_LT(late, 20ul);
	KT_EXPECT_EQ(a.c.ticks_total, late);
	KT_EXPECT_EQ(a.c.last_resolution, 1000000ul);
	/* The kernel timer fired at j0 + 20, 20 - late ticks after the late one. */
	KT_EXPECT_EQ(a.ti->cticks, 10 - (20 - late));
	KT_EXPECT_EQ(a.ti->pticks, 20 - late);
	tickt::spin_until(j0 + 31);
	snd_timer_stop(a.ti);
	KT_ASSERT_EQ(a.c.ticks_calls, 2);
	KT_EXPECT_EQ(a.c.at[1] - j0, 30ul);
	KT_EXPECT_EQ(a.c.ticks_total, 30ul);
}
