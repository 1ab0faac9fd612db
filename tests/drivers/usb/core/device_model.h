/*
 * usbt::model: a device below the test controller's root hub that answers
 * the standard requests from its descriptors: GET_DESCRIPTOR of its
 * device descriptor, its configurations (each answered with at most the
 * bytes given, so a configuration can be read short), and its strings
 * (ASCII, sent as UTF-16LE); SET_CONFIGURATION, SET_INTERFACE and
 * CLEAR_FEATURE answered with the status set for them and logged.
 * Other URBs complete whole. registered() reads the configurations and
 * adds the device to the device model, so that the generic driver binds
 * it; the destructor takes it out again.
 */
#pragma once

#include "usb_fixture.h"

namespace usbt {

struct request {
	u8 bRequest;
	u16 wValue, wIndex;
};

struct model {
	usb_device_descriptor desc;
	const u8 *configs[4];
	unsigned config_sent[4]; /* bytes answered of each, at most its wTotalLength */
	const char *strings[8];  /* by index; 0 is the language list */
	int set_config_status, set_intf_status;
	request log[32];
	int nlog;

	/* The requests of one kind logged, as "value/index" pairs after a space each. */
	const char *logged(u8 bRequest)
	{
		static char text[256];
		text[0] = 0;
		for (int i = 0; i < nlog; i++)
			if (log[i].bRequest == bRequest)
				snprintf(text + strlen(text), sizeof(text) - strlen(text), " %u/%u", log[i].wValue,
					 log[i].wIndex);
		return text;
	}
};

/* An ASCII text as a string descriptor (UTF-16LE) in str: its length. */
inline unsigned string_descriptor(const char *text, u8 *str)
{
	unsigned n = unsigned(strlen(text));
	str[0] = u8(2 + 2 * n);
	str[1] = USB_DT_STRING;
	for (unsigned i = 0; i < n; i++) {
		str[2 + 2 * i] = u8(text[i]);
		str[3 + 2 * i] = 0;
	}
	return str[0];
}

inline unsigned total_length(const u8 *config) { return config[2] | unsigned(config[3]) << 8; }

inline int model_answer(controller *c, urb *u)
{
	auto *m = static_cast<model *>(c->ctx);
	u->actual_length = 0;
	if (!usb_pipecontrol(u->pipe)) {
		u->actual_length = u->transfer_buffer_length;
		return 0;
	}
	auto *s = reinterpret_cast<usb_ctrlrequest *>(u->setup_packet);
	u16 value = s->wValue.get();
	auto *buf = static_cast<u8 *>(u->transfer_buffer);
	unsigned room = u->transfer_buffer_length;
	switch (s->bRequest) {
	case USB_REQ_GET_DESCRIPTOR: {
		unsigned type = value >> 8, index = value & 0xff;
		const u8 *src = nullptr;
		unsigned len = 0;
		u8 str[256];
		if (type == USB_DT_DEVICE) {
			src = reinterpret_cast<const u8 *>(&m->desc);
			len = sizeof(m->desc);
		} else if (type == USB_DT_CONFIG && index < 4 && m->configs[index]) {
			src = m->configs[index];
			len = m->config_sent[index] ? m->config_sent[index] : total_length(src);
		} else if (type == USB_DT_STRING && index == 0) {
			static const u8 langs[] = { 4, USB_DT_STRING, 0x09, 0x04 };
			src = langs;
			len = 4;
		} else if (type == USB_DT_STRING && index < 8 && m->strings[index]) {
			src = str;
			len = string_descriptor(m->strings[index], str);
		} else {
			return -EPIPE;
		}
		len = len < room ? len : room;
		memcpy(buf, src, len);
		u->actual_length = len;
		return 0;
	}
	case USB_REQ_SET_CONFIGURATION:
	case USB_REQ_SET_INTERFACE:
	case USB_REQ_CLEAR_FEATURE:
		if (m->nlog < 32)
			m->log[m->nlog++] = { s->bRequest, value, s->wIndex.get() };
		if (s->bRequest == USB_REQ_SET_CONFIGURATION)
			return m->set_config_status;
		if (s->bRequest == USB_REQ_SET_INTERFACE)
			return m->set_intf_status;
		return 0;
	}
	return 0;
}

/* A device descriptor of vendor, product and class; bcdUSB 2.00, release 1.50, one configuration. */
inline usb_device_descriptor device_descriptor(u16 vendor, u16 product, u8 cls = 0, u8 nconfigs = 1)
{
	usb_device_descriptor d = {};
	d.bLength = USB_DT_DEVICE_SIZE;
	d.bDescriptorType = USB_DT_DEVICE;
	d.bcdUSB.set(0x0200);
	d.bDeviceClass = cls;
	d.bMaxPacketSize0 = 64;
	d.idVendor.set(vendor);
	d.idProduct.set(product);
	d.bcdDevice.set(0x0150);
	d.bNumConfigurations = nconfigs;
	return d;
}

/* The model's device on root port 1, addressed, with 500 mA; registered() binds the generic driver. */
struct modelled {
	model &m;
	dev d;
	bool added = false;

	modelled(rig &r, model &mod, usb_device_speed speed = USB_SPEED_HIGH)
		: m(mod), d(r, 1, speed, USB_STATE_ADDRESS)
	{
		r.c.ctx = &m;
		r.c.answer = model_answer;
		d.udev->descriptor = m.desc;
		d.udev->bus_mA = 500;
	}
	~modelled()
	{
		if (added)
			device_del(&d.udev->dev);
	}
	modelled(const modelled &) = delete;

	usb_device *udev() { return d.udev; }

	/* Reads the configurations and registers the device: 0 or the first error. */
	int registered()
	{
		int err = usb_get_configuration(d.udev);
		if (err)
			return err;
		err = device_add(&d.udev->dev);
		added = err == 0;
		return err;
	}
	/* usb_set_configuration under the device lock. */
	int set_config(int value)
	{
		usb_lock_device(d.udev);
		int r = usb_set_configuration(d.udev, value);
		usb_unlock_device(d.udev);
		return r;
	}
	int set_interface(int ifnum, int alt)
	{
		usb_lock_device(d.udev);
		int r = usb_set_interface(d.udev, ifnum, alt);
		usb_unlock_device(d.udev);
		return r;
	}
	/* The sysfs path of the device, "devices/platform/usbt-hc.0/usb1/1-1" and below it. */
	const char *path(const char *below = nullptr)
	{
		static char text[256];
		char *p = kobject_get_path(&d.udev->dev.kobj, GFP_KERNEL);
		snprintf(text, sizeof(text), "%s%s%s", p + 1, below ? "/" : "", below ? below : "");
		kfree(p);
		return text;
	}
};

} // namespace usbt
