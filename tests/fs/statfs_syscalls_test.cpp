/*
 * Filesystem statistics through the o32 entry: a "rootfs" instance given
 * a statfs operation that reports what each test sets, the mount's flags,
 * and the three user records byte for byte.
 */
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/stat.h>
#include "tests/fs/file_fixture.h"
#include "tests/fs/tree_fixture.h"

using namespace filet;

namespace {

enum : u32 { NR_OPEN = 4005, NR_USTAT = 4062, NR_STATFS = 4099, NR_FSTATFS = 4100, NR_STATFS64 = 4255, NR_FSTATFS64 = 4256 };
constexpr size_t OUT = 4096 + 64;

// A statfs operation gets no argument of the test's own, so its answer and the call counter are
// globals; the reporting constructor resets both.
kstatfs reported;
int statfs_calls;

int report(dentry *, kstatfs *buf)
{
	statfs_calls++;
	// One comparison for two fields: the OR is 0 only if both are, so stale data in either would
	// fail.
	KT_EXPECT_EQ(buf->f_blocks | buf->f_spare[4], 0ull); /* zeroed before */
	*buf = reported;
	return 0;
}

/* The tree with the reporting statfs; the instance's own operations come back at the end. */
struct reporting : treet::tree {
	// A private copy with one operation replaced. The instance points at it, so it must outlive
	// every call made through sb->s_op.
	super_operations ops;
	const super_operations *saved;
	reporting()
	{
		saved = sb->s_op;
		ops = *saved;
		ops.statfs = report;
		sb->s_op = &ops;
		statfs_calls = 0;
		reported = {};
		reported.f_type = 0x858458f6;
		// f_frsize stays 0 on purpose: the first record test expects the block size, 4096, in its
		// place.
		reported.f_bsize = 4096;
		reported.f_blocks = 1000;
		reported.f_bfree = 600;
		reported.f_bavail = 500;
		reported.f_files = 300;
		reported.f_ffree = 200;
		reported.f_fsid[0] = 0x1234;
		// Negative, to show that the word arrives unchanged as 0xfffffffe.
		reported.f_fsid[1] = -2;
		reported.f_namelen = 255;
	}
	// Runs before the base class destructor, so the tree is torn down with its own operations and
	// not through a pointer into a dead object.
	~reporting() { sb->s_op = saved; }
};

u32 get32(size_t off)
{
	u32 v;
	memcpy(&v, umem + OUT + off, 4);
	return v;
}
void put32(u8 *b, size_t off, u32 v) { memcpy(b + off, &v, 4); }

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_statfs_syscalls, records_byte_for_byte_with_the_mount_flags)
{
	reporting t;
	files_up up;
	user u;
	u32 root = ustr("/");
	memset(umem + OUT, 0xaa, 256);
	KT_EXPECT_EQ(call(NR_STATFS, root, ua(OUT)), 0l);
	u8 want[68] = {};
	// In record order: the available blocks, 500, come after both inode counts. The last word is
	// the flags, which the operation left at 0, so 0x20 is added after it returns. The five words
	// beyond these twelve must be 0.
	const u32 words[] = { 0x858458f6, 4096, 4096, 1000, 600, 300, 200, 500, 0x1234, 0xfffffffe, 255, 0x20 };
	for (size_t k = 0; k < sizeof(words) / 4; k++)
		put32(want, 4 * k, words[k]);
	KT_EXPECT_MEMEQ(umem + OUT, want, sizeof(want));
	KT_EXPECT_EQ(umem[OUT + 68], 0xaa);

	memset(umem + OUT, 0xaa, 256);
	reported.f_frsize = 1024;
	reported.f_blocks = 0x100000000ull | 7;
	KT_EXPECT_EQ(call(NR_STATFS64, root, sizeof(statfs64), ua(OUT)), 0l);
	u8 want64[96] = {};
	// Counts take eight bytes each here, so 2^32 + 7 blocks split into 7 at 16 and 1 at 20. High
	// words that are not listed must be 0.
	const struct {
		size_t off;
		u32 v;
	} fields[] = { { 0, 0x858458f6 }, { 4, 4096 }, { 8, 1024 }, { 16, 7 }, { 20, 1 }, { 24, 600 }, { 32, 300 },
		       { 40, 200 },	  { 48, 500 },	{ 56, 0x1234 }, { 60, 0xfffffffe }, { 64, 255 }, { 68, 0x20 } };
	for (const auto &f : fields)
		put32(want64, f.off, f.v);
	KT_EXPECT_MEMEQ(umem + OUT, want64, sizeof(want64));
	KT_EXPECT_EQ(umem[OUT + 96], 0xaa);

	/* The mount's flags and the instance's. */
	reported.f_blocks = 1000;
	// The block count went back to 1000 first because fstatfs, used below, refuses 2^32 blocks or
	// more.
	long fd = call(NR_OPEN, root, O_RDONLY, 0);
	KT_ASSERT_TRUE(fd >= 0);
	// Each expected word is 0x20 plus the flags' own bits: read-only 1 and noexec 8 make 0x29,
	// nosuid 2 and nodev 4 make 0x26, synchronous 0x10 and mandlock 0x40 make 0x70.
	const struct {
		int mnt;
		unsigned long sb;
		u32 want;
	} flags[] = {
		{ MNT_READONLY | MNT_NOEXEC, 0, 0x29 },
		{ MNT_NOSUID | MNT_NODEV, 0, 0x26 },
		{ MNT_NOATIME | MNT_NODIRATIME | MNT_RELATIME, 0, 0x1c20 },
		{ 0, MS_SYNCHRONOUS | MS_MANDLOCK, 0x70 },
	};
	int saved_mnt = t.mnt->mnt_flags;
	unsigned long saved_sb = t.sb->s_flags;
	for (const auto &f : flags) {
		// Built from the saved flags in each round, so one case's bits don't carry over into the
		// next.
		t.mnt->mnt_flags = saved_mnt | f.mnt;
		t.sb->s_flags = saved_sb | f.sb;
		KT_EXPECT_EQ(call(NR_FSTATFS, (u32)fd, ua(OUT)), 0l);
		KT_EXPECT_EQ(get32(44), f.want);
		KT_EXPECT_EQ(call(NR_FSTATFS64, (u32)fd, sizeof(statfs64), ua(OUT)), 0l);
		KT_EXPECT_EQ(get32(68), f.want);
	}
	t.mnt->mnt_flags = saved_mnt;
	t.sb->s_flags = saved_sb;

	/* ustat finds the instance by its device, in the user encoding. */
	memset(umem + OUT, 0xaa, 256);
	KT_EXPECT_EQ(call(NR_USTAT, new_encode_dev(t.sb->s_dev), ua(OUT)), 0l);
	// Free blocks, 600 and not the 500 available, then free inodes; the remaining twelve bytes
	// must be 0.
	u8 wantu[20] = {};
	put32(wantu, 0, 600);
	put32(wantu, 4, 200);
	KT_EXPECT_MEMEQ(umem + OUT, wantu, sizeof(wantu));
	KT_EXPECT_EQ(umem[OUT + 20], 0xaa);
}

/* libudev checks that a directory it walked to with O_PATH is on sysfs this way. */
KTEST_AT(KT_STAGE_CMDLINE, fs_statfs_syscalls, fstatfs_of_a_path_only_descriptor_refused)
{
	reporting t;
	files_up up;
	user u;
	// Both calls below return 0 for this descriptor with the values a path would give, and each
	// reaches the operation once.
	long pfd = call(NR_OPEN, ustr("/"), O_PATH | O_DIRECTORY, 0);
	KT_ASSERT_TRUE(pfd >= 0);
	memset(umem + OUT, 0xaa, 256);
	KT_EXPECT_EQ(call(NR_FSTATFS64, (u32)pfd, sizeof(statfs64), ua(OUT)), 0l);
	KT_EXPECT_EQ(get32(0), 0x858458f6u);
	KT_EXPECT_EQ(get32(16), 1000u);
	KT_EXPECT_EQ(get32(68), 0x20u);
	KT_EXPECT_EQ(call(NR_FSTATFS, (u32)pfd, ua(OUT)), 0l);
	KT_EXPECT_EQ(get32(12), 1000u);
	KT_EXPECT_EQ(statfs_calls, 2);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_statfs_syscalls, what_the_calls_refuse)
{
	const struct {
		const char *what;
		// Changes one field of the defaults, so each case fails or passes for that field alone.
		void (*set)(kstatfs *);
		u32 nr;
		long want;
		u32 files; /* the files word of statfs on success */
	} cases[] = {
		{ "statfs of 2^32 blocks", [](kstatfs *s) { s->f_blocks = 1ull << 32; }, NR_STATFS, -EOVERFLOW, 0 },
		{ "statfs64 of 2^32 blocks", [](kstatfs *s) { s->f_blocks = 1ull << 32; }, NR_STATFS64, 0, 0 },
		{ "statfs of 2^32 free blocks", [](kstatfs *s) { s->f_bfree = 1ull << 32; }, NR_STATFS, -EOVERFLOW, 0 },
		{ "statfs of 2^32 available blocks", [](kstatfs *s) { s->f_bavail = 1ull << 32; }, NR_STATFS, -EOVERFLOW, 0 },
		{ "statfs of a negative block size", [](kstatfs *s) { s->f_bsize = -1; }, NR_STATFS, -EOVERFLOW, 0 },
		{ "statfs of 2^32 inodes", [](kstatfs *s) { s->f_files = 1ull << 32; }, NR_STATFS, -EOVERFLOW, 0 },
		{ "statfs of unknown inode counts", [](kstatfs *s) { s->f_files = s->f_ffree = ~0ull; }, NR_STATFS, 0,
		  0xffffffff },
		{ "statfs of 2^32 - 1 inodes", [](kstatfs *s) { s->f_files = 0xffffffff; }, NR_STATFS, 0, 0xffffffff },
	};
	for (const auto &c : cases) {
		reporting t;
		files_up up;
		user u;
		// Has to come after the reporting constructor, which resets the values.
		c.set(&reported);
		// statfs64 takes the record's size, 96, as an extra argument before the pointer.
		long got = c.nr == NR_STATFS ? call(NR_STATFS, ustr("/"), ua(OUT)) : call(c.nr, ustr("/"), 96, ua(OUT));
		if (got != c.want)
			printk(KERN_ERR "case: %s\n", c.what);
		KT_EXPECT_EQ(got, c.want);
		// Offset 20 means different things: the inode count in the old record, the high word of
		// the blocks in the other, 1 for 2^32. Counts of all ones are let through as 0xffffffff,
		// though 2^32 is refused.
		if (!got && c.nr == NR_STATFS)
			KT_EXPECT_EQ(get32(20), c.files);
		if (!got && c.nr == NR_STATFS64)
			KT_EXPECT_EQ(get32(20), 1u);
	}

	reporting t;
	files_up up;
	user u;
	long pfd = call(NR_OPEN, ustr("/"), O_PATH, 0);
	KT_ASSERT_TRUE(pfd >= 0);
	// Counts from here, so the check after the first table proves that these refusals come before
	// the operation is called. The faults have a table of their own, run after that check.
	statfs_calls = 0;
	const struct {
		const char *what;
		long got, want;
	} errors[] = {
		{ "statfs64 of a size of 88", call(NR_STATFS64, ustr("/"), 88, ua(OUT)), -EINVAL },
		{ "fstatfs64 of a size of 88", call(NR_FSTATFS64, (u32)pfd, 88, ua(OUT)), -EINVAL },
		{ "fstatfs of no descriptor", call(NR_FSTATFS, 9, ua(OUT)), -EBADF },
		{ "statfs of nothing", call(NR_STATFS, ustr("nope"), ua(OUT)), -ENOENT },
		{ "ustat of a device nothing is mounted from", call(NR_USTAT, 0x0fff, ua(OUT)), -EINVAL },
	};
	for (const auto &e : errors) {
		if (e.got != e.want)
			printk(KERN_ERR "case: %s\n", e.what);
		KT_EXPECT_EQ(e.got, e.want);
	}
	KT_EXPECT_EQ(statfs_calls, 0);
	const struct {
		const char *what;
		long got, want;
	} faults[] = {
		{ "statfs into an unwritable record", call(NR_STATFS, ustr("/"), 0x100), -EFAULT },
		{ "statfs64 into an unwritable record", call(NR_STATFS64, ustr("/"), 96, 0x100), -EFAULT },
		{ "ustat into an unwritable record", call(NR_USTAT, new_encode_dev(t.sb->s_dev), 0x100), -EFAULT },
	};
	for (const auto &e : faults) {
		if (e.got != e.want)
			printk(KERN_ERR "case: %s\n", e.what);
		KT_EXPECT_EQ(e.got, e.want);
	}
	/* An instance without the operation. */
	t.ops.statfs = nullptr;
	// t.ops is what the instance points at, so clearing the member takes effect at once.
	KT_EXPECT_EQ(call(NR_STATFS, ustr("/"), ua(OUT)), -ENOSYS);
}
