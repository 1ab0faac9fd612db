/*
 * Checks how interface drivers are matched, bound and unbound on the USB bus. iface_on_bus puts a
 * device with a single interface on the bus, and recorder registers a driver whose callbacks note
 * what happened in the global seen. Constructing a recorder clears seen, so the counts start
 * there. The tests then drive the core through attach, release, claim and rebind calls and through
 * the driver's id files, and compare seen with the interface's condition, driver and data. Tests
 * declare the rig first and the interface last, so teardown takes the interface off the bus before
 * the rig goes.
 */
#include <qarno/ktest.h>
#include "drivers/usb/core/usb.h"
#include "tests/drivers/base/fixture.h"
#include "tests/ktest/log_text.h"
#include "usb_fixture.h"

using namespace usbt;

namespace {

/* A setting cache of one setting, as the parser leaves it; the interface's release drops it. */
usb_intf_cache *one_setting_cache()
{
	// The settings trail the cache in the same block, so room for one is added by hand. Zeroing
	// matters: descriptor fields no test sets, such as the interface number, must read 0.
	auto *c = static_cast<usb_intf_cache *>(
		kmalloc(sizeof(usb_intf_cache) + sizeof(usb_altsetting), GFP_KERNEL | __GFP_ZERO));
	c->num_altsetting = 1;
	c->ref = 1;
	return c;
}

/* A registered device with one interface of one setting, registered too unless told. */
struct iface_on_bus {
	// Members are initialised in this order: alt refers into cache, so cache has to come before
	// it.
	dev d;
	usb_intf_cache *cache = one_setting_cache();
	usb_altsetting &alt = cache->altsetting[0];
	// On the heap and never freed here: dropping the last reference in the destructor ends its
	// life.
	usb_interface &intf = *static_cast<usb_interface *>(kmalloc(sizeof(usb_interface), GFP_KERNEL | __GFP_ZERO));

	// With add false the interface is initialised but kept off the bus, so no driver is probed for
	// it; enough for tests that only read its descriptors.
	iface_on_bus(rig &r, u16 vendor, u16 product, u8 dev_class, u8 if_class, bool add = true)
		: d(r, 1, USB_SPEED_HIGH)
	{
		usb_device_descriptor &dd = d.udev->descriptor;
		dd.idVendor.set(vendor);
		dd.idProduct.set(product);
		dd.bcdDevice.set(0x0150);
		dd.bDeviceClass = dev_class;
		dd.bDeviceSubClass = 1;
		dd.bDeviceProtocol = 2;
		// The descriptor is filled in before this, because adding the device starts matching
		// against it. The device goes in before the interface, whose parent it is.
		KT_EXPECT_EQ(device_add(&d.udev->dev), 0);
		alt.desc.bInterfaceClass = if_class;
		alt.desc.bInterfaceSubClass = 6;
		alt.desc.bInterfaceProtocol = 0x50;
		intf.altsetting = intf.cur_altsetting = &alt;
		intf.num_altsetting = 1;
		intf.minor = -1;
		// Sets the reference count to one. The destructor drops that reference whether or not the
		// interface was ever added.
		device_initialize(&intf.dev);
		intf.dev.parent = &d.udev->dev;
		intf.dev.bus = &usb_bus_type;
		intf.dev.type = &usb_if_device_type;
		dev_set_name(&intf.dev, "%s:1.0", dev_name(&d.udev->dev));
		if (add)
			KT_EXPECT_EQ(device_add(&intf.dev), 0);
	}
	~iface_on_bus()
	{
		// Set once the interface was really added, so one built with add false skips device_del
		// and only loses its reference.
		if (intf.dev.kobj.state_in_sysfs)
			device_del(&intf.dev);
		put_device(&intf.dev);
		// The parent goes last, after its child has left the bus.
		device_del(&d.udev->dev);
	}
	// A copy would delete and put the same devices a second time.
	iface_on_bus(const iface_on_bus &) = delete;
};

/* A driver that records its probes. */
struct probes {
	int calls, disconnects;
	// The entry handed to the latest probe, kept as a pointer so that a test can tell which table
	// it came from.
	const usb_device_id *id;
	// What the next probe returns; 0 binds, a negative errno refuses.
	int result;
	bool release_in_disconnect;
};
probes seen;
// disconnect is handed only the interface, so the driver to release it for is found here. It names
// the latest recorder, so one is alive at a time.
usb_driver *recorder_self;

int recorder_probe(usb_interface *intf, const usb_device_id *id)
{
	seen.calls++;
	seen.id = id;
	// The data is set only when the probe succeeds. Its address tells a probed binding from a
	// claimed one, which carries the claimer's own pointer.
	if (!seen.result)
		usb_set_intfdata(intf, &seen);
	return seen.result;
}

void recorder_disconnect(usb_interface *intf)
{
	seen.disconnects++;
	// Re-enters the core while the same interface is still being unbound.
	if (seen.release_in_disconnect)
		usb_driver_release_interface(recorder_self, intf);
}

// Asks for interface class 0xfe alone. Interfaces made with class 0x08 therefore stay unbound
// until a dynamic id, a claim or another table brings the driver in.
const usb_device_id vendor_class_ids[] = {
	{ .match_flags = USB_DEVICE_ID_MATCH_INT_CLASS, .bInterfaceClass = 0xfe },
	{},
};

struct recorder {
	usb_driver drv = {};
	explicit recorder(const usb_device_id *ids = vendor_class_ids)
	{
		// Cleared before registering, since registration may already probe interfaces on the bus.
		seen = {};
		drv.name = "usbt-recorder";
		drv.probe = recorder_probe;
		drv.disconnect = recorder_disconnect;
		drv.id_table = ids;
		recorder_self = &drv;
		KT_EXPECT_EQ(usb_register_driver(&drv, nullptr, "usbt"), 0);
	}
	~recorder() { usb_deregister(&drv); }

	// Calls the store method behind the driver's sysfs file directly and returns its result: the
	// bytes taken, a negative errno, or -ENOENT when there is no such file.
	ssize_t write(const char *file, const char *text)
	{
		char path[80];
		snprintf(path, sizeof(path), "bus/usb/drivers/usbt-recorder/%s", file);
		sysfs_dirent *sd = sysfs_tree::node(path);
		if (!sd)
			return -ENOENT;
		auto *a = container_of(sd->s_attr.attr, driver_attribute, attr);
		return a->store(&drv.drvwrap.driver, text, strlen(text));
	}
	const char *read(const char *file)
	{
		// Static so that the pointer outlives the call; the next read overwrites the text.
		static char text[4096];
		char path[80];
		snprintf(path, sizeof(path), "bus/usb/drivers/usbt-recorder/%s", file);
		text[0] = 0;
		sysfs_dirent *sd = sysfs_tree::node(path);
		if (!sd)
			return text;
		auto *a = container_of(sd->s_attr.attr, driver_attribute, attr);
		ssize_t n = a->show(&drv.drvwrap.driver, text);
		// A failed or empty show yields an empty string.
		text[n > 0 ? n : 0] = 0;
		return text;
	}
};

} // namespace

KTEST(usb_driver, id_tables)
{
	rig r;
	iface_on_bus i(r, 0x1234, 0x5678, 0x00, 0x08, false);
	usb_interface *intf = &i.intf;
	// Only the fields whose flag is set are compared. The release bounds are inclusive: the
	// device's 0x0150 passes a low bound of 0x0150, but fails a low bound of 0x0151 and a high
	// bound of 0x0149.
	struct {
		usb_device_id id;
		bool match;
	} const cases[] = {
		{ { .match_flags = 0x0003, .idVendor = 0x1234, .idProduct = 0x5678 }, true },
		{ { .match_flags = 0x0003, .idVendor = 0x1234, .idProduct = 0x5679 }, false },
		{ { .match_flags = 0x0004, .bcdDevice_lo = 0x0150 }, true },
		{ { .match_flags = 0x0004, .bcdDevice_lo = 0x0151 }, false },
		{ { .match_flags = 0x0008, .bcdDevice_hi = 0x0149 }, false },
		{ { .match_flags = 0x0070, .bDeviceClass = 0, .bDeviceSubClass = 1, .bDeviceProtocol = 2 }, true },
		{ { .match_flags = 0x0040, .bDeviceProtocol = 3 }, false },
		{ { .match_flags = 0x0380, .bInterfaceClass = 8, .bInterfaceSubClass = 6, .bInterfaceProtocol = 0x50 }, true },
		{ { .match_flags = 0x0200, .bInterfaceProtocol = 0x62 }, false },
		{ { .match_flags = 0x0400, .bInterfaceNumber = 1 }, false },
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(usb_match_one_id(intf, &c.id), int(c.match));
	KT_EXPECT_EQ(usb_match_one_id(intf, nullptr), 0);

	/* The terminator ends the table whatever its flags ask. */
	const usb_device_id table[] = {
		{ .match_flags = 0x0100, .bInterfaceSubClass = 6 },
		{ .match_flags = 0x0080, .bInterfaceClass = 8 },
	};
	// The first entry would match subclass 6, but with vendor, product and class fields all zero
	// it counts as the terminator, so the matching second entry is never reached.
	KT_EXPECT_NULL(usb_match_id(intf, table));
	const usb_device_id table2[] = {
		{ .match_flags = 0x0001, .idVendor = 0x9999 },
		{ .match_flags = 0x0080, .bInterfaceClass = 8 },
		{},
	};
	// Vendor 0x9999 fails, class 8 matches, and the result points into the caller's own table.
	KT_EXPECT_TRUE(usb_match_id(intf, table2) == &table2[1]);
	KT_EXPECT_NULL(usb_match_id(intf, nullptr));

	/* A vendor-specific device: interface fields alone match nothing, with the vendor they do. */
	i.d.udev->descriptor.bDeviceClass = USB_CLASS_VENDOR_SPEC;
	const usb_device_id class_only = { .match_flags = 0x0080, .bInterfaceClass = 8 };
	// 0x0081 is the class flag 0x0080 plus the vendor flag 0x0001.
	const usb_device_id with_vendor = { .match_flags = 0x0081, .idVendor = 0x1234, .bInterfaceClass = 8 };
	KT_EXPECT_EQ(usb_match_one_id(intf, &class_only), 0);
	KT_EXPECT_EQ(usb_match_one_id(intf, &with_vendor), 1);
}

KTEST(usb_driver, probe_unbind_and_uevent)
{
	rig r;
	u64 mark = ring_mark();
	// Registered while no interface exists yet, so the single probe counted below comes from
	// adding the interface.
	recorder rec;
	KT_EXPECT_TRUE(ring_logged_since(mark, "usbcore: registered new interface driver usbt-recorder\n"));
	/* The generic device driver binds the device; ours its interface, with the static entry. */
	iface_on_bus i(r, 0x1234, 0x5678, 0x00, 0xfe);
	KT_EXPECT_TRUE(i.d.udev->dev.driver == &usb_generic_driver.drvwrap.driver);
	KT_EXPECT_EQ(seen.calls, 1);
	KT_EXPECT_TRUE(seen.id == &vendor_class_ids[0]);
	KT_EXPECT_EQ(int(i.intf.condition), int(USB_INTERFACE_BOUND));
	KT_EXPECT_TRUE(usb_get_intfdata(&i.intf) == &seen);

	/* A dynamic id matching as well: the static entry still wins. */
	KT_EXPECT_EQ(rec.write("new_id", "1234 5678"), 9);
	device_release_driver(&i.intf.dev);
	KT_EXPECT_EQ(seen.disconnects, 1);
	KT_EXPECT_EQ(int(i.intf.condition), int(USB_INTERFACE_UNBOUND));
	KT_EXPECT_NULL(usb_get_intfdata(&i.intf));
	// device_attach gives 1 when a driver was bound and 0 when none was.
	KT_EXPECT_EQ(device_attach(&i.intf.dev), 1);
	KT_EXPECT_TRUE(seen.id == &vendor_class_ids[0]);

	// Zeroed so that the variables are added from slot 0 on.
	auto *env = static_cast<kobj_uevent_env *>(kmalloc(sizeof(kobj_uevent_env), GFP_KERNEL | __GFP_ZERO));
	KT_EXPECT_EQ(usb_uevent(&i.intf.dev, env), 0);
	// Both slots are read next, so the test stops here if they were not filled.
	KT_ASSERT_EQ(env->envp_idx, 2);
	KT_EXPECT_STREQ(env->envp[0], "PRODUCT=1234/5678/150");
	KT_EXPECT_STREQ(env->envp[1], "TYPE=0/1/2");
	// A device without a valid number gets no event; the number is put back for the steps that
	// follow.
	i.d.udev->devnum = -1;
	KT_EXPECT_EQ(usb_uevent(&i.d.udev->dev, env), -ENODEV);
	i.d.udev->devnum = 2;
	kfree(env);

	/* A failing probe leaves the interface unbound and clean. */
	device_release_driver(&i.intf.dev);
	seen.result = -EIO;
	KT_EXPECT_EQ(device_attach(&i.intf.dev), 0);
	KT_EXPECT_EQ(int(i.intf.condition), int(USB_INTERFACE_UNBOUND));
	KT_EXPECT_NULL(i.intf.dev.driver);
	seen.result = 0;

	/* Not authorized: every probe fails, with one message each. */
	i.d.udev->authorized = 0;
	mark = ring_mark();
	int calls = seen.calls;
	KT_EXPECT_EQ(device_attach(&i.intf.dev), 0);
	KT_EXPECT_EQ(device_attach(&i.intf.dev), 0);
	// The refusal comes before the driver's own probe, so its count does not move.
	KT_EXPECT_EQ(seen.calls, calls);
	KT_EXPECT_EQ(logged_times(mark, "Device is not authorized for usage\n"), 2);
	i.d.udev->authorized = 1;
}

KTEST(usb_driver, dynamic_ids)
{
	rig r;
	// Nothing but the terminator: any binding here must come from a dynamic id.
	const usb_device_id none[] = { {} };
	recorder rec(none);
	iface_on_bus a(r, 0x1234, 0x5678, 0x00, 0x08);
	KT_EXPECT_NULL(a.intf.dev.driver);
	// Vendor and product are both required; a lone vendor adds nothing to the list.
	KT_EXPECT_EQ(rec.write("new_id", "1234"), -EINVAL);
	KT_EXPECT_EQ(rec.write("new_id", "1234 5678"), 9);
	// Storing an id also tries the interfaces already present, so the waiting one is bound at
	// once.
	KT_EXPECT_TRUE(a.intf.dev.driver == &rec.drv.drvwrap.driver);
	KT_EXPECT_EQ(rec.write("new_id", "1234 5678 ff"), 12);
	KT_EXPECT_EQ(rec.write("new_id", "1234 5678"), 9);
	// Ids are kept in 16 bits: 0x11234 is stored as 0x1234, as the listing shows. Equal entries
	// are kept twice, in the order written.
	KT_EXPECT_EQ(rec.write("new_id", "11234 9abc"), 10);
	KT_EXPECT_STREQ(rec.read("new_id"), "1234 5678\n1234 5678 ff\n1234 5678\n1234 9abc\n");
	KT_EXPECT_STREQ(rec.read("remove_id"), rec.read("new_id"));

	/* Only the first of two equal entries goes; a truncated vendor is not found; a bound interface stays. */
	KT_EXPECT_EQ(rec.write("remove_id", "1234 5678"), 9);
	KT_EXPECT_STREQ(rec.read("new_id"), "1234 5678 ff\n1234 5678\n1234 9abc\n");
	KT_EXPECT_EQ(rec.write("remove_id", "11234 9abc"), 10);
	// Removing an id that is not listed still returns the full byte count.
	KT_EXPECT_EQ(rec.write("remove_id", "dead beef"), 9);
	KT_EXPECT_EQ(rec.write("remove_id", "dead"), -EINVAL);
	KT_EXPECT_STREQ(rec.read("new_id"), "1234 5678 ff\n1234 5678\n1234 9abc\n");
	KT_EXPECT_TRUE(a.intf.dev.driver == &rec.drv.drvwrap.driver);
}

KTEST(usb_driver, claims_and_releases)
{
	rig r;
	recorder rec;
	iface_on_bus i(r, 0x1234, 0x5678, 0x00, 0x08);
	KT_EXPECT_NULL(i.intf.dev.driver);
	/* Bound without a probe. */
	int cookie;
	// The claim binds although the table does not match class 8, and stores the cookie as the
	// interface's data.
	KT_EXPECT_EQ(usb_driver_claim_interface(&rec.drv, &i.intf, &cookie), 0);
	KT_EXPECT_EQ(seen.calls, 0);
	KT_EXPECT_TRUE(i.intf.dev.driver == &rec.drv.drvwrap.driver);
	KT_EXPECT_EQ(int(i.intf.condition), int(USB_INTERFACE_BOUND));
	KT_EXPECT_TRUE(usb_get_intfdata(&i.intf) == &cookie);
	int other;
	// Refused even for the driver that holds the interface, and the first cookie stays in place.
	KT_EXPECT_EQ(usb_driver_claim_interface(&rec.drv, &i.intf, &other), -EBUSY);
	KT_EXPECT_TRUE(usb_get_intfdata(&i.intf) == &cookie);

	/* A release from inside the disconnect does nothing more. */
	seen.release_in_disconnect = true;
	usb_driver_release_interface(&rec.drv, &i.intf);
	KT_EXPECT_EQ(seen.disconnects, 1);
	KT_EXPECT_NULL(i.intf.dev.driver);
	KT_EXPECT_EQ(int(i.intf.condition), int(USB_INTERFACE_UNBOUND));
	// On an interface already unbound a release does nothing.
	usb_driver_release_interface(&rec.drv, &i.intf);
	KT_EXPECT_EQ(seen.disconnects, 1);

	/* Unbound around a reset, and bound again by matching. */
	seen.release_in_disconnect = false;
	const usb_device_id by_class[] = { { .match_flags = 0x0080, .bInterfaceClass = 8 }, {} };
	// Rebinding goes by matching, so the table must now accept class 8.
	rec.drv.id_table = by_class;
	KT_EXPECT_EQ(usb_driver_claim_interface(&rec.drv, &i.intf, &cookie), 0);
	usb_forced_unbind_intf(&i.intf);
	KT_EXPECT_EQ(i.intf.needs_binding, 1u);
	KT_EXPECT_NULL(i.intf.dev.driver);
	usb_rebind_intf(&i.intf);
	KT_EXPECT_EQ(i.intf.needs_binding, 0u);
	// The first probe of this test; neither claim made one.
	KT_EXPECT_EQ(seen.calls, 1);
	KT_EXPECT_TRUE(i.intf.dev.driver == &rec.drv.drvwrap.driver);
	// by_class is destroyed before rec, so the driver must not keep pointing at it.
	rec.drv.id_table = vendor_class_ids;
}
