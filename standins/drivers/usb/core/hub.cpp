/*
 * Stands in for the hub driver, enumeration and reset: there is no hub
 * thread, so no hub has children and no port is claimed; a new device (a
 * root hub) only has its configurations read and is added to the device
 * model with its endpoint 0, and a disconnected one is marked gone,
 * unconfigured, deleted and dropped. Authorization only sets the flag (a
 * de-authorized device is unconfigured too); no device can be reset or
 * logically removed from its port (-ENODEV).
 */
#include <qarno/usb.h>
#include <qarno/errno.h>
#include <qarno/usb/hcd.h>

/* The core's own, from drivers/usb/core/usb.h (outside the stand-ins' include path). */
void usb_detect_interface_quirks(usb_device *udev);
int usb_create_ep_devs(device *parent, usb_host_endpoint *endpoint, usb_device *udev);
void usb_remove_ep_devs(usb_host_endpoint *endpoint);

int usb_hub_init() { return 0; }
void usb_hub_cleanup() {}
void usb_kick_khubd(usb_device *) {}
usb_device *usb_hub_find_child(usb_device *, int) { return nullptr; }
void usb_hub_adjust_deviceremovable(usb_device *, void *) {}
int usb_device_is_owned(usb_device *) { return 0; }

int usb_new_device(usb_device *udev)
{
	if (!udev->config) {
		int err = usb_get_configuration(udev);
		if (err < 0)
			return err;
	}
	usb_detect_interface_quirks(udev);
	int err = device_add(&udev->dev);
	if (err)
		return err;
	(void)usb_create_ep_devs(&udev->dev, &udev->ep0, udev);
	return 0;
}

void usb_disconnect(usb_device **pdev)
{
	usb_device *udev = *pdev;
	usb_set_device_state(udev, USB_STATE_NOTATTACHED);
	usb_lock_device(udev);
	usb_disable_device(udev, 0);
	usb_remove_ep_devs(&udev->ep0);
	usb_unlock_device(udev);
	device_del(&udev->dev);
	*pdev = nullptr;
	usb_put_dev(udev);
}

int usb_authorize_device(usb_device *udev)
{
	usb_lock_device(udev);
	udev->authorized = 1;
	usb_unlock_device(udev);
	return 0;
}

int usb_deauthorize_device(usb_device *udev)
{
	usb_lock_device(udev);
	if (udev->authorized) {
		udev->authorized = 0;
		usb_set_configuration(udev, -1);
	}
	usb_unlock_device(udev);
	return 0;
}

int usb_reset_device(usb_device *) { return -ENODEV; }
int usb_remove_device(usb_device *) { return -ENODEV; }
