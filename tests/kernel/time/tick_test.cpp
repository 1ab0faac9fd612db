/*
 * The tick: the board's device taken over at boot and in high resolution
 * once the board's clock source is chosen, the take-over rules, the
 * periodic tick emulated on the one-shot device (missed ticks run or
 * skipped), the switch to high resolution from the TIMER software
 * interrupt and the tick emulated by sched_timer, the one-shot switch's
 * refusals, and the notifications that give a device back. The tests of
 * the periodic tick start from the tick start-up had before the clock
 * source changed (tickt::periodic_tick_on_jiffies). Each suite is a fresh
 * kernel: these tests change the tick for good.
 */
#include <qarno/clockchips.h>
#include <qarno/clocksource.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/hrtimer.h>
#include <qarno/interrupt.h>
#include <qarno/irqdesc.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/seqlock.h>
#include <qarno/tick.h>
#include <qarno/timekeeping.h>
#include <asm/brcmstb.h>
#include <asm/time.h>
#include "init/internal.h"
#include "kernel/time/tick_internal.h"
#include "sim/sim.h"
#include "tests/ktest/boot_text.h"
#include "tests/ktest/console_text.h"
#include "tests/kernel/time/tick_fixture.h"

namespace {

constexpr ktime_t PERIOD = ktime_set(0, 1000000);

ktime_t ms(long n) { return ktime_set(n / 1000, (n % 1000) * 1000000); }

int quiet_next_event(unsigned long, clock_event_device *) { return 0; }
void quiet_set_mode(clock_event_mode, clock_event_device *) {}

clock_event_device make_dev(const char *name, u32 features, int rating, const u32 *mask = nullptr)
{
	clock_event_device d = {};
	d.name = name;
	d.features = features;
	d.rating = rating;
	d.cpumask = mask;
	d.mult = 1;
	d.max_delta_ns = 0x7fffffff;
	d.min_delta_ns = 1000;
	d.set_next_event = quiet_next_event;
	d.set_mode = quiet_set_mode;
	return d;
}

/* The TIMER software interrupt, run as the end of an interrupt runs it. */
void timer_softirq()
{
	guard<irqsave> g;
	irq_enter();
	__raise_softirq_irqoff(TIMER_SOFTIRQ);
	irq_exit();
}

/* Busy-waits with interrupts off until the monotonic clock reaches t. */
void spin_masked_until(ktime_t t)
{
	while (ktime_get() < t)
		cpu_relax();
}

bool check_clocks_set() { return tick_cpu_sched.check_clocks & 1; }

/* 5 ms with interrupts on: whether the board's timer interrupt came and jiffies stood still. */
bool board_timer_fires_without_a_tick()
{
	unsigned irq = (unsigned)mips_clockevent_device.irq, n = kstat_irqs(irq);
	u64 j = get_jiffies_64();
	local_irq_enable();
	mdelay(5);
	local_irq_disable();
	return kstat_irqs(irq) > n && get_jiffies_64() == j;
}

/* A span in milliseconds, to the nearest: the device may fire a few ns before a tick's time. */
long whole_ms(ktime_t span) { return (long)((ktime_to_ns(span) + 500000) / 1000000); }

} // namespace

/*
 * At boot the board's count/compare device became the tick; once the
 * fs-level call chose the board's clock source, the next tick switched it
 * to high resolution, the tick emulated by sched_timer.
 */
KTEST(kernel_tick, the_board_device_is_taken_over_at_boot_and_runs_the_high_resolution_tick)
{
	clock_event_device *dev = tick_cpu_device.evtdev;
	KT_ASSERT_EQ(dev, &mips_clockevent_device);
	KT_EXPECT_EQ(timekeeper_core.clock, &clocksource_upg);
	KT_EXPECT_TRUE(hrtimer_bases.hres_active);
	KT_EXPECT_EQ(tick_cpu_device.mode, TICKDEV_MODE_ONESHOT);
	KT_EXPECT_EQ(dev->mode, CLOCK_EVT_MODE_ONESHOT);
	KT_EXPECT_EQ(dev->event_handler, hrtimer_interrupt);
	KT_EXPECT_TRUE(hrtimer_is_queued(&tick_cpu_sched.sched_timer));
	KT_EXPECT_EQ(dev->next_event, hrtimer_get_expires(&tick_cpu_sched.sched_timer));
	KT_EXPECT_EQ(tick_do_timer_cpu, 0);
	KT_EXPECT_EQ(tick_period, PERIOD);
	/* The board measured Count at 200 MHz: 0.2 * 2^32 over 4 s, 0x7fffffff and 0x300 counts. */
	KT_EXPECT_EQ(mips_hpt_frequency, 200000000u);
	KT_EXPECT_EQ(dev->mult, 858993459u);
	KT_EXPECT_EQ(dev->shift, 32u);
	KT_EXPECT_EQ(dev->max_delta_ns, 10737418237ull);
	KT_EXPECT_EQ(dev->min_delta_ns, 3840ull);
	KT_EXPECT_TRUE(boot_logged("Switching to clocksource upg\n"));
}

/* Back on the jiffies clock in low resolution, the one-shot board device emulates the periodic tick. */
KTEST(kernel_tick, on_the_jiffies_clock_the_board_device_emulates_the_periodic_tick)
{
	tickt::periodic_tick_on_jiffies();
	clock_event_device *dev = tick_cpu_device.evtdev;
	KT_ASSERT_EQ(dev, &mips_clockevent_device);
	KT_EXPECT_EQ(tick_cpu_device.mode, TICKDEV_MODE_PERIODIC);
	KT_EXPECT_EQ(dev->mode, CLOCK_EVT_MODE_ONESHOT);
	KT_EXPECT_EQ(dev->event_handler, tick_handle_periodic);
	tickt::next_tick();
	/* The next tick is programmed one period after the last one's time, tick_next_period. */
	KT_EXPECT_EQ(dev->next_event, ktime_add(tick_next_period, PERIOD));
	KT_EXPECT_TRUE(tick_is_oneshot_available());
	KT_EXPECT_FALSE(tick_oneshot_mode_active());

	/* It ticks: ten interrupts, ten jiffies, each at its millisecond of virtual time. */
	u64 j = get_jiffies_64(), t = sim::clock_ns();
	for (int i = 0; i < 10; i++)
		tickt::next_tick();
	KT_EXPECT_EQ(get_jiffies_64() - j, 10ull);
	KT_EXPECT_EQ(dev->next_event, ktime_add(tick_next_period, PERIOD));
	KT_EXPECT_LE(sim::clock_ns() - t, 10000000ull);
	KT_EXPECT_GT(sim::clock_ns() - t, 9000000ull);
}

/*
 * A new device is taken only with a strictly higher rating, for processor
 * 0, and never when one-shot capability would be lost; the replaced one
 * gets the no-op handler, so its interrupts do nothing.
 */
KTEST(kernel_tick, take_over_needs_a_higher_rating_and_keeps_one_shot_capability)
{
	tickt::periodic_tick_on_jiffies();
	static const u32 cpu1 = 2;
	static clock_event_device lower, equal, periodic, other_cpu, better;
	lower = make_dev("lower", CLOCK_EVT_FEAT_ONESHOT, 299);
	equal = make_dev("equal", CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_PERIODIC, 300);
	periodic = make_dev("periodic", CLOCK_EVT_FEAT_PERIODIC, 900);
	other_cpu = make_dev("cpu1", CLOCK_EVT_FEAT_ONESHOT, 900, &cpu1);
	clock_event_device *const kept[] = { &lower, &equal, &periodic, &other_cpu };
	for (clock_event_device *d : kept) {
		clockevents_register_device(d);
		KT_EXPECT_EQ(tick_cpu_device.evtdev, &mips_clockevent_device);
		KT_EXPECT_EQ(d->mode, CLOCK_EVT_MODE_UNUSED);
		KT_EXPECT_NULL(d->event_handler);
		if (ktest_current.failed) {
			printk(KERN_ERR "  registering %s\n", d->name);
			return;
		}
	}
	KT_EXPECT_EQ(mips_clockevent_device.event_handler, tick_handle_periodic);

	tick_cpu_sched.check_clocks = 0;
	better = make_dev("better", CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_PERIODIC, 301);
	clockevents_register_device(&better);
	KT_EXPECT_EQ(tick_cpu_device.evtdev, &better);
	/* Periodic tick mode on a device that has it: the device's own periodic mode. */
	KT_EXPECT_EQ(better.mode, CLOCK_EVT_MODE_PERIODIC);
	KT_EXPECT_EQ(better.event_handler, tick_handle_periodic);
	KT_EXPECT_TRUE(check_clocks_set());
	KT_EXPECT_EQ(mips_clockevent_device.mode, CLOCK_EVT_MODE_UNUSED);
	KT_EXPECT_EQ(mips_clockevent_device.event_handler, clockevents_handle_noop);
	/* Given back, offered again after the new one, and back on the device list. */
	KT_EXPECT_EQ(clockevents_released.next, &clockevents_released);

	/* The replaced device's pending interrupt reaches only the no-op handler. */
	KT_EXPECT_TRUE(board_timer_fires_without_a_tick());
}

/* Suspend shuts the tick device down; resume sets the periodic tick up again. */
KTEST(kernel_tick, suspend_shuts_the_device_down_and_resume_programs_the_next_tick)
{
	tickt::periodic_tick_on_jiffies();
	clock_event_device *dev = tickt::take_tick();
	clockevents_notify(CLOCK_EVT_NOTIFY_SUSPEND, nullptr);
	KT_EXPECT_EQ(dev->mode, CLOCK_EVT_MODE_SHUTDOWN);
	KT_EXPECT_EQ(dev->next_event, KTIME_MAX);
	clockevents_notify(CLOCK_EVT_NOTIFY_RESUME, nullptr);
	KT_EXPECT_EQ(dev->mode, CLOCK_EVT_MODE_ONESHOT);
	KT_EXPECT_EQ(dev->event_handler, tick_handle_periodic);
	KT_EXPECT_EQ(tickt::rec.expires, ktime_add(tick_next_period, PERIOD));
	/* A dying processor that does not keep jiffies changes nothing. */
	int cpu = 1;
	clockevents_notify(CLOCK_EVT_NOTIFY_CPU_DYING, &cpu);
	KT_EXPECT_EQ(tick_do_timer_cpu, 0);
}

/* The processor-dead notification gives the device back with the no-op handler: nothing ticks. */
KTEST(kernel_tick_dead, processor_dead_releases_the_device_with_the_noop_handler)
{
	clock_event_device *dev = &mips_clockevent_device;
	KT_ASSERT_EQ(tick_cpu_device.evtdev, dev);
	int cpu = 0;
	clockevents_notify(CLOCK_EVT_NOTIFY_CPU_DEAD, &cpu);
	KT_EXPECT_NULL(tick_cpu_device.evtdev);
	KT_EXPECT_EQ(tick_cpu_device.mode, TICKDEV_MODE_PERIODIC);
	KT_EXPECT_EQ(dev->event_handler, clockevents_handle_noop);
	KT_EXPECT_EQ(dev->mode, CLOCK_EVT_MODE_UNUSED);
	KT_EXPECT_EQ(clockevent_devices.next, &clockevent_devices);
	KT_EXPECT_EQ(clockevents_released.next, &clockevents_released);
	KT_EXPECT_FALSE(tick_is_oneshot_available());

	/* The interrupt already programmed comes and runs the no-op handler. */
	KT_EXPECT_TRUE(board_timer_fires_without_a_tick());
}

/*
 * Emulated periodic tick, an interrupt three tick times late: on the
 * jiffies clock one tick (the clock cannot see the lateness); on the
 * board's continuous clock source the three passed ticks are run too.
 * High resolution off, so that the clock-source change does not switch.
 */
KTEST(kernel_tick_late, a_late_interrupt_runs_the_passed_ticks_only_on_a_continuous_clock)
{
	tickt::periodic_tick_on_jiffies();
	hrtimer_hres_enabled = 0;
	clock_event_device *dev = tick_cpu_device.evtdev;
	tickt::next_tick();
	u64 j = get_jiffies_64();
	unsigned seq = jiffies_lock.sequence;
	mdelay(4);
	tickt::next_tick();
	KT_EXPECT_EQ(get_jiffies_64() - j, 1ull);
	KT_EXPECT_EQ(jiffies_lock.sequence - seq, 2u);
	KT_EXPECT_EQ(dev->next_event, ktime_add(tick_next_period, PERIOD));

	KT_ASSERT_EQ(timekeeping_notify(&clocksource_upg), 0);
	KT_ASSERT_TRUE(timekeeping_valid_for_hres());
	tickt::next_tick();
	tickt::next_tick();
	j = get_jiffies_64();
	/* Due at next_event; taken three periods and a half later. */
	spin_masked_until(ktime_add(dev->next_event, ktime_set(0, 3500000)));
	tickt::next_tick();
	KT_EXPECT_EQ(get_jiffies_64() - j, 4ull);
	KT_EXPECT_EQ(dev->next_event, ktime_add(tick_next_period, PERIOD));
	KT_EXPECT_GT(dev->next_event, ktime_get());
	KT_EXPECT_FALSE(hrtimer_bases.hres_active);
	KT_EXPECT_FALSE(tick_oneshot_mode_active());
}

/*
 * The switch to high resolution: the clock-source change marks the clocks,
 * tick_check_oneshot_change answers 1 once (0 when tickless operation is
 * allowed), and the next TIMER software interrupt switches the device to
 * hrtimer_interrupt with the tick as sched_timer.
 */
KTEST(kernel_tick_highres, the_timer_softirq_switches_to_high_resolution_once_the_clock_allows)
{
	tickt::periodic_tick_on_jiffies();
	clock_event_device *dev = tick_cpu_device.evtdev;
	tick_cpu_sched.check_clocks = 0;
	KT_EXPECT_EQ(tick_check_oneshot_change(0), 0);
	/* A change to the jiffies clock: marked, but unfit for high resolution. */
	tick_clock_notify();
	KT_EXPECT_EQ(tick_check_oneshot_change(0), 0);
	KT_EXPECT_FALSE(check_clocks_set());

	KT_ASSERT_EQ(timekeeping_notify(&clocksource_upg), 0);
	KT_EXPECT_TRUE(check_clocks_set());
	KT_EXPECT_EQ(tick_check_oneshot_change(0), 1);
	KT_EXPECT_EQ(tick_check_oneshot_change(0), 0);
	tick_clock_notify();
	KT_EXPECT_EQ(tick_check_oneshot_change(1), 0);
	KT_EXPECT_FALSE(hrtimer_bases.hres_active);

	/* "skew_tick=1": nothing to skew on the one processor. */
	do_early_param((char *)"skew_tick", (char *)"1");
	KT_EXPECT_EQ(sched_skew_tick, 1);

	tick_clock_notify();
	tickt::next_tick();
	KT_ASSERT_TRUE(hrtimer_bases.hres_active);
	KT_EXPECT_EQ(tick_cpu_device.mode, TICKDEV_MODE_ONESHOT);
	KT_EXPECT_TRUE(tick_oneshot_mode_active());
	KT_EXPECT_EQ(dev->event_handler, hrtimer_interrupt);
	KT_EXPECT_EQ(dev->mode, CLOCK_EVT_MODE_ONESHOT);
	hrtimer *st = &tick_cpu_sched.sched_timer;
	KT_EXPECT_TRUE(hrtimer_is_queued(st));
	KT_EXPECT_EQ(hrtimer_get_expires(st), hrtimer_get_softexpires(st));
	/* Whole periods after the emulation's start, unskewed. */
	KT_EXPECT_EQ(ktime_to_ns(ktime_sub(hrtimer_get_expires(st), last_jiffies_update)) % 1000000, 0);
	/* The emulation starts at the periodic tick's next time. */
	KT_EXPECT_EQ(last_jiffies_update, tick_next_period);
	timespec res;
	hrtimer_get_res(CLOCK_MONOTONIC, &res);
	KT_EXPECT_EQ(res.tv_nsec, 1l);

	/* The emulated tick: one jiffy a millisecond, the device programmed for it. */
	tickt::spin_until(get_jiffies_64() + 1);
	u64 j = get_jiffies_64();
	ktime_t t = ktime_get();
	tickt::spin_until(j + 50);
	KT_EXPECT_EQ(whole_ms(ktime_sub(ktime_get(), t)), 50);
	KT_EXPECT_EQ(tick_next_period, ktime_add(last_jiffies_update, PERIOD));
	KT_EXPECT_EQ(dev->next_event, hrtimer_get_expires(st));
}

/* Six periods since the last update: do_timer once, with 6; the next period one on. */
KTEST(kernel_tick_highres, six_periods_late_the_emulated_tick_catches_up_in_one_call)
{
	KT_ASSERT_TRUE(hrtimer_bases.hres_active);
	tickt::next_tick();
	u64 j = get_jiffies_64();
	unsigned seq = jiffies_lock.sequence;
	ktime_t last = last_jiffies_update;
	spin_masked_until(ktime_add(last, ktime_set(0, 6200000)));
	tickt::next_tick();
	KT_EXPECT_EQ(get_jiffies_64() - j, 6ull);
	KT_EXPECT_EQ(jiffies_lock.sequence - seq, 2u);
	KT_EXPECT_EQ(last_jiffies_update, ktime_add(last, ms(6)));
	KT_EXPECT_EQ(tick_next_period, ktime_add(last_jiffies_update, PERIOD));
	KT_EXPECT_GT(hrtimer_get_expires(&tick_cpu_sched.sched_timer), ktime_get());
}

/* Setting the wall clock moves real time only: monotonic time and the tick run on. */
KTEST(kernel_tick_highres, settimeofday_leaves_monotonic_time_and_the_tick_alone)
{
	KT_ASSERT_TRUE(hrtimer_bases.hres_active);
	tickt::spin_until(get_jiffies_64() + 1);
	u64 j = get_jiffies_64();
	ktime_t mono = ktime_get(), expires = hrtimer_get_expires(&tick_cpu_sched.sched_timer);
	timespec wall = { 1000000000, 0 };
	KT_ASSERT_EQ(do_settimeofday(&wall), 0);
	KT_EXPECT_LT(ktime_sub(ktime_get(), mono), ktime_set(0, 1000));
	KT_EXPECT_EQ(hrtimer_get_expires(&tick_cpu_sched.sched_timer), expires);
	tickt::spin_until(j + 20);
	KT_EXPECT_EQ(whole_ms(ktime_sub(ktime_get(), mono)), 20);
	KT_EXPECT_EQ(ktime_sec(ktime_get_real()), 1000000000);
}

/*
 * 45 s of ticks: the board's 30-bit clock source wraps (every 39.8 s)
 * and the wrap is not missed: the monotonic clock keeps the virtual time.
 */
KTEST(kernel_tick_highres, the_clock_source_wraps_under_the_tick_without_losing_time)
{
	KT_ASSERT_TRUE(hrtimer_bases.hres_active);
	tickt::spin_until(get_jiffies_64() + 1);
	u64 t = sim::clock_ns(), j = get_jiffies_64();
	ktime_t mono = ktime_get();
	tickt::spin_until(j + 45000);
	s64 virt = (s64)(sim::clock_ns() - t), seen = ktime_to_ns(ktime_sub(ktime_get(), mono));
	KT_EXPECT_GT(virt, 39800000000ll);
	KT_EXPECT_LT(virt - seen, 1000ll);
	KT_EXPECT_GT(virt - seen, -1000ll);
	KT_EXPECT_EQ(whole_ms(ktime_sub(ktime_get(), mono)), 45000);
}

/* "highres=off": the clock allows it, but the tick stays periodic. */
KTEST(kernel_tick_highres_off, highres_off_keeps_the_periodic_tick)
{
	tickt::periodic_tick_on_jiffies();
	static char line[] = "highres=off";
	parse_args("Booting kernel", line, __start___param, __stop___param - __start___param, -1, -1,
		   unknown_bootoption);
	KT_EXPECT_EQ(hrtimer_hres_enabled, 0);
	KT_ASSERT_EQ(timekeeping_notify(&clocksource_upg), 0);
	for (int i = 0; i < 5; i++)
		tickt::next_tick();
	KT_EXPECT_FALSE(hrtimer_bases.hres_active);
	KT_EXPECT_FALSE(tick_oneshot_mode_active());
	KT_EXPECT_EQ(tick_cpu_device.evtdev->event_handler, tick_handle_periodic);
	KT_EXPECT_FALSE(check_clocks_set());
}

/* A dummy tick device cannot go one-shot: both refusals are printed and the tick stays periodic. */
KTEST(kernel_tick_dummy, a_failed_switch_is_reported_and_keeps_periodic_mode)
{
	tickt::periodic_tick_on_jiffies();
	static clock_event_device dummy;
	dummy = make_dev("dummy", CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_DUMMY, 400);
	clockevents_register_device(&dummy);
	KT_ASSERT_EQ(tick_cpu_device.evtdev, &dummy);
	/* Left alone: the handler is set, the device is neither switched nor programmed. */
	KT_EXPECT_EQ(dummy.event_handler, tick_handle_periodic);
	KT_EXPECT_EQ(dummy.mode, CLOCK_EVT_MODE_SHUTDOWN);
	KT_ASSERT_EQ(timekeeping_notify(&clocksource_upg), 0);
	size_t mark = log_mark();
	timer_softirq();
	KT_EXPECT_TRUE(logged_since(mark, "Clockevents: could not switch to one-shot mode: dummy is not functional.\n"
					  "Could not switch to high resolution mode on CPU 0\n"));
	KT_EXPECT_FALSE(hrtimer_bases.hres_active);
	KT_EXPECT_FALSE(tick_oneshot_mode_active());
	KT_EXPECT_EQ(dummy.event_handler, tick_handle_periodic);
}

/* The one-shot switch refuses without a device and with a periodic-only one. */
KTEST(kernel_tick_dummy, switch_to_one_shot_refusals_print_why_and_return_einval)
{
	static clock_event_device periodic;
	tickt::periodic_tick_on_jiffies();
	periodic = make_dev("pit", CLOCK_EVT_FEAT_PERIODIC, 100);
	clock_event_device *saved = tick_cpu_device.evtdev;
	static const struct {
		clock_event_device *dev;
		const char *why;
	} cases[] = {
		{ nullptr, " no tick device\n" },
		{ &periodic, " pit does not support one-shot mode.\n" },
	};
	for (const auto &c : cases) {
		tick_cpu_device.evtdev = c.dev;
		size_t mark = log_mark();
		KT_EXPECT_EQ(tick_switch_to_oneshot(hrtimer_interrupt), -EINVAL);
		KT_EXPECT_TRUE(logged_since(mark, "Clockevents: could not switch to one-shot mode:"));
		KT_EXPECT_TRUE(logged_since(mark, c.why));
		KT_EXPECT_EQ(tick_cpu_device.mode, TICKDEV_MODE_PERIODIC);
	}
	KT_EXPECT_NULL(periodic.event_handler);
	tick_cpu_device.evtdev = saved;
}
