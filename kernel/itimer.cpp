/*
 * The process's interval timers and alarm. The real timer is the group's
 * high-resolution timer on the monotonic clock; the two CPU-time timers are
 * kept in ticks and handed to the group's CPU-time clocks, which fire them.
 */
#include <qarno/errno.h>
#include <qarno/hrtimer.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>

namespace {

timeval itimer_get_remtime(const hrtimer *timer)
{
	if (!hrtimer_active(timer))
		return { 0, 0 };
	ktime_t rem = hrtimer_get_remaining(timer);
	/* Still armed (expiring right now): 0 would read as disarmed. */
	if (rem <= 0)
		rem = ktime_set(0, NSEC_PER_USEC);
	return ktime_to_timeval(rem);
}

void get_real_itimer(group_signal_struct *sig, itimerval *value)
{
	value->it_value = itimer_get_remtime(&sig->real_timer);
	value->it_interval = ktime_to_timeval(sig->it_real_incr);
}

void get_cpu_itimer(task_struct *tsk, unsigned int clock_id, itimerval *const value)
{
	cpu_itimer *it = &tsk->signal->it[clock_id];
	unsigned long cval, cinterval;
	{
		guard<irqsave> g;
		cval = it->expires;
		cinterval = it->incr;
		if (cval) {
			task_cputime cputime;
			thread_group_cputimer(tsk, &cputime);
			unsigned long t = cputime.utime;
			if (clock_id == CPUCLOCK_PROF)
				t += cputime.stime;
			/* An armed timer that is due never reads as disarmed. */
			cval = cval <= t ? 1 : cval - t;
		}
	}
	jiffies_to_timeval(cval, &value->it_value);
	jiffies_to_timeval(cinterval, &value->it_interval);
}

/* How many nanoseconds the tick value ticks stands for beyond tv. */
u32 tick_error(unsigned long ticks, const timeval *tv)
{
	timespec ts;
	jiffies_to_timespec(ticks, &ts);
	s64 over = timespec_to_ns(&ts) - timeval_to_ns(tv);
	return over > 0 ? (u32)over : 0;
}

void set_cpu_itimer(task_struct *tsk, unsigned int clock_id, const itimerval *value, itimerval *ovalue)
{
	cpu_itimer *it = &tsk->signal->it[clock_id];
	unsigned long nval = timeval_to_jiffies(&value->it_value);
	unsigned long ninterval = timeval_to_jiffies(&value->it_interval);
	u32 error = tick_error(nval, &value->it_value);
	u32 incr_error = tick_error(ninterval, &value->it_interval);

	unsigned long oval, ointerval;
	{
		guard<irqsave> g;
		oval = it->expires;
		ointerval = it->incr;
		if (oval || nval) {
			/* The tick now running is partly used: it does not count. */
			if (nval)
				nval += 1;
			set_process_cpu_timer(tsk, clock_id, &nval, &oval);
		}
		it->expires = nval;
		it->incr = ninterval;
		it->error = error;
		it->incr_error = incr_error;
	}

	if (ovalue) {
		jiffies_to_timeval(oval, &ovalue->it_value);
		jiffies_to_timeval(ointerval, &ovalue->it_interval);
	}
}

bool timeval_ok(const timeval *tv)
{
	return tv->tv_sec >= 0 && (unsigned long)tv->tv_usec < (unsigned long)USEC_PER_SEC;
}

} // namespace

/*
 * The boot task's group is static: its real timer is prepared here, as
 * fork prepares later ones. The boot-time task set-up calls it once it
 * exists; nothing before that arms the boot task's timer.
 */
int __init itimer_boot_group_init()
{
	hrtimer_init(&init_signals.real_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	init_signals.real_timer.function = it_real_fn;
	return 0;
}

int do_getitimer(int which, itimerval *value)
{
	task_struct *tsk = get_current();
	switch (which) {
	case ITIMER_REAL: {
		guard<irqsave> g;
		get_real_itimer(tsk->signal, value);
		return 0;
	}
	case ITIMER_VIRTUAL:
		get_cpu_itimer(tsk, CPUCLOCK_VIRT, value);
		return 0;
	case ITIMER_PROF:
		get_cpu_itimer(tsk, CPUCLOCK_PROF, value);
		return 0;
	default:
		return -EINVAL;
	}
}

int do_setitimer(int which, const itimerval *value, itimerval *ovalue)
{
	task_struct *tsk = get_current();
	if (!timeval_ok(&value->it_value) || !timeval_ok(&value->it_interval))
		return -EINVAL;

	switch (which) {
	case ITIMER_REAL: {
		group_signal_struct *sig = tsk->signal;
		hrtimer *timer = &sig->real_timer;
		unsigned long flags;
		for (;;) {
			flags = local_irq_save();
			if (ovalue)
				get_real_itimer(sig, ovalue);
			if (hrtimer_try_to_cancel(timer) >= 0)
				break;
			/* The expiry is running: let it finish, then look again. */
			local_irq_restore(flags);
		}
		ktime_t expires = timeval_to_ktime(value->it_value);
		if (expires != 0) {
			sig->it_real_incr = timeval_to_ktime(value->it_interval);
			hrtimer_start(timer, expires, HRTIMER_MODE_REL);
		} else {
			sig->it_real_incr = 0;
		}
		local_irq_restore(flags);
		return 0;
	}
	case ITIMER_VIRTUAL:
		set_cpu_itimer(tsk, CPUCLOCK_VIRT, value, ovalue);
		return 0;
	case ITIMER_PROF:
		set_cpu_itimer(tsk, CPUCLOCK_PROF, value, ovalue);
		return 0;
	default:
		return -EINVAL;
	}
}

unsigned int alarm_setitimer(unsigned int seconds)
{
	itimerval it_new, it_old;
	if (seconds > (unsigned int)TIME_T_MAX)
		seconds = (unsigned int)TIME_T_MAX;
	it_new.it_value = { (time_t)seconds, 0 };
	it_new.it_interval = { 0, 0 };
	do_setitimer(ITIMER_REAL, &it_new, &it_old);
	if ((!it_old.it_value.tv_sec && it_old.it_value.tv_usec) || it_old.it_value.tv_usec >= 500000)
		it_old.it_value.tv_sec++;
	return (unsigned int)it_old.it_value.tv_sec;
}

hrtimer_restart it_real_fn(hrtimer *timer)
{
	group_signal_struct *sig = container_of(timer, group_signal_struct, real_timer);
	kill_pid_info(SIGALRM, SEND_SIG_PRIV, sig->leader_pid);
	return HRTIMER_NORESTART;
}

void itimer_rearm_real(group_signal_struct *sig)
{
	hrtimer *timer = &sig->real_timer;
	if (hrtimer_is_queued(timer) || !sig->it_real_incr)
		return;
	hrtimer_forward(timer, hrtimer_cb_get_time(timer), sig->it_real_incr);
	hrtimer_start(timer, hrtimer_get_expires(timer), HRTIMER_MODE_ABS);
}

long sys_setitimer(int which, itimerval *value, itimerval *ovalue)
{
	itimerval set_buffer, get_buffer;
	if (value) {
		if (user_read_block(&set_buffer, value, sizeof(set_buffer)))
			return -EFAULT;
	} else {
		static bool warned;
		memset(&set_buffer, 0, sizeof(set_buffer));
		if (!warned) {
			warned = true;
			printk(KERN_WARNING "%s calls setitimer() with new_value NULL pointer."
					    " Misfeature support will be removed\n",
			       get_current()->comm);
		}
	}
	int error = do_setitimer(which, &set_buffer, ovalue ? &get_buffer : nullptr);
	if (error || !ovalue)
		return error;
	if (user_write_block(ovalue, &get_buffer, sizeof(get_buffer)))
		return -EFAULT;
	return 0;
}

long sys_getitimer(int which, itimerval *value)
{
	if (!value)
		return -EFAULT;
	itimerval get_buffer;
	int error = do_getitimer(which, &get_buffer);
	if (!error && user_write_block(value, &get_buffer, sizeof(get_buffer)))
		error = -EFAULT;
	return error;
}

long sys_alarm(unsigned int seconds) { return alarm_setitimer(seconds); }
