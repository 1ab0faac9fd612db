/*
 * The clock-event suites' fixture: devices that record what they are
 * asked to do, the notifications of the chain, and an empty device list.
 */
#pragma once

#include <qarno/clockchips.h>
#include <qarno/kernel.h>
#include <qarno/notifier.h>
#include <qarno/string.h>

namespace clockevt {

/* A device that records what it is asked to do. */
struct fake_dev {
	clock_event_device dev;
	int programs;
	unsigned long last_delta;
	int results[4]; /* set_next_event's answers, in turn; 0 after */
	int modes[8];
	int nr_modes;
};

inline fake_dev *fake_of(clock_event_device *dev) { return container_of(dev, fake_dev, dev); }

inline int fake_next_event(unsigned long delta, clock_event_device *dev)
{
	fake_dev *f = fake_of(dev);
	f->last_delta = delta;
	return f->programs < 4 ? f->results[f->programs++] : (f->programs++, 0);
}

inline void fake_set_mode(clock_event_mode mode, clock_event_device *dev)
{
	fake_dev *f = fake_of(dev);
	if (f->nr_modes < 8)
		f->modes[f->nr_modes++] = mode;
}

inline ktime_t last_ktime;
inline int fake_next_ktime(ktime_t expires, clock_event_device *)
{
	last_ktime = expires;
	return 7;
}

/* What the tick layer would see on the chain: reason and device letter, in order. */
inline char seen[64];
inline int record(notifier_block *, unsigned long reason, void *arg)
{
	size_t n = strlen(seen);
	char who = '-';
	if (reason == CLOCK_EVT_NOTIFY_ADD)
		who = ((clock_event_device *)arg)->name[0];
	else if (reason == CLOCK_EVT_NOTIFY_CPU_DEAD)
		who = (char)('0' + *(int *)arg);
	scnprintf(seen + n, sizeof(seen) - n, "%lu%c ", reason, who);
	return NOTIFY_DONE;
}
inline notifier_block recorder = { .notifier_call = record };

inline void fresh()
{
	INIT_LIST_HEAD(&clockevent_devices);
	INIT_LIST_HEAD(&clockevents_released);
	clockevents_chain.head = nullptr;
	clockevents_register_notifier(&recorder);
	seen[0] = '\0';
}

/* A 1 GHz one-shot device (one tick a nanosecond), limits given in ticks, not registered. */
inline void make(fake_dev *f, const char *name, u32 min_ticks = 1000, u32 max_ticks = 0xffffffff)
{
	*f = {};
	f->dev.name = name;
	f->dev.features = CLOCK_EVT_FEAT_ONESHOT;
	f->dev.set_next_event = fake_next_event;
	f->dev.set_mode = fake_set_mode;
	f->dev.min_delta_ticks = min_ticks;
	f->dev.max_delta_ticks = max_ticks;
	f->dev.next_event = KTIME_MAX;
	clockevents_config(&f->dev, 1000000000);
}

/* The registered devices' names in list order. */
inline const char *names(list_head *head)
{
	static char buf[32];
	size_t n = 0;
	clock_event_device *dev;
	list_for_each_entry(dev, head, list)
		if (n < sizeof(buf) - 1)
			buf[n++] = dev->name[0];
	buf[n] = '\0';
	return buf;
}

} // namespace clockevt
