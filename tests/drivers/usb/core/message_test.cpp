#include <qarno/ktest.h>
#include <asm/page.h>
#include "tests/ktest/log_text.h"
#include "usb_fixture.h"

using namespace usbt;

namespace {

const u8 langs[] = { 0x04, 0x03, 0x09, 0x04 };
u8 filler[4096];

rig *release_later;
void release_fn(unsigned long) { release_later->release(); }

} // namespace

KTEST(usb_message, control_timeouts)
{
	rig r;
	dev d(r, 1, USB_SPEED_HIGH);
	r.c.hold = true;
	u8 buf[2];
	/* A silent device: cancelled after 5 s. */
	unsigned long t0 = jiffies;
	KT_EXPECT_EQ(usb_control_msg(d.udev, usb_rcvctrlpipe(d.udev, 0), USB_REQ_GET_STATUS, USB_DIR_IN, 0, 0, buf, 2,
				     5000),
		     -ETIMEDOUT);
	KT_EXPECT_GE(jiffies - t0, 5000ul);
	KT_EXPECT_LT(jiffies - t0, 5500ul);
	KT_EXPECT_EQ(r.c.nheld, 0);
	KT_EXPECT_TRUE(list_empty(&d.udev->ep0.urb_list));

	/* No limit: it waits for the answer, however late (later than the 5 s default; a
	 * longer silence would pass for a stopped machine on the emulator). */
	release_later = &r;
	timer_list late;
	setup_timer(&late, release_fn, 0);
	mod_timer(&late, jiffies + 8000);
	t0 = jiffies;
	KT_EXPECT_EQ(usb_control_msg(d.udev, usb_rcvctrlpipe(d.udev, 0), USB_REQ_GET_STATUS, USB_DIR_IN, 0, 0, buf, 2,
				     0),
		     2);
	KT_EXPECT_GE(jiffies - t0, 8000ul);
	KT_EXPECT_EQ(r.c.log[1].setup.bRequestType, USB_DIR_IN);
	KT_EXPECT_EQ(r.c.log[1].setup.wLength.get(), 2);
}

KTEST(usb_message, descriptor_reads_retry_and_stop)
{
	rig r;
	dev d(r, 1, USB_SPEED_HIGH);
	script s;
	u8 buf[18];
	const u8 one[] = { 0x12 };
	const step one_byte[] = { { 0, one, 1 } };
	play(r, s, one_byte);
	KT_EXPECT_EQ(usb_get_descriptor(d.udev, USB_DT_DEVICE, 0, buf, 18), 1);
	KT_EXPECT_EQ(s.taken, 1);

	const u8 wrong[] = { 0x09, 0x02, 0, 0 };
	const step wrong_type[] = { { 0, wrong, 4 } };
	play(r, s, wrong_type);
	KT_EXPECT_EQ(usb_get_descriptor(d.udev, USB_DT_DEVICE, 0, buf, 18), -ENODATA);
	KT_EXPECT_EQ(s.taken, 3);

	const step stalls[] = { { -EPIPE, nullptr, 0 } };
	play(r, s, stalls);
	KT_EXPECT_EQ(usb_get_descriptor(d.udev, USB_DT_CONFIG, 2, buf, 9), -EPIPE);
	KT_EXPECT_EQ(s.taken, 3);
	KT_EXPECT_EQ(r.c.log[0].setup.wValue.get(), 0x0202);

	/* A short device descriptor leaves the record as it was. */
	const u8 dd[18] = { 18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0x01, 0x00, 1, 2, 3, 1 };
	const step whole[] = { { 0, dd, 18 } };
	play(r, s, whole);
	KT_EXPECT_EQ(usb_get_device_descriptor(d.udev, 19), -EINVAL);
	KT_EXPECT_EQ(usb_get_device_descriptor(d.udev, 18), 18);
	KT_EXPECT_EQ(d.udev->descriptor.idVendor.get(), 0x1234);
	KT_EXPECT_EQ(d.udev->descriptor.bNumConfigurations, 1);
	const step cut[] = { { 0, dd, 8 } };
	play(r, s, cut);
	d.udev->descriptor.bNumConfigurations = 3;
	KT_EXPECT_EQ(usb_get_device_descriptor(d.udev, 18), 8);
	KT_EXPECT_EQ(d.udev->descriptor.bNumConfigurations, 3);
	KT_EXPECT_EQ(d.udev->descriptor.idProduct.get(), 0x5678);
	/* The first 8 bytes alone, as enumeration asks for them first. */
	KT_EXPECT_EQ(usb_get_device_descriptor(d.udev, 8), 8);
}

KTEST(usb_message, strings)
{
	rig r;
	script s;
	char text[64];
	{
		/* Stalled twice, then answered. */
		dev d(r, 1, USB_SPEED_HIGH);
		const u8 hi[] = { 0x06, 0x03, 'H', 0, 'i', 0 };
		const step steps[] = { { 0, langs, 4 }, { -EPIPE, nullptr, 0 }, { -EPIPE, nullptr, 0 }, { 0, hi, 6 } };
		play(r, s, steps);
		KT_EXPECT_EQ(usb_string(d.udev, 2, text, sizeof(text)), 2);
		KT_EXPECT_STREQ(text, "Hi");
		KT_EXPECT_EQ(r.c.log[3].setup.wIndex.get(), 0x0409);
		KT_EXPECT_EQ(r.c.log[3].setup.wValue.get(), 0x0302);
		/* The language is read once. */
		r.c.nlog = 0;
		s.taken = 3;
		KT_EXPECT_EQ(usb_string(d.udev, 2, text, sizeof(text)), 2);
		KT_EXPECT_EQ(r.c.nlog, 1);
		/* Room for the terminator only: an empty string, after the read. */
		KT_EXPECT_EQ(usb_string(d.udev, 2, text, 1), 0);
		KT_EXPECT_STREQ(text, "");
		KT_EXPECT_EQ(usb_string(d.udev, 0, text, sizeof(text)), -EINVAL);
	}
	{
		/* A length byte of 10 over 20 bytes: 4 characters; a pair of surrogates is one. */
		dev d(r, 1, USB_SPEED_HIGH);
		const u8 long_answer[20] = { 10, 3, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 'f', 0, 'g', 0, 'h', 0, 'i', 0 };
		const u8 smiley[] = { 0x08, 0x03, 0x3d, 0xd8, 0x00, 0xde, 'x', 0 };
		const step steps[] = { { 0, langs, 4 }, { 0, long_answer, 20 }, { 0, smiley, 8 } };
		play(r, s, steps);
		KT_EXPECT_EQ(usb_string(d.udev, 1, text, sizeof(text)), 4);
		KT_EXPECT_STREQ(text, "abcd");
		KT_EXPECT_EQ(usb_string(d.udev, 1, text, sizeof(text)), 5);
		KT_EXPECT_STREQ(text, "\xf0\x9f\x98\x80x");
		char *cached = usb_cache_string(d.udev, 1);
		KT_ASSERT_NOT_NULL(cached);
		KT_EXPECT_STREQ(cached, "\xf0\x9f\x98\x80x");
		kfree(cached);
		KT_EXPECT_NULL(usb_cache_string(d.udev, 0));
	}
	{
		/* An empty string is a string: cached as one of its own. */
		dev d(r, 1, USB_SPEED_HIGH);
		const u8 empty[] = { 0x02, 0x03 };
		const step steps[] = { { 0, langs, 4 }, { 0, empty, 2 } };
		play(r, s, steps);
		char *cached = usb_cache_string(d.udev, 3);
		KT_ASSERT_NOT_NULL(cached);
		KT_EXPECT_STREQ(cached, "");
		kfree(cached);
	}
	{
		/* A malformed language table: 0x0409 it is. */
		dev d(r, 1, USB_SPEED_HIGH);
		const u8 two[] = { 0x02, 0x03 };
		const u8 ok[] = { 0x04, 0x03, 'k', 0 };
		const step steps[] = { { 0, two, 2 }, { 0, ok, 4 } };
		play(r, s, steps);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(usb_string(d.udev, 1, text, sizeof(text)), 1);
		KT_EXPECT_TRUE(ring_logged_since(mark, "string descriptor 0 malformed (err = 2), defaulting to 0x0409\n"));
		KT_EXPECT_EQ(r.c.log[r.c.nlog - 1].setup.wIndex.get(), 0x0409);
	}
	{
		/* A language table that cannot be read: no string is asked for again. */
		dev d(r, 1, USB_SPEED_HIGH);
		const step steps[] = { { -EPROTO, nullptr, 0 } };
		play(r, s, steps);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(usb_string(d.udev, 1, text, sizeof(text)), -EPIPE);
		KT_EXPECT_TRUE(ring_logged_since(mark, "string descriptor 0 read error: -71\n"));
		int asked = r.c.nlog;
		KT_EXPECT_EQ(usb_string(d.udev, 1, text, sizeof(text)), -EPIPE);
		KT_EXPECT_EQ(r.c.nlog, asked);
		usb_set_device_state(d.udev, USB_STATE_SUSPENDED);
		KT_EXPECT_EQ(usb_string(d.udev, 1, text, sizeof(text)), -EHOSTUNREACH);
	}
	{
		/* A device that fails 255-byte reads is asked for the header, then the length it gives. */
		dev d(r, 1, USB_SPEED_HIGH);
		d.udev->quirks = 1;
		const u8 ok[] = { 0x06, 0x03, 'o', 0, 'k', 0 };
		const step steps[] = { { 0, langs, 4 }, { 0, langs, 4 }, { 0, ok, 6 } };
		play(r, s, steps);
		KT_EXPECT_EQ(usb_string(d.udev, 1, text, sizeof(text)), 2);
		KT_EXPECT_EQ(r.c.log[0].setup.wLength.get(), 2);
		KT_EXPECT_EQ(r.c.log[1].setup.wLength.get(), 4);
		KT_EXPECT_EQ(r.c.log[2].setup.wLength.get(), 2);
		KT_EXPECT_EQ(r.c.log[3].setup.wLength.get(), 6);
	}
}

KTEST(usb_message, bulk_interrupt_status_and_halts)
{
	rig r;
	dev d(r, 1, USB_SPEED_HIGH);
	d.ep(0x81, USB_ENDPOINT_XFER_INT, 64, 4);
	d.ep(0x02, USB_ENDPOINT_XFER_BULK, 512);
	script s;
	const u8 data[] = { 1, 2, 3 };
	const step three[] = { { 0, data, 3 } };
	play(r, s, three);
	u8 buf[64];
	int actual = -1;
	/* The endpoint decides: an interrupt endpoint gets an interrupt URB at its interval. */
	KT_EXPECT_EQ(usb_bulk_msg(d.udev, usb_rcvbulkpipe(d.udev, 1), buf, 64, &actual, 1000), 0);
	KT_EXPECT_EQ(actual, 3);
	KT_EXPECT_EQ(usb_pipetype(r.c.log[0].pipe), PIPE_INTERRUPT);
	KT_EXPECT_EQ(r.c.log[0].interval, 8);
	KT_EXPECT_EQ(usb_bulk_msg(d.udev, usb_sndbulkpipe(d.udev, 2), buf, 64, &actual, 1000), 0);
	KT_EXPECT_EQ(usb_pipetype(r.c.log[1].pipe), PIPE_BULK);
	KT_EXPECT_EQ(usb_bulk_msg(d.udev, usb_sndbulkpipe(d.udev, 3), buf, 64, &actual, 1000), -EINVAL);
	KT_EXPECT_EQ(usb_bulk_msg(d.udev, usb_sndbulkpipe(d.udev, 2), buf, -1, &actual, 1000), -EINVAL);

	const u8 st[] = { 0x01, 0x00 };
	const step status[] = { { 0, st, 2 } };
	play(r, s, status);
	u16 word = 0xffff;
	KT_EXPECT_EQ(usb_get_status(d.udev, USB_RECIP_ENDPOINT, 0x81, &word), 2);
	KT_EXPECT_EQ(word, 1);
	KT_EXPECT_EQ(r.c.log[0].setup.bRequestType, 0x82);
	KT_EXPECT_EQ(r.c.log[0].setup.wIndex.get(), 0x81);

	/* The halt is cleared on the device first; the toggle is reset only when it was. */
	usb_settoggle(d.udev, 1, 0, 1);
	const step stall[] = { { -EPIPE, nullptr, 0 } };
	play(r, s, stall);
	KT_EXPECT_EQ(usb_clear_halt(d.udev, usb_rcvintpipe(d.udev, 1)), -EPIPE);
	KT_EXPECT_EQ(usb_gettoggle(d.udev, 1, 0), 1);
	const step fine[] = { { 0, nullptr, 0 } };
	play(r, s, fine);
	KT_EXPECT_EQ(usb_clear_halt(d.udev, usb_rcvintpipe(d.udev, 1)), 0);
	KT_EXPECT_EQ(usb_gettoggle(d.udev, 1, 0), 0);
	const usb_ctrlrequest &cf = r.c.log[0].setup;
	KT_EXPECT_EQ(cf.bRequestType, USB_RECIP_ENDPOINT);
	KT_EXPECT_EQ(cf.bRequest, USB_REQ_CLEAR_FEATURE);
	KT_EXPECT_EQ(cf.wValue.get(), USB_ENDPOINT_HALT);
	KT_EXPECT_EQ(cf.wIndex.get(), 0x81);
	KT_EXPECT_EQ(cf.wLength.get(), 0);
}

namespace {

/* Three pages of a scatter list. */
struct pages {
	scatterlist sg[3];
	void *buf[3];
	pages()
	{
		sg_init_table(sg, 3);
		for (int i = 0; i < 3; i++) {
			buf[i] = kmalloc(4096, GFP_KERNEL);
			sg_set_page(&sg[i], virt_to_page(buf[i]), 4096, 0);
		}
	}
	~pages()
	{
		for (void *b : buf)
			kfree(b);
	}
};

} // namespace

KTEST(usb_message, scatter_gather_requests)
{
	rig r;
	dev d(r, 1, USB_SPEED_HIGH);
	d.ep(0x81, USB_ENDPOINT_XFER_BULK, 512);
	pages p;
	usb_sg_request io;
	script s;
	const step full[] = { { 0, filler, 4096 } };

	/* Without the controller's scatter-gather: one URB an entry, cut at the total length. */
	play(r, s, full);
	KT_ASSERT_EQ(usb_sg_init(&io, d.udev, usb_rcvbulkpipe(d.udev, 1), 0, p.sg, 3, 5000, GFP_KERNEL), 0);
	KT_EXPECT_EQ(io.entries, 2);
	usb_sg_wait(&io);
	KT_EXPECT_EQ(io.status, 0);
	KT_EXPECT_EQ(io.bytes, 5000u);
	KT_ASSERT_EQ(r.c.nlog, 2);
	KT_EXPECT_EQ(r.c.log[0].length, 4096u);
	KT_EXPECT_EQ(r.c.log[1].length, 904u);
	KT_EXPECT_EQ(r.c.log[0].flags & (URB_NO_INTERRUPT | URB_SHORT_NOT_OK), URB_NO_INTERRUPT | URB_SHORT_NOT_OK);
	KT_EXPECT_EQ(r.c.log[1].flags & URB_NO_INTERRUPT, 0u);
	KT_EXPECT_NULL(io.dev);

	/* The second fails: the third is unlinked and the request reports the stall. */
	const step second_stalls[] = { { 0, filler, 4096 }, { -EPIPE, nullptr, 0 }, { 0, filler, 4096 } };
	play(r, s, second_stalls);
	KT_ASSERT_EQ(usb_sg_init(&io, d.udev, usb_rcvbulkpipe(d.udev, 1), 0, p.sg, 3, 0, GFP_KERNEL), 0);
	usb_sg_wait(&io);
	KT_EXPECT_EQ(io.status, -EPIPE);
	KT_EXPECT_EQ(io.bytes, 4096u);
	KT_EXPECT_EQ(s.taken, 2);

	/* A controller that takes lists: one URB for all of it. */
	r.bus()->sg_tablesize = 16;
	play(r, s, full);
	KT_ASSERT_EQ(usb_sg_init(&io, d.udev, usb_rcvbulkpipe(d.udev, 1), 0, p.sg, 3, 0, GFP_KERNEL), 0);
	KT_EXPECT_EQ(io.entries, 1);
	usb_sg_wait(&io);
	KT_ASSERT_EQ(r.c.nlog, 1);
	KT_EXPECT_EQ(r.c.log[0].length, 12288u);
	KT_EXPECT_EQ(r.c.log[0].num_sgs, 3);
	KT_EXPECT_TRUE((r.c.log[0].flags & URB_DMA_MAP_SG) != 0);

	KT_EXPECT_EQ(usb_sg_init(&io, d.udev, usb_rcvctrlpipe(d.udev, 0), 0, p.sg, 3, 0, GFP_KERNEL), -EINVAL);
	KT_EXPECT_EQ(usb_sg_init(&io, d.udev, usb_rcvbulkpipe(d.udev, 1), 0, p.sg, 0, 0, GFP_KERNEL), -EINVAL);
}
