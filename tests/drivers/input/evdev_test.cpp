/*
 * Event devices through the VFS: rings and their overflow, reads of whole
 * packets only, the clocks, grabs between clients and the ioctls.
 */
#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/ktest.h>
#include <qarno/ktime.h>
#include <qarno/poll.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>
#include "tests/drivers/input/evdev_fixture.h"
#include "tests/ktest/log_text.h"

using namespace inputt;
using namespace evdevt;

namespace {

struct input_event evs[300];

struct keyboard : test_device {
	explicit keyboard(unsigned hint = 0) : test_device(1ul << EV_KEY | 1ul << EV_REP)
	{
		__set_bit(KEY_A, dev->keybit);
		__set_bit(KEY_S, dev->keybit);
		dev->hint_events_per_packet = hint;
		reg();
	}
	void toggles(int packets)
	{
		for (int i = 0; i < packets; i++) {
			event(EV_KEY, KEY_A, !test_bit(KEY_A, dev->key));
			sync();
		}
	}
};

} // namespace

KTEST(input_evdev, a_full_ring_keeps_a_drop_marker_and_the_newest_packet)
{
	chardevt::nodes t;
	/* Hint 8 (keys only): 64 records; hint 20: 256. The same 64 records fill the first only. */
	keyboard small, large(20);
	client a(t, small.dev), b(t, large.dev);
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_TRUE(b.ok());
	small.toggles(32);
	large.toggles(32);
	KT_ASSERT_EQ(a.drain(evs, 300), 2);
	KT_EXPECT_EQ(evs[0].type, EV_SYN);
	KT_EXPECT_EQ(evs[0].code, SYN_DROPPED);
	KT_EXPECT_EQ(evs[1].type, EV_SYN);
	KT_EXPECT_EQ(evs[1].code, SYN_REPORT);
	KT_EXPECT_EQ(evs[0].sec, evs[1].sec);
	KT_EXPECT_EQ(evs[0].usec, evs[1].usec);
	KT_EXPECT_EQ(b.drain(evs, 300), 64);
	KT_EXPECT_EQ(evs[62].code, KEY_A);
	KT_EXPECT_EQ(evs[62].value, 0);

	/* After the overflow the ring works on as before. */
	small.toggles(1);
	KT_ASSERT_EQ(a.drain(evs, 300), 2);
	KT_EXPECT_EQ(evs[0].code, KEY_A);
	KT_EXPECT_EQ(evs[0].value, 1);
}

KTEST(input_evdev, reads_return_whole_packets_and_check_their_size)
{
	chardevt::nodes t;
	keyboard k;
	client c(t, k.dev);
	KT_ASSERT_TRUE(c.ok());
	KT_EXPECT_EQ(c.read(evs, 8), -EINVAL);
	KT_EXPECT_EQ(c.read(evs, 0), -EAGAIN); /* nothing readable comes first */
	k.event(EV_KEY, KEY_A, 1);
	k.event(EV_KEY, KEY_S, 1);
	KT_EXPECT_EQ(c.read(evs, sizeof(evs)), -EAGAIN); /* an unfinished packet stays unread */
	k.sync();
	KT_EXPECT_EQ(c.read(evs, 0), 0);
	KT_EXPECT_EQ(c.read(evs, 40), 32); /* whole records only */
	KT_EXPECT_EQ(evs[0].code, KEY_A);
	KT_EXPECT_EQ(evs[1].code, KEY_S);
	KT_EXPECT_EQ(c.read(evs, 16), 16);
	KT_EXPECT_EQ(evs[0].type, EV_SYN);
	KT_EXPECT_EQ(c.read(evs, 16), -EAGAIN);
	unsigned mask = c.f->f_op->poll(c.f, nullptr);
	KT_EXPECT_EQ(mask, POLLOUT);
	k.toggles(1);
	KT_EXPECT_EQ(c.f->f_op->poll(c.f, nullptr), POLLOUT | POLLIN | POLLRDNORM);

	/* Writes inject through the handle: whole records, a trailing part ignored. */
	struct input_event w[2] = { { 0, 0, EV_KEY, KEY_S, 0 }, { 0, 0, EV_SYN, SYN_REPORT, 0 } };
	KT_EXPECT_EQ(c.write(w, 8), -EINVAL);
	KT_EXPECT_EQ(c.write(w, sizeof(w) + 8), (long)sizeof(w));
	KT_EXPECT_FALSE(test_bit(KEY_S, k.dev->key));
}

KTEST(input_evdev, clients_choose_their_clock_real_time_by_default)
{
	chardevt::nodes t;
	keyboard k;
	client real(t, k.dev), mono(t, k.dev);
	int one = 1, two = 2;
	KT_EXPECT_EQ(mono.ioctl(EVIOCSCLOCKID, &two), -EINVAL);
	KT_EXPECT_EQ(mono.ioctl(EVIOCSCLOCKID, &one), 0);
	timespec wall = { 1000000, 0 };
	KT_ASSERT_EQ(do_settimeofday(&wall), 0);
	ktime_t m = ktime_get(), r = ktime_sub(m, ktime_get_monotonic_offset());
	k.toggles(1);
	KT_ASSERT_EQ(real.drain(evs, 4), 2);
	KT_EXPECT_EQ(evs[0].sec, ktime_sec(r));
	KT_ASSERT_EQ(mono.drain(evs, 4), 2);
	KT_EXPECT_EQ(evs[0].sec, ktime_sec(m));
	KT_EXPECT_NE(ktime_sec(m), ktime_sec(r));
}

KTEST(input_evdev, one_client_grabs_and_the_others_see_nothing)
{
	chardevt::nodes t;
	recording r;
	keyboard k;
	client a(t, k.dev), b(t, k.dev);
	KT_EXPECT_EQ(b.ioctl(EVIOCGRAB, 0ul), -EINVAL); /* no grab to release */
	KT_EXPECT_EQ(a.ioctl(EVIOCGRAB, 1ul), 0);
	KT_EXPECT_EQ(b.ioctl(EVIOCGRAB, 1ul), -EBUSY);
	KT_EXPECT_EQ(b.ioctl(EVIOCGRAB, 0ul), -EINVAL);
	k.toggles(1);
	KT_EXPECT_EQ(a.drain(evs, 4), 2);
	KT_EXPECT_EQ(b.drain(evs, 4), 0);
	KT_EXPECT_EQ(r.n, 0u); /* no other handler either */
	KT_EXPECT_EQ(a.ioctl(EVIOCGRAB, 0ul), 0);
	k.toggles(1);
	KT_EXPECT_EQ(a.drain(evs, 4), 2);
	KT_EXPECT_EQ(b.drain(evs, 4), 2);
	KT_EXPECT_EQ(r.n, 2u);
	/* Closing a grabbing client ends its grab. */
	{
		client c(t, k.dev);
		KT_EXPECT_EQ(c.ioctl(EVIOCGRAB, 1ul), 0);
	}
	KT_EXPECT_EQ(b.ioctl(EVIOCGRAB, 1ul), 0);
}

KTEST(input_evdev, identity_and_state_queries)
{
	chardevt::nodes t;
	keyboard k;
	k.dev->id = { .bustype = BUS_USB, .vendor = 0x46d, .product = 0xc52b, .version = 0x111 };
	client c(t, k.dev);
	int version = 0;
	KT_EXPECT_EQ(c.ioctl(EVIOCGVERSION, &version), 0);
	KT_EXPECT_EQ(version, 0x010001);
	u16 id[4];
	KT_EXPECT_EQ(c.ioctl(EVIOCGID, id), 0);
	KT_EXPECT_EQ(id[1], 0x46d);
	KT_EXPECT_EQ(id[2], 0xc52b);

	char name[8];
	memset(name, 'x', sizeof(name));
	KT_EXPECT_EQ(c.ioctl(EVIOCGNAME(sizeof(name)), name), 6);
	KT_EXPECT_STREQ(name, "itest");
	KT_EXPECT_EQ(c.ioctl(EVIOCGNAME(3), name), 3);
	KT_EXPECT_EQ(memcmp(name, "ite", 3), 0);
	KT_EXPECT_EQ(c.ioctl(EVIOCGPHYS(sizeof(name)), name), -ENOENT);

	k.event(EV_KEY, KEY_S, 1);
	k.sync();
	u8 keys[128] = {};
	KT_EXPECT_EQ(c.ioctl(EVIOCGKEY(sizeof(keys)), keys), 96);
	KT_EXPECT_EQ(keys[KEY_S / 8], 1 << (KEY_S % 8));
	KT_EXPECT_EQ(keys[0], 0);

	int rep[2];
	KT_EXPECT_EQ(c.ioctl(EVIOCGREP, rep), 0);
	KT_EXPECT_EQ(rep[0], 250);
	KT_EXPECT_EQ(rep[1], 33);
	int newrep[2] = { 500, 40 };
	KT_EXPECT_EQ(c.ioctl(EVIOCSREP, newrep), 0);
	KT_EXPECT_EQ(k.dev->rep[REP_DELAY], 500);
	KT_EXPECT_EQ(k.dev->rep[REP_PERIOD], 40);

	/* Commands of another type, and unknown ones of this type. */
	KT_EXPECT_EQ(c.ioctl(0x40045401, rep), -EINVAL);
	KT_EXPECT_EQ(c.ioctl(input_ioc(INPUT_IOC_READ, 'E', 0x10, 4), rep), -EINVAL);
	int effects = -1;
	KT_EXPECT_EQ(c.ioctl(EVIOCGEFFECTS, &effects), 0);
	KT_EXPECT_EQ(effects, 0);
}

KTEST(input_evdev, capability_bitmaps_by_type_and_the_511_byte_warning)
{
	chardevt::nodes t;
	keyboard k;
	client c(t, k.dev);
	static u8 bits[600];
	const struct {
		unsigned type, size;
		long result;
	} cases[] = {
		{ 0, 100, 4 },	     { EV_KEY, 600, 96 }, { EV_KEY, 96, 96 }, { EV_KEY, 10, 10 }, { EV_REL, 100, 4 },
		{ EV_ABS, 100, 8 },  { EV_MSC, 100, 4 },  { EV_SW, 100, 4 },  { EV_LED, 100, 4 },  { EV_SND, 100, 4 },
		{ EV_FF, 100, 16 },  { EV_REP, 100, -EINVAL }, { EV_PWR, 100, -EINVAL },
	};
	for (const auto &cs : cases)
		KT_EXPECT_EQ(c.ioctl(EVIOCGBIT(cs.type, cs.size), bits), cs.result);
	KT_EXPECT_EQ(c.ioctl(EVIOCGBIT(0, 4), bits), 4);
	KT_EXPECT_EQ(bits[0], 1 << EV_SYN | 1 << EV_KEY);
	KT_EXPECT_EQ(bits[2], 1 << (EV_REP - 16));

	u64 mark = ring_mark();
	KT_EXPECT_EQ(c.ioctl(EVIOCGBIT(EV_KEY, 511), bits), 64);
	KT_EXPECT_EQ(c.ioctl(EVIOCGBIT(EV_KEY, 511), bits), 64);
	size_t n;
	const char *log = ring_text_since(mark, &n);
	const char warning[] = "evdev: (EVIOCGBIT): Suspicious buffer size 511, limiting output to 64 bytes.";
	const char *first = strnstr(log, warning, n);
	KT_ASSERT_NOT_NULL(first);
	KT_EXPECT_NULL(strnstr(first + 1, warning, n - (size_t)(first + 1 - log))); /* once per 10 s */
}

KTEST(input_evdev, axis_records_read_and_set_except_the_slot)
{
	chardevt::nodes t;
	test_device d(1ul << EV_ABS);
	input_set_abs_params(d.dev, ABS_X, -100, 100, 4, 2);
	input_abs_set_res(d.dev, ABS_X, 7);
	KT_ASSERT_EQ(input_mt_init_slots(d.dev, 2, 0), 0);
	KT_ASSERT_EQ(d.reg(), 0);
	client c(t, d.dev);
	input_absinfo a = {};
	KT_EXPECT_EQ(c.ioctl(EVIOCGABS(ABS_X), &a), 0);
	KT_EXPECT_EQ(a.minimum, -100);
	KT_EXPECT_EQ(a.flat, 2);
	KT_EXPECT_EQ(a.resolution, 7);

	input_absinfo set = { 5, 0, 50, 1, 1, 9 };
	KT_EXPECT_EQ(c.ioctl(EVIOCSABS(ABS_MT_SLOT), &set), -EINVAL);
	KT_EXPECT_EQ(c.ioctl(input_ioc(INPUT_IOC_WRITE, 'E', 0xc0 + ABS_X, 20), &set), 0);
	KT_EXPECT_EQ(d.dev->absinfo[ABS_X].maximum, 50);
	KT_EXPECT_EQ(d.dev->absinfo[ABS_X].resolution, 0); /* not given */
	KT_EXPECT_EQ(c.ioctl(EVIOCSABS(ABS_X), &set), 0);
	KT_EXPECT_EQ(d.dev->absinfo[ABS_X].resolution, 9);

	/* Per-slot values: the axis code first, then one word per slot. */
	d.event(EV_ABS, ABS_MT_SLOT, 1);
	d.event(EV_ABS, ABS_MT_TRACKING_ID, 44);
	d.sync();
	int slots[4] = { ABS_MT_TRACKING_ID, 9, 9, 9 };
	KT_EXPECT_EQ(c.ioctl(EVIOCGMTSLOTS(sizeof(slots)), slots), 0);
	KT_EXPECT_EQ(slots[1], -1);
	KT_EXPECT_EQ(slots[2], 44);
	KT_EXPECT_EQ(slots[3], 9);
	slots[0] = ABS_X;
	KT_EXPECT_EQ(c.ioctl(EVIOCGMTSLOTS(sizeof(slots)), slots), -EINVAL);
}

KTEST(input_evdev, keymap_entries_through_both_forms)
{
	chardevt::nodes t;
	static u16 map[3] = { KEY_A, KEY_S, KEY_D };
	test_device d(1ul << EV_KEY);
	d.dev->keycode = map;
	d.dev->keycodesize = 2;
	d.dev->keycodemax = 3;
	for (u16 k : map)
		__set_bit(k, d.dev->keybit);
	KT_ASSERT_EQ(d.reg(), 0);
	client c(t, d.dev);
	unsigned pair[2] = { 1, 0 };
	KT_EXPECT_EQ(c.ioctl(EVIOCGKEYCODE, pair), 0);
	KT_EXPECT_EQ(pair[1], (unsigned)KEY_S);
	pair[0] = 3;
	KT_EXPECT_EQ(c.ioctl(EVIOCGKEYCODE, pair), -EINVAL);
	unsigned set[2] = { 2, KEY_Z };
	KT_EXPECT_EQ(c.ioctl(EVIOCSKEYCODE, set), 0);
	KT_EXPECT_EQ(map[2], KEY_Z);

	input_keymap_entry ke = {};
	ke.flags = INPUT_KEYMAP_BY_INDEX;
	ke.index = 2;
	KT_EXPECT_EQ(c.ioctl(EVIOCGKEYCODE_V2, &ke), 0);
	KT_EXPECT_EQ(ke.keycode, (unsigned)KEY_Z);
	KT_EXPECT_EQ(ke.len, 4);
	KT_EXPECT_EQ(ke.scancode[0], 2);
	ke.len = 33;
	KT_EXPECT_EQ(c.ioctl(EVIOCSKEYCODE_V2, &ke), -EINVAL);
}

KTEST(input_evdev, a_removed_device_hangs_up_its_clients)
{
	chardevt::nodes t;
	input_dev *dev = input_allocate_device();
	dev->name = "itest";
	__set_bit(EV_KEY, dev->evbit);
	__set_bit(KEY_A, dev->keybit);
	KT_ASSERT_EQ(input_register_device(dev), 0);
	client c(t, dev);
	KT_ASSERT_TRUE(c.ok());
	input_unregister_device(dev); /* the open client keeps the records alive */
	KT_EXPECT_EQ(c.read(evs, 16), -ENODEV);
	KT_EXPECT_EQ(c.write(evs, 16), -ENODEV);
	KT_EXPECT_EQ(c.ioctl(EVIOCGVERSION, evs), -ENODEV);
	/* The release report queued at removal is still there to read. */
	KT_EXPECT_EQ(c.f->f_op->poll(c.f, nullptr), POLLHUP | POLLERR | POLLIN | POLLRDNORM);
}
