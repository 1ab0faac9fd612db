#include <qarno/bitops.h>
#include <asm/processor.h>
#include <asm/switch_to.h>
#include <asm/thread_info.h>
#include <asm/traps.h>

void rcu_idle_enter();
void rcu_idle_exit();
void schedule_preempt_disabled();

/*
 * The boot task's loop once the scheduler runs: wait (cpu_wait, chosen by
 * the probe) until an interrupt asks for a reschedule, then give way. In
 * the hosted build the wait moves the virtual clock to the next interrupt
 * and reports a deadlock when nothing can ever come (sim/cpu.cpp).
 */
void cpu_idle()
{
	for (;;) {
		rcu_idle_enter();
		while (!test_bit(TIF_NEED_RESCHED, &current_thread_info()->flags)) {
			if (cpu_wait)
				cpu_wait();
			else
				cpu_relax();
		}
		rcu_idle_exit();
		schedule_preempt_disabled();
	}
}
