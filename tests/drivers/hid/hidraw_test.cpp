/* A raw HID node as user space uses it: opened through a device node made for it. */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/poll.h>
#include <qarno/ktest.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include "tests/ktest/log_text.h"
#include "tests/drivers/input_recorder.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "hid_fixture.h"

namespace {

constexpr unsigned ior(unsigned nr, unsigned size) { return 2u << 29 | size << 16 | 'H' << 8 | nr; }
constexpr unsigned HIDIOCGRDESCSIZE = 0x40044801, HIDIOCGRDESC = 0x50044802, HIDIOCGRAWINFO = 0x40084803;

/* The node of hidraw<minor>, opened with flags. */
file *open_node(unsigned minor, unsigned flags)
{
	static char path[64], text[32];
	snprintf(path, sizeof(path), "/sys/class/hidraw/hidraw%u/dev", minor);
	if (sysfst::read_file(path, text, sizeof(text)) <= 0)
		return nullptr;
	unsigned major = simple_strtoul(text, nullptr, 10), min = simple_strtoul(strchr(text, ':') + 1, nullptr, 10);
	snprintf(path, sizeof(path), "/hidraw%u", minor);
	sys_unlink(path);
	if (sys_mknod(path, S_IFCHR | 0600, new_encode_dev(MKDEV(major, min))))
		return nullptr;
	file *f = filp_open(path, flags, 0);
	return IS_ERR(f) ? nullptr : f;
}

long ioctl(file *f, unsigned cmd, void *arg) { return f->f_op->unlocked_ioctl(f, cmd, (unsigned long)arg); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, hidraw, reports_queries_and_writes)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	inrec::attached a;
	hidt::added kbd(hidt::boot_keyboard, sizeof(hidt::boot_keyboard), BUS_USB, 0x1234, 0xabcd, "Keyboard");
	KT_ASSERT_EQ(kbd.err, 0);
	int opens = hidt::tr.opens;
	file *f = open_node(0, O_RDWR | O_NONBLOCK);
	KT_ASSERT_NOT_NULL(f);
	KT_EXPECT_EQ(hidt::tr.opens, opens + 1); /* the first open of the node opens the transport */

	int size = 0;
	KT_EXPECT_EQ(ioctl(f, HIDIOCGRDESCSIZE, &size), 0);
	KT_EXPECT_EQ(size, (int)sizeof(hidt::boot_keyboard));
	static struct {
		u32 size;
		u8 value[4096];
	} desc;
	desc.size = 4096;
	KT_EXPECT_EQ(ioctl(f, HIDIOCGRDESC, &desc), -EINVAL);
	desc.size = 10;
	KT_EXPECT_EQ(ioctl(f, HIDIOCGRDESC, &desc), 0);
	KT_EXPECT_MEMEQ(desc.value, hidt::boot_keyboard, 10);
	struct {
		u32 bustype;
		s16 vendor, product;
	} info = {};
	KT_EXPECT_EQ(ioctl(f, HIDIOCGRAWINFO, &info), 0);
	KT_EXPECT_EQ(info.bustype, 3u);
	KT_EXPECT_EQ(info.product, (s16)0xabcd);
	char name[16];
	memset(name, 'x', sizeof(name));
	KT_EXPECT_EQ(ioctl(f, ior(4, 8), name), 8);
	KT_EXPECT_MEMEQ(name, "Keyboardx", 9); /* cut to 8: no NUL */
	KT_EXPECT_EQ(ioctl(f, ior(9, 8), name), -ENOTTY);
	KT_EXPECT_EQ(ioctl(f, 2u << 29 | 8 << 16 | 'X' << 8 | 4, name), -EINVAL);

	/* Nothing to read yet. */
	u8 buf[16];
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_read(f, (char *)buf, sizeof(buf), &pos), -EAGAIN);

	/* A reader that does not read keeps the first 63 reports. */
	for (unsigned i = 0; i < 70; i++) {
		u8 r[8] = { 0, 0, (u8)(4 + i % 2), 0, 0, 0, 0, (u8)i };
		kbd.feed(r, 8);
	}
	unsigned got = 0;
	long n;
	while ((n = vfs_read(f, (char *)buf, 4, &pos)) > 0) {
		KT_EXPECT_EQ(n, 4);
		got++;
	}
	KT_EXPECT_EQ(got, 63u);

	/* Writes: too short is refused; two bytes or more go to the device as an output report. */
	u64 mark = ring_mark();
	static const u8 one[] = { 0 }, led[] = { 0, 0x02 };
	KT_EXPECT_EQ(vfs_write(f, (const char *)one, 1, &pos), -EINVAL);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "passed too short report\n"));
	KT_EXPECT_EQ(vfs_write(f, (const char *)led, 2, &pos), 2);
	KT_EXPECT_EQ(hidt::tr.sent_len, 2u);
	KT_EXPECT_EQ(hidt::tr.sent[1], 0x02);
	KT_EXPECT_EQ(hidt::tr.sent_type, (int)HID_OUTPUT_REPORT);

	/* Number 6 sends a feature report whatever its direction bits say. */
	static const u8 feature[] = { 0, 0x11, 0x22 };
	KT_EXPECT_EQ(ioctl(f, 4u << 29 | 3 << 16 | 'H' << 8 | 6, (void *)feature), 3); /* direction write only */
	KT_EXPECT_EQ(hidt::tr.sent_len, 3u);
	KT_EXPECT_EQ(hidt::tr.sent[2], 0x22);
	KT_EXPECT_EQ(hidt::tr.sent_type, (int)HID_FEATURE_REPORT);
	KT_EXPECT_EQ(ioctl(f, ior(6, 1), (void *)feature), -EINVAL); /* direction read, one byte: too short */
	filp_close(f, nullptr);
}

/* A node open at disconnect: its reader sees the device gone, and the last close frees the minor for the next device. */
KTEST_AT(KT_STAGE_MOUNTS, hidraw, a_device_gone_while_open_ends_at_the_last_close)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	inrec::attached a;
	file *f;
	{
		hidt::added kbd(hidt::boot_keyboard, sizeof(hidt::boot_keyboard), BUS_USB, 0x1234, 0xabcd, "Keyboard");
		KT_ASSERT_EQ(kbd.err, 0);
		f = open_node(0, O_RDWR);
		KT_ASSERT_NOT_NULL(f);
		u8 r[8] = { 0, 0, 4 };
		kbd.feed(r, 8);
		int before = hidt::tr.closes;
		hid_destroy_device(kbd.hdev);
		KT_EXPECT_EQ(hidt::tr.closes, before + 2); /* the open input handler's close and the node's */
		kbd.hdev = nullptr;
	}
	int closes = hidt::tr.closes;
	/* What arrived before stays readable; then the reader is told the device is gone. */
	u8 buf[16];
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_read(f, (char *)buf, sizeof(buf), &pos), 8);
	KT_EXPECT_EQ(buf[2], 4);
	KT_EXPECT_EQ(vfs_read(f, (char *)buf, sizeof(buf), &pos), -EIO);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), (unsigned)(POLLERR | POLLHUP));
	KT_EXPECT_EQ(ioctl(f, HIDIOCGRDESCSIZE, buf), -ENODEV);
	KT_EXPECT_EQ(vfs_write(f, (const char *)buf, 2, &pos), -ENODEV);
	filp_close(f, nullptr);
	KT_EXPECT_EQ(hidt::tr.closes, closes); /* the disconnect closed it: the last close does not again */

	hidt::added next(hidt::boot_keyboard, sizeof(hidt::boot_keyboard), BUS_USB, 0x1234, 0xabce, "Next");
	KT_ASSERT_EQ(next.err, 0);
	file *g = open_node(0, O_RDWR);
	KT_ASSERT_NOT_NULL(g);
	struct {
		u32 bustype;
		s16 vendor, product;
	} info = {};
	KT_EXPECT_EQ(ioctl(g, HIDIOCGRAWINFO, &info), 0);
	KT_EXPECT_EQ(info.product, (s16)0xabce);
	filp_close(g, nullptr);
}
