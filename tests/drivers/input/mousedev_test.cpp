/*
 * Mouse devices through the VFS: PS/2 packets from relative, absolute,
 * touchpad and joystick devices, the command replies with the knock
 * sequences, the mixer, and a device that goes away.
 */
#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/ktest.h>
#include <qarno/poll.h>
#include "tests/drivers/input/evdev_fixture.h"

using namespace inputt;

namespace {

struct mouse_file : evdevt::client {
	mouse_file(chardevt::nodes &t, input_dev *dev) : client(t.open(INPUT_MAJOR, (unsigned)evdevt::mouse_minor(dev), O_RDWR | O_NONBLOCK)) {}
	mouse_file(chardevt::nodes &t, unsigned minor) : client(t.open(INPUT_MAJOR, minor, O_RDWR | O_NONBLOCK)) {}
	/* The next reply or packet as hex bytes, "" when nothing is readable. */
	const char *next()
	{
		static char text[32];
		u8 b[8];
		long n = read(b, sizeof(b));
		text[0] = 0;
		for (long i = 0; i < n; i++)
			snprintf(text + strlen(text), 4, i ? " %02x" : "%02x", b[i]);
		return text;
	}
	void send(const char *bytes, size_t n) { KT_EXPECT_EQ(write(bytes, n), (long)n); }
};

struct rel_mouse : test_device {
	rel_mouse() : test_device(1ul << EV_KEY | 1ul << EV_REL)
	{
		__set_bit(BTN_LEFT, dev->keybit);
		__set_bit(BTN_RIGHT, dev->keybit);
		__set_bit(BTN_MIDDLE, dev->keybit);
		__set_bit(0x113, dev->keybit);	/* side */
		__set_bit(0x114, dev->keybit);	/* extra */
		__set_bit(REL_X, dev->relbit);
		__set_bit(REL_Y, dev->relbit);
		__set_bit(REL_WHEEL, dev->relbit);
		reg();
	}
};

/* A touchpad whose X and Y run from 0 to max. */
struct touchpad : test_device {
	explicit touchpad(int max) : test_device(1ul << EV_KEY | 1ul << EV_ABS)
	{
		__set_bit(BTN_TOUCH, dev->keybit);
		__set_bit(BTN_TOOL_FINGER, dev->keybit);
		input_set_abs_params(dev, ABS_X, 0, max, 0, 0);
		input_set_abs_params(dev, ABS_Y, 0, max, 0, 0);
		input_set_abs_params(dev, ABS_PRESSURE, 0, 255, 0, 0);
		input_set_abs_params(dev, ABS_TOOL_WIDTH, 0, 15, 0, 0);
		reg();
	}
};

} // namespace

KTEST(input_mousedev, commands_get_the_replies_of_a_mouse_and_the_knocks_switch_protocol)
{
	chardevt::nodes t;
	rel_mouse m;
	static const struct {
		const char *bytes;
		size_t n;
		const char *reply;
	} cases[] = {
		{ "\xf2", 1, "fa 00" },
		{ "\xe9", 1, "fa 60 03 c8" },
		{ "\xf3\xc8\xf3\x64\xf3\x50\xf2", 7, "fa 03" },
		{ "\xff", 1, "fa aa 00" },
		{ "\xf2", 1, "fa 00" },
		{ "\xf3\xc8\xf3\xc8\xf3\x50\xf2", 7, "fa 04" },
		/* A broken knock leaves the protocol as it was. */
		{ "\xf3\xc8\xf3\x64\xf3\x51\xf2", 7, "fa 04" },
		{ "\xff\xf2", 2, "fa 00" },
		{ "\xf3\xc8\xf3\x64\xf4\x50\xf2", 7, "fa 00" },
		{ "\xeb", 1, "fa 08 00 00" },
		{ "\x42", 1, "fa" },
	};
	mouse_file f(t, m.dev);
	KT_ASSERT_TRUE(f.ok());
	for (const auto &c : cases) {
		f.send(c.bytes, c.n);
		KT_EXPECT_STREQ(f.next(), c.reply);
	}
	u8 byte;
	KT_EXPECT_EQ(f.read(&byte, 1), -EAGAIN);
}

KTEST(input_mousedev, motion_is_cut_into_packets_of_at_most_127_and_each_protocol_packs_its_bytes)
{
	chardevt::nodes t;
	rel_mouse m;
	mouse_file f(t, m.dev);
	KT_ASSERT_TRUE(f.ok());
	m.event(EV_REL, REL_X, 300);
	m.sync();
	KT_EXPECT_STREQ(f.next(), "08 7f 00");
	KT_EXPECT_STREQ(f.next(), "08 7f 00");
	KT_EXPECT_STREQ(f.next(), "08 2e 00");
	KT_EXPECT_STREQ(f.next(), "");

	/* Up is positive, the wheel counts down; PS/2 drops the wheel and shows side as middle. */
	m.event(EV_REL, REL_X, -2);
	m.event(EV_REL, REL_Y, 3);
	m.event(EV_REL, REL_WHEEL, 1);
	m.event(EV_KEY, 0x113, 1);
	m.sync();
	KT_EXPECT_STREQ(f.next(), "3c fe fd");
	KT_EXPECT_STREQ(f.next(), "");

	f.send("\xf3\xc8\xf3\x64\xf3\x50", 6);
	KT_EXPECT_STREQ(f.next(), "fa");
	m.event(EV_REL, REL_WHEEL, 200);
	m.event(EV_KEY, 0x114, 1);
	m.sync();
	KT_EXPECT_STREQ(f.next(), "0e 00 00 81");
	KT_EXPECT_STREQ(f.next(), "0e 00 00 b7");

	f.send("\xf3\xc8\xf3\xc8\xf3\x50", 6);
	KT_EXPECT_STREQ(f.next(), "fa");
	m.event(EV_REL, REL_WHEEL, -9);
	m.event(EV_KEY, BTN_LEFT, 1);
	m.sync();
	KT_EXPECT_STREQ(f.next(), "09 00 00 37");
	KT_EXPECT_STREQ(f.next(), "09 00 00 32");
	KT_EXPECT_STREQ(f.next(), "");
}

KTEST(input_mousedev, a_press_and_release_between_reads_are_both_seen_and_a_full_queue_coalesces)
{
	chardevt::nodes t;
	rel_mouse m;
	mouse_file f(t, m.dev);
	KT_ASSERT_TRUE(f.ok());
	m.event(EV_KEY, BTN_LEFT, 1);
	m.sync();
	m.event(EV_KEY, BTN_LEFT, 0);
	m.sync();
	KT_EXPECT_STREQ(f.next(), "09 00 00");
	KT_EXPECT_STREQ(f.next(), "08 00 00");
	KT_EXPECT_STREQ(f.next(), "");

	/* 20 changes: 15 queued entries after the first, the rest into the newest. */
	for (int i = 0; i < 20; i++) {
		m.event(EV_KEY, BTN_RIGHT, !(i & 1));
		m.event(EV_REL, REL_X, 1);
		m.sync();
	}
	int packets = 0, dx = 0;
	for (;;) {
		u8 b[3];
		if (f.read(b, 3) != 3)
			break;
		packets++;
		dx += (s8)b[1];
	}
	KT_EXPECT_EQ(packets, 16);
	KT_EXPECT_EQ(dx, 20);
}

KTEST(input_mousedev, a_touchscreen_moves_the_pointer_on_the_virtual_screen)
{
	chardevt::nodes t;
	test_device ts(1ul << EV_KEY | 1ul << EV_ABS);
	__set_bit(BTN_TOUCH, ts.dev->keybit);
	input_set_abs_params(ts.dev, ABS_X, 0, 4095, 0, 0);
	input_set_abs_params(ts.dev, ABS_Y, 0, 4095, 0, 0);
	KT_ASSERT_EQ(ts.reg(), 0);
	mouse_file f(t, ts.dev);
	KT_ASSERT_TRUE(f.ok());
	/* From the centre (512, 384) to (0, 0), then to the corner (1024, 768), then back to x 512. */
	static const struct {
		int x, y, dx, dy, packets;
	} steps[] = {
		{ 0, 4095, -512, -384, 5 },
		{ 4095, 0, 1024, 768, 9 },
		{ 2048, 0, -512, 0, 5 },
	};
	for (const auto &s : steps) {
		ts.event(EV_ABS, ABS_X, s.x);
		ts.event(EV_ABS, ABS_Y, s.y);
		ts.sync();
		int dx = 0, dy = 0, packets = 0;
		u8 b[3];
		for (; f.read(b, 3) == 3; packets++) {
			KT_EXPECT_EQ(b[0] & 0x30, ((s8)b[1] < 0 ? 0x10 : 0) | ((s8)b[2] < 0 ? 0x20 : 0));
			dx += (s8)b[1];
			dy += (s8)b[2];
		}
		KT_EXPECT_EQ(dx, s.dx);
		KT_EXPECT_EQ(dy, s.dy);
		KT_EXPECT_EQ(packets, s.packets);
	}
}

KTEST(input_mousedev, a_wide_tablet_axis_scales_without_overflow)
{
	chardevt::nodes t;
	test_device tab(1ul << EV_KEY | 1ul << EV_ABS);
	__set_bit(BTN_LEFT, tab.dev->keybit);
	input_set_abs_params(tab.dev, ABS_X, 0, 3000000, 0, 0);
	input_set_abs_params(tab.dev, ABS_Y, 0, 3000000, 0, 0);
	KT_ASSERT_EQ(tab.reg(), 0);
	mouse_file f(t, tab.dev);
	KT_ASSERT_TRUE(f.ok());
	/* 3000000 x 1024 passes 32 bits: the right edge is still x 1024, 512 right of the centre. */
	tab.event(EV_ABS, ABS_X, 3000000);
	tab.sync();
	int dx = 0;
	u8 b[3];
	while (f.read(b, 3) == 3)
		dx += (s8)b[1];
	KT_EXPECT_EQ(dx, 512);
}

KTEST(input_mousedev, a_touchpad_jump_past_65535_overflows_the_motion)
{
	chardevt::nodes t;
	touchpad pad(200000);
	KT_ASSERT_TRUE(pad.registered);
	mouse_file p(t, pad.dev);
	KT_ASSERT_TRUE(p.ok());
	/* From the third packet: 100010 x 256 x 128 passes 31 bits; 100010 x 256 / 200000 = 128 on each axis. */
	pad.event(EV_KEY, BTN_TOUCH, 1);
	static const int at[] = { 10, 20, 100020 };
	for (int v : at) {
		pad.event(EV_ABS, ABS_X, v);
		pad.event(EV_ABS, ABS_Y, v);
		pad.sync();
	}
	int dx = 0, dy = 0;
	u8 b[3];
	while (p.read(b, 3) == 3) {
		dx += (s8)b[1];
		dy += (s8)b[2];
	}
	KT_EXPECT_EQ(dx, 128);
	KT_EXPECT_EQ(dy, -128);
}

KTEST(input_mousedev, a_short_tap_on_a_touchpad_clicks_and_a_joystick_moves_nothing)
{
	chardevt::nodes t;
	touchpad pad(1000);
	KT_ASSERT_TRUE(pad.registered);
	test_device stick(1ul << EV_KEY | 1ul << EV_ABS);
	__set_bit(BTN_LEFT, stick.dev->keybit);
	__set_bit(BTN_TRIGGER, stick.dev->keybit);
	input_set_abs_params(stick.dev, ABS_X, 0, 255, 0, 0);
	input_set_abs_params(stick.dev, ABS_Y, 0, 255, 0, 0);
	KT_ASSERT_EQ(stick.reg(), 0);
	mouse_file p(t, pad.dev), s(t, stick.dev);
	KT_ASSERT_TRUE(p.ok());
	KT_ASSERT_TRUE(s.ok());

	/* Motion counts from the third packet of a touch: (120 - 100) x 256 / 1000 = 5.12. */
	pad.event(EV_KEY, BTN_TOUCH, 1);
	for (int x = 100; x <= 120; x += 10) {
		pad.event(EV_ABS, ABS_X, x);
		pad.sync();
	}
	KT_EXPECT_STREQ(p.next(), "08 05 00");
	KT_EXPECT_STREQ(p.next(), "");
	pad.event(EV_KEY, BTN_TOUCH, 0);
	pad.sync();
	KT_EXPECT_STREQ(p.next(), "09 00 00");
	KT_EXPECT_STREQ(p.next(), "08 00 00");
	KT_EXPECT_STREQ(p.next(), "");

	stick.event(EV_ABS, ABS_X, 200);
	stick.event(EV_ABS, ABS_Y, 10);
	stick.sync();
	KT_EXPECT_STREQ(s.next(), "");
}

KTEST(input_mousedev, the_mixer_mixes_every_mouse_and_a_gone_device_hangs_up)
{
	chardevt::nodes t;
	mouse_file mice(t, 63);
	KT_ASSERT_TRUE(mice.ok());
	auto *a = new (kmalloc(sizeof(rel_mouse), GFP_KERNEL)) rel_mouse;
	rel_mouse b;
	/* Earlier devices went away unopened with buttons down: the mixer still holds them. */
	static const unsigned buttons[] = { BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, 0x113, 0x114 };
	for (unsigned code : buttons) {
		b.event(EV_KEY, code, 1);
		b.event(EV_KEY, code, 0);
	}
	b.sync();
	while (*mice.next())
		;
	mouse_file fa(t, a->dev);
	KT_ASSERT_TRUE(fa.ok());
	a->event(EV_REL, REL_X, 5);
	a->event(EV_KEY, BTN_LEFT, 1);
	a->sync();
	b.event(EV_REL, REL_Y, -4);
	b.sync();
	KT_EXPECT_STREQ(mice.next(), "09 05 04");
	KT_EXPECT_STREQ(mice.next(), "");
	KT_EXPECT_STREQ(fa.next(), "09 05 00");
	KT_EXPECT_EQ(fa.f->f_op->poll(fa.f, nullptr), POLLOUT);

	/* Going away releases the button: that packet is still read, then the device is gone. */
	a->~rel_mouse();
	kfree(a);
	KT_EXPECT_EQ(fa.f->f_op->poll(fa.f, nullptr), POLLHUP | POLLERR | POLLIN | POLLRDNORM);
	KT_EXPECT_STREQ(fa.next(), "08 00 00");
	u8 byte;
	KT_EXPECT_EQ(fa.read(&byte, 1), -ENODEV);
	KT_EXPECT_EQ(fa.f->f_op->poll(fa.f, nullptr), POLLHUP | POLLERR);
	KT_EXPECT_STREQ(mice.next(), "08 00 00");
	b.event(EV_REL, REL_X, 1);
	b.sync();
	KT_EXPECT_STREQ(mice.next(), "08 01 00");
}
