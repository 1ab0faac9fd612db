/*
 * Namespace bundles: what clone and unshare give a task, the references
 * each task holds on its bundle, and setns on descriptors that are not
 * namespace files. Bundles held are counted with the wrapped allocator.
 */
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include <qarno/nsproxy.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/syscalls.h>
#include "fs/mount.h"
#include "mm/slab.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/test_cred.h"
#include "alloc_fault.h"
#include "fork_fixture.h"

using namespace forkt;

namespace {

/* The bundles allocated and not yet freed, counted from the first call on. */
int bundles()
{
	if (!allocfault::watched) {
		allocfault::watched = allocfault::cache_named("nsproxy");
		allocfault::watched_objects = 0;
	}
	return allocfault::watched_objects;
}

int never_runs_fn(void *) { return 0; }

int mounts_in(const mount_namespace *ns)
{
	int n = 0;
	mount_record *m;
	list_for_each_entry(m, &ns->list, mnt_list)
		n++;
	return n;
}

/* What a child saw of its own bundle before it exited. */
struct seen {
	nsproxy *bundle;
	int count;
	mount_namespace *mnt_ns;
	int mount_err, own_mounts, parent_mounts;
	mount_namespace *parent_ns;
};

[[noreturn]] int look_and_mount(void *arg)
{
	auto *s = static_cast<seen *>(arg);
	s->bundle = get_current()->nsproxy;
	s->count = s->bundle->count;
	s->mnt_ns = s->bundle->mnt_ns;
	int before = mounts_in(s->mnt_ns);
	s->mount_err = (int)do_mount("none", "/nsx", "ramfs", 0, nullptr);
	s->own_mounts = mounts_in(s->mnt_ns) - before;
	s->parent_mounts = mounts_in(s->parent_ns);
	do_exit(0);
}

/* The reaped task's record goes after a grace period, its credentials after another. */
void settle_frees()
{
	grace_period();
	grace_period();
}

long run_child(unsigned long flags, seen *s)
{
	long nr = kernel_thread(look_and_mount, s, flags | SIGCHLD);
	if (nr < 0)
		return nr;
	int status;
	KT_EXPECT_EQ(sys_wait4((int)nr, &status, 0, nullptr), nr);
	settle_frees();
	return 0;
}

/* Process 1 with its namespace and filesystem context put back at the end of a test. */
struct own_namespace {
	unsigned long old_limit = get_addr_limit();
	nsproxy *saved = get_current()->nsproxy;
	path root, pwd;
	own_namespace()
	{
		set_addr_limit(KERNEL_ADDR_LIMIT);
		sys_mkdir("/nsx", 0755);
		/* A context of its own, so an unshare copies none. */
		if (get_current()->fs->users > 1)
			KT_EXPECT_EQ(unshare_fs_struct(), 0);
		get_nsproxy(saved);
		get_fs_root(get_current()->fs, &root);
		get_fs_pwd(get_current()->fs, &pwd);
	}
	~own_namespace()
	{
		set_fs_root(get_current()->fs, &root);
		set_fs_pwd(get_current()->fs, &pwd);
		path_put(&root);
		path_put(&pwd);
		switch_task_namespaces(get_current(), saved);
		set_addr_limit(old_limit);
	}
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_nsproxy, clone_with_a_new_mount_namespace_gives_the_child_its_own_tree)
{
	own_namespace keep;
	nsproxy *mine = get_current()->nsproxy;
	int count = mine->count;
	seen s = {};
	s.parent_ns = mine->mnt_ns;
	int parent_mounts = mounts_in(mine->mnt_ns);
	int held = bundles();
	KT_ASSERT_EQ(run_child(CLONE_NEWNS, &s), 0l);
	KT_EXPECT_NE(s.bundle, mine);
	KT_EXPECT_EQ(s.count, 1);
	KT_EXPECT_NE(s.mnt_ns, mine->mnt_ns);
	KT_EXPECT_EQ(s.mount_err, 0);
	KT_EXPECT_EQ(s.own_mounts, 1);
	/* The child's mount was never in the parent's tree. */
	KT_EXPECT_EQ(s.parent_mounts, parent_mounts);
	KT_EXPECT_EQ(mounts_in(mine->mnt_ns), parent_mounts);
	KT_EXPECT_EQ(mine->count, count);
	/* Its exit freed its bundle. */
	KT_EXPECT_EQ(bundles(), held);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_nsproxy, new_namespaces_need_the_privilege_and_a_kind_the_system_has)
{
	static const flag_case kinds[] = {
		{ CLONE_NEWNS, "a mount namespace" },
		{ CLONE_NEWUTS, "a uts namespace" },
		{ CLONE_NEWIPC, "an IPC namespace" },
		{ CLONE_NEWPID, "a pid namespace" },
		{ CLONE_NEWNET, "a network namespace" },
	};
	own_namespace keep;
	kernel_cap_t caps = test_cred().cap_effective;
	for (const flag_case &k : kinds) {
		printk("case: %s\n", k.what);
		footprint before = footprint::now();
		int held = bundles();
		int count = get_current()->nsproxy->count;
		test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN);
		KT_EXPECT_EQ(do_fork(k.flags | CLONE_UNTRACED, (unsigned long)never_runs_fn, 0, nullptr, nullptr),
			     (long)-EPERM);
		KT_EXPECT_EQ(sys_unshare(k.flags), (long)-EPERM);
		test_cred().cap_effective = caps;
		if (k.flags != CLONE_NEWNS) {
			KT_EXPECT_EQ(do_fork(k.flags | CLONE_UNTRACED, (unsigned long)never_runs_fn, 0, nullptr,
					     nullptr),
				     (long)-EINVAL);
			KT_EXPECT_EQ(sys_unshare(k.flags), (long)-EINVAL);
		}
		before.expect_back();
		KT_EXPECT_EQ(bundles(), held);
		KT_EXPECT_EQ(get_current()->nsproxy->count, count);
	}
	/* A new IPC namespace cannot keep the semaphore undo list. */
	KT_EXPECT_EQ(do_fork(CLONE_NEWIPC | CLONE_SYSVSEM | CLONE_UNTRACED, (unsigned long)never_runs_fn, 0, nullptr,
			     nullptr),
		     (long)-EINVAL);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_nsproxy, unshare_fork_unshare_and_exits_leave_every_count_right)
{
	int held, boot_count;
	nsproxy *boot = get_current()->nsproxy;
	{
	own_namespace keep;
	held = bundles();
	boot_count = boot->count;
	KT_ASSERT_EQ(sys_unshare(CLONE_NEWNS), 0l);
	nsproxy *first = get_current()->nsproxy;
	KT_EXPECT_NE(first, boot);
	KT_EXPECT_EQ(first->count, 1);
	KT_EXPECT_EQ(boot->count, boot_count - 1);
	KT_EXPECT_EQ(bundles(), held + 1);

	/* The child shares the bundle; the parent's next unshare leaves it the only holder. */
	seen s = {};
	s.parent_ns = first->mnt_ns;
	long nr = kernel_thread(look_and_mount, &s, SIGCHLD);
	KT_ASSERT_GT(nr, 0l);
	KT_EXPECT_EQ(first->count, 2);
	KT_ASSERT_EQ(sys_unshare(CLONE_NEWNS), 0l);
	nsproxy *second = get_current()->nsproxy;
	KT_EXPECT_NE(second, first);
	KT_EXPECT_EQ(first->count, 1);
	KT_EXPECT_EQ(bundles(), held + 2);
	int status;
	KT_EXPECT_EQ(sys_wait4((int)nr, &status, 0, nullptr), nr);
	settle_frees();
	KT_EXPECT_EQ(s.bundle, first);
	KT_EXPECT_EQ(s.count, 1);
	KT_EXPECT_EQ(s.mount_err, 0);
	KT_EXPECT_EQ(s.own_mounts, 1);
	/* The child's exit freed the first. */
	KT_EXPECT_EQ(bundles(), held + 1);
	}
	/* Back on the boot bundle: both made here are gone. */
	settle_frees();
	KT_EXPECT_EQ(get_current()->nsproxy, boot);
	KT_EXPECT_EQ(boot->count, boot_count - 1); /* less the one the test held */
	KT_EXPECT_EQ(bundles(), held);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_nsproxy, setns_refuses_what_is_not_a_namespace_file)
{
	unsigned long limit = get_addr_limit();
	set_addr_limit(KERNEL_ADDR_LIMIT);
	int fd = (int)sys_open("/", O_RDONLY, 0);
	set_addr_limit(limit);
	KT_ASSERT_GE(fd, 0);
	nsproxy *mine = get_current()->nsproxy;
	const struct {
		u32 fd, type, err;
	} cases[] = {
		{ 400, 0, EBADF },
		{ (u32)fd, 0, EINVAL },
		{ (u32)fd, (u32)CLONE_NEWNS, EINVAL },
	};
	{
		user_caller uc;
		for (const auto &c : cases) {
			sim::syscall_result r = call(4344, c.fd, c.type);
			KT_EXPECT_EQ(r.after.r.gpr[A3], 1u);
			KT_EXPECT_EQ(r.after.r.gpr[V0], c.err);
		}
	}
	KT_EXPECT_EQ(get_current()->nsproxy, mine);
	sys_close(fd);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_nsproxy, unshare_copies_a_shared_table_and_refuses_what_it_cannot_shed)
{
	task_struct *me = get_current();
	/* A user that is not a task stands for a sharer. */
	files_struct *files = me->files;
	__atomic_add_fetch(&files->count, 1, __ATOMIC_RELAXED);
	int count = files->count;
	KT_ASSERT_EQ(sys_unshare(CLONE_FILES), 0l);
	files_struct *copy = me->files;
	KT_EXPECT_NE(copy, files);
	KT_EXPECT_EQ(copy->count, 1);
	KT_EXPECT_EQ(files->count, count - 1);
	/* Nothing shared: nothing copied. */
	KT_EXPECT_EQ(sys_unshare(CLONE_FILES), 0l);
	KT_EXPECT_EQ(me->files, copy);
	me->files = files;
	put_files_struct(copy);

	const flag_case refused[] = {
		{ CSIGNAL, "an exit signal" },
		{ CLONE_PARENT, "a new parent" },
		{ CLONE_NEWUSER, "a user namespace" },
	};
	for (const flag_case &c : refused) {
		printk("case: %s\n", c.what);
		KT_EXPECT_EQ(sys_unshare(c.flags), (long)-EINVAL);
	}
	/* An address space with another user cannot be shed, nor the handlers that go with it. */
	mm_struct *mm = me->mm;
	static constinit mm_struct shared_mm = {};
	shared_mm.mm_users = 2;
	me->mm = &shared_mm;
	KT_EXPECT_EQ(sys_unshare(CLONE_SIGHAND), (long)-EINVAL);
	KT_EXPECT_EQ(sys_unshare(CLONE_THREAD), (long)-EINVAL);
	shared_mm.mm_users = 1;
	KT_EXPECT_EQ(sys_unshare(CLONE_SIGHAND | CLONE_VM), 0l);
	me->mm = mm;
}
