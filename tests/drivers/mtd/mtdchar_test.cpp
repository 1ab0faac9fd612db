#include <qarno/blkpg.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd-abi.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/partitions.h>
#include <qarno/string.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/mtd/ram_mtd.h"

namespace {

constexpr u64 SIZE = 0x10000;
constexpr u32 BLOCK = 0x1000;

/* An open node of a device: minor 2N, or 2N + 1 for the read-only one. */
struct node {
	file *f;
	node(chardevt::nodes &t, const mtd_info &mtd, unsigned flags, bool ro_minor = false)
		: f(t.open(MTD_CHAR_MAJOR, unsigned(mtd.index) * 2 + ro_minor, flags))
	{
	}
	~node()
	{
		if (!IS_ERR(f))
			chardevt::close(f);
	}
	node(const node &) = delete;
	bool ok() const { return !IS_ERR(f); }
	long ioctl(unsigned cmd, const void *arg) { return f->f_op->unlocked_ioctl(f, cmd, (unsigned long)arg); }
	long read(void *buf, size_t n) { return vfs_read(f, static_cast<char *>(buf), n, &f->f_pos); }
	long write(const void *buf, size_t n) { return vfs_write(f, static_cast<const char *>(buf), n, &f->f_pos); }
	long seek(loff_t off, int whence) { return long(f->f_op->llseek(f, off, whence)); }
};

/* A registered device, and then the tree where its nodes are made (which goes first). */
struct chip_dev : ramtd::dev {
	bool added;
	chip_dev(u64 size, u32 erasesize, u32 writesize, u32 oobsize)
		: ramtd::dev(size, erasesize, "chip", writesize, oobsize), added(ok() && add_mtd_device(&mtd) == 0)
	{
	}
};
struct chip : chip_dev {
	chardevt::nodes t;
	chip(u64 size = SIZE, u32 erasesize = BLOCK, u32 writesize = 1, u32 oobsize = 0)
		: chip_dev(size, erasesize, writesize, oobsize)
	{
	}
	bool add() const { return added; }
};

} // namespace

KTEST(mtdchar, open_rules)
{
	chip c;
	KT_ASSERT_TRUE(c.add());
	KT_EXPECT_EQ(chardevt::open_error(c.t.open(MTD_CHAR_MAJOR, unsigned(c.mtd.index) * 2 + 1, O_RDWR)), -EACCES);
	KT_EXPECT_EQ(chardevt::open_error(c.t.open(MTD_CHAR_MAJOR, unsigned(c.mtd.index) * 2 + 1, O_RDONLY)), 0);
	KT_EXPECT_EQ(chardevt::open_error(c.t.open(MTD_CHAR_MAJOR, unsigned(c.mtd.index) * 2 + 8, O_RDONLY)), -ENODEV);
	c.mtd.flags = 0;
	KT_EXPECT_EQ(chardevt::open_error(c.t.open(MTD_CHAR_MAJOR, unsigned(c.mtd.index) * 2, O_WRONLY)), -EACCES);
	c.mtd.type = MTD_TYPE_ABSENT;
	KT_EXPECT_EQ(chardevt::open_error(c.t.open(MTD_CHAR_MAJOR, unsigned(c.mtd.index) * 2, O_RDONLY)), -ENODEV);
	KT_EXPECT_EQ(c.mtd.use_count, 0); /* every refusal gave its reference back */

	/* An open file holds the device; closing a writer syncs it. */
	c.mtd.type = MTD_TYPE_NOR;
	c.mtd.flags = MTD_FLAG_CAP_NORFLASH;
	{
		node n(c.t, c.mtd, O_RDWR);
		KT_ASSERT_TRUE(n.ok());
		node m(c.t, c.mtd, O_RDONLY);
		KT_EXPECT_EQ(del_mtd_device(&c.mtd), -EBUSY);
		/* Both opens share the device's inode, whose mapping carries its backing device. */
		KT_EXPECT_TRUE(n.f->f_mapping == m.f->f_mapping);
		KT_EXPECT_TRUE(n.f->f_mapping->backing_dev_info == &mtd_bdi_unmappable);
	}
	KT_EXPECT_EQ(c.seen.syncs, 1);
	KT_EXPECT_EQ(c.mtd.use_count, 0);
}

KTEST(mtdchar, reads_writes_and_seeks_stay_inside_the_device)
{
	chip c;
	KT_ASSERT_TRUE(c.add());
	node n(c.t, c.mtd, O_RDWR);
	KT_ASSERT_TRUE(n.ok());
	static u8 buf[64];
	KT_EXPECT_EQ(n.seek(-4, 2), long(SIZE - 4));
	KT_EXPECT_EQ(n.write("0123456789", 10), 4);
	KT_EXPECT_EQ(n.f->f_pos, loff_t(SIZE));
	KT_EXPECT_EQ(n.write("x", 1), -ENOSPC);
	KT_EXPECT_EQ(n.read(buf, 1), 0);
	KT_EXPECT_EQ(n.seek(1, 1), -EINVAL);
	KT_EXPECT_EQ(n.seek(0, 3), -EINVAL);
	KT_EXPECT_EQ(n.seek(-1, 0), -EINVAL);
	KT_EXPECT_EQ(n.seek(SIZE - 6, 0), long(SIZE - 6));
	KT_EXPECT_EQ(n.read(buf, sizeof(buf)), 6);
	KT_EXPECT_MEMEQ(buf, "\xff\xff" "0123", 6);

	/* Corrected and uncorrectable data are delivered with their count. */
	c.mtd.ecc_strength = 1;
	c.mtd.bitflip_threshold = 1;
	static const int results[] = { 1, -EBADMSG };
	for (int result : results) {
		c.read_result = result;
		KT_EXPECT_EQ(n.seek(SIZE - 4, 0), long(SIZE - 4));
		KT_EXPECT_EQ(n.read(buf, 4), 4);
	}
	c.read_result = -EIO;
	KT_EXPECT_EQ(n.seek(0, 0), 0);
	KT_EXPECT_EQ(n.read(buf, 4), -EIO);
	KT_EXPECT_EQ(n.f->f_op->mmap(n.f, nullptr), -ENOSYS);
}

KTEST(mtdchar, a_failure_after_some_chunks_returns_the_bytes_done)
{
	chip c;
	KT_ASSERT_TRUE(c.add());
	node n(c.t, c.mtd, O_RDWR);
	KT_ASSERT_TRUE(n.ok());
	static u8 buf[16];
	c.io_limit = 4;
	c.good_calls = 1;
	KT_EXPECT_EQ(n.write("abcdefghij", 10), 4);
	KT_EXPECT_EQ(n.f->f_pos, 4);
	c.good_calls = 1;
	KT_EXPECT_EQ(n.seek(0, 0), 0);
	KT_EXPECT_EQ(n.read(buf, 10), 4);
	KT_EXPECT_MEMEQ(buf, "abcd", 4);
	/* A failure of the first chunk is still the error. */
	c.good_calls = 0;
	KT_EXPECT_EQ(n.read(buf, 10), -EIO);
	KT_EXPECT_EQ(n.write("k", 1), -EIO);
}
