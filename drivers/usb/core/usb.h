/*
 * What the USB core's files share and nothing outside them uses.
 */
#pragma once

#include <qarno/usb.h>
#include <qarno/usb/hcd.h>

/* Bus operations. */
int usb_device_match(device *dev, device_driver *drv);
int usb_uevent(device *dev, kobj_uevent_env *env);

/* Matching halves, and the unbind and rebind around a reset. */
int usb_match_device(usb_device *dev, const usb_device_id *id);
int usb_match_one_id_intf(usb_device *dev, usb_altsetting *intf, const usb_device_id *id);
void usb_forced_unbind_intf(usb_interface *intf);
void usb_rebind_intf(usb_interface *intf);

/* Interfaces' device type. */
int usb_if_uevent(device *dev, kobj_uevent_env *env);
void usb_release_interface(device *dev);

/* What a configuration draws from the bus, in mA. */
inline int usb_get_max_power(const usb_device *udev, const usb_configuration *c)
{
	return c->desc.bMaxPower * (udev->speed == USB_SPEED_SUPER ? 8 : 2);
}

/* The generic driver's choice: a bConfigurationValue, 0 for none on a claimed port, or -1. */
int usb_choose_configuration(usb_device *udev);

/* Quirks: the device table's bits once addressed, the interface table's once the configurations are read. */
void usb_detect_quirks(usb_device *udev);
void usb_detect_interface_quirks(usb_device *udev);

/* Notifications of devices. */
void usb_notify_add_device(usb_device *udev);
void usb_notify_remove_device(usb_device *udev);

/* Endpoint devices: one a device's endpoint 0 and each endpoint of an interface's current setting. */
struct ep_device {
	usb_endpoint_descriptor *desc;
	usb_device *udev;
	::device dev;
};
extern const device_type usb_ep_device_type;
int usb_create_ep_devs(device *parent, usb_host_endpoint *endpoint, usb_device *udev);
void usb_remove_ep_devs(usb_host_endpoint *endpoint);

/* sysfs files of devices and interfaces. */
extern const attribute_group *usb_device_groups[];
extern const attribute_group *usb_interface_groups[];
int usb_create_sysfs_dev_files(usb_device *udev);
void usb_remove_sysfs_dev_files(usb_device *udev);
void usb_create_sysfs_intf_files(usb_interface *intf);
void usb_remove_sysfs_intf_files(usb_interface *intf);

/* Start-up and shut-down of the core's parts. */
int usb_major_init();
void usb_major_cleanup();
/* The character major of usbfs's device nodes. */
constexpr unsigned USB_DEVICE_MAJOR = 189;
extern usb_driver usbfs_driver;
/* Serialises usbfs opens against devices leaving. */
extern mutex usbfs_mutex;
int usb_devio_init();
void usb_devio_cleanup();
int usb_hub_init();
void usb_hub_cleanup();
extern usb_device_driver usb_generic_driver;

/* The root hub's side of the URB path. */
int rh_urb_enqueue(usb_hcd *hcd, urb *u);
int usb_rh_urb_dequeue(usb_hcd *hcd, urb *u, int status);
void rh_timer_func(unsigned long hcd);
