/*
 * The direct-I/O engine between a process's pages and a file whose
 * blocks a table maps onto the RAM disk: alignment to file and logical
 * blocks, holes read as zeros and ending writes, the end of the file.
 */
#include <qarno/aio.h>
#include <qarno/buffer_head.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "tests/fs/bh_disk.h"
#include "tests/mm/user_process.h"

using bhdisk::bfile;
using bhdisk::dev;
using bhdisk::HOLE;
using bhdisk::pattern;

namespace {

constexpr unsigned BS = 1024;

ssize_t dio(int rw, bfile &f, block_device *bdev, unsigned long uaddr, size_t len, loff_t off, int flags = 0)
{
	kiocb k;
	init_sync_kiocb(&k, nullptr);
	iovec iov = { reinterpret_cast<void *>(uaddr), len };
	return __blockdev_direct_IO(rw, &k, &f.ino, bdev, &iov, off, 1, bhdisk::get_block, nullptr, nullptr, flags);
}

/* Whether the user bytes at uaddr are the disk's pattern from byte dev_off on. */
bool user_holds_pattern(unsigned long uaddr, u64 dev_off, size_t len)
{
	static unsigned char got[8192];
	if (len > sizeof(got) || user_read_block(got, reinterpret_cast<const void *>(uaddr), len))
		return false;
	for (size_t k = 0; k < len; k++)
		if (got[k] != pattern(dev_off + k))
			return false;
	return true;
}

bool user_zero(unsigned long uaddr, size_t len)
{
	for (size_t k = 0; k < len; k++) {
		unsigned char c;
		if (user_read_value(c, reinterpret_cast<const unsigned char *>(uaddr + k)) || c)
			return false;
	}
	return true;
}

} // namespace

KTEST(fs_direct_io, alignment_to_file_and_logical_blocks)
{
	upt::proc p;
	dev disk(64, BS);
	bfile f(disk, BS, 8 * BS);
	for (long i = 0; i < 8; i++)
		f.map[i] = 8 + i;
	const unsigned long U = upt::UBASE;
	static const struct {
		const char *what;
		loff_t off;
		unsigned long buf;
		size_t len;
		bool with_bdev;
		ssize_t want;
		u64 dev_off; /* where the bytes read come from */
	} cases[] = {
		{ "file blocks", 1024, U, 2048, true, 2048, 9 * BS },
		{ "three pages from inside one", 0, U + 512, 8 * BS, true, 8 * BS, 8 * BS },
		{ "a logical block into a file block", 512, U + 512, 1024, true, 1024, 8 * BS + 512 },
		{ "offset below a logical block", 256, U, 512, true, -EINVAL, 0 },
		{ "buffer below a logical block", 0, U + 256, 512, true, -EINVAL, 0 },
		{ "length below a logical block", 0, U, 768, true, -EINVAL, 0 },
		{ "sub-file-block offset without a device", 512, U, 1024, false, -EINVAL, 0 },
		{ "nothing", 0, U, 0, true, 0, 0 },
	};
	for (const auto &c : cases) {
		f.calls = 0;
		ssize_t got = dio(READ, f, c.with_bdev ? disk.bdev() : nullptr, c.buf, c.len, c.off);
		KT_EXPECT_EQ(got, c.want);
		if (got > 0)
			KT_EXPECT_TRUE(user_holds_pattern(c.buf, c.dev_off, c.len));
		else
			KT_EXPECT_EQ(f.calls, 0);
		if (got != c.want)
			printk("case: %s\n", c.what);
	}
	KT_EXPECT_EQ(f.ino.i_dio_count, 0);
}

KTEST(fs_direct_io, holes_and_the_end_of_the_file)
{
	upt::proc p;
	dev disk(64, BS);
	const unsigned long U = upt::UBASE;
	{
		/* A hole between two blocks reads as zeros, even over bytes the buffer held. */
		bfile f(disk, BS, 3 * BS);
		f.map[0] = 5;
		f.map[2] = 6;
		static unsigned char ones[3 * BS];
		memset(ones, 0xff, sizeof(ones));
		user_write_block(reinterpret_cast<void *>(U), ones, sizeof(ones));
		KT_EXPECT_EQ(dio(READ, f, disk.bdev(), U, 3 * BS, 0), ssize_t(3 * BS));
		KT_EXPECT_TRUE(user_holds_pattern(U, 5 * BS, BS));
		KT_EXPECT_TRUE(user_zero(U + BS, BS));
		KT_EXPECT_TRUE(user_holds_pattern(U + 2 * BS, 6 * BS, BS));
	}
	{
		/* A read across the end stops there: the count is cut to the size. */
		bfile f(disk, BS, 2500);
		for (long i = 0; i < 3; i++)
			f.map[i] = 10 + i;
		KT_EXPECT_EQ(dio(READ, f, disk.bdev(), U, 4 * BS, 0), ssize_t(2500));
		KT_EXPECT_TRUE(user_holds_pattern(U, 10 * BS, 2500));
	}
	{
		/* A write stops at a hole with the bytes before it written; the caller goes on buffered. */
		bfile f(disk, BS, 4 * BS);
		f.map[0] = 20;
		static unsigned char data[2 * BS];
		for (unsigned k = 0; k < sizeof(data); k++)
			data[k] = (unsigned char)(k * 13 + 5);
		user_write_block(reinterpret_cast<void *>(U), data, sizeof(data));
		KT_EXPECT_EQ(dio(WRITE, f, disk.bdev(), U, 2 * BS, 0, DIO_SKIP_HOLES), ssize_t(BS));
		KT_EXPECT_MEMEQ(disk.bytes(20 * BS), data, BS);
		KT_EXPECT_EQ(f.ino.i_dio_count, 0);
	}
}

/*
 * Writes into fresh blocks: with flag 0x2 only a block past the size may
 * be created; a file block written in part at logical-block granularity
 * gets zeros around the data, not the disk's old bytes.
 */
KTEST(fs_direct_io, writes_that_allocate)
{
	upt::proc p;
	const unsigned long U = upt::UBASE;
	static unsigned char data[BS];
	for (unsigned k = 0; k < sizeof(data); k++)
		data[k] = (unsigned char)(k * 29 + 3);
	user_write_block(reinterpret_cast<void *>(U), data, sizeof(data));
	{
		dev disk(64, BS);
		static const struct {
			const char *what;
			loff_t size, off;
			ssize_t want;
			int create_calls;
		} cases[] = {
			{ "an empty file", 0, 0, BS, 1 },
			{ "past the size", BS, BS, BS, 1 },
			{ "a hole inside the size", 2 * BS, 0, 0, 0 },
		};
		for (const auto &c : cases) {
			bfile f(disk, BS, c.size);
			f.next_free = 30;
			KT_EXPECT_EQ(dio(WRITE, f, disk.bdev(), U, BS, c.off, DIO_SKIP_HOLES), c.want);
			KT_EXPECT_EQ(f.create_calls, c.create_calls);
			if (c.want > 0)
				KT_EXPECT_MEMEQ(disk.bytes(30 * BS), data, BS);
			if (f.create_calls != c.create_calls)
				printk("case: %s\n", c.what);
		}
	}
	{
		/* 512 bytes at 512 into a new 4096-byte block over 512-byte logical blocks. */
		dev disk(64, BS);
		bfile f(disk, 4096, 0);
		f.next_free = 2;
		KT_EXPECT_EQ(dio(WRITE, f, disk.bdev(), U, 512, 512), ssize_t(512));
		KT_EXPECT_TRUE(bhdisk::all_bytes(disk.bytes(8192), 0, 512));
		KT_EXPECT_MEMEQ(disk.bytes(8192 + 512), data, 512);
		KT_EXPECT_TRUE(bhdisk::all_bytes(disk.bytes(8192 + 1024), 0, 4096 - 1024));
		KT_EXPECT_EQ(f.ino.i_dio_count, 0);
	}
}

/*
 * Errors end the request with the error, not a count. A write whose user
 * pages give out while mapped blocks remain fills those blocks with zeros
 * rather than leaving the disk's old bytes under a mapping.
 */
KTEST(fs_direct_io, mapping_and_pinning_errors)
{
	upt::proc p;
	dev disk(64, BS);
	static unsigned char data[4 * BS];
	for (unsigned k = 0; k < sizeof(data); k++)
		data[k] = (unsigned char)(k * 11 + 7);
	{
		bfile f(disk, BS, 4 * BS);
		f.map[0] = 5;
		f.map[1] = -EIO;
		KT_EXPECT_EQ(dio(READ, f, disk.bdev(), upt::UBASE, 4 * BS, 0), ssize_t(-EIO));
		KT_EXPECT_EQ(f.calls, 2);
		KT_EXPECT_EQ(f.ino.i_dio_count, 0);
	}
	{
		/* The buffer's second page lies past the end of the process's memory. */
		const unsigned long last = upt::UEND - 4096;
		user_write_block(reinterpret_cast<void *>(last), data, sizeof(data));
		bfile f(disk, BS, 8 * BS);
		f.runs = true;
		for (long i = 0; i < 8; i++)
			f.map[i] = 20 + i;
		KT_EXPECT_EQ(dio(WRITE, f, disk.bdev(), last, 8 * BS, 0), ssize_t(-EFAULT));
		KT_EXPECT_EQ(f.calls, 1);
		KT_EXPECT_MEMEQ(disk.bytes(20 * BS), data, 4 * BS);
		KT_EXPECT_TRUE(bhdisk::all_bytes(disk.bytes(24 * BS), 0, 4 * BS));
		KT_EXPECT_EQ(f.ino.i_dio_count, 0);
	}
}
