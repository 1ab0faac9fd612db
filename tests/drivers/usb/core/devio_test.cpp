/*
 * usbfs as programs use it: a device's node opened through a device
 * file, read for its descriptors and driven by its requests, against a
 * modelled device with bulk and interrupt endpoints on the test controller.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/namei.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/stat.h>
#include <qarno/syscalls.h>
#include <qarno/usbdevice_fs.h>
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/log_text.h"
#include "drivers/usb/core/usb.h"
#include "devio_fixture.h"

using namespace usbt;
using namespace usbfst;

KTEST_AT(KT_STAGE_MOUNTS, usbfs, node_numbers_and_reading_descriptors)
{
	device_file d;
	KT_ASSERT_NOT_NULL(d.f);
	/* Bus 1, device 2: minor (1 - 1) * 128 + 2 - 1. */
	KT_EXPECT_EQ(MAJOR(d.md->udev()->dev.devt), 189u);
	KT_EXPECT_EQ(MINOR(d.md->udev()->dev.devt), 1u);

	u8 buf[64];
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_read(d.f, reinterpret_cast<char *>(buf), 9, &pos), 9);
	KT_EXPECT_MEMEQ(buf, &d.m.desc, 9);
	pos = 18;
	KT_EXPECT_EQ(vfs_read(d.f, reinterpret_cast<char *>(buf), sizeof(buf), &pos), (long)sizeof(config));
	KT_EXPECT_MEMEQ(buf, config, sizeof(config));
	KT_EXPECT_EQ(vfs_read(d.f, reinterpret_cast<char *>(buf), sizeof(buf), &pos), 0);
	KT_EXPECT_EQ(d.f->f_op->llseek(d.f, 0, 2), -EINVAL);
	KT_EXPECT_EQ(d.f->f_op->llseek(d.f, 18, 0), 18);

	/* A node of another major finds no device. */
	sys_unlink("/usbfs-other");
	KT_ASSERT_EQ(sys_mknod("/usbfs-other", S_IFCHR | 0600, new_encode_dev(MKDEV(189, 100))), 0);
	file *other = filp_open("/usbfs-other", O_RDWR, 0);
	KT_EXPECT_EQ(PTR_ERR(other), -ENODEV);
	sys_unlink("/usbfs-other");

	/* Read-only: every request is refused. */
	file *ro = d.open_node(O_RDONLY);
	KT_ASSERT_NOT_NULL(ro);
	u32 caps;
	KT_EXPECT_EQ(device_file::ioctl_of(ro, USBDEVFS_GETCAPS, &caps), -EPERM);
	filp_close(ro, nullptr);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_GETCAPS, &caps), 0);
	KT_EXPECT_EQ(caps, USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_CONTINUATION);
	KT_EXPECT_EQ(d.ioctl(0x20005599, nullptr), -ENOTTY);

	/* A request that succeeds marks the node accessed, a transfer or reset endpoint also modified. */
	inode *node = file_inode(d.f);
	unsigned ep = 0x81;
	usbdevfs_ctrl_request too_long = { 0x80, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE << 8, 0, 4097, 1000, 0 };
	const struct {
		unsigned cmd;
		void *arg;
		bool accessed, modified;
	} touches[] = {
		{ USBDEVFS_GETCAPS, &caps, true, false },
		{ USBDEVFS_RESETEP, &ep, true, true },
		{ USBDEVFS_CONTROL, &too_long, false, false },
		{ 0x20005599, nullptr, false, false },
	};
	for (auto &t : touches) {
		node->i_atime = node->i_mtime = { 1, 0 };
		d.ioctl(t.cmd, t.arg);
		KT_EXPECT_EQ(node->i_atime.tv_sec != 1 || node->i_atime.tv_nsec != 0, t.accessed);
		KT_EXPECT_EQ(node->i_mtime.tv_sec != 1 || node->i_mtime.tv_nsec != 0, t.modified);
	}
}

namespace {

/*
 * The device's answers once it is authorized again: the 9-byte read of
 * its configuration says 9 bytes, the whole read then gives a descriptor
 * of 64 bytes and 1024 in all, which the parser refuses.
 */
constexpr u8 head_again[] = { 9, 2, 9, 0, 2, 1, 0, 0x80, 50 };
constexpr u8 whole_again[] = { 64, 2, 0x00, 0x04, 2, 1, 0, 0x80, 50 };
unsigned config_reads;

int changed_answer(controller *c, urb *u)
{
	auto *s = reinterpret_cast<usb_ctrlrequest *>(u->setup_packet);
	if (!usb_pipecontrol(u->pipe) || s->bRequest != USB_REQ_GET_DESCRIPTOR || s->wValue.get() != USB_DT_CONFIG << 8)
		return answer(c, u);
	unsigned len = min(u->transfer_buffer_length, 9u);
	memcpy(u->transfer_buffer, config_reads++ % 2 ? whole_again : head_again, len);
	u->actual_length = len;
	return 0;
}

/* The whole of a file read from offset 0 into buf. */
ssize_t read_all(file *f, u8 *buf, size_t size)
{
	loff_t pos = 0;
	return vfs_read(f, reinterpret_cast<char *>(buf), size, &pos);
}

} // namespace

/* After an authorization that failed on a configuration the parser refused, neither reader offers that configuration. */
KTEST_AT(KT_STAGE_MOUNTS, usbfs, a_configuration_that_failed_to_parse_is_not_offered)
{
	device_file d;
	KT_ASSERT_NOT_NULL(d.f);
	sysfst::mounted sys;
	KT_ASSERT_EQ(sys.err, 0l);
	static char dir[160], path[192];
	snprintf(dir, sizeof(dir), "/sys/%s", d.md->path());
	snprintf(path, sizeof(path), "%s/authorized", dir);
	KT_ASSERT_EQ(sysfst::write_file(path, "0"), 1);
	d.r.c.answer = changed_answer;
	config_reads = 0;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(sysfst::write_file(path, "1"), -EINVAL);
	KT_EXPECT_EQ(config_reads, 2u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "invalid descriptor for config index 0: type = 0x2, length = 64\n"));

	static u8 buf[2048];
	snprintf(path, sizeof(path), "%s/descriptors", dir);
	file *f = filp_open(path, O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(read_all(f, buf, sizeof(buf)), 18);
	KT_EXPECT_EQ(buf[17], 0u); /* bNumConfigurations: none held */
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(read_all(d.f, buf, sizeof(buf)), 18);
	KT_EXPECT_EQ(buf[17], 0u);
	KT_EXPECT_EQ(buf[18], 0xeeu);

	/* Authorized again with its first answers, it offers its configuration as before. */
	snprintf(path, sizeof(path), "%s/authorized", dir);
	d.r.c.answer = answer;
	KT_EXPECT_EQ(sysfst::write_file(path, "0"), 1);
	KT_EXPECT_EQ(sysfst::write_file(path, "1"), 1);
	KT_EXPECT_EQ(read_all(f, buf, sizeof(buf)), ssize_t(18 + sizeof(config)));
	KT_EXPECT_MEMEQ(buf + 18, config, sizeof(config));
	KT_EXPECT_EQ(read_all(d.f, buf, sizeof(buf)), ssize_t(18 + sizeof(config)));
	KT_EXPECT_MEMEQ(buf + 18, config, sizeof(config));
	filp_close(f, nullptr);
}

KTEST_AT(KT_STAGE_MOUNTS, usbfs, synchronous_transfers_and_claims)
{
	device_file d;
	KT_ASSERT_NOT_NULL(d.f);
	u8 data[64];

	usbdevfs_ctrl_request ctrl = { 0x80, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE << 8, 0, 18, 1000, addr(data) };
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_CONTROL, &ctrl), 18);
	KT_EXPECT_MEMEQ(data, &d.m.desc, 18);
	ctrl.wLength = 4097;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_CONTROL, &ctrl), -EINVAL);

	/* A bulk transfer on an unclaimed interface claims it, with the warning. */
	u64 mark = ring_mark();
	usbdevfs_bulk_request bulk = { 0x81, 16, 1000, addr(data) };
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_BULK, &bulk), 16);
	KT_EXPECT_EQ(data[15], 0x5a);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "did not claim interface 0 before use\n"));
	usbdevfs_driver_query q = {};
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_GETDRIVER, &q), 0);
	KT_EXPECT_STREQ(q.driver, "usbfs");
	q.interface = 1;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_GETDRIVER, &q), -ENODATA);

	/* Held interfaces: no configuration change; claims by number. */
	int value = 1;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_SETCONFIGURATION, &value), -EBUSY);
	unsigned ifnum = 0;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_RELEASEINTERFACE, &ifnum), 0);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_RELEASEINTERFACE, &ifnum), -EINVAL);
	ifnum = 5;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_CLAIMINTERFACE, &ifnum), -ENOENT);
	ifnum = 32;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_CLAIMINTERFACE, &ifnum), -EINVAL);

	/* The detach and attach sub-requests. */
	usbdevfs_intf_ioctl sub = { 1, int(USBDEVFS_DETACH), 0 };
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_IOCTL, &sub), -ENODATA);
	ifnum = 1;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_CLAIMINTERFACE, &ifnum), 0);
	sub.ioctl_code = int(USBDEVFS_ATTACH);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_IOCTL, &sub), -EBUSY);
	sub.ioctl_code = int(USBDEVFS_DETACH);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_IOCTL, &sub), 0);

	usbdevfs_conn_info ci;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_CONNECTINFO, &ci), 0);
	KT_EXPECT_EQ(ci.devnum, 2u);
	KT_EXPECT_EQ(ci.slow, 0);
}

/*
 * The recipient a control request names is checked: an interface, or the
 * one owning the endpoint, is claimed on the way (with the warning);
 * vendor requests and endpoint 0 pass. A failed request but a stall is
 * logged.
 */
KTEST_AT(KT_STAGE_MOUNTS, usbfs, control_requests_check_their_recipient)
{
	device_file d;
	KT_ASSERT_NOT_NULL(d.f);
	static const struct {
		u8 type;
		u16 index;
		long result;
		const char *warned; /* null: no warning */
	} cases[] = {
		{ 0x41, 0x0001, 0, nullptr },                             /* vendor */
		{ 0x22, 0x0080, 0, nullptr },                             /* endpoint 0 IN */
		{ 0x22, 0x0085, -ENOENT, nullptr },                       /* no such endpoint */
		{ 0x22, 0x0010, -EINVAL, nullptr },                       /* not an endpoint address */
		{ 0x22, 0x0084, 0, "did not claim interface 1 before use\n" }, /* interface 1's endpoint */
		{ 0x21, 0x0300, 0, "did not claim interface 0 before use\n" }, /* the low byte names it */
		{ 0x21, 0x0000, 0, nullptr },                             /* claimed now */
		{ 0x21, 0x0005, -ENOENT, "did not claim interface 5 before use\n" },
		{ 0x20, 0x0005, 0, nullptr },                             /* the device */
	};
	for (auto &c : cases) {
		usbdevfs_ctrl_request ctrl = { c.type, 0x0a, 0, c.index, 0, 1000, 0 };
		u64 mark = ring_mark();
		KT_EXPECT_EQ(d.ioctl(USBDEVFS_CONTROL, &ctrl), c.result);
		size_t len;
		const char *log = ring_text_since(mark, &len);
		if (c.warned)
			KT_EXPECT_NOT_NULL(strstr(log, c.warned));
		else
			KT_EXPECT_NULL(strstr(log, "did not claim"));
	}

	/* A stall is the device's answer, not logged; a timeout is. */
	static u8 data[18];
	usbdevfs_ctrl_request bos = { 0x80, USB_REQ_GET_DESCRIPTOR, 0x0f00, 0, 5, 1000, addr(data) };
	u64 mark = ring_mark();
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_CONTROL, &bos), -EPIPE);
	KT_EXPECT_FALSE(ring_logged_since(mark, "USBDEVFS_CONTROL failed"));
	d.r.c.hold = true;
	usbdevfs_ctrl_request late = { 0x80, USB_REQ_GET_DESCRIPTOR, USB_DT_DEVICE << 8, 0, 18, 1, addr(data) };
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_CONTROL, &late), -ETIMEDOUT);
	d.r.c.hold = false;
	static char want[96];
	snprintf(want, sizeof(want), "usbfs: USBDEVFS_CONTROL failed cmd %s rqt 128 rq 6 len 18 ret -%d\n",
		 get_current()->comm, ETIMEDOUT);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
}

namespace {

/* A driver that binds only when claimed; its requests: 'U' 0x42-0x44 answer the value seen plus one. */
u32 seen_by_driver;

int forwarded(usb_interface *, unsigned code, void *buf)
{
	if ((code & 0xffff) < 0x5542 || (code & 0xffff) > 0x5544)
		return -ENOIOCTLCMD;
	seen_by_driver = *static_cast<u32 *>(buf);
	*static_cast<u32 *>(buf) = seen_by_driver + 1;
	return 7;
}

int no_probe(usb_interface *, const usb_device_id *) { return -ENODEV; }
void no_disconnect(usb_interface *) {}

const usb_device_id no_ids[] = { {} };

} // namespace

/* Requests forwarded to the driver of an interface, and that driver detached for a claim by name. */
KTEST_AT(KT_STAGE_MOUNTS, usbfs, requests_reach_the_interface_driver)
{
	device_file d;
	KT_ASSERT_NOT_NULL(d.f);
	usb_driver drv = {};
	drv.name = "usbt-ioctl";
	drv.probe = no_probe;
	drv.disconnect = no_disconnect;
	drv.unlocked_ioctl = forwarded;
	drv.id_table = no_ids;
	KT_ASSERT_EQ(usb_register_driver(&drv, nullptr, "usbt"), 0);
	usb_device *udev = d.md->udev();
	usb_lock_device(udev);
	int claimed = usb_driver_claim_interface(&drv, usb_ifnum_to_if(udev, 1), nullptr);
	usb_unlock_device(udev);
	KT_EXPECT_EQ(claimed, 0);

	/* The sub-code's direction says which way its 4 bytes travel. */
	static const struct {
		unsigned code;
		long result;
		u32 seen, after; /* by the driver; in the program's word */
	} subs[] = {
		{ 0xC0045542, 7, 5, 6 },           /* both ways */
		{ 0x80045543, 7, 5, 5 },           /* to the driver only */
		{ 0x40045544, 7, 0, 1 },           /* back only: the driver starts from zeros */
		{ 0x20005545, -ENOTTY, 0xee, 5 },  /* not the driver's */
	};
	for (auto &c : subs) {
		u32 word = 5;
		seen_by_driver = 0xee;
		usbdevfs_intf_ioctl sub = { 1, int(c.code), addr(&word) };
		KT_EXPECT_EQ(d.ioctl(USBDEVFS_IOCTL, &sub), c.result);
		KT_EXPECT_EQ(seen_by_driver, c.seen);
		KT_EXPECT_EQ(word, c.after);
	}
	/* The data is read before the interface is looked up. */
	u32 spare = 5;
	usbdevfs_intf_ioctl none = { 7, int(0xC0045542), addr(&spare) };
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_IOCTL, &none), -EINVAL);
	none.data = 0;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_IOCTL, &none), -EFAULT);

	/* Detached only when its name is, or is not, the one given; then claimed by the file. */
	static const struct {
		unsigned interface, flags;
		const char *name;
		long result;
		const char *bound;
	} claims[] = {
		{ 7, 0, "", -EINVAL, "usbt-ioctl" },
		{ 1, USBDEVFS_DETACH_CLAIM_IF_DRIVER, "usbt-ioctx", -EBUSY, "usbt-ioctl" },
		{ 1, USBDEVFS_DETACH_CLAIM_EXCEPT_DRIVER, "usbt-ioctl", -EBUSY, "usbt-ioctl" },
		{ 1, USBDEVFS_DETACH_CLAIM_IF_DRIVER, "usbt-ioctl", 0, "usbfs" },
	};
	for (auto &c : claims) {
		usbdevfs_detach_claim dc = { c.interface, c.flags, {} };
		strlcpy(dc.driver, c.name, sizeof(dc.driver));
		KT_EXPECT_EQ(d.ioctl(USBDEVFS_DETACH_CLAIM, &dc), c.result);
		usbdevfs_driver_query q = { 1, {} };
		KT_EXPECT_EQ(d.ioctl(USBDEVFS_GETDRIVER, &q), 0);
		KT_EXPECT_STREQ(q.driver, c.bound);
	}
	/* usbfs answers no forwarded request of its own. */
	u32 word = 5;
	usbdevfs_intf_ioctl sub = { 1, int(0xC0045542), addr(&word) };
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_IOCTL, &sub), -ENOTTY);
	usb_deregister(&drv);
}

KTEST_AT(KT_STAGE_MOUNTS, usbfs, submitted_urbs_refused)
{
	device_file d;
	KT_ASSERT_NOT_NULL(d.f);
	static u8 buf[8 + 64];
	/* Each with its result below. */
	usbdevfs_user_urb urbs[] = {
		user_urb(USBDEVFS_URB_TYPE_BULK, 0x81, buf, 8, 0x08),   /* a flag no program may set */
		user_urb(USBDEVFS_URB_TYPE_BULK, 0x81, nullptr, 8),     /* a length without a buffer */
		user_urb(USBDEVFS_URB_TYPE_BULK, 0x81, buf, -1),        /* a negative length */
		user_urb(USBDEVFS_URB_TYPE_BULK, 0x85, buf, 8),         /* no such endpoint */
		user_urb(USBDEVFS_URB_TYPE_INTERRUPT, 0x81, buf, 8),    /* interrupt on bulk */
		user_urb(USBDEVFS_URB_TYPE_CONTROL, 0x00, buf, 7),      /* no room for a setup packet */
		user_urb(USBDEVFS_URB_TYPE_ISO, 0x81, buf, 8),          /* no packets */
		user_urb(7, 0x81, buf, 8),
	};
	const int results[] = { -EINVAL, -EINVAL, -EINVAL, -ENOENT, -EINVAL, -EINVAL, -EINVAL, -EINVAL };
	static_assert(sizeof(urbs) / sizeof(urbs[0]) == sizeof(results) / sizeof(results[0]));
	for (unsigned n = 0; n < sizeof(results) / sizeof(results[0]); n++)
		KT_EXPECT_EQ(d.ioctl(USBDEVFS_SUBMITURB, &urbs[n]), results[n]);

	/* A control URB whose setup packet asks for more than its buffer holds. */
	usb_ctrlrequest setup = { 0x80, USB_REQ_GET_DESCRIPTOR, {}, {}, {} };
	setup.wValue.set(USB_DT_DEVICE << 8);
	setup.wLength.set(1);
	memcpy(buf, &setup, 8);
	usbdevfs_user_urb u = user_urb(USBDEVFS_URB_TYPE_CONTROL, 0, buf, 8);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_SUBMITURB, &u), -EINVAL);

	/* Isochronous URBs carry at most 128 packets of at most 8192 bytes each. */
	alignas(4) static u8 rec[sizeof(usbdevfs_user_urb) + sizeof(usbdevfs_iso_desc)];
	auto *iso = reinterpret_cast<usbdevfs_user_urb *>(rec);
	*iso = user_urb(USBDEVFS_URB_TYPE_ISO, 0x84, buf, 0);
	iso->number_of_packets = 129;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_SUBMITURB, iso), -EINVAL);
	iso->number_of_packets = 1;
	iso->iso_frame_desc[0] = { 8193, 0, 0 };
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_SUBMITURB, iso), -EINVAL);

	u32 reaped;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_REAPURBNDELAY, &reaped), -EAGAIN);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_DISCARDURB, &u), -EINVAL);
}

KTEST_AT(KT_STAGE_MOUNTS, usbfs, asynchronous_urbs_reaped)
{
	device_file d;
	KT_ASSERT_NOT_NULL(d.f);
	static u8 buf[8 + 32];
	u32 reaped = 0;

	/* An IN request without data goes out as OUT. */
	usb_ctrlrequest setup = { 0x80, USB_REQ_GET_STATUS, {}, {}, {} };
	memcpy(buf, &setup, 8);
	usbdevfs_user_urb c = user_urb(USBDEVFS_URB_TYPE_CONTROL, 0x80, buf, 8);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_SUBMITURB, &c), 0);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_REAPURB, &reaped), 0);
	KT_EXPECT_EQ(reaped, addr(&c));
	KT_EXPECT_EQ(usb_pipein(d.r.c.log[d.r.c.nlog - 1].pipe), 0u);

	/* Bulk on the bulk endpoint: the data lands in the program's buffer at the reap. */
	usbdevfs_user_urb b = user_urb(USBDEVFS_URB_TYPE_BULK, 0x81, buf, 32);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_SUBMITURB, &b), 0);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_REAPURB, &reaped), 0);
	KT_EXPECT_EQ(reaped, addr(&b));
	KT_EXPECT_EQ(b.status, 0);
	KT_EXPECT_EQ(b.actual_length, 32);
	KT_EXPECT_EQ(buf[31], 0x5a);

	/* Bulk on the interrupt endpoint is carried as interrupt; held, it is discarded and reaped killed. */
	usbdevfs_user_urb i = user_urb(USBDEVFS_URB_TYPE_BULK, 0x83, buf, 8);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_SUBMITURB, &i), 0);
	msleep(5);
	KT_EXPECT_EQ(usb_pipetype(d.r.c.log[d.r.c.nlog - 1].pipe), (unsigned)PIPE_INTERRUPT);
	KT_EXPECT_EQ(d.f->f_op->poll(d.f, nullptr), 0u);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_DISCARDURB, &i), 0);
	KT_EXPECT_EQ(d.f->f_op->poll(d.f, nullptr), (unsigned)(POLLOUT | POLLWRNORM));
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_REAPURBNDELAY, &reaped), 0);
	KT_EXPECT_EQ(reaped, addr(&i));
	KT_EXPECT_EQ(i.status, -ENOENT);

	/*
	 * Isochronous: the length is the packets' sum whatever the record says; the reap
	 * copies the whole buffer, where the short packets' gaps carry zeros, and each
	 * packet's result.
	 */
	alignas(4) static u8 rec[sizeof(usbdevfs_user_urb) + 2 * sizeof(usbdevfs_iso_desc)];
	auto *iso = reinterpret_cast<usbdevfs_user_urb *>(rec);
	static u8 ibuf[150];
	memset(ibuf, 0xee, sizeof(ibuf));
	*iso = user_urb(USBDEVFS_URB_TYPE_ISO, 0x84, ibuf, -1, USBDEVFS_URB_ISO_ASAP);
	iso->number_of_packets = 2;
	iso->iso_frame_desc[0] = { 100, 0, 0 };
	iso->iso_frame_desc[1] = { 50, 0, 0 };
	KT_ASSERT_EQ(d.ioctl(USBDEVFS_SUBMITURB, iso), 0);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_REAPURB, &reaped), 0);
	KT_EXPECT_EQ(reaped, addr(iso));
	KT_EXPECT_EQ(iso->status, 0);
	KT_EXPECT_EQ(iso->actual_length, 75);
	KT_EXPECT_EQ(iso->iso_frame_desc[0].actual_length, 50u);
	KT_EXPECT_EQ(iso->iso_frame_desc[1].actual_length, 25u);
	KT_EXPECT_EQ(iso->iso_frame_desc[1].status, 0u);
	const struct {
		unsigned at;
		u8 value;
	} bytes[] = { { 0, 0x5a }, { 49, 0x5a }, { 50, 0 }, { 99, 0 }, { 100, 0x5a }, { 124, 0x5a }, { 125, 0 }, { 149, 0 } };
	for (auto &b : bytes)
		KT_EXPECT_EQ(ibuf[b.at], b.value);
}

/* On a controller that takes lists of any size (as EHCI's), a long bulk URB travels in 16384-byte pieces. */
KTEST_AT(KT_STAGE_MOUNTS, usbfs, long_bulk_urbs_travel_in_pieces)
{
	device_file d;
	KT_ASSERT_NOT_NULL(d.f);
	d.r.bus()->sg_tablesize = ~0u;
	u32 caps;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_GETCAPS, &caps), 0);
	KT_EXPECT_EQ(caps & USBDEVFS_CAP_BULK_SCATTER_GATHER, USBDEVFS_CAP_BULK_SCATTER_GATHER);
	static u8 buf[40000];
	memset(buf, 0xee, sizeof(buf));
	usbdevfs_user_urb b = user_urb(USBDEVFS_URB_TYPE_BULK, 0x81, buf, sizeof(buf));
	KT_ASSERT_EQ(d.ioctl(USBDEVFS_SUBMITURB, &b), 0);
	u32 reaped;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_REAPURB, &reaped), 0);
	KT_EXPECT_EQ(d.r.c.log[d.r.c.nlog - 1].num_sgs, 3);
	KT_EXPECT_EQ(b.actual_length, int(sizeof(buf)));
	static const unsigned ats[] = { 0, 16383, 16384, 32768, 39999 };
	for (unsigned at : ats)
		KT_EXPECT_EQ(buf[at], 0x5a);
	d.r.bus()->sg_tablesize = 0;
}

KTEST_AT(KT_STAGE_MOUNTS, usbfs, a_stalled_bulk_transfer_stops_its_continuations)
{
	device_file d;
	KT_ASSERT_NOT_NULL(d.f);
	static u8 buf[3][16];
	u32 reaped;
	stall_bulk_in = true;
	d.r.c.hold = true;
	usbdevfs_user_urb first = user_urb(USBDEVFS_URB_TYPE_BULK, 0x81, buf[0], 16);
	usbdevfs_user_urb cont = user_urb(USBDEVFS_URB_TYPE_BULK, 0x81, buf[1], 16, USBDEVFS_URB_BULK_CONTINUATION);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_SUBMITURB, &first), 0);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_SUBMITURB, &cont), 0);
	/* The first stalls; the queued continuation is unlinked. */
	d.r.c.hold = false;
	d.r.release();
	msleep(5);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_REAPURBNDELAY, &reaped), 0);
	KT_EXPECT_EQ(first.status, -EPIPE);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_REAPURBNDELAY, &reaped), 0);
	KT_EXPECT_EQ(reaped, addr(&cont));
	KT_EXPECT_EQ(cont.status, -ECONNRESET);
	/* A new continuation is refused until a URB without the flag starts a transfer. */
	usbdevfs_user_urb late = user_urb(USBDEVFS_URB_TYPE_BULK, 0x81, buf[2], 16, USBDEVFS_URB_BULK_CONTINUATION);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_SUBMITURB, &late), -EREMOTEIO);
	stall_bulk_in = false;
	usbdevfs_user_urb fresh = user_urb(USBDEVFS_URB_TYPE_BULK, 0x81, buf[2], 16);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_SUBMITURB, &fresh), 0);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_REAPURB, &reaped), 0);
	KT_EXPECT_EQ(fresh.status, 0);
}

KTEST_AT(KT_STAGE_MOUNTS, usbfs, unplugging_ends_the_files)
{
	device_file d;
	KT_ASSERT_NOT_NULL(d.f);
	static u8 buf[8];
	usbdevfs_user_urb i = user_urb(USBDEVFS_URB_TYPE_INTERRUPT, 0x83, buf, 8);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_SUBMITURB, &i), 0);
	msleep(5);

	usb_device *udev = d.md->udev();
	usb_set_device_state(udev, USB_STATE_NOTATTACHED);
	usb_lock_device(udev);
	usb_notify_remove_device(udev);
	usb_unlock_device(udev);

	KT_EXPECT_EQ(d.f->f_op->poll(d.f, nullptr) & (POLLERR | POLLHUP), (unsigned)(POLLERR | POLLHUP));
	u32 reaped;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_REAPURBNDELAY, &reaped), -ENODEV);
	u8 desc[18];
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_read(d.f, reinterpret_cast<char *>(desc), sizeof(desc), &pos), -ENODEV);
	/* The killed URB stays on the completed list until the release frees it. */
	file *late = d.open_node(O_RDWR);
	KT_EXPECT_NULL(late);
}

namespace {

/* The next signal queued for this thread, taken off; 0 when none. */
int next_signal(siginfo *info)
{
	sigset_t none = {};
	guard<irqsave> g;
	return dequeue_signal(get_current(), &none, info);
}

} // namespace

/* The completion signal carries the URB's status and address; unplugging sends the disconnect signal. */
KTEST_AT(KT_STAGE_MOUNTS, usbfs, completion_and_disconnect_signals)
{
	device_file d;
	KT_ASSERT_NOT_NULL(d.f);
	task_struct *me = get_current();
	k_sigaction saved[2] = { me->sighand->action[SIGUSR1 - 1], me->sighand->action[SIGUSR2 - 1] };
	sigset_t saved_blocked = me->blocked;
	KT_ASSERT_EQ(allow_signal(SIGUSR1), 0);
	KT_ASSERT_EQ(allow_signal(SIGUSR2), 0);
	static u8 buf[16];
	u32 reaped;
	siginfo info;
	usbdevfs_disc_signal ds = { u32(SIGUSR2), 0x1234 };
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_DISCSIGNAL, &ds), 0);

	usbdevfs_user_urb b = user_urb(USBDEVFS_URB_TYPE_BULK, 0x81, buf, 16);
	b.signr = SIGUSR1;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_SUBMITURB, &b), 0);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_REAPURB, &reaped), 0);
	KT_EXPECT_EQ(next_signal(&info), SIGUSR1);
	KT_EXPECT_EQ(info.si_errno, 0);
	KT_EXPECT_EQ(info.si_code, -2);
	KT_EXPECT_TRUE(info.si_addr == &b);
	/* A reap with nothing completed gives way to a pending signal. */
	KT_ASSERT_EQ(send_sig(SIGUSR1, me, 1), 0);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_REAPURB, &reaped), -EINTR);
	KT_EXPECT_EQ(next_signal(&info), SIGUSR1);

	/* Unplugged: the held URB's completion reports its kill, then the disconnect signal comes. */
	usbdevfs_user_urb i = user_urb(USBDEVFS_URB_TYPE_INTERRUPT, 0x83, buf, 8);
	i.signr = SIGUSR1;
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_SUBMITURB, &i), 0);
	msleep(5);
	KT_EXPECT_EQ(next_signal(&info), 0);
	usb_device *udev = d.md->udev();
	usb_set_device_state(udev, USB_STATE_NOTATTACHED);
	usb_lock_device(udev);
	usb_notify_remove_device(udev);
	usb_unlock_device(udev);
	KT_EXPECT_EQ(next_signal(&info), SIGUSR1);
	KT_EXPECT_EQ(info.si_errno, -ENOENT);
	KT_EXPECT_TRUE(info.si_addr == &i);
	KT_EXPECT_EQ(next_signal(&info), SIGUSR2);
	KT_EXPECT_EQ(info.si_errno, 32);
	KT_EXPECT_EQ(info.si_code, -2);
	KT_EXPECT_EQ(u32(reinterpret_cast<unsigned long>(info.si_addr)), 0x1234u);
	KT_EXPECT_EQ(next_signal(&info), 0);
	me->sighand->action[SIGUSR1 - 1] = saved[0];
	me->sighand->action[SIGUSR2 - 1] = saved[1];
	me->blocked = saved_blocked;
	recalc_sigpending();
}

namespace {

/* Sets usbcore.usbfs_memory_mb as the command line would. */
void memory_mb(const char *value)
{
	char line[48];
	snprintf(line, sizeof(line), "usbcore.usbfs_memory_mb=%s", value);
	KT_EXPECT_EQ(parse_args("usbfs test", line, __start___param, __stop___param - __start___param, -1, -1, nullptr), 0);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, usbfs, transfers_are_charged_to_the_memory_limit)
{
	device_file d;
	KT_ASSERT_NOT_NULL(d.f);
	static u8 buf[16];
	/* A MiB and a URB do not fit in one MiB; nothing is allocated for them. */
	memory_mb("1");
	usbdevfs_bulk_request big = { 0x81, 1u << 20, 1000, addr(buf) };
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_BULK, &big), -ENOMEM);
	usbdevfs_bulk_request small = { 0x81, sizeof(buf), 1000, addr(buf) };
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_BULK, &small), (long)sizeof(buf));
	/* 0 leaves only the bound of a refused transfer. */
	memory_mb("0");
	usbdevfs_user_urb u = user_urb(USBDEVFS_URB_TYPE_BULK, 0x81, buf, 2146483647);
	KT_EXPECT_EQ(d.ioctl(USBDEVFS_SUBMITURB, &u), -EINVAL);
	memory_mb("16");
}
