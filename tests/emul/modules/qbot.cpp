/*
 * Raw reads of a mass-storage device through its bulk endpoints: a driver
 * of bulk-only-transport SCSI interfaces that, when it binds, sends
 * TEST UNIT READY until the unit is ready, then READ(10) commands for
 * the first "read_kb" kilobytes (a command block
 * wrapper, the data, the status wrapper, each through usb_bulk_msg) and
 * prints the guest time they took and the CRC-32 of the bytes, so that
 * the host can compare them with the image file. "bound_us" keeps the
 * guest microseconds of the last bind. Test infrastructure for
 * tests/emul/usb.test and the USB benchmark, not a storage driver.
 */
#include <qarno/crc32.h>
#include <qarno/errno.h>
#include <qarno/ktime.h>
#include <qarno/math64.h>
#include <qarno/le_field.h>
#include <qarno/module.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/usb.h>

namespace {

unsigned read_kb;
unsigned long bound_us;

constexpr unsigned CHUNK = 65536, BLOCK = 512;

struct cbw {
	le_field<u32> signature, tag, data_length;
	u8 flags, lun, cb_length, cb[16];
} __attribute__((packed));
static_assert(sizeof(cbw) == 31);

struct csw {
	le_field<u32> signature, tag, residue;
	u8 status;
} __attribute__((packed));
static_assert(sizeof(csw) == 13);

constexpr u32 CBW_SIGNATURE = 0x43425355, CSW_SIGNATURE = 0x53425355;

struct bot {
	usb_device *udev;
	unsigned in, out;
	u32 tag;
	void *wrap; /* a command block wrapper, then the status wrapper */
};

/* One command with len bytes read into buf; 0, 1 for a failed command (sense pending) or a negative error. */
int bot_command(bot *b, const u8 *cb, unsigned cblen, void *buf, unsigned len)
{
	auto *w = static_cast<cbw *>(b->wrap);
	memset(w, 0, sizeof(*w));
	w->signature.set(CBW_SIGNATURE);
	w->tag.set(++b->tag);
	w->data_length.set(len);
	w->flags = 0x80;
	w->cb_length = u8(cblen);
	memcpy(w->cb, cb, cblen);
	int actual;
	int ret = usb_bulk_msg(b->udev, usb_sndbulkpipe(b->udev, b->out), w, sizeof(*w), &actual, 5000);
	if (ret)
		return ret;
	if (len) {
		ret = usb_bulk_msg(b->udev, usb_rcvbulkpipe(b->udev, b->in), buf, int(len), &actual, 5000);
		if (ret)
			return ret;
		if (actual != int(len))
			return -EREMOTEIO;
	}
	auto *s = static_cast<csw *>(b->wrap);
	ret = usb_bulk_msg(b->udev, usb_rcvbulkpipe(b->udev, b->in), s, sizeof(*s), &actual, 5000);
	if (ret)
		return ret;
	if (actual != int(sizeof(*s)) || s->signature.get() != CSW_SIGNATURE || s->tag.get() != b->tag || s->status > 1)
		return -EIO;
	return s->status;
}

/* Until TEST UNIT READY passes: the power-on unit attention is taken by REQUEST SENSE. */
int bot_ready(bot *b, void *buf)
{
	static constexpr u8 tur[6] = {}, sense[6] = { 0x03, 0, 0, 0, 18, 0 };
	for (int i = 0; i < 3; i++) {
		int ret = bot_command(b, tur, sizeof(tur), nullptr, 0);
		if (ret <= 0)
			return ret;
		ret = bot_command(b, sense, sizeof(sense), buf, 18);
		if (ret)
			return ret < 0 ? ret : -EIO;
	}
	return -EIO;
}

int read10(bot *b, u32 lba, void *buf)
{
	const u8 cb[10] = { 0x28, 0, u8(lba >> 24), u8(lba >> 16), u8(lba >> 8), u8(lba), 0,
			    u8((CHUNK / BLOCK) >> 8), u8(CHUNK / BLOCK), 0 };
	int ret = bot_command(b, cb, sizeof(cb), buf, CHUNK);
	return ret > 0 ? -EIO : ret;
}

int qbot_probe(usb_interface *intf, const usb_device_id *)
{
	bound_us = (unsigned long)div_s64(ktime_to_ns(ktime_get()), 1000);
	bot b = { .udev = interface_to_usbdev(intf), .in = 0, .out = 0, .tag = 0, .wrap = nullptr };
	usb_altsetting *alt = intf->cur_altsetting;
	for (unsigned i = 0; i < alt->desc.bNumEndpoints; i++) {
		const usb_endpoint_descriptor *d = &alt->endpoint[i].desc;
		if (!usb_endpoint_xfer_bulk(d))
			continue;
		if (usb_endpoint_dir_in(d))
			b.in = unsigned(usb_endpoint_num(d));
		else
			b.out = unsigned(usb_endpoint_num(d));
	}
	if (!b.in || !b.out)
		return -ENODEV;
	if (!read_kb)
		return 0;
	void *buf = kmalloc(CHUNK, GFP_KERNEL);
	b.wrap = kmalloc(sizeof(cbw), GFP_KERNEL);
	int ret = buf && b.wrap ? bot_ready(&b, buf) : -ENOMEM;
	u32 crc = ~0u;
	unsigned chunks = read_kb * 1024 / CHUNK;
	s64 start = ktime_to_ns(ktime_get());
	for (unsigned c = 0; !ret && c < chunks; c++) {
		ret = read10(&b, c * (CHUNK / BLOCK), buf);
		if (!ret)
			crc = crc32_le(crc, buf, CHUNK);
	}
	s64 us = div_s64(ktime_to_ns(ktime_get()) - start, 1000);
	if (ret)
		dev_err(&intf->dev, "READ(10) failed, error %d\n", ret);
	else
		dev_info(&intf->dev, "read %u KB in %lu us, crc32 %08x\n", chunks * (CHUNK / 1024),
			 (unsigned long)us, ~crc);
	kfree(b.wrap);
	kfree(buf);
	return 0;
}

void qbot_disconnect(usb_interface *) {}

const usb_device_id qbot_ids[] = {
	{ .match_flags = USB_DEVICE_ID_MATCH_INT_CLASS | USB_DEVICE_ID_MATCH_INT_SUBCLASS |
			 USB_DEVICE_ID_MATCH_INT_PROTOCOL,
	  .bInterfaceClass = 8, .bInterfaceSubClass = 6, .bInterfaceProtocol = 0x50 },
	{},
};

usb_driver qbot_driver = {
	.name = "qbot",
	.probe = qbot_probe,
	.disconnect = qbot_disconnect,
	.id_table = qbot_ids,
};

} // namespace

module_param(read_kb, uint, 0444);
module_param(bound_us, ulong, 0444);

static int __init qbot_init() { return usb_register_driver(&qbot_driver, THIS_MODULE, "qbot"); }
static void qbot_exit() { usb_deregister(&qbot_driver); }

module_init(qbot_init);
module_exit(qbot_exit);
MODULE_INFO(intree, "Y");
