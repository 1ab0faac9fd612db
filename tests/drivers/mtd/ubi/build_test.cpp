/*
 * Attaching and detaching UBI devices: host ubinize images attached with
 * their exact log lines and sysfs texts, the geometry each flash gets or
 * is refused, the refusals of numbers and devices, detaching a device in
 * use, and start-up with its "ubi.mtd=" entries.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mtd/partitions.h>
#include <qarno/syscalls.h>
#include <qarno/ktest.h>
#include <qarno/miscdevice.h>
#include <qarno/mtd/ubi-user.h>
#include <qarno/string.h>
#include "drivers/mtd/ubi/ubi.h"
#include "tests/block/disk_fixture.h"
#include "tests/drivers/mtd/ubi/ubi_fixture.h"
#include "tests/drivers/mtd/ubi/ubi_images_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

/* The log since mark with the lines that do not begin with prefix dropped. */
const char *lines_with(u64 mark, const char *prefix)
{
	// The result lives in this one static buffer and lasts until the next call, so compare it
	// before calling again. A line that would not fit with its terminator is dropped whole,
	// without notice.
	static char out[4096];
	size_t n, o = 0;
	const char *log = ring_text_since(mark, &n);
	size_t plen = strlen(prefix);
	for (const char *p = log; *p;) {
		const char *end = strchr(p, '\n');
		// A last line without a newline takes the rest of the text, which brings p to the
		// terminator and ends the loop.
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
	// With its colon the prefix leaves out the "UBI error:" and "UBI warning:" lines, so one
	// logged in between does not upset the count of eight. The cast is sound because the text is
	// the writable buffer of lines_with, which is cut in place below.
	char *all = const_cast<char *>(lines_with(mark, "UBI: "));
	char *p = strstr(all, "UBI: attached ");
	if (!p)
		return "";
	// Each round steps past one newline. If fewer than eight lines follow, end becomes null and
	// the text is returned uncut, so the caller's comparison fails with all of it visible.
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
	// Fills in just the MTD device, its index and the UBI number; the rest stays zero. That is
	// enough for the checks an attach makes before it takes a slot. The record is visible in
	// ubi_devices from here until the destructor runs.
	fake_slot(int s, int mtd_index) : slot(s)
	{
		mtd.index = mtd_index;
		ubi.mtd = &mtd;
		ubi.ubi_num = s;
		ubi_devices[s] = &ubi;
	}
	// Empties the slot and frees nothing, as the storage is static. A slot left filled would point
	// at a stale record and refuse later attaches.
	~fake_slot() { ubi_devices[slot] = nullptr; }
};

// Raw storage with room for one record per slot. Records are built here by placement new, so their
// destructors must be called by hand.
alignas(fake_slot) u8 fake_store[UBI_MAX_DEVICES][sizeof(fake_slot)];

} // namespace

KTEST(ubi_build, startup_made_the_class_the_control_node_and_the_cache)
{
	diskt::mounts m;
	KT_EXPECT_STREQ(diskt::text("/sys/class/ubi/version"), "1\n");
	KT_EXPECT_EQ(sysfst::mode_of("/sys/class/ubi/version"), 0444);
	// Registration replaces the "any minor" request by the number given out, so the old value here
	// would mean the node was never registered. Misc devices share major 10, hence the text
	// expected below.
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
	// The record sits in slot 4 but names the same MTD device, so the clash is over the device and
	// not the number.
	fake_slot *taken = new (fake_store[4]) fake_slot(4, mtd->index);
	KT_EXPECT_EQ(ubiimg::attach(mtd), -EEXIST);
	snprintf(want, sizeof(want), "UBI error: ubi_attach_mtd_dev: mtd%d is already attached to ubi4\n", mtd->index);
	// The prefix without a colon matches errors and warnings as well as plain messages, so the
	// comparison also shows that nothing else was logged.
	KT_EXPECT_STREQ(lines_with(mark, "UBI"), want);
	taken->~fake_slot();
	mark = ring_mark();
	// No MTD device has index -7, which leaves the number 5 as the sole clash.
	taken = new (fake_store[5]) fake_slot(5, -7);
	KT_EXPECT_EQ(ubiimg::attach(mtd, 5), -EEXIST);
	KT_EXPECT_STREQ(lines_with(mark, "UBI"), "UBI error: ubi_attach_mtd_dev: ubi5 already exists\n");
	taken->~fake_slot();
	mark = ring_mark();
	// These arguments are just out of range: numbers end at UBI_MAX_DEVICES - 1, and 768 is the
	// largest bad block allowance accepted. They are refused without a log line.
	KT_EXPECT_EQ(ubiimg::attach(mtd, UBI_MAX_DEVICES), -EINVAL);
	KT_EXPECT_EQ(ubiimg::attach(mtd, UBI_DEV_NUM_AUTO, 0, 769), -EINVAL);
	KT_EXPECT_EQ(ubiimg::attach(mtd, UBI_DEV_NUM_AUTO, 0, -1), -EINVAL);
	KT_EXPECT_STREQ(lines_with(mark, "UBI"), "");

	mark = ring_mark();
	u8 saved_type = mtd->type;
	// The type is changed for this one call and put back at once, because the same device is used
	// again below.
	mtd->type = MTD_TYPE_UBI;
	KT_EXPECT_EQ(ubiimg::attach(mtd), -EINVAL);
	mtd->type = saved_type;
	snprintf(want, sizeof(want),
		 "UBI error: ubi_attach_mtd_dev: refuse attaching mtd%d - it is already emulated on top of UBI\n",
		 mtd->index);
	KT_EXPECT_STREQ(lines_with(mark, "UBI"), want);

	fake_slot *all[UBI_MAX_DEVICES];
	// The indexes run from -100 down to -131, so none equals the real device's. Otherwise the
	// attach would stop at -EEXIST before it found the table full.
	for (int i = 0; i < UBI_MAX_DEVICES; i++)
		all[i] = new (fake_store[i]) fake_slot(i, -100 - i);
	mark = ring_mark();
	KT_EXPECT_EQ(ubiimg::attach(mtd), -ENFILE);
	KT_EXPECT_STREQ(lines_with(mark, "UBI"), "UBI error: ubi_attach_mtd_dev: only 32 UBI devices may be created\n");
	// The slots are emptied again, since later tests attach real devices and expect slot 0 to be
	// free.
	for (fake_slot *s : all)
		s->~fake_slot();
	/* Every refusal left the device to its owner. */
	KT_EXPECT_EQ(mtd->use_count, 0);
}

KTEST(ubi_build, geometry_that_is_refused)
{
	// How the less obvious rows fail: a write buffer of 6144 is a multiple of 2048 but no power of
	// 2. With sub-pages of 2048 >> 2 = 512 bytes, offset 513 is aligned down to 512 and leaves a
	// shift of 1, which is no multiple of 4. Offset 32 would lie inside the 64 byte EC header.
	// Offset 65436 puts the data at 65436 + 64 = 65500, just 36 bytes before the end of the block.
	// A negative offset is refused with no error line.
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
	// Two blocks of 32 KiB and fifteen of 64 KiB cover the 1 MiB flash exactly; it is the mix of
	// sizes that is refused.
	static mtd_erase_region regions[] = { { 0, 0x8000, 2, nullptr }, { 0x10000, 0x10000, 15, nullptr } };
	for (const auto &c : cases) {
		ubiimg::flash f(0x100000, c.erasesize, "ubigeo", c.writesize, c.oobsize);
		// The fixture's constructor does not take these values, so they are set on the finished
		// device. This must come before the attach, which reads the geometry.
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

KTEST(ubi_build, geometry_that_is_accepted_places_the_headers)
{
	// The data starts at the first min. I/O unit boundary after the 64 byte VID header. With unit
	// 1, 2048 + 64 = 2112 stands as it is; with unit 2048 and 512 byte sub-pages, 512 + 64 = 576
	// is rounded up to 2048. Offset 1028 is accepted because its shift from the aligned 1024 is 4.
	const struct {
		u32 writesize, oobsize;
		int subpage_shift, vid_hdr_offset;
		const char *line; /* the offsets line, or the warning of a read-only attach that then fails */
	} cases[] = {
		{ 1, 0, 0, 2048, "UBI: VID header offset: 2048 (aligned 2048), data offset: 2112\n" },
		{ 2048, 64, 0, 0, "UBI: VID header offset: 2048 (aligned 2048), data offset: 4096\n" },
		{ 2048, 64, 2, 0, "UBI: VID header offset: 512 (aligned 512), data offset: 2048\n" },
		{ 2048, 64, 2, 1028, "UBI: VID header offset: 1028 (aligned 1024), data offset: 2048\n" },
		{ 2048, 64, 0, 64,
		  "UBI warning: io_init: EC and VID headers are in the same minimal I/O unit, switch to read-only mode\n" },
	};
	for (const auto &c : cases) {
		ubiimg::flash f(2 << 20, 0x20000, "ubigeo", c.writesize, c.oobsize);
		f.d.mtd.subpage_shift = c.subpage_shift;
		KT_ASSERT_TRUE(f.registered);
		u64 mark = ring_mark();
		int ret = f.attach_it(UBI_DEV_NUM_AUTO, c.vid_hdr_offset);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.line));
		// The fifth character tells the rows apart: a blank in "UBI: VID", a 'w' in "UBI warning".
		if (c.line[4] == 'w') {
			/* An empty flash read-only: no PEB can be erased for the layout volume. */
			KT_EXPECT_EQ(ret, -ENOSPC);
			KT_EXPECT_EQ(f.d.mtd.use_count, 0);
		} else {
			KT_EXPECT_EQ(ret, 0);
		}
	}
}

KTEST(ubi_build, host_images_attach_with_their_summary_and_attributes)
{
	diskt::mounts m;
	// The figures of a row hang together. For the first, the LEB size is 65536 - 128 = 65408 and
	// 37 available plus 27 reserved make 64 PEBs. For the NAND image both headers fit before
	// offset 2048, so the LEB size is 131072 - 2048 = 129024. A changed image needs both texts
	// updated.
	const struct {
		const ubi_image *img;
		const char *summary; /* %d: the MTD device's number */
		const char *attrs;   /* the eleven attributes, one per line, the MTD number last */
	} cases[] = {
		{ &ubi_img_nor64,
		  "UBI: attached mtd%d (name \"ubitest\", size 4 MiB) to ubi0\n"
		  "UBI: PEB size: 65536 bytes (64 KiB), LEB size: 65408 bytes\n"
		  "UBI: min./max. I/O unit sizes: 1/1, sub-page size 1\n"
		  "UBI: VID header offset: 64 (aligned 64), data offset: 128\n"
		  "UBI: good PEBs: 64, bad PEBs: 0, corrupted PEBs: 0\n"
		  "UBI: user volume: 3, internal volumes: 1, max. volumes count: 128\n"
		  "UBI: max/mean erase counter: 0/0, WL threshold: 4096, image sequence number: 1369899009\n"
		  "UBI: available PEBs: 37, total reserved PEBs: 27, PEBs reserved for bad PEB handling: 0\n",
		  "65408\n37\n64\n3\n0\n0\n0\n128\n1\n1\n" },
		{ &ubi_img_nor128,
		  "UBI: attached mtd%d (name \"ubitest\", size 4 MiB) to ubi0\n"
		  "UBI: PEB size: 131072 bytes (128 KiB), LEB size: 130944 bytes\n"
		  "UBI: min./max. I/O unit sizes: 1/1, sub-page size 1\n"
		  "UBI: VID header offset: 64 (aligned 64), data offset: 128\n"
		  "UBI: good PEBs: 32, bad PEBs: 0, corrupted PEBs: 0\n"
		  "UBI: user volume: 2, internal volumes: 1, max. volumes count: 128\n"
		  /* Auto-resize wrote the table on a PEB erased from the mean's 5. */
		  "UBI: max/mean erase counter: 6/5, WL threshold: 4096, image sequence number: 7\n"
		  "UBI: available PEBs: 0, total reserved PEBs: 32, PEBs reserved for bad PEB handling: 0\n",
		  "130944\n0\n32\n2\n6\n0\n0\n128\n1\n1\n" },
		{ &ubi_img_nand2k,
		  "UBI: attached mtd%d (name \"ubitest\", size 4 MiB) to ubi0\n"
		  "UBI: PEB size: 131072 bytes (128 KiB), LEB size: 129024 bytes\n"
		  "UBI: min./max. I/O unit sizes: 2048/2048, sub-page size 512\n"
		  "UBI: VID header offset: 512 (aligned 512), data offset: 2048\n"
		  "UBI: good PEBs: 32, bad PEBs: 0, corrupted PEBs: 0\n"
		  "UBI: user volume: 1, internal volumes: 1, max. volumes count: 128\n"
		  "UBI: max/mean erase counter: 0/0, WL threshold: 4096, image sequence number: 256\n"
		  "UBI: available PEBs: 19, total reserved PEBs: 13, PEBs reserved for bad PEB handling: 0\n",
		  "129024\n19\n32\n1\n0\n0\n0\n128\n2048\n1\n" },
	};
	// The order must match the lines of attrs. mtd_num comes last because its value is known only
	// at run time and is appended to the ten fixed ones.
	static const char *const names[] = { "eraseblock_size", "avail_eraseblocks", "total_eraseblocks",
					     "volumes_count",	"max_ec",	     "reserved_for_bad",
					     "bad_peb_count",	"max_vol_count",     "min_io_size",
					     "bgt_enabled",	"mtd_num" };
	for (const auto &c : cases) {
		ubiimg::flash f(*c.img);
		KT_ASSERT_TRUE(f.registered);
		u64 mark = ring_mark();
		KT_ASSERT_EQ(f.attach_it(), 0);
		int index = f.d.mtd.index;
		// One buffer serves every expected text below, each compared before the next is written
		// over it.
		static char want[1024];
		snprintf(want, sizeof(want), c.summary, index);
		KT_EXPECT_STREQ(attach_summary(mark), want);

		char got[256] = "", path[64];
		for (const char *name : names) {
			snprintf(path, sizeof(path), "/sys/class/ubi/ubi0/%s", name);
			// Every attribute ends in a newline, so plain concatenation gives one value per line.
			strlcat(got, diskt::text(path), sizeof(got));
			KT_EXPECT_EQ(sysfst::mode_of(path), 0444);
		}
		snprintf(want, sizeof(want), "%s%d\n", c.attrs, index);
		KT_EXPECT_STREQ(got, want);
		// Minor 0 is the UBI device's own node. The major is read back from the cdev, as the test
		// cannot know it beforehand.
		snprintf(want, sizeof(want), "%u:0\n", MAJOR(ubi_devices[0]->cdev.dev));
		KT_EXPECT_STREQ(diskt::text("/sys/class/ubi/ubi0/dev"), want);

		mark = ring_mark();
		KT_EXPECT_EQ(f.detach_it(), 0);
		snprintf(want, sizeof(want), "UBI: detaching mtd%d from ubi0\nUBI: mtd%d is detached from ubi0\n", index,
			 index);
		KT_EXPECT_STREQ(lines_with(mark, "UBI"), want);
		KT_EXPECT_NULL(ubi_devices[0]);
		// A path that cannot be read gives an empty text, so this shows that the attribute went
		// away with the device.
		KT_EXPECT_STREQ(diskt::text("/sys/class/ubi/ubi0/mtd_num"), "");
		KT_EXPECT_EQ(f.d.mtd.use_count, 0);
	}
}

KTEST(ubi_build, a_flash_as_ubiformat_leaves_it_attaches_with_its_counters_and_sequence)
{
	/* Every PEB an EC header of 17 and sequence 0x1234, the first two the layout volume's empty tables. */
	ubiimg::flash f(4 << 20, 0x10000);
	KT_ASSERT_TRUE(f.registered);
	ubifx::layout l = ubifx::layout_of(f.d.mtd);
	KT_ASSERT_TRUE(ubifx::put_layout(f.d, l, 0, 1, nullptr, 0));
	// Starts at PEB 0 so that the two layout PEBs get the counter 17 as well; otherwise the mean
	// would fall below the maximum. 0x1234 appears in the summary as 4660. Without user volumes 4
	// PEBs are reserved, and 64 - 4 = 60 remain available.
	for (int p = 0; p < 64; p++)
		ubifx::put_ec(f.d, l, p, 17, 0x1234);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(f.attach_it(), 0);
	static char want[1024];
	snprintf(want, sizeof(want),
		 "UBI: attached mtd%d (name \"ubitest\", size 4 MiB) to ubi0\n"
		 "UBI: PEB size: 65536 bytes (64 KiB), LEB size: 65408 bytes\n"
		 "UBI: min./max. I/O unit sizes: 1/1, sub-page size 1\n"
		 "UBI: VID header offset: 64 (aligned 64), data offset: 128\n"
		 "UBI: good PEBs: 64, bad PEBs: 0, corrupted PEBs: 0\n"
		 "UBI: user volume: 0, internal volumes: 1, max. volumes count: 128\n"
		 "UBI: max/mean erase counter: 17/17, WL threshold: 4096, image sequence number: 4660\n"
		 "UBI: available PEBs: 60, total reserved PEBs: 4, PEBs reserved for bad PEB handling: 0\n",
		 f.d.mtd.index);
	KT_EXPECT_STREQ(attach_summary(mark), want);
	KT_EXPECT_FALSE(ring_logged_since(mark, "empty MTD device detected"));
}

/* A table record whose LEB map would pass 4 GiB: the attach fails rather than keep a map too small for it. */
KTEST(ubi_build, a_volume_no_map_can_hold_fails_the_attach)
{
	ubiimg::flash f(4 << 20, 0x10000);
	KT_ASSERT_TRUE(f.registered);
	ubifx::layout l = ubifx::layout_of(f.d.mtd);
	// At 4 bytes per LEB the map needs 0x40000001 * 4 = 0x100000004 bytes. Cut to 32 bits that is
	// 4, an allocation that would succeed and then be overrun.
	ubi_vtbl_record vast[] = { ubifx::record("vast", 0x40000001) };
	KT_ASSERT_TRUE(ubifx::put_layout(f.d, l, 0, 1, vast, 1));
	// PEBs 0 and 1 already hold the two copies of the volume table; the others get plain EC
	// headers, so the record is the one thing wrong with this flash.
	for (int p = 2; p < 64; p++)
		ubifx::put_ec(f.d, l, p, 1, 0);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(f.attach_it(), -ENOMEM);
	char want[96];
	snprintf(want, sizeof(want), "UBI error: ubi_attach_mtd_dev: failed to attach mtd%d, error -12\n", f.d.mtd.index);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
}

namespace {

// Replaces the entries of an earlier call, in the order start-up will attach them. The parser's
// result is ignored, so pass values it accepts: a refused one just leaves no entry.
void set_entries(const char *const *values, int n)
{
	mtd_devs = 0;
	for (int i = 0; i < n; i++)
		ubi_mtd_param_parse(values[i], nullptr);
}

// Runs start-up a second time, so UBI must be down: either ubi_exit has run or the last ubi_init
// failed. Test bodies run with interrupts off, while start-up can sleep and starts threads;
// interrupts are therefore on for the call and off again on return.
int init_again()
{
	local_irq_enable();
	int ret = ubi_init();
	local_irq_disable();
	return ret;
}

} // namespace

KTEST(ubi_build, startup_skips_what_it_cannot_attach_and_stops_at_what_it_cannot_open)
{
	diskt::mounts m;
	ubiimg::flash good(ubi_img_nor64);
	ubiimg::flash geo(0x100000, 0x10000, "ubigeo");
	static mtd_erase_region regions[] = { { 0, 0x8000, 2, nullptr }, { 0x10000, 0x10000, 15, nullptr } };
	geo.d.with_regions(regions, 2);
	KT_ASSERT_TRUE(good.registered && geo.registered);
	int a = good.d.mtd.index, b = geo.d.mtd.index;
	// Major 90 is that of MTD character devices, which have two minors each: 2 * index for reading
	// and writing, 2 * index + 1 for reading only. Index 3 would have 6 and 7.
	KT_ASSERT_EQ(sys_mknod("/ubimtd", int(S_IFCHR | 0600), new_encode_dev(MKDEV(90, 2 * a))), 0l);
	KT_ASSERT_EQ(sys_mknod("/ubimtdro", int(S_IFCHR | 0600), new_encode_dev(MKDEV(90, 2 * a + 1))), 0l);
	local_irq_enable();
	// Takes down what boot set up, the class included, so that ubi_init can run again. The last
	// init_again of this test succeeds and brings it back for the tests that follow.
	ubi_exit();
	local_irq_disable();
	KT_EXPECT_STREQ(diskt::text("/sys/class/ubi/version"), "");

	char num[8];
	static char want[512];
	snprintf(num, sizeof(num), "%d", a);
	// The three entries meet three fates. The first attaches, the second opens but is refused for
	// its regions and is skipped, the third cannot be opened and ends start-up with -ENOENT. The
	// first is then detached again.
	const char *first[] = { num, "ubigeo", "nosuchmtd" };
	set_entries(first, 3);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(init_again(), -ENOENT);
	snprintf(want, sizeof(want),
		 "UBI error: io_init: multiple regions, not implemented\n"
		 "UBI error: ubi_init: cannot attach mtd%d\n"
		 "UBI error: ubi_init: UBI error: cannot initialize UBI, error -2\n",
		 b);
	KT_EXPECT_STREQ(lines_with(mark, "UBI error"), want);
	snprintf(want, sizeof(want), "UBI: detaching mtd%d from ubi0\n", a);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	KT_EXPECT_NULL(ubi_devices[0]);
	KT_EXPECT_NULL(ubi_devices[1]);
	KT_EXPECT_EQ(good.d.mtd.use_count, 0);
	KT_EXPECT_EQ(geo.d.mtd.use_count, 0);
	KT_EXPECT_STREQ(diskt::text("/sys/class/ubi/version"), "");

	/* 2^32 + a and 2^64 + a: numbers no device has, not device a. */
	static char wide[2][24];
	// Cut to 32 bits, both numbers would be a, the index of a device that exists. 2^64 is
	// 18446744073709551616, so its last three digits are printed as 616 + a: for a = 3 the text
	// ends in 619. This holds for a up to 383, where the sum still has three digits.
	snprintf(wide[0], sizeof(wide[0]), "%llu", (1ull << 32) + unsigned(a));
	snprintf(wide[1], sizeof(wide[1]), "18446744073709551%d", 616 + a);
	for (const char *w : wide) {
		const char *past_int[] = { w };
		set_entries(past_int, 1);
		KT_EXPECT_EQ(init_again(), -ENODEV);
		KT_EXPECT_NULL(ubi_devices[0]);
		KT_EXPECT_EQ(good.d.mtd.use_count, 0);
	}

	// The odd minor is the read-only view of the same device. It counts as a device that cannot be
	// opened, so start-up fails instead of skipping the entry.
	const char *read_only_node[] = { "/ubimtdro" };
	set_entries(read_only_node, 1);
	KT_EXPECT_EQ(init_again(), -EINVAL);
	KT_EXPECT_EQ(good.d.mtd.use_count, 0);

	// Here the second entry is refused for its geometry alone, which start-up skips, so it returns
	// 0 and keeps the first device attached.
	const char *second[] = { "/ubimtd", "ubigeo" };
	set_entries(second, 2);
	KT_EXPECT_EQ(init_again(), 0);
	KT_ASSERT_NOT_NULL(ubi_devices[0]);
	KT_EXPECT_EQ(ubi_devices[0]->mtd, &good.d.mtd);
	KT_EXPECT_NULL(ubi_devices[1]);
	KT_EXPECT_STREQ(diskt::text("/sys/class/ubi/version"), "1\n");
	// Start-up made this attachment, so it is undone by number. The device must be let go before
	// the fixture that owns the flash goes out of scope.
	KT_EXPECT_EQ(ubiimg::detach(0), 0);
	sys_unlink("/ubimtd");
	sys_unlink("/ubimtdro");
	mtd_devs = 0;
}

KTEST(ubi_build, auto_resize_grows_the_volume_once_and_not_on_a_read_only_flash)
{
	ubiimg::flash f(ubi_img_nor128);
	// Set on the registered device before the attach, which takes its read-only mode from this
	// flag.
	f.d.mtd.flags &= ~MTD_FLAG_WRITEABLE;
	u64 mark = ring_mark();
	KT_ASSERT_EQ(f.attach_it(), 0);
	char want[128];
	snprintf(want, sizeof(want), "UBI: MTD device %d is write-protected, attach in read-only mode\n", f.d.mtd.index);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI warning: autoresize: skip auto-resize because of R/O mode\n"));
	KT_EXPECT_EQ(ubi_devices[0]->volumes[0]->reserved_pebs, 5);
	KT_EXPECT_EQ(f.detach_it(), 0);

	f.d.mtd.flags |= MTD_FLAG_WRITEABLE;
	mark = ring_mark();
	KT_ASSERT_EQ(f.attach_it(), 0);
	// The volume takes over everything available: 5 + 22 = 27 LEBs, which leaves 0 PEBs.
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI: volume 0 (\"rootfs\") re-sized from 5 to 27 LEBs\n"));
	KT_EXPECT_EQ(ubi_devices[0]->volumes[0]->reserved_pebs, 27);
	KT_EXPECT_EQ(ubi_devices[0]->avail_pebs, 0);
	// The flag is cleared in the volume table together with the resize, so growth happens once.
	KT_EXPECT_EQ(ubi_devices[0]->vtbl[0].flags & UBI_VTBL_AUTORESIZE_FLG, 0);
	KT_EXPECT_EQ(f.detach_it(), 0);

	// This attach reads the table from flash again, which proves that the new size and the cleared
	// flag were written and not just held in memory.
	mark = ring_mark();
	KT_ASSERT_EQ(f.attach_it(), 0);
	KT_EXPECT_FALSE(ring_logged_since(mark, "re-sized"));
	KT_EXPECT_EQ(ubi_devices[0]->volumes[0]->reserved_pebs, 27);
	KT_EXPECT_EQ(ubi_devices[0]->avail_pebs, 0);
}

/* A device short of PEBs: the auto-resize volume keeps its size and data, and only loses the flag. */
KTEST(ubi_build, auto_resize_on_a_device_short_of_pebs_does_not_shrink_the_volume)
{
	ubiimg::flash f(4 << 20, 0x10000);
	KT_ASSERT_TRUE(f.registered);
	ubifx::layout l = ubifx::layout_of(f.d.mtd);
	// The record claims 70 LEBs on a flash of 64 PEBs, so nothing is available to grow into.
	// Resizing by the difference would make the volume smaller.
	ubi_vtbl_record big[] = { ubifx::record("big", 70, UBI_VID_DYNAMIC, 1, 0, UBI_VTBL_AUTORESIZE_FLG) };
	KT_ASSERT_TRUE(ubifx::put_layout(f.d, l, 0, 1, big, 1));
	static const char data[] = "the last LEB's data";
	// The data is stored in PEB 2 as LEB 69, the last of the 70. A volume cut by even one LEB
	// would lose it; the eba_table check below finds it still mapped to PEB 2.
	ubifx::put_leb(f.d, l, 2, 1, ubifx::leb(0, 69, 10), data, sizeof(data));
	for (int p = 3; p < 64; p++)
		ubifx::put_ec(f.d, l, p, 1);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(f.attach_it(), 0);
	KT_EXPECT_FALSE(ring_logged_since(mark, "re-sized"));
	ubi_device *ubi = ubi_devices[f.ubi_num];
	KT_ASSERT_NOT_NULL(ubi);
	KT_ASSERT_EQ(ubi->volumes[0]->reserved_pebs, 70);
	KT_EXPECT_EQ(ubi->volumes[0]->eba_table[69], 2);
	KT_EXPECT_EQ(ubi->vtbl[0].reserved_pebs.get(), 70u);
	KT_EXPECT_EQ(ubi->vtbl[0].flags & UBI_VTBL_AUTORESIZE_FLG, 0);
	KT_EXPECT_EQ(f.detach_it(), 0);
}

KTEST(ubi_build, bad_peb_reserve_counts_the_whole_chip_and_the_erroneous_limit_the_device)
{
	// The reserve is the chip's PEB count times max_beb / 1024, rounded up: 4096 * 20 / 1024 = 80,
	// while 4097 gives 80.02 and so 81. Worked out from the partition's 1000 PEBs it would be 20.
	// An allowance of 0 reserves nothing.
	const struct {
		u32 master_pebs;
		int max_beb;
		int reserved;
	} cases[] = { { 4096, 20, 80 }, { 4097, 20, 81 }, { 4096, 0, 0 }, { 1024, 768, 768 } };
	for (const auto &c : cases) {
		ramtd::dev master(u64(c.master_pebs) * 4096, 4096, "ubimaster");
		master.with_bad_blocks();
		/* The reserve follows the whole chip, not the partition of 1000 PEBs. */
		mtd_partition part = { "ubipart", 1000 * 4096, 0, 0, nullptr };
		KT_ASSERT_EQ(add_mtd_partitions(&master.mtd, &part, 1), 0);
		mtd_info *p = get_mtd_device_nm("ubipart");
		KT_ASSERT_FALSE(IS_ERR(p));
		// The lookup took a reference that is not needed beyond finding the pointer. The partition
		// stays registered until del_mtd_partitions, so p remains usable.
		put_mtd_device(p);
		u64 mark = ring_mark();
		KT_ASSERT_EQ(ubiimg::attach(p, UBI_DEV_NUM_AUTO, 0, c.max_beb), 0);
		char want[96];
		snprintf(want, sizeof(want), "PEBs reserved for bad PEB handling: %d\n", c.reserved);
		KT_EXPECT_TRUE(ring_logged_since(mark, want));
		// The erroneous limit follows the partition and not the chip: a tenth of 1000 PEBs is 100
		// in every row.
		KT_EXPECT_EQ(ubi_devices[0]->max_erroneous, 100);
		// The detach must come first, as it gives up UBI's hold on the partition that is deleted
		// next.
		KT_EXPECT_EQ(ubiimg::detach(0), 0);
		KT_EXPECT_EQ(del_mtd_partitions(&master.mtd), 0);
	}
	// A tenth of 100 PEBs would be 10, so the limit found below is the minimum of 16.
	ubiimg::flash small(100 * 0x1000, 0x1000);
	KT_ASSERT_EQ(small.attach_it(), 0);
	KT_EXPECT_EQ(ubi_devices[0]->max_erroneous, 16);
}
