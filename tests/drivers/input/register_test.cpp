/*
 * Input devices and handlers coming and going: the per-packet estimate,
 * id matching, the texts of /proc/bus/input, sysfs and uevents, the
 * release of held keys at unregistration and the minors of the handlers.
 */
#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/kobject.h>
#include <qarno/ktest.h>
#include <qarno/poll.h>
#include <qarno/slab.h>
#include "tests/drivers/base/fixture.h"
#include "tests/drivers/input/input_fixture.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"

using namespace inputt;

namespace {

/* A keyboard as a serial port's driver would describe it. */
void describe_keyboard(input_dev *dev)
{
	dev->phys = "isa0060/serio0/input0";
	dev->id = { .bustype = BUS_I8042, .vendor = 1, .product = 1, .version = 0xab41 };
	dev->evbit[0] = 1ul << EV_KEY | 1ul << EV_MSC | 1ul << EV_LED | 1ul << EV_REP;
	__set_bit(KEY_ESC, dev->keybit);
	__set_bit(KEY_A, dev->keybit);
	__set_bit(BTN_LEFT, dev->keybit);
	__set_bit(MSC_SCAN, dev->mscbit);
	for (unsigned l = LED_NUML; l <= LED_SCROLLL; l++)
		__set_bit(l, dev->ledbit);
	__set_bit(REL_X, dev->relbit); /* EV_REL not set: cleansed at registration */
}

const char KEYBOARD_ALIAS[] = "input:b0011v0001p0001eAB41-e0,1,4,11,14,k110,ram4,l0,1,2,sfw";

} // namespace

KTEST(input_register, the_packet_estimate_sizes_the_batch)
{
	const struct {
		unsigned long ev;
		unsigned abs[3], rel; /* abs: 0 ends the list */
		unsigned hint, max_vals;
	} cases[] = {
		{ 1ul << EV_ABS, { ABS_MT_POSITION_X, ABS_MT_POSITION_Y }, 0, 14, 16 }, /* (2 + 1) + 2 + 2 + 7 */
		{ 1ul << EV_REL | 1ul << EV_KEY, {}, 2, 10, 12 },			 /* 1 + 2 + 7 */
		{ 1ul << EV_ABS, { ABS_Y, ABS_Z }, 0, 10, 12 },
		{ 0, { ABS_Y }, 0, 8, 10 }, /* axes of a type not set do not count */
		{ 1ul << EV_ABS, { ABS_MT_TRACKING_ID }, 0, 12, 14 }, /* no axis array: range 0..0, 2 slots */
	};
	for (const auto &c : cases) {
		test_device d(c.ev);
		for (unsigned a : c.abs)
			if (a)
				__set_bit(a, d.dev->absbit);
		for (unsigned i = 0; i < c.rel; i++)
			__set_bit(i, d.dev->relbit);
		__set_bit(KEY_A, d.dev->keybit);
		KT_ASSERT_EQ(d.reg(), 0);
		KT_EXPECT_EQ(d.dev->hint_events_per_packet, c.hint);
		KT_EXPECT_EQ(d.dev->max_vals, c.max_vals);
	}
	/* The tracking axis gives its range as the slot count, within 2..32; a driver's larger hint stays. */
	test_device d(1ul << EV_ABS);
	input_set_abs_params(d.dev, ABS_MT_TRACKING_ID, 0, 99, 0, 0);
	KT_ASSERT_EQ(d.reg(), 0);
	KT_EXPECT_EQ(d.dev->hint_events_per_packet, 32u + 1 + 32 + 7);
	test_device e(1ul << EV_KEY);
	e.dev->hint_events_per_packet = 100;
	KT_ASSERT_EQ(e.reg(), 0);
	KT_EXPECT_EQ(e.dev->max_vals, 102u);
}

namespace {

int matched;
int count_connect(input_handler *, input_dev *, const input_device_id *) { matched++; return -ENODEV; }

} // namespace

KTEST(input_register, id_entries_match_identity_and_capability_subsets)
{
	input_device_id ids[4] = {};
	ids[0].flags = INPUT_DEVICE_ID_MATCH_BUS | INPUT_DEVICE_ID_MATCH_VENDOR;
	ids[0].bustype = BUS_USB;
	ids[0].vendor = 0x46d;
	ids[1].flags = INPUT_DEVICE_ID_MATCH_KEYBIT;
	__set_bit(KEY_MAX, ids[1].keybit); /* the top code is never compared */
	__set_bit(EV_KEY, ids[1].evbit);
	input_handler h = {};
	h.connect = count_connect;
	h.name = "idtest";
	h.id_table = ids;
	KT_ASSERT_EQ(input_register_handler(&h), 0);

	const struct {
		u16 bus, vendor;
		unsigned long ev;
		int want;
	} cases[] = {
		{ BUS_USB, 0x46d, 0, 1 },
		{ BUS_USB, 0x46e, 0, 0 },
		{ BUS_I8042, 0x46d, 1ul << EV_KEY, 1 }, /* the second entry, without key 767 */
		{ BUS_I8042, 0x46d, 1ul << EV_REL, 0 },
	};
	for (const auto &c : cases) {
		matched = 0;
		test_device d(c.ev);
		d.dev->id.bustype = c.bus;
		d.dev->id.vendor = c.vendor;
		KT_ASSERT_EQ(d.reg(), 0);
		KT_EXPECT_EQ(matched, c.want);
	}
	input_unregister_handler(&h);
}

KTEST_AT(KT_STAGE_MOUNTS, input_register, proc_texts_list_devices_with_their_handlers_and_the_handlers)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static char buf[2048], want[1024];
	/* The RF-kill handler registers first, at the subsystem level. */
	const char before[] = "N: Number=0 Name=rfkill\nN: Number=1 Name=kbd\nN: Number=2 Name=mousedev Minor=32\n"
			      "N: Number=3 Name=evdev Minor=64\n";
	KT_EXPECT_EQ(proct::read_file("/proc/bus/input/handlers", buf, sizeof(buf)), (long)sizeof(before) - 1);
	KT_EXPECT_STREQ(buf, before);

	recording r(true, "rec");
	test_device d;
	describe_keyboard(d.dev);
	KT_ASSERT_EQ(d.reg(), 0);
	const char after[] =
		"N: Number=0 Name=rfkill\nN: Number=1 Name=kbd\nN: Number=2 Name=mousedev Minor=32\n"
		"N: Number=3 Name=evdev Minor=64\nN: Number=4 Name=rec (filter)\n";
	KT_EXPECT_EQ(proct::read_file("/proc/bus/input/handlers", buf, sizeof(buf)), (long)sizeof(after) - 1);
	KT_EXPECT_STREQ(buf, after);

	snprintf(want, sizeof(want),
		 "I: Bus=0011 Vendor=0001 Product=0001 Version=ab41\n"
		 "N: Name=\"itest\"\n"
		 "P: Phys=isa0060/serio0/input0\n"
		 "S: Sysfs=/devices/virtual/input/%s\n"
		 "U: Uniq=\n"
		 "H: Handlers=rec kbd event0 \n"
		 "B: PROP=0\n"
		 "B: EV=120013\n"
		 "B: KEY=10000 0 0 0 0 0 0 0 40000002\n"
		 "B: MSC=10\n"
		 "B: LED=7\n"
		 "\n",
		 dev_name(&d.dev->dev));
	KT_EXPECT_GT(proct::read_file("/proc/bus/input/devices", buf, sizeof(buf)), 0l);
	KT_EXPECT_STREQ(buf, want);
}

KTEST_AT(KT_STAGE_MOUNTS, input_register, polling_the_device_list_sees_each_change_once)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	file *f = filp_open("/proc/bus/input/devices", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	f->f_op->poll(f, nullptr); /* takes the present state */
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0u);
	{
		test_device d;
		KT_ASSERT_EQ(d.reg(), 0);
		KT_EXPECT_EQ(f->f_op->poll(f, nullptr), POLLIN | POLLRDNORM);
		KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0u);
	}
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), POLLIN | POLLRDNORM);
	proct::close(f);
}

KTEST_AT(KT_STAGE_MOUNTS, input_register, sysfs_attributes_and_the_uevent_describe_the_device)
{
	kt_expect_warning("add_uevent_var");
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	test_device d;
	describe_keyboard(d.dev);
	KT_ASSERT_EQ(d.reg(), 0);
	char path[96], buf[256];
	const struct {
		const char *file, *text;
	} cases[] = {
		{ "name", "itest\n" },
		{ "phys", "isa0060/serio0/input0\n" },
		{ "uniq", "\n" },
		{ "properties", "0\n" },
		{ "id/bustype", "0011\n" },
		{ "id/version", "ab41\n" },
		{ "capabilities/ev", "120013\n" },
		{ "capabilities/key", "10000 0 0 0 0 0 0 0 40000002\n" },
		{ "capabilities/rel", "0\n" },
		{ "capabilities/ff", "0\n" },
		{ "capabilities/led", "7\n" },
	};
	for (const auto &c : cases) {
		snprintf(path, sizeof(path), "/sys/class/input/%s/%s", dev_name(&d.dev->dev), c.file);
		KT_EXPECT_EQ(sysfst::read_file(path, buf, sizeof(buf)), (long)strlen(c.text));
		KT_EXPECT_STREQ(buf, c.text);
	}
	snprintf(path, sizeof(path), "/sys/class/input/%s/modalias", dev_name(&d.dev->dev));
	KT_EXPECT_GT(sysfst::read_file(path, buf, sizeof(buf)), 0l);
	KT_EXPECT_EQ(strlen(buf), sizeof(KEYBOARD_ALIAS));
	KT_EXPECT_EQ(strncmp(buf, KEYBOARD_ALIAS, sizeof(KEYBOARD_ALIAS) - 1), 0);

	auto *env = static_cast<kobj_uevent_env *>(kmalloc(sizeof(kobj_uevent_env), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_EQ(d.dev->dev.type->uevent(&d.dev->dev, env), 0);
	const char *vars[] = { "PRODUCT=11/1/1/ab41", "NAME=\"itest\"", "PHYS=\"isa0060/serio0/input0\"", "PROP=0",
			       "EV=120013", "KEY=10000 0 0 0 0 0 0 0 40000002", "MSC=10", "LED=7" };
	KT_ASSERT_EQ(env->envp_idx, 9);
	for (int i = 0; i < 8; i++)
		KT_EXPECT_STREQ(env->envp[i], vars[i]);
	KT_EXPECT_EQ(strncmp(env->envp[8], "MODALIAS=", 9), 0);
	KT_EXPECT_STREQ(env->envp[8] + 9, KEYBOARD_ALIAS);

	/* A full buffer fails the uevent. */
	env->envp_idx = 0;
	env->buflen = (int)sizeof(env->buf) - 40;
	KT_EXPECT_EQ(d.dev->dev.type->uevent(&d.dev->dev, env), -ENOMEM);
	kfree(env);
}

KTEST(input_register, unregistering_releases_held_keys_before_the_handlers_go)
{
	recording r;
	test_device d(1ul << EV_KEY);
	__set_bit(KEY_A, d.dev->keybit);
	__set_bit(KEY_S, d.dev->keybit);
	KT_ASSERT_EQ(d.reg(), 0);
	d.event(EV_KEY, KEY_S, 1);
	d.sync();
	r.clear();
	input_unregister_device(d.dev);
	d.registered = false;
	d.dev = input_allocate_device(); /* for the fixture's own release */
	INPUT_EXPECT_VALUES(r, 0, { EV_KEY, KEY_S, 0 }, { EV_SYN, SYN_REPORT, 1 });
	KT_EXPECT_EQ(r.disconnects, 1u);
}

KTEST(input_register, legacy_minors_run_out_into_the_dynamic_range)
{
	int got[33];
	for (int &m : got)
		m = input_get_new_minor(64, 32, true);
	KT_EXPECT_EQ(got[31], 95);
	KT_EXPECT_EQ(got[32], 256);
	KT_EXPECT_EQ(input_get_new_minor(64, 32, false), -ENOSPC);
	input_free_minor(70);
	KT_EXPECT_EQ(input_get_new_minor(64, 32, false), 70);
	KT_EXPECT_EQ(input_get_new_minor(-1, 0, true), 257);
	for (int m : got)
		input_free_minor((unsigned)m);
	input_free_minor(257);
}

KTEST(input_register, managed_devices_go_with_their_parent_driver)
{
	qdev q;
	qdev_init(&q, nullptr, 0, 0, "iparent");
	KT_ASSERT_EQ(device_add(&q.dev), 0);
	recording r;
	input_dev *dev = devm_input_allocate_device(&q.dev);
	KT_ASSERT_NOT_NULL(dev);
	dev->name = "itest";
	KT_ASSERT_EQ(input_register_device(dev), 0);
	KT_EXPECT_EQ(r.connects, 1u);
	/* Unregistration, then the reference: two records, newest first. */
	KT_EXPECT_EQ(devres_release_all(&q.dev), 2);
	KT_EXPECT_EQ(r.disconnects, 1u);

	dev = devm_input_allocate_device(&q.dev);
	input_free_device(dev); /* never registered: its record goes with it */
	KT_EXPECT_EQ(devres_release_all(&q.dev), 0);

	dev = devm_input_allocate_device(&q.dev);
	dev->name = "itest";
	KT_ASSERT_EQ(input_register_device(dev), 0);
	input_unregister_device(dev);
	KT_EXPECT_EQ(r.disconnects, 2u);
	KT_EXPECT_EQ(devres_release_all(&q.dev), 1); /* the reference only */
	device_unregister(&q.dev);
}

KTEST(input_register, a_later_handler_connects_to_present_devices_and_leaves_them_on_unregistration)
{
	test_device a(1ul << EV_KEY), b(1ul << EV_REL), other(1ul << EV_KEY, "other");
	KT_ASSERT_EQ(a.reg(), 0);
	KT_ASSERT_EQ(b.reg(), 0);
	KT_ASSERT_EQ(other.reg(), 0);
	unsigned disconnects;
	{
		recording r;
		KT_EXPECT_EQ(r.connects, 2u); /* its match hook refuses "other" */
		KT_EXPECT_EQ(r.handles[0].dev, a.dev);
		KT_EXPECT_EQ(r.handles[1].dev, b.dev);
		rec = &r;
		disconnects = r.disconnects;
		input_unregister_handler(&r.handler);
		KT_EXPECT_EQ(r.disconnects, disconnects + 2);
		KT_EXPECT_TRUE(list_empty(&r.handler.h_list));
		input_register_handler(&r.handler); /* for the fixture's own unregistration */
	}
}
