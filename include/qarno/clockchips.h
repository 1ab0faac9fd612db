/*
 * Clock-event devices: programmable timers that raise an interrupt after a
 * requested number of their ticks. The driver fills the record; the
 * generic clock-event layer (a stand-in until it exists,
 * kernel/standins-core.cpp) owns it once registered.
 */
#pragma once

#include <qarno/ktime.h>
#include <qarno/types.h>

enum clock_event_mode : int {
	CLOCK_EVT_MODE_UNUSED = 0,
	CLOCK_EVT_MODE_SHUTDOWN = 1,
	CLOCK_EVT_MODE_PERIODIC = 2,
	CLOCK_EVT_MODE_ONESHOT = 3,
	CLOCK_EVT_MODE_RESUME = 4,
};

/* Features. */
constexpr u32 CLOCK_EVT_FEAT_PERIODIC = 0x01;
constexpr u32 CLOCK_EVT_FEAT_ONESHOT = 0x02;
constexpr u32 CLOCK_EVT_FEAT_KTIME = 0x04;
constexpr u32 CLOCK_EVT_FEAT_DUMMY = 0x10;

struct clock_event_device {
	/* Called by the driver's interrupt handler; the generic layer replaces it. */
	void (*event_handler)(clock_event_device *dev);
	/* Fire after delta device ticks; non-zero: the time has passed or cannot be set. */
	int (*set_next_event)(unsigned long delta, clock_event_device *dev);
	ktime_t next_event;
	u64 max_delta_ns;
	u64 min_delta_ns;
	u32 mult; /* ns to ticks: ticks = (ns * mult) >> shift */
	u32 shift;
	clock_event_mode mode;
	u32 features; /* CLOCK_EVT_FEAT_* */
	void (*set_mode)(clock_event_mode mode, clock_event_device *dev);
	const char *name;
	int rating;
	int irq;
	const u32 *cpumask; /* processors served, a bit each */
};

/* Makes the device available to the tick; its mode must be unused. */
void clockevents_register_device(clock_event_device *dev);
/* The nanoseconds of latch device ticks, at least 1000. */
u64 clockevent_delta2ns(unsigned long latch, clock_event_device *dev);
