/*
 * The MTD mount helper through mount(2) of a small filesystem type whose
 * mount is mount_mtd: which device each form of name reaches, the errors
 * and notices of the others, and the device reference a super block holds.
 */
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/libfs.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/super.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include "tests/drivers/mtd/ram_mtd.h"
#include "tests/ktest/log_text.h"

namespace {

// Shared by all tests in the file: fill adds to it on entry, so a fill that then fails still
// counts, and setup sets it back to 0.
int fills;
int fill_error;
// The device of the last super block handed to fill, or null when do_mount did not get as far as
// fill.
mtd_info *filled_for;

int fill(super_block *sb, void *, int)
{
	fills++;
	filled_for = sb->s_mtd;
	// Leaves before a root inode exists, so s_root is not set on this path.
	if (fill_error)
		return fill_error;
	inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_ino = 1;
	root->i_mode = S_IFDIR | 0755;
	root->i_op = &simple_dir_inode_operations;
	root->i_fop = &simple_dir_operations;
	set_nlink(root, 2);
	sb->s_root = d_make_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

dentry *mount(fs_type *type, int flags, const char *dev_name, void *data)
{
	return mount_mtd(type, flags, dev_name, data, fill);
}

fs_type mtdtest_fs = { .name = "mtdtestfs", .mount = mount, .kill_sb = kill_mtd_super };

/* Two registered devices, the test type, mount points, and block nodes of mtd b and of another major. */
struct setup {
	ramtd::dev a{0x10000, 0x1000, "mtdsuper-a"};
	ramtd::dev b{0x10000, 0x1000, "mtdsuper-b"};
	bool ok;
	setup()
	{
		// The chain stops at the first step that fails, and ok is then false, so each test asserts
		// it before mounting.
		ok = add_mtd_device(&a.mtd) == 0 && add_mtd_device(&b.mtd) == 0 &&
		     register_filesystem(&mtdtest_fs) == 0 && sys_mkdir("/m1", 0755) == 0 && sys_mkdir("/m2", 0755) == 0 &&
		     sys_mknod("/blk-b", int(S_IFBLK | 0600), new_encode_dev(MKDEV(31, b.mtd.index))) == 0 &&
		     sys_mknod("/blk-other", int(S_IFBLK | 0600), new_encode_dev(MKDEV(240, 0))) == 0;
		// The globals outlive a test: one that ends with fill_error at -EIO would otherwise make
		// the next test's mounts fail.
		fills = fill_error = 0;
	}
	// Runs before the members are destroyed, so the nodes and the filesystem type go first, then
	// b, then a.
	~setup()
	{
		sys_unlink("/blk-b");
		sys_unlink("/blk-other");
		sys_rmdir("/m1");
		sys_rmdir("/m2");
		unregister_filesystem(&mtdtest_fs);
	}
};

long do_mount(const char *name, unsigned long flags = 0, const char *dir = "/m1")
{
	// Without this, a mount that never calls fill would still show the device of the previous one.
	filled_for = nullptr;
	return sys_mount(name, dir, "mtdtestfs", flags, nullptr);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, mtdsuper, name_forms)
{
	setup s;
	KT_ASSERT_TRUE(s.ok);
	char by_nr[16], by_hex[16];
	// The same index in both bases: 10 would give "mtd10" and "mtd0xa".
	snprintf(by_nr, sizeof(by_nr), "mtd%d", s.b.mtd.index);
	snprintf(by_hex, sizeof(by_hex), "mtd0x%x", s.b.mtd.index);
	const struct {
		const char *name;
		mtd_info *mtd;
	} cases[] = {
		{ "mtd:mtdsuper-a", &s.a.mtd },
		{ "mtd:mtdsuper-b", &s.b.mtd },
		{ by_nr, &s.b.mtd },
		{ by_hex, &s.b.mtd },
		{ "/blk-b", &s.b.mtd },
	};
	// Each round unmounts again, so the next one starts from a use count of 0 and needs a new fill
	// to set filled_for.
	for (const auto &c : cases) {
		KT_EXPECT_EQ(do_mount(c.name), 0l);
		KT_EXPECT_TRUE(filled_for == c.mtd);
		KT_EXPECT_EQ(c.mtd->use_count, 1);
		KT_EXPECT_EQ(sys_umount("/m1", 0), 0l);
		KT_EXPECT_EQ(c.mtd->use_count, 0);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, mtdsuper, names_that_reach_no_device)
{
	setup s;
	KT_ASSERT_TRUE(s.ok);
	// The long numbers sit at integer limits: 4294967296 is 2^32 and would be 0 if cut to 32 bits,
	// 0x80000000 is negative as a 32-bit int, and 18446744073709551616 is 2^64, one past the
	// largest u64.
	const struct {
		const char *name;
		unsigned long flags;
		long error;
		const char *notice; /* null: none of the two notices */
	} cases[] = {
		{ "mtd:nosuch", 0, -ENOENT, "MTD: MTD device with name \"nosuch\" not found.\n" },
		{ "mtd99", 0, -ENODEV, nullptr },
		{ "mtd4294967296", 0, -ENODEV, nullptr },
		{ "mtd0x80000000", 0, -ENODEV, nullptr },
		{ "mtd18446744073709551616", 0, -ENODEV, nullptr },
		{ "mtd2a", 0, -ENOENT, nullptr },
		{ "/blk-other", 0, -EINVAL, "MTD: Attempt to mount non-MTD device \"/blk-other\"\n" },
		{ "/blk-other", MS_SILENT, -EINVAL, nullptr },
		{ "/m2", 0, -ENOTBLK, nullptr },
	};
	for (const auto &c : cases) {
		// Taken anew for each case, since the silent "/blk-other" mount follows one that logs a
		// notice.
		u64 mark = ring_mark();
		KT_EXPECT_EQ(do_mount(c.name, c.flags), c.error);
		if (c.notice)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.notice));
		else
			KT_EXPECT_FALSE(ring_logged_since(mark, "MTD: "));
	}
	KT_EXPECT_EQ(fills, 0);
	// Calls the helper directly, so the null name reaches it without passing through sys_mount.
	KT_EXPECT_TRUE(IS_ERR(mount_mtd(&mtdtest_fs, 0, nullptr, nullptr, fill)));
}

KTEST_AT(KT_STAGE_MOUNTS, mtdsuper, one_instance_per_device_holds_one_reference)
{
	setup s;
	KT_ASSERT_TRUE(s.ok);
	KT_EXPECT_EQ(do_mount("mtd:mtdsuper-a"), 0l);
	KT_EXPECT_EQ(do_mount("mtd:mtdsuper-a", 0, "/m2"), 0l);
	// The second mount shares the first one's super block, so neither fill nor the use count goes
	// up again.
	KT_EXPECT_EQ(fills, 1);
	KT_EXPECT_EQ(s.a.mtd.use_count, 1);
	/* A mounted device cannot go. */
	KT_EXPECT_EQ(del_mtd_device(&s.a.mtd), -EBUSY);
	KT_EXPECT_EQ(sys_umount("/m2", 0), 0l);
	// The mount at /m1 still holds the super block; only the last unmount drops the reference.
	KT_EXPECT_EQ(s.a.mtd.use_count, 1);
	KT_EXPECT_EQ(sys_umount("/m1", 0), 0l);
	KT_EXPECT_EQ(s.a.mtd.use_count, 0);

	/* A failed fill lets the device go again. */
	fill_error = -EIO;
	KT_EXPECT_EQ(do_mount("mtd:mtdsuper-b"), long(-EIO));
	KT_EXPECT_EQ(s.b.mtd.use_count, 0);
}
