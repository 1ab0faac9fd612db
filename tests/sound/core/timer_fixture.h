/*
 * A registered global timer of the tests' own (device 3 unless given):
 * its hardware starts and stops are counted with the period programmed,
 * and the test fires its interrupt by hand. Instances with recording
 * callbacks.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/sound/timer.h>
#include <qarno/string.h>

namespace sndtt {

struct hw_log {
	int starts, stops, opens, closes;
	unsigned long last_sticks; /* sticks at the last start */
};
inline hw_log hw;

inline int tt_start(snd_timer *t)
{
	hw.starts++;
	hw.last_sticks = t->sticks;
	return 0;
}
inline int tt_stop(snd_timer *)
{
	hw.stops++;
	return 0;
}
inline int tt_open(snd_timer *)
{
	hw.opens++;
	return 0;
}
inline int tt_close(snd_timer *)
{
	hw.closes++;
	return 0;
}

struct test_timer {
	snd_timer *t = nullptr;
	int err;
	explicit test_timer(int device = 3, unsigned long resolution = 1000, unsigned flags = 0)
	{
		hw = {};
		err = snd_timer_global_new("ttimer", device, &t);
		if (err)
			return;
		strcpy(t->name, "test timer");
		t->hw.flags = flags;
		t->hw.resolution = resolution;
		t->hw.ticks = 1000;
		t->hw.start = tt_start;
		t->hw.stop = tt_stop;
		t->hw.open = tt_open;
		t->hw.close = tt_close;
		err = snd_timer_global_register(t);
	}
	~test_timer()
	{
		if (t)
			snd_timer_global_free(t);
	}
	snd_timer_id id() const { return { SND_TIMER_CLASS_GLOBAL, SND_TIMER_SCLASS_NONE, -1, t->tmr_device, 0 }; }
	void fire(unsigned long ticks) { snd_timer_interrupt(t, ticks); }
};

/* What the callbacks of one instance saw. */
struct calls {
	int ticks_calls;
	unsigned long ticks_total, last_resolution;
	unsigned long at[8]; /* jiffies of the first tick callbacks */
	int events[16];
	int nevents;
};

inline void rec_tick(snd_timer_instance *ti, unsigned long resolution, unsigned long ticks)
{
	auto *c = static_cast<calls *>(ti->callback_data);
	if (c->ticks_calls < 8)
		c->at[c->ticks_calls] = jiffies;
	c->ticks_calls++;
	c->ticks_total += ticks;
	c->last_resolution = resolution;
}

inline void rec_event(snd_timer_instance *ti, int event, timespec *, unsigned long)
{
	auto *c = static_cast<calls *>(ti->callback_data);
	if (c->nevents < 16)
		c->events[c->nevents++] = event;
}

/* An open instance with recording callbacks, closed at the scope's end. */
struct inst {
	snd_timer_instance *ti = nullptr;
	calls c = {};
	int err;
	inst(snd_timer_id tid, unsigned slave_id = 0, unsigned flags = 0)
	{
		err = snd_timer_open(&ti, "ktest", &tid, slave_id);
		if (!err) {
			ti->callback = rec_tick;
			ti->ccallback = rec_event;
			ti->callback_data = &c;
			ti->flags |= flags;
		}
	}
	~inst()
	{
		if (ti)
			snd_timer_close(ti);
	}
	void close()
	{
		snd_timer_close(ti);
		ti = nullptr;
	}
};

inline snd_timer_id slave_id(int sclass, int id) { return { SND_TIMER_CLASS_SLAVE, sclass, -1, id, 0 }; }

} // namespace sndtt
