/*
 * Sleeping on a high-resolution timer: nanosleep with its restart after a
 * handled signal, and the in-kernel sleep with an optional deadline. Each
 * sleep is an on-stack sleeper whose expiry clears its task and wakes it.
 */
#include <qarno/errno.h>
#include <qarno/hrtimer.h>
#include <qarno/uaccess.h>
#include "sleep.h"

namespace {

/* Real-time tasks sleep without slack. */
unsigned long current_slack()
{
	task_struct *p = get_current();
	return p->prio < MAX_RT_PRIO ? 0 : p->timer_slack_ns;
}

void init_sleeper_expiry(hrtimer_sleeper *t, int clock, hrtimer_mode mode, ktime_t soft, unsigned long slack)
{
	hrtimer_init(&t->timer, clock, mode);
	hrtimer_set_expires_range_ns(&t->timer, soft, slack);
}

} // namespace

int do_nanosleep(hrtimer_sleeper *t, hrtimer_mode mode)
{
	hrtimer_init_sleeper(t, get_current());
	do {
		set_current_state(TASK_INTERRUPTIBLE);
		ktime_t soft = hrtimer_get_softexpires(&t->timer);
		unsigned long slack = (unsigned long)ktime_to_ns(ktime_sub(hrtimer_get_expires(&t->timer), soft));
		__hrtimer_start_range_ns(&t->timer, soft, slack, mode, 1);
		if (!hrtimer_active(&t->timer))
			t->task = nullptr;
		if (t->task)
			schedule();
		hrtimer_cancel(&t->timer);
		mode = HRTIMER_MODE_ABS;
	} while (t->task && !signal_pending(get_current()));
	__set_current_state(TASK_RUNNING);
	return t->task == nullptr;
}

int update_rmtp(hrtimer *timer, timespec *rmtp)
{
	ktime_t rem = hrtimer_get_remaining(timer);
	if (rem <= 0)
		return 0;
	timespec rmt = ktime_to_timespec(rem);
	if (user_write_block(rmtp, &rmt, sizeof(rmt)))
		return -EFAULT;
	return 1;
}

long hrtimer_nanosleep_restart(restart_block *restart)
{
	hrtimer_sleeper t;
	ktime_t expires = (ktime_t)restart->nanosleep.expires;
	init_sleeper_expiry(&t, restart->nanosleep.clockid, HRTIMER_MODE_ABS, expires, 0);
	if (do_nanosleep(&t, HRTIMER_MODE_ABS))
		return 0;
	timespec *rmtp = restart->nanosleep.rmtp;
	if (rmtp) {
		int ret = update_rmtp(&t.timer, rmtp);
		if (ret <= 0)
			return ret;
	}
	return -ERESTART_RESTARTBLOCK;
}

long hrtimer_nanosleep(const timespec *rqtp, timespec *rmtp, hrtimer_mode mode, int clockid)
{
	hrtimer_sleeper t;
	init_sleeper_expiry(&t, clockid, mode, timespec_to_ktime(*rqtp), current_slack());
	if (do_nanosleep(&t, mode))
		return 0;
	/* An absolute sleep is restarted from scratch and never reports what was left. */
	if (mode == HRTIMER_MODE_ABS)
		return -ERESTARTNOHAND;
	if (rmtp) {
		int ret = update_rmtp(&t.timer, rmtp);
		if (ret <= 0)
			return ret;
	}
	restart_block *restart = &current_thread_info()->restart_block;
	restart->fn = hrtimer_nanosleep_restart;
	restart->nanosleep.clockid = t.timer.base->clockid;
	restart->nanosleep.rmtp = rmtp;
	restart->nanosleep.expires = (u64)hrtimer_get_expires(&t.timer);
	return -ERESTART_RESTARTBLOCK;
}

long sys_nanosleep(timespec *rqtp, timespec *rmtp)
{
	timespec tu;
	if (user_read_block(&tu, rqtp, sizeof(tu)))
		return -EFAULT;
	if (!timespec_valid(&tu))
		return -EINVAL;
	return hrtimer_nanosleep(&tu, rmtp, HRTIMER_MODE_REL, CLOCK_MONOTONIC);
}

int schedule_hrtimeout_range_clock(ktime_t *expires, unsigned long delta, hrtimer_mode mode, int clock)
{
	if (expires && !*expires) {
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	if (!expires) {
		schedule();
		__set_current_state(TASK_RUNNING);
		return -EINTR;
	}
	hrtimer_sleeper t;
	init_sleeper_expiry(&t, clock, mode, *expires, delta);
	hrtimer_init_sleeper(&t, get_current());
	hrtimer_start_range_ns(&t.timer, *expires, delta, mode);
	if (!hrtimer_active(&t.timer))
		t.task = nullptr;
	if (t.task)
		schedule();
	hrtimer_cancel(&t.timer);
	__set_current_state(TASK_RUNNING);
	return !t.task ? 0 : -EINTR;
}

int schedule_hrtimeout_range(ktime_t *expires, unsigned long delta, hrtimer_mode mode)
{
	return schedule_hrtimeout_range_clock(expires, delta, mode, CLOCK_MONOTONIC);
}

int schedule_hrtimeout(ktime_t *expires, hrtimer_mode mode)
{
	return schedule_hrtimeout_range(expires, 0, mode);
}
