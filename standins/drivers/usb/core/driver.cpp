/*
 * Stands in for the USB driver model: no driver matches or binds yet, the
 * bus adds no uevent variables of its own, and registering a driver does
 * nothing.
 */
#include <qarno/usb.h>

int usb_device_match(device *, device_driver *) { return 0; }
int usb_uevent(device *, kobj_uevent_env *) { return 0; }
int usb_register_driver(usb_driver *, module *, const char *) { return 0; }
void usb_deregister(usb_driver *) {}
int usb_register_device_driver(usb_device_driver *, module *) { return 0; }
void usb_deregister_device_driver(usb_device_driver *) {}
