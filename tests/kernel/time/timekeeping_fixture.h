/*
 * The timekeeping suites' fixture: a counter of the test's own, moved by
 * hand, and timekeeping freshly set up on the jiffies clock.
 */
#pragma once

#include <qarno/clocksource.h>
#include <qarno/jiffies.h>
#include <qarno/notifier.h>
#include <qarno/timekeeping.h>

namespace tkt {

/* A counter of 1 kHz with the jiffies clock's conversion, moved by hand. */
inline u64 fake_cycles;
inline int fake_enable_result;
inline int fake_enables, fake_disables;
inline cycle_t fake_read(clocksource *) { return fake_cycles; }
inline int fake_enable(clocksource *)
{
	fake_enables++;
	return fake_enable_result;
}
inline void fake_disable(clocksource *) { fake_disables++; }

/* Timekeeping freshly set up: the jiffies clock, the epoch, no sleep. */
inline void fresh()
{
	timekeeping_suspended = 0;
	persistent_clock_exist = false;
	timekeeping_init();
	fake_enable_result = 0;
	fake_enables = fake_disables = 0;
}

/* n ticks of the jiffies clock, each accumulated. */
inline void ticks(unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		do_timer(1);
}

inline clocksource make_fake(const char *name)
{
	clocksource cs = {};
	cs.read = fake_read;
	cs.mask = CLOCKSOURCE_MASK(32);
	cs.mult = 0xF424000;
	cs.shift = 8;
	cs.name = name;
	cs.enable = fake_enable;
	cs.disable = fake_disable;
	return cs;
}

inline int pvclock_calls;
inline int count_pvclock(notifier_block *, unsigned long, void *)
{
	pvclock_calls++;
	return 0;
}

inline s64 ns(ktime_t kt) { return ktime_to_ns(kt); }
inline s64 ns(timespec ts) { return timespec_to_ns(&ts); }
inline timespec wall()
{
	timespec ts;
	getnstimeofday(&ts);
	return ts;
}

} // namespace tkt
