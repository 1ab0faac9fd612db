/*
 * Nice values, resource limits, usage and process times as a program
 * sees them, privileged and then as an ordinary user: who may change
 * what, the clamps, and the exact records.
 */
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/resource.h>
#include <qarno/sched/core.h>
#include <qarno/syscalls.h>
#include "sys_fixture.h"

using namespace syst;

namespace {

// Drives the system calls from small programs and judges the results from the kernel side. Each
// KTEST_AT case clears a static variable, starts a program function that leaves what it saw there,
// and compares only after the program has run. The priority and limit programs give up root
// partway and cannot regain it, so their privileged steps come first. The peak memory test does
// its own wait4 to get the usage record, and the last test calls its system call directly on the
// limits of the task running it.
constexpr u32 PRIO_PROCESS = 0, PRIO_PGRP = 1, PRIO_USER = 2;

struct prio_seen {
	long root_lower, root_get, root_back;
	long user_set[8], user_get[8];
	long nice_down, nice_up, nice_now;
};
constinit prio_seen pr;

void prio_program(program &p)
{
	prio_seen &s = pr;
	s.root_lower = sys(p, NR_SETPRIORITY, PRIO_PROCESS, 0, (u32)-20);
	s.root_get = sys(p, NR_GETPRIORITY, PRIO_PROCESS, 0);
	// Nice has to be 0 again before root is given up: the first user case is refused and then
	// expects to read 20, which is nice 0.
	s.root_back = sys(p, NR_SETPRIORITY, PRIO_PROCESS, 0, 0);
	/* An ordinary user from here on: every id 1000, no capabilities. */
	sys(p, NR_SETRESUID, 1000, 1000, 1000);
	/* (which, who, nice) and then getpriority(which, who). */
	const u32 cases[8][3] = {
		{ PRIO_PROCESS, 0, (u32)-30 }, /* clamped to -20, lowering needs privilege */
		{ PRIO_PROCESS, 0, 30 },       /* clamped to 19 */
		{ PRIO_PROCESS, 0, 5 },        /* 19 to 5 lowers */
		{ PRIO_PROCESS, 1, 10 },       /* another user's process */
		{ 3, 0, 0 },                   /* no such selector */
		{ PRIO_PGRP, 30000, 0 },       /* no such group */
		{ PRIO_USER, 4242, 0 },        /* a user without processes */
		{ PRIO_USER, 0, 19 },          /* the caller's own uid */
	};
	// Each case starts from the nice value the one before left: 0 stays after the refusal, 30
	// becomes 19, and the refused 5 leaves 19, so reordering the table changes the expected
	// values.
	for (int i = 0; i < 8; i++) {
		s.user_set[i] = sys(p, NR_SETPRIORITY, cases[i][0], cases[i][1], cases[i][2]);
		s.user_get[i] = sys(p, NR_GETPRIORITY, cases[i][0], cases[i][1]);
	}
	// From 19 this asks for 18. nice refuses with -EPERM where setpriority answers -EACCES for the
	// same lack of privilege.
	s.nice_down = sys(p, NR_NICE, (u32)-1);
	s.nice_up = sys(p, NR_NICE, 100);
	s.nice_now = task_nice(get_current());
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_sys_limits, priorities_clamp_and_need_privilege_to_lower)
{
	pr = {};
	// Several expected results are 0, just as in a cleared record, so the test must stop here if
	// the program did not start.
	KT_ASSERT_GT(run_as_program("/e/prio", prio_program), 0);
	KT_EXPECT_EQ(pr.root_lower, 0);
	KT_EXPECT_EQ(pr.root_get, 40);
	KT_EXPECT_EQ(pr.root_back, 0);
	const long set[8] = { -EACCES, 0, -EACCES, -EPERM, -EINVAL, -ESRCH, -ESRCH, 0 };
	// The raw call returns 20 - nice, which keeps valid answers apart from negative errors: nice
	// -20 reads as 40, 0 as 20 and 19 as 1.
	const long get[8] = { 20, 1, 1, 20, -EINVAL, -ESRCH, -ESRCH, 1 };
	for (int i = 0; i < 8; i++) {
		KT_EXPECT_EQ(pr.user_set[i], set[i]);
		KT_EXPECT_EQ(pr.user_get[i], get[i]);
	}
	KT_EXPECT_EQ(pr.nice_down, -EPERM);
	KT_EXPECT_EQ(pr.nice_up, 0);
	KT_EXPECT_EQ(pr.nice_now, 19);
}

namespace {

struct limit_seen {
	long errs[5];
	long lowered, raise_root, cpu_zero;
	u32 cpu_cur, stack[2], after_raise;
	long prl_set, prl_other_root, prl_self_mixed, prl_other_user, prl_raise_user, user_lower, user_raise;
	// prl_old and prl_back each hold a 64-bit current and maximum as four words, the low half
	// first.
	u32 prl_old[4], mq_cur, mq_max, prl_back[4];
	long prl_read, prl_nofile;
	long umask_old, umask_masked, getcpu, getcpu_fault;
	u32 cpu_node[2];
};
constinit limit_seen ls;

void limit_program(program &p)
{
	limit_seen &s = ls;
	u32 v = scratch(p);
	// Writes the pair of 32-bit words that setrlimit takes and returns its address, so it can
	// stand as the argument itself. Each use overwrites the pair at v.
	auto put = [&](u32 cur, u32 max) {
		store(v, cur);
		store(v + 4, max);
		return v;
	};
	s.errs[0] = sys(p, NR_SETRLIMIT, RLIMIT_NOFILE, put(10, 5));       /* current above maximum */
	s.errs[1] = sys(p, NR_SETRLIMIT, 16, put(1, 1));                  /* no such resource */
	s.errs[2] = sys(p, NR_GETRLIMIT, 16, v);
	s.errs[3] = sys(p, NR_SETRLIMIT, RLIMIT_NOFILE, put(64, 0x200000)); /* above nr_open even for root */
	s.errs[4] = sys(p, NR_GETRLIMIT, RLIMIT_STACK, BAD);              /* bad address */
	sys(p, NR_GETRLIMIT, RLIMIT_STACK, v);
	s.stack[0] = load(v);
	s.stack[1] = load(v + 4);
	// The core maximum goes to 100, then root raises it to 200. The user later lowers it to 150
	// and is refused 151, so the final reading must be 150.
	s.lowered = sys(p, NR_SETRLIMIT, RLIMIT_CORE, put(0, 100));
	s.raise_root = sys(p, NR_SETRLIMIT, RLIMIT_CORE, put(0, 200));
	// A CPU limit of 0 seconds is kept as 1, which the next reading shows. The rest of the program
	// runs under that one-second soft limit.
	s.cpu_zero = sys(p, NR_SETRLIMIT, RLIMIT_CPU, put(0, RLIM_INFINITY));
	sys(p, NR_GETRLIMIT, RLIMIT_CPU, v);
	s.cpu_cur = load(v);

	/* 64-bit pairs: 2^40 is unlimited, and unlimited reads back as all ones. */
	store(v, 0), store(v + 4, 0x100), store(v + 8, 0xffffffff), store(v + 12, 0xffffffff);
	// One call sets the new pair from v and returns the previous one at v + 16. The words 0 and
	// 0x100 make 0x100 * 2^32 = 2^40.
	s.prl_set = sys(p, NR_PRLIMIT64, 0, RLIMIT_MSGQUEUE, v, v + 16);
	for (int i = 0; i < 4; i++)
		s.prl_old[i] = load(v + 16 + 4 * i);
	// Readings go to v + 32 and v + 48 because the unlimited pair at v is used again for
	// RLIMIT_NOFILE below.
	sys(p, NR_GETRLIMIT, RLIMIT_MSGQUEUE, v + 32);
	s.mq_cur = load(v + 32);
	s.mq_max = load(v + 36);
	s.prl_read = sys(p, NR_PRLIMIT64, 0, RLIMIT_MSGQUEUE, 0, v + 48);
	for (int i = 0; i < 4; i++)
		s.prl_back[i] = load(v + 48 + 4 * i);
	s.prl_nofile = sys(p, NR_PRLIMIT64, 0, RLIMIT_NOFILE, v, 0);
	s.prl_other_root = sys(p, NR_PRLIMIT64, 1, RLIMIT_NOFILE, 0, v + 16);
	/* Its own pid is no other task, whatever its ids: no check. */
	sys(p, NR_SETRESUID, 1000, 2000, 1000);
	s.prl_self_mixed = sys(p, NR_PRLIMIT64, (u32)sys(p, NR_GETPID), RLIMIT_NOFILE, 0, v + 16);

	// Needs no privilege, since 1000 is already the real and saved id.
	sys(p, NR_SETRESUID, 1000, 1000, 1000);
	s.prl_other_user = sys(p, NR_PRLIMIT64, 1, RLIMIT_NOFILE, 0, v + 16);
	s.user_lower = sys(p, NR_SETRLIMIT, RLIMIT_CORE, put(0, 150));
	s.user_raise = sys(p, NR_SETRLIMIT, RLIMIT_CORE, put(0, 151));
	sys(p, NR_GETRLIMIT, RLIMIT_CORE, v);
	s.after_raise = load(v + 4);

	// umask returns the mask it replaces, so the second call reveals what the first stored: 01777
	// cut to 0777.
	s.umask_old = sys(p, NR_UMASK, 01777);
	s.umask_masked = sys(p, NR_UMASK, 022);
	// Both words start at 7 so that the expected zeros can only come from getcpu writing them.
	store(v, 7), store(v + 4, 7);
	s.getcpu = sys(p, NR_GETCPU, v, v + 4, 0);
	s.cpu_node[0] = load(v), s.cpu_node[1] = load(v + 4);
	s.getcpu_fault = sys(p, NR_GETCPU, 0, BAD, 0);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_sys_limits, limits_check_their_pairs_and_who_may_raise_them)
{
	ls = {};
	int old_mask = get_current()->fs->umask;
	KT_ASSERT_GT(run_as_program("/e/lim", limit_program), 0);
	const long errs[5] = { -EINVAL, -EINVAL, -EINVAL, -EPERM, -EFAULT };
	for (int i = 0; i < 5; i++)
		KT_EXPECT_EQ(ls.errs[i], errs[i]);
	// The program never changes its stack limit, so it must show the one inherited from this task.
	KT_EXPECT_EQ(ls.stack[0], (u32)task_rlimit(get_current(), RLIMIT_STACK));
	KT_EXPECT_EQ(ls.stack[1], (u32)task_rlimit_max(get_current(), RLIMIT_STACK));
	KT_EXPECT_EQ(ls.lowered, 0);
	KT_EXPECT_EQ(ls.raise_root, 0);
	KT_EXPECT_EQ(ls.cpu_zero, 0);
	KT_EXPECT_EQ(ls.cpu_cur, 1u);
	KT_EXPECT_EQ(ls.prl_set, 0);
	const u32 mq[2] = { (u32)task_rlimit(get_current(), RLIMIT_MSGQUEUE),
			    (u32)task_rlimit_max(get_current(), RLIMIT_MSGQUEUE) };
	for (int i = 0; i < 2; i++) {
		// An unlimited 32-bit value widens to all ones in both halves; a finite one keeps its low
		// word and has a zero high word.
		KT_EXPECT_EQ(ls.prl_old[2 * i], mq[i] == RLIM_INFINITY ? 0xffffffffu : mq[i]);
		KT_EXPECT_EQ(ls.prl_old[2 * i + 1], mq[i] == RLIM_INFINITY ? 0xffffffffu : 0u);
	}
	KT_EXPECT_EQ(ls.mq_cur, (u32)RLIM_INFINITY);
	KT_EXPECT_EQ(ls.mq_max, (u32)RLIM_INFINITY);
	KT_EXPECT_EQ(ls.prl_read, 0);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(ls.prl_back[i], 0xffffffffu);
	/* An unlimited open-file maximum is above nr_open even for root. */
	KT_EXPECT_EQ(ls.prl_nofile, -EPERM);
	KT_EXPECT_EQ(ls.prl_other_root, 0);
	KT_EXPECT_EQ(ls.prl_self_mixed, 0);
	KT_EXPECT_EQ(ls.prl_other_user, -EPERM);
	KT_EXPECT_EQ(ls.user_lower, 0);
	KT_EXPECT_EQ(ls.user_raise, -EPERM);
	KT_EXPECT_EQ(ls.after_raise, 150u);
	KT_EXPECT_EQ(ls.umask_old, (long)old_mask);
	KT_EXPECT_EQ(ls.umask_masked, 0777);
	KT_EXPECT_EQ(ls.getcpu, 0);
	KT_EXPECT_EQ(ls.cpu_node[0], 0u);
	KT_EXPECT_EQ(ls.cpu_node[1], 0u);
	KT_EXPECT_EQ(ls.getcpu_fault, -EFAULT);
}

namespace {

struct usage_seen {
	long self, children, thread, bad, fault, times, times_fault;
	u32 rec[3][18], tms[4];
	u64 jiffies_before, jiffies_after;
};
constinit usage_seen us;

void usage_program(program &p)
{
	usage_seen &s = us;
	u32 v = scratch(p);
	task_struct *me = get_current();
	group_signal_struct *g = me->signal;
	/* Counts that could not be confused with one another. */
	me->utime = 1234, me->stime = 2500;
	// The process record adds these group counts to the task's own: user time 1000 + 1234 = 2234
	// jiffies, read as 2 s and 234000 us; minor faults 300 + 7 = 307. The thread record shows the
	// task's share alone.
	g->utime = 1000, g->stime = 10;
	g->cutime = 3001, g->cstime = 4999;
	/* Reported so before, beyond the run time: the reports stay there. */
	me->prev_cputime = { 1234, 2500 };
	// Must equal the sums of the times above, 1000 + 1234 and 10 + 2500; change them together.
	g->prev_cputime = { 2234, 2510 };
	me->nvcsw = 3, me->nivcsw = 5, me->min_flt = 7, me->maj_flt = 11;
	g->nvcsw = 100, g->nivcsw = 200, g->min_flt = 300, g->maj_flt = 400, g->inblock = 13, g->oublock = 17;
	g->cnvcsw = 19, g->cnivcsw = 23, g->cmin_flt = 29, g->cmaj_flt = 31, g->cinblock = 37, g->coublock = 41;
	// Counted in pages but reported in KB: 100000 pages of 4 KB read as 400000, in the thread
	// record too.
	g->maxrss = 100000, g->cmaxrss = 43;
	s.self = sys(p, NR_GETRUSAGE, 0, v);
	// A record is 18 words or 72 bytes, so the three lie end to end and finish at 216, below the
	// times record at v + 256.
	s.children = sys(p, NR_GETRUSAGE, (u32)-1, v + 72);
	s.thread = sys(p, NR_GETRUSAGE, 1, v + 144);
	for (int r = 0; r < 3; r++)
		for (int i = 0; i < 18; i++)
			s.rec[r][i] = load(v + 72 * r + 4 * i);
	s.bad = sys(p, NR_GETRUSAGE, 2, v);
	s.fault = sys(p, NR_GETRUSAGE, 0, BAD);
	s.jiffies_before = get_jiffies_64();
	s.times = sys(p, NR_TIMES, v + 256);
	s.jiffies_after = get_jiffies_64();
	for (int i = 0; i < 4; i++)
		s.tms[i] = load(v + 256 + 4 * i);
	s.times_fault = sys(p, NR_TIMES, BAD);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_sys_limits, usage_and_times_records_field_by_field)
{
	us = {};
	KT_ASSERT_GT(run_as_program("/e/use", usage_program), 0);
	KT_EXPECT_EQ(us.self, 0);
	KT_EXPECT_EQ(us.children, 0);
	KT_EXPECT_EQ(us.thread, 0);
	/* utime s, us; stime s, us; maxrss KB; ixrss..nivcsw. */
	const u32 self[18] = { 2, 234000, 2, 510000, 400000, 0, 0, 0, 307, 411, 0, 13, 17, 0, 0, 0, 103, 205 };
	const u32 children[18] = { 3, 1000, 4, 999000, 43 * 4, 0, 0, 0, 29, 31, 0, 37, 41, 0, 0, 0, 19, 23 };
	const u32 thread[18] = { 1, 234000, 2, 500000, 400000, 0, 0, 0, 7, 11, 0, 0, 0, 0, 0, 0, 3, 5 };
	const u32 *want[3] = { self, children, thread };
	for (int r = 0; r < 3; r++)
		for (int i = 0; i < 18; i++)
			KT_EXPECT_EQ(us.rec[r][i], want[r][i]);
	KT_EXPECT_EQ(us.bad, -EINVAL);
	KT_EXPECT_EQ(us.fault, -EFAULT);
	/* Group user 2234 and system 2510 jiffies, children 3001 and 4999, in 10 ms ticks. */
	const u32 tms[4] = { 223, 251, 300, 499 };
	// Ticks are cut, not rounded: 4999 jiffies give 499.
	for (int i = 0; i < 4; i++)
		KT_EXPECT_EQ(us.tms[i], tms[i]);
	// times returns the clock in ticks, which moves while the program runs, so the result is held
	// between two readings instead of matched exactly.
	KT_EXPECT_GE(us.times, (long)(us.jiffies_before / 10));
	KT_EXPECT_LE(us.times, (long)(us.jiffies_after / 10));
	KT_EXPECT_EQ(us.times_fault, -EFAULT);
}

namespace {

constinit unsigned long peak_pages;

/* Touches 40 pages, gives them back, and leaves the peak it reached for its exit to record. */
void peak_program(program &p)
{
	u32 v = (u32)sys(p, NR_MMAP, 0, 40 * PG, RW, ANON, NOFD, 0);
	// Anonymous pages take memory only when touched, so each one gets a store.
	for (u32 i = 0; i < 40; i++)
		store(v + i * PG, i);
	mm_struct *mm = get_current()->mm;
	// Read while all 40 pages are still present. The test wants an exact match, so nothing later
	// in the program may use more memory than this.
	peak_pages = get_mm_rss(mm);
	sys(p, NR_MUNMAP, v, 40 * PG);
	// Shows that current use has dropped, so the figure wait4 reports must be the remembered peak.
	KT_EXPECT_LT(get_mm_rss(mm), peak_pages);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_sys_limits, a_process_peak_memory_is_kept_at_its_exit_for_wait4)
{
	peak_pages = 0;
	detail::run_args r = { "/e/peak", peak_program, 0 };
	int pid = start_program(&r);
	KT_ASSERT_GT(pid, 0);
	rusage ru;
	// Filled with junk so that a field wait4 leaves unwritten cannot pass for a result.
	memset(&ru, 0xa5, sizeof(ru));
	int status = -1;
	KT_EXPECT_EQ(sys_wait4(pid, &status, 0, &ru), (long)pid);
	KT_EXPECT_EQ(r.exec_error, 0);
	KT_EXPECT_EQ(status, 0);
	KT_EXPECT_GE(peak_pages, 40ul);
	KT_EXPECT_EQ(ru.ru_maxrss, peak_pages * 4);
}

/* The old getrlimit: values past 0x7FFFFFFF stop there, a resource past the table is refused. */
KTEST(kernel_sys_limits, old_getrlimit_caps_the_values)
{
	// r points at the live limits of the running task, not a copy, so the saved pair has to go
	// back before the test ends.
	rlimit *r = &get_current()->signal->rlim[RLIMIT_FSIZE], saved = *r;
	*r = { 0x80000000ul, 0xfffffffful };
	rlimit got = {};
	KT_EXPECT_EQ(sys_old_getrlimit(RLIMIT_FSIZE, &got), 0l); /* process 1 may pass kernel memory */
	KT_EXPECT_EQ(got.rlim_cur, 0x7ffffffful);
	KT_EXPECT_EQ(got.rlim_max, 0x7ffffffful);
	*r = { 10, 20 };
	KT_EXPECT_EQ(sys_old_getrlimit(RLIMIT_FSIZE, &got), 0l);
	KT_EXPECT_EQ(got.rlim_cur, 10ul);
	KT_EXPECT_EQ(got.rlim_max, 20ul);
	*r = saved;
	KT_EXPECT_EQ(sys_old_getrlimit(RLIM_NLIMITS, &got), (long)-EINVAL);
}
