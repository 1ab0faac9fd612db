/*
 * The tick device in one-shot mode: programmed for each next event, by
 * the periodic emulation or, after the switch, by the high-resolution
 * timers.
 */
#include <qarno/clockchips.h>
#include <qarno/errno.h>
#include <qarno/hrtimer.h>
#include <qarno/irqflags.h>
#include <qarno/printk.h>
#include <qarno/tick.h>
#include <qarno/timekeeping.h>

int tick_program_event(ktime_t expires, int force)
{
	return clockevents_program_event(tick_cpu_device.evtdev, expires, force);
}

void tick_resume_oneshot()
{
	clock_event_device *dev = tick_cpu_device.evtdev;
	clockevents_set_mode(dev, CLOCK_EVT_MODE_ONESHOT);
	clockevents_program_event(dev, ktime_get(), true);
}

void tick_setup_oneshot(clock_event_device *newdev, void (*handler)(clock_event_device *), ktime_t next_event)
{
	newdev->event_handler = handler;
	clockevents_set_mode(newdev, CLOCK_EVT_MODE_ONESHOT);
	clockevents_program_event(newdev, next_event, true);
}

int tick_switch_to_oneshot(void (*handler)(clock_event_device *))
{
	tick_device *td = &tick_cpu_device;
	clock_event_device *dev = td->evtdev;
	if (!dev || (dev->features & (CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_DUMMY)) != CLOCK_EVT_FEAT_ONESHOT) {
		printk(KERN_INFO "Clockevents: could not switch to one-shot mode:");
		if (!dev)
			pr_cont(" no tick device\n");
		else if (dev->features & CLOCK_EVT_FEAT_DUMMY)
			pr_cont(" %s is not functional.\n", dev->name);
		else
			pr_cont(" %s does not support one-shot mode.\n", dev->name);
		return -EINVAL;
	}
	td->mode = TICKDEV_MODE_ONESHOT;
	dev->event_handler = handler;
	clockevents_set_mode(dev, CLOCK_EVT_MODE_ONESHOT);
	return 0;
}

int tick_oneshot_mode_active()
{
	guard<irqsave> g;
	return tick_cpu_device.mode == TICKDEV_MODE_ONESHOT;
}

int tick_is_oneshot_available()
{
	const clock_event_device *dev = tick_cpu_device.evtdev;
	return dev && (dev->features & CLOCK_EVT_FEAT_ONESHOT);
}

int tick_init_highres() { return tick_switch_to_oneshot(hrtimer_interrupt); }
