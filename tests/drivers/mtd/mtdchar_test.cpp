/*
 * Drives the character nodes of a flash device held in RAM and checks return codes, file
 * positions, record bytes and the calls that reached the flash driver. A chip registers its device
 * while being built, before its node tree exists, so a test first asserts add() and then opens
 * nodes on the tree. Reads and writes go through the VFS with the file's own position, while ioctl
 * and seek call the driver's operations directly. The RAM device is both the source of injected
 * failures and the record of what happened, so counters and settings carry over from one step of a
 * test to the next.
 */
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
// Added to any position above 0 this overflows a signed 64-bit offset, which the seek test relies
// on.
constexpr loff_t LOFF_MAX = 0x7fffffffffffffffll;

/* An open node of a device: minor 2N, or 2N + 1 for the read-only one. */
struct node {
	// Holds an error pointer when the open was refused, so ok() must be checked before any call
	// that uses it.
	file *f;
	// The flag adds 0 or 1 to the even minor: device 3 gives minor 6, or 7 with ro_minor set.
	node(chardevt::nodes &t, const mtd_info &mtd, unsigned flags, bool ro_minor = false)
		: f(t.open(MTD_CHAR_MAJOR, unsigned(mtd.index) * 2 + ro_minor, flags))
	{
	}
	// Skips error pointers. A test that closes the file by hand must therefore store one in f, or
	// the file is closed twice.
	~node()
	{
		if (!IS_ERR(f))
			chardevt::close(f);
	}
	// A copy would close the same file a second time.
	node(const node &) = delete;
	bool ok() const { return !IS_ERR(f); }
	// The argument is handed on as a bare number, so it can be a record's address or, for the file
	// mode command, a plain value.
	long ioctl(unsigned cmd, const void *arg) { return f->f_op->unlocked_ioctl(f, cmd, (unsigned long)arg); }
	long read(void *buf, size_t n) { return vfs_read(f, static_cast<char *>(buf), n, &f->f_pos); }
	long write(const void *buf, size_t n) { return vfs_write(f, static_cast<const char *>(buf), n, &f->f_pos); }
	long seek(loff_t off, int whence) { return long(f->f_op->llseek(f, off, whence)); }
};

/* A registered device, and then the tree where its nodes are made (which goes first). */
struct chip_dev : ramtd::dev {
	// True only if the RAM device was set up and its registration returned 0; after a failed setup
	// the registration is not tried.
	bool added;
	chip_dev(u64 size, u32 erasesize, u32 writesize, u32 oobsize)
		: ramtd::dev(size, erasesize, "chip", writesize, oobsize), added(ok() && add_mtd_device(&mtd) == 0)
	{
	}
};
struct chip : chip_dev {
	// As a member of the derived type it is built after the device is registered and torn down
	// before the base, so nodes never outlive the device.
	chardevt::nodes t;
	chip(u64 size = SIZE, u32 erasesize = BLOCK, u32 writesize = 1, u32 oobsize = 0)
		: chip_dev(size, erasesize, writesize, oobsize)
	{
	}
	// Registers nothing: it reports how the registration in the constructor went.
	bool add() const { return added; }
};

} // namespace

KTEST(mtdchar, open_rules)
{
	chip c;
	KT_ASSERT_TRUE(c.add());
	KT_EXPECT_EQ(chardevt::open_error(c.t.open(MTD_CHAR_MAJOR, unsigned(c.mtd.index) * 2 + 1, O_RDWR)), -EACCES);
	KT_EXPECT_EQ(chardevt::open_error(c.t.open(MTD_CHAR_MAJOR, unsigned(c.mtd.index) * 2 + 1, O_RDONLY)), 0);
	// Adding 8 to the minor means four devices further on, where none is registered.
	KT_EXPECT_EQ(chardevt::open_error(c.t.open(MTD_CHAR_MAJOR, unsigned(c.mtd.index) * 2 + 8, O_RDONLY)), -ENODEV);
	// Without the write flag even the read-write minor refuses a writer.
	c.mtd.flags = 0;
	KT_EXPECT_EQ(chardevt::open_error(c.t.open(MTD_CHAR_MAJOR, unsigned(c.mtd.index) * 2, O_WRONLY)), -EACCES);
	c.mtd.type = MTD_TYPE_ABSENT;
	KT_EXPECT_EQ(chardevt::open_error(c.t.open(MTD_CHAR_MAJOR, unsigned(c.mtd.index) * 2, O_RDONLY)), -ENODEV);
	KT_EXPECT_EQ(c.mtd.use_count, 0); /* every refusal gave its reference back */

	/* An open file holds the device; closing a writer syncs it. */
	c.mtd.type = MTD_TYPE_NOR;
	// The write flag cleared above has to be back before the O_RDWR open below.
	c.mtd.flags = MTD_FLAG_CAP_NORFLASH;
	{
		// Declared before the reader, so it closes last; both are closed at the end of this block.
		node n(c.t, c.mtd, O_RDWR);
		KT_ASSERT_TRUE(n.ok());
		node m(c.t, c.mtd, O_RDONLY);
		KT_EXPECT_EQ(del_mtd_device(&c.mtd), -EBUSY);
		/* The refused removal still took the device's block disk, and its /dev node, made before the tree. */
		c.t.dentries--;
		c.t.inodes--;
		/* Both opens share the device's inode, whose mapping carries its backing device. */
		KT_EXPECT_TRUE(n.f->f_mapping == m.f->f_mapping);
		KT_EXPECT_TRUE(n.f->f_mapping->backing_dev_info == &mtd_bdi_unmappable);
	}
	// Two files were closed but one sync counted: the reader's close adds none.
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
	// The position is 4 bytes before the end, so 4 of the 10 bytes are taken and the short count
	// is returned.
	KT_EXPECT_EQ(n.write("0123456789", 10), 4);
	KT_EXPECT_EQ(n.f->f_pos, loff_t(SIZE));
	KT_EXPECT_EQ(n.write("x", 1), -ENOSPC);
	KT_EXPECT_EQ(n.read(buf, 1), 0);
	// The position already equals the size. That is the furthest a seek may go, and one byte more
	// is refused.
	KT_EXPECT_EQ(n.seek(1, 1), -EINVAL);
	KT_EXPECT_EQ(n.seek(0, 3), -EINVAL);
	KT_EXPECT_EQ(n.seek(-1, 0), -EINVAL);
	KT_EXPECT_EQ(n.seek(LOFF_MAX, 1), -EINVAL); /* sums past the largest position */
	KT_EXPECT_EQ(n.seek(LOFF_MAX, 2), -EINVAL);
	/* Positioned calls past the end: nothing to read, no room to write. */
	loff_t beyond = SIZE + 10;
	// A position passed in separately does not go through llseek, so the read and write paths must
	// check the end themselves.
	KT_EXPECT_EQ(vfs_read(n.f, reinterpret_cast<char *>(buf), 4, &beyond), 0);
	KT_EXPECT_EQ(vfs_write(n.f, "abcd", 4, &beyond), -ENOSPC);
	KT_EXPECT_EQ(n.seek(SIZE - 6, 0), long(SIZE - 6));
	KT_EXPECT_EQ(n.read(buf, sizeof(buf)), 6);
	// Six bytes remain of the 64 asked for: two still erased, then the four written at the start
	// of the test.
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
	// Unlike the two results above, this one delivers no data and the error itself comes back.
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
	// The driver handles at most 4 bytes a call and one call succeeds, so a 10-byte transfer stops
	// after its first chunk with 4 bytes done.
	c.io_limit = 4;
	c.good_calls = 1;
	KT_EXPECT_EQ(n.write("abcdefghij", 10), 4);
	KT_EXPECT_EQ(n.f->f_pos, 4);
	// The write used up the one good call, so the read needs its own.
	c.good_calls = 1;
	KT_EXPECT_EQ(n.seek(0, 0), 0);
	KT_EXPECT_EQ(n.read(buf, 10), 4);
	KT_EXPECT_MEMEQ(buf, "abcd", 4);
	/* A failure of the first chunk is still the error. */
	c.good_calls = 0;
	KT_EXPECT_EQ(n.read(buf, 10), -EIO);
	KT_EXPECT_EQ(n.write("k", 1), -EIO);
}

namespace {

// Eight erase blocks of 0x20000 bytes, each with 64 pages.
constexpr u64 NAND_SIZE = 0x100000;
constexpr u32 NAND_BLOCK = 0x20000, PAGE = 2048, OOB = 64;

/* A NAND-like chip: 2048-byte pages with 64 OOB bytes, locks and bad blocks. */
struct nand : chip {
	nand() : chip(NAND_SIZE, NAND_BLOCK, PAGE, OOB)
	{
		with_locks();
		with_bad_blocks();
	}
};

u8 record[512];

/* record filled with 0xaa, so that the bytes a command leaves alone show. */
u8 *fresh_record()
{
	// The whole buffer is refilled each time, so nothing from an earlier command can pass for a
	// new answer.
	memset(record, 0xaa, sizeof(record));
	return record;
}

} // namespace

KTEST(mtdchar, information_records_byte_for_byte)
{
	nand c;
	KT_ASSERT_TRUE(c.add());
	// The last counter has four different bytes, so a wrong byte order would show in the record.
	c.mtd.ecc_stats = { 1, 2, 3, 0x01020304 };
	node n(c.t, c.mtd, O_RDONLY);
	KT_ASSERT_TRUE(n.ok());
	KT_EXPECT_EQ(n.ioctl(MTDIOC_GETINFO, fresh_record()), 0);
	static const u8 info[32] = { 4, 0, 0, 0, 0x00, 0x0c, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x02, 0,
				     0, 0x08, 0, 0, 0x40, 0, 0, 0 };
	KT_EXPECT_MEMEQ(record, info, 32);
	// The byte after the record is untouched, so the command wrote no more than 32 bytes here.
	KT_EXPECT_EQ(record[32], 0xaau);
	KT_EXPECT_EQ(n.ioctl(MTDIOC_GETECCSTATS, fresh_record()), 0);
	static const u8 stats[16] = { 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 3, 2, 1 };
	KT_EXPECT_MEMEQ(record, stats, 16);

	/* Regions: the count, then each by its index. */
	mtd_erase_region regions[] = { { 0, 0x2000, 8, nullptr }, { 0x10000, 0x10000, 15, nullptr } };
	c.with_regions(regions, 2);
	KT_EXPECT_EQ(n.ioctl(MTDIOC_GETREGIONCOUNT, fresh_record()), 0);
	KT_EXPECT_MEMEQ(record, "\x02\0\0\0\xaa", 5);
	mtd_user_region_info *r = reinterpret_cast<mtd_user_region_info *>(fresh_record());
	// The index is read from the same record that the answer then fills, so it must be set after
	// the refill.
	r->regionindex = 1;
	KT_EXPECT_EQ(n.ioctl(MTDIOC_GETREGIONINFO, r), 0);
	static const u8 region[16] = { 0, 0, 1, 0, 0, 0, 1, 0, 15, 0, 0, 0, 1, 0, 0, 0 };
	KT_EXPECT_MEMEQ(record, region, 16);
	r->regionindex = 2;
	KT_EXPECT_EQ(n.ioctl(MTDIOC_GETREGIONINFO, r), -EINVAL);
	// Taken as a signed number this is -1, which a plain "less than the count" check would let
	// through.
	r->regionindex = 0xffffffff;
	KT_EXPECT_EQ(n.ioctl(MTDIOC_GETREGIONINFO, r), -EINVAL);
}

KTEST(mtdchar, changing_commands_need_a_write_open)
{
	nand c;
	KT_ASSERT_TRUE(c.add());
	node ro(c.t, c.mtd, O_RDONLY), rw(c.t, c.mtd, O_RDWR);
	KT_ASSERT_TRUE(ro.ok() && rw.ok());
	c.put(0x20000, "data", 4);
	static const u8 four[4] = { 0, 0x11, 0x22, 0x33 };
	// The record stores the address in 32 bits, so the bytes must lie below 4 GiB, which a stack
	// buffer on a 64-bit host need not.
	mtd_user_oob_buf oob = { 0x1000, 4, u32(uintptr_t(four)) };
	mtd_user_write_request wr = { 0x800, 4, 2, u64(uintptr_t("page")), u64(uintptr_t("\x0f\xf0")),
				      MTD_OOB_MODE_PLACE, {} };
	static const mtd_user_erase erase = { 0x20000, NAND_BLOCK }, unaligned = { 0x20800, NAND_BLOCK },
				     first = { 0, NAND_BLOCK }, failing = { 0x60000, NAND_BLOCK };
	static const mtd_user_erase64 erase64 = { 0x40000, NAND_BLOCK };
	static const s64 block3 = 0x60000;
	// Each row is run on both files; ro and rw are the results expected from the read-only and the
	// writable one.
	const struct {
		unsigned cmd;
		const void *arg;
		long ro, rw;
	} cases[] = {
		{ MTDIOC_ERASE, &erase, -EPERM, 0 },
		{ MTDIOC_ERASE64, &erase64, -EPERM, 0 },
		{ MTDIOC_ERASE, &unaligned, -EPERM, -EINVAL },
		{ MTDIOC_WRITEOOB, &oob, -EPERM, 0 },
		{ MTDIOC_WRITE, &wr, -EPERM, 0 },
		{ MTDIOC_LOCK, &first, -EPERM, 0 },
		{ MTDIOC_UNLOCK, &first, -EPERM, 0 },
		{ MTDIOC_SETBADBLOCK, &block3, -EPERM, 0 },
		{ MTDIOC_GETBADBLOCK, &block3, 0, 1 },
	};
	for (auto k : cases)
		KT_EXPECT_EQ(ro.ioctl(k.cmd, k.arg), k.ro);
	// This must be checked before the writable pass: a refused command may not have reached the
	// driver at all.
	KT_EXPECT_EQ(c.seen.locks + c.seen.unlocks + c.seen.markbads + c.seen.erases + c.seen.write_oobs, 0);
	// Row order matters: block 3 reads as bad in the last row because the row before has just
	// marked it.
	for (auto k : cases)
		KT_EXPECT_EQ(rw.ioctl(k.cmd, k.arg), k.rw);
	KT_EXPECT_EQ(c.byte(0x20000), 0xffu);
	KT_EXPECT_EQ(c.seen.locks, 1);
	KT_EXPECT_EQ(c.seen.markbads, 1);
	KT_EXPECT_EQ(c.oob_at(0x1000)[1], 0x11u);
	KT_EXPECT_EQ(oob.length, 4u); /* the count goes back into the length field */
	KT_EXPECT_EQ(oob.start, 0x1000u);
	KT_EXPECT_EQ(c.byte(0x802), u8('g'));
	// Two OOB bytes were sent, so the third still has its erased value.
	KT_EXPECT_MEMEQ(c.oob_at(0x800), "\x0f\xf0\xff", 3);

	/* An erase the driver fails ends in -EIO. */
	c.fail_erase_at = 0x60010;
	KT_EXPECT_EQ(rw.ioctl(MTDIOC_ERASE, &failing), -EIO);
}

KTEST(mtdchar, oob_reads_place_their_counts_where_tools_look)
{
	nand c;
	KT_ASSERT_TRUE(c.add());
	// Each OOB byte holds its own offset, so a byte read back tells where it came from.
	for (u32 i = 0; i < OOB; i++)
		c.oob_at(0x800)[i] = u8(i);
	node n(c.t, c.mtd, O_RDONLY);
	KT_ASSERT_TRUE(n.ok());
	static u8 got[64];
	// Offset 5 plus 59 bytes ends exactly at the 64th OOB byte; the first refused case asks for
	// one more.
	mtd_user_oob_buf b = { 0x805, 59, u32(uintptr_t(got)) };
	KT_EXPECT_EQ(n.ioctl(MTDIOC_READOOB, &b), 0);
	KT_EXPECT_EQ(c.seen.last_addr, 0x800ull); /* the page, with offset 5 into its OOB bytes */
	KT_EXPECT_EQ(got[0], 5u);
	KT_EXPECT_EQ(got[58], 63u);
	KT_EXPECT_EQ(b.start, 59u); /* the count, in the start field */
	KT_EXPECT_EQ(b.length, 59u);
	struct {
		u32 start, length;
		long want;
	} refused[] = { { 0x805, 60, -EINVAL }, { 0, 4097, -EINVAL } };
	for (auto r : refused) {
		// Rebuilt for each case, because a successful read overwrites the start field.
		b = { r.start, r.length, u32(uintptr_t(got)) };
		KT_EXPECT_EQ(n.ioctl(MTDIOC_READOOB, &b), r.want);
	}

	mtd_user_oob_buf64 b64 = { 0x805, 0, 3, u64(uintptr_t(got)) };
	memset(got, 0, sizeof(got));
	c.mtd.ecc_strength = 1;
	c.mtd.bitflip_threshold = 1;
	c.read_result = 1; /* corrected bytes are delivered */
	KT_EXPECT_EQ(n.ioctl(MTDIOC_READOOB64, &b64), 0);
	KT_EXPECT_MEMEQ(got, "\x05\x06\x07", 3);
	// The 64-bit form leaves the start address alone, unlike the 32-bit one above.
	KT_EXPECT_EQ(b64.start, 0x805ull);
	KT_EXPECT_EQ(b64.length, 3u);
}

KTEST(mtdchar, file_modes)
{
	nand c;
	KT_ASSERT_TRUE(c.add());
	node n(c.t, c.mtd, O_RDONLY);
	KT_ASSERT_TRUE(n.ok());
	static u8 buf[8];
	KT_EXPECT_EQ(n.seek(100, 0), 100);
	KT_EXPECT_EQ(n.ioctl(MTDIOC_FILEMODE, (void *)1), -EOPNOTSUPP);
	// The refused mode 1 has still moved the position from 100 back to the start.
	KT_EXPECT_EQ(n.f->f_pos, 0);
	KT_EXPECT_EQ(n.ioctl(MTDIOC_FILEMODE, (void *)4), -EINVAL);
	KT_EXPECT_EQ(n.ioctl(MTDIOC_FILEMODE, (void *)3), 0);
	KT_EXPECT_EQ(n.read(buf, 8), 8);
	KT_EXPECT_EQ(c.seen.read_oobs, 1); /* raw reads go through the OOB operation */
	KT_EXPECT_EQ(c.seen.reads, 0);
	KT_EXPECT_EQ(n.ioctl(MTDIOC_FILEMODE, (void *)0), 0);
	KT_EXPECT_EQ(n.read(buf, 8), 8);
	KT_EXPECT_EQ(c.seen.reads, 1);

	/* Without OOB operations raw mode is refused at once, the position kept. */
	chip nor;
	KT_ASSERT_TRUE(nor.add());
	node m(nor.t, nor.mtd, O_RDONLY);
	KT_EXPECT_EQ(m.seek(100, 0), 100);
	KT_EXPECT_EQ(m.ioctl(MTDIOC_FILEMODE, (void *)3), -EOPNOTSUPP);
	KT_EXPECT_EQ(m.f->f_pos, 100);
}

KTEST(mtdchar, oob_layout_records)
{
	nand c;
	KT_ASSERT_TRUE(c.add());
	node n(c.t, c.mtd, O_RDONLY);
	KT_ASSERT_TRUE(n.ok());
	KT_EXPECT_EQ(n.ioctl(MTDIOC_GETECCLAYOUT, fresh_record()), -EOPNOTSUPP);
	KT_EXPECT_EQ(n.ioctl(MTDIOC_GETOOBSEL, fresh_record()), -EOPNOTSUPP);
	// Static, so entries not set below are zero; the empty oobfree[2] is what ends the list of
	// free areas.
	static nand_oob_layout layout;
	layout.eccbytes = 6;
	for (u32 i = 0; i < 6; i++)
		layout.eccpos[i] = 40 + i;
	layout.oobavail = 99; /* not what the record reports */
	layout.oobfree[0] = { 2, 38 };
	layout.oobfree[1] = { 46, 18 };
	layout.oobfree[3] = { 1, 1 }; /* after the end of the list */
	c.mtd.ecc_layout = &layout;

	KT_EXPECT_EQ(n.ioctl(MTDIOC_GETECCLAYOUT, fresh_record()), 0);
	// Points into the shared buffer, so after the next command the same words show that command's
	// record.
	const u32 *w = reinterpret_cast<const u32 *>(record);
	KT_EXPECT_EQ(w[0], 6u);
	KT_EXPECT_EQ(w[1], 40u);
	KT_EXPECT_EQ(w[6], 45u);
	KT_EXPECT_EQ(w[7], 0u);
	// 38 + 18 = 56, not the 99 stored in the layout.
	KT_EXPECT_EQ(w[65], 56u); /* the sum of the free lengths */
	KT_EXPECT_EQ(w[66], 2u);
	KT_EXPECT_EQ(w[67], 38u);
	KT_EXPECT_EQ(w[69], 18u);
	// Word 72 is where free entry 3 would start; it is zero because copying stopped at the empty
	// entry 2.
	KT_EXPECT_EQ(w[72], 0u);
	KT_EXPECT_EQ(record[328], 0xaau);

	KT_EXPECT_EQ(n.ioctl(MTDIOC_GETOOBSEL, fresh_record()), 0);
	KT_EXPECT_EQ(w[0], 2u);
	KT_EXPECT_EQ(w[1], 6u);
	KT_EXPECT_EQ(w[2], 2u);
	KT_EXPECT_EQ(w[5], 18u);
	KT_EXPECT_EQ(w[8], 1u); /* the first eight free entries, as they are */
	KT_EXPECT_EQ(w[18], 40u);
	KT_EXPECT_EQ(record[200], 0xaau);
	// This record has room for 32 ECC positions (words 18 to 49), so 33 do not fit.
	layout.eccbytes = 33;
	KT_EXPECT_EQ(n.ioctl(MTDIOC_GETOOBSEL, fresh_record()), -EINVAL);
}

KTEST(mtdchar, commands_check_user_ranges_first)
{
	chip c;
	KT_ASSERT_TRUE(c.add());
	node n(c.t, c.mtd, O_RDONLY);
	KT_ASSERT_TRUE(n.ok());
	void *bad = (void *)0x7ffffffc;
	// The limit is narrowed just for these three calls, and their results are kept and judged
	// after it is restored.
	set_addr_limit(USER_ADDR_LIMIT);
	long unknown_out = n.ioctl(0x40204dff, bad), info = n.ioctl(MTDIOC_GETINFO, bad),
	     filemode = n.ioctl(MTDIOC_FILEMODE, bad);
	set_addr_limit(KERNEL_ADDR_LIMIT);
	KT_EXPECT_EQ(unknown_out, -EFAULT);
	KT_EXPECT_EQ(info, -EFAULT);
	KT_EXPECT_EQ(filemode, -EINVAL); /* no direction: the argument is a value */
	// With a usable buffer the same command is merely unknown, so the -EFAULT above came from a
	// range check made before the command was looked up.
	KT_EXPECT_EQ(n.ioctl(0x40204dff, record), -ENOTTY);
	KT_EXPECT_EQ(n.ioctl(MTDIOC_BLKRRPART, nullptr), 0);
}

KTEST(mtdchar, partitions_added_and_removed_by_block_commands)
{
	chip c(0x100000, 0x10000);
	KT_ASSERT_TRUE(c.add());
	node n(c.t, c.mtd, O_RDONLY);
	KT_ASSERT_TRUE(n.ok());
	static blkpg_partition p;
	// Refers to p, so later changes to p or to the op field alter what the next command does.
	blkpg_ioctl_arg a = { BLKPG_ADD_PARTITION, 0, 0, &p };
	p.start = 0x20000;
	p.length = 0x20000;
	memset(p.devname, 'x', sizeof(p.devname)); /* a name may fill the field */
	KT_ASSERT_EQ(n.ioctl(MTDIOC_BLKPG, &a), 0);
	static const char longname[] = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
	static_assert(sizeof(longname) == 65);
	mtd_info *part = get_mtd_device_nm(longname);
	KT_ASSERT_TRUE(!IS_ERR(part));
	// The lookup took a reference, which would keep the partition busy. The pointer stays usable
	// until the partition is deleted below.
	put_mtd_device(part);
	KT_EXPECT_EQ(part->size, 0x20000ull);
	KT_EXPECT_EQ(n.ioctl(MTDIOC_BLKPG, &a), -EINVAL); /* overlaps */

	node on_part(c.t, *part, O_RDONLY);
	KT_ASSERT_TRUE(on_part.ok());
	KT_EXPECT_EQ(on_part.ioctl(MTDIOC_BLKPG, &a), -EINVAL); /* no partitions of partitions */
	a.op = BLKPG_DEL_PARTITION;
	p.pno = -1;
	KT_EXPECT_EQ(n.ioctl(MTDIOC_BLKPG, &a), -EINVAL);
	p.pno = part->index;
	KT_EXPECT_EQ(n.ioctl(MTDIOC_BLKPG, &a), -EBUSY); /* open */
	a.op = 3;
	KT_EXPECT_EQ(n.ioctl(MTDIOC_BLKPG, &a), -EINVAL);
	a.op = BLKPG_DEL_PARTITION;
	chardevt::close(on_part.f);
	// The file is already closed, and the error pointer keeps the destructor from closing it
	// again.
	on_part.f = ERR_PTR<file>(-EBADF);
	KT_EXPECT_EQ(n.ioctl(MTDIOC_BLKPG, &a), 0);
	KT_EXPECT_EQ(PTR_ERR(get_mtd_device_nm(longname)), -ENODEV);
}
