/*
 * The input core's event path: what is dropped, what is batched and
 * delivered, de-fuzzing and slot staging, autorepeat on the running
 * tick, filters, grabs and the keymap calls.
 */
#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include "tests/drivers/input/input_fixture.h"
#include "tests/kernel/time/tick_fixture.h"
#include "tests/ktest/log_text.h"

using namespace inputt;

namespace {

constexpr unsigned long KEYS = 1ul << EV_KEY;

} // namespace

KTEST(input_core, keys_change_state_once_and_packets_are_delivered_whole)
{
	recording r;
	test_device d(KEYS);
	__set_bit(KEY_A, d.dev->keybit);
	KT_ASSERT_EQ(d.reg(), 0);

	d.sync(); /* nothing before it: not delivered */
	KT_EXPECT_EQ(r.n, 0u);
	d.event(EV_KEY, KEY_A, 1);
	d.event(EV_KEY, KEY_A, 1); /* already down */
	d.event(EV_KEY, KEY_S, 1); /* not supported */
	KT_EXPECT_EQ(r.n, 0u); /* held until the packet ends */
	input_event(d.dev, EV_SYN, SYN_REPORT, 7);
	INPUT_EXPECT_VALUES(r, 0, { EV_KEY, KEY_A, 1 }, { EV_SYN, SYN_REPORT, 7 });
	KT_EXPECT_EQ(r.batches, 1u);

	r.clear();
	d.event(EV_KEY, KEY_S, 0); /* not supported */
	d.event(EV_KEY, KEY_A, 2); /* a driver's own repeat passes without state */
	d.event(EV_KEY, KEY_A, 0);
	d.event(EV_KEY, KEY_A, 0); /* already up */
	d.sync();
	INPUT_EXPECT_VALUES(r, 0, { EV_KEY, KEY_A, 2 }, { EV_KEY, KEY_A, 0 }, { EV_SYN, SYN_REPORT, 0 });
}

KTEST(input_core, absolute_values_are_defuzzed_against_the_previous_one)
{
	recording r;
	test_device d(1ul << EV_ABS);
	input_set_abs_params(d.dev, ABS_X, 0, 1000, 8, 0);
	KT_ASSERT_EQ(d.reg(), 0);
	/* fuzz 8, previous value 100: within half, one and two fuzz, and beyond. */
	const struct {
		int in, out; /* out -1: dropped */
	} cases[] = { { 103, -1 }, { 97, -1 }, { 106, 101 }, { 94, 98 }, { 114, 107 }, { 86, 93 }, { 115, 107 }, { 116, 116 }, { 117, 117 } };
	for (const auto &c : cases) {
		d.dev->absinfo[ABS_X].value = 100;
		r.clear();
		d.event(EV_ABS, ABS_X, c.in);
		d.sync();
		if (c.out < 0) {
			KT_EXPECT_EQ(r.n, 0u);
		} else {
			KT_EXPECT_TRUE(r.has(0, EV_ABS, ABS_X, c.out));
			KT_EXPECT_EQ(d.dev->absinfo[ABS_X].value, c.out);
		}
	}
	/* Relative zero moves nothing. */
}

KTEST(input_core, a_slot_change_is_sent_before_the_first_value_of_the_new_slot)
{
	recording r;
	test_device d(1ul << EV_ABS);
	input_set_abs_params(d.dev, ABS_MT_POSITION_X, 0, 1000, 0, 0);
	KT_ASSERT_EQ(input_mt_init_slots(d.dev, 2, 0), 0);
	KT_ASSERT_EQ(d.reg(), 0);

	d.event(EV_ABS, ABS_MT_SLOT, 1);
	d.sync();
	KT_EXPECT_EQ(r.n, 0u); /* staged, not sent */
	d.event(EV_ABS, ABS_MT_POSITION_X, 10);
	d.event(EV_ABS, ABS_MT_POSITION_X, 10); /* the slot's own value: unchanged */
	d.event(EV_ABS, ABS_MT_SLOT, 5);	 /* beyond the slots: ignored */
	d.event(EV_ABS, ABS_MT_POSITION_X, 20);
	d.sync();
	INPUT_EXPECT_VALUES(r, 0, { EV_ABS, ABS_MT_SLOT, 1 }, { EV_ABS, ABS_MT_POSITION_X, 10 },
			    { EV_ABS, ABS_MT_POSITION_X, 20 }, { EV_SYN, SYN_REPORT, 0 });
	r.clear();
	d.event(EV_ABS, ABS_MT_SLOT, 0);
	d.event(EV_ABS, ABS_MT_POSITION_X, 10); /* slot 0 had nothing: a change */
	d.sync();
	INPUT_EXPECT_VALUES(r, 0, { EV_ABS, ABS_MT_SLOT, 0 }, { EV_ABS, ABS_MT_POSITION_X, 10 },
			    { EV_SYN, SYN_REPORT, 0 });
}

KTEST(input_core, a_full_batch_is_ended_with_a_report_of_value_one)
{
	recording r;
	test_device d(1ul << EV_ABS);
	__set_bit(ABS_MT_POSITION_X, d.dev->absbit);
	__set_bit(ABS_MT_POSITION_Y, d.dev->absbit);
	KT_ASSERT_EQ(d.reg(), 0);
	KT_EXPECT_EQ(d.dev->hint_events_per_packet, 14u);
	KT_EXPECT_EQ(d.dev->max_vals, 16u);
	/* Without slots per-slot axes are never filtered: 13 values stay in the batch, the 14th ends it. */
	for (int i = 0; i < 13; i++)
		d.event(EV_ABS, ABS_MT_POSITION_X, i);
	KT_EXPECT_EQ(r.n, 0u);
	d.event(EV_ABS, ABS_MT_POSITION_X, 13);
	KT_EXPECT_EQ(r.n, 15u);
	KT_EXPECT_TRUE(r.has(13, EV_ABS, ABS_MT_POSITION_X, 13));
	KT_EXPECT_TRUE(r.has(14, EV_SYN, SYN_REPORT, 1));
}

KTEST(input_core, the_core_repeats_a_held_key_after_250_ms_every_33_ms)
{
	recording r;
	test_device d(KEYS | 1ul << EV_REP);
	__set_bit(KEY_A, d.dev->keybit);
	__set_bit(KEY_S, d.dev->keybit);
	KT_ASSERT_EQ(d.reg(), 0);
	KT_EXPECT_EQ(d.dev->rep[REP_DELAY], 250);
	KT_EXPECT_EQ(d.dev->rep[REP_PERIOD], 33);

	u64 start = get_jiffies_64();
	d.event(EV_KEY, KEY_A, 1);
	d.sync();
	r.clear();
	tickt::spin_until(start + 249);
	KT_EXPECT_EQ(r.n, 0u);
	tickt::spin_until(start + 252);
	INPUT_EXPECT_VALUES(r, 0, { EV_KEY, KEY_A, 2 }, { EV_SYN, SYN_REPORT, 1 });
	tickt::spin_until(start + 250 + 33 * 3 + 2);
	KT_EXPECT_EQ(r.n, 8u);
	/* Releasing another key stops it too. */
	d.event(EV_KEY, KEY_S, 1);
	d.event(EV_KEY, KEY_S, 0);
	d.sync();
	r.clear();
	tickt::spin_until(get_jiffies_64() + 300);
	KT_EXPECT_EQ(r.n, 0u);
	d.event(EV_KEY, KEY_A, 0);
	d.sync();
}

KTEST(input_core, no_repeat_when_the_driver_set_the_rate_or_a_filter_took_the_press)
{
	{
		recording r;
		test_device d(KEYS | 1ul << EV_REP);
		__set_bit(KEY_A, d.dev->keybit);
		d.dev->rep[REP_DELAY] = 100;
		KT_ASSERT_EQ(d.reg(), 0);
		u64 start = get_jiffies_64();
		d.event(EV_KEY, KEY_A, 1);
		d.sync();
		r.clear();
		tickt::spin_until(start + 400);
		KT_EXPECT_EQ(r.n, 0u);
	}
	recording r(true, "filt");
	r.swallow_type = EV_KEY;
	r.swallow_code = KEY_A;
	test_device d(KEYS | 1ul << EV_REP);
	__set_bit(KEY_A, d.dev->keybit);
	KT_ASSERT_EQ(d.reg(), 0);
	u64 start = get_jiffies_64();
	d.event(EV_KEY, KEY_A, 1);
	d.sync();
	INPUT_EXPECT_VALUES(r, 0, { EV_SYN, SYN_REPORT, 0 });
	tickt::spin_until(start + 400);
	KT_EXPECT_EQ(r.n, 1u);
}

namespace {

/* A handler of its own beside the recording one, counting the values it is given. */
unsigned counted;
void count_events(input_handle *, const input_value *, unsigned count) { counted += count; }

struct counting_handle {
	input_handler handler = {};
	input_handle handle = {};
	explicit counting_handle(input_dev *dev)
	{
		handler.events = count_events;
		handler.name = "count";
		INIT_LIST_HEAD(&handler.h_list);
		handle.dev = dev;
		handle.handler = &handler;
		handle.name = "count";
		input_register_handle(&handle);
	}
	~counting_handle() { input_unregister_handle(&handle); }
};

} // namespace

KTEST(input_core, a_filter_sees_values_first_and_later_handles_only_what_it_let_through)
{
	recording r(true, "filt");
	r.swallow_type = EV_KEY;
	r.swallow_code = KEY_A;
	test_device d(KEYS);
	__set_bit(KEY_A, d.dev->keybit);
	KT_ASSERT_EQ(d.reg(), 0);
	counting_handle c(d.dev);
	KT_ASSERT_EQ(input_open_device(&c.handle), 0);
	/* Linked after the filter, yet the filter stays first. */
	KT_EXPECT_EQ(list_first_entry(&d.dev->h_list, input_handle, d_node), &r.handles[0]);
	counted = 0;
	d.event(EV_KEY, KEY_A, 1);
	d.sync();
	KT_EXPECT_EQ(counted, 1u); /* the report only */
	INPUT_EXPECT_VALUES(r, 0, { EV_SYN, SYN_REPORT, 0 });
	input_close_device(&c.handle);
}

KTEST(input_core, a_grab_takes_every_event_and_blocks_injection_by_others)
{
	recording r;
	test_device d(KEYS | 1ul << EV_LED);
	__set_bit(KEY_A, d.dev->keybit);
	__set_bit(LED_CAPSL, d.dev->ledbit);
	KT_ASSERT_EQ(d.reg(), 0);
	input_handle *mine = &r.handles[0];
	counting_handle other(d.dev); /* never opened */

	counted = 0;
	KT_ASSERT_EQ(input_grab_device(&other.handle), 0);
	KT_EXPECT_EQ(input_grab_device(mine), -EBUSY);
	d.event(EV_KEY, KEY_A, 1);
	d.sync();
	KT_EXPECT_EQ(counted, 2u);
	KT_EXPECT_EQ(r.n, 0u);
	input_inject_event(mine, EV_LED, LED_CAPSL, 1);
	KT_EXPECT_FALSE(test_bit(LED_CAPSL, d.dev->led));
	input_inject_event(&other.handle, EV_LED, LED_CAPSL, 1);
	KT_EXPECT_TRUE(test_bit(LED_CAPSL, d.dev->led));

	unsigned starts = r.starts;
	input_release_device(mine); /* not the holder: nothing */
	KT_EXPECT_EQ(r.starts, starts);
	input_release_device(&other.handle);
	KT_EXPECT_EQ(r.starts, starts + 1); /* the open handles are started again */
	d.event(EV_KEY, KEY_A, 0);
	d.sync();
	/* Delivery is back to the open handles (the console keyboard's restart adds its LEDs). */
	KT_ASSERT_GE(r.n, 2u);
	KT_EXPECT_TRUE(r.has(r.n - 2, EV_KEY, KEY_A, 0));
	KT_EXPECT_TRUE(r.has(r.n - 1, EV_SYN, SYN_REPORT, 0));
}

namespace {

u8 keymap[4] = { KEY_A, KEY_S, KEY_D, KEY_A };

} // namespace

KTEST(input_core, keymap_changes_check_codes_and_release_a_key_that_disappears)
{
	recording r;
	test_device d(KEYS);
	d.dev->keycode = keymap;
	d.dev->keycodesize = 1;
	d.dev->keycodemax = 4;
	for (u8 k : keymap)
		__set_bit(k, d.dev->keybit);
	KT_ASSERT_EQ(d.reg(), 0);

	input_keymap_entry ke = {};
	ke.len = 4;
	ke.scancode[0] = 1;
	KT_EXPECT_EQ(input_get_keycode(d.dev, &ke), 0);
	KT_EXPECT_EQ(ke.keycode, (unsigned)KEY_S);
	ke.scancode[0] = 4;
	KT_EXPECT_EQ(input_get_keycode(d.dev, &ke), -EINVAL);
	ke.len = 3;
	KT_EXPECT_EQ(input_get_keycode(d.dev, &ke), -EINVAL);
	ke = {};
	ke.flags = INPUT_KEYMAP_BY_INDEX;
	ke.index = 2;
	ke.keycode = KEY_CNT;
	KT_EXPECT_EQ(input_set_keycode(d.dev, &ke), -EINVAL);
	ke.keycode = 256; /* does not fit a 1-byte map */
	KT_EXPECT_EQ(input_set_keycode(d.dev, &ke), -EINVAL);

	/* KEY_A is held; replacing one of its two entries keeps it, replacing the last releases it. */
	d.event(EV_KEY, KEY_A, 1);
	d.sync();
	r.clear();
	ke.index = 0;
	ke.keycode = KEY_Z;
	KT_EXPECT_EQ(input_set_keycode(d.dev, &ke), 0);
	KT_EXPECT_EQ(r.n, 0u);
	KT_EXPECT_TRUE(test_bit(KEY_A, d.dev->keybit));
	ke.index = 3;
	KT_EXPECT_EQ(input_set_keycode(d.dev, &ke), 0);
	INPUT_EXPECT_VALUES(r, 0, { EV_KEY, KEY_A, 0 }, { EV_SYN, SYN_REPORT, 1 });
	KT_EXPECT_FALSE(test_bit(KEY_A, d.dev->keybit));
	KT_EXPECT_TRUE(test_bit(KEY_Z, d.dev->keybit));
	KT_EXPECT_EQ(keymap[3], KEY_Z);
}

KTEST(input_core, an_unknown_capability_type_is_reported_and_changes_nothing)
{
	test_device d;
	u64 mark = ring_mark();
	input_set_capability(d.dev, EV_REP, 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "input: input_set_capability: unknown type 20 (code 0)\n"));
	KT_EXPECT_EQ(d.dev->evbit[0], 0ul);
	input_set_capability(d.dev, EV_PWR, 3);
	KT_EXPECT_EQ(d.dev->evbit[0], 1ul << EV_PWR);
	input_set_capability(d.dev, EV_ABS, ABS_Y);
	KT_EXPECT_TRUE(test_bit(ABS_Y, d.dev->absbit));
	KT_EXPECT_NULL(d.dev->absinfo);
}

KTEST(input_core, replacing_a_driver_code_beyond_the_key_map_touches_no_other_map)
{
	static u32 wide[2] = { 1000, KEY_A }; /* a driver's table may hold anything */
	test_device d(1ul << EV_KEY | 1ul << EV_FF);
	d.dev->keycode = wide;
	d.dev->keycodesize = 4;
	d.dev->keycodemax = 2;
	__set_bit(KEY_A, d.dev->keybit);
	__set_bit(FF_RUMBLE, d.dev->ffbit);
	__set_bit(40, d.dev->ffbit); /* where bit 1000 of the key map would fall */
	KT_ASSERT_EQ(d.reg(), 0);
	input_keymap_entry ke = {};
	ke.flags = INPUT_KEYMAP_BY_INDEX;
	ke.index = 0;
	ke.keycode = KEY_S;
	KT_EXPECT_EQ(input_set_keycode(d.dev, &ke), 0);
	KT_EXPECT_EQ(wide[0], (u32)KEY_S);
	KT_EXPECT_TRUE(test_bit(40, d.dev->ffbit));
	KT_EXPECT_TRUE(test_bit(FF_RUMBLE, d.dev->ffbit));
}
