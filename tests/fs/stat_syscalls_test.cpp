/*
 * File status and readlink through the o32 entry, on a fresh "rootfs"
 * instance: both user records byte for byte as a mipsel C library reads
 * them, what the old record refuses, and how names and descriptors reach
 * the inode.
 */
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/stat.h>
#include "tests/fs/file_fixture.h"
#include "tests/fs/tree_fixture.h"

using namespace filet;

namespace {

// The o32 call numbers, which start at 4000; the 64 variants fill a different record layout from
// the plain ones.
enum : u32 {
	NR_OPEN = 4005, NR_MKNOD = 4014, NR_SYMLINK = 4083, NR_READLINK = 4085, NR_STAT = 4106, NR_LSTAT = 4107,
	NR_FSTAT = 4108, NR_STAT64 = 4213, NR_LSTAT64 = 4214, NR_FSTAT64 = 4215, NR_FSTATAT64 = 4293,
	NR_READLINKAT = 4298,
};
constexpr u32 FDCWD = (u32)AT_FDCWD;
/* Where the calls write their records: the window's high half, filled with 0xaa first. */
constexpr size_t OUT = 4096 + 64;

// Goes through memcpy because a byte array promises no word alignment.
void put32(u8 *b, size_t off, u32 v) { memcpy(b + off, &v, 4); }
// Reads a word of whatever record the last call left at OUT, so the offset has to suit that call's
// layout.
u32 get32(size_t off)
{
	u32 v;
	memcpy(&v, umem + OUT + off, 4);
	return v;
}

/* The character device c (major 3, minor 1), the file f and the link l -> f. */
void grow()
{
	// 0x301 is the device in the user encoding: major 3 in the second byte, minor 1 in the lowest.
	KT_ASSERT_EQ(call(NR_MKNOD, ustr("c"), S_IFCHR | 0644, 0x301), 0l);
	KT_ASSERT_EQ(call(NR_MKNOD, ustr("f"), S_IFREG | 0644, 0), 0l);
	KT_ASSERT_EQ(call(NR_SYMLINK, ustr("f"), ustr("l")), 0l);
	// The fill makes untouched bytes visible: a gap the kernel skipped would read 0xaa, not the
	// expected 0. 256 bytes cover the longer record of 144 and the guard byte after it.
	memset(umem + OUT, 0xaa, 256);
}

/* c's inode with every field set to a value of its own. */
inode *dress(treet::tree &t)
{
	// Changes the live inode in place, so later calls by name report these values. Distinct values
	// let a field stored at the wrong offset show up in the comparison.
	inode *i = t.at("c");
	i->i_ino = 0x12345678;
	i->i_mode = S_IFCHR | 04751;
	i->i_nlink = 3;
	i->i_uid = 0xffffffff; /* reported as the overflow id */
	i->i_gid = 77;
	i->i_rdev = MKDEV(3, 4);
	// The largest size the old record takes; one of 3 GiB is refused in the next test.
	i->i_size = 0x7fffffff;
	i->i_atime = { 0x11111111, 1 };
	i->i_mtime = { 0x22222222, 2 };
	i->i_ctime = { 0x33333333, 999999999 };
	// Shows up as a preferred block size of 1 << 12 = 4096.
	i->i_blkbits = 12;
	// Needs more than 32 bits: the old record keeps just the low word, 5, while stat64 gives 5 and
	// a high word of 1.
	i->i_blocks = 0x100000005ull;
	return i;
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_stat_syscalls, both_records_byte_for_byte)
{
	treet::tree t;
	files_up up;
	user u;
	grow();
	dress(t);
	u32 dev = t.sb->s_dev;
	// The old record refuses a device whose major or minor exceeds 255, so without this the stat
	// below could fail with -EOVERFLOW for a reason unrelated to the layout.
	KT_ASSERT_TRUE(old_valid_dev(dev));

	// Words not set here stay 0, so the comparison also demands that the kernel clears the
	// record's padding.
	u8 want[144] = {};
	put32(want, 0, old_encode_dev(dev));
	put32(want, 16, 0x12345678);
	put32(want, 20, S_IFCHR | 04751);
	put32(want, 24, 3);
	put32(want, 28, 65534);
	put32(want, 32, 77);
	put32(want, 36, 0x304);
	put32(want, 48, 0x7fffffff);
	put32(want, 56, 0x11111111);
	put32(want, 60, 1);
	put32(want, 64, 0x22222222);
	put32(want, 68, 2);
	put32(want, 72, 0x33333333);
	put32(want, 76, 999999999);
	put32(want, 80, 4096);
	put32(want, 84, 5); /* the low word of the blocks */
	KT_EXPECT_EQ(call(NR_STAT, ustr("c"), ua(OUT)), 0l);
	KT_EXPECT_MEMEQ(umem + OUT, want, sizeof(want));
	KT_EXPECT_EQ(umem[OUT + 144], 0xaa); /* nothing past the record */

	// The wider layout moves most fields: the mode goes from 20 to 24, the size from 48 to 56, and
	// the blocks take two words at 96 and 100.
	u8 want64[104] = {};
	put32(want64, 0, new_encode_dev(dev));
	put32(want64, 16, 0x12345678);
	put32(want64, 24, S_IFCHR | 04751);
	put32(want64, 28, 3);
	put32(want64, 32, 65534);
	put32(want64, 36, 77);
	put32(want64, 40, 0x304);
	put32(want64, 56, 0x7fffffff);
	put32(want64, 64, 0x11111111);
	put32(want64, 68, 1);
	put32(want64, 72, 0x22222222);
	put32(want64, 76, 2);
	put32(want64, 80, 0x33333333);
	put32(want64, 84, 999999999);
	put32(want64, 88, 4096);
	put32(want64, 96, 5);
	put32(want64, 100, 1);
	// Filled again, or bytes left by the old record could pass for ones stat64 wrote.
	memset(umem + OUT, 0xaa, 256);
	KT_EXPECT_EQ(call(NR_STAT64, ustr("c"), ua(OUT)), 0l);
	KT_EXPECT_MEMEQ(umem + OUT, want64, sizeof(want64));
	KT_EXPECT_EQ(umem[OUT + 104], 0xaa);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_stat_syscalls, what_the_old_record_refuses_and_stat64_reports)
{
	// The dev64 values follow the new encoding: the low 8 bits of the minor, the major from bit 8,
	// the rest of the minor from bit 20. Minor 256 of major 3 gives 0x300 | 0x100000 = 0x100300;
	// major 256 with minor 1 gives 0x10000 | 1 = 0x10001.
	const struct {
		const char *what;
		dev_t rdev;
		loff_t size;
		u32 sb_minor; /* 0: the instance's own device */
		long want;    /* of stat; stat64 always succeeds */
		u32 dev64;    /* stat64's device number of the node */
	} cases[] = {
		{ "a node of minor 255", MKDEV(3, 255), 0, 0, 0, 0x3ff },
		{ "a node of minor 256", MKDEV(3, 256), 0, 0, -EOVERFLOW, 0x100300 },
		{ "a node of major 256", MKDEV(256, 1), 0, 0, -EOVERFLOW, 0x10001 },
		{ "a node of a wide minor", MKDEV(0xfff, 0xfffff), 0, 0, -EOVERFLOW, 0xffffffff },
		{ "a size of 2 GiB less one", 0, 0x7fffffff, 0, 0, 0 },
		{ "a size of 3 GiB", 0, 0xc0000000ll, 0, -EOVERFLOW, 0 },
		{ "an instance on minor 256", 0, 0, 256, -EOVERFLOW, 0 },
	};
	for (const auto &c : cases) {
		treet::tree t;
		files_up up;
		user u;
		grow();
		inode *i = t.at("c");
		i->i_rdev = c.rdev;
		i->i_size = c.size;
		// Put back at the end of the round, so that the tree is torn down under the device number
		// it was set up with.
		dev_t saved = t.sb->s_dev;
		if (c.sb_minor)
			t.sb->s_dev = MKDEV(0, c.sb_minor);
		// The order matters: stat64 writes over the same place afterwards, so the get32 checks
		// below read its record even when stat succeeded.
		long got = call(NR_STAT, ustr("c"), ua(OUT));
		long got64 = call(NR_STAT64, ustr("c"), ua(OUT));
		if (got != c.want || got64 || get32(40) != c.dev64)
			printk(KERN_ERR "case: %s\n", c.what);
		KT_EXPECT_EQ(got, c.want);
		KT_EXPECT_EQ(got64, 0l);
		KT_EXPECT_EQ(get32(40), c.dev64);
		// The size is 64 bits wide here, low word first: 3 GiB reads as 0xc0000000 at 56 and 0 at
		// 60.
		KT_EXPECT_EQ(get32(56) | (u64)get32(60) << 32, (u64)c.size);
		KT_EXPECT_EQ(get32(0), new_encode_dev(t.sb->s_dev));
		t.sb->s_dev = saved;
	}
}

KTEST_AT(KT_STAGE_CMDLINE, fs_stat_syscalls, names_descriptors_and_links)
{
	treet::tree t;
	files_up up;
	user u;
	grow();
	// The 0 asks for the link's own inode; the checks below tell it from f's by number.
	inode *f = t.at("f"), *l = t.at("l", 0);
	// The inode number is at 16 in both records, but the mode is not: mode64 is valid only after a
	// stat64-style call, as offset 24 of the old record holds the link count.
	auto ino = [] { return get32(16); };
	auto mode64 = [] { return get32(24); };

	/* Following the last link or not. */
	KT_EXPECT_EQ(call(NR_STAT, ustr("l"), ua(OUT)), 0l);
	KT_EXPECT_EQ(ino(), (u32)f->i_ino);
	KT_EXPECT_EQ(call(NR_LSTAT, ustr("l"), ua(OUT)), 0l);
	KT_EXPECT_EQ(ino(), (u32)l->i_ino);
	KT_EXPECT_EQ(get32(20), S_IFLNK | 0777);
	KT_EXPECT_EQ(get32(48), 1u); /* the text's length */
	KT_EXPECT_EQ(call(NR_LSTAT64, ustr("l"), ua(OUT)), 0l);
	KT_EXPECT_EQ(mode64(), S_IFLNK | 0777);
	KT_EXPECT_EQ(call(NR_FSTATAT64, FDCWD, ustr("l"), ua(OUT), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT), 0l);
	KT_EXPECT_EQ(mode64(), S_IFLNK | 0777);
	KT_EXPECT_EQ(call(NR_FSTATAT64, FDCWD, ustr("l"), ua(OUT), 0), 0l);
	KT_EXPECT_EQ(mode64(), S_IFREG | 0644);

	/* A descriptor opened path-only, of the link itself, serves fstat and an empty name. */
	long fd = call(NR_OPEN, ustr("l"), O_PATH | O_NOFOLLOW, 0);
	KT_ASSERT_TRUE(fd >= 0);
	KT_EXPECT_EQ(call(NR_FSTAT, (u32)fd, ua(OUT)), 0l);
	KT_EXPECT_EQ(ino(), (u32)l->i_ino);
	KT_EXPECT_EQ(call(NR_FSTAT64, (u32)fd, ua(OUT)), 0l);
	KT_EXPECT_EQ(mode64(), S_IFLNK | 0777);
	KT_EXPECT_EQ(call(NR_FSTATAT64, (u32)fd, ustr(""), ua(OUT), AT_EMPTY_PATH), 0l);
	KT_EXPECT_EQ(mode64(), S_IFLNK | 0777);
	memset(umem + OUT, 0xaa, 256);
	KT_EXPECT_EQ(call(NR_READLINKAT, (u32)fd, ustr(""), ua(OUT), 64), 1l);
	KT_EXPECT_EQ(umem[OUT], 'f');
	KT_EXPECT_EQ(umem[OUT + 1], 0xaa); /* no NUL */
	// An empty name on a descriptor that is no link gives -ENOENT, whereas readlink of the same
	// file by name gives -EINVAL in the table below.
	long ffd = call(NR_OPEN, ustr("f"), O_RDONLY, 0);
	KT_ASSERT_TRUE(ffd >= 0);
	KT_EXPECT_EQ(call(NR_READLINKAT, (u32)ffd, ustr(""), ua(OUT), 64), -ENOENT);

	// The calls run in order while the array is initialised, and the loop only compares the
	// results. In the size 0 case the name pointer is bad too, so -EINVAL instead of -EFAULT
	// proves that the size is checked before the name is read.
	const struct {
		const char *what;
		long got, want;
	} errors[] = {
		{ "fstat of no descriptor", call(NR_FSTAT, 9, ua(OUT)), -EBADF },
		{ "fstat64 of no descriptor", call(NR_FSTAT64, 9, ua(OUT)), -EBADF },
		{ "stat of nothing", call(NR_STAT, ustr("nope"), ua(OUT)), -ENOENT },
		{ "stat into an unwritable record", call(NR_STAT, ustr("f"), 0x100), -EFAULT },
		{ "stat64 into an unwritable record", call(NR_STAT64, ustr("f"), 0x100), -EFAULT },
		{ "fstatat64 with an unknown flag", call(NR_FSTATAT64, FDCWD, ustr("f"), ua(OUT), 0x200), -EINVAL },
		{ "fstatat64 of an empty name without the flag", call(NR_FSTATAT64, (u32)fd, ustr(""), ua(OUT), 0), -ENOENT },
		{ "readlink of a regular file", call(NR_READLINK, ustr("f"), ua(OUT), 64), -EINVAL },
		{ "readlink of size 0 looks nothing up", call(NR_READLINK, 0x100, ua(OUT), 0), -EINVAL },
		{ "readlink of a negative size", call(NR_READLINK, ustr("l"), ua(OUT), (u32)-1), -EINVAL },
		{ "readlink into an unwritable buffer", call(NR_READLINK, ustr("l"), 0x100, 64), -EFAULT },
	};
	for (const auto &e : errors) {
		if (e.got != e.want)
			printk(KERN_ERR "case: %s\n", e.what);
		KT_EXPECT_EQ(e.got, e.want);
	}
}

KTEST(fs_stat, allocated_bytes_carry_into_units)
{
	inode i = {};
	// Units are 512 bytes: 300 + 300 = 600 is one unit and 88 bytes over, and i_bytes stays below
	// 512.
	inode_add_bytes(&i, 300);
	inode_add_bytes(&i, 300);
	KT_EXPECT_EQ(i.i_blocks, 1ull);
	KT_EXPECT_EQ(i.i_bytes, 88);
	KT_EXPECT_EQ(inode_get_bytes(&i), 600ll);
	inode_sub_bytes(&i, 100); /* borrows a unit */
	KT_EXPECT_EQ(i.i_blocks, 0ull);
	KT_EXPECT_EQ(i.i_bytes, 500);
	// A count beyond 32 bits: 0x300000201 / 512 = 0x1800001, remainder 1. Taking 2 away then
	// borrows again and leaves 511.
	inode_set_bytes(&i, 0x300000201ll);
	KT_EXPECT_EQ(i.i_blocks, 0x1800001ull);
	KT_EXPECT_EQ(i.i_bytes, 1);
	inode_sub_bytes(&i, 2);
	KT_EXPECT_EQ(i.i_blocks, 0x1800000ull);
	KT_EXPECT_EQ(i.i_bytes, 511);
}
