/*
 * The scheduling calls as a program makes them: the argument checks and
 * their order, policies and priorities privileged and as an ordinary user
 * with a real-time priority limit, the round-robin slice, the processor
 * masks, and yielding to another runnable task.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/sched/core.h>
#include "kernel/sched/sched.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/o32_call.h"
#include "tests/kernel/sys_fixture.h"

using namespace syst;

namespace {

constexpr u32 NR_SETPARAM = 4158, NR_GETPARAM = 4159, NR_SETSCHEDULER = 4160, NR_GETSCHEDULER = 4161,
	      NR_YIELD = 4162, NR_PRIO_MAX = 4163, NR_PRIO_MIN = 4164, NR_RR_INTERVAL = 4165,
	      NR_SETAFFINITY = 4239, NR_GETAFFINITY = 4240;
constexpr u32 NONE = 30000; /* no such process */
constexpr u32 NEG = (u32)-1;
constexpr u32 RESET = 0x40000000;

/* A call and what it must return. */
struct call_case {
	u32 nr, a0, a1, a2;
	long want;
};

/* Pointers into the scratch page, as tagged offsets: a priority of 1, 0, 100, 5, 6, 3, the output words. */
constexpr u32 TAG = 0x00800000;
constexpr u32 P1 = TAG | 0, P0 = TAG | 4, P100 = TAG | 8, P5 = TAG | 12, P6 = TAG | 16, P3 = TAG | 20,
	      OUT = TAG | 24;
constexpr u32 in(u32 s, u32 a) { return a >= TAG && a < TAG + PG ? s + (a - TAG) : a; }

struct seen {
	long got[64];
	int n;
	u32 out_after_getparam, rr[2], fifo[2];
	long rt_policy_now, rt_prio_now;
};
constinit seen cs;

long run_cases(program &p, u32 s, const call_case *c, int n)
{
	for (int i = 0; i < n; i++)
		cs.got[cs.n++] = sys(p, c[i].nr, c[i].a0, in(s, c[i].a1), in(s, c[i].a2));
	return 0;
}

/* Root first: the argument checks, each in the order the calls make them. */
constexpr call_case root_cases[] = {
	{ NR_SETSCHEDULER, 0, NEG, 0, -EINVAL },           /* a negative policy before the pointer */
	{ NR_SETSCHEDULER, 0, SCHED_FIFO, 0, -EINVAL },    /* no parameter */
	{ NR_SETSCHEDULER, NEG, SCHED_FIFO, P1, -EINVAL }, /* negative pid */
	{ NR_SETSCHEDULER, NONE, SCHED_FIFO, BAD, -EFAULT }, /* the copy before the lookup */
	{ NR_SETSCHEDULER, NONE, SCHED_FIFO, P1, -ESRCH },
	{ NR_SETSCHEDULER, 0, 4, P0, -EINVAL },            /* no policy 4 */
	{ NR_SETSCHEDULER, 0, SCHED_FIFO, P0, -EINVAL },   /* real-time needs 1..99 */
	{ NR_SETSCHEDULER, 0, SCHED_FIFO, P100, -EINVAL },
	{ NR_SETSCHEDULER, 0, SCHED_NORMAL, P1, -EINVAL }, /* normal needs 0 */
	{ NR_SETPARAM, 0, 0, 0, -EINVAL },
	{ NR_SETPARAM, NEG, P0, 0, -EINVAL },
	{ NR_SETPARAM, NONE, BAD, 0, -EFAULT },
	{ NR_GETPARAM, 0, 0, 0, -EINVAL },
	{ NR_GETPARAM, NEG, OUT, 0, -EINVAL },
	{ NR_GETPARAM, NONE, BAD, 0, -ESRCH },             /* the lookup before the copy */
	{ NR_GETPARAM, 0, BAD, 0, -EFAULT },
	{ NR_GETSCHEDULER, NEG, 0, 0, -EINVAL },
	{ NR_GETSCHEDULER, NONE, 0, 0, -ESRCH },
	{ NR_GETSCHEDULER, 1, 0, 0, SCHED_NORMAL },        /* another process */
	{ NR_RR_INTERVAL, NEG, OUT, 0, -EINVAL },
	{ NR_RR_INTERVAL, NONE, BAD, 0, -ESRCH },
	{ NR_RR_INTERVAL, 0, BAD, 0, -EFAULT },
	/* reset-on-fork: not recorded alone, shown in the policy, and root may drop it again */
	{ NR_SETSCHEDULER, 0, SCHED_NORMAL | RESET, P0, 0 },
	{ NR_GETSCHEDULER, 0, 0, 0, SCHED_NORMAL },
	{ NR_SETSCHEDULER, 0, SCHED_BATCH, P0, 0 },
	{ NR_SETSCHEDULER, 0, SCHED_NORMAL | RESET, P0, 0 },
	{ NR_GETSCHEDULER, 0, 0, 0, RESET },
	{ NR_SETSCHEDULER, 0, SCHED_BATCH, P0, 0 },
	{ NR_GETSCHEDULER, 0, 0, 0, SCHED_BATCH },
	{ NR_SETSCHEDULER, 0, SCHED_NORMAL, P0, 0 },
};

/* Then as user 1000 with a real-time limit of 0 (its maximum 5), and then 5. */
constexpr call_case user_cases[] = {
	{ NR_SETSCHEDULER, 0, SCHED_FIFO, P1, -EPERM },    /* no real-time with a limit of 0 */
	{ NR_SETSCHEDULER, 1, SCHED_NORMAL, P0, -EPERM },  /* another user's process */
	{ NR_SETPARAM, 1, P0, 0, -EPERM },
	{ NR_GETSCHEDULER, 1, 0, 0, SCHED_NORMAL },        /* reading needs no rights */
	{ NR_SETSCHEDULER, 0, SCHED_IDLE, P0, 0 },
	{ NR_SETSCHEDULER, 0, SCHED_NORMAL, P0, -EPERM },  /* leaving idle needs the nice limit */
};
constexpr call_case limited_cases[] = {
	{ NR_SETSCHEDULER, 0, SCHED_FIFO, P6, -EPERM },    /* above the limit */
	{ NR_SETSCHEDULER, 0, SCHED_RR, P5, 0 },
	{ NR_GETSCHEDULER, 0, 0, 0, SCHED_RR },
	{ NR_SETPARAM, 0, P3, 0, 0 },                      /* lowering */
	{ NR_SETPARAM, 0, P6, 0, -EPERM },
	{ NR_SETPARAM, 0, P5, 0, 0 },                      /* above the old priority, within the limit */
	{ NR_GETPARAM, 0, OUT, 0, 0 },
};

void prio_program(program &p)
{
	u32 s = scratch(p);
	const u32 prios[][2] = { { P1, 1 }, { P0, 0 }, { P100, 100 }, { P5, 5 }, { P6, 6 }, { P3, 3 } };
	for (auto &pr : prios)
		store(in(s, pr[0]), pr[1]);
	run_cases(p, s, root_cases, ARRAY_SIZE(root_cases));
	u32 out = in(s, OUT);
	/* the slices: a round-robin task's and a FIFO task's, as timespecs */
	sys(p, NR_SETSCHEDULER, 0, SCHED_RR, in(s, P1));
	sys(p, NR_RR_INTERVAL, 0, out);
	cs.rr[0] = load(out), cs.rr[1] = load(out + 4);
	sys(p, NR_SETSCHEDULER, 0, SCHED_FIFO, in(s, P1));
	sys(p, NR_RR_INTERVAL, 0, out);
	cs.fifo[0] = load(out), cs.fifo[1] = load(out + 4);
	sys(p, NR_SETSCHEDULER, 0, SCHED_NORMAL, in(s, P0));

	/* limits of 0 the user may raise to 5 (real-time) and 20 (nice) */
	store(out, 0), store(out + 4, 5);
	sys(p, NR_SETRLIMIT, RLIMIT_RTPRIO, out);
	store(out, 0), store(out + 4, 20);
	sys(p, NR_SETRLIMIT, RLIMIT_NICE, out);
	sys(p, NR_SETRESUID, 1000, 1000, 1000);
	run_cases(p, s, user_cases, ARRAY_SIZE(user_cases));
	store(out, 20), store(out + 4, 20);
	sys(p, NR_SETRLIMIT, RLIMIT_NICE, out);
	cs.got[cs.n++] = sys(p, NR_SETSCHEDULER, 0, SCHED_NORMAL, in(s, P0));
	store(out, 5), store(out + 4, 5);
	sys(p, NR_SETRLIMIT, RLIMIT_RTPRIO, out);
	store(out, 0xdeadbeef);
	run_cases(p, s, limited_cases, ARRAY_SIZE(limited_cases));
	cs.out_after_getparam = load(out);
	cs.rt_policy_now = get_current()->policy;
	cs.rt_prio_now = get_current()->prio;
	cs.got[cs.n++] = sys(p, NR_SETSCHEDULER, 0, SCHED_NORMAL, in(s, P0));
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_sched_calls, policies_priorities_and_who_may_set_them)
{
	cs = {};
	KT_ASSERT_GT(run_as_program("/e/sched", prio_program), 0);
	int k = 0;
	for (const call_case &c : root_cases) {
		KT_EXPECT_EQ(cs.got[k], c.want);
		k++;
	}
	for (const call_case &c : user_cases) {
		KT_EXPECT_EQ(cs.got[k], c.want);
		k++;
	}
	KT_EXPECT_EQ(cs.got[k++], 0l);
	for (const call_case &c : limited_cases) {
		KT_EXPECT_EQ(cs.got[k], c.want);
		k++;
	}
	KT_EXPECT_EQ(cs.got[k++], 0l);
	KT_EXPECT_EQ(k, cs.n);
	KT_EXPECT_EQ(cs.out_after_getparam, 5u);
	KT_EXPECT_EQ(cs.rt_policy_now, (long)SCHED_RR);
	KT_EXPECT_EQ(cs.rt_prio_now, 99l - 5);
	/* 100 ticks of 1 ms; FIFO has no slice */
	KT_EXPECT_EQ(cs.rr[0], 0u);
	KT_EXPECT_EQ(cs.rr[1], 100000000u);
	KT_EXPECT_EQ(cs.fifo[0], 0u);
	KT_EXPECT_EQ(cs.fifo[1], 0u);
}

KTEST(kernel_sched_calls, priority_ranges_per_policy)
{
	/* policy, max, min: real-time 1..99, the others 0, anything else refused */
	const long table[][3] = {
		{ SCHED_NORMAL, 0, 0 }, { SCHED_FIFO, 99, 1 }, { SCHED_RR, 99, 1 }, { SCHED_BATCH, 0, 0 },
		{ 4, -EINVAL, -EINVAL }, { SCHED_IDLE, 0, 0 }, { 6, -EINVAL, -EINVAL }, { -1, -EINVAL, -EINVAL },
		{ RESET, -EINVAL, -EINVAL },
	};
	for (const auto &t : table)
		for (int m = 0; m < 2; m++) {
			sim::syscall_result r = o32_call(m ? NR_PRIO_MIN : NR_PRIO_MAX, (u32)t[0], 0, 0, 0, 0x7fff0000);
			long want = t[1 + m];
			KT_EXPECT_EQ(r.after.r.gpr[2], (u32)(want < 0 ? -want : want));
			KT_EXPECT_EQ(r.after.r.gpr[7], want < 0 ? 1u : 0u);
		}
}

namespace {

struct mask_seen {
	long set[16], get[8];
	u32 words[3];
	u32 allowed_before, allowed_after;
	long other_root, other_root_empty, other_own;
};
constinit mask_seen ms;

void mask_program(program &p)
{
	u32 s = scratch(p);
	/* a page whose last two bytes are readable, and nothing after it */
	u32 two = (u32)sys(p, NR_MMAP, 0, 2 * PG, RW, ANON, NOFD, 0);
	sys(p, NR_MUNMAP, two + PG, PG);
	u32 edge = two + PG - 2;
	store(edge - 2, 0x00010000); /* bytes 01 00 at the edge */
	store(s, 0), store(s + 4, 1), store(s + 8, 0xfffffffe), store(s + 12, 0xffffffff), store(s + 16, 0x100);
	ms.allowed_before = (u32)get_current()->cpus_allowed.bits[0];
	kid root_kid;
	const u32 set[][3] = {
		{ 0, 4, s },          /* empty */
		{ 0, 4, s + 4 },      /* processor 0 */
		{ 0, 4, s + 8 },      /* every other processor */
		{ 0, 4, s + 12 },     /* all */
		{ 0, 1, s + 16 },     /* one byte of 0x100: empty */
		{ 0, 2, edge },       /* two bytes read, the rest zero */
		{ 0, 4, edge },       /* four would cross into nothing */
		{ 0, 0, BAD },        /* nothing read: empty */
		{ 0, 4, BAD },
		{ NONE, 4, BAD },     /* the copy before the lookup */
		{ NONE, 4, s + 4 },
		{ 1, 64, s + 4 },     /* root may set another process's */
	};
	for (size_t i = 0; i < ARRAY_SIZE(set); i++)
		ms.set[i] = sys(p, NR_SETAFFINITY, set[i][0], set[i][1], set[i][2]);
	ms.allowed_after = (u32)get_current()->cpus_allowed.bits[0];

	for (int i = 0; i < 16; i++)
		store(s + 0x100 + 4 * i, 0xaaaaaaaa);
	const u32 get[][3] = {
		{ 0, 0, s + 0x100 }, { 0, 6, s + 0x100 }, { 0, 0x20000000, s + 0x100 }, /* 8 times it wraps to 0 */
		{ 0, 64, s + 0x100 }, { 0, 4, BAD }, { NONE, 4, BAD }, { NEG, 4, s + 0x100 }, { 1, 4, s + 0x100 },
	};
	for (size_t i = 0; i < ARRAY_SIZE(get); i++)
		ms.get[i] = sys(p, NR_GETAFFINITY, get[i][0], get[i][1], get[i][2]);
	for (int i = 0; i < 3; i++)
		ms.words[i] = load(s + 0x100 + 4 * i);

	sys(p, NR_SETRESUID, 1000, 1000, 1000);
	kid own_kid;
	ms.other_root = sys(p, NR_SETAFFINITY, (u32)root_kid.nr, 4, s + 4);
	ms.other_root_empty = sys(p, NR_SETAFFINITY, (u32)root_kid.nr, 4, s); /* the rights before the mask */
	ms.other_own = sys(p, NR_SETAFFINITY, (u32)own_kid.nr, 4, s + 4);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_sched_calls, affinity_masks_of_one_processor)
{
	ms = {};
	KT_ASSERT_GT(run_as_program("/e/mask", mask_program), 0);
	const long set[] = { -EINVAL, 0, -EINVAL, 0, -EINVAL, 0, -EFAULT, -EINVAL, -EFAULT, -EFAULT, -ESRCH, 0 };
	for (size_t i = 0; i < ARRAY_SIZE(set); i++)
		KT_EXPECT_EQ(ms.set[i], set[i]);
	/* one processor: the mask is never changed */
	KT_EXPECT_EQ(ms.allowed_before, 1u);
	KT_EXPECT_EQ(ms.allowed_after, 1u);
	const long get[] = { -EINVAL, -EINVAL, -EINVAL, 4, -EFAULT, -ESRCH, -ESRCH, 4 };
	for (size_t i = 0; i < ARRAY_SIZE(get); i++)
		KT_EXPECT_EQ(ms.get[i], get[i]);
	/* four bytes written of 64 */
	KT_EXPECT_EQ(ms.words[0], 1u);
	KT_EXPECT_EQ(ms.words[1], 0xaaaaaaaau);
	KT_EXPECT_EQ(ms.words[2], 0xaaaaaaaau);
	KT_EXPECT_EQ(ms.other_root, -EPERM);
	KT_EXPECT_EQ(ms.other_root_empty, -EPERM);
	KT_EXPECT_EQ(ms.other_own, 0l);
}

namespace {

char order[8];
int norder;
struct step_arg {
	char first, second;
	bool yields;
};
long two_steps(void *arg)
{
	step_arg *a = static_cast<step_arg *>(arg);
	order[norder++] = a->first;
	if (a->yields)
		sys_sched_yield();
	if (a->second)
		order[norder++] = a->second;
	return 0;
}

} // namespace

KTEST(kernel_sched_calls, yield_lets_another_runnable_task_in)
{
	/* The first task runs through without the yield; with it the second comes between. */
	struct {
		int policy;
		bool yields;
		const char *want;
	} cases[] = {
		{ SCHED_NORMAL, false, "ABb" }, { SCHED_NORMAL, true, "AbB" },
		{ SCHED_FIFO, false, "ABb" },   { SCHED_FIFO, true, "AbB" },
	};
	for (auto &c : cases) {
		norder = 0;
		memset(order, 0, sizeof(order));
		step_arg a = { 'A', 'B', c.yields }, b = { 'b', 0, false };
		/* the newer task runs first */
		sleept::thread *tb = sleept::spawn(two_steps, &b, false);
		sleept::thread *ta = sleept::spawn(two_steps, &a, false);
		KT_ASSERT_NOT_NULL(ta);
		if (c.policy == SCHED_FIFO) {
			sched_param prm = { 10 };
			KT_EXPECT_EQ(sched_setscheduler_nocheck(ta->task, SCHED_FIFO, &prm), 0);
			KT_EXPECT_EQ(sched_setscheduler_nocheck(tb->task, SCHED_FIFO, &prm), 0);
		}
		sleept::settle();
		KT_EXPECT_STREQ(order, c.want);
	}
}
