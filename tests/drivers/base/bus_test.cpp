/*
 * Buses and binding: matching and probe order, the control files, driver
 * names per bus, unbinding order, the probe results and their messages,
 * deferred probes retried in order, sorting and lookups.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/workqueue.h>
#include "fixture.h"
#include "tests/ktest/console_text.h"

namespace {

/* What happened, two characters per event: '+' or '-' (probe, remove) and the device name's last letter. */
char events[64];
// Both characters and the terminator must fit, so an event is added only while n + 2 is below 64.
// That keeps 31 events (62 characters) and drops later ones whole. The device name must not be
// empty, as its last letter is read.
void note(char what, device *dev)
{
	size_t n = strlen(events);
	const char *name = dev_name(dev);
	if (n + 2 < sizeof(events)) {
		events[n] = what;
		events[n + 1] = name[strlen(name) - 1];
		events[n + 2] = '\0';
	}
}

/* Probe results by the device name's last letter, 'a' to 'h'. */
int results[8];
// The call is recorded before the result is looked up, so declined, failed and deferred probes
// show in events as well. A name must end in 'a' to 'h' to stay inside results: "qc" reads
// results[2].
int qprobe(device *dev)
{
	note('+', dev);
	const char *name = dev_name(dev);
	return results[name[strlen(name) - 1] - 'a'];
}

int qremove(device *dev)
{
	note('-', dev);
	return 0;
}

// One bus shared by the tests. Each setup registers it and unregisters it again, so two setups
// must not be alive at once, and a test that changes a field here has to put it back.
bus_type qbus = { .name = "qbus", .match = qbus_match };

/* The bus registered, a driver "q" ready to register, devices "qa", "qb", ... added on demand. */
struct setup {
	// Four slots, so add() takes 0 to 3.
	qdev devs[4];
	// The constructor fills this in but leaves registering to the test, which can change fields
	// first.
	device_driver drv = {};
	setup()
	{
		// These globals outlive a setup, so what an earlier test left is cleared here. Zeroed
		// results make each probe succeed unless the test says otherwise, and zeroed devices let
		// the destructor tell unused slots by state_in_sysfs.
		memset(events, 0, sizeof(events));
		memset(results, 0, sizeof(results));
		memset(devs, 0, sizeof(devs));
		bus_register(&qbus);
		drv.name = "q";
		drv.bus = &qbus;
		drv.probe = qprobe;
		drv.remove = qremove;
	}
	// The index picks the slot, the id and the name together: add(2) fills devs[2] with id 2 and
	// the name "qc", whose probe result is results[2].
	device *add(int i)
	{
		char name[4] = { 'q', static_cast<char>('a' + i), 0 };
		qdev_init(&devs[i], &qbus, i, 0, name);
		KT_EXPECT_EQ(device_add(&devs[i].dev), 0);
		return &devs[i].dev;
	}
	// The driver goes first, so its remove still finds the devices, then the devices, and the bus
	// last. A test may have unregistered some of them itself; drv.p and state_in_sysfs tell what
	// is still registered.
	~setup()
	{
		if (drv.p)
			driver_unregister(&drv);
		for (auto &d : devs)
			if (d.dev.kobj.state_in_sysfs)
				device_unregister(&d.dev);
		bus_unregister(&qbus);
	}
};

} // namespace

KTEST(drivers_base_bus, a_driver_binds_matching_devices_in_list_order_and_unbinds_the_newest_first)
{
	setup s;
	s.add(0);
	s.add(1);
	// This driver has the same probe as "q", so an empty record after its registration shows that
	// the match turned both devices away before any probe.
	device_driver other = { .name = "x", .bus = &qbus, .probe = qprobe };
	KT_ASSERT_EQ(driver_register(&other), 0);
	KT_EXPECT_STREQ(events, "");
	KT_ASSERT_EQ(driver_register(&s.drv), 0);
	KT_EXPECT_STREQ(events, "+a+b");
	KT_EXPECT_EQ(s.devs[0].dev.driver, &s.drv);
	KT_EXPECT_STREQ(sysfs_tree::names("bus/qbus/drivers/q"), " bind qa qb uevent unbind");
	KT_EXPECT_STREQ(sysfs_tree::link("bus/qbus/drivers/q/qa"), "/devices/qa");
	KT_EXPECT_STREQ(sysfs_tree::link("devices/qa/driver"), "/bus/qbus/drivers/q");
	/* A device added later is offered to the bound driver at once. */
	s.add(2);
	KT_EXPECT_STREQ(events, "+a+b+c");
	driver_unregister(&s.drv);
	// The removes run against the order of binding: qc, bound last, is let go first.
	KT_EXPECT_STREQ(events, "+a+b+c-c-b-a");
	KT_EXPECT_NULL(s.devs[1].dev.driver);
	KT_EXPECT_FALSE(sysfs_tree::exists("devices/qa/driver"));
	KT_EXPECT_FALSE(sysfs_tree::exists("bus/qbus/drivers/q"));
	driver_unregister(&other);
}

KTEST(drivers_base_bus, driver_names_are_unique_per_bus)
{
	setup s;
	bus_type other_bus = { .name = "qother" };
	KT_ASSERT_EQ(bus_register(&other_bus), 0);
	KT_ASSERT_EQ(driver_register(&s.drv), 0);
	device_driver twin = { .name = "q", .bus = &qbus };
	size_t mark = log_mark();
	// The refusal must leave the twin without a private record and the first "q" still found by
	// name, which the next checks confirm.
	KT_EXPECT_EQ(driver_register(&twin), -EBUSY);
	KT_EXPECT_STREQ(console_since(mark), "Error: Driver 'q' is already registered, aborting...\n");
	KT_EXPECT_NULL(twin.p);
	KT_EXPECT_EQ(driver_find("q", &qbus), &s.drv);
	/* Unregistering the refused one only warns (named by file: the board inlines it), the registered one stays. */
	kt_expect_warning("drivers/base/driver.cpp");
	mark = log_mark();
	driver_unregister(&twin);
	KT_EXPECT_TRUE(logged_since(mark, "Unexpected driver unregister!\n"));
	KT_EXPECT_EQ(driver_find("q", &qbus), &s.drv);
	// The same name again, on a bus that has no "q" yet, so it is accepted.
	device_driver elsewhere = { .name = "q", .bus = &other_bus };
	KT_EXPECT_EQ(driver_register(&elsewhere), 0);
	driver_unregister(&elsewhere);
	bus_unregister(&other_bus);
}

KTEST(drivers_base_bus, probe_results_bind_or_decline_with_their_messages)
{
	// -ENODEV and -ENXIO mean that the driver does not want the device and stay silent, while
	// other errors are logged with their number. In each case the driver itself registers with 0;
	// only the binding differs.
	static const struct {
		int result;
		const char *message;
	} cases[] = {
		{ 0, "" },
		{ -ENODEV, "" },
		{ -ENXIO, "" },
		{ -EIO, "q: probe of qa failed with error -5\n" },
		{ -ENOMEM, "q: probe of qa failed with error -12\n" },
	};
	for (const auto &c : cases) {
		// A new setup for each case gives an unbound device and a fresh driver. The result has to
		// be set after it, because the constructor zeroes the table.
		setup s;
		s.add(0);
		results[0] = c.result;
		size_t mark = log_mark();
		KT_ASSERT_EQ(driver_register(&s.drv), 0);
		KT_EXPECT_STREQ(console_since(mark), c.message);
		KT_EXPECT_EQ(s.devs[0].dev.driver, c.result ? nullptr : &s.drv);
		// A failed probe must be counted as finished too, or this would go on reporting busy.
		KT_EXPECT_EQ(driver_probe_done(), 0);
	}
}

KTEST(drivers_base_bus, the_bus_probe_wins_over_the_drivers_and_registration_warns)
{
	setup s;
	// Static because a member function of a local struct cannot use the automatic variables of the
	// function around it. It is therefore set to zero by hand before use.
	static int bus_probes;
	struct probe {
		static int on_bus(device *) { return bus_probes++, 0; }
	};
	qbus.probe = probe::on_bus;
	bus_probes = 0;
	s.add(0);
	size_t mark = log_mark();
	KT_EXPECT_EQ(driver_register(&s.drv), 0);
	KT_EXPECT_TRUE(logged_since(mark, "Driver 'q' needs updating - please use bus_type methods\n"));
	KT_EXPECT_EQ(bus_probes, 1);
	// The driver's own probe would have noted "+a", so an empty record shows that only the bus's
	// probe ran.
	KT_EXPECT_STREQ(events, "");
	driver_unregister(&s.drv);
	// qbus outlives this test; with the probe left in place, later tests would never reach qprobe.
	qbus.probe = nullptr;
}

KTEST(drivers_base_bus, the_bind_unbind_and_probe_files_find_names_with_a_newline)
{
	setup s;
	s.add(0);
	s.add(1);
	// With automatic probing off, registering the driver binds nothing, so the events below come
	// from the control files alone. A store returns the number of bytes taken, here 2 with the
	// newline.
	KT_EXPECT_EQ(bus_attr_drivers_autoprobe.store(&qbus, "0\n", 2), 2);
	char buf[8];
	KT_EXPECT_EQ(bus_attr_drivers_autoprobe.show(&qbus, buf), 2);
	KT_EXPECT_MEMEQ(buf, "0\n", 2);
	KT_ASSERT_EQ(driver_register(&s.drv), 0);
	KT_EXPECT_STREQ(events, "");

	// The name is matched without its newline, yet the count returned covers all 3 bytes written.
	KT_EXPECT_EQ(driver_attr_bind.store(&s.drv, "qb\n", 3), 3);
	KT_EXPECT_EQ(s.devs[1].dev.driver, &s.drv);
	/* Already bound: refused. */
	KT_EXPECT_EQ(driver_attr_bind.store(&s.drv, "qb\n", 3), -ENODEV);
	KT_EXPECT_EQ(driver_attr_bind.store(&s.drv, "nosuch", 6), -ENODEV);
	/* Bound to another driver: unbind refuses. */
	device_driver other = { .name = "x", .bus = &qbus };
	KT_ASSERT_EQ(driver_register(&other), 0);
	KT_EXPECT_EQ(driver_attr_unbind.store(&other, "qb\n", 3), -ENODEV);
	KT_EXPECT_EQ(driver_attr_unbind.store(&s.drv, "qb\n", 3), 3);
	KT_EXPECT_NULL(s.devs[1].dev.driver);
	/* A declined probe through "bind" is -ENODEV too. */
	results[1] = -ENODEV;
	KT_EXPECT_EQ(driver_attr_bind.store(&s.drv, "qb", 2), -ENODEV);
	results[1] = 0;

	KT_EXPECT_EQ(bus_attr_drivers_probe.store(&qbus, "qa\n", 3), 3);
	KT_EXPECT_EQ(s.devs[0].dev.driver, &s.drv);
	KT_EXPECT_EQ(bus_attr_drivers_probe.store(&qbus, "qz\n", 3), -ENODEV);
	// In turn: the bind, the unbind, the bind that the probe declined, and qa through the bus's
	// probe file. The writes refused for a bound device or an unknown name never reached the probe
	// and left no event.
	KT_EXPECT_STREQ(events, "+b-b+b+a");

	/* Only a first "0" clears the bit. */
	KT_EXPECT_EQ(bus_attr_drivers_autoprobe.store(&qbus, "no", 2), 2);
	// Probing was turned off by the "0\n" above, so reading 1 here shows that "no" switched it on
	// again.
	KT_EXPECT_EQ(qbus.p->drivers_autoprobe, 1u);
	driver_unregister(&other);
}

/* A built-in driver naming a module with a /sys/module directory is linked both ways; one naming none is not. */
KTEST(drivers_base_bus, a_built_in_drivers_module_links_come_and_go_with_it)
{
	setup s;
	// The driver is tied to its module by this name alone, so it must be set before registration,
	// when the links are made.
	s.drv.mod_name = "printk";
	KT_ASSERT_EQ(driver_register(&s.drv), 0);
	KT_EXPECT_STREQ(sysfs_tree::link("bus/qbus/drivers/q/module"), "/module/printk");
	// The link on the module's side carries the bus name as well, "qbus:q", since another bus may
	// have a driver called "q".
	KT_EXPECT_STREQ(sysfs_tree::link("module/printk/drivers/qbus:q"), "/bus/qbus/drivers/q");
	driver_unregister(&s.drv);
	KT_EXPECT_FALSE(sysfs_tree::exists("module/printk/drivers/qbus:q"));

	// No module directory has this name. The registration must still succeed, only without the
	// link.
	device_driver other = { .name = "x", .bus = &qbus, .mod_name = "qnomodule" };
	KT_ASSERT_EQ(driver_register(&other), 0);
	KT_EXPECT_FALSE(sysfs_tree::exists("bus/qbus/drivers/x/module"));
	driver_unregister(&other);
}

KTEST(drivers_base_bus, a_suppressing_driver_has_no_bind_files)
{
	setup s;
	// Set before registration, because the driver's files are made then. "bind" and "unbind" are
	// left out and "uevent" stays.
	s.drv.suppress_bind_attrs = true;
	KT_ASSERT_EQ(driver_register(&s.drv), 0);
	KT_EXPECT_STREQ(sysfs_tree::names("bus/qbus/drivers/q"), " uevent");
}

KTEST(drivers_base_bus, deferred_devices_wait_and_are_retried_in_order_after_any_binding)
{
	KT_ASSERT_NOT_NULL(deferred_wq);
	setup s;
	s.add(0);
	s.add(1);
	results[0] = results[1] = -EPROBE_DEFER;
	size_t mark = log_mark();
	KT_ASSERT_EQ(driver_register(&s.drv), 0);
	// Retries run from this work queue, so the test waits for it to drain before it looks at the
	// events or the log.
	flush_workqueue(deferred_wq);
	KT_EXPECT_STREQ(console_since(mark), "qbus qa: Driver q requests probe deferral\n"
					     "qbus qb: Driver q requests probe deferral\n");
	KT_EXPECT_STREQ(events, "+a+b");
	KT_EXPECT_NULL(s.devs[0].dev.driver);
	// A device waiting for a retry is linked into a list through this entry; an empty entry means
	// that it is not waiting.
	KT_EXPECT_FALSE(list_empty(&s.devs[0].dev.p->deferred_probe));

	/* Any binding retries both, in the order they deferred; a second deferral waits again. */
	results[0] = 0;
	// Letting qa succeed is not enough, since nothing retries it until some device binds. Adding
	// qc is that binding, so "+c" comes first and then the retries "+a+b".
	s.add(2);
	flush_workqueue(deferred_wq);
	KT_EXPECT_STREQ(events, "+a+b+c+a+b");
	KT_EXPECT_EQ(s.devs[0].dev.driver, &s.drv);
	KT_EXPECT_TRUE(list_empty(&s.devs[0].dev.p->deferred_probe));
	KT_EXPECT_FALSE(list_empty(&s.devs[1].dev.p->deferred_probe));
	/* The binding of qa was itself a trigger: qb went round once more. */
	KT_EXPECT_STREQ(events + 10, "");

	/* Deleting a deferred device takes it off the lists. */
	device_unregister(&s.devs[1].dev);
	results[3] = 0;
	s.add(3);
	flush_workqueue(deferred_wq);
	// qd's binding would have retried qb, but qb is gone, so only "+d" is added.
	KT_EXPECT_STREQ(events, "+a+b+c+a+b+d");
}

KTEST(drivers_base_bus, sorting_keeps_order_by_compare_and_reverses_equals)
{
	setup s;
	for (int i = 0; i < 4; i++)
		s.add(i);
	struct cmp {
		static int equal(const device *, const device *) { return 0; }
		// Positive when b has the higher id, which puts higher ids first.
		static int by_id_desc(const device *a, const device *b) { return static_cast<int>(b->id) - static_cast<int>(a->id); }
	};
	// Walks the bus's device list and writes the second letter of each name, so "qa" to "qd" in
	// list order read "abcd". The buffer needs one byte per device and one for the terminator, and
	// the walk must be closed with the exit call.
	auto order = [](char *out) {
		subsys_dev_iter it;
		subsys_dev_iter_init(&it, &qbus, nullptr, nullptr);
		int n = 0;
		while (device *d = subsys_dev_iter_next(&it))
			out[n++] = dev_name(d)[1];
		out[n] = '\0';
		subsys_dev_iter_exit(&it);
	};
	char got[8];
	// With every pair equal, a sort turns the whole list round: "abcd" becomes "dcba". Sorting by
	// falling id then finds it in order already, and a second equal sort turns it back.
	bus_sort_breadthfirst(&qbus, cmp::equal);
	order(got);
	KT_EXPECT_STREQ(got, "dcba");
	bus_sort_breadthfirst(&qbus, cmp::by_id_desc);
	order(got);
	KT_EXPECT_STREQ(got, "dcba");
	bus_sort_breadthfirst(&qbus, cmp::equal);
	order(got);
	KT_EXPECT_STREQ(got, "abcd");

	/* By id: the hint's successor first, else from the start. */
	device *d = subsys_find_device_by_id(&qbus, 2, &s.devs[1].dev);
	KT_EXPECT_EQ(d, &s.devs[2].dev);
	// A device found by a lookup comes with a reference, which the caller has to drop.
	put_device(d);
	// The hint qd is last in the list and has no successor, so qa is found by the search from the
	// start.
	d = subsys_find_device_by_id(&qbus, 0, &s.devs[3].dev);
	KT_EXPECT_EQ(d, &s.devs[0].dev);
	put_device(d);
	KT_EXPECT_NULL(subsys_find_device_by_id(&qbus, 9, nullptr));
	// The newline is ignored, as text written to a control file usually ends with one.
	d = bus_find_device_by_name(&qbus, nullptr, "qc\n");
	KT_EXPECT_EQ(d, &s.devs[2].dev);
	put_device(d);
}

namespace {

// Gives an allocated node name and sets the mode through the pointer; they are read back below as
// DEVNAME=q/node and DEVMODE=0600.
char *qnode(device *, umode_t *mode)
{
	*mode = 0600;
	return kstrdup("q/node", GFP_KERNEL);
}

const device_type qtype = { .name = "qkind", .devnode = qnode };

unsigned long notified[8];
int nnotified;
// There is room for two events more than the test expects, so a surplus one raises the count and
// fails the check for 6 instead of being lost.
int note_event(notifier_block *, unsigned long event, void *)
{
	if (nnotified < 8)
		notified[nnotified++] = event;
	return 0;
}

} // namespace

KTEST(drivers_base_bus, a_bound_typed_device_reads_its_number_node_mode_type_and_driver)
{
	setup s;
	notifier_block nb = { .notifier_call = note_event };
	nnotified = 0;
	// Registered before the device is added, or the first event, the adding, would be missed.
	KT_ASSERT_EQ(bus_register_notifier(&qbus, &nb), 0);
	// Set up by hand instead of through add(), which gives no device number and adds the device
	// before its type could be set.
	qdev_init(&s.devs[0], &qbus, 0, MKDEV(244, 5), "qa");
	s.devs[0].dev.type = &qtype;
	KT_ASSERT_EQ(device_add(&s.devs[0].dev), 0);
	KT_ASSERT_EQ(driver_register(&s.drv), 0);
	static char page[4096];
	device *dev = &s.devs[0].dev;
	ssize_t n = dev->kobj.ktype->sysfs_ops->show(&dev->kobj, &uevent_attr.attr, page);
	KT_ASSERT_GT(n, 0);
	// The show routine returns a length, and the text is terminated here for the string
	// comparison.
	page[n] = '\0';
	KT_EXPECT_STREQ(page, "MAJOR=244\nMINOR=5\nDEVNAME=q/node\nDEVMODE=0600\nDEVTYPE=qkind\nDRIVER=q\n");
	// Driver and device are taken away before the record is checked, so that it also holds the
	// unbinding and the deletion.
	driver_unregister(&s.drv);
	device_unregister(dev);
	static const unsigned long want[] = { BUS_NOTIFY_ADD_DEVICE, BUS_NOTIFY_BIND_DRIVER, BUS_NOTIFY_BOUND_DRIVER,
					      BUS_NOTIFY_UNBIND_DRIVER, BUS_NOTIFY_UNBOUND_DRIVER, BUS_NOTIFY_DEL_DEVICE };
	KT_ASSERT_EQ(nnotified, 6);
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(notified[i], want[i]);
	bus_unregister_notifier(&qbus, &nb);
}

namespace {

// Filled like events, with the sign and the name without its leading 'q': "qa" joining adds "+a".
char sif_seen[16];
int sif_add(device *dev, subsys_interface *)
{
	strlcat(sif_seen, "+", sizeof(sif_seen));
	strlcat(sif_seen, dev_name(dev) + 1, sizeof(sif_seen));
	return 0;
}
int sif_remove(device *dev, subsys_interface *)
{
	strlcat(sif_seen, "-", sizeof(sif_seen));
	strlcat(sif_seen, dev_name(dev) + 1, sizeof(sif_seen));
	return 0;
}

} // namespace

KTEST(drivers_base_bus, subsystem_interfaces_and_system_buses)
{
	setup s;
	s.add(0);
	sif_seen[0] = '\0';
	subsys_interface sif = { .name = "qsif", .subsys = &qbus, .add_dev = sif_add, .remove_dev = sif_remove };
	KT_ASSERT_EQ(subsys_interface_register(&sif), 0);
	s.add(1);
	device_unregister(&s.devs[0].dev);
	subsys_interface_unregister(&sif);
	// "+a" is the device that was there at registration and "+b" the one added later. "-a" comes
	// from deleting qa, and "-b" from unregistering the interface while qb is still there.
	KT_EXPECT_STREQ(sif_seen, "+a+b-a-b");
	subsys_interface bare = {};
	KT_EXPECT_EQ(subsys_interface_register(&bare), -ENODEV);

	/* A bus that was never registered: walks refuse, lookups find nothing, interfaces are refused. */
	bus_type unregistered = { .name = "qnone" };
	subsys_interface on_none = { .name = "qsif2", .subsys = &unregistered, .add_dev = sif_add };
	KT_EXPECT_EQ(subsys_interface_register(&on_none), -ENODEV);
	subsys_interface_unregister(&on_none);
	struct walk {
		static int any(device_driver *, void *) { return 1; }
	};
	KT_EXPECT_EQ(bus_for_each_drv(&unregistered, nullptr, nullptr, walk::any), -EINVAL);
	KT_EXPECT_NULL(subsys_find_device_by_id(&unregistered, 0, nullptr));

	/* A system bus's root device stands in /sys/devices/system and takes the bus's rootless devices. */
	bus_type sysbus = { .name = "qsys", .dev_name = "qsys" };
	KT_ASSERT_EQ(subsys_system_register(&sysbus, nullptr), 0);
	char *path = kobject_get_path(&sysbus.dev_root->kobj, GFP_KERNEL);
	KT_EXPECT_STREQ(path, "/devices/system/qsys");
	// The path is an allocated string that belongs to the caller.
	kfree(path);
	qdev q;
	// Given neither a name nor a parent: the bus's dev_name and the id 0 make "qsys0", and the
	// bus's root device becomes the parent.
	qdev_init(&q, &sysbus, 0, 0, nullptr);
	KT_ASSERT_EQ(device_add(&q.dev), 0);
	path = kobject_get_path(&q.dev.kobj, GFP_KERNEL);
	KT_EXPECT_STREQ(path, "/devices/system/qsys/qsys0");
	kfree(path);
	device_unregister(&q.dev);
	KT_EXPECT_STREQ(sysfs_tree::names("devices/system/qsys"), " uevent");
	bus_unregister(&sysbus);
	KT_EXPECT_FALSE(sysfs_tree::exists("devices/system/qsys"));
	KT_EXPECT_FALSE(sysfs_tree::exists("bus/qsys"));
}

namespace {

int busy_during_probe;
// Asks from inside a probe, the one moment at which the answer should be busy, and keeps it for
// the test to check afterwards.
int probe_checking_done(device *)
{
	busy_during_probe = driver_probe_done();
	return 0;
}

} // namespace

KTEST(drivers_base_bus, probing_counts_as_busy_only_while_a_probe_runs)
{
	setup s;
	s.add(0);
	s.drv.probe = probe_checking_done;
	busy_during_probe = 0;
	KT_EXPECT_EQ(driver_probe_done(), 0);
	KT_ASSERT_EQ(driver_register(&s.drv), 0);
	KT_EXPECT_EQ(busy_during_probe, -EBUSY);
	KT_EXPECT_EQ(driver_probe_done(), 0);
	wait_for_device_probe();
	/* A device that is not registered cannot be probed. */
	qdev loose;
	qdev_init(&loose, &qbus, 0, 0, "qz");
	KT_EXPECT_EQ(driver_probe_device(&s.drv, &loose.dev), -ENODEV);
	// The device was initialised but never added, so its reference is dropped directly and there
	// is nothing to unregister.
	put_device(&loose.dev);
}

namespace {

/* A write to the control file at path of kobj's directory, through its sysfs operations. */
ssize_t store_at(kobject *kobj, const char *path, const char *text)
{
	// The path only selects the attribute; the operations come from kobj. The caller must
	// therefore pass the object whose directory the path names.
	sysfs_dirent *sd = sysfs_tree::node(path);
	KT_EXPECT_NOT_NULL(sd);
	if (!sd)
		return -1;
	return kobj->ktype->sysfs_ops->store(kobj, const_cast<attribute *>(sd->s_attr.attr), text, strlen(text));
}

ssize_t show_at(kobject *kobj, const char *path, char *buf)
{
	sysfs_dirent *sd = sysfs_tree::node(path);
	KT_EXPECT_NOT_NULL(sd);
	if (!sd)
		return -1;
	return kobj->ktype->sysfs_ops->show(kobj, const_cast<attribute *>(sd->s_attr.attr), buf);
}

} // namespace

/* A bus's and a driver's "uevent" files send the action written and ignore other text; reading them gives nothing. */
KTEST(drivers_base_bus, the_uevent_files_send_the_action_written)
{
	setup s;
	// Listening starts before the driver is registered, so that its "add" message is caught.
	uevents::listen(true);
	KT_ASSERT_EQ(driver_register(&s.drv), 0);
	KT_EXPECT_STREQ(uevent_text(), "add@/bus/qbus/drivers/q|ACTION=add|DEVPATH=/bus/qbus/drivers/q|SUBSYSTEM=drivers");
	kobject *bus_kobj = &qbus.p->subsys.kobj, *drv_kobj = &s.drv.p->kobj;
	KT_EXPECT_EQ(store_at(bus_kobj, "bus/qbus/uevent", "change\n"), 7);
	KT_EXPECT_STREQ(uevent_text(), "change@/bus/qbus|ACTION=change|DEVPATH=/bus/qbus|SUBSYSTEM=bus");
	// Only the message is sent: the driver stays registered, and its files are used again below.
	KT_EXPECT_EQ(store_at(drv_kobj, "bus/qbus/drivers/q/uevent", "remove"), 6);
	KT_EXPECT_STREQ(uevent_text(), "remove@/bus/qbus/drivers/q|ACTION=remove|DEVPATH=/bus/qbus/drivers/q|SUBSYSTEM=drivers");
	int seen = uevents::received();
	// Unknown text and a shortened action are both accepted in full, returning 6 and 5, but the
	// count of messages must not move.
	KT_EXPECT_EQ(store_at(bus_kobj, "bus/qbus/uevent", "bogus\n"), 6);
	KT_EXPECT_EQ(store_at(drv_kobj, "bus/qbus/drivers/q/uevent", "chang"), 5);
	KT_EXPECT_EQ(uevents::received(), seen);
	uevents::listen(false);
	char buf[8];
	KT_EXPECT_EQ(show_at(bus_kobj, "bus/qbus/uevent", buf), 0);
	KT_EXPECT_EQ(show_at(drv_kobj, "bus/qbus/drivers/q/uevent", buf), -EIO);
}
