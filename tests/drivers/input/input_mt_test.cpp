/*
 * Multi-touch slots: creation, contact reports with their tracking ids,
 * frame ends, pointer emulation and the assignment of positions to slots.
 */
#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/ktest.h>
#include "tests/drivers/input/input_fixture.h"

using namespace inputt;

namespace {

struct touch : test_device {
	explicit touch(unsigned slots, unsigned flags) : test_device(1ul << EV_ABS)
	{
		input_set_abs_params(dev, ABS_MT_POSITION_X, 0, 1023, 0, 0);
		input_set_abs_params(dev, ABS_MT_POSITION_Y, 0, 767, 0, 0);
		init = input_mt_init_slots(dev, slots, flags);
		reg();
	}
	int init;
	/* One contact in slot s: present at (x, y), or gone when x < 0. */
	void contact(int s, int x, int y = 0)
	{
		input_mt_slot(dev, s);
		input_mt_report_slot_state(dev, MT_TOOL_FINGER, x >= 0);
		if (x >= 0) {
			event(EV_ABS, ABS_MT_POSITION_X, x);
			event(EV_ABS, ABS_MT_POSITION_Y, y);
		}
	}
	int id(int s) { return input_mt_get_value(&dev->mt->slots[s], ABS_MT_TRACKING_ID); }
};

} // namespace

KTEST(input_mt, slots_are_made_once_with_the_keys_and_axes_of_their_kind)
{
	test_device d(1ul << EV_ABS);
	input_set_abs_params(d.dev, ABS_MT_POSITION_X, 0, 1023, 5, 0);
	KT_EXPECT_EQ(input_mt_init_slots(d.dev, 0, 0), 0);
	KT_EXPECT_NULL(d.dev->mt);
	KT_ASSERT_EQ(input_mt_init_slots(d.dev, 4, INPUT_MT_DIRECT), 0);
	input_mt *first = d.dev->mt;
	KT_EXPECT_EQ(input_mt_init_slots(d.dev, 4, 0), 0);
	KT_EXPECT_EQ(d.dev->mt, first);
	KT_EXPECT_EQ(input_mt_init_slots(d.dev, 5, 0), -EINVAL);
	KT_EXPECT_EQ(d.dev->absinfo[ABS_MT_SLOT].maximum, 3);
	KT_EXPECT_EQ(d.dev->absinfo[ABS_MT_TRACKING_ID].maximum, 0xffff);
	KT_EXPECT_EQ(d.dev->absinfo[ABS_X].maximum, 1023); /* copied, without the fuzz */
	KT_EXPECT_EQ(d.dev->absinfo[ABS_X].fuzz, 0);
	KT_EXPECT_FALSE(test_bit(ABS_Y, d.dev->absbit));
	KT_EXPECT_TRUE(test_bit(BTN_TOUCH, d.dev->keybit));
	KT_EXPECT_EQ(d.dev->propbit[0], 1ul << INPUT_PROP_DIRECT);
	for (int s = 0; s < 4; s++)
		KT_EXPECT_FALSE(input_mt_is_active(&d.dev->mt->slots[s]));

	const struct {
		unsigned slots;
		bool triple, quad, quint;
	} cases[] = { { 2, false, false, false }, { 3, true, false, false }, { 5, true, true, true } };
	for (const auto &c : cases) {
		test_device p;
		KT_ASSERT_EQ(input_mt_init_slots(p.dev, c.slots, INPUT_MT_POINTER), 0);
		KT_EXPECT_TRUE(test_bit(BTN_TOOL_FINGER, p.dev->keybit));
		KT_EXPECT_TRUE(test_bit(BTN_TOOL_DOUBLETAP, p.dev->keybit));
		KT_EXPECT_EQ(!!test_bit(BTN_TOOL_TRIPLETAP, p.dev->keybit), c.triple);
		KT_EXPECT_EQ(!!test_bit(BTN_TOOL_QUADTAP, p.dev->keybit), c.quad);
		KT_EXPECT_EQ(!!test_bit(BTN_TOOL_QUINTTAP, p.dev->keybit), c.quint);
		KT_EXPECT_EQ(p.dev->propbit[0], 1ul << INPUT_PROP_POINTER);
	}

	/* Any count whose state fits is taken; one whose size would wrap is refused as memory not had. */
	const struct {
		unsigned slots, flags;
		int result;
	} counts[] = {
		{ 65, 0, 0 },
		{ 65, INPUT_MT_TRACK, 0 },
		{ 0x4000000, 0, -ENOMEM },	       /* 64-byte slots: 4 GiB */
		{ 0x80000000u, 0, -ENOMEM },
		{ 0x8000, INPUT_MT_TRACK, -ENOMEM }, /* the cost matrix: 4 GiB */
	};
	for (const auto &c : counts) {
		test_device big;
		KT_EXPECT_EQ(input_mt_init_slots(big.dev, c.slots, c.flags), c.result);
		if (c.result) {
			KT_EXPECT_NULL(big.dev->mt);
			KT_EXPECT_FALSE(test_bit(ABS_MT_SLOT, big.dev->absbit));
			continue;
		}
		KT_ASSERT_NOT_NULL(big.dev->mt);
		KT_EXPECT_EQ(big.dev->mt->num_slots, 65);
		KT_EXPECT_EQ(big.dev->absinfo[ABS_MT_SLOT].maximum, 64);
		KT_EXPECT_FALSE(input_mt_is_active(&big.dev->mt->slots[64]));
	}
}

KTEST(input_mt, tracking_ids_stay_with_a_contact_and_wrap_at_16_bits)
{
	recording r;
	touch t(2, 0);
	KT_ASSERT_EQ(t.init, 0);
	t.contact(0, 10);
	t.sync();
	KT_EXPECT_EQ(t.id(0), 0);
	t.contact(0, 11);
	t.sync();
	KT_EXPECT_EQ(t.id(0), 0);
	input_mt_slot(t.dev, 0);
	input_mt_report_slot_state(t.dev, MT_TOOL_PEN, true); /* another tool: another contact */
	t.sync();
	KT_EXPECT_EQ(t.id(0), 1);
	t.dev->mt->trkid = 0xffff;
	t.contact(1, 50);
	t.contact(0, -1);
	t.contact(0, 60);
	t.sync();
	KT_EXPECT_EQ(t.id(1), 0xffff);
	KT_EXPECT_EQ(t.id(0), 0);
	r.clear();
	t.contact(1, -1);
	t.sync();
	INPUT_EXPECT_VALUES(r, 0, { EV_ABS, ABS_MT_SLOT, 1 }, { EV_ABS, ABS_MT_TRACKING_ID, -1 }, { EV_SYN, SYN_REPORT, 0 });
}

KTEST(input_mt, a_frame_ends_contacts_not_reported_and_emulates_the_oldest_as_pointer)
{
	recording r;
	touch t(3, INPUT_MT_POINTER | INPUT_MT_DROP_UNUSED);
	KT_ASSERT_EQ(t.init, 0);
	t.dev->mt->trkid = 0xfffe; /* ids 0xfffe, 0xffff, 0: the oldest across the wrap */
	t.contact(2, 100, 200);
	t.contact(0, 300, 400);
	t.contact(1, 500, 600);
	input_mt_sync_frame(t.dev);
	t.sync();
	KT_EXPECT_EQ(t.id(1), 0);
	KT_EXPECT_EQ(test_bit(BTN_TOUCH, t.dev->key), 1);
	KT_EXPECT_EQ(test_bit(BTN_TOOL_TRIPLETAP, t.dev->key), 1);
	KT_EXPECT_EQ(t.dev->absinfo[ABS_X].value, 100);
	KT_EXPECT_EQ(t.dev->absinfo[ABS_Y].value, 200);

	/* Only slot 1 is reported: slots 2 and 0 end, and the pointer follows slot 1. */
	r.clear();
	t.contact(1, 510, 610);
	input_mt_sync_frame(t.dev);
	t.sync();
	KT_EXPECT_EQ(t.id(0), -1);
	KT_EXPECT_EQ(t.id(2), -1);
	KT_EXPECT_EQ(t.dev->absinfo[ABS_X].value, 510);
	KT_EXPECT_EQ(test_bit(BTN_TOOL_FINGER, t.dev->key), 1);
	KT_EXPECT_EQ(test_bit(BTN_TOOL_TRIPLETAP, t.dev->key), 0);
}

KTEST(input_mt, new_positions_go_to_the_nearest_tracked_slots)
{
	touch t(3, INPUT_MT_TRACK);
	KT_ASSERT_EQ(t.init, 0);
	t.contact(0, 100, 100);
	t.contact(1, 800, 600);
	t.sync();
	const input_mt_pos pos[] = { { 790, 610 }, { 400, 300 }, { 105, 98 } };
	int slots[3] = { 9, 9, 9 };
	KT_EXPECT_EQ(input_mt_assign_slots(t.dev, slots, pos, 3), 0);
	KT_EXPECT_EQ(slots[0], 1);
	KT_EXPECT_EQ(slots[1], 2); /* the first free slot */
	KT_EXPECT_EQ(slots[2], 0);
	int two[2] = { 9, 9 };
	KT_EXPECT_EQ(input_mt_assign_slots(t.dev, two, pos + 1, 2), 0);
	KT_EXPECT_EQ(two[1], 0);
	KT_EXPECT_EQ(input_mt_assign_slots(t.dev, slots, pos, 4), -EINVAL);
	KT_EXPECT_EQ(input_mt_assign_slots(t.dev, slots, pos, 0), 0);

	touch plain(2, 0);
	KT_EXPECT_EQ(input_mt_assign_slots(plain.dev, slots, pos, 1), -ENXIO);
	KT_EXPECT_EQ(input_mt_get_slot_by_key(plain.dev, 77), 0);
	KT_EXPECT_EQ(plain.dev->mt->slots[0].key, 77u);
}
