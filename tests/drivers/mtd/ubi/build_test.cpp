/*
 * Attaching and detaching UBI devices: host ubinize images attached with
 * their exact log lines and sysfs texts, the geometry each flash gets or
 * is refused, the refusals of numbers and devices, detaching a device in
 * use, and start-up with its "ubi.mtd=" entries.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/miscdevice.h>
#include <qarno/mtd/ubi-user.h>
#include <qarno/string.h>
#include "drivers/mtd/ubi/ubi.h"
#include "tests/block/disk_fixture.h"
#include "tests/drivers/mtd/ubi/ubi_images_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

/* The log since mark with the lines that do not begin with prefix dropped. */
const char *lines_with(u64 mark, const char *prefix)
{
	static char out[4096];
	size_t n, o = 0;
	const char *log = ring_text_since(mark, &n);
	size_t plen = strlen(prefix);
	for (const char *p = log; *p;) {
		const char *end = strchr(p, '\n');
		size_t len = end ? size_t(end - p) + 1 : strlen(p);
		if (!strncmp(p, prefix, plen) && o + len < sizeof(out)) {
			memcpy(out + o, p, len);
			o += len;
		}
		p += len;
	}
	out[o] = '\0';
	return out;
}

/* The eight lines that close an attach, from "attached" on. */
const char *attach_summary(u64 mark)
{
	char *all = const_cast<char *>(lines_with(mark, "UBI: "));
	char *p = strstr(all, "UBI: attached ");
	if (!p)
		return "";
	char *end = p;
	for (int i = 0; i < 8 && end; i++)
		if ((end = strchr(end, '\n')))
			end++;
	if (end)
		*end = '\0';
	return p;
}

/* A device record in a slot of ubi_devices, to take numbers and MTD devices without attaching; kept static (large). */
struct fake_slot {
	mtd_info mtd = {};
	ubi_device ubi = {};
	int slot;
	fake_slot(int s, int mtd_index) : slot(s)
	{
		mtd.index = mtd_index;
		ubi.mtd = &mtd;
		ubi.ubi_num = s;
		ubi_devices[s] = &ubi;
	}
	~fake_slot() { ubi_devices[slot] = nullptr; }
};

alignas(fake_slot) u8 fake_store[UBI_MAX_DEVICES][sizeof(fake_slot)];

} // namespace

KTEST(ubi_build, startup_made_the_class_the_control_node_and_the_cache)
{
	diskt::mounts m;
	KT_EXPECT_STREQ(diskt::text("/sys/class/ubi/version"), "1\n");
	KT_EXPECT_EQ(sysfst::mode_of("/sys/class/ubi/version"), 0444);
	KT_EXPECT_NE(ubi_ctrl_cdev.minor, MISC_DYNAMIC_MINOR);
	char want[16];
	snprintf(want, sizeof(want), "10:%d\n", ubi_ctrl_cdev.minor);
	KT_EXPECT_STREQ(diskt::text("/sys/class/misc/ubi_ctrl/dev"), want);
	KT_EXPECT_NOT_NULL(ubi_wl_entry_slab);
	/* "ubi.mtd=" is set on the command line only. */
	KT_EXPECT_EQ(sysfst::mode_of("/sys/module/ubi/parameters/mtd"), -ENOENT);
	KT_EXPECT_EQ(sysfst::mode_of("/sys/module/block2mtd/parameters/block2mtd"), 0200);
}

KTEST(ubi_build, numbers_and_devices_that_are_refused)
{
	ubiimg::flash f(0x100000, 0x10000);
	KT_ASSERT_TRUE(f.registered);
	mtd_info *mtd = &f.d.mtd;
	char want[128];

	u64 mark = ring_mark();
	fake_slot *taken = new (fake_store[4]) fake_slot(4, mtd->index);
	KT_EXPECT_EQ(ubiimg::attach(mtd), -EEXIST);
	snprintf(want, sizeof(want), "UBI error: ubi_attach_mtd_dev: mtd%d is already attached to ubi4\n", mtd->index);
	KT_EXPECT_STREQ(lines_with(mark, "UBI"), want);
	taken->~fake_slot();
	mark = ring_mark();
	taken = new (fake_store[5]) fake_slot(5, -7);
	KT_EXPECT_EQ(ubiimg::attach(mtd, 5), -EEXIST);
	KT_EXPECT_STREQ(lines_with(mark, "UBI"), "UBI error: ubi_attach_mtd_dev: ubi5 already exists\n");
	taken->~fake_slot();
	mark = ring_mark();
	KT_EXPECT_EQ(ubiimg::attach(mtd, UBI_MAX_DEVICES), -EINVAL);
	KT_EXPECT_EQ(ubiimg::attach(mtd, UBI_DEV_NUM_AUTO, 0, 769), -EINVAL);
	KT_EXPECT_EQ(ubiimg::attach(mtd, UBI_DEV_NUM_AUTO, 0, -1), -EINVAL);
	KT_EXPECT_STREQ(lines_with(mark, "UBI"), "");

	mark = ring_mark();
	u8 saved_type = mtd->type;
	mtd->type = MTD_TYPE_UBI;
	KT_EXPECT_EQ(ubiimg::attach(mtd), -EINVAL);
	mtd->type = saved_type;
	snprintf(want, sizeof(want),
		 "UBI error: ubi_attach_mtd_dev: refuse attaching mtd%d - it is already emulated on top of UBI\n",
		 mtd->index);
	KT_EXPECT_STREQ(lines_with(mark, "UBI"), want);

	fake_slot *all[UBI_MAX_DEVICES];
	for (int i = 0; i < UBI_MAX_DEVICES; i++)
		all[i] = new (fake_store[i]) fake_slot(i, -100 - i);
	mark = ring_mark();
	KT_EXPECT_EQ(ubiimg::attach(mtd), -ENFILE);
	KT_EXPECT_STREQ(lines_with(mark, "UBI"), "UBI error: ubi_attach_mtd_dev: only 32 UBI devices may be created\n");
	for (fake_slot *s : all)
		s->~fake_slot();
	/* Every refusal left the device to its owner. */
	KT_EXPECT_EQ(mtd->use_count, 0);
}

KTEST(ubi_build, geometry_that_is_refused)
{
	const struct {
		u32 erasesize, writesize, writebufsize, oobsize;
		int subpage_shift, vid_hdr_offset;
		bool regions;
		const char *message;
	} cases[] = {
		{ 0x10000, 1, 1, 0, 0, 0, true, "UBI error: io_init: multiple regions, not implemented\n" },
		{ 0x20000, 3, 3, 16, 0, 0, false, "UBI error: io_init: min. I/O unit (3) is not power of 2\n" },
		{ 0x20000, 2048, 1024, 64, 0, 0, false, "UBI error: io_init: bad write buffer size 1024 for 2048 min. I/O unit\n" },
		{ 0x20000, 2048, 6144, 64, 0, 0, false, "UBI error: io_init: bad write buffer size 6144 for 2048 min. I/O unit\n" },
		{ 0x20000, 2048, 2048, 64, 2, 513, false, "UBI error: io_init: unaligned VID header shift 1\n" },
		{ 0x20000, 2048, 2048, 64, 2, 32, false, "UBI error: io_init: bad VID header (32) or data offsets (2048)\n" },
		{ 0x10000, 1, 1, 0, 0, 0x10000 - 100, false,
		  "UBI error: io_init: bad VID header (65436) or data offsets (65500)\n" },
		{ 0x10000, 1, 1, 0, 0, -4, false, "" },
	};
	static mtd_erase_region regions[] = { { 0, 0x8000, 2, nullptr }, { 0x10000, 0x10000, 15, nullptr } };
	for (const auto &c : cases) {
		ubiimg::flash f(0x100000, c.erasesize, "ubigeo", c.writesize, c.oobsize);
		f.d.mtd.writebufsize = c.writebufsize;
		f.d.mtd.subpage_shift = c.subpage_shift;
		if (c.regions)
			f.d.with_regions(regions, 2);
		KT_ASSERT_TRUE(f.registered);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(f.attach_it(UBI_DEV_NUM_AUTO, c.vid_hdr_offset), -EINVAL);
		KT_EXPECT_STREQ(lines_with(mark, "UBI error"), c.message);
		KT_EXPECT_EQ(f.d.mtd.use_count, 0);
	}
}
