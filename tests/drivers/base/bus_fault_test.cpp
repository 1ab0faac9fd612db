/*
 * Registering a bus, a system bus and a driver while each allocation
 * fails in turn: a failure is -ENOMEM with nothing left behind (no
 * directory, no private record, no object, no bus reference); a driver
 * that registers without one of its optional files says which. Hosted
 * only: the wrapped allocators fail a chosen allocation and count the
 * objects held.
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
using sysfs_tree::exists;
using sysfs_tree::names;

namespace {

ssize_t show_nothing(bus_type *, char *) { return 0; }
bus_attribute fbus_attrs[] = { { { "qfb1", 0444 }, show_nothing, nullptr }, { { "qfb2", 0444 }, show_nothing, nullptr },
			       { { nullptr, 0 }, nullptr, nullptr } };

ssize_t drv_show_nothing(device_driver *, char *) { return 0; }
driver_attribute fdrv_attrs[] = { { { "qfd1", 0444 }, drv_show_nothing, nullptr }, { { nullptr, 0 }, nullptr, nullptr } };

/* An allocation sweep: fn(n) runs with the nth allocation failing and says whether it reached it. */
template <typename F> int sweep(const char *what, F fn)
{
	int n = 1, failures = 0;
	for (; n < 300; n++) {
		vm_unmap_aliases();
		int objects = live_objects;
		allocations = 0;
		fail_at = n;
		int ret = fn(n);
		fail_at = 0;
		bool reached = allocations >= n;
		if (ret) {
			failures++;
			KT_EXPECT_EQ(ret, -ENOMEM);
			vm_unmap_aliases();
			if (live_objects != objects) {
				printk(KERN_ERR "%s, allocation %d: %d objects left\n", what, n, live_objects - objects);
				KT_EXPECT_EQ(live_objects, objects);
			}
		}
		if (!reached)
			break;
	}
	KT_EXPECT_LT(n, 300);
	return failures;
}

} // namespace

KTEST(drivers_base_bus_fault, a_bus_whose_registration_fails_leaves_nothing)
{
	kt_expect_warning("kobject_add_internal");
	const char *before = names("bus");
	char bus_dir[512];
	strlcpy(bus_dir, before, sizeof(bus_dir));
	bus_type bus = { .name = "qfb", .bus_attrs = fbus_attrs };
	int failures = sweep("bus", [&](int n) {
		int ret = bus_register(&bus);
		if (ret) {
			KT_EXPECT_NULL(bus.p);
			if (strcmp(names("bus"), bus_dir))
				printk(KERN_ERR "bus, allocation %d: /sys/bus is%s\n", n, names("bus"));
			KT_EXPECT_STREQ(names("bus"), bus_dir);
			return ret;
		}
		KT_EXPECT_STREQ(names("bus/qfb"), " devices drivers drivers_autoprobe drivers_probe qfb1 qfb2 uevent");
		bus_unregister(&bus);
		return 0;
	});
	KT_EXPECT_GT(failures, 5);
}

KTEST(drivers_base_bus_fault, a_system_bus_whose_registration_fails_leaves_nothing)
{
	kt_expect_warning("kobject_add_internal");
	char system_dir[512], bus_dir[512];
	strlcpy(system_dir, names("devices/system"), sizeof(system_dir));
	strlcpy(bus_dir, names("bus"), sizeof(bus_dir));
	bus_type bus = { .name = "qfs" };
	int failures = sweep("system bus", [&](int n) {
		int ret = subsys_system_register(&bus, nullptr);
		if (ret) {
			KT_EXPECT_NULL(bus.p);
			bool left = strcmp(names("devices/system"), system_dir) || strcmp(names("bus"), bus_dir);
			if (left)
				printk(KERN_ERR "system bus, allocation %d: left in sysfs\n", n);
			KT_EXPECT_FALSE(left);
			KT_EXPECT_NULL(bus.dev_root);
			return ret;
		}
		KT_EXPECT_TRUE(exists("devices/system/qfs"));
		/* No root left behind for a later failed registration to unregister again. */
		bus_unregister(&bus);
		KT_EXPECT_NULL(bus.dev_root);
		bus.dev_root = nullptr;
		return 0;
	});
	KT_EXPECT_GT(failures, 5);
}

/*
 * A driver with bus attributes, groups and a device to bind. A failure
 * leaves the device unbound and the bus as it was; a registration that
 * lost an optional file logs which, and keeps the others.
 */
KTEST(drivers_base_bus_fault, a_driver_whose_registration_fails_leaves_nothing)
{
	kt_expect_warning("kobject_add_internal");
	bus_type bus = { .name = "qfd", .drv_attrs = fdrv_attrs, .match = qbus_match };
	KT_ASSERT_EQ(bus_register(&bus), 0);
	qdev q;
	qdev_init(&q, &bus, 0, 0, "qfda");
	KT_ASSERT_EQ(device_add(&q.dev), 0);
	static attribute grp_attr = { "qfg", 0444 };
	static attribute *grp_attrs[] = { &grp_attr, nullptr };
	static const attribute_group grp = { .name = nullptr, .is_visible = nullptr, .attrs = grp_attrs };
	static const attribute_group *groups[] = { &grp, nullptr };
	const int bus_refs = bus.p->subsys.kobj.kref, dev_refs = q.dev.kobj.kref;
	int optional_lost = 0, unbound = 0;
	int failures = sweep("driver", [&](int n) {
		device_driver drv = { .name = "qfd", .bus = &bus, .groups = groups };
		size_t mark = log_mark();
		int ret = driver_register(&drv);
		if (ret) {
			KT_EXPECT_NULL(drv.p);
			KT_EXPECT_NULL(q.dev.driver);
			KT_EXPECT_STREQ(names("bus/qfd/drivers"), "");
			KT_EXPECT_FALSE(exists("devices/qfda/driver"));
			KT_EXPECT_EQ(bus.p->subsys.kobj.kref, bus_refs);
			KT_EXPECT_EQ(q.dev.kobj.kref, dev_refs);
			return ret;
		}
		/* Each file the driver lacks is named in the log, the rest stand. */
		static const struct {
			const char *file;
			const char *message;
		} optional[] = {
			{ "bus/qfd/drivers/qfd/uevent", "bus_add_driver: uevent attr (qfd) failed\n" },
			{ "bus/qfd/drivers/qfd/qfd1", "bus_add_driver: driver_add_attrs(qfd) failed\n" },
			{ "bus/qfd/drivers/qfd/bind", "bus_add_driver: add_bind_files(qfd) failed\n" },
		};
		for (const auto &o : optional) {
			if (exists(o.file))
				continue;
			optional_lost++;
			if (!logged_since(mark, o.message))
				printk(KERN_ERR "driver, allocation %d: no %s\n", n, o.file);
			KT_EXPECT_TRUE(logged_since(mark, o.message));
		}
		KT_EXPECT_TRUE(exists("bus/qfd/drivers/qfd/qfg"));
		/* Without a probe of its own, only its links can keep the device from binding. */
		if (!q.dev.driver) {
			unbound++;
			KT_EXPECT_TRUE(logged_since(mark, "really_probe: driver_sysfs_add(qfda) failed\n"));
			KT_EXPECT_FALSE(exists("bus/qfd/drivers/qfd/qfda"));
			KT_EXPECT_FALSE(exists("devices/qfda/driver"));
		}
		driver_unregister(&drv);
		KT_EXPECT_NULL(q.dev.driver);
		return 0;
	});
	KT_EXPECT_GT(failures, 3);
	KT_EXPECT_GT(optional_lost, 2);
	KT_EXPECT_GT(unbound, 0);
	device_unregister(&q.dev);
	bus_unregister(&bus);
}
