/*
 * block2mtd over a registered RAM test disk: the parameter's forms and
 * their messages, and the bytes that reads, writes and erases of the MTD
 * device leave on the disk (through its page cache, then a sync).
 */
#include <qarno/block_device.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/mtd/mtd.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include "tests/block/ram_queue.h"
#include "tests/drivers/mtd/ram_mtd.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr int MAJ = 240;
inline const block_device_operations fops = {};

/* A disk of capacity sectors, of which the first stored ones hold data (reads past them fail), at node "/b2m". */
struct disk {
	ramq::with_gendisk d;
	bool ok;
	explicit disk(u64 capacity, unsigned stored = 0)
	{
		d = ramq::make_gendisk(stored ? stored : unsigned(capacity), "b2mdisk", MAJ, 1, capacity, &fops,
				       GENHD_FL_NO_PART_SCAN);
		add_disk(d.gd);
		ok = sys_mknod("/b2m", int(S_IFBLK | 0600), new_encode_dev(MKDEV(MAJ, 0))) == 0;
	}
	~disk()
	{
		sys_unlink("/b2m");
		ramq::remove_gendisk(d.gd, d.ram);
	}
	u8 at(u64 pos) { return u8(*ramq::bytes(d.ram, pos)); }
};

void set_param(const char *val)
{
	for (const kernel_param *kp = __start___param; kp < __stop___param; kp++)
		if (!strcmp(kp->name, "block2mtd.block2mtd")) {
			mutex_lock(&param_lock);
			kp->ops->set(val, kp);
			mutex_unlock(&param_lock);
		}
}

/* The device made from the node, referenced (null when there is none). */
mtd_info *made()
{
	mtd_info *mtd = get_mtd_device_nm("block2mtd: /b2m");
	return IS_ERR(mtd) ? nullptr : mtd;
}

/* Removes the device made from the node; whether it said so. */
bool removed(int index)
{
	char line[64];
	snprintf(line, sizeof(line), "block2mtd: mtd%d: [/b2m] removed\n", index);
	u64 mark = ring_mark();
	set_param("/b2m,remove");
	return ring_logged_since(mark, line);
}

char long_name[90], long_value[110];

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, block2mtd, parameter_values_that_add_a_device)
{
	disk dk(64);
	KT_ASSERT_TRUE(dk.ok);
	const struct {
		const char *value;
		u32 erasesize, writesize;
		const char *sizes;  /* the end of the added line */
		bool bad_write_size;
	} cases[] = {
		{ "/b2m", 4096, 1, "erase_size = 4KiB [4096] write_size = 0KiB [1]\n", false },
		{ "/b2m,128Ki", 131072, 1, "erase_size = 128KiB [131072] write_size = 0KiB [1]\n", false },
		{ "/b2m,64KiB,512", 65536, 512, "erase_size = 64KiB [65536] write_size = 0KiB [512]\n", false },
		{ "/b2m,0x2000,2kiB\n", 8192, 2048, "erase_size = 8KiB [8192] write_size = 2KiB [2048]\n", false },
		{ "/b2m,010,1Mi", 8, 1048576, "erase_size = 0KiB [8] write_size = 1024KiB [1048576]\n", false },
		{ "/b2m,65536,4x", 65536, 1, "erase_size = 64KiB [65536] write_size = 0KiB [1]\n", true },
	};
	for (const auto &c : cases) {
		u64 mark = ring_mark();
		set_param(c.value);
		mtd_info *mtd = made();
		KT_ASSERT_TRUE(mtd != nullptr);
		char line[128];
		snprintf(line, sizeof(line), "block2mtd: mtd%d: [/b2m] %s", mtd->index, c.sizes);
		KT_EXPECT_TRUE(ring_logged_since(mark, line));
		KT_EXPECT_EQ(ring_logged_since(mark, "illegal write size"), c.bad_write_size);
		KT_EXPECT_EQ(mtd->erasesize, c.erasesize);
		KT_EXPECT_EQ(mtd->writesize, c.writesize);
		KT_EXPECT_EQ(mtd->size, u64(64 * 512));
		KT_EXPECT_EQ(mtd->type, MTD_TYPE_RAM);
		KT_EXPECT_EQ(mtd->flags, 0x1c00u);
		int index = mtd->index;
		put_mtd_device(mtd);
		KT_EXPECT_TRUE(removed(index));
		KT_EXPECT_TRUE(made() == nullptr);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, block2mtd, parameter_values_that_are_refused)
{
	disk dk(64);
	KT_ASSERT_TRUE(dk.ok);
	ramtd::dev flash(0x10000, 0x1000, "b2m-flash");
	KT_ASSERT_EQ(add_mtd_device(&flash.mtd), 0);
	KT_ASSERT_EQ(sys_mknod("/b2m-mtdblock", int(S_IFBLK | 0600), new_encode_dev(MKDEV(31, flash.mtd.index))), 0l);
	memset(long_name, 'd', 80);
	long_name[0] = '/';
	memset(long_value, 'v', 104);
	const struct {
		const char *value;
		const char *message;
	} cases[] = {
		{ "/b2m,128K", "block2mtd: illegal erase size\n" },
		{ "/b2m,128Mx", "block2mtd: illegal erase size\n" },
		{ "/b2m,4KiBs", "block2mtd: illegal erase size\n" },
		{ "/b2m,0", "block2mtd: illegal erase size\n" },
		{ "/b2m,1,2,3", "block2mtd: too many arguments\n" },
		{ "", "block2mtd: no argument\n" },
		{ long_name, "block2mtd: device name too long\n" },
		{ long_value, "block2mtd: parameter too long\n" },
		{ "/b2m,remove", "block2mtd: no such device: /b2m\n" },
		{ "/nosuch", "block2mtd: error: cannot open device /nosuch\n" },
		{ "/b2m-mtdblock", "block2mtd: attempting to use an MTD device as a block device\n" },
	};
	for (const auto &c : cases) {
		u64 mark = ring_mark();
		set_param(c.value);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.message));
		KT_EXPECT_TRUE(made() == nullptr);
	}
	/* The refused MTD block device was closed again: the disk's flash is free to be opened. */
	KT_EXPECT_EQ(flash.mtd.use_count, 0);
	sys_unlink("/b2m-mtdblock");
}

KTEST_AT(KT_STAGE_MOUNTS, block2mtd, io_lands_on_the_disk)
{
	/* 10240 bytes: the device is cut to whole pages. */
	disk dk(20);
	KT_ASSERT_TRUE(dk.ok);
	for (u64 i = 0; i < 20 * 512; i++)
		*ramq::bytes(dk.d.ram, i) = char(i * 3);
	set_param("/b2m,4096");
	mtd_info *mtd = made();
	KT_ASSERT_TRUE(mtd != nullptr);
	KT_EXPECT_EQ(mtd->size, 8192ull);

	/* A read across the page boundary gives the disk's bytes. */
	u8 got[12];
	size_t n;
	KT_EXPECT_EQ(mtd_read(mtd, 4090, sizeof(got), &n, got), 0);
	KT_EXPECT_EQ(n, sizeof(got));
	for (size_t i = 0; i < sizeof(got); i++)
		KT_EXPECT_EQ(got[i], u8((4090 + i) * 3));

	const char msg[] = "block2mtd writes";
	KT_EXPECT_EQ(mtd_write(mtd, 4100, sizeof(msg), &n, reinterpret_cast<const u8 *>(msg)), 0);
	KT_EXPECT_EQ(n, sizeof(msg));
	erase_info ei = {};
	ei.mtd = mtd;
	ei.addr = 0;
	ei.len = 4096;
	KT_EXPECT_EQ(mtd_erase(mtd, &ei), 0);
	KT_EXPECT_EQ(ei.state, MTD_ERASE_STATE_DONE);
	mtd_sync(mtd);
	u64 erased = 0;
	while (erased < 4096 && dk.at(erased) == 0xff)
		erased++;
	KT_EXPECT_EQ(erased, 4096ull);
	for (size_t i = 0; i < sizeof(msg); i++)
		KT_EXPECT_EQ(dk.at(4100 + i), u8(msg[i]));
	KT_EXPECT_EQ(dk.at(4099), u8(4099 * 3));
	KT_EXPECT_EQ(dk.at(4100 + sizeof(msg)), u8((4100 + sizeof(msg)) * 3));

	/* Bytes already there and pages already erased leave the pages clean. */
	KT_EXPECT_EQ(mtd_write(mtd, 4100, sizeof(msg), &n, reinterpret_cast<const u8 *>(msg)), 0);
	KT_EXPECT_EQ(mtd_erase(mtd, &ei), 0);
	block_device *bdev = bdget_disk(dk.d.gd, 0);
	KT_ASSERT_TRUE(bdev != nullptr);
	for (pgoff_t i = 0; i < 2; i++) {
		page *pg = find_get_page(bdev->bd_inode->i_mapping, i);
		KT_ASSERT_TRUE(pg != nullptr);
		KT_EXPECT_FALSE(PageDirty(pg));
		page_cache_release(pg);
	}
	bdput(bdev);
	int index = mtd->index;
	put_mtd_device(mtd);
	KT_EXPECT_TRUE(removed(index));
}

KTEST_AT(KT_STAGE_MOUNTS, block2mtd, an_erase_of_4_gib_or_more_covers_all_of_it)
{
	/* 4 GiB and two pages, of which only the first two pages can be read. */
	disk dk((0x100000000ull + 8192) / 512, 16);
	KT_ASSERT_TRUE(dk.ok);
	set_param("/b2m");
	mtd_info *mtd = made();
	KT_ASSERT_TRUE(mtd != nullptr);
	KT_EXPECT_EQ(mtd->size, 0x100000000ull + 8192);
	erase_info ei = {};
	ei.mtd = mtd;
	ei.len = mtd->size;
	/* The erase goes on past the low 32 bits of its length, to the page that cannot be read. */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(mtd_erase(mtd, &ei), -EIO);
	KT_EXPECT_EQ(ei.state, MTD_ERASE_STATE_FAILED);
	KT_EXPECT_TRUE(ring_logged_since(mark, "block2mtd: erase failed err = -5\n"));
	int index = mtd->index;
	put_mtd_device(mtd);
	KT_EXPECT_TRUE(removed(index));
}
