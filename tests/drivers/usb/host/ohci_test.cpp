/*
 * Runs the OHCI host controller driver against a simulated controller and checks what it leaves in
 * driver state, simulated registers, the log and finished URBs. A typical case builds a
 * controller, which binds the driver again, then a plugged device, which waits for enumeration; it
 * then submits through xfer and looks at the result. The device model is steered by flags such as
 * nak and stall and keeps counters to compare with. Destruction runs in reverse, so the device
 * leaves while its controller still exists. Cases that reach into the driver's lists turn
 * interrupts off first, so that its interrupt handler cannot change them halfway.
 */
#include <qarno/ktest.h>
#include "tests/ktest/console_text.h"
#include "tests/ktest/irqs_on.h"
#include "ohci_fixture.h"

using namespace ohcit;

namespace {
// Counts matches that do not overlap in the console text after mark: the scan resumes behind the
// match just found. The text must not be empty, or the scan would never advance.
int count_logged_since(size_t mark, const char *text)
{
	int n = 0;
	for (const char *at = console_since(mark); (at = strstr(at, text)); at += strlen(text))
		n++;
	return n;
}
} // namespace

KTEST(ohci_mem, td_hash_and_condition_codes)
{
	// A fixed address pins the bucket function itself; the checks below would still pass if
	// insertion and lookup changed together.
	KT_EXPECT_EQ(TD_HASH_FUNC(0x0fe2340), 13u);

	// No device is needed here: the TD is never given to the controller, only to the driver's
	// hash.
	controller c;
	KT_ASSERT_NOT_NULL(c.hcd);
	unsigned long flags = local_irq_save();
	ohci_td *t = td_alloc(c.ohci, GFP_ATOMIC);
	KT_ASSERT_NOT_NULL(t);
	/* Not in the hash until filled. */
	KT_EXPECT_NULL(dma_to_td(c.ohci, t->td_dma));
	// A fresh TD links to itself, so its own bus address can be read back from the descriptor.
	KT_EXPECT_EQ(t->hw.hwNextTD, u32(t->td_dma));
	// Pushes the TD on the front of its bucket's chain by hand. The lookup starts from a bus
	// address alone, so a TD is found only if it hangs in the bucket its address selects.
	unsigned b = TD_HASH_FUNC(t->td_dma);
	t->td_hash = c.ohci->td_hash[b];
	c.ohci->td_hash[b] = t;
	/* The done list's flag bits are not part of the address. */
	KT_EXPECT_EQ(dma_to_td(c.ohci, t->td_dma | 0x1f), t);
	// The mask above covers the low five bits, so 0x20 is the smallest step that names a different
	// TD.
	KT_EXPECT_NULL(dma_to_td(c.ohci, t->td_dma + 0x20));
	// Freeing must also unhash the TD, otherwise a later lookup would walk into freed memory. The
	// check afterwards compares t as a bare address and does not read through it.
	td_free(c.ohci, t);
	KT_EXPECT_EQ(c.ohci->td_hash[b] == t, false);
	local_irq_restore(flags);

	// Indexed by condition code. The errors are spelled as numbers so that a wrong errno constant
	// cannot hide by being used on both sides.
	const int want[16] = { 0, -88, -71, -88, -32, -62, -71, -71, -79, -140, -5, -5, -70, -63, -149, -149 };
	for (unsigned cc = 0; cc < 16; cc++)
		KT_EXPECT_EQ(cc_to_error(cc), want[cc]);
}

KTEST(ohci_q, devices_enumerate_at_full_and_low_speed)
{
	const int speeds[] = { USB_SPEED_FULL, USB_SPEED_LOW };
	for (int speed : speeds) {
		// Both objects are rebuilt for each speed; p is declared after c because its destructor
		// still polls c's root hub.
		controller c;
		plugged p(c, speed);
		KT_ASSERT_NOT_NULL(p.udev);
		KT_EXPECT_EQ(int(p.udev->speed), speed);
		// Bytes 10 and 11 of the model's descriptor are 0x79, 0x56, which read little-endian as
		// 0x5679.
		KT_EXPECT_EQ(p.udev->descriptor.idProduct.get(), 0x5679);
		ohci_ed *e = ed_of(p.udev, usb_rcvctrlpipe(p.udev, 0));
		KT_ASSERT_NOT_NULL(e);
		KT_EXPECT_EQ((e->hw.hwINFO & ED_LOWSPEED) != 0, speed == USB_SPEED_LOW);
		// The low seven bits of the ED's first word carry the device address. Endpoint 0 is used
		// before an address is assigned, so this shows that the ED was updated afterwards.
		KT_EXPECT_EQ(e->hw.hwINFO & 0x7f, p.udev->devnum);
	}
}

KTEST(ohci_q, a_full_speed_device_on_ehci_is_handed_to_its_companion)
{
	// Both drivers have to be bound: EHCI sees the connection first and gives up the port, and
	// OHCI then finds the device there.
	ehcit::controller ec;
	controller c;
	KT_ASSERT_NOT_NULL(ec.hcd);
	model &d = *static_cast<model *>(kmalloc(sizeof(model), GFP_KERNEL | __GFP_ZERO));
	d.m.speed = USB_SPEED_FULL;
	d.m.transfer = transfer;
	// Attached on the EHCI side, yet the loop below polls the OHCI root hub, where port index 0
	// appears as port 1.
	sim::ehci_sim_attach(0, 0, &d.m);
	usb_device *child = nullptr;
	for (int i = 0; i < 3000 && !(child && child->state == USB_STATE_CONFIGURED); i++) {
		msleep(1);
		child = usb_hub_find_child(c.hcd->self.root_hub, 1);
	}
	KT_ASSERT_NOT_NULL(child);
	KT_EXPECT_EQ(child->state, USB_STATE_CONFIGURED);
	KT_EXPECT_EQ(child->bus->busnum, c.hcd->self.busnum);
	KT_EXPECT_NULL(usb_hub_find_child(ec.hcd->self.root_hub, 1));
	// The model is unplugged and the hub driver given time to drop the device before the memory is
	// freed, since the simulation holds a pointer to it.
	sim::ehci_sim_attach(0, 0, nullptr);
	for (int i = 0; i < 3000 && usb_hub_find_child(c.hcd->self.root_hub, 1); i++)
		msleep(1);
	KT_EXPECT_NULL(usb_hub_find_child(c.hcd->self.root_hub, 1));
	kfree(&d);
}

// A TD carries up to 4096 bytes here: 10000 becomes 4096 + 4096 + 1808. With URB_ZERO_PACKET, 8192
// is 128 full packets of 64 and gets an empty third TD, while 8010 ends in a 10-byte packet and
// needs none. A zero-length URB still takes one TD, or nothing would complete it.
KTEST(ohci_q, bulk_urbs_are_cut_into_tds)
{
	controller c;
	plugged p(c);
	KT_ASSERT_NOT_NULL(p.udev);
	struct {
		u32 length;
		unsigned flags;
		unsigned tds;
		unsigned zero;
		unsigned lens[3];
	} cases[] = {
		{ 10000, 0, 3, 0, { 4096, 4096, 1808 } },
		{ 8192, URB_ZERO_PACKET, 3, 1, { 4096, 4096, 0 } },
		{ 8010, URB_ZERO_PACKET, 2, 0, { 4096, 3914, 0 } }, /* not a multiple of 64: no empty packet */
		{ 0, 0, 1, 1, { 0, 0, 0 } },
	};
	for (auto &t : cases) {
		// The model's counters add up over its lifetime and out_len is indexed by outs, so they
		// restart for each case.
		p.d.outs = p.d.zero_outs = p.d.out_bytes = 0;
		xfer x(p.udev, usb_sndbulkpipe(p.udev, 2), t.length);
		x.u->transfer_flags = t.flags;
		KT_ASSERT_EQ(x.submit(), 0);
		KT_ASSERT_TRUE(x.wait());
		KT_EXPECT_EQ(x.d.status, 0);
		KT_EXPECT_EQ(x.d.actual, t.length);
		KT_EXPECT_EQ(p.d.outs, t.tds);
		KT_EXPECT_EQ(p.d.zero_outs, t.zero);
		for (unsigned i = 0; i < t.tds; i++)
			KT_EXPECT_EQ(p.d.out_len[i], t.lens[i]);
	}

	/* A bulk IN reads what the device sends. */
	xfer in(p.udev, usb_rcvbulkpipe(p.udev, 1), 5000);
	KT_ASSERT_EQ(in.submit(), 0);
	KT_ASSERT_TRUE(in.wait());
	KT_EXPECT_EQ(in.d.status, 0);
	KT_EXPECT_EQ(in.d.actual, 5000u);
	// Byte 4097 lies in the second TD. The pattern starts at 0 and runs on across TDs, so the
	// value expected is 1; a second TD aimed at the wrong address would show here.
	KT_EXPECT_EQ(in.buf[4097], u8(4097));
}

KTEST(ohci_q, control_urbs)
{
	controller c;
	plugged p(c);
	KT_ASSERT_NOT_NULL(p.udev);
	xfer big(p.udev, usb_rcvctrlpipe(p.udev, 0), 5000);
	// Refused at submission, so there is no completion to wait for.
	KT_EXPECT_EQ(big.submit(), -EMSGSIZE);
	KT_EXPECT_EQ(-EMSGSIZE, -97);

	/* The setup packet must be in memory the controller reaches: the synchronous call's. */
	u8 *buf = static_cast<u8 *>(kmalloc(64, GFP_KERNEL | __GFP_ZERO));
	KT_EXPECT_EQ(usb_control_msg(p.udev, usb_rcvctrlpipe(p.udev, 0), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN,
				     USB_DT_DEVICE << 8, 0, buf, 18, 1000),
		     18);
	// The whole descriptor can be compared because the device is full-speed; for a low-speed one
	// the model changes byte 7 to 8.
	KT_EXPECT_EQ(memcmp(buf, device_descriptor, 18), 0);
	/* No data stage: SETUP and status only. */
	KT_EXPECT_EQ(usb_control_msg(p.udev, usb_sndctrlpipe(p.udev, 0), USB_REQ_SET_FEATURE, 0, 0, 0, nullptr, 0, 1000),
		     0);
	kfree(buf);
}

KTEST(ohci_q, periodic_eds_are_balanced_and_capped)
{
	controller c;
	plugged p(c);
	KT_ASSERT_NOT_NULL(p.udev);
	xfer slow(p.udev, usb_rcvintpipe(p.udev, 3), 4);
	slow.u->interval = 64;
	KT_ASSERT_EQ(slow.submit(), 0);
	ohci_ed *e3 = ed_of(p.udev, usb_rcvintpipe(p.udev, 3));
	KT_ASSERT_NOT_NULL(e3);
	// The interrupt schedule repeats after 32 frames, so a requested interval of 64 is served
	// every 32.
	KT_EXPECT_EQ(e3->interval, 32u);
	KT_ASSERT_TRUE(slow.wait(200));
	KT_EXPECT_EQ(slow.d.status, 0);
	KT_EXPECT_EQ(slow.d.actual, 4u);

	/* The first of two every-8 endpoints loads its branch: the second takes another. */
	xfer a(p.udev, usb_rcvintpipe(p.udev, 4), 64), b(p.udev, usb_rcvintpipe(p.udev, 5), 64);
	a.u->interval = b.u->interval = 8;
	p.d.nak = true;
	KT_ASSERT_EQ(a.submit(), 0);
	KT_ASSERT_EQ(b.submit(), 0);
	ohci_ed *e4 = ed_of(p.udev, usb_rcvintpipe(p.udev, 4)), *e5 = ed_of(p.udev, usb_rcvintpipe(p.udev, 5));
	KT_EXPECT_EQ(e4->interval, 8u);
	// Different branches mean that the two endpoints do not fall in the same frames, which spreads
	// the load.
	KT_EXPECT_NE(e4->branch, e5->branch);
	KT_EXPECT_GT(int(e4->load), 0);

	/* Two 1023-byte isochronous endpoints every frame do not fit 900 µs. */
	urb *iso[2];
	unsigned pipes[2] = { usb_rcvisocpipe(p.udev, 6), usb_sndisocpipe(p.udev, 7) };
	u8 *buf = static_cast<u8 *>(kmalloc(1023, GFP_KERNEL | __GFP_ZERO));
	int rc[2];
	ehcit::done isodone[2] = {};
	for (int i = 0; i < 2; i++) {
		// One packet a frame for each direction. Both URBs share buf, whose contents do not matter
		// here.
		iso[i] = usb_alloc_urb(1, GFP_KERNEL);
		iso[i]->dev = p.udev;
		iso[i]->pipe = pipes[i];
		iso[i]->transfer_buffer = buf;
		iso[i]->transfer_buffer_length = 1023;
		iso[i]->number_of_packets = 1;
		iso[i]->iso_frame_desc[0].length = 1023;
		iso[i]->interval = 1;
		iso[i]->transfer_flags = URB_ISO_ASAP;
		iso[i]->complete = ehcit::record_done;
		iso[i]->context = &isodone[i];
		rc[i] = usb_submit_urb(iso[i], GFP_KERNEL);
	}
	ohci_ed *e6 = ed_of(p.udev, pipes[0]);
	KT_ASSERT_NOT_NULL(e6);
	// A load above 450 µs means two cannot share the 900 µs limit; that the first was accepted
	// shows that one can. The refusal below is thus due to bandwidth.
	KT_EXPECT_GT(2 * int(e6->load), 900);
	KT_EXPECT_EQ(rc[0], 0);
	KT_EXPECT_EQ(rc[1], -ENOSPC);
	// The first URB is live and must be given back before it, buf and isodone go away. The second
	// was refused and never queued, so freeing it is enough.
	usb_kill_urb(iso[0]);
	for (urb *u : iso)
		usb_free_urb(u);
	kfree(buf);
	p.d.nak = false;
}

namespace {
/* Resubmits from its completion, when the endpoint's next frame has just passed. */
struct late_iso {
	usb_device *udev;
	unsigned pipe;
	u8 *buf;
	// late is submitted twice from first's completion. That is allowed because the first attempt
	// is refused and leaves it unqueued.
	urb *first, *late;
	int calls, late_calls;
	int exdev_rc, skip_rc;
	int first_start, late_start, late_status;
	unsigned late_actual;
	unsigned late_skipped;
};
// Shared by fill_iso and both completions; it must be set before the first submission and stay
// valid until late has completed.
late_iso *li;

// Lays out packets of 16 bytes back to back and submits the URB. Clearing actual_length lets
// late_done recognise a skipped packet by its zero. The allocation is atomic because this also
// runs inside a completion.
int fill_iso(urb *u, int packets, unsigned flags, usb_complete_t done)
{
	u->dev = li->udev;
	u->pipe = li->pipe;
	u->transfer_buffer = li->buf;
	u->transfer_buffer_length = u32(packets) * 16;
	u->number_of_packets = packets;
	for (int i = 0; i < packets; i++) {
		u->iso_frame_desc[i].offset = unsigned(i) * 16;
		u->iso_frame_desc[i].length = 16;
		u->iso_frame_desc[i].actual_length = 0;
	}
	u->interval = 1;
	u->transfer_flags = flags;
	u->complete = done;
	u->context = li;
	return usb_submit_urb(u, GFP_ATOMIC);
}

void late_done(urb *u)
{
	li->late_calls++;
	li->late_status = u->status;
	li->late_actual = u->actual_length;
	for (int i = 0; i < u->number_of_packets; i++)
		li->late_skipped += u->iso_frame_desc[i].actual_length == 0;
}

// If first starts at frame 100, its four packets use 100 to 103 and the endpoint continues at 104.
// After the delay that frame has passed: one packet for 104 is wholly late and refused, while
// eight cover 104 to 111 and still have a future part. The delay is a busy wait because a
// completion may not sleep.
void first_done(urb *u)
{
	li->calls++;
	li->first_start = u->start_frame;
	/* Three frames pass before it resubmits. */
	mdelay(3);
	/* One packet that should have gone at start + 4: late. */
	li->exdev_rc = fill_iso(li->late, 1, 0, late_done);
	/* Eight from the same frame: the late ones are skipped. */
	li->skip_rc = fill_iso(li->late, 8, 0, late_done);
	li->late_start = li->late->start_frame;
}
} // namespace

KTEST(ohci_q, late_isochronous_urbs)
{
	controller c;
	plugged p(c);
	KT_ASSERT_NOT_NULL(p.udev);
	late_iso state = {};
	li = &state;
	state.udev = p.udev;
	state.pipe = usb_rcvisocpipe(p.udev, 6);
	state.buf = static_cast<u8 *>(kmalloc(8 * 16, GFP_KERNEL | __GFP_ZERO));
	state.first = usb_alloc_urb(8, GFP_KERNEL);
	state.late = usb_alloc_urb(8, GFP_KERNEL);
	// URB_ISO_ASAP lets the driver choose the first frame. The later submissions leave it out,
	// which ties them to the frame after the last one used.
	KT_ASSERT_EQ(fill_iso(state.first, 4, URB_ISO_ASAP, first_done), 0);
	for (int i = 0; i < 200 && !state.late_calls; i++)
		msleep(1);
	KT_EXPECT_EQ(state.calls, 1);
	KT_EXPECT_EQ(state.exdev_rc, -EXDEV);
	KT_EXPECT_EQ(-EXDEV, -18);
	KT_EXPECT_EQ(state.skip_rc, 0);
	// Frame numbers are 16 bits wide and the sum is cut to match: a start of 0xfffe continues at
	// 0x0002.
	KT_EXPECT_EQ(state.late_start, u16(state.first_start + 4));
	KT_EXPECT_EQ(state.late_calls, 1);
	KT_EXPECT_EQ(state.late_status, 0);
	/* The skipped packets were never queued; the rest carried 16 bytes each. */
	KT_EXPECT_GE(state.late_skipped, 2u);
	KT_EXPECT_LE(state.late_skipped, 5u);
	// With three packets skipped, for example, five are carried and the URB reports 80 bytes.
	KT_EXPECT_EQ(state.late_actual, (8 - state.late_skipped) * 16);
	usb_free_urb(state.first);
	usb_free_urb(state.late);
	kfree(state.buf);
	li = nullptr;
}

KTEST(ohci_q, unlink_removes_the_ed_after_its_frame)
{
	controller c;
	plugged p(c);
	KT_ASSERT_NOT_NULL(p.udev);
	// A device that keeps answering NAK holds the URB on the endpoint, so the unlink meets a
	// transfer in progress.
	p.d.nak = true;
	xfer x(p.udev, usb_rcvbulkpipe(p.udev, 1), 64);
	KT_ASSERT_EQ(x.submit(), 0);
	msleep(5);
	ohci_ed *e = ed_of(p.udev, usb_rcvbulkpipe(p.udev, 1));
	KT_ASSERT_NOT_NULL(e);
	KT_EXPECT_EQ(e->state, ED_OPER);
	KT_EXPECT_EQ(c.ohci->ed_bulktail, e);
	KT_ASSERT_EQ(usb_unlink_urb(x.u), -EINPROGRESS);
	// The ED has left the driver's bulk list, but the controller may still be using it in the
	// current frame. It becomes idle only once the frame stored in tick has been reached.
	KT_EXPECT_EQ(e->state, ED_UNLINK);
	u16 tick = e->tick;
	KT_EXPECT_NULL(c.ohci->ed_bulktail);
	KT_ASSERT_TRUE(x.wait());
	KT_EXPECT_EQ(x.d.status, -ECONNRESET);
	KT_EXPECT_EQ(-ECONNRESET, -131);
	// The difference is taken as a signed 16-bit value so that it survives the counter's wrap:
	// frame 0x0001 against tick 0xfffe gives 3, not a large negative number.
	KT_EXPECT_GE(s16(u16(ohci_frame_no(c.ohci) - tick)), 0);
	KT_EXPECT_EQ(e->state, ED_IDLE);

	/* The endpoint is scheduled again by its next URB. */
	p.d.nak = false;
	xfer again(p.udev, usb_rcvbulkpipe(p.udev, 1), 64);
	KT_ASSERT_EQ(again.submit(), 0);
	KT_ASSERT_TRUE(again.wait());
	KT_EXPECT_EQ(again.d.status, 0);
	KT_EXPECT_EQ(again.d.actual, 64u);
}

/*
 * A removal that never ends (the done list seems to hold the ED's TDs, and
 * no interrupt comes to take them): when the endpoint goes, the ED is taken
 * off by force, its URB given back and the ED freed off the removal list.
 */
KTEST(ohci_q, an_endpoint_disabled_during_a_stuck_removal)
{
	controller c;
	plugged p(c);
	KT_ASSERT_NOT_NULL(p.udev);
	p.d.nak = true;
	unsigned pipe = usb_rcvbulkpipe(p.udev, 1);
	xfer x(p.udev, pipe, 64);
	KT_ASSERT_EQ(x.submit(), 0);
	ohci_ed *e = ed_of(p.udev, pipe);
	KT_ASSERT_NOT_NULL(e);
	{
		unsigned long flags = local_irq_save();
		KT_ASSERT_EQ(usb_unlink_urb(x.u), -EINPROGRESS);
		// Head equal to tail makes the ED look drained while its TD is still on the driver's list,
		// as if the TD were waiting on the done list. ED_C, the toggle carry, shares the word with
		// the head pointer and is kept.
		e->hw.hwHeadP = e->hw.hwTailP | (e->hw.hwHeadP & ED_C);
		local_irq_restore(flags);
	}
	size_t mark = log_mark();
	usb_host_endpoint *ep = usb_pipe_endpoint(p.udev, pipe);
	c.hcd->driver->endpoint_disable(c.hcd, ep);
	KT_EXPECT_EQ(count_logged_since(mark, "ED unlink timeout\n"), 1);
	KT_EXPECT_EQ(count_logged_since(mark, "leak ed"), 0);
	// The endpoint must forget the freed ED, or the disable that comes with unplugging would find
	// it again.
	KT_EXPECT_NULL(ep->hcpriv);
	KT_EXPECT_NULL(c.ohci->ed_rm_list);
	KT_EXPECT_EQ(x.d.calls, 1);
	KT_EXPECT_EQ(x.d.status, -ECONNRESET);
	p.d.nak = false;
}

/* A done list whose last TD names itself as the next: the walk ends there, the TD retired once. */
KTEST(ohci_q, a_done_list_that_loops_ends_the_walk)
{
	controller c;
	plugged p(c);
	KT_ASSERT_NOT_NULL(p.udev);
	p.d.nak = true;
	unsigned pipe = usb_rcvbulkpipe(p.udev, 1);
	xfer x(p.udev, pipe, 64);
	KT_ASSERT_EQ(x.submit(), 0);
	ohci_ed *e = ed_of(p.udev, pipe);
	KT_ASSERT_NOT_NULL(e);
	size_t mark = log_mark();
	{
		unsigned long flags = local_irq_save();
		// ohci_work_done is called directly, so the saved interrupt flags are stored by hand for
		// it.
		c.ohci->lock_flags = flags;
		/* Retired by the controller, which wrote the TD's own address as its successor. */
		KT_ASSERT_FALSE(list_empty(&e->td_list));
		ohci_td *t = list_first_entry(&e->td_list, ohci_td, td_list);
		// Moves the ED past the TD, as the controller does on retiring one. This must come before
		// the TD's link is overwritten below, since the real successor is read from it.
		e->hw.hwHeadP = t->hw.hwNextTD | (e->hw.hwHeadP & ED_C);
		// A cleared condition code means no error, hence the status 0 expected below. The TD's
		// buffer pointer is left where it started, so the length comes out as 0.
		t->hw.hwINFO &= ~TD_CC;
		t->hw.hwNextTD = u32(t->td_dma);
		c.ohci->hcca->done_head = u32(t->td_dma);
		ohci_work_done(c.ohci);
		local_irq_restore(flags);
	}
	KT_EXPECT_EQ(count_logged_since(mark, "bad entry "), 1);
	KT_EXPECT_EQ(x.d.calls, 1);
	KT_EXPECT_EQ(x.d.status, 0);
	KT_EXPECT_EQ(x.d.actual, 0u);
	p.d.nak = false;
}

KTEST(ohci_q, a_bulk_ed_scheduled_during_a_removal_waits_for_the_kick)
{
	controller c;
	plugged p(c);
	KT_ASSERT_NOT_NULL(p.udev);
	p.d.nak = true;
	xfer held(p.udev, usb_rcvbulkpipe(p.udev, 1), 64);
	KT_ASSERT_EQ(held.submit(), 0);
	msleep(3);
	xfer out(p.udev, usb_sndbulkpipe(p.udev, 2), 100);
	{
		// With interrupts off the removal cannot finish between the two register checks, so the
		// second submission is sure to meet it pending.
		unsigned long flags = local_irq_save();
		KT_ASSERT_EQ(usb_unlink_urb(held.u), -EINPROGRESS);
		/* The list went empty and is disabled; the new ED may not enable it while the old one leaves. */
		KT_EXPECT_EQ(sim::ohci_sim_state_of(0).control & OHCI_CTRL_BLE, 0u);
		KT_ASSERT_EQ(out.submit(), 0);
		KT_EXPECT_EQ(sim::ohci_sim_state_of(0).control & OHCI_CTRL_BLE, 0u);
		local_irq_restore(flags);
	}
	KT_ASSERT_TRUE(held.wait());
	KT_EXPECT_EQ(held.d.status, -ECONNRESET);
	KT_ASSERT_TRUE(out.wait());
	KT_EXPECT_EQ(out.d.status, 0);
	KT_EXPECT_EQ(out.d.actual, 100u);
	p.d.nak = false;
}

/* A list enable left on with no ED on the list is the driver's own inconsistency: it warns and goes on. */
KTEST(ohci_q, a_list_enabled_while_empty_warns)
{
	controller c;
	plugged p(c);
	KT_ASSERT_NOT_NULL(p.udev);
	kt_expect_warning("drivers/usb/host/ohci-q.cpp");
	{
		unsigned long flags = local_irq_save();
		KT_ASSERT_NULL(c.ohci->ed_bulktail);
		// The driver's cached control word and the register are both changed, so that they agree
		// with each other and disagree only with the empty list.
		c.ohci->hc_control |= OHCI_CTRL_BLE;
		ohci_writel(c.ohci, c.ohci->hc_control, OHCI_CONTROL);
		local_irq_restore(flags);
	}
	xfer out(p.udev, usb_sndbulkpipe(p.udev, 2), 100);
	KT_ASSERT_EQ(out.submit(), 0);
	KT_ASSERT_TRUE(out.wait());
	KT_EXPECT_EQ(out.d.status, 0);
	KT_EXPECT_EQ(out.d.actual, 100u);
}

KTEST(ohci_q, a_stall_ends_the_urb_and_the_next_one_runs)
{
	controller c;
	plugged p(c);
	KT_ASSERT_NOT_NULL(p.udev);
	p.d.stall = true;
	p.d.outs = 0;
	// Three TDs are queued and the first one stalls. The other two must be taken off by the
	// driver, not sent.
	xfer x(p.udev, usb_sndbulkpipe(p.udev, 2), 10000);
	KT_ASSERT_EQ(x.submit(), 0);
	KT_ASSERT_TRUE(x.wait());
	KT_EXPECT_EQ(x.d.status, -EPIPE);
	KT_EXPECT_EQ(x.d.actual, 0u);
	ohci_ed *e = ed_of(p.udev, usb_sndbulkpipe(p.udev, 2));
	KT_ASSERT_NOT_NULL(e);
	// The URB can be given back before the ED's leftover TDs are gone, so the list is polled for
	// up to 50 rounds.
	for (int i = 0; i < 50 && !list_empty(&e->td_list); i++)
		msleep(1);
	KT_EXPECT_TRUE(list_empty(&e->td_list));

	p.d.stall = false;
	xfer y(p.udev, usb_sndbulkpipe(p.udev, 2), 300);
	KT_ASSERT_EQ(y.submit(), 0);
	KT_ASSERT_TRUE(y.wait());
	KT_EXPECT_EQ(y.d.status, 0);
	KT_EXPECT_EQ(y.d.actual, 300u);
	// The model does not count stalled transfers, so a count of one means that just the new URB's
	// TD arrived and nothing left over from the failed one.
	KT_EXPECT_EQ(p.d.outs, 1u);
}

KTEST(ohci_hcd, start_waits_by_the_functional_state)
{
	struct {
		u32 state;
		unsigned long min_ms, max_ms;
	} cases[] = {
		{ OHCI_USB_OPER, 0, 9 },
		{ OHCI_USB_RESET, 50, 60 },
		{ OHCI_USB_SUSPEND, 10, 20 },
	};
	for (auto &t : cases) {
		// The hub driver is kept off, so that it does not work on the root hub while ohci_run is
		// called a second time.
		controller c(RH_A_CHIP, false);
		KT_ASSERT_NOT_NULL(c.hcd);
		unsigned long flags = local_irq_save();
		// The wait depends on the functional state in this cached word, so each case plants its
		// own before starting.
		c.ohci->hc_control = t.state;
		local_irq_restore(flags);
		unsigned long before = jiffies;
		KT_EXPECT_EQ(ohci_run(c.ohci), 0);
		unsigned long took = jiffies - before;
		KT_EXPECT_GE(took, t.min_ms);
		KT_EXPECT_LE(took, t.max_ms);
		const sim::ohci_sim_state &s = sim::ohci_sim_state_of(0);
		KT_EXPECT_EQ(s.control & 0xff, OHCI_CONTROL_INIT);
		KT_EXPECT_EQ(s.intrenable, 0x8000005Au);
		// The top bit is masked because it is a toggle that flips when the interval is written.
		// The low 14 bits, 0x2edf, are 11999, and the periodic start below is nine tenths of that,
		// 10799.
		KT_EXPECT_EQ(s.fminterval & 0x7fffffff, 0x27782edfu);
		KT_EXPECT_EQ(s.periodicstart, 11999u * 9 / 10);
		KT_EXPECT_EQ(s.rh_b, 0u); /* no power switching */
	}
}

KTEST(ohci_hcd, start_failures_leave_no_bus)
{
	/* A reset that never ends fails the start: the bus is unwound, not left half-running. */
	{
		size_t mark = log_mark();
		// Set before the controller is built, because its constructor does the probing. Its
		// destructor clears the fault and probes again, so the next block begins with a working
		// one.
		sim::ohci_sim_reset_stuck(0, true);
		controller c;
		KT_EXPECT_NULL(c.hcd);
		KT_EXPECT_TRUE(logged_since(mark, "USB HC reset timed out!\n"));
		KT_EXPECT_TRUE(logged_since(mark, "Failed to add hcd"));
	}
	/* A descriptor that reads all ones has no ports to offer. */
	{
		controller c(~0u);
		KT_EXPECT_NULL(c.hcd);
	}
	/* Firmware that keeps the controller. */
	{
		size_t mark = log_mark();
		sim::ohci_sim_firmware(0, false);
		controller c;
		KT_EXPECT_NULL(c.hcd);
		KT_EXPECT_TRUE(logged_since(mark, "USB HC takeover failed!  (BIOS/SMM bug)\n"));
	}
	/* Firmware that lets go. */
	{
		sim::ohci_sim_firmware(0, true);
		controller c;
		KT_EXPECT_NOT_NULL(c.hcd);
		KT_EXPECT_EQ(sim::ohci_sim_state_of(0).control & OHCI_CTRL_IR, 0u);
	}
}

KTEST(ohci_hub, descriptor_and_status_bitmap)
{
	struct {
		u32 rh_a;
		int ports;
		// The descriptor has 7 fixed bytes and two bitmaps with a bit for each port plus a
		// reserved one: 2 ports give 7 + 2 * 1 = 9, and 9 or 15 ports give 7 + 2 * 2 = 11.
		u8 length, chars;
		// Counted from 0, while bitmap bits follow the port number with bit 0 for the hub itself:
		// index 7 is port 8, so byte 1, bit 0.
		unsigned port_index; /* a device here */
		int byte, bit;
	} cases[] = {
		{ 0x01001202, 2, 9, 0x12, 0, 0, 1 },
		{ 0x01001209, 9, 11, 0x12, 7, 1, 0 },
		{ 0x020008ff, 15, 11, 0x08, 14, 1, 7 }, /* 255 ports: the window has room for 15 */
	};
	for (auto &t : cases) {
		controller c(t.rh_a, false);
		KT_ASSERT_NOT_NULL(c.hcd);
		KT_EXPECT_EQ(c.ohci->num_ports, t.ports);
		u8 desc[16];
		// A filler that is neither 0 nor 0xff exposes a descriptor byte the driver failed to
		// write.
		memset(desc, 0xaa, sizeof(desc));
		KT_ASSERT_EQ(c.hub(GetHubDescriptor, 0x2900, 0, desc, sizeof(desc)), 0);
		KT_EXPECT_EQ(desc[0], t.length);
		KT_EXPECT_EQ(desc[1], 0x29);
		KT_EXPECT_EQ(desc[2], t.ports);
		KT_EXPECT_EQ(desc[3], t.chars);
		KT_EXPECT_EQ(desc[5], u8(t.rh_a >> 24));
		KT_EXPECT_EQ(desc[7], 0);
		// With more than seven ports the removable map needs a second byte; otherwise the power
		// mask already starts here.
		KT_EXPECT_EQ(desc[8], t.ports > 7 ? 0 : 0xff);
		KT_EXPECT_EQ(desc[9], 0xff);
		KT_EXPECT_EQ(desc[10], 0xff);

		model d = {};
		d.m.speed = USB_SPEED_FULL;
		d.m.transfer = transfer;
		char bitmap[2] = {};
		c.hcd->driver->hub_status_data(c.hcd, bitmap);
		// Connection changes left from start-up are cleared, so that the bitmap read below shows
		// the new device alone.
		for (unsigned i = 1; i <= unsigned(t.ports); i++)
			c.hub(ClearPortFeature, USB_PORT_FEAT_C_CONNECTION, u16(i));
		sim::ohci_sim_attach(0, t.port_index, &d.m);
		memset(bitmap, 0, sizeof(bitmap));
		int len = c.hcd->driver->hub_status_data(c.hcd, bitmap);
		KT_EXPECT_EQ(len, t.ports > 7 ? 2 : 1);
		KT_EXPECT_EQ(u8(bitmap[t.byte]), u8(1 << t.bit));
		KT_EXPECT_EQ(u8(bitmap[1 - t.byte]) & (t.ports > 7 ? 0xff : 0), 0);
		/* Port requests beyond the ports stall; none reaches past the register window. */
		KT_EXPECT_EQ(c.hub(GetPortStatus, 0, u16(t.ports + 1), desc, 4), -EPIPE);
		KT_EXPECT_EQ(c.hub(GetPortStatus, 0, 0, desc, 4), -EPIPE);
		// The fifteenth port's status register, at 0x54 + 56 = 0x8c, is the highest offset
		// allowed, even when the descriptor claims 255 ports.
		KT_EXPECT_LE(sim::ohci_sim_state_of(0).max_reg, 0x54u + 4 * 14);
		// d lives on the stack of this iteration, so the simulation must let go of it here.
		sim::ohci_sim_attach(0, t.port_index, nullptr);
	}
}

KTEST(ohci_hub, port_requests)
{
	controller c(RH_A_CHIP, false);
	KT_ASSERT_NOT_NULL(c.hcd);
	/* An empty port: no reset pulse at all. */
	unsigned long before = jiffies;
	KT_EXPECT_EQ(c.hub(SetPortFeature, USB_PORT_FEAT_RESET, 1), 0);
	KT_EXPECT_LT(jiffies - before, 2ul);
	KT_EXPECT_EQ(sim::ohci_sim_state_of(0).portstatus[0] & (RH_PS_PRS | RH_PS_PRSC), 0u);

	model d = {};
	d.m.speed = USB_SPEED_LOW;
	d.m.transfer = transfer;
	sim::ohci_sim_attach(0, 0, &d.m);
	KT_EXPECT_EQ(c.hub(SetPortFeature, USB_PORT_FEAT_RESET, 1), 0);
	// The request only starts the reset; the sleep lets the pulse end, so that PRS is clear and
	// PRSC set when the status is read.
	msleep(10);
	u8 st[4];
	KT_ASSERT_EQ(c.hub(GetPortStatus, 0, 1, st, 4), 0);
	// The reply is little-endian, status in the low half and changes in the high half, which
	// matches the layout of the port register.
	u32 ps = u32(st[0]) | u32(st[1]) << 8 | u32(st[2]) << 16 | u32(st[3]) << 24;
	KT_EXPECT_EQ(ps & (RH_PS_CCS | RH_PS_PES | RH_PS_LSDA | RH_PS_PRSC | RH_PS_PRS),
		     RH_PS_CCS | RH_PS_PES | RH_PS_LSDA | RH_PS_PRSC);
	KT_EXPECT_EQ(c.hub(ClearPortFeature, USB_PORT_FEAT_C_RESET, 1), 0);
	KT_EXPECT_EQ(c.hub(ClearPortFeature, USB_PORT_FEAT_ENABLE, 1), 0);
	KT_EXPECT_EQ(sim::ohci_sim_state_of(0).portstatus[0] & (RH_PS_PES | RH_PS_PRSC), 0u);
	KT_EXPECT_EQ(c.hub(SetPortFeature, USB_PORT_FEAT_TEST, 1), -EPIPE);
	KT_EXPECT_EQ(c.hub(ClearHubFeature, C_HUB_OVER_CURRENT, 0), 0);
	KT_EXPECT_EQ(c.hub(ClearHubFeature, 5, 0), -EPIPE);
	KT_EXPECT_EQ(c.hub(0xa301, 0, 0), -EPIPE);
	sim::ohci_sim_attach(0, 0, nullptr);
}

KTEST(ohci_hcd, a_controller_that_reads_all_ones_dies_once)
{
	controller c;
	KT_ASSERT_NOT_NULL(c.hcd);
	size_t mark = log_mark();
	sim::ohci_sim_gone(0, true);
	msleep(5);
	KT_EXPECT_TRUE(HCD_DEAD(c.hcd));
	KT_EXPECT_EQ(c.ohci->rh_state, OHCI_RH_HALTED);
	// Later register accesses also read all ones, so a single message shows that the death is
	// handled once.
	KT_EXPECT_EQ(count_logged_since(mark, "HC died; cleaning up\n"), 1);
}

KTEST(ohci_hcd, an_unrecoverable_error_halts_the_controller)
{
	controller c;
	KT_ASSERT_NOT_NULL(c.hcd);
	size_t mark = log_mark();
	sim::ohci_sim_unrecoverable(0);
	msleep(2);
	KT_EXPECT_TRUE(logged_since(mark, "OHCI Unrecoverable Error, disabled\n"));
	KT_EXPECT_EQ(c.ohci->rh_state, OHCI_RH_HALTED);
	KT_EXPECT_EQ(sim::ohci_sim_state_of(0).control & OHCI_CTRL_HCFS, OHCI_USB_RESET);
}

KTEST(ohci_hcd, driver_registration)
{
	KT_EXPECT_TRUE(test_bit(1, &usb_hcds_loaded));
	KT_EXPECT_STREQ(ohci_brcm_hc_driver.description, "ohci_hcd");
	KT_EXPECT_STREQ(ohci_brcm_hc_driver.product_desc, "Broadcom STB OHCI");
	KT_EXPECT_EQ(ohci_brcm_hc_driver.flags, 0x0011);
	controller c;
	KT_ASSERT_NOT_NULL(c.hcd);
	KT_EXPECT_STREQ(c.hcd->self.bus_name, "ohci_hcd");
	KT_EXPECT_EQ(c.hcd->irq, 64u);
	/* Removal stops the controller, which frees its interrupt, before the glue unmaps it. */
	device_release_driver(&c.pdev->dev);
	// The driver is unbound by now, so the checks read the simulated registers and leave c.hcd
	// alone.
	KT_EXPECT_EQ(sim::ohci_sim_state_of(0).control & OHCI_CTRL_HCFS, OHCI_USB_RESET);
	KT_EXPECT_EQ(sim::ohci_sim_state_of(0).intrenable & OHCI_INTR_MIE, 0u);
}

/* A URB finished by its unlink while the root hub is stopped is given back with the driver lock dropped. */
KTEST(ohci_q, an_unlink_gives_back_outside_the_lock)
{
	controller c;
	plugged p(c);
	KT_ASSERT_NOT_NULL(p.udev);
	p.d.nak = true;
	xfer x(p.udev, usb_rcvbulkpipe(p.udev, 1), 64);
	// Static because the completion is a plain function pointer, and a lambda that captures cannot
	// become one.
	static bool masked;
	x.u->complete = [](urb *u) {
		masked = irqs_disabled();
		ehcit::record_done(u);
	};
	KT_ASSERT_EQ(x.submit(), 0);
	msleep(5);
	/* The controller leaves the ED alone from the next frame on. */
	ohci_ed *e = ed_of(p.udev, usb_rcvbulkpipe(p.udev, 1));
	KT_ASSERT_NOT_NULL(e);
	e->hw.hwINFO |= ED_SKIP;
	msleep(5);
	// Starts as true, so the final check fails unless the completion ran and found interrupts
	// enabled.
	masked = true;
	c.ohci->rh_state = OHCI_RH_SUSPENDED;
	{
		kt_irqs_on on;
		KT_EXPECT_EQ(usb_unlink_urb(x.u), -EINPROGRESS);
	}
	// There is no wait before this: the completion has to run inside usb_unlink_urb itself.
	KT_EXPECT_EQ(x.d.calls, 1);
	KT_EXPECT_EQ(x.d.status, -ECONNRESET);
	KT_EXPECT_FALSE(masked);
}
