/*
 * Partitions: I/O to a partition lands at its place on the disk and is
 * counted on both, rescans after the table changed, tables reaching past
 * the end of the disk with and without more capacity to unlock, the
 * alignment of new partitions, and single sectors read for the scanners.
 */
#include <qarno/ktest.h>

#include <qarno/elevator.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/string.h>
#include <qarno/rcupdate.h>
#include "block/partitions/check.h"
#include "tests/block/disk_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

using namespace diskt;

namespace {

/* An MBR entry in slot (1-4) of sector 0 of the RAM disk. */
void mbr_entry(ramq::disk *ram, int slot, u8 type, u32 start, u32 size)
{
	u8 *mbr = reinterpret_cast<u8 *>(ramq::sector(ram, 0, true));
	u8 *e = mbr + 0x1be + (slot - 1) * 16;
	memset(e, 0, 16);
	e[4] = type;
	for (int i = 0; i < 4; i++) {
		e[8 + i] = u8(start >> 8 * i);
		e[12 + i] = u8(size >> 8 * i);
	}
	mbr[510] = 0x55;
	mbr[511] = 0xaa;
}

/* A bio of one page at sector of bdev, ended into r. */
bio *one_page(block_device *bdev, u64 sector, page *pg, ramq::done *r)
{
	bio *b = bio_alloc(GFP_KERNEL, 1);
	b->bi_bdev = bdev;
	b->bi_sector = sector;
	b->bi_end_io = ramq::record_end;
	b->bi_private = r;
	bio_add_page(b, pg, PAGE_SIZE, 0);
	return b;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, block_partition, io_to_a_partition_lands_at_its_start_and_counts_on_both)
{
	mounts m;
	tdisk d = added("sda", 8, 16, &part_img_mbr);
	u64 p1_start = part_img_mbr.entry[0].start;
	KT_ASSERT_EQ(part_img_mbr.entry[0].slot, 1);
	block_device *p1 = open_part(d, 1);
	KT_ASSERT_NOT_NULL(p1);
	/* The scan read the disk; what it read is not the partition's. */
	unsigned long disk_reads = d.gd->part0.dkstats.ios[0], disk_sectors = d.gd->part0.dkstats.sectors[0];

	page *pg = alloc_page(GFP_KERNEL);
	memset(page_address(pg), 0x5a, PAGE_SIZE);
	ramq::done r = {};
	submit_bio(WRITE, one_page(p1, 0, pg, &r));
	KT_EXPECT_EQ(r.calls, 1);
	KT_EXPECT_EQ(r.error, 0);
	KT_EXPECT_EQ(u8(*ramq::bytes(d.ram, p1_start * 512)), 0x5au);
	KT_EXPECT_EQ(u8(*ramq::bytes(d.ram, p1_start * 512 - 1)), 0u);
	memset(page_address(pg), 0, PAGE_SIZE);
	r = {};
	submit_bio(READ, one_page(p1, 0, pg, &r));
	KT_EXPECT_EQ(r.error, 0);
	KT_EXPECT_EQ(static_cast<u8 *>(page_address(pg))[PAGE_SIZE - 1], 0x5au);
	KT_EXPECT_EQ(d.ram->seen_sector[d.ram->seen - 1], p1_start);
	__free_page(pg);

	/* The counts exactly; the milliseconds (fields 4 and 8) are what the emulated board's clock gave. */
	unsigned long f[11] = {};
	const char *st = text("/sys/block/sda/sda1/stat");
	KT_EXPECT_EQ(sscanf(st, "%lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5],
			    &f[6], &f[7], &f[8], &f[9], &f[10]), 11);
	KT_EXPECT_EQ(strlen(st), 8u * 11 + 10 + 1);
	const unsigned long counts[] = { 1, 0, 8, 1, 0, 8, 0 };
	const int at[] = { 0, 1, 2, 4, 5, 6, 8 };
	for (int i = 0; i < 7; i++)
		KT_EXPECT_EQ(f[at[i]], counts[i]);
	KT_EXPECT_EQ(d.gd->part0.dkstats.ios[0], disk_reads + 1);
	KT_EXPECT_EQ(d.gd->part0.dkstats.sectors[0], disk_sectors + 8);
	KT_EXPECT_EQ(d.gd->part0.dkstats.ios[1], 1ul);
	KT_EXPECT_EQ(d.gd->part0.dkstats.sectors[1], 8ul);
	const char *stats = text("/proc/diskstats");
	const char *line = strstr(stats, "\n   8       1 sda1 ");
	KT_ASSERT_NOT_NULL(line);
	unsigned long g[11] = {};
	KT_EXPECT_EQ(sscanf(line + 18, "%lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu", &g[0], &g[1], &g[2], &g[3], &g[4], &g[5],
			    &g[6], &g[7], &g[8], &g[9], &g[10]), 11);
	for (int i = 0; i < 11; i++)
		KT_EXPECT_EQ(g[i], f[i]);
	KT_EXPECT_TRUE(strstr(stats, "\n   8       2 sda2 0 0 0 0 0 0 0 0 0 0 0\n") != nullptr);
	close_part(p1);
	remove(d);
}

/*
 * Three writes to a partition while the driver is stopped: the one at 8
 * joins the one at 0 through the scheduler's hash, and the grown request
 * then takes in its neighbour at 16. The driver sees one request, the
 * statistics one write with one merge, and each page lands at its sectors.
 */
KTEST_AT(KT_STAGE_MOUNTS, block_partition, writes_to_a_partition_merge_into_one_request)
{
	mounts m;
	tdisk d = added("sda", 8, 16, &part_img_mbr);
	u64 p1_start = part_img_mbr.entry[0].start;
	block_device *p1 = open_part(d, 1);
	KT_ASSERT_NOT_NULL(p1);
	KT_ASSERT_NOT_NULL(d.ram->q->elevator);
	KT_EXPECT_STREQ(d.ram->q->elevator->type->name, "cfq");
	unsigned long disk_writes = d.gd->part0.dkstats.ios[1], disk_merges = d.gd->part0.dkstats.merges[1];
	int seen = d.ram->seen;

	static const struct {
		u64 sector;
		u8 fill;
	} writes[] = { { 0, 0x11 }, { 16, 0x33 }, { 8, 0x22 } };
	page *pg[3];
	ramq::done r[3] = {};
	blk_stop_queue(d.ram->q);
	for (int i = 0; i < 3; i++) {
		pg[i] = alloc_page(GFP_KERNEL);
		memset(page_address(pg[i]), writes[i].fill, PAGE_SIZE);
		submit_bio(WRITE, one_page(p1, writes[i].sector, pg[i], &r[i]));
	}
	KT_EXPECT_EQ(d.ram->seen, seen);
	local_irq_disable();
	blk_start_queue(d.ram->q);

	KT_ASSERT_EQ(d.ram->seen, seen + 1);
	KT_EXPECT_EQ(d.ram->seen_sector[seen], p1_start);
	KT_EXPECT_EQ(d.ram->seen_sectors[seen], 24u);
	KT_EXPECT_EQ(d.ram->seen_bios[seen], 3);
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(r[i].calls, 1);
		KT_EXPECT_EQ(r[i].error, 0);
		u64 at = (p1_start + writes[i].sector) * 512;
		KT_EXPECT_EQ(u8(*ramq::bytes(d.ram, at)), writes[i].fill);
		KT_EXPECT_EQ(u8(*ramq::bytes(d.ram, at + PAGE_SIZE - 1)), writes[i].fill);
		__free_page(pg[i]);
	}
	KT_EXPECT_EQ(u8(*ramq::bytes(d.ram, p1_start * 512 - 1)), 0u);
	KT_EXPECT_EQ(u8(*ramq::bytes(d.ram, (p1_start + 24) * 512)), 0u);

	/* The counts; the times after them move with the emulator's running clock. */
	static const char stat_counts[] = "       0        0        0        0        1        1       24 ";
	KT_EXPECT_EQ(strncmp(text("/sys/block/sda/sda1/stat"), stat_counts, sizeof(stat_counts) - 1), 0);
	KT_EXPECT_STREQ(text("/sys/block/sda/sda1/inflight"), "       0        0\n");
	KT_EXPECT_TRUE(strstr(text("/proc/diskstats"), "\n   8       1 sda1 0 0 0 0 1 1 24 ") != nullptr);
	KT_EXPECT_EQ(d.gd->part0.dkstats.ios[1], disk_writes + 1);
	KT_EXPECT_EQ(d.gd->part0.dkstats.merges[1], disk_merges + 1);
	close_part(p1);
	remove(d);
}

/*
 * A request taken in by its neighbour gives back its hold on its
 * partition: when that partition was deleted meanwhile, the hold was the
 * last, and the record is emptied and its device let go.
 */
KTEST_AT(KT_STAGE_MOUNTS, block_partition, a_merged_request_lets_go_of_a_deleted_partition)
{
	mounts m;
	tdisk d = added("sdq", 8, 16, nullptr, 4096);
	KT_ASSERT_TRUE(!IS_ERR(add_partition(d.gd, 1, 100, 100, 0, nullptr)));
	hd_struct *p2 = add_partition(d.gd, 2, 200, 100, 0, nullptr);
	KT_ASSERT_TRUE(!IS_ERR(p2));
	device *p2dev = get_device(part_to_dev(p2));
	block_device *whole = open_part(d, 0);
	KT_ASSERT_NOT_NULL(whole);

	/* 184 (in p1) and 200 (in p2) wait; 192 joins the first, which then meets the second. */
	static const u64 sectors[] = { 184, 200, 192 };
	page *pg = alloc_page(GFP_KERNEL);
	ramq::done r[3] = {};
	int seen = d.ram->seen;
	blk_stop_queue(d.ram->q);
	for (int i = 0; i < 2; i++)
		submit_bio(WRITE, one_page(whole, sectors[i], pg, &r[i]));
	KT_EXPECT_EQ(p2->ref, 2);
	delete_partition(d.gd, 2);
	submit_bio(WRITE, one_page(whole, sectors[2], pg, &r[2]));
	wait_rcu_gp(call_rcu_sched);
	KT_EXPECT_EQ(p2->ref, 0);
	KT_EXPECT_EQ(p2->nr_sects, 0u);
	KT_EXPECT_EQ(p2dev->kobj.kref, 1);

	local_irq_disable();
	blk_start_queue(d.ram->q);
	KT_ASSERT_EQ(d.ram->seen, seen + 1);
	KT_EXPECT_EQ(d.ram->seen_sector[seen], 184u);
	KT_EXPECT_EQ(d.ram->seen_sectors[seen], 24u);
	KT_EXPECT_EQ(r[0].calls + r[1].calls + r[2].calls, 3);
	KT_EXPECT_STREQ(text("/sys/block/sdq/sdq1/inflight"), "       0        0\n");
	put_device(p2dev);
	__free_page(pg);
	close_part(whole);
	remove(d);
}

KTEST_AT(KT_STAGE_MOUNTS, block_partition, a_rescan_follows_the_table_and_waits_for_open_partitions)
{
	mounts m;
	tdisk d = added("sda", 8, 16, &part_img_mbr);
	block_device *whole = open_part(d, 0);
	KT_ASSERT_NOT_NULL(whole);
	/* Partition 2 goes from the table, partition 3 comes. */
	mbr_entry(d.ram, 2, 0, 0, 0);
	mbr_entry(d.ram, 3, 0x83, 6144, 1024);
	invalidate_bdev(whole);

	block_device *p1 = open_part(d, 1);
	KT_ASSERT_NOT_NULL(p1);
	KT_EXPECT_EQ(rescan_partitions(d.gd, whole), -EBUSY);
	KT_EXPECT_TRUE(strstr(text("/proc/partitions"), " sda2\n") != nullptr);
	close_part(p1);

	u64 mark = ring_mark();
	KT_EXPECT_EQ(rescan_partitions(d.gd, whole), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, " sda: sda1 sda3 sda4 < sda5 sda6 >\n"));
	const char *parts = text("/proc/partitions");
	KT_EXPECT_NULL(strstr(parts, " sda2\n"));
	KT_EXPECT_TRUE(strstr(parts, "\n   8        3        512 sda3\n") != nullptr);
	KT_EXPECT_TRUE(!sysfs_tree::exists("devices/virtual/block/sda/sda2"));
	KT_EXPECT_STREQ(text("/sys/block/sda/sda3/start"), "6144\n");

	/* No medium: the partitions and the capacity go. */
	whole->bd_rescan_pending = 1;
	KT_EXPECT_EQ(invalidate_partitions(d.gd, whole), 0);
	KT_EXPECT_EQ(get_capacity(d.gd), 0u);
	KT_EXPECT_STREQ(partitions_past_boot(), "major minor  #blocks  name\n\n");
	KT_EXPECT_EQ(whole->bd_rescan_pending, 0);
	close_part(whole);
	remove(d);
}

namespace {

int unlocks;
u64 native_capacity;
void unlock_native(gendisk *disk)
{
	unlocks++;
	set_capacity(disk, native_capacity);
}
const block_device_operations unlocking_fops = { .unlock_native_capacity = unlock_native };

/* The lines logged since mark that tell of an end of disk. */
const char *eod_lines(u64 mark)
{
	static char lines[512];
	lines[0] = '\0';
	size_t n;
	const char *log = ring_text_since(mark, &n);
	while (*log) {
		const char *end = strchr(log, '\n');
		size_t len = end ? size_t(end - log) + 1 : strlen(log);
		char line[128];
		strlcpy(line, log, min(len + 1, sizeof(line)));
		if (strstr(line, "EOD, "))
			strlcat(lines, line, sizeof(lines));
		log += len;
	}
	return lines;
}

/* A disk sdq of 4096 sectors whose table names (100, 100), (4096, 10) and (4000, 200). */
tdisk beyond_eod_disk(const block_device_operations *fops)
{
	tdisk d = make("sdq", 8, 16, nullptr, 4096, 0, fops);
	mbr_entry(d.ram, 1, 0x83, 100, 100);
	mbr_entry(d.ram, 2, 0x83, 4096, 10);
	mbr_entry(d.ram, 3, 0x83, 4000, 200);
	add_disk(d.gd);
	return d;
}

} // namespace

/* The first open sizes the whole disk before it reads the table: no change of capacity is reported. */
KTEST_AT(KT_STAGE_MOUNTS, block_partition, adding_a_disk_reads_its_table_without_a_capacity_change)
{
	mounts m;
	u64 mark = ring_mark();
	tdisk d = added("sda", 8, 16, &part_img_mbr);
	KT_EXPECT_TRUE(ring_logged_since(mark, " sda: sda1"));
	KT_EXPECT_FALSE(ring_logged_since(mark, "detected capacity change"));
	remove(d);
}

KTEST_AT(KT_STAGE_MOUNTS, block_partition, tables_past_the_end_of_the_disk)
{
	mounts m;
	static const struct {
		const block_device_operations *fops;
		u64 native;
		const char *said;   /* the beyond-EOD lines, in order */
		const char *listed; /* /proc/partitions */
		int unlocks;
	} cases[] = {
		/* Nothing to unlock: the entry at the end is skipped, the one across it cut. */
		{ &plain_fops, 0,
		  "sdq: p2 start 4096 is beyond EOD, truncated\nsdq: p3 size 200 extends beyond EOD, truncated\n",
		  "major minor  #blocks  name\n\n   8        0       2048 sdq\n   8        1         50 sdq1\n"
		  "   8        3         48 sdq3\n",
		  0 },
		/* Enough unlocked: one more scan finds everything inside. */
		{ &unlocking_fops, 8192, "sdq: p2 start 4096 is beyond EOD, enabling native capacity\n",
		  "major minor  #blocks  name\n\n   8        0       4096 sdq\n   8        1         50 sdq1\n"
		  "   8        2          5 sdq2\n   8        3        100 sdq3\n",
		  1 },
		/* Too little unlocked: never a second time. */
		{ &unlocking_fops, 4100,
		  "sdq: p2 start 4096 is beyond EOD, enabling native capacity\n"
		  "sdq: p2 size 10 extends beyond EOD, truncated\nsdq: p3 size 200 extends beyond EOD, truncated\n",
		  "major minor  #blocks  name\n\n   8        0       2050 sdq\n   8        1         50 sdq1\n"
		  "   8        2          2 sdq2\n   8        3         50 sdq3\n",
		  1 },
	};
	for (const auto &c : cases) {
		unlocks = 0;
		native_capacity = c.native;
		u64 mark = ring_mark();
		tdisk d = beyond_eod_disk(c.fops);
		KT_EXPECT_STREQ(eod_lines(mark), c.said);
		KT_EXPECT_STREQ(partitions_past_boot(), c.listed);
		KT_EXPECT_EQ(unlocks, c.unlocks);
		remove(d);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, block_partition, new_partitions_take_their_alignment_and_flags)
{
	mounts m;
	tdisk d = added("sdq", 8, 16, nullptr, 4096);
	queue_limits *lim = &d.ram->q->limits;
	lim->physical_block_size = 4096;
	lim->max_discard_sectors = 8;
	lim->discard_granularity = 4096;
	/* Sector 63 is 3584 bytes into a 4 KiB block: 512 more reach the next. */
	hd_struct *p = add_partition(d.gd, 1, 63, 100, ADDPART_FLAG_WHOLEDISK, nullptr);
	KT_ASSERT_TRUE(!IS_ERR(p));
	KT_EXPECT_STREQ(text("/sys/block/sdq/sdq1/alignment_offset"), "512\n");
	KT_EXPECT_STREQ(text("/sys/block/sdq/sdq1/discard_alignment"), "512\n");
	KT_EXPECT_TRUE(sysfs_tree::exists("devices/virtual/block/sdq/sdq1/whole_disk"));
	/* Aligned, and without discard support. */
	lim->max_discard_sectors = 0;
	p = add_partition(d.gd, 2, 2048, 100, 0, nullptr);
	KT_ASSERT_TRUE(!IS_ERR(p));
	KT_EXPECT_STREQ(text("/sys/block/sdq/sdq2/alignment_offset"), "0\n");
	KT_EXPECT_STREQ(text("/sys/block/sdq/sdq2/discard_alignment"), "0\n");
	KT_EXPECT_TRUE(!sysfs_tree::exists("devices/virtual/block/sdq/sdq2/whole_disk"));
	/* An occupied slot. */
	KT_EXPECT_EQ(PTR_ERR(add_partition(d.gd, 2, 0, 1, 0, nullptr)), long(-EBUSY));
	KT_EXPECT_EQ(PTR_ERR(add_partition(d.gd, 16, 0, 1, 0, nullptr)), long(-EINVAL));
	remove(d);
}

KTEST_AT(KT_STAGE_MOUNTS, block_partition, a_sector_is_read_through_the_page_cache)
{
	tdisk d = added("sdq", 8, 16, nullptr, 4096);
	char *nine = ramq::sector(d.ram, 9, true);
	for (int i = 0; i < 512; i++)
		nine[i] = char(i * 7);
	block_device *whole = open_part(d, 0);
	KT_ASSERT_NOT_NULL(whole);
	Sector sect;
	u8 *data = read_dev_sector(whole, 9, &sect);
	KT_ASSERT_NOT_NULL(data);
	page *pg = static_cast<page *>(sect.v);
	/* Sector 9 is the second 512 bytes of the second page. */
	KT_EXPECT_EQ(pg->index, 1ul);
	KT_EXPECT_TRUE(data == static_cast<u8 *>(page_address(pg)) + 512);
	KT_EXPECT_MEMEQ(data, nine, 512);
	put_dev_sector(&sect);
	KT_EXPECT_NULL(sect.v);
	close_part(whole);
	remove(d);
}

/* A driver module reads its own disk's sectors with these. */
KTEST(block_partition, sector_reads_are_exported)
{
	static const offered_symbol calls[] = { OFFERED(read_dev_sector), OFFERED(put_dev_sector) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

