/*
 * The root hub every controller presents: standard requests answered from
 * built-in descriptors, hub requests passed to the driver's hub_control,
 * and the status endpoint fed by polling the driver's hub_status_data.
 *
 * The root-hub lock is the interrupt mask here; a control request's and a
 * status change's give-back run with it released, so a completion sees the
 * interrupt state its submitter or poller had.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/utsname.h>
#include "usb.h"

namespace {

/* Device descriptors by speed; vendor and release filled in at each answer. */
constexpr u8 usb11_rh_dev_descriptor[18] = {
	0x12, 0x01, 0x10, 0x01, 0x09, 0x00, 0x00, 0x40, 0, 0, 0x01, 0x00, 0, 0, 0x03, 0x02, 0x01, 0x01,
};
constexpr u8 usb2_rh_dev_descriptor[18] = {
	0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x00, 0x40, 0, 0, 0x02, 0x00, 0, 0, 0x03, 0x02, 0x01, 0x01,
};
constexpr u8 usb3_rh_dev_descriptor[18] = {
	0x12, 0x01, 0x00, 0x03, 0x09, 0x00, 0x03, 0x09, 0, 0, 0x03, 0x00, 0, 0, 0x03, 0x02, 0x01, 0x01,
};

constexpr u8 fs_rh_config_descriptor[25] = {
	0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xc0, 0x00, /* configuration */
	0x09, 0x04, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00, /* interface */
	0x07, 0x05, 0x81, 0x03, 0x02, 0x00, 0xff,             /* status endpoint: 2 bytes, 255 ms */
};
constexpr u8 hs_rh_config_descriptor[25] = {
	0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xc0, 0x00,
	0x09, 0x04, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00,
	0x07, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0c, /* 4 bytes, 2^(12-1) microframes */
};
constexpr u8 ss_rh_config_descriptor[31] = {
	0x09, 0x02, 0x1f, 0x00, 0x01, 0x01, 0x00, 0xc0, 0x00,
	0x09, 0x04, 0x00, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00,
	0x07, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0c,
	0x06, 0x30, 0x00, 0x00, 0x02, 0x00, /* endpoint companion */
};

constexpr u8 langids[4] = { 4, USB_DT_STRING, 0x09, 0x04 };

/* bcdDevice: the release's minor number low, its major number high. */
void put_release(u8 *bcd)
{
	const char *p = utsname()->release;
	char *end;
	unsigned long major = simple_strtoul(p, &end, 10);
	unsigned long minor = *end == '.' ? simple_strtoul(end + 1, nullptr, 10) : 0;
	bcd[0] = u8(minor);
	bcd[1] = u8(major);
}

/* A text as a string descriptor, cut at len bytes (an odd len ends after a low byte). */
unsigned ascii2desc(const char *s, u8 *buf, unsigned len)
{
	unsigned t = 2 + 2 * unsigned(strlen(s));
	if (t > 254)
		t = 254;
	unsigned n = len < t ? len : t;
	unsigned i = 0;
	if (i < n)
		buf[i++] = u8(t);
	if (i < n)
		buf[i++] = USB_DT_STRING;
	while (i < n) {
		buf[i] = u8(*s++);
		if (++i < n)
			buf[i++] = 0;
	}
	return n;
}

unsigned rh_string(int id, const usb_hcd *hcd, u8 *data, unsigned len)
{
	char buf[100];
	const char *s;
	switch (id) {
	case 0:
		if (len > 4)
			len = 4;
		memcpy(data, langids, len);
		return len;
	case 1:
		s = hcd->self.bus_name;
		break;
	case 2:
		s = hcd->product_desc;
		break;
	case 3:
		snprintf(buf, sizeof(buf), "%s %s %s", utsname()->sysname, utsname()->release,
			 hcd->driver->description);
		s = buf;
		break;
	default:
		return 0;
	}
	return ascii2desc(s, data, len);
}

/* Answers one control request at once; the URB is given back before submission returns. */
int rh_call_control(usb_hcd *hcd, urb *u)
{
	/* A driver's answer may be shorter than the bytes handed out: none of them may be stale. */
	u8 tbuf[15] = {};
	const u8 *bufp = tbuf;
	unsigned len = 0;
	int status;
	bool patch_wakeup = false, patch_protocol = false;
	usb_device *rhdev = hcd->self.root_hub;

	{
		guard<irqsave> g;
		status = usb_hcd_link_urb_to_ep(hcd, u);
		if (status)
			return status;
		u->hcpriv = hcd;
	}

	auto *cmd = reinterpret_cast<usb_ctrlrequest *>(u->setup_packet);
	u16 typeReq = u16(cmd->bRequestType << 8 | cmd->bRequest);
	u16 wValue = cmd->wValue.get(), wIndex = cmd->wIndex.get(), wLength = cmd->wLength.get();
	u8 devdesc[18];

	if (wLength > u->transfer_buffer_length)
		goto error;

	u->actual_length = 0;
	switch (typeReq) {
	case 0x8000: /* GET_STATUS, device */
		tbuf[0] = u8((device_may_wakeup(&rhdev->dev) ? 2 : 0) | 1);
		tbuf[1] = 0;
		len = 2;
		break;
	case 0x0001: /* CLEAR_FEATURE, device */
		if (wValue == USB_DEVICE_REMOTE_WAKEUP)
			rhdev->dev.should_wakeup = 0;
		else
			goto error;
		break;
	case 0x0003: /* SET_FEATURE, device */
		if (device_can_wakeup(&rhdev->dev) && wValue == USB_DEVICE_REMOTE_WAKEUP)
			rhdev->dev.should_wakeup = 1;
		else
			goto error;
		break;
	case 0x8008: /* GET_CONFIGURATION */
		tbuf[0] = 1;
		len = 1;
		break;
	case 0x0009: /* SET_CONFIGURATION */
		break;
	case 0x8006: /* GET_DESCRIPTOR */
		switch (wValue & 0xff00) {
		case USB_DT_DEVICE << 8:
			switch (hcd->speed) {
			case HCD_USB3:
				memcpy(devdesc, usb3_rh_dev_descriptor, sizeof(devdesc));
				break;
			case HCD_USB2:
				memcpy(devdesc, usb2_rh_dev_descriptor, sizeof(devdesc));
				break;
			case HCD_USB11:
				memcpy(devdesc, usb11_rh_dev_descriptor, sizeof(devdesc));
				break;
			default:
				goto error;
			}
			devdesc[8] = u8(QARNO_USB_VENDOR_ID);
			devdesc[9] = u8(QARNO_USB_VENDOR_ID >> 8);
			put_release(&devdesc[12]);
			bufp = devdesc;
			len = 18;
			if (hcd->has_tt)
				patch_protocol = true;
			break;
		case USB_DT_CONFIG << 8:
			switch (hcd->speed) {
			case HCD_USB3:
				bufp = ss_rh_config_descriptor;
				len = sizeof(ss_rh_config_descriptor);
				break;
			case HCD_USB2:
				bufp = hs_rh_config_descriptor;
				len = sizeof(hs_rh_config_descriptor);
				break;
			case HCD_USB11:
				bufp = fs_rh_config_descriptor;
				len = sizeof(fs_rh_config_descriptor);
				break;
			default:
				goto error;
			}
			if (device_can_wakeup(&rhdev->dev))
				patch_wakeup = true;
			break;
		case USB_DT_STRING << 8:
			if ((wValue & 0xff) < 4)
				u->actual_length = rh_string(wValue & 0xff, hcd, static_cast<u8 *>(u->transfer_buffer),
							     wLength);
			else
				goto error;
			break;
		case USB_DT_BOS << 8:
			goto nongeneric;
		default:
			goto error;
		}
		if (len > wLength)
			len = wLength;
		break;
	case 0x800A: /* GET_INTERFACE */
		tbuf[0] = 0;
		len = 1;
		break;
	case 0x000B: /* SET_INTERFACE */
	case 0x0005: /* SET_ADDRESS */
		break;
	case 0x8100: /* GET_STATUS, interface */
		tbuf[0] = 0;
		tbuf[1] = 0;
		len = 2;
		break;
	case 0x0101: /* CLEAR_FEATURE, interface */
	case 0x0103: /* SET_FEATURE, interface */
		break;
	default:
	nongeneric: {
		int r = hcd->driver->hub_control(hcd, typeReq, wValue, wIndex, reinterpret_cast<char *>(tbuf), wLength);
		if (r < 0) {
			status = r;
			len = 0;
			break;
		}
		bufp = tbuf;
		if (r > 0)
			len = unsigned(r);
		else if (typeReq == 0xA000 || typeReq == 0xA300)
			len = 4;
		else if (typeReq == 0xA006)
			len = 15;
		else
			len = 0;
		if (typeReq == 0xA006)
			usb_hub_adjust_deviceremovable(rhdev, tbuf);
		break;
	}
	}
	if (status) {
		len = 0;
		goto done;
	}
	if (len) {
		if (u->transfer_buffer_length < len)
			len = u->transfer_buffer_length;
		u->actual_length = len;
		auto *out = static_cast<u8 *>(u->transfer_buffer);
		memcpy(out, bufp, len);
		if (patch_wakeup && len > __builtin_offsetof(usb_config_descriptor, bmAttributes))
			out[__builtin_offsetof(usb_config_descriptor, bmAttributes)] |= USB_CONFIG_ATT_WAKEUP;
		if (patch_protocol && len > __builtin_offsetof(usb_device_descriptor, bDeviceProtocol))
			out[__builtin_offsetof(usb_device_descriptor, bDeviceProtocol)] = 1;
	}
	goto done;
error:
	status = -EPIPE;
done: {
	guard<irqsave> g;
	usb_hcd_unlink_urb_from_ep(hcd, u);
}
	usb_hcd_giveback_urb(hcd, u, status);
	return 0;
}

int rh_queue_status(usb_hcd *hcd, urb *u)
{
	unsigned len = 1 + unsigned(u->dev->maxchild / 8);
	guard<irqsave> g;
	if (hcd->status_urb || u->transfer_buffer_length < len)
		return -EINVAL;
	int retval = usb_hcd_link_urb_to_ep(hcd, u);
	if (retval)
		return retval;
	hcd->status_urb = u;
	u->hcpriv = hcd;
	if (!hcd->uses_new_polling)
		mod_timer(&hcd->rh_timer, (jiffies / (HZ / 4) + 1) * (HZ / 4));
	else if (HCD_POLL_PENDING(hcd))
		mod_timer(&hcd->rh_timer, jiffies);
	return 0;
}

} // namespace

int rh_urb_enqueue(usb_hcd *hcd, urb *u)
{
	if (usb_endpoint_xfer_int(&u->ep->desc))
		return rh_queue_status(hcd, u);
	if (usb_endpoint_xfer_control(&u->ep->desc))
		return rh_call_control(hcd, u);
	return -EINVAL;
}

int usb_rh_urb_dequeue(usb_hcd *hcd, urb *u, int status)
{
	unsigned long flags = local_irq_save();
	int rc = usb_hcd_check_unlink_urb(hcd, u, status);
	if (rc || usb_endpoint_num(&u->ep->desc) == 0) {
		/* A control request has completed already. */
		local_irq_restore(flags);
		return rc;
	}
	if (!hcd->uses_new_polling)
		del_timer(&hcd->rh_timer);
	bool was_status = u == hcd->status_urb;
	if (was_status) {
		hcd->status_urb = nullptr;
		usb_hcd_unlink_urb_from_ep(hcd, u);
	}
	local_irq_restore(flags);
	/* Like every give-back here, with the lock released: the unlinker's interrupt state. */
	if (was_status)
		usb_hcd_giveback_urb(hcd, u, status);
	return 0;
}

void usb_hcd_poll_rh_status(usb_hcd *hcd)
{
	if (!hcd->rh_pollable)
		return;
	if (!hcd->uses_new_polling && !hcd->status_urb)
		return;

	char buffer[16]; /* 1 + ports / 8 for up to 127 ports */
	int length = hcd->driver->hub_status_data(hcd, buffer);
	if (length > 0) {
		urb *u;
		{
			guard<irqsave> g;
			u = hcd->status_urb;
			if (u) {
				clear_bit(HCD_FLAG_POLL_PENDING, &hcd->flags);
				hcd->status_urb = nullptr;
				u->actual_length = unsigned(length);
				memcpy(u->transfer_buffer, buffer, unsigned(length));
				usb_hcd_unlink_urb_from_ep(hcd, u);
			} else {
				length = 0;
				set_bit(HCD_FLAG_POLL_PENDING, &hcd->flags);
			}
		}
		/* Given back with the root-hub lock released: the completion may queue the next one. */
		if (u)
			usb_hcd_giveback_urb(hcd, u, 0);
	}

	if (hcd->uses_new_polling ? HCD_POLL_RH(hcd) : (length == 0 && hcd->status_urb))
		mod_timer(&hcd->rh_timer, (jiffies / (HZ / 4) + 1) * (HZ / 4));
}

void rh_timer_func(unsigned long hcd) { usb_hcd_poll_rh_status(reinterpret_cast<usb_hcd *>(hcd)); }

void usb_hcd_start_port_resume(usb_bus *bus, int portnum)
{
	unsigned bit = 1u << portnum;
	if (!(bus->resuming_ports & bit))
		bus->resuming_ports |= bit;
}

void usb_hcd_end_port_resume(usb_bus *bus, int portnum)
{
	unsigned bit = 1u << portnum;
	if (bus->resuming_ports & bit)
		bus->resuming_ports &= ~bit;
}
