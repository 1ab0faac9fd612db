/*
 * Resetting a device in place: its port is reset and the device
 * addressed again into the same record, which keeps its configuration
 * and interfaces; a device that comes back different is disconnected
 * logically, for the hub thread to enumerate afresh.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "hub.h"
#include "usb.h"

namespace {

// Tells whether the device differs from its record by comparing the device descriptor, then each
// configuration's raw bytes, then the serial number. A failed read counts as a change, and so does
// a lack of memory, since sameness cannot then be shown.
bool descriptors_changed(usb_device *udev, const usb_device_descriptor *old_desc,
			 const usb_device_descriptor *new_desc)
{
	/* The record's count is the parser's; the device is compared with what it declared. */
	usb_device_descriptor as_declared = *old_desc;
	as_declared.bNumConfigurations = udev->declared_configurations;
	if (memcmp(&as_declared, new_desc, sizeof(as_declared)))
		return true;
	unsigned serial_len = udev->serial ? unsigned(strlen(udev->serial)) + 1 : 0;
	// One buffer serves all the reads, so it is sized for the longest configuration or for the
	// serial number with its terminator, whichever is larger.
	unsigned len = serial_len;
	for (int index = 0; index < udev->descriptor.bNumConfigurations; index++)
		if (udev->config[index].desc.wTotalLength.get() > len)
			len = udev->config[index].desc.wTotalLength.get();
	auto *buf = static_cast<char *>(kmalloc(len ? len : 1, GFP_NOIO));
	if (!buf) {
		dev_err(&udev->dev, "no mem to re-read configs after reset\n");
		return true;
	}
	bool changed = false;
	for (int index = 0; index < udev->descriptor.bNumConfigurations; index++) {
		int old_length = udev->config[index].desc.wTotalLength.get();
		int length = usb_get_descriptor(udev, USB_DT_CONFIG, u8(index), buf, old_length);
		if (length != old_length || memcmp(buf, udev->rawdescriptors[index], unsigned(old_length))) {
			changed = true;
			break;
		}
	}
	if (!changed && serial_len) {
		int length = usb_string(udev, udev->descriptor.iSerialNumber, buf, serial_len);
		// serial_len counts the terminator and usb_string's result does not: a stored serial of 3
		// characters needs a result of 3. A negative result fails the first test, so it does not
		// reach memcmp as a size.
		if (length + 1 != int(serial_len) || memcmp(buf, udev->serial, unsigned(length)))
			changed = true;
	}
	kfree(buf);
	return changed;
}

int usb_reset_and_verify_device(usb_device *udev)
{
	usb_device *parent_hdev = udev->parent;
	usb_hcd *hcd = bus_to_hcd(udev->bus);
	int port1 = udev->portnum;
	int ret = 0;

	if (udev->state == USB_STATE_NOTATTACHED || udev->state == USB_STATE_SUSPENDED)
		return -EINVAL;
	if (!parent_hdev)
		return -EISDIR;
	usb_hub *parent_hub = usb_hub_to_struct_hub(parent_hdev);
	if (!parent_hub)
		return -ENODEV;

	/* The record keeps its descriptor throughout; the reset reads into this copy. */
	usb_device_descriptor descriptor = udev->descriptor;

	set_bit(port1, parent_hub->busy_bits);
	for (int i = 0; i < (use_both_schemes ? 4 : 2); ++i) {
		usb_ep0_reinit(udev);
		ret = hub_port_init(parent_hub, udev, port1, i, &descriptor);
		// -ENOTCONN and -ENODEV end the attempts early; other errors use up the two or four tries.
		if (ret >= 0 || ret == -ENOTCONN || ret == -ENODEV)
			break;
	}
	clear_bit(port1, parent_hub->busy_bits);
	if (ret < 0)
		goto re_enumerate;

	if (descriptors_changed(udev, &udev->descriptor, &descriptor)) {
		dev_info(&udev->dev, "device firmware changed\n");
		goto re_enumerate;
	}

	// Without an active configuration there is nothing to restore, and being addressed again is
	// enough.
	if (!udev->actconfig)
		return 0;

	{
		// The mutex covers both the host's bandwidth check and the request to the device, so no
		// other holder can change the allocation in between. The guard also releases it when a
		// goto leaves the block.
		guard<mutex_held> g(hcd->bandwidth_mutex);
		ret = usb_hcd_alloc_bandwidth(udev, udev->actconfig, nullptr, nullptr);
		if (ret < 0) {
			dev_warn(&udev->dev, "Busted HC?  Not enough HCD resources for old configuration.\n");
			goto re_enumerate;
		}
		ret = usb_control_msg(udev, usb_sndctrlpipe(udev, 0), USB_REQ_SET_CONFIGURATION, 0,
				      udev->actconfig->desc.bConfigurationValue, 0, nullptr, 0, USB_CTRL_SET_TIMEOUT);
		if (ret < 0) {
			dev_err(&udev->dev, "can't restore configuration #%d (error=%d)\n",
				udev->actconfig->desc.bConfigurationValue, ret);
			goto re_enumerate;
		}
	}
	usb_set_device_state(udev, USB_STATE_CONFIGURED);

	for (int i = 0; i < udev->actconfig->desc.bNumInterfaces; i++) {
		usb_interface *intf = udev->actconfig->interface[i];
		usb_interface_descriptor *desc = &intf->cur_altsetting->desc;
		if (desc->bAlternateSetting == 0) {
			/* The device is in setting 0 after the reset: only the host side starts over. */
			usb_disable_interface(udev, intf, true);
			usb_enable_interface(udev, intf, true);
			ret = 0;
		} else {
			// The mark is set for this one call and cleared whatever its result.
			intf->resetting_device = 1;
			ret = usb_set_interface(udev, desc->bInterfaceNumber, desc->bAlternateSetting);
			intf->resetting_device = 0;
		}
		if (ret < 0) {
			dev_err(&udev->dev, "failed to restore interface %d altsetting %d (error=%d)\n",
				desc->bInterfaceNumber, desc->bAlternateSetting, ret);
			goto re_enumerate;
		}
	}
	return 0;

re_enumerate:
	// Whatever went wrong after the reset began, the caller sees -ENODEV. The refusals at the top
	// of the function return without passing here and leave the port alone.
	hub_port_logical_disconnect(parent_hub, port1);
	return -ENODEV;
}

} // namespace

int usb_reset_device(usb_device *udev)
{
	if (udev->state == USB_STATE_NOTATTACHED || udev->state == USB_STATE_SUSPENDED)
		return -EINVAL;

	// Memory allocated during the reset must not start I/O, which might have to go through the
	// very device being reset. The old bit is kept so that a caller who had already set it still
	// has it afterwards.
	unsigned noio = current->flags & PF_MEMALLOC_NOIO;
	current->flags |= PF_MEMALLOC_NOIO;

	usb_configuration *config = udev->actconfig;
	int n = config ? config->desc.bNumInterfaces : 0;
	for (int i = 0; i < n; ++i) {
		usb_interface *cintf = config->interface[i];
		if (!cintf->dev.driver)
			continue;
		usb_driver *drv = to_usb_driver(cintf->dev.driver);
		int unbind = 0;
		// A driver stays bound only if it has both callbacks and its pre_reset returns 0. A bound
		// driver without the pair is unbound before the reset.
		if (drv->pre_reset && drv->post_reset)
			unbind = drv->pre_reset(cintf);
		else if (cintf->condition == USB_INTERFACE_BOUND)
			unbind = 1;
		if (unbind)
			usb_forced_unbind_intf(cintf);
	}

	int ret = usb_reset_and_verify_device(udev);

	// Interfaces are resumed in the reverse of the order in which they were prepared. post_reset
	// is called even when the reset failed, so that a driver can undo its pre_reset.
	for (int i = n - 1; i >= 0; --i) {
		usb_interface *cintf = config->interface[i];
		int rebind = cintf->needs_binding;
		if (!rebind && cintf->dev.driver) {
			usb_driver *drv = to_usb_driver(cintf->dev.driver);
			if (drv->post_reset)
				rebind = drv->post_reset(cintf);
			else if (cintf->condition == USB_INTERFACE_BOUND)
				rebind = 1;
		}
		// Rebinding makes sense only on a device that came back unchanged; after a failure the
		// port has been disconnected logically or the reset was refused.
		if (ret == 0 && rebind)
			usb_rebind_intf(cintf);
	}

	current->flags = (current->flags & ~PF_MEMALLOC_NOIO) | noio;
	return ret;
}

// Leaves the reset to a work item, so the caller does not wait for it and does not learn its
// result.
void usb_queue_reset_device(usb_interface *iface) { schedule_work(&iface->reset_ws); }
