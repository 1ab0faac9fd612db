/*
 * The OHCI root hub: the status bitmap and the hub class requests,
 * answered from the controller's root-hub registers.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/string.h>
#include <qarno/usb/ch11.h>
#include <qarno/usb/ohci.h>

// Two entry points serve the USB core: ohci_hub_status_data gathers change bits and chooses
// between polling and the change interrupt, and ohci_hub_control turns one class request into
// register reads or writes. Both use small readers that take an all-ones value as a controller
// gone from the bus, mark rh_state halted and still return the value. Ports count from 0 in the
// register offsets but from 1 in requests and in the bitmap. Neither entry point touches a
// register unless HCD_HW_ACCESSIBLE holds.
u32 roothub_a(ohci_hcd *ohci)
{
	u32 v = ohci_readl(ohci, OHCI_RH_A);
	if (v == ~0u)
		ohci->rh_state = OHCI_RH_HALTED;
	return v;
}

u32 roothub_portstatus(ohci_hcd *ohci, unsigned index)
{
	u32 v = ohci_readl(ohci, ohci_portstatus_off(index));
	if (v == ~0u)
		ohci->rh_state = OHCI_RH_HALTED;
	return v;
}

namespace {

u32 roothub_status(ohci_hcd *ohci)
{
	u32 v = ohci_readl(ohci, OHCI_RH_STATUS);
	if (v == ~0u)
		ohci->rh_state = OHCI_RH_HALTED;
	return v;
}

void hub_descriptor(ohci_hcd *ohci, u8 *desc)
{
	u32 a = roothub_a(ohci);
	unsigned ports = unsigned(ohci->num_ports);
	// Bitmap bytes for one bit per port plus the reserved bit 0: 7 ports give 1 and a length of 9,
	// 8 ports give 2 and a length of 11.
	unsigned temp = 1 + ports / 8;
	desc[0] = u8(7 + 2 * temp);
	desc[1] = USB_DT_HUB;
	desc[2] = u8(ports);
	u16 chars = 0;
	if (a & RH_A_NPS)
		chars |= 0x0002;
	if (a & RH_A_PSM)
		chars |= 0x0001;
	if (a & RH_A_NOCP)
		chars |= 0x0010;
	else if (a & RH_A_OCPM)
		chars |= 0x0008;
	desc[3] = u8(chars);
	desc[4] = u8(chars >> 8);
	desc[5] = u8(a >> 24);
	desc[6] = 0;
	u32 b = ohci_readl(ohci, OHCI_RH_B);
	/* Bytes 7-10 all start set, whatever the port count: the root hub hands out more than the length byte says. */
	memset(desc + 7, 0xff, 4);
	desc[7] = u8(b);
	if (ports > 7) {
		desc[8] = u8(b >> 8);
		desc[9] = 0xff;
	} else {
		desc[8] = 0xff;
	}
}

int root_port_reset(ohci_hcd *ohci, unsigned port)
{
	unsigned off = ohci_portstatus_off(port);
	// The deadline is a 16-bit frame number that may wrap: from 65530 it becomes 4, and the signed
	// difference below still compares correctly.
	u16 reset_done = u16(ohci_readl(ohci, OHCI_FMNUMBER) + 10);
	/* Two pulses at most, until ten frames have passed. */
	for (unsigned pulses = 0; pulses < 2;) {
		u32 temp = 0;
		// Up to 20 looks 500 µs apart, about 10 ms, for a running reset to end. If it does not, no
		// further pulse is started.
		int limit = 20;
		for (; limit > 0; limit--) {
			temp = ohci_readl(ohci, off);
			if (temp == ~0u)
				return -ESHUTDOWN;
			if (!(temp & RH_PS_PRS))
				break;
			udelay(500);
		}
		if (limit == 0)
			break;
		if (!(temp & RH_PS_CCS))
			break;
		if (temp & RH_PS_PRSC)
			ohci_writel(ohci, RH_PS_PRSC, off);
		ohci_writel(ohci, RH_PS_PRS, off);
		pulses++;
		msleep(10);
		u16 now = u16(ohci_readl(ohci, OHCI_FMNUMBER));
		if (s16(u16(now - reset_done)) >= 0)
			break;
	}
	return 0;
}

} // namespace

int ohci_hub_status_data(usb_hcd *hcd, char *buf)
{
	ohci_hcd *ohci = hcd_to_ohci(hcd);
	unsigned long flags = local_irq_save();
	if (!HCD_HW_ACCESSIBLE(hcd)) {
		local_irq_restore(flags);
		return 0;
	}
	bool changed = false;
	buf[0] = (roothub_status(ohci) & (RH_HS_LPSC | RH_HS_OCIC)) ? 1 : 0;
	int length = 1;
	if (ohci->num_ports > 7) {
		buf[1] = 0;
		length = 2;
	}
	if (buf[0])
		changed = true;

	// Cleared before the ports are read, so that a change arriving during the loop latches the bit
	// again instead of being lost.
	ohci_writel(ohci, OHCI_INTR_RHSC, OHCI_INTRSTATUS);
	bool rhsc_status = ohci_readl(ohci, OHCI_INTRSTATUS) & OHCI_INTR_RHSC;

	for (int i = 0; i < ohci->num_ports; i++) {
		u32 status = roothub_portstatus(ohci, unsigned(i));
		if (status & RH_PS_CHANGES) {
			changed = true;
			// Bit 0 belongs to the hub itself, so port index 6 lands in bit 7 of the first byte
			// and index 7 in bit 0 of the second.
			if (i < 7)
				buf[0] = char(buf[0] | (1 << (i + 1)));
			else
				buf[1] = char(buf[1] | (1 << (i - 7)));
		}
	}

	// An enabled interrupt makes polling needless. Otherwise polling goes on while a change is
	// pending or the status bit came straight back after being cleared.
	if (ohci_readl(ohci, OHCI_INTRENABLE) & OHCI_INTR_RHSC) {
		clear_bit(HCD_FLAG_POLL_RH, &hcd->flags);
	} else if (changed || rhsc_status) {
		set_bit(HCD_FLAG_POLL_RH, &hcd->flags);
	} else {
		/* Quiet again: back to the interrupt. */
		ohci_writel(ohci, OHCI_INTR_RHSC, OHCI_INTRENABLE);
		clear_bit(HCD_FLAG_POLL_RH, &hcd->flags);
	}
	local_irq_restore(flags);
	return changed ? length : 0;
}

int ohci_hub_control(usb_hcd *hcd, u16 typeReq, u16 wValue, u16 wIndex, char *buf, u16 wLength)
{
	(void)wLength;
	ohci_hcd *ohci = hcd_to_ohci(hcd);
	if (!HCD_HW_ACCESSIBLE(hcd))
		return -ESHUTDOWN;
	bool port_request = typeReq == ClearPortFeature || typeReq == SetPortFeature || typeReq == GetPortStatus;
	if (port_request && (wIndex == 0 || wIndex > ohci->num_ports))
		return -EPIPE;
	// Wraps when a hub request has wIndex 0, but the cases that use port have passed the range
	// check above.
	unsigned port = wIndex - 1u;
	u32 temp;

	switch (typeReq) {
	case ClearHubFeature:
		switch (wValue) {
		case C_HUB_OVER_CURRENT:
			ohci_writel(ohci, RH_HS_OCIC, OHCI_RH_STATUS);
			[[fallthrough]];
		case C_HUB_LOCAL_POWER:
			return 0;
		}
		return -EPIPE;
	case SetHubFeature:
		return (wValue == C_HUB_OVER_CURRENT || wValue == C_HUB_LOCAL_POWER) ? 0 : -EPIPE;
	case ClearPortFeature:
		switch (wValue) {
		case USB_PORT_FEAT_ENABLE: temp = RH_PS_W_CLEAR_ENABLE; break;
		case USB_PORT_FEAT_SUSPEND: temp = RH_PS_W_CLEAR_SUSPEND; break;
		case USB_PORT_FEAT_POWER: temp = RH_PS_W_CLEAR_POWER; break;
		case USB_PORT_FEAT_C_CONNECTION: temp = RH_PS_CSC; break;
		case USB_PORT_FEAT_C_ENABLE: temp = RH_PS_PESC; break;
		case USB_PORT_FEAT_C_SUSPEND: temp = RH_PS_PSSC; break;
		case USB_PORT_FEAT_C_OVER_CURRENT: temp = RH_PS_OCIC; break;
		case USB_PORT_FEAT_C_RESET: temp = RH_PS_PRSC; break;
		default: return -EPIPE;
		}
		// Writes to this register act on the bits that are 1 and ignore those that are 0. Writing
		// back a value just read would clear pending change bits.
		ohci_writel(ohci, temp, ohci_portstatus_off(port));
		return 0;
	case SetPortFeature:
		switch (wValue) {
		case USB_PORT_FEAT_SUSPEND:
			ohci_writel(ohci, RH_PS_PSS, ohci_portstatus_off(port));
			return 0;
		case USB_PORT_FEAT_POWER:
			ohci_writel(ohci, RH_PS_PPS, ohci_portstatus_off(port));
			return 0;
		case USB_PORT_FEAT_RESET:
			return root_port_reset(ohci, port);
		}
		return -EPIPE;
	case GetHubStatus:
		temp = roothub_status(ohci) & ~(RH_HS_CRWE | RH_HS_DRWE);
		break;
	case GetPortStatus:
		temp = roothub_portstatus(ohci, port);
		break;
	case GetHubDescriptor:
		hub_descriptor(ohci, reinterpret_cast<u8 *>(buf));
		return 0;
	default:
		return -EPIPE;
	}
	buf[0] = char(temp);
	buf[1] = char(temp >> 8);
	buf[2] = char(temp >> 16);
	buf[3] = char(temp >> 24);
	return 0;
}
