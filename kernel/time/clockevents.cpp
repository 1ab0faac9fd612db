/*
 * Clock-event devices: the list of registered devices and of those the
 * tick layer gave back, conversions between nanoseconds and device ticks,
 * mode changes, and programming the next event within the device's
 * limits, a forced one falling back to the minimum delay and longer ones
 * until the device takes one. Devices and power events reach the tick
 * layer through clockevents_chain.
 *
 * Every list change and notification runs with interrupts off, which on
 * this single processor is the whole of the locking.
 */
#include <qarno/bug.h>
#include <qarno/clockchips.h>
#include <qarno/clocksource.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/math64.h>
#include <qarno/notifier.h>
#include <qarno/time.h>

constinit LIST_HEAD(clockevent_devices);
constinit LIST_HEAD(clockevents_released);
constinit raw_notifier_head clockevents_chain;

namespace {

constexpr u32 cpu0_mask = 1;

u32 ns_to_ticks(const clock_event_device *dev, u64 ns) { return (u32)((ns * dev->mult) >> dev->shift); }

} // namespace

u64 clockevent_delta2ns(unsigned long latch, clock_event_device *dev)
{
	if (WARN_ON_AT(!dev->mult, "kernel/time/clockevents", __LINE__))
		dev->mult = 1;
	u64 ns = div_u64((u64)latch << dev->shift, dev->mult);
	/* Nothing shorter than 1 us can be programmed usefully. */
	if (ns < 1000)
		ns = 1000;
	if (ns > (u64)KTIME_MAX)
		ns = (u64)KTIME_MAX;
	return ns;
}

void clockevents_set_mode(clock_event_device *dev, clock_event_mode mode)
{
	if (dev->mode == mode)
		return;
	dev->set_mode(mode, dev);
	dev->mode = mode;
	/* With mult 0 every one-shot delay would become 0 ticks. */
	if (mode == CLOCK_EVT_MODE_ONESHOT && WARN_ON_AT(!dev->mult, "kernel/time/clockevents", __LINE__))
		dev->mult = 1;
}

void clockevents_shutdown(clock_event_device *dev)
{
	clockevents_set_mode(dev, CLOCK_EVT_MODE_SHUTDOWN);
	dev->next_event = KTIME_MAX;
}

/*
 * The shortest delay and, while the device refuses it, twice that, up to
 * the longest: the last attempt's result is the programming's. A refusal
 * means the time passed before the device took it (the processor held up
 * between reading the counter and writing the match, as a loaded host
 * holds the emulated one), and a count/compare device is then left with
 * a match already passed, which raises nothing until the counter comes
 * round to it a wrap later: the tick stops that long, and a clock source
 * of the same width loses the wrap.
 */
static int clockevents_program_min_delta(clock_event_device *dev)
{
	for (u64 delta = dev->min_delta_ns;;) {
		dev->next_event = ktime_add_ns(ktime_get(), delta);
		if (dev->mode == CLOCK_EVT_MODE_SHUTDOWN)
			return 0;
		dev->retries++;
		int rc = dev->set_next_event(ns_to_ticks(dev, delta), dev);
		if (!rc || delta >= dev->max_delta_ns)
			return rc;
		delta = delta && delta < dev->max_delta_ns / 2 ? delta * 2 : dev->max_delta_ns;
	}
}

int clockevents_program_event(clock_event_device *dev, ktime_t expires, bool force)
{
	if (unlikely(expires < 0)) {
		WARN_ON_ONCE_AT(1, "kernel/time/clockevents", __LINE__);
		return -ETIME;
	}
	dev->next_event = expires;
	if (dev->mode == CLOCK_EVT_MODE_SHUTDOWN)
		return 0;
	if (dev->features & CLOCK_EVT_FEAT_KTIME)
		return dev->set_next_ktime(expires, dev);

	s64 delta = ktime_to_ns(ktime_sub(expires, ktime_get()));
	if (delta <= 0)
		return force ? clockevents_program_min_delta(dev) : -ETIME;
	u64 ns = min_t<u64>((u64)delta, dev->max_delta_ns);
	ns = max_t<u64>(ns, dev->min_delta_ns);
	int rc = dev->set_next_event(ns_to_ticks(dev, ns), dev);
	return rc && force ? clockevents_program_min_delta(dev) : rc;
}

static int clockevents_do_notify(unsigned long reason, void *dev)
{
	return raw_notifier_call_chain(&clockevents_chain, reason, dev);
}

int clockevents_register_notifier(notifier_block *nb)
{
	guard<irqsave> g;
	return raw_notifier_chain_register(&clockevents_chain, nb);
}

/* Offers the given-back devices again, each announced as new. Interrupts off. */
static void clockevents_notify_released()
{
	while (!list_empty(&clockevents_released)) {
		clock_event_device *dev = list_first_entry(&clockevents_released, clock_event_device, list);
		list_del(&dev->list);
		list_add(&dev->list, &clockevent_devices);
		clockevents_do_notify(CLOCK_EVT_NOTIFY_ADD, dev);
	}
}

void clockevents_register_device(clock_event_device *dev)
{
	BUG_ON(dev->mode != CLOCK_EVT_MODE_UNUSED);
	if (!dev->cpumask)
		dev->cpumask = &cpu0_mask;
	guard<irqsave> g;
	list_add(&dev->list, &clockevent_devices);
	clockevents_do_notify(CLOCK_EVT_NOTIFY_ADD, dev);
	clockevents_notify_released();
}

void clockevents_config(clock_event_device *dev, u32 freq)
{
	if (!(dev->features & CLOCK_EVT_FEAT_ONESHOT))
		return;
	u32 sec = dev->max_delta_ticks / freq;
	if (!sec)
		sec = 1;
	clocks_calc_mult_shift(&dev->mult, &dev->shift, NSEC_PER_SEC, freq, sec);
	dev->min_delta_ns = clockevent_delta2ns(dev->min_delta_ticks, dev);
	dev->max_delta_ns = clockevent_delta2ns(dev->max_delta_ticks, dev);
}

void clockevents_config_and_register(clock_event_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta)
{
	dev->min_delta_ticks = (u32)min_delta;
	dev->max_delta_ticks = (u32)max_delta;
	clockevents_config(dev, freq);
	clockevents_register_device(dev);
}

int clockevents_update_freq(clock_event_device *dev, u32 freq)
{
	guard<irqsave> g;
	clockevents_config(dev, freq);
	if (dev->mode != CLOCK_EVT_MODE_ONESHOT)
		return 0;
	return clockevents_program_event(dev, dev->next_event, false);
}

void clockevents_handle_noop(clock_event_device *) {}

void clockevents_exchange_device(clock_event_device *old, clock_event_device *nw)
{
	guard<irqsave> g;
	if (old) {
		clockevents_set_mode(old, CLOCK_EVT_MODE_UNUSED);
		list_del(&old->list);
		list_add(&old->list, &clockevents_released);
	}
	if (nw) {
		BUG_ON(nw->mode != CLOCK_EVT_MODE_UNUSED);
		clockevents_shutdown(nw);
	}
}

void clockevents_suspend()
{
	clock_event_device *dev;
	list_for_each_entry_reverse(dev, &clockevent_devices, list)
		if (dev->suspend)
			dev->suspend(dev);
}

void clockevents_resume()
{
	clock_event_device *dev;
	list_for_each_entry(dev, &clockevent_devices, list)
		if (dev->resume)
			dev->resume(dev);
}

void clockevents_notify(unsigned long reason, void *arg)
{
	guard<irqsave> g;
	clockevents_do_notify(reason, arg);
	if (reason != CLOCK_EVT_NOTIFY_CPU_DEAD)
		return;

	clock_event_device *dev, *tmp;
	list_for_each_entry_safe(dev, tmp, &clockevents_released, list)
		list_del(&dev->list);
	/* The dead processor's own devices go; devices serving others stay. */
	unsigned cpu = *(const int *)arg;
	list_for_each_entry_safe(dev, tmp, &clockevent_devices, list) {
		u32 mask = *dev->cpumask;
		if (cpu < 32 && mask == (1u << cpu)) {
			BUG_ON(dev->mode != CLOCK_EVT_MODE_UNUSED);
			list_del(&dev->list);
		}
	}
}
