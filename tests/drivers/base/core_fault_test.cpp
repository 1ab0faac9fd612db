/*
 * Registering a device while each of its allocations fails in turn: the
 * caller's put_device after a failure must leave nothing behind, no
 * object, no sysfs node, no devtmpfs node, no reference on the parent.
 * Hosted only: the wrapped allocators fail a chosen allocation and count
 * the objects held.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/vmalloc.h>
#include "fixture.h"
#include "sim/sim.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/console_text.h"

using namespace allocfault;
using sysfs_tree::names;

namespace {

bus_type fault_bus = { .name = "qfbus", .dev_name = "qf" };

ssize_t show_nothing(device *, device_attribute *, char *) { return 0; }
device_attribute class_attrs[] = { __ATTR(qcattr, 0444, show_nothing, nullptr), __ATTR_NULL };
device_class fault_class = { .name = "qfcls", .dev_attrs = class_attrs };
device_class parent_class = { .name = "qfpcls" };

device_attribute type_attr = __ATTR(qtattr, 0444, show_nothing, nullptr);
attribute *type_attrs[] = { &type_attr.attr, nullptr };
const attribute_group type_group = { .name = nullptr, .is_visible = nullptr, .attrs = type_attrs };
const attribute_group *type_groups[] = { &type_group, nullptr };
const device_type fault_type = { .name = "qftype", .groups = type_groups };

/* A named group: a directory of its own inside the device's. */
device_attribute group_attr = __ATTR(qgattr, 0444, show_nothing, nullptr);
attribute *group_attrs[] = { &group_attr.attr, nullptr };
const attribute_group dev_group = { .name = "qgroup", .is_visible = nullptr, .attrs = group_attrs };
const attribute_group *dev_groups[] = { &dev_group, nullptr };

/* Where the devices of these shapes put nodes: the glue directories stand in the first three. */
const char *const watched_dirs[] = {
	"devices", "devices/qfpar", "devices/virtual", "devices/virtual/qfpcls/qfcpar",
	"dev/char", "class/qfcls", "bus/qfbus/devices",
};
constexpr int WATCHED = sizeof(watched_dirs) / sizeof(watched_dirs[0]);

struct tree_snapshot {
	char text[WATCHED][512];
	void take()
	{
		for (int i = 0; i < WATCHED; i++)
			strlcpy(text[i], names(watched_dirs[i]), sizeof(text[i]));
	}
	void expect_unchanged(const char *shape, int n)
	{
		for (int i = 0; i < WATCHED; i++)
			if (strcmp(names(watched_dirs[i]), text[i])) {
				printk(KERN_ERR "%s, allocation %d: /sys/%s\n", shape, n, watched_dirs[i]);
				KT_EXPECT_STREQ(names(watched_dirs[i]), text[i]);
			}
	}
};

/* No node of that name in devtmpfs: one can be made again. */
void expect_no_node(const device *dev, const char *name)
{
	device probe = {};
	probe.cls = dev->cls;
	probe.devt = dev->devt;
	probe.init_name = name;
	KT_EXPECT_EQ(devtmpfs_create_node(&probe), 0);
	devtmpfs_delete_node(&probe);
}

/*
 * Every shape of device registered with each allocation failing in turn;
 * a failed one is undone by the caller's put, after device_del with
 * del_first (callers that unregister whatever they registered).
 */
void sweep_registrations(bool del_first)
{
	KT_ASSERT_EQ(bus_register(&fault_bus), 0);
	KT_ASSERT_EQ(class_register(&fault_class), 0);
	KT_ASSERT_EQ(class_register(&parent_class), 0);
	qdev parent, class_parent;
	qdev_init(&parent, nullptr, 0, 0, "qfpar");
	KT_ASSERT_EQ(device_add(&parent.dev), 0);
	/* A parent with a class of its own holds its children's directories itself. */
	qdev_init(&class_parent, nullptr, 0, 0, "qfcpar");
	class_parent.dev.cls = &parent_class;
	KT_ASSERT_EQ(device_add(&class_parent.dev), 0);

	const struct {
		const char *shape;
		const char *init_name; /* null: the bus names it */
		const char *node;      /* its name in devtmpfs */
		const char *path;      /* where a registration that succeeds puts it */
		bus_type *bus;
		device_class *cls;
		device *parent;
		const device_type *type;
		const attribute_group **groups;
	} shapes[] = {
		{ "bus device", nullptr, "qf5", "/devices/qfpar/qf5", &fault_bus, nullptr, &parent.dev, nullptr,
		  dev_groups },
		{ "class device in a glue directory", "qfg", "qfg", "/devices/qfpar/qfcls/qfg", nullptr, &fault_class,
		  &parent.dev, &fault_type, dev_groups },
		{ "class device without a parent", "qfv", "qfv", "/devices/virtual/qfcls/qfv", nullptr, &fault_class,
		  nullptr, nullptr, nullptr },
		{ "class device under a class device", "qfc", "qfc", "/devices/virtual/qfpcls/qfcpar/qfc", nullptr,
		  &fault_class, &class_parent.dev, nullptr, nullptr },
	};
	for (const auto &s : shapes) {
		tree_snapshot before;
		before.take();
		int parent_refs = parent.dev.kobj.kref, class_parent_refs = class_parent.dev.kobj.kref;
		int n = 1, ret = -1, failures = 0;
		bool named = false;
		for (; n < 300; n++) {
			qdev q;
			memset(&q, 0, sizeof(q));
			q.dev.init_name = s.init_name;
			q.dev.id = 5;
			q.dev.devt = MKDEV(240, 30);
			q.dev.bus = s.bus;
			q.dev.cls = s.cls;
			q.dev.parent = s.parent;
			q.dev.type = s.type;
			q.dev.groups = s.groups;
			q.dev.release = qdev_release;
			vm_unmap_aliases();
			int objects = live_objects;

			allocations = 0;
			fail_at = n;
			ret = device_register(&q.dev);
			fail_at = 0;
			/* Naming comes first: once a failure spared the name, every later one does. */
			if (named && !kobject_name(&q.dev.kobj))
				printk(KERN_ERR "%s, allocation %d: the name is gone\n", s.shape, n);
			KT_EXPECT_TRUE(!named || kobject_name(&q.dev.kobj));
			named = kobject_name(&q.dev.kobj);
			if (ret) {
				failures++;
				KT_EXPECT_EQ(ret, -ENOMEM);
				KT_EXPECT_NULL(q.dev.p);
				KT_EXPECT_EQ(q.dev.kobj.kref, 1);
				if (del_first)
					device_del(&q.dev);
				put_device(&q.dev);
			} else {
				/* A glue directory that could not be made is a failure, not a place elsewhere. */
				char *path = kobject_get_path(&q.dev.kobj, GFP_KERNEL);
				if (!path || strcmp(path, s.path))
					printk(KERN_ERR "%s, allocation %d: added at %s\n", s.shape, n, path);
				KT_EXPECT_STREQ(path, s.path);
				kfree(path);
				device_unregister(&q.dev);
			}
			KT_EXPECT_EQ(q.releases, 1);
			/*
			 * Counted after failures only: a failure inside kdevtmpfs, whose
			 * result registration ignores, can leave that thread's caches
			 * an object shorter.
			 */
			vm_unmap_aliases();
			if (ret && live_objects != objects) {
				printk(KERN_ERR "%s, allocation %d: objects left\n", s.shape, n);
				KT_EXPECT_EQ(live_objects, objects);
			}
			KT_EXPECT_EQ(parent.dev.kobj.kref, parent_refs);
			KT_EXPECT_EQ(class_parent.dev.kobj.kref, class_parent_refs);
			before.expect_unchanged(s.shape, n);
			expect_no_node(&q.dev, s.node);
			if (allocations < n)
				break;
		}
		/* The sweep ran past the last allocation, and some of them failed the registration. */
		KT_EXPECT_EQ(ret, 0);
		KT_EXPECT_LT(n, 300);
		KT_EXPECT_GT(failures, 3);
	}
	device_unregister(&class_parent.dev);
	device_unregister(&parent.dev);
	class_unregister(&parent_class);
	class_unregister(&fault_class);
	bus_unregister(&fault_bus);
}

} // namespace

KTEST(drivers_base_core_fault, each_failed_allocation_of_a_registration_is_undone_by_the_callers_put)
{
	kt_expect_warning("kobject_add_internal");
	sweep_registrations(false);
}

/* A failed add left nothing to delete: device_del finds no private record, parent reference or sysfs node to undo. */
KTEST(drivers_base_core_fault, a_device_whose_add_failed_can_be_deleted_before_its_put)
{
	kt_expect_warning("kobject_add_internal");
	sweep_registrations(true);
}

/*
 * A class device moved to another plain parent while each allocation fails
 * in turn, alone or with every one after it (then even the way back
 * fails): the device stands where its parent says, that parent holds what
 * it held for it before, the other holds nothing, and its destruction
 * leaves nothing behind.
 */
KTEST(drivers_base_core_fault, a_failed_move_leaves_the_device_whole_under_one_parent)
{
	kt_expect_warning("kobject_add_internal");
	device_class *cls = class_create(nullptr, "qfmove");
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(cls));
	qdev p1, p2;
	qdev_init(&p1, nullptr, 0, 0, "qfm1");
	qdev_init(&p2, nullptr, 0, 0, "qfm2");
	KT_ASSERT_EQ(device_add(&p1.dev), 0);
	KT_ASSERT_EQ(device_add(&p2.dev), 0);
	const int p1_base = p1.dev.kobj.kref, p2_base = p2.dev.kobj.kref;
	static const int runs[] = { 1, 1000 };
	for (int run : runs) {
		int n = 1, failures = 0;
		for (; n < 300; n++) {
			vm_unmap_aliases();
			int objects = live_objects;
			device *dev = device_create(cls, &p1.dev, MKDEV(246, 0), nullptr, "mv");
			KT_ASSERT_FALSE(IS_ERR_OR_NULL(dev));
			const int held = p1.dev.kobj.kref - p1_base;

			allocations = 0;
			size_t mark = log_mark();
			fail_run = run;
			fail_at = n;
			int ret = device_move(dev, &p2.dev, 0);
			fail_at = 0;
			fail_run = 0;
			/* Nothing of its own in the log: the error is the caller's to report. */
			KT_EXPECT_FALSE(logged_since(mark, "device_move"));
			if (ret) {
				failures++;
				KT_EXPECT_EQ(ret, -ENOMEM);
			}
			bool moved = dev->parent == &p2.dev;
			KT_EXPECT_TRUE(moved || dev->parent == &p1.dev);
			/* A single failure is always undone. */
			KT_EXPECT_TRUE(!ret || !moved || run > 1);
			char *path = kobject_get_path(&dev->kobj, GFP_KERNEL);
			const char *want = moved ? "/devices/qfm2/qfmove/mv" : "/devices/qfm1/qfmove/mv";
			if (!path || strcmp(path, want))
				printk(KERN_ERR "run %d, allocation %d: at %s\n", run, n, path);
			KT_EXPECT_STREQ(path, want);
			kfree(path);
			if (p1.dev.kobj.kref != p1_base + (moved ? 0 : held) ||
			    p2.dev.kobj.kref != p2_base + (moved ? held : 0))
				printk(KERN_ERR "run %d, allocation %d: parent references %d and %d\n", run, n,
				       p1.dev.kobj.kref - p1_base, p2.dev.kobj.kref - p2_base);
			KT_EXPECT_EQ(p1.dev.kobj.kref, p1_base + (moved ? 0 : held));
			KT_EXPECT_EQ(p2.dev.kobj.kref, p2_base + (moved ? held : 0));

			device_destroy(cls, MKDEV(246, 0));
			KT_EXPECT_EQ(p1.dev.kobj.kref, p1_base);
			KT_EXPECT_EQ(p2.dev.kobj.kref, p2_base);
			KT_EXPECT_STREQ(names("devices/qfm1"), " uevent");
			KT_EXPECT_STREQ(names("devices/qfm2"), " uevent");
			vm_unmap_aliases();
			if (ret && live_objects != objects) {
				printk(KERN_ERR "run %d, allocation %d: objects left\n", run, n);
				KT_EXPECT_EQ(live_objects, objects);
			}
			if (allocations < n)
				break;
		}
		KT_EXPECT_LT(n, 300);
		KT_EXPECT_GT(failures, 2);
	}
	device_unregister(&p1.dev);
	device_unregister(&p2.dev);
	class_destroy(cls);
}
