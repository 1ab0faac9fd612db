/*
 * Block devices on a registered test disk (gendisk_fixture.h): device
 * nodes reading and writing the disk's sectors through the device's page
 * cache, seeks, exclusive claims by holders, partitions opened through
 * their whole disk, block sizes, size changes, path lookups and sync.
 */
#include <qarno/block_device.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/pagemap.h>
#include <qarno/writeback.h>
#include <qarno/syscalls.h>
#include "tests/block/gendisk_fixture.h"
#include "tests/fs/exec_files.h"
#include "tests/mm/address_space_fixture.h"
#include "tests/mm/user_process.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_module.h"

namespace {

using gdt::devt;
// The same mode goes to the open and to its blkdev_put: FMODE_EXCL in it is what makes the open
// claim the device for a holder and the put give one claim back.
constexpr unsigned RD = FMODE_READ, RDX = FMODE_READ | FMODE_EXCL;

// Turns an error pointer into null, so callers need one KT_ASSERT_NOT_NULL; the error code is
// lost, so tests of a failing open call the kernel function directly.
file *open_node(const char *path, unsigned flags = O_RDWR)
{
	file *f = filp_open(path, flags, 0);
	return IS_ERR(f) ? nullptr : f;
}

// Goes through f_mapping because its host is the inode inside the device record, which is the one
// I_BDEV can work from. The node's own inode, f_inode, belongs to the file system holding the node
// and only shares that mapping.
block_device *node_bdev(file *f) { return I_BDEV(f->f_mapping->host); }

/* A reference to the record of partno, for looking at it without opening it. */
struct peek {
	block_device *bdev;
	// bdget takes a reference but does not open the device, so the open count and the driver's
	// counters stay as the test left them.
	explicit peek(int partno) : bdev(bdget(devt(partno))) {}
	// Used as a temporary, as in peek(0)->bd_disk, the object lives to the end of the full
	// expression, so the reference is dropped only after the field has been read.
	~peek() { bdput(bdev); }
	block_device *operator->() { return bdev; }
};

bool zeros(const char *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (p[i])
			return false;
	return true;
}

} // namespace

// Follows bytes in both directions between the disk's memory, reached with d.at, and the page
// cache, reached with kernel_read and kernel_write. The disk has 64 sectors, so it ends at byte
// 32768.
KTEST(fs_block_dev, a_node_reads_and_writes_its_disk_through_the_device_cache)
{
	gdt::disk d(64);
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	memcpy(d.at(7 * 512), "sector7!", 8);
	file *f = open_node("/bd0");
	KT_ASSERT_NOT_NULL(f);
	block_device *bdev = node_bdev(f);
	KT_EXPECT_EQ(gdt::drv.opens, 1);
	KT_EXPECT_EQ(gdt::drv.opened, bdev);
	KT_EXPECT_EQ(bdev->bd_dev, devt(0));
	KT_EXPECT_EQ(bdev->bd_open_count, 1);
	KT_EXPECT_EQ(bdev->bd_whole, bdev);
	KT_EXPECT_EQ(bdev->bd_disk, d.gd);
	KT_EXPECT_EQ(i_size_read(bdev->bd_inode), 64ll * 512);
	// open_node passed only O_RDWR, so this flag was added on the way through the open.
	KT_EXPECT_TRUE(f->f_flags & O_LARGEFILE);
	/* The node inode shares the record's cache. */
	KT_EXPECT_EQ(f->f_inode->i_bdev, bdev);
	KT_EXPECT_EQ(f->f_inode->i_mapping, bdev->bd_inode->i_mapping);

	char buf[16] = {};
	KT_EXPECT_EQ(kernel_read(f, 7 * 512, buf, 8), 8);
	KT_EXPECT_MEMEQ(buf, "sector7!", 8);
	// Byte 1636 is in the same first 4096 bytes as sector 7, which starts at 3584. The write
	// therefore changes a page the read above has already brought in, and the later check of
	// sector 7 shows that writing the page back kept its other bytes.
	KT_EXPECT_EQ(kernel_write(f, "written", 7, 3 * 512 + 100), 7);
	/* Cached until written back. */
	KT_EXPECT_TRUE(zeros(d.at(3 * 512 + 100), 7));
	KT_EXPECT_EQ(vfs_fsync(f, 0), 0);
	KT_EXPECT_MEMEQ(d.at(3 * 512 + 100), "written", 7);
	KT_EXPECT_MEMEQ(d.at(7 * 512), "sector7!", 8);
	/* At the end: nothing; a read across it stops there. */
	KT_EXPECT_EQ(kernel_read(f, 64 * 512, buf, 8), 0);
	// This changes the disk behind the cache's back. The cached pages have to be dropped next, or
	// the read could be answered from an older copy of the last page. Nothing is lost by dropping
	// them, since the fsync has written the dirty data.
	memcpy(d.at(64 * 512 - 4), "last", 4);
	invalidate_bdev(bdev);
	// The read starts at 32764 and asks for 8 bytes, but only 4 remain before 32768.
	KT_EXPECT_EQ(kernel_read(f, 64 * 512 - 4, buf, 8), 4);
	KT_EXPECT_MEMEQ(buf, "last", 4);
	/* Writes stop there too. */
	KT_EXPECT_EQ(kernel_write(f, "end!", 4, 64 * 512 - 2), 2);
	// With no room at all the write gives an error rather than a count of 0; the one before it, at
	// 32766, had room for 2 of its 4 bytes.
	KT_EXPECT_EQ(kernel_write(f, "x", 1, 64 * 512), long(-ENOSPC));
	KT_EXPECT_EQ(vfs_fsync(f, 0), 0);
	// The short write put "en" over the last two bytes of "last", which leaves "laen".
	KT_EXPECT_MEMEQ(d.at(64 * 512 - 4), "laen", 4);

	proct::close(f);
	KT_EXPECT_EQ(gdt::drv.releases, 1);
	// The last close empties the record: no opens and no disk attached. A new peek is needed to
	// look, because the file that led to bdev is closed.
	KT_EXPECT_EQ(peek(0)->bd_open_count, 0);
	KT_EXPECT_NULL(peek(0)->bd_disk);
	sys_unlink("/bd0");
}

// Each row starts from its own position, asks for one seek and gives the result and the position
// afterwards. The device is 8 sectors, 4096 bytes, and a refused seek must leave the position as
// it was.
KTEST(fs_block_dev, seeks_stay_inside_the_device)
{
	gdt::disk d(8);
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	file *f = open_node("/bd0", O_RDONLY);
	KT_ASSERT_NOT_NULL(f);
	struct {
		loff_t from, offset;
		int whence;
		loff_t result, pos_after;
	} cases[] = {
		{ 0, 4096, SEEK_SET, 4096, 4096 },   /* the size itself */
		{ 0, 4097, SEEK_SET, -EINVAL, 0 },   /* one beyond */
		{ 100, 0, SEEK_END, 4096, 4096 },
		{ 100, -4096, SEEK_END, 0, 0 },
		{ 100, 50, SEEK_CUR, 150, 150 },
		{ 100, -101, SEEK_CUR, -EINVAL, 100 },
		{ 100, 0, 3, -EINVAL, 100 },
		{ 100, 0x7fffffffffffffffll, SEEK_CUR, -EINVAL, 100 }, /* past the largest offset */
	};
	for (const auto &c : cases) {
		// Set directly, so that a row does not depend on where the row before it ended.
		f->f_pos = c.from;
		KT_EXPECT_EQ(f->f_op->llseek(f, c.offset, c.whence), c.result);
		KT_EXPECT_EQ(f->f_pos, c.pos_after);
	}
	proct::close(f);
	sys_unlink("/bd0");
}

// Opens two devices in turn, the first always exclusively, and compares the second's result and
// the holder counts with the table. Claims are counted on the claimed record and on its whole
// disk: two partitions held by two holders give 1 on each partition and 2 on the disk.
KTEST(fs_block_dev, exclusive_claims_of_disks_and_partitions)
{
	gdt::disk d(64);
	KT_ASSERT_FALSE(IS_ERR(add_partition(d.gd, 1, 8, 16, 0, nullptr)));
	KT_ASSERT_FALSE(IS_ERR(add_partition(d.gd, 2, 24, 16, 0, nullptr)));
	// Only the addresses serve, as two distinct holders; the values are never read.
	int a, b;
	/* The counts while both are open: an exclusive open of a whole disk counts on it twice. */
	struct {
		const char *what;
		// A partition number for devt, where 0 is the whole disk; second is the same.
		int first;
		void *first_holder;
		int second;
		unsigned second_mode;
		void *second_holder;
		int result;
		// Holder counts of the first device and of its whole disk. When first is 0 both are read
		// from one record, so the two numbers are equal in those rows.
		int first_count, whole_count;
	} cases[] = {
		{ "the disk, same holder", 0, &a, 0, RDX, &a, 0, 4, 4 },
		{ "the disk, other holder", 0, &a, 0, RDX, &b, -EBUSY, 2, 2 },
		{ "the disk, not exclusive", 0, &a, 0, RD, nullptr, 0, 2, 2 },
		{ "a partition, same holder", 1, &a, 1, RDX, &a, 0, 2, 2 },
		{ "two partitions, two holders", 1, &a, 2, RDX, &b, 0, 1, 2 },
		{ "the disk while a partition is held", 1, &a, 0, RDX, &b, -EBUSY, 1, 1 },
		{ "the disk by the partition's holder", 1, &a, 0, RDX, &a, -EBUSY, 1, 1 },
		{ "a partition while the disk is held", 0, &a, 1, RDX, &b, -EBUSY, 2, 2 },
	};
	for (const auto &c : cases) {
		// Puts the row's name in the log next to any failed expectation, since the checks below
		// are shared by all rows.
		printk("case: %s\n", c.what);
		block_device *one = blkdev_get_by_dev(devt(c.first), RDX, c.first_holder);
		KT_ASSERT_FALSE(IS_ERR(one));
		block_device *two = blkdev_get_by_dev(devt(c.second), c.second_mode, c.second_holder);
		KT_EXPECT_EQ(IS_ERR(two) ? PTR_ERR(two) : 0l, long(c.result));
		KT_EXPECT_EQ(one->bd_holder, c.first_holder);
		// The row that opens without FMODE_EXCL passes no holder, so there is nothing to compare
		// for it.
		if (!IS_ERR(two) && c.second_holder)
			KT_EXPECT_EQ(two->bd_holder, c.second_holder);
		KT_EXPECT_EQ(one->bd_holder_count, c.first_count);
		KT_EXPECT_EQ(one->bd_whole->bd_holder_count, c.whole_count);
		/* A held partition marks its disk, with no holder of the partition's. */
		if (c.first)
			KT_EXPECT_TRUE(one->bd_whole->bd_holder && one->bd_whole->bd_holder != c.first_holder);
		// A refused second open returned an error pointer and left nothing to put. A successful
		// one is put with its own mode, so that a claim is given back only if one was made.
		if (!IS_ERR(two))
			blkdev_put(two, c.second_mode);
		blkdev_put(one, RDX);
		// The disk and both partitions must be back at zero here, because the next row counts from
		// there.
		for (int p = 0; p < 3; p++) {
			KT_EXPECT_NULL(peek(p)->bd_holder);
			KT_EXPECT_EQ(peek(p)->bd_holder_count, 0);
			KT_EXPECT_EQ(peek(p)->bd_open_count, 0);
		}
	}
	// Holds over the refused opens too: whatever they opened in the driver has been released
	// again.
	KT_EXPECT_EQ(gdt::drv.opens, gdt::drv.releases);
}

// Opening a partition also opens the disk it lies on, and this follows both records through opens,
// failures and closes. The driver only ever sees the whole disk's record.
KTEST(fs_block_dev, a_partition_opens_through_its_whole_disk)
{
	gdt::disk d(64);
	KT_ASSERT_FALSE(IS_ERR(add_partition(d.gd, 1, 8, 16, 0, nullptr)));
	// A registered partition with a length of 0, for the refused open further down.
	KT_ASSERT_FALSE(IS_ERR(add_partition(d.gd, 3, 40, 0, 0, nullptr)));
	block_device *part = blkdev_get_by_dev(devt(1), RD, nullptr);
	KT_ASSERT_FALSE(IS_ERR(part));
	block_device *whole = part->bd_whole;
	KT_ASSERT_NE(whole, part);
	KT_EXPECT_EQ(whole->bd_dev, devt(0));
	KT_EXPECT_EQ(part->bd_open_count, 1);
	KT_EXPECT_EQ(whole->bd_open_count, 1);
	// Opens that came through a partition are also counted apart, so the disk's own opens can be
	// told from them: later the open count goes to 2 while this stays 1.
	KT_EXPECT_EQ(whole->bd_part_open_count, 1u);
	KT_EXPECT_EQ(gdt::drv.opens, 1);
	KT_EXPECT_EQ(gdt::drv.opened, whole);
	KT_EXPECT_EQ(part->bd_part->partno, 1);
	KT_EXPECT_EQ(i_size_read(part->bd_inode), 16ll * 512);
	KT_EXPECT_EQ(i_size_read(whole->bd_inode), 64ll * 512);

	/* The disk itself: a second open of the same record. */
	block_device *disk = blkdev_get_by_dev(devt(0), RD, nullptr);
	// Both ways lead to one record per device number, so the counts below include the partition's
	// open. The driver is called again although the disk is already open.
	KT_ASSERT_EQ(disk, whole);
	KT_EXPECT_EQ(whole->bd_open_count, 2);
	KT_EXPECT_EQ(whole->bd_part_open_count, 1u);
	KT_EXPECT_EQ(gdt::drv.opens, 2);

	/* A partition of 0 sectors, and one that is not there: the disk's opens as they were. */
	KT_EXPECT_EQ(PTR_ERR(blkdev_get_by_dev(devt(3), RD, nullptr)), long(-ENXIO));
	KT_EXPECT_EQ(PTR_ERR(blkdev_get_by_dev(devt(5), RD, nullptr)), long(-ENXIO));
	KT_EXPECT_EQ(whole->bd_open_count, 2);
	KT_EXPECT_EQ(whole->bd_part_open_count, 1u);
	// The difference is checked, not the number of opens, so a failed attempt may call the driver
	// as long as it also releases it.
	KT_EXPECT_EQ(gdt::drv.opens - gdt::drv.releases, 2);

	// Closing the partition takes back its open of the whole disk as well, while the disk's own
	// open keeps the disk attached until the next put.
	blkdev_put(part, RD);
	KT_EXPECT_EQ(whole->bd_open_count, 1);
	KT_EXPECT_EQ(whole->bd_part_open_count, 0u);
	KT_EXPECT_NULL(peek(1)->bd_disk);
	KT_EXPECT_NULL(peek(1)->bd_whole);
	blkdev_put(disk, RD);
	KT_EXPECT_EQ(gdt::drv.opens, gdt::drv.releases);
	KT_EXPECT_NULL(peek(0)->bd_disk);

	/* A driver that refuses: its error, nothing left open. */
	gdt::drv.open_error = -EIO;
	// The refusal comes from opening the whole disk on the partition's behalf, so both records
	// have to be undone.
	KT_EXPECT_EQ(PTR_ERR(blkdev_get_by_dev(devt(1), RD, nullptr)), long(-EIO));
	KT_EXPECT_EQ(peek(0)->bd_open_count, 0);
	KT_EXPECT_EQ(peek(1)->bd_open_count, 0);
	KT_EXPECT_NULL(peek(0)->bd_disk);
}

/* A number no disk answers (no module is asked for an extended one): -ENXIO, and the opener's reference dropped. */
KTEST(fs_block_dev, an_open_of_a_number_without_a_disk_drops_the_reference)
{
	const dev_t none = MKDEV(BLOCK_EXT_MAJOR, 999);
	// The test's own reference keeps the record alive through the failed opens, so its count can
	// be compared: 1 before and 1 after, where a leaked reference would make it 2.
	block_device *held = bdget(none);
	KT_ASSERT_NOT_NULL(held);
	KT_EXPECT_EQ(held->bd_inode->i_count, 1);
	KT_EXPECT_EQ(PTR_ERR(blkdev_get_by_dev(none, RD, nullptr)), long(-ENXIO));
	// The address of held is just a convenient unique holder. This open also starts a claim, which
	// must be withdrawn when no disk is found.
	KT_EXPECT_EQ(PTR_ERR(blkdev_get_by_dev(none, RDX, &held)), long(-ENXIO));
	KT_EXPECT_EQ(held->bd_inode->i_count, 1);
	KT_EXPECT_NULL(held->bd_holder);
	bdput(held);
}

// The partition starts at sector 8, so byte 512 of the node is sector 9 of the disk, byte 4608.
// Sector 1 of the disk, where the bytes would land without the start added, must stay zero.
KTEST(fs_block_dev, a_partition_node_writes_at_the_partition_start)
{
	gdt::disk d(64);
	KT_ASSERT_FALSE(IS_ERR(add_partition(d.gd, 1, 8, 16, 0, nullptr)));
	KT_ASSERT_EQ(gdt::mknod("/bd1", 1), 0l);
	file *f = open_node("/bd1");
	KT_ASSERT_NOT_NULL(f);
	KT_EXPECT_EQ(kernel_write(f, "part", 4, 512), 4);
	KT_EXPECT_EQ(vfs_fsync(f, 0), 0);
	KT_EXPECT_MEMEQ(d.at(9 * 512), "part", 4);
	KT_EXPECT_TRUE(zeros(d.at(512), 4));
	/* The partition's end is its size. */
	KT_EXPECT_EQ(f->f_op->llseek(f, 0, SEEK_END), 16ll * 512);
	proct::close(f);
	sys_unlink("/bd1");
}

// bd_set_size chooses the largest power of two that divides the size, from the queue's logical
// block size up to 4096; set_blocksize takes a size from the caller and checks it against limits.
KTEST(fs_block_dev, block_sizes_follow_the_size_and_the_queue)
{
	gdt::disk d(64);
	block_device *bdev = blkdev_get_by_dev(devt(0), RD, nullptr);
	KT_ASSERT_FALSE(IS_ERR(bdev));
	/* 32 KiB: the largest block. */
	KT_EXPECT_EQ(bdev->bd_block_size, 4096u);
	KT_EXPECT_EQ(bdev->bd_inode->i_blkbits, 12u);
	struct {
		loff_t size;
		unsigned block;
	} sizes[] = { { 7 * 512, 512 }, { 3 * 4096, 4096 }, { 3072, 1024 }, { 2048, 2048 } };
	for (const auto &c : sizes) {
		// 3584 bytes is 7 times 512 and gives 512; 3072 is 3 times 1024 and gives 1024; 12288
		// could take 4096 and does.
		bd_set_size(bdev, c.size);
		KT_EXPECT_EQ(bdev->bd_block_size, c.block);
		KT_EXPECT_EQ(i_size_read(bdev->bd_inode), c.size);
	}
	// The order of rows matters: the last size above, 2048, left 11 block bits, and the three
	// refused sizes must keep that value until 1024 makes it 10. 3000 is no power of two, 256 is
	// below a sector and 8192 is above a page.
	struct {
		int size;
		int result;
		unsigned bits;
	} sets[] = { { 3000, -EINVAL, 11 }, { 256, -EINVAL, 11 }, { 8192, -EINVAL, 11 }, { 1024, 0, 10 }, { 512, 0, 9 } };
	for (const auto &c : sets) {
		KT_EXPECT_EQ(set_blocksize(bdev, c.size), c.result);
		KT_EXPECT_EQ(bdev->bd_inode->i_blkbits, c.bits);
	}
	/* A queue of 4096-byte blocks: no smaller block, and sizes start there. */
	d.rd->q->limits.logical_block_size = 4096;
	KT_EXPECT_EQ(set_blocksize(bdev, 2048), -EINVAL);
	bd_set_size(bdev, 7 * 512);
	// 3584 is not a multiple of 4096, but the search begins at the logical block size and never
	// goes below it.
	KT_EXPECT_EQ(bdev->bd_block_size, 4096u);
	d.rd->q->limits.logical_block_size = 512;
	blkdev_put(bdev, RD);
}

KTEST(fs_block_dev, a_new_block_size_writes_and_drops_the_cache_the_same_size_keeps_it)
{
	gdt::disk d(64);
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	file *f = open_node("/bd0");
	KT_ASSERT_NOT_NULL(f);
	block_device *bdev = node_bdev(f);
	KT_EXPECT_EQ(kernel_write(f, "dirty", 5, 0), 5);
	// The device opened with 4096-byte blocks, since its 32768 bytes allow the largest, so this
	// asks for no change: the page stays cached and dirty, and the disk still has zeros.
	KT_EXPECT_EQ(set_blocksize(bdev, 4096), 0);
	KT_EXPECT_TRUE(zeros(d.at(0), 5));
	KT_EXPECT_EQ(bdev->bd_inode->i_mapping->nrpages, 1ul);
	// A real change has to write the dirty page before dropping it; in the other order the written
	// bytes would be lost.
	KT_EXPECT_EQ(set_blocksize(bdev, 1024), 0);
	KT_EXPECT_MEMEQ(d.at(0), "dirty", 5);
	KT_EXPECT_EQ(bdev->bd_inode->i_mapping->nrpages, 0ul);
	proct::close(f);
	sys_unlink("/bd0");
}

// set_capacity changes the disk only. The open record keeps its old size until
// check_disk_size_change compares the two, copies the new size, logs it and marks a rescan as
// pending. 64 sectors are 32768 bytes and 128 are 65536.
KTEST(fs_block_dev, a_capacity_change_is_reported_and_asks_for_a_rescan)
{
	gdt::disk d(64);
	block_device *bdev = blkdev_get_by_dev(devt(0), RD, nullptr);
	KT_ASSERT_FALSE(IS_ERR(bdev));
	KT_EXPECT_EQ(bdev->bd_rescan_pending, 0);
	set_capacity(d.gd, 128);
	u64 mark = ring_mark();
	check_disk_size_change(d.gd, bdev);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "tdisk: detected capacity change from 32768 to 65536\n");
	KT_EXPECT_EQ(i_size_read(bdev->bd_inode), 65536ll);
	KT_EXPECT_EQ(bdev->bd_rescan_pending, 1);
	/* Unchanged: nothing said. */
	mark = ring_mark();
	check_disk_size_change(d.gd, bdev);
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "");
	/* Revalidation settles it. */
	KT_EXPECT_EQ(revalidate_disk(d.gd), 0);
	KT_EXPECT_EQ(bdev->bd_rescan_pending, 0);
	/* So does the next open of the disk, which reads the table again. */
	set_capacity(d.gd, 64);
	check_disk_size_change(d.gd, bdev);
	KT_EXPECT_EQ(bdev->bd_rescan_pending, 1);
	// The device is still open here, so the pending rescan is settled by a further open too, not
	// just by the first one.
	block_device *again = blkdev_get_by_dev(devt(0), RD, nullptr);
	KT_ASSERT_EQ(again, bdev);
	KT_EXPECT_EQ(bdev->bd_rescan_pending, 0);
	blkdev_put(again, RD);
	blkdev_put(bdev, RD);
}

KTEST(fs_block_dev, paths_name_block_nodes_only)
{
	gdt::disk d(8);
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	KT_ASSERT_EQ(execfx::put_file("/plain", "x", 1, 0600), 0);
	struct {
		const char *path;
		long result;
	} cases[] = { { nullptr, -EINVAL }, { "", -EINVAL }, { "/missing", -ENOENT }, { "/plain", -ENOTBLK } };
	for (const auto &c : cases)
		KT_EXPECT_EQ(PTR_ERR(lookup_bdev(c.path)), c.result);
	// A lookup gives a reference without opening, so it is dropped with bdput; blkdev_put would
	// take back an open that never happened.
	block_device *bdev = lookup_bdev("/bd0");
	KT_ASSERT_FALSE(IS_ERR(bdev));
	KT_EXPECT_EQ(bdev->bd_dev, devt(0));
	KT_EXPECT_EQ(bdev->bd_open_count, 0);
	bdput(bdev);

	/* A read-only device opens for reading only; the refused write open is closed again. */
	set_disk_ro(d.gd, 1);
	KT_EXPECT_EQ(PTR_ERR(blkdev_get_by_path("/bd0", FMODE_READ | FMODE_WRITE, nullptr)), long(-EACCES));
	KT_EXPECT_EQ(peek(0)->bd_open_count, 0);
	bdev = blkdev_get_by_path("/bd0", FMODE_READ, nullptr);
	KT_ASSERT_FALSE(IS_ERR(bdev));
	blkdev_put(bdev, FMODE_READ);
	KT_EXPECT_EQ(gdt::drv.opens, gdt::drv.releases);
	sys_unlink("/bd0");
	sys_unlink("/plain");
}

namespace {

// The mode of the latest ioctl the driver received, read by the test after each call.
unsigned ioctl_mode;

int mode_ioctl(block_device *, unsigned mode, unsigned, unsigned long)
{
	ioctl_mode = mode;
	return 0;
}

} // namespace

/* A node's open flags in the file's mode; an ioctl takes the no-delay bit from the flags fcntl left. */
KTEST(fs_block_dev, a_node_opens_with_its_flags_and_ioctls_see_the_current_no_delay)
{
	gdt::disk d(8);
	// A copy, so that only this disk's ioctl is replaced and the shared operations stay as they
	// are for other tests.
	block_device_operations fops = gdt::drv_fops;
	fops.ioctl = mode_ioctl;
	d.gd->fops = &fops;
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	constexpr unsigned BITS = FMODE_NDELAY | FMODE_EXCL | FMODE_WRITE_IOCTL;
	struct {
		unsigned flags;
		unsigned bits;
	} cases[] = {
		{ O_RDWR, 0 },
		{ O_RDONLY | O_NONBLOCK, FMODE_NDELAY },
		{ O_RDWR | O_EXCL, FMODE_EXCL },
		{ 3, FMODE_WRITE_IOCTL },
	};
	for (const auto &c : cases) {
		file *f = open_node("/bd0", c.flags);
		KT_ASSERT_NOT_NULL(f);
		KT_EXPECT_EQ(f->f_mode & BITS, c.bits);
		// An O_EXCL open of a node claims the device with the open file itself as the holder, so
		// two such files count as different holders.
		KT_EXPECT_EQ(node_bdev(f)->bd_holder, c.flags & O_EXCL ? static_cast<void *>(f) : nullptr);
		const unsigned nonblocks[] = { O_NONBLOCK, 0 };
		for (unsigned nonblock : nonblocks) {
			// Changes the flag in place, as a later fcntl would, without touching f_mode.
			f->f_flags = (f->f_flags & ~O_NONBLOCK) | nonblock;
			KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, 0x5a5a, 0), 0l);
			// The no-delay bit stored at open is ignored and replaced by the current flag. A file
			// opened with O_NONBLOCK passes no FMODE_NDELAY once the flag is cleared, and one
			// opened without it passes the bit once the flag is set.
			KT_EXPECT_EQ(ioctl_mode, (f->f_mode & ~FMODE_NDELAY) | (nonblock ? FMODE_NDELAY : 0));
		}
		proct::close(f);
		KT_EXPECT_NULL(peek(0)->bd_holder);
	}
	// The disk must not keep pointing at fops, which goes out of scope before d is destroyed.
	d.gd->fops = &gdt::drv_fops;
	sys_unlink("/bd0");
}

KTEST(fs_block_dev, sync_writes_the_dirty_cache_of_an_open_device)
{
	gdt::disk d(64);
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	file *f = open_node("/bd0");
	KT_ASSERT_NOT_NULL(f);
	// A starting value, since other block devices may have pages cached as well.
	long pages = nr_blockdev_pages();
	// Bytes 5000 to 5005 all lie in the second page, so exactly one page is added.
	KT_EXPECT_EQ(kernel_write(f, "synced", 6, 5000), 6);
	KT_EXPECT_EQ(nr_blockdev_pages(), pages + 1);
	KT_EXPECT_TRUE(zeros(d.at(5000), 6));
	// Unlike the fsync used elsewhere, this names no file: the device's dirty pages have to be
	// found by the system-wide walk.
	KT_EXPECT_EQ(sys_sync(), 0l);
	KT_EXPECT_MEMEQ(d.at(5000), "synced", 6);
	KT_EXPECT_FALSE(mapping_tagged(node_bdev(f)->bd_inode->i_mapping, PAGECACHE_TAG_DIRTY));
	proct::close(f);
	sys_unlink("/bd0");
}

// The count rises with each freeze and falls with each thaw, and a thaw without a freeze is
// refused before it could go below zero. No file system is mounted on the device, so freezing has
// no super block to return and gives null.
KTEST(fs_block_dev, freeze_and_thaw_count_their_nesting)
{
	gdt::disk d(8);
	peek bdev(0);
	KT_EXPECT_EQ(thaw_bdev(bdev.bdev, nullptr), -EINVAL);
	KT_EXPECT_EQ(bdev->bd_fsfreeze_count, 0);
	KT_EXPECT_NULL(freeze_bdev(bdev.bdev));
	KT_EXPECT_NULL(freeze_bdev(bdev.bdev));
	KT_EXPECT_EQ(bdev->bd_fsfreeze_count, 2);
	KT_EXPECT_EQ(thaw_bdev(bdev.bdev, nullptr), 0);
	KT_EXPECT_EQ(thaw_bdev(bdev.bdev, nullptr), 0);
	KT_EXPECT_EQ(thaw_bdev(bdev.bdev, nullptr), -EINVAL);
	KT_EXPECT_EQ(bdev->bd_fsfreeze_count, 0);
}

// Two nodes with one device number lead to one record and one cache, though each open is counted
// and reaches the driver.
KTEST(fs_block_dev, nodes_of_one_device_share_its_cache)
{
	gdt::disk d(64);
	KT_ASSERT_EQ(gdt::mknod("/bdA", 0), 0l);
	KT_ASSERT_EQ(gdt::mknod("/bdB", 0), 0l);
	file *a = open_node("/bdA");
	file *b = open_node("/bdB", O_RDONLY);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_EQ(node_bdev(a), node_bdev(b));
	KT_EXPECT_EQ(node_bdev(a)->bd_open_count, 2);
	KT_EXPECT_EQ(gdt::drv.opens, 2);
	/* Seen through the other node before anything reached the disk. */
	KT_EXPECT_EQ(kernel_write(a, "shared", 6, 2000), 6);
	char buf[8] = {};
	KT_EXPECT_EQ(kernel_read(b, 2000, buf, 6), 6);
	KT_EXPECT_MEMEQ(buf, "shared", 6);
	KT_EXPECT_TRUE(zeros(d.at(2000), 6));
	// One open remains, so this close does not write the cache out; the zeros checked next show
	// it.
	proct::close(b);
	KT_EXPECT_TRUE(zeros(d.at(2000), 6));
	/* The last close writes the cache out. */
	proct::close(a);
	KT_EXPECT_MEMEQ(d.at(2000), "shared", 6);
	KT_EXPECT_EQ(gdt::drv.releases, 2);
	sys_unlink("/bdA");
	sys_unlink("/bdB");
}

KTEST(fs_block_dev, a_disk_without_a_slaves_directory_stacks_unlinked)
{
	// Both warnings are announced before the calls that cause them.
	kt_expect_warning("bd_link_disk_holder");
	kt_expect_warning("bd_unlink_disk_holder");
	gdt::disk d(8);
	int holder;
	block_device *bdev = blkdev_get_by_dev(devt(0), RDX, &holder);
	KT_ASSERT_FALSE(IS_ERR(bdev));
	/* Never added: it has no sysfs directories. */
	gendisk *upper = alloc_disk(1);
	KT_ASSERT_NOT_NULL(upper);
	u64 mark = ring_mark();
	// The missing directory causes a warning but no error: the call still succeeds, and it leaves
	// no entry in the list, so the unlink below has nothing to remove.
	KT_EXPECT_EQ(bd_link_disk_holder(bdev, upper), 0);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "WARNING: at"));
	KT_EXPECT_TRUE(list_empty(&bdev->bd_holder_links));
	bd_unlink_disk_holder(bdev, upper);
	KT_EXPECT_TRUE(list_empty(&bdev->bd_holder_links));
	put_disk(upper);
	blkdev_put(bdev, RDX);
}

// Counts references to the module that owns the driver's operations. The first open of a record
// takes one and later opens of the same record add none, so the count follows open records, not
// opens.
KTEST(fs_block_dev, an_open_device_pins_its_driver_module_once)
{
	gdt::disk d(64);
	KT_ASSERT_FALSE(IS_ERR(add_partition(d.gd, 1, 8, 16, 0, nullptr)));
	ktmod::counted owner;
	block_device_operations fops = gdt::drv_fops;
	fops.owner = owner.live();
	d.gd->fops = &fops;
	block_device *disk = blkdev_get_by_dev(devt(0), RD, nullptr);
	KT_ASSERT_FALSE(IS_ERR(disk));
	KT_EXPECT_EQ(owner.refs(), 1);
	block_device *again = blkdev_get_by_dev(devt(0), RD, nullptr);
	KT_EXPECT_EQ(owner.refs(), 1);
	/* A partition's first open keeps one, and its whole disk's open another. */
	block_device *part = blkdev_get_by_dev(devt(1), RD, nullptr);
	KT_ASSERT_FALSE(IS_ERR(part));
	KT_EXPECT_EQ(owner.refs(), 2);
	blkdev_put(part, RD);
	blkdev_put(again, RD);
	// Only the partition's reference is gone: the disk's belongs to the record and stays until its
	// last open is put.
	KT_EXPECT_EQ(owner.refs(), 1);
	blkdev_put(disk, RD);
	KT_EXPECT_EQ(owner.refs(), 0);
	/* A driver going away opens nothing. */
	owner.going(true);
	// A module that is going away cannot be referenced, so the open fails as if there were no
	// disk, and no count is left behind.
	KT_EXPECT_EQ(PTR_ERR(blkdev_get_by_dev(devt(0), RD, nullptr)), long(-ENXIO));
	KT_EXPECT_EQ(owner.refs(), 0);
	d.gd->fops = &gdt::drv_fops;
}

namespace {

/* Driver answers for successive opens, then 0. */
int answers[4], next_answer;

// Calls drv_open first, so that failed opens are counted too, and then returns the next prepared
// answer in place of its result. An answer is used up by each call; after the fourth the result is
// 0.
int answering_open(block_device *bdev, unsigned mode)
{
	gdt::drv_open(bdev, mode);
	return next_answer < 4 ? answers[next_answer++] : 0;
}

} // namespace

KTEST(fs_block_dev, a_restarted_open_tries_again_and_no_medium_drops_the_partitions)
{
	gdt::disk d(64);
	KT_ASSERT_FALSE(IS_ERR(add_partition(d.gd, 1, 8, 16, 0, nullptr)));
	block_device_operations fops = gdt::drv_fops;
	fops.open = answering_open;
	d.gd->fops = &fops;

	answers[0] = -ERESTARTSYS;
	next_answer = 0;
	/* The record kept between the opens, as a device node keeps it. */
	peek node(0);
	block_device *bdev = blkdev_get_by_dev(devt(0), RD, nullptr);
	KT_ASSERT_FALSE(IS_ERR(bdev));
	// One blkdev_get_by_dev made two driver opens: the first was answered with -ERESTARTSYS and
	// repeated inside the call, the second got the 0 in answers[1].
	KT_EXPECT_EQ(gdt::drv.opens, 2);
	KT_EXPECT_EQ(bdev->bd_open_count, 1);

	/* A resize asks for a rescan; the next first open finds no medium. */
	set_capacity(d.gd, 32);
	check_disk_size_change(d.gd, bdev);
	KT_EXPECT_EQ(bdev->bd_rescan_pending, 1);
	blkdev_put(bdev, RD);
	// Two answers are used by now, so this sets answers[2], the one the next open will get.
	answers[next_answer] = -ENOMEDIUM;
	// With a rescan pending, the missing medium makes the open discard what was known of the disk,
	// partition 1 and the capacity included, before it fails.
	KT_EXPECT_EQ(PTR_ERR(blkdev_get_by_dev(devt(0), RD, nullptr)), long(-ENOMEDIUM));
	KT_EXPECT_NULL(disk_get_part(d.gd, 1));
	KT_EXPECT_EQ(get_capacity(d.gd), 0ull);
	KT_EXPECT_EQ(peek(0)->bd_rescan_pending, 0);
	KT_EXPECT_EQ(peek(0)->bd_open_count, 0);
	/* Neither the restarted open nor the failed one is released. */
	KT_EXPECT_EQ(gdt::drv.opens, 3);
	// The three opens were the restarted one, its repeat and the one without a medium; only the
	// repeat succeeded, so only it was released.
	KT_EXPECT_EQ(gdt::drv.releases, 1);
	d.gd->fops = &gdt::drv_fops;
}

KTEST(fs_block_dev, a_mapping_of_a_node_faults_in_the_disk_bytes)
{
	gdt::disk d(64);
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	// The mapping below starts at page 2 of the device, so these bytes appear 10 bytes into its
	// first page.
	memcpy(d.at(2 * PAGE_SIZE + 10), "mapped", 6);
	file *f = open_node("/bd0", O_RDONLY);
	KT_ASSERT_NOT_NULL(f);
	constexpr unsigned long A = 0x00400000;
	mm_struct *mm = mm_alloc();
	KT_ASSERT_NOT_NULL(mm);
	vm_area_struct *v = ast::add_vma(mm, A, A + PAGE_SIZE, VM_READ | VM_MAYREAD | VM_SHARED | VM_MAYSHARE, f, 2);
	KT_ASSERT_NOT_NULL(v);
	// Sets up the area's fault handling, so it has to come before the fault.
	KT_EXPECT_EQ(f->f_op->mmap(f, v), 0);
	// The fault is raised by hand for a read. Only the error bits are compared, because a
	// successful fault may report other bits.
	KT_EXPECT_EQ(handle_mm_fault(mm, v, A, 0) & VM_FAULT_ERROR, 0u);
	// Finds the page through the page table entry and reads it at its kernel address, so the test
	// need not run in this address space.
	const char *p = static_cast<const char *>(page_address(pfn_to_page(pte_pfn(ast::pte_at(mm, A)))));
	KT_EXPECT_MEMEQ(p + 10, "mapped", 6);
	mmput(mm);
	proct::close(f);
	sys_unlink("/bd0");
}

/*
 * A direct read that crosses the end of the device is cut to it, whatever
 * the number of segments: ten of 512 bytes, each in a page of its own, from
 * four sectors before the end give those four sectors.
 */
KTEST(fs_block_dev, a_direct_read_of_many_segments_across_the_end_is_short)
{
	gdt::disk d(64);
	for (size_t off = 0; off < 64 * 512; off++)
		*d.at(off) = char(off * 7 + 3);
	KT_ASSERT_EQ(gdt::mknod("/bd0", 0), 0l);
	file *f = open_node("/bd0", O_RDONLY | O_DIRECT);
	KT_ASSERT_NOT_NULL(f);
	{
		upt::proc p;
		constexpr unsigned SEGS = 10;
		// The iovec array goes in the page after the ten data pages, out of reach of the reads.
		const unsigned long iov_at = upt::UBASE + SEGS * PAGE_SIZE;
		iovec iov[SEGS];
		for (unsigned k = 0; k < SEGS; k++)
			iov[k] = { reinterpret_cast<void *>(upt::UBASE + k * PAGE_SIZE), 512 };
		// vfs_readv takes a user pointer, so the array is built here and copied into the process's
		// memory first.
		KT_ASSERT_EQ(user_write_block(reinterpret_cast<void *>(iov_at), iov, sizeof(iov)), 0u);
		static const loff_t starts[] = { 60 * 512, 63 * 512, 64 * 512 };
		for (loff_t start : starts) {
			loff_t pos = start;
			// What is left of the device: 2048 bytes from sector 60, 512 from sector 63 and 0 from
			// the end itself, where the read gives 0 and not an error. The segments ask for 5120
			// bytes each time.
			ssize_t want = 64 * 512 - start;
			KT_EXPECT_EQ(vfs_readv(f, reinterpret_cast<const iovec *>(iov_at), SEGS, &pos), want);
			KT_EXPECT_EQ(pos, start + want);
			static char got[512];
			// Each segment holds one sector, so sector k of the read is in segment k; segments
			// past the end are not looked at.
			for (unsigned k = 0; k < unsigned(want / 512); k++) {
				KT_EXPECT_EQ(user_read_block(got, iov[k].iov_base, 512), 0u);
				KT_EXPECT_MEMEQ(got, d.at(size_t(start) + k * 512), 512);
			}
		}
	}
	proct::close(f);
	sys_unlink("/bd0");
}

KTEST(fs_block_dev, what_a_removable_disk_driver_calls_is_exported)
{
	// A driver built as a module can link only to exported symbols, so losing one of these would
	// show up only when such a module is loaded.
	static const offered_symbol calls[] = {OFFERED(check_disk_change), OFFERED(revalidate_disk)};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
