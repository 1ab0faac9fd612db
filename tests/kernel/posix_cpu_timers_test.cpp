/*
 * CPU-time clocks and timers through the o32 entry, with each tick run by
 * hand for the test's task (charged as user or system time, its run time
 * 1 ms a tick): the clocks' values and errors, timers firing after their
 * run time with their overruns, the per-tick firing limit, the interval
 * timers' tick rounding, and the CPU limit on a real task.
 */
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/ktest.h>
#include <qarno/posix-timers.h>
#include <qarno/printk.h>
#include <qarno/resource.h>
#include <qarno/sched.h>
#include <qarno/pid.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/syscalls.h>
#include <qarno/time.h>
#include <qarno/timer.h>
#include "tests/kernel/settle.h"
#include "tests/kernel/time/posix_timers_fixture.h"
#include "tests/kernel/time/tick_fixture.h"

using namespace posixt;

namespace {

/* One tick as the timer interrupt runs it, in user or kernel mode. */
void cpu_tick(int user)
{
	do_timer(1);
	preempt_count_add(HARDIRQ_OFFSET);
	update_process_times(user);
	preempt_count_sub(HARDIRQ_OFFSET);
}

void cpu_ticks(int n, int user = 0)
{
	for (int i = 0; i < n; i++)
		cpu_tick(user);
}

/* The group's CPU timers and interval timers as a new process has them. */
struct cpu_fixture : fixture {
	cpu_fixture()
	{
		group_signal_struct *sig = get_current()->signal;
		sig->cputimer = {};
		sig->cputime_expires = {};
		for (cpu_itimer &it : sig->it)
			it = {};
		get_current()->cputime_expires = {};
		/* Handled, so never turned into a group exit. */
		static constexpr int handled[] = { SIGPROF, SIGVTALRM };
		for (int s : handled)
			get_current()->sighand->action[s - 1].sa_handler = HANDLER;
	}
};

bool pending(int signo) { return sigismember(&get_current()->signal->shared_pending.signal, signo); }

void drop(int signo)
{
	sigset_t others;
	memset(&others, 0xff, sizeof(others));
	sigdelset(&others, signo);
	siginfo info;
	while (dequeue_signal(get_current(), &others, &info) == signo)
		;
}

constexpr long MS = 1000000;

} // namespace

KTEST(kernel_posix_cpu_timers, clocks_read_the_times_at_their_resolution_and_refuse_bad_ids)
{
	cpu_fixture f;
	int me = get_current()->pid;
	static const struct {
		int clock;
		long res; /* ns, or the negative error */
	} ids[] = {
		{ CLOCK_PROCESS_CPUTIME_ID, 1 },
		{ CLOCK_THREAD_CPUTIME_ID, 1 },
		{ make_process_cpuclock(0, CPUCLOCK_SCHED), 1 },
		{ make_process_cpuclock(0, CPUCLOCK_PROF), MS },
		{ make_thread_cpuclock(0, CPUCLOCK_VIRT), MS },
		{ make_process_cpuclock(1, CPUCLOCK_VIRT), MS },
		{ make_thread_cpuclock(0, 3), -EINVAL },
		{ make_process_cpuclock(30000, CPUCLOCK_SCHED), -EINVAL },
		{ make_thread_cpuclock(30000, CPUCLOCK_PROF), -EINVAL },
	};
	KT_ASSERT_EQ(me, 1);
	for (const auto &c : ids) {
		at<timespec>(TS) = { -1, -1 };
		long r = call(NR_CLOCK_GETRES, (u32)c.clock, TS);
		KT_EXPECT_EQ(r, c.res < 0 ? c.res : 0l);
		if (c.res > 0) {
			KT_EXPECT_EQ(at<timespec>(TS).tv_sec, 0l);
			KT_EXPECT_EQ(at<timespec>(TS).tv_nsec, c.res);
		}
		at<timespec>(TS) = { 1, 0 };
		/* Ids 2 and 3 have no setting operation at all. */
		long set_err = c.clock >= 0 ? -EINVAL : c.res < 0 ? c.res : -EPERM;
		KT_EXPECT_EQ(call(NR_CLOCK_SETTIME, (u32)c.clock, TS), set_err);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in clock %d\n", c.clock);
			break;
		}
	}

	/* 3 user and 2 system ticks: virtual time counts the first, profiling both, run time all 5 ms. */
	task_struct *t = get_current();
	auto read = [](int clock) {
		at<timespec>(TS) = { -1, -1 };
		KT_EXPECT_EQ(call(NR_CLOCK_GETTIME, (u32)clock, TS), 0l);
		return timespec_to_ns(&at<timespec>(TS));
	};
	s64 virt = read(make_thread_cpuclock(0, CPUCLOCK_VIRT)), prof = read(make_process_cpuclock(0, CPUCLOCK_PROF));
	s64 run = read(CLOCK_THREAD_CPUTIME_ID), prun = read(CLOCK_PROCESS_CPUTIME_ID);
	KT_EXPECT_EQ(virt, (s64)t->utime * MS);
	cpu_ticks(3, 1);
	cpu_ticks(2, 0);
	KT_EXPECT_EQ(read(make_thread_cpuclock(0, CPUCLOCK_VIRT)) - virt, 3 * MS);
	KT_EXPECT_EQ(read(make_thread_cpuclock(me, CPUCLOCK_PROF)) - (s64)(t->utime + t->stime) * MS, 0l);
	KT_EXPECT_EQ(read(make_process_cpuclock(0, CPUCLOCK_PROF)) - prof, 5 * MS);
	KT_EXPECT_EQ(read(CLOCK_THREAD_CPUTIME_ID) - run, 5 * MS);
	KT_EXPECT_EQ(read(CLOCK_PROCESS_CPUTIME_ID) - prun, 5 * MS);
	KT_EXPECT_EQ(call(NR_CLOCK_GETTIME, (u32)make_process_cpuclock(30000, CPUCLOCK_SCHED), TS), (long)-EINVAL);

	/* The sleeping thread's own clock never moves; the thread id has no sleep at all. */
	at<timespec>(TS) = { 0, MS };
	KT_EXPECT_EQ(call(NR_CLOCK_NANOSLEEP, (u32)make_thread_cpuclock(0, CPUCLOCK_SCHED), 0, TS, 0), (long)-EINVAL);
	KT_EXPECT_EQ(call(NR_CLOCK_NANOSLEEP, (u32)make_thread_cpuclock(me, CPUCLOCK_SCHED), 0, TS, 0), (long)-EINVAL);
	KT_EXPECT_EQ(call(NR_CLOCK_NANOSLEEP, CLOCK_THREAD_CPUTIME_ID, 0, TS, 0), (long)-EOPNOTSUPP);
}

KTEST(kernel_posix_cpu_timers, a_timer_fires_after_its_run_time_and_counts_the_intervals_missed)
{
	cpu_fixture f;
	long id = create(CLOCK_PROCESS_CPUTIME_ID, SIGEV_SIGNAL, SIGUSR1, 77);
	KT_ASSERT_GE(id, 0l);
	/* 3.5 ms, then every 2 ms. */
	KT_ASSERT_EQ(set(id, 0, { 0, 2 * MS }, { 0, 3500000 }), 0l);
	itimerspec v = get(id);
	KT_EXPECT_EQ(v.it_value.tv_nsec, 3500000l);
	KT_EXPECT_EQ(v.it_interval.tv_nsec, 2 * MS);
	cpu_ticks(3, 1);
	KT_EXPECT_EQ(shared_queued(SIGUSR1), 0);
	KT_EXPECT_EQ(get(id).it_value.tv_nsec, 500000l);
	cpu_tick(0);
	KT_EXPECT_EQ(shared_queued(SIGUSR1), 1);
	/* Not re-armed while its signal waits: still due. */
	cpu_ticks(5);
	KT_EXPECT_EQ(shared_queued(SIGUSR1), 1);
	KT_EXPECT_EQ(get(id).it_value.tv_nsec, 1l);
	/* Taken at 9 ms: the due times 5.5 and 7.5 ms were missed; next at 9.5 ms. */
	siginfo info;
	KT_EXPECT_EQ(ktsig::take(&info), SIGUSR1);
	KT_EXPECT_EQ(info.si_code, SI_TIMER);
	KT_EXPECT_EQ(info.si_timer_value, 77);
	KT_EXPECT_EQ(info.si_overrun, 2);
	KT_EXPECT_EQ(call(NR_TIMER_GETOVERRUN, (u32)id), 2l);
	v = get(id);
	KT_EXPECT_EQ(v.it_value.tv_nsec, 500000l);
	cpu_tick(0);
	KT_EXPECT_EQ(shared_queued(SIGUSR1), 1);

	/* Disarmed, it reports what was left and then nothing. */
	KT_EXPECT_EQ(ktsig::take(&info), SIGUSR1);
	KT_EXPECT_EQ(info.si_overrun, 0);
	KT_ASSERT_EQ(set(id, 0, {}, {}, OLD), 0l);
	KT_EXPECT_EQ(at<itimerspec>(OLD).it_value.tv_nsec, 1500000l);
	cpu_ticks(5);
	KT_EXPECT_EQ(shared_queued(SIGUSR1), 0);
	v = get(id);
	KT_EXPECT_EQ(v.it_value.tv_sec | v.it_value.tv_nsec, 0l);

	/* A time already passed fires at once, though the clock may never move again. */
	KT_ASSERT_EQ(set(id, TIMER_ABSTIME, {}, { 0, 1 }), 0l);
	KT_EXPECT_EQ(shared_queued(SIGUSR1), 1);
	KT_EXPECT_EQ(call(NR_TIMER_DELETE, (u32)id), 0l);
}

KTEST(kernel_posix_cpu_timers, overruns_saturate_instead_of_wrapping)
{
	cpu_fixture f;
	/* Every nanosecond of thread run time, its signal left waiting for 2.2 s. */
	long id = create(CLOCK_THREAD_CPUTIME_ID, SIGEV_SIGNAL, SIGUSR1);
	KT_ASSERT_GE(id, 0l);
	KT_ASSERT_EQ(set(id, 0, { 0, 1 }, { 0, 1 }), 0l);
	cpu_ticks(2200);
	KT_EXPECT_EQ(shared_queued(SIGUSR1), 1);
	siginfo info;
	KT_EXPECT_EQ(ktsig::take(&info), SIGUSR1);
	KT_EXPECT_EQ(info.si_overrun, 0x7fffffff);
	KT_EXPECT_EQ(call(NR_TIMER_GETOVERRUN, (u32)id), 0x7fffffffl);
	KT_EXPECT_EQ(call(NR_TIMER_DELETE, (u32)id), 0l);
}

KTEST(kernel_posix_cpu_timers, at_most_nineteen_timers_of_a_list_fire_in_one_tick)
{
	cpu_fixture f;
	long ids[25];
	for (long &id : ids) {
		id = create(CLOCK_THREAD_CPUTIME_ID, SIGEV_SIGNAL, SIGUSR2);
		KT_ASSERT_GE(id, 0l);
		KT_ASSERT_EQ(set(id, 0, {}, { 0, 500000 }), 0l);
	}
	cpu_tick(0);
	KT_EXPECT_EQ(shared_queued(SIGUSR2), 19);
	cpu_tick(0);
	KT_EXPECT_EQ(shared_queued(SIGUSR2), 25);
	cpu_tick(0);
	KT_EXPECT_EQ(shared_queued(SIGUSR2), 25);
}

KTEST(kernel_posix_cpu_timers, interval_timers_fire_on_their_own_time_with_the_rounding_spread)
{
	cpu_fixture f;
	/* Profiling every 1.5 ms: 2 ticks rounded up, a tick given back every other period. */
	itimerval prof = { { 0, 1500 }, { 0, 1500 } };
	KT_ASSERT_EQ(do_setitimer(ITIMER_PROF, &prof, nullptr), 0);
	int fired_at[8], n = 0;
	for (int tick = 1; tick <= 14 && n < 8; tick++) {
		cpu_tick(tick % 2);
		if (pending(SIGPROF)) {
			fired_at[n++] = tick;
			drop(SIGPROF);
		}
	}
	/* The first waits out the partly used tick too (3 ticks); then 2, 1, 2, 1... */
	static const int want[] = { 3, 4, 6, 7, 9, 10, 12, 13 };
	KT_ASSERT_EQ(n, 8);
	for (int i = 0; i < 8; i++)
		KT_EXPECT_EQ(fired_at[i], want[i]);
	itimerval off = {};
	KT_ASSERT_EQ(do_setitimer(ITIMER_PROF, &off, nullptr), 0);

	/* Virtual time: only user ticks count. */
	itimerval virt = { {}, { 0, 1500 } };
	KT_ASSERT_EQ(do_setitimer(ITIMER_VIRTUAL, &virt, nullptr), 0);
	cpu_ticks(10, 0);
	KT_EXPECT_FALSE(pending(SIGVTALRM));
	cpu_ticks(2, 1);
	KT_EXPECT_FALSE(pending(SIGVTALRM));
	cpu_tick(1);
	KT_EXPECT_TRUE(pending(SIGVTALRM));
	drop(SIGVTALRM);
	cpu_ticks(5, 1);
	KT_EXPECT_FALSE(pending(SIGVTALRM));
	/* Nothing left: the group's totals stop at the next check. */
	KT_EXPECT_EQ(get_current()->signal->cputimer.running, 0);
}

namespace {

struct limit_seen {
	unsigned long xcpu_at[4]; /* CPU ticks when each SIGXCPU was found */
	int nxcpu;
	unsigned long killed_at;
	bool armed;               /* the inherited limit was in the profiling expiry */
};
constinit limit_seen ls;

/* Runs in the kernel until killed, acting on SIGKILL as a return to user mode would; gives up at 4 s. */
[[noreturn]] int cpu_hog(void *)
{
	task_struct *me = get_current();
	ls.armed = me->signal->cputimer.running && me->signal->cputime_expires.stime == 1000 &&
		   !me->signal->cputime_expires.utime;
	me->sighand->action[SIGXCPU - 1].sa_handler = HANDLER;
	local_irq_enable();
	for (;;) {
		udelay(100);
		guard<irqsave> g;
		if (me->utime + me->stime > 4000)
			break;
		if (sigismember(&me->signal->shared_pending.signal, SIGKILL)) {
			ls.killed_at = me->utime + me->stime;
			break;
		}
		if (sigismember(&me->signal->shared_pending.signal, SIGXCPU)) {
			if (ls.nxcpu < 4)
				ls.xcpu_at[ls.nxcpu] = me->utime + me->stime;
			ls.nxcpu++;
			drop(SIGXCPU);
		}
	}
	do_exit(ls.killed_at ? SIGKILL : 0);
}

} // namespace

KTEST(kernel_posix_cpu_timers, the_cpu_limit_sends_sigxcpu_each_second_then_sigkill_at_the_hard_limit)
{
	task_struct *me = get_current();
	rlimit saved = me->signal->rlim[RLIMIT_CPU];
	ls = {};
	/* Inherited from the parent: soft 1 s, hard 3 s. */
	me->signal->rlim[RLIMIT_CPU] = { 1, 3 };
	long nr = kernel_thread(cpu_hog, nullptr, SIGCHLD);
	me->signal->rlim[RLIMIT_CPU] = saved;
	KT_ASSERT_GT(nr, 0l);
	sleept::settle();
	int status = -1;
	KT_ASSERT_EQ(sys_wait4((int)nr, &status, 0, nullptr), nr);
	KT_EXPECT_EQ(status, SIGKILL);
	KT_EXPECT_TRUE(ls.armed);
	KT_EXPECT_EQ(ls.nxcpu, 2);
	KT_EXPECT_GE(ls.xcpu_at[0], 1000ul);
	KT_EXPECT_LE(ls.xcpu_at[0], 1001ul);
	KT_EXPECT_GE(ls.xcpu_at[1], 2000ul);
	KT_EXPECT_LE(ls.xcpu_at[1], 2001ul);
	KT_EXPECT_GE(ls.killed_at, 3000ul);
	KT_EXPECT_LE(ls.killed_at, 3001ul);

	/* Setting the limit starts the group's totals and brings the profiling expiry forward. */
	group_signal_struct *sig = me->signal;
	sig->cputimer.running = 0;
	sig->cputime_expires.stime = 0;
	rlimit lim = { 100000, RLIM_INFINITY };
	KT_ASSERT_EQ(do_prlimit(me, RLIMIT_CPU, &lim, nullptr), 0);
	KT_EXPECT_EQ(sig->cputimer.running, 1);
	KT_EXPECT_EQ(sig->cputime_expires.stime, 100000ul * 1000);
	lim = saved;
	KT_ASSERT_EQ(do_prlimit(me, RLIMIT_CPU, &lim, nullptr), 0);
}

namespace {

constinit bool go;

[[noreturn]] int wait_then_spin(void *)
{
	while (!go) {
		get_current()->state = TASK_INTERRUPTIBLE;
		schedule();
	}
	tickt::spin_until(get_jiffies_64() + 5);
	do_exit(0);
}

} // namespace

KTEST(kernel_posix_cpu_timers, a_timer_of_a_reaped_process_keeps_what_was_left)
{
	cpu_fixture f;
	go = false;
	long nr = kernel_thread(wait_then_spin, nullptr, SIGCHLD);
	KT_ASSERT_GT(nr, 0l);
	task_struct *child = find_task_by_vpid((int)nr);
	KT_ASSERT_NOT_NULL(child);
	sleept::settle();
	long id = create(make_process_cpuclock((int)nr, CPUCLOCK_SCHED), SIGEV_SIGNAL, SIGUSR1);
	KT_ASSERT_GE(id, 0l);
	KT_ASSERT_EQ(set(id, 0, {}, { 0, 100 * MS }), 0l);
	go = true;
	wake_up_process(child);
	sleept::settle();
	int status = -1;
	KT_ASSERT_EQ(sys_wait4((int)nr, &status, 0, nullptr), nr);
	/* About 5 ms of the 100 were used; the rest stays, read after read. */
	itimerspec v = get(id);
	KT_EXPECT_EQ(v.it_value.tv_sec, 0l);
	KT_EXPECT_GE(v.it_value.tv_nsec, 94 * MS);
	KT_EXPECT_LE(v.it_value.tv_nsec, 96 * MS);
	itimerspec again = get(id);
	KT_EXPECT_EQ(again.it_value.tv_nsec, v.it_value.tv_nsec);
	KT_EXPECT_EQ(set(id, 0, {}, { 0, MS }), (long)-ESRCH);
	KT_EXPECT_EQ(call(NR_CLOCK_GETTIME, (u32)make_process_cpuclock((int)nr, CPUCLOCK_SCHED), TS), (long)-EINVAL);
	KT_EXPECT_EQ(call(NR_TIMER_DELETE, (u32)id), 0l);
}

KTEST(kernel_posix_cpu_timers, a_periodic_signal_taken_after_the_process_is_reaped_counts_no_overrun)
{
	cpu_fixture f;
	go = false;
	long nr = kernel_thread(wait_then_spin, nullptr, SIGCHLD);
	KT_ASSERT_GT(nr, 0l);
	sleept::settle();
	long id = create(make_process_cpuclock((int)nr, CPUCLOCK_SCHED), SIGEV_SIGNAL, SIGUSR1);
	KT_ASSERT_GE(id, 0l);
	KT_ASSERT_EQ(set(id, 0, { 0, 100 * MS }, { 0, MS }), 0l);
	go = true;
	wake_up_process(find_task_by_vpid((int)nr));
	sleept::settle();
	int status = -1;
	KT_ASSERT_EQ(sys_wait4((int)nr, &status, 0, nullptr), nr);
	/* Fired once at 1 ms; nothing can be re-armed on a reaped process, and nothing was skipped. */
	KT_EXPECT_EQ(shared_queued(SIGUSR1), 1);
	siginfo info;
	KT_EXPECT_EQ(ktsig::take(&info), SIGUSR1);
	KT_EXPECT_EQ(info.si_overrun, 0);
	KT_EXPECT_EQ(call(NR_TIMER_GETOVERRUN, (u32)id), 0l);
	KT_EXPECT_EQ(call(NR_TIMER_DELETE, (u32)id), 0l);
}

KTEST(kernel_posix_cpu_timers, a_sleep_on_another_process_clock_ends_at_its_run_time_or_leaves_the_rest)
{
	cpu_fixture f;
	static const struct {
		bool interrupted; /* by a monotonic timer at 2 ms */
		long want;
	} cases[] = { { false, 0 }, { true, -ERESTART_RESTARTBLOCK } };
	for (const auto &c : cases) {
		go = false;
		long nr = kernel_thread(wait_then_spin, nullptr, SIGCHLD);
		KT_ASSERT_GT(nr, 0l);
		sleept::settle();
		int clock = make_process_cpuclock((int)nr, CPUCLOCK_SCHED);
		long id = -1;
		if (c.interrupted) {
			id = create(CLOCK_MONOTONIC, SIGEV_SIGNAL, SIGUSR1);
			KT_ASSERT_GE(id, 0l);
			KT_ASSERT_EQ(set(id, 0, {}, { 0, 2 * MS }), 0l);
		}
		restart_block *rb = &current_thread_info()->restart_block;
		rb->nanosleep = {};
		go = true;
		wake_up_process(find_task_by_vpid((int)nr));
		/* The child spins 5 ms: 3 ms of it end the first sleep; the second asks for 100 ms. */
		at<timespec>(TS) = { 0, c.interrupted ? 100 * MS : 3 * MS };
		at<timespec>(TS + 8) = { -1, -1 };
		KT_EXPECT_EQ(call(NR_CLOCK_NANOSLEEP, (u32)clock, 0, TS, TS + 8), c.want);
		if (c.interrupted) {
			timespec rest = at<timespec>(TS + 8);
			KT_EXPECT_EQ(rest.tv_sec, 0l);
			KT_EXPECT_GE(rest.tv_nsec, 94 * MS);
			KT_EXPECT_LE(rest.tv_nsec, 99 * MS);
			/* Restarted at the same absolute run time of the child, writing the rest to the same place. */
			KT_EXPECT_EQ(rb->nanosleep.clockid, clock);
			KT_EXPECT_EQ((u32)(unsigned long)rb->nanosleep.rmtp, TS + 8);
			task_cputime now;
			thread_group_cputime(find_task_by_vpid((int)nr), &now);
			KT_EXPECT_GT(rb->nanosleep.expires, now.sum_exec_runtime);
			KT_EXPECT_LE(rb->nanosleep.expires - now.sum_exec_runtime, (u64)(99 * MS));
			siginfo info;
			KT_EXPECT_EQ(ktsig::take(&info), SIGUSR1);
			KT_EXPECT_EQ(call(NR_TIMER_DELETE, (u32)id), 0l);
		} else {
			KT_EXPECT_EQ(at<timespec>(TS + 8).tv_nsec, -1l);
		}
		sleept::settle();
		int status = -1;
		KT_ASSERT_EQ(sys_wait4((int)nr, &status, 0, nullptr), nr);
	}
}

KTEST(kernel_posix_cpu_timers, a_timer_of_an_exited_thread_keeps_what_was_left)
{
	cpu_fixture f;
	go = false;
	long nr = kernel_thread(wait_then_spin, nullptr, CLONE_SIGHAND | CLONE_THREAD);
	KT_ASSERT_GT(nr, 0l);
	sleept::settle();
	long id = create(make_thread_cpuclock((int)nr, CPUCLOCK_SCHED), SIGEV_SIGNAL, SIGUSR1);
	KT_ASSERT_GE(id, 0l);
	KT_ASSERT_EQ(set(id, 0, {}, { 0, 100 * MS }), 0l);
	go = true;
	wake_up_process(find_task_by_vpid((int)nr));
	sleept::settle();
	/* Gone and released with about 5 ms of the 100 used; the rest stays, read after read. */
	KT_ASSERT_NULL(find_task_by_vpid((int)nr));
	itimerspec v = get(id);
	KT_EXPECT_EQ(v.it_value.tv_sec, 0l);
	KT_EXPECT_GE(v.it_value.tv_nsec, 94 * MS);
	KT_EXPECT_LE(v.it_value.tv_nsec, 96 * MS);
	KT_EXPECT_EQ(get(id).it_value.tv_nsec, v.it_value.tv_nsec);
	KT_EXPECT_EQ(set(id, 0, {}, { 0, MS }), (long)-ESRCH);
	KT_EXPECT_EQ(get(id).it_value.tv_nsec, v.it_value.tv_nsec);
	KT_EXPECT_EQ(call(NR_TIMER_DELETE, (u32)id), 0l);
}
