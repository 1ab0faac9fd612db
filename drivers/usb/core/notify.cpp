/*
 * USB notifications: one blocking chain told of devices and buses as
 * they come and go, with the usb_device or usb_bus as its data. A
 * device's removal is told under the usbfs mutex, so that no usbfs open
 * races with it.
 */
#include <qarno/guard.h>
#include <qarno/notifier.h>
#include "usb.h"

namespace {

BLOCKING_NOTIFIER_HEAD(usb_notifier_list);

} // namespace

int usb_register_notify(notifier_block *nb) { return blocking_notifier_chain_register(&usb_notifier_list, nb); }

int usb_unregister_notify(notifier_block *nb) { return blocking_notifier_chain_unregister(&usb_notifier_list, nb); }

void usb_notify_add_device(usb_device *udev) { blocking_notifier_call_chain(&usb_notifier_list, USB_DEVICE_ADD, udev); }

void usb_notify_remove_device(usb_device *udev)
{
	guard<mutex_held> g(&usbfs_mutex);
	blocking_notifier_call_chain(&usb_notifier_list, USB_DEVICE_REMOVE, udev);
}

void usb_notify_add_bus(usb_bus *ubus) { blocking_notifier_call_chain(&usb_notifier_list, USB_BUS_ADD, ubus); }

void usb_notify_remove_bus(usb_bus *ubus) { blocking_notifier_call_chain(&usb_notifier_list, USB_BUS_REMOVE, ubus); }
