/*
 * The process's interval timers and alarm: the real timer over the
 * high-resolution timers on the jiffies clock (moved tick by tick), its
 * SIGALRM and re-arming when the signal is taken; the CPU-time timers
 * against the recorded CPU-time clocks; the calls through user memory (a
 * record that faults half-way: itimer_fault_test.cpp).
 */
#include <qarno/errno.h>
#include <qarno/hrtimer.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>
#include <qarno/uaccess.h>
#include "tests/ktest/console_text.h"
#include "itimer_fixture.h"
#include <asm/processor.h>

using namespace itimert;

KTEST(kernel_itimer, real_set_get_counts_down_and_returns_the_old_value)
{
	fresh();
	itimerval nv = itv(0, 2500, 0, 5000), old = itv(-1, -1, -1, -1);
	KT_ASSERT_EQ(do_setitimer(ITIMER_REAL, &nv, &old), 0);
	KT_EXPECT_TRUE(same(old, itv(0, 0, 0, 0)));
	KT_EXPECT_TRUE(same(get(ITIMER_REAL), itv(0, 2500, 0, 5000)));
	ticks(2);
	KT_EXPECT_TRUE(same(get(ITIMER_REAL), itv(0, 2500, 0, 3000)));

	/* A new setting replaces the old one, which is returned. */
	nv = itv(1, 0, 3, 250000);
	KT_ASSERT_EQ(do_setitimer(ITIMER_REAL, &nv, &old), 0);
	KT_EXPECT_TRUE(same(old, itv(0, 2500, 0, 3000)));
	KT_EXPECT_TRUE(same(get(ITIMER_REAL), itv(1, 0, 3, 250000)));

	/* Value 0 disarms whatever the interval says. */
	nv = itv(4, 0, 0, 0);
	KT_ASSERT_EQ(do_setitimer(ITIMER_REAL, &nv, &old), 0);
	KT_EXPECT_TRUE(same(old, itv(1, 0, 3, 250000)));
	KT_EXPECT_TRUE(same(get(ITIMER_REAL), itv(0, 0, 0, 0)));
	KT_EXPECT_FALSE(hrtimer_active(&sig()->real_timer));
	ticks(5000);
	KT_EXPECT_EQ(alarms(), 0);
}

KTEST(kernel_itimer, real_expiry_sends_sigalrm_once_and_one_shot_reads_zero)
{
	fresh();
	itimerval nv = itv(0, 0, 0, 3000);
	KT_ASSERT_EQ(do_setitimer(ITIMER_REAL, &nv, nullptr), 0);
	ticks(3);
	KT_EXPECT_EQ(alarms(), 0);
	ticks(1);
	KT_EXPECT_EQ(alarms(), 1);
	KT_EXPECT_EQ(last_alarm().si_signo, SIGALRM);
	KT_EXPECT_EQ(last_alarm().si_signo, 14);
	KT_EXPECT_EQ(last_alarm().si_code, SI_KERNEL); /* sent with the kernel's special value */
	/* To the group of the leader's pid. */
	KT_EXPECT_TRUE(sigismember(&pid_task(sig()->leader_pid, PIDTYPE_PID)->signal->shared_pending.signal, SIGALRM));
	/* Expired, signal pending: inactive. */
	KT_EXPECT_TRUE(same(get(ITIMER_REAL), itv(0, 0, 0, 0)));
	itimer_rearm_real(sig());
	ticks(100);
	KT_EXPECT_EQ(alarms(), 1);
}

KTEST(kernel_itimer, real_due_but_not_yet_run_reads_one_microsecond)
{
	fresh();
	itimerval nv = itv(0, 0, 0, 1000);
	KT_ASSERT_EQ(do_setitimer(ITIMER_REAL, &nv, nullptr), 0);
	do_timer(3); /* time passes, the queues are not run */
	KT_EXPECT_TRUE(hrtimer_is_queued(&sig()->real_timer));
	KT_EXPECT_TRUE(same(get(ITIMER_REAL), itv(0, 0, 0, 1)));
}

KTEST(kernel_itimer, periodic_real_timer_rearms_only_when_the_signal_is_taken)
{
	fresh();
	itimerval nv = itv(0, 3000, 0, 2000);
	KT_ASSERT_EQ(do_setitimer(ITIMER_REAL, &nv, nullptr), 0);
	ticks(3);
	KT_EXPECT_EQ(alarms(), 1);
	/* Not taken yet: no second signal, value inactive, interval kept. */
	ticks(20);
	KT_EXPECT_EQ(alarms(), 1);
	KT_EXPECT_TRUE(same(get(ITIMER_REAL), itv(0, 3000, 0, 0)));

	s64 now = ktime_to_ns(ktime_get());
	KT_EXPECT_EQ(take_alarm(), SIGALRM);
	KT_EXPECT_TRUE(hrtimer_is_queued(&sig()->real_timer));
	ktime_t exp = hrtimer_get_expires(&sig()->real_timer);
	/* Past now by at most one interval, on the grid of the first expiry (start + 2 ms + k * 3 ms). */
	s64 start = now - 23000000;
	KT_EXPECT_GT(ktime_to_ns(exp), now);
	KT_EXPECT_TRUE(ktime_to_ns(exp) <= now + 3000000);
	KT_EXPECT_EQ((ktime_to_ns(exp) - start - 2000000) % 3000000, 0);
	/* Queued already: a second re-arm changes nothing. */
	itimer_rearm_real(sig());
	KT_EXPECT_EQ(hrtimer_get_expires(&sig()->real_timer), exp);
	ticks(4);
	KT_EXPECT_EQ(alarms(), 2);
	KT_EXPECT_EQ(last_alarm().si_signo, SIGALRM);
}

KTEST(kernel_itimer, alarm_returns_the_rounded_remaining_seconds)
{
	static const struct {
		itimerval before; /* set before the alarm call; value 0: none pending */
		unsigned int seconds;
		unsigned int result;
	} cases[] = {
		{ itv(0, 0, 0, 0), 0, 0 },
		{ itv(0, 0, 0, 400000), 0, 1 },
		{ itv(0, 0, 2, 500000), 0, 3 },
		{ itv(0, 0, 2, 499999), 0, 2 },
		{ itv(0, 0, 7, 0), 0, 7 },
		{ itv(0, 0, 0, 1), 5, 1 },
		{ itv(0, 0, 9, 0), 3, 9 },
	};
	for (const auto &c : cases) {
		fresh();
		KT_ASSERT_EQ(do_setitimer(ITIMER_REAL, &c.before, nullptr), 0);
		KT_EXPECT_EQ(alarm_setitimer(c.seconds), c.result);
		KT_EXPECT_TRUE(same(get(ITIMER_REAL), itv(0, 0, (long)c.seconds, 0)));
		KT_EXPECT_EQ(hrtimer_active(&sig()->real_timer) != 0, c.seconds != 0);
	}
	/* Through the call; beyond the largest time the alarm is clamped. */
	fresh();
	KT_EXPECT_EQ(sys_alarm(0xffffffffu), 0);
	KT_EXPECT_TRUE(same(get(ITIMER_REAL), itv(0, 0, 0x7fffffff, 0)));
	KT_EXPECT_EQ(sys_alarm(0), 0x7fffffff);
	/* The alarm fires as a one-shot SIGALRM. */
	KT_EXPECT_EQ(sys_alarm(1), 0);
	ticks(1000);
	KT_EXPECT_EQ(alarms(), 0);
	ticks(1);
	KT_EXPECT_EQ(alarms(), 1);
	KT_EXPECT_EQ(last_alarm().si_signo, SIGALRM);
	KT_EXPECT_EQ(sys_alarm(0), 0);
}

KTEST(kernel_itimer, bad_values_and_which_are_refused_untouched)
{
	fresh();
	itimerval armed = itv(0, 0, 4, 0);
	KT_ASSERT_EQ(do_setitimer(ITIMER_REAL, &armed, nullptr), 0);
	static const struct {
		int which;
		itimerval v;
	} cases[] = {
		{ ITIMER_REAL, itv(0, -1, 1, 0) },
		{ ITIMER_REAL, itv(0, 0, 1, -1) },
		{ ITIMER_REAL, itv(0, 1000000, 1, 0) },
		{ ITIMER_REAL, itv(0, 0, 0, 1000000) },
		{ ITIMER_REAL, itv(-1, 0, 1, 0) },
		{ ITIMER_REAL, itv(0, 0, -1, 0) },
		{ ITIMER_VIRTUAL, itv(0, 0, 0, -5) },
		{ ITIMER_PROF, itv(0, 1000000, 0, 0) },
		{ 3, itv(0, 0, 1, 0) },
		{ -1, itv(0, 0, 1, 0) },
	};
	for (const auto &c : cases) {
		itimerval old = itv(-7, -7, -7, -7);
		KT_EXPECT_EQ(do_setitimer(c.which, &c.v, &old), -EINVAL);
		KT_EXPECT_TRUE(same(old, itv(-7, -7, -7, -7)));
	}
	KT_EXPECT_TRUE(same(get(ITIMER_REAL), itv(0, 0, 4, 0)));
	/* Nothing reached the CPU-time clocks: the group's totals were never started. */
	KT_EXPECT_EQ(sig()->cputimer.running, 0);
	itimerval v;
	KT_EXPECT_EQ(do_getitimer(3, &v), -EINVAL);
	KT_EXPECT_EQ(do_getitimer(-1, &v), -EINVAL);
	KT_EXPECT_EQ(sys_getitimer(3, uval(0)), -EINVAL);
}

KTEST(kernel_itimer, cpu_timers_count_in_ticks_with_the_current_tick_not_counted)
{
	fresh();
	sig()->cputimer = { { 100, 40, 0 }, 1 };
	/* 1 us is one tick, plus the partly used one. */
	itimerval nv = itv(0, 2500, 0, 1), old = itv(-1, -1, -1, -1);
	KT_ASSERT_EQ(do_setitimer(ITIMER_VIRTUAL, &nv, &old), 0);
	KT_EXPECT_TRUE(same(old, itv(0, 0, 0, 0)));
	/* The tick's check looks for it from then on. */
	KT_EXPECT_EQ(sig()->cputime_expires.utime, 102ul);
	KT_EXPECT_EQ(sig()->cputime_expires.stime, 0ul);
	const cpu_itimer &vt = sig()->it[CPUCLOCK_VIRT];
	KT_EXPECT_EQ(vt.expires, 102ul);
	KT_EXPECT_EQ(vt.incr, 3ul);
	KT_EXPECT_EQ(vt.error, 999000u);
	KT_EXPECT_EQ(vt.incr_error, 500000u);
	KT_EXPECT_TRUE(same(get(ITIMER_VIRTUAL), itv(0, 3000, 0, 2000)));
	/* The profiling timer counts system time too, in its own record. */
	KT_EXPECT_TRUE(same(get(ITIMER_PROF), itv(0, 0, 0, 0)));
	nv = itv(0, 0, 1, 0);
	KT_ASSERT_EQ(do_setitimer(ITIMER_PROF, &nv, nullptr), 0);
	KT_EXPECT_EQ(sig()->cputime_expires.stime, 140ul + 1001);
	KT_EXPECT_EQ(sig()->it[CPUCLOCK_PROF].expires, 140ul + 1001);
	KT_EXPECT_EQ(sig()->it[CPUCLOCK_PROF].error, 0u);
	sig()->cputimer.cputime.stime += 500;
	KT_EXPECT_TRUE(same(get(ITIMER_PROF), itv(0, 0, 0, 501000)));
	KT_EXPECT_TRUE(same(get(ITIMER_VIRTUAL), itv(0, 3000, 0, 2000)));

	/* Due (or past due) but not yet fired: one tick, never 0. */
	sig()->cputimer.cputime.utime = 102;
	KT_EXPECT_TRUE(same(get(ITIMER_VIRTUAL), itv(0, 3000, 0, 1000)));
	sig()->cputimer.cputime.utime = 150;
	KT_EXPECT_TRUE(same(get(ITIMER_VIRTUAL), itv(0, 3000, 0, 1000)));

	/* Disarming returns what was left. */
	sig()->cputimer.cputime.utime = 101;
	nv = itv(0, 0, 0, 0);
	KT_ASSERT_EQ(do_setitimer(ITIMER_VIRTUAL, &nv, &old), 0);
	KT_EXPECT_TRUE(same(old, itv(0, 3000, 0, 1000)));
	KT_EXPECT_EQ(vt.expires, 0ul);
	KT_EXPECT_TRUE(same(get(ITIMER_VIRTUAL), itv(0, 0, 0, 0)));
	/* Disarming a disarmed timer does not reach the CPU-time clocks. */
	sig()->cputimer.running = 0;
	KT_ASSERT_EQ(do_setitimer(ITIMER_VIRTUAL, &nv, &old), 0);
	KT_EXPECT_EQ(sig()->cputimer.running, 0);
	KT_EXPECT_TRUE(same(old, itv(0, 0, 0, 0)));
}

KTEST(kernel_itimer, calls_copy_through_user_memory)
{
	fresh();
	user_val[0] = itv(0, 2000, 0, 6000);
	KT_EXPECT_EQ(sys_setitimer(ITIMER_REAL, uval(0), uval(1)), 0);
	KT_EXPECT_TRUE(same(user_val[1], itv(0, 0, 0, 0)));
	ticks(1);
	KT_EXPECT_EQ(sys_getitimer(ITIMER_REAL, uval(2)), 0);
	KT_EXPECT_TRUE(same(user_val[2], itv(0, 2000, 0, 5000)));
	/* Without an old-value address nothing is written. */
	user_val[0] = itv(0, 0, 1, 0);
	KT_EXPECT_EQ(sys_setitimer(ITIMER_REAL, uval(0), nullptr), 0);
	KT_EXPECT_TRUE(same(user_val[1], itv(0, 0, 0, 0)));

	/* A null new value disarms, with a one-time warning. */
	size_t mark = log_mark();
	KT_EXPECT_EQ(sys_setitimer(ITIMER_REAL, nullptr, uval(1)), 0);
	KT_EXPECT_TRUE(same(user_val[1], itv(0, 0, 1, 0)));
	KT_EXPECT_FALSE(hrtimer_active(&sig()->real_timer));
	char text[160];
	snprintf(text, sizeof(text), "%s calls setitimer() with new_value NULL pointer. Misfeature support will be removed\n",
		 get_current()->comm);
	KT_EXPECT_TRUE(logged_since(mark, text));
	mark = log_mark();
	KT_EXPECT_EQ(sys_setitimer(ITIMER_REAL, nullptr, nullptr), 0);
	KT_EXPECT_FALSE(logged_since(mark, "Misfeature"));

	KT_EXPECT_EQ(sys_getitimer(ITIMER_REAL, nullptr), -EFAULT);
}

/* Its own suite: the timers as start-up leaves them, before any test arms one. */
KTEST(kernel_itimer_boot, alarm_straight_after_boot_delivers_sigalrm_a_second_later)
{
	/* The boot task's static group, prepared by the task set-up; process 1's own, by its creation. */
	KT_EXPECT_NE(sig(), &init_signals);
	const group_signal_struct *groups[] = { &init_signals, sig() };
	for (const group_signal_struct *g : groups) {
		const hrtimer &t = g->real_timer;
		KT_EXPECT_TRUE(t.function == it_real_fn);
		KT_EXPECT_EQ(t.base, &hrtimer_bases.clock_base[HRTIMER_BASE_MONOTONIC]);
		KT_EXPECT_EQ(t.state, HRTIMER_STATE_INACTIVE);
		KT_EXPECT_EQ(t.node.node.parent_color, reinterpret_cast<unsigned long>(&t.node.node));
	}
	/* Process 1 has a handler: its default action would not let the signal in. */
	constexpr unsigned long HANDLER = 0x00400000;
	get_current()->sighand->action[SIGALRM - 1] = { 0, HANDLER, {} };
	u64 j = get_jiffies_64();
	KT_EXPECT_EQ(sys_alarm(1), 0);
	/* The running tick, not ticks by hand. */
	local_irq_enable();
	while (!sigismember(&sig()->shared_pending.signal, SIGALRM) && get_jiffies_64() - j < 1100)
		wait_instruction();
	local_irq_disable();
	/* Not before the second; late ticks of a loaded emulator may bring some more, but not a second second. */
	KT_EXPECT_GE(get_jiffies_64() - j, 999ull);
	KT_EXPECT_LE(get_jiffies_64() - j, 1050ull);
	siginfo info = {};
	k_sigaction ka = {};
	KT_EXPECT_EQ(get_signal_to_deliver(&info, &ka, nullptr, nullptr), SIGALRM);
	KT_EXPECT_EQ(info.si_code, SI_KERNEL);
	KT_EXPECT_EQ(ka.sa_handler, HANDLER);
	KT_EXPECT_FALSE(signal_pending(get_current()));
}
