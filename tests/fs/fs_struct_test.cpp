/*
 * Filesystem contexts: shared or copied by fork, released at exit, made
 * private by unsharing, and moved to a new root by chroot_fs_refs.
 */
#include <qarno/errno.h>
#include <qarno/fs_struct.h>
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include <qarno/sched.h>
#include "tests/fs/walk_fixture.h"
#include "tests/kernel/fork_fixture.h"

using walkt::tree;

#define FS_TEST(name) KTEST_AT(KT_STAGE_MOUNTS, fs_fs_struct, name)

namespace {

int never_runs(void *) { return 0; }

task_struct *new_task(unsigned long flags)
{
	long nr = kernel_thread(never_runs, nullptr, flags);
	return nr > 0 ? find_task_by_pid_ns((int)nr, &init_pid_ns) : nullptr;
}

} // namespace

FS_TEST(fork_shares_with_clone_fs_and_copies_otherwise)
{
	tree t;
	fs_struct *fs = current->fs;
	int users = fs->users;
	unsigned root_refs = t.root->d_count;
	int mnt_refs = mnt_get_count(t.mnt);
	fs->umask = 027;

	task_struct *shared = new_task(CLONE_FS);
	KT_ASSERT_NOT_NULL(shared);
	KT_EXPECT_EQ(shared->fs, fs);
	KT_EXPECT_EQ(fs->users, users + 1);
	KT_EXPECT_EQ(t.root->d_count, root_refs);

	task_struct *copied = new_task(0);
	KT_ASSERT_NOT_NULL(copied);
	fs_struct *c = copied->fs;
	KT_EXPECT_NE(c, fs);
	KT_EXPECT_EQ(c->users, 1);
	KT_EXPECT_EQ(c->umask, 027);
	KT_EXPECT_TRUE(path_equal(&c->root, &fs->root));
	KT_EXPECT_TRUE(path_equal(&c->pwd, &fs->pwd));
	KT_EXPECT_EQ(t.root->d_count, root_refs + 2); /* root and pwd */
	KT_EXPECT_EQ(mnt_get_count(t.mnt), mnt_refs + 2);
	fs->umask = 022;

	/* While a sharing task execs, no new task may share. */
	fs->in_exec = 1;
	KT_EXPECT_EQ(kernel_thread(never_runs, nullptr, CLONE_FS), (long)-EAGAIN);
	fs->in_exec = 0;

	forkt::reap_unrun(shared);
	KT_EXPECT_EQ(fs->users, users);
	forkt::reap_unrun(copied);
	KT_EXPECT_EQ(t.root->d_count, root_refs);
	KT_EXPECT_EQ(mnt_get_count(t.mnt), mnt_refs);
}

FS_TEST(unsharing_gives_a_private_copy_and_exit_releases_once)
{
	tree t;
	fs_struct *fs = current->fs;
	int users = fs->users;
	fs->users++; /* as if one more CLONE_FS task shared it */
	unsigned root_refs = t.root->d_count;
	KT_ASSERT_EQ(unshare_fs_struct(), 0);
	fs_struct *mine = current->fs;
	KT_EXPECT_NE(mine, fs);
	KT_EXPECT_EQ(fs->users, users);
	KT_EXPECT_EQ(mine->users, 1);
	KT_EXPECT_EQ(t.root->d_count, root_refs + 2);
	/* Back to the shared one, the copy released. */
	task_struct fake{};
	fake.fs = mine;
	exit_fs(&fake);
	KT_EXPECT_NULL(fake.fs);
	KT_EXPECT_EQ(t.root->d_count, root_refs);
	exit_fs(&fake); /* a task without a context: nothing */
	current->fs = fs;
}

FS_TEST(a_new_root_replaces_the_old_one_wherever_it_is_used)
{
	tree t;
	KT_ASSERT_EQ(t.mkdir("a"), 0);
	path old_root, new_root;
	get_fs_root(current->fs, &old_root);
	KT_ASSERT_EQ(kern_path("/a", 0, &new_root), 0);
	unsigned new_refs = new_root.dentry->d_count, old_refs = old_root.dentry->d_count;
	chroot_fs_refs(&old_root, &new_root);
	KT_EXPECT_TRUE(path_equal(&current->fs->root, &new_root));
	KT_EXPECT_TRUE(path_equal(&current->fs->pwd, &new_root));
	KT_EXPECT_EQ(new_root.dentry->d_count, new_refs + 2);
	KT_EXPECT_EQ(old_root.dentry->d_count, old_refs - 2);
	/* Not the old root any more: a second move changes nothing. */
	chroot_fs_refs(&old_root, &new_root);
	KT_EXPECT_EQ(new_root.dentry->d_count, new_refs + 2);
	path_put(&new_root);
	path_put(&old_root);
}
