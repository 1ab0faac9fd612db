/*
 * Endpoint devices: endpoint 0 of every device and each endpoint of an
 * interface's current setting get a device "ep_<address>" in sysfs whose
 * read-only files describe the endpoint.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include "usb.h"

namespace {

ep_device *to_ep_device(device *d) { return container_of(d, ep_device, dev); }

#define usb_ep_attr(field, format_string)                                                           \
	ssize_t field##_show(device *dev, device_attribute *, char *buf)                            \
	{                                                                                           \
		return sprintf(buf, format_string, to_ep_device(dev)->desc->field);                 \
	}                                                                                           \
	device_attribute dev_attr_##field = __ATTR(field, 0444, field##_show, nullptr);

usb_ep_attr(bLength, "%02x\n")
usb_ep_attr(bEndpointAddress, "%02x\n")
usb_ep_attr(bmAttributes, "%02x\n")
usb_ep_attr(bInterval, "%02x\n")

ssize_t wMaxPacketSize_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%04x\n", usb_endpoint_maxp(to_ep_device(dev)->desc) & 0x07ff);
}
device_attribute dev_attr_wMaxPacketSize = __ATTR(wMaxPacketSize, 0444, wMaxPacketSize_show, nullptr);

ssize_t type_show(device *dev, device_attribute *, char *buf)
{
	const char *type = "unknown";
	switch (usb_endpoint_type(to_ep_device(dev)->desc)) {
	case USB_ENDPOINT_XFER_CONTROL:
		type = "Control";
		break;
	case USB_ENDPOINT_XFER_ISOC:
		type = "Isoc";
		break;
	case USB_ENDPOINT_XFER_BULK:
		type = "Bulk";
		break;
	case USB_ENDPOINT_XFER_INT:
		type = "Interrupt";
		break;
	}
	return sprintf(buf, "%s\n", type);
}
device_attribute dev_attr_type = __ATTR(type, 0444, type_show, nullptr);

/* 2^(bInterval - 1), from an exponent the parser keeps within 1..16. */
unsigned exp_interval(unsigned bInterval) { return bInterval ? 1u << (min(bInterval, 16u) - 1) : 0; }

ssize_t interval_show(device *dev, device_attribute *, char *buf)
{
	ep_device *ep = to_ep_device(dev);
	bool high = ep->udev->speed == USB_SPEED_HIGH;
	bool in = ep->desc->bEndpointAddress & USB_DIR_IN;
	unsigned interval = 0;

	switch (usb_endpoint_type(ep->desc)) {
	case USB_ENDPOINT_XFER_CONTROL:
		if (high)
			interval = ep->desc->bInterval;
		break;
	case USB_ENDPOINT_XFER_ISOC:
		interval = exp_interval(ep->desc->bInterval);
		break;
	case USB_ENDPOINT_XFER_BULK:
		if (high && !in)
			interval = ep->desc->bInterval;
		break;
	case USB_ENDPOINT_XFER_INT:
		interval = high ? exp_interval(ep->desc->bInterval) : ep->desc->bInterval;
		break;
	}
	interval *= high ? 125 : 1000;
	char unit = 'u';
	if (interval % 1000 == 0) {
		unit = 'm';
		interval /= 1000;
	}
	return sprintf(buf, "%u%cs\n", interval, unit);
}
device_attribute dev_attr_interval = __ATTR(interval, 0444, interval_show, nullptr);

ssize_t direction_show(device *dev, device_attribute *, char *buf)
{
	ep_device *ep = to_ep_device(dev);
	const char *direction;
	if (usb_endpoint_xfer_control(ep->desc))
		direction = "both";
	else if (usb_endpoint_dir_in(ep->desc))
		direction = "in";
	else
		direction = "out";
	return sprintf(buf, "%s\n", direction);
}
device_attribute dev_attr_direction = __ATTR(direction, 0444, direction_show, nullptr);

attribute *ep_dev_attrs[] = {
	&dev_attr_bLength.attr,	       &dev_attr_bEndpointAddress.attr, &dev_attr_bmAttributes.attr,
	&dev_attr_bInterval.attr,      &dev_attr_wMaxPacketSize.attr,   &dev_attr_interval.attr,
	&dev_attr_type.attr,	       &dev_attr_direction.attr,	nullptr,
};
const attribute_group ep_dev_attr_grp = { .attrs = ep_dev_attrs };
const attribute_group *ep_dev_groups[] = { &ep_dev_attr_grp, nullptr };

void ep_device_release(device *dev) { kfree(to_ep_device(dev)); }

} // namespace

const device_type usb_ep_device_type = {
	.name = "usb_endpoint",
	.release = ep_device_release,
};

int usb_create_ep_devs(device *parent, usb_host_endpoint *endpoint, usb_device *udev)
{
	auto *ep_dev = static_cast<ep_device *>(kmalloc(sizeof(ep_device), GFP_KERNEL | __GFP_ZERO));
	if (!ep_dev)
		return -ENOMEM;
	ep_dev->desc = &endpoint->desc;
	ep_dev->udev = udev;
	device_initialize(&ep_dev->dev);
	ep_dev->dev.groups = ep_dev_groups;
	ep_dev->dev.type = &usb_ep_device_type;
	ep_dev->dev.parent = parent;
	dev_set_name(&ep_dev->dev, "ep_%02x", endpoint->desc.bEndpointAddress);
	int retval = device_add(&ep_dev->dev);
	if (retval) {
		put_device(&ep_dev->dev);
		return retval;
	}
	endpoint->ep_dev = ep_dev;
	return 0;
}

void usb_remove_ep_devs(usb_host_endpoint *endpoint)
{
	if (endpoint->ep_dev) {
		device_unregister(&endpoint->ep_dev->dev);
		endpoint->ep_dev = nullptr;
	}
}
