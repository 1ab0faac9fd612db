/*
 * The tick layer, until it exists: nothing ticks, the tick device has no
 * clock-event device, a clock-source change is not looked at and an idle
 * processor's tick has nothing to catch up on interrupt entry. The
 * per-tick hook that would run interrupt work (update_process_times) is
 * never reached, so the stand-in tick (standin_run_timers) runs it here,
 * in hard-interrupt context.
 */
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/interrupt.h>
#include <qarno/irq_work.h>
#include <qarno/tick.h>
#include <qarno/timer.h>
#include <qarno/irqflags.h>

void tick_init() {}
void tick_check_idle(int) {}
int tick_check_oneshot_change(int) { return 0; }
int tick_init_highres() { return -EINVAL; }
void tick_setup_sched_timer() {}
void tick_clock_notify() {}

tick_device *tick_get_device(int)
{
	static constinit tick_device device;
	return &device;
}

bool standin_run_irq_work()
{
	guard<irqsave> g;
	bool any = irq_work_needs_cpu();
	if (any) {
		irq_enter();
		irq_work_run();
		irq_exit();
	}
	return any;
}
