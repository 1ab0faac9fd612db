/*
 * The count/compare clock-event device: its registration and limits,
 * programming the next event (passed deadlines), the timer interrupt and
 * the performance-counter hook.
 */
#include <qarno/interrupt.h>
#include <qarno/ktest.h>
#include <qarno/notifier.h>
#include <asm/brcmstb.h>
#include <asm/cpu-info.h>
#include <asm/irq.h>
#include <asm/irq_cpu.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include <asm/traps.h>
#include "sim/timers.h"
#include "cevt_fixture.h"

namespace {

constexpr u64 NS_PER_COUNT = 5; /* at the 200 MHz of the fixture */

int events;
clock_event_device *event_dev;
u32 count_at_event;

void count_event(clock_event_device *dev)
{
	events++;
	event_dev = dev;
	count_at_event = read_c0_count();
}

/* The tick layer's place on the clock-event chain: counts the devices announced. */
int adds;
clock_event_device *added;
int count_add(notifier_block *, unsigned long reason, void *dev)
{
	if (reason == CLOCK_EVT_NOTIFY_ADD) {
		adds++;
		added = (clock_event_device *)dev;
	}
	return NOTIFY_DONE;
}
notifier_block add_counter = { .notifier_call = count_add };

int perf_calls;
int counting_perf_irq()
{
	perf_calls++;
	return 1;
}

/* The device of the fixture, and no other device on the clock-event lists or chain. */
void fresh()
{
	cevt_fixture();
	fixup_ticks_ratio = 0;
	INIT_LIST_HEAD(&clockevent_devices);
	INIT_LIST_HEAD(&clockevents_released);
	clockevents_chain.head = nullptr;
	clockevents_register_notifier(&add_counter);
	adds = 0;
	added = nullptr;
	events = 0;
	event_dev = nullptr;
}

bool ti() { return read_c0_cause() & CAUSEF_TI; }

} // namespace

KTEST(arch_cevt, init_registers_the_one_shot_device_mips_and_installs_the_timer_action)
{
	fresh();
	KT_ASSERT_EQ(r4k_clockevent_init(), 0);
	const clock_event_device &cd = mips_clockevent_device;
	/* Registered: the one device on the list, announced once, still unused. */
	KT_EXPECT_EQ(adds, 1);
	KT_EXPECT_EQ(added, &mips_clockevent_device);
	KT_EXPECT_EQ(clockevent_devices.next, &cd.list);
	KT_EXPECT_EQ(cd.list.next, &clockevent_devices);
	KT_EXPECT_EQ(cd.mode, CLOCK_EVT_MODE_UNUSED);
	KT_EXPECT_STREQ(cd.name, "MIPS");
	KT_EXPECT_EQ(cd.features, 2u);
	/* ns to counts at 200 MHz over at least 4 s: 0.2 * 2^32 */
	KT_EXPECT_EQ(cd.mult, 858993459u);
	KT_EXPECT_EQ(cd.shift, 32u);
	KT_EXPECT_EQ(cd.max_delta_ns, 10737418237ull); /* 0x7fffffff counts */
	KT_EXPECT_EQ(cd.min_delta_ns, 3840ull);        /* 0x300 counts */
	KT_EXPECT_EQ(cd.rating, 300);
	KT_EXPECT_EQ(cd.irq, 104);
	KT_EXPECT_EQ(*cd.cpumask, 1u);
	KT_EXPECT_EQ(cd.set_next_event, mips_next_event);

	irq_desc *d = irq_to_desc(104);
	KT_EXPECT_EQ(d->action, &c0_compare_irqaction);
	KT_EXPECT_STREQ(c0_compare_irqaction.name, "timer");
	KT_EXPECT_EQ(c0_compare_irqaction.flags, 0x14600u);
	KT_EXPECT_EQ(read_c0_status() & ST0_IM, STATUSF_IP7);
	KT_EXPECT_EQ(cp0_timer_irq_installed, 1);

	/* Again, once taken off the list: registered again, the action not installed twice. */
	list_del(&mips_clockevent_device.list);
	KT_EXPECT_EQ(r4k_clockevent_init(), 0);
	KT_EXPECT_EQ(adds, 2);
	KT_EXPECT_EQ(clockevent_devices.next, &cd.list);
	KT_EXPECT_EQ(cd.list.next, &clockevent_devices);
	KT_EXPECT_NULL(d->action->next);
}

KTEST(arch_cevt, init_without_a_usable_count_compare_pair_returns_enxio)
{
	for (int c = 0; c < 3; c++) {
		fresh();
		u32 options = cpu_data[0].options;
		if (c == 0)
			mips_hpt_frequency = 0;
		else if (c == 1)
			cpu_data[0].options &= ~MIPS_CPU_COUNTER;
		else
			sim::cp0_set_timer_dead(true);
		KT_EXPECT_EQ(r4k_clockevent_init(), -6);
		KT_EXPECT_EQ(adds, 0);
		KT_EXPECT_TRUE(list_empty(&clockevent_devices));
		KT_EXPECT_NULL(irq_to_desc(104)->action);
		KT_EXPECT_EQ(cp0_timer_irq_installed, 0);
		cpu_data[0].options = options;
	}
	sim::cp0_set_timer_dead(false);
}

KTEST(arch_cevt, usability_test_acknowledges_a_timer_already_pending)
{
	fresh();
	write_c0_compare(read_c0_count() + 10);
	sim::cpu_spin(1000);
	KT_ASSERT_TRUE(ti());
	KT_EXPECT_EQ(c0_compare_int_usable(), 1);
	KT_EXPECT_FALSE(ti());
}

KTEST(arch_cevt, passed_deadline_is_judged_by_the_compare_value_written)
{
	/*
	 * ratio: the board's 16.16 delta correction (0: none); stall: counts
	 * that pass between writing Compare and reading Count again.
	 */
	static const struct {
		unsigned long ratio, delta;
		u32 stall, programmed;
		int result;
	} cases[] = {
		{ 0, 1000, 0, 1000, 0 },
		{ 0, 0, 0, 0, -62 },
		{ 0, 1, 0, 1, 0 },
		{ 0, 1, 2, 1, -62 },
		{ 0, 1000, 999, 1000, 0 },
		{ 0, 1000, 1000, 1000, -62 },
		/* halved: the written point has passed though cnt + delta has not */
		{ 0x8000, 1000, 700, 500, -62 },
		{ 0x8000, 1000, 0, 500, 0 },
		/* doubled: cnt + delta has passed but the written point has not */
		{ 0x20000, 500, 700, 1000, 0 },
	};
	fresh();
	for (const auto &c : cases) {
		fixup_ticks_ratio = c.ratio;
		u32 cnt = read_c0_count();
		sim::cp0_stall_after_compare_write(c.stall * NS_PER_COUNT);
		KT_EXPECT_EQ(mips_next_event(c.delta, &mips_clockevent_device), c.result);
		KT_EXPECT_EQ(read_c0_compare() - cnt, c.programmed);
	}
	fixup_ticks_ratio = 0;
}

KTEST(arch_cevt, programmed_event_raises_the_timer_at_its_deadline)
{
	fresh();
	KT_ASSERT_EQ(mips_next_event(1000, &mips_clockevent_device), 0);
	sim::cpu_spin(1000 * NS_PER_COUNT - 1);
	KT_EXPECT_FALSE(ti());
	sim::cpu_spin(1);
	KT_EXPECT_TRUE(ti());
	KT_EXPECT_TRUE(read_c0_cause() & CAUSEF_IP7);
}

KTEST(arch_cevt, timer_interrupt_acknowledges_and_calls_the_event_handler_only_when_ti_is_set)
{
	fresh();
	mips_clockevent_device.event_handler = count_event;
	u32 compare = read_c0_count() + 10;
	write_c0_compare(compare);
	sim::cpu_spin(1000);
	KT_ASSERT_TRUE(ti());
	KT_EXPECT_EQ(c0_compare_interrupt(104, nullptr), IRQ_HANDLED);
	KT_EXPECT_EQ(events, 1);
	KT_EXPECT_EQ(event_dev, &mips_clockevent_device);
	KT_EXPECT_FALSE(ti());
	KT_EXPECT_EQ(read_c0_compare(), compare);

	/* A shared line without the timer bit: handled, the event handler not called. */
	KT_EXPECT_EQ(c0_compare_interrupt(104, nullptr), IRQ_HANDLED);
	KT_EXPECT_EQ(events, 1);
}

KTEST(arch_cevt, performance_hook_runs_first_only_on_a_shared_line)
{
	fresh();
	KT_EXPECT_EQ(perf_irq, null_perf_irq); /* nothing in the system replaces it */
	mips_clockevent_device.event_handler = count_event;
	perf_calls = 0;
	perf_irq = counting_perf_irq;
	c0_compare_interrupt(104, nullptr);
	KT_EXPECT_EQ(perf_calls, 0);
	cp0_perfcount_irq = -1;
	c0_compare_interrupt(104, nullptr);
	KT_EXPECT_EQ(perf_calls, 1);
	/* Its result does not matter: TI is clear, so no event. */
	KT_EXPECT_EQ(events, 0);
	perf_irq = null_perf_irq;
}

KTEST(arch_cevt, timer_interrupt_reaches_the_event_handler_at_the_deadline)
{
	fresh();
	KT_ASSERT_EQ(r4k_clockevent_init(), 0);
	mips_clockevent_device.event_handler = count_event;
	KT_ASSERT_EQ(mips_next_event(200000, &mips_clockevent_device), 0);
	u32 deadline = read_c0_compare();
	write_c0_status(read_c0_status() | ST0_IE);
	sim::cpu_spin(999999);
	KT_EXPECT_EQ(events, 0);
	sim::cpu_spin(1);
	write_c0_status(read_c0_status() & ~ST0_IE);
	KT_ASSERT_EQ(events, 1);
	KT_EXPECT_EQ(count_at_event, deadline);
	KT_EXPECT_FALSE(ti());
}
