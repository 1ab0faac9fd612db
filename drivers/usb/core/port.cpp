/*
 * The per-port side of the hub driver: port devices and their connect
 * types, port power, usbfs's claims on ports, the hub ioctl, the
 * clearing of transaction-translator buffers and the port LEDs.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "hub.h"
#include "usb.h"

bool blinkenlights = false;
kernel_param_named("usbcore.blinkenlights", blinkenlights, param_ops_bool, 0444);

namespace {

ssize_t connect_type_show(device *dev, device_attribute *, char *buf)
{
	const char *result;
	switch (to_usb_port(dev)->connect_type) {
	case 1:
		result = "hotplug";
		break;
	case 2:
		result = "hardwired";
		break;
	case 3:
		result = "not used";
		break;
	default:
		result = "unknown";
		break;
	}
	return snprintf(buf, PAGE_SIZE, "%s\n", result);
}

device_attribute dev_attr_connect_type = __ATTR(connect_type, 0444, connect_type_show, nullptr);
attribute *port_dev_attrs[] = { &dev_attr_connect_type.attr, nullptr };
const attribute_group port_dev_attr_grp = { .attrs = port_dev_attrs };
const attribute_group *port_dev_group[] = { &port_dev_attr_grp, nullptr };

// Runs when the last reference to the port's device is dropped. Once device_register has been
// called, the port must be released through its reference count and not by a direct kfree.
void usb_port_device_release(device *dev) { kfree(to_usb_port(dev)); }

const device_type usb_port_device_type = {
	.name = "usb_port",
	.release = usb_port_device_release,
};

/* The claim slot of a port, or an error pointer's number through *err. */
usb_port *find_port_owner(usb_device *hdev, unsigned port1, int *err)
{
	if (hdev->state == USB_STATE_NOTATTACHED) {
		*err = -ENODEV;
		return nullptr;
	}
	// Port numbers count from 1 while hub->ports counts from 0, so 0 must be refused before the
	// subtraction below.
	if (port1 == 0 || port1 > unsigned(hdev->maxchild)) {
		*err = -EINVAL;
		return nullptr;
	}
	usb_hub *hub = usb_hub_to_struct_hub(hdev);
	if (!hub) {
		*err = -ENODEV;
		return nullptr;
	}
	return hub->ports[port1 - 1];
}

} // namespace

int usb_hub_create_port_device(usb_hub *hub, int port1)
{
	auto *port = static_cast<usb_port *>(kmalloc(sizeof(usb_port), GFP_KERNEL | __GFP_ZERO));
	if (!port)
		return -ENOMEM;
	hub->ports[port1 - 1] = port;
	port->portnum = u8(port1);
	port->power_is_on = 1;
	port->dev.parent = hub->intfdev;
	port->dev.groups = port_dev_group;
	port->dev.type = &usb_port_device_type;
	dev_set_name(&port->dev, "port%d", port1);
	int retval = device_register(&port->dev);
	if (retval) {
		hub->ports[port1 - 1] = nullptr;
		// Even a failed device_register leaves a reference to drop; this put frees the port
		// through usb_port_device_release. The slot is cleared first so that it does not point at
		// freed memory.
		put_device(&port->dev);
		return retval;
	}
	port->registered = 1;
	return 0;
}

void usb_hub_remove_port_device(usb_hub *hub, int port1) { device_unregister(&hub->ports[port1 - 1]->dev); }

int usb_hub_set_port_power(usb_device *hdev, int port1, bool set)
{
	usb_hub *hub = usb_hub_to_struct_hub(hdev);
	int ret = set ? set_port_feature(hdev, port1, USB_PORT_FEAT_POWER)
		      : usb_clear_port_feature(hdev, port1, USB_PORT_FEAT_POWER);
	// The flag follows the hardware: a failed request leaves it at its previous value.
	if (!ret && hub)
		hub->ports[port1 - 1]->power_is_on = set;
	return ret;
}

int usb_hub_claim_port(usb_device *hdev, unsigned port1, void *owner)
{
	int err = 0;
	usb_port *port = find_port_owner(hdev, port1, &err);
	if (!port)
		return err;
	// A claim is exclusive and not counted, so a second claim by the same owner also gets -EBUSY,
	// and a single release gives the port up.
	if (port->port_owner)
		return -EBUSY;
	port->port_owner = owner;
	return 0;
}

int usb_hub_release_port(usb_device *hdev, unsigned port1, void *owner)
{
	int err = 0;
	usb_port *port = find_port_owner(hdev, port1, &err);
	if (!port)
		return err;
	if (port->port_owner != owner)
		return -ENOENT;
	port->port_owner = nullptr;
	return 0;
}

// Unlike usb_hub_release_port this does not test the device state, so an owner can drop its claims
// on a hub that is already marked as not attached.
void usb_hub_release_all_ports(usb_device *hdev, void *owner)
{
	usb_hub *hub = usb_hub_to_struct_hub(hdev);
	for (int i = 0; hub && i < hdev->maxchild; i++)
		if (hub->ports[i]->port_owner == owner)
			hub->ports[i]->port_owner = nullptr;
}

// The claim is looked up on the parent's port that the device hangs from. A root hub has no parent
// and so counts as not owned.
int usb_device_is_owned(usb_device *udev)
{
	if (udev->state == USB_STATE_NOTATTACHED || !udev->parent)
		return 0;
	usb_hub *hub = usb_hub_to_struct_hub(udev->parent);
	return hub && hub->ports[udev->portnum - 1]->port_owner != nullptr;
}

void usb_set_hub_port_connect_type(usb_device *hdev, int port1, int type)
{
	if (usb_hub *hub = usb_hub_to_struct_hub(hdev))
		hub->ports[port1 - 1]->connect_type = type;
}

int usb_get_hub_port_connect_type(usb_device *hdev, int port1)
{
	usb_hub *hub = usb_hub_to_struct_hub(hdev);
	return hub ? hub->ports[port1 - 1]->connect_type : 0;
}

// Sets the non-removable bit for hard-wired ports (connect type 2) in a descriptor the caller
// supplies; bits already set are not cleared. Bit 0 belongs to no port, so port 9 is bit 1 of byte
// 1 in the bitmap, or bit 9 of the SuperSpeed word.
void usb_hub_adjust_deviceremovable(usb_device *hdev, void *data)
{
	usb_hub *hub = usb_hub_to_struct_hub(hdev);
	auto *desc = static_cast<usb_hub_descriptor *>(data);
	if (!hub)
		return;
	for (int i = 1; i <= hdev->maxchild; i++) {
		if (hub->ports[i - 1]->connect_type != 2)
			continue;
		if (hub_is_superspeed(hdev)) {
			desc->u.ss.DeviceRemovable.set(u16(desc->u.ss.DeviceRemovable.get() | 1u << i));
		} else {
			/* Ports 0..31 fit the 4 bytes of the bitmap. */
			desc->u.hs.DeviceRemovable[i / 8] |= u8(1u << (i % 8));
		}
	}
}

// Fills a 128-byte record: byte 0 is the port count and byte n the device number on port n, or 0
// if it is empty. The result is the number of bytes in use, so a hub with four ports gives 5, and
// one without an address gives 1.
int hub_ioctl(usb_interface *intf, unsigned code, void *user_data)
{
	usb_device *hdev = interface_to_usbdev(intf);
	if (code != 0x40805513)
		return -ENOSYS;
	auto *info = static_cast<u8 *>(user_data);
	memset(info, 0, 128);
	guard<irqsave> g;
	if (hdev->devnum <= 0) {
		info[0] = 0;
	} else {
		info[0] = u8(hdev->maxchild);
		for (int i = 0; i < hdev->maxchild; i++) {
			usb_device *child = usb_hub_find_child(hdev, i + 1);
			info[i + 1] = child ? u8(child->devnum) : 0;
		}
	}
	return info[0] + 1;
}

/*
 * Transaction translators.
 */
namespace {

// One pending clear request. usb_hub_clear_tt_buffer allocates it and hub_tt_work frees it, so
// ownership passes with the list.
struct usb_tt_clear {
	list_head clear_list;
	unsigned tt;
	u16 devinfo;
	usb_hcd *hcd;
	usb_host_endpoint *ep;
};

int hub_clear_tt_buffer(usb_device *hdev, u16 devinfo, u16 tt)
{
	return usb_control_msg(hdev, usb_sndctrlpipe(hdev, 0), HUB_CLEAR_TT_BUFFER, USB_RT_PORT, devinfo, tt, nullptr,
			       0, 1000);
}

} // namespace

void hub_tt_work(work_item *work)
{
	auto *hub = container_of(work, usb_hub, tt.clear_work);
	unsigned long flags = local_irq_save();
	while (!list_empty(&hub->tt.clear_list)) {
		auto *clear = list_first_entry(&hub->tt.clear_list, usb_tt_clear, clear_list);
		// The entry leaves the list while interrupts are off and belongs to this work from then
		// on. Interrupts must be on again for the control message, which sleeps; the list is
		// tested afresh on each round, as entries may have been added meanwhile.
		list_del(&clear->clear_list);
		local_irq_restore(flags);
		int status = hub_clear_tt_buffer(hub->hdev, clear->devinfo, u16(clear->tt));
		if (status)
			dev_err(&hub->hdev->dev, "clear tt %d (%04x) error %d\n", clear->tt, clear->devinfo, status);
		const hc_driver *drv = clear->hcd->driver;
		// The host controller driver is told even when the request failed, so it is not left
		// waiting on this endpoint.
		if (drv->clear_tt_buffer_complete)
			drv->clear_tt_buffer_complete(clear->hcd, clear->ep);
		kfree(clear);
		flags = local_irq_save();
	}
	local_irq_restore(flags);
}

// Only queues the request and allocates with GFP_ATOMIC, so it does not sleep; hub_tt_work sends
// the control message later.
int usb_hub_clear_tt_buffer(urb *u)
{
	usb_device *udev = u->dev;
	unsigned pipe = u->pipe;
	usb_tt *tt = udev->tt;
	auto *clear = static_cast<usb_tt_clear *>(kmalloc(sizeof(usb_tt_clear), GFP_ATOMIC));
	if (!clear) {
		dev_err(&udev->dev, "can't save CLEAR_TT_BUFFER state\n");
		return -ENOMEM;
	}
	// A hub with one translator for all its ports is addressed as 1, a hub with one per port by
	// the device's port number.
	clear->tt = tt->multi ? unsigned(udev->ttport) : 1;
	// Packs the endpoint into bits 0 to 3, the device number from bit 4, the transfer type from
	// bit 11 and the direction into bit 15. Bulk endpoint 1 IN of device 5 gives 0x9051.
	clear->devinfo = u16(usb_pipeendpoint(pipe));
	clear->devinfo |= u16(udev->devnum << 4);
	clear->devinfo |= u16(usb_pipecontrol(pipe) ? (USB_ENDPOINT_XFER_CONTROL << 11) : (USB_ENDPOINT_XFER_BULK << 11));
	if (usb_pipein(pipe))
		clear->devinfo |= 1u << 15;
	clear->hcd = bus_to_hcd(udev->bus);
	clear->ep = u->ep;

	guard<irqsave> g;
	list_add_tail(&clear->clear_list, &tt->clear_list);
	schedule_work(&tt->clear_work);
	return 0;
}

/*
 * Port indicators.
 */
void set_port_led(usb_hub *hub, int port1, int selector)
{
	// The request's index carries the selector in its high byte and the port in its low byte:
	// selector 2 on port 3 is 0x0203.
	set_port_feature(hub->hdev, (selector << 8) | port1, USB_PORT_FEAT_INDICATOR);
}

// Each run takes the indicators one step further. Modes 2 and 3 alternate green and off, 4 and 5
// amber and off, 6 and 7 green and amber; the mode stored is the one the next run acts on. Mode 0
// is left alone.
void led_work(work_item *work)
{
	auto *hub = container_of(to_delayed_work(work), usb_hub, leds);
	usb_device *hdev = hub->hdev;
	unsigned changed = 0;
	int cursor = -1;

	if (hdev->state != USB_STATE_CONFIGURED || test_bit(HUB_QUIESCING, &hub->flags))
		return;
	for (int i = 0; i < hdev->maxchild; i++) {
		int selector, mode;
		switch (hub->indicator[i]) {
		case 1: /* the cycle marker */
			cursor = i;
			selector = HUB_LED_AUTO;
			mode = 0;
			break;
		case 2:
			selector = HUB_LED_GREEN;
			mode = 3;
			break;
		case 3:
			selector = HUB_LED_OFF;
			mode = 2;
			break;
		case 4:
			selector = HUB_LED_AMBER;
			mode = 5;
			break;
		case 5:
			selector = HUB_LED_OFF;
			mode = 4;
			break;
		case 6:
			selector = HUB_LED_GREEN;
			mode = 7;
			break;
		case 7:
			selector = HUB_LED_AMBER;
			mode = 6;
			break;
		default:
			continue;
		}
		if (selector != HUB_LED_AUTO)
			changed = 1;
		set_port_led(hub, i + 1, selector);
		hub->indicator[i] = u8(mode);
	}
	// The moving light runs only while no port blinks. The marker's old port was set back to
	// automatic above, and the light goes to the next port, wrapping at the end: with four ports,
	// cursor 3 becomes 0. With no marker, cursor is -1 and port 1 comes first.
	if (!changed && blinkenlights && hdev->maxchild) {
		cursor++;
		cursor %= hdev->maxchild;
		set_port_led(hub, cursor + 1, HUB_LED_GREEN);
		hub->indicator[cursor] = 1;
		changed++;
	}
	// The work rearms itself only while there is something to animate; otherwise it ends until it
	// is scheduled again from elsewhere.
	if (changed)
		schedule_delayed_work(&hub->leds, 666);
}
