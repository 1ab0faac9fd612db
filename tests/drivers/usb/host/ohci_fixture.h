/*
 * ohcit::: the board's first OHCI controller (bus of "ohci-brcm.0") bound
 * again on the root-hub descriptor a test asks for, and a full- or
 * low-speed device model the controller model runs the lists against:
 * endpoint 0 answers GET_DESCRIPTOR, bulk 1 IN reads a counting pattern
 * (or NAKs), bulk 2 OUT takes anything, interrupt 3 IN every 64 frames and
 * 4 and 5 IN every 8 give 4 bytes, isochronous 6 IN and 7 OUT carry 1023
 * bytes a frame. Faults are set per test. Interrupts are on while a
 * controller lives.
 */
#pragma once

#include "ehci_fixture.h"
#include "sim/ohci.h"
#include <qarno/usb/ch11.h>
#include <qarno/usb/ohci.h>

namespace ohcit {

using ehcit::board_pdev;
using ehcit::xfer;

constexpr u32 RH_A_CHIP = 0x01001202;

inline const u8 device_descriptor[18] = { 18, 1, 0x10, 0x01, 0, 0, 0, 64, 0x34, 0x12, 0x79, 0x56, 0x00, 0x01, 0, 0, 0, 1 };
inline const u8 config_descriptor[9 + 9 + 7 * 7] = {
	9, 2, 67, 0, 1, 1, 0, 0x80, 50,
	9, 4, 0, 0, 7, 0xff, 0, 0, 0,
	7, 5, 0x81, 2, 0x40, 0x00, 0,
	7, 5, 0x02, 2, 0x40, 0x00, 0,
	7, 5, 0x83, 3, 0x08, 0x00, 64,
	7, 5, 0x84, 3, 0x40, 0x00, 8,
	7, 5, 0x85, 3, 0x40, 0x00, 8,
	7, 5, 0x86, 1, 0xff, 0x03, 1,
	7, 5, 0x07, 1, 0xff, 0x03, 1,
};

struct model {
	sim::ehci_device_model m;
	u8 setup[8];
	unsigned ctrl_pos;
	unsigned in_offset;
	bool stall, nak;
	unsigned outs, zero_outs, out_bytes, out_len[8];
	unsigned ins;
};

inline int transfer(sim::ehci_device_model *dm, unsigned, unsigned ep, unsigned pid, u8 *buf, unsigned len, unsigned)
{
	model *d = container_of(dm, model, m);
	if (ep == 0) {
		if (pid == sim::EHCI_PID_SETUP) {
			memcpy(d->setup, buf, 8);
			d->ctrl_pos = 0;
			return 8;
		}
		if (pid == sim::EHCI_PID_OUT)
			return int(len);
		if (!(d->setup[0] & 0x80) || !len)
			return 0;
		const u8 *desc = nullptr;
		unsigned size = 0;
		if (d->setup[1] == USB_REQ_GET_DESCRIPTOR && d->setup[3] == USB_DT_DEVICE)
			desc = device_descriptor, size = sizeof(device_descriptor);
		else if (d->setup[1] == USB_REQ_GET_DESCRIPTOR && d->setup[3] == USB_DT_CONFIG)
			desc = config_descriptor, size = sizeof(config_descriptor);
		if (!desc)
			return sim::EHCI_STALL;
		unsigned n = min(len, size - min(size, d->ctrl_pos));
		memcpy(buf, desc + d->ctrl_pos, n);
		/* A low-speed device's endpoint 0 carries 8 bytes. */
		if (desc == device_descriptor && dm->speed == USB_SPEED_LOW && d->ctrl_pos <= 7 && d->ctrl_pos + n > 7)
			buf[7 - d->ctrl_pos] = 8;
		d->ctrl_pos += n;
		return int(n);
	}
	if (d->stall)
		return sim::EHCI_STALL;
	if (pid == sim::EHCI_PID_OUT) {
		if (d->outs < 8)
			d->out_len[d->outs] = len;
		d->outs++;
		d->out_bytes += len;
		if (!len)
			d->zero_outs++;
		return int(len);
	}
	if (d->nak && ep == 1)
		return sim::EHCI_NAK;
	d->ins++;
	unsigned n = (ep >= 3 && ep <= 5) ? min(len, 4u) : len;
	for (unsigned i = 0; i < n; i++)
		buf[i] = u8(d->in_offset + i);
	d->in_offset += n;
	return int(n);
}

/* The board's first OHCI controller, probed again on this root-hub descriptor. */
struct controller {
	platform_device *pdev;
	usb_hcd *hcd;
	ohci_hcd *ohci;

	explicit controller(u32 rh_a = RH_A_CHIP, bool hub_driver = true)
	{
		local_irq_enable();
		pdev = board_pdev("ohci-brcm.0");
		device_release_driver(&pdev->dev);
		sim::ohci_sim_set_rh_a(0, rh_a);
		device_attach(&pdev->dev);
		hcd = static_cast<usb_hcd *>(platform_get_drvdata(pdev));
		ohci = hcd ? hcd_to_ohci(hcd) : nullptr;
		if (hcd && !hub_driver)
			if (usb_interface *intf = usb_ifnum_to_if(hcd->self.root_hub, 0))
				device_release_driver(&intf->dev);
	}
	~controller()
	{
		for (unsigned p = 0; p < sim::OHCI_SIM_PORTS; p++)
			sim::ohci_sim_attach(0, p, nullptr);
		sim::ohci_sim_gone(0, false);
		sim::ohci_sim_reset_stuck(0, false);
		device_release_driver(&pdev->dev);
		sim::ohci_sim_set_rh_a(0, RH_A_CHIP);
		device_attach(&pdev->dev);
		local_irq_disable();
	}
	controller(const controller &) = delete;

	int hub(u16 typeReq, u16 value, u16 index, void *buf = nullptr, u16 len = 0)
	{
		char scratch[16] = {};
		return hcd->driver->hub_control(hcd, typeReq, value, index, buf ? static_cast<char *>(buf) : scratch, len);
	}
};

/* A model device on a port of the first controller, enumerated and configured by the hub driver. */
struct plugged {
	controller &c;
	model &d;
	unsigned port;
	usb_device *udev = nullptr;

	explicit plugged(controller &ctl, int speed = USB_SPEED_FULL, unsigned port_index = 0)
		: c(ctl), d(*static_cast<model *>(kmalloc(sizeof(model), GFP_KERNEL | __GFP_ZERO))), port(port_index)
	{
		d.m.speed = speed;
		d.m.transfer = transfer;
		sim::ohci_sim_attach(0, port, &d.m);
		for (int i = 0; i < 3000 && !udev; i++) {
			msleep(1);
			usb_device *child = usb_hub_find_child(c.hcd->self.root_hub, int(port + 1));
			if (child && child->state == USB_STATE_CONFIGURED)
				udev = usb_get_dev(child);
		}
	}
	~plugged()
	{
		sim::ohci_sim_attach(0, port, nullptr);
		for (int i = 0; i < 3000 && usb_hub_find_child(c.hcd->self.root_hub, int(port + 1)); i++)
			msleep(1);
		if (udev)
			usb_put_dev(udev);
		kfree(&d);
	}
	plugged(const plugged &) = delete;
};

inline ohci_ed *ed_of(usb_device *udev, unsigned pipe)
{
	usb_host_endpoint *ep = usb_pipe_endpoint(udev, pipe);
	return ep ? static_cast<ohci_ed *>(ep->hcpriv) : nullptr;
}

} // namespace ohcit
