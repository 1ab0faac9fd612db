/*
 * The process directories: which names exist, /proc/self, and the status
 * files of a task put into a known state.
 */
#include <qarno/ktest.h>
#include <qarno/binfmts.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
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
	char link[16] = {};
	KT_ASSERT_GT(sys_readlink("/proc/self", link, sizeof(link)), 0l);
	char want[16];
	snprintf(want, sizeof(want), "%d", task_tgid_vnr(get_current()));
	KT_EXPECT_STREQ(link, want);
	listing l;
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
	char text[4096];
	long n = read_file("/proc/self/status", text, sizeof(text));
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
