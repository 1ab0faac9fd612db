/* The RF-kill input handler: which events it takes, the toggle parity, the 200 ms limit and the master-switch modes. */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/input.h>
#include "tests/net/rfkill/rfkill_fixture.h"
#include "tests/drivers/input/input_fixture.h"

using namespace rfkillt;

namespace {

/* A keyboard with the radio keys and the all-radios switch, registered. */
struct radio_keys : inputt::test_device {
	int err;
	explicit radio_keys(bool switch_on = true) : inputt::test_device(1ul << EV_KEY | 1ul << EV_SW, "itest-radio")
	{
		static const unsigned keys[] = { KEY_WLAN, KEY_BLUETOOTH, KEY_UWB, KEY_WIMAX, KEY_RFKILL };
		for (unsigned k : keys)
			__set_bit(k, dev->keybit);
		__set_bit(SW_RFKILL_ALL, dev->swbit);
		if (switch_on)
			__set_bit(SW_RFKILL_ALL, dev->sw);
		err = reg();
	}
	void key(unsigned code, int value)
	{
		event(EV_KEY, code, value);
		sync();
	}
	/* A press and its release. */
	void tap(unsigned code)
	{
		key(code, 1);
		key(code, 0);
	}
	void slide(bool on)
	{
		event(EV_SW, SW_RFKILL_ALL, on);
		sync();
	}
};

/* Restarts the handler with another master-switch mode: its result. */
int restart_handler(unsigned mode)
{
	rfkill_handler_exit();
	unsigned saved = rfkill_master_switch_mode;
	rfkill_master_switch_mode = mode;
	int err = rfkill_handler_init();
	rfkill_master_switch_mode = saved;
	if (err)
		KT_EXPECT_EQ(rfkill_handler_init(), 0);
	return err;
}

/* Past the limit of the last request: the next runs at once. */
void quiet() { msleep(300); }

} // namespace

KTEST(rfkill_input, presses_toggle_their_type_and_releases_and_repeats_do_nothing)
{
	irqs_on on;
	reset_globals();
	sw wlan(RFKILL_TYPE_WLAN), bt(RFKILL_TYPE_BLUETOOTH), wimax(RFKILL_TYPE_WIMAX);
	KT_ASSERT_EQ(wlan.reg(), 0);
	KT_ASSERT_EQ(bt.reg(), 0);
	KT_ASSERT_EQ(wimax.reg(), 0);
	radio_keys k;
	KT_ASSERT_EQ(k.err, 0);
	quiet();
	const struct {
		unsigned code;
		int value;
		bool wlan, bt, wimax; /* blocked after */
	} cases[] = {
		{ KEY_WLAN, 1, true, false, false },	  { KEY_WLAN, 2, true, false, false },
		{ KEY_WLAN, 2, true, false, false },	  { KEY_WLAN, 0, true, false, false },
		{ KEY_BLUETOOTH, 1, true, true, false },  { KEY_BLUETOOTH, 0, true, true, false },
		{ KEY_WIMAX, 1, true, true, true },	  { KEY_WIMAX, 0, true, true, true },
		{ KEY_WLAN, 1, false, true, true },	  { KEY_WLAN, 0, false, true, true },
		{ KEY_RFKILL, 1, true, true, true },	  { KEY_RFKILL, 0, true, true, true },
		{ KEY_RFKILL, 1, false, false, false },	  { KEY_RFKILL, 0, false, false, false },
		{ KEY_UWB, 1, false, false, false },	  { KEY_UWB, 0, false, false, false },
	};
	for (auto &c : cases) {
		k.key(c.code, c.value);
		quiet();
		KT_EXPECT_EQ(wlan.soft(), c.wlan);
		KT_EXPECT_EQ(bt.soft(), c.bt);
		KT_EXPECT_EQ(wimax.soft(), c.wimax);
	}
	KT_EXPECT_TRUE(rfkill_get_global_sw_state(RFKILL_TYPE_UWB));
	reset_globals();
}

KTEST(rfkill_input, presses_within_the_limit_share_one_run_and_cancel_out_in_pairs)
{
	irqs_on on;
	reset_globals();
	sw wlan(RFKILL_TYPE_WLAN);
	KT_ASSERT_EQ(wlan.reg(), 0);
	radio_keys k;
	KT_ASSERT_EQ(k.err, 0);
	quiet();
	/* The first runs at once; the two after it wait out the limit and cancel. */
	int calls = wlan.calls;
	unsigned long start = jiffies;
	k.tap(KEY_WLAN);
	msleep(10);
	KT_EXPECT_EQ(wlan.calls, calls + 1);
	/* At once, or within a late tick or two of a loaded emulator host. */
	KT_EXPECT_LT(wlan.at[calls] - start, 50ul);
	KT_EXPECT_TRUE(wlan.soft());
	unsigned long pressed = jiffies;
	k.tap(KEY_WLAN);
	k.tap(KEY_WLAN);
	msleep(100);
	KT_EXPECT_EQ(wlan.calls, calls + 1);
	msleep(200);
	KT_EXPECT_EQ(wlan.calls, calls + 2);
	unsigned long waited = wlan.at[calls + 1] - pressed;
	KT_EXPECT_GE(waited, 200ul);
	KT_EXPECT_LT(waited, 250ul);
	KT_EXPECT_TRUE(wlan.soft());
	reset_globals();
}

KTEST(rfkill_input, power_off_never_waits_and_the_restore_after_it_waits_out_the_limit)
{
	irqs_on on;
	reset_globals();
	KT_ASSERT_EQ(restart_handler(1), 0);
	sw wlan(RFKILL_TYPE_WLAN), bt(RFKILL_TYPE_BLUETOOTH);
	KT_ASSERT_EQ(wlan.reg(), 0);
	KT_ASSERT_EQ(bt.reg(), 0);
	radio_keys k;
	KT_ASSERT_EQ(k.err, 0);
	quiet();
	rfkill_switch_all(RFKILL_TYPE_BLUETOOTH, true);
	int calls = wlan.calls;
	k.tap(KEY_WLAN);
	msleep(5);
	KT_EXPECT_TRUE(wlan.soft());
	unsigned long toggled = wlan.at[calls];
	k.tap(KEY_WLAN);
	k.slide(false);
	msleep(5);
	KT_EXPECT_TRUE(rfkill_is_epo_lock_active());
	KT_EXPECT_EQ(wlan.calls, calls + 2);
	KT_EXPECT_LT(wlan.at[calls + 1] - toggled, 50ul);
	/* Locked: radio keys are dropped, not kept for later. */
	k.tap(KEY_BLUETOOTH);
	unsigned long asked = jiffies;
	k.slide(true);
	msleep(300);
	KT_EXPECT_FALSE(rfkill_is_epo_lock_active());
	unsigned long restored = wlan.at[calls + 2];
	KT_EXPECT_GE(restored - asked, 200ul);
	KT_EXPECT_LT(restored - asked, 250ul);
	/* The saved states come back: wlan as the first press left it, bluetooth blocked. */
	KT_EXPECT_TRUE(wlan.soft());
	KT_EXPECT_TRUE(bt.soft());
	/* The restore reaches wlan twice: as every switch (type 0), then as wlan. */
	KT_EXPECT_EQ(wlan.calls, calls + 4);
	KT_EXPECT_EQ(restart_handler(2), 0);
	reset_globals();
}

KTEST(rfkill_input, the_all_radios_switch_on_follows_the_master_mode)
{
	irqs_on on;
	const struct {
		unsigned mode;
		bool locked, wlan, bt; /* after power-off then on */
	} modes[] = {
		{ 0, false, true, true },	/* unlock only */
		{ 1, false, false, true },	/* restore what was saved */
		{ 2, false, false, false },	/* unblock everything */
	};
	for (auto &m : modes) {
		reset_globals();
		KT_ASSERT_EQ(restart_handler(m.mode), 0);
		sw wlan(RFKILL_TYPE_WLAN), bt(RFKILL_TYPE_BLUETOOTH);
		KT_ASSERT_EQ(wlan.reg(), 0);
		KT_ASSERT_EQ(bt.reg(), 0);
		radio_keys k;
		KT_ASSERT_EQ(k.err, 0);
		quiet();
		rfkill_switch_all(RFKILL_TYPE_BLUETOOTH, true);
		k.slide(false);
		quiet();
		KT_EXPECT_TRUE(wlan.soft() && bt.soft());
		k.slide(true);
		quiet();
		KT_EXPECT_EQ(rfkill_is_epo_lock_active(), m.locked);
		KT_EXPECT_EQ(wlan.soft(), m.wlan);
		KT_EXPECT_EQ(bt.soft(), m.bt);
	}
	KT_EXPECT_EQ(restart_handler(3), -EINVAL);
	KT_EXPECT_EQ(restart_handler(2), 0);
	reset_globals();
}

KTEST(rfkill_input, a_device_connected_with_the_switch_off_powers_everything_off)
{
	irqs_on on;
	reset_globals();
	sw wlan(RFKILL_TYPE_WLAN);
	KT_ASSERT_EQ(wlan.reg(), 0);
	quiet();
	{
		radio_keys off(false);
		KT_ASSERT_EQ(off.err, 0);
		msleep(5);
		KT_EXPECT_TRUE(rfkill_is_epo_lock_active());
		KT_EXPECT_TRUE(wlan.soft());
	}
	quiet();
	radio_keys on_(true);
	KT_ASSERT_EQ(on_.err, 0);
	quiet();
	KT_EXPECT_FALSE(rfkill_is_epo_lock_active());
	KT_EXPECT_FALSE(wlan.soft());
	reset_globals();
}
