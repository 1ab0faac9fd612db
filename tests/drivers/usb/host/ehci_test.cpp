/*
 * Drives the EHCI host controller driver against a simulated controller and checks what callers,
 * the register model and the kernel log show. Most tests build a `controller`, add a `plugged`
 * device, submit `xfer` objects and compare status and byte counts. Faults come from knobs on the
 * device model (`stall`, `babble`, `short_len`, `xact_left`) or from `sim::ehci_sim_*` calls, and
 * both keep their setting until changed, so tests put them back. Driver parameters and the board's
 * devices outlive a single test too and have to be restored. Code that reads or alters a QH or the
 * ring by hand does so mostly with local interrupts off, as the driver's handlers change the same
 * state.
 */
#include <qarno/ktest.h>
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"
#include "tests/kernel/alloc_fault.h"
#include "ehci_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"

using namespace ehcit;

KTEST(ehci_brcm, reset_and_start_program_the_controller)
{
	struct {
		u32 hcc;
		int log2_irq_thresh;
		u32 want_cmd_low; /* threshold and frame-list size bits of USBCMD */
		unsigned periodic_size;
	} cases[] = {
		{ HCC_CHIP, 0, 0x00010000 | 1 << 2, 512 },
		{ HCC_CHIP, 7, 0x00010000 | 1 << 2, 512 },    /* out of range: 1 micro-frame, and reads back as 0 */
		{ HCC_CHIP, 3, 0x00080000 | 1 << 2, 512 },
		{ HCC_CHIP & ~2u, 0, 0x00010000, 1024 },      /* fixed frame list */
	};
	for (auto &t : cases) {
		int saved = ehci_log2_irq_thresh;
		// The parameter has to be set before the controller is constructed, and it goes back only
		// after the inner scope has destroyed that controller.
		ehci_log2_irq_thresh = t.log2_irq_thresh;
		{
			controller c(HCS_CHIP, t.hcc);
			KT_ASSERT_NOT_NULL(c.hcd);
			const sim::ehci_sim_state &s = sim::ehci_sim_state_of(0);
			KT_EXPECT_EQ(s.vendor84, 0x00800040u);
			KT_EXPECT_EQ(s.vendor8c, 1u);
			// The mask keeps the threshold (bits 16-23), the frame-list size (bits 2-3) and the
			// run bit. With log2 3 the threshold is 1 << 3 = 8 micro-frames, so the masked value
			// is 0x00080000 | 4 | 1 = 0x00080005.
			KT_EXPECT_EQ(s.usbcmd & 0x00ff000du, t.want_cmd_low | 1);
			KT_EXPECT_EQ(s.configflag, 1u);
			KT_EXPECT_EQ(c.ehci->periodic_size, t.periodic_size);
			KT_EXPECT_EQ(ehci_log2_irq_thresh, t.log2_irq_thresh == 7 ? 0 : t.log2_irq_thresh);
			KT_EXPECT_STREQ(c.hcd->self.bus_name, "ehci_hcd");
			KT_EXPECT_STREQ(c.hcd->product_desc, "Broadcom STB EHCI");
		}
		ehci_log2_irq_thresh = saved;
	}
}

KTEST(ehci_hub, hub_descriptor_follows_port_power_control)
{
	/* A glue module builds its own driver table from these. */
	static const offered_symbol calls[] = { OFFERED(ehci_hub_control), OFFERED(ehci_hub_status_data),
						OFFERED(ehci_relinquish_port), OFFERED(ehci_port_handed_over) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
	// The two rows differ in bit 4 of HCSPARAMS, port power control. With it the characteristics
	// byte is 0x09, power switched per port; without it 0x0a, no power switching. Over-current is
	// reported per port in both. The low digit of the parameter, 2, is the port count in the third
	// byte.
	struct {
		u32 hcs;
		u8 want[9];
	} cases[] = {
		{ 0x00001212, { 0x09, 0x29, 0x02, 0x09, 0x00, 0x0a, 0x00, 0x00, 0xff } },
		{ 0x00001202, { 0x09, 0x29, 0x02, 0x0a, 0x00, 0x0a, 0x00, 0x00, 0xff } },
	};
	for (auto &t : cases) {
		controller c(t.hcs, HCC_CHIP, false);
		u8 desc[16] = {};
		// The first argument holds the request type in its high byte and the request in its low
		// byte: 0xa0 with 6 is a class request for the hub descriptor, whose type 0x29 is the high
		// byte of the value.
		KT_EXPECT_EQ(c.hub(0xa006, 0x2900, 0, desc, sizeof(desc)), 0);
		KT_EXPECT_MEMEQ(desc, t.want, 9);
	}
}

KTEST(ehci_hub, requests_and_ports_out_of_range_stall)
{
	controller c(HCS_CHIP, HCC_CHIP, false);
	// Ports count from 1, so indexes 0 and 3 both miss on this two-port controller. Feature 21 is
	// the port test: its selector sits in the index's high byte, and 0 and 6 lie just outside the
	// valid 1 to 5. The other rows name features or requests the hub does not have.
	struct {
		u16 req, value, index;
	} stalls[] = {
		{ 0xa300, 0, 0 }, { 0xa300, 0, 3 }, { 0x2303, 4, 3 }, { 0x2301, 1, 0 },
		{ 0x2301, 9, 1 }, { 0x2303, 21, 0x0001 }, { 0x2303, 21, 0x0601 }, { 0x2003, 2, 0 }, { 0xa001, 0, 0 },
	};
	for (auto &t : stalls)
		KT_EXPECT_EQ(c.hub(t.req, t.value, t.index), -EPIPE);
	// Filled with ones so that the zeros checked below must have been written by the request.
	u8 hs[4] = { 1, 1, 1, 1 };
	KT_EXPECT_EQ(c.hub(0xa000, 0, 0, hs, 4), 0);
	KT_EXPECT_EQ(hs[0] | hs[1] | hs[2] | hs[3], 0);
	/* Resuming a port that is not suspended succeeds without effect. */
	KT_EXPECT_EQ(c.hub(0x2301, 2, 1), 0);
}

KTEST(ehci_hub, port_reset_timing_and_companion_hand_over)
{
	controller c(HCS_CHIP, HCC_CHIP, false);
	/* High speed: still in reset at 30 ms, done at 50 ms with enable and high speed. */
	model *hs = static_cast<model *>(kmalloc(sizeof(model), GFP_KERNEL | __GFP_ZERO));
	hs->m.speed = USB_SPEED_HIGH;
	hs->m.transfer = transfer;
	// The simulator is handed a pointer into the heap object, so each model is detached before it
	// is freed.
	sim::ehci_sim_attach(0, 0, &hs->m);
	KT_EXPECT_EQ(c.port_status(1), 0x00010501u); /* connect change; connected, powered, high speed */
	// Feature 16 clears the connect change, so that the change half of later reads shows the reset
	// alone. Feature 4 then starts the reset.
	KT_EXPECT_EQ(c.hub(0x2301, 16, 1), 0);
	KT_EXPECT_EQ(c.hub(0x2303, 4, 1), 0);
	msleep(30);
	KT_EXPECT_EQ(c.port_status(1), 0x00000511u);
	msleep(25);
	// 30 + 25 ms puts this read past the 50 ms of the reset. Bit 20 is now the reset change, the
	// reset bit 0x10 has gone and the enable bit 0x2 has appeared.
	KT_EXPECT_EQ(c.port_status(1), 0x00100503u);
	KT_EXPECT_EQ(c.hcd->driver->port_handed_over(c.hcd, 1), 0);
	sim::ehci_sim_attach(0, 0, nullptr);

	/* Full speed: not enabled after the reset, so the companion takes it. */
	model *fs = static_cast<model *>(kmalloc(sizeof(model), GFP_KERNEL | __GFP_ZERO));
	fs->m.speed = USB_SPEED_FULL;
	fs->m.transfer = transfer;
	sim::ehci_sim_attach(0, 1, &fs->m);
	c.hub(0x2301, 16, 2);
	u32 st = c.reset_port(2);
	// The mask keeps all change bits plus connected and enabled. Reset change and connected
	// without enabled is how a device that is not high speed looks to EHCI after a reset.
	KT_EXPECT_EQ(st & 0xffff0003u, 0x00100001u);
	KT_EXPECT_EQ(c.hcd->driver->port_handed_over(c.hcd, 2), 1);
	sim::ehci_sim_attach(0, 1, nullptr);

	/* Low speed (line state K): handed over at once, no reset. */
	unsigned long before = jiffies;
	fs->m.speed = USB_SPEED_LOW;
	controller *cc = &c;
	cc->hcd->driver->relinquish_port(cc->hcd, 2); /* gives nothing: no device */
	sim::ehci_sim_attach(0, 0, &fs->m);
	KT_EXPECT_EQ(c.hub(0x2303, 4, 1), 0);
	KT_EXPECT_TRUE(sim::ehci_sim_state_of(0).portsc[0] & PORT_OWNER);
	KT_EXPECT_FALSE(sim::ehci_sim_state_of(0).portsc[0] & PORT_RESET);
	// No reset deadline was recorded, and the bound of 5 jiffies below would not hold if the 50 ms
	// reset had been waited for.
	KT_EXPECT_EQ(c.ehci->reset_done[0], 0ul);
	KT_EXPECT_LE(jiffies - before, 5ul);
	sim::ehci_sim_attach(0, 0, nullptr);
	kfree(hs);
	kfree(fs);
}

KTEST(ehci_hub, a_dedicated_port_goes_to_the_companion_when_a_device_connects)
{
	controller c(HCS_CHIP, HCC_CHIP, false);
	// Bit 0 stands for port 1: the mask counts from 0 while hub requests count from 1.
	set_bit(0, &c.ehci->companion_ports);
	model *hs = static_cast<model *>(kmalloc(sizeof(model), GFP_KERNEL | __GFP_ZERO));
	hs->m.speed = USB_SPEED_HIGH;
	hs->m.transfer = transfer;
	sim::ehci_sim_attach(0, 0, &hs->m);
	// Called for its effect, not its result: the hand-over is expected once the status of the
	// newly connected port has been read.
	c.port_status(1);
	KT_EXPECT_EQ(c.hcd->driver->port_handed_over(c.hcd, 1), 1);
	sim::ehci_sim_attach(0, 0, nullptr);
	kfree(hs);
}

KTEST(ehci_hub, over_current_switches_power_off_unless_ignored)
{
	static const bool ignores[] = { false, true };
	for (bool ignore : ignores) {
		// The parameter is global, so it is saved for each round and restored after that round's
		// controller is gone.
		bool saved = ehci_ignore_oc;
		ehci_ignore_oc = ignore;
		{
			controller c(0x00001212, HCC_CHIP, false);
			// Feature 8 is port power. This HCSPARAMS value has the power control bit, so the
			// driver is able to switch the port off later.
			c.hub(0x2303, 8, 1);
			KT_EXPECT_TRUE(sim::ehci_sim_state_of(0).portsc[0] & PORT_POWER);
			sim::ehci_sim_overcurrent(0, 0, true);
			char map[2] = {};
			// The return value is the number of bytes of change bitmap: 1 when a port has
			// something to report, 0 when over-current is ignored and nothing else has changed.
			KT_EXPECT_EQ(c.hcd->driver->hub_status_data(c.hcd, map), ignore ? 0 : 1);
			u32 st = c.port_status(1);
			// The shift binds tighter than the mask, so this tests bit 3 of the change half, the
			// over-current change.
			KT_EXPECT_EQ(st >> 16 & 0x0008u, ignore ? 0u : 0x0008u);
			KT_EXPECT_EQ(!!(sim::ehci_sim_state_of(0).portsc[0] & PORT_POWER), ignore);
			sim::ehci_sim_overcurrent(0, 0, false);
		}
		ehci_ignore_oc = saved;
	}
}

KTEST(ehci_async, control_transfers_and_the_size_limit)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	// Taken from the heap because usb_control_msg needs a buffer fit for DMA, which a stack array
	// is not.
	u8 *desc = static_cast<u8 *>(kmalloc(18, GFP_KERNEL));
	KT_EXPECT_EQ(usb_control_msg(dev.udev, usb_rcvctrlpipe(dev.udev, 0), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN,
				     USB_DT_DEVICE << 8, 0, desc, 18, 1000),
		     18);
	KT_EXPECT_MEMEQ(desc, device_descriptor, 18);
	kfree(desc);
	/* Without a data stage: SETUP and an IN status stage. */
	unsigned before = sim::ehci_sim_state_of(0).qtds_done;
	KT_EXPECT_EQ(usb_control_msg(dev.udev, usb_sndctrlpipe(dev.udev, 0), USB_REQ_SET_FEATURE, 0, 1, 0, nullptr, 0,
				     1000),
		     0);
	KT_EXPECT_EQ(sim::ehci_sim_state_of(0).qtds_done - before, 2u);

	// The limit is 16 KB for a control data stage. One qTD covers five 4 KB pages, so even at the
	// worst start offset it holds 20480 - 4095 = 16385 bytes and can take 16384 in one piece.
	xfer big(dev.udev, usb_sndctrlpipe(dev.udev, 0), 16385);
	KT_EXPECT_EQ(big.submit(), -EMSGSIZE);
	xfer most(dev.udev, usb_sndctrlpipe(dev.udev, 0), 16384);
	KT_ASSERT_EQ(most.submit(), 0);
	KT_ASSERT_TRUE(most.wait());
	KT_EXPECT_EQ(most.d.status, 0);
	KT_EXPECT_EQ(most.d.actual, 16384u);
	// The device's own count matches as well, so the bytes reached it and were not just reported
	// as sent.
	KT_EXPECT_EQ(dev.d.ctrl_out_bytes, 16384u);
}

KTEST(ehci_async, bulk_reads_and_their_faults)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	unsigned pipe = usb_rcvbulkpipe(dev.udev, 1);

	/* 64 KB across several qTDs, in order. */
	{
		// A qTD holds at most 20480 bytes, so 65536 bytes need at least four of them.
		xfer x(dev.udev, pipe, 65536);
		KT_ASSERT_EQ(x.submit(), 0);
		KT_ASSERT_TRUE(x.wait());
		KT_EXPECT_EQ(x.d.status, 0);
		KT_EXPECT_EQ(x.d.actual, 65536u);
		bool ok = true;
		for (unsigned i = 0; i < 65536; i++)
			ok &= x.buf[i] == u8(i);
		KT_EXPECT_TRUE(ok);
	}
	// A `short_len` of -1 lets the device fill the whole request. `xact` is the number of
	// transaction errors it produces before it answers; three of them in a row halt a qTD, hence
	// the multiples of three. 31 * 3 = 93 errors are absorbed by retries and 32 * 3 = 96 are
	// reported.
	struct {
		int short_len;
		bool short_not_ok, stall, babble;
		int xact;
		int want_status;
		u32 want_actual;
	} cases[] = {
		{ 100, false, false, false, 0, 0, 100 },
		{ 100, true, false, false, 0, -EREMOTEIO, 100 },
		{ -1, false, true, false, 0, -EPIPE, 0 },
		{ -1, false, false, true, 0, -EOVERFLOW, 0 },
		{ -1, false, false, false, 31 * 3, 0, 1024 },      /* 31 rounds of three errors: retried silently */
		{ -1, false, false, false, 32 * 3, -EPROTO, 0 },   /* the 32nd halts */
	};
	for (auto &t : cases) {
		dev.d.short_len = t.short_len;
		dev.d.stall = t.stall;
		dev.d.babble = t.babble;
		dev.d.xact_left = t.xact;
		xfer x(dev.udev, pipe, 1024);
		// The same 100-byte answer is a success without this flag and -EREMOTEIO with it; the
		// actual length is 100 either way.
		if (t.short_not_ok)
			x.u->transfer_flags |= URB_SHORT_NOT_OK;
		KT_ASSERT_EQ(x.submit(), 0);
		KT_ASSERT_TRUE(x.wait(2000));
		KT_EXPECT_EQ(x.d.status, t.want_status);
		KT_EXPECT_EQ(x.d.actual, t.want_actual);
		// Faults are dropped before the halt is cleared, since usb_clear_halt itself sends a
		// control request to this device. Clearing the halt lets the next row start on a working
		// endpoint at DATA0.
		dev.d.stall = dev.d.babble = false;
		dev.d.xact_left = 0;
		usb_clear_halt(dev.udev, pipe);
	}
}

KTEST(ehci_async, zero_length_packets_end_whole_packet_writes_when_asked)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	unsigned pipe = usb_sndbulkpipe(dev.udev, 2);
	// 1024 bytes are two full packets of 512, so the device cannot see the end without an empty
	// packet. 1000 bytes end with a packet of 488, which already marks the end, so the flag adds
	// nothing.
	struct {
		u32 len;
		unsigned want_zero;
	} cases[] = { { 1024, 1 }, { 1000, 0 } };
	for (auto &t : cases) {
		dev.d.zero_outs = 0;
		xfer x(dev.udev, pipe, t.len);
		x.u->transfer_flags |= URB_ZERO_PACKET;
		KT_ASSERT_EQ(x.submit(), 0);
		KT_ASSERT_TRUE(x.wait());
		KT_EXPECT_EQ(x.d.status, 0);
		KT_EXPECT_EQ(dev.d.zero_outs, t.want_zero);
	}
}

KTEST(ehci_async, qtds_take_five_pages_less_the_start_offset)
{
	controller c;
	ehci_hcd *ehci = c.ehci;
	// The first qTD takes what fits in five pages: 20480 - 100 = 20380 bytes at offset 100. If
	// more data follows, this is cut to whole packets, 39 * 512 = 19968, so that no short packet
	// falls in the middle of the transfer. If the transfer ends in this qTD there is no cut, as in
	// the first row.
	struct {
		u32 offset, len, want;
		u16 maxp;
	} cases[] = {
		{ 100, 20380, 20380, 512 },
		{ 100, 40000, 19968, 512 }, /* 20380 cut to a multiple of 512 */
		{ 0, 20480, 20480, 512 },
		{ 0, 300, 300, 512 },
		{ 100, 40000, 20380, 0x0800 }, /* a device's size field of 0: nothing to cut to */
	};
	// A bare device record and endpoint are enough, because the test calls the qTD builder
	// directly and never submits the URB.
	usb_device udev_rec = {};
	usb_host_endpoint ep = {};
	ep.desc.bEndpointAddress = 0x81;
	ep.desc.bmAttributes = USB_ENDPOINT_XFER_BULK;
	udev_rec.ep_in[1] = &ep;
	for (auto &t : cases) {
		ep.desc.wMaxPacketSize.set(t.maxp);
		urb *u = usb_alloc_urb(0, GFP_KERNEL);
		u->dev = &udev_rec;
		u->ep = &ep;
		// Builds by hand a bulk IN pipe for endpoint 1 of device address 0; the endpoint number
		// starts at bit 15.
		u->pipe = (PIPE_BULK << 30) | (1 << 15) | USB_DIR_IN;
		u->transfer_flags = URB_DIR_IN;
		// An invented bus address: it only ends up in the qTDs, and the low 12 bits are the offset
		// within the first page.
		u->transfer_dma = 0x01000000 + t.offset;
		u->transfer_buffer_length = t.len;
		LIST_HEAD(qtds);
		KT_ASSERT_TRUE(qh_urb_transaction(ehci, u, &qtds, GFP_KERNEL));
		ehci_qtd *first = list_first_entry(&qtds, ehci_qtd, qtd_list);
		KT_EXPECT_EQ(first->length, size_t(t.want));
		// The length is kept twice, in the driver's own field and in the token the controller
		// reads, and the two must agree.
		KT_EXPECT_EQ(QTD_LENGTH(first->hw.hw_token), t.want);
		qtd_list_free(ehci, &qtds);
		usb_free_urb(u);
	}
}

KTEST(ehci_async, an_empty_qh_leaves_the_ring_6_to_12_ms_later)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	msleep(40); /* endpoint 0's QH leaves the ring first */
	KT_EXPECT_NULL(c.ehci->async_head->qh_next);
	xfer x(dev.udev, usb_rcvbulkpipe(dev.udev, 1), 512);
	KT_ASSERT_EQ(x.submit(), 0);
	KT_ASSERT_TRUE(x.wait());
	unsigned long done_at = jiffies;
	KT_EXPECT_NOT_NULL(c.ehci->async_head->qh_next);
	unsigned long gone_at = 0;
	// Looks once per millisecond, with interrupts off so that the ring cannot change during the
	// look. The sampling can notice the removal late, hence the upper bound of 13 rather than 12.
	for (int i = 0; i < 40 && !gone_at; i++) {
		msleep(1);
		unsigned long flags = local_irq_save();
		if (!c.ehci->async_head->qh_next)
			gone_at = jiffies;
		local_irq_restore(flags);
	}
	KT_ASSERT_NE(gone_at, 0ul);
	KT_EXPECT_GE(gone_at - done_at, 6ul);
	KT_EXPECT_LE(gone_at - done_at, 13ul);
	/* Idle after its two async-advance cycles. */
	msleep(4);
	// The endpoint keeps its QH after it has left the ring, so the state can still be read through
	// `hcpriv`.
	auto *qh = static_cast<ehci_qh *>(dev.udev->ep_in[1]->hcpriv);
	KT_ASSERT_NOT_NULL(qh);
	KT_EXPECT_EQ(qh->qh_state, QH_STATE_IDLE);
}

KTEST(ehci_async, unlinking_a_queued_urb_leaves_the_next_one_running)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	unsigned pipe = usb_rcvbulkpipe(dev.udev, 1);
	xfer a(dev.udev, pipe, 4096), b(dev.udev, pipe, 512);
	// With interrupts off neither URB can be given back before the unlink, so -EINPROGRESS,
	// meaning the unlink has begun, is certain to be the answer.
	unsigned long flags = local_irq_save();
	KT_ASSERT_EQ(a.submit(), 0);
	KT_ASSERT_EQ(b.submit(), 0);
	KT_EXPECT_EQ(usb_unlink_urb(a.u), -EINPROGRESS);
	local_irq_restore(flags);
	KT_ASSERT_TRUE(a.wait());
	KT_ASSERT_TRUE(b.wait());
	// -ECONNRESET is the status of an asynchronous unlink. The URB behind it must finish with its
	// own 512 bytes, which shows that the queue was repaired around the removed qTDs.
	KT_EXPECT_EQ(a.d.status, -ECONNRESET);
	KT_EXPECT_EQ(b.d.status, 0);
	KT_EXPECT_EQ(b.d.actual, 512u);
}

// Counts matches of `what` in `text`. The search goes on one character after each hit, so
// overlapping matches count: "aa" occurs twice in "aaa".
static unsigned occurrences(const char *text, const char *what)
{
	unsigned n = 0;
	for (const char *p = strstr(text, what); p; p = strstr(p + 1, what))
		n++;
	return n;
}

KTEST(ehci_async, endpoint_reset_restarts_an_idle_endpoint_at_data0_and_warns_once_for_a_busy_one)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	unsigned pipe = usb_rcvbulkpipe(dev.udev, 1);
	usb_host_endpoint *ep = dev.udev->ep_in[1];
	/* One packet from DATA0 leaves the overlay at DATA1. */
	xfer y(dev.udev, pipe, 512);
	KT_ASSERT_EQ(y.submit(), 0);
	KT_ASSERT_TRUE(y.wait());
	// Held off until the state has been checked: the QH must still be linked when the endpoint is
	// reset, and the unlink that the reset starts must not finish before it is seen.
	unsigned long flags = local_irq_save();
	auto *qh = static_cast<ehci_qh *>(ep->hcpriv);
	KT_ASSERT_NOT_NULL(qh);
	KT_EXPECT_EQ(qh->hw->hw_token & QTD_TOGGLE, QTD_TOGGLE);
	KT_EXPECT_EQ(int(qh->qh_state), int(QH_STATE_LINKED));
	c.hcd->driver->endpoint_reset(c.hcd, ep);
	KT_EXPECT_EQ(usb_gettoggle(dev.udev, 1, 0), 0);
	/* Off the ring, to be refreshed when linked again. */
	KT_EXPECT_TRUE(qh->qh_state == QH_STATE_UNLINK || qh->qh_state == QH_STATE_UNLINK_WAIT);
	local_irq_restore(flags);
	xfer z(dev.udev, pipe, 512);
	KT_ASSERT_EQ(z.submit(), 0);
	KT_ASSERT_TRUE(z.wait());
	KT_EXPECT_EQ(z.d.status, 0);
	// A single packet flips the toggle once. Had the endpoint gone on from DATA1, the bit would be
	// clear here, so a set bit proves the restart at DATA0.
	KT_EXPECT_EQ(qh->hw->hw_token & QTD_TOGGLE, QTD_TOGGLE); /* DATA0 again, then one packet */

	/* Busy: a kernel warning, once, and the queue stays where it is. */
	dev.d.xact_left = 1 << 30;
	xfer x(dev.udev, pipe, 512);
	KT_ASSERT_EQ(x.submit(), 0);
	kt_expect_warning("drivers/usb/host/ehci-q.cpp");
	// The mark limits the count below to text logged from here on.
	size_t mark = log_mark();
	flags = local_irq_save();
	c.hcd->driver->endpoint_reset(c.hcd, ep);
	c.hcd->driver->endpoint_reset(c.hcd, ep);
	// The toggle is cleared for a busy endpoint too; what is withheld is the unlink, so the QH
	// stays linked.
	KT_EXPECT_EQ(usb_gettoggle(dev.udev, 1, 0), 0);
	KT_EXPECT_EQ(int(qh->qh_state), int(QH_STATE_LINKED));
	local_irq_restore(flags);
	KT_EXPECT_EQ(occurrences(console_since(mark), "clear_halt for a busy endpoint"), 1u);
	usb_kill_urb(x.u);
	dev.d.xact_left = 0;
}

/* A count that says the ring is empty while a QH is still on it is a kernel warning, not a message. */
KTEST(ehci_async, the_last_unlink_with_a_qh_left_on_the_ring_warns)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	msleep(40); /* endpoint 0's QH leaves the ring first */
	dev.d.xact_left = 1 << 30;
	// Two endpoints give two QHs on the ring, which is the count of 2 checked below.
	xfer bulk(dev.udev, usb_rcvbulkpipe(dev.udev, 1), 512), ctrl(dev.udev, usb_rcvctrlpipe(dev.udev, 0), 18);
	KT_ASSERT_EQ(bulk.submit(), 0);
	KT_ASSERT_EQ(ctrl.submit(), 0);
	unsigned long flags = local_irq_save();
	KT_EXPECT_EQ(c.ehci->async_count, 2u);
	// Falsifies the count: unlinking the bulk QH takes it from 1 to 0 while the control QH is
	// still linked, the mismatch that must warn.
	c.ehci->async_count = 1;
	kt_expect_warning("drivers/usb/host/ehci-q.cpp");
	size_t mark = log_mark();
	KT_EXPECT_EQ(usb_unlink_urb(bulk.u), -EINPROGRESS);
	local_irq_restore(flags);
	KT_ASSERT_TRUE(bulk.wait());
	KT_EXPECT_EQ(bulk.d.status, -ECONNRESET);
	KT_EXPECT_FALSE(logged_since(mark, "async ring"));
	flags = local_irq_save();
	// Makes the count true again: 0 becomes 1 for the control QH that is left. The driver's
	// interrupt side also changes this field, so the increment runs with interrupts off.
	c.ehci->async_count++;
	local_irq_restore(flags);
	// With the fault gone the control transfer can complete, which shows that the ring still works
	// after the warning.
	dev.d.xact_left = 0;
	KT_EXPECT_TRUE(ctrl.wait());
}

KTEST(ehci_periodic, high_speed_interrupt_intervals)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	struct {
		u8 ep;
		u8 binterval;
		u32 want_smask; /* 0xff, or one bit */
		unsigned want_period;
		int want_interval;
	} cases[] = {
		{ 3, 3, 0xff, 0, 1 },  /* 4 micro-frames: served every micro-frame */
		{ 4, 5, 0x01, 2, 16 }, /* 16 micro-frames: every second frame */
	};
	for (auto &t : cases) {
		usb_host_endpoint *ep = dev.udev->ep_in[t.ep];
		KT_ASSERT_NOT_NULL(ep);
		xfer x(dev.udev, usb_rcvintpipe(dev.udev, t.ep), 64);
		// High-speed interrupt intervals are powers of two in micro-frames: 3 gives 1 << 2 = 4,
		// and 5 gives 1 << 4 = 16, which is 2 frames of 8.
		x.u->interval = 1 << (t.binterval - 1);
		KT_ASSERT_EQ(x.submit(), 0);
		auto *qh = static_cast<ehci_qh *>(ep->hcpriv);
		KT_ASSERT_NOT_NULL(qh);
		// The driver may choose any micro-frame for a slower endpoint, so that case checks that
		// exactly one bit is set and not which one.
		if (t.want_smask == 0xff)
			KT_EXPECT_EQ(qh->hw->hw_info2 & QH_SMASK, 0xffu);
		else
			KT_EXPECT_EQ(__builtin_popcount(qh->hw->hw_info2 & QH_SMASK), 1);
		KT_EXPECT_EQ(unsigned(qh->period), t.want_period);
		// Submitting writes the granted interval back into the URB: the requested 4 comes back as
		// 1, while 16 stays.
		KT_EXPECT_EQ(x.u->interval, t.want_interval);
		KT_ASSERT_TRUE(x.wait());
		KT_EXPECT_EQ(x.d.status, 0);
		KT_EXPECT_EQ(x.d.actual, 4u);
		/* Its last URB done, the QH leaves the frame lists 9 micro-frames later and gives its bandwidth back. */
		for (int i = 0; i < 50 && qh->qh_state != QH_STATE_IDLE; i++)
			msleep(1);
		KT_EXPECT_EQ(int(qh->qh_state), int(QH_STATE_IDLE));
		KT_EXPECT_EQ(c.ehci->intr_count, 0u);
		KT_EXPECT_EQ(c.hcd->self.bandwidth_allocated, 0);
	}
}

/* The fixture once reset the controller model under the live driver, whose periodic-schedule timer then ran it on a zeroed schedule. */
KTEST(ehci_periodic, a_controller_released_just_after_an_interrupt_transfer_stops_cleanly)
{
	controller c;
	plugged dev(c);
	KT_ASSERT_NOT_NULL(dev.udev);
	xfer x(dev.udev, usb_rcvintpipe(dev.udev, 4), 64);
	x.u->interval = 16;
	KT_ASSERT_EQ(x.submit(), 0);
	KT_ASSERT_TRUE(x.wait());
	// There is deliberately no wait for the QH to go idle. The locals are destroyed in reverse
	// order, transfer, device, controller, so the teardown meets the periodic schedule while it is
	// still winding down.
	KT_EXPECT_EQ(x.d.actual, 4u);
}

KTEST(ehci_core, a_dead_controller_completes_its_urbs_with_eshutdown)
{
	struct {
		bool gone, halts;
		const char *said, *not_said;
	} cases[] = {
		/* Gone: status all ones, no "fatal error"; it reads as halted at once. */
		{ true, true, nullptr, "fatal error" },
		/* A host system error on a controller that never halts: given up after 5 polls. */
		{ false, false, "Waited too long for the controller to stop, giving up", nullptr },
	};
	for (auto &t : cases) {
		controller c;
		plugged dev(c);
		KT_ASSERT_NOT_NULL(dev.udev);
		/* A device that never answers keeps the URB queued. */
		dev.d.xact_left = 1 << 30;
		xfer x(dev.udev, usb_rcvbulkpipe(dev.udev, 1), 512);
		KT_ASSERT_EQ(x.submit(), 0);
		msleep(2);
		size_t mark = log_mark();
		if (t.gone)
			sim::ehci_sim_gone(0, true);
		else
			sim::ehci_sim_fatal(0, false);
		// Submitted to a device that never answers, the URB can only come back because the driver
		// gave up on the controller.
		KT_ASSERT_TRUE(x.wait(100));
		KT_EXPECT_EQ(x.d.status, -ESHUTDOWN);
		if (t.said) {
			/* The interrupt's look and four of a millisecond each, then the message. */
			msleep(12);
			KT_EXPECT_TRUE(logged_since(mark, t.said));
			KT_EXPECT_EQ(c.ehci->death_polls, 5);
			KT_EXPECT_TRUE(logged_since(mark, "fatal error"));
		}
		if (t.not_said)
			KT_EXPECT_FALSE(logged_since(mark, t.not_said));
		KT_EXPECT_EQ(c.ehci->rh_state, EHCI_RH_HALTED);
		KT_EXPECT_TRUE(HCD_DEAD(c.hcd));
		// The simulator is put back before the scope ends, so the teardown runs against a
		// controller that answers again.
		dev.d.xact_left = 0;
		sim::ehci_sim_gone(0, false);
	}
}

KTEST(ehci_core, interrupts_of_other_sources_are_not_ours)
{
	controller c;
	unsigned before = sim::ehci_sim_state_of(0).accesses;
	// The handler is called directly with no status bit pending, as happens on a shared interrupt
	// line.
	KT_EXPECT_EQ(c.hcd->driver->irq(c.hcd), IRQ_NONE);
	KT_EXPECT_EQ(sim::ehci_sim_state_of(0).accesses - before, 1u); /* the status read only */
	/* A frame-list rollover is this controller's own status, though not enabled: it is acknowledged. */
	sim::ehci_sim_set_status(0, 1 << 3);
	KT_EXPECT_EQ(c.hcd->driver->irq(c.hcd), IRQ_HANDLED);
	KT_EXPECT_EQ(sim::ehci_sim_state_of(0).usbsts & (1u << 3), 0u);
}

KTEST(ehci_core, the_companion_and_periodic_budget_files)
{
	sysfst::mounted m;
	controller c(HCS_CHIP, HCC_CHIP, false);
	const char *companion = "/sys/devices/platform/ehci-brcm.0/companion";
	const char *budget = "/sys/devices/platform/ehci-brcm.0/uframe_periodic_max";
	char buf[64] = {};
	KT_EXPECT_EQ(sysfst::read_file(companion, buf, sizeof(buf)), 0);
	// The rows build on each other, since the mask carries over: "2" sets bit 1, "1" adds bit 0
	// for 0x3, and "-1" takes port 1 out again for 0x2. Accepted writes return their length and
	// refused ones leave the mask alone. The last row is the lowest int, whose negation does not
	// fit in an int.
	struct {
		const char *text;
		long result;
		unsigned long ports;
	} cases[] = {
		{ "2", 1, 0x2 }, { "1", 1, 0x3 }, { "-1", 2, 0x2 }, { "0", -ENOENT, 0x2 }, { "3", -ENOENT, 0x2 },
		{ "x", -EINVAL, 0x2 }, { "-2147483648", -ENOENT, 0x2 },
	};
	for (auto &t : cases) {
		KT_EXPECT_EQ(sysfst::write_file(companion, t.text), t.result);
		KT_EXPECT_EQ(c.ehci->companion_ports, t.ports);
	}
	memset(buf, 0, sizeof(buf));
	KT_EXPECT_EQ(sysfst::read_file(companion, buf, sizeof(buf)), 2);
	KT_EXPECT_STREQ(buf, "2\n");

	memset(buf, 0, sizeof(buf));
	KT_EXPECT_EQ(sysfst::read_file(budget, buf, sizeof(buf)), 4);
	KT_EXPECT_STREQ(buf, "100\n");
	/* Out of range however it is written, 2^32 + 100 and 2^64 + 100 included: the value stays. */
	static const struct {
		const char *text, *said;
	} refused[] = {
		{ "125", "rejecting invalid request for uframe_periodic_max=125\n" },
		{ "99", "rejecting invalid request for uframe_periodic_max=99\n" },
		{ "4294967396", "rejecting invalid request for uframe_periodic_max=4294967396\n" },
		{ "18446744073709551716", "rejecting invalid request for uframe_periodic_max=18446744073709551615\n" },
	};
	for (auto &t : refused) {
		size_t mark = log_mark();
		KT_EXPECT_EQ(sysfst::write_file(budget, t.text), -EINVAL);
		KT_EXPECT_TRUE(logged_since(mark, t.said));
		KT_EXPECT_EQ(c.ehci->uframe_periodic_max, 100u);
	}
	KT_EXPECT_EQ(sysfst::write_file(budget, "x"), -EINVAL);
	size_t mark = log_mark();
	// Hexadecimal is accepted: 0x6e is 110, and 110 of the 125 microseconds in a micro-frame is
	// 88%. The result 4 is the number of characters written.
	KT_EXPECT_EQ(sysfst::write_file(budget, "0x6e"), 4);
	KT_EXPECT_TRUE(logged_since(mark, "setting max periodic bandwidth to 88% (== 110 usec/uframe)\n"));
	KT_EXPECT_TRUE(logged_since(mark, "max periodic bandwidth set is non-standard\n"));
	KT_EXPECT_EQ(c.ehci->uframe_periodic_max, 110u);

	/* The driver's parameters, read-only. */
	static const struct {
		const char *path, *text;
	} params[] = {
		{ "/sys/module/ehci_brcm/parameters/ignore_oc", "N\n" },
		{ "/sys/module/ehci_brcm/parameters/park", "0\n" },
		{ "/sys/module/ehci_brcm/parameters/log2_irq_thresh", "0\n" },
	};
	for (auto &p : params) {
		memset(buf, 0, sizeof(buf));
		KT_EXPECT_EQ(sysfst::read_file(p.path, buf, sizeof(buf)), long(strlen(p.text)));
		KT_EXPECT_STREQ(buf, p.text);
		KT_EXPECT_EQ(sysfst::mode_of(p.path), 0444);
	}
}

ssize_t show_other(device *, device_attribute *, char *buf) { return snprintf(buf, 4096, "other\n"); }

KTEST(ehci_core, a_budget_file_that_cannot_be_made_leaves_the_companion_file_and_the_other_one)
{
	kt_expect_warning("sysfs_add_one"); /* the duplicate name */
	sysfst::mounted m;
	local_irq_enable();
	const char *companion = "/sys/devices/platform/ehci-brcm.0/companion";
	const char *budget = "/sys/devices/platform/ehci-brcm.0/uframe_periodic_max";
	static const device_attribute other = __ATTR(uframe_periodic_max, 0444, show_other, nullptr);
	platform_device *pdev = board_pdev("ehci-brcm.0");
	// The driver is unbound first so that the other attribute can take the name; binding again
	// then makes the driver's own file collide with it.
	device_release_driver(&pdev->dev);
	KT_EXPECT_EQ(device_create_file(&pdev->dev, &other), 0);
	device_attach(&pdev->dev);
	// The driver stays bound: a missing budget file does not fail the probe.
	KT_EXPECT_NOT_NULL(platform_get_drvdata(pdev));
	char buf[64] = {};
	KT_EXPECT_EQ(sysfst::read_file(companion, buf, sizeof(buf)), 0);
	KT_EXPECT_EQ(sysfst::read_file(budget, buf, sizeof(buf)), 6);
	KT_EXPECT_STREQ(buf, "other\n");
	device_release_driver(&pdev->dev);
	KT_EXPECT_EQ(sysfst::read_file(companion, buf, sizeof(buf)), -ENOENT);
	// Unbinding removes the companion file but must leave the file of the same name that the
	// driver did not create.
	KT_EXPECT_EQ(sysfst::read_file(budget, buf, sizeof(buf)), 6);
	// Frees the name before the last attach, so the driver gets its own budget file back for later
	// tests.
	device_remove_file(&pdev->dev, &other);
	device_attach(&pdev->dev);
	local_irq_disable();
}

KTEST(ehci_fault, each_failed_allocation_of_the_schedules_leaves_nothing_behind)
{
	local_irq_enable();
	platform_device *pdev = board_pdev("ehci-brcm.0");
	device_release_driver(&pdev->dev);
	int unset = 0;
	// Each round fails the n-th allocation of a fresh attach, moving the failure one step further
	// until the setup gets through. The limit of 400 just bounds the loop.
	for (int n = 1; n < 400; n++) {
		int before = allocfault::settled_objects();
		size_t mark = log_mark();
		// Counting restarts right before the attach, so n is relative to it. The injection is
		// switched off straight after, so that nothing else in the round fails.
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		device_attach(&pdev->dev);
		allocfault::fail_at = 0;
		/* From the interrupt's request on, unwinding a failed add is the framework's. */
		if (platform_get_drvdata(pdev) || logged_since(mark, "request interrupt"))
			break;
		// Adds 1 for each round in which the message appeared, giving the number of allocations
		// whose failure stopped the setup.
		unset += logged_since(mark, "can't setup");
		KT_EXPECT_EQ(allocfault::settled_objects(), before);
	}
	/* The four pools, the ring's head, the frame list and its shadow at least. */
	KT_EXPECT_GE(unset, 7);
	// The loop can end with the driver bound or with the attach failed at the interrupt's request.
	// Both lead to one clean attach, which leaves the board's device bound.
	if (platform_get_drvdata(pdev))
		device_release_driver(&pdev->dev);
	device_attach(&pdev->dev);
	KT_EXPECT_NOT_NULL(platform_get_drvdata(pdev));
	local_irq_disable();
}

// Never called here; the test compares its address to see that an override replaced the default
// reset.
int other_reset(usb_hcd *) { return 0; }

KTEST(ehci_core, the_generic_driver_table_and_the_calls_modules_link_against)
{
	static const offered_symbol calls[] = { OFFERED(ehci_setup), OFFERED(ehci_init_driver),
						OFFERED(ehci_cf_port_reset_rwsem) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
	hc_driver d;
	// The overrides are optional: null yields the plain table. The second call fills the same
	// table again, now with 24 more private bytes and the other reset.
	ehci_init_driver(&d, nullptr);
	KT_EXPECT_STREQ(d.description, "ehci_hcd");
	KT_EXPECT_STREQ(d.product_desc, "EHCI Host Controller");
	KT_EXPECT_EQ(d.flags, 0x21);
	KT_EXPECT_TRUE(d.reset == ehci_setup && d.shutdown == ehci_shutdown && d.hub_control == ehci_hub_control);
	KT_EXPECT_TRUE(d.start == ehci_run && d.irq == ehci_irq);
	const ehci_driver_overrides over = { .extra_priv_size = 24, .reset = other_reset };
	ehci_init_driver(&d, &over);
	KT_EXPECT_EQ(d.hcd_priv_size, sizeof(ehci_hcd) + 24);
	KT_EXPECT_TRUE(d.reset == other_reset);
}

KTEST(ehci_brcm, loading_after_a_companion_driver_warns)
{
	local_irq_enable();
	static const bool companion_first[] = { true, false };
	for (bool first : companion_first) {
		ehci_hcd_cleanup();
		KT_EXPECT_FALSE(test_bit(2, &usb_hcds_loaded));
		// Bit 1 of the mask marks a companion driver as loaded and bit 2 marks this one. Setting
		// bit 1 by hand imitates the wrong load order without loading anything.
		if (first)
			set_bit(1, &usb_hcds_loaded);
		size_t mark = log_mark();
		KT_EXPECT_EQ(ehci_hcd_init(), 0);
		KT_EXPECT_TRUE(logged_since(mark, "ehci_hcd: USB 2.0 'Enhanced' Host Controller (EHCI) Driver\n"));
		// The result is compared with `first`, so the round without a companion also checks that
		// the warning is absent.
		KT_EXPECT_EQ(logged_since(mark, "Warning! ehci_hcd should always be loaded before uhci_hcd and ohci_hcd, not after\n"),
			     first);
		KT_EXPECT_TRUE(test_bit(2, &usb_hcds_loaded));
		clear_bit(1, &usb_hcds_loaded);
		/* Both board controllers are bound again. */
		KT_EXPECT_NOT_NULL(platform_get_drvdata(board_pdev("ehci-brcm.0")));
		KT_EXPECT_NOT_NULL(platform_get_drvdata(board_pdev("ehci-brcm.1")));
	}
	local_irq_disable();
}

KTEST(ehci_brcm, a_shutdown_after_the_suspend_routine_touches_no_register)
{
	controller c(HCS_CHIP, HCC_CHIP, false);
	brcm_usb_suspend(c.hcd);
	// Sampled after the suspend routine, so its own register accesses are not counted against the
	// shutdown.
	unsigned before = sim::ehci_sim_state_of(0).accesses;
	c.hcd->driver->shutdown(c.hcd);
	KT_EXPECT_EQ(sim::ehci_sim_state_of(0).accesses, before);
	brcm_usb_resume(c.hcd);
	// The second shutdown is the counter-check: after a resume the same call does reach the
	// registers, so the equal count above was due to the suspend.
	c.hcd->driver->shutdown(c.hcd);
	KT_EXPECT_GT(sim::ehci_sim_state_of(0).accesses, before);
	KT_EXPECT_EQ(sim::ehci_sim_state_of(0).configflag, 0u); /* silenced: the ports are the companions' */
}

KTEST(ehci_brcm, a_resume_status_on_a_controller_whose_frame_index_stands_still_does_not_wait_for_it)
{
	/* Gone: every register, the frame index too, reads all ones, so PORTSC shows Resume. */
	controller c(HCS_CHIP, HCC_CHIP, false);
	KT_ASSERT_NOT_NULL(c.hcd);
	sim::ehci_sim_gone(0, true);
	// A nonzero deadline already in the past makes the driver treat the resume on port 1 as due to
	// be finished by the next status request.
	c.ehci->reset_done[0] = jiffies - 1;
	unsigned before = sim::ehci_sim_state_of(0).accesses;
	u8 st[4] = {};
	c.hub(0xa300, 0, 1, st, 4);
	// A wait for the frame index to move would read it again and again, as it stays at all ones;
	// the bound of 100 accesses catches that.
	KT_EXPECT_LT(sim::ehci_sim_state_of(0).accesses - before, 100u);
	// Takes back the invented deadline before the registers answer again, so the teardown finds no
	// resume in progress.
	c.ehci->reset_done[0] = 0;
	sim::ehci_sim_gone(0, false);
}
