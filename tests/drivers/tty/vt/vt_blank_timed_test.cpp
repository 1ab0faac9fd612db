/*
 * Screen blanking on the virtual clock: the blank after the interval, the
 * power-saving step after it, and the poke that unblanks and re-arms.
 */
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
/* Ten minutes of ticks pass: the simulation's virtual clock, so hosted only. */
#include "sim/sim.h"
#include "tests/drivers/tty/vt/shown_console.h"
#include "tests/kernel/settle.h"
#include "tests/kernel/time/tick_fixture.h"

using namespace vtbt;

namespace {

/* The tick runs until the blank timer has fired; then the console work runs. */
void until_blank_timer_fires()
{
	tickt::spin_until(get_jiffies_64() + (console_timer.expires - jiffies) + 1);
	sleept::settle();
}

/* Armed for delay ticks from start, give or take the wheel's slack for long timers. */
void expect_armed_for(unsigned long start, unsigned long delay)
{
	KT_ASSERT_TRUE(timer_pending(&console_timer));
	KT_EXPECT_GE(console_timer.expires - start, delay);
	KT_EXPECT_LE(console_timer.expires - start, delay + delay / 256);
}

void poke()
{
	console_lock();
	poke_blanked_console();
	console_unlock();
}

} // namespace

KTEST(vt_blank_timed, no_activity_for_the_interval_blanks_and_a_poke_unblanks_and_rearms)
{
	shown_console s;
	blankinterval = 600;
	unsigned long start = jiffies;
	poke();
	expect_armed_for(start, 600ul * HZ);
	KT_EXPECT_EQ(blank_state, (int)BLANK_NORMAL_WAIT);
	KT_EXPECT_EQ(blanks(), 0);

	until_blank_timer_fires();
	KT_EXPECT_GE(jiffies - start, 600ul * HZ);
	KT_ASSERT_EQ(blanks(), 1);
	KT_EXPECT_EQ(blank_mode(0), 1);
	KT_EXPECT_EQ(blank_switch(0), 0);
	KT_EXPECT_EQ(saves(), 1);
	KT_EXPECT_EQ(console_blanked, NUM + 1);
	KT_EXPECT_EQ(blank_state, (int)BLANK_OFF);
	KT_EXPECT_EQ(blank_timer_expired, 0);
	KT_EXPECT_FALSE(timer_pending(&console_timer));

	/* A key press: unblanked, and the wait starts again. */
	unsigned long now = jiffies;
	poke();
	KT_ASSERT_EQ(blanks(), 2);
	KT_EXPECT_EQ(blank_mode(1), 0);
	KT_EXPECT_EQ(console_blanked, 0);
	KT_EXPECT_EQ(blank_state, (int)BLANK_NORMAL_WAIT);
	expect_armed_for(now, 600ul * HZ);
}

KTEST(vt_blank_timed, the_power_saving_step_follows_the_blank_after_vesa_off_interval)
{
	shown_console s;
	blankinterval = 600;
	vesa_off_interval = 60000;
	vesa_blank_mode = 2;
	poke();
	until_blank_timer_fires();
	KT_ASSERT_EQ(blanks(), 1);
	KT_EXPECT_EQ(blank_mode(0), 1);
	KT_EXPECT_EQ(blank_state, (int)BLANK_VESA_WAIT);
	unsigned long blanked_at = jiffies;
	expect_armed_for(blanked_at, 60000ul);

	until_blank_timer_fires();
	KT_EXPECT_GE(jiffies - blanked_at, 60000ul);
	KT_ASSERT_EQ(blanks(), 2);
	KT_EXPECT_EQ(blank_mode(1), 3);
	KT_EXPECT_EQ(blank_state, (int)BLANK_OFF);
	KT_EXPECT_EQ(console_blanked, NUM + 1);
	KT_EXPECT_FALSE(timer_pending(&console_timer));
	/* The screen was saved once, at the first step. */
	KT_EXPECT_EQ(saves(), 1);
}
