/* Pending bodies the emulator's shell needs, until the code that owns them lands. */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/hrtimer.h>
#include <qarno/irqflags.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>
#include <qarno/tty.h>
#include <qarno/uaccess.h>

/* nanosleep on the realtime or monotonic clock, relative or to an absolute time. */
long sys_clock_nanosleep(int which, int flags, timespec *rqtp, timespec *rmtp)
{
	timespec t;
	if (which != CLOCK_REALTIME && which != CLOCK_MONOTONIC)
		return -EINVAL;
	if (user_read_block(&t, rqtp, sizeof(t)))
		return -EFAULT;
	if (!timespec_valid(&t))
		return -EINVAL;
	bool abs = flags & 1;
	return hrtimer_nanosleep(&t, abs ? nullptr : rmtp, abs ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL, which);
}

/* The realtime and monotonic clocks' readings. */
long sys_clock_gettime(int which, timespec *tp)
{
	timespec t;
	if (which == CLOCK_REALTIME)
		getnstimeofday(&t);
	else if (which == CLOCK_MONOTONIC)
		ktime_get_ts(&t);
	else
		return -EINVAL;
	return user_write_block(tp, &t, sizeof(t)) ? -EFAULT : 0;
}
