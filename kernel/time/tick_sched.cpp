/*
 * The tick in high-resolution mode: the high-resolution timer sched_timer
 * fires every tick period and does the tick's work, catching up in one
 * do_timer call on ticks it was late for; and the check, from each TIMER
 * software interrupt, whether that mode has become possible.
 */
#include <qarno/hrtimer.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/seqlock.h>
#include <qarno/string.h>
#include <qarno/tick.h>
#include <qarno/timekeeping.h>
#include <qarno/timer.h>
#include <asm/bitops.h>
#include <asm/irq_regs.h>
#include "tick_internal.h"

constinit tick_sched tick_cpu_sched;
constinit ktime_t last_jiffies_update;
constinit int sched_skew_tick;

tick_sched *tick_get_tick_sched(int) { return &tick_cpu_sched; }

void tick_check_idle(int) {}

static int skew_tick(char *str)
{
	get_option(&str, &sched_skew_tick);
	return 0;
}
early_param("skew_tick", skew_tick, 049);

/* jiffies up to now, in whole tick periods since last_jiffies_update. Interrupts off. */
static void tick_do_update_jiffies64(ktime_t now)
{
	if (ktime_sub(now, last_jiffies_update) < tick_period)
		return;
	jiffies_write_begin();
	ktime_t delta = ktime_sub(now, last_jiffies_update);
	if (delta >= tick_period) {
		delta = ktime_sub(delta, tick_period);
		last_jiffies_update = ktime_add(last_jiffies_update, tick_period);
		unsigned long ticks = 0;
		if (delta >= tick_period) {
			s64 incr = ktime_to_ns(tick_period);
			ticks = (unsigned long)ktime_divns(delta, incr);
			last_jiffies_update = ktime_add_ns(last_jiffies_update, (u64)incr * ticks);
		}
		do_timer(++ticks);
		tick_next_period = ktime_add(last_jiffies_update, tick_period);
	}
	jiffies_write_end();
}

static hrtimer_restart tick_sched_timer(hrtimer *timer)
{
	ktime_t now = ktime_get();
	if (tick_do_timer_cpu == 0)
		tick_do_update_jiffies64(now);
	/* Run from the hardware interrupt only: a peek from the software interrupt is no tick of a task. */
	if (get_irq_regs())
		update_process_times(tick_user_tick());
	hrtimer_forward(timer, now, tick_period);
	return HRTIMER_RESTART;
}

static ktime_t tick_init_jiffy_update()
{
	jiffies_write_begin();
	if (last_jiffies_update == 0)
		last_jiffies_update = tick_next_period;
	ktime_t period = last_jiffies_update;
	jiffies_write_end();
	return period;
}

void tick_setup_sched_timer()
{
	tick_sched *ts = &tick_cpu_sched;
	ktime_t now = ktime_get();
	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	ts->sched_timer.function = tick_sched_timer;
	ktime_t first = tick_init_jiffy_update();
	hrtimer_set_expires_range_ns(&ts->sched_timer, first, 0);
	if (sched_skew_tick) {
		/* Half a period spread over the processors: the one processor, number 0, keeps its place. */
		constexpr u64 possible = 1, cpu = 0;
		u64 offset = (u64)(ktime_to_ns(tick_period) >> 1) / possible * cpu;
		hrtimer_set_expires_range_ns(&ts->sched_timer, ktime_add_ns(first, offset), 0);
	}
	for (;;) {
		hrtimer_forward(&ts->sched_timer, now, tick_period);
		hrtimer_start_range_ns(&ts->sched_timer, hrtimer_get_softexpires(&ts->sched_timer), 0, HRTIMER_MODE_ABS);
		if (hrtimer_active(&ts->sched_timer))
			break;
		now = ktime_get();
	}
}

void tick_cancel_sched_timer(int)
{
	tick_sched *ts = &tick_cpu_sched;
	if (ts->sched_timer.base)
		hrtimer_cancel(&ts->sched_timer);
	memset(ts, 0, sizeof(*ts));
}

void tick_clock_notify() { set_bit(0, &tick_cpu_sched.check_clocks); }
void tick_oneshot_notify() { set_bit(0, &tick_cpu_sched.check_clocks); }

int tick_check_oneshot_change(int allow_nohz)
{
	tick_sched *ts = &tick_cpu_sched;
	if (!test_and_clear_bit(0, &ts->check_clocks))
		return 0;
	if (ts->nohz_mode != NOHZ_MODE_INACTIVE)
		return 0;
	if (!timekeeping_valid_for_hres() || !tick_is_oneshot_available())
		return 0;
	/* Without tickless idle there is nothing else to switch to. */
	return allow_nohz ? 0 : 1;
}
