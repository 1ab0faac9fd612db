/*
 * Alarm timers: the two alarm bases, the in-kernel alarms on plain
 * high-resolution timers, the POSIX clocks CLOCK_REALTIME_ALARM and
 * CLOCK_BOOTTIME_ALARM, and the "alarmtimer" platform device whose
 * suspend would program the wake-up device.
 *
 * Without a real-time-clock device nothing can wake the system at an
 * alarm, so the POSIX clocks refuse every call with -ENOTSUPP rather
 * than offer timers that would not survive a suspend.
 */
#include <asm/processor.h>
#include <qarno/alarmtimer.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/platform_device.h>
#include <qarno/posix-timers.h>
#include <qarno/timekeeping.h>

namespace {

// One per alarm type: the queue of pending alarms ordered by expiry, with the clock they are
// measured against. alarmtimer_init fills it.
struct alarm_base {
	timerqueue_head timerqueue;
	ktime_t (*gettime)();
	int base_clockid;
};

alarm_base alarm_bases[ALARM_NUMTYPE];

// Interrupts must be off. An alarm already queued is taken out first, so starting it again moves
// it instead of linking its node twice.
void alarmtimer_enqueue(alarm_base *base, alarm *a)
{
	if (a->state & ALARMTIMER_STATE_ENQUEUED)
		timerqueue_del(&base->timerqueue, &a->node);
	timerqueue_add(&base->timerqueue, &a->node);
	a->state |= ALARMTIMER_STATE_ENQUEUED;
}

// Interrupts must be off. The state bit makes a second call harmless, which the cancel path relies
// on for alarms that were never started.
void alarmtimer_dequeue(alarm_base *base, alarm *a)
{
	if (!(a->state & ALARMTIMER_STATE_ENQUEUED))
		return;
	timerqueue_del(&base->timerqueue, &a->node);
	a->state &= ~ALARMTIMER_STATE_ENQUEUED;
}

// Runs when the underlying timer expires. The alarm leaves the queue before its function is
// called, and the function runs outside the guarded sections, so it may take its own. To repeat,
// it must first move node.expires forward, as alarm_forward does, because that value is what the
// timer is armed with again.
hrtimer_restart alarmtimer_fired(hrtimer *timer)
{
	alarm *a = container_of(timer, alarm, timer);
	alarm_base *base = &alarm_bases[a->type];
	{
		guard<irqsave> g;
		alarmtimer_dequeue(base, a);
	}
	alarmtimer_restart restart = ALARMTIMER_NORESTART;
	if (a->function)
		restart = a->function(a, base->gettime());
	if (restart == ALARMTIMER_NORESTART)
		return HRTIMER_NORESTART;
	guard<irqsave> g;
	hrtimer_set_expires_range_ns(&a->timer, a->node.expires, 0);
	alarmtimer_enqueue(base, a);
	return HRTIMER_RESTART;
}

int alarmtimer_suspend(platform_device *, u32) { return 0; }

// Anything but CLOCK_REALTIME_ALARM maps to the boot-time base, which is enough for the two ids
// registered below.
alarmtimer_type clock2alarm(int clockid) { return clockid == CLOCK_REALTIME_ALARM ? ALARM_REALTIME : ALARM_BOOTTIME; }

int alarm_clock_getres(int which_clock, timespec *tp)
{
	if (!alarmtimer_get_rtcdev())
		return -ENOTSUPP;
	return hrtimer_get_res(alarm_bases[clock2alarm(which_clock)].base_clockid, tp);
}

int alarm_clock_get(int which_clock, timespec *tp)
{
	if (!alarmtimer_get_rtcdev())
		return -ENOTSUPP;
	*tp = ktime_to_timespec(alarm_bases[clock2alarm(which_clock)].gettime());
	return 0;
}

/* Timers and sleeps on these clocks need the wake-up device, which this system never has. */
int alarm_timer_create(k_itimer *) { return -ENOTSUPP; }
int alarm_timer_nsleep(int, int, timespec *, timespec *) { return -ENOTSUPP; }
int alarm_timer_set(k_itimer *, int, itimerspec *, itimerspec *) { return -ENOTSUPP; }
int alarm_timer_del(k_itimer *) { return -ENOTSUPP; }

void alarm_timer_get(k_itimer *timr, itimerspec *cur)
{
	cur->it_interval = ktime_to_timespec(timr->it.alarm.interval);
	cur->it_value = ktime_to_timespec(timr->it.alarm.alarmtimer.node.expires);
}

platform_driver alarmtimer_driver = {
	.suspend = alarmtimer_suspend,
	.driver = { .name = "alarmtimer" },
};

int alarmtimer_init()
{
	const k_clock alarm_clock = {
		.clock_getres = alarm_clock_getres,
		.clock_get = alarm_clock_get,
		.timer_create = alarm_timer_create,
		.nsleep = alarm_timer_nsleep,
		.timer_set = alarm_timer_set,
		.timer_del = alarm_timer_del,
		.timer_get = alarm_timer_get,
	};
	posix_timers_register_clock(CLOCK_REALTIME_ALARM, &alarm_clock);
	posix_timers_register_clock(CLOCK_BOOTTIME_ALARM, &alarm_clock);

	alarm_bases[ALARM_REALTIME].gettime = ktime_get_real;
	alarm_bases[ALARM_REALTIME].base_clockid = CLOCK_REALTIME;
	alarm_bases[ALARM_BOOTTIME].gettime = ktime_get_boottime;
	alarm_bases[ALARM_BOOTTIME].base_clockid = CLOCK_BOOTTIME;
	for (alarm_base &base : alarm_bases)
		timerqueue_init_head(&base.timerqueue);

	int error = platform_driver_register(&alarmtimer_driver);
	if (error)
		return error;
	// The id -1 gives the device its bare name, without an instance number, so it matches the
	// driver.
	platform_device *pdev = platform_device_register_simple("alarmtimer", -1, nullptr, 0);
	if (IS_ERR(pdev)) {
		// Undoes the driver registration, so a failure does not leave a driver without its device.
		platform_driver_unregister(&alarmtimer_driver);
		return PTR_ERR(pdev);
	}
	return 0;
}

} // namespace

device_initcall(alarmtimer_init, 045);

rtc_device *alarmtimer_get_rtcdev() { return nullptr; }

// Reads the clock id from the base, so alarmtimer_init must have run before. Must not be used on a
// pending alarm: clearing the state would forget that its node is still queued.
void alarm_init(alarm *a, alarmtimer_type type, alarmtimer_restart (*function)(alarm *, ktime_t))
{
	timerqueue_init(&a->node);
	hrtimer_init(&a->timer, alarm_bases[type].base_clockid, HRTIMER_MODE_ABS);
	a->timer.function = alarmtimer_fired;
	a->function = function;
	a->type = type;
	a->state = 0;
}

int alarm_start(alarm *a, ktime_t start)
{
	guard<irqsave> g;
	a->node.expires = start;
	alarmtimer_enqueue(&alarm_bases[a->type], a);
	return hrtimer_start(&a->timer, start, HRTIMER_MODE_ABS);
}

// Returns 1 if the timer was pending, 0 if it was idle and -1 if its callback is running. In the
// last case the queue is left to alarmtimer_fired.
int alarm_try_to_cancel(alarm *a)
{
	guard<irqsave> g;
	int ret = hrtimer_try_to_cancel(&a->timer);
	if (ret >= 0)
		alarmtimer_dequeue(&alarm_bases[a->type], a);
	return ret;
}

// Spins until a running callback has finished, so an alarm's own function must not call it: it
// would wait for itself.
int alarm_cancel(alarm *a)
{
	for (;;) {
		int ret = alarm_try_to_cancel(a);
		if (ret >= 0)
			return ret;
		cpu_relax();
	}
}

// Moves the expiry past now in whole intervals and returns how many it took, 0 if the alarm is not
// yet due. With expiry 100, now 350 and interval 100, delta is 250, the division gives 2 and the
// expiry 300; one more step makes it 400 and returns 3. It changes only node.expires and does not
// rearm the timer.
u64 alarm_forward(alarm *a, ktime_t now, ktime_t interval)
{
	ktime_t delta = ktime_sub(now, a->node.expires);
	/* Without a positive interval there is nothing to forward by. */
	if (delta < 0 || interval <= 0)
		return 0;
	u64 overrun = 1;
	if (delta >= interval) {
		s64 incr = ktime_to_ns(interval);
		overrun = ktime_divns(delta, incr);
		a->node.expires = ktime_add_ns(a->node.expires, (u64)incr * overrun);
		if (a->node.expires > now)
			return overrun;
		overrun++;
	}
	a->node.expires = ktime_add(a->node.expires, interval);
	return overrun;
}
