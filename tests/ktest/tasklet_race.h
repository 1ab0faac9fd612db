/*
 * A task's code racing a software interrupt's: a timer's tasklet runs
 * soft() every 50 us, on the way out of the timer's interrupt where the
 * task was, while the task runs task() over and over with interrupts on.
 * The emulated board takes that interrupt at any instruction, the hosted
 * machine only where the task spins, so there a race cannot show.
 */
#pragma once

#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <asm/processor.h>

namespace racet {

constexpr long PERIOD_NS = 50000;

inline tasklet_hrtimer storm;
inline void (*storm_fn)();
/* The tasklet's runs in the last race. */
inline unsigned long storm_runs;

inline hrtimer_restart storm_run(hrtimer *t)
{
	storm_fn();
	storm_runs++;
	hrtimer_forward(t, hrtimer_cb_get_time(t), ktime_set(0, PERIOD_NS));
	return HRTIMER_RESTART;
}

/* task() over and over while the tasklet runs soft() runs times (or 3 s pass); task()'s rounds. */
inline unsigned long race(void (*task)(), void (*soft)(), unsigned long runs)
{
	storm_fn = soft;
	storm_runs = 0;
	unsigned long rounds = 0, end = jiffies + 3 * HZ;
	bool was_off = irqs_disabled();
	local_irq_enable();
	tasklet_hrtimer_init(&storm, storm_run, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	tasklet_hrtimer_start(&storm, ktime_set(0, PERIOD_NS), HRTIMER_MODE_REL);
	while (__atomic_load_n(&storm_runs, __ATOMIC_RELAXED) < runs && time_before(jiffies, end)) {
		task();
		rounds++;
		cpu_relax();
	}
	tasklet_hrtimer_cancel(&storm);
	if (was_off)
		local_irq_disable();
	return rounds;
}

} // namespace racet
