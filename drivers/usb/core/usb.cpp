/*
 * USB devices: the bus "usb" with its device types, the records' life
 * (allocation, names, paths and routes, references), the state machine,
 * lookups over configurations and interfaces, and the core's start-up.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include "usb.h"

// Gives USB devices their place in the driver model and holds the helpers other USB code calls on
// them. usb_init registers the bus first, then the notifier, the majors, usbfs, the hub driver and
// the generic driver, and unwinds in reverse on failure. usb_alloc_dev builds a record that pins
// its host controller; usb_get_dev and usb_put_dev count its users, and the last put ends in
// usb_release_dev. State changes go through usb_set_device_state, where leaving the bus is final
// and spreads to the devices below a hub.
const char usbcore_name[] = "usbcore";

namespace {

// Set by the boot parameter and read-only in sysfs, so start-up and shut-down see the same value.
bool nousb;
kernel_param_named("nousb", nousb, param_ops_bool, 0444);

int usb_dev_uevent(device *dev, kobj_uevent_env *env)
{
	usb_device *udev = to_usb_device(dev);
	if (add_uevent_var(env, "BUSNUM=%03d", udev->bus->busnum))
		return -ENOMEM;
	if (add_uevent_var(env, "DEVNUM=%03d", udev->devnum))
		return -ENOMEM;
	return 0;
}

// Bus 1, device 4 gives "bus/usb/001/004". The string is freshly allocated, and null if memory ran
// out.
char *usb_devnode(device *dev, umode_t *)
{
	usb_device *udev = to_usb_device(dev);
	return kasprintf(GFP_KERNEL, "bus/usb/%03d/%03d", udev->bus->busnum, udev->devnum);
}

// Runs when the last reference to the embedded device goes. The hcd reference dropped here is the
// one usb_alloc_dev took.
void usb_release_dev(device *dev)
{
	usb_device *udev = to_usb_device(dev);
	// Fetched while the record is still there, as the bus pointer is needed to find the
	// controller.
	usb_hcd *hcd = bus_to_hcd(udev->bus);

	usb_destroy_configuration(udev);
	usb_release_bos_descriptor(udev);
	usb_put_hcd(hcd);
	kfree(udev->product);
	kfree(udev->manufacturer);
	kfree(udev->serial);
	kfree(udev);
}

int usb_bus_notify(notifier_block *, unsigned long action, void *data)
{
	device *dev = static_cast<device *>(data);
	switch (action) {
	case BUS_NOTIFY_ADD_DEVICE:
		// A failure to create the files is ignored: the device works without them.
		if (is_usb_device(dev))
			(void)usb_create_sysfs_dev_files(to_usb_device(dev));
		else if (is_usb_interface(dev))
			usb_create_sysfs_intf_files(to_usb_interface(dev));
		break;
	case BUS_NOTIFY_DEL_DEVICE:
		if (is_usb_device(dev))
			usb_remove_sysfs_dev_files(to_usb_device(dev));
		else if (is_usb_interface(dev))
			usb_remove_sysfs_intf_files(to_usb_interface(dev));
		break;
	}
	return 0;
}

constinit notifier_block usb_bus_nb = { .notifier_call = usb_bus_notify };

/* Depth first: the children of a hub leave before the hub itself. */
void recursively_mark_NOTATTACHED(usb_device *udev)
{
	// Ports count from 1, and one without a device yields null.
	for (int port1 = 1; port1 <= udev->maxchild; port1++) {
		usb_device *child = usb_hub_find_child(udev, port1);
		if (child)
			recursively_mark_NOTATTACHED(child);
	}
	// The device leaves suspend by vanishing, so its suspend period is closed as in
	// usb_set_device_state.
	if (udev->state == USB_STATE_SUSPENDED)
		udev->active_duration -= jiffies;
	udev->state = USB_STATE_NOTATTACHED;
}

} // namespace

bus_type usb_bus_type = {
	.name = "usb",
	.match = usb_device_match,
	.uevent = usb_uevent,
};

const device_type usb_device_type = {
	.name = "usb_device",
	.uevent = usb_dev_uevent,
	.devnode = usb_devnode,
	.release = usb_release_dev,
};

const device_type usb_if_device_type = {
	.name = "usb_interface",
	.uevent = usb_if_uevent,
	.release = usb_release_interface,
};

int usb_disabled() { return nousb; }

usb_device *usb_alloc_dev(usb_device *parent, usb_bus *bus, unsigned port1)
{
	// Keeps the controller alive for as long as the device record. Each early return below has to
	// give it back.
	usb_hcd *usb_hcd = usb_get_hcd(bus_to_hcd(bus));
	if (!usb_hcd)
		return nullptr;
	usb_device *dev = static_cast<usb_device *>(kmalloc(sizeof(usb_device), GFP_KERNEL | __GFP_ZERO));
	if (!dev) {
		usb_put_hcd(usb_hcd);
		return nullptr;
	}
	// Root hubs skip the driver's hook. Up to here the record is plain memory and kfree is right;
	// once device_initialize has run, it must be released through its reference count.
	if (parent && usb_hcd->driver->alloc_dev && !usb_hcd->driver->alloc_dev(usb_hcd, dev)) {
		usb_put_hcd(usb_hcd);
		kfree(dev);
		return nullptr;
	}

	device_initialize(&dev->dev);
	dev->dev.bus = &usb_bus_type;
	dev->dev.type = &usb_device_type;
	dev->dev.groups = usb_device_groups;
	dev->dev.dma_mask = bus->controller->dma_mask;
	dev->state = USB_STATE_ATTACHED;
	dev->lpm_disable_count = 1;
	dev->urbnum = 0;

	INIT_LIST_HEAD(&dev->ep0.urb_list);
	dev->ep0.desc.bLength = USB_DT_ENDPOINT_SIZE;
	dev->ep0.desc.bDescriptorType = USB_DT_ENDPOINT;
	// Endpoint 0 is made usable at once, since the device's descriptors can only be read through
	// it.
	usb_enable_endpoint(dev, &dev->ep0, false);
	dev->can_submit = 1;

	if (!parent) {
		strcpy(dev->devpath, "0");
		dev->route = 0;
		dev->dev.parent = bus->controller;
		dev_set_name(&dev->dev, "usb%d", bus->busnum);
	} else {
		// The path lists the ports from the root hub down: port 2 of the root hub is "2", and port
		// 3 of a hub there is "2.3". On bus 1 that device is named "1-2.3".
		if (parent->devpath[0] == '0')
			snprintf(dev->devpath, sizeof(dev->devpath), "%d", port1);
		else
			snprintf(dev->devpath, sizeof(dev->devpath), "%s.%d", parent->devpath, port1);
		// The route holds four bits per hub tier and leaves out the root hub's port. Below a level
		// 1 hub, port 3 gives 0x3; below that device, at level 2, port 18 is capped to 15 and
		// gives 0xf3.
		if (!parent->parent)
			dev->route = 0;
		else
			dev->route = parent->route + ((port1 < 15 ? port1 : 15) << ((parent->level - 1) * 4));
		dev->dev.parent = &parent->dev;
		dev_set_name(&dev->dev, "%d-%s", bus->busnum, dev->devpath);
	}

	dev->portnum = u8(port1);
	dev->bus = bus;
	dev->parent = parent;
	INIT_LIST_HEAD(&dev->filelist);
	// Root hubs are authorized from the start; other devices take the controller's default.
	dev->authorized = parent ? usb_hcd->authorized_default : 1;
	dev->wusb = parent ? usb_hcd->wireless : 0;
	return dev;
}

usb_device *usb_get_dev(usb_device *dev)
{
	if (dev)
		get_device(&dev->dev);
	return dev;
}

void usb_put_dev(usb_device *dev)
{
	if (dev)
		put_device(&dev->dev);
}

usb_interface *usb_get_intf(usb_interface *intf)
{
	if (intf)
		get_device(&intf->dev);
	return intf;
}

void usb_put_intf(usb_interface *intf)
{
	if (intf)
		put_device(&intf->dev);
}

// Searches by bInterfaceNumber, as the array index need not equal it. Null when the device is
// unconfigured or has no such interface.
usb_interface *usb_ifnum_to_if(const usb_device *dev, unsigned ifnum)
{
	usb_configuration *config = dev->actconfig;
	if (!config)
		return nullptr;
	for (int i = 0; i < config->desc.bNumInterfaces; i++)
		if (config->interface[i] && config->interface[i]->altsetting[0].desc.bInterfaceNumber == ifnum)
			return config->interface[i];
	return nullptr;
}

// Alternate settings need not be stored in the order of their numbers, so the number is compared
// and not used as an index.
usb_altsetting *usb_altnum_to_altsetting(const usb_interface *intf, unsigned altnum)
{
	for (unsigned i = 0; i < intf->num_altsetting; i++)
		if (intf->altsetting[i].desc.bAlternateSetting == altnum)
			return &intf->altsetting[i];
	return nullptr;
}

// Looks in the configuration's interface cache and not in its live interfaces, so it also serves a
// configuration that is not active.
usb_altsetting *usb_find_alt_setting(usb_configuration *config, unsigned ifnum, unsigned altnum)
{
	usb_intf_cache *intf_cache = nullptr;
	for (int i = 0; i < config->desc.bNumInterfaces; i++) {
		if (config->intf_cache[i]->altsetting[0].desc.bInterfaceNumber == ifnum) {
			intf_cache = config->intf_cache[i];
			break;
		}
	}
	if (!intf_cache)
		return nullptr;
	for (unsigned i = 0; i < intf_cache->num_altsetting; i++)
		if (intf_cache->altsetting[i].desc.bAlternateSetting == altnum)
			return &intf_cache->altsetting[i];
	printk(KERN_DEBUG "Did not find alt setting %u for intf %u, config %u\n", altnum, ifnum,
	       config->desc.bConfigurationValue);
	return nullptr;
}

// Walks a run of descriptors by their length bytes. On success *ptr points into the caller's
// buffer and lives only as long as that; on failure it is left untouched.
int __usb_get_extra_descriptor(char *buffer, unsigned size, unsigned char type, void **ptr)
{
	while (size >= sizeof(usb_descriptor_header)) {
		auto *header = reinterpret_cast<usb_descriptor_header *>(buffer);
		// A length below 2 cannot even cover the header, and a length of 0 would keep the walk on
		// the same spot for ever.
		if (header->bLength < 2) {
			printk(KERN_ERR "%s: bogus descriptor, type %d length %d\n", usbcore_name,
			       header->bDescriptorType, header->bLength);
			return -1;
		}
		// Also keeps the unsigned size from wrapping below: with 7 bytes left, a descriptor
		// claiming 9 ends the search.
		if (header->bLength > size)
			return -1;
		if (header->bDescriptorType == type) {
			*ptr = header;
			return 0;
		}
		buffer += header->bLength;
		size -= header->bLength;
	}
	return -1;
}

namespace {

struct find_interface_arg {
	int minor;
	device_driver *drv;
};

int __find_interface(device *dev, void *data)
{
	auto *arg = static_cast<find_interface_arg *>(data);
	// Devices and interfaces share the bus, so the type has to be checked before the cast to an
	// interface.
	if (!is_usb_interface(dev))
		return 0;
	if (dev->driver != arg->drv)
		return 0;
	return to_usb_interface(dev)->minor == arg->minor;
}

} // namespace

usb_interface *usb_find_interface(usb_driver *drv, int minor)
{
	find_interface_arg argb = { minor, &drv->drvwrap.driver };
	device *dev = bus_find_device(&usb_bus_type, nullptr, &argb, __find_interface);
	/* The scan's reference goes at once: callers hold their own through the open file. */
	put_device(dev);
	return dev ? to_usb_interface(dev) : nullptr;
}

// On 0 the device lock is held and the caller must release it. The lock is polled, not slept on,
// so that the wait ends when the device goes away, is suspended or the interface is being unbound.
int usb_lock_device_for_reset(usb_device *udev, const usb_interface *iface)
{
	unsigned long jiffies_expire = jiffies + HZ;

	for (;;) {
		if (udev->state == USB_STATE_NOTATTACHED)
			return -ENODEV;
		if (udev->state == USB_STATE_SUSPENDED)
			return -EHOSTUNREACH;
		if (iface && (iface->condition == USB_INTERFACE_UNBINDING || iface->condition == USB_INTERFACE_UNBOUND))
			return -EINTR;
		if (usb_trylock_device(udev))
			return 0;
		// Tested after the attempt, so the lock is tried at least once however late the caller
		// runs.
		if (time_after(jiffies, jiffies_expire))
			return -EBUSY;
		msleep(15);
	}
}

int usb_get_current_frame_number(usb_device *dev) { return usb_hcd_get_frame_number(dev); }

void *usb_alloc_coherent(usb_device *dev, size_t size, gfp_t mem_flags, dma_addr_t *dma)
{
	if (!dev || !dev->bus)
		return nullptr;
	return hcd_buffer_alloc(dev->bus, size, mem_flags, dma);
}

void usb_free_coherent(usb_device *dev, size_t size, void *addr, dma_addr_t dma)
{
	if (!dev || !dev->bus || !addr)
		return;
	hcd_buffer_free(dev->bus, size, addr, dma);
}

void usb_set_device_state(usb_device *udev, usb_device_state new_state)
{
	guard<irqsave> g;
	// Nothing brings a detached device back; a late state change is dropped.
	if (udev->state == USB_STATE_NOTATTACHED)
		return;
	if (new_state == USB_STATE_NOTATTACHED) {
		recursively_mark_NOTATTACHED(udev);
		return;
	}
	if (udev->parent) {
		// Entering or leaving suspend keeps the configuration, and so the wakeup capability with
		// it.
		if (udev->state == USB_STATE_SUSPENDED || new_state == USB_STATE_SUSPENDED)
			;
		else if (new_state == USB_STATE_CONFIGURED)
			device_set_wakeup_capable(&udev->dev,
						  udev->actconfig &&
							  (udev->actconfig->desc.bmAttributes & USB_CONFIG_ATT_WAKEUP));
		else
			device_set_wakeup_capable(&udev->dev, false);
	}
	// Suspend adds the current jiffies and resume subtracts them, which takes the time asleep off
	// the total: suspended at 1000 and resumed at 1500 changes it by -500.
	if (udev->state == USB_STATE_SUSPENDED && new_state != USB_STATE_SUSPENDED)
		udev->active_duration -= jiffies;
	else if (new_state == USB_STATE_SUSPENDED && udev->state != USB_STATE_SUSPENDED)
		udev->active_duration += jiffies;
	udev->state = new_state;
}

/* Link power management is never used here. */
int usb_disable_lpm(usb_device *) { return 0; }
void usb_enable_lpm(usb_device *) {}
int usb_unlocked_disable_lpm(usb_device *) { return 0; }
void usb_unlocked_enable_lpm(usb_device *) {}
int usb_disable_ltm(usb_device *) { return 0; }
void usb_enable_ltm(usb_device *) {}

const char *usb_speed_string(usb_device_speed speed)
{
	constexpr const char *names[] = {
		"UNKNOWN", "low-speed", "full-speed", "high-speed", "wireless", "super-speed",
	};
	// The names are indexed by the enum's values; one outside the table reads as unknown.
	if (unsigned(speed) >= sizeof(names) / sizeof(names[0]))
		speed = USB_SPEED_UNKNOWN;
	return names[speed];
}

namespace {

int usb_init()
{
	// Returns success, so a disabled core is not reported as a failed initcall. Other code asks
	// usb_disabled().
	if (nousb) {
		pr_info("%s: USB support disabled\n", usbcore_name);
		return 0;
	}
	int retval = bus_register(&usb_bus_type);
	if (retval)
		return retval;
	retval = bus_register_notifier(&usb_bus_type, &usb_bus_nb);
	if (retval)
		goto bus_notifier_failed;
	retval = usb_major_init();
	if (retval)
		goto major_init_failed;
	retval = usb_register_driver(&usbfs_driver, nullptr, "usbcore");
	if (retval)
		goto driver_register_failed;
	retval = usb_devio_init();
	if (retval)
		goto usb_devio_init_failed;
	retval = usb_hub_init();
	if (retval)
		goto hub_init_failed;
	retval = usb_register_device_driver(&usb_generic_driver, nullptr);
	if (!retval)
		return 0;

	// Reached only when the generic driver failed to register. Each label below undoes the step
	// before the one that failed, so a new step needs its label at the mirrored place.
	usb_hub_cleanup();
hub_init_failed:
	usb_devio_cleanup();
usb_devio_init_failed:
	usb_deregister(&usbfs_driver);
driver_register_failed:
	usb_major_cleanup();
major_init_failed:
	bus_unregister_notifier(&usb_bus_type, &usb_bus_nb);
bus_notifier_failed:
	bus_unregister(&usb_bus_type);
	return retval;
}

} // namespace

/* Nothing calls it in the image; the tests take the core down and up again with it. */
void usb_exit()
{
	// With USB disabled usb_init registered nothing, so there is nothing to take down.
	if (nousb)
		return;
	usb_deregister_device_driver(&usb_generic_driver);
	usb_major_cleanup();
	usb_deregister(&usbfs_driver);
	usb_devio_cleanup();
	usb_hub_cleanup();
	bus_unregister_notifier(&usb_bus_type, &usb_bus_nb);
	bus_unregister(&usb_bus_type);
}

subsys_initcall(usb_init, 018);
