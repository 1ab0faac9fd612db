/*
 * Freezing an instance of the mount tests' tree: the freeze states, the
 * filesystem's own freeze and thaw with their failures, the reference a
 * freeze holds, and writers held off, let through or waited for, with
 * kernel threads under the real scheduler.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include "tests/fs/mount_fixture.h"
#include "tests/kernel/sleep_fixture.h"

namespace {

int freezes, unfreezes, freeze_error, unfreeze_error;
sleept::thread *late_writer;

long write_once(void *arg)
{
	super_block *sb = static_cast<super_block *>(arg);
	sb_start_write(sb);
	sb_end_write(sb);
	return 1;
}

int test_freeze_fs(super_block *sb)
{
	freezes++;
	/* Every level is closed now: a writer arriving here sleeps. */
	if (freeze_error)
		late_writer = sleept::spawn(write_once, sb);
	return freeze_error;
}

int test_unfreeze_fs(super_block *)
{
	unfreezes++;
	return unfreeze_error;
}

const super_operations freezing_ops = { .freeze_fs = test_freeze_fs, .unfreeze_fs = test_unfreeze_fs };

/* A born instance whose filesystem counts its freezes; the mount holds one active reference. */
struct instance {
	vfsmount *mnt = mntt::new_tree();
	super_block *sb = mnt->mnt_sb;
	instance()
	{
		freezes = unfreezes = freeze_error = unfreeze_error = 0;
		late_writer = nullptr;
		sb->s_op = &freezing_ops;
	}
	~instance()
	{
		KT_EXPECT_EQ(sb->s_writers.frozen, SB_UNFROZEN);
		mntput(mnt);
	}
};

long freeze(void *arg) { return freeze_super(static_cast<super_block *>(arg)); }

/* Write access through a mount, as every name change and truncation asks for it. */
long want_write(void *arg)
{
	vfsmount *mnt = static_cast<vfsmount *>(arg);
	int err = mnt_want_write(mnt);
	if (!err)
		mnt_drop_write(mnt);
	return err ? err : 1;
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, fs_freeze, freeze_thaw_and_their_refusals)
{
	instance in;
	int active = in.sb->s_active;
	KT_EXPECT_EQ(thaw_super(in.sb), -EINVAL);

	KT_ASSERT_EQ(freeze_super(in.sb), 0);
	KT_EXPECT_EQ(in.sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	KT_EXPECT_EQ(freezes, 1);
	KT_EXPECT_EQ(in.sb->s_active, active + 1);
	/* A second freeze leaves the first in place. */
	KT_EXPECT_EQ(freeze_super(in.sb), -EBUSY);
	KT_EXPECT_EQ(in.sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	KT_EXPECT_EQ(in.sb->s_active, active + 1);
	/* A frozen instance is not remounted. */
	down_write(&in.sb->s_umount);
	KT_EXPECT_EQ(do_remount_sb(in.sb, MS_RDONLY, nullptr, 0), -EBUSY);
	up_write(&in.sb->s_umount);

	KT_EXPECT_EQ(thaw_super(in.sb), 0);
	KT_EXPECT_EQ(in.sb->s_writers.frozen, SB_UNFROZEN);
	KT_EXPECT_EQ(unfreezes, 1);
	KT_EXPECT_EQ(in.sb->s_active, active);
	KT_EXPECT_EQ(thaw_super(in.sb), -EINVAL);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_freeze, read_only_and_unborn_instances)
{
	instance in;
	int active = in.sb->s_active;
	in.sb->s_flags |= MS_RDONLY;
	KT_ASSERT_EQ(freeze_super(in.sb), 0);
	KT_EXPECT_EQ(in.sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	KT_EXPECT_EQ(freezes, 0);
	KT_EXPECT_EQ(in.sb->s_active, active + 1);
	KT_EXPECT_EQ(thaw_super(in.sb), 0);
	KT_EXPECT_EQ(unfreezes, 0);
	KT_EXPECT_EQ(in.sb->s_active, active);
	in.sb->s_flags &= ~MS_RDONLY;

	/* Not born yet: nothing is frozen and no reference stays behind. */
	in.sb->s_flags &= ~MS_BORN;
	KT_EXPECT_EQ(freeze_super(in.sb), 0);
	KT_EXPECT_EQ(in.sb->s_writers.frozen, SB_UNFROZEN);
	KT_EXPECT_EQ(freezes, 0);
	KT_EXPECT_EQ(in.sb->s_active, active);
	in.sb->s_flags |= MS_BORN;
}

KTEST_AT(KT_STAGE_CMDLINE, fs_freeze, the_filesystems_own_failures)
{
	instance in;
	int active = in.sb->s_active;
	freeze_error = -EIO;
	KT_EXPECT_EQ(freeze_super(in.sb), -EIO);
	KT_EXPECT_EQ(in.sb->s_writers.frozen, SB_UNFROZEN);
	KT_EXPECT_EQ(in.sb->s_active, active);
	/* The writer that came in while every level was closed goes on. */
	KT_ASSERT_NOT_NULL(late_writer);
	KT_EXPECT_FALSE(late_writer->done);
	sleept::settle();
	KT_EXPECT_TRUE(late_writer->done);
	KT_EXPECT_EQ(in.sb->s_writers.counter[0], 0ll);

	freeze_error = 0;
	KT_ASSERT_EQ(freeze_super(in.sb), 0);
	unfreeze_error = -EIO;
	KT_EXPECT_EQ(thaw_super(in.sb), -EIO);
	KT_EXPECT_EQ(in.sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	KT_EXPECT_EQ(in.sb->s_active, active + 1);
	unfreeze_error = 0;
	KT_EXPECT_EQ(thaw_super(in.sb), 0);
	KT_EXPECT_EQ(unfreezes, 2);
	KT_EXPECT_EQ(in.sb->s_active, active);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_freeze, writers_by_level)
{
	instance in;
	super_block *sb = in.sb;

	/* The freezer waits for a level-1 writer inside; meanwhile level 1 is closed and level 2 open. */
	sb_start_write(sb);
	sleept::thread *freezer = sleept::spawn(freeze, sb);
	KT_EXPECT_FALSE(freezer->done);
	KT_EXPECT_EQ(sb->s_writers.frozen, SB_FREEZE_WRITE);
	KT_EXPECT_EQ(__sb_start_write(sb, SB_FREEZE_WRITE, false), 0);
	KT_EXPECT_EQ(sb->s_writers.counter[0], 1ll);
	KT_EXPECT_EQ(__sb_start_write(sb, SB_FREEZE_PAGEFAULT, false), 1);
	__sb_end_write(sb, SB_FREEZE_PAGEFAULT);
	sb_end_write(sb);
	sleept::settle();
	KT_ASSERT_TRUE(freezer->done);
	KT_EXPECT_EQ(freezer->result, 0l);
	KT_EXPECT_EQ(sb->s_writers.frozen, SB_FREEZE_COMPLETE);

	KT_EXPECT_EQ(thaw_super(sb), 0);

	/* With the freezer waiting at level 2, a level-1 writer sleeps, past the freeze until the thaw. */
	sb_start_pagefault(sb);
	freezer = sleept::spawn(freeze, sb);
	KT_EXPECT_EQ(sb->s_writers.frozen, SB_FREEZE_PAGEFAULT);
	sleept::thread *writer = sleept::spawn(write_once, sb);
	KT_EXPECT_FALSE(writer->done);
	sb_end_pagefault(sb);
	sleept::settle();
	KT_ASSERT_TRUE(freezer->done);
	KT_EXPECT_EQ(sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	KT_EXPECT_FALSE(writer->done);
	/* One that does not wait gets 0 and counts nothing. */
	KT_EXPECT_EQ(__sb_start_write(sb, SB_FREEZE_FS, false), 0);
	for (s64 c : sb->s_writers.counter)
		KT_EXPECT_EQ(c, 0ll);
	KT_EXPECT_EQ(thaw_super(sb), 0);
	sleept::settle();
	KT_EXPECT_TRUE(writer->done);
	KT_EXPECT_EQ(sb->s_writers.counter[0], 0ll);
}

KTEST_AT(KT_STAGE_CMDLINE, fs_freeze, write_access_through_a_mount_waits_for_the_thaw)
{
	instance in;
	KT_ASSERT_EQ(freeze_super(in.sb), 0);
	sleept::thread *writer = sleept::spawn(want_write, in.mnt);
	KT_EXPECT_FALSE(writer->done);
	KT_EXPECT_EQ(mntt::rec(in.mnt)->mnt_writers, 0);
	KT_EXPECT_EQ(thaw_super(in.sb), 0);
	sleept::settle();
	KT_ASSERT_TRUE(writer->done);
	KT_EXPECT_EQ(writer->result, 1l);
	KT_EXPECT_EQ(in.sb->s_writers.counter[0], 0ll);
}
