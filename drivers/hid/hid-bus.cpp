/*
 * The "hid" bus: transports add devices, drivers bind to them by id
 * table, and the default probe parses the descriptor, starts the
 * transport and connects the consumers (input devices, hiddev, hidraw).
 * The generic driver takes every device whose descriptor scan put it in
 * the generic group.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/hid.h>
#include <qarno/init.h>
#include <qarno/input.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/atomic.h>
#include "hid-internal.h"

// Matches, binds and tears down HID devices for the driver core. A transport allocates a device,
// adds it and finally destroys it; adding filters out ignored devices, has the transport fetch the
// descriptor and settles the group before device_add starts matching. Probe and remove run under
// the device's driver_lock. The default probe goes through hid_hw_start to hid_connect, which
// records in claimed what hid_disconnect has to undo. Drivers bring a fixed id table and can gain
// further ids through sysfs.
int hid_ignore_special_drivers;
// Non-zero makes hid_add_device scan every device instead of consulting hid_have_special_driver.
// It is read at each add, so a change affects devices added afterwards.
kernel_param_named("hid.ignore_special_drivers", hid_ignore_special_drivers, param_ops_int, 0600);

namespace {

int hid_device_counter; /* transports add devices from their own contexts */

// One id written to new_id. hid_match_device hands out pointers into it, so it is kept until
// hid_unregister_driver has unbound the driver.
struct hid_dynid {
	list_head list;
	hid_device_id id;
};

// Wildcards count in the id, not in the device: a device whose own group is HID_GROUP_ANY fits
// just the ids that accept any group.
bool hid_match_one_id(const hid_device *hdev, const hid_device_id *id)
{
	return (id->bus == HID_BUS_ANY || id->bus == hdev->bus) && (id->group == HID_GROUP_ANY || id->group == hdev->group) &&
	       (id->vendor == HID_ANY_ID || id->vendor == hdev->vendor) &&
	       (id->product == HID_ANY_ID || id->product == hdev->product);
}

// Dynamic ids are tried first, so one added at run time takes precedence over a table entry for
// the same device.
const hid_device_id *hid_match_device(hid_device *hdev, hid_driver *hdrv)
{
	hid_dynid *dynid;
	list_for_each_entry(dynid, &hdrv->dyn_list, list)
		if (hid_match_one_id(hdev, &dynid->id))
			return &dynid->id;
	return hid_match_id(hdev, hdrv->id_table);
}

hid_device *to_hid_device(device *dev) { return container_of(dev, hid_device, dev); }
hid_driver *to_hid_driver(device_driver *drv) { return container_of(drv, hid_driver, driver); }

int hid_bus_match(device *dev, device_driver *drv)
{
	return hid_match_device(to_hid_device(dev), to_hid_driver(drv)) != nullptr;
}

int hid_device_probe(device *dev)
{
	hid_device *hdev = to_hid_device(dev);
	hid_driver *hdrv = to_hid_driver(dev->driver);
	// driver_lock keeps probe and remove of one device apart. A signal during the wait ends the
	// probe with nothing changed.
	if (down_interruptible(&hdev->driver_lock))
		return -EINTR;
	int ret = 0;
	if (!hdev->driver) {
		// The bus match reported only that an entry exists; the driver's probe needs the entry
		// itself, so the search is repeated.
		const hid_device_id *id = hid_match_device(hdev, hdrv);
		if (!id) {
			ret = -ENODEV;
			goto unlock;
		}
		// Set before probing because hid_connect looks at hdev->driver for a raw_event handler; a
		// failed probe clears it again.
		hdev->driver = hdrv;
		if (hdrv->probe) {
			ret = hdrv->probe(hdev, id);
		} else {
			// Default for a driver without a probe. The report is parsed before the transport
			// starts and the consumers connect. A driver with its own probe takes over both steps.
			ret = hid_open_report(hdev);
			if (!ret)
				ret = hid_hw_start(hdev, HID_CONNECT_DEFAULT);
		}
		if (ret) {
			hid_close_report(hdev);
			hdev->driver = nullptr;
		}
	}
unlock:
	up(&hdev->driver_lock);
	return ret;
}

int hid_device_remove(device *dev)
{
	hid_device *hdev = to_hid_device(dev);
	/* The driver core goes on whatever remove returns: it must not give up on the lock. */
	down(&hdev->driver_lock);
	hid_driver *hdrv = hdev->driver;
	if (hdrv) {
		if (hdrv->remove) {
			// Takes the place of the disconnect and stop below, so a driver's own remove has to do
			// both.
			hdrv->remove(hdev);
		} else {
			hid_disconnect(hdev);
			if (hdev->ll_driver->stop)
				hdev->ll_driver->stop(hdev);
		}
		hid_close_report(hdev);
		hdev->driver = nullptr;
	}
	up(&hdev->driver_lock);
	return 0;
}

// Shared by the sysfs attribute and the uevent so that both give the same alias: bus 3, group 1,
// vendor 0x1234 and product 0x5678 give hid:b0003g0001v00001234p00005678.
#define HID_MODALIAS "hid:b%04Xg%04Xv%08Xp%08X"

ssize_t modalias_show(device *dev, device_attribute *, char *buf)
{
	hid_device *hdev = to_hid_device(dev);
	return scnprintf(buf, 4096, HID_MODALIAS "\n", hdev->bus, hdev->group, hdev->vendor, hdev->product);
}

int hid_uevent(device *dev, kobj_uevent_env *env)
{
	hid_device *hdev = to_hid_device(dev);
	if (add_uevent_var(env, "HID_ID=%04X:%08X:%08X", hdev->bus, hdev->vendor, hdev->product) ||
	    add_uevent_var(env, "HID_NAME=%s", hdev->name) || add_uevent_var(env, "HID_PHYS=%s", hdev->phys) ||
	    add_uevent_var(env, "HID_UNIQ=%s", hdev->uniq) ||
	    add_uevent_var(env, "MODALIAS=" HID_MODALIAS, hdev->bus, hdev->group, hdev->vendor, hdev->product))
		return -ENOMEM;
	return 0;
}

device_attribute hid_dev_attrs[] = { __ATTR(modalias, 0444, modalias_show, nullptr), __ATTR_NULL };

ssize_t read_report_descriptor(file *, kobject *kobj, bin_attr *, char *buf, loff_t off, size_t count)
{
	hid_device *hdev = to_hid_device(kobj_to_dev(kobj));
	if (off >= hdev->rsize)
		return 0;
	// Cuts the read at the end of the descriptor: rsize 100, off 90 and count 20 give 10 bytes.
	if (off + count > hdev->rsize)
		count = hdev->rsize - off;
	memcpy(buf, hdev->rdesc + off, count);
	return count;
}

const bin_attr dev_bin_attr_report_desc = {
	.attr = { "report_descriptor", 0444 },
	.size = HID_MAX_DESCRIPTOR_SIZE,
	.priv = nullptr,
	.read = read_report_descriptor,
	.write = nullptr,
	.mmap = nullptr,
};

ssize_t store_new_id(device_driver *drv, const char *buf, size_t count)
{
	hid_driver *hdrv = to_hid_driver(drv);
	unsigned bus, vendor, product;
	unsigned long driver_data = 0;
	// Bus, vendor and product are required, in hex; driver_data is optional and stays 0 when left
	// out.
	if (sscanf(buf, "%x %x %x %lx", &bus, &vendor, &product, &driver_data) < 3)
		return -EINVAL;
	auto *dynid = static_cast<hid_dynid *>(kmalloc(sizeof(hid_dynid), GFP_KERNEL | __GFP_ZERO));
	if (!dynid)
		return -ENOMEM;
	dynid->id = { (u16)bus, HID_GROUP_ANY, vendor, product, (u32)driver_data };
	list_add_tail(&dynid->list, &hdrv->dyn_list);
	// Tries the driver on devices already on the bus, so a matching unbound one need not be
	// plugged in again.
	int ret = driver_attach(&hdrv->driver);
	return ret ? ret : (ssize_t)count;
}

const driver_attribute driver_attr_new_id = { { "new_id", 0200 }, nullptr, store_new_id };

bus_type hid_bus_type = {
	.name = "hid",
	.dev_attrs = hid_dev_attrs,
	.match = hid_bus_match,
	.uevent = hid_uevent,
	.probe = hid_device_probe,
	.remove = hid_device_remove,
};

// Runs when the last reference is dropped, which makes it the place where hdev is freed. After
// hid_destroy_device dev_rdesc is null, which kfree accepts.
void hid_device_release(device *dev)
{
	hid_device *hdev = to_hid_device(dev);
	hid_close_report(hdev);
	kfree(hdev->dev_rdesc);
	kfree(hdev);
}

/* Sets the group from the descriptor's usages: multi-touch, sensors, or generic. */
void hid_scan_report(hid_device *hdev)
{
	const u8 *start = hdev->dev_rdesc, *end = start + hdev->dev_rsize;
	// Stands when nothing below matches. A later match replaces an earlier one, and an early
	// return keeps the group found so far.
	hdev->group = HID_GROUP_GENERIC;
	u32 page = 0, usage_minimum = 0;
	unsigned delimiters = 0;
	hid_item item;
	while ((start = fetch_item(start, end, &item))) {
		if (item.format != HID_ITEM_FORMAT_SHORT) {
			hid_warn(hdev, "bad device descriptor (%d)\n", -EINVAL);
			return;
		}
		u32 raw = item.size == 1 ? item.data.u8_ : item.size == 2 ? item.data.u16_ : item.size == 4 ? item.data.u32_ : 0;
		u32 data = raw;
		if (item.type == HID_ITEM_TYPE_GLOBAL && item.tag == HID_GLOBAL_ITEM_TAG_USAGE_PAGE) {
			page = data << 16;
			continue;
		}
		if (item.type == HID_ITEM_TYPE_LOCAL) {
			// A usage of up to two bytes takes its page from the last usage page item: page 0x0d
			// and usage 0x51 give 0x000d0051. A 4-byte usage carries its own page.
			if (item.size <= 2)
				data += page;
			if (item.tag == HID_LOCAL_ITEM_TAG_DELIMITER) {
				/* Opened by its own data, as the parser takes it: a 4-byte one may have only high bits. */
				if (raw && ++delimiters > 1)
					return;
			} else if (item.tag == HID_LOCAL_ITEM_TAG_USAGE) {
				if (data == HID_DG_CONTACTID)
					hdev->group = HID_GROUP_MULTITOUCH;
			} else if (item.tag == HID_LOCAL_ITEM_TAG_USAGE_MINIMUM) {
				usage_minimum = data;
			} else if (item.tag == HID_LOCAL_ITEM_TAG_USAGE_MAXIMUM) {
				if (usage_minimum <= HID_DG_CONTACTID && HID_DG_CONTACTID <= data)
					hdev->group = HID_GROUP_MULTITOUCH;
			}
			continue;
		}
		// page holds the usage page in its upper half, so 0x00200000 stands for page 0x20.
		if (item.type == HID_ITEM_TYPE_MAIN && item.tag == HID_MAIN_ITEM_TAG_BEGIN_COLLECTION && page == 0x00200000 &&
		    (data & 0xff) == HID_COLLECTION_PHYSICAL && (hdev->bus == BUS_USB || hdev->bus == BUS_I2C))
			hdev->group = HID_GROUP_SENSOR_HUB;
	}
}

bool in_range(u32 v, u32 lo, u32 hi) { return v >= lo && v <= hi; }

// Asks for HID_GROUP_GENERIC, so a device given another group by hid_add_device is left to other
// drivers.
const hid_device_id hid_generic_devices[] = { { HID_BUS_ANY, HID_GROUP_GENERIC, HID_ANY_ID, HID_ANY_ID, 0 }, {} };

hid_driver hid_generic = {
	.name = "hid-generic",
	.id_table = hid_generic_devices,
};

} // namespace

// A table ends at the first entry with bus 0, and a null table matches nothing. HID_BUS_ANY must
// therefore not be 0, or hid_generic_devices would count as empty.
const hid_device_id *hid_match_id(hid_device *hdev, const hid_device_id *id)
{
	for (; id && id->bus; id++)
		if (hid_match_one_id(hdev, id))
			return id;
	return nullptr;
}

// True makes hid_add_device refuse the device. HID_QUIRK_NO_IGNORE is tested first and so
// overrides HID_QUIRK_IGNORE, the ranges and both lists.
bool hid_ignore(hid_device *hdev)
{
	if (hdev->quirks & HID_QUIRK_NO_IGNORE)
		return false;
	if (hdev->quirks & HID_QUIRK_IGNORE)
		return true;
	u32 p = hdev->product;
	switch (hdev->vendor) {
	case 0x046d:
		if (in_range(p, 0xc110, 0xc14f))
			return true;
		// The ids alone do not decide here: the name must match as well, including its double and
		// trailing spaces.
		if (p == 0x0a0e && !strcmp(hdev->name, "HOLTEK  B-LINK USB Audio  "))
			return true;
		break;
	case 0x07c0:
		if (in_range(p, 0x1500, 0x15ff))
			return true;
		break;
	case 0x0b57:
		if (in_range(p, 0x5000, 0x8fff))
			return true;
		break;
	case 0x0c45:
		if (p == 0x1010 && hdev->type == HID_TYPE_USBNONE)
			return true;
		break;
	case 0x0eef:
		if ((p == 0x0001 || p == 0x0002) && hdev->type != HID_TYPE_USBMOUSE)
			return true;
		break;
	case 0x10cf:
		if (in_range(p, 0x5500, 0x5503) || in_range(p, 0x8061, 0x8068))
			return true;
		break;
	case 0x15c2:
		if (in_range(p, 0x0034, 0x0046))
			return true;
		break;
	}
	// This list applies to mouse-type devices only; the same ids with another type go on to
	// hid_ignore_list.
	if (hdev->type == HID_TYPE_USBMOUSE && hid_match_id(hdev, hid_mouse_ignore_list))
		return true;
	return hid_match_id(hdev, hid_ignore_list) != nullptr;
}

// Failure is an ERR_PTR, not null. After device_initialize the memory belongs to the reference
// count, so an unwanted device goes through hid_destroy_device, not kfree.
hid_device *hid_allocate_device()
{
	auto *hdev = static_cast<hid_device *>(kmalloc(sizeof(hid_device), GFP_KERNEL | __GFP_ZERO));
	if (!hdev)
		return static_cast<hid_device *>(ERR_PTR(-ENOMEM));
	device_initialize(&hdev->dev);
	hdev->dev.release = hid_device_release;
	hdev->dev.bus = &hid_bus_type;
	hid_close_report(hdev);
	sema_init(&hdev->driver_lock, 1);
	INIT_LIST_HEAD(&hdev->inputs);
	return hdev;
}

int hid_add_device(hid_device *hdev)
{
	if (WARN_ON(hdev->status & HID_STAT_ADDED))
		return -EBUSY;
	if (hid_ignore(hdev))
		return -ENODEV;
	// The transport's parse has to supply dev_rdesc; success without a descriptor is still refused
	// below, before the scan would read it.
	int ret = hdev->ll_driver->parse(hdev);
	if (ret)
		return ret;
	if (!hdev->dev_rdesc)
		return -ENODEV;
	// HID_GROUP_ANY keeps hid_generic away, because its id asks for HID_GROUP_GENERIC. The group
	// must be settled before device_add, which starts matching at once.
	if (!hid_ignore_special_drivers && hid_match_id(hdev, hid_have_special_driver))
		hdev->group = HID_GROUP_ANY;
	else
		hid_scan_report(hdev);
	// The counter makes the name unique even for identical devices: the third one added, on bus 3
	// with ids 0x1234 and 0x5678, is 0003:1234:5678.0003. A number is used up even if device_add
	// then fails.
	dev_set_name(&hdev->dev, "%04X:%04X:%04X.%04X", hdev->bus, hdev->vendor, hdev->product,
		     (unsigned)atomic_add_return(1, &hid_device_counter));
	ret = device_add(&hdev->dev);
	if (!ret)
		hdev->status |= HID_STAT_ADDED;
	return ret;
}

// Also handles a device that was not added. device_del comes first because it unbinds the driver,
// and the descriptor is freed after that. put_device comes last, as it may free hdev.
void hid_destroy_device(hid_device *hdev)
{
	if (hdev->status & HID_STAT_ADDED) {
		device_del(&hdev->dev);
		hdev->status &= ~HID_STAT_ADDED;
	}
	kfree(hdev->dev_rdesc);
	hdev->dev_rdesc = nullptr;
	hdev->dev_rsize = 0;
	put_device(&hdev->dev);
}

int hid_connect(hid_device *hdev, unsigned connect_mask)
{
	if (hdev->quirks & HID_QUIRK_HIDDEV_FORCE)
		connect_mask |= HID_CONNECT_HIDDEV_FORCE | HID_CONNECT_HIDDEV;
	if (hdev->quirks & HID_QUIRK_HIDINPUT_FORCE)
		connect_mask |= HID_CONNECT_HIDINPUT_FORCE;
	// Follows the quirks, so hiddev is dropped on other buses even when a quirk forces it.
	if (hdev->bus != BUS_USB)
		connect_mask &= ~HID_CONNECT_HIDDEV;
	if (hid_match_id(hdev, hid_hiddev_list))
		connect_mask |= HID_CONNECT_HIDDEV_FORCE;

	// The connect calls return 0 on success, and each success sets its bit in claimed. One
	// consumer failing does not matter while another accepts the device.
	if ((connect_mask & HID_CONNECT_HIDINPUT) && !hidinput_connect(hdev, connect_mask & HID_CONNECT_HIDINPUT_FORCE))
		hdev->claimed |= HID_CLAIMED_INPUT;
	if ((connect_mask & HID_CONNECT_HIDDEV) && hdev->hiddev_connect &&
	    !hdev->hiddev_connect(hdev, connect_mask & HID_CONNECT_HIDDEV_FORCE))
		hdev->claimed |= HID_CLAIMED_HIDDEV;
	if ((connect_mask & HID_CONNECT_HIDRAW) && !hidraw_connect(hdev))
		hdev->claimed |= HID_CLAIMED_HIDRAW;

	// A driver with raw_event counts as a listener, so it may run with nothing claimed. Otherwise
	// the error makes hid_hw_start stop the transport again.
	if (!hdev->claimed && !(hdev->driver && hdev->driver->raw_event)) {
		hid_err(hdev, "device has no listeners, quitting\n");
		return -ENODEV;
	}
	if ((hdev->claimed & HID_CLAIMED_INPUT) && (connect_mask & HID_CONNECT_FF) && hdev->ff_init)
		hdev->ff_init(hdev);

	// scnprintf returns what it really wrote, so len stays below 64 and the final terminator fits.
	// Input and hidraw together give a text such as input,hidraw0.
	char buf[64];
	unsigned len = 0;
	if (hdev->claimed & HID_CLAIMED_INPUT)
		len += scnprintf(buf + len, sizeof(buf) - len, "input");
	if (hdev->claimed & HID_CLAIMED_HIDDEV)
		len += scnprintf(buf + len, sizeof(buf) - len, "%shiddev%d", len ? "," : "", hdev->minor);
	if (hdev->claimed & HID_CLAIMED_HIDRAW)
		len += scnprintf(buf + len, sizeof(buf) - len, "%shidraw%d", len ? "," : "", hidraw_minor(hdev));
	buf[len] = '\0';

	static const char *const types[] = { "Device", "Pointer", "Mouse", "Device", "Joystick", "Gamepad",
					     "Keyboard", "Keypad", "Multi-Axis Controller" };
	const char *type = "Device";
	for (unsigned i = 0; i < hdev->maxcollection; i++) {
		const hid_collection *col = &hdev->collection[i];
		if (col->type == HID_COLLECTION_APPLICATION && (col->usage & HID_USAGE_PAGE) == HID_UP_GENDESK &&
		    (col->usage & 0xffff) < ARRAY_SIZE(types)) {
			// The usage's low half is the index: 0x00010006 gives Keyboard. The first application
			// collection that fits decides; without one the type stays Device.
			type = types[col->usage & 0xffff];
			break;
		}
	}
	const char *bus = hdev->bus == BUS_USB ? "USB" : hdev->bus == BUS_BLUETOOTH ? "BLUETOOTH" : "<UNKNOWN>";
	int ret = device_create_bin_file(&hdev->dev, &dev_bin_attr_report_desc);
	if (ret)
		hid_warn(hdev, "can't create sysfs report descriptor attribute err: %d\n", ret);
	// The version's high byte is printed before the dot and its low byte after it: 0x0111 shows as
	// v1.11.
	hid_info(hdev, "%s: %s HID v%x.%02x %s [%s] on %s\n", buf, bus, hdev->version >> 8, hdev->version & 0xff,
		 type, hdev->name, hdev->phys);
	return 0;
}

// Undoes just what claimed records. Clearing it at the end keeps a repeated call from
// disconnecting a consumer twice.
void hid_disconnect(hid_device *hdev)
{
	device_remove_bin_file(&hdev->dev, &dev_bin_attr_report_desc);
	if (hdev->claimed & HID_CLAIMED_INPUT)
		hidinput_disconnect(hdev);
	if ((hdev->claimed & HID_CLAIMED_HIDDEV) && hdev->hiddev_disconnect)
		hdev->hiddev_disconnect(hdev);
	if (hdev->claimed & HID_CLAIMED_HIDRAW)
		hidraw_disconnect(hdev);
	hdev->claimed = 0;
}

// A zero connect_mask starts the transport and connects nothing, for drivers that call hid_connect
// themselves. If connecting fails the transport is stopped, so an error leaves nothing running.
int hid_hw_start(hid_device *hdev, unsigned connect_mask)
{
	int ret = hdev->ll_driver->start ? hdev->ll_driver->start(hdev) : 0;
	if (ret || !connect_mask)
		return ret;
	ret = hid_connect(hdev, connect_mask);
	if (ret && hdev->ll_driver->stop)
		hdev->ll_driver->stop(hdev);
	return ret;
}

int __hid_register_driver(hid_driver *hdrv, module *owner, const char *mod_name)
{
	// Must come before driver_register, which may match and probe devices at once, and
	// hid_match_device walks this list.
	INIT_LIST_HEAD(&hdrv->dyn_list);
	hdrv->driver.name = hdrv->name;
	hdrv->driver.bus = &hid_bus_type;
	hdrv->driver.owner = owner;
	hdrv->driver.mod_name = mod_name;
	int ret = driver_register(&hdrv->driver);
	if (ret)
		return ret;
	ret = driver_create_file(&hdrv->driver, &driver_attr_new_id);
	if (ret)
		driver_unregister(&hdrv->driver);
	return ret;
}

// The order matters: removing new_id first keeps further ids from being added, unregistering then
// unbinds the devices, and after that no probe can still hold a pointer into the ids freed here.
void hid_unregister_driver(hid_driver *hdrv)
{
	driver_remove_file(&hdrv->driver, &driver_attr_new_id);
	driver_unregister(&hdrv->driver);
	hid_dynid *dynid, *next;
	list_for_each_entry_safe(dynid, next, &hdrv->dyn_list, list) {
		list_del(&dynid->list);
		kfree(dynid);
	}
}

namespace {

int __init hid_init()
{
	if (hid_debug)
		pr_warn("hid: hid_debug is now used solely for parser and driver debugging.\n"
			"debugfs is now used for inspecting the device (report descriptor, reports)\n");
	int ret = bus_register(&hid_bus_type);
	if (ret) {
		pr_err("hid: can't register hid bus\n");
		return ret;
	}
	// If hidraw cannot start, the bus is taken down again, so the two come up together or not at
	// all.
	ret = hidraw_init();
	if (ret)
		bus_unregister(&hid_bus_type);
	return ret;
}
device_initcall(hid_init, 615);

// Registers on hid_bus_type, so it has to run after hid_init.
int __init hid_generic_init() { return __hid_register_driver(&hid_generic, nullptr, "hid_generic"); }
device_initcall(hid_generic_init, 620);

} // namespace
