/*
 * The EHCI root hub: hub class requests answered from the PORTSC
 * registers, port reset and resume with their timing, port power and
 * test modes, and the handing of full- and low-speed devices to the
 * companion controller.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/usb/ehci.h>

namespace {

device *ehci_dev(ehci_hcd *ehci) { return ehci_to_hcd(ehci)->self.controller; }

// Each value packs the request type in the high byte and the request code in the low byte, so
// ehci_hub_control can switch on both at once: 0x2303 is type 0x23 with request 3.
constexpr u16 ClearHubFeature = 0x2001, SetHubFeature = 0x2003, ClearPortFeature = 0x2301,
	      SetPortFeature = 0x2303, GetHubStatus = 0xa000, GetHubDescriptor = 0xa006, GetPortStatus = 0xa300;

constexpr u16 USB_PORT_FEAT_ENABLE = 1, USB_PORT_FEAT_SUSPEND = 2, USB_PORT_FEAT_RESET = 4,
	      USB_PORT_FEAT_POWER = 8, USB_PORT_FEAT_C_CONNECTION = 16, USB_PORT_FEAT_C_ENABLE = 17,
	      USB_PORT_FEAT_C_SUSPEND = 18, USB_PORT_FEAT_C_OVER_CURRENT = 19, USB_PORT_FEAT_C_RESET = 20,
	      USB_PORT_FEAT_TEST = 21;

constexpr u32 USB_PORT_STAT_CONNECTION = 0x0001, USB_PORT_STAT_ENABLE = 0x0002, USB_PORT_STAT_SUSPEND = 0x0004,
	      USB_PORT_STAT_OVERCURRENT = 0x0008, USB_PORT_STAT_RESET = 0x0010, USB_PORT_STAT_POWER = 0x0100,
	      USB_PORT_STAT_HIGH_SPEED = 0x0400;
// The change bits reuse the low bit values and are shifted left by 16 when reported, so one word
// carries state below and changes above: C_RESET 0x0010 becomes 0x00100000.
constexpr u32 USB_PORT_STAT_C_CONNECTION = 0x0001, USB_PORT_STAT_C_ENABLE = 0x0002,
	      USB_PORT_STAT_C_SUSPEND = 0x0004, USB_PORT_STAT_C_OVERCURRENT = 0x0008, USB_PORT_STAT_C_RESET = 0x0010;

// Stores the low byte first whatever the CPU's byte order, and needs no alignment of buf:
// 0x00100103 becomes 03 01 10 00.
void put_le32(char *buf, u32 v)
{
	for (int i = 0; i < 4; i++)
		buf[i] = char(v >> (8 * i));
}

void ehci_hub_descriptor(ehci_hcd *ehci, u8 *desc)
{
	unsigned ports = HCS_N_PORTS(ehci->hcs_params);
	// Each of the two port bitmaps starts with a bit reserved for the hub, so 7 ports fit in one
	// byte and 8 need two. With 8 ports the descriptor is 7 + 2 * 2 = 11 bytes long, and buf must
	// hold that many.
	unsigned temp = 1 + ports / 8;
	desc[0] = u8(7 + 2 * temp);
	desc[1] = 0x29;
	desc[2] = u8(ports);
	u16 chars = HCS_PPC(ehci->hcs_params) ? 0x0009 : 0x000a;
	desc[3] = u8(chars);
	desc[4] = u8(chars >> 8);
	desc[5] = 10;
	desc[6] = 0;
	// The first bitmap marks the device on every port as removable; the second is the power
	// control mask, which USB 2.0 hubs report as all ones.
	memset(&desc[7], 0, temp);
	memset(&desc[7 + temp], 0xff, temp);
}

/* Polls a port's bit until it clears; the message and -EPIPE when it does not. */
int wait_port_bit(ehci_hcd *ehci, unsigned index, u32 bit, const char *what)
{
	int retval = ehci_handshake(ehci, portsc_off(index), bit, 0, bit == PORT_RESET ? 1000 : 2000);
	if (retval) {
		dev_err(ehci_dev(ehci), "port %d %s error %d\n", index + 1, what, retval);
		return -EPIPE;
	}
	return 0;
}

// Reading the status also drives the port's timing: a resume or reset whose deadline in reset_done
// has passed is ended here. temp is kept in step with these actions, so the bits reported at the
// end describe the port after them. The caller has checked that wIndex lies in 1..ports, and
// *status_out is left unset when -EPIPE is returned.
int get_port_status(ehci_hcd *ehci, usb_hcd *hcd, unsigned wIndex, u32 *status_out)
{
	unsigned index = wIndex - 1;
	u32 status = 0;
	u32 temp = ehci_op_read(ehci, portsc_off(index));

	if (temp & PORT_CSC)
		status |= USB_PORT_STAT_C_CONNECTION << 16;
	if (temp & PORT_PEC)
		status |= USB_PORT_STAT_C_ENABLE << 16;
	if ((temp & PORT_OCC) && !ehci_ignore_oc) {
		status |= USB_PORT_STAT_C_OVERCURRENT << 16;
		if ((temp & PORT_OC) && HCS_PPC(ehci->hcs_params)) {
			// Writing a 1 to one of the PORT_RWC_BITS clears it, so they are masked out: the port
			// loses power but its over-current change stays pending until the hub driver clears
			// it. The register is read again because the write changed it.
			ehci_op_write(ehci, portsc_off(index), temp & ~(PORT_RWC_BITS | PORT_POWER));
			temp = ehci_op_read(ehci, portsc_off(index));
		}
	}

	if (temp & PORT_RESUME) {
		// A reset_done of 0 means that no deadline is running. The first sighting of the resume
		// sets one 20 ms ahead and arms the root hub timer for the same moment, so that a later
		// status read finds it expired.
		if (!ehci->reset_done[index]) {
			/* A remote wakeup began. */
			ehci->reset_done[index] = jiffies + msecs_to_jiffies(20);
			usb_hcd_start_port_resume(&hcd->self, int(index));
			mod_timer(&hcd->rh_timer, ehci->reset_done[index]);
		} else if (time_after_eq(jiffies, ehci->reset_done[index])) {
			clear_bit(index, &ehci->suspended_ports);
			set_bit(index, &ehci->port_c_suspend);
			ehci->reset_done[index] = 0;
			usb_hcd_end_port_resume(&hcd->self, int(index));
			ehci_op_write(ehci, portsc_off(index), temp & ~(PORT_RWC_BITS | PORT_RESUME));
			clear_bit(index, &ehci->resuming_ports);
			if (wait_port_bit(ehci, index, PORT_RESUME, "resume"))
				return -EPIPE;
			// The bits are dropped from the copy instead of reading the register again; bits 10
			// and 11, the line state, were sampled during the resume and are stale as well.
			temp &= ~(PORT_SUSPEND | PORT_RESUME | (3 << 10));
		}
	}

	// Before the 50 ms set by the reset request are over this is skipped, and the status simply
	// reports the reset as still going on.
	if ((temp & PORT_RESET) && time_after_eq(jiffies, ehci->reset_done[index])) {
		status |= USB_PORT_STAT_C_RESET << 16;
		ehci->reset_done[index] = 0;
		clear_bit(index, &ehci->resuming_ports);
		ehci_op_write(ehci, portsc_off(index), temp & ~(PORT_RWC_BITS | PORT_RESET));
		if (wait_port_bit(ehci, index, PORT_RESET, "reset"))
			return -EPIPE;
		temp = ehci_op_read(ehci, portsc_off(index));
		/* Not enabled after its reset: a full-speed device, the companion's. */
		if ((temp & PORT_CONNECT) && !(temp & PORT_PE)) {
			temp |= PORT_OWNER;
			ehci_op_write(ehci, portsc_off(index), temp & ~PORT_RWC_BITS);
		}
	}

	// With neither a resume nor a reset under way the deadline goes back to 0, which the next
	// remote wakeup relies on to be recognised as new.
	if (!(temp & (PORT_RESUME | PORT_RESET))) {
		ehci->reset_done[index] = 0;
		clear_bit(index, &ehci->resuming_ports);
	}

	if ((temp & PORT_CONNECT) && test_bit(index, &ehci->companion_ports)) {
		temp &= ~PORT_RWC_BITS;
		temp |= PORT_OWNER;
		ehci_op_write(ehci, portsc_off(index), temp);
		temp = ehci_op_read(ehci, portsc_off(index));
	}

	// Slower devices are passed to the companion, so a connected port is reported as high speed
	// without looking at the line state.
	if (temp & PORT_CONNECT)
		status |= USB_PORT_STAT_CONNECTION | USB_PORT_STAT_HIGH_SPEED;
	if (temp & PORT_PE)
		status |= USB_PORT_STAT_ENABLE;
	if (temp & (PORT_SUSPEND | PORT_RESUME)) {
		status |= USB_PORT_STAT_SUSPEND;
	} else if (test_bit(index, &ehci->suspended_ports)) {
		/* Resumed without this driver's knowledge. */
		clear_bit(index, &ehci->suspended_ports);
		clear_bit(index, &ehci->resuming_ports);
		ehci->reset_done[index] = 0;
		// A port that was disabled while suspended did not resume, so it reports no suspend
		// change.
		if (temp & PORT_PE)
			set_bit(index, &ehci->port_c_suspend);
		usb_hcd_end_port_resume(&hcd->self, int(index));
	}
	if (temp & PORT_OC)
		status |= USB_PORT_STAT_OVERCURRENT;
	if (temp & PORT_RESET)
		status |= USB_PORT_STAT_RESET;
	if (temp & PORT_POWER)
		status |= USB_PORT_STAT_POWER;
	if (test_bit(index, &ehci->port_c_suspend))
		status |= USB_PORT_STAT_C_SUSPEND << 16;
	*status_out = status;
	return 0;
}

} // namespace

// Builds the hub's change bitmap and returns its length in bytes, or 0 if there is nothing to
// report. Bit 0 belongs to the hub itself, so port index i sits at bit i + 1: index 6 is bit 7 of
// buf[0], index 7 is bit 0 of buf[1].
int ehci_hub_status_data(usb_hcd *hcd, char *buf)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	unsigned ports = HCS_N_PORTS(ehci->hcs_params);
	u32 status = 0;
	buf[0] = 0;
	int retval = 1;
	if (ports > 7) {
		buf[1] = 0;
		retval++;
	}
	/* A resuming port is reported until its resume is finished. */
	status = ehci->resuming_ports ? 1 : 0;
	u32 mask = PORT_CSC | PORT_PEC;
	if (!ehci_ignore_oc)
		mask |= PORT_OCC;
	unsigned long flags = local_irq_save();
	// With has_ppcd the upper half of USBSTS has a change bit per port, which saves reading PORTSC
	// for the quiet ones; otherwise all ones lets every port through.
	u32 ppcd = ~0u;
	if (ehci->has_ppcd)
		ppcd = ehci_op_read(ehci, EHCI_USBSTS) >> 16;
	for (unsigned i = 0; i < ports; i++) {
		if (!(ppcd & (1u << i)))
			continue;
		u32 temp = ehci_op_read(ehci, portsc_off(i));
		// An expired deadline counts as a change, because only a GetPortStatus request ends the
		// reset or resume behind it.
		if ((temp & mask) || test_bit(i, &ehci->port_c_suspend) ||
		    (ehci->reset_done[i] && time_after_eq(jiffies, ehci->reset_done[i]))) {
			if (i < 7)
				buf[0] = char(buf[0] | (1 << (i + 1)));
			else
				buf[1] = char(buf[1] | (1 << (i - 7)));
			status = 1;
		}
	}
	if (ehci->resuming_ports)
		mod_timer(&hcd->rh_timer, jiffies + msecs_to_jiffies(25));
	local_irq_restore(flags);
	return status ? retval : 0;
}

// Runs with interrupts off, apart from the gaps in the test mode case, and answers a bad request
// or port number with -EPIPE. Port numbers in wIndex start at 1.
int ehci_hub_control(usb_hcd *hcd, u16 typeReq, u16 wValue, u16 wIndex, char *buf, u16 wLength)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	unsigned ports = HCS_N_PORTS(ehci->hcs_params);
	int retval = 0;
	(void)wLength;
	unsigned long flags = local_irq_save();
	switch (typeReq) {
	case ClearHubFeature:
	case SetHubFeature:
		if (wValue > 1)
			goto error;
		break;
	case ClearPortFeature: {
		if (!wIndex || wIndex > ports)
			goto error;
		unsigned index = wIndex - 1u;
		unsigned off = portsc_off(index);
		u32 temp = ehci_op_read(ehci, off);
		// The write-1-to-clear bits are taken out once for all cases, so a case clears just the
		// change bit that it puts back itself.
		temp &= ~PORT_RWC_BITS;
		switch (wValue) {
		case USB_PORT_FEAT_ENABLE:
			ehci_op_write(ehci, off, temp & ~PORT_PE);
			break;
		case USB_PORT_FEAT_C_ENABLE:
			ehci_op_write(ehci, off, temp | PORT_PEC);
			break;
		case USB_PORT_FEAT_SUSPEND:
			if (temp & PORT_RESET)
				goto error;
			// A port that is not suspended has nothing to resume and the request succeeds; a
			// suspended port that is not enabled is an error.
			if (!(temp & PORT_SUSPEND))
				break;
			if (!(temp & PORT_PE))
				goto error;
			temp &= ~(PORT_WKCONN_E | PORT_WKDISC_E | PORT_WKOC_E);
			ehci_op_write(ehci, off, temp | PORT_RESUME);
			// The resume signal is only started here; GetPortStatus ends it once these 20 ms have
			// passed.
			ehci->reset_done[index] = jiffies + msecs_to_jiffies(20);
			break;
		case USB_PORT_FEAT_C_SUSPEND:
			clear_bit(index, &ehci->port_c_suspend);
			break;
		case USB_PORT_FEAT_POWER:
			if (HCS_PPC(ehci->hcs_params))
				ehci_op_write(ehci, off, temp & ~PORT_POWER);
			break;
		case USB_PORT_FEAT_C_CONNECTION:
			ehci_op_write(ehci, off, temp | PORT_CSC);
			break;
		case USB_PORT_FEAT_C_OVER_CURRENT:
			ehci_op_write(ehci, off, temp | PORT_OCC);
			break;
		case USB_PORT_FEAT_C_RESET:
			/* GetPortStatus clears it. */
			break;
		default:
			goto error;
		}
		// Reading a register back pushes the posted port write out to the controller before the
		// request returns.
		ehci_op_read(ehci, EHCI_USBCMD);
		break;
	}
	case GetHubDescriptor:
		ehci_hub_descriptor(ehci, reinterpret_cast<u8 *>(buf));
		break;
	case GetHubStatus:
		memset(buf, 0, 4);
		break;
	case GetPortStatus: {
		if (!wIndex || wIndex > ports)
			goto error;
		u32 status;
		if (get_port_status(ehci, hcd, wIndex, &status))
			goto error;
		put_le32(buf, status);
		break;
	}
	case SetPortFeature: {
		// The high byte selects the test mode and the low byte the port: 0x0402 is test 4 on port
		// 2.
		unsigned selector = wIndex >> 8;
		wIndex &= 0xff;
		if (!wIndex || wIndex > ports)
			goto error;
		unsigned index = wIndex - 1u;
		unsigned off = portsc_off(index);
		u32 temp = ehci_op_read(ehci, off);
		// The companion owns this port, so the request is dropped and still reported as a success.
		if (temp & PORT_OWNER)
			break;
		temp &= ~PORT_RWC_BITS;
		switch (wValue) {
		case USB_PORT_FEAT_SUSPEND:
			if ((temp & PORT_PE) == 0 || (temp & PORT_RESET) != 0)
				goto error;
			temp &= ~PORT_WKCONN_E;
			temp |= PORT_WKDISC_E | PORT_WKOC_E;
			ehci_op_write(ehci, off, temp | PORT_SUSPEND);
			set_bit(index, &ehci->suspended_ports);
			break;
		case USB_PORT_FEAT_POWER:
			if (HCS_PPC(ehci->hcs_params))
				ehci_op_write(ehci, off, temp | PORT_POWER);
			break;
		case USB_PORT_FEAT_RESET:
			if (temp & PORT_RESUME)
				goto error;
			/* A low-speed device (line state K) goes to the companion without a reset. */
			if ((temp & (PORT_PE | PORT_CONNECT | (3 << 10))) == (PORT_CONNECT | (1 << 10))) {
				temp |= PORT_OWNER;
			} else {
				temp |= PORT_RESET;
				// EHCI wants the enable bit written as 0 together with the reset bit; the
				// controller enables the port itself if a high-speed device answers.
				temp &= ~PORT_PE;
				ehci->reset_done[index] = jiffies + msecs_to_jiffies(50);
			}
			ehci_op_write(ehci, off, temp);
			break;
		case USB_PORT_FEAT_TEST:
			if (!selector || selector > 5)
				goto error;
			local_irq_restore(flags);
			ehci_quiesce(ehci);
			flags = local_irq_save();
			// Test mode needs this order: enabled ports suspended, then the controller halted,
			// then the selector written. Interrupts were on in between, so the port register is
			// read afresh before that last write.
			for (unsigned p = ports; p-- > 0;) {
				u32 t = ehci_op_read(ehci, portsc_off(p)) & ~PORT_RWC_BITS;
				if (t & PORT_PE)
					ehci_op_write(ehci, portsc_off(p), t | PORT_SUSPEND);
			}
			local_irq_restore(flags);
			ehci_halt(ehci);
			flags = local_irq_save();
			temp = ehci_op_read(ehci, off) & ~PORT_RWC_BITS;
			temp |= selector << 16;
			ehci_op_write(ehci, off, temp);
			break;
		default:
			goto error;
		}
		ehci_op_read(ehci, EHCI_USBCMD);
		break;
	}
	default:
	error:
		retval = -EPIPE;
	}
	local_irq_restore(flags);
	return retval;
}

// portnum counts from 0 here, and new_owner is either PORT_OWNER or 0. It sleeps between its four
// attempts, so the caller must be able to sleep, and it returns no result; ehci_port_handed_over
// tells who owns the port.
void set_owner(ehci_hcd *ehci, int portnum, u32 new_owner)
{
	unsigned off = portsc_off(unsigned(portnum));
	for (int try_ = 4; try_ > 0; --try_) {
		unsigned long flags = local_irq_save();
		u32 port_status = ehci_op_read(ehci, off);
		// Finished when the owner is already the wanted one, or when the port is ours and empty,
		// so that there is no device to hand over.
		if ((port_status & PORT_OWNER) == new_owner || (port_status & (PORT_OWNER | PORT_CONNECT)) == 0) {
			local_irq_restore(flags);
			return;
		}
		/* An enabled port is not handed over: one round disables, the next switches. */
		port_status ^= PORT_OWNER;
		port_status &= ~(PORT_PE | PORT_RWC_BITS);
		ehci_op_write(ehci, off, port_status);
		local_irq_restore(flags);
		if (try_ > 1)
			msleep(5);
	}
}

void ehci_relinquish_port(usb_hcd *hcd, int portnum)
{
	set_owner(hcd_to_ehci(hcd), portnum - 1, PORT_OWNER);
}

int ehci_port_handed_over(usb_hcd *hcd, int portnum)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	return (ehci_op_read(ehci, portsc_off(unsigned(portnum - 1))) & PORT_OWNER) ? 1 : 0;
}
