/*
 * The tick device: the notifier on the clock-event chain takes over a new
 * device when it is better than the current one, and the periodic tick
 * runs on it, in the device's periodic mode or emulated by programming
 * one tick period ahead at every tick.
 *
 * Everything here runs from the tick interrupt or inside the clock-event
 * notifier, with interrupts off.
 */
#include <qarno/clockchips.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/notifier.h>
#include <qarno/seqlock.h>
#include <qarno/tick.h>
#include <qarno/timekeeping.h>
#include <qarno/timer.h>
#include <asm/irq_regs.h>
#include "tick_internal.h"

constinit tick_device tick_cpu_device;
constinit ktime_t tick_next_period;
constinit ktime_t tick_period;
constinit int tick_do_timer_cpu = TICK_DO_TIMER_BOOT;

tick_device *tick_get_device(int) { return &tick_cpu_device; }

int tick_user_tick()
{
	const ptregs *regs = get_irq_regs();
	return regs && user_mode(regs);
}

/* One tick: jiffies and the time when this processor keeps them, then the task's share. */
static void tick_periodic(int cpu)
{
	if (tick_do_timer_cpu == cpu) {
		jiffies_write_begin();
		tick_next_period = ktime_add(tick_next_period, tick_period);
		do_timer(1);
		jiffies_write_end();
	}
	update_process_times(tick_user_tick());
}

void tick_handle_periodic(clock_event_device *dev)
{
	tick_periodic(0);
	if (dev->mode != CLOCK_EVT_MODE_ONESHOT)
		return;
	/*
	 * Emulated: program the next tick. A tick time already passed is run
	 * as a tick while the clock source tells how late it is; the jiffies
	 * clock only moves with the tick, so there it is skipped.
	 */
	ktime_t next = ktime_add(dev->next_event, tick_period);
	for (;;) {
		if (!clockevents_program_event(dev, next, false))
			return;
		if (timekeeping_valid_for_hres())
			tick_periodic(0);
		next = ktime_add(next, tick_period);
	}
}

void tick_setup_periodic(clock_event_device *dev, int)
{
	dev->event_handler = tick_handle_periodic;
	if (dev->features & CLOCK_EVT_FEAT_DUMMY)
		return;
	if (dev->features & CLOCK_EVT_FEAT_PERIODIC) {
		clockevents_set_mode(dev, CLOCK_EVT_MODE_PERIODIC);
		return;
	}
	ktime_t next;
	read_seqcount(&jiffies_lock, [&] { next = tick_next_period; });
	clockevents_set_mode(dev, CLOCK_EVT_MODE_ONESHOT);
	while (clockevents_program_event(dev, next, false))
		next = ktime_add(next, tick_period);
}

static void tick_setup_device(tick_device *td, clock_event_device *newdev)
{
	void (*handler)(clock_event_device *) = nullptr;
	ktime_t next_event = 0;
	if (!td->evtdev) {
		if (tick_do_timer_cpu == TICK_DO_TIMER_BOOT) {
			tick_do_timer_cpu = 0;
			tick_next_period = ktime_get();
			tick_period = ktime_set(0, NSEC_PER_SEC / HZ);
		}
		td->mode = TICKDEV_MODE_PERIODIC;
	} else {
		handler = td->evtdev->event_handler;
		next_event = td->evtdev->next_event;
		td->evtdev->event_handler = clockevents_handle_noop;
	}
	td->evtdev = newdev;
	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_setup_periodic(newdev, 0);
	else
		tick_setup_oneshot(newdev, handler, next_event);
}

/* A better device is taken: a higher rating, and never one-shot capability lost. */
static int tick_check_new_device(clock_event_device *newdev)
{
	if (!(*newdev->cpumask & 1))
		return NOTIFY_OK;
	tick_device *td = &tick_cpu_device;
	clock_event_device *curdev = td->evtdev;
	if (curdev) {
		if ((curdev->features & CLOCK_EVT_FEAT_ONESHOT) && !(newdev->features & CLOCK_EVT_FEAT_ONESHOT))
			return NOTIFY_OK;
		if (curdev->rating >= newdev->rating)
			return NOTIFY_OK;
	}
	clockevents_exchange_device(curdev, newdev);
	tick_setup_device(td, newdev);
	if (newdev->features & CLOCK_EVT_FEAT_ONESHOT)
		tick_oneshot_notify();
	return NOTIFY_STOP;
}

/* The processor going away hands jiffies on; there is only processor 0 to take them. */
static void tick_handover_do_timer(const int *cpu)
{
	if (*cpu == tick_do_timer_cpu)
		tick_do_timer_cpu = 0;
}

static void tick_shutdown()
{
	tick_device *td = &tick_cpu_device;
	clock_event_device *dev = td->evtdev;
	td->mode = TICKDEV_MODE_PERIODIC;
	if (!dev)
		return;
	/* Unused already, so the exchange does not touch the device again. */
	dev->mode = CLOCK_EVT_MODE_UNUSED;
	clockevents_exchange_device(dev, nullptr);
	dev->event_handler = clockevents_handle_noop;
	td->evtdev = nullptr;
}

static void tick_suspend()
{
	guard<irqsave> g;
	if (tick_cpu_device.evtdev)
		clockevents_shutdown(tick_cpu_device.evtdev);
}

static void tick_resume()
{
	guard<irqsave> g;
	tick_device *td = &tick_cpu_device;
	if (!td->evtdev)
		return;
	clockevents_set_mode(td->evtdev, CLOCK_EVT_MODE_RESUME);
	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_setup_periodic(td->evtdev, 0);
	else
		tick_resume_oneshot();
}

static int tick_notify(notifier_block *, unsigned long reason, void *dev)
{
	switch (reason) {
	case CLOCK_EVT_NOTIFY_ADD:
		return tick_check_new_device(static_cast<clock_event_device *>(dev));
	case CLOCK_EVT_NOTIFY_SUSPEND:
		tick_suspend();
		break;
	case CLOCK_EVT_NOTIFY_RESUME:
		tick_resume();
		break;
	case CLOCK_EVT_NOTIFY_CPU_DYING:
		tick_handover_do_timer(static_cast<const int *>(dev));
		break;
	case CLOCK_EVT_NOTIFY_CPU_DEAD:
		tick_shutdown();
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

static constinit notifier_block tick_notifier = { .notifier_call = tick_notify };

void __init tick_init() { clockevents_register_notifier(&tick_notifier); }
