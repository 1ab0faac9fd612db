/*
 * The generic device driver "usb": it binds every device, chooses and
 * sets a configuration (whose interfaces interface drivers then bind)
 * and tells the notifier chain of devices as they come and go.
 */
#include <qarno/printk.h>
#include "usb.h"

namespace {

constexpr const char *plural(int n) { return n == 1 ? "" : "s"; }

bool is_rndis(const usb_interface_descriptor *desc)
{
	return desc->bInterfaceClass == USB_CLASS_COMM && desc->bInterfaceSubClass == 2 &&
	       desc->bInterfaceProtocol == 0xff;
}

bool is_activesync(const usb_interface_descriptor *desc)
{
	return desc->bInterfaceClass == USB_CLASS_MISC && desc->bInterfaceSubClass == 1 &&
	       desc->bInterfaceProtocol == 1;
}

int generic_probe(usb_device *udev)
{
	if (!udev->authorized) {
		dev_err(&udev->dev, "Device is not authorized for usage\n");
	} else {
		int c = usb_choose_configuration(udev);
		if (c >= 0) {
			int err = usb_set_configuration(udev, c);
			if (err)
				dev_err(&udev->dev, "can't set config #%d, error %d\n", c, err);
		}
	}
	/* Bound even when nothing could be configured: the device stays reachable through usbfs. */
	usb_notify_add_device(udev);
	return 0;
}

void generic_disconnect(usb_device *udev)
{
	usb_notify_remove_device(udev);
	if (udev->actconfig)
		usb_set_configuration(udev, -1);
}

} // namespace

int usb_choose_configuration(usb_device *udev)
{
	if (usb_device_is_owned(udev))
		return 0;

	usb_configuration *best = nullptr;
	int num_configs = udev->descriptor.bNumConfigurations;
	int insufficient_power = 0;
	for (int i = 0; i < num_configs; i++) {
		usb_configuration *c = &udev->config[i];
		const usb_interface_descriptor *desc = nullptr;
		if (c->desc.bNumInterfaces > 0)
			desc = &c->intf_cache[0]->altsetting[0].desc;

		if (usb_get_max_power(udev, c) > udev->bus_mA) {
			insufficient_power++;
			continue;
		}
		/* Such a first configuration is one no driver here speaks; a later one is a standard class. */
		if (i == 0 && num_configs > 1 && desc && (is_rndis(desc) || is_activesync(desc)))
			continue;
		if (udev->descriptor.bDeviceClass != USB_CLASS_VENDOR_SPEC && desc &&
		    desc->bInterfaceClass != USB_CLASS_VENDOR_SPEC) {
			best = c;
			break;
		}
		if (!best)
			best = c;
	}

	if (insufficient_power > 0)
		dev_info(&udev->dev, "rejected %d configuration%s due to insufficient available bus power\n",
			 insufficient_power, plural(insufficient_power));
	if (best)
		return best->desc.bConfigurationValue;
	dev_warn(&udev->dev, "no configuration chosen from %d choice%s\n", num_configs, plural(num_configs));
	return -1;
}

usb_device_driver usb_generic_driver = {
	.name = "usb",
	.probe = generic_probe,
	.disconnect = generic_disconnect,
	.supports_autosuspend = 1,
};
