/*
 * ehcit::: the board's first EHCI controller (bus of "ehci-brcm.0") bound
 * again with the capability words a test asks for, and a high-speed
 * device model behind its ports that the controller model walks the
 * schedules against: endpoint 0 answers GET_DESCRIPTOR(device), bulk
 * endpoint 1 IN reads a counting pattern, bulk 2 OUT takes anything,
 * interrupt 3 IN gives 4 bytes, isochronous 5 IN (3 x 1024 bytes a
 * micro-frame) reads the pattern, at most iso_in_max bytes a packet, and
 * isochronous 6 OUT keeps what it is sent; faults are set per test.
 * Interrupts are on while a controller lives.
 */
#pragma once

#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/platform_device.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/usb.h>
#include <qarno/usb/ehci.h>
#include <qarno/usb/hcd.h>
#include "sim/ehci.h"

namespace ehcit {

constexpr u32 HCS_CHIP = 0x00001202, HCC_CHIP = 0x00000016;

inline const u8 device_descriptor[18] = { 18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 0, 0, 0, 1 };
/*
 * One configuration: a vendor interface with bulk 1 IN, bulk 2 OUT,
 * interrupt 3 IN every 4 and 4 IN every 16 micro-frames, isochronous 5 IN
 * and 6 OUT of three 1024-byte transactions every micro-frame.
 */
inline const u8 config_descriptor[9 + 9 + 6 * 7] = {
	9, 2, 60, 0, 1, 1, 0, 0x80, 50,
	9, 4, 0, 0, 6, 0xff, 0, 0, 0,
	7, 5, 0x81, 2, 0x00, 0x02, 0,
	7, 5, 0x02, 2, 0x00, 0x02, 0,
	7, 5, 0x83, 3, 0x40, 0x00, 3,
	7, 5, 0x84, 3, 0x40, 0x00, 5,
	7, 5, 0x85, 1, 0x00, 0x14, 1,
	7, 5, 0x06, 1, 0x00, 0x14, 1,
};

struct model {
	sim::ehci_device_model m;
	u8 setup[8];
	unsigned ctrl_pos;
	unsigned in_offset;   /* bytes of the pattern read so far */
	int short_len;        /* bulk IN: at most this many bytes per qTD, -1 all */
	bool stall, babble;
	int xact_left;        /* transaction errors before it answers */
	unsigned outs, zero_outs, out_bytes, ctrl_out_bytes;
	unsigned ins;
	unsigned iso_in_max;  /* isochronous IN: at most this many bytes a packet, 0 all */
	u8 iso_out[16384];    /* isochronous OUT: the bytes in order */
	unsigned iso_out_len, iso_outs;
};

inline int transfer(sim::ehci_device_model *dm, unsigned, unsigned ep, unsigned pid, u8 *buf, unsigned len, unsigned)
{
	model *d = container_of(dm, model, m);
	if (d->xact_left > 0) {
		d->xact_left--;
		return sim::EHCI_XACT;
	}
	if (ep == 0) {
		if (pid == sim::EHCI_PID_SETUP) {
			memcpy(d->setup, buf, 8);
			d->ctrl_pos = 0;
			return 8;
		}
		if (pid == sim::EHCI_PID_OUT) {
			d->ctrl_out_bytes += len;
			return int(len);
		}
		if (!(d->setup[0] & 0x80) || !len)
			return 0;
		const u8 *desc = nullptr;
		unsigned size = 0;
		if (d->setup[1] == USB_REQ_GET_DESCRIPTOR && d->setup[3] == USB_DT_DEVICE)
			desc = device_descriptor, size = sizeof(device_descriptor);
		else if (d->setup[1] == USB_REQ_GET_DESCRIPTOR && d->setup[3] == USB_DT_CONFIG)
			desc = config_descriptor, size = sizeof(config_descriptor);
		else if (d->setup[1] == USB_REQ_GET_STATUS)
			desc = config_descriptor + 3, size = 2; /* two zero bytes */
		if (!desc)
			return sim::EHCI_STALL;
		unsigned n = min(len, size - min(size, d->ctrl_pos));
		memcpy(buf, desc + d->ctrl_pos, n);
		d->ctrl_pos += n;
		return int(n);
	}
	if (d->stall)
		return sim::EHCI_STALL;
	if (d->babble)
		return sim::EHCI_BABBLE;
	if (pid == sim::EHCI_PID_OUT && ep == 6) {
		unsigned n = min(len, unsigned(sizeof(d->iso_out)) - d->iso_out_len);
		memcpy(d->iso_out + d->iso_out_len, buf, n);
		d->iso_out_len += n;
		d->iso_outs++;
		return int(len);
	}
	if (pid == sim::EHCI_PID_OUT) {
		d->outs++;
		d->out_bytes += len;
		if (!len)
			d->zero_outs++;
		return int(len);
	}
	d->ins++;
	unsigned n = ep == 5	      ? (d->iso_in_max ? min(len, d->iso_in_max) : len)
		     : ep >= 3	      ? min(len, 4u)
		     : d->short_len >= 0 ? min(len, unsigned(d->short_len))
					 : len;
	for (unsigned i = 0; i < n; i++)
		buf[i] = u8(d->in_offset + i);
	d->in_offset += n;
	return int(n);
}

inline platform_device *board_pdev(const char *name)
{
	::device *d = bus_find_device_by_name(&platform_bus_type, nullptr, name);
	if (!d)
		return nullptr;
	put_device(d);
	return to_platform_device(d);
}

/* The board's first controller, probed again with these capability words. */
struct controller {
	platform_device *pdev;
	usb_hcd *hcd;
	ehci_hcd *ehci;

	/* Without the hub driver on its root hub, a test drives the ports alone. */
	explicit controller(u32 hcs = HCS_CHIP, u32 hcc = HCC_CHIP, bool hub_driver = true)
	{
		local_irq_enable();
		pdev = board_pdev("ehci-brcm.0");
		device_release_driver(&pdev->dev);
		sim::ehci_sim_set_params(0, hcs, hcc);
		device_attach(&pdev->dev);
		hcd = static_cast<usb_hcd *>(platform_get_drvdata(pdev));
		ehci = hcd ? hcd_to_ehci(hcd) : nullptr;
		if (hcd && !hub_driver)
			if (usb_interface *intf = usb_ifnum_to_if(hcd->self.root_hub, 0))
				device_release_driver(&intf->dev);
	}
	~controller()
	{
		for (unsigned p = 0; p < sim::EHCI_SIM_PORTS; p++)
			sim::ehci_sim_attach(0, p, nullptr);
		/* The model's reset comes after the driver let go: a live driver's next command would run it on an empty schedule. */
		device_release_driver(&pdev->dev);
		sim::ehci_sim_gone(0, false);
		sim::ehci_sim_set_params(0, HCS_CHIP, HCC_CHIP);
		device_attach(&pdev->dev);
		local_irq_disable();
	}
	controller(const controller &) = delete;

	int hub(u16 typeReq, u16 value, u16 index, void *buf = nullptr, u16 len = 0)
	{
		char scratch[16] = {};
		return hcd->driver->hub_control(hcd, typeReq, value, index, buf ? static_cast<char *>(buf) : scratch, len);
	}
	u32 port_status(unsigned port)
	{
		u8 b[4] = {};
		if (hub(0xa300, 0, u16(port), b, 4))
			return ~0u;
		return u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
	}
	/* A port reset as the hub driver does it: the request, 60 ms, the status that ends it. */
	u32 reset_port(unsigned port)
	{
		hub(0x2303, 4, u16(port));
		msleep(60);
		return port_status(port);
	}
};

/* A model device plugged into port 1, enumerated and configured by the hub driver. */
struct plugged {
	controller &c;
	model &d;
	usb_device *udev = nullptr;

	explicit plugged(controller &ctl, int speed = USB_SPEED_HIGH)
		: c(ctl), d(*static_cast<model *>(kmalloc(sizeof(model), GFP_KERNEL | __GFP_ZERO)))
	{
		d.m.speed = speed;
		d.m.transfer = transfer;
		d.short_len = -1;
		sim::ehci_sim_attach(0, 0, &d.m);
		for (int i = 0; i < 3000 && !udev; i++) {
			msleep(1);
			usb_device *child = usb_hub_find_child(c.hcd->self.root_hub, 1);
			if (child && child->state == USB_STATE_CONFIGURED)
				udev = usb_get_dev(child);
		}
	}
	~plugged()
	{
		sim::ehci_sim_attach(0, 0, nullptr);
		for (int i = 0; i < 3000 && usb_hub_find_child(c.hcd->self.root_hub, 1); i++)
			msleep(1);
		if (udev)
			usb_put_dev(udev);
		kfree(&d);
	}
	plugged(const plugged &) = delete;
};

struct done {
	int calls;
	int status;
	u32 actual;
	unsigned long at;
};

inline void record_done(urb *u)
{
	auto *d = static_cast<done *>(u->context);
	d->calls++;
	d->status = u->status;
	d->actual = u->actual_length;
	d->at = jiffies;
}

/* A URB with its own buffer of size bytes. */
struct xfer {
	urb *u;
	done d = {};
	u8 *buf;
	usb_ctrlrequest setup = {};

	xfer(usb_device *udev, unsigned pipe, u32 length, u32 size = 0)
		: buf(static_cast<u8 *>(kmalloc(size ? size : length ? length : 1, GFP_KERNEL | __GFP_ZERO)))
	{
		u = usb_alloc_urb(0, GFP_KERNEL);
		u->dev = udev;
		u->pipe = pipe;
		u->transfer_buffer = buf;
		u->transfer_buffer_length = length;
		u->complete = record_done;
		u->context = &d;
		if (usb_pipecontrol(pipe)) {
			setup.bRequestType = usb_pipein(pipe) ? USB_DIR_IN : USB_DIR_OUT;
			setup.bRequest = usb_pipein(pipe) ? USB_REQ_GET_DESCRIPTOR : USB_REQ_SET_FEATURE;
			setup.wValue.set(USB_DT_DEVICE << 8);
			setup.wLength.set(u16(length));
			u->setup_packet = reinterpret_cast<unsigned char *>(&setup);
		}
	}
	~xfer()
	{
		usb_kill_urb(u);
		usb_free_urb(u);
		kfree(buf);
	}
	xfer(const xfer &) = delete;

	int submit() { return usb_submit_urb(u, GFP_KERNEL); }
	bool wait(int ms = 500)
	{
		for (int i = 0; i < ms && !d.calls; i++)
			msleep(1);
		return d.calls > 0;
	}
};

} // namespace ehcit
