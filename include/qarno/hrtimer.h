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

/*
 * The tick's calls into the high-resolution timers, stand-ins
 * (kernel/standins-core.cpp) until they exist: nothing is queued, so
 * nothing expires.
 */
void hrtimer_run_queues();
void hrtimer_run_pending();
