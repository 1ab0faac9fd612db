/*
 * POSIX timer calls through the o32 entry for the timer suites: a user
 * page for the records, a fresh timer and signal state (signals stay
 * queued), and the calls as a program makes them.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/hrtimer.h>
#include <qarno/ktest.h>
#include <qarno/posix-timers.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/timekeeping.h>
#include "tests/kernel/nanosleep_fixture.h"
#include "tests/ktest/notify_resume_hook.h"
#include "tests/ktest/o32_call.h"
#include "tests/ktest/signals.h"

namespace posixt {

inline constexpr u32 NR_TIMER_CREATE = 4257, NR_TIMER_SETTIME = 4258, NR_TIMER_GETTIME = 4259,
	      NR_TIMER_GETOVERRUN = 4260, NR_TIMER_DELETE = 4261, NR_CLOCK_SETTIME = 4262,
	      NR_CLOCK_GETTIME = 4263, NR_CLOCK_GETRES = 4264, NR_CLOCK_NANOSLEEP = 4265,
	      NR_CLOCK_ADJTIME = 4341;
constexpr unsigned long HANDLER = 0x00400000;

/* The user page: a sigevent at 0, the id at 64, itimerspecs at 128 and 144, timespecs at 160, a timex at 256. */
constexpr unsigned long UB = nanosleept::USER_BASE;
constexpr u32 EV = UB, ID = UB + 64, NEW = UB + 128, OLD = UB + 144, TS = UB + 160, TX = UB + 256;
constexpr u32 BAD = 0x20000000; /* outside the window: faults */

template <typename T> inline T &at(u32 uaddr)
{
	return *reinterpret_cast<T *>(reinterpret_cast<char *>(nanosleept::user_rem) + (uaddr - UB));
}

inline long call(u32 nr, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0)
{
	sim::syscall_result r = o32_call(nr, a0, a1, a2, a3, UB + 4000);
	long v = (long)r.after.r.gpr[2];
	return r.after.r.gpr[7] ? -v : v;
}

struct fixture {
	rlimit saved = get_current()->signal->rlim[RLIMIT_SIGPENDING];
	fixture()
	{
		nanosleept::fresh();
		memset(nanosleept::user_rem, 0, sizeof(nanosleept::user_rem));
		get_current()->signal->rlim[RLIMIT_SIGPENDING] = { 64, 64 };
		ktsig::reset();
		static constexpr int handled[] = { SIGALRM, SIGUSR1, SIGUSR2 };
		for (int s : handled)
			get_current()->sighand->action[s - 1].sa_handler = HANDLER;
		notify_resume_hook = keep_signals_queued;
	}
	~fixture()
	{
		exit_itimers(get_current()->signal);
		notify_resume_hook = nullptr;
		ktsig::reset();
		get_current()->signal->rlim[RLIMIT_SIGPENDING] = saved;
		current_thread_info()->flags = 0;
		ktest_unmap_user();
	}
};

inline void ticks(unsigned n)
{
	for (unsigned i = 0; i < n; i++) {
		do_timer(1);
		hrtimer_run_queues();
	}
}

/* A timer on clock with the given notification: its id, or the negative error. */
inline long create(int clock, int notify, int signo, int value = 0x1234, int tid = 0)
{
	at<sigevent>(EV) = { value, signo, notify, tid, {} };
	long r = call(NR_TIMER_CREATE, (u32)clock, EV, ID);
	return r < 0 ? r : at<int>(ID);
}

inline long set(long id, int flags, timespec interval, timespec value, u32 old = 0)
{
	at<itimerspec>(NEW) = { interval, value };
	return call(NR_TIMER_SETTIME, (u32)id, (u32)flags, NEW, old);
}

inline itimerspec get(long id)
{
	at<itimerspec>(OLD) = { { -1, -1 }, { -1, -1 } };
	KT_EXPECT_EQ(call(NR_TIMER_GETTIME, (u32)id, OLD), 0);
	return at<itimerspec>(OLD);
}

/* Entries of sig queued for the group. */
inline int shared_queued(int sig)
{
	int n = 0;
	const sigpending *p = &get_current()->signal->shared_pending;
	for (const list_head *l = p->list.next; l != &p->list; l = l->next)
		n += container_of(l, const sigqueue, list)->info.si_signo == sig;
	return n;
}

} // namespace posixt
