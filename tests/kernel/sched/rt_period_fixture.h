/*
 * Driving the real-time bandwidth tick by tick: the tick's steps in its
 * own order, and a start one tick before a whole second of the scheduler
 * clock, where the period timer's boundaries fall.
 */
#pragma once

#include <qarno/hardirq.h>
#include <qarno/hrtimer.h>
#include <qarno/interrupt.h>
#include <qarno/irq_work.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/timekeeping.h>
#include <qarno/timer.h>
#include "sched_fixture.h"
#include "tests/kernel/time/tick_fixture.h"

namespace schedt {

/*
 * One tick, in the tick's order: jiffies and time + 1 ms, the
 * low-resolution timer run, interrupt work, then the scheduler tick.
 */
inline void tick()
{
	do_timer(1);
	hrtimer_run_queues();
	{
		guard<irqsave> g;
		irq_enter();
		irq_work_run();
		irq_exit();
	}
	scheduler_tick();
}

/*
 * A fresh run queue whose monotonic time starts one tick before a period
 * boundary of the scheduler clock: a low-resolution timer runs at the
 * first tick after its expiry, so the period timer runs at the
 * boundary's tick.
 */
inline void start_before_period_boundary()
{
	tickt::periodic_tick_on_jiffies();
	fresh_rq();
	rq *rq = &runqueues;
	sched_clock_init();
	rq->skip_clock_update = 0;
	update_rq_clock(rq);
	while ((sched_clock() + 1000000ull) % 1000000000ull)
		jiffies_64 = jiffies_64 + 1;
	timekeeping_init();
	do_timer(1);
	update_rq_clock(rq);
}

} // namespace schedt
