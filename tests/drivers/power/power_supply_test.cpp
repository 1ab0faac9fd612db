/*
 * Tests the power supply class against two fake supplies, a battery and a mains adapter, whose
 * callbacks answer from tables in static storage. The tests that use them refill them before
 * registering and unregister them at the end, so the next test can reuse the same objects.
 * Attribute reads and writes find the sysfs node and call the kobject's sysfs_ops directly, which
 * lands in the fake callbacks. Change notifications run from changed_work, so that work must be
 * flushed before uevents, counters or LED levels are checked.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/leds.h>
#include <qarno/power_supply.h>
#include <qarno/string.h>
#include "tests/drivers/base/fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

namespace {

/* A supply whose answers a table holds: values[property], or errors[property] when set. */
struct test_supply {
	power_supply psy;
	int values[POWER_SUPPLY_PROP_COUNT];
	int errors[POWER_SUPPLY_PROP_COUNT];
	int set_calls, last_set, external_changes;
};

// Works only because psy is embedded in test_supply by value: each power_supply handed to these
// callbacks must live inside a test_supply.
test_supply *of(power_supply *psy) { return container_of(psy, test_supply, psy); }

// A nonzero errors entry wins over the value and leaves val untouched. The model name is the one
// property answered as a string; the rest are integers from the table.
int get_prop(power_supply *psy, enum power_supply_property p, union power_supply_propval *val)
{
	test_supply *t = of(psy);
	if (t->errors[p])
		return t->errors[p];
	if (p == POWER_SUPPLY_PROP_MODEL_NAME)
		val->strval = "Q-42";
	else
		val->intval = t->values[p];
	return 0;
}

// Records the write without touching values, so a later read of the property still returns the old
// table entry.
int set_prop(power_supply *psy, enum power_supply_property, const union power_supply_propval *val)
{
	of(psy)->set_calls++;
	of(psy)->last_set = val->intval;
	return 0;
}

// Decides the file mode as well as the access: capacity_alert_min appears as 0644, while status
// stays 0444.
int writeable(power_supply *, enum power_supply_property p)
{
	return p == POWER_SUPPLY_PROP_CAPACITY_ALERT_MIN;
}

void external_changed(power_supply *psy)
{
	of(psy)->external_changes++;
}

// The uevent lists properties in this order, leaving out the two that make_battery() sets to fail;
// the sysfs listing is sorted by name instead.
enum power_supply_property bat_props[] = {
	POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_PROP_PRESENT, POWER_SUPPLY_PROP_VOLTAGE_NOW, POWER_SUPPLY_PROP_CAPACITY,
	POWER_SUPPLY_PROP_CAPACITY_ALERT_MIN, POWER_SUPPLY_PROP_MODEL_NAME, POWER_SUPPLY_PROP_CURRENT_NOW,
};
enum power_supply_property ac_props[] = { POWER_SUPPLY_PROP_ONLINE };
// A writable array, because supplied_to takes char pointers and a string literal does not convert
// to one in C++.
char bat0_name[] = "BAT0";
char *ac_feeds[] = { bat0_name };

// Wipes the whole object, including the embedded work item, device pointer and counters, so it
// must not run on a supply that is still registered. The name and property list are stored as
// pointers and have to outlive the registration.
void init_supply(test_supply *t, const char *name, power_supply_type type, enum power_supply_property *props, size_t n)
{
	memset(t, 0, sizeof(*t));
	t->psy.name = name;
	t->psy.type = type;
	t->psy.properties = props;
	t->psy.num_properties = n;
	t->psy.get_property = get_prop;
	t->psy.set_property = set_prop;
	t->psy.property_is_writeable = writeable;
	t->psy.external_power_changed = external_changed;
}

constinit test_supply bat = {}, ac = {};

void make_battery()
{
	init_supply(&bat, "BAT0", POWER_SUPPLY_TYPE_BATTERY, bat_props, ARRAY_SIZE(bat_props));
	bat.values[POWER_SUPPLY_PROP_STATUS] = POWER_SUPPLY_STATUS_NOT_CHARGING;
	bat.values[POWER_SUPPLY_PROP_PRESENT] = 1;
	bat.values[POWER_SUPPLY_PROP_CAPACITY] = 77;
	bat.values[POWER_SUPPLY_PROP_CAPACITY_ALERT_MIN] = 5;
	bat.errors[POWER_SUPPLY_PROP_VOLTAGE_NOW] = -ENODATA;
	bat.errors[POWER_SUPPLY_PROP_CURRENT_NOW] = -ENODEV;
}

// The link to the battery is by name: the "BAT0" entry in ac_feeds matches the name given in
// make_battery().
void make_mains(int online)
{
	init_supply(&ac, "AC", POWER_SUPPLY_TYPE_MAINS, ac_props, 1);
	ac.psy.supplied_to = ac_feeds;
	ac.psy.num_supplicants = 1;
	ac.values[POWER_SUPPLY_PROP_ONLINE] = online;
}

sysfs_dirent *node_of(const char *supply, const char *file)
{
	char path[96];
	snprintf(path, sizeof(path), "devices/virtual/power_supply/%s/%s", supply, file);
	return sysfs_tree::node(path);
}

// Returns a static page that the next call overwrites, so compare the text before calling again.
// On an error the text becomes empty and the code is left in *ret; a missing node gives -999,
// which keeps it apart from the errno values expected here.
const char *show(const char *supply, const char *file, ssize_t *ret)
{
	static char page[4096];
	sysfs_dirent *sd = node_of(supply, file);
	if (!sd) {
		*ret = -999;
		return "(none)";
	}
	// The attribute's parent directory carries the device's kobject, whose ktype supplies the show
	// and store operations.
	kobject *k = sd->s_parent->s_dir.kobj;
	*ret = k->ktype->sysfs_ops->show(k, sd->s_attr.attr, page);
	page[*ret < 0 ? 0 : *ret] = '\0';
	return page;
}

ssize_t store(const char *supply, const char *file, const char *text)
{
	sysfs_dirent *sd = node_of(supply, file);
	if (!sd)
		return -999;
	kobject *k = sd->s_parent->s_dir.kobj;
	return k->ktype->sysfs_ops->store(k, sd->s_attr.attr, text, strlen(text));
}

// The mask limits real modes to 0777, so 0xffff for a missing node can never equal an expected
// mode.
u16 mode_of(const char *supply, const char *file)
{
	sysfs_dirent *sd = node_of(supply, file);
	return sd ? sd->s_mode & 0777 : 0xffff;
}

} // namespace

KTEST(power_supply, a_battery_shows_its_listed_properties_and_takes_writes)
{
	make_battery();
	KT_ASSERT_EQ(power_supply_register(nullptr, &bat.psy), 0);
	KT_EXPECT_STREQ(sysfs_tree::names("devices/virtual/power_supply/BAT0"),
			" capacity capacity_alert_min current_now model_name present status subsystem type uevent voltage_now");
	KT_EXPECT_EQ(mode_of("BAT0", "type"), 0444);
	KT_EXPECT_EQ(mode_of("BAT0", "status"), 0444);
	KT_EXPECT_EQ(mode_of("BAT0", "capacity_alert_min"), 0644);

	ssize_t ret;
	// The expected return counts the newline: "77\n" gives 3. The -ENODATA and -ENODEV rows must
	// fail without logging anything, which the ring check after the loop confirms.
	struct {
		const char *file, *text;
		ssize_t ret;
	} reads[] = {
		{ "type", "Battery\n", 8 }, { "status", "Not charging\n", 13 }, { "present", "1\n", 2 },
		{ "capacity", "77\n", 3 }, { "model_name", "Q-42\n", 5 },
		{ "voltage_now", "", -ENODATA }, { "current_now", "", -ENODEV },
	};
	u64 mark = ring_mark();
	for (auto &r : reads) {
		KT_EXPECT_STREQ(show("BAT0", r.file, &ret), r.text);
		KT_EXPECT_EQ(ret, r.ret);
	}
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "");
	// Unlike the two quiet errors above, -EIO is expected in the log, printed as -5.
	bat.errors[POWER_SUPPLY_PROP_CAPACITY] = -EIO;
	show("BAT0", "capacity", &ret);
	KT_EXPECT_EQ(ret, -EIO);
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "driver failed to report `capacity' property: -5\n"));
	bat.errors[POWER_SUPPLY_PROP_CAPACITY] = 0;

	// Text that is not a number must be refused before set_property is reached, hence the count of
	// 0. "42\n" is accepted with its newline and returns all 3 bytes.
	KT_EXPECT_EQ(store("BAT0", "capacity_alert_min", "ab"), -EINVAL);
	KT_EXPECT_EQ(bat.set_calls, 0);
	KT_EXPECT_EQ(store("BAT0", "capacity_alert_min", "42\n"), 3);
	KT_EXPECT_EQ(bat.set_calls, 1);
	KT_EXPECT_EQ(bat.last_set, 42);

	/* The four battery triggers exist under their names. */
	const char *trig_names[] = { "BAT0-charging-or-full", "BAT0-charging", "BAT0-full", "BAT0-charging-blink-full-solid" };
	for (const char *n : trig_names) {
		// Registration must fail on the duplicate name, so this stack object is not left on the
		// trigger list when it goes out of scope.
		led_trigger t = { n, nullptr, nullptr, {}, {} };
		KT_EXPECT_EQ(led_trigger_register(&t), -EEXIST);
	}
	KT_EXPECT_EQ(power_supply_get_by_name("BAT0"), &bat.psy);
	// A prefix is not a match; the whole name has to be equal.
	KT_EXPECT_NULL(power_supply_get_by_name("BAT"));
	power_supply_unregister(&bat.psy);
	KT_EXPECT_FALSE(sysfs_tree::exists("devices/virtual/power_supply/BAT0"));
	// Succeeds only if unregistering the battery released the trigger name. This time the object
	// really is registered, so it must be removed before the function returns.
	led_trigger t = { "BAT0-full", nullptr, nullptr, {}, {} };
	KT_EXPECT_EQ(led_trigger_register(&t), 0);
	led_trigger_unregister(&t);
}

KTEST(power_supply, changes_reach_the_fed_supplies_the_uevent_and_the_leds)
{
	uevents::listen(true);
	// With no supply registered the system counts as supplied. This needs a start with none left
	// over from another test; a battery alone turns the answer to 0 below.
	KT_EXPECT_EQ(power_supply_is_system_supplied(), 1);
	make_battery();
	KT_ASSERT_EQ(power_supply_register(nullptr, &bat.psy), 0);
	// Registration itself queues a change, so the event is expected without a call to
	// power_supply_changed().
	flush_work(&bat.psy.changed_work);
	KT_EXPECT_STREQ(uevent_text(), "change@/devices/virtual/power_supply/BAT0|ACTION=change|"
				       "DEVPATH=/devices/virtual/power_supply/BAT0|SUBSYSTEM=power_supply|"
				       "POWER_SUPPLY_NAME=BAT0|POWER_SUPPLY_STATUS=Not charging|POWER_SUPPLY_PRESENT=1|"
				       "POWER_SUPPLY_CAPACITY=77|POWER_SUPPLY_CAPACITY_ALERT_MIN=5|"
				       "POWER_SUPPLY_MODEL_NAME=Q-42");
	KT_EXPECT_EQ(power_supply_is_system_supplied(), 0);

	make_mains(1);
	KT_ASSERT_EQ(power_supply_register(nullptr, &ac.psy), 0);
	flush_work(&ac.psy.changed_work);
	KT_EXPECT_EQ(bat.external_changes, 1);
	KT_EXPECT_STREQ(uevent_text(), "change@/devices/virtual/power_supply/AC|ACTION=change|"
				       "DEVPATH=/devices/virtual/power_supply/AC|SUBSYSTEM=power_supply|"
				       "POWER_SUPPLY_NAME=AC|POWER_SUPPLY_ONLINE=1");
	KT_EXPECT_EQ(power_supply_is_system_supplied(), 1);
	KT_EXPECT_EQ(power_supply_am_i_supplied(&bat.psy), 1);
	KT_EXPECT_EQ(power_supply_am_i_supplied(&ac.psy), 0);
	// Both queries ask the supply again through get_property, so the new value shows without a
	// change notification.
	ac.values[POWER_SUPPLY_PROP_ONLINE] = 0;
	KT_EXPECT_EQ(power_supply_am_i_supplied(&bat.psy), 0);
	KT_EXPECT_EQ(power_supply_is_system_supplied(), 0);
	KT_EXPECT_EQ(power_supply_set_battery_charged(&bat.psy), -EINVAL);

	/* LEDs on the triggers follow the battery's status and the mains' online state. */
	struct rec_led {
		led_classdev cdev;
	};
	static rec_led leds[3];
	const char *trigs[] = { "BAT0-charging", "BAT0-full", "AC-online" };
	for (int i = 0; i < 3; i++) {
		memset(&leds[i], 0, sizeof(leds[i]));
		// Registering the LED attaches it to the trigger of this name, so both supplies have to be
		// registered first.
		leds[i].cdev.default_trigger = trigs[i];
		// Stores the level the trigger asks for, so that the steps below can read it back from
		// cdev.brightness.
		leds[i].cdev.brightness_set = [](led_classdev *c, enum led_brightness b) { c->brightness = b; };
	}
	char names[3][16] = { "q-chg", "q-full", "q-ac" };
	for (int i = 0; i < 3; i++) {
		leds[i].cdev.name = names[i];
		KT_ASSERT_EQ(led_classdev_register(nullptr, &leds[i].cdev), 0);
	}
	// Each row gives the battery status and mains state, then the three expected levels. For
	// example, FULL with mains online leaves the charging LED at 0 and puts the full and mains
	// LEDs at 255.
	struct {
		int status, online;
		int charging, full, ac_led;
	} steps[] = {
		{ POWER_SUPPLY_STATUS_CHARGING, 1, 255, 0, 255 },
		{ POWER_SUPPLY_STATUS_FULL, 1, 0, 255, 255 },
		{ POWER_SUPPLY_STATUS_DISCHARGING, 0, 0, 0, 0 },
	};
	for (auto &s : steps) {
		bat.values[POWER_SUPPLY_PROP_STATUS] = s.status;
		ac.values[POWER_SUPPLY_PROP_ONLINE] = s.online;
		power_supply_changed(&bat.psy);
		power_supply_changed(&ac.psy);
		// Both works must finish before the levels are read, since the triggers are updated from
		// them.
		flush_work(&bat.psy.changed_work);
		flush_work(&ac.psy.changed_work);
		KT_EXPECT_EQ(leds[0].cdev.brightness, s.charging);
		KT_EXPECT_EQ(leds[1].cdev.brightness, s.full);
		KT_EXPECT_EQ(leds[2].cdev.brightness, s.ac_led);
	}
	// One notification from registering the mains plus one for each of the three steps. The
	// battery's own changes add nothing, as it feeds no supply.
	KT_EXPECT_EQ(bat.external_changes, 4);
	for (auto &l : leds)
		led_classdev_unregister(&l.cdev);
	power_supply_unregister(&ac.psy);
	power_supply_unregister(&bat.psy);
	KT_EXPECT_EQ(power_supply_is_system_supplied(), 1);
}

/* A lookup hands back the supply, not a reference on its device: nothing would ever drop one. */
KTEST(power_supply, get_by_name_keeps_a_reference_nothing_drops)
{
	make_battery();
	KT_ASSERT_EQ(power_supply_register(nullptr, &bat.psy), 0);
	// If a lookup took a reference, the three calls below would leave the count at refs + 3.
	// Callers therefore have nothing to put after a lookup.
	int refs = bat.psy.dev->kobj.kref;
	for (int i = 0; i < 3; i++)
		KT_EXPECT_EQ(power_supply_get_by_name("BAT0"), &bat.psy);
	KT_EXPECT_EQ(bat.psy.dev->kobj.kref, refs);
	power_supply_unregister(&bat.psy);
}

/* The supplies' drivers are all modules. */
KTEST(power_supply, the_class_calls_are_exported)
{
	// For power_supply_powers this export check is the only coverage here; the tests above do not
	// call it.
	static const offered_symbol calls[] = {
		OFFERED(power_supply_register),        OFFERED(power_supply_unregister),
		OFFERED(power_supply_changed),         OFFERED(power_supply_am_i_supplied),
		OFFERED(power_supply_is_system_supplied), OFFERED(power_supply_set_battery_charged),
		OFFERED(power_supply_get_by_name),     OFFERED(power_supply_powers),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
