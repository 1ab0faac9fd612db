#include <qarno/ktest.h>
#include "tests/ktest/irqs_on.h"
#include "usb_fixture.h"

using namespace usbt;

namespace {

int get_descriptor(usb_device *rh, u16 value, void *buf, u16 len)
{
	return usb_control_msg(rh, usb_rcvctrlpipe(rh, 0), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN, value, 0, buf, len, 1000);
}

int request(usb_device *rh, u8 type, u8 req, u16 value, u16 index, void *buf, u16 len)
{
	unsigned pipe = (type & USB_DIR_IN) ? usb_rcvctrlpipe(rh, 0) : usb_sndctrlpipe(rh, 0);
	return usb_control_msg(rh, pipe, req, type, value, index, buf, len, 1000);
}

/* The root hub's status endpoint, enabled as its configuration would. */
struct status_ep {
	usb_host_endpoint ep = {};
	explicit status_ep(usb_device *rh)
	{
		ep.desc.bLength = USB_DT_ENDPOINT_SIZE;
		ep.desc.bDescriptorType = USB_DT_ENDPOINT;
		ep.desc.bEndpointAddress = 0x81;
		ep.desc.bmAttributes = USB_ENDPOINT_XFER_INT;
		ep.desc.wMaxPacketSize.set(4);
		ep.desc.bInterval = 12;
		INIT_LIST_HEAD(&ep.urb_list);
		usb_enable_endpoint(rh, &ep, false);
		usb_set_device_state(rh, USB_STATE_CONFIGURED);
	}
};

} // namespace

KTEST(usb_roothub, device_descriptors_by_speed)
{
	/* Vendor 0x0000 (not registered), release 3.9 as bcdDevice 0x0309. */
	const u8 usb2[18] = { 0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x00, 0x40, 0x00, 0x00, 0x02, 0x00, 0x09, 0x03, 0x03, 0x02, 0x01, 0x01 };
	const u8 usb11[18] = { 0x12, 0x01, 0x10, 0x01, 0x09, 0x00, 0x00, 0x40, 0x00, 0x00, 0x01, 0x00, 0x09, 0x03, 0x03, 0x02, 0x01, 0x01 };
	const u8 usb3[18] = { 0x12, 0x01, 0x00, 0x03, 0x09, 0x00, 0x03, 0x09, 0x00, 0x00, 0x03, 0x00, 0x09, 0x03, 0x03, 0x02, 0x01, 0x01 };
	u8 buf[64];
	{
		rig r;
		KT_EXPECT_EQ(get_descriptor(r.root(), 0x0100, buf, 64), 18);
		KT_EXPECT_MEMEQ(buf, usb2, 18);
		/* Registration read the same into the record. */
		KT_EXPECT_MEMEQ(&r.root()->descriptor, usb2, 18);
		memset(buf, 0xee, sizeof(buf));
		KT_EXPECT_EQ(get_descriptor(r.root(), 0x0100, buf, 8), 8);
		KT_EXPECT_MEMEQ(buf, usb2, 8);
		KT_EXPECT_EQ(buf[8], 0xee);

		/* An integrated transaction translator shows in the protocol, once it is in the answer. */
		r.hcd()->has_tt = 1;
		KT_EXPECT_EQ(get_descriptor(r.root(), 0x0100, buf, 7), 7);
		KT_EXPECT_EQ(buf[6], 1);
		memset(buf, 0xee, sizeof(buf));
		KT_EXPECT_EQ(get_descriptor(r.root(), 0x0100, buf, 6), 6);
		KT_EXPECT_EQ(buf[6], 0xee);
	}
	{
		rig r(HCD_MEMORY | HCD_USB11);
		KT_EXPECT_EQ(get_descriptor(r.root(), 0x0100, buf, 64), 18);
		KT_EXPECT_MEMEQ(buf, usb11, 18);
		KT_EXPECT_EQ(int(r.root()->speed), int(USB_SPEED_FULL));
	}
	{
		rig r(HCD_MEMORY | HCD_USB3);
		KT_ASSERT_EQ(r.add_result, 0);
		KT_EXPECT_EQ(get_descriptor(r.root(), 0x0100, buf, 64), 18);
		KT_EXPECT_MEMEQ(buf, usb3, 18);
		KT_EXPECT_EQ(int(r.root()->speed), int(USB_SPEED_SUPER));
		/* The BOS set is the driver's to answer; registration read it. */
		KT_EXPECT_EQ(get_descriptor(r.root(), 0x0f00, buf, 5), 5);
		KT_EXPECT_EQ(r.c.last_typeReq, 0x8006);
		KT_EXPECT_EQ(r.c.last_wValue, 0x0f00);
		KT_EXPECT_EQ(buf[1], USB_DT_BOS);
		KT_EXPECT_NOT_NULL(r.root()->bos);
	}
}

KTEST(usb_roothub, configuration_descriptors)
{
	const u8 hs[25] = { 0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xe0, 0x00, 0x09, 0x04, 0x00, 0x00,
			    0x01, 0x09, 0x00, 0x00, 0x00, 0x07, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0c };
	const u8 fs_endpoint[7] = { 0x07, 0x05, 0x81, 0x03, 0x02, 0x00, 0xff };
	const u8 ss_companion[6] = { 0x06, 0x30, 0x00, 0x00, 0x02, 0x00 };
	u8 buf[64];
	{
		rig r;
		/* The root hub can wake the system: remote wake-up is set in the copy. */
		KT_EXPECT_EQ(get_descriptor(r.root(), 0x0200, buf, 64), 25);
		KT_EXPECT_MEMEQ(buf, hs, 25);
		KT_EXPECT_EQ(get_descriptor(r.root(), 0x0200, buf, 9), 9);
		KT_EXPECT_EQ(buf[7], 0xe0);
		device_set_wakeup_capable(&r.root()->dev, false);
		KT_EXPECT_EQ(get_descriptor(r.root(), 0x0200, buf, 9), 9);
		KT_EXPECT_EQ(buf[7], 0xc0);
	}
	{
		rig r(HCD_MEMORY | HCD_USB11);
		KT_EXPECT_EQ(get_descriptor(r.root(), 0x0200, buf, 64), 25);
		KT_EXPECT_MEMEQ(buf + 18, fs_endpoint, 7);
	}
	{
		rig r(HCD_MEMORY | HCD_USB3);
		KT_EXPECT_EQ(get_descriptor(r.root(), 0x0200, buf, 64), 31);
		KT_EXPECT_EQ(buf[2], 31);
		KT_EXPECT_MEMEQ(buf + 25, ss_companion, 6);
	}
}

KTEST(usb_roothub, strings)
{
	rig r(HCD_MEMORY | HCD_USB11, true, "ohci_hcd");
	u8 buf[256];
	KT_EXPECT_EQ(get_descriptor(r.root(), 0x0300, buf, 255), 4);
	const u8 langs[4] = { 0x04, 0x03, 0x09, 0x04 };
	KT_EXPECT_MEMEQ(buf, langs, 4);

	/* The manufacturer: system, release and driver, one blank apart, in UTF-16LE. */
	const char manufacturer[] = "\x2a\x03Q\0a\0r\0n\0o\0 \0" "3\0.\0" "9\0.\0" "6\0 \0o\0h\0c\0i\0_\0h\0c\0d\0";
	KT_EXPECT_EQ(get_descriptor(r.root(), 0x0303, buf, 255), 42);
	KT_EXPECT_MEMEQ(buf, manufacturer, 42);
	/* An odd length ends after a low byte. */
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(get_descriptor(r.root(), 0x0303, buf, 5), 5);
	KT_EXPECT_MEMEQ(buf, manufacturer, 5);
	KT_EXPECT_EQ(buf[5], 0xee);
	KT_EXPECT_EQ(get_descriptor(r.root(), 0x0304, buf, 255), -EPIPE);

	/* The same strings through the string reader, as UTF-8. */
	char text[128];
	KT_EXPECT_EQ(usb_string(r.root(), 3, text, sizeof(text)), 20);
	KT_EXPECT_STREQ(text, "Qarno 3.9.6 ohci_hcd");
	KT_EXPECT_EQ(usb_string(r.root(), 2, text, sizeof(text)), 24);
	KT_EXPECT_STREQ(text, "Test USB Host Controller");
	usb_string(r.root(), 1, text, sizeof(text));
	KT_EXPECT_STREQ(text, dev_name(&r.c.pdev->dev));
}

KTEST(usb_roothub, standard_requests)
{
	rig r;
	usb_device *rh = r.root();
	u8 buf[8];
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(request(rh, 0x80, USB_REQ_GET_STATUS, 0, 0, buf, 2), 2);
	KT_EXPECT_EQ(buf[0], 1);
	KT_EXPECT_EQ(buf[1], 0);
	KT_EXPECT_EQ(request(rh, 0x00, USB_REQ_SET_FEATURE, USB_DEVICE_REMOTE_WAKEUP, 0, nullptr, 0), 0);
	KT_EXPECT_EQ(request(rh, 0x80, USB_REQ_GET_STATUS, 0, 0, buf, 2), 2);
	KT_EXPECT_EQ(buf[0], 3);
	KT_EXPECT_EQ(request(rh, 0x00, USB_REQ_CLEAR_FEATURE, USB_DEVICE_REMOTE_WAKEUP, 0, nullptr, 0), 0);
	KT_EXPECT_EQ(request(rh, 0x80, USB_REQ_GET_STATUS, 0, 0, buf, 2), 2);
	KT_EXPECT_EQ(buf[0], 1);
	KT_EXPECT_EQ(request(rh, 0x00, USB_REQ_CLEAR_FEATURE, 2, 0, nullptr, 0), -EPIPE);
	KT_EXPECT_EQ(request(rh, 0x80, USB_REQ_GET_CONFIGURATION, 0, 0, buf, 1), 1);
	KT_EXPECT_EQ(buf[0], 1);
	KT_EXPECT_EQ(request(rh, 0x00, USB_REQ_SET_CONFIGURATION, 1, 0, nullptr, 0), 0);
	KT_EXPECT_EQ(request(rh, 0x80, USB_REQ_GET_INTERFACE, 0, 0, buf, 1), 1);
	KT_EXPECT_EQ(buf[0], 0);
	KT_EXPECT_EQ(request(rh, 0x81, USB_REQ_GET_STATUS, 0, 0, buf, 2), 2);
	KT_EXPECT_EQ(buf[0] | buf[1], 0);
	KT_EXPECT_EQ(request(rh, 0x00, USB_REQ_SET_ADDRESS, 5, 0, nullptr, 0), 0);
	KT_EXPECT_EQ(request(rh, 0x80, USB_REQ_GET_DESCRIPTOR, 0x0600, 0, buf, 8), -EPIPE);

	/* More asked than the buffer holds: a stall and no data. */
	test_urb big(rh, usb_rcvctrlpipe(rh, 0), 8);
	big.setup.bRequest = USB_REQ_GET_DESCRIPTOR;
	big.setup.wValue.set(0x0100);
	big.setup.wLength.set(18);
	KT_ASSERT_EQ(big.submit(), 0);
	KT_EXPECT_EQ(big.d.calls, 1); /* answered before submission returned */
	KT_EXPECT_EQ(big.d.status, -EPIPE);
	KT_EXPECT_EQ(big.d.actual, 0u);
	KT_EXPECT_EQ(big.buf[0], 0);
}

KTEST(usb_roothub, hub_requests_go_to_the_driver)
{
	rig r;
	usb_device *rh = r.root();
	u8 buf[16];
	struct {
		u8 type, req;
		u16 value, index, length;
		int answer, result;
	} const cases[] = {
		{ 0xa3, 0, 0, 1, 4, 0, 4 },       /* GetPortStatus: 4 bytes */
		{ 0xa0, 0, 0, 0, 4, 0, 4 },       /* GetHubStatus */
		{ 0xa0, 6, 0x2900, 0, 15, 0, 15 }, /* GetHubDescriptor */
		{ 0xa0, 6, 0x2900, 0, 9, 0, 9 },   /* cut to what was asked */
		{ 0x23, 3, 4, 1, 0, 0, 0 },       /* SetPortFeature(reset) */
		{ 0xa3, 0, 0, 9, 4, -EPIPE, -EPIPE },
		{ 0xc0, 0x42, 1, 2, 8, 3, 3 },     /* a vendor request: the driver's count */
	};
	for (auto &c : cases) {
		r.c.hub_answer = c.answer;
		memset(buf, 0, sizeof(buf));
		KT_EXPECT_EQ(request(rh, c.type, c.req, c.value, c.index, buf, c.length), c.result);
		KT_EXPECT_EQ(r.c.last_typeReq, u16(c.type << 8 | c.req));
		KT_EXPECT_EQ(r.c.last_wIndex, c.index);
		KT_EXPECT_EQ(r.c.last_wLength, c.length);
		if (c.result > 0)
			KT_EXPECT_EQ(buf[c.result - 1], u8(0xa0 + c.result - 1));
	}
}

/* A descriptor shorter than the 15 bytes handed out: the rest of the answer is zeros, not earlier answers. */
KTEST(usb_roothub, hub_answer_bytes_the_driver_left_are_zero)
{
	rig r;
	usb_device *rh = r.root();
	u8 buf[15];
	r.c.hub_answer = 0;
	KT_ASSERT_EQ(request(rh, 0xa0, 6, 0x2900, 0, buf, 15), 15);
	r.c.rh_control = [](controller *, u16, u16, u16, char *b, u16) {
		const char desc[9] = { 9, 0x29, 2, 0x09, 0, 10, 0, 0, char(0xff) };
		memcpy(b, desc, sizeof(desc));
		return 0;
	};
	memset(buf, 0x55, sizeof(buf));
	KT_ASSERT_EQ(request(rh, 0xa0, 6, 0x2900, 0, buf, 15), 15);
	KT_EXPECT_EQ(buf[8], 0xff);
	for (int i = 9; i < 15; i++)
		KT_EXPECT_EQ(buf[i], 0);
	r.c.rh_control = nullptr;
}

KTEST(usb_roothub, status_urb_on_the_quarter_second)
{
	rig r;
	status_ep ep(r.root());
	r.root()->maxchild = 8; /* two bytes of change bits */
	test_urb t(r.root(), usb_rcvintpipe(r.root(), 1), 1);
	t.u->interval = 2048;
	KT_EXPECT_EQ(t.submit(), -EINVAL);
	t.u->transfer_buffer_length = 2;
	KT_ASSERT_EQ(t.submit(), 0);
	KT_EXPECT_TRUE(timer_pending(&r.hcd()->rh_timer));
	KT_EXPECT_EQ(r.hcd()->rh_timer.expires % 250, 0ul);
	test_urb second(r.root(), usb_rcvintpipe(r.root(), 1), 2);
	second.u->interval = 2048;
	KT_EXPECT_EQ(second.submit(), -EINVAL);

	/* Nothing changed: polled again at the next multiple of 250 jiffies, until something did. */
	msleep(300);
	KT_EXPECT_EQ(t.d.calls, 0);
	r.c.change[0] = 0x02;
	r.c.change[1] = 0x01;
	r.c.change_len = 2;
	msleep(260);
	KT_ASSERT_EQ(t.d.calls, 1);
	KT_EXPECT_LT(t.d.at % 250, 20ul); /* the emulator's ticks may come late */
	KT_EXPECT_EQ(t.d.status, 0);
	KT_EXPECT_EQ(t.d.actual, 2u);
	KT_EXPECT_EQ(t.buf[0], 0x02);
	KT_EXPECT_EQ(t.buf[1], 0x01);

	/* Unlinked while queued: given back with the unlink status. */
	KT_ASSERT_EQ(t.submit(), 0);
	KT_EXPECT_EQ(usb_unlink_urb(t.u), -EINPROGRESS);
	KT_EXPECT_EQ(t.d.calls, 2);
	KT_EXPECT_EQ(t.d.status, -ECONNRESET);
	KT_EXPECT_TRUE(r.hcd()->status_urb == nullptr);
}

KTEST(usb_roothub, a_change_seen_without_an_urb_waits_for_the_next)
{
	rig r;
	status_ep ep(r.root());
	r.hcd()->uses_new_polling = 1;
	r.c.change[0] = 0x04;
	r.c.change_len = 1;
	usb_hcd_poll_rh_status(r.hcd());
	KT_EXPECT_TRUE(HCD_POLL_PENDING(r.hcd()));

	test_urb t(r.root(), usb_rcvintpipe(r.root(), 1), 1);
	t.u->interval = 2048;
	unsigned long t0 = jiffies;
	r.c.change[0] = 0x04;
	r.c.change_len = 1;
	KT_ASSERT_EQ(t.submit(), 0);
	KT_ASSERT_TRUE(t.wait());
	/* Answered at submission, not at the next quarter-second poll (late ticks allowed). */
	KT_EXPECT_LT(t.d.at - t0, (unsigned long)HZ / 4);
	KT_EXPECT_EQ(t.buf[0], 0x04);
	KT_EXPECT_FALSE(HCD_POLL_PENDING(r.hcd()));
}

/* Control answers and status changes are given back with the root-hub lock (the interrupt mask) released. */
KTEST(usb_roothub, give_backs_run_outside_the_lock)
{
	kt_irqs_on on;
	rig r;
	static int masked;
	auto note = [](urb *u) {
		masked += irqs_disabled();
		record_done(u);
	};
	test_urb ctrl(r.root(), usb_rcvctrlpipe(r.root(), 0), 2);
	ctrl.u->complete = note;
	masked = 0;
	KT_ASSERT_EQ(ctrl.submit(), 0);
	KT_EXPECT_EQ(ctrl.d.calls, 1);
	KT_EXPECT_EQ(ctrl.d.status, 0);

	status_ep ep(r.root());
	r.hcd()->uses_new_polling = 1;
	test_urb t(r.root(), usb_rcvintpipe(r.root(), 1), 1);
	t.u->interval = 2048;
	t.u->complete = note;
	KT_ASSERT_EQ(t.submit(), 0);
	r.c.change[0] = 0x02;
	r.c.change_len = 1;
	usb_hcd_poll_rh_status(r.hcd());
	KT_EXPECT_EQ(t.d.calls, 1);
	KT_EXPECT_EQ(masked, 0);

	/* A status URB unlinked while queued. */
	KT_ASSERT_EQ(t.submit(), 0);
	KT_EXPECT_EQ(usb_unlink_urb(t.u), -EINPROGRESS);
	KT_EXPECT_EQ(t.d.calls, 2);
	KT_EXPECT_EQ(t.d.status, -ECONNRESET);
	KT_EXPECT_EQ(masked, 0);
}
