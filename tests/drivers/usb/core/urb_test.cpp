#include <qarno/ktest.h>
#include "tests/ktest/log_text.h"
#include "usb_fixture.h"

using namespace usbt;

KTEST(usb_urb, submission_checks)
{
	kt_expect_warning("usb_submit_urb");
	rig r;
	dev addressed(r, 1, USB_SPEED_HIGH, USB_STATE_ADDRESS);
	addressed.ep(0x81, USB_ENDPOINT_XFER_BULK, 512);
	dev d(r, 2, USB_SPEED_HIGH);
	d.ep(0x82, USB_ENDPOINT_XFER_BULK, 512);
	d.ep(0x03, USB_ENDPOINT_XFER_BULK, 0);

	/* Control to a device still at its address is fine; bulk is not. */
	test_urb ctl(addressed.udev, usb_rcvctrlpipe(addressed.udev, 0), 2);
	KT_EXPECT_EQ(ctl.submit(), 0);
	test_urb bulk(addressed.udev, usb_rcvbulkpipe(addressed.udev, 1), 64);
	KT_EXPECT_EQ(bulk.submit(), -ENODEV);

	test_urb missing(d.udev, usb_rcvbulkpipe(d.udev, 5), 64);
	KT_EXPECT_EQ(missing.submit(), -ENOENT);
	test_urb zero_maxp(d.udev, usb_sndbulkpipe(d.udev, 3), 64);
	KT_EXPECT_EQ(zero_maxp.submit(), -EMSGSIZE);
	test_urb no_setup(d.udev, usb_rcvctrlpipe(d.udev, 0), 2);
	no_setup.u->setup_packet = nullptr;
	KT_EXPECT_EQ(no_setup.submit(), -ENOEXEC);
	test_urb no_completion(d.udev, usb_rcvbulkpipe(d.udev, 2), 64);
	no_completion.u->complete = nullptr;
	KT_EXPECT_EQ(no_completion.submit(), -EINVAL);
	test_urb huge(d.udev, usb_rcvbulkpipe(d.udev, 2), 64);
	huge.u->transfer_buffer_length = 0x80000000u;
	KT_EXPECT_EQ(huge.submit(), -EMSGSIZE);

	/* The pipe's type is not trusted: the endpoint's descriptor decides. */
	test_urb typed(d.udev, usb_rcvintpipe(d.udev, 2), 64);
	KT_EXPECT_EQ(typed.submit(), 0);
	KT_EXPECT_TRUE(typed.wait());
	KT_EXPECT_EQ(typed.d.status, 0);

	/* Twice without waiting: refused, and the warning comes once per boot. */
	r.c.hold = true;
	u64 mark = ring_mark();
	test_urb twice(d.udev, usb_rcvbulkpipe(d.udev, 2), 64);
	KT_EXPECT_EQ(twice.submit(), 0);
	KT_EXPECT_EQ(twice.submit(), -EBUSY);
	KT_EXPECT_EQ(twice.submit(), -EBUSY);
	KT_EXPECT_EQ(logged_times(mark, "submitted while active"), 1);

	/* A device not yet past the unauthenticated state takes nothing. */
	usb_set_device_state(d.udev, USB_STATE_POWERED);
	test_urb early(d.udev, usb_rcvctrlpipe(d.udev, 0), 2);
	KT_EXPECT_EQ(early.submit(), -ENODEV);
}

KTEST(usb_urb, direction_and_framework_flags)
{
	rig r;
	dev d(r, 1, USB_SPEED_HIGH);
	r.c.hold = true;
	/* IN with a data stage; an IN request without data is sent OUT. */
	test_urb in(d.udev, usb_rcvctrlpipe(d.udev, 0), 2);
	in.u->transfer_flags = URB_DMA_MAP_SG | URB_SETUP_MAP_LOCAL;
	KT_ASSERT_EQ(in.submit(), 0);
	KT_EXPECT_EQ(r.c.log[0].flags & 0x007f0200u,
		     URB_DIR_IN | URB_DMA_MAP_SINGLE | URB_SETUP_MAP_SINGLE);
	test_urb nodata(d.udev, usb_rcvctrlpipe(d.udev, 0), 0);
	KT_ASSERT_EQ(nodata.submit(), 0);
	KT_EXPECT_EQ(r.c.log[1].flags & URB_DIR_IN, 0u);
	r.release();
	/* The framework's flags are gone again after the give-back. */
	KT_EXPECT_EQ(in.u->transfer_flags & 0x007f0000u, 0u);
}

KTEST(usb_urb, periodic_intervals)
{
	struct {
		usb_device_speed speed;
		u8 type;
		u16 maxp;
		int interval;
		int packets;
		unsigned packet_len;
		int result;
		int interval_after;
	} const cases[] = {
		{ USB_SPEED_FULL, USB_ENDPOINT_XFER_INT, 8, 200, 0, 0, 0, 128 },
		{ USB_SPEED_FULL, USB_ENDPOINT_XFER_INT, 8, 256, 0, 0, -EINVAL, 256 },
		{ USB_SPEED_FULL, USB_ENDPOINT_XFER_INT, 8, 0, 0, 0, -EINVAL, 0 },
		{ USB_SPEED_FULL, USB_ENDPOINT_XFER_INT, 8, 10, 0, 0, 0, 8 },
		{ USB_SPEED_FULL, USB_ENDPOINT_XFER_ISOC, 1023, 2000, 1, 1023, 0, 1024 },
		{ USB_SPEED_LOW, USB_ENDPOINT_XFER_INT, 8, 255, 0, 0, 0, 128 },
		{ USB_SPEED_HIGH, USB_ENDPOINT_XFER_ISOC, 1024, 10000, 1, 1024, 0, 8192 },
		{ USB_SPEED_HIGH, USB_ENDPOINT_XFER_ISOC, 1024, 6, 1, 1024, 0, 4 },
		{ USB_SPEED_HIGH, USB_ENDPOINT_XFER_ISOC, 1024, 1, 0, 0, -EINVAL, 1 },
		{ USB_SPEED_HIGH, USB_ENDPOINT_XFER_ISOC, 1024, 1, 1, 1025, -EMSGSIZE, 1 },
		/* two extra transactions a microframe: 3 x 1024 bytes a packet */
		{ USB_SPEED_HIGH, USB_ENDPOINT_XFER_ISOC, 0x1400, 1, 1, 3072, 0, 1 },
		{ USB_SPEED_HIGH, USB_ENDPOINT_XFER_ISOC, 0x1400, 1, 1, 3073, -EMSGSIZE, 1 },
		{ USB_SPEED_HIGH, USB_ENDPOINT_XFER_INT, 64, 9000, 0, 0, 0, 8192 },
		{ USB_SPEED_SUPER, USB_ENDPOINT_XFER_INT, 64, 40000, 0, 0, -EINVAL, 40000 },
		{ USB_SPEED_WIRELESS, USB_ENDPOINT_XFER_INT, 64, 5, 0, 0, -EINVAL, 5 },
		{ USB_SPEED_WIRELESS, USB_ENDPOINT_XFER_INT, 64, 7, 0, 0, 0, 7 },
		{ USB_SPEED_UNKNOWN, USB_ENDPOINT_XFER_INT, 64, 8, 0, 0, -EINVAL, 8 },
	};
	rig r;
	r.c.hold = true;
	for (auto &c : cases) {
		dev d(r, 1, c.speed);
		d.ep(0x81, c.type, c.maxp);
		unsigned pipe = c.type == USB_ENDPOINT_XFER_INT ? usb_rcvintpipe(d.udev, 1) : usb_rcvisocpipe(d.udev, 1);
		test_urb t(d.udev, pipe, c.packet_len, c.packets);
		t.u->interval = c.interval;
		for (int i = 0; i < c.packets; i++)
			t.u->iso_frame_desc[i] = { 0, c.packet_len, 7, 7 };
		int res = t.submit();
		KT_EXPECT_EQ(res, c.result);
		KT_EXPECT_EQ(t.u->interval, c.interval_after);
		if (res == 0 && c.packets)
			KT_EXPECT_EQ(t.u->iso_frame_desc[0].status, -EXDEV);
		r.release();
	}
}

KTEST(usb_urb, kill_unlink_and_completion_status)
{
	rig r;
	dev d(r, 1, USB_SPEED_HIGH);
	d.ep(0x81, USB_ENDPOINT_XFER_BULK, 512);
	r.c.hold = true;

	/* Idle: kill returns at once, unlink finds nothing. */
	test_urb idle(d.udev, usb_rcvbulkpipe(d.udev, 1), 64);
	usb_kill_urb(idle.u);
	KT_EXPECT_EQ(idle.d.calls, 0);
	KT_EXPECT_EQ(usb_unlink_urb(idle.u), -EIDRM);

	/* Killed while queued: the completion ran with -ENOENT and its resubmission failed. */
	test_urb k(d.udev, usb_rcvbulkpipe(d.udev, 1), 64);
	k.d.do_resubmit = true;
	KT_ASSERT_EQ(k.submit(), 0);
	usb_kill_urb(k.u);
	KT_EXPECT_EQ(k.d.calls, 1);
	KT_EXPECT_EQ(k.d.status, -ENOENT);
	KT_EXPECT_EQ(k.d.resubmit, -EPERM);
	k.d.do_resubmit = false;
	KT_EXPECT_EQ(k.submit(), 0); /* the reject count is down again */

	/* Unlink: in progress, then busy; the completion reports -ECONNRESET whatever the device said. */
	test_urb u(d.udev, usb_rcvbulkpipe(d.udev, 1), 64);
	KT_ASSERT_EQ(u.submit(), 0);
	r.c.answer = [](controller *, urb *) { return -EPROTO; };
	unsigned long flags = local_irq_save();
	urb *held = r.c.held[r.c.nheld - 1];
	r.c.nheld--; /* the controller keeps it while the unlink is pending */
	local_irq_restore(flags);
	KT_EXPECT_EQ(usb_unlink_urb(u.u), -EINPROGRESS);
	KT_EXPECT_EQ(usb_unlink_urb(u.u), -EBUSY);
	give_back(&r.c, held, -EPROTO);
	KT_EXPECT_EQ(u.d.status, -ECONNRESET);
	KT_EXPECT_EQ(usb_unlink_urb(u.u), -EIDRM);
	r.c.answer = nullptr;
}

KTEST(usb_urb, short_transfers)
{
	rig r;
	dev d(r, 1, USB_SPEED_HIGH);
	d.ep(0x81, USB_ENDPOINT_XFER_BULK, 512);
	r.c.answer = [](controller *, urb *u) {
		u->actual_length = 10;
		return 0;
	};
	test_urb strict(d.udev, usb_rcvbulkpipe(d.udev, 1), 64);
	strict.u->transfer_flags = URB_SHORT_NOT_OK;
	KT_ASSERT_EQ(strict.submit(), 0);
	KT_ASSERT_TRUE(strict.wait());
	KT_EXPECT_EQ(strict.d.status, -EREMOTEIO);
	KT_EXPECT_EQ(strict.d.actual, 10u);
	test_urb lax(d.udev, usb_rcvbulkpipe(d.udev, 1), 64);
	KT_ASSERT_EQ(lax.submit(), 0);
	KT_ASSERT_TRUE(lax.wait());
	KT_EXPECT_EQ(lax.d.status, 0);
}

KTEST(usb_urb, poison_and_anchors)
{
	rig r;
	dev d(r, 1, USB_SPEED_HIGH);
	d.ep(0x81, USB_ENDPOINT_XFER_BULK, 512);
	r.c.hold = true;

	/* Without a device nothing is raised: later submissions still go. */
	test_urb p(d.udev, usb_rcvbulkpipe(d.udev, 1), 64);
	p.u->dev = nullptr;
	usb_poison_urb(p.u);
	p.u->dev = d.udev;
	KT_EXPECT_EQ(p.submit(), 0);
	usb_poison_urb(p.u);
	KT_EXPECT_EQ(p.d.status, -ENOENT);
	KT_EXPECT_EQ(p.submit(), -EPERM);
	usb_unpoison_urb(p.u);
	KT_EXPECT_EQ(p.submit(), 0);
	usb_kill_urb(p.u);

	usb_anchor anchor;
	init_usb_anchor(&anchor);
	KT_EXPECT_EQ(usb_wait_anchor_empty_timeout(&anchor, 300), int(msecs_to_jiffies(300)));

	/* Kill newest first; completions that resubmit are killed too. */
	test_urb a(d.udev, usb_rcvbulkpipe(d.udev, 1), 64), b(d.udev, usb_rcvbulkpipe(d.udev, 1), 64);
	usb_anchor_urb(a.u, &anchor);
	usb_anchor_urb(b.u, &anchor);
	KT_EXPECT_TRUE(usb_get_from_anchor(&anchor) == a.u); /* the oldest */
	usb_free_urb(a.u);
	usb_anchor_urb(a.u, &anchor);
	KT_ASSERT_EQ(a.submit(), 0);
	KT_ASSERT_EQ(b.submit(), 0);
	unsigned long t0 = jiffies;
	KT_EXPECT_EQ(usb_wait_anchor_empty_timeout(&anchor, 20), 0);
	KT_EXPECT_GE(jiffies - t0, 20ul);
	a.d.do_resubmit = b.d.do_resubmit = true;
	usb_kill_anchored_urbs(&anchor);
	KT_EXPECT_TRUE(usb_anchor_empty(&anchor));
	KT_EXPECT_EQ(a.d.status, -ENOENT);
	KT_EXPECT_EQ(a.d.resubmit, -EPERM);
	KT_EXPECT_TRUE(a.u->anchor == nullptr);
	a.d.do_resubmit = b.d.do_resubmit = false;

	/* A poisoned anchor refuses what is anchored to it later, until unpoisoned. */
	usb_poison_anchored_urbs(&anchor);
	usb_anchor_urb(a.u, &anchor);
	KT_EXPECT_EQ(a.submit(), -EPERM);
	usb_unpoison_anchored_urbs(&anchor);
	KT_EXPECT_EQ(a.submit(), 0);
	usb_unlink_anchored_urbs(&anchor); /* unlinks without waiting and empties the anchor */
	KT_EXPECT_TRUE(usb_anchor_empty(&anchor));
	KT_EXPECT_EQ(a.d.status, -ECONNRESET);

	usb_anchor_urb(b.u, &anchor);
	usb_scuttle_anchored_urbs(&anchor);
	KT_EXPECT_TRUE(usb_anchor_empty(&anchor) && b.u->anchor == nullptr);
	KT_EXPECT_EQ(b.u->kref, 1);
}

KTEST(usb_urb, idle_anchored_urbs_leave_the_anchor)
{
	rig r;
	dev d(r, 1, USB_SPEED_HIGH);
	d.ep(0x81, USB_ENDPOINT_XFER_BULK, 512);
	r.c.hold = true;
	usb_anchor anchor;
	init_usb_anchor(&anchor);

	/* Never submitted, refused at submission, and one in flight. */
	test_urb never(d.udev, usb_rcvbulkpipe(d.udev, 1), 64), refused(d.udev, usb_rcvbulkpipe(d.udev, 1), 64),
		live(d.udev, usb_rcvbulkpipe(d.udev, 1), 64);
	usb_block_urb(refused.u);
	KT_EXPECT_EQ(refused.submit(), -EPERM);
	usb_unpoison_urb(refused.u);
	usb_anchor_urb(never.u, &anchor);
	usb_anchor_urb(refused.u, &anchor);
	usb_anchor_urb(live.u, &anchor);
	KT_ASSERT_EQ(live.submit(), 0);
	usb_kill_anchored_urbs(&anchor);
	KT_EXPECT_TRUE(usb_anchor_empty(&anchor));
	KT_EXPECT_EQ(live.d.status, -ENOENT);
	KT_EXPECT_TRUE(never.u->anchor == nullptr && refused.u->anchor == nullptr);
	KT_EXPECT_EQ(never.u->kref, 1);
	KT_EXPECT_EQ(refused.u->kref, 1);

	/* Poisoned while idle: off the anchor, and refused until unpoisoned. */
	usb_anchor_urb(refused.u, &anchor);
	usb_poison_anchored_urbs(&anchor);
	KT_EXPECT_TRUE(usb_anchor_empty(&anchor));
	KT_EXPECT_EQ(refused.u->kref, 1);
	KT_EXPECT_EQ(refused.submit(), -EPERM);
	usb_unpoison_urb(refused.u);
	KT_EXPECT_EQ(refused.submit(), 0);
}

KTEST(usb_urb, disabled_endpoint_stops_resubmitting_urbs)
{
	rig r;
	dev d(r, 1, USB_SPEED_HIGH);
	usb_host_endpoint *ep = d.ep(0x81, USB_ENDPOINT_XFER_INT, 64, 1);
	test_urb t(d.udev, usb_rcvintpipe(d.udev, 1), 8);
	t.u->interval = 1;
	t.d.do_resubmit = true;
	KT_ASSERT_EQ(t.submit(), 0);
	/* Three rounds, each a millisecond on an idle host: a loaded one runs late, never fewer. */
	for (int i = 0; i < 1000 && t.d.calls < 3; i++)
		msleep(1);
	KT_EXPECT_GE(t.d.calls, 3);
	usb_disable_endpoint(d.udev, 0x81, true);
	KT_EXPECT_TRUE(list_empty(&ep->urb_list));
	KT_EXPECT_EQ(t.d.resubmit, -ENOENT);
	int calls = t.d.calls;
	msleep(20);
	KT_EXPECT_EQ(t.d.calls, calls);
}
