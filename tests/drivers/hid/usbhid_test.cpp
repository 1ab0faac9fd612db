/*
 * The USB HID transport on the tests' USB controller: modelled HID
 * devices enumerate, bind "usbhid" and move reports both ways; the quirk
 * lookup; hiddev's node and requests, a feature report sent and fetched
 * through it; the USB major's minors.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/hiddev.h>
#include <qarno/kdev_t.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/stat.h>
#include <qarno/syscalls.h>
#include <qarno/usb/usbhid.h>
#include "drivers/usb/core/usb.h"
#include "tests/drivers/input_recorder.h"
#include "tests/drivers/usb/core/device_model.h"
#include "tests/ktest/log_text.h"
#include "hid_fixture.h"

using namespace usbt;

namespace {

/* A vendor application of one feature and one input report of two 8-bit values each, ids 1 and 2. */
constexpr u8 vendor_rdesc[] = {
	0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08, 0x95, 0x02,
	0x85, 0x01, 0x09, 0x02, 0x09, 0x03, 0x81, 0x02, 0x85, 0x02, 0x09, 0x04, 0x09, 0x05, 0x81, 0x02,
	0x85, 0x03, 0x09, 0x06, 0x09, 0x07, 0xb1, 0x02, 0xc0,
};

/* One HID interface (subclass, protocol) with its class descriptor, an interrupt IN endpoint and maybe an OUT one. */
struct hid_config {
	u8 bytes[41];
	hid_config(u8 sub, u8 proto, unsigned rsize, bool out = false)
		: bytes{ 9,	  2, u8(out ? 41 : 34), 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, u8(out ? 2 : 1), 3, sub, proto, 0, 9,
			 0x21,	  0x11, 0x01, 0, 1, 0x22, u8(rsize), u8(rsize >> 8), 7, 5, 0x81, 3, 8, 0, 10,
			 7,	  5, 0x02, 3, 8, 0, 10 }
	{
	}
};

const u8 *model_rdesc;
unsigned model_rsize;
/* When set, the bytes Get_Report of the vendor device's feature report 3 answers. */
const u8 *feature_answer;

/* The model, with the class requests: the report descriptor, and Get_Report answered with zeros. */
int hid_answer(controller *c, urb *u)
{
	if (usb_pipeint(u->pipe) && usb_pipein(u->pipe))
		return PENDING;
	if (!usb_pipecontrol(u->pipe))
		return model_answer(c, u);
	auto *s = reinterpret_cast<usb_ctrlrequest *>(u->setup_packet);
	if (s->bRequestType == 0x81 && s->bRequest == USB_REQ_GET_DESCRIPTOR && s->wValue.get() == 0x2200) {
		unsigned n = min(model_rsize, u->transfer_buffer_length);
		memcpy(u->transfer_buffer, model_rdesc, n);
		u->actual_length = n;
		return 0;
	}
	if (s->bRequestType == 0xa1 || s->bRequestType == 0x21) {
		if (s->bRequestType == 0xa1)
			memset(u->transfer_buffer, 0, u->transfer_buffer_length);
		if (s->bRequestType == 0xa1 && s->wValue.get() == 0x0303 && feature_answer)
			memcpy(u->transfer_buffer, feature_answer, 3);
		u->actual_length = u->transfer_buffer_length;
		return 0;
	}
	return model_answer(c, u);
}

/* The class requests logged, as "type/request/value" after a space each. */
const char *class_requests(controller &c)
{
	static char text[256];
	text[0] = 0;
	for (int i = 0; i < c.nlog; i++) {
		const usb_ctrlrequest &s = c.log[i].setup;
		if (usb_pipecontrol(c.log[i].pipe) && (s.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS)
			snprintf(text + strlen(text), sizeof(text) - strlen(text), " %02x/%u/%04x", s.bRequestType,
				 s.bRequest, s.wValue.get());
	}
	return text;
}

struct hid_model {
	rig r;
	model m = {};
	hid_config cfg;
	modelled *md;
	int err;

	hid_model(u8 sub, u8 proto, const u8 *rdesc, unsigned rsize, u16 vendor, u16 product, bool out = false)
		: cfg(sub, proto, rsize, out)
	{
		model_rdesc = rdesc;
		model_rsize = rsize;
		m.desc = device_descriptor(vendor, product);
		m.configs[0] = cfg.bytes;
		md = new (kmalloc(sizeof(modelled), GFP_KERNEL)) modelled(r, m, USB_SPEED_FULL);
		r.c.answer = hid_answer;
		err = usb_new_device(md->udev());
		md->added = err == 0;
	}
	~hid_model()
	{
		if (md->added)
			usb_remove_ep_devs(&md->udev()->ep0);
		md->~modelled();
		kfree(md);
	}
	hid_model(const hid_model &) = delete;

	usb_interface *intf() { return usb_ifnum_to_if(md->udev(), 0); }
	hid_device *hid() { return static_cast<hid_device *>(usb_get_intfdata(intf())); }

	/* Gives back the interrupt-IN URB, once held, with a report or a status. */
	bool report(const u8 *data, unsigned len, int status = 0) { return in_held() && give_back_held(data, len, status); }
	/* Waits for the interrupt-IN URB to be held: a resubmission is answered at the controller's next tick. */
	bool in_held()
	{
		for (int tries = 0; tries < 50; tries++) {
			{
				guard<irqsave> g;
				for (int i = 0; i < r.c.nheld; i++) {
					if (usb_pipeint(r.c.held[i]->pipe))
						return true;
				}
			}
			msleep(1);
		}
		return false;
	}
	bool give_back_held(const u8 *data, unsigned len, int status)
	{
		guard<irqsave> g;
		for (int i = 0; i < r.c.nheld; i++) {
			urb *u = r.c.held[i];
			if (!usb_pipeint(u->pipe))
				continue;
			memmove(r.c.held + i, r.c.held + i + 1, (--r.c.nheld - i) * sizeof(r.c.held[0]));
			if (data)
				memcpy(u->transfer_buffer, data, len);
			u->actual_length = len;
			usb_hcd_unlink_urb_from_ep(r.c.hcd, u);
			usb_hcd_giveback_urb(r.c.hcd, u, status);
			return true;
		}
		return false;
	}
};

long node_ioctl(file *f, unsigned cmd, const void *arg)
{
	return f->f_op->unlocked_ioctl(f, cmd, reinterpret_cast<unsigned long>(arg));
}

} // namespace

KTEST(usbhid, a_boot_keyboard_binds_and_types)
{
	u64 mark = ring_mark();
	inrec::attached a;
	hid_model k(1, 1, hidt::boot_keyboard, sizeof(hidt::boot_keyboard), 0x1234, 0xabcd);
	KT_ASSERT_EQ(k.err, 0);
	msleep(5);
	KT_ASSERT_NOT_NULL(k.hid());
	KT_EXPECT_STREQ(k.hid()->name, "HID 1234:abcd");
	char phys[64];
	snprintf(phys, sizeof(phys), "usb-%s-1/input0", k.r.bus()->bus_name);
	KT_EXPECT_STREQ(k.hid()->phys, phys);
	KT_EXPECT_TRUE(k.hid()->quirks & HID_QUIRK_NOGET);
	/* Idle off, the report descriptor, then the LEDs switched off; never a Get_Report. */
	KT_EXPECT_STREQ(class_requests(k.r.c), " 21/10/0000 21/9/0200");
	KT_EXPECT_TRUE(k.md->udev()->dev.should_wakeup);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "HID v1.11 Keyboard [HID 1234:abcd]"));

	/* The input handler opened the device: its interrupt URB is queued; a report is a key press. */
	static const u8 press[8] = { 0, 0, 0x04 }, release[8] = {};
	KT_ASSERT_TRUE(k.report(press, 8));
	msleep(5);
	KT_ASSERT_TRUE(k.report(release, 8));
	msleep(5);
	const inrec::value want[] = {
		{ EV_MSC, MSC_SCAN, 0x00070004, 0 }, { EV_KEY, KEY_A, 1, 0 }, { EV_SYN, SYN_REPORT, 0, 0 },
		{ EV_MSC, MSC_SCAN, 0x00070004, 0 }, { EV_KEY, KEY_A, 0, 0 }, { EV_SYN, SYN_REPORT, 0, 0 },
	};
	KT_EXPECT_TRUE(inrec::values_are(want, 6));
	/* Resubmitted after each. */
	KT_EXPECT_EQ(k.r.c.nheld, 1);

	/* A minor of the USB major: the name keeps what follows its last '/'. */
	static const file_operations fops = {};
	usb_class_driver cd = { "usb/kbd%d", nullptr, &fops, 200 };
	usb_class_driver none = { "x%d", nullptr, nullptr, 200 };
	usb_interface *intf = k.intf();
	KT_EXPECT_EQ(usb_register_dev(intf, &none), -EINVAL);
	KT_ASSERT_EQ(usb_register_dev(intf, &cd), 0);
	KT_EXPECT_EQ(intf->minor, 200);
	KT_EXPECT_STREQ(dev_name(intf->usb_dev), "kbd0");
	KT_EXPECT_EQ(usb_register_dev(intf, &cd), -EADDRINUSE);
	usb_deregister_dev(intf, &cd);
	KT_EXPECT_EQ(intf->minor, -1);
	KT_EXPECT_NULL(intf->usb_dev);
}

KTEST(usbhid, input_errors_are_retried_later_and_later)
{
	inrec::attached a;
	hid_model k(1, 2, hidt::boot_mouse, sizeof(hidt::boot_mouse), 0x1234, 0x0001);
	KT_ASSERT_EQ(k.err, 0);
	msleep(5);
	KT_ASSERT_EQ(k.hid()->type, HID_TYPE_USBMOUSE);
	/* Three protocol errors in a row: the URB comes back after 13, 26 and 52 ms. */
	const unsigned delays[] = { 13, 26, 52 };
	for (unsigned d : delays) {
		int before = k.r.c.nlog;
		/*
		 * The error is given back between at and given, with no sleep
		 * between them: a wait for the URB, where a loaded emulator host
		 * may hold the clock back and then move jiffies by several at
		 * once, comes before.
		 */
		KT_ASSERT_TRUE(k.in_held());
		unsigned long at = jiffies;
		KT_ASSERT_TRUE(k.give_back_held(nullptr, 0, -EPROTO));
		unsigned long given = jiffies, seen_without = given;
		while (k.r.c.nlog == before && time_before(jiffies, given + 500)) {
			seen_without = jiffies;
			msleep(1);
		}
		/*
		 * The retry came after the last look that did not see it and by
		 * the one that did; a late tick moves jiffies by several at once,
		 * so only that span is known.
		 */
		KT_EXPECT_GE(jiffies - at, (unsigned long)d);
		KT_EXPECT_LT(seen_without - given, (unsigned long)d + 5);
	}
}

KTEST(usbhid, a_stalled_interrupt_endpoint_has_its_halt_cleared_and_input_resumes)
{
	inrec::attached a;
	hid_model k(1, 2, hidt::boot_mouse, sizeof(hidt::boot_mouse), 0x1234, 0x0002);
	KT_ASSERT_EQ(k.err, 0);
	msleep(5);
	int before = k.r.c.nlog;
	KT_ASSERT_TRUE(k.report(nullptr, 0, -EPIPE));
	msleep(5);
	/* CLEAR_FEATURE(ENDPOINT_HALT) to endpoint 0x81, then the interrupt URB again. */
	int clears = 0, ins = 0;
	for (int i = before; i < k.r.c.nlog; i++) {
		const usb_ctrlrequest &s = k.r.c.log[i].setup;
		if (usb_pipecontrol(k.r.c.log[i].pipe)) {
			clears += s.bRequestType == USB_RECIP_ENDPOINT && s.bRequest == USB_REQ_CLEAR_FEATURE &&
				  s.wValue.get() == USB_ENDPOINT_HALT && s.wIndex.get() == 0x81;
		} else if (usb_pipeint(k.r.c.log[i].pipe) && usb_pipein(k.r.c.log[i].pipe)) {
			KT_EXPECT_EQ(clears, 1); /* after the clear */
			ins++;
		}
	}
	KT_EXPECT_EQ(clears, 1);
	KT_EXPECT_EQ(ins, 1);
	/* And a report gets through as before. */
	static const u8 click[3] = { 1, 0, 0 };
	int values = inrec::rec.n;
	KT_ASSERT_TRUE(k.report(click, 3));
	msleep(5);
	KT_EXPECT_GT(inrec::rec.n, values);
}

namespace {

/* The hid model, with CLEAR_FEATURE(ENDPOINT_HALT) stalled. */
int hid_answer_halt_stays(controller *c, urb *u)
{
	auto *s = reinterpret_cast<usb_ctrlrequest *>(u->setup_packet);
	if (usb_pipecontrol(u->pipe) && s->bRequestType == USB_RECIP_ENDPOINT && s->bRequest == USB_REQ_CLEAR_FEATURE)
		return -EPIPE;
	return hid_answer(c, u);
}

} // namespace

KTEST(usbhid, a_halt_that_does_not_clear_is_reported_and_input_restarts_all_the_same)
{
	inrec::attached a;
	hid_model k(1, 2, hidt::boot_mouse, sizeof(hidt::boot_mouse), 0x1234, 0x0003);
	KT_ASSERT_EQ(k.err, 0);
	msleep(5);
	k.r.c.answer = hid_answer_halt_stays;
	u64 mark = ring_mark();
	int before = k.r.c.nlog;
	KT_ASSERT_TRUE(k.report(nullptr, 0, -EPIPE));
	msleep(5);
	int ins = 0;
	for (int i = before; i < k.r.c.nlog; i++)
		ins += usb_pipeint(k.r.c.log[i].pipe) && usb_pipein(k.r.c.log[i].pipe);
	KT_EXPECT_EQ(ins, 1);
	size_t len;
	const char *text = ring_text_since(mark, &len);
	KT_EXPECT_NOT_NULL(strstr(text, "can't reset device, "));
	KT_EXPECT_NOT_NULL(strstr(text, "/input0, status -32\n"));
	k.r.c.answer = hid_answer;
}

KTEST(usbhid, output_reports_queue_and_a_stale_one_is_given_up)
{
	inrec::attached a;
	hid_model k(1, 1, hidt::boot_keyboard, sizeof(hidt::boot_keyboard), 0x1234, 0x0003, true);
	KT_ASSERT_EQ(k.err, 0);
	msleep(5);
	/* The LEDs went out at start on the OUT endpoint, not as a Set_Report. */
	KT_EXPECT_STREQ(class_requests(k.r.c), " 21/10/0000");
	hid_report *leds = list_first_entry(&k.hid()->report_enum[HID_OUTPUT_REPORT].report_list, hid_report, list);

	/* The device answers nothing more: one report in flight and 63 queued fit, the next does not. */
	k.r.c.hold = true;
	int outs_before = 0;
	for (int i = 0; i < k.r.c.nlog; i++)
		outs_before += usb_pipeint(k.r.c.log[i].pipe) && usb_pipeout(k.r.c.log[i].pipe);
	u64 mark = ring_mark();
	size_t len;
	for (int i = 0; i < 63; i++)
		usbhid_submit_report(k.hid(), leds, USB_DIR_OUT);
	KT_EXPECT_NULL(strstr(ring_text_since(mark, &len), "output queue full\n"));
	usbhid_submit_report(k.hid(), leds, USB_DIR_OUT);
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "output queue full\n"));
	int outs = 0;
	for (int i = 0; i < k.r.c.nlog; i++)
		outs += usb_pipeint(k.r.c.log[i].pipe) && usb_pipeout(k.r.c.log[i].pipe);
	KT_EXPECT_EQ(outs, outs_before + 1);

	/* 5 s on, a report offered to the full queue gives up the one in flight, and the queue moves on. */
	k.r.c.hold = false;
	msleep(5001);
	int nlog = k.r.c.nlog;
	usbhid_submit_report(k.hid(), leds, USB_DIR_OUT);
	msleep(5);
	KT_EXPECT_GT(k.r.c.nlog, nlog);
	KT_EXPECT_TRUE(usb_pipeint(k.r.c.log[nlog].pipe) && usb_pipeout(k.r.c.log[nlog].pipe));
	k.r.release();
}

/* A vendor output report of 4800 one-byte values, longer than the largest transfer buffer. */
constexpr u8 long_output_rdesc[] = {
	0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x15, 0x00, 0x26, 0xff, 0x00,
	0x75, 0x08, 0x96, 0xc0, 0x12, 0x09, 0x02, 0x91, 0x02, 0xc0,
};

KTEST(usbhid, an_output_report_longer_than_the_buffer_sends_only_what_fits)
{
	/* On the OUT endpoint, and as a Set_Report where there is none. */
	static const bool outs[] = { true, false };
	for (bool out : outs) {
		hid_model k(0, 0, long_output_rdesc, sizeof(long_output_rdesc), 0x1234, 0x0005, out);
		KT_ASSERT_EQ(k.err, 0);
		msleep(5);
		KT_ASSERT_NOT_NULL(k.hid());
		hid_report *report =
			list_first_entry(&k.hid()->report_enum[HID_OUTPUT_REPORT].report_list, hid_report, list);
		KT_ASSERT_EQ(report->size, 4800u * 8);
		int before = k.r.c.nlog;
		usbhid_submit_report(k.hid(), report, USB_DIR_OUT);
		msleep(5);
		KT_ASSERT_GT(k.r.c.nlog, before);
		const logged &l = k.r.c.log[before];
		KT_EXPECT_EQ(l.length, 4096u);
		if (out) {
			KT_EXPECT_TRUE(usb_pipeint(l.pipe) && usb_pipeout(l.pipe));
		} else {
			KT_EXPECT_EQ(l.setup.bRequest, 9);
			KT_EXPECT_EQ(l.setup.wLength.get(), 4096);
		}
	}
}

KTEST(usbhid, quirks_by_vendor_and_product)
{
	char q1[] = "0x0eef:0x0001:0x4", q2[] = "0x1111:0x2222:0x40", q3[] = "0x1111:0x2222:0x20",
	     q4[] = "0x0000:0x1234:0x4";
	char *params[] = { q1, q2, q3, q4 };
	u64 mark = ring_mark();
	KT_EXPECT_EQ(usbhid_quirks_init(params), 0);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "Could not parse HID quirk module param 0x0000:0x1234:0x4\n"));
	const struct {
		u16 vendor, product;
		u32 quirks;
	} cases[] = {
		{ 0x0eef, 0x0001, HID_QUIRK_IGNORE }, /* the parameter beats the table's 0x48 */
		{ 0x1111, 0x2222, HID_QUIRK_BADPAD }, /* the second entry replaced the first */
		{ 0x0000, 0x1234, 0 },
		{ 0x0404, 0x0310, HID_QUIRK_NO_INIT_REPORTS },
		{ 0x0404, 0x0400, 0 },
		{ 0x0925, 0x8800, HID_QUIRK_MULTI_INPUT | HID_QUIRK_NOGET },
		{ 0x0810, 0x0001, HID_QUIRK_MULTI_INPUT | HID_QUIRK_SKIP_OUTPUT_REPORTS },
		{ 0x15a4, 0x9016, HID_QUIRK_FULLSPEED_INTERVAL },
		{ 0x1c4f, 0x0002, HID_QUIRK_NO_INIT_REPORTS },
		{ 0x062a, 0x0201, HID_QUIRK_NOGET },
	};
	mark = ring_mark();
	for (auto &c : cases)
		KT_EXPECT_EQ(usbhid_lookup_quirk(c.vendor, c.product), c.quirks);
	KT_EXPECT_NULL(strstr(ring_text_since(mark, &len), "Found ")); /* debug messages only with hid.debug */
	int debug = hid_debug;
	hid_debug = 1;
	mark = ring_mark();
	KT_EXPECT_EQ(usbhid_lookup_quirk(0x062a, 0x0201), HID_QUIRK_NOGET);
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "Found squirk 0x8 for USB HID vendor 0x62a prod 0x201\n"));
	hid_debug = debug;
	usbhid_quirks_exit();
	KT_EXPECT_EQ(usbhid_lookup_quirk(0x0eef, 0x0001), HID_QUIRK_MULTI_INPUT | HID_QUIRK_NOGET);
}

KTEST_AT(KT_STAGE_MOUNTS, usbhid, hiddev_node_and_requests)
{
	hid_model v(0, 0, vendor_rdesc, sizeof(vendor_rdesc), 0x1234, 0x0002);
	KT_ASSERT_EQ(v.err, 0);
	msleep(5);
	usb_interface *intf = v.intf();
	KT_ASSERT_EQ(intf->minor, 96);
	KT_EXPECT_STREQ(dev_name(intf->usb_dev), "hiddev0");
	KT_EXPECT_EQ(intf->usb_dev->devt, MKDEV(180, 96));
	/* Initial values were fetched: a Get_Report of each input report, then the feature report. */
	KT_EXPECT_STREQ(class_requests(v.r.c), " 21/10/0000 a1/1/0101 a1/1/0102 a1/1/0303");

	sys_unlink("/hiddev-node");
	KT_ASSERT_EQ(sys_mknod("/hiddev-node", S_IFCHR | 0600, new_encode_dev(MKDEV(180, 96))), 0);
	file *f = filp_open("/hiddev-node", O_RDWR | O_NONBLOCK, 0);
	KT_ASSERT_FALSE(IS_ERR(f));

	int version = 0;
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCGVERSION, &version), 0);
	KT_EXPECT_EQ(version, 0x010004);
	hiddev_devinfo info;
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCGDEVINFO, &info), 0);
	KT_EXPECT_EQ(info.bustype, 3u);
	KT_EXPECT_EQ(info.devnum, 2u);
	KT_EXPECT_EQ(info.product, 2);
	KT_EXPECT_EQ(info.num_applications, 1u);
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCAPPLICATION, nullptr), (long)int(0xff000001));
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, HIDIOCAPPLICATION, 1), -EINVAL);

	int flags = HIDDEV_FLAG_REPORT;
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCSFLAG, &flags), -EINVAL);

	/* The walk over the input reports: first, next, then none. */
	hiddev_report_info rinfo = { HID_REPORT_TYPE_INPUT, HID_REPORT_ID_FIRST, 0 };
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCGREPORTINFO, &rinfo), 0);
	KT_EXPECT_EQ(rinfo.report_id, 1u);
	KT_EXPECT_EQ(rinfo.num_fields, 1u);
	rinfo.report_id |= HID_REPORT_ID_NEXT;
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCGREPORTINFO, &rinfo), 0);
	KT_EXPECT_EQ(rinfo.report_id, 2u);
	rinfo.report_id |= HID_REPORT_ID_NEXT;
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCGREPORTINFO, &rinfo), -EINVAL);

	/* Values by usage; a value index past the report count; too many values at once. */
	hiddev_usage_ref uref = { HID_REPORT_TYPE_INPUT, HID_REPORT_ID_UNKNOWN, 0, 0, 0xff000005, 0 };
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCGUSAGE, &uref), 0);
	KT_EXPECT_EQ(uref.report_id, 2u);
	KT_EXPECT_EQ(uref.usage_index, 1u);
	uref = { HID_REPORT_TYPE_INPUT, 1, 0, 2, 0, 0 };
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCGUSAGE, &uref), -EINVAL);
	static hiddev_usage_ref_multi multi;
	multi.uref = { HID_REPORT_TYPE_INPUT, 1, 0, 0, 0, 0 };
	multi.num_values = 1025;
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCGUSAGES, &multi), -EINVAL);
	multi.num_values = 2;
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCGUSAGES, &multi), 0);

	/* A reader that does not read keeps the oldest events, in order. */
	for (unsigned i = 0; i < 1100; i++) {
		u8 r[3] = { 1, u8(i), u8(i >> 8) };
		KT_ASSERT_TRUE(v.report(r, 3));
	}
	static hiddev_event ev[2048];
	loff_t pos = 0;
	long n = vfs_read(f, reinterpret_cast<char *>(ev), sizeof(ev), &pos);
	KT_EXPECT_EQ(n, long(2047 * sizeof(hiddev_event)));
	/* Two values a report: the last kept is the first of report 1023. */
	KT_EXPECT_EQ(ev[1].hid, 0xff000003u);
	KT_EXPECT_EQ(ev[2044].value, 1022 & 0xff);
	KT_EXPECT_EQ(ev[2046].hid, 0xff000002u);
	KT_EXPECT_EQ(ev[2046].value, 1023 & 0xff);
	KT_EXPECT_EQ(vfs_read(f, reinterpret_cast<char *>(ev), 7, &pos), 0);
	KT_EXPECT_EQ(vfs_read(f, reinterpret_cast<char *>(ev), sizeof(ev), &pos), -EAGAIN);

	filp_close(f, nullptr);
	sys_unlink("/hiddev-node");
}

KTEST_AT(KT_STAGE_MOUNTS, usbhid, hiddev_feature_report_sent_and_fetched)
{
	hid_model v(0, 0, vendor_rdesc, sizeof(vendor_rdesc), 0x1234, 0x0003);
	KT_ASSERT_EQ(v.err, 0);
	msleep(5);
	usb_interface *intf = v.intf();
	sys_unlink("/hiddev-feature");
	KT_ASSERT_EQ(sys_mknod("/hiddev-feature", S_IFCHR | 0600, new_encode_dev(MKDEV(180, intf->minor))), 0);
	file *f = filp_open("/hiddev-feature", O_RDWR, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	int before = v.r.c.nlog;

	/* A value stored, then sent as the feature report with its id first. */
	hiddev_usage_ref uref = { HID_REPORT_TYPE_FEATURE, 3, 0, 1, 0, 0x5a };
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCSUSAGE, &uref), 0);
	hiddev_report_info rinfo = { HID_REPORT_TYPE_FEATURE, 3, 0 };
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCSREPORT, &rinfo), 0);
	KT_ASSERT_EQ(v.r.c.nlog, before + 1);
	const auto &set = v.r.c.log[before];
	KT_EXPECT_EQ(set.setup.bRequestType, 0x21);
	KT_EXPECT_EQ(set.setup.bRequest, 9);
	KT_EXPECT_EQ(set.setup.wValue.get(), 0x0303);
	KT_EXPECT_EQ(set.setup.wLength.get(), 3);
	const u8 *sent = static_cast<const u8 *>(set.buffer);
	KT_EXPECT_EQ(sent[0], 3);
	KT_EXPECT_EQ(sent[1], 0);
	KT_EXPECT_EQ(sent[2], 0x5a);

	/* Fetched: the device's values replace the stored ones. */
	static constexpr u8 answer[3] = { 3, 0x11, 0x22 };
	feature_answer = answer;
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCGREPORT, &rinfo), 0);
	feature_answer = nullptr;
	KT_ASSERT_EQ(v.r.c.nlog, before + 2);
	const auto &get = v.r.c.log[before + 1].setup;
	KT_EXPECT_EQ(get.bRequestType, 0xa1);
	KT_EXPECT_EQ(get.bRequest, 1);
	KT_EXPECT_EQ(get.wValue.get(), 0x0303);
	auto *multi = static_cast<hiddev_usage_ref_multi *>(kmalloc(sizeof(hiddev_usage_ref_multi), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(multi);
	multi->uref = { HID_REPORT_TYPE_FEATURE, 3, 0, 0, 0, 0 };
	multi->num_values = 2;
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCGUSAGES, multi), 0);
	KT_EXPECT_EQ(multi->values[0], 0x11);
	KT_EXPECT_EQ(multi->values[1], 0x22);
	kfree(multi);

	/* Fetching an output report, sending or storing into an input one. */
	rinfo = { HID_REPORT_TYPE_OUTPUT, HID_REPORT_ID_FIRST, 0 };
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCGREPORT, &rinfo), -EINVAL);
	rinfo = { HID_REPORT_TYPE_INPUT, 1, 0 };
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCSREPORT, &rinfo), -EINVAL);
	uref = { HID_REPORT_TYPE_INPUT, 1, 0, 0, 0, 1 };
	KT_EXPECT_EQ(node_ioctl(f, HIDIOCSUSAGE, &uref), -EINVAL);

	filp_close(f, nullptr);
	sys_unlink("/hiddev-feature");
}
