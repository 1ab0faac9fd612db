/*
 * The platform bus: device names and automatic numbers, resource claiming
 * with its conflicts, resource and interrupt lookup, matching by name and
 * id table through the probe wrappers, one-shot probing, the modalias
 * texts, the registration helpers and the required DMA mask.
 */
#include <qarno/bootmem.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/platform_device.h>
#include <qarno/slab.h>
#include "fixture.h"
#include "tests/ktest/console_text.h"

namespace {

/* A memory window of its own, so that the tests meet no board resource. */
resource qroot = { 0x20001000, 0x20001fff, "qroot", IORESOURCE_MEM, nullptr, nullptr, nullptr };

// The parent is preset to qroot, so a claim goes into the private window and not into a global
// tree. Both ends are inclusive: 0x20001000 to 0x200010ff is 256 bytes.
resource mem(resource_size_t start, resource_size_t end, const char *name = nullptr)
{
	return { start, end, name, IORESOURCE_MEM, &qroot, nullptr, nullptr };
}

// An interrupt is a range of one number, so start and end are equal.
resource irq(resource_size_t n, const char *name = nullptr)
{
	return { n, n, name, IORESOURCE_IRQ, nullptr, nullptr, nullptr };
}

/* What the platform driver routines saw: '+' probe, '-' remove, then the device's id digit. */
char events[32];
// What qprobe returns. It outlives a test, so a test that sets an error puts it back to 0 before
// it ends.
int probe_result;
void note(char what, platform_device *pdev)
{
	size_t n = strlen(events);
	// Two characters and the terminator must fit, else the event is dropped whole. Entries are
	// pairs, so 15 of them fit: at n = 28 the terminator lands in events[30], and at n = 30 the
	// test 32 < 32 fails.
	if (n + 2 < sizeof(events)) {
		events[n] = what;
		// One character for the id, so the log is readable for ids 0 to 9 only.
		events[n + 1] = char('0' + pdev->id);
		events[n + 2] = '\0';
	}
}
// The comma notes the call before the result is returned, so a probe that is told to fail still
// shows in the log.
int qprobe(platform_device *pdev) { return note('+', pdev), probe_result; }
int qremove(platform_device *pdev) { return note('-', pdev), 0; }

void reset_events()
{
	events[0] = '\0';
	probe_result = 0;
}

// Returns a static buffer that the next call overwrites. A negative result from modalias_show
// reads as an empty string.
const char *modalias(platform_device *pdev)
{
	static char buf[4096];
	ssize_t n = modalias_show(&pdev->dev, nullptr, buf);
	buf[n < 0 ? 0 : n] = '\0';
	return buf;
}

// Release routine for devices in static storage: there is nothing to free when the last reference
// goes.
void static_release(device *) {}

} // namespace

KTEST(drivers_base_platform, the_bus_and_its_root_device_are_registered_at_start_up)
{
	KT_EXPECT_TRUE(sysfs_tree::exists("bus/platform/devices"));
	KT_EXPECT_TRUE(sysfs_tree::exists("bus/platform/drivers"));
	KT_EXPECT_TRUE(sysfs_tree::exists("devices/platform"));
}

KTEST(drivers_base_platform, ids_give_plain_numbered_and_automatic_names_with_their_modalias)
{
	static const struct {
		int id;
		const char *name;
	} cases[] = {
		{ PLATFORM_DEVID_NONE, "sample8250" },
		{ 1, "sample8250.1" },
		{ PLATFORM_DEVID_AUTO, "sample8250.0.auto" },
	};
	char path[64];
	uevents::listen(true);
	for (const auto &c : cases) {
		platform_device *pdev = platform_device_alloc("sample8250", c.id);
		KT_ASSERT_NOT_NULL(pdev);
		KT_ASSERT_EQ(platform_device_add(pdev), 0);
		KT_EXPECT_STREQ(dev_name(&pdev->dev), c.name);
		snprintf(path, sizeof(path), "devices/platform/%s/modalias", c.name);
		KT_EXPECT_TRUE(sysfs_tree::exists(path));
		char target[64];
		snprintf(path, sizeof(path), "bus/platform/devices/%s", c.name);
		snprintf(target, sizeof(target), "/devices/platform/%s", c.name);
		KT_EXPECT_STREQ(sysfs_tree::link(path), target);
		char text[160];
		snprintf(text, sizeof(text),
			 "add@/devices/platform/%s|ACTION=add|DEVPATH=/devices/platform/%s|SUBSYSTEM=platform|"
			 "MODALIAS=platform:sample8250", c.name, c.name);
		KT_EXPECT_STREQ(uevent_text(), text);
		KT_EXPECT_STREQ(modalias(pdev), "platform:sample8250\n");
		platform_device_unregister(pdev);
	}
	uevents::listen(false);
}

KTEST(drivers_base_platform, automatic_numbers_are_the_smallest_free_and_given_back_on_delete)
{
	platform_device *a = platform_device_alloc("qauto", PLATFORM_DEVID_AUTO);
	platform_device *b = platform_device_alloc("qauto", PLATFORM_DEVID_AUTO);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	// Without an array the count of 3 is not kept either, so the add below has nothing to claim.
	KT_EXPECT_EQ(platform_device_add_resources(a, nullptr, 3), 0);
	KT_EXPECT_EQ(a->num_resources, 0u);
	KT_ASSERT_EQ(platform_device_add(a), 0);
	KT_ASSERT_EQ(platform_device_add(b), 0);
	KT_EXPECT_STREQ(dev_name(&b->dev), "qauto.1.auto");
	KT_EXPECT_TRUE(a->id_auto);
	// Deleting, unlike unregistering, leaves the caller's reference, so the fields of a can still
	// be read until the put below.
	platform_device_del(a);
	KT_EXPECT_EQ(a->id, PLATFORM_DEVID_AUTO);
	KT_EXPECT_FALSE(a->id_auto);
	platform_device_put(a);
	// b still holds number 1, and the freed 0 is taken before a new 2 would be.
	platform_device *c = platform_device_register_simple("qauto", PLATFORM_DEVID_AUTO, nullptr, 0);
	KT_ASSERT_FALSE(IS_ERR(c));
	KT_EXPECT_STREQ(dev_name(&c->dev), "qauto.0.auto");
	platform_device_unregister(c);
	platform_device_unregister(b);
}

KTEST(drivers_base_platform, resources_are_named_claimed_looked_up_and_released)
{
	// Memory sits at indexes 0 and 2, interrupts at 1 and 3. Lookups count within one type: memory
	// number 1 is index 2, and interrupt number 1 is index 3, which gives 7.
	const resource res[] = { mem(0x20001000, 0x200010ff), irq(5, "rx"), mem(0x20001200, 0x200012ff, "regs"),
				 irq(7, "tx") };
	platform_device *pdev = platform_device_register_simple("qres", 3, res, 4);
	KT_ASSERT_FALSE(IS_ERR(pdev));
	// The device works on its own copy, so claiming links the copy into the tree and the const
	// array stays as it is.
	KT_EXPECT_NE(pdev->resource, res);
	// A resource without a name takes the device's name; one that has a name, like "regs", keeps
	// it.
	KT_EXPECT_STREQ(pdev->resource[0].name, "qres.3");
	KT_EXPECT_STREQ(pdev->resource[2].name, "regs");
	KT_EXPECT_EQ(qroot.child, &pdev->resource[0]);
	// Siblings run in address order, and the interrupt between the two in the array takes no place
	// in the tree.
	KT_EXPECT_EQ(pdev->resource[0].sibling, &pdev->resource[2]);
	/* Interrupts belong to no tree. */
	KT_EXPECT_NULL(pdev->resource[1].parent);
	KT_EXPECT_NULL(pdev->resource[3].parent);

	KT_EXPECT_EQ(platform_get_resource(pdev, IORESOURCE_MEM, 1), &pdev->resource[2]);
	KT_EXPECT_NULL(platform_get_resource(pdev, IORESOURCE_MEM, 2));
	KT_EXPECT_NULL(platform_get_resource(pdev, IORESOURCE_IO, 0));
	KT_EXPECT_EQ(platform_get_irq(pdev, 0), 5);
	KT_EXPECT_EQ(platform_get_irq(pdev, 1), 7);
	KT_EXPECT_EQ(platform_get_irq(pdev, 2), -ENXIO);
	KT_EXPECT_EQ(platform_get_resource_byname(pdev, IORESOURCE_MEM, "regs"), &pdev->resource[2]);
	// Type and name must both match: "rx" exists, but as an interrupt.
	KT_EXPECT_NULL(platform_get_resource_byname(pdev, IORESOURCE_MEM, "rx"));
	KT_EXPECT_EQ(platform_get_irq_byname(pdev, "tx"), 7);
	KT_EXPECT_EQ(platform_get_irq_byname(pdev, "nosuch"), -ENXIO);

	platform_device_unregister(pdev);
	KT_EXPECT_NULL(qroot.child);
}

KTEST(drivers_base_platform, a_conflict_fails_with_ebusy_and_leaves_nothing_claimed)
{
	const resource first[] = { mem(0x20001000, 0x200010ff) };
	platform_device *a = platform_device_register_simple("qclaim", 1, first, 1);
	KT_ASSERT_FALSE(IS_ERR(a));
	/* Resource 0 fits, resource 1 overlaps the end of a's. */
	const resource second[] = { mem(0x20001800, 0x200018ff), irq(9), mem(0x20001080, 0x2000117f) };
	// Resources are claimed in index order. Index 0 succeeds, the interrupt at index 1 is in no
	// tree, and index 2 (0x20001080 to 0x2000117f) meets the range of a, which ends at 0x200010ff.
	// The failure therefore comes with one claim already made that has to be undone.
	platform_device *b = platform_device_alloc("qclaim", PLATFORM_DEVID_AUTO);
	KT_ASSERT_NOT_NULL(b);
	KT_ASSERT_EQ(platform_device_add_resources(b, second, 3), 0);
	size_t mark = log_mark();
	KT_EXPECT_EQ(platform_device_add(b), -EBUSY);
	// The message already carries the automatic name, so the number is taken before the resources
	// are claimed and must be given back on this path.
	KT_EXPECT_STREQ(console_since(mark), "qclaim.0.auto: failed to claim resource 2\n");
	KT_EXPECT_EQ(b->id, PLATFORM_DEVID_AUTO);
	KT_EXPECT_FALSE(b->id_auto);
	KT_EXPECT_EQ(qroot.child, &a->resource[0]);
	KT_EXPECT_NULL(a->resource[0].sibling);
	// mem() set this parent to qroot, so null here comes from the release of a claim that had
	// succeeded.
	KT_EXPECT_NULL(b->resource[0].parent);
	KT_EXPECT_FALSE(sysfs_tree::exists("devices/platform/qclaim.0.auto"));
	/* Its number was given back. */
	platform_device *c = platform_device_register_simple("qclaim", PLATFORM_DEVID_AUTO, nullptr, 0);
	KT_ASSERT_FALSE(IS_ERR(c));
	KT_EXPECT_STREQ(dev_name(&c->dev), "qclaim.0.auto");
	// A failed add leaves the caller's reference in place. It is dropped only now, which shows
	// that c got number 0 from the failed add itself and not from freeing b.
	platform_device_put(b);
	platform_device_unregister(c);
	platform_device_unregister(a);
	KT_EXPECT_NULL(qroot.child);
}

KTEST(drivers_base_platform, a_range_that_adopted_another_devices_range_hands_it_back_when_released)
{
	const resource inner[] = { mem(0x20001100, 0x200011ff) };
	const resource outer[] = { mem(0x20001000, 0x200013ff) };
	platform_device *a = platform_device_register_simple("qinner", 1, inner, 1);
	// The outer range contains the inner one entirely, so it is inserted above it and takes it as
	// a child. A partial overlap is a conflict instead and ends in -EBUSY.
	platform_device *b = platform_device_register_simple("qouter", 1, outer, 1);
	KT_ASSERT_FALSE(IS_ERR(a));
	KT_ASSERT_FALSE(IS_ERR(b));
	KT_EXPECT_EQ(a->resource[0].parent, &b->resource[0]);
	// The outer device goes first on purpose: the inner range is still claimed and has to move up
	// to qroot, not vanish with its parent.
	platform_device_unregister(b);
	KT_EXPECT_EQ(qroot.child, &a->resource[0]);
	KT_EXPECT_EQ(a->resource[0].parent, &qroot);
	KT_EXPECT_NULL(a->resource[0].sibling);
	platform_device_unregister(a);
	KT_EXPECT_NULL(qroot.child);
}

KTEST(drivers_base_platform, memory_and_port_resources_without_parent_go_below_the_roots)
{
	// With no parent given, the type picks the root: port ranges go below ioport_resource.
	resource res[] = { { 0x0300, 0x030f, nullptr, IORESOURCE_IO, nullptr, nullptr, nullptr } };
	platform_device *pdev = platform_device_register_simple("qport", PLATFORM_DEVID_NONE, res, 1);
	KT_ASSERT_FALSE(IS_ERR(pdev));
	KT_EXPECT_EQ(pdev->resource[0].parent, &ioport_resource);
	KT_EXPECT_STREQ(pdev->resource[0].name, "qport");
	platform_device_unregister(pdev);
	KT_EXPECT_NULL(lookup_resource(&ioport_resource, 0x0300));
}

KTEST(drivers_base_platform, an_id_table_alone_decides_and_the_wrappers_pass_the_platform_device)
{
	static const platform_device_id ids[] = { { "qpa", 10 }, { "qpb", 11 }, { "", 0 } };
	// The driver's name equals the name of device c, yet c stays unbound, because a driver with an
	// id table is matched by the table alone.
	platform_driver byid = { .probe = qprobe, .remove = qremove, .driver = { .name = "qpc" }, .id_table = ids };
	platform_driver byname = { .probe = qprobe, .remove = qremove, .driver = { .name = "qpc" } };
	reset_events();
	platform_device *b = platform_device_register_simple("qpb", 2, nullptr, 0);
	platform_device *c = platform_device_register_simple("qpc", 3, nullptr, 0);
	KT_ASSERT_FALSE(IS_ERR(b));
	KT_ASSERT_FALSE(IS_ERR(c));
	KT_ASSERT_EQ(platform_driver_register(&byid), 0);
	KT_EXPECT_STREQ(events, "+2");
	KT_EXPECT_EQ(b->dev.driver, &byid.driver);
	// The matched entry is kept on the device, so a probe routine can tell which of the table's
	// names it was called for.
	KT_EXPECT_EQ(b->id_entry, &ids[1]);
	KT_EXPECT_NULL(c->dev.driver);
	KT_EXPECT_STREQ(sysfs_tree::link("bus/platform/drivers/qpc/qpb.2"), "/devices/platform/qpb.2");
	platform_driver_unregister(&byid);
	KT_EXPECT_STREQ(events, "+2-2");

	KT_ASSERT_EQ(platform_driver_register(&byname), 0);
	KT_EXPECT_STREQ(events, "+2-2+3");
	KT_EXPECT_NULL(b->dev.driver);
	// The driver is still registered here, so it is the device's removal that calls qremove and
	// adds "-3".
	platform_device_unregister(c);
	KT_EXPECT_STREQ(events, "+2-2+3-3");
	platform_driver_unregister(&byname);
	platform_device_unregister(b);
}

KTEST(drivers_base_platform, a_one_shot_driver_binds_what_is_there_and_nothing_later)
{
	platform_driver none = { .driver = { .name = "qonce0" } };
	reset_events();
	// With no device to bind, the call fails and leaves no driver registered, as the lookup below
	// confirms.
	KT_EXPECT_EQ(platform_driver_probe(&none, qprobe), -ENODEV);
	KT_EXPECT_NULL(driver_find("qonce0", &platform_bus_type));
	KT_EXPECT_STREQ(events, "");

	platform_device *a = platform_device_register_simple("qonce", 1, nullptr, 0);
	KT_ASSERT_FALSE(IS_ERR(a));
	platform_driver once = { .driver = { .name = "qonce" } };
	KT_ASSERT_EQ(platform_driver_probe(&once, qprobe), 0);
	KT_EXPECT_STREQ(events, "+1");
	KT_EXPECT_EQ(a->dev.driver, &once.driver);
	// The probe routine is not left in the driver, so the device added below finds nothing to call
	// and stays unbound.
	KT_EXPECT_NULL(once.probe);
	// Only the bound device's link and uevent are listed. There are no bind or unbind files
	// through which a device could be attached by hand later.
	KT_EXPECT_STREQ(sysfs_tree::names("bus/platform/drivers/qonce"), " qonce.1 uevent");
	platform_device *b = platform_device_register_simple("qonce", 2, nullptr, 0);
	KT_ASSERT_FALSE(IS_ERR(b));
	KT_EXPECT_NULL(b->dev.driver);
	KT_EXPECT_STREQ(events, "+1");
	platform_driver_unregister(&once);
	platform_device_unregister(b);
	platform_device_unregister(a);
}

KTEST(drivers_base_platform, a_bundle_is_a_device_named_after_the_driver_and_goes_when_probing_fails)
{
	const resource res[] = { mem(0x20001400, 0x200014ff) };
	const u32 data = 0x12345678;
	platform_driver drv = { .driver = { .name = "qbundle" } };
	reset_events();
	platform_device *pdev = platform_create_bundle(&drv, qprobe, res, 1, &data, sizeof(data));
	KT_ASSERT_FALSE(IS_ERR(pdev));
	KT_EXPECT_STREQ(dev_name(&pdev->dev), "qbundle");
	KT_EXPECT_EQ(*static_cast<u32 *>(pdev->dev.platform_data), data);
	// Same value at another address: the data is copied, so the caller's variable may go away.
	KT_EXPECT_NE(pdev->dev.platform_data, &data);
	KT_EXPECT_EQ(pdev->dev.driver, &drv.driver);
	platform_driver_unregister(&drv);
	platform_device_unregister(pdev);

	probe_result = -EIO;
	platform_driver failing = { .driver = { .name = "qbundle" } };
	// The probe's own -EIO does not come through. The one-shot registration reports only that no
	// device was bound, and the bundle then takes its device and the claimed range away again.
	KT_EXPECT_EQ(PTR_ERR(platform_create_bundle(&failing, qprobe, res, 1, nullptr, 0)), -ENODEV);
	KT_EXPECT_FALSE(sysfs_tree::exists("devices/platform/qbundle"));
	KT_EXPECT_NULL(qroot.child);
	probe_result = 0;
}

KTEST(drivers_base_platform, a_full_description_sets_the_dma_masks_and_copies_what_it_is_given)
{
	qdev parent;
	qdev_init(&parent, nullptr, 0, 0, "qparent");
	KT_ASSERT_EQ(device_add(&parent.dev), 0);
	const char data[] = "board";
	// sizeof(data) counts the terminator, so the copy of 6 bytes can be compared as a string.
	platform_device_info info = { &parent.dev, "qfull", 4, nullptr, 0, data, sizeof(data), 0xffffffull };
	platform_device *pdev = platform_device_register_full(&info);
	KT_ASSERT_FALSE(IS_ERR(pdev));
	KT_EXPECT_STREQ(static_cast<const char *>(pdev->dev.platform_data), "board");
	KT_EXPECT_EQ(*pdev->dev.dma_mask, 0xffffffull);
	KT_EXPECT_EQ(pdev->dev.coherent_dma_mask, 0xffffffull);
	KT_EXPECT_TRUE(sysfs_tree::exists("devices/qparent/qfull.4"));
	// The mask is an allocation of its own that unregistering does not free. Its address is saved
	// first, because pdev must not be read afterwards.
	u64 *mask = pdev->dev.dma_mask;
	platform_device_unregister(pdev);
	kfree(mask);
	// The parent lives on this stack frame, so it is unregistered after its child and before the
	// test returns.
	device_unregister(&parent.dev);
}

KTEST(drivers_base_platform, adding_many_unregisters_the_earlier_ones_newest_first_on_a_failure)
{
	/* Static records, as board code has them. */
	static platform_device devs[3];
	memset(devs, 0, sizeof(devs));
	for (int i = 0; i < 3; i++) {
		devs[i].name = "qmany";
		devs[i].id = i;
		devs[i].dev.release = static_release;
	}
	// The two ranges share 0x20001080 to 0x200010ff, so devices 0 and 1 are added and device 2
	// fails.
	resource r0 = mem(0x20001000, 0x200010ff), r2 = mem(0x20001080, 0x200011ff);
	devs[0].resource = &r0;
	devs[0].num_resources = 1;
	devs[2].resource = &r2;
	devs[2].num_resources = 1;
	platform_device *list[] = { &devs[0], &devs[1], &devs[2] };
	size_t mark = log_mark();
	KT_EXPECT_EQ(platform_add_devices(list, 3), -EBUSY);
	KT_EXPECT_TRUE(logged_since(mark, "qmany.2: failed to claim resource 0\n"));
	for (auto &d : devs)
		KT_EXPECT_FALSE(d.dev.kobj.state_in_sysfs);
	KT_EXPECT_NULL(qroot.child);
}

// max_pfn counts pages, so the last page is max_pfn - 1, and the mask is all ones up to the
// highest set bit of its address. For 0x8000 that page is at 0x07fff000, giving 0x07ffffff; for
// 0x300000 it is at 0x2fffff000, giving 0x3ffffffff. A single page lies at address 0 and needs no
// bits.
KTEST(drivers_base_platform, the_required_dma_mask_covers_the_highest_page)
{
	static const struct {
		unsigned long max_pfn;
		u64 mask;
	} cases[] = {
		{ 0x10000, 0x0fffffffull },  /* 256 MB: last page at 0x0ffff000 */
		{ 0x8001, 0x0fffffffull },   /* last page at 0x08000000 */
		{ 0x8000, 0x07ffffffull },
		{ 1, 0 },
		{ 0x100001, 0x1ffffffffull }, /* last page at 4 GB */
		{ 0x300000, 0x3ffffffffull },
	};
	// max_pfn is global to the kernel, so the true value is put back after the loop.
	unsigned long saved = max_pfn;
	for (const auto &c : cases) {
		max_pfn = c.max_pfn;
		KT_EXPECT_EQ(dma_get_required_mask(), c.mask);
	}
	max_pfn = saved;
}

KTEST(drivers_base_platform, an_early_option_asks_for_an_instance_and_leaves_the_rest_in_the_buffer)
{
	static const struct {
		const char *option;
		int bufsize;
		int requested;
		const char *rest;
	} cases[] = {
		{ "qabc.2,rest", 16, 2, "rest" },
		{ "qabc.x", 16, EARLY_PLATFORM_ID_ERROR, "qabc.x" },
		{ "qabc", 16, -1, "" },
		{ "qabc,opt", 16, -1, "opt" },
		{ "qabc.1,longer", 4, 1, "lon" },
		{ "other.1,x", 16, EARLY_PLATFORM_ID_UNSET, "-" },
	};
	platform_driver pdrv = { .driver = { .name = "qabc" } };
	for (const auto &c : cases) {
		// The "-" tells an untouched buffer from an emptied one: "qabc" stores an empty rest,
		// while an option for another driver leaves the "-". A size of 4 keeps three characters
		// and the terminator, so "longer" becomes "lon".
		char option[32], buffer[16] = "-";
		strlcpy(option, c.option, sizeof(option));
		/* A zeroed request is instance 0: listing the driver makes it none. */
		early_platform_driver epdrv = { "qclass", &pdrv, {}, 0, buffer, c.bufsize };
		// The result is 0 for foreign and unreadable options too; the outcome shows only in
		// requested_id.
		KT_EXPECT_EQ(early_platform_driver_register(&epdrv, option), 0);
		KT_EXPECT_NOT_NULL(epdrv.list.next);
		KT_EXPECT_EQ(epdrv.requested_id, c.requested);
		KT_EXPECT_STREQ(buffer, c.rest);
		// The record is local to this round, so it must leave the list before it goes out of
		// scope.
		list_del(&epdrv.list);
	}
	/* A size without a buffer copies nothing. */
	char option[] = "qabc.1,rest";
	early_platform_driver epdrv = { "qclass", &pdrv, {}, 0, nullptr, 16 };
	KT_EXPECT_EQ(early_platform_driver_register(&epdrv, option), 0);
	KT_EXPECT_EQ(epdrv.requested_id, 1);
	list_del(&epdrv.list);
}

KTEST(drivers_base_platform, early_probing_takes_the_asked_instance_first_then_the_others_in_order)
{
	static platform_device devs[3];
	memset(devs, 0, sizeof(devs));
	platform_device *list[3];
	for (int i = 0; i < 3; i++) {
		devs[i].name = "qearly";
		devs[i].id = i;
		list[i] = &devs[i];
	}
	early_platform_add_devices(list, 3);
	// Device 0 is handed in a second time and must not be listed twice: the full probing below
	// meets it once.
	early_platform_add_devices(list, 1);
	platform_driver pdrv = { .probe = qprobe, .driver = { .name = "qearly" } };
	char option[] = "qearly.1";
	early_platform_driver epdrv = { "qclass", &pdrv, {}, EARLY_PLATFORM_ID_UNSET, nullptr, 0 };
	KT_ASSERT_EQ(early_platform_driver_register(&epdrv, option), 0);

	reset_events();
	// The last argument limits probing to the instance asked for by the option, so devices 0 and 2
	// are left alone.
	KT_EXPECT_EQ(early_platform_driver_probe("qclass", 1, 1), 1);
	KT_EXPECT_STREQ(events, "+1");
	KT_EXPECT_STREQ(devs[1].dev.init_name, "qearly.1");
	reset_events();
	// Up to five may be probed, but only three match. The asked instance 1 comes first, then 0 and
	// 2 in the order they were added.
	KT_EXPECT_EQ(early_platform_driver_probe("qclass", 5, 0), 3);
	KT_EXPECT_STREQ(events, "+1+0+2");
	KT_EXPECT_EQ(early_platform_driver_probe("qnoclass", 5, 0), 0);

	reset_events();
	probe_result = -EIO;
	size_t mark = log_mark();
	KT_EXPECT_EQ(early_platform_driver_probe("qclass", 1, 1), 0);
	KT_EXPECT_STREQ(console_since(mark), "qclass: unable to probe qearly early.\n");

	char bad[] = "qearly.x";
	// The same record is registered again while still listed; the new option replaces its
	// requested instance with the error value.
	KT_ASSERT_EQ(early_platform_driver_register(&epdrv, bad), 0);
	mark = log_mark();
	KT_EXPECT_EQ(early_platform_driver_probe("qclass", 1, 1), 0);
	KT_EXPECT_STREQ(console_since(mark), "qclass: unable to parse qearly parameter\n");
	// The one "+1" since the last reset is the probe that returned -EIO. The unreadable option led
	// to no probe at all.
	KT_EXPECT_STREQ(events, "+1");

	list_del(&epdrv.list);
	// The early devices are chained through devres_head, and the cleanup must clear it before the
	// names are freed and the static records are used again.
	early_platform_cleanup();
	for (auto &d : devs) {
		KT_EXPECT_NULL(d.dev.devres_head.next);
		// Early probing allocated these names, and the cleanup leaves them to the caller.
		kfree(d.dev.init_name);
	}
	probe_result = 0;
}
