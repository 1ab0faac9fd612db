/*
 * USB drivers: matching devices and interfaces against id tables and
 * dynamic ids, the bus's match and uevent, probing and unbinding of
 * interfaces, claims without probing, the unbind and rebind around a
 * reset, the drivers' "new_id" and "remove_id" files, and registration.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "usb.h"

namespace {

// The kobject's sysfs flag stands in for registration. Claim and release both test it to choose
// between going through the driver core and updating the interface's fields by hand.
bool device_is_registered(const device *dev) { return dev->kobj.state_in_sysfs; }

/* No system sleep exists here, so no device is ever prepared for one. */
bool prepared_for_sleep(const device *) { return false; }

// Meaningful only while intf->dev.driver is set, so the caller checks that first.
usb_driver *driver_of(usb_interface *intf) { return to_usb_driver(intf->dev.driver); }

} // namespace

// Only fields whose flag is set in match_flags are compared, so a field without its flag is a
// wildcard and an id with no device flags fits every device. Returns 1 on a match, 0 otherwise.
int usb_match_device(usb_device *dev, const usb_device_id *id)
{
	const usb_device_descriptor &d = dev->descriptor;
	if ((id->match_flags & USB_DEVICE_ID_MATCH_VENDOR) && id->idVendor != d.idVendor.get())
		return 0;
	if ((id->match_flags & USB_DEVICE_ID_MATCH_PRODUCT) && id->idProduct != d.idProduct.get())
		return 0;
	// The release range includes both ends: with lo 0x0100 and hi 0x0200, a device at 0x0200
	// matches and one at 0x0201 does not. Each bound has its own flag, so a range may be open on
	// either side.
	if ((id->match_flags & USB_DEVICE_ID_MATCH_DEV_LO) && id->bcdDevice_lo > d.bcdDevice.get())
		return 0;
	if ((id->match_flags & USB_DEVICE_ID_MATCH_DEV_HI) && id->bcdDevice_hi < d.bcdDevice.get())
		return 0;
	if ((id->match_flags & USB_DEVICE_ID_MATCH_DEV_CLASS) && id->bDeviceClass != d.bDeviceClass)
		return 0;
	if ((id->match_flags & USB_DEVICE_ID_MATCH_DEV_SUBCLASS) && id->bDeviceSubClass != d.bDeviceSubClass)
		return 0;
	if ((id->match_flags & USB_DEVICE_ID_MATCH_DEV_PROTOCOL) && id->bDeviceProtocol != d.bDeviceProtocol)
		return 0;
	return 1;
}

int usb_match_one_id_intf(usb_device *dev, usb_altsetting *intf, const usb_device_id *id)
{
	/* A vendor-specific device's interface fields mean something only with its vendor. */
	constexpr u16 interface_fields = USB_DEVICE_ID_MATCH_INT_CLASS | USB_DEVICE_ID_MATCH_INT_SUBCLASS |
					 USB_DEVICE_ID_MATCH_INT_PROTOCOL | USB_DEVICE_ID_MATCH_INT_NUMBER;
	// An id with only the interface class flag is refused here before any class is compared. An id
	// with no interface flags passes on, and none of the checks below then apply to it.
	if (dev->descriptor.bDeviceClass == USB_CLASS_VENDOR_SPEC &&
	    !(id->match_flags & USB_DEVICE_ID_MATCH_VENDOR) && (id->match_flags & interface_fields))
		return 0;
	if ((id->match_flags & USB_DEVICE_ID_MATCH_INT_CLASS) && id->bInterfaceClass != intf->desc.bInterfaceClass)
		return 0;
	if ((id->match_flags & USB_DEVICE_ID_MATCH_INT_SUBCLASS) &&
	    id->bInterfaceSubClass != intf->desc.bInterfaceSubClass)
		return 0;
	if ((id->match_flags & USB_DEVICE_ID_MATCH_INT_PROTOCOL) &&
	    id->bInterfaceProtocol != intf->desc.bInterfaceProtocol)
		return 0;
	if ((id->match_flags & USB_DEVICE_ID_MATCH_INT_NUMBER) && id->bInterfaceNumber != intf->desc.bInterfaceNumber)
		return 0;
	return 1;
}

// Both halves must agree: first the device fields, then those of the interface's current alternate
// setting. The answer can therefore change when the interface switches settings.
int usb_match_one_id(usb_interface *interface, const usb_device_id *id)
{
	if (!id)
		return 0;
	usb_device *dev = interface_to_usbdev(interface);
	if (!usb_match_device(dev, id))
		return 0;
	return usb_match_one_id_intf(dev, interface->cur_altsetting, id);
}

// Returns the first entry that matches, so in a table with overlapping ids the earlier one decides
// which id, and which driver_info, the probe receives. A null table matches nothing.
const usb_device_id *usb_match_id(usb_interface *interface, const usb_device_id *id)
{
	if (!id)
		return nullptr;
	// The table ends at the entry where all five of these fields are zero, whatever its
	// match_flags say. An entry that matches only on, say, an interface protocol needs a nonzero
	// driver_info, or it ends the walk.
	for (; id->idVendor || id->idProduct || id->bDeviceClass || id->bInterfaceClass || id->driver_info; id++)
		if (usb_match_one_id(interface, id))
			return id;
	return nullptr;
}

namespace {

const usb_device_id *usb_match_dynamic_id(usb_interface *intf, usb_driver *drv)
{
	// The list changes at run time through new_id and remove_id, which take the same guard, so the
	// walk can't meet a half-linked or freed node.
	guard<irqsave> g;
	usb_dynid *dynid;
	list_for_each_entry(dynid, &drv->dynids.list, node)
		if (usb_match_one_id(intf, &dynid->id))
			return &dynid->id;
	return nullptr;
}

/* Waits for a queued reset of the interface, unless it is the reset that is running. */
void cancel_queued_reset(usb_interface *intf)
{
	// cancel_work_sync() waits for the work to finish; called from within the running reset, it
	// would wait for itself and never return.
	if (!intf->reset_running)
		cancel_work_sync(&intf->reset_ws);
}

int usb_probe_device(device *dev)
{
	usb_device_driver *udriver = to_usb_device_driver(dev->driver);
	return udriver->probe(to_usb_device(dev));
}

int usb_unbind_device(device *dev)
{
	usb_device_driver *udriver = to_usb_device_driver(dev->driver);
	udriver->disconnect(to_usb_device(dev));
	return 0;
}

// Binds an interface in steps: refuse owned or unauthorized devices, find the id, settle link
// power management and the alternate setting, then call the driver's probe. Returns before the
// condition becomes BINDING leave nothing to undo; later failures go through err.
int usb_probe_interface(device *dev)
{
	usb_driver *driver = to_usb_driver(dev->driver);
	usb_interface *intf = to_usb_interface(dev);
	usb_device *udev = interface_to_usbdev(intf);
	int error = -ENODEV, lpm_disable_error;

	intf->needs_binding = 0;
	if (usb_device_is_owned(udev))
		return error;
	if (!udev->authorized) {
		dev_err(&intf->dev, "Device is not authorized for usage\n");
		return error;
	}

	// The driver's built-in table is tried before the dynamic ids, so a built-in entry wins when
	// both match.
	const usb_device_id *id = usb_match_id(intf, driver->id_table);
	if (!id)
		id = usb_match_dynamic_id(intf, driver);
	if (!id)
		return error;

	intf->condition = USB_INTERFACE_BINDING;

	// The result is kept for the whole function: LPM is enabled again only if this disable
	// succeeded, which keeps the two calls paired. A failure stops the probe only for drivers that
	// set disable_hub_initiated_lpm.
	lpm_disable_error = usb_unlocked_disable_lpm(udev);
	if (lpm_disable_error && driver->disable_hub_initiated_lpm) {
		dev_err(&intf->dev, "%s Failed to disable LPM for driver %s\n.", "usb_probe_interface", driver->name);
		error = lpm_disable_error;
		goto err;
	}

	// Set by an earlier unbind that left the interface on another setting. The flag is cleared
	// only after the switch succeeds, so a failed attempt is repeated at the next probe.
	if (intf->needs_altsetting0) {
		error = usb_set_interface(udev, intf->altsetting[0].desc.bInterfaceNumber, 0);
		if (error < 0)
			goto err;
		intf->needs_altsetting0 = 0;
	}

	error = driver->probe(intf, id);
	if (error)
		goto err;

	intf->condition = USB_INTERFACE_BOUND;
	if (!lpm_disable_error)
		usb_unlocked_enable_lpm(udev);
	return error;

// Reached with error holding the LPM, alternate setting or probe failure. The interface goes back
// to UNBOUND with no driver data, and a reset queued in the meantime is cancelled.
err:
	usb_set_intfdata(intf, nullptr);
	intf->needs_remote_wakeup = 0;
	intf->condition = USB_INTERFACE_UNBOUND;
	cancel_queued_reset(intf);
	if (!lpm_disable_error)
		usb_unlocked_enable_lpm(udev);
	return error;
}

int usb_unbind_interface(device *dev)
{
	usb_driver *driver = to_usb_driver(dev->driver);
	usb_interface *intf = to_usb_interface(dev);
	usb_device *udev = interface_to_usbdev(intf);

	intf->condition = USB_INTERFACE_UNBINDING;
	int lpm_disable_error = usb_unlocked_disable_lpm(udev);

	// Without soft_unbind the interface is disabled before disconnect() runs; a driver that sets
	// it still finds its interface enabled there.
	if (!driver->soft_unbind)
		usb_disable_interface(udev, intf, false);

	driver->disconnect(intf);
	cancel_queued_reset(intf);

	// An interface already on setting 0 only needs enabling again. Otherwise it is switched back,
	// and a failure is not returned but noted in needs_altsetting0 for the next probe to handle.
	if (intf->cur_altsetting->desc.bAlternateSetting == 0) {
		usb_enable_interface(udev, intf, false);
	} else if (!prepared_for_sleep(&intf->dev)) {
		if (usb_set_interface(udev, intf->altsetting[0].desc.bInterfaceNumber, 0) < 0)
			intf->needs_altsetting0 = 1;
	} else {
		intf->needs_altsetting0 = 1;
	}
	// Cleared only after disconnect(), which may still need the driver data.
	usb_set_intfdata(intf, nullptr);

	intf->condition = USB_INTERFACE_UNBOUND;
	intf->needs_remote_wakeup = 0;
	if (!lpm_disable_error)
		usb_unlocked_enable_lpm(udev);
	intf->pm_usage_cnt = 0;
	return 0;
}

} // namespace

// Binds the interface to the driver without calling its probe, for a driver that takes over
// further interfaces itself. Returns -EBUSY if any driver holds it, even the same one.
int usb_driver_claim_interface(usb_driver *driver, usb_interface *iface, void *priv)
{
	device *dev = &iface->dev;
	if (dev->driver)
		return -EBUSY;

	usb_device *udev = interface_to_usbdev(iface);
	dev->driver = &driver->drvwrap.driver;
	usb_set_intfdata(iface, priv);
	iface->needs_binding = 0;
	iface->condition = USB_INTERFACE_BOUND;

	int lpm_disable_error = usb_unlocked_disable_lpm(udev);
	// Undoes the assignments above so the interface is free again. The caller gets -ENOMEM,
	// whatever code the LPM call returned.
	if (lpm_disable_error && driver->disable_hub_initiated_lpm) {
		dev_err(&iface->dev, "%s Failed to disable LPM for driver %s\n.", "usb_driver_claim_interface",
			driver->name);
		dev->driver = nullptr;
		usb_set_intfdata(iface, nullptr);
		iface->condition = USB_INTERFACE_UNBOUND;
		return -ENOMEM;
	}

	int retval = 0;
	// For an interface not yet registered, the fields set above are the whole claim, and the
	// result is 0.
	if (device_is_registered(dev))
		retval = device_bind_driver(dev);
	if (!lpm_disable_error)
		usb_unlocked_enable_lpm(udev);
	return retval;
}

// Undoes a claim or a normal bind. Does nothing if the interface has no driver or belongs to
// another one.
void usb_driver_release_interface(usb_driver *driver, usb_interface *iface)
{
	device *dev = &iface->dev;
	if (!dev->driver || dev->driver != &driver->drvwrap.driver)
		return;
	/* Called from the driver's own disconnect: that unbind is under way already. */
	if (iface->condition != USB_INTERFACE_BOUND)
		return;
	// Set before the unbind starts, so a nested call from disconnect() stops at the check above
	// instead of unbinding twice.
	iface->condition = USB_INTERFACE_UNBINDING;

	if (device_is_registered(dev)) {
		device_release_driver(dev);
	} else {
		// The driver core is not involved here, so the lock is taken by hand. dev->driver is
		// cleared last because usb_unbind_interface() reads it to find the driver.
		guard<mutex_held> g(&dev->mutex);
		usb_unbind_interface(dev);
		dev->driver = nullptr;
	}
}

// needs_binding is set even if no driver was bound, marking the interface for a later rebind.
void usb_forced_unbind_intf(usb_interface *intf)
{
	if (intf->dev.driver)
		usb_driver_release_interface(driver_of(intf), intf);
	intf->needs_binding = 1;
}

// Drops any current driver, then lets the driver core look for one again. Only a negative result
// is reported; finding no driver is not an error here.
void usb_rebind_intf(usb_interface *intf)
{
	if (intf->dev.driver)
		usb_forced_unbind_intf(intf);
	if (!prepared_for_sleep(&intf->dev)) {
		intf->needs_binding = 0;
		int rc = device_attach(&intf->dev);
		if (rc < 0)
			dev_warn(&intf->dev, "rebind failed: %d\n", rc);
	}
}

int usb_device_match(device *dev, device_driver *drv)
{
	// A whole device is matched by kind alone: every device driver fits, no interface driver does,
	// and no id table is read.
	if (is_usb_device(dev))
		return container_of(drv, usbdrv_wrap, driver)->for_devices;
	if (is_usb_interface(dev)) {
		// Must come before to_usb_driver(): a device driver is embedded in a different structure
		// and has no id_table to read there.
		if (container_of(drv, usbdrv_wrap, driver)->for_devices)
			return 0;
		usb_interface *intf = to_usb_interface(dev);
		usb_driver *usb_drv = to_usb_driver(drv);
		if (usb_match_id(intf, usb_drv->id_table))
			return 1;
		if (usb_match_dynamic_id(intf, usb_drv))
			return 1;
	}
	return 0;
}

// An interface reports the identity of the device it belongs to. Anything that is neither adds no
// variables and returns 0.
int usb_uevent(device *dev, kobj_uevent_env *env)
{
	usb_device *usb_dev;
	if (is_usb_device(dev))
		usb_dev = to_usb_device(dev);
	else if (is_usb_interface(dev))
		usb_dev = interface_to_usbdev(to_usb_interface(dev));
	else
		return 0;

	if (usb_dev->devnum < 0)
		return -ENODEV;
	if (!usb_dev->bus)
		return -ENODEV;
	const usb_device_descriptor &d = usb_dev->descriptor;
	// Hex without padding: vendor 0x1234, product 0x0042 and release 0x0100 give
	// "PRODUCT=1234/42/100". TYPE below is decimal, so class 0xff appears as 255.
	if (add_uevent_var(env, "PRODUCT=%x/%x/%x", d.idVendor.get(), d.idProduct.get(), d.bcdDevice.get()))
		return -ENOMEM;
	if (add_uevent_var(env, "TYPE=%d/%d/%d", d.bDeviceClass, d.bDeviceSubClass, d.bDeviceProtocol))
		return -ENOMEM;
	return 0;
}

/*
 * Dynamic ids.
 */
namespace {

ssize_t usb_show_dynids(usb_dynids *dynids, char *buf)
{
	char *p = buf;
	guard<irqsave> g;
	usb_dynid *dynid;
	list_for_each_entry(dynid, &dynids->list, node) {
		// room shrinks as lines are added, and scnprintf() returns what it really wrote, so p
		// stays inside the page. At one byte left only the terminator would fit, and the loop
		// stops.
		size_t room = PAGE_SIZE - size_t(p - buf);
		if (room <= 1)
			break;
		if (dynid->id.bInterfaceClass != 0)
			p += scnprintf(p, room, "%04x %04x %02x\n", dynid->id.idVendor, dynid->id.idProduct,
				       dynid->id.bInterfaceClass);
		else
			p += scnprintf(p, room, "%04x %04x\n", dynid->id.idVendor, dynid->id.idProduct);
	}
	return p - buf;
}

ssize_t new_id_show(device_driver *driver, char *buf) { return usb_show_dynids(&to_usb_driver(driver)->dynids, buf); }

// Takes two or three hex numbers: "1234 5678 3" matches that vendor and product on interfaces of
// class 3, while "1234 5678" accepts any interface class. Fewer than two numbers give -EINVAL.
ssize_t new_id_store(device_driver *driver, const char *buf, size_t count)
{
	usb_driver *usb_drv = to_usb_driver(driver);
	u32 idVendor = 0, idProduct = 0;
	unsigned bInterfaceClass = 0;
	int fields = sscanf(buf, "%x %x %x", &idVendor, &idProduct, &bInterfaceClass);
	if (fields < 2)
		return -EINVAL;

	// Allocated before the guard is taken, since GFP_KERNEL may sleep and that is not allowed with
	// interrupts off.
	auto *dynid = static_cast<usb_dynid *>(kmalloc(sizeof(usb_dynid), GFP_KERNEL | __GFP_ZERO));
	if (!dynid)
		return -ENOMEM;
	INIT_LIST_HEAD(&dynid->node);
	dynid->id.idVendor = u16(idVendor);
	dynid->id.idProduct = u16(idProduct);
	dynid->id.match_flags = USB_DEVICE_ID_MATCH_VENDOR | USB_DEVICE_ID_MATCH_PRODUCT;
	if (fields > 2) {
		dynid->id.bInterfaceClass = u8(bInterfaceClass);
		dynid->id.match_flags |= USB_DEVICE_ID_MATCH_INT_CLASS;
	}
	{
		// The inner block ends the guard before driver_attach(), which leads to matching and
		// probing; those take the guard themselves and may sleep.
		guard<irqsave> g;
		list_add_tail(&dynid->node, &usb_drv->dynids.list);
	}
	int retval = driver_attach(driver);
	if (retval)
		return retval;
	return ssize_t(count);
}

// Removes the first id with this vendor and product, ignoring its interface class; a duplicate
// needs another write. If nothing matches, the write still succeeds. Interfaces already bound stay
// bound.
ssize_t remove_id_store(device_driver *driver, const char *buf, size_t count)
{
	usb_driver *usb_drv = to_usb_driver(driver);
	u32 idVendor, idProduct;
	if (sscanf(buf, "%x %x", &idVendor, &idProduct) < 2)
		return -EINVAL;
	guard<irqsave> g;
	usb_dynid *dynid, *n;
	list_for_each_entry_safe(dynid, n, &usb_drv->dynids.list, node) {
		if (dynid->id.idVendor == idVendor && dynid->id.idProduct == idProduct) {
			list_del(&dynid->node);
			kfree(dynid);
			break;
		}
	}
	return ssize_t(count);
}

constinit driver_attribute driver_attr_new_id = { { "new_id", 0644 }, new_id_show, new_id_store };
// Shares new_id_show, so reading either file lists the dynamic ids.
constinit driver_attribute driver_attr_remove_id = { { "remove_id", 0644 }, new_id_show, remove_id_store };

// Drivers that refuse dynamic ids or have no probe get no files, and that counts as success.
// Otherwise both files exist or neither: if the second fails, the first is removed.
int usb_create_newid_files(usb_driver *usb_drv)
{
	if (usb_drv->no_dynamic_id || !usb_drv->probe)
		return 0;
	int error = driver_create_file(&usb_drv->drvwrap.driver, &driver_attr_new_id);
	if (error == 0) {
		error = driver_create_file(&usb_drv->drvwrap.driver, &driver_attr_remove_id);
		if (error)
			driver_remove_file(&usb_drv->drvwrap.driver, &driver_attr_new_id);
	}
	return error;
}

void usb_remove_newid_files(usb_driver *usb_drv)
{
	// The same test as at creation, so only files that were made are removed.
	if (usb_drv->no_dynamic_id || !usb_drv->probe)
		return;
	driver_remove_file(&usb_drv->drvwrap.driver, &driver_attr_remove_id);
	driver_remove_file(&usb_drv->drvwrap.driver, &driver_attr_new_id);
}

void usb_free_dynids(usb_driver *usb_drv)
{
	guard<irqsave> g;
	usb_dynid *dynid, *n;
	list_for_each_entry_safe(dynid, n, &usb_drv->dynids.list, node) {
		list_del(&dynid->node);
		kfree(dynid);
	}
}

} // namespace

/*
 * Registration.
 */
int usb_register_device_driver(usb_device_driver *new_udriver, module *owner)
{
	if (usb_disabled())
		return -ENODEV;
	// Set before registration because usb_device_match() reads it to tell device drivers from
	// interface drivers.
	new_udriver->drvwrap.for_devices = 1;
	new_udriver->drvwrap.driver.name = new_udriver->name;
	new_udriver->drvwrap.driver.bus = &usb_bus_type;
	new_udriver->drvwrap.driver.probe = usb_probe_device;
	new_udriver->drvwrap.driver.remove = usb_unbind_device;
	new_udriver->drvwrap.driver.owner = owner;

	int retval = driver_register(&new_udriver->drvwrap.driver);
	if (!retval)
		pr_info("%s: registered new device driver %s\n", usbcore_name, new_udriver->name);
	else
		printk(KERN_ERR "%s: error %d registering device \tdriver %s\n", usbcore_name, retval,
		       new_udriver->name);
	return retval;
}

void usb_deregister_device_driver(usb_device_driver *udriver)
{
	pr_info("%s: deregistering device driver %s\n", usbcore_name, udriver->name);
	driver_unregister(&udriver->drvwrap.driver);
}

int usb_register_driver(usb_driver *new_driver, module *owner, const char *mod_name)
{
	if (usb_disabled())
		return -ENODEV;
	new_driver->drvwrap.for_devices = 0;
	new_driver->drvwrap.driver.name = new_driver->name;
	new_driver->drvwrap.driver.bus = &usb_bus_type;
	new_driver->drvwrap.driver.probe = usb_probe_interface;
	new_driver->drvwrap.driver.remove = usb_unbind_interface;
	new_driver->drvwrap.driver.owner = owner;
	new_driver->drvwrap.driver.mod_name = mod_name;
	// Must be ready before driver_register(), as matching walks this list from then on.
	INIT_LIST_HEAD(&new_driver->dynids.list);

	int retval = driver_register(&new_driver->drvwrap.driver);
	if (retval)
		return retval;
	retval = usb_create_newid_files(new_driver);
	if (retval) {
		// Without its id files the driver isn't kept: registration is undone and the error
		// returned.
		driver_unregister(&new_driver->drvwrap.driver);
		printk(KERN_ERR "%s: error %d registering interface \tdriver %s\n", usbcore_name, retval,
		       new_driver->name);
		return retval;
	}
	pr_info("%s: registered new interface driver %s\n", usbcore_name, new_driver->name);
	return 0;
}

void usb_deregister(usb_driver *driver)
{
	pr_info("%s: deregistering interface driver %s\n", usbcore_name, driver->name);
	// The order matters. With the files gone no new ids can be written; unregistering then unbinds
	// the interfaces and ends matching; only after that are the ids freed, since matching and
	// probing use pointers into them.
	usb_remove_newid_files(driver);
	driver_unregister(&driver->drvwrap.driver);
	usb_free_dynids(driver);
}
