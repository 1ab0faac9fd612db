/*
 * The running tick for tests, which start with interrupts off: next_tick
 * lets interrupts in until the next tick has been taken (it is at most a
 * period away). The recorder is a one-shot clock-event device
 * rated above the board's, taken over as the tick device when first
 * used: it never fires by itself, and keeps what it was asked.
 */
#pragma once

#include <qarno/clockchips.h>
#include <qarno/clocksource.h>
#include <qarno/hrtimer.h>
#include <qarno/delay.h>
#include <qarno/jiffies.h>
#include <qarno/irq_work.h>
#include <qarno/irqflags.h>
#include <qarno/tick.h>
#include <qarno/timekeeping.h>
#include <asm/mipsregs.h>
#include "kernel/time/tick_internal.h"
#include <asm/processor.h>

namespace tickt {

/*
 * Interrupts let in until the next tick has been taken (jiffies moved on),
 * then off again; one already due is the first. In high resolution the
 * device may fire a few ns before the tick's time, and the tick comes with
 * the interrupt after.
 */
inline void next_tick()
{
	u64 j = get_jiffies_64();
	do {
		bool due = read_c0_cause() & CAUSEF_TI;
		local_irq_enable();
		if (!due)
			wait_instruction();
		local_irq_disable();
	} while (get_jiffies_64() == j);
}

/*
 * Busy-waits with interrupts on, every tick taken, until jiffies_64 is j
 * (then masks them again if they were):
 * long spans in a busy loop, not the idle wait, which would take a test
 * waiting that long with nothing else happening for a deadlock.
 */
inline void spin_until(u64 j)
{
	bool off = irqs_disabled();
	local_irq_enable();
	for (u64 now; (now = get_jiffies_64()) < j;)
		udelay(j - now > 2 ? 1000 : 50);
	if (off)
		local_irq_disable();
}

/* Whether interrupt work was queued for the next tick, which runs it. */
inline bool irq_work_tick()
{
	bool queued = irq_work_needs_cpu();
	next_tick();
	return queued;
}

/*
 * The tick as start-up has it until the fs-level call chooses the board's
 * clock source and the next tick switches to high resolution: the tick
 * device emulating the periodic tick on the jiffies clock, in low
 * resolution. Nothing leaves high resolution but this, for tests of that
 * tick; interrupts off.
 */
inline void periodic_tick_on_jiffies()
{
	timekeeping_notify(&clocksource_jiffies);
	tick_cancel_sched_timer(0);
	last_jiffies_update = 0;
	hrtimer_bases.hres_active = 0;
	hrtimer_bases.expires_next = KTIME_MAX;
	tick_cpu_device.mode = TICKDEV_MODE_PERIODIC;
	/* Counted from now, as when the first device was set up. */
	tick_next_period = ktime_get();
	tick_setup_periodic(tick_cpu_device.evtdev, 0);
}

struct recorder {
	clock_event_device dev;
	int programs;     /* requests that reached the device, fall-backs included */
	ktime_t expires;  /* the time of the last request that was not a fall-back */
	u32 fallbacks;    /* forced requests programmed at the shortest delay */
	u32 seen_retries;
	int result;       /* the device's answer: 0, or -ETIME for a time already past */
};
inline recorder rec;

inline int rec_next_event(unsigned long, clock_event_device *dev)
{
	rec.programs++;
	if (dev->retries != rec.seen_retries) {
		rec.seen_retries = dev->retries;
		rec.fallbacks++;
	} else {
		rec.expires = dev->next_event;
	}
	return rec.result;
}

inline void rec_set_mode(clock_event_mode, clock_event_device *) {}

/* The recorder as the tick device, with nothing recorded yet and every request granted. */
inline clock_event_device *take_tick()
{
	clock_event_device *dev = &rec.dev;
	if (tick_cpu_device.evtdev != dev) {
		*dev = {};
		dev->name = "recorder";
		dev->features = CLOCK_EVT_FEAT_ONESHOT;
		dev->rating = 1000;
		/* 1 ns a tick; the shortest delay 0, so a forced past time is programmed for now. */
		dev->mult = 1;
		dev->shift = 0;
		dev->max_delta_ns = 0x7fffffff;
		dev->min_delta_ns = 0;
		dev->set_next_event = rec_next_event;
		dev->set_mode = rec_set_mode;
		clockevents_register_device(dev);
	}
	rec.programs = 0;
	rec.expires = KTIME_MAX;
	rec.fallbacks = 0;
	rec.seen_retries = dev->retries;
	rec.result = 0;
	return dev;
}

} // namespace tickt
