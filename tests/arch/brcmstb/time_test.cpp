/*
 * The board's time source (the Count rate measured against the 27 MHz
 * timers, the "upg" clock source), the delay-loop calibration and the
 * processor device.
 */
#include <qarno/cpu.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <asm/board.h>
#include <asm/brcmstb.h>
#include <asm/cpu-info.h>
#include <asm/io.h>
#include <asm/irq.h>
#include <asm/irq_cpu.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include <asm/traps.h>
#include "sim/sim.h"
#include "sim/timers.h"
#include "tests/ktest/console_text.h"
#include "tests/kernel/irq/drop_actions.h"

namespace {

u32 upg(unsigned long phys) { return __raw_readl(KSEG1ADDR(phys)); }

/* The peripheral timers and Count as at power-on, at the given Count rate. */
void fresh(u64 count_hz)
{
	write_c0_status(read_c0_status() & ~ST0_IE);
	sim::upg_reset();
	sim::cp0_set_count_hz(count_hz);
	INIT_LIST_HEAD(&clocksource_list);
	clocksource_upg.rating = 0;
	clocksource_upg.flags = CLOCK_SOURCE_IS_CONTINUOUS;
}

/* The only registered clock source, at the list's head. */
bool only_source(const clocksource *cs)
{
	return clocksource_list.next == &cs->list && cs->list.next == &clocksource_list;
}

/* Calibration without a known value: nothing calibrated, nothing preset, the first call. */
void fresh_calibration()
{
	cpu_loops_per_jiffy = 0;
	preset_lpj = 0;
	lpj_fine = 0;
	loops_per_jiffy = 4096;
	calibrate_delay_printed = false;
}

/* The tick as the generic layer would run it from the count/compare device: 1000 a second. */
void tick(clock_event_device *dev)
{
	jiffies = jiffies + 1;
	mips_next_event(mips_hpt_frequency / HZ, dev);
}

bool start_tick()
{
	cp0_compare_irq = 7;
	cp0_compare_irq_shift = 22;
	cp0_perfcount_irq = 0;
	mips_hpt_frequency = (u32)sim::cp0_count_hz();
	drop_irq_actions(104);
	cp0_timer_irq_installed = 0;
	mips_clockevent_device = {};
	INIT_LIST_HEAD(&clockevent_devices);
	mips_cpu_irq_init();
	if (r4k_clockevent_init())
		return false;
	mips_clockevent_device.event_handler = tick;
	tick(&mips_clockevent_device);
	write_c0_status(read_c0_status() | ST0_IE);
	return true;
}

void stop_tick() { write_c0_status(read_c0_status() & ~ST0_IE); }

char expected[160];

} // namespace

KTEST(arch_time, count_rate_is_measured_against_20_ms_of_the_27_mhz_timer)
{
	static const struct {
		u64 count_hz;
		u32 hpt;
		unsigned long khz;
		const char *line;
	} cases[] = {
		{ 200000000, 200000000, 400000, "Detected MIPS clock frequency: 400 MHz (200.000 MHz counter)\n" },
		{ 202500000, 202500000, 405000, "Detected MIPS clock frequency: 405 MHz (202.500 MHz counter)\n" },
		{ 166666666, 166666650, 333333, "Detected MIPS clock frequency: 333 MHz (166.666 MHz counter)\n" },
	};
	for (const auto &c : cases) {
		fresh(c.count_hz);
		u64 mark = ring_mark();
		u64 t0 = sim::clock_ns();
		plat_time_init();
		KT_EXPECT_EQ(mips_hpt_frequency, c.hpt);
		KT_EXPECT_EQ(brcm_cpu_khz, c.khz);
		/* A debug-level line: in the log, not on the console. */
		KT_EXPECT_TRUE(ring_logged_since(mark, "Measuring MIPS counter frequency...\n"));
		KT_EXPECT_TRUE(ring_logged_since(mark, c.line));
		KT_EXPECT_EQ(sim::clock_ns() - t0, 20000000ull);
	}
}

KTEST(arch_time, plat_time_init_leaves_timer_3_free_running_as_the_upg_clock_source)
{
	fresh(200000000);
	plat_time_init();
	KT_EXPECT_EQ(upg(BCHIP_TIMER0_CTRL), 0u);
	KT_EXPECT_EQ(upg(BCHIP_TIMER3_CTRL), 0xbfffffffu);
	KT_EXPECT_EQ(upg(BCHIP_TIMER_IS) & 0x9u, 0u); /* both status bits cleared */
	KT_EXPECT_TRUE(only_source(&clocksource_upg));
	KT_EXPECT_STREQ(clocksource_upg.name, "upg");
	KT_EXPECT_EQ(clocksource_upg.rating, 250);
	KT_EXPECT_EQ(clocksource_upg.mask, 0x3fffffffull);
	/* Continuous, so also fit for high resolution once registered. */
	KT_EXPECT_EQ(clocksource_upg.flags, 0x21u);
	/* Registered as 27 MHz: the factors of that rate. */
	KT_EXPECT_EQ(clocksource_upg.mult, 2485513481u);
	KT_EXPECT_EQ(clocksource_upg.shift, 26u);

	/* The source counts 27 MHz from the start and wraps after 2^30. */
	KT_EXPECT_EQ(clocksource_upg.read(&clocksource_upg), 0ull);
	sim::clock_advance(1000000000);
	KT_EXPECT_EQ(upg_cs_read(&clocksource_upg), 27000000ull);
	sim::clock_advance(39000000000ull);
	KT_EXPECT_EQ(upg_cs_read(&clocksource_upg), 6258176ull); /* 40 s: 1080000000 mod 2^30 */
}

KTEST(arch_time, time_init_measures_the_clock_then_registers_the_device)
{
	fresh(200000000);
	cp0_compare_irq = 7;
	cp0_compare_irq_shift = 22;
	mips_hpt_frequency = 0;
	drop_irq_actions(104);
	cp0_timer_irq_installed = 0;
	mips_clockevent_device = {};
	INIT_LIST_HEAD(&clockevent_devices);
	time_init();
	KT_EXPECT_TRUE(only_source(&clocksource_upg));
	KT_EXPECT_EQ(clockevent_devices.next, &mips_clockevent_device.list);
	KT_EXPECT_EQ(mips_clockevent_device.list.next, &clockevent_devices);
	KT_EXPECT_EQ(mips_clockevent_device.mult, 858993459u); /* from the measured 200 MHz */
}

KTEST(arch_time, preset_lpj_skips_the_measurement)
{
	static const struct {
		unsigned long lpj;
		const char *bogomips;
	} cases[] = {
		{ 1000000, "2000.00 BogoMIPS (lpj=1000000)\n" },
		{ 2000000, "4000.00 BogoMIPS (lpj=2000000)\n" },
		{ 1234567, "2469.13 BogoMIPS (lpj=1234567)\n" },
	};
	for (const auto &c : cases) {
		fresh_calibration();
		preset_lpj = c.lpj;
		unsigned long ticks = jiffies;
		u64 t0 = sim::clock_ns();
		size_t mark = log_mark();
		calibrate_delay();
		snprintf(expected, sizeof(expected), "Calibrating delay loop (skipped) preset value.. %s", c.bogomips);
		KT_EXPECT_TRUE(logged_since(mark, expected));
		KT_EXPECT_EQ(sim::clock_ns(), t0);
		KT_EXPECT_EQ(jiffies, ticks);
		KT_EXPECT_EQ(loops_per_jiffy, c.lpj);
		KT_EXPECT_EQ(cpu_data[0].udelay_val, c.lpj);
	}
	preset_lpj = 0;
}

KTEST(arch_time, calibration_measures_the_loops_of_one_tick)
{
	fresh(200000000);
	fresh_calibration();
	KT_ASSERT_TRUE(start_tick());
	size_t mark = log_mark();
	calibrate_delay();
	stop_tick();
	/*
	 * A loop takes one count (5 ns): 200000 loops per tick. The search
	 * settles within 1/256 below it: coarse bound 188416, step 16384, then
	 * 196608, 198656 and 199680 fit and 204800 and 200704 do not.
	 */
	KT_EXPECT_TRUE(logged_since(mark, "Calibrating delay loop... 399.36 BogoMIPS (lpj=199680)\n"));
	KT_EXPECT_EQ(loops_per_jiffy, 199680ul);
	KT_EXPECT_EQ(cpu_loops_per_jiffy, 199680ul);
	KT_EXPECT_EQ(cpu_data[0].udelay_val, 199680ul);
}

KTEST(arch_time, later_calls_keep_the_value_and_print_nothing)
{
	fresh_calibration();
	preset_lpj = 500000;
	calibrate_delay();
	preset_lpj = 0;
	size_t mark = log_mark();
	u64 t0 = sim::clock_ns();
	calibrate_delay();
	KT_EXPECT_EQ(log_mark(), mark);
	KT_EXPECT_EQ(sim::clock_ns(), t0);
	KT_EXPECT_EQ(loops_per_jiffy, 500000ul);

	/* A first call finding the processor calibrated says so. */
	calibrate_delay_printed = false;
	loops_per_jiffy = 4096;
	calibrate_delay();
	KT_EXPECT_TRUE(logged_since(mark, "Calibrating delay loop (skipped) already calibrated this CPU1000.00 BogoMIPS (lpj=500000)\n"));
	KT_EXPECT_EQ(loops_per_jiffy, 500000ul);
}

KTEST(arch_time, timer_driver_value_is_used_on_the_first_call_only)
{
	fresh_calibration();
	lpj_fine = 300000;
	size_t mark = log_mark();
	calibrate_delay();
	KT_EXPECT_TRUE(logged_since(mark, "Calibrating delay loop (skipped), value calculated using timer frequency.. "
					  "600.00 BogoMIPS (lpj=300000)\n"));
	KT_EXPECT_EQ(loops_per_jiffy, 300000ul);
	lpj_fine = 0;
}

/* Start-up registered processor 0; a failed registration is reported and the next one mends it. */
KTEST(arch_time, topology_init_registers_processor_0_hot_pluggable)
{
	kt_expect_warning("sysfs_add_one");
	kt_expect_warning("kobject_add_internal");
	device *dev = get_cpu_device(0);
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_STREQ(dev_name(dev), "cpu0");
	KT_EXPECT_EQ(cpu_is_hotpluggable(0), 1);
	KT_EXPECT_EQ(container_of(dev, cpu, dev)->node_id, 0);

	kobject *root = &cpu_subsys.dev_root->kobj;
	device_unregister(dev);
	KT_ASSERT_EQ(sysfs_create_link(root, root, "cpu0"), 0);
	size_t mark = log_mark();
	KT_EXPECT_EQ(topology_init(), 0);
	KT_EXPECT_TRUE(logged_since(mark, "topology_init: register_cpu 0 failed (-17)\n"));
	sysfs_remove_link(root, "cpu0");
	mark = log_mark();
	KT_EXPECT_EQ(topology_init(), 0);
	KT_EXPECT_EQ(log_mark(), mark);
	KT_EXPECT_EQ(topology_sysfs_init(), 0);
	KT_EXPECT_EQ(get_cpu_device(0), dev);
	KT_EXPECT_EQ(cpu_is_hotpluggable(0), 1);
}
