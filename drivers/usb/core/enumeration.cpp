/*
 * Devices arriving and leaving: a port's connect change is debounced,
 * the port reset, the new device addressed, read and registered; a
 * device that leaves is torn down, its subtree first.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/kdev_t.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysfs.h>
#include <qarno/usb/quirks.h>
#include "hub.h"
#include "usb.h"

int initial_descriptor_timeout = USB_CTRL_GET_TIMEOUT;
kernel_param_named("usbcore.initial_descriptor_timeout", initial_descriptor_timeout, param_ops_int, 0644);

namespace {

constexpr int PORT_RESET_TRIES = 5, SET_ADDRESS_TRIES = 2, GET_DESCRIPTOR_TRIES = 2, SET_CONFIG_TRIES = 4;
constexpr unsigned HUB_ROOT_RESET_TIME = 50, HUB_SHORT_RESET_TIME = 10, HUB_LONG_RESET_TIME = 200,
		   HUB_RESET_TIMEOUT = 800, HUB_DEBOUNCE_TIMEOUT = 2000, HUB_DEBOUNCE_STEP = 25,
		   HUB_DEBOUNCE_STABLE = 100;

bool warm_reset_required(usb_hub *hub, u16 portstatus)
{
	u16 link = portstatus & USB_SS_PORT_STAT_LINK_STATE;
	return hub_is_superspeed(hub->hdev) && (link == USB_SS_PORT_LS_SS_INACTIVE || link == USB_SS_PORT_LS_COMP_MOD);
}

void update_devnum(usb_device *udev, int devnum)
{
	/* Wireless devices keep the number their port gives them. */
	if (!udev->wusb)
		udev->devnum = devnum;
}

void choose_devnum(usb_device *udev)
{
	usb_bus *bus = udev->bus;
	unsigned devnum;
	if (udev->wusb) {
		devnum = udev->portnum + 1u;
		if (test_bit(devnum, bus->devmap))
			return;
	} else {
		devnum = unsigned(find_next_zero_bit(bus->devmap, 128, unsigned(bus->devnum_next)));
		if (devnum >= 128)
			devnum = unsigned(find_next_zero_bit(bus->devmap, 128, 1));
		bus->devnum_next = devnum >= 127 ? 1 : int(devnum) + 1;
	}
	if (devnum < 128) {
		set_bit(devnum, bus->devmap);
		udev->devnum = int(devnum);
	}
}

int hub_port_wait_reset(usb_hub *hub, int port1, usb_device *udev, unsigned delay, bool warm)
{
	u16 portstatus, portchange;
	unsigned delay_time = 0;
	for (;;) {
		msleep(delay);
		int ret = hub_port_status(hub, port1, &portstatus, &portchange);
		if (ret < 0)
			return ret;
		if (!(portstatus & USB_PORT_STAT_RESET))
			break;
		if (delay_time >= 2 * HUB_SHORT_RESET_TIME)
			delay = HUB_LONG_RESET_TIME;
		delay_time += delay;
		if (delay_time >= HUB_RESET_TIMEOUT)
			return -EBUSY;
	}
	if (warm_reset_required(hub, portstatus) || !(portstatus & USB_PORT_STAT_CONNECTION))
		return -ENOTCONN;
	if (!hub_is_superspeed(hub->hdev) && (portchange & USB_PORT_STAT_C_CONNECTION))
		return -ENOTCONN;
	if (!(portstatus & USB_PORT_STAT_ENABLE))
		return -EBUSY;
	if (udev) {
		if (!udev->parent->parent && bus_to_hcd(udev->bus)->wireless)
			udev->speed = USB_SPEED_WIRELESS;
		else if (hub_is_superspeed(hub->hdev))
			udev->speed = USB_SPEED_SUPER;
		else if (portstatus & USB_PORT_STAT_HIGH_SPEED)
			udev->speed = USB_SPEED_HIGH;
		else if (portstatus & USB_PORT_STAT_LOW_SPEED)
			udev->speed = USB_SPEED_LOW;
		else
			udev->speed = USB_SPEED_FULL;
	}
	(void)warm;
	return 0;
}

int hub_set_address(usb_device *udev, int devnum)
{
	usb_hcd *hcd = bus_to_hcd(udev->bus);
	int retval;
	if (udev->state == USB_STATE_ADDRESS)
		return 0;
	if (udev->state != USB_STATE_DEFAULT)
		return -EINVAL;
	if (hcd->driver->address_device) {
		retval = hcd->driver->address_device(hcd, udev);
	} else {
		if (devnum <= 1)
			return -EINVAL;
		retval = usb_control_msg(udev, usb_sndctrlpipe(udev, 0), USB_REQ_SET_ADDRESS, 0, u16(devnum), 0,
					 nullptr, 0, USB_CTRL_SET_TIMEOUT);
	}
	if (retval == 0) {
		update_devnum(udev, devnum);
		usb_set_device_state(udev, USB_STATE_ADDRESS);
		usb_ep0_reinit(udev);
	}
	return retval;
}

/* A GET_DESCRIPTOR of the device's first len bytes that touches no live record; the count or an error. */
int read_device_descriptor(usb_device *udev, usb_device_descriptor *out, unsigned len)
{
	auto *buf = static_cast<usb_device_descriptor *>(kmalloc(sizeof(usb_device_descriptor), GFP_NOIO));
	if (!buf)
		return -ENOMEM;
	int ret = usb_get_descriptor(udev, USB_DT_DEVICE, 0, buf, int(len));
	if (ret >= int(len))
		memcpy(out, buf, len);
	kfree(buf);
	return ret;
}

void hub_free_dev(usb_device *udev)
{
	usb_hcd *hcd = bus_to_hcd(udev->bus);
	if (hcd->driver->free_dev && udev->parent)
		hcd->driver->free_dev(hcd, udev);
}

/* What a hub with limited power has left after its children's draw; warned when it is overspent. */
void hub_power_remaining(usb_hub *hub)
{
	usb_device *hdev = hub->hdev;
	if (!test_bit(HUB_LIMITED_POWER, &hub->flags))
		return;
	int remaining = hdev->bus_mA - hub->descriptor->bHubContrCurrent;
	for (int port1 = 1; port1 <= hdev->maxchild; ++port1) {
		usb_device *udev = hub->ports[port1 - 1]->child;
		if (!udev)
			continue;
		int unit_load = udev->speed == USB_SPEED_SUPER ? 150 : 100;
		int delta;
		if (udev->actconfig)
			delta = usb_get_max_power(udev, udev->actconfig);
		else if (port1 != udev->bus->otg_port || hdev->parent)
			delta = unit_load;
		else
			delta = 8;
		if (delta > int(hub->mA_per_port))
			dev_warn(&udev->dev, "%dmA is over %umA budget for port %d!\n", delta, hub->mA_per_port, port1);
		remaining -= delta;
	}
	if (remaining < 0)
		dev_warn(hub->intfdev, "%dmA over power budget!\n", -remaining);
}

int usb_enumerate_device(usb_device *udev)
{
	if (!udev->config) {
		int err = usb_get_configuration(udev);
		if (err < 0) {
			dev_err(&udev->dev, "can't read configurations, error %d\n", err);
			return err;
		}
	}
	if (udev->wusb && !udev->authorized) {
		udev->product = kstrdup("n/a (unauthorized)", GFP_KERNEL);
		udev->manufacturer = kstrdup("n/a (unauthorized)", GFP_KERNEL);
		udev->serial = kstrdup("n/a (unauthorized)", GFP_KERNEL);
	} else {
		udev->product = usb_cache_string(udev, udev->descriptor.iProduct);
		udev->manufacturer = usb_cache_string(udev, udev->descriptor.iManufacturer);
		udev->serial = usb_cache_string(udev, udev->descriptor.iSerialNumber);
	}
	usb_detect_interface_quirks(udev);
	return 0;
}

void set_usb_port_removable(usb_device *udev)
{
	usb_device *hdev = udev->parent;
	udev->removable = USB_DEVICE_REMOVABLE_UNKNOWN;
	usb_hub *hub = hdev ? usb_hub_to_struct_hub(hdev) : nullptr;
	if (!hub)
		return;
	if (!(hub->descriptor->wHubCharacteristics.get() & HUB_CHAR_COMPOUND))
		return;
	unsigned port = udev->portnum;
	bool fixed;
	if (hub_is_superspeed(hdev))
		fixed = hub->descriptor->u.ss.DeviceRemovable.get() & (1u << port);
	else
		fixed = hub->descriptor->u.hs.DeviceRemovable[port / 8] & (1u << (port % 8));
	udev->removable = fixed ? USB_DEVICE_FIXED : USB_DEVICE_REMOVABLE;
}

} // namespace

/*
 * SuperSpeed link states are never entered on this system's controllers,
 * so no U1/U2 timeouts are derived; the capability and its warnings are.
 */
void set_lpm_capability(usb_device *udev)
{
	usb_bos *bos = udev->bos;
	if (!bos)
		return;
	if (udev->speed != USB_SPEED_SUPER) {
		udev->lpm_capable = bos->ext_cap && (bos->ext_cap->bmAttributes.get() & USB_LPM_SUPPORT);
		return;
	}
	udev->lpm_capable = 0;
	if (!bos->ss_cap) {
		dev_warn(&udev->dev, "No LPM exit latency info found.  Power management will be impacted.\n");
		return;
	}
	/* A root hub's latencies are its controller's, in the BOS set the controller gives it. */
	usb_device *hub = udev->parent;
	bool hub_latencies = hub->parent ? hub->lpm_capable : hub->bos && hub->bos->ss_cap;
	if (!hub_latencies) {
		dev_warn(&udev->dev, "Parent hub missing LPM exit latency info.  Power management will be impacted.\n");
		return;
	}
	udev->lpm_capable = 1;
}

void usb_ep0_reinit(usb_device *udev)
{
	usb_disable_endpoint(udev, 0 + USB_DIR_IN, true);
	usb_disable_endpoint(udev, 0 + USB_DIR_OUT, true);
	usb_enable_endpoint(udev, &udev->ep0, true);
}

void release_devnum(usb_device *udev)
{
	if (udev->devnum > 0) {
		clear_bit(unsigned(udev->devnum), udev->bus->devmap);
		udev->devnum = -1;
	}
}

int hub_port_debounce(usb_hub *hub, int port1, bool must_be_connected)
{
	int stable_time = 0;
	u16 portchange, portstatus;
	unsigned connection = 0xffff;
	for (unsigned total_time = 0;; total_time += HUB_DEBOUNCE_STEP) {
		int ret = hub_port_status(hub, port1, &portstatus, &portchange);
		if (ret < 0)
			return ret;
		if (!(portchange & USB_PORT_STAT_C_CONNECTION) &&
		    (portstatus & USB_PORT_STAT_CONNECTION) == connection) {
			if (!must_be_connected || connection == USB_PORT_STAT_CONNECTION) {
				stable_time += HUB_DEBOUNCE_STEP;
				if (stable_time >= int(HUB_DEBOUNCE_STABLE))
					return portstatus;
			}
		} else {
			stable_time = 0;
			connection = portstatus & USB_PORT_STAT_CONNECTION;
		}
		if (portchange & USB_PORT_STAT_C_CONNECTION)
			usb_clear_port_feature(hub->hdev, port1, USB_PORT_FEAT_C_CONNECTION);
		if (total_time >= HUB_DEBOUNCE_TIMEOUT)
			break;
		msleep(HUB_DEBOUNCE_STEP);
	}
	return -ETIMEDOUT;
}

int hub_port_reset(usb_hub *hub, int port1, usb_device *udev, unsigned delay, bool warm)
{
	usb_hcd *hcd = bus_to_hcd(hub->hdev->bus);
	u16 portchange, portstatus;
	int status = 0;
	bool ss = hub_is_superspeed(hub->hdev);

	if (!ss) {
		if (warm) {
			dev_err(hub->intfdev, "only USB3 hub support warm reset\n");
			return -EINVAL;
		}
		down_read(&ehci_cf_port_reset_rwsem);
	} else if (!warm) {
		status = hub_port_status(hub, port1, &portstatus, &portchange);
		if (status < 0)
			return status;
		if (warm_reset_required(hub, portstatus))
			warm = true;
	}

	for (int i = 0; i < PORT_RESET_TRIES; i++) {
		status = set_port_feature(hub->hdev, port1, warm ? USB_PORT_FEAT_BH_PORT_RESET : USB_PORT_FEAT_RESET);
		if (status)
			dev_err(hub->intfdev, "cannot %sreset port %d (err = %d)\n", warm ? "warm " : "", port1, status);
		else
			status = hub_port_wait_reset(hub, port1, udev, delay, warm);

		if (status == 0 || status == -ENOTCONN || status == -ENODEV) {
			if (status == 0) {
				msleep(HUB_ROOT_RESET_TIME);
				if (udev) {
					update_devnum(udev, 0);
					if (hcd->driver->reset_device)
						hcd->driver->reset_device(hcd, udev);
				}
			}
			usb_clear_port_feature(hub->hdev, port1, USB_PORT_FEAT_C_RESET);
			if (ss) {
				usb_clear_port_feature(hub->hdev, port1, USB_PORT_FEAT_C_BH_PORT_RESET);
				usb_clear_port_feature(hub->hdev, port1, USB_PORT_FEAT_C_PORT_LINK_STATE);
				usb_clear_port_feature(hub->hdev, port1, USB_PORT_FEAT_C_CONNECTION);
			}
			if (udev)
				usb_set_device_state(udev, status ? USB_STATE_NOTATTACHED : USB_STATE_DEFAULT);
			if (!ss)
				goto done;
			if (hub_port_status(hub, port1, &portstatus, &portchange) < 0 ||
			    !warm_reset_required(hub, portstatus))
				goto done;
			warm = true;
		} else {
			delay = HUB_LONG_RESET_TIME;
		}
	}
	dev_err(hub->intfdev, "Cannot enable port %i.  Maybe the USB cable is bad?\n", port1);
done:
	if (!ss)
		up_read(&ehci_cf_port_reset_rwsem);
	return status;
}

int hub_port_init(usb_hub *hub, usb_device *udev, int port1, int retry_counter, usb_device_descriptor *dev_descr)
{
	usb_device *hdev = hub->hdev;
	usb_hcd *hcd = bus_to_hcd(hdev->bus);
	unsigned delay = HUB_SHORT_RESET_TIME;
	usb_device_speed oldspeed = udev->speed;
	int devnum = udev->devnum;
	/* A reset reads into the caller's copy: the live descriptor has readers. */
	usb_device_descriptor *desc = dev_descr ? dev_descr : &udev->descriptor;
	const char *speed;
	int retval = 0, i;

	if (!hdev->parent) {
		delay = HUB_ROOT_RESET_TIME;
		if (port1 == hdev->bus->otg_port)
			hdev->bus->b_hnp_enable = 0;
	}
	if (oldspeed == USB_SPEED_LOW)
		delay = HUB_LONG_RESET_TIME;

	guard<mutex_held> address0(&usb_address0_mutex);

	retval = hub_port_reset(hub, port1, udev, delay, false);
	if (retval < 0)
		goto fail;
	retval = -ENODEV;
	if (oldspeed != USB_SPEED_UNKNOWN && oldspeed != udev->speed)
		goto fail;
	oldspeed = udev->speed;

	switch (udev->speed) {
	case USB_SPEED_SUPER:
	case USB_SPEED_WIRELESS:
		udev->ep0.desc.wMaxPacketSize.set(512);
		break;
	case USB_SPEED_HIGH:
	case USB_SPEED_FULL:
		udev->ep0.desc.wMaxPacketSize.set(64);
		break;
	case USB_SPEED_LOW:
		udev->ep0.desc.wMaxPacketSize.set(8);
		break;
	default:
		goto fail;
	}
	speed = udev->speed == USB_SPEED_WIRELESS ? "variable speed Wireless" : usb_speed_string(udev->speed);
	if (udev->speed != USB_SPEED_SUPER)
		dev_info(&udev->dev, "%s %s USB device number %d using %s\n", udev->config ? "reset" : "new", speed,
			 devnum, hcd->driver->description);

	if (hdev->tt) {
		udev->tt = hdev->tt;
		udev->ttport = hdev->ttport;
	} else if (udev->speed != USB_SPEED_HIGH && hdev->speed == USB_SPEED_HIGH) {
		if (!hub->tt.hub) {
			dev_err(&udev->dev, "parent hub has no TT\n");
			retval = -EINVAL;
			goto fail;
		}
		udev->tt = &hub->tt;
		udev->ttport = port1;
	}

	for (i = 0; i < GET_DESCRIPTOR_TRIES; (++i, msleep(100))) {
		bool use_new_scheme = (retry_counter / 2 == int(old_scheme_first)) && !(hcd->driver->flags & HCD_USB3);
		if (use_new_scheme) {
			auto *buf = static_cast<usb_device_descriptor *>(kmalloc(64, GFP_NOIO));
			if (!buf) {
				retval = -ENOMEM;
				continue;
			}
			int r = 0;
			for (int j = 0; j < 3; ++j) {
				buf->bMaxPacketSize0 = 0;
				r = usb_control_msg(udev, usb_rcvctrlpipe(udev, 0), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN,
						    USB_DT_DEVICE << 8, 0, buf, 64, initial_descriptor_timeout);
				switch (buf->bMaxPacketSize0) {
				case 8:
				case 16:
				case 32:
				case 64:
				case 255:
					if (buf->bDescriptorType == USB_DT_DEVICE) {
						r = 0;
						break;
					}
					[[fallthrough]];
				default:
					if (r >= 0)
						r = -EPROTO;
					break;
				}
				if (r == 0)
					break;
			}
			desc->bMaxPacketSize0 = buf->bMaxPacketSize0;
			kfree(buf);

			retval = hub_port_reset(hub, port1, udev, delay, false);
			if (retval < 0)
				goto fail;
			if (oldspeed != udev->speed) {
				retval = -ENODEV;
				goto fail;
			}
			if (r) {
				dev_err(&udev->dev, "device descriptor read/64, error %d\n", r);
				retval = -EMSGSIZE;
				continue;
			}
		}

		if (!udev->wusb) {
			for (int j = 0; j < SET_ADDRESS_TRIES; ++j) {
				retval = hub_set_address(udev, devnum);
				if (retval >= 0)
					break;
				msleep(200);
			}
			if (retval < 0) {
				dev_err(&udev->dev, "device not accepting address %d, error %d\n", devnum, retval);
				goto fail;
			}
			if (udev->speed == USB_SPEED_SUPER)
				dev_info(&udev->dev, "%s SuperSpeed USB device number %d using %s\n",
					 udev->config ? "reset" : "new", devnum, hcd->driver->description);
			msleep(10);
			if (use_new_scheme)
				break;
		}

		retval = read_device_descriptor(udev, desc, 8);
		if (retval < 8) {
			dev_err(&udev->dev, "device descriptor read/8, error %d\n", retval);
			if (retval >= 0)
				retval = -EMSGSIZE;
		} else {
			retval = 0;
			break;
		}
	}
	if (retval)
		goto fail;

	if (udev->speed == USB_SPEED_SUPER && desc->bcdUSB.get() < 0x0300) {
		dev_err(&udev->dev, "got a wrong device descriptor, warm reset device\n");
		hub_port_reset(hub, port1, udev, HUB_ROOT_RESET_TIME, true);
		retval = -EINVAL;
		goto fail;
	}

	i = (desc->bMaxPacketSize0 == 0xff || udev->speed == USB_SPEED_SUPER) ? 512 : desc->bMaxPacketSize0;
	if (i != usb_endpoint_maxp(&udev->ep0.desc)) {
		if (udev->speed == USB_SPEED_LOW || !(i == 8 || i == 16 || i == 32 || i == 64)) {
			dev_err(&udev->dev, "Invalid ep0 maxpacket: %d\n", i);
			retval = -EMSGSIZE;
			goto fail;
		}
		if (udev->speed != USB_SPEED_FULL)
			dev_warn(&udev->dev, "Using ep0 maxpacket: %d\n", i);
		udev->ep0.desc.wMaxPacketSize.set(u16(i));
		usb_ep0_reinit(udev);
	}

	retval = read_device_descriptor(udev, desc, USB_DT_DEVICE_SIZE);
	if (retval < int(USB_DT_DEVICE_SIZE)) {
		dev_err(&udev->dev, "device descriptor read/all, error %d\n", retval);
		if (retval >= 0)
			retval = -ENOMSG;
		goto fail;
	}

	/* A reset keeps the BOS set it has: a new one would be freed under its readers. */
	if (!udev->wusb && desc->bcdUSB.get() >= 0x0201 && !udev->bos && usb_get_bos_descriptor(udev) >= 0)
		set_lpm_capability(udev);

	retval = 0;
	if (hcd->driver->update_device)
		hcd->driver->update_device(hcd, udev);
fail:
	if (retval) {
		hub_port_disable(hub, port1, 0);
		update_devnum(udev, devnum);
	}
	return retval;
}

int usb_new_device(usb_device *udev)
{
	int err;
	if (udev->parent)
		device_set_wakeup_capable(&udev->dev, false);

	err = usb_enumerate_device(udev);
	if (err < 0)
		goto fail;
	udev->dev.devt = MKDEV(USB_DEVICE_MAJOR, (udev->bus->busnum - 1) * 128 + (udev->devnum - 1));
	{
		char *const strings[] = { udev->serial, udev->product, udev->manufacturer };
		for (char *s : strings)
			if (s)
				add_device_randomness(s, unsigned(strlen(s)));
	}
	set_usb_port_removable(udev);

	err = device_add(&udev->dev);
	if (err) {
		dev_err(&udev->dev, "can't device_add, error %d\n", err);
		goto fail;
	}
	if (udev->parent) {
		usb_hub *hub = usb_hub_to_struct_hub(udev->parent);
		usb_port *port = hub ? hub->ports[udev->portnum - 1] : nullptr;
		if (port && port->registered) {
			err = sysfs_create_link(&udev->dev.kobj, &port->dev.kobj, "port");
			if (err)
				goto del;
			err = sysfs_create_link(&port->dev.kobj, &udev->dev.kobj, "device");
			if (err) {
				sysfs_remove_link(&udev->dev.kobj, "port");
				goto del;
			}
		}
	}
	(void)usb_create_ep_devs(&udev->dev, &udev->ep0, udev);
	return 0;

del:
	/* The device is registered: the disconnection that follows takes it out of the model. */
fail:
	usb_set_device_state(udev, USB_STATE_NOTATTACHED);
	return err;
}

void usb_disconnect(usb_device **pdev)
{
	usb_device *udev = *pdev;
	usb_hub *hub = nullptr;
	usb_set_device_state(udev, USB_STATE_NOTATTACHED);
	dev_info(&udev->dev, "USB disconnect, device number %d\n", udev->devnum);

	usb_lock_device(udev);
	usb_hub *own = usb_hub_to_struct_hub(udev);
	for (int i = 0; own && i < udev->maxchild; i++)
		if (own->ports[i]->child)
			usb_disconnect(&own->ports[i]->child);
	usb_disable_device(udev, 0);
	usb_hcd_synchronize_unlinks(udev);
	if (udev->parent) {
		hub = usb_hub_to_struct_hub(udev->parent);
		usb_port *port = hub ? hub->ports[udev->portnum - 1] : nullptr;
		if (port && port->registered) {
			sysfs_remove_link(&udev->dev.kobj, "port");
			sysfs_remove_link(&port->dev.kobj, "device");
		}
	}
	usb_remove_ep_devs(&udev->ep0);
	usb_unlock_device(udev);

	if (udev->dev.kobj.state_in_sysfs)
		device_del(&udev->dev);
	release_devnum(udev);
	{
		guard<irqsave> g;
		*pdev = nullptr;
	}
	hub_free_dev(udev);
	usb_put_dev(udev);
}

void hub_port_connect_change(usb_hub *hub, int port1, u16 portstatus, u16 portchange)
{
	usb_device *hdev = hub->hdev;
	::device *hub_dev = hub->intfdev;
	usb_hcd *hcd = bus_to_hcd(hdev->bus);
	usb_port *port = hub->ports[port1 - 1];
	usb_device *udev = port->child;
	unsigned unit_load;
	int status = 0;

	if (test_bit(HUB_HAS_INDICATORS, &hub->flags)) {
		set_port_led(hub, port1, HUB_LED_AUTO);
		hub->indicator[port1 - 1] = 0;
	}

	if ((portstatus & USB_PORT_STAT_CONNECTION) && udev && udev->state != USB_STATE_NOTATTACHED) {
		usb_lock_device(udev);
		if (portstatus & USB_PORT_STAT_ENABLE) {
			usb_unlock_device(udev);
			clear_bit(port1, hub->change_bits);
			return;
		}
		usb_unlock_device(udev);
	}

	if (udev)
		usb_disconnect(&port->child);
	clear_bit(port1, hub->change_bits);
	if (!(portstatus & USB_PORT_STAT_CONNECTION) || (portchange & USB_PORT_STAT_C_CONNECTION))
		clear_bit(port1, hub->removed_bits);

	if (portchange & (USB_PORT_STAT_C_CONNECTION | USB_PORT_STAT_C_ENABLE)) {
		status = hub_port_debounce(hub, port1, false);
		if (status < 0) {
			if (printk_ratelimit())
				dev_err(hub_dev, "connect-debounce failed, port %d disabled\n", port1);
			portstatus &= u16(~USB_PORT_STAT_CONNECTION);
		} else {
			portstatus = u16(status);
		}
	}

	if (!(portstatus & USB_PORT_STAT_CONNECTION) || test_bit(port1, hub->removed_bits)) {
		u16 power = hub_is_superspeed(hdev) ? USB_SS_PORT_STAT_POWER : USB_PORT_STAT_POWER;
		if ((hub->descriptor->wHubCharacteristics.get() & HUB_CHAR_LPSM) < HUB_CHAR_NO_LPSM &&
		    !(portstatus & power))
			set_port_feature(hdev, port1, USB_PORT_FEAT_POWER);
		if (portstatus & USB_PORT_STAT_ENABLE)
			goto done;
		return;
	}

	unit_load = hub_is_superspeed(hdev) ? 150 : 100;
	status = 0;
	for (int i = 0; i < (use_both_schemes ? SET_CONFIG_TRIES : SET_CONFIG_TRIES / 2); i++) {
		udev = usb_alloc_dev(hdev, hdev->bus, unsigned(port1));
		if (!udev) {
			dev_err(hub_dev, "couldn't allocate port %d usb_device\n", port1);
			goto done;
		}
		usb_set_device_state(udev, USB_STATE_POWERED);
		udev->bus_mA = u16(hub->mA_per_port);
		udev->level = u8(hdev->level + 1);
		udev->wusb = !hdev->parent && hcd->wireless;
		udev->speed = hub_is_superspeed(hdev) ? USB_SPEED_SUPER : USB_SPEED_UNKNOWN;

		choose_devnum(udev);
		if (udev->devnum <= 0) {
			status = -ENOTCONN;
			goto loop;
		}

		status = hub_port_init(hub, udev, port1, i, nullptr);
		if (status < 0)
			goto loop;

		usb_detect_quirks(udev);
		if (udev->quirks & USB_QUIRK_DELAY_INIT)
			msleep(1000);

		if (udev->descriptor.bDeviceClass == USB_CLASS_HUB && udev->bus_mA <= unit_load) {
			u16 devstat;
			status = usb_get_status(udev, USB_RECIP_DEVICE, 0, &devstat);
			if (status < 2)
				goto loop_disable;
			if ((devstat & 1) == 0) {
				dev_err(&udev->dev, "can't connect bus-powered hub to this port\n");
				if (test_bit(HUB_HAS_INDICATORS, &hub->flags)) {
					hub->indicator[port1 - 1] = 4;
					schedule_delayed_work(&hub->leds, 0);
				}
				status = -ENOTCONN;
				goto loop_disable;
			}
		}

		if (udev->descriptor.bcdUSB.get() >= 0x0200 && udev->speed == USB_SPEED_FULL && highspeed_hubs != 0) {
			auto *qual = static_cast<u8 *>(kmalloc(10, GFP_KERNEL));
			if (qual) {
				if (usb_get_descriptor(udev, USB_DT_DEVICE_QUALIFIER, 0, qual, 10) == 10) {
					dev_info(&udev->dev, "not running at top speed; connect to a high speed hub\n");
					if (test_bit(HUB_HAS_INDICATORS, &hub->flags)) {
						hub->indicator[port1 - 1] = 2;
						schedule_delayed_work(&hub->leds, 0);
					}
				}
				kfree(qual);
			}
		}

		status = 0;
		{
			guard<irqsave> g;
			if (hdev->state == USB_STATE_NOTATTACHED)
				status = -ENOTCONN;
			else
				port->child = udev;
		}
		if (!status) {
			status = usb_new_device(udev);
			if (status) {
				guard<irqsave> g;
				port->child = nullptr;
			}
		}
		if (status)
			goto loop_disable;

		hub_power_remaining(hub);
		return;

	loop_disable:
		hub_port_disable(hub, port1, 1);
	loop:
		usb_ep0_reinit(udev);
		release_devnum(udev);
		hub_free_dev(udev);
		if (udev->dev.kobj.state_in_sysfs)
			device_del(&udev->dev);
		usb_put_dev(udev);
		if (status == -ENOTCONN || status == -ENOTSUPP)
			break;
	}
	if (hub->hdev->parent || !hcd->driver->port_handed_over || !hcd->driver->port_handed_over(hcd, port1))
		dev_err(hub_dev, "unable to enumerate USB device on port %d\n", port1);

done:
	hub_port_disable(hub, port1, 1);
	if (hcd->driver->relinquish_port && !hub->hdev->parent)
		hcd->driver->relinquish_port(hcd, port1);
}

int usb_deauthorize_device(usb_device *udev)
{
	usb_lock_device(udev);
	if (udev->authorized) {
		udev->authorized = 0;
		usb_set_configuration(udev, -1);
		char **const strings[] = { &udev->product, &udev->manufacturer, &udev->serial };
		for (char **s : strings) {
			kfree(*s);
			*s = kstrdup("n/a (unauthorized)", GFP_KERNEL);
		}
		usb_destroy_configuration(udev);
		udev->descriptor.bNumConfigurations = 0;
	}
	usb_unlock_device(udev);
	return 0;
}

int usb_authorize_device(usb_device *udev)
{
	int result = 0;
	usb_lock_device(udev);
	if (udev->authorized)
		goto out;
	{
		usb_device_descriptor desc;
		result = read_device_descriptor(udev, &desc, USB_DT_DEVICE_SIZE);
		if (result < int(USB_DT_DEVICE_SIZE)) {
			if (result >= 0)
				result = -ENOMSG;
			dev_err(&udev->dev, "can't re-read device descriptor for authorization: %d\n", result);
			goto out;
		}
		/* No configuration records exist here, so none has readers. */
		udev->descriptor = desc;
	}
	{
		char **const strings[] = { &udev->product, &udev->manufacturer, &udev->serial };
		for (char **s : strings) {
			kfree(*s);
			*s = nullptr;
		}
	}
	udev->authorized = 1;
	result = usb_enumerate_device(udev);
	if (result < 0)
		goto out;
	{
		int c = usb_choose_configuration(udev);
		if (c >= 0) {
			int r = usb_set_configuration(udev, c);
			if (r)
				dev_err(&udev->dev, "can't set config #%d, error %d\n", c, r);
		}
	}
	dev_info(&udev->dev, "authorized to connect\n");
out:
	usb_unlock_device(udev);
	return result;
}
