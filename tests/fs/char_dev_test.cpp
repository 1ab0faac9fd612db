/*
 * Claims of character-device numbers: conflicts within a major, ranges
 * cut at major boundaries, dynamic majors from 254 down, and the
 * /proc/devices lines of a slot.
 */
#include <qarno/cdev.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>

namespace {

/* The /proc/devices lines of one slot. */
const char *lines(unsigned slot)
{
	static char buf[512];
	seq_file m = {};
	m.buf = buf;
	m.size = sizeof(buf);
	chrdev_show(&m, slot);
	buf[m.count < sizeof(buf) ? m.count : sizeof(buf) - 1] = 0;
	return buf;
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_chrdev_regions, conflicts_within_a_major_are_busy)
{
	const struct {
		dev_t from;
		unsigned count;
		const char *name;
		int result;
	} claims[] = {
		{ MKDEV(200, 10), 10, "hi", 0 },
		{ MKDEV(200, 0), 10, "lo", 0 },
		{ MKDEV(200, 5), 10, "x", -EBUSY },  /* overlaps from the left */
		{ MKDEV(200, 15), 10, "x", -EBUSY }, /* from the right */
		{ MKDEV(200, 0), 31, "x", -EBUSY },  /* encloses both */
		{ MKDEV(200, 20), 1, "top", 0 },
		{ MKDEV(455, 0), 10, "far", 0 },     /* slot 200 as well: another major, no conflict */
		{ MKDEV(0, 5), 1, "x", -EINVAL },    /* major 0 is never claimed by number */
		{ MKDEV(4095, 0xffff0), 0x20, "x", -EINVAL }, /* past the last number */
	};
	for (const auto &c : claims)
		KT_EXPECT_EQ(register_chrdev_region(c.from, c.count, c.name), c.result);
	/* By major, then first minor. */
	KT_EXPECT_STREQ(lines(200), "200 lo\n200 hi\n200 top\n455 far\n");
	KT_EXPECT_STREQ(lines(255), "");

	/* Only an exact match goes. */
	unregister_chrdev_region(MKDEV(200, 0), 5);
	KT_EXPECT_STREQ(lines(200), "200 lo\n200 hi\n200 top\n455 far\n");
	unregister_chrdev_region(MKDEV(200, 10), 10);
	unregister_chrdev_region(MKDEV(455, 0), 10);
	KT_EXPECT_STREQ(lines(200), "200 lo\n200 top\n");
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(200, 12), 3, "mid"), 0);
	KT_EXPECT_STREQ(lines(200), "200 lo\n200 mid\n200 top\n");
	unregister_chrdev_region(MKDEV(200, 0), 10);
	unregister_chrdev_region(MKDEV(200, 12), 3);
	unregister_chrdev_region(MKDEV(200, 20), 1);
	KT_EXPECT_STREQ(lines(200), "");

	/* Names are cut to 63 characters. */
	char longname[80];
	memset(longname, 'n', sizeof(longname) - 1);
	longname[79] = 0;
	KT_ASSERT_EQ(register_chrdev_region(MKDEV(201, 0), 1, longname), 0);
	KT_EXPECT_EQ(strlen(lines(201)), 4 + 63 + 1u);
	unregister_chrdev_region(MKDEV(201, 0), 1);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_chrdev_regions, a_range_over_a_major_boundary_is_two_claims)
{
	KT_ASSERT_EQ(register_chrdev_region(MKDEV(220, 0xffffe), 4, "span"), 0);
	KT_EXPECT_STREQ(lines(220), "220 span\n");
	KT_EXPECT_STREQ(lines(221), "221 span\n");
	/* Each piece must be free: when the second is not, the first is given back. */
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(221, 0), 1, "x"), -EBUSY);
	KT_ASSERT_EQ(register_chrdev_region(MKDEV(223, 1), 1, "busy"), 0);
	KT_EXPECT_EQ(register_chrdev_region(MKDEV(222, 0xffffe), 4, "span"), -EBUSY);
	KT_EXPECT_STREQ(lines(222), "");
	KT_EXPECT_STREQ(lines(223), "223 busy\n");
	unregister_chrdev_region(MKDEV(220, 0xffffe), 4);
	unregister_chrdev_region(MKDEV(223, 1), 1);
	KT_EXPECT_STREQ(lines(220), "");
	KT_EXPECT_STREQ(lines(221), "");
	KT_EXPECT_STREQ(lines(223), "");
}

KTEST_AT(KT_STAGE_CMDLINE, fs_chrdev_regions, dynamic_majors_count_down_from_254_past_busy_slots)
{
	/* The highest free dynamic major: 254 unless a driver took it at boot. */
	dev_t dev = 0;
	KT_ASSERT_EQ(alloc_chrdev_region(&dev, 0, 1, "probe"), 0);
	unsigned top = MAJOR(dev);
	unregister_chrdev_region(dev, 1);
	/* Major 509 lives in slot 254. */
	KT_ASSERT_EQ(register_chrdev_region(MKDEV(509, 0), 1, "high"), 0);
	KT_EXPECT_EQ(alloc_chrdev_region(&dev, 3, 2, "dyn"), 0);
	KT_EXPECT_EQ(dev, MKDEV(253, 3));
	KT_EXPECT_EQ(alloc_chrdev_region(&dev, 0, 1, "dyn"), 0);
	KT_EXPECT_EQ(dev, MKDEV(252, 0));
	KT_EXPECT_STREQ(lines(253), "253 dyn\n");
	/* The rest of the slots (past those claimed at boot, such as /dev/tty's), then none is left. */
	bool boot_claimed[252] = {};
	unsigned lowest_free = 0;
	for (unsigned major = 251; major >= 1; major--) {
		boot_claimed[major] = lines(major)[0] != 0;
		if (!boot_claimed[major])
			lowest_free = major;
	}
	KT_EXPECT_TRUE(boot_claimed[5]);
	unsigned last = 252;
	for (;;) {
		int err = alloc_chrdev_region(&dev, 0, 1, "fill");
		if (err) {
			KT_EXPECT_EQ(err, -EBUSY);
			break;
		}
		unsigned expect = last - 1;
		while (boot_claimed[expect])
			expect--;
		KT_EXPECT_EQ(MAJOR(dev), expect);
		last = MAJOR(dev);
	}
	KT_EXPECT_EQ(last, lowest_free);
	KT_EXPECT_EQ(__register_chrdev(0, 0, 1, "full", nullptr), -EBUSY);
	for (unsigned major = 1; major < 252; major++)
		if (!boot_claimed[major])
			unregister_chrdev_region(MKDEV(major, 0), 1);
	unregister_chrdev_region(MKDEV(252, 0), 1);
	unregister_chrdev_region(MKDEV(253, 3), 2);
	unregister_chrdev_region(MKDEV(509, 0), 1);
	KT_EXPECT_EQ(alloc_chrdev_region(&dev, 0, 1, "again"), 0);
	KT_EXPECT_EQ(dev, MKDEV(top, 0));
	unregister_chrdev_region(dev, 1);
}
