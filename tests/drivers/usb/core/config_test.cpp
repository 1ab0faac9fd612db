/*
 * Feeds hand-written descriptor bytes to the USB core's configuration and BOS readers and checks
 * what they store, return and log. A test fills a blobs, builds a parsed on the rig to install it
 * behind the controller, and then calls the reader, whose control requests come back through
 * answer_descriptors. The blobs also counts those requests, so a test can check what was asked for
 * as well as what was parsed. Log checks need ring_mark taken before the call they cover, and a
 * blobs has to outlive the parsed built on it.
 */
#include <qarno/ktest.h>
#include <qarno/usb/quirks.h>
#include "tests/ktest/log_text.h"
#include "usb_fixture.h"

using namespace usbt;

namespace {

/* A device's descriptor sets by configuration index, with indexes that stall and cut answers. */
struct blobs {
	// No initialiser here or on len: a test fills the entry for each index the core will ask for.
	// The ninth slot is one past the core's maximum of 8.
	const u8 *config[9];
	unsigned len[9];
	// -1 stalls nothing, since the index compared with it is a byte, 0 to 255.
	int stall_index = -1;
	unsigned cut_full_read = 0; /* answer reads longer than 9 bytes with this many */
	const u8 *bos = nullptr;
	unsigned bos_len = 0;
	int requests = 0;
	// wLength of the first 16 requests, enough for two reads of each of 8 configurations.
	u16 lengths[16] = {};
};

// Serves a request from the blobs in the controller's ctx. An unknown type, an index out of range
// or a set with no data ends in -EPIPE, as a stalled control request does.
int answer_descriptors(controller *c, urb *u)
{
	auto *b = static_cast<blobs *>(c->ctx);
	auto *setup = reinterpret_cast<usb_ctrlrequest *>(u->setup_packet);
	u16 value = setup->wValue.get();
	// Later requests are still counted, only their length is not kept.
	if (b->requests < 16)
		b->lengths[b->requests] = setup->wLength.get();
	b->requests++;
	const u8 *data = nullptr;
	unsigned len = 0;
	// The high byte of wValue is the descriptor type and the low byte the index: 0x0202 asks for
	// configuration index 2. The bound of 9 keeps the index inside config and len.
	if (value >> 8 == USB_DT_CONFIG && (value & 0xff) < 9) {
		if ((value & 0xff) == b->stall_index)
			return -EPIPE;
		data = b->config[value & 0xff];
		len = b->len[value & 0xff];
		// The 9-byte read of the head is left whole, so the core learns the true total length and
		// only the read that follows comes back short.
		if (b->cut_full_read && u->transfer_buffer_length > 9)
			len = b->cut_full_read;
	} else if (value >> 8 == USB_DT_BOS) {
		data = b->bos;
		len = b->bos_len;
	}
	if (!data)
		return -EPIPE;
	// Answers no more than was asked for: the 9-byte read of an 18-byte set gets its first 9
	// bytes.
	if (len > u->transfer_buffer_length)
		len = u->transfer_buffer_length;
	memcpy(u->transfer_buffer, data, len);
	u->actual_length = len;
	return 0;
}

/* A device of this speed answering from b. */
struct parsed {
	dev d;
	blobs *b;
	parsed(rig &r, blobs &bl, usb_device_speed speed, int nconfigs)
		: d(r, 1, speed, USB_STATE_ADDRESS), b(&bl)
	{
		// The controller has one ctx and one answer, so the parsed built last on a rig takes over
		// all its requests, even while an earlier one is still alive.
		r.c.ctx = &bl;
		r.c.answer = answer_descriptors;
		// The reader takes the number of configurations from here; answer_descriptors serves no
		// device descriptor.
		d.udev->descriptor.bNumConfigurations = u8(nconfigs);
	}
	// The destructor body runs before the member d is destroyed, so the device still exists while
	// its configurations are freed.
	~parsed() { usb_destroy_configuration(d.udev); }
	usb_device *udev() { return d.udev; }
};

/* One interface, no endpoints. */
const u8 minimal[] = {
	0x09, 0x02, 0x12, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
	0x09, 0x04, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00,
};

} // namespace

KTEST(usb_config, configurations_read_and_chopped)
{
	rig r;
	{
		blobs b;
		for (int i = 0; i < 9; i++)
			b.config[i] = minimal, b.len[i] = sizeof(minimal);
		parsed p(r, b, USB_SPEED_HIGH, 9);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(usb_get_configuration(p.udev()), 0);
		KT_EXPECT_TRUE(ring_logged_since(mark, "too many configurations: 9, using maximum allowed: 8\n"));
		KT_EXPECT_EQ(p.udev()->descriptor.bNumConfigurations, 8);
		// Two reads for each of the 8 configurations, the head and then the whole; the ninth is
		// not asked for.
		KT_EXPECT_EQ(b.requests, 16);
		KT_EXPECT_EQ(b.lengths[0], 9);
		// The second read uses the wTotalLength found by the first, 0x12 = 18.
		KT_EXPECT_EQ(b.lengths[1], 18);
		KT_EXPECT_MEMEQ(p.udev()->rawdescriptors[7], minimal, sizeof(minimal));
		KT_EXPECT_EQ(p.udev()->config[7].intf_cache[0]->num_altsetting, 1u);
	}
	{
		blobs b;
		for (int i = 0; i < 3; i++)
			b.config[i] = minimal, b.len[i] = sizeof(minimal);
		// Indexes 0 and 1 are already read when the third one stalls, so the call still succeeds
		// and the count drops from 3 to 2.
		b.stall_index = 2;
		parsed p(r, b, USB_SPEED_HIGH, 3);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(usb_get_configuration(p.udev()), 0);
		KT_EXPECT_TRUE(ring_logged_since(mark, "unable to read config index 2 descriptor/start: -32\n"));
		KT_EXPECT_TRUE(ring_logged_since(mark, "chopping to 2 config(s)\n"));
		KT_EXPECT_EQ(p.udev()->descriptor.bNumConfigurations, 2);
	}
	{
		/* A total length below the descriptor's own: 9 bytes are asked for. */
		const u8 four[] = { 0x09, 0x02, 0x04, 0x00, 0x00, 0x01, 0x00, 0x80, 0x32 };
		blobs b;
		b.config[0] = four, b.len[0] = sizeof(four);
		parsed p(r, b, USB_SPEED_HIGH, 1);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(usb_get_configuration(p.udev()), 0);
		// The declared total of 4 is raised to the 9 bytes of the configuration descriptor itself.
		KT_EXPECT_EQ(b.lengths[1], 9);
		KT_EXPECT_TRUE(ring_logged_since(mark, "config 1 has no interfaces?\n"));
	}
	{
		// Nothing is filled in: a count of 0 is refused with -EINVAL.
		blobs b;
		parsed p(r, b, USB_SPEED_HIGH, 0);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(usb_get_configuration(p.udev()), -EINVAL);
		KT_EXPECT_TRUE(ring_logged_since(mark, "no configurations\n"));
	}
	{
		/* Not authorized: nothing is read. */
		blobs b;
		parsed p(r, b, USB_SPEED_HIGH, 2);
		// Has to be cleared before the call. The result is still 0, but the count goes from 2 to
		// 0, so no configuration is on offer.
		p.udev()->authorized = 0;
		KT_EXPECT_EQ(usb_get_configuration(p.udev()), 0);
		KT_EXPECT_EQ(p.udev()->descriptor.bNumConfigurations, 0);
		KT_EXPECT_EQ(b.requests, 0);
	}
}

KTEST(usb_config, a_configuration_shorter_than_its_descriptor_is_refused)
{
	// Both halves share this rig; building p3 moves the controller's answers from b to b3.
	rig r;
	blobs b;
	b.config[0] = minimal, b.len[0] = sizeof(minimal);
	/* The first 9 bytes come, then the whole read stops after 5. */
	b.cut_full_read = 5;
	parsed p(r, b, USB_SPEED_HIGH, 1);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(usb_get_configuration(p.udev()), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "config index 0 descriptor too short (expected 18, got 5)\n"));
	// The short read is only logged at first; parsing then fails because the descriptor's own
	// length of 9 exceeds the 5 bytes received.
	KT_EXPECT_TRUE(ring_logged_since(mark, "invalid descriptor for config index 0: type = 0x2, length = 9\n"));
	/* Not held: nothing of it is offered, and nothing of it is left. */
	KT_EXPECT_EQ(p.udev()->descriptor.bNumConfigurations, 0);
	KT_EXPECT_NULL(p.udev()->rawdescriptors[0]);

	/* A start of fewer than 4 bytes is refused before the whole read. */
	blobs b3;
	// wTotalLength is in bytes 2 and 3, so 3 bytes do not hold it whole and there is no length to
	// ask for next.
	b3.config[0] = minimal, b3.len[0] = 3;
	parsed p3(r, b3, USB_SPEED_HIGH, 1);
	KT_EXPECT_EQ(usb_get_configuration(p3.udev()), -EINVAL);
	KT_EXPECT_EQ(b3.requests, 1);
}

KTEST(usb_config, interfaces_and_settings)
{
	/* Declares 2 interfaces; has 0, 1 and 2, interface 0 twice as setting 0, and setting 2 of interface 1. */
	const u8 set[] = {
		0x09, 0x02, 0x3b, 0x00, 0x02, 0x05, 0x04, 0xa0, 0x32,
		0x08, 0x0b, 0x00, 0x02, 0xff, 0x00, 0x00, 0x00,             /* an association of 0 and 1 */
		0x09, 0x04, 0x00, 0x00, 0x00, 0x08, 0x06, 0x50, 0x00,
		0x09, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,       /* duplicate */
		0x09, 0x04, 0x01, 0x02, 0x00, 0xff, 0x00, 0x00, 0x00,       /* setting 2 without 0 */
		0x09, 0x04, 0x02, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00,
		0x05, 0x24, 0x01, 0x02, 0x03,                               /* class-specific, the setting's extra */
		0x00,                                                       /* one byte too many */
	};
	// 9 + 8 + 4 x 9 + 5 + 1 = 59 = 0x3b. The total in the bytes is written by hand and has to
	// follow any change to the set.
	static_assert(sizeof(set) == 0x3b);
	rig r;
	blobs b;
	b.config[0] = set, b.len[0] = sizeof(set);
	parsed p(r, b, USB_SPEED_HIGH, 1);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(usb_get_configuration(p.udev()), 0);
	usb_configuration *c = &p.udev()->config[0];
	KT_EXPECT_TRUE(ring_logged_since(mark, "config 5 descriptor has 1 excess byte, ignoring\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "config 5 has an invalid interface number: 2 but max is 1\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "config 5 has 3 interfaces, different from the descriptor's value: 2\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "Duplicate descriptor for config 5 interface 0 altsetting 0, skipping\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "config 5 interface 1 has no altsetting 0\n"));
	// The count becomes the number of interfaces found, replacing the declared 2.
	KT_EXPECT_EQ(c->desc.bNumInterfaces, 3);
	// The excess byte is taken off: 0x3b becomes 0x3a.
	KT_EXPECT_EQ(c->desc.wTotalLength.get(), 0x3a);
	KT_EXPECT_EQ(c->desc.bConfigurationValue, 5);
	// The association is not copied: the pointer leads into the raw buffer, just after the 9-byte
	// configuration descriptor, and is good only as long as that buffer.
	KT_EXPECT_TRUE(c->intf_assoc[0] == reinterpret_cast<usb_interface_assoc_descriptor *>(p.udev()->rawdescriptors[0] + 9));
	// The same 8 bytes of the association also count as the configuration's extra bytes.
	KT_EXPECT_EQ(c->extralen, 8);
	/* Interface 0: room for 2, one kept. */
	KT_EXPECT_EQ(c->intf_cache[0]->num_altsetting, 1u);
	// Class 8 belongs to the first of the two descriptors; the skipped duplicate has class 3.
	KT_EXPECT_EQ(c->intf_cache[0]->altsetting[0].desc.bInterfaceClass, 8);
	// The array position is not the setting number: entry 0 holds setting 2 here, which is why a
	// setting is looked up by number with usb_find_alt_setting.
	KT_EXPECT_EQ(c->intf_cache[1]->altsetting[0].desc.bAlternateSetting, 2);
	KT_EXPECT_EQ(c->intf_cache[2]->altsetting[0].extralen, 5);
	KT_EXPECT_EQ(c->intf_cache[2]->altsetting[0].extra[1], 0x24);
	KT_EXPECT_TRUE(usb_find_alt_setting(c, 1, 2) == &c->intf_cache[1]->altsetting[0]);

	/* A device that keeps to its declared count. */
	blobs b2;
	b2.config[0] = set, b2.len[0] = sizeof(set);
	parsed p2(r, b2, USB_SPEED_HIGH, 1);
	// Set before the read, since it changes how the same bytes are parsed: interface 2 is dropped
	// and the declared count of 2 stands.
	p2.udev()->quirks = USB_QUIRK_HONOR_BNUMINTERFACES;
	mark = ring_mark();
	KT_ASSERT_EQ(usb_get_configuration(p2.udev()), 0);
	KT_EXPECT_TRUE(ring_logged_since(
		mark, "config 5 has more interface descriptors, than it declares in bNumInterfaces, ignoring interface number: 2\n"));
	KT_EXPECT_EQ(p2.udev()->config[0].desc.bNumInterfaces, 2);
}

KTEST(usb_config, a_short_interface_association_is_not_recorded)
{
	/* An association cut to its header, then one cut to 7 bytes, last in the set: neither is whole. */
	const u8 set[] = {
		0x09, 0x02, 0x1b, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
		0x02, 0x0b,
		0x09, 0x04, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00,
		0x07, 0x0b, 0x00, 0x01, 0xff, 0x00, 0x00,
	};
	static_assert(sizeof(set) == 0x1b);
	rig r;
	blobs b;
	b.config[0] = set, b.len[0] = sizeof(set);
	parsed p(r, b, USB_SPEED_HIGH, 1);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(usb_get_configuration(p.udev()), 0);
	usb_configuration *c = &p.udev()->config[0];
	// A whole association takes 8 bytes. Neither the 2-byte nor the 7-byte one takes up a slot.
	KT_EXPECT_NULL(c->intf_assoc[0]);
	KT_EXPECT_NULL(c->intf_assoc[1]);
	KT_EXPECT_TRUE(ring_logged_since(
		mark, "config 1 has an invalid interface association descriptor of length 2, skipping\n"));
	KT_EXPECT_TRUE(ring_logged_since(
		mark, "config 1 has an invalid interface association descriptor of length 7, skipping\n"));
	/* The rest of the set is parsed as before. */
	KT_EXPECT_EQ(c->desc.wTotalLength.get(), 0x1b);
	KT_EXPECT_EQ(c->intf_cache[0]->num_altsetting, 1u);
}

KTEST(usb_config, endpoint_repairs)
{
	// One row for each case: the device's speed, the endpoint as sent, then the endpoint as it
	// should be stored.
	struct {
		usb_device_speed speed;
		u8 attributes;
		u16 maxp;
		u8 interval;
		u8 attributes_after;
		// Only the low-speed bulk row changes this: the endpoint is turned into an interrupt one
		// (attributes 2 to 3) and its packet size cut from 64 to 8. High-speed bulk with 64 is
		// warned about but kept.
		u16 maxp_after;
		// The replacement intervals all mean 32 ms. At high speed 9 is 2^8 = 256 microframes; for
		// full-speed interrupt it is 32 frames, and for full-speed isochronous 6 is 2^5 = 32
		// frames.
		u8 interval_after;
		// With nullptr no message is looked for; the row does not check that the log stayed quiet.
		const char *warning;
	} const cases[] = {
		{ USB_SPEED_HIGH, 3, 64, 32, 3, 64, 9, "endpoint 0x81 has an invalid bInterval 32, changing to 9\n" },
		{ USB_SPEED_HIGH, 3, 64, 0, 3, 64, 9, "endpoint 0x81 has an invalid bInterval 0, changing to 9\n" },
		{ USB_SPEED_HIGH, 3, 64, 4, 3, 64, 4, nullptr },
		{ USB_SPEED_FULL, 3, 64, 0, 3, 64, 32, "endpoint 0x81 has an invalid bInterval 0, changing to 32\n" },
		{ USB_SPEED_FULL, 1, 64, 17, 1, 64, 6, "endpoint 0x81 has an invalid bInterval 17, changing to 6\n" },
		{ USB_SPEED_HIGH, 1, 64, 0, 1, 64, 9, "endpoint 0x81 has an invalid bInterval 0, changing to 9\n" },
		{ USB_SPEED_LOW, 2, 64, 0, 3, 8, 1, "endpoint 0x81 is Bulk; changing to Interrupt\n" },
		{ USB_SPEED_HIGH, 2, 64, 0, 2, 64, 0, "bulk endpoint 0x81 has invalid maxpacket 64\n" },
		{ USB_SPEED_HIGH, 2, 512, 0, 2, 512, 0, nullptr },
	};
	rig r;
	for (auto &k : cases) {
		/* The endpoint under test, one with endpoint number 0 (skipped but counted), then a short one. */
		u8 set[] = {
			0x09, 0x02, 0x26, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
			0x09, 0x04, 0x00, 0x00, 0x03, 0xff, 0x00, 0x00, 0x00,
			0x07, 0x05, 0x81, k.attributes, u8(k.maxp), u8(k.maxp >> 8), k.interval,
			0x07, 0x05, 0x80, 0x02, 0x40, 0x00, 0x00,
			0x06, 0x05, 0x82, 0x02, 0x40, 0x00,
		};
		blobs b;
		b.config[0] = set, b.len[0] = sizeof(set);
		// Built anew for each row, because the speed belongs to the device and the repairs depend
		// on it.
		parsed p(r, b, k.speed, 1);
		u64 mark = ring_mark();
		KT_ASSERT_EQ(usb_get_configuration(p.udev()), 0);
		usb_altsetting *alt = &p.udev()->config[0].intf_cache[0]->altsetting[0];
		// One endpoint is kept of the three declared; the assertion guards the use of endpoint[0]
		// below.
		KT_ASSERT_EQ(alt->desc.bNumEndpoints, 1);
		usb_endpoint_descriptor *e = &alt->endpoint[0].desc;
		KT_EXPECT_EQ(e->bmAttributes, k.attributes_after);
		KT_EXPECT_EQ(e->wMaxPacketSize.get(), k.maxp_after);
		KT_EXPECT_EQ(e->bInterval, k.interval_after);
		if (k.warning)
			KT_EXPECT_TRUE(ring_logged_since(mark, k.warning));
		KT_EXPECT_TRUE(ring_logged_since(
			mark, "config 1 interface 0 altsetting 0 has an invalid endpoint with address 0x80, skipping\n"));
		KT_EXPECT_TRUE(ring_logged_since(
			mark, "config 1 interface 0 altsetting 0 has an invalid endpoint descriptor of length 6, skipping\n"));
		// The interface declares 3 endpoints and 3 descriptors were met, so the two skipped ones
		// must not cause a complaint about the count.
		KT_EXPECT_FALSE(ring_logged_since(mark, "endpoint descriptors, different"));
	}
}

KTEST(usb_config, superspeed_companions)
{
	const u8 set[] = {
		0x09, 0x02, 0x3a, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32,
		0x09, 0x04, 0x00, 0x00, 0x04, 0xff, 0x00, 0x00, 0x00,
		0x07, 0x05, 0x81, 0x01, 0x00, 0x04, 0x01,  /* isochronous, 1024 */
		0x06, 0x30, 0x14, 0x05, 0x00, 0xff,        /* burst 20, mult 6, 65280 bytes */
		0x07, 0x05, 0x84, 0x03, 0x40, 0x00, 0x04,  /* interrupt, 64 */
		0x06, 0x30, 0x01, 0x01, 0x00, 0x01,        /* burst 1, attributes 1, 256 bytes */
		0x07, 0x05, 0x82, 0x03, 0x40, 0x00, 0x04,  /* interrupt without a companion */
		0x07, 0x05, 0x03, 0x02, 0x00, 0x04, 0x00,  /* bulk, last: no room for one */
	};
	static_assert(sizeof(set) == 0x3a);
	rig r(HCD_MEMORY | HCD_USB3);
	blobs b;
	b.config[0] = set, b.len[0] = sizeof(set);
	parsed p(r, b, USB_SPEED_SUPER, 1);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(usb_get_configuration(p.udev()), 0);
	usb_altsetting *alt = &p.udev()->config[0].intf_cache[0]->altsetting[0];
	KT_ASSERT_EQ(alt->desc.bNumEndpoints, 4);
	usb_ss_ep_comp_descriptor *iso = &alt->endpoint[0].ss_ep_comp;
	KT_EXPECT_EQ(iso->bMaxBurst, 15);
	// The low bits hold Mult less one: the 5 sent means 6, and the limit of 3 is stored as 2.
	KT_EXPECT_EQ(iso->bmAttributes, 2);
	/* Checked against the values as read: (20 + 1) x (5 + 1) x 1024 is more. */
	KT_EXPECT_EQ(iso->wBytesPerInterval.get(), 0xff00);
	KT_EXPECT_TRUE(ring_logged_since(
		mark, "Endpoint with bMaxBurst = 20 in config 1 interface 0 altsetting 0 ep 129: setting to 15\n"));
	KT_EXPECT_TRUE(ring_logged_since(
		mark, "Isoc endpoint has Mult of 6 in config 1 interface 0 altsetting 0 ep 129: setting to 3\n"));
	usb_ss_ep_comp_descriptor *intr = &alt->endpoint[1].ss_ep_comp;
	KT_EXPECT_EQ(intr->bmAttributes, 0);
	// One packet plus a burst of 1 gives 2 x 64 = 128 bytes, so the 256 sent is cut to that.
	KT_EXPECT_EQ(intr->wBytesPerInterval.get(), 128);
	KT_EXPECT_TRUE(ring_logged_since(
		mark, "Int endpoint with bmAttributes = 1 in config 1 interface 0 altsetting 0 ep 132: setting to zero\n"));
	KT_EXPECT_TRUE(ring_logged_since(
		mark, "Int endpoint with wBytesPerInterval of 256 in config 1 interface 0 altsetting 0 ep 132: setting to 128\n"));
	// The companion is made up by the core: a valid header, no burst, and one packet of 64 bytes
	// for each interval.
	usb_ss_ep_comp_descriptor *bare = &alt->endpoint[2].ss_ep_comp;
	KT_EXPECT_EQ(bare->bLength, 6);
	KT_EXPECT_EQ(bare->bDescriptorType, 0x30);
	KT_EXPECT_EQ(bare->wBytesPerInterval.get(), 64);
	KT_EXPECT_TRUE(ring_logged_since(
		mark, "No SuperSpeed endpoint companion for config 1  interface 0 altsetting 0 ep 130: using minimum values\n"));
	// A bulk endpoint is not periodic, so its made-up companion reserves no bytes for an interval,
	// although its packet size is 1024.
	KT_EXPECT_EQ(alt->endpoint[3].ss_ep_comp.wBytesPerInterval.get(), 0);
	KT_EXPECT_EQ(alt->endpoint[3].ss_ep_comp.bLength, 6);
}

KTEST(usb_config, bos_capabilities_are_kept_only_whole)
{
	rig r(HCD_MEMORY | HCD_USB3);
	// ext, ss and id tell which capability pointers should be set after the read; they are checked
	// only where result is 0.
	struct {
		const u8 *set;
		unsigned len;
		bool ext, ss, id;
		int result;
		const char *warning;
	} cases[5] = {};
	/* A USB 2.0 extension, a wrong type, then a SuperSpeed capability. */
	const u8 good[] = { 0x05, 0x0f, 0x19, 0x00, 0x03, 0x07, 0x10, 0x02, 0x02, 0x00, 0x00, 0x00,
			    0x03, 0x04, 0x02, 0x0a, 0x10, 0x03, 0x00, 0x0e, 0x00, 0x01, 0x0a, 0xff, 0x07 };
	/* The extension cut to its 3-byte header at the end of the set. */
	const u8 cut[] = { 0x05, 0x0f, 0x08, 0x00, 0x01, 0x03, 0x10, 0x02 };
	/* A capability of length 0 then a container id: the walk stays on the first. */
	const u8 zero[] = { 0x05, 0x0f, 0x1c, 0x00, 0x02, 0x00, 0x10, 0x04, 0x14, 0x10, 0x04, 0x00, 0x01, 0x02,
			    0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10 };
	// Three bytes, less than the 5-byte BOS header, so the read fails as a whole.
	const u8 short_header[] = { 0x05, 0x0f, 0x05 };
	/* A capability of length 2 then a container id: the walk steps over the two bytes to it. */
	const u8 two[] = { 0x05, 0x0f, 0x1b, 0x00, 0x02, 0x02, 0x10, 0x14, 0x10, 0x04, 0x00, 0x01, 0x02, 0x03,
			   0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10 };
	// The entry of the wrong type is stepped over by its length of 3, and the SuperSpeed
	// capability behind it is still found.
	cases[0] = { good, sizeof(good), true, true, false, 0, "descriptor type invalid, skip\n" };
	// A capability too short for its type is left out without failing the set: the extension needs
	// 7 bytes and has 3.
	cases[1] = { cut, sizeof(cut), false, false, false, 0, nullptr };
	// Both declared capabilities are used up on the entry of length 0, so the container id behind
	// it is not reached.
	cases[2] = { zero, sizeof(zero), false, false, false, 0, nullptr };
	cases[3] = { short_header, sizeof(short_header), false, false, false, -ENOMSG, "unable to get BOS descriptor\n" };
	cases[4] = { two, sizeof(two), false, false, true, 0, nullptr };
	for (auto &k : cases) {
		blobs b;
		b.bos = k.set;
		b.bos_len = k.len;
		// No configuration is filled in, because only the BOS is asked for.
		parsed p(r, b, USB_SPEED_SUPER, 1);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(usb_get_bos_descriptor(p.udev()), k.result);
		if (k.warning)
			KT_EXPECT_TRUE(ring_logged_since(mark, k.warning));
		usb_bos *bos = p.udev()->bos;
		if (k.result == 0) {
			KT_ASSERT_NOT_NULL(bos);
			KT_EXPECT_EQ(bos->ext_cap != nullptr, k.ext);
			KT_EXPECT_EQ(bos->ss_cap != nullptr, k.ss);
			KT_EXPECT_EQ(bos->ss_id != nullptr, k.id);
		} else {
			// A failed read leaves no partly filled bos on the device.
			KT_EXPECT_NULL(bos);
		}
		// The destructor of parsed frees only the configurations, so the BOS is released here,
		// also after the refused case where bos is null.
		usb_release_bos_descriptor(p.udev());
	}
}
