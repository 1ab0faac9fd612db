/*
 * Alarm timers (kernel/time/alarmtimer.cpp): timers on the real-time and
 * boot-time clocks meant to wake the system from suspend through a
 * real-time-clock device. This system has no such device, so the POSIX
 * clocks CLOCK_REALTIME_ALARM and CLOCK_BOOTTIME_ALARM refuse every call
 * with -ENOTSUPP; the in-kernel calls below still run as plain
 * high-resolution timers on the base clock.
 *
 * Locks: one processor; each base's queue changes with interrupts masked.
 */
#pragma once

#include <qarno/hrtimer.h>
#include <qarno/ktime.h>
#include <qarno/timerqueue.h>

enum alarmtimer_type { ALARM_REALTIME, ALARM_BOOTTIME, ALARM_NUMTYPE };
enum alarmtimer_restart { ALARMTIMER_NORESTART, ALARMTIMER_RESTART };

constexpr int ALARMTIMER_STATE_ENQUEUED = 0x01;

struct alarm {
	timerqueue_node node; /* the expiry, absolute on the base clock */
	hrtimer timer;        /* on the base clock, absolute */
	alarmtimer_restart (*function)(alarm *a, ktime_t now);
	alarmtimer_type type;
	int state;            /* ALARMTIMER_STATE_ENQUEUED: in its base's queue */
};

void alarm_init(alarm *a, alarmtimer_type type, alarmtimer_restart (*function)(alarm *, ktime_t));
/* hrtimer_start's result. */
int alarm_start(alarm *a, ktime_t start);
/* -1 while the callback runs, 1 when it was queued, 0 when inactive. */
int alarm_try_to_cancel(alarm *a);
int alarm_cancel(alarm *a);
/* Whole intervals added until the expiry is after now; 0 when not yet expired or the interval is not positive. */
u64 alarm_forward(alarm *a, ktime_t now, ktime_t interval);

struct rtc_device;
/* The wake-up device: none on this system. */
rtc_device *alarmtimer_get_rtcdev();
