/* HID devices of real kinds on the bus: their usages mapped to input events, reports turned into events. */
#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/log_text.h"
#include "tests/drivers/input_recorder.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/kernel/sleep_fixture.h"
#include "hid_fixture.h"

using inrec::rec;
using inrec::value;

namespace {

constexpr value scan(u32 usage) { return { EV_MSC, MSC_SCAN, (s32)usage, 0 }; }
constexpr value key(unsigned code, s32 v) { return { EV_KEY, (u16)code, v, 0 }; }
constexpr value rel(unsigned code, s32 v) { return { EV_REL, (u16)code, v, 0 }; }
constexpr value abs(unsigned code, s32 v) { return { EV_ABS, (u16)code, v, 0 }; }
constexpr value syn() { return { EV_SYN, SYN_REPORT, 0, 0 }; }

/* The values recorded since from are want. */
bool since(unsigned from, const value *want, unsigned n)
{
	bool same = inrec::values_are(want, n, from);
	if (!same)
		inrec::dump();
	return same;
}

/* A consumer-control remote: four buttons, four bits of padding, a relative volume of -3..3. */
constexpr u8 remote[] = {
	0x05, 0x0c, 0x09, 0x01, 0xa1, 0x01, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x04,
	0x09, 0xe9, 0x09, 0xea, 0x09, 0xe2, 0x09, 0xcd, 0x81, 0x02, 0x95, 0x04, 0x81, 0x01,
	0x09, 0xe0, 0x15, 0xfd, 0x25, 0x03, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06, 0xc0,
};

/* A joystick: X and Y of 0..255, a hat of eight directions with a null state, four buttons. */
constexpr u8 joystick[] = {
	0x05, 0x01, 0x09, 0x04, 0xa1, 0x01, 0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08, 0x95, 0x02,
	0x09, 0x30, 0x09, 0x31, 0x81, 0x02, 0x09, 0x39, 0x15, 0x00, 0x25, 0x07, 0x35, 0x00, 0x46,
	0x3b, 0x01, 0x65, 0x14, 0x75, 0x04, 0x95, 0x01, 0x81, 0x42, 0x81, 0x01, 0x05, 0x09, 0x19,
	0x01, 0x29, 0x04, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x04, 0x81, 0x02, 0x81, 0x01,
	0xc0,
};

/* A touch screen reporting one contact: tip switch, contact identifier, X and Y of 0..4095. */
constexpr u8 touch_panel[] = {
	0x05, 0x0d, 0x09, 0x04, 0xa1, 0x01, 0x85, 0x01, 0x09, 0x22, 0xa1, 0x02, 0x15, 0x00, 0x25,
	0x01, 0x75, 0x01, 0x95, 0x01, 0x09, 0x42, 0x81, 0x02, 0x95, 0x07, 0x81, 0x01, 0x75, 0x08,
	0x95, 0x01, 0x25, 0x0f, 0x09, 0x51, 0x81, 0x02, 0x05, 0x01, 0x26, 0xff, 0x0f, 0x75, 0x10,
	0x09, 0x30, 0x09, 0x31, 0x95, 0x02, 0x81, 0x02, 0xc0, 0xc0,
};

/* A gamepad with two VR-control buttons, which map to the same key by the default rule. */
constexpr u8 two_defaults[] = { 0x05, 0x01, 0x09, 0x05, 0xa1, 0x01, 0x05, 0x03, 0x09, 0x01, 0x09, 0x02, 0x15, 0x00,
				0x25, 0x01, 0x75, 0x01, 0x95, 0x02, 0x81, 0x02, 0x95, 0x06, 0x81, 0x01, 0xc0 };

/* A device of the vendor's own kind only. */
constexpr u8 vendor_only[] = { 0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x15, 0x00, 0x26, 0xff, 0x00,
			       0x75, 0x08, 0x95, 0x04, 0x09, 0x01, 0x81, 0x02, 0xc0 };

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, hid_input, keyboard_keys_and_leds)
{
	inrec::attached a;
	hidt::added kbd(hidt::boot_keyboard, sizeof(hidt::boot_keyboard), BUS_USB, 0x1234, 0x0001, "Test Keyboard");
	KT_ASSERT_EQ(kbd.err, 0);
	input_dev *in = kbd.input();
	KT_ASSERT_NOT_NULL(in);
	KT_EXPECT_EQ(kbd.hdev->claimed, (u32)(HID_CLAIMED_INPUT | HID_CLAIMED_HIDRAW));
	KT_EXPECT_TRUE(test_bit(EV_REP, in->evbit));
	KT_EXPECT_TRUE(test_bit(KEY_A, in->keybit));
	KT_EXPECT_TRUE(test_bit(KEY_LEFTSHIFT, in->keybit));
	KT_EXPECT_TRUE(test_bit(LED_CAPSL, in->ledbit));
	KT_EXPECT_TRUE(test_bit(LED_KANA, in->ledbit));
	KT_EXPECT_FALSE(test_bit(KEY_RESERVED, in->keybit)); /* usage 0 has no key */

	static const u8 shift_a[] = { 0x02, 0, 4, 0, 0, 0, 0, 0 }, none[8] = {};
	KT_EXPECT_EQ(kbd.feed(shift_a, 8), 0);
	static const value press[] = { scan(0x000700e1), key(KEY_LEFTSHIFT, 1), scan(0x00070004), key(KEY_A, 1), syn() };
	KT_EXPECT_TRUE(since(0, press, ARRAY_SIZE(press)));
	KT_EXPECT_EQ(hid_check_keys_pressed(kbd.hdev), 1);
	unsigned mark = rec.n;
	kbd.feed(none, 8);
	KT_EXPECT_EQ(hid_check_keys_pressed(kbd.hdev), 0);
	static const value release[] = { scan(0x000700e1), key(KEY_LEFTSHIFT, 0), scan(0x00070004), key(KEY_A, 0), syn() };
	KT_EXPECT_TRUE(since(mark, release, ARRAY_SIZE(release)));

	/* The keycode interface: by usage, and changed. */
	input_keymap_entry ke = {};
	ke.len = 4;
	u32 usage = 0x00070004;
	memcpy(ke.scancode, &usage, 4);
	KT_EXPECT_EQ(input_get_keycode(in, &ke), 0);
	KT_EXPECT_EQ(ke.keycode, (u32)KEY_A);
	ke.keycode = KEY_Z;
	KT_EXPECT_EQ(input_set_keycode(in, &ke), 0);
	KT_EXPECT_FALSE(test_bit(KEY_A, in->keybit));
	usage = 0x00090001;
	memcpy(ke.scancode, &usage, 4);
	KT_EXPECT_EQ(input_get_keycode(in, &ke), -EINVAL);
	mark = rec.n;
	static const u8 a_only[] = { 0, 0, 4, 0, 0, 0, 0, 0 };
	kbd.feed(a_only, 8);
	static const value z[] = { scan(0x00070004), key(KEY_Z, 1), syn() };
	KT_EXPECT_TRUE(since(mark, z, ARRAY_SIZE(z)));
}

KTEST_AT(KT_STAGE_MOUNTS, hid_input, mouse_buttons_and_motion)
{
	inrec::attached a;
	hidt::added mouse(hidt::boot_mouse, sizeof(hidt::boot_mouse), BUS_USB, 0x1234, 0x0002, "Test Mouse");
	KT_ASSERT_EQ(mouse.err, 0);
	input_dev *in = mouse.input();
	KT_ASSERT_NOT_NULL(in);
	KT_EXPECT_TRUE(test_bit(BTN_LEFT, in->keybit));
	KT_EXPECT_TRUE(test_bit(BTN_MIDDLE, in->keybit));
	KT_EXPECT_TRUE(test_bit(REL_X, in->relbit));
	KT_EXPECT_TRUE(test_bit(REL_Y, in->relbit));
	static const u8 move[] = { 0x01, 0x05, 0xfe };
	mouse.feed(move, 3);
	static const value want[] = { scan(0x00090001), key(BTN_LEFT, 1), rel(REL_X, 5), rel(REL_Y, -2), syn() };
	KT_EXPECT_TRUE(since(0, want, ARRAY_SIZE(want)));
}

KTEST_AT(KT_STAGE_MOUNTS, hid_input, remote_keys_and_relative_volume)
{
	inrec::attached a;
	hidt::added r(remote, sizeof(remote), BUS_USB, 0x1234, 0x0003, "Test Remote");
	KT_ASSERT_EQ(r.err, 0);
	input_dev *in = r.input();
	KT_ASSERT_NOT_NULL(in);
	KT_EXPECT_TRUE(test_bit(KEY_VOLUMEUP, in->keybit));
	KT_EXPECT_TRUE(test_bit(KEY_MUTE, in->keybit));
	KT_EXPECT_TRUE(test_bit(164, in->keybit)); /* play/pause */
	KT_EXPECT_TRUE(test_bit(ABS_VOLUME, in->absbit));

	static const u8 up[] = { 0x01, 0 }, none[] = { 0, 0 };
	r.feed(up, 2);
	static const value press[] = { scan(0x000c00e9), key(KEY_VOLUMEUP, 1), syn() };
	KT_EXPECT_TRUE(since(0, press, ARRAY_SIZE(press)));
	r.feed(none, 2);

	unsigned mark = rec.n;
	static const u8 down3[] = { 0, 0xfd };
	r.feed(down3, 2);
	value steps[13];
	for (unsigned i = 0; i < 3; i++) {
		steps[4 * i] = key(KEY_VOLUMEDOWN, 1);
		steps[4 * i + 1] = syn();
		steps[4 * i + 2] = key(KEY_VOLUMEDOWN, 0);
		steps[4 * i + 3] = syn();
	}
	KT_EXPECT_TRUE(since(mark, steps, 12));

	/* Steps are counted before the declared range is looked at; a burst stops at 32 pairs. */
	const struct {
		u8 raw;
		unsigned code, pairs;
	} bursts[] = { { 5, KEY_VOLUMEUP, 5 }, { 100, KEY_VOLUMEUP, 32 }, { 0x80, KEY_VOLUMEDOWN, 32 } };
	for (const auto &b : bursts) {
		mark = rec.n;
		const u8 report[] = { 0, b.raw };
		r.feed(report, 2);
		unsigned presses = 0;
		for (unsigned i = mark; i < rec.n; i++)
			if (rec.v[i].type == EV_KEY && rec.v[i].code == b.code && rec.v[i].value == 1)
				presses++;
		KT_EXPECT_EQ(presses, b.pairs);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, hid_input, a_code_taken_moves_to_the_next_free_one)
{
	inrec::attached a;
	hidt::added pad(two_defaults, sizeof(two_defaults), BUS_USB, 0x1234, 0x0007, "Test Pad");
	KT_ASSERT_EQ(pad.err, 0);
	hid_field *f = pad.hdev->report_enum[HID_INPUT_REPORT].report_id_hash[0]->field[0];
	KT_EXPECT_EQ(f->usage[0].code, (u16)BTN_MISC);
	KT_EXPECT_EQ(f->usage[1].code, (u16)(BTN_MISC + 1));
	static const u8 second[] = { 0x02 };
	pad.feed(second, 1);
	static const value want[] = { scan(0x00030002), key(BTN_MISC + 1, 1), syn() };
	KT_EXPECT_TRUE(since(0, want, ARRAY_SIZE(want)));
}

/* A mouse whose one button, 0x1f1, maps past the last key code; and X. */
constexpr u8 far_button_mouse[] = {
	0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x05, 0x09, 0x0a, 0xf1, 0x01, 0x15, 0x00, 0x25, 0x01,
	0x75, 0x01, 0x95, 0x01, 0x81, 0x02, 0x75, 0x07, 0x81, 0x03, 0x05, 0x01, 0x09, 0x30, 0x15, 0x81,
	0x25, 0x7f, 0x75, 0x08, 0x81, 0x06, 0xc0,
};

KTEST_AT(KT_STAGE_MOUNTS, hid_input, a_usage_past_the_last_key_code_is_given_a_key_and_nothing_else_changes)
{
	inrec::attached a;
	hidt::added mouse(far_button_mouse, sizeof(far_button_mouse), BUS_USB, 0x1234, 0x0008, "Test Far Mouse");
	KT_ASSERT_EQ(mouse.err, 0);
	input_dev *in = mouse.input();
	KT_ASSERT_NOT_NULL(in);
	hid_field *f = mouse.hdev->report_enum[HID_INPUT_REPORT].report_id_hash[0]->field[0];
	KT_EXPECT_EQ(f->usage[0].type, (u8)EV_KEY);
	KT_EXPECT_EQ(f->usage[0].code, (u16)(KEY_MAX + 1));
	KT_ASSERT_TRUE(test_bit(REL_X, in->relbit));

	input_keymap_entry ke = {};
	ke.len = 4;
	u32 usage = 0x000901f1;
	memcpy(ke.scancode, &usage, 4);
	ke.keycode = BTN_LEFT;
	KT_EXPECT_EQ(input_set_keycode(in, &ke), 0);
	KT_EXPECT_TRUE(test_bit(BTN_LEFT, in->keybit));
	KT_EXPECT_TRUE(test_bit(REL_X, in->relbit));
	static const u8 press[] = { 0x01, 0x03 };
	mouse.feed(press, 2);
	/* Its scan code was never declared, as nothing is for a usage without a free code. */
	static const value want[] = { key(BTN_LEFT, 1), rel(REL_X, 3), syn() };
	KT_EXPECT_TRUE(since(0, want, ARRAY_SIZE(want)));
}

KTEST_AT(KT_STAGE_MOUNTS, hid_input, joystick_axes_hat_and_buttons)
{
	inrec::attached a;
	hidt::added js(joystick, sizeof(joystick), BUS_USB, 0x1234, 0x0004, "Test Joystick");
	KT_ASSERT_EQ(js.err, 0);
	input_dev *in = js.input();
	KT_ASSERT_NOT_NULL(in);
	KT_ASSERT_NOT_NULL(in->absinfo);
	KT_EXPECT_EQ(in->absinfo[ABS_X].maximum, 255);
	KT_EXPECT_EQ(in->absinfo[ABS_X].flat, 15);
	KT_EXPECT_EQ(in->absinfo[ABS_HAT0X].minimum, -1);
	KT_EXPECT_EQ(in->absinfo[ABS_HAT0Y].maximum, 1);
	KT_EXPECT_TRUE(test_bit(BTN_TRIGGER, in->keybit));
	KT_EXPECT_TRUE(test_bit(BTN_TRIGGER + 3, in->keybit));

	static const u8 right[] = { 0x80, 0x80, 0x02, 0x01 }, centre[] = { 0x80, 0x80, 0x08, 0x00 };
	js.feed(right, 4);
	static const value want[] = {
		abs(ABS_X, 0x80), abs(ABS_Y, 0x80), abs(ABS_HAT0X, 1), scan(0x00090001), key(BTN_TRIGGER, 1), syn(),
	};
	KT_EXPECT_TRUE(since(0, want, ARRAY_SIZE(want)));
	unsigned mark = rec.n;
	js.feed(centre, 4);
	static const value back[] = { abs(ABS_HAT0X, 0), scan(0x00090001), key(BTN_TRIGGER, 0), syn() };
	KT_EXPECT_TRUE(since(mark, back, ARRAY_SIZE(back)));
}

/* A suite of its own: the device names count from the first device added since start-up. */
KTEST_AT(KT_STAGE_MOUNTS, hid_bus, names_groups_and_binding)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	inrec::attached a;
	/* A device left for a specialised driver: group 0, unbound. */
	hidt::added special(hidt::boot_keyboard, sizeof(hidt::boot_keyboard), BUS_USB, 0x046d, 0xc52b);
	KT_ASSERT_EQ(special.err, 0);
	KT_EXPECT_STREQ(dev_name(&special.hdev->dev), "0003:046D:C52B.0001");
	KT_EXPECT_NULL(special.hdev->driver);
	static char buf[128];
	KT_EXPECT_GT(sysfst::read_file("/sys/bus/hid/devices/0003:046D:C52B.0001/modalias", buf, sizeof(buf)), 0);
	KT_EXPECT_STREQ(buf, "hid:b0003g0000v0000046Dp0000C52B\n");

	/* A touch panel declares contact identifiers: the multi-touch group, which hid-generic leaves. */
	hidt::added panel(touch_panel, sizeof(touch_panel), BUS_USB, 0x1234, 0x0005);
	KT_ASSERT_EQ(panel.err, 0);
	KT_EXPECT_EQ(panel.hdev->group, (u16)HID_GROUP_MULTITOUCH);
	KT_EXPECT_NULL(panel.hdev->driver);

	/* An id written to new_id binds both. */
	KT_EXPECT_EQ(sysfst::write_file("/sys/bus/hid/drivers/hid-generic/new_id", "3 46d c52b"), 10);
	KT_EXPECT_NOT_NULL(special.hdev->driver);
	KT_EXPECT_EQ(sysfst::write_file("/sys/bus/hid/drivers/hid-generic/new_id", "3 1234"), -EINVAL);
	KT_EXPECT_EQ(sysfst::write_file("/sys/bus/hid/drivers/hid-generic/new_id", "3 1234 5"), 8);
	KT_ASSERT_NOT_NULL(panel.hdev->driver);
	input_dev *in = panel.input();
	KT_ASSERT_NOT_NULL(in);
	KT_EXPECT_TRUE(test_bit(BTN_TOUCH, in->keybit));
	KT_EXPECT_EQ(in->absinfo[ABS_X].maximum, 4095);

	/* Only a vendor collection: no input device, hidraw alone. */
	u64 mark = ring_mark();
	hidt::added vendor(vendor_only, sizeof(vendor_only), BUS_USB, 0x1234, 0x0006, "Vendor Thing");
	KT_ASSERT_EQ(vendor.err, 0);
	KT_EXPECT_EQ(vendor.hdev->claimed, (u32)HID_CLAIMED_HIDRAW);
	KT_EXPECT_NULL(vendor.input());
	size_t len;
	const char *log = ring_text_since(mark, &len);
	KT_EXPECT_NOT_NULL(strstr(log, ": hidraw2: USB HID v1.11 Device [Vendor Thing] on test-0/input0\n"));

	/* The descriptor as sysfs shows it, none past its end. */
	static u8 raw[256];
	long n = sysfst::read_file("/sys/bus/hid/devices/0003:1234:0006.0003/report_descriptor", (char *)raw, sizeof(raw));
	KT_EXPECT_EQ(n, (long)sizeof(vendor_only));
	KT_EXPECT_MEMEQ(raw, vendor_only, sizeof(vendor_only));

	/* An ignored vendor's device is refused before it is named. */
	hidt::added ignored(hidt::boot_mouse, sizeof(hidt::boot_mouse), BUS_USB, 0x056a, 0x1234);
	KT_EXPECT_EQ(ignored.err, -ENODEV);

	/*
	 * A second delimiter set ends the scan, also one a 4-byte delimiter
	 * with only high data bits opens: its contact identifier is not seen.
	 */
	static const u8 second_set[] = {
		0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0xa9, 0x01, 0x09, 0x30, 0xa9, 0x00, 0xab, 0x00, 0x00,
		0x01, 0x00, 0x0b, 0x51, 0x00, 0x0d, 0x00, 0xa9, 0x00, 0x15, 0x00, 0x25, 0x7f, 0x75, 0x08,
		0x95, 0x01, 0x81, 0x02, 0xc0,
	};
	hidt::added alternatives(second_set, sizeof(second_set), BUS_USB, 0x1234, 0x0008);
	KT_ASSERT_EQ(alternatives.err, 0);
	KT_EXPECT_EQ(alternatives.hdev->group, (u16)HID_GROUP_GENERIC);
}

namespace {

device *unbinding;
long unbind(void *)
{
	device_release_driver(unbinding);
	return 0;
}

} // namespace

/* The driver core cannot refuse an unbind: one that waits for the driver lock waits through a signal. */
KTEST_AT(KT_STAGE_MOUNTS, hid_bus, an_unbind_interrupted_by_a_signal_leaves_the_consumers_bound)
{
	inrec::attached a;
	hidt::added mouse(hidt::boot_mouse, sizeof(hidt::boot_mouse), BUS_USB, 0x1234, 0x0007);
	KT_ASSERT_EQ(mouse.err, 0);
	hid_device *hdev = mouse.hdev;
	KT_ASSERT_NOT_NULL(hdev->driver);
	KT_ASSERT_NOT_NULL(mouse.input());
	down(&hdev->driver_lock);
	unbinding = &hdev->dev;
	sleept::thread *t = sleept::spawn(unbind);
	KT_EXPECT_FALSE(t->done);
	sleept::signal(t);
	sleept::settle();
	KT_EXPECT_FALSE(t->done);
	KT_EXPECT_EQ(hidt::tr.stops, 0);
	up(&hdev->driver_lock);
	sleept::settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_NULL(hdev->driver);
	KT_EXPECT_NULL(hdev->dev.driver);
	KT_EXPECT_EQ(hdev->claimed, 0u);
	KT_EXPECT_NULL(mouse.input());
	KT_EXPECT_EQ(hidt::tr.stops, 1);
}

namespace {

unsigned configured;

int test_mapping(hid_device *, hid_input *hi, hid_field *, hid_usage *usage, unsigned long **bit, int *max)
{
	if (usage->hid == 0x00070004) {
		usage->type = EV_KEY;
		usage->code = KEY_OK;
		*bit = hi->input->keybit;
		*max = KEY_MAX;
		return 1;
	}
	return usage->hid == 0x00070005 ? -1 : 0;
}

int test_mapped(hid_device *, hid_input *, hid_field *, hid_usage *usage, unsigned long **, int *)
{
	return usage->hid == 0x00070006 ? -1 : 0;
}

void test_configured(hid_device *, hid_input *) { configured++; }

const hid_device_id test_ids[] = { { BUS_USB, 0, 0x046d, 0xc52b, 0 }, {} };

hid_driver mapping_driver = {
	.name = "hid-mapping-test",
	.id_table = test_ids,
	.input_mapping = test_mapping,
	.input_mapped = test_mapped,
	.input_configured = test_configured,
};

} // namespace

/* A driver of its own for a device left to specialised drivers: its mapping hooks decide first. */
KTEST_AT(KT_STAGE_MOUNTS, hid_input, a_drivers_mapping_hooks)
{
	inrec::attached a;
	KT_ASSERT_EQ(__hid_register_driver(&mapping_driver, nullptr, "hid_mapping_test"), 0);
	{
		hidt::added kbd(hidt::boot_keyboard, sizeof(hidt::boot_keyboard), BUS_USB, 0x046d, 0xc52b);
		KT_ASSERT_EQ(kbd.err, 0);
		KT_EXPECT_EQ(kbd.hdev->driver, &mapping_driver);
		input_dev *in = kbd.input();
		KT_ASSERT_NOT_NULL(in);
		KT_EXPECT_EQ(configured, 1u);
		KT_EXPECT_TRUE(test_bit(KEY_OK, in->keybit));
		KT_EXPECT_FALSE(test_bit(KEY_A, in->keybit));
		KT_EXPECT_FALSE(test_bit(48, in->keybit)); /* b: left unmapped */
		KT_EXPECT_FALSE(test_bit(46, in->keybit)); /* c: mapped, not declared */
		KT_EXPECT_TRUE(test_bit(KEY_D, in->keybit));
		static const u8 a_key[] = { 0, 0, 4, 0, 0, 0, 0, 0 };
		kbd.feed(a_key, 8);
		static const value want[] = { scan(0x00070004), key(KEY_OK, 1), syn() };
		KT_EXPECT_TRUE(since(0, want, ARRAY_SIZE(want)));
	}
	hid_unregister_driver(&mapping_driver);
}
