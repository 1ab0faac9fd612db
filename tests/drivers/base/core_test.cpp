/*
 * The device core: add and delete with their sysfs nodes and uevents,
 * bus naming, a class device with "!" in its name, glue directories, the
 * unwinding of a failed add, the "uevent" file, and release.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/module.h>
#include <qarno/slab.h>
#include "fixture.h"
#include "tests/ktest/console_text.h"

namespace {

// Drives the device core through its own calls on short-lived devices, then checks sysfs names and
// links, uevent text, reference counts and release counts against exact values. Devices live in a
// qdev whose counter shows when release ran, or come from device_create and go through
// device_destroy. Uevent text is compared right after the call that sends it, with the listener
// switched on just around such calls. The bus core_bus and some class names serve more than one
// test, so a test must unregister them before it ends. The shutdown test is the exception: it
// leaves its devices registered and has its own suite.
bus_type core_bus = { .name = "qbus", .dev_name = "qd", .match = qbus_match };

/* The text of a device's "uevent" file. */
const char *read_uevent(device *dev)
{
	// Static because the pointer is returned; the next call overwrites the text, so compare it
	// before reading another device.
	static char page[4096];
	ssize_t n = dev->kobj.ktype->sysfs_ops->show(&dev->kobj, &uevent_attr.attr, page);
	// A negative result from show becomes an empty string instead of an index before the page.
	page[n < 0 ? 0 : n] = '\0';
	return page;
}

} // namespace

using sysfs_tree::exists;
using sysfs_tree::link;
using sysfs_tree::names;

KTEST(drivers_base_core, a_bus_device_is_named_linked_announced_and_removed_in_reverse)
{
	KT_ASSERT_EQ(bus_register(&core_bus), 0);
	qdev q;
	// With a null name the core builds one from the bus's dev_name and the id: "qd" and 3 give
	// "qd3".
	qdev_init(&q, &core_bus, 3, MKDEV(240, 7), nullptr);
	uevents::listen(true);
	KT_ASSERT_EQ(device_add(&q.dev), 0);
	KT_EXPECT_STREQ(dev_name(&q.dev), "qd3");
	KT_EXPECT_STREQ(uevent_text(), "add@/devices/qd3|ACTION=add|DEVPATH=/devices/qd3|SUBSYSTEM=qbus|"
				       "MAJOR=240|MINOR=7|DEVNAME=qd3");
	KT_EXPECT_STREQ(names("devices/qd3"), " dev subsystem uevent");
	KT_EXPECT_STREQ(link("dev/char/240:7"), "/devices/qd3");
	KT_EXPECT_STREQ(link("bus/qbus/devices/qd3"), "/devices/qd3");
	KT_EXPECT_STREQ(link("devices/qd3/subsystem"), "/bus/qbus");
	/* The bus list's node holds a reference of its own. */
	KT_EXPECT_EQ(q.dev.kobj.kref, 2);

	// Deletion drops the bus list's reference but not the one the caller got at initialization, so
	// releases stays 0 until the put_device below.
	device_del(&q.dev);
	KT_EXPECT_STREQ(uevent_text(), "remove@/devices/qd3|ACTION=remove|DEVPATH=/devices/qd3|SUBSYSTEM=qbus|"
				       "MAJOR=240|MINOR=7|DEVNAME=qd3");
	KT_EXPECT_FALSE(exists("dev/char/240:7"));
	KT_EXPECT_FALSE(exists("bus/qbus/devices/qd3"));
	KT_EXPECT_FALSE(exists("devices/qd3"));
	uevents::listen(false);
	KT_EXPECT_EQ(q.releases, 0);
	put_device(&q.dev);
	KT_EXPECT_EQ(q.releases, 1);

	/* Without a major number: no "dev" file, no link, no number variables. */
	qdev_init(&q, &core_bus, 4, MKDEV(0, 9), nullptr);
	// Copied before the add, so the later names() call cannot alter the text it is compared with.
	const char *char_links = names("dev/char");
	char before[512];
	strlcpy(before, char_links, sizeof(before));
	uevents::listen(true);
	KT_ASSERT_EQ(device_add(&q.dev), 0);
	KT_EXPECT_STREQ(uevent_text(), "add@/devices/qd4|ACTION=add|DEVPATH=/devices/qd4|SUBSYSTEM=qbus");
	KT_EXPECT_STREQ(names("devices/qd4"), " subsystem uevent");
	KT_EXPECT_STREQ(names("dev/char"), before);
	uevents::listen(false);
	device_unregister(&q.dev);
	// The count is 1 and not 2 although q was released once before: qdev_init starts it afresh.
	KT_EXPECT_EQ(q.releases, 1);
	bus_unregister(&core_bus);
}

KTEST(drivers_base_core, a_qtest_class_device_a_bang_b_is_a_slash_b_below_dev_and_virtual)
{
	device_class *cls = class_create(nullptr, "qtest");
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(cls));
	// This directory decides where the class's number links go, hence dev/char/240:1 below.
	KT_EXPECT_EQ(cls->dev_kobj, sysfs_dev_char_kobj);
	// Never given a value, as only its address matters: it must come back unchanged as the driver
	// data.
	int data;
	uevents::listen(true);
	// Without a parent the device lands under devices/virtual, in a directory named after the
	// class. The "!" stays in the kobject's name and in sysfs paths; just DEVNAME turns it into
	// "/".
	device *dev = device_create(cls, nullptr, MKDEV(240, 1), &data, "a!b");
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(dev));
	KT_EXPECT_STREQ(kobject_name(&dev->kobj), "a!b");
	KT_EXPECT_EQ(dev_get_drvdata(dev), (void *)&data);
	KT_EXPECT_STREQ(uevent_text(), "add@/devices/virtual/qtest/a!b|ACTION=add|DEVPATH=/devices/virtual/qtest/a!b|"
				       "SUBSYSTEM=qtest|MAJOR=240|MINOR=1|DEVNAME=a/b");
	KT_EXPECT_STREQ(names("devices/virtual/qtest"), " a!b");
	KT_EXPECT_STREQ(names("devices/virtual/qtest/a!b"), " dev subsystem uevent");
	KT_EXPECT_STREQ(link("dev/char/240:1"), "/devices/virtual/qtest/a!b");
	KT_EXPECT_STREQ(link("devices/virtual/qtest/a!b/subsystem"), "/class/qtest");
	KT_EXPECT_STREQ(link("class/qtest/a!b"), "/devices/virtual/qtest/a!b");
	// The file holds the device's own variables alone; ACTION, DEVPATH and SUBSYSTEM appear only
	// in a sent event.
	KT_EXPECT_STREQ(read_uevent(dev), "MAJOR=240\nMINOR=1\nDEVNAME=a/b\n");
	// The path is allocated for the caller, who must free it.
	char *path = kobject_get_path(&dev->kobj, GFP_KERNEL);
	KT_EXPECT_STREQ(path, "/devices/virtual/qtest/a!b");
	kfree(path);

	/* A number no device of the class has: nothing happens. */
	int sent = uevents::received();
	device_destroy(cls, MKDEV(240, 2));
	KT_EXPECT_EQ(uevents::received(), sent);
	// The device is looked up by class and number, and this drops the last reference, so dev must
	// not be used from here on.
	device_destroy(cls, MKDEV(240, 1));
	KT_EXPECT_STREQ(uevent_text(), "remove@/devices/virtual/qtest/a!b|ACTION=remove|"
				       "DEVPATH=/devices/virtual/qtest/a!b|SUBSYSTEM=qtest|MAJOR=240|MINOR=1|DEVNAME=a/b");
	KT_EXPECT_FALSE(exists("dev/char/240:1"));
	KT_EXPECT_FALSE(exists("class/qtest/a!b"));
	KT_EXPECT_FALSE(exists("devices/virtual/qtest/a!b"));
	uevents::listen(false);
	class_destroy(cls);
}

KTEST(drivers_base_core, class_devices_under_one_plain_parent_share_a_glue_directory_until_the_last_goes)
{
	device_class *cls = class_create(nullptr, "qglue");
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(cls));
	qdev parent;
	qdev_init(&parent, nullptr, 0, 0, "qparent");
	KT_ASSERT_EQ(device_add(&parent.dev), 0);
	device *a = device_create(cls, &parent.dev, MKDEV(241, 0), nullptr, "ga");
	device *b = device_create(cls, &parent.dev, MKDEV(241, 1), nullptr, "gb");
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(a));
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(b));
	// The kobject's parent is the shared qglue directory, not qparent itself; the device's own
	// parent remains qparent, as the "device" link shows below.
	KT_EXPECT_EQ(a->kobj.parent, b->kobj.parent);
	char *path = kobject_get_path(&b->kobj, GFP_KERNEL);
	KT_EXPECT_STREQ(path, "/devices/qparent/qglue/gb");
	kfree(path);
	/* One glue directory, and each device links to its parent. */
	KT_EXPECT_STREQ(names("devices/qparent"), " qglue uevent");
	KT_EXPECT_STREQ(names("devices/qparent/qglue"), " ga gb");
	KT_EXPECT_STREQ(link("devices/qparent/qglue/gb/device"), "/devices/qparent");

	// Removing ga leaves the directory in place because gb still stands in it; it goes with gb,
	// and qparent is back to its lone uevent file.
	device_destroy(cls, MKDEV(241, 0));
	KT_EXPECT_STREQ(names("devices/qparent/qglue"), " gb");
	device_destroy(cls, MKDEV(241, 1));
	KT_EXPECT_STREQ(names("devices/qparent"), " uevent");
	device_unregister(&parent.dev);
	class_destroy(cls);
}

KTEST(drivers_base_core, a_failed_add_unwinds_its_steps_and_leaves_the_parent_unreferenced)
{
	kt_expect_warning("sysfs_add_one");
	KT_ASSERT_EQ(bus_register(&core_bus), 0);
	qdev parent, q;
	qdev_init(&parent, nullptr, 0, 0, "qpar");
	KT_ASSERT_EQ(device_add(&parent.dev), 0);
	// Taken once the parent is added, so that each failed child can be checked to have given back
	// whatever it took.
	int parent_refs = parent.dev.kobj.kref;

	/* Each step meets a name already taken; what another made stays. */
	static attribute dev_clash = { .name = "dev", .mode = 0444 };
	static attribute *clash_attrs[] = { &dev_clash, nullptr };
	// A null group name puts the attributes straight into the device's directory, where "dev"
	// collides with the core's own file of that name.
	static const attribute_group clash_group = { .name = nullptr, .is_visible = nullptr, .attrs = clash_attrs };
	static const attribute_group *clash_groups[] = { &clash_group, nullptr };
	/* A file where the bus's "subsystem" link goes: the bus's own link is made and taken back. */
	static attribute subsystem_clash = { .name = "subsystem", .mode = 0444 };
	static attribute *subsystem_attrs[] = { &subsystem_clash, nullptr };
	static const attribute_group subsystem_group = { .name = nullptr, .is_visible = nullptr, .attrs = subsystem_attrs };
	static const attribute_group *subsystem_groups[] = { &subsystem_group, nullptr };
	const struct {
		const attribute_group **groups;
		kobject *taken_in;    /* where a link "taken" to the parent is made first */
		// The full path from the sysfs root. Its last part is also the link's name:
		// "dev/char/240:9" yields "240:9".
		const char *taken;
	} cases[] = {
		{ clash_groups, nullptr, nullptr },
		{ nullptr, sysfs_dev_char_kobj, "dev/char/240:9" },
		{ nullptr, &core_bus.p->devices_kset->kobj, "bus/qbus/devices/qf" },
		{ subsystem_groups, nullptr, nullptr },
	};
	// Each round takes one name in advance, or brings a group that will collide, then expects
	// -EEXIST and a tree as it was before the add. The number 240:9 and the name "qf" must agree
	// with the paths in the table, or nothing would collide.
	for (const auto &c : cases) {
		qdev_init(&q, &core_bus, 0, MKDEV(240, 9), "qf");
		q.dev.parent = &parent.dev;
		q.dev.groups = c.groups;
		if (c.taken_in)
			KT_ASSERT_EQ(sysfs_create_link(c.taken_in, &parent.dev.kobj, strrchr(c.taken, '/') + 1), 0);
		uevents::listen(true);
		int sent = uevents::received();
		KT_EXPECT_EQ(device_add(&q.dev), -EEXIST);
		uevents::listen(false);
		KT_EXPECT_STREQ(names("devices/qpar"), " uevent");
		static const char *const links[] = { "dev/char/240:9", "bus/qbus/devices/qf" };
		// A link taken beforehand must still point to the parent, which shows that the unwinding
		// did not remove another's link. With "dev/char/240:9" taken, that one reads
		// "/devices/qpar" and the bus link reads "". In the first and last cases both read "".
		for (const char *made : links)
			KT_EXPECT_STREQ(link(made), c.taken && !strcmp(c.taken, made) ? "/devices/qpar" : "");
		if (c.taken_in)
			sysfs_remove_link(c.taken_in, strrchr(c.taken, '/') + 1);
		/* The add event was never sent, but the remove is. */
		KT_EXPECT_EQ(uevents::received(), sent + 1);
		// The private record is gone and one reference is left, the caller's. A failed add does
		// not consume it, so the put below is what runs release.
		KT_EXPECT_NULL(q.dev.p);
		KT_EXPECT_EQ(parent.dev.kobj.kref, parent_refs);
		KT_EXPECT_EQ(q.dev.kobj.kref, 1);
		put_device(&q.dev);
		KT_EXPECT_EQ(q.releases, 1);
	}

	/* No name at all: -EINVAL before anything is made. */
	qdev_init(&q, nullptr, 0, 0, nullptr);
	// There is no bus either, so no name can be built from the id.
	KT_EXPECT_EQ(device_add(&q.dev), -EINVAL);
	KT_EXPECT_STREQ(names("devices/qpar"), " uevent");
	KT_EXPECT_NULL(q.dev.p);
	put_device(&q.dev);
	device_unregister(&parent.dev);
	bus_unregister(&core_bus);
}

KTEST(drivers_base_core, the_uevent_file_sends_known_actions_and_logs_others_and_takes_the_count)
{
	device_class *cls = class_create(nullptr, "qtest");
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(cls));
	device *dev = device_create(cls, nullptr, MKDEV(240, 3), nullptr, "qu");
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(dev));
	const sysfs_ops *ops = dev->kobj.ktype->sysfs_ops;
	uevents::listen(true);
	// The trailing newline, as echo writes it, does not spoil the match, and it is included in the
	// returned count of 7.
	KT_EXPECT_EQ(ops->store(&dev->kobj, &uevent_attr.attr, "change\n", 7), 7);
	KT_EXPECT_STREQ(uevent_text(), "change@/devices/virtual/qtest/qu|ACTION=change|"
				       "DEVPATH=/devices/virtual/qtest/qu|SUBSYSTEM=qtest|MAJOR=240|MINOR=3|DEVNAME=qu");
	int sent = uevents::received();
	size_t mark = log_mark();
	// An unknown action still reports all 5 bytes as taken, so the writer sees success; the log
	// line alone tells of the refusal.
	KT_EXPECT_EQ(ops->store(&dev->kobj, &uevent_attr.attr, "bogus", 5), 5);
	KT_EXPECT_EQ(uevents::received(), sent);
	KT_EXPECT_STREQ(console_since(mark), "qtest qu: uevent: unknown action-string\n");
	uevents::listen(false);
	device_destroy(cls, MKDEV(240, 3));
	class_destroy(cls);
}

namespace {

// Claims 5000 bytes, more than the 4096 of a page, but writes just one, so the buffer is not
// overrun.
ssize_t overlong_show(device *, device_attribute *, char *buf)
{
	buf[0] = 'x';
	return 5000;
}

device_attribute overlong_attr = __ATTR(overlong, 0444, overlong_show, nullptr);
// Has neither routine, so it serves for the missing show as well as the missing store.
device_attribute storeless_attr = __ATTR(storeless, 0444, nullptr, nullptr);

} // namespace

KTEST(drivers_base_core, attribute_dispatch_reports_a_bad_count_and_missing_routines)
{
	qdev q;
	qdev_init(&q, nullptr, 0, 0, "qattr");
	KT_ASSERT_EQ(device_add(&q.dev), 0);
	const sysfs_ops *ops = q.dev.kobj.ktype->sysfs_ops;
	static char page[4096];
	size_t mark = log_mark();
	// The bad count is logged but handed on unaltered; the dispatcher does not clamp it or turn it
	// into an error.
	KT_EXPECT_EQ(ops->show(&q.dev.kobj, &overlong_attr.attr, page), 5000);
	char want[128];
	// Formatted with the same %pF, so the expected text follows however the function's symbol is
	// printed.
	snprintf(want, sizeof(want), "dev_attr_show: %pF returned bad count\n", reinterpret_cast<void *>(overlong_show));
	KT_EXPECT_STREQ(console_since(mark), want);
	KT_EXPECT_EQ(ops->show(&q.dev.kobj, &storeless_attr.attr, page), -EIO);
	KT_EXPECT_EQ(ops->store(&q.dev.kobj, &storeless_attr.attr, "1", 1), -EIO);
	device_unregister(&q.dev);
}

KTEST(drivers_base_core, a_device_without_a_release_warns_and_is_not_freed)
{
	kt_expect_warning("device_release");
	// Zeroed memory leaves release null, along with the type and class that could supply one. A
	// qdev would not do, since it brings its own release.
	device *dev = static_cast<device *>(kmalloc(sizeof(device), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(dev);
	device_initialize(dev);
	dev_set_name(dev, "qleak");
	size_t mark = log_mark();
	put_device(dev);
	KT_EXPECT_TRUE(logged_since(mark, "Device 'qleak' does not have a release() function, it is broken and must be fixed.\n"));
	// The put dropped the last reference but could only warn, so the memory is still the test's to
	// free.
	kfree(dev);
}

KTEST(drivers_base_core, children_and_root_devices_and_the_child_walk)
{
	device *root = root_device_register("qroot");
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(root));
	qdev kids[3];
	static const char *const names[] = { "k0", "k1", "k2" };
	for (int i = 0; i < 3; i++) {
		qdev_init(&kids[i], nullptr, i, 0, names[i]);
		kids[i].dev.parent = root;
		KT_ASSERT_EQ(device_add(&kids[i].dev), 0);
	}
	char *path = kobject_get_path(&kids[2].dev.kobj, GFP_KERNEL);
	KT_EXPECT_STREQ(path, "/devices/qroot/k2");
	kfree(path);
	struct walk {
		// Counts each visit and stops the walk with a nonzero value. For k0 it returns 0, for k1
		// it returns 7, so k2 is not visited: the walk yields 7 and the count is 2.
		static int stop_at_k1(device *dev, void *data)
		{
			(*static_cast<int *>(data))++;
			return !strcmp(dev_name(dev), "k1") ? 7 : 0;
		}
		static int is_k2(device *dev, void *) { return !strcmp(dev_name(dev), "k2"); }
	};
	int visited = 0;
	KT_EXPECT_EQ(device_for_each_child(root, &visited, walk::stop_at_k1), 7);
	KT_EXPECT_EQ(visited, 2);
	int refs = kids[2].dev.kobj.kref;
	// The device found comes with an extra reference, which the caller must put; otherwise
	// unregistering k2 would not release it.
	device *found = device_find_child(root, nullptr, walk::is_k2);
	KT_EXPECT_EQ(found, &kids[2].dev);
	KT_EXPECT_EQ(kids[2].dev.kobj.kref, refs + 1);
	put_device(found);
	for (auto &k : kids)
		device_unregister(&k.dev);
	root_device_unregister(root);
}

KTEST(drivers_base_core, a_root_device_of_a_module_links_to_the_modules_directory)
{
	struct noop {
		// Does nothing because the kobject is embedded in mod, which the test frees itself.
		static void release(kobject *) {}
	};
	static kobj_type mod_ktype = { .release = noop::release };
	auto *mod = static_cast<module *>(kmalloc(sizeof(module), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(mod);
	// Set before the add: with no parent given, the kset supplies the directory, which makes the
	// path /module/qrootmod.
	mod->mkobj.kobj.kset = module_kset;
	KT_ASSERT_EQ(kobject_init_and_add(&mod->mkobj.kobj, &mod_ktype, nullptr, "qrootmod"), 0);

	device *root = __root_device_register("qmodroot", mod);
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(root));
	KT_EXPECT_STREQ(link("devices/qmodroot/module"), "/module/qrootmod");
	root_device_unregister(root);
	KT_EXPECT_FALSE(exists("devices/qmodroot"));

	/* Without an owner there is no link. */
	root = __root_device_register("qplainroot", nullptr);
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(root));
	KT_EXPECT_FALSE(exists("devices/qplainroot/module"));
	root_device_unregister(root);

	// Comes after the root device is gone, as its "module" link pointed at this kobject, and
	// before the memory that holds it is freed.
	kobject_put(&mod->mkobj.kobj);
	kfree(mod);
}

namespace {

char shut[8];
// Skips the first letter of the name, so "sc" adds "c"; three devices fill 3 of the 8 bytes of
// shut.
void note_shutdown(device *dev) { strlcat(shut, dev_name(dev) + 1, sizeof(shut)); }
bus_type shutdown_bus = { .name = "qsbus", .shutdown = note_shutdown };

} // namespace

/* A suite of its own: shutting down takes every device off the devices' list. */
KTEST(drivers_base_shutdown, devices_shut_down_newest_first_so_later_children_before_parents)
{
	KT_ASSERT_EQ(bus_register(&shutdown_bus), 0);
	qdev a, b, c;
	qdev_init(&a, &shutdown_bus, 0, 0, "sa");
	qdev_init(&b, &shutdown_bus, 0, 0, "sb");
	qdev_init(&c, &shutdown_bus, 0, 0, "sc");
	b.dev.parent = &a.dev;
	KT_ASSERT_EQ(device_add(&a.dev), 0);
	KT_ASSERT_EQ(device_add(&b.dev), 0);
	KT_ASSERT_EQ(device_add(&c.dev), 0);
	shut[0] = '\0';
	device_shutdown();
	// The devices were added as a, b, c and are shut down in reverse, so b goes before its parent
	// a.
	KT_EXPECT_STREQ(shut, "cba");
	KT_EXPECT_TRUE(list_empty(&devices_kset->list));
	// Shutdown takes the devices off the list without running release, since the references from
	// initialization are still held.
	KT_EXPECT_EQ(a.releases + b.releases + c.releases, 0);
}
