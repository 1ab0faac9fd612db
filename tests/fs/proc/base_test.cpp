/*
 * The process directories: which names exist, /proc/self, and the status
 * files of a task put into a known state.
 */
#include <qarno/ktest.h>
#include <qarno/binfmts.h>
#include <qarno/completion.h>
#include <qarno/dcache.h>
#include <qarno/kthread.h>
#include <qarno/mount.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include "tests/kernel/settle.h"
#include "tests/ktest/test_cred.h"
#include "proc_fixture.h"

using namespace proct;

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_base, names_of_processes_and_self)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	char text[4096];
	static const struct {
		const char *path;
		bool exists;
	} cases[] = {
		{ "/proc/1/status", true }, { "/proc/01/status", false }, { "/proc/4294967296/status", false },
		{ "/proc/1x/status", false }, { "/proc/1/nosuch", false }, { "/proc/self/stat", true },
		{ "/proc/1/task/1/stat", true }, { "/proc/1/task/2/stat", false },
	};
	for (const auto &c : cases) {
		long n = read_file(c.path, text, sizeof(text));
		KT_EXPECT_EQ(n > 0, c.exists);
		if (!c.exists)
			KT_EXPECT_EQ(n, long(-ENOENT));
	}
	/* A name that is no process is absent, not an error of the lookup: making it meets the directory's own refusal. */
	static const char *const absent[] = { "/proc/01", "/proc/4000000000", "/proc/nosuch" };
	for (const char *path : absent)
		KT_EXPECT_EQ(sys_mkdir(path, 0755), long(-EPERM));
	char link[16] = {};
	KT_ASSERT_GT(sys_readlink("/proc/self", link, sizeof(link)), 0l);
	char want[16];
	snprintf(want, sizeof(want), "%d", task_tgid_vnr(get_current()));
	KT_EXPECT_STREQ(link, want);
	static listing l;
	KT_EXPECT_TRUE(strstr(list("/proc", l), " 1@257:4"));
	KT_EXPECT_STREQ(list("/proc/1/task", l), ".@0:4 ..@1:4 1@2:4");
}

static bool starts(const char *s, const char *prefix) { return s && !strncmp(s, prefix, strlen(prefix)); }

/* The field of the stat line after n blanks. */
static const char *stat_field(const char *line, int n)
{
	while (n-- > 0 && line)
		if ((line = strchr(line, ' ')))
			line++;
	return line;
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_base, status_and_stat_of_a_task_in_a_known_state)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	task_struct *t = get_current();
	char saved_comm[16];
	get_task_comm(saved_comm, t);
	set_task_comm(t, "a\nb\\");
	sigset_t saved_pending = t->pending.signal, saved_blocked = t->blocked;
	unsigned long saved_handler = t->sighand->action[127].sa_handler;
	sigaddset(&t->blocked, 1);
	sigaddset(&t->pending.signal, 1);
	t->sighand->action[127].sa_handler = SIG_IGN;
	/* Traced by a thread that is not its group's leader: the tracer's own number is shown. */
	task_struct *tracer = static_cast<task_struct *>(kmalloc(sizeof(task_struct), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(tracer);
	tracer->pids[PIDTYPE_PID].pid = kthreadd_task->pids[PIDTYPE_PID].pid;
	tracer->group_leader = t;
	task_struct *saved_parent = t->parent;
	unsigned long saved_ptrace = t->ptrace;
	t->parent = tracer;
	t->ptrace = PT_PTRACED;
	char text[4096];
	long n = read_file("/proc/self/status", text, sizeof(text));
	t->parent = saved_parent;
	t->ptrace = saved_ptrace;
	kfree(tracer);
	char stat[1024];
	long sn = read_file("/proc/self/stat", stat, sizeof(stat));
	char statm[128];
	long mn = read_file("/proc/self/statm", statm, sizeof(statm));
	t->pending.signal = saved_pending;
	t->blocked = saved_blocked;
	t->sighand->action[127].sa_handler = saved_handler;
	set_task_comm(t, saved_comm);
	KT_ASSERT_GT(n, 0l);
	KT_EXPECT_TRUE(starts(text, "Name:\ta\\nb\\\\\nState:\tR (running)\n"));
	KT_EXPECT_TRUE(strstr(text, "\nSigPnd:\t00000000000000000000000000000001\n"));
	KT_EXPECT_TRUE(strstr(text, "\nSigBlk:\t00000000000000000000000000000001\n"));
	KT_EXPECT_TRUE(strstr(text, "\nSigIgn:\t80000000000000000000000000000000\n"));
	KT_EXPECT_TRUE(strstr(text, "\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n"));
	char tracer_line[32];
	snprintf(tracer_line, sizeof(tracer_line), "\nTracerPid:\t%d\n", task_pid_vnr(kthreadd_task));
	KT_EXPECT_TRUE(strstr(text, tracer_line));
	KT_EXPECT_TRUE(strstr(text, "\nCpus_allowed:\t1\nCpus_allowed_list:\t0\n"));
	KT_ASSERT_GT(sn, 0l);
	char head[32];
	snprintf(head, sizeof(head), "%d (a\nb\\) R ", task_tgid_vnr(t));
	KT_EXPECT_TRUE(starts(stat, head));
	/* 52 fields, the comm holding no blank; the pending word shows signal 1. */
	int blanks = 0;
	for (const char *p = stat; *p; p++)
		blanks += *p == ' ';
	KT_EXPECT_EQ(blanks, 51);
	KT_EXPECT_EQ(stat[sn - 1], '\n');
	KT_EXPECT_TRUE(starts(stat_field(stat, 30), "1 1 "));
	KT_ASSERT_GT(mn, 0l);
	if (!t->mm)
		KT_EXPECT_STREQ(statm, "0 0 0 0 0 0 0\n");
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_base, descriptor_links_and_fdinfo)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	sys_mkdir("/fdt", 0755);
	long rd = sys_open("/fdt/r", O_RDONLY | O_CREAT, 0644);
	long rw = sys_open("/fdt/r", O_RDWR | O_CLOEXEC, 0);
	long wr = sys_open("/fdt/r", O_WRONLY, 0);
	KT_ASSERT_GE(rd, 0l);
	KT_ASSERT_GE(rw, 0l);
	KT_ASSERT_GE(wr, 0l);
	char path[48], text[128];
	static const struct {
		long *fd;
		unsigned mode;
		const char *info;
	} cases[] = {
		{ &rd, S_IFLNK | 0500, "pos:\t0\nflags:\t00\n" },
		{ &rw, S_IFLNK | 0700, "pos:\t0\nflags:\t02000002\n" },
		{ &wr, S_IFLNK | 0300, "pos:\t0\nflags:\t01\n" },
	};
	for (const auto &c : cases) {
		snprintf(path, sizeof(path), "/proc/self/fd/%ld", *c.fd);
		kstat st;
		KT_EXPECT_EQ(vfs_lstat(path, &st), 0);
		KT_EXPECT_EQ(st.mode, c.mode);
		char link[32] = {};
		KT_EXPECT_EQ(sys_readlink(path, link, sizeof(link)), 6l);
		KT_EXPECT_STREQ(link, "/fdt/r");
		snprintf(path, sizeof(path), "/proc/self/fdinfo/%ld", *c.fd);
		KT_EXPECT_GT(read_file(path, text, sizeof(text)), 0l);
		KT_EXPECT_STREQ(text, c.info);
	}
	/* A cut readlink has no terminator; a leading zero names nothing. */
	char cut[4] = { 'x', 'x', 'x', 'x' };
	snprintf(path, sizeof(path), "/proc/self/fd/%ld", rd);
	KT_EXPECT_EQ(sys_readlink(path, cut, 3), 3l);
	KT_EXPECT_EQ(cut[3], 'x');
	snprintf(path, sizeof(path), "/proc/self/fd/0%ld", rd);
	kstat st;
	KT_EXPECT_EQ(vfs_lstat(path, &st), -ENOENT);
	/* A closed descriptor's cached entry goes at the next lookup. */
	snprintf(path, sizeof(path), "/proc/self/fd/%ld", wr);
	sys_close(unsigned(wr));
	KT_EXPECT_EQ(vfs_lstat(path, &st), -ENOENT);
	sys_close(unsigned(rw));
	sys_close(unsigned(rd));
	sys_unlink("/fdt/r");
	sys_rmdir("/fdt");
}

namespace {

completion child_go;
char child_self[16];

int child_body(void *)
{
	/* /proc/self follows the reader into the child. */
	sys_readlink("/proc/self", child_self, sizeof(child_self) - 1);
	wait_for_completion(&child_go);
	do_exit(0);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_base, a_reaped_process_vanishes_under_a_reader_holding_its_files)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	init_completion(&child_go);
	memset(child_self, 0, sizeof(child_self));
	long pid = kernel_thread(child_body, nullptr, SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	char path[32], text[1024];
	snprintf(path, sizeof(path), "/proc/%ld/status", pid);
	file *f = filp_open(path, O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	snprintf(path, sizeof(path), "/proc/%ld", pid);
	file *dir = filp_open(path, O_RDONLY | O_DIRECTORY, 0);
	KT_ASSERT_FALSE(IS_ERR(dir));
	loff_t pos = 0;
	KT_EXPECT_GT(vfs_read(f, text, sizeof(text), &pos), 0l);
	complete(&child_go);
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
	char want[16];
	snprintf(want, sizeof(want), "%ld", pid);
	KT_EXPECT_STREQ(child_self, want);
	/* Reaping dropped the directory's cached name, though a file still holds it. */
	hashed_name q = { full_name_hash((const unsigned char *)want, unsigned(strlen(want))), unsigned(strlen(want)),
			  (const unsigned char *)want };
	dentry *cached = d_hash_and_lookup(task_active_pid_ns(get_current())->proc_mnt->mnt_root, &q);
	KT_EXPECT_EQ(cached, (dentry *)nullptr);
	if (cached)
		dput(cached);
	/* A fresh read of the open file finds no task; the names are gone. */
	pos = 0;
	KT_EXPECT_EQ(vfs_read(f, text, sizeof(text), &pos), long(-ESRCH));
	static listing l;
	snprintf(path, sizeof(path), " %ld@", pid);
	KT_EXPECT_FALSE(strstr(list("/proc", l), path));
	snprintf(path, sizeof(path), "/proc/%ld/status", pid);
	KT_EXPECT_EQ(read_file(path, text, sizeof(text)), long(-ENOENT));
	pos = 0;
	KT_EXPECT_EQ(vfs_readdir(dir, collect, &l), -ENOENT);
	close(dir);
	close(f);
}

namespace {

completion other_go;

int other_body(void *)
{
	wait_for_completion(&other_go);
	do_exit(0);
}

/* The caller as an ordinary user 1000 without capabilities, for a scope (only ids and sets change). */
struct as_user {
	cred &c = test_cred();
	cred saved = c;
	as_user()
	{
		c.uid = c.euid = c.suid = c.fsuid = 1000;
		c.gid = c.egid = c.sgid = c.fsgid = 1000;
		c.cap_effective = c.cap_permitted = {};
	}
	~as_user()
	{
		c.uid = saved.uid, c.euid = saved.euid, c.suid = saved.suid, c.fsuid = saved.fsuid;
		c.gid = saved.gid, c.egid = saved.egid, c.sgid = saved.sgid, c.fsgid = saved.fsgid;
		c.cap_effective = saved.cap_effective;
		c.cap_permitted = saved.cap_permitted;
	}
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_base, another_users_process_under_each_hide_mode)
{
	init_completion(&other_go);
	long pid = kernel_thread(other_body, nullptr, SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	pid_ns *ns = task_active_pid_ns(get_current());
	char dir[24], status[40], exe[40], text[1024], item[24];
	snprintf(dir, sizeof(dir), "/proc/%ld", pid);
	snprintf(status, sizeof(status), "/proc/%ld/status", pid);
	snprintf(exe, sizeof(exe), "/proc/%ld/exe", pid);
	snprintf(item, sizeof(item), "%ld@", pid);
	static const struct {
		int hide;
		u32 gid;         /* the mount's gid= */
		bool listed;
		long open;       /* reading its status */
		int stat;        /* stat of its directory */
		long readlink;   /* of its exe link: tracing is needed whatever the mode */
	} cases[] = {
		{ 0, 0, true, 0, 0, -EACCES },
		{ 1, 0, true, -EPERM, 0, -EPERM },
		{ 2, 0, false, -ENOENT, -ENOENT, -ENOENT },
		{ 2, 1000, true, 0, 0, -EACCES }, /* the proc group sees everything */
	};
	{
		mounted m;
		KT_ASSERT_EQ(m.err, 0l);
		for (const auto &c : cases) {
			ns->hide_pid = c.hide;
			ns->pid_gid = c.gid;
			as_user u;
			listing l;
			KT_EXPECT_EQ(strstr(list("/proc", l, 256, 200), item) != nullptr, c.listed);
			long n = read_file(status, text, sizeof(text));
			KT_EXPECT_EQ(n > 0 ? 0l : n, c.open);
			kstat st;
			KT_EXPECT_EQ(vfs_stat(dir, &st), c.stat);
			char link[32];
			KT_EXPECT_EQ(sys_readlink(exe, link, sizeof(link)), c.readlink);
		}
		ns->hide_pid = 0;
		ns->pid_gid = 0;
	}
	complete(&other_go);
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_base, a_process_without_a_dumpable_map_owns_its_directories_but_not_its_files)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	init_completion(&other_go);
	long pid = kernel_thread(other_body, nullptr, SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	task_struct *t = find_task_by_vpid(int(pid));
	KT_ASSERT_NOT_NULL(t);
	KT_ASSERT_NULL(t->mm);
	/* The child's credentials are its own copy. */
	auto *c = const_cast<cred *>(t->real_cred);
	static const struct {
		const char *file;
		bool owned; /* by the effective ids rather than root */
	} cases[] = {
		{ "", true }, { "/task", true }, { "/status", false }, { "/fd", false }, { "/exe", false },
	};
	static const u32 ids[] = { 1000, 2000 }; /* owners follow the credentials at every look */
	for (u32 id : ids) {
		c->euid = id;
		c->egid = id + 1;
		for (const auto &k : cases) {
			char path[40];
			snprintf(path, sizeof(path), "/proc/%ld%s", pid, k.file);
			kstat st;
			KT_EXPECT_EQ(vfs_lstat(path, &st), 0);
			KT_EXPECT_EQ(st.uid, k.owned ? id : 0u);
			KT_EXPECT_EQ(st.gid, k.owned ? id + 1 : 0u);
		}
	}
	complete(&other_go);
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
}

namespace {

/* A process of a leader and three threads; the first thread leaves on its own signal. */
struct three_threads {
	completion first_go, rest_go;
	long tids[3];
	char second_self[16];
} group;

int thread_waiting(void *arg)
{
	wait_for_completion(static_cast<completion *>(arg));
	do_exit(0);
}

int thread_reading_self(void *arg)
{
	sys_readlink("/proc/self", group.second_self, sizeof(group.second_self) - 1);
	return thread_waiting(arg);
}

int leader_of_three(void *)
{
	group.tids[0] = kernel_thread(thread_waiting, &group.first_go, CLONE_SIGHAND | CLONE_THREAD);
	group.tids[1] = kernel_thread(thread_reading_self, &group.rest_go, CLONE_SIGHAND | CLONE_THREAD);
	group.tids[2] = kernel_thread(thread_waiting, &group.rest_go, CLONE_SIGHAND | CLONE_THREAD);
	wait_for_completion(&group.rest_go);
	do_exit(0);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_base, threads_are_listed_under_task_only_and_a_listing_resumes_by_number)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	init_completion(&group.first_go);
	init_completion(&group.rest_go);
	memset(group.second_self, 0, sizeof(group.second_self));
	long pid = kernel_thread(leader_of_three, nullptr, SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	sleept::settle();
	long *t = group.tids;
	KT_ASSERT_GT(t[0], 0l);
	KT_ASSERT_GT(t[1], 0l);
	KT_ASSERT_GT(t[2], 0l);
	char dir[32], want[128];
	snprintf(dir, sizeof(dir), "/proc/%ld/task", pid);
	static listing l;
	snprintf(want, sizeof(want), ".@0:4 ..@1:4 %ld@2:4 %ld@3:4 %ld@4:4 %ld@5:4", pid, t[0], t[1], t[2]);
	KT_EXPECT_STREQ(list(dir, l), want);
	/* A fresh open walks from the leader; past the last thread nothing is left. */
	snprintf(want, sizeof(want), "%ld@4:4 %ld@5:4", t[1], t[2]);
	KT_EXPECT_STREQ(list(dir, l, 4), want);
	KT_EXPECT_STREQ(list(dir, l, 6), "");

	/* The thread that did not fit is remembered by number, so one leaving before it loses nothing. */
	file *f = filp_open(dir, O_RDONLY | O_DIRECTORY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	l = { "", 0, 4 };
	vfs_readdir(f, collect, &l);
	snprintf(want, sizeof(want), ".@0:4 ..@1:4 %ld@2:4 %ld@3:4", pid, t[0]);
	KT_EXPECT_STREQ(l.text, want);
	complete(&group.first_go);
	sleept::settle();
	KT_EXPECT_NULL(find_task_by_vpid(int(t[0])));

	/* The process's stat sums the faults of its threads, the gone one's too; a thread's shows its own. */
	task_struct *leader = find_task_by_vpid(int(pid)), *second = find_task_by_vpid(int(t[1])),
		    *third = find_task_by_vpid(int(t[2]));
	KT_ASSERT_NOT_NULL(leader);
	KT_ASSERT_NOT_NULL(second);
	KT_ASSERT_NOT_NULL(third);
	task_struct *members[] = { leader, second, third };
	for (task_struct *k : members)
		set_task_comm(k, "thr");
	leader->min_flt = 1;
	second->min_flt = 20;
	third->min_flt = 300;
	leader->signal->min_flt = 4000;
	char stat_path[48], stat[512];
	snprintf(stat_path, sizeof(stat_path), "/proc/%ld/stat", pid);
	KT_EXPECT_GT(read_file(stat_path, stat, sizeof(stat)), 0l);
	KT_EXPECT_TRUE(starts(stat_field(stat, 9), "4321 "));
	/* Of several threads no one wait channel is the process's. */
	KT_EXPECT_TRUE(starts(stat_field(stat, 34), "4294967295 "));
	snprintf(stat_path, sizeof(stat_path), "/proc/%ld/task/%ld/stat", pid, t[1]);
	KT_EXPECT_GT(read_file(stat_path, stat, sizeof(stat)), 0l);
	KT_EXPECT_TRUE(starts(stat_field(stat, 9), "20 "));
	KT_EXPECT_FALSE(starts(stat_field(stat, 34), "4294967295 "));
	/* A thread that is not the leader is led by /proc/self to its process. */
	snprintf(want, sizeof(want), "%ld", pid);
	KT_EXPECT_STREQ(group.second_self, want);
	l = { "", 0, 100 };
	vfs_readdir(f, collect, &l);
	snprintf(want, sizeof(want), "%ld@4:4 %ld@5:4", t[1], t[2]);
	KT_EXPECT_STREQ(l.text, want);
	close(f);

	/* A thread's own number is found at the top, though only its leader is listed there. */
	char path[40], text[1024];
	snprintf(path, sizeof(path), "/proc/%ld/status", t[1]);
	KT_EXPECT_GT(read_file(path, text, sizeof(text)), 0l);
	snprintf(want, sizeof(want), "%ld@%ld:4", pid, 256 + pid);
	KT_EXPECT_TRUE(starts(list("/proc", l, 256 + pid), want));
	snprintf(want, sizeof(want), " %ld@", t[1]);
	KT_EXPECT_FALSE(strstr(l.text, want));
	kstat st;
	KT_EXPECT_EQ(vfs_stat(dir, &st), 0);
	KT_EXPECT_EQ(st.nlink, 5u);

	complete_all(&group.rest_go);
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_base, directory_link_counts_and_modes_that_cannot_change)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	char tid_dir[40];
	snprintf(tid_dir, sizeof(tid_dir), "/proc/self/task/%d", task_pid_vnr(get_current()));
	/* Two plus the directories of the table; the thread directory two plus its threads. */
	const struct {
		const char *path;
		unsigned nlink;
	} cases[] = {
		{ "/proc/self/", 7 },
		{ tid_dir, 5 },
		{ "/proc/self/task", 3 }, /* the test is one thread */
		{ "/proc/self/fd", 2 },
	};
	for (const auto &c : cases) {
		kstat st;
		KT_EXPECT_EQ(vfs_stat(c.path, &st), 0);
		KT_EXPECT_EQ(st.nlink, c.nlink);
	}
	/* A position far past the descriptor table ends the listing, whatever its low word says. */
	static listing l;
	long fd = sys_open("/proc/self", O_RDONLY | O_DIRECTORY, 0);
	KT_ASSERT_GE(fd, 0l);
	char want[32];
	snprintf(want, sizeof(want), "%ld@%ld:10", fd, fd + 2);
	KT_EXPECT_STREQ(list("/proc/self/fd", l, 2), want);
	KT_EXPECT_STREQ(list("/proc/self/fd", l, (1ll << 32) + 2), "");
	KT_EXPECT_STREQ(list("/proc/self/fdinfo", l, (1ll << 32) + 2), "");
	sys_close(unsigned(fd));
	task_work_run();
	flush_delayed_fput();
	static const char *const files[] = { "/proc/self/status", "/proc/self/comm", "/proc/self/task", "/proc/self/" };
	for (const char *f : files) {
		kstat before, after;
		KT_ASSERT_EQ(vfs_stat(f, &before), 0);
		KT_EXPECT_EQ(sys_chmod(f, 0777), long(-EPERM));
		KT_ASSERT_EQ(vfs_stat(f, &after), 0);
		KT_EXPECT_EQ(after.mode, before.mode);
	}
}

namespace {

/* Writes text to path: the write's result, or the open's error. */
long write_to(const char *path, const char *text, size_t len)
{
	file *f = filp_open(path, O_WRONLY, 0);
	if (IS_ERR(f))
		return PTR_ERR(f);
	loff_t pos = 0;
	long n = vfs_write(f, text, len, &pos);
	close(f);
	return n;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_base, command_names_and_limits)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	char saved[16], text[2048], other[32];
	get_task_comm(saved, get_current());
	init_completion(&other_go);
	long pid = kernel_thread(other_body, nullptr, SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	snprintf(other, sizeof(other), "/proc/%ld/comm", pid);
	/* The bytes are the name, newline and all, cut to 15; only one's own process may be renamed. */
	const struct {
		const char *path, *text;
		long written;
		const char *reads;
	} cases[] = {
		{ "/proc/self/comm", "abc\n", 4, "abc\n\n" },
		{ "/proc/self/comm", "abcdefghijklmnopqrst", 15, "abcdefghijklmno\n" },
		{ other, "other", -EINVAL, nullptr },
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(write_to(c.path, c.text, strlen(c.text)), c.written);
		if (c.reads) {
			KT_EXPECT_GT(read_file(c.path, text, sizeof(text)), 0l);
			KT_EXPECT_STREQ(text, c.reads);
		}
	}
	set_task_comm(get_current(), saved);
	complete(&other_go);
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);

	rlimit *rlim = get_current()->signal->rlim;
	rlimit old_cpu = rlim[RLIMIT_CPU], old_nice = rlim[RLIMIT_NICE];
	rlim[RLIMIT_CPU] = { RLIM_INFINITY, RLIM_INFINITY };
	rlim[RLIMIT_NICE] = { 10, 20 };
	KT_EXPECT_GT(read_file("/proc/self/limits", text, sizeof(text), 64), 0l);
	rlim[RLIMIT_CPU] = old_cpu;
	rlim[RLIMIT_NICE] = old_nice;
	static const char head[] = "Limit                     Soft Limit           Hard Limit           Units     \n"
				   "Max cpu time              unlimited            unlimited            seconds   \n";
	KT_EXPECT_TRUE(!strncmp(text, head, sizeof(head) - 1));
	/* The priorities have no unit. */
	KT_EXPECT_TRUE(strstr(text, "\nMax nice priority         10                   20                   \n"
				    "Max realtime priority     "));
	static const char last[] = " us        \n";
	size_t n = strlen(text);
	KT_EXPECT_TRUE(n > sizeof(last) && !strcmp(text + n - (sizeof(last) - 1), last));
}

namespace {

int exit_at_once(void *)
{
	set_task_comm(get_current(), "zomb");
	do_exit(3 << 8);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_base, a_zombie_and_what_a_reader_without_tracing_rights_sees)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	long pid = kernel_thread(exit_at_once, nullptr, SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	sleept::settle();
	char path[32], status[2048], stat[512], user_stat[512];
	snprintf(path, sizeof(path), "/proc/%ld/status", pid);
	long n = read_file(path, status, sizeof(status));
	snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
	long sn = read_file(path, stat, sizeof(stat));
	long un, ns_link, ns_open, own_fds;
	{
		as_user u;
		un = read_file(path, user_stat, sizeof(user_stat));
		/* Another user's namespace is not its to name or to hold. */
		char ns_path[32], link[32];
		snprintf(ns_path, sizeof(ns_path), "/proc/%d/ns/mnt", task_pid_vnr(kthreadd_task));
		ns_link = sys_readlink(ns_path, link, sizeof(link));
		ns_open = sys_open(ns_path, O_RDONLY, 0);
		/* Its own descriptors it may list, though the directory's bits refuse it. */
		own_fds = sys_open("/proc/self/fd", O_RDONLY | O_DIRECTORY, 0);
	}
	KT_EXPECT_EQ(ns_link, long(-EACCES));
	KT_EXPECT_EQ(ns_open, long(-EACCES));
	KT_EXPECT_GE(own_fds, 0l);
	const long opened[] = { ns_open, own_fds };
	for (long fd : opened)
		if (fd >= 0)
			sys_close(unsigned(fd));
	task_work_run();
	flush_delayed_fput();
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
	KT_ASSERT_GT(n, 0l);
	KT_EXPECT_TRUE(starts(status, "Name:\tzomb\nState:\tZ (zombie)\n"));
	KT_EXPECT_FALSE(strstr(status, "VmSize"));
	KT_ASSERT_GT(sn, 0l);
	KT_ASSERT_GT(un, 0l);
	char head[32];
	snprintf(head, sizeof(head), "%ld (zomb) Z ", pid);
	KT_EXPECT_TRUE(starts(stat, head));
	/* No memory map: size and resident pages 0, and the seven address fields. */
	KT_EXPECT_TRUE(starts(stat_field(stat, 22), "0 0 "));
	KT_EXPECT_TRUE(starts(stat_field(stat, 44), "0 0 0 0 0 0 0 768\n"));
	/* Without the right to trace it: no wait channel, no exit code. */
	KT_EXPECT_TRUE(starts(stat_field(user_stat, 34), "4294967295 0 0 "));
	KT_EXPECT_STREQ(stat_field(user_stat, 51), "0\n");
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_base, a_kernel_thread_has_no_map_and_no_command_line)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	init_completion(&other_go);
	long pid = kernel_thread(other_body, nullptr, SIGCHLD);
	KT_ASSERT_GT(pid, 0l);
	sleept::settle();
	task_struct *t = find_task_by_vpid(int(pid));
	KT_ASSERT_NOT_NULL(t);
	KT_ASSERT_NULL(t->mm);
	const struct {
		const char *file;
		long len;
		const char *text;
	} cases[] = {
		{ "maps", 0, "" }, { "cmdline", 0, "" }, { "statm", 14, "0 0 0 0 0 0 0\n" },
	};
	for (const auto &c : cases) {
		char path[40], text[256];
		snprintf(path, sizeof(path), "/proc/%ld/%s", pid, c.file);
		KT_EXPECT_EQ(read_file(path, text, sizeof(text)), c.len);
		if (c.len >= 0)
			KT_EXPECT_STREQ(text, c.text);
	}
	char path[40], stat[512];
	snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
	KT_ASSERT_GT(read_file(path, stat, sizeof(stat)), 0l);
	/* Start and end of code and start of stack are 0 without a map, even for a reader that may trace. */
	KT_EXPECT_TRUE(starts(stat_field(stat, 25), "0 0 0 "));
	complete(&other_go);
	KT_EXPECT_EQ(sys_wait4(int(pid), nullptr, 0, nullptr), pid);
}
