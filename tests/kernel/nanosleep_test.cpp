/*
 * Sleeps on high-resolution timers, in kernel threads of the real
 * scheduler, with time moved tick by tick on the jiffies clock (each tick
 * accumulates time and runs expired timers in low resolution): nanosleep,
 * its restart after a signal, absolute sleeps and the deadline sleep (the
 * remaining time meeting a fault: nanosleep_fault_test.cpp).
 */
#include <qarno/errno.h>
#include <qarno/hrtimer.h>
#include <qarno/ktest.h>
#include <qarno/timekeeping.h>
#include <qarno/uaccess.h>
#include "kernel/sleep.h"
#include "sleep_fixture.h"
#include "nanosleep_fixture.h"

using namespace sleept;
using namespace nanosleept;

KTEST(kernel_nanosleep, relative_sleep_ends_at_the_first_tick_after_its_expiry)
{
	fresh();
	static sleep_args a = { ms(5), HRTIMER_MODE_REL, 0, 1, false };
	thread *t = spawn(sleeper, &a);
	KT_EXPECT_FALSE(t->done);
	KT_EXPECT_EQ(t->task->state, TASK_INTERRUPTIBLE);
	advance(5);
	KT_EXPECT_FALSE(t->done);
	advance(1);
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 0);
}

KTEST(kernel_nanosleep, interrupted_relative_sleep_restarts_to_the_same_expiry)
{
	fresh();
	static sleep_args a = { ms(10), HRTIMER_MODE_REL, -1, 1, true };
	ktime_t start = ktime_get();
	thread *t = spawn(sleeper, &a);
	advance(2);
	signal(t);
	settle();
	KT_EXPECT_EQ(a.first, -ERESTART_RESTARTBLOCK);
	const restart_block &rb = static_cast<thread_info *>(t->task->stack)->restart_block;
	KT_EXPECT_EQ(rb.fn, hrtimer_nanosleep_restart);
	KT_EXPECT_EQ(rb.nanosleep.clockid, CLOCK_MONOTONIC);
	KT_EXPECT_NULL(rb.nanosleep.rmtp);
	KT_EXPECT_EQ((ktime_t)rb.nanosleep.expires, ktime_add(start, ktime_set(0, 10000000)));

	/* The restart sleeps to the first call's expiry, not for 10 ms again. */
	KT_EXPECT_FALSE(t->done);
	advance(8);
	KT_EXPECT_FALSE(t->done);
	advance(1);
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 0);
}

KTEST(kernel_nanosleep, absolute_sleep_never_writes_the_rest)
{
	fresh();
	static sleep_args abs = { ms(20), HRTIMER_MODE_ABS, 2, 1, false };
	thread *t = spawn(sleeper, &abs);
	advance(3);
	signal(t);
	settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, -ERESTARTNOHAND);
	KT_EXPECT_EQ(user_rem[2].tv_sec, -1);
	KT_EXPECT_EQ(user_rem[2].tv_nsec, -1);

	/* Interrupted after its expiry but before the tick ran it, with no address: a restart to that expiry. */
	static sleep_args late = { ms(2), HRTIMER_MODE_REL, -1, 1, false };
	thread *l = spawn(sleeper, &late);
	do_timer(3);
	signal(l);
	settle();
	KT_EXPECT_TRUE(l->done);
	KT_EXPECT_EQ(l->result, -ERESTART_RESTARTBLOCK);
}

namespace {

struct timeout_args {
	ktime_t expires;
	bool null_expiry;
};

long timeout_sleeper(void *arg)
{
	timeout_args *a = static_cast<timeout_args *>(arg);
	set_current_state(TASK_INTERRUPTIBLE);
	return schedule_hrtimeout_range(a->null_expiry ? nullptr : &a->expires, 0, HRTIMER_MODE_REL);
}

} // namespace

KTEST(kernel_nanosleep, hrtimeout_returns_at_once_for_zero_and_waits_for_a_wakeup_without_expiry)
{
	fresh();
	static timeout_args zero = { 0, false }, none = { 0, true }, four = { ktime_set(0, 4000000), false },
			    woken = { ktime_set(1, 0), false };
	thread *z = spawn(timeout_sleeper, &zero);
	KT_EXPECT_TRUE(z->done);
	KT_EXPECT_EQ(z->result, 0);

	thread *n = spawn(timeout_sleeper, &none), *f = spawn(timeout_sleeper, &four),
	       *w = spawn(timeout_sleeper, &woken);
	advance(5);
	KT_EXPECT_FALSE(n->done);
	KT_EXPECT_TRUE(f->done);
	KT_EXPECT_EQ(f->result, 0);
	KT_EXPECT_FALSE(w->done);
	wake_up_process(n->task);
	wake_up_process(w->task);
	settle();
	KT_EXPECT_EQ(n->result, -EINTR);
	KT_EXPECT_EQ(w->result, -EINTR);
	/* The early wake-up took its timer off the queue. */
	KT_EXPECT_EQ(hrtimer_bases.active_bases, 0u);
}

KTEST(kernel_nanosleep, nanosleep_call_refuses_bad_requests)
{
	fresh();
	static const timespec bad[] = { { 0, 1000000000 }, { -1, 0 }, { 0, -1 } };
	for (const timespec &req : bad) {
		timespec copy = req;
		KT_EXPECT_EQ(sys_nanosleep(&copy, nullptr), -EINVAL);
	}
	unsigned long old = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	timespec req = ms(1);
	/* A kernel address is outside the user range. */
	KT_EXPECT_EQ(sys_nanosleep(&req, nullptr), -EFAULT);
	*(timespec *)user_rem = { 0, 1000000000 };
	KT_EXPECT_EQ(sys_nanosleep(urem(0), nullptr), -EINVAL);
	set_addr_limit(old);
}
