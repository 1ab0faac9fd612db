/*
 * CPU-time accounting: where each tick goes by what it interrupted, the
 * scaling of tick counts to the run time, the group sums, and the totals
 * /proc and the usage calls report after real ticks.
 */
#include <qarno/hardirq.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/kernel_stat.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/resource.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/timer.h>
#include "kernel/sched/sched.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/kernel/settle.h"
#include "tests/kernel/time/tick_fixture.h"

namespace {

struct charge {
	bool idle;      /* the tick interrupted the idle task */
	int user_tick;
	u32 pc;         /* the preemption count the tick sees */
	int nice;
	int iowait;     /* tasks sleeping for I/O */
	int stat;       /* the counter charged */
	bool to_user;   /* charged as the task's user time (else system, or nothing for idle time) */
};

constexpr u32 IRQ = HARDIRQ_OFFSET, SOFT = SOFTIRQ_OFFSET;

} // namespace

KTEST(kernel_sched_cputime, a_tick_is_charged_by_what_it_interrupted)
{
	static const charge cases[] = {
		{ false, 1, IRQ, 0, 0, CPUTIME_USER, true },
		{ false, 1, IRQ, 5, 0, CPUTIME_NICE, true },
		{ false, 1, IRQ, -5, 0, CPUTIME_USER, true },
		{ false, 0, IRQ, 5, 0, CPUTIME_SYSTEM, false },
		{ false, 0, IRQ | SOFT, 0, 0, CPUTIME_SOFTIRQ, false },
		{ false, 0, 2 * IRQ, 0, 0, CPUTIME_IRQ, false },
		{ true, 0, IRQ, 0, 0, CPUTIME_IDLE, false },
		{ true, 0, IRQ, 0, 1, CPUTIME_IOWAIT, false },
		{ true, 0, IRQ | SOFT, 0, 0, CPUTIME_SOFTIRQ, false },
		{ true, 0, 2 * IRQ, 0, 0, CPUTIME_IRQ, false },
		/* Bottom halves merely disabled are the task's own system time. */
		{ false, 0, IRQ | 2 * SOFT, 0, 0, CPUTIME_SYSTEM, false },
	};
	rq *rq = this_rq();
	task_struct *me = get_current();
	int saved_prio = me->static_prio;
	for (const charge &c : cases) {
		task_struct *p = c.idle ? rq->idle : me;
		p->static_prio = 120 + c.nice;
		kernel_cpustat before = kcpustat;
		unsigned long ut = p->utime, st = p->stime;
		s32 iowait = rq->nr_iowait;
		rq->nr_iowait = c.iowait;
		preempt_count_add(c.pc);
		account_process_tick(p, c.user_tick);
		preempt_count_sub(c.pc);
		rq->nr_iowait = iowait;
		p->static_prio = p == me ? saved_prio : 140;
		bool idle_time = c.stat == CPUTIME_IDLE || c.stat == CPUTIME_IOWAIT;
		for (int i = 0; i < NR_STATS; i++)
			KT_EXPECT_EQ(kcpustat.cpustat[i] - before.cpustat[i], i == c.stat ? 1ull : 0ull);
		KT_EXPECT_EQ(p->utime - ut, c.to_user ? 1ul : 0ul);
		KT_EXPECT_EQ(p->stime - st, c.to_user || idle_time ? 0ul : 1ul);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in case idle %d user %d pc %#x nice %d\n", c.idle, c.user_tick, c.pc, c.nice);
			break;
		}
	}
	me->static_prio = saved_prio;
}

KTEST(kernel_sched_cputime, reported_times_follow_the_run_time_in_the_ticks_proportion_and_never_go_back)
{
	static const struct {
		unsigned long utime, stime;
		u64 runtime_ns;
		unsigned long want_u, want_s;
	} steps[] = {
		{ 10, 0, 5000000, 5, 0 },
		{ 10, 10, 30000000, 15, 15 },
		/* The run time stalls while ticks keep coming: nothing moves. */
		{ 10, 30, 30000000, 15, 15 },
		/* The proportion would give user less than before: it keeps what it had. */
		{ 10, 30, 40000000, 15, 30 },
		/* A product of more than 32 bits. */
		{ 100000, 300000, 800000000000ull, 200000, 600000 },
	};
	static task_struct t;
	memset(&t, 0, sizeof(t));
	for (const auto &s : steps) {
		t.utime = s.utime;
		t.stime = s.stime;
		t.se.sum_exec_runtime = s.runtime_ns;
		unsigned long ut = 0, st = 0;
		task_cputime_adjusted(&t, &ut, &st);
		KT_EXPECT_EQ(ut, s.want_u);
		KT_EXPECT_EQ(st, s.want_s);
	}
	/* No ticks at all: the whole run time is system time. */
	memset(&t, 0, sizeof(t));
	t.se.sum_exec_runtime = 3000000;
	unsigned long ut = 9, st = 9;
	task_cputime_adjusted(&t, &ut, &st);
	KT_EXPECT_EQ(ut, 0ul);
	KT_EXPECT_EQ(st, 3ul);
}

KTEST(kernel_sched_cputime, group_sums_take_the_exited_threads_and_every_live_one)
{
	static task_struct a, b;
	static group_signal_struct sig;
	memset(&a, 0, sizeof(a));
	memset(&b, 0, sizeof(b));
	memset(&sig, 0, sizeof(sig));
	sig.utime = 100, sig.stime = 200, sig.sum_sched_runtime = 300;
	a.signal = b.signal = &sig;
	a.utime = 1, a.stime = 2, a.se.sum_exec_runtime = 3;
	b.utime = 10, b.stime = 20, b.se.sum_exec_runtime = 30;
	INIT_LIST_HEAD(&a.thread_group);
	list_add(&b.thread_group, &a.thread_group);
	static ::pid apid;
	a.pids[PIDTYPE_PID].pid = &apid;
	task_cputime c;
	thread_group_cputime(&a, &c);
	KT_EXPECT_EQ(c.utime, 111ul);
	KT_EXPECT_EQ(c.stime, 222ul);
	KT_EXPECT_EQ(c.sum_exec_runtime, 333ull);
	/* Neither runs: nothing is added for a current slice. */
	KT_EXPECT_EQ(task_delta_exec(&a), 0ull);
	KT_EXPECT_EQ(task_sched_runtime(&b), 30ull);
	/* Being released: only what the exited threads left. */
	a.pids[PIDTYPE_PID].pid = nullptr;
	thread_group_cputime(&a, &c);
	KT_EXPECT_EQ(c.utime, 100ul);
	KT_EXPECT_EQ(c.stime, 200ul);
	KT_EXPECT_EQ(c.sum_exec_runtime, 300ull);
}

KTEST(kernel_sched_cputime, busy_ticks_in_the_kernel_are_system_time_and_the_running_slice_counts)
{
	task_struct *me = get_current();
	tickt::next_tick();
	unsigned long ut = me->utime, st = me->stime;
	u64 sys = kcpustat.cpustat[CPUTIME_SYSTEM];
	u64 run = task_sched_runtime(me);
	tickt::spin_until(get_jiffies_64() + 20);
	KT_EXPECT_EQ(me->utime - ut, 0ul);
	KT_EXPECT_EQ(me->stime - st, 20ul);
	KT_EXPECT_EQ(kcpustat.cpustat[CPUTIME_SYSTEM] - sys, 20ull);
	/* 20 ms of run, give or take the tick's own share. */
	u64 ran = task_sched_runtime(me) - run;
	KT_EXPECT_GE(ran, 19000000ull);
	KT_EXPECT_LE(ran, 21000000ull);
	KT_EXPECT_EQ(task_sched_runtime(me), me->se.sum_exec_runtime + task_delta_exec(me));
}

namespace {

/* The n-th blank-separated number of the line starting with key. */
unsigned long long field(const char *text, const char *key, int n)
{
	const char *s = strstr(text, key);
	if (!s)
		return ~0ull;
	s += strlen(key);
	unsigned long long v = ~0ull;
	for (int i = 0; i <= n; i++) {
		while (*s == ' ')
			s++;
		char *end;
		v = simple_strtoull(s, &end, 10);
		s = end;
	}
	return v;
}

/* /proc/uptime's idle seconds in hundredths. */
unsigned long long uptime_idle(const char *text)
{
	const char *s = strchr(text, ' ');
	char *end;
	unsigned long long sec = simple_strtoull(s + 1, &end, 10);
	return sec * 100 + simple_strtoull(end + 1, nullptr, 10);
}

} // namespace

namespace {

/* Every tick counts one in exactly one of these. */
u64 ticks_counted()
{
	static const int kinds[] = { CPUTIME_USER, CPUTIME_NICE, CPUTIME_SYSTEM, CPUTIME_SOFTIRQ,
				     CPUTIME_IRQ, CPUTIME_IDLE, CPUTIME_IOWAIT, CPUTIME_STEAL };
	u64 n = 0;
	for (int k : kinds)
		n += kcpustat.cpustat[k];
	return n;
}

/* The ticks a sleep of 200 jiffies counts at least: in the hosted build, whose
 * clock moves by ticks alone, each one; on the emulated board, any. */
#ifdef __mips__
constexpr u64 MIN_IDLE_TICKS = 1;
#else
constexpr u64 MIN_IDLE_TICKS = 199;
#endif

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_sched_cputime, idle_time_advances_in_proc_stat_and_uptime_while_idle)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static char stat0[4096], stat1[4096], up0[64], up1[64];
	KT_ASSERT_GT(proct::read_file("/proc/stat", stat0, sizeof(stat0)), 0l);
	KT_ASSERT_GT(proct::read_file("/proc/uptime", up0, sizeof(up0)), 0l);
	u64 idle = kcpustat.cpustat[CPUTIME_IDLE], ticks = ticks_counted();
	local_irq_enable();
	schedule_timeout_uninterruptible(200);
	local_irq_disable();
	u64 idled = kcpustat.cpustat[CPUTIME_IDLE] - idle;
	ticks = ticks_counted() - ticks;
	/*
	 * Each tick interrupt counts one tick; an emulator on a loaded host
	 * wakes late and one interrupt then covers several jiffies, so the
	 * measure is the ticks counted: all of them idle but those of going
	 * to sleep and waking, and on a loaded host a late tick or two that
	 * lands on the work a late timer wakes. Only the hosted clock gives
	 * every jiffy its tick.
	 */
	KT_EXPECT_GE(idled + 4, ticks);
	KT_EXPECT_GE(idled, MIN_IDLE_TICKS);
	KT_EXPECT_LE(idled, 201ull);
	KT_ASSERT_GT(proct::read_file("/proc/stat", stat1, sizeof(stat1)), 0l);
	KT_ASSERT_GT(proct::read_file("/proc/uptime", up1, sizeof(up1)), 0l);
	/* Both show the counter, in hundredths of a second. */
	KT_EXPECT_EQ(field(stat1, "cpu ", 3), kcpustat.cpustat[CPUTIME_IDLE] / 10);
	KT_EXPECT_EQ(field(stat1, "cpu0", 3), kcpustat.cpustat[CPUTIME_IDLE] / 10);
	KT_EXPECT_EQ(uptime_idle(up1), kcpustat.cpustat[CPUTIME_IDLE] / 10);
	unsigned long long d = field(stat1, "cpu ", 3) - field(stat0, "cpu ", 3);
	KT_EXPECT_GE(d, idled / 10);
	KT_EXPECT_LE(d, 21ull);
	d = uptime_idle(up1) - uptime_idle(up0);
	KT_EXPECT_GE(d, idled / 10);
	KT_EXPECT_LE(d, 21ull);
}

namespace {

[[noreturn]] int spin_then_exit(void *ticks)
{
	tickt::spin_until(get_jiffies_64() + (unsigned long)ticks);
	do_exit(0);
}

long usec(const timeval &tv) { return tv.tv_sec * 1000000 + tv.tv_usec; }

} // namespace

KTEST(kernel_sched_cputime, a_reaped_child_adds_its_times_to_the_children_and_self_is_scaled)
{
	task_struct *me = get_current();
	group_signal_struct *sig = me->signal;
	unsigned long cut = sig->cutime, cst = sig->cstime;
	rusage before, after;
	k_getrusage(me, RUSAGE_SELF, &before);
	long nr = kernel_thread(spin_then_exit, (void *)30ul, SIGCHLD);
	KT_ASSERT_GT(nr, 0l);
	sleept::settle();
	int status = -1;
	rusage reaped;
	memset(&reaped, 0x5a, sizeof(reaped));
	KT_ASSERT_EQ(sys_wait4((int)nr, &status, 0, &reaped), nr);
	/* The child's own usage, as it was when reaped. */
	KT_EXPECT_GE(usec(reaped.ru_stime), 29000l);
	KT_EXPECT_LE(usec(reaped.ru_stime), 31000l);
	KT_EXPECT_EQ(usec(reaped.ru_utime), 0l);
	KT_EXPECT_EQ(sig->cutime - cut, 0ul);
	KT_EXPECT_GE(sig->cstime - cst, 29ul);
	KT_EXPECT_LE(sig->cstime - cst, 31ul);
	rusage ch;
	k_getrusage(me, RUSAGE_CHILDREN, &ch);
	KT_EXPECT_EQ(usec(ch.ru_stime), (long)sig->cstime * 1000);
	/* The parent's own time did not take the child's. */
	k_getrusage(me, RUSAGE_SELF, &after);
	KT_EXPECT_LE(usec(after.ru_stime) - usec(before.ru_stime), 2000l);
	KT_EXPECT_EQ(usec(after.ru_utime), usec(before.ru_utime));
}
