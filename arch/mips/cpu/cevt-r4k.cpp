/*
 * The count/compare pair as the system's one clock-event device, "MIPS",
 * in one-shot mode: Count runs at mips_hpt_frequency and raises the timer
 * interrupt (Cause.TI, on line cp0_compare_irq) when it equals Compare; a
 * write of Compare acknowledges it. The generic clock-event layer programs
 * it through mips_next_event and installs its event handler.
 */
#include <qarno/errno.h>
#include <qarno/time.h>
#include <asm/board.h>
#include <asm/cpu-features.h>
#include <asm/irq.h>
#include <asm/mipsregs.h>
#include <asm/processor.h>
#include <asm/time.h>
#include <asm/traps.h>

namespace {

constexpr u32 cpu0_mask = 1;

/* Cause.TI: Cause bit 8 + cp0_compare_irq_shift. */
bool timer_pending() { return read_c0_cause() & (1u << (CAUSEB_IP + cp0_compare_irq_shift)); }

/* Count has reached (passed: > 0) the given point, by signed difference. */
int count_past(u32 point) { return (int)(read_c0_count() - point); }

/* Compare = Count, which acknowledges; 1 when the pending bit cleared within 50 counts. */
bool ack_within_50()
{
	u32 cnt = read_c0_count();
	write_c0_compare(cnt);
	while (count_past(cnt + 50) <= 0 && timer_pending())
		cpu_relax();
	return !timer_pending();
}

void mips_set_clock_mode(clock_event_mode, clock_event_device *) {}
void mips_event_handler(clock_event_device *) {}

} // namespace

constinit clock_event_device mips_clockevent_device;

constinit irqaction c0_compare_irqaction = {
	.handler = c0_compare_interrupt,
	.flags = IRQF_PERCPU | IRQF_TIMER | IRQF_NO_SUSPEND | IRQF_NO_THREAD,
	.name = "timer",
};
static_assert(IRQF_PERCPU + IRQF_TIMER + IRQF_NO_SUSPEND + IRQF_NO_THREAD == 0x14600);

constinit int cp0_timer_irq_installed;

int mips_next_event(unsigned long delta, clock_event_device *)
{
	u32 cnt = read_c0_count();
	u32 compare = cnt + brcm_fixup_ticks(delta);
	write_c0_compare(compare);
	plat_compare_written();
	/*
	 * Whether Count has passed the point actually written decides, not
	 * cnt + delta: the board's correction may have shortened the delta.
	 */
	return count_past(compare) >= 0 ? -ETIME : 0;
}

irqreturn_t c0_compare_interrupt(int, void *)
{
	/* A shared line: the timer bit below, not the hook's result, tells whether the timer fired. */
	if (cp0_perfcount_irq < 0)
		(void)perf_irq();
	if (timer_pending()) {
		write_c0_compare(read_c0_compare());
		plat_compare_written();
		mips_clockevent_device.event_handler(&mips_clockevent_device);
	}
	return IRQ_HANDLED;
}

int c0_compare_int_usable()
{
	if (timer_pending() && !ack_within_50())
		return 0;

	u32 compare = 0;
	for (u32 delta = 0x10; delta <= 0x400000; delta <<= 1) {
		compare = read_c0_count() + delta;
		write_c0_compare(compare);
		if (count_past(compare) < 0)
			break;
	}
	while (count_past(compare) <= 0)
		cpu_relax();
	while (count_past(compare + 50) < 0 && !timer_pending())
		cpu_relax();
	if (!timer_pending())
		return 0;
	return ack_within_50() ? 1 : 0;
}

int r4k_clockevent_init()
{
	if (!cpu_has_counter() || !mips_hpt_frequency || !c0_compare_int_usable())
		return -ENXIO;

	unsigned irq = MIPS_CPU_IRQ_BASE + cp0_compare_irq;
	clock_event_device *cd = &mips_clockevent_device;
	cd->name = "MIPS";
	cd->features = CLOCK_EVT_FEAT_ONESHOT;
	clocks_calc_mult_shift(&cd->mult, &cd->shift, (u32)NSEC_PER_SEC, mips_hpt_frequency, 4);
	cd->max_delta_ns = clockevent_delta2ns(0x7fffffff, cd);
	cd->min_delta_ns = clockevent_delta2ns(0x300, cd);
	cd->rating = 300;
	cd->irq = (int)irq;
	cd->cpumask = &cpu0_mask;
	cd->set_next_event = mips_next_event;
	cd->set_mode = mips_set_clock_mode;
	cd->event_handler = mips_event_handler;
	clockevents_register_device(cd);

	if (cp0_timer_irq_installed)
		return 0;
	cp0_timer_irq_installed = 1;
	setup_irq(irq, &c0_compare_irqaction);
	return 0;
}
