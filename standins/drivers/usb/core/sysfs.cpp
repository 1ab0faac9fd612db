/*
 * Stands in for the sysfs attributes of USB devices and interfaces: they
 * have none.
 */
#include <qarno/usb.h>

const attribute_group *usb_device_groups[] = { nullptr };
const attribute_group *usb_interface_groups[] = { nullptr };
int usb_create_sysfs_dev_files(usb_device *) { return 0; }
void usb_remove_sysfs_dev_files(usb_device *) {}
void usb_create_sysfs_intf_files(usb_interface *) {}
void usb_remove_sysfs_intf_files(usb_interface *) {}
