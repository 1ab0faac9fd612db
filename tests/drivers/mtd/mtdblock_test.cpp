/*
 * /dev/mtdblockN over the RAM MTD device, used through its block node as a
 * program uses it: what reaches the flash and when (the erase-block cache
 * and its write-back), errors of the flash, and the disk outliving the
 * flash device's removal.
 */
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/genhd.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/mtd/mtd.h>
#include <qarno/pagemap.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include "tests/drivers/mtd/ram_mtd.h"

namespace {

constexpr unsigned MTDBLOCK_MAJOR = 31;
constexpr unsigned FLUSH_BUFFERS = 0x20001261;
constexpr u32 BLOCK = 0x20000;

char buf[BLOCK];

/* A registered RAM device with a node "/mtdblk" for its disk. */
struct blkchip : ramtd::dev {
	bool added;
	explicit blkchip(u32 flags = MTD_FLAG_CAP_NORFLASH, u64 size = 8 * BLOCK) : ramtd::dev(size, BLOCK, "blkchip")
	{
		mtd.flags = flags;
		added = ok() && add_mtd_device(&mtd) == 0 &&
			sys_mknod("/mtdblk", int(S_IFBLK | 0600), new_encode_dev(MKDEV(MTDBLOCK_MAJOR, mtd.index))) == 0;
	}
	~blkchip() { sys_unlink("/mtdblk"); }
	bool flash_holds(u64 ofs, const char *data, size_t n) const
	{
		for (size_t i = 0; i < n; i++)
			if (byte(ofs + i) != u8(data[i]))
				return false;
		return true;
	}
};

long open_node(int flags) { return sys_open("/mtdblk", flags, 0); }

void close_node(long fd)
{
	sys_close(unsigned(fd));
	task_work_run();
	flush_delayed_fput();
}

/* Drops the node's cached pages, so that the next read goes to the disk. */
void forget_pages(long fd)
{
	file *f = fget(unsigned(fd));
	invalidate_mapping_pages(f->f_mapping, 0, ~0ul);
	fput(f);
}

void fill(char seed, size_t n)
{
	for (size_t i = 0; i < n; i++)
		buf[i] = char(seed + i * 7);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, mtdblock, the_disk_is_named_by_the_device_number)
{
	blkchip c;
	KT_ASSERT_TRUE(c.added);
	int partno;
	gendisk *gd = get_gendisk(MKDEV(MTDBLOCK_MAJOR, c.mtd.index), &partno);
	KT_ASSERT_TRUE(gd != nullptr);
	char name[16];
	snprintf(name, sizeof(name), "mtdblock%d", c.mtd.index);
	KT_EXPECT_STREQ(gd->disk_name, name);
	KT_EXPECT_EQ(gd->first_minor, c.mtd.index);
	KT_EXPECT_EQ(get_capacity(gd), u64(8 * BLOCK / 512));
	KT_EXPECT_EQ(get_disk_ro(gd), 0);
	put_disk(gd);
}

KTEST_AT(KT_STAGE_MOUNTS, mtdblock, a_block_written_in_sectors_costs_one_read_one_erase_one_write)
{
	blkchip c;
	KT_ASSERT_TRUE(c.added);
	long fd = open_node(O_RDWR);
	KT_ASSERT_GE(fd, 0l);
	fill(3, BLOCK);
	KT_EXPECT_EQ(sys_pwrite64(unsigned(fd), buf, BLOCK, 0), long(BLOCK));
	KT_EXPECT_EQ(sys_fsync(unsigned(fd)), 0l);
	/* All 256 sectors sit in the cache: one block read, nothing on the flash yet. */
	KT_EXPECT_EQ(c.seen.erases, 0);
	KT_EXPECT_EQ(c.seen.writes, 0);
	KT_EXPECT_EQ(c.byte(0), 0xff);

	/* A read of the cached block gives the new bytes before they reach the flash. */
	forget_pages(fd);
	char back[512];
	KT_EXPECT_EQ(sys_pread64(unsigned(fd), back, sizeof(back), 0x1000), 512l);
	KT_EXPECT_MEMEQ(back, buf + 0x1000, 512);

	KT_EXPECT_EQ(sys_ioctl(unsigned(fd), FLUSH_BUFFERS, 0), 0l);
	KT_EXPECT_EQ(c.seen.erases, 1);
	KT_EXPECT_EQ(c.seen.writes, 1);
	KT_EXPECT_EQ(c.seen.last_addr, 0ull);
	KT_EXPECT_EQ(c.seen.last_len, u64(BLOCK));
	KT_EXPECT_TRUE(c.flash_holds(0, buf, BLOCK));
	KT_EXPECT_EQ(c.seen.syncs, 1);
	close_node(fd);
	/* Nothing dirty was left for the close; the writer's close syncs. */
	KT_EXPECT_EQ(c.seen.erases, 1);
	KT_EXPECT_EQ(c.seen.syncs, 2);
}

KTEST_AT(KT_STAGE_MOUNTS, mtdblock, another_block_writes_the_cached_one_back_and_the_last_close_the_rest)
{
	blkchip c;
	KT_ASSERT_TRUE(c.added);
	long fd = open_node(O_RDWR);
	KT_ASSERT_GE(fd, 0l);
	long second = open_node(O_RDONLY);
	KT_ASSERT_GE(second, 0l);
	fill(1, 512);
	KT_EXPECT_EQ(sys_pwrite64(unsigned(fd), buf, 512, 0), 512l);
	KT_EXPECT_EQ(sys_fsync(unsigned(fd)), 0l);
	KT_EXPECT_EQ(c.seen.erases, 0);
	fill(9, 512);
	KT_EXPECT_EQ(sys_pwrite64(unsigned(fd), buf, 512, BLOCK), 512l);
	KT_EXPECT_EQ(sys_fsync(unsigned(fd)), 0l);
	KT_EXPECT_EQ(c.seen.erases, 1);
	KT_EXPECT_EQ(c.byte(0), 1);
	KT_EXPECT_EQ(c.byte(BLOCK), 0xff);
	/* Only the last close writes the cache back. */
	close_node(fd);
	KT_EXPECT_EQ(c.seen.erases, 1);
	close_node(second);
	KT_EXPECT_EQ(c.seen.erases, 2);
	KT_EXPECT_EQ(c.seen.last_addr, u64(BLOCK));
	KT_EXPECT_TRUE(c.flash_holds(BLOCK, buf, 512));
	KT_EXPECT_EQ(c.mtd.use_count, 0);
}

KTEST_AT(KT_STAGE_MOUNTS, mtdblock, a_failed_write_back_fails_the_flush_and_keeps_the_block)
{
	blkchip c;
	KT_ASSERT_TRUE(c.added);
	long fd = open_node(O_RDWR);
	KT_ASSERT_GE(fd, 0l);
	fill(5, 4096);
	KT_EXPECT_EQ(sys_pwrite64(unsigned(fd), buf, 4096, 0x3000), 4096l);
	KT_EXPECT_EQ(sys_fsync(unsigned(fd)), 0l);
	c.erase_refusal = -EIO;
	KT_EXPECT_EQ(sys_ioctl(unsigned(fd), FLUSH_BUFFERS, 0), long(-EIO));
	/* The close cannot write it either, and keeps it for the next try. */
	close_node(fd);
	KT_EXPECT_EQ(c.byte(0x3000), 0xff);
	c.erase_refusal = 0;
	fd = open_node(O_RDWR);
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(sys_ioctl(unsigned(fd), FLUSH_BUFFERS, 0), 0l);
	KT_EXPECT_TRUE(c.flash_holds(0x3000, buf, 4096));
	close_node(fd);
}

KTEST_AT(KT_STAGE_MOUNTS, mtdblock, flash_results_of_sector_transfers)
{
	/* Corrected bit flips are good data, for reads and for the read of a block about to be changed. */
	{
		blkchip c;
		KT_ASSERT_TRUE(c.added);
		fill(2, 512);
		c.put(0x800, buf, 512);
		c.read_result = -EUCLEAN;
		long fd = open_node(O_RDWR);
		KT_ASSERT_GE(fd, 0l);
		char back[512];
		KT_EXPECT_EQ(sys_pread64(unsigned(fd), back, sizeof(back), 0x800), 512l);
		KT_EXPECT_MEMEQ(back, buf, 512);
		KT_EXPECT_EQ(sys_pwrite64(unsigned(fd), back, 512, 0x10800), 512l);
		KT_EXPECT_EQ(sys_fsync(unsigned(fd)), 0l);
		close_node(fd);
		KT_EXPECT_TRUE(c.flash_holds(0x10800, buf, 512));
	}
	/* Uncorrectable data fail the read. */
	{
		blkchip c;
		KT_ASSERT_TRUE(c.added);
		c.read_result = -EBADMSG;
		long fd = open_node(O_RDONLY);
		KT_ASSERT_GE(fd, 0l);
		char back[512];
		KT_EXPECT_EQ(sys_pread64(unsigned(fd), back, sizeof(back), 0), long(-EIO));
		close_node(fd);
	}
	/* A device needing no erase takes every sector straight through. */
	{
		blkchip c(MTD_FLAG_CAP_NORFLASH | MTD_FLAG_NO_ERASE);
		KT_ASSERT_TRUE(c.added);
		long fd = open_node(O_RDWR);
		KT_ASSERT_GE(fd, 0l);
		fill(4, 4096);
		KT_EXPECT_EQ(sys_pwrite64(unsigned(fd), buf, 4096, 0), 4096l);
		KT_EXPECT_EQ(sys_fsync(unsigned(fd)), 0l);
		KT_EXPECT_EQ(c.seen.writes, 8);
		KT_EXPECT_EQ(c.seen.erases, 0);
		KT_EXPECT_TRUE(c.flash_holds(0, buf, 4096));
		close_node(fd);
	}
	/* A read-only device gives a read-only disk. */
	{
		blkchip c(0);
		KT_ASSERT_TRUE(c.added);
		int partno;
		gendisk *gd = get_gendisk(MKDEV(MTDBLOCK_MAJOR, c.mtd.index), &partno);
		KT_ASSERT_TRUE(gd != nullptr);
		KT_EXPECT_EQ(get_disk_ro(gd), 1);
		put_disk(gd);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, mtdblock, removal_while_open_leaves_a_disk_that_fails_its_io)
{
	blkchip c;
	KT_ASSERT_TRUE(c.added);
	long fd = open_node(O_RDWR);
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(c.mtd.use_count, 1);
	fill(6, 512);
	KT_EXPECT_EQ(sys_pwrite64(unsigned(fd), buf, 512, 0), 512l);
	KT_EXPECT_EQ(sys_fsync(unsigned(fd)), 0l);
	/* The removal takes the disk's reference back, after writing the cached block. */
	KT_EXPECT_EQ(del_mtd_device(&c.mtd), 0);
	KT_EXPECT_EQ(c.mtd.use_count, 0);
	KT_EXPECT_TRUE(c.flash_holds(0, buf, 512));
	int partno;
	KT_EXPECT_TRUE(get_gendisk(MKDEV(MTDBLOCK_MAJOR, c.mtd.index), &partno) == nullptr);
	char back[512];
	KT_EXPECT_LT(sys_pread64(unsigned(fd), back, sizeof(back), 0x8000), 0l);
	KT_EXPECT_EQ(sys_ioctl(unsigned(fd), FLUSH_BUFFERS, 0), long(-ENXIO));
	close_node(fd);
}

KTEST_AT(KT_STAGE_MOUNTS, mtdblock, a_device_of_4_gib_or_more_keeps_its_size_and_places)
{
	constexpr u64 FOUR_GIB = 0x100000000ull;
	blkchip c(MTD_FLAG_CAP_NORFLASH, FOUR_GIB + 2 * BLOCK);
	KT_ASSERT_TRUE(c.added);
	int partno;
	gendisk *gd = get_gendisk(MKDEV(MTDBLOCK_MAJOR, c.mtd.index), &partno);
	KT_ASSERT_TRUE(gd != nullptr);
	KT_EXPECT_EQ(get_capacity(gd), (FOUR_GIB + 2 * BLOCK) / 512);
	put_disk(gd);
	/* A block past 4 GiB is its own, not block 0's. */
	long fd = open_node(O_RDWR);
	KT_ASSERT_GE(fd, 0l);
	fill(8, 4096);
	KT_EXPECT_EQ(sys_pwrite64(unsigned(fd), buf, 4096, loff_t(FOUR_GIB + BLOCK)), 4096l);
	KT_EXPECT_EQ(sys_fsync(unsigned(fd)), 0l);
	KT_EXPECT_EQ(sys_ioctl(unsigned(fd), FLUSH_BUFFERS, 0), 0l);
	KT_EXPECT_EQ(c.seen.last_addr, FOUR_GIB + BLOCK);
	KT_EXPECT_TRUE(c.flash_holds(FOUR_GIB + BLOCK, buf, 4096));
	KT_EXPECT_EQ(c.byte(BLOCK), 0xff);
	close_node(fd);
}
