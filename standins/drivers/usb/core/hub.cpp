/*
 * Stands in for the hub driver and enumeration: there is no hub thread,
 * so no hub has children and no port is claimed; a new device (a root hub) is only added to the
 * device model, and a disconnected one marked gone, deleted and dropped.
 */
#include <qarno/usb.h>
#include <qarno/usb/hcd.h>

int usb_hub_init() { return 0; }
void usb_hub_cleanup() {}
void usb_kick_khubd(usb_device *) {}
usb_device *usb_hub_find_child(usb_device *, int) { return nullptr; }
void usb_hub_adjust_deviceremovable(usb_device *, void *) {}
int usb_device_is_owned(usb_device *) { return 0; }

int usb_new_device(usb_device *udev) { return device_add(&udev->dev); }

void usb_disconnect(usb_device **pdev)
{
	usb_device *udev = *pdev;
	usb_set_device_state(udev, USB_STATE_NOTATTACHED);
	usb_disable_endpoint(udev, 0, true);
	usb_disable_endpoint(udev, USB_DIR_IN, true);
	device_del(&udev->dev);
	*pdev = nullptr;
	usb_put_dev(udev);
}
