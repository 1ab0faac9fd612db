/* /proc/PID/ns: the link text, the namespace file it leads to, setns with it, and the reference it holds. */
#include <qarno/ktest.h>
#include <qarno/completion.h>
#include <qarno/nsproxy.h>
#include <qarno/proc_ns.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/stat.h>
#include "fs/mount.h"
#include "proc_fixture.h"

using namespace proct;

namespace {

long setns_results[4];
int ns_fd, plain_fd;

/* setns needs a file-system context of its own: a child has one. */
int try_setns(void *)
{
	setns_results[0] = sys_setns(ns_fd, 0x20000);
	setns_results[1] = sys_setns(ns_fd, 0x40000000);
	setns_results[2] = sys_setns(plain_fd, 0);
	setns_results[3] = sys_setns(999, 0);
	do_exit(0);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_namespaces, the_mnt_link_and_its_namespace_file)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	mount_namespace *ns = get_current()->nsproxy->mnt_ns;
	int count = ns->count;
	listing l;
	KT_EXPECT_STREQ(list("/proc/self/ns", l), ".@0:4 ..@1:4 mnt@2:10");
	kstat st;
	KT_EXPECT_EQ(vfs_lstat("/proc/self/ns/net", &st), -ENOENT);
	char want[32], link[32] = {};
	int len = snprintf(want, sizeof(want), "mnt:[%u]", ns->proc_inum);
	KT_EXPECT_EQ(sys_readlink("/proc/self/ns/mnt", link, sizeof(link)), long(len));
	KT_EXPECT_STREQ(link, want);
	char cut[4] = "xxx";
	KT_EXPECT_EQ(sys_readlink("/proc/self/ns/mnt", cut, 3), 3l);
	KT_EXPECT_STREQ(cut, "mnt");
	/* Every path to the namespace gives one inode, numbered by its identity, and a file that pins it. */
	char other[32];
	snprintf(other, sizeof(other), "/proc/%d/ns/mnt", task_tgid_vnr(get_current()));
	long a = sys_open("/proc/self/ns/mnt", O_RDONLY, 0);
	long b = sys_open(other, O_RDONLY, 0);
	KT_ASSERT_GE(a, 0l);
	KT_ASSERT_GE(b, 0l);
	file *fa = fget(unsigned(a)), *fb = fget(unsigned(b));
	KT_EXPECT_EQ((void *)file_inode(fa), (void *)file_inode(fb));
	KT_EXPECT_EQ(file_inode(fa)->i_ino, (unsigned long)ns->proc_inum);
	KT_EXPECT_EQ(file_inode(fa)->i_mode, u16(S_IFREG | 0444));
	KT_EXPECT_EQ(ns->count, count + 1);
	fput(fa);
	fput(fb);
	/* setns takes it, checks the kind, and refuses other files. */
	long plain = sys_open("/proc/self/status", O_RDONLY, 0);
	ns_fd = int(a);
	plain_fd = int(plain);
	long child = kernel_thread(try_setns, nullptr, SIGCHLD);
	KT_ASSERT_GT(child, 0l);
	sys_wait4(int(child), nullptr, 0, nullptr);
	static const long setns_want[] = { 0, -EINVAL, -EINVAL, -EBADF };
	for (size_t i = 0; i < ARRAY_SIZE(setns_want); i++)
		KT_EXPECT_EQ(setns_results[i], setns_want[i]);
	/* Binding the caller's own namespace file would make a loop. */
	sys_mkdir("/nsx", 0755);
	KT_EXPECT_EQ(do_mount("/proc/self/ns/mnt", "/nsx", nullptr, 0x1000 /* bind */, nullptr), long(-EINVAL));
	sys_rmdir("/nsx");
	sys_close(unsigned(plain));
	sys_close(unsigned(a));
	sys_close(unsigned(b));
	task_work_run();
	flush_delayed_fput();
	/* The last close evicts the inode and drops the reference it held. */
	KT_EXPECT_EQ(ns->count, count);
}

namespace {

completion unshared, may_exit;
mount_namespace *child_ns;
unsigned child_inum;
long unshare_result;

int unshare_and_wait(void *)
{
	unshare_result = sys_unshare(0x20000);
	child_ns = get_current()->nsproxy->mnt_ns;
	child_inum = child_ns->proc_inum;
	complete(&unshared);
	wait_for_completion(&may_exit);
	do_exit(0);
}

int join_bound(void *)
{
	long fd = sys_open("/nsb", O_RDONLY, 0);
	setns_results[0] = fd < 0 ? fd : sys_setns(int(fd), 0x20000);
	setns_results[1] = get_current()->nsproxy->mnt_ns == child_ns;
	do_exit(0);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_namespaces, a_bound_file_of_a_newer_namespace_keeps_it)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	init_completion(&unshared);
	init_completion(&may_exit);
	long child = kernel_thread(unshare_and_wait, nullptr, SIGCHLD);
	KT_ASSERT_GT(child, 0l);
	wait_for_completion(&unshared);
	KT_ASSERT_EQ(unshare_result, 0l);
	KT_ASSERT_TRUE(child_ns != get_current()->nsproxy->mnt_ns);
	long made = sys_open("/nsb", O_CREAT | O_RDONLY, 0644);
	KT_ASSERT_GE(made, 0l);
	sys_close(unsigned(made));
	char src[32];
	snprintf(src, sizeof(src), "/proc/%ld/ns/mnt", child);
	KT_EXPECT_EQ(do_mount(src, "/nsb", nullptr, 0x1000 /* bind */, nullptr), 0l);
	complete(&may_exit);
	KT_EXPECT_EQ(sys_wait4(int(child), nullptr, 0, nullptr), child);
	/* The namespace outlives its last process: the mount holds it, and it can be joined. */
	kstat st;
	KT_EXPECT_EQ(vfs_stat("/nsb", &st), 0);
	KT_EXPECT_EQ(st.ino, (u64)child_inum);
	KT_EXPECT_EQ(child_ns->count, 1);
	setns_results[0] = setns_results[1] = -1;
	long joiner = kernel_thread(join_bound, nullptr, SIGCHLD);
	KT_ASSERT_GT(joiner, 0l);
	sys_wait4(int(joiner), nullptr, 0, nullptr);
	KT_EXPECT_EQ(setns_results[0], 0l);
	KT_EXPECT_EQ(setns_results[1], 1l);
	/*
	 * The joiner is a kernel thread: its exit hands the last put of its
	 * file of /nsb to the work queue, which need not have run when the
	 * wait returns, and until then the file keeps the mount busy.
	 */
	task_work_run();
	flush_delayed_fput();
	KT_EXPECT_EQ(sys_umount("/nsb", 0), 0l);
	sys_unlink("/nsb");
}
