/*
 * Write access through mounts: read-only mounts and instances refuse it,
 * and a mount or instance turns read-only only with no writer inside.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include "mount_fixture.h"

using namespace mntt;

#define WRITE_TEST(name) KTEST_AT(KT_STAGE_MOUNTS, fs_mount_write, name)

namespace {

/* An open file of the fixture's kind, as the open path leaves it. */
file opened(vfsmount *mnt, dentry *d, unsigned mode)
{
	// Borrows the mount and dentry without taking a reference and is never passed to fput, so the
	// caller's mount must outlive it.
	file f = {};
	f.f_path = { mnt, d };
	f.f_inode = d->d_inode;
	f.f_mode = mode;
	return f;
}

} // namespace

WRITE_TEST(read_only_mounts_and_instances_refuse_writers)
{
	vfsmount *m = new_tree();
	KT_EXPECT_EQ(mnt_want_write(m), 0);
	KT_EXPECT_EQ(rec(m)->mnt_writers, 1);
	// A clone adds to write access already held, so one mount carries a count of 2 here, and each
	// of the two drops below takes one off.
	KT_EXPECT_EQ(mnt_clone_write(m), 0);
	KT_EXPECT_EQ(rec(m)->mnt_writers, 2);
	__mnt_drop_write(m);
	mnt_drop_write(m);
	KT_EXPECT_EQ(rec(m)->mnt_writers, 0);

	struct ro_case {
		const char *what;
		int mnt_flags;
		unsigned long sb_flags;
		int readonly_remount;
	} cases[] = {
		{ "read-only mount", MNT_READONLY, 0, 0 },
		{ "writable mount of a read-only instance", 0, MS_RDONLY, 0 },
		{ "instance being remounted read-only", 0, 0, 1 },
	};
	for (const ro_case &c : cases) {
		printk("case: %s\n", c.what);
		m->mnt_flags = c.mnt_flags;
		// The exclusive or sets the flag here, and the same operation below clears it. This relies
		// on MS_RDONLY being clear beforehand; the cases with sb_flags 0 change nothing.
		m->mnt_sb->s_flags ^= c.sb_flags;
		m->mnt_sb->s_readonly_remount = c.readonly_remount;
		KT_EXPECT_EQ(mnt_want_write(m), -EROFS);
		KT_EXPECT_EQ(__mnt_want_write(m), -EROFS);
		KT_EXPECT_EQ(rec(m)->mnt_writers, 0);
		// A remount in progress refuses writers but does not yet count as read-only, so the third
		// case expects 0 here although both calls above gave -EROFS.
		KT_EXPECT_EQ(__mnt_is_readonly(m), c.readonly_remount ? 0 : 1);
		m->mnt_sb->s_flags ^= c.sb_flags;
		m->mnt_sb->s_readonly_remount = 0;
	}
	m->mnt_flags = 0;
	mntput(m);
}

WRITE_TEST(only_files_open_for_writing_other_than_special_files_inherit_write_access)
{
	vfsmount *m = new_tree();
	dentry *d = at(m, "f");
	/* While the instance is being remounted read-only, only an inherited write access is granted. */
	struct file_case {
		const char *what;
		unsigned i_mode;
		unsigned f_mode;
		int mnt_flags;
		int remounting;
		int result;
	} cases[] = {
		{ "regular file open for writing", S_IFREG | 0644, FMODE_WRITE, 0, 0, 0 },
		{ "regular file open for writing, instance remounting", S_IFREG | 0644, FMODE_WRITE, 0, 1, 0 },
		{ "regular file open for reading, instance remounting", S_IFREG | 0644, FMODE_READ, 0, 1, -EROFS },
		{ "character device open for writing, instance remounting", S_IFCHR | 0644, FMODE_WRITE, 0, 1, -EROFS },
		{ "fifo open for writing, instance remounting", S_IFIFO | 0644, FMODE_WRITE, 0, 1, -EROFS },
		{ "regular file open for writing, read-only mount", S_IFREG | 0644, FMODE_WRITE, MNT_READONLY, 0, -EROFS },
		{ "character device open for writing, read-only mount", S_IFCHR | 0644, FMODE_WRITE, MNT_READONLY, 0,
		  -EROFS },
	};
	// The loop fakes the file type by overwriting the mode of the tree's own inode, so the real
	// mode has to be put back before the mount is released.
	u16 saved = d->d_inode->i_mode;
	for (const file_case &c : cases) {
		printk("case: %s\n", c.what);
		d->d_inode->i_mode = (u16)c.i_mode;
		m->mnt_flags = c.mnt_flags;
		m->mnt_sb->s_readonly_remount = c.remounting;
		file f = opened(m, d, c.f_mode);
		KT_EXPECT_EQ(mnt_want_write_file(&f), c.result);
		// Inherited access is still counted: in the second case the remount would refuse a fresh
		// writer, yet the count goes from 0 to 1.
		KT_EXPECT_EQ(rec(m)->mnt_writers, c.result ? 0 : 1);
		// Only granted access is dropped. A refusal left the count at 0, so a drop after it would
		// unbalance the count.
		if (!c.result)
			mnt_drop_write_file(&f);
		KT_EXPECT_EQ(__mnt_want_write_file(&f), c.result);
		if (!c.result)
			__mnt_drop_write_file(&f);
		KT_EXPECT_EQ(rec(m)->mnt_writers, 0);
	}
	m->mnt_sb->s_readonly_remount = 0;
	m->mnt_flags = 0;
	d->d_inode->i_mode = saved;
	mntput(m);
}

WRITE_TEST(a_mount_turns_read_only_only_without_writers)
{
	vfsmount *m = new_tree();
	KT_ASSERT_EQ(mnt_want_write(m), 0);
	KT_EXPECT_EQ(mnt_make_readonly(rec(m)), -EBUSY);
	// The refused attempt must leave neither flag behind, or the mount would stay changed after an
	// -EBUSY.
	KT_EXPECT_EQ(m->mnt_flags & (MNT_READONLY | MNT_WRITE_HOLD), 0);
	mnt_drop_write(m);

	KT_EXPECT_EQ(mnt_make_readonly(rec(m)), 0);
	KT_EXPECT_EQ(m->mnt_flags & (MNT_READONLY | MNT_WRITE_HOLD), MNT_READONLY);
	KT_EXPECT_EQ(mnt_want_write(m), -EROFS);
	KT_EXPECT_EQ(mnt_make_writable(rec(m)), 0);
	KT_EXPECT_EQ(mnt_want_write(m), 0);
	mnt_drop_write(m);

	// The lock flag is set by hand. Under it both directions fail with -EPERM, even the request
	// for the read-only state the mount already has.
	m->mnt_flags |= MNT_READONLY | MNT_LOCK_READONLY;
	KT_EXPECT_EQ(mnt_make_writable(rec(m)), -EPERM);
	KT_EXPECT_EQ(mnt_make_readonly(rec(m)), -EPERM);
	KT_EXPECT_EQ(m->mnt_flags & MNT_READONLY, MNT_READONLY);
	// Cleared directly, since mnt_make_writable has just refused to do it.
	m->mnt_flags = 0;
	mntput(m);
}

WRITE_TEST(an_instance_turns_read_only_only_without_writers_on_any_mount)
{
	vfsmount *m = new_tree();
	// Both clones share the instance of m, so the check on the instance has to look beyond the
	// mount it was first reached through.
	mount_record *second = clone_mnt(rec(m), m->mnt_root, 0);
	mount_record *ro = clone_mnt(rec(m), m->mnt_root, 0);
	KT_ASSERT_FALSE(IS_ERR(second) || IS_ERR(ro));
	ro->mnt.mnt_flags = MNT_READONLY;
	mount_record *const all[] = { rec(m), second, ro };
	super_block *sb = m->mnt_sb;

	// The writer sits on a clone while m itself has none, so looking at m alone would wrongly let
	// the remount go on.
	KT_ASSERT_EQ(mnt_want_write(&second->mnt), 0);
	KT_EXPECT_EQ(sb_prepare_remount_readonly(sb), -EBUSY);
	KT_EXPECT_EQ(sb->s_readonly_remount, 0);
	// Failure must lift the hold from all three mounts, not just from the busy one.
	for (mount_record *x : all)
		KT_EXPECT_EQ(x->mnt.mnt_flags & MNT_WRITE_HOLD, 0);
	mnt_drop_write(&second->mnt);

	/* An unlinked inode still open is written at its last close. */
	sb->s_remove_count = 1;
	KT_EXPECT_EQ(sb_prepare_remount_readonly(sb), -EBUSY);
	sb->s_remove_count = 0;

	KT_EXPECT_EQ(sb_prepare_remount_readonly(sb), 0);
	KT_EXPECT_EQ(sb->s_readonly_remount, 1);
	// Neither mount has MNT_READONLY set; the refusal comes from the instance's s_readonly_remount
	// alone.
	KT_EXPECT_EQ(__mnt_want_write(m), -EROFS);
	KT_EXPECT_EQ(__mnt_want_write(&second->mnt), -EROFS);
	for (mount_record *x : all)
		KT_EXPECT_EQ(x->mnt.mnt_flags & MNT_WRITE_HOLD, 0);
	// No remount follows the preparation, so the test ends that state itself before releasing the
	// mounts.
	sb->s_readonly_remount = 0;
	mntput(&ro->mnt);
	mntput(&second->mnt);
	mntput(m);
}
