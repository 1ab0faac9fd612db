/*
 * High-resolution timers. Stand-in: only the record, so that the records
 * embedding one have their final shape; nothing arms or runs a timer yet.
 */
#pragma once

#include <qarno/ktime.h>
#include <qarno/timerqueue.h>

enum hrtimer_restart { HRTIMER_NORESTART, HRTIMER_RESTART };

struct hrtimer {
	timerqueue_node node;
	ktime_t _softexpires;
	hrtimer_restart (*function)(hrtimer *timer); /* NULL: not initialised */
	void *base;
	unsigned long state;
};
