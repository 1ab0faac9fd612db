/*
 * Disks: block majors and /proc/devices, disks added over host-made
 * partition images with their /proc files, sysfs directories, uevents and
 * numbers (extended ones of major 259 included), and removal.
 */
#include <qarno/ktest.h>

#include <qarno/errno.h>
#include <qarno/init.h>
#include "drivers/char/random_pool.h"
#include "tests/block/disk_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

using namespace diskt;

// /proc/devices lists block majors bucket by bucket, not in numeric order. A major's bucket is its
// remainder by 255: 259 gives 4, so "blkext" comes before 7, and 264 gives 9, so it comes right
// after 9 and before 11.
KTEST_AT(KT_STAGE_MOUNTS, block_genhd, majors_by_bucket_with_their_proc_lines)
{
	kt_expect_warning("unregister_blkdev");
	mounts m;
	// These majors are there before the test registers its own, and they end both expected texts.
	// A change in what start-up registers must be made here and in the two formats below.
	static const char sd_majors[] = " 65 sd\n 66 sd\n 67 sd\n 68 sd\n 69 sd\n 70 sd\n 71 sd\n128 sd\n129 sd\n130 sd\n"
					"131 sd\n132 sd\n133 sd\n134 sd\n135 sd\n";
	char want[512];
	KT_ASSERT_EQ(register_blkdev(9, "qsd"), 0);
	/* 264 shares bucket 9 with 9 and follows it; 259 ("blkext") sits in bucket 4. */
	KT_EXPECT_EQ(register_blkdev(264, "qbig-name-longer-than-15"), 0);
	// The mark is taken just before the call, so a message logged earlier cannot satisfy the
	// search.
	u64 mark = ring_mark();
	KT_EXPECT_EQ(register_blkdev(9, "qagain"), -EBUSY);
	KT_EXPECT_TRUE(ring_logged_since(mark, "register_blkdev: cannot get major 9 for qagain\n"));
	// The comparison starts at the block heading, which leaves the character devices out, and runs
	// to the end of the file, so one unexpected block major makes it fail.
	const char *t = strstr(text("/proc/devices"), "\nBlock devices:\n");
	snprintf(want, sizeof(want), "\nBlock devices:\n259 blkext\n  7 loop\n  8 sd\n  9 qsd\n264 qbig-name-longe\n 11 sr\n 31 mtdblock\n%s",
		 sd_majors);
	KT_EXPECT_STREQ(t, want);

	/* A wrong name removes nothing. */
	mark = ring_mark();
	unregister_blkdev(9, "qother");
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/block/genhd:352 "));
	KT_EXPECT_TRUE(strstr(text("/proc/devices"), "\n  9 qsd\n") != nullptr);
	unregister_blkdev(9, "qsd");
	// Unregistering compares the name as it was stored, so this passes the 15 characters that were
	// kept, not the longer name given at registration.
	unregister_blkdev(264, "qbig-name-longe");
	snprintf(want, sizeof(want), "\nBlock devices:\n259 blkext\n  7 loop\n  8 sd\n 11 sr\n 31 mtdblock\n%s", sd_majors);
	KT_EXPECT_STREQ(strstr(text("/proc/devices"), "\nBlock devices:\n"), want);
}

// Asking for major 0 means "pick one", and the answer is then the number itself instead of 0. The
// search goes down from 254: with 254 and 253 taken it gives 252.
KTEST_AT(KT_STAGE_MOUNTS, block_genhd, a_free_major_is_the_highest_empty_bucket)
{
	KT_ASSERT_EQ(register_blkdev(254, "q254"), 0);
	KT_ASSERT_EQ(register_blkdev(253, "q253"), 0);
	KT_EXPECT_EQ(register_blkdev(0, "qdyn"), 252);
	unregister_blkdev(252, "qdyn");

	/* Every bucket from 1 to 254 taken: none is free even though majors above 254 are. */
	static bool mine[255];
	// Some majors already have an owner, such as 7, 8, 253 and 254, and refuse the registration.
	// The array remembers which ones this loop really got, so that the clean-up gives back those
	// and leaves the others alone.
	for (unsigned i = 1; i < 255; i++)
		mine[i] = register_blkdev(i, "qfill") == 0;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(register_blkdev(0, "qnone"), -EBUSY);
	KT_EXPECT_TRUE(ring_logged_since(mark, "register_blkdev: failed to get major for qnone\n"));
	for (unsigned i = 1; i < 255; i++)
		if (mine[i])
			unregister_blkdev(i, "qfill");
	// The filling loop could not get these two, so the clean-up above skipped them; they go under
	// the names they were registered with.
	unregister_blkdev(254, "q254");
	unregister_blkdev(253, "q253");
}

namespace {

/* What /proc/partitions must list for img on disk name (major 8, first minor 0), from the tool's report. */
const char *expected_partitions(const char *name, const part_image *img, u64 capacity)
{
	// The text lives in one static buffer, so a result holds only until the next call.
	static char want[1024];
	// Sizes are counted in 512-byte sectors but listed in blocks of 1 KiB, hence the halving:
	// 16384 sectors show as 8192.
	snprintf(want, sizeof(want), "major minor  #blocks  name\n\n   8        0 %10llu %s\n",
		 (unsigned long long)capacity / 2, name);
	for (u32 i = 0; i < img->entries; i++) {
		const part_image_entry &e = img->entry[i];
		/* Of an extended partition only its two-sector boot record is a partition. */
		u64 size = !strcmp(e.type, "5") ? 2 : e.size;
		size_t n = strlen(want);
		// The slot serves both as minor and as name suffix. That holds only for a first minor of
		// 0, enough minors for every slot, and a disk name that does not end in a digit.
		snprintf(want + n, sizeof(want) - n, "   8  %7d %10llu %s%d\n", e.slot, (unsigned long long)size / 2,
			 name, e.slot);
	}
	return want;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, block_genhd, a_disk_over_an_mbr_image_shows_its_partitions)
{
	mounts m;
	// Listening starts before the disk is added so that its own announcements are caught; the
	// count is a running one, so the test works with the difference from here.
	uevents::listen(true);
	u64 mark = ring_mark();
	int sent = uevents::received();
	tdisk d = added("sda", 8, 16, &part_img_mbr);
	KT_EXPECT_TRUE(ring_logged_since(mark, " sda: sda1 sda2 sda4 < sda5 sda6 >\n"));
	/* Each once: the disk's backing device, the disk, then its five partitions. */
	KT_EXPECT_EQ(uevents::received() - sent, 7);
	KT_EXPECT_STREQ(partitions_past_boot(), expected_partitions("sda", &part_img_mbr, part_img_mbr.sectors));
	/* The last announcement is the last partition's, after the disk's. */
	KT_EXPECT_STREQ(uevent_text(), "add@/devices/virtual/block/sda/sda6|ACTION=add|DEVPATH=/devices/virtual/block/"
				       "sda/sda6|SUBSYSTEM=block|MAJOR=8|MINOR=6|DEVNAME=sda6|DEVTYPE=partition");

	/* The partition's attributes, from the tool's report. */
	for (u32 i = 0; i < part_img_mbr.entries; i++) {
		// The expected values come from the tool that made the image, not from the kernel's
		// parser, so a parsing mistake cannot hide on both sides.
		const part_image_entry &e = part_img_mbr.entry[i];
		char path[64], want[32];
		snprintf(path, sizeof(path), "/sys/block/sda/sda%d/start", e.slot);
		snprintf(want, sizeof(want), "%llu\n", (unsigned long long)e.start);
		KT_EXPECT_STREQ(text(path), want);
		snprintf(path, sizeof(path), "/sys/block/sda/sda%d/partition", e.slot);
		snprintf(want, sizeof(want), "%d\n", e.slot);
		KT_EXPECT_STREQ(text(path), want);
		snprintf(path, sizeof(path), "/sys/block/sda/sda%d/size", e.slot);
		snprintf(want, sizeof(want), "%llu\n", (unsigned long long)(!strcmp(e.type, "5") ? 2 : e.size));
		KT_EXPECT_STREQ(text(path), want);
	}
	KT_EXPECT_STREQ(text("/sys/block/sda/sda1/ro"), "0\n");
	KT_EXPECT_STREQ(text("/sys/block/sda/sda1/inflight"), "       0        0\n");
	KT_EXPECT_STREQ(text("/sys/block/sda/sda1/dev"), "8:1\n");
	KT_EXPECT_STREQ(text("/sys/block/sda/sda1/alignment_offset"), "0\n");
	KT_EXPECT_STREQ(text("/sys/block/sda/sda1/discard_alignment"), "0\n");
	KT_EXPECT_TRUE(sysfs_tree::exists("devices/virtual/block/sda/sda1/holders"));
	KT_EXPECT_TRUE(!sysfs_tree::exists("devices/virtual/block/sda/sda1/whole_disk"));
	// The link by number and the link by name must both lead to the same directory.
	KT_EXPECT_STREQ(sysfs_tree::link("dev/block/8:1"), "/devices/virtual/block/sda/sda1");
	KT_EXPECT_STREQ(sysfs_tree::link("class/block/sda1"), "/devices/virtual/block/sda/sda1");

	/* The disk's own files. */
	static const struct {
		// Both ranges are 16 because this disk was added without GENHD_FL_EXT_DEVT; with that flag
		// ext_range is 256 whatever the number of minors.
		const char *file, *text;
	} disk_files[] = {
		{ "range", "16\n" }, { "ext_range", "16\n" }, { "removable", "0\n" }, { "ro", "0\n" },
		{ "size", "16384\n" }, { "capability", "10\n" }, { "alignment_offset", "0\n" },
		{ "discard_alignment", "0\n" }, { "dev", "8:0\n" }, { "inflight", "       0        0\n" },
	};
	for (const auto &f : disk_files) {
		char path[64];
		snprintf(path, sizeof(path), "/sys/block/sda/%s", f.file);
		// The contents are compared first. On a mismatch the path is checked against the expected
		// text, which can never match, so the failure tells which file of the table was wrong.
		if (strcmp(text(path), f.text))
			KT_EXPECT_STREQ(path, f.text);
	}
	KT_EXPECT_STREQ(sysfs_tree::names("devices/virtual/block/sda/holders"), "");
	KT_EXPECT_TRUE(sysfs_tree::exists("devices/virtual/block/sda/slaves"));
	KT_EXPECT_STREQ(sysfs_tree::link("devices/virtual/block/sda/bdi"), "/devices/virtual/bdi/8:0");

	remove(d);
	/* The loop devices start-up made are empty: only the heading. */
	KT_EXPECT_STREQ(partitions_past_boot(), "major minor  #blocks  name\n\n");
	KT_EXPECT_TRUE(!sysfs_tree::exists("block/sda"));
	KT_EXPECT_TRUE(!sysfs_tree::exists("devices/virtual/block/sda"));
	uevents::listen(false);
	KT_EXPECT_TRUE(!sysfs_tree::exists("dev/block/8:1"));
}

// A disk name ending in a digit gets a "p" before the partition number, since "mmcblk01" would be
// ambiguous. The log line then drops the disk name and prints just "p1", while "sdb" keeps it as
// "sdb1".
KTEST_AT(KT_STAGE_MOUNTS, block_genhd, partition_names_follow_the_disk_name)
{
	mounts m;
	static const struct {
		const char *disk;
		const char *part1;
		const char *log;
	} cases[] = {
		{ "mmcblk0", "mmcblk0p1", " mmcblk0: p1 p2 p4 < p5 p6 >\n" },
		{ "sdb", "sdb1", " sdb: sdb1 sdb2 sdb4 < sdb5 sdb6 >\n" },
	};
	for (const auto &c : cases) {
		u64 mark = ring_mark();
		// Both cases use the same major and minors, which works because each disk is removed
		// before the next is added.
		tdisk d = added(c.disk, 179, 8, &part_img_mbr);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.log));
		char path[64];
		snprintf(path, sizeof(path), "class/block/%s", c.part1);
		KT_EXPECT_TRUE(sysfs_tree::exists(path));
		char name[BDEVNAME_SIZE];
		KT_EXPECT_STREQ(disk_name(d.gd, 1, name), c.part1);
		remove(d);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, block_genhd, partitions_beyond_the_minors_get_extended_numbers)
{
	mounts m;
	/* Four minors: partitions 1 and 2 fit, 4, 5 and 6 take major 259 in turn. */
	tdisk d = added("sdc", 8, 4, &part_img_mbr, 0, GENHD_FL_EXT_DEVT);
	static const struct {
		int partno;
		dev_t devt;
	} cases[] = {
		{ 1, MKDEV(8, 1) }, { 2, MKDEV(8, 2) }, { 4, MKDEV(259, 0) }, { 5, MKDEV(259, 1) }, { 6, MKDEV(259, 2) },
	};
	for (const auto &c : cases) {
		// The lookup takes a reference on the partition, given back with put_device once its
		// number is read.
		hd_struct *part = disk_get_part(d.gd, c.partno);
		KT_ASSERT_NOT_NULL(part);
		KT_EXPECT_EQ(part_devt(part), c.devt);
		put_device(part_to_dev(part));
		// Starting from -1 shows that the lookup really stored the partition number. A found disk
		// comes back with a reference, which put_disk drops.
		int partno = -1;
		gendisk *found = get_gendisk(c.devt, &partno);
		KT_EXPECT_TRUE(found == d.gd);
		KT_EXPECT_EQ(partno, c.partno);
		put_disk(found);
	}
	KT_EXPECT_TRUE(strstr(text("/proc/partitions"), " 259        2 ") != nullptr);
	KT_EXPECT_STREQ(text("/sys/block/sdc/ext_range"), "256\n");
	KT_EXPECT_STREQ(text("/sys/block/sdc/range"), "4\n");

	/* With extended numbers a disk has 256 slots. */
	hd_struct *last = add_partition(d.gd, 255, 100, 10, 0, nullptr);
	// Slot 0 is the whole disk, so 255 is the last partition number that fits. The next two calls
	// keep the errors apart: 256 is out of range, and 255 is now in use.
	KT_EXPECT_TRUE(!IS_ERR(last));
	KT_EXPECT_EQ(PTR_ERR(add_partition(d.gd, 256, 100, 10, 0, nullptr)), long(-EINVAL));
	KT_EXPECT_EQ(PTR_ERR(add_partition(d.gd, 255, 100, 10, 0, nullptr)), long(-EBUSY));

	/* Without a disk or partition behind it, a number finds nothing. */
	int partno;
	KT_EXPECT_NULL(get_gendisk(MKDEV(259, 100), &partno));
	remove(d);
	KT_EXPECT_NULL(get_gendisk(MKDEV(259, 0), &partno));

	/* The extended numbers went back: the next disk gets 259:0 again. */
	tdisk e = added("sdc", 8, 4, &part_img_mbr, 0, GENHD_FL_EXT_DEVT);
	// Partition 4 is the first one past the four minors, so it takes the lowest free extended
	// number. Had the first disk kept its numbers, this would be higher than 259:0.
	hd_struct *p4 = disk_get_part(e.gd, 4);
	KT_ASSERT_NOT_NULL(p4);
	KT_EXPECT_EQ(part_devt(p4), MKDEV(259, 0));
	put_device(part_to_dev(p4));
	remove(e);
}

KTEST_AT(KT_STAGE_MOUNTS, block_genhd, empty_disks_and_partitions_in_the_proc_files)
{
	mounts m;
	tdisk d = added("sdz", 8, 16, nullptr, 0, GENHD_FL_NO_PART_SCAN);
	// The capacity is cleared after adding, so the disk is registered but empty.
	set_capacity(d.gd, 0);
	KT_EXPECT_TRUE(!IS_ERR(add_partition(d.gd, 1, 0, 0, 0, nullptr)));
	// The statistics list a whole disk even when it is empty but leave out an empty partition; the
	// partition list leaves out both.
	KT_EXPECT_STREQ(past_boot_disks(text("/proc/diskstats")), "   8       0 sdz 0 0 0 0 0 0 0 0 0 0 0\n");
	KT_EXPECT_STREQ(partitions_past_boot(), "major minor  #blocks  name\n\n");
	/* A partition with size joins both. */
	KT_EXPECT_TRUE(!IS_ERR(add_partition(d.gd, 2, 0, 8, 0, nullptr)));
	// 2048 sectors show as 1024 blocks and the 8 sectors of partition 2 as 4. Partition 1 still
	// has no size and stays out of both files.
	set_capacity(d.gd, 2048);
	KT_EXPECT_STREQ(past_boot_disks(text("/proc/diskstats")), "   8       0 sdz 0 0 0 0 0 0 0 0 0 0 0\n"
						 "   8       2 sdz2 0 0 0 0 0 0 0 0 0 0 0\n");
	KT_EXPECT_STREQ(partitions_past_boot(), "major minor  #blocks  name\n\n"
						  "   8        0       1024 sdz\n"
						  "   8        2          4 sdz2\n");
	/* Hidden from the partition list, not from the statistics. */
	d.gd->flags |= GENHD_FL_SUPPRESS_PARTITION_INFO;
	KT_EXPECT_STREQ(partitions_past_boot(), "major minor  #blocks  name\n\n");
	remove(d);
}

KTEST_AT(KT_STAGE_MOUNTS, block_genhd, read_only_flags_reach_every_partition_and_tell_user_space)
{
	mounts m;
	tdisk d = added("sda", 8, 16, &part_img_mbr);
	// Listening starts after the disk is added because just the change event matters here.
	uevents::listen(true);
	set_disk_ro(d.gd, 1);
	KT_EXPECT_STREQ(uevent_text(), "change@/devices/virtual/block/sda|ACTION=change|DEVPATH=/devices/virtual/"
				       "block/sda|SUBSYSTEM=block|DISK_RO=1|MAJOR=8|MINOR=0|DEVNAME=sda|DEVTYPE=disk");
	KT_EXPECT_STREQ(text("/sys/block/sda/ro"), "1\n");
	KT_EXPECT_STREQ(text("/sys/block/sda/sda5/ro"), "1\n");
	// The partition stays open while the flag is cleared, which shows that bdev_read_only follows
	// the current state and not the one at open.
	block_device *p5 = open_part(d, 5);
	KT_ASSERT_NOT_NULL(p5);
	KT_EXPECT_EQ(bdev_read_only(p5), 1);
	set_disk_ro(d.gd, 0);
	KT_EXPECT_TRUE(strstr(uevent_text(), "|DISK_RO=0|") != nullptr);
	KT_EXPECT_EQ(bdev_read_only(p5), 0);
	close_part(p5);
	remove(d);
	uevents::listen(false);
}

KTEST_AT(KT_STAGE_MOUNTS, block_genhd, completions_feed_the_disk_timing_to_the_entropy_pool)
{
	// No image is given, and with a single minor the disk has just its whole device, 8:0.
	tdisk d = added("sdr", 8, 1, nullptr);
	block_device *whole = open_part(d, 0);
	KT_ASSERT_NOT_NULL(whole);
	page *pg = alloc_page(GFP_KERNEL);
	ramq::done r = {};
	bio *b = bio_alloc(GFP_KERNEL, 1);
	b->bi_bdev = whole;
	b->bi_sector = 16;
	b->bi_end_io = ramq::record_end;
	b->bi_private = &r;
	bio_add_page(b, pg, PAGE_SIZE, 0);
	// Debug output of the pool is on only around the request, so that the sample it logs comes
	// from this completion.
	random_debug = true;
	u64 mark = ring_mark();
	submit_bio(READ, b);
	random_debug = false;
	// Nothing waits here: the RAM driver must have completed the request by the time submit_bio
	// returns. A driver that completed later would need a wait before this check and before the
	// page is freed.
	KT_EXPECT_EQ(r.calls, 1);
	KT_EXPECT_TRUE(ring_logged_since(mark, ": disk event 8:0\n"));
	__free_page(pg);
	close_part(whole);
	remove(d);
}

KTEST(block_genhd, what_block_drivers_call_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(register_blkdev),      OFFERED(unregister_blkdev),   OFFERED(blk_register_region),
		OFFERED(blk_unregister_region), OFFERED(alloc_disk),         OFFERED(alloc_disk_node),
		OFFERED(add_disk),             OFFERED(del_gendisk),         OFFERED(get_disk),
		OFFERED(put_disk),             OFFERED(get_gendisk),         OFFERED(bdget_disk),
		OFFERED(disk_get_part),        OFFERED(disk_part_iter_init), OFFERED(disk_part_iter_next),
		OFFERED(disk_part_iter_exit),  OFFERED(disk_map_sector_rcu), OFFERED(set_device_ro),
		OFFERED(set_disk_ro),          OFFERED(bdev_read_only),      OFFERED(invalidate_partition),
		OFFERED(blk_lookup_devt),      OFFERED(disk_name),           OFFERED(bdevname),
		OFFERED(__bdevname),
	};
	// The result is the text of the missing names, so comparing it with an empty string makes a
	// failure show which symbols are not exported.
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
