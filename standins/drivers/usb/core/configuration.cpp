/*
 * Stands in for configurations and interfaces: endpoints enter and leave
 * a device's tables (the framework's queues flushed on the way out), a
 * whole interface's with them, but no configuration or setting is ever
 * chosen, so no interface exists outside the tests.
 */
#include <qarno/errno.h>
#include <qarno/usb.h>
#include <qarno/usb/hcd.h>

void usb_enable_endpoint(usb_device *dev, usb_host_endpoint *ep, bool reset_ep)
{
	int epnum = usb_endpoint_num(&ep->desc);
	bool is_out = usb_endpoint_dir_out(&ep->desc);
	bool is_control = usb_endpoint_xfer_control(&ep->desc);
	if (reset_ep)
		usb_hcd_reset_endpoint(dev, ep);
	if (is_out || is_control)
		dev->ep_out[epnum] = ep;
	if (!is_out || is_control)
		dev->ep_in[epnum] = ep;
	ep->enabled = 1;
}

void usb_disable_endpoint(usb_device *dev, unsigned epaddr, bool reset_hardware)
{
	if (!dev)
		return;
	unsigned epnum = epaddr & USB_ENDPOINT_NUMBER_MASK;
	usb_host_endpoint *ep;
	if (epaddr & USB_DIR_IN) {
		ep = dev->ep_in[epnum];
		if (reset_hardware)
			dev->ep_in[epnum] = nullptr;
	} else {
		ep = dev->ep_out[epnum];
		if (reset_hardware)
			dev->ep_out[epnum] = nullptr;
	}
	if (ep) {
		ep->enabled = 0;
		usb_hcd_flush_endpoint(dev, ep);
		if (reset_hardware)
			usb_hcd_disable_endpoint(dev, ep);
	}
}

void usb_enable_interface(usb_device *dev, usb_interface *intf, bool reset_eps)
{
	usb_altsetting *alt = intf->cur_altsetting;
	for (int i = 0; i < alt->desc.bNumEndpoints; ++i)
		usb_enable_endpoint(dev, &alt->endpoint[i], reset_eps);
}

void usb_disable_interface(usb_device *dev, usb_interface *intf, bool reset_hardware)
{
	usb_altsetting *alt = intf->cur_altsetting;
	for (int i = 0; i < alt->desc.bNumEndpoints; ++i)
		usb_disable_endpoint(dev, alt->endpoint[i].desc.bEndpointAddress, reset_hardware);
}

/* No setting can be chosen yet. */
int usb_set_interface(usb_device *, int, int) { return -EINVAL; }

int usb_if_uevent(device *, kobj_uevent_env *) { return 0; }
void usb_release_interface(device *) {}
