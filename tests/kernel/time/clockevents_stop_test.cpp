/* A clock-event device in use cannot be registered, taken or lost with its processor: the machine stops. */
#include <qarno/clockchips.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include "sim/stop.h"
#include "tests/ktest/console_text.h"
#include "clockevents_fixture.h"

using namespace clockevt;

namespace {
void register_in_use(void *dev) { clockevents_register_device((clock_event_device *)dev); }
void exchange_in_use(void *dev) { clockevents_exchange_device(nullptr, (clock_event_device *)dev); }
void cpu0_dead(void *)
{
	int cpu = 0;
	clockevents_notify(CLOCK_EVT_NOTIFY_CPU_DEAD, &cpu);
}
} // namespace

KTEST(kernel_clockevents, a_device_in_use_cannot_be_registered_taken_or_lost_with_its_processor)
{
	kt_expect_taint(TAINT_DIE);
	static void (*const fns[])(void *) = { register_in_use, exchange_in_use, cpu0_dead };
	for (auto fn : fns) {
		fresh();
		// One static device serves the three passes; fresh() empties the lists and make() clears
		// it before each.
		static fake_dev f;
		make(&f, "f");
		// A dead processor's devices are looked up in the registered list, so this case needs its
		// device there. Registration comes before the mode change, because registering a device
		// already in use is itself one of the stops tested.
		if (fn == cpu0_dead)
			clockevents_register_device(&f.dev);
		clockevents_set_mode(&f.dev, CLOCK_EVT_MODE_ONESHOT);
		size_t mark = log_mark();
		KT_EXPECT_EQ(sim::run_until_stop(fn, &f.dev), sim::STOP_HALT);
		KT_EXPECT_TRUE(logged_since(mark, "Kernel bug detected"));
	}
}
