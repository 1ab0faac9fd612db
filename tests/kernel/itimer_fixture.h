/*
 * The interval-timer suites' fixture: a fresh process timer state, and the
 * calls' user records in a user window (tests/ktest/user_window.h).
 */
#pragma once

#include <qarno/hrtimer.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>
#include "tests/ktest/user_window.h"
#include "tests/ktest/signals.h"

namespace itimert {

constexpr unsigned long USER_BASE = 0x10000000;
/* A page, as the board maps it; the tests use the first records. */
alignas(4096) inline itimerval user_val[4096 / sizeof(itimerval)];

inline group_signal_struct *sig() { return get_current()->signal; }

/*
 * SIGALRMs sent so far: those taken (take_alarm) and those queued on the
 * group. The group has a handler for it, so it is queued, not fatal.
 */
inline int alarms_taken;
inline siginfo last_taken;
inline void reset_alarms()
{
	ktsig::reset();
	get_current()->sighand->action[SIGALRM - 1].sa_handler = 0x00400000;
	alarms_taken = 0;
	last_taken = {};
}
inline int alarms()
{
	int n = alarms_taken;
	const sigpending *p = &sig()->shared_pending;
	for (const list_head *l = p->list.next; l != &p->list; l = l->next)
		n += container_of(l, const sigqueue, list)->info.si_signo == SIGALRM;
	return n;
}
/* The record of the last SIGALRM: queued, else taken. */
inline siginfo last_alarm()
{
	const sigpending *p = &sig()->shared_pending;
	for (const list_head *l = p->list.prev; l != &p->list; l = l->prev)
		if (container_of(l, const sigqueue, list)->info.si_signo == SIGALRM)
			return container_of(l, const sigqueue, list)->info;
	return last_taken;
}
/* Takes the pending signal as delivery would (re-arming a periodic real timer). */
inline int take_alarm()
{
	int s = ktsig::take(&last_taken);
	alarms_taken += s == SIGALRM;
	return s;
}

inline void fresh()
{
	timekeeping_suspended = 0;
	timekeeping_init();
	hrtimers_init();
	hrtimer_init(&sig()->real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	sig()->real_timer.function = it_real_fn;
	sig()->it_real_incr = 0;
	for (cpu_itimer &it : sig()->it)
		it = {};
	reset_alarms();
	sig()->cputimer = {};
	sig()->cputime_expires = {};
	ktest_unmap_user();
	ktest_map_user(USER_BASE, user_val, sizeof(user_val));
	memset(user_val, 0x5a, sizeof(user_val));
}

inline itimerval *uval(int i) { return reinterpret_cast<itimerval *>(USER_BASE) + i; }

inline void ticks(unsigned n)
{
	for (unsigned i = 0; i < n; i++) {
		do_timer(1);
		hrtimer_run_queues();
	}
}

constexpr itimerval itv(long isec, long iusec, long vsec, long vusec) { return { { isec, iusec }, { vsec, vusec } }; }

inline bool same(const itimerval &a, const itimerval &b)
{
	return a.it_interval.tv_sec == b.it_interval.tv_sec && a.it_interval.tv_usec == b.it_interval.tv_usec &&
	       a.it_value.tv_sec == b.it_value.tv_sec && a.it_value.tv_usec == b.it_value.tv_usec;
}

inline itimerval get(int which)
{
	itimerval v = itv(-1, -1, -1, -1);
	KT_EXPECT_EQ(do_getitimer(which, &v), 0);
	return v;
}

} // namespace itimert
