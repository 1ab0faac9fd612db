#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/leds.h>
#include <qarno/mtd/nand.h>
#include <qarno/string.h>
#include "tests/drivers/base/fixture.h"
#include "tests/ktest/exported.h"

namespace {

/* A software LED that records what it was set to. */
struct soft_led {
	led_classdev cdev;
	int sets;
	int last;
};

void soft_set(led_classdev *c, enum led_brightness b)
{
	soft_led *l = container_of(c, soft_led, cdev);
	l->sets++;
	l->last = b;
}

struct led_scope {
	soft_led l = {};
	int err;
	explicit led_scope(const char *name, const char *def = nullptr, int max = 0)
	{
		l.cdev.name = name;
		l.cdev.brightness_set = soft_set;
		l.cdev.default_trigger = def;
		l.cdev.max_brightness = max;
		err = led_classdev_register(nullptr, &l.cdev);
	}
	~led_scope()
	{
		if (!err)
			led_classdev_unregister(&l.cdev);
	}
	led_scope(const led_scope &) = delete;
	const char *path(const char *file)
	{
		static char p[80];
		snprintf(p, sizeof(p), "devices/virtual/leds/%s/%s", l.cdev.name, file);
		return p;
	}
	ssize_t store(const char *file, const char *text)
	{
		sysfs_dirent *sd = sysfs_tree::node(path(file));
		if (!sd)
			return -999;
		kobject *k = &l.cdev.dev->kobj;
		return k->ktype->sysfs_ops->store(k, sd->s_attr.attr, text, strlen(text));
	}
	const char *show(const char *file)
	{
		static char page[4096];
		sysfs_dirent *sd = sysfs_tree::node(path(file));
		if (!sd)
			return "(none)";
		kobject *k = &l.cdev.dev->kobj;
		ssize_t n = k->ktype->sysfs_ops->show(k, sd->s_attr.attr, page);
		page[n < 0 ? 0 : n] = '\0';
		return page;
	}
};

led_trigger another_nand = { "nand-disk", nullptr, nullptr, {}, {} };

} // namespace

KTEST(leds, sysfs_files_of_an_led)
{
	/* The NAND layer's trigger is there from start-up; a second of its name is refused. */
	KT_ASSERT_NOT_NULL(nand_led_trigger);
	KT_EXPECT_EQ(led_trigger_register(&another_nand), -EEXIST);
	uevents::listen(true);
	led_scope s("qled");
	KT_ASSERT_EQ(s.err, 0);
	KT_EXPECT_STREQ(s.show("trigger"), "[none] nand-disk \n");
	KT_EXPECT_STREQ(s.show("max_brightness"), "255\n");
	KT_EXPECT_EQ(s.store("trigger", "timer\n"), -EINVAL);
	KT_EXPECT_EQ(s.store("trigger", "nand-disk\n"), 10);
	KT_EXPECT_STREQ(s.show("trigger"), "none [nand-disk] \n");
	KT_EXPECT_STREQ(uevent_text(), "change@/devices/virtual/leds/qled|ACTION=change|DEVPATH=/devices/virtual/leds/qled|"
				       "SUBSYSTEM=leds|TRIGGER=nand-disk");
	led_trigger_event(nand_led_trigger, LED_HALF);
	KT_EXPECT_EQ(s.l.last, LED_HALF);
	KT_EXPECT_STREQ(s.show("brightness"), "127\n");

	struct {
		const char *text;
		ssize_t result;
		const char *after;
	} writes[] = {
		{ "300\n", 4, "255\n" }, { "abc", -EINVAL, "255\n" }, { "0\n", 2, "0\n" }, { "17", 2, "17\n" },
	};
	for (auto &w : writes) {
		KT_EXPECT_EQ(s.store("brightness", w.text), w.result);
		KT_EXPECT_STREQ(s.show("brightness"), w.after);
	}
	/* Brightness 0 detached the trigger. */
	KT_EXPECT_STREQ(s.show("trigger"), "[none] nand-disk \n");
	uevents::listen(false);
}

KTEST(leds, a_default_trigger_registered_later_attaches)
{
	led_scope s("qled-def", "qtrig");
	KT_ASSERT_EQ(s.err, 0);
	KT_EXPECT_NULL(s.l.cdev.trigger);
	led_trigger *t = nullptr;
	led_trigger_register_simple("qtrig", &t);
	KT_ASSERT_NOT_NULL(t);
	KT_EXPECT_EQ(s.l.cdev.trigger, t);
	led_trigger *dup = nullptr;
	led_trigger_register_simple("qtrig", &dup);
	KT_EXPECT_NULL(dup);
	led_trigger_unregister_simple(t);
	KT_EXPECT_NULL(s.l.cdev.trigger);
}

KTEST(leds, software_blinking)
{
	led_scope s("qled-blink", nullptr, 200);
	KT_ASSERT_EQ(s.err, 0);
	led_classdev *c = &s.l.cdev;
	unsigned long on = 0, off = 0;
	led_blink_set(c, &on, &off);
	KT_EXPECT_EQ(on, 500ul);
	KT_EXPECT_EQ(off, 500ul);
	KT_EXPECT_TRUE(timer_pending(&c->blink_timer));
	KT_EXPECT_EQ(c->blink_brightness, 200);

	/* Each tick of the timer flips the LED and waits the phase's time. */
	on = 100, off = 300;
	led_blink_set(c, &on, &off);
	struct {
		int level;
		unsigned long delay;
	} steps[] = { { 200, 100 }, { 0, 300 }, { 200, 100 } };
	c->blink_timer.slack = 0;
	for (auto &st : steps) {
		del_timer(&c->blink_timer);
		unsigned long before = jiffies;
		c->blink_timer.function(c->blink_timer.data);
		KT_EXPECT_EQ(s.l.last, st.level);
		KT_EXPECT_EQ(c->blink_timer.expires - before, msecs_to_jiffies((unsigned)st.delay));
	}
	/* A steady level: on time with no off time lights it without a timer. */
	on = 100, off = 0;
	led_blink_set(c, &on, &off);
	KT_EXPECT_FALSE(timer_pending(&c->blink_timer));
	KT_EXPECT_EQ(s.l.last, 200);

	/* A one-shot blink started while one runs is ignored. */
	led_stop_software_blink(c);
	on = 50, off = 50;
	led_blink_set_oneshot(c, &on, &off, 0);
	KT_EXPECT_TRUE(timer_pending(&c->blink_timer));
	unsigned long on2 = 10, off2 = 10;
	led_blink_set_oneshot(c, &on2, &off2, 0);
	KT_EXPECT_EQ(c->blink_delay_on, 50ul);
	led_stop_software_blink(c);
}

/* A level written to "brightness" lands at once, and a software blink goes on at that level. */
KTEST(leds, a_brightness_written_while_blinking_lands_at_once)
{
	led_scope s("qled-write-blink", nullptr, 200);
	KT_ASSERT_EQ(s.err, 0);
	led_classdev *c = &s.l.cdev;
	unsigned long on = 100, off = 300;
	led_blink_set(c, &on, &off);
	KT_ASSERT_TRUE(timer_pending(&c->blink_timer));
	/* The test plays the ticks: a late one of the host's must not flip the LED in between. */
	del_timer_sync(&c->blink_timer);
	KT_EXPECT_EQ(s.store("brightness", "50\n"), 3);
	KT_EXPECT_EQ(s.l.last, 50);
	KT_EXPECT_STREQ(s.show("brightness"), "50\n");
	flush_scheduled_work();
	KT_EXPECT_EQ(c->blink_delay_on, 100ul);
	KT_EXPECT_EQ(c->blink_delay_off, 300ul);
	/* The next tick turns it off and keeps the written level for the on phases. */
	c->blink_timer.function(c->blink_timer.data);
	KT_EXPECT_EQ(s.l.last, 0);
	KT_EXPECT_EQ(c->blink_brightness, 50);
	led_stop_software_blink(c);
}

KTEST(leds, the_class_suspends_only_leds_that_ask_for_it)
{
	led_scope asks("qled_sr"), not_asking("qled_on");
	KT_ASSERT_EQ(asks.err, 0);
	KT_ASSERT_EQ(not_asking.err, 0);
	asks.l.cdev.flags |= LED_CORE_SUSPENDRESUME;
	device_class *cls = asks.l.cdev.dev->cls;
	KT_ASSERT_NOT_NULL(cls->suspend);
	KT_ASSERT_NOT_NULL(cls->resume);
	led_set_brightness(&asks.l.cdev, (led_brightness)100);
	led_set_brightness(&not_asking.l.cdev, (led_brightness)100);

	const pm_message_t suspend = { PM_EVENT_SUSPEND };
	KT_EXPECT_EQ(cls->suspend(asks.l.cdev.dev, suspend), 0);
	KT_EXPECT_EQ(cls->suspend(not_asking.l.cdev.dev, suspend), 0);
	KT_EXPECT_EQ(asks.l.last, 0);
	KT_EXPECT_TRUE(asks.l.cdev.flags & LED_SUSPENDED);
	KT_EXPECT_EQ(not_asking.l.last, 100);
	KT_EXPECT_FALSE(not_asking.l.cdev.flags & LED_SUSPENDED);
	/* While suspended a new brightness is kept, not applied. */
	int sets = asks.l.sets;
	led_set_brightness(&asks.l.cdev, (led_brightness)50);
	KT_EXPECT_EQ(asks.l.sets, sets);
	KT_EXPECT_STREQ(asks.show("brightness"), "50\n");

	KT_EXPECT_EQ(cls->resume(asks.l.cdev.dev), 0);
	KT_EXPECT_EQ(asks.l.last, 50);
	KT_EXPECT_FALSE(asks.l.cdev.flags & LED_SUSPENDED);
	KT_EXPECT_EQ(cls->resume(not_asking.l.cdev.dev), 0);
	KT_EXPECT_EQ(not_asking.l.sets, 1);
}

/* Names longer than a trigger file write takes still reach the uevent whole; many triggers stay within the page. */
KTEST(leds, long_trigger_names_and_many_triggers)
{
	static const char long_name[] = "qtrig-a-name-of-sixty-characters-for-the-uevent-variable-xyz";
	static_assert(sizeof(long_name) == 61);
	led_scope s("qled-long", long_name);
	KT_ASSERT_EQ(s.err, 0);
	led_trigger long_trig = { long_name, nullptr, nullptr, {}, {} };
	uevents::listen(true);
	KT_ASSERT_EQ(led_trigger_register(&long_trig), 0);
	KT_EXPECT_EQ(s.l.cdev.trigger, &long_trig);
	KT_EXPECT_STREQ(uevent_text(), "change@/devices/virtual/leds/qled-long|ACTION=change|"
				       "DEVPATH=/devices/virtual/leds/qled-long|SUBSYSTEM=leds|"
				       "TRIGGER=qtrig-a-name-of-sixty-characters-for-the-uevent-variable-xyz");
	uevents::listen(false);

	/* 90 names of 49 characters list past one page. */
	static char names[90][50];
	static led_trigger many[90];
	for (int i = 0; i < 90; i++) {
		snprintf(names[i], sizeof(names[i]), "qtrig-%02d-%040d", i, 0);
		many[i] = { names[i], nullptr, nullptr, {}, {} };
		KT_ASSERT_EQ(led_trigger_register(&many[i]), 0);
	}
	static char page[8192];
	memset(page, 0x7e, sizeof(page));
	ssize_t n = led_trigger_show(s.l.cdev.dev, nullptr, page);
	int outside = 0;
	for (size_t i = 4096; i < sizeof(page); i++)
		outside += page[i] != 0x7e;
	KT_EXPECT_LT(n, (ssize_t)4096);
	KT_EXPECT_EQ(outside, 0);
	KT_EXPECT_EQ(strncmp(page, "none ", 5), 0);
	for (auto &t : many)
		led_trigger_unregister(&t);
	led_trigger_unregister(&long_trig);
	KT_EXPECT_NULL(s.l.cdev.trigger);
}

KTEST(leds, the_class_and_trigger_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(led_classdev_register),	       OFFERED(led_classdev_unregister), OFFERED(led_classdev_suspend),
		OFFERED(led_classdev_resume),	       OFFERED(led_set_brightness),	 OFFERED(led_blink_set),
		OFFERED(led_blink_set_oneshot),	       OFFERED(led_stop_software_blink), OFFERED(led_trigger_register),
		OFFERED(led_trigger_unregister),       OFFERED(led_trigger_register_simple),
		OFFERED(led_trigger_unregister_simple), OFFERED(led_trigger_rename_static),
		OFFERED(led_trigger_event),	       OFFERED(led_trigger_blink),	 OFFERED(led_trigger_blink_oneshot),
		OFFERED(led_trigger_set),	       OFFERED(led_trigger_remove),	 OFFERED(led_trigger_set_default),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
