/*
 * The nanosleep suites' fixture: timekeeping on the jiffies clock moved
 * tick by tick, sleeper threads, and the remaining time in a user window
 * (tests/ktest/user_window.h).
 */
#pragma once

#include <qarno/hrtimer.h>
#include <qarno/timekeeping.h>
#include "kernel/sleep.h"
#include "sleep_fixture.h"
#include "tests/kernel/time/tick_fixture.h"
#include "tests/ktest/user_window.h"

namespace nanosleept {

using namespace sleept;

/* The remaining time goes to user memory: a user window of a page, as the board maps it. */
constexpr unsigned long USER_BASE = 0x10000000;
alignas(4096) inline timespec user_rem[4096 / sizeof(timespec)];

inline void fresh()
{
	tickt::periodic_tick_on_jiffies();
	timekeeping_init();
	ktest_unmap_user();
	ktest_map_user(USER_BASE, user_rem, sizeof(user_rem));
	for (timespec &r : user_rem)
		r = { -1, -1 };
}

inline timespec *urem(int i) { return reinterpret_cast<timespec *>(USER_BASE) + i; }

/* n ticks, then the woken threads run. */
inline void advance(unsigned n)
{
	for (unsigned i = 0; i < n; i++) {
		do_timer(1);
		hrtimer_run_queues();
	}
	settle();
}

constexpr timespec ms(long n) { return { n / 1000, (n % 1000) * 1000000 }; }

struct sleep_args {
	timespec req;
	hrtimer_mode mode;
	int rem;            /* the slot of user_rem for the remaining time; -1: none */
	long first;         /* the first call's result */
	bool restart;       /* after an interruption, clear the signal and restart */
};

inline long sleeper(void *arg)
{
	sleep_args *a = static_cast<sleep_args *>(arg);
	a->first = hrtimer_nanosleep(&a->req, a->rem < 0 ? nullptr : urem(a->rem), a->mode, CLOCK_MONOTONIC);
	if (!a->restart || a->first != -ERESTART_RESTARTBLOCK)
		return a->first;
	clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	restart_block *rb = &current_thread_info()->restart_block;
	return rb->fn(rb);
}

} // namespace nanosleept
