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
extern usb_driver usbfs_driver;
int usb_devio_init();
void usb_devio_cleanup();
int usb_hub_init();
void usb_hub_cleanup();
extern usb_device_driver usb_generic_driver;

/* The root hub's side of the URB path. */
int rh_urb_enqueue(usb_hcd *hcd, urb *u);
int usb_rh_urb_dequeue(usb_hcd *hcd, urb *u, int status);
void rh_timer_func(unsigned long hcd);
