/*
 * Checks what the USB core shows and accepts in sysfs for devices, interfaces and endpoints,
 * against a scripted device whose descriptors are byte arrays in this file. Each test starts a
 * rig, builds the storage model, wraps it in a modelled device, registers that and then works on
 * the resulting sysfs nodes. The helpers look a node up by path and call its attribute handler
 * directly, so no open file is involved. Anything registration reads, such as model strings or
 * cached device strings, has to be set before registered() is called. Several tests then write
 * fields of the live usb_device to see the files follow them.
 */
#include <qarno/delay.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/sched/core.h>
#include <qarno/usb/quirks.h>
#include "drivers/usb/core/usb.h"
#include "tests/drivers/base/fixture.h"
#include "device_model.h"

using namespace usbt;

namespace {

/* Configuration 1, string 4, self-powered with wake-up, bMaxPower 50; one interface, string 5. */
const u8 one_interface[] = {
	9, 2, 32, 0, 1, 1, 4, 0xe0, 50,
	9, 4, 0, 0, 2, 8, 6, 0x50, 5,
	7, 5, 0x81, 2, 0x00, 0x02, 0,
	7, 5, 0x02, 2, 0x00, 0x02, 0,
};
/* The same interface behind an association descriptor, in a configuration of value 2. */
const u8 with_iad[] = {
	9, 2, 26, 0, 1, 2, 0, 0x80, 50,
	8, 11, 0, 1, 8, 6, 0x50, 0,
	9, 4, 0, 0, 0, 8, 6, 0x50, 0,
};

// The configuration order matters: configs[0] is value 1 and configs[1] is value 2, and
// bNumConfigurations has to agree with the slots filled. Strings 1 and 2 are named by the
// descriptor but left for the test that wants them. The serial number index stays unset here.
model storage_model()
{
	model m = {};
	m.desc = device_descriptor(0x046e, 0x5678);
	m.desc.bDeviceClass = 0;
	m.desc.iManufacturer = 1;
	m.desc.iProduct = 2;
	m.desc.bNumConfigurations = 2;
	m.configs[0] = one_interface;
	m.configs[1] = with_iad;
	m.strings[4] = "Storage";
	m.strings[5] = "Bulk-Only";
	return m;
}

/* Enumeration's part: the strings it reads before registering. */
void cache_strings(usb_device *udev)
{
	// Call this after the model's strings are filled in and before registered(); device_files
	// relies on that order for its manufacturer and product files.
	udev->manufacturer = usb_cache_string(udev, udev->descriptor.iManufacturer);
	udev->product = usb_cache_string(udev, udev->descriptor.iProduct);
	udev->serial = usb_cache_string(udev, udev->descriptor.iSerialNumber);
}

struct file_text {
	const char *file, *text;
};

/* What each file of dev shows, in the directory dir below the device's (null: the device's own). */
template <int N> void expect_files(modelled &md, const char *dir, device *dev, const file_text (&files)[N])
{
	// dir and file are joined with a slash only when dir is given, so "1-1:1.0" and "interface"
	// become "1-1:1.0/interface", while a null dir leaves just the file name.
	char path[96];
	for (auto &f : files) {
		snprintf(path, sizeof(path), "%s%s%s", dir ? dir : "", dir ? "/" : "", f.file);
		KT_EXPECT_STREQ(sysfs_tree::attr_text(md.path(path), dev), f.text);
	}
}

// Returns what the attribute's store handler returns, which on success is the number of characters
// taken: "2\n" gives 2. A missing node gives -ENOENT, a result no test here expects, so an absent
// file fails the check instead of looking like a rejected value. The path must name a device
// attribute, because container_of assumes one.
ssize_t store(const char *path, device *dev, const char *text)
{
	sysfs_dirent *sd = sysfs_tree::node(path);
	if (!sd)
		return -ENOENT;
	device_attribute *a = container_of(sd->s_attr.attr, device_attribute, attr);
	return a->store(dev, a, text, strlen(text));
}

// The binary counterpart of store(): off and count go to the handler unchanged, and the handler
// gets a null file pointer. buf must have room for count bytes.
ssize_t read_bin(const char *path, device *dev, char *buf, loff_t off, size_t count)
{
	sysfs_dirent *sd = sysfs_tree::node(path);
	if (!sd)
		return -ENOENT;
	return sd->s_bin_attr.bin_attr->read(nullptr, &dev->kobj, sd->s_bin_attr.bin_attr, buf, off, count);
}

} // namespace

KTEST(usb_sysfs, device_files)
{
	rig r;
	model m = storage_model();
	m.strings[1] = "Qarno Labs";
	m.strings[2] = "Stick";
	modelled md(r, m);
	usb_device *udev = md.udev();
	cache_strings(udev);
	KT_ASSERT_EQ(md.registered(), 0);
	device *dev = &udev->dev;

	// The values come from the model's bytes. For example, bMaxPower 50 counts units of 2 mA at
	// this speed and reads as 100mA, and bmAttributes 0xe0 is printed as hex without a prefix.
	const file_text files[] = {
		{ "configuration", "Storage\n" },
		{ "bNumInterfaces", " 1\n" },
		{ "bConfigurationValue", "1\n" },
		{ "bmAttributes", "e0\n" },
		{ "bMaxPower", "100mA\n" },
		{ "idVendor", "046e\n" },
		{ "idProduct", "5678\n" },
		{ "bcdDevice", "0150\n" },
		{ "bDeviceClass", "00\n" },
		{ "bDeviceSubClass", "00\n" },
		{ "bDeviceProtocol", "00\n" },
		{ "bNumConfigurations", "2\n" },
		{ "bMaxPacketSize0", "64\n" },
		{ "speed", "480\n" },
		{ "busnum", "1\n" },
		{ "devnum", "2\n" },
		{ "devpath", "1\n" },
		{ "version", " 2.00\n" },
		{ "maxchild", "0\n" },
		{ "quirks", "0x0\n" },
		{ "avoid_reset_quirk", "0\n" },
		{ "authorized", "1\n" },
		{ "removable", "unknown\n" },
		{ "ltm_capable", "no\n" },
		{ "manufacturer", "Qarno Labs\n" },
		{ "product", "Stick\n" },
	};
	expect_files(md, nullptr, dev, files);
	/* No serial number, no file for it. */
	KT_EXPECT_FALSE(sysfs_tree::exists(md.path("serial")));
	KT_EXPECT_TRUE(sysfs_tree::exists(md.path("descriptors")));

	/* Speeds as Mbit/s. */
	const struct {
		usb_device_speed speed;
		const char *text;
	} speeds[] = { { USB_SPEED_UNKNOWN, "12\n" }, { USB_SPEED_LOW, "1.5\n" }, { USB_SPEED_FULL, "12\n" },
		       { USB_SPEED_WIRELESS, "480\n" }, { USB_SPEED_SUPER, "5000\n" } };
	// Only the field changes, with no new enumeration, so this also shows that the text is made at
	// each read.
	for (auto &s : speeds) {
		udev->speed = s.speed;
		KT_EXPECT_STREQ(sysfs_tree::attr_text(md.path("speed"), dev), s.text);
	}
	/* SuperSpeed counts bMaxPower in units of 8 mA, and may tolerate latency messages. */
	udev->speed = USB_SPEED_SUPER;
	// The same descriptor byte as before: 50 * 8 = 400.
	KT_EXPECT_STREQ(sysfs_tree::attr_text(md.path("bMaxPower"), dev), "400mA\n");
	static u8 ss_cap[10] = { 10, 16, 3, 0x02 };
	usb_bos bos = {};
	bos.ss_cap = reinterpret_cast<usb_ss_cap_descriptor *>(ss_cap);
	udev->bos = &bos;
	KT_EXPECT_STREQ(sysfs_tree::attr_text(md.path("ltm_capable"), dev), "yes\n");
	// The capability is still attached, so the answer turning to "no" comes from the speed alone.
	udev->speed = USB_SPEED_HIGH;
	KT_EXPECT_STREQ(sysfs_tree::attr_text(md.path("ltm_capable"), dev), "no\n");
	// bos is a local of this test and goes away before md does, so the device must not keep
	// pointing at it.
	udev->bos = nullptr;
	udev->removable = USB_DEVICE_FIXED;
	KT_EXPECT_STREQ(sysfs_tree::attr_text(md.path("removable"), dev), "fixed\n");

	/* Unconfigured, the configuration's files are empty. */
	KT_EXPECT_EQ(md.set_config(-1), 0);
	// The files themselves stay; reading them succeeds and yields no text, not even a newline.
	const char *const config_files[] = { "configuration", "bNumInterfaces", "bConfigurationValue", "bmAttributes",
					     "bMaxPower" };
	for (const char *f : config_files)
		KT_EXPECT_STREQ(sysfs_tree::attr_text(md.path(f), dev), "");
}

KTEST(usb_sysfs, device_controls)
{
	rig r;
	model m = storage_model();
	modelled md(r, m);
	usb_device *udev = md.udev();
	KT_ASSERT_EQ(md.registered(), 0);
	device *dev = &udev->dev;

	/* bConfigurationValue takes -1..255 and sets it. */
	const char *const bad_values[] = { "256", "-2", "one", "" };
	// 256 and -2 lie just outside the accepted range; the other two are not numbers.
	for (const char *bad : bad_values)
		KT_EXPECT_EQ(store(md.path("bConfigurationValue"), dev, bad), -EINVAL);
	// Empties the request log, so that the check below sees only the requests caused by the next
	// two writes.
	m.nlog = 0;
	KT_EXPECT_EQ(store(md.path("bConfigurationValue"), dev, "2\n"), 2);
	KT_EXPECT_STREQ(sysfs_tree::attr_text(md.path("bConfigurationValue"), dev), "2\n");
	// The 2 is the length of "-1". On the wire, unconfiguring is a request for configuration 0,
	// hence the "0/0" in the log.
	KT_EXPECT_EQ(store(md.path("bConfigurationValue"), dev, "-1"), 2);
	KT_EXPECT_NULL(udev->actconfig);
	KT_EXPECT_STREQ(m.logged(USB_REQ_SET_CONFIGURATION), " 2/0 0/0");
	KT_EXPECT_EQ(store(md.path("bConfigurationValue"), dev, "7"), -EINVAL); /* no such configuration */

	/* avoid_reset_quirk is the quirk bit. */
	KT_EXPECT_EQ(store(md.path("avoid_reset_quirk"), dev, "2"), -EINVAL);
	KT_EXPECT_EQ(store(md.path("avoid_reset_quirk"), dev, "1"), 1);
	KT_EXPECT_EQ(udev->quirks, USB_QUIRK_RESET_MORPHS);
	KT_EXPECT_STREQ(sysfs_tree::attr_text(md.path("quirks"), dev), "0x10\n");
	KT_EXPECT_EQ(store(md.path("avoid_reset_quirk"), dev, "0"), 1);
	KT_EXPECT_EQ(udev->quirks, 0u);

	/* authorized: 0 takes the device's configuration away. */
	KT_EXPECT_EQ(store(md.path("bConfigurationValue"), dev, "1"), 1);
	KT_EXPECT_EQ(store(md.path("authorized"), dev, "x"), -EINVAL);
	KT_EXPECT_EQ(store(md.path("authorized"), dev, "0"), 1);
	KT_EXPECT_STREQ(sysfs_tree::attr_text(md.path("authorized"), dev), "0\n");
	KT_EXPECT_NULL(udev->actconfig);
	KT_EXPECT_EQ(store(md.path("authorized"), dev, "1"), 1);
	KT_EXPECT_EQ(udev->authorized, 1u);
}

KTEST(usb_sysfs, descriptors_image)
{
	rig r;
	model m = storage_model();
	/* The second configuration answers 20 of its 26 bytes: the parser walks 17, cutting the interface. */
	m.config_sent[1] = 20;
	modelled md(r, m);
	usb_device *udev = md.udev();
	KT_ASSERT_EQ(md.registered(), 0);
	static char buf[256];
	const char *path = md.path("descriptors");

	// The image is the device descriptor, then each configuration in turn, starting at offsets 0,
	// 18 and 50. The 17 bytes are the configuration header (9) and the association descriptor (8);
	// the 3 bytes left of the 20 cannot hold a 9-byte interface descriptor. That makes 67 in all.
	KT_EXPECT_EQ(read_bin(path, &udev->dev, buf, 0, sizeof(buf)), 18 + 32 + 17);
	KT_EXPECT_MEMEQ(buf, &m.desc, 18);
	KT_EXPECT_MEMEQ(buf + 18, one_interface, 32);
	KT_EXPECT_MEMEQ(buf + 50, with_iad, 17);
	/* At an offset: the first configuration's bytes from there; across the boundary; past the end. */
	KT_EXPECT_EQ(read_bin(path, &udev->dev, buf, 18, 9), 9);
	KT_EXPECT_MEMEQ(buf, one_interface, 9);
	// Offset 48 is byte 30 of the first configuration, so two bytes come from its end and two from
	// the start of the second.
	KT_EXPECT_EQ(read_bin(path, &udev->dev, buf, 48, 4), 4);
	KT_EXPECT_MEMEQ(buf, one_interface + 30, 2);
	KT_EXPECT_MEMEQ(buf + 2, with_iad, 2);
	// Only 67 - 60 = 7 bytes remain, so the read is short; at 67 exactly it returns 0, the end of
	// the file.
	KT_EXPECT_EQ(read_bin(path, &udev->dev, buf, 60, 16), 7);
	KT_EXPECT_EQ(read_bin(path, &udev->dev, buf, 67, 16), 0);
}

namespace {

// Shared by the test and its reader thread. The test fills in udev and path before the thread
// starts; the thread writes got first and done last, so got is meaningful once done is seen. done
// is volatile so that the polling loop reads it afresh.
struct reader {
	usb_device *udev;
	const char *path;
	volatile bool done;
	ssize_t got;
};

int read_descriptors_thread(void *data)
{
	auto *rd = static_cast<reader *>(data);
	static char buf[64];
	rd->got = read_bin(rd->path, &rd->udev->dev, buf, 0, sizeof(buf));
	rd->done = true;
	return 0;
}

} // namespace

KTEST(usb_sysfs, descriptors_wait_for_the_device_lock)
{
	rig r;
	model m = storage_model();
	modelled md(r, m);
	usb_device *udev = md.udev();
	KT_ASSERT_EQ(md.registered(), 0);
	static char path[256];
	strlcpy(path, md.path("descriptors"), sizeof(path));

	/* A reset or de-authorization holds the lock while it changes the buffers: the reader waits. */
	reader rd = { udev, path, false, 0 };
	// The lock has to be held before the thread is woken, or the read could finish before there
	// was anything to wait for.
	usb_lock_device(udev);
	wake_up_process(kthread_create(read_descriptors_thread, &rd, "usbt_reader"));
	// Gives the thread time to reach the lock; without the pause, done would be false merely
	// because the thread had not run.
	msleep(20);
	KT_EXPECT_FALSE(rd.done);
	usb_unlock_device(udev);
	// The wait is bounded, so a reader that never wakes gives a failed check and not a hung test.
	for (int i = 0; i < 100 && !rd.done; i++)
		msleep(1);
	KT_EXPECT_TRUE(rd.done);
	// The thread's buffer sets this count: the full image would be 18 + 32 + 26 = 76 bytes.
	KT_EXPECT_EQ(rd.got, 64);
}

KTEST(usb_sysfs, interface_files)
{
	rig r;
	model m = storage_model();
	modelled md(r, m);
	usb_device *udev = md.udev();
	KT_ASSERT_EQ(md.registered(), 0);
	device *intf = &udev->actconfig->interface[0]->dev;

	const file_text files[] = {
		{ "bInterfaceNumber", "00\n" },
		{ "bAlternateSetting", " 0\n" },
		{ "bNumEndpoints", "02\n" },
		{ "bInterfaceClass", "08\n" },
		{ "bInterfaceSubClass", "06\n" },
		{ "bInterfaceProtocol", "50\n" },
		{ "modalias", "usb:v046Ep5678d0150dc00dsc00dp00ic08isc06ip50in00\n" },
		{ "supports_autosuspend", "1\n" },
		{ "interface", "Bulk-Only\n" },
	};
	// The directory name ends in the configuration value and the interface number, so the same
	// interface number appears under 1-1:2.0 once configuration 2 is set.
	expect_files(md, "1-1:1.0", intf, files);
	/* Without an association descriptor, none of its files. */
	KT_EXPECT_FALSE(sysfs_tree::exists(md.path("1-1:1.0/iad_bFirstInterface")));

	/* Configuration 2 has one, and no interface string. */
	KT_ASSERT_EQ(md.set_config(2), 0);
	// Changing the configuration replaces the interface devices, so the pointer is fetched again
	// from the new actconfig.
	intf = &udev->actconfig->interface[0]->dev;
	const file_text iad[] = {
		{ "iad_bFirstInterface", "00\n" },  { "iad_bInterfaceCount", "01\n" },
		{ "iad_bFunctionClass", "08\n" },   { "iad_bFunctionSubClass", "06\n" },
		{ "iad_bFunctionProtocol", "50\n" },
	};
	expect_files(md, "1-1:2.0", intf, iad);
	KT_EXPECT_FALSE(sysfs_tree::exists(md.path("1-1:2.0/interface")));
}

KTEST(usb_sysfs, endpoint_devices)
{
	rig r;
	model m = storage_model();
	modelled md(r, m);
	usb_device *udev = md.udev();
	KT_ASSERT_EQ(md.registered(), 0);

	/* The interface's endpoints got devices when it was registered. */
	KT_EXPECT_TRUE(sysfs_tree::exists(md.path("1-1:1.0/ep_81/direction")));
	KT_EXPECT_TRUE(sysfs_tree::exists(md.path("1-1:1.0/ep_02/interval")));

	// Periodic high-speed intervals are exponents of 125 us: 4 gives 2^3 * 125 us = 1 ms.
	// Full-speed interrupt counts milliseconds directly, while full-speed isochronous uses the
	// exponent on 1 ms frames, so 2 gives 2 ms. High-speed control and OUT bulk count microframes,
	// so 8 gives 1 ms. wMaxPacketSize shows only the size bits: 0x1400 reads as 0400.
	struct {
		usb_device_speed speed;
		u8 address, attributes;
		u16 maxp;
		u8 interval;
		const char *type, *direction, *interval_text, *maxp_text;
	} cases[] = {
		{ USB_SPEED_HIGH, 0x81, USB_ENDPOINT_XFER_BULK, 512, 0, "Bulk\n", "in\n", "0ms\n", "0200\n" },
		{ USB_SPEED_HIGH, 0x02, USB_ENDPOINT_XFER_BULK, 512, 1, "Bulk\n", "out\n", "125us\n", "0200\n" },
		{ USB_SPEED_FULL, 0x02, USB_ENDPOINT_XFER_BULK, 64, 1, "Bulk\n", "out\n", "0ms\n", "0040\n" },
		{ USB_SPEED_FULL, 0x83, USB_ENDPOINT_XFER_INT, 8, 10, "Interrupt\n", "in\n", "10ms\n", "0008\n" },
		{ USB_SPEED_HIGH, 0x83, USB_ENDPOINT_XFER_INT, 64, 4, "Interrupt\n", "in\n", "1ms\n", "0040\n" },
		{ USB_SPEED_HIGH, 0x84, USB_ENDPOINT_XFER_ISOC, 0x1400, 1, "Isoc\n", "in\n", "125us\n", "0400\n" },
		{ USB_SPEED_FULL, 0x05, USB_ENDPOINT_XFER_ISOC, 1023, 2, "Isoc\n", "out\n", "2ms\n", "03ff\n" },
		/* An exponent of 0 (the parser repairs it; a record made by hand need not) is no shift by -1. */
		{ USB_SPEED_HIGH, 0x86, USB_ENDPOINT_XFER_ISOC, 8, 0, "Isoc\n", "in\n", "0ms\n", "0008\n" },
		{ USB_SPEED_HIGH, 0x00, USB_ENDPOINT_XFER_CONTROL, 64, 8, "Control\n", "both\n", "1ms\n", "0040\n" },
		{ USB_SPEED_FULL, 0x00, USB_ENDPOINT_XFER_CONTROL, 64, 8, "Control\n", "both\n", "0ms\n", "0040\n" },
	};
	for (auto &c : cases) {
		usb_host_endpoint ep = {};
		ep.desc.bLength = USB_DT_ENDPOINT_SIZE;
		ep.desc.bDescriptorType = USB_DT_ENDPOINT;
		ep.desc.bEndpointAddress = c.address;
		ep.desc.bmAttributes = c.attributes;
		ep.desc.wMaxPacketSize.set(c.maxp);
		ep.desc.bInterval = c.interval;
		udev->speed = c.speed;
		// The parent is the device itself, so the node lands beside the device's files and does
		// not collide with the ep_81 and ep_02 below the interface.
		KT_ASSERT_EQ(usb_create_ep_devs(&udev->dev, &ep, udev), 0);
		device *epd = &ep.ep_dev->dev;
		char name[16];
		snprintf(name, sizeof(name), "ep_%02x", c.address);
		KT_EXPECT_STREQ(dev_name(epd), name);
		const file_text files[] = { { "type", c.type }, { "direction", c.direction },
					    { "interval", c.interval_text }, { "wMaxPacketSize", c.maxp_text },
					    { "bLength", "07\n" } };
		expect_files(md, name, epd, files);
		// Must happen in each round: later cases reuse names such as ep_02 and ep_83, and ep goes
		// out of scope here.
		usb_remove_ep_devs(&ep);
		KT_EXPECT_NULL(ep.ep_dev);
		KT_EXPECT_FALSE(sysfs_tree::exists(md.path(name)));
	}
	// The cases overwrote the speed; the high speed the device was registered with is put back
	// before it is reconfigured.
	udev->speed = USB_SPEED_HIGH;

	/* A device's endpoint devices go with its configuration. */
	KT_EXPECT_EQ(md.set_config(-1), 0);
	KT_EXPECT_FALSE(sysfs_tree::exists(md.path("1-1:1.0/ep_81")));
}
