/*
 * POSIX clocks and timers through the o32 entry, with time moved tick by
 * tick on the jiffies clock: each clock against timekeeping, the call
 * errors, sleeps interrupted by a signal, timer signals and their records,
 * re-arming on delivery with the overruns counted, and the timers of a
 * process that exits.
 */
#include <qarno/errno.h>
#include <qarno/hrtimer.h>
#include <qarno/ktest.h>
#include <qarno/posix-timers.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/timekeeping.h>
#include <qarno/uaccess.h>
#include "tests/kernel/nanosleep_fixture.h"
#include "tests/ktest/notify_resume_hook.h"
#include "tests/ktest/console_text.h"
#include "tests/ktest/o32_call.h"
#include "tests/ktest/signals.h"
#include "posix_timers_fixture.h"

using namespace posixt;

namespace {


constexpr timespec ms(long n) { return nanosleept::ms(n); }
bool same(timespec a, timespec b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }


} // namespace

KTEST(kernel_posix_clocks, each_clock_reads_its_timekeeping_source_and_resolution)
{
	fixture f;
	ticks(1500);
	/* Interrupts are off and the jiffies clock only moves with the tick: readings match exactly. */
	struct {
		int clock;
		timespec want;
	} reads[] = {
		{ CLOCK_REALTIME, {} },        { CLOCK_MONOTONIC, {} },   { CLOCK_MONOTONIC_RAW, {} },
		{ CLOCK_REALTIME_COARSE, {} }, { CLOCK_MONOTONIC_COARSE, {} }, { CLOCK_BOOTTIME, {} },
		{ CLOCK_PROCESS_CPUTIME_ID, { 0, 0 } }, { CLOCK_THREAD_CPUTIME_ID, { 0, 0 } },
	};
	getnstimeofday(&reads[0].want);
	ktime_get_ts(&reads[1].want);
	getrawmonotonic(&reads[2].want);
	reads[3].want = current_kernel_time();
	reads[4].want = get_monotonic_coarse();
	get_monotonic_boottime(&reads[5].want);
	/* The run time so far: the group's, and this thread's. */
	task_cputime group;
	thread_group_cputime(get_current(), &group);
	reads[6].want = ns_to_timespec((s64)group.sum_exec_runtime);
	reads[7].want = ns_to_timespec((s64)task_sched_runtime(get_current()));
	KT_EXPECT_GT(group.sum_exec_runtime, 0ull);
	KT_EXPECT_TRUE(reads[1].want.tv_sec > 0 || reads[1].want.tv_nsec > 0);
	for (auto &r : reads) {
		at<timespec>(TS) = { -1, -1 };
		KT_EXPECT_EQ(call(NR_CLOCK_GETTIME, (u32)r.clock, TS), 0);
		KT_EXPECT_EQ(at<timespec>(TS).tv_sec, r.want.tv_sec);
		KT_EXPECT_EQ(at<timespec>(TS).tv_nsec, r.want.tv_nsec);
	}

	/* Resolution: the hrtimer base's, which high resolution made 1 ns; one tick for coarse clocks, 1 ns for run time. */
	KT_EXPECT_EQ(hrtimer_bases.clock_base[HRTIMER_BASE_MONOTONIC].resolution, ktime_set(0, 1));
	KT_EXPECT_EQ(hrtimer_bases.clock_base[HRTIMER_BASE_REALTIME].resolution, ktime_set(0, 1));
	hrtimer_bases.clock_base[HRTIMER_BASE_BOOTTIME].resolution = ktime_set(0, LOW_RES_NSEC);
	struct {
		int clock;
		long nsec;
	} res[] = {
		{ CLOCK_REALTIME, 1 },		       { CLOCK_MONOTONIC, 1 },
		{ CLOCK_MONOTONIC_RAW, 1 },	       { CLOCK_BOOTTIME, LOW_RES_NSEC },
		{ CLOCK_REALTIME_COARSE, 1000000 },    { CLOCK_MONOTONIC_COARSE, 1000000 },
		{ CLOCK_PROCESS_CPUTIME_ID, 1 },       { CLOCK_THREAD_CPUTIME_ID, 1 },
	};
	for (auto &r : res) {
		at<timespec>(TS) = { -1, -1 };
		KT_EXPECT_EQ(call(NR_CLOCK_GETRES, (u32)r.clock, TS), 0);
		KT_EXPECT_EQ(at<timespec>(TS).tv_sec, 0);
		KT_EXPECT_EQ(at<timespec>(TS).tv_nsec, r.nsec);
	}
	hrtimer_bases.clock_base[HRTIMER_BASE_BOOTTIME].resolution = ktime_set(0, 1);
	KT_EXPECT_EQ(call(NR_CLOCK_GETRES, CLOCK_MONOTONIC, 0), 0);
}

KTEST(kernel_posix_clocks, clock_call_errors)
{
	fixture f;
	at<timespec>(TS) = { 5, 0 };
	at<timespec>(TS + 8) = { 0, 1000000000 };
	const u32 fd_clock = (u32)((~3 << 3) | 3); /* the clock of a descriptor not open */
	struct {
		u32 nr, a0, a1, a2, a3;
		long want;
	} cases[] = {
		{ NR_CLOCK_GETTIME, 10, TS, 0, 0, -EINVAL },
		{ NR_CLOCK_GETTIME, 15, TS, 0, 0, -EINVAL },
		{ NR_CLOCK_GETTIME, 16, TS, 0, 0, -EINVAL },
		{ NR_CLOCK_GETTIME, 0x7fffffff, TS, 0, 0, -EINVAL },
		{ NR_CLOCK_GETTIME, CLOCK_REALTIME_ALARM, TS, 0, 0, -ENOTSUPP },
		{ NR_CLOCK_GETTIME, fd_clock, TS, 0, 0, -EINVAL },
		{ NR_CLOCK_GETTIME, CLOCK_MONOTONIC, BAD, 0, 0, -EFAULT },
		{ NR_CLOCK_GETRES, 12, TS, 0, 0, -EINVAL },
		{ NR_CLOCK_GETRES, CLOCK_REALTIME, BAD, 0, 0, -EFAULT },
		{ NR_CLOCK_SETTIME, CLOCK_MONOTONIC, TS, 0, 0, -EINVAL },
		{ NR_CLOCK_SETTIME, CLOCK_BOOTTIME, TS, 0, 0, -EINVAL },
		{ NR_CLOCK_SETTIME, 16, TS, 0, 0, -EINVAL },
		{ NR_CLOCK_SETTIME, CLOCK_REALTIME, BAD, 0, 0, -EFAULT },
		{ NR_CLOCK_SETTIME, CLOCK_REALTIME, TS + 8, 0, 0, -EINVAL },
		{ NR_CLOCK_ADJTIME, CLOCK_MONOTONIC, TX, 0, 0, -EOPNOTSUPP },
		{ NR_CLOCK_ADJTIME, 16, TX, 0, 0, -EINVAL },
		{ NR_CLOCK_ADJTIME, CLOCK_REALTIME, BAD, 0, 0, -EFAULT },
		{ NR_CLOCK_NANOSLEEP, CLOCK_THREAD_CPUTIME_ID, 0, TS, 0, -EOPNOTSUPP },
		{ NR_CLOCK_NANOSLEEP, CLOCK_MONOTONIC_RAW, 0, TS, 0, -EOPNOTSUPP },
		{ NR_CLOCK_NANOSLEEP, CLOCK_REALTIME_COARSE, 0, TS, 0, -EOPNOTSUPP },
		{ NR_CLOCK_NANOSLEEP, 16, 0, TS, 0, -EINVAL },
		{ NR_CLOCK_NANOSLEEP, CLOCK_MONOTONIC, 0, TS + 8, 0, -EINVAL },
		{ NR_CLOCK_NANOSLEEP, CLOCK_MONOTONIC, 0, BAD, 0, -EFAULT },
	};
	for (auto &c : cases)
		KT_EXPECT_EQ(call(c.nr, c.a0, c.a1, c.a2, c.a3), c.want);
	KT_EXPECT_EQ(EOPNOTSUPP, 122);
}

KTEST(kernel_posix_clocks, registration_refuses_incomplete_clocks)
{
	fixture f;
	auto op = [](int, timespec *) { return 0; };
	const k_clock full = { .clock_getres = op, .clock_get = op };
	const k_clock no_get = { .clock_getres = op }, no_res = { .clock_get = op };
	size_t mark = log_mark();
	posix_timers_register_clock(16, &full);
	posix_timers_register_clock(12, &no_get);
	posix_timers_register_clock(13, &no_res);
	const char *said = console_since(mark);
	KT_EXPECT_NOT_NULL(strstr(said, "POSIX clock register failed for clock_id 16\n"));
	KT_EXPECT_NOT_NULL(strstr(said, "POSIX clock id 12 lacks clock_get()\n"));
	KT_EXPECT_NOT_NULL(strstr(said, "POSIX clock id 13 lacks clock_getres()\n"));
	/* Nothing was registered. */
	static constexpr u32 ids[] = { 12, 13, 16 };
	for (u32 id : ids)
		KT_EXPECT_EQ(call(NR_CLOCK_GETRES, id, TS), -EINVAL);
}

KTEST(kernel_posix_clocks, realtime_is_set_and_adjusted_through_its_clock)
{
	fixture f;
	at<timespec>(TS) = { 1000000000, 250 };
	KT_ASSERT_EQ(call(NR_CLOCK_SETTIME, CLOCK_REALTIME, TS), 0);
	timespec now;
	getnstimeofday(&now);
	KT_EXPECT_EQ(now.tv_sec, 1000000000);
	KT_EXPECT_EQ(now.tv_nsec, 250);

	/* A query returns the clock state and copies the record back; a refused adjustment copies nothing. */
	at<timex>(TX) = {};
	KT_EXPECT_EQ(call(NR_CLOCK_ADJTIME, CLOCK_REALTIME, TX), 5);
	KT_EXPECT_EQ(at<timex>(TX).status, 0x40);
	KT_EXPECT_EQ(at<timex>(TX).time.tv_sec, 1000000000);
	at<timex>(TX) = {};
	at<timex>(TX).modes = 0x4000; /* a tick out of range */
	at<timex>(TX).tick = 8999;
	KT_EXPECT_EQ(call(NR_CLOCK_ADJTIME, CLOCK_REALTIME, TX), -EINVAL);
	KT_EXPECT_EQ(at<timex>(TX).status, 0);
	KT_EXPECT_EQ(at<timex>(TX).time.tv_sec, 0);
	timekeeping_init();
}

KTEST(kernel_posix_clocks, nanosleep_ended_by_a_timer_signal_reports_the_rest_relative_only)
{
	fixture f;
	long id = create(CLOCK_MONOTONIC, SIGEV_SIGNAL, SIGUSR1);
	KT_ASSERT_TRUE(id >= 0);
	timespec t0;
	ktime_get_ts(&t0);
	KT_ASSERT_EQ(set(id, 0, {}, ms(4)), 0);
	at<timespec>(TS) = ms(10);
	at<timespec>(TS + 8) = { -1, -1 };
	KT_EXPECT_EQ(call(NR_CLOCK_NANOSLEEP, CLOCK_MONOTONIC, 0, TS, TS + 8), -ERESTART_RESTARTBLOCK);
	timespec t1;
	ktime_get_ts(&t1);
	/* The timer ran at the tick after its 4 ms; the rest is the 10 ms and the sleep's slack less 5 ms. */
	KT_EXPECT_TRUE(same(timespec_sub(t1, t0), ms(5)));
	KT_EXPECT_EQ(at<timespec>(TS + 8).tv_sec, 0);
	KT_EXPECT_EQ(at<timespec>(TS + 8).tv_nsec, 5000000 + (long)get_current()->timer_slack_ns);
	siginfo info;
	KT_EXPECT_EQ(ktsig::take(&info), SIGUSR1);

	/* An absolute sleep ended by a signal is restarted from scratch: no rest is written. */
	KT_ASSERT_EQ(set(id, 0, {}, ms(2)), 0);
	ktime_get_ts(&t0);
	at<timespec>(TS) = timespec_add(t0, ms(10));
	at<timespec>(TS + 8) = { -1, -1 };
	KT_EXPECT_EQ(call(NR_CLOCK_NANOSLEEP, CLOCK_MONOTONIC, TIMER_ABSTIME, TS, TS + 8), -ERESTARTNOHAND);
	KT_EXPECT_EQ(at<timespec>(TS + 8).tv_sec, -1);
	KT_EXPECT_EQ(at<timespec>(TS + 8).tv_nsec, -1);
	KT_EXPECT_EQ(ktsig::take(&info), SIGUSR1);

	/* Uninterrupted, an absolute sleep on the real-time clock ends at its time. */
	getnstimeofday(&t0);
	at<timespec>(TS) = timespec_add(t0, ms(3));
	KT_EXPECT_EQ(call(NR_CLOCK_NANOSLEEP, CLOCK_REALTIME, TIMER_ABSTIME, TS, 0), 0);
	getnstimeofday(&t1);
	KT_EXPECT_TRUE(same(timespec_sub(t1, t0), ms(4)));
}

KTEST(kernel_posix_timers, create_checks_the_event_and_the_clock)
{
	fixture f;
	constexpr int S = SIGEV_SIGNAL, N = SIGEV_NONE, TID = SIGEV_THREAD_ID;
	int me = get_current()->pid;
	task_struct *other = find_task_by_vpid(2); /* a kernel thread: another process */
	KT_ASSERT_NOT_NULL(other);
	KT_ASSERT_TRUE(other->signal != get_current()->signal);
	struct {
		int clock, notify, signo, tid;
		long want; /* 0: created */
	} cases[] = {
		{ CLOCK_MONOTONIC, S, SIGUSR1, 0, 0 },
		{ CLOCK_MONOTONIC, S, 128, 0, 0 },
		{ CLOCK_MONOTONIC, S, 0, 0, -EINVAL },
		{ CLOCK_MONOTONIC, S, 129, 0, -EINVAL },
		{ CLOCK_MONOTONIC, S, -1, 0, -EINVAL },
		{ CLOCK_REALTIME, N, 0, 0, 0 },	 /* no signal: no number needed */
		{ CLOCK_BOOTTIME, SIGEV_THREAD, SIGUSR2, 0, 0 },
		{ CLOCK_MONOTONIC, S | TID, SIGUSR1, me, 0 },
		{ CLOCK_MONOTONIC, S | TID, SIGUSR1, 2, -EINVAL },
		{ CLOCK_MONOTONIC, S | TID, SIGUSR1, 30000, -EINVAL },
		{ CLOCK_MONOTONIC, N | TID, SIGUSR1, me, -EINVAL },
		{ CLOCK_MONOTONIC, S | TID, 0, me, -EINVAL },
		{ 16, S, SIGUSR1, 0, -EINVAL },
		{ 10, S, SIGUSR1, 0, -EINVAL },
		{ CLOCK_MONOTONIC_RAW, S, SIGUSR1, 0, -EOPNOTSUPP },
		{ CLOCK_MONOTONIC_COARSE, S, SIGUSR1, 0, -EOPNOTSUPP },
		{ CLOCK_PROCESS_CPUTIME_ID, S, SIGUSR1, 0, 0 },
	};
	long first = -1;
	int made = 0;
	for (auto &c : cases) {
		long r = create(c.clock, c.notify, c.signo, 0, c.tid);
		if (c.want) {
			KT_EXPECT_EQ(r, c.want);
			continue;
		}
		KT_ASSERT_TRUE(r >= 0);
		if (first < 0)
			first = r;
		/* Ids are the lowest free ones: failed creations gave theirs back. */
		KT_EXPECT_EQ(r, first + made);
		made++;
	}
	/* Faults, each giving its id back too. */
	KT_EXPECT_EQ(call(NR_TIMER_CREATE, CLOCK_MONOTONIC, BAD, ID), -EFAULT);
	KT_EXPECT_EQ(call(NR_TIMER_CREATE, CLOCK_MONOTONIC, 0, BAD), -EFAULT);
	KT_EXPECT_EQ(create(CLOCK_MONOTONIC, S, SIGUSR1), first + made);

	/* A deleted id is free for the next timer and invalid until then. */
	KT_EXPECT_EQ(call(NR_TIMER_DELETE, (u32)first), 0);
	KT_EXPECT_EQ(call(NR_TIMER_DELETE, (u32)first), -EINVAL);
	KT_EXPECT_EQ(call(NR_TIMER_GETOVERRUN, (u32)first), -EINVAL);
	KT_EXPECT_EQ(create(CLOCK_MONOTONIC, S, SIGUSR1), first);
}

KTEST(kernel_posix_timers, timer_call_errors)
{
	fixture f;
	long id = create(CLOCK_MONOTONIC, SIGEV_SIGNAL, SIGUSR1);
	KT_ASSERT_TRUE(id >= 0);
	at<itimerspec>(NEW) = { {}, { 0, 1000000000 } };
	at<itimerspec>(NEW + 16) = { { -1, 0 }, ms(1) };
	struct {
		u32 nr, a0, a1, a2, a3;
		long want;
	} cases[] = {
		{ NR_TIMER_SETTIME, (u32)id, 0, 0, 0, -EINVAL },
		{ NR_TIMER_SETTIME, (u32)id, 0, NEW, 0, -EINVAL },
		{ NR_TIMER_SETTIME, (u32)id, 0, NEW + 16, 0, -EINVAL },
		{ NR_TIMER_SETTIME, (u32)id, 0, BAD, 0, -EFAULT },
		{ NR_TIMER_SETTIME, (u32)-1, 0, NEW + 32, 0, -EINVAL },
		{ NR_TIMER_SETTIME, (u32)id + 100, 0, NEW + 32, 0, -EINVAL },
		{ NR_TIMER_SETTIME, (u32)id, 0, NEW + 32, BAD, -EFAULT },
		{ NR_TIMER_GETTIME, (u32)id + 100, OLD, 0, 0, -EINVAL },
		{ NR_TIMER_GETTIME, (u32)-5, OLD, 0, 0, -EINVAL },
		{ NR_TIMER_GETTIME, (u32)id, BAD, 0, 0, -EFAULT },
		{ NR_TIMER_GETOVERRUN, (u32)id + 100, 0, 0, 0, -EINVAL },
		{ NR_TIMER_DELETE, (u32)-1, 0, 0, 0, -EINVAL },
	};
	at<itimerspec>(NEW + 32) = { {}, ms(50) };
	for (auto &c : cases)
		KT_EXPECT_EQ(call(c.nr, c.a0, c.a1, c.a2, c.a3), c.want);
	KT_EXPECT_EQ(call(NR_TIMER_GETOVERRUN, (u32)id), 0);
}

KTEST(kernel_posix_timers, default_event_sends_sigalrm_with_the_timer_record)
{
	fixture f;
	KT_ASSERT_EQ(call(NR_TIMER_CREATE, CLOCK_MONOTONIC, 0, ID), 0);
	int id = at<int>(ID);
	KT_ASSERT_EQ(set(id, 0, {}, ms(3)), 0);
	ticks(2);
	itimerspec cur = get(id);
	KT_EXPECT_TRUE(same(cur.it_value, ms(1)));
	KT_EXPECT_TRUE(same(cur.it_interval, {}));
	/* Due, but the tick runs it only once its time has passed: never read as disarmed. */
	ticks(1);
	KT_EXPECT_EQ(shared_queued(SIGALRM), 0);
	KT_EXPECT_TRUE(same(get(id).it_value, { 0, 1 }));
	ticks(1);
	KT_EXPECT_EQ(shared_queued(SIGALRM), 1);
	siginfo info;
	KT_EXPECT_EQ(ktsig::take(&info), SIGALRM);
	KT_EXPECT_EQ(info.si_code, SI_TIMER);
	KT_EXPECT_EQ(info.si_code, 0x1fffd);
	KT_EXPECT_EQ(info.si_tid, id);
	KT_EXPECT_EQ(info.si_timer_value, id); /* the value defaults to the id */
	KT_EXPECT_EQ(info.si_overrun, 0);
	/* A one-shot timer after expiry reads as disarmed and sends nothing more. */
	cur = get(id);
	KT_EXPECT_TRUE(same(cur.it_value, {}));
	ticks(20);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
}

KTEST(kernel_posix_timers, thread_event_goes_to_the_thread_and_absolute_time_is_kept)
{
	fixture f;
	long id = create(CLOCK_MONOTONIC, SIGEV_SIGNAL | SIGEV_THREAD_ID, SIGUSR2, 77, get_current()->pid);
	KT_ASSERT_TRUE(id >= 0);
	timespec now;
	ktime_get_ts(&now);
	KT_ASSERT_EQ(set(id, TIMER_ABSTIME, {}, timespec_add(now, ms(4))), 0);
	ticks(4);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	ticks(1);
	KT_EXPECT_TRUE(sigismember(&get_current()->pending.signal, SIGUSR2));
	KT_EXPECT_FALSE(sigismember(&get_current()->signal->shared_pending.signal, SIGUSR2));
	siginfo info;
	KT_EXPECT_EQ(ktsig::take(&info), SIGUSR2);
	KT_EXPECT_EQ(info.si_timer_value, 77);

	/* An absolute time already past fires at the next tick; the old setting is returned. */
	KT_ASSERT_EQ(set(id, TIMER_ABSTIME, ms(2), timespec_add(now, ms(1)), OLD), 0);
	KT_EXPECT_TRUE(same(at<itimerspec>(OLD).it_value, {}));
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	ticks(1);
	KT_EXPECT_EQ(ktsig::take(&info), SIGUSR2);
}

KTEST(kernel_posix_timers, blocked_periodic_timer_waits_for_delivery_and_counts_overruns)
{
	fixture f;
	sigaddset(&get_current()->blocked, SIGUSR1);
	long id = create(CLOCK_MONOTONIC, SIGEV_SIGNAL, SIGUSR1);
	KT_ASSERT_TRUE(id >= 0);
	/* Expiries at 2, 4, 6 ... ms; each runs at the tick after. */
	KT_ASSERT_EQ(set(id, 0, ms(2), ms(2)), 0);
	ticks(3);
	KT_EXPECT_EQ(shared_queued(SIGUSR1), 1);
	ticks(5);
	/* Not fired again while its signal waits: one entry. */
	KT_EXPECT_EQ(shared_queued(SIGUSR1), 1);
	/* Read at 8 ms, it shows the next expiry (10 ms), not zero. */
	itimerspec cur = get(id);
	KT_EXPECT_TRUE(same(cur.it_value, ms(2)));
	KT_EXPECT_TRUE(same(cur.it_interval, ms(2)));

	/* Delivered at 8 ms: the expiries at 4, 6 and 8 ms were skipped; it runs again from 10 ms. */
	siginfo info;
	KT_EXPECT_EQ(ktsig::take(&info), SIGUSR1);
	KT_EXPECT_EQ(info.si_overrun, 3);
	KT_EXPECT_EQ(call(NR_TIMER_GETOVERRUN, (u32)id), 3);
	ticks(2);
	KT_EXPECT_EQ(shared_queued(SIGUSR1), 0);
	ticks(1);
	KT_EXPECT_EQ(shared_queued(SIGUSR1), 1);
	/* Taken at 11 ms, less than an interval after the 10 ms expiry: no overrun. */
	KT_EXPECT_EQ(ktsig::take(&info), SIGUSR1);
	KT_EXPECT_EQ(info.si_overrun, 0);
	KT_EXPECT_EQ(call(NR_TIMER_GETOVERRUN, (u32)id), 0);

	/* Disarmed while a signal waits: the signal is delivered but re-arms nothing. */
	ticks(2);
	KT_EXPECT_EQ(shared_queued(SIGUSR1), 1);
	KT_ASSERT_EQ(set(id, 0, {}, {}, OLD), 0);
	KT_EXPECT_TRUE(same(at<itimerspec>(OLD).it_interval, ms(2)));
	KT_EXPECT_EQ(ktsig::take(&info), SIGUSR1);
	ticks(10);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	cur = get(id);
	KT_EXPECT_TRUE(same(cur.it_value, {}) && same(cur.it_interval, {}));
}

KTEST(kernel_posix_timers, ignored_periodic_timer_runs_on_by_itself)
{
	fixture f;
	get_current()->sighand->action[SIGUSR2 - 1].sa_handler = SIG_IGN;
	long id = create(CLOCK_MONOTONIC, SIGEV_SIGNAL, SIGUSR2);
	KT_ASSERT_TRUE(id >= 0);
	/* A 100 us interval fires at most once a tick. */
	KT_ASSERT_EQ(set(id, 0, { 0, 100000 }, ms(1)), 0);
	ticks(5);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	itimerspec cur = get(id);
	KT_EXPECT_TRUE(cur.it_value.tv_sec == 0 && cur.it_value.tv_nsec > 0 && cur.it_value.tv_nsec <= 2000000);
	/* Once no longer ignored, its next expiry is queued. */
	get_current()->sighand->action[SIGUSR2 - 1].sa_handler = HANDLER;
	ticks(2);
	KT_EXPECT_EQ(shared_queued(SIGUSR2), 1);
}

KTEST(kernel_posix_timers, overrun_count_saturates)
{
	fixture f;
	sigaddset(&get_current()->blocked, SIGUSR1);
	/* The clock stepped between expiry and delivery of a 1 ms periodic timer. */
	static const struct {
		long step; /* seconds from the time it was armed */
		int overrun;
	} steps[] = {
		{ 30 * 86400, 0x7fffffff }, /* more 1 ms intervals than a 32-bit count holds */
		{ 0, 0 },		    /* back before the expiry: nothing skipped */
	};
	for (const auto &c : steps) {
		long id = create(CLOCK_REALTIME, SIGEV_SIGNAL, SIGUSR1);
		KT_ASSERT_TRUE(id >= 0);
		timespec now;
		getnstimeofday(&now);
		KT_ASSERT_EQ(set(id, TIMER_ABSTIME, ms(1), timespec_add(now, ms(1))), 0);
		ticks(2);
		KT_EXPECT_EQ(shared_queued(SIGUSR1), 1);
		timespec later = timespec_add(now, { c.step, 0 });
		KT_ASSERT_EQ(do_settimeofday(&later), 0);
		siginfo info;
		KT_EXPECT_EQ(ktsig::take(&info), SIGUSR1);
		KT_EXPECT_EQ(info.si_overrun, c.overrun);
		KT_EXPECT_EQ(call(NR_TIMER_GETOVERRUN, (u32)id), c.overrun);
		KT_EXPECT_EQ(call(NR_TIMER_DELETE, (u32)id), 0);
		timekeeping_init();
	}
}

KTEST(kernel_posix_timers, sigev_none_never_signals_and_reads_the_time_left)
{
	fixture f;
	long one = create(CLOCK_MONOTONIC, SIGEV_NONE, 0);
	long per = create(CLOCK_MONOTONIC, SIGEV_NONE, 0);
	KT_ASSERT_TRUE(one >= 0 && per >= 0);
	KT_ASSERT_EQ(set(one, 0, {}, ms(5)), 0);
	KT_ASSERT_EQ(set(per, 0, ms(3), ms(2)), 0);
	ticks(2);
	KT_EXPECT_TRUE(same(get(one).it_value, ms(3)));
	ticks(4);
	/* The one-shot reads 0 after its time; the periodic one its next expiry (2, 5, 8 ms). */
	KT_EXPECT_TRUE(same(get(one).it_value, {}));
	itimerspec cur = get(per);
	KT_EXPECT_TRUE(same(cur.it_value, ms(2)));
	KT_EXPECT_TRUE(same(cur.it_interval, ms(3)));
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
}

KTEST(kernel_posix_timers, exit_deletes_every_timer_of_the_process)
{
	fixture f;
	sigaddset(&get_current()->blocked, SIGUSR1);
	long armed = create(CLOCK_MONOTONIC, SIGEV_SIGNAL, SIGUSR2);
	long fired = create(CLOCK_REALTIME, SIGEV_SIGNAL, SIGUSR1);
	long none = create(CLOCK_BOOTTIME, SIGEV_NONE, 0);
	KT_ASSERT_TRUE(armed >= 0 && fired >= 0 && none >= 0);
	KT_ASSERT_EQ(set(armed, 0, ms(1), ms(5)), 0);
	KT_ASSERT_EQ(set(fired, 0, ms(1), ms(1)), 0);
	KT_ASSERT_EQ(set(none, 0, {}, ms(1)), 0);
	ticks(2);
	KT_EXPECT_EQ(shared_queued(SIGUSR1), 1);

	/* What exit and exec do for the group. */
	exit_itimers(get_current()->signal);
	KT_EXPECT_TRUE(list_empty(&get_current()->signal->posix_timers));
	const long ids[] = { armed, fired, none };
	for (long id : ids)
		KT_EXPECT_EQ(call(NR_TIMER_GETOVERRUN, (u32)id), -EINVAL);
	/* The armed one is stopped; the signal already queued is still taken, and re-arms nothing. */
	ticks(10);
	KT_EXPECT_EQ(shared_queued(SIGUSR2), 0);
	siginfo info;
	KT_EXPECT_EQ(ktsig::take(&info), SIGUSR1);
	KT_EXPECT_EQ(info.si_tid, (int)fired);
	ticks(5);
	KT_EXPECT_EQ(ktsig::pending_count(), 0);
	/* The ids are free again, lowest first. */
	KT_EXPECT_EQ(create(CLOCK_MONOTONIC, SIGEV_NONE, 0), armed < fired ? armed : fired);
}

KTEST(kernel_posix_timers, a_clock_without_timer_calls_is_reported_and_refused)
{
	kt_expect_warning("sys_timer_settime");
	kt_expect_warning("sys_timer_gettime");
	kt_expect_warning("timer_delete_hook");
	kt_expect_warning("clock_nanosleep_restart");
	fixture f;
	auto op = [](int, timespec *) { return 0; };
	static const k_clock bare = { .clock_getres = op, .clock_get = op, .timer_create = [](k_itimer *) { return 0; } };
	posix_timers_register_clock(14, &bare);
	long id = create(14, SIGEV_SIGNAL, SIGUSR1);
	KT_ASSERT_TRUE(id >= 0);
	at<itimerspec>(NEW) = { {}, ms(50) };
	struct {
		u32 nr, a0, a1, a2;
		long want;
		const char *warning;
	} cases[] = {
		{ NR_TIMER_SETTIME, (u32)id, 0, NEW, -EINVAL, "WARNING: at /usr/src/kernel/kernel/posix-timers:850 " },
		{ NR_TIMER_GETTIME, (u32)id, OLD, 0, -EINVAL, "WARNING: at /usr/src/kernel/kernel/posix-timers:734 " },
		{ NR_TIMER_DELETE, (u32)id, 0, 0, 0, "WARNING: at /usr/src/kernel/kernel/posix-timers:881 " },
	};
	for (auto &c : cases) {
		size_t mark = log_mark();
		KT_EXPECT_EQ(call(c.nr, c.a0, c.a1, c.a2), c.want);
		KT_EXPECT_TRUE(logged_since(mark, c.warning));
	}
	/* Deleted all the same. */
	KT_EXPECT_EQ(call(NR_TIMER_GETOVERRUN, (u32)id), -EINVAL);

	restart_block restart = {};
	restart.nanosleep.clockid = 14;
	size_t mark = log_mark();
	KT_EXPECT_EQ(clock_nanosleep_restart(&restart), -EINVAL);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/kernel/posix-timers:1070 "));
}
