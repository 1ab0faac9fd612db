/* Running interrupt work outside a masked hard interrupt is fatal: the machine stops. */
#include <qarno/hardirq.h>
#include <qarno/irq_work.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <asm/thread_info.h>
#include "sim/stop.h"

KTEST(kernel_irq_work, running_outside_a_masked_hard_interrupt_is_fatal)
{
	kt_expect_taint(TAINT_DIE);
	struct context_case {
		const char *what;
		void (*fn)(void *);
		sim::stop_reason stop; /* the trap in an interrupt panics, and the panic resets the board */
	};
	static const context_case cases[] = {
		{ "process context", [](void *) {
			  guard<irqsave> g;
			  irq_work_run();
		  }, sim::STOP_HALT },
		{ "interrupts enabled", [](void *) {
			  preempt_count_add(HARDIRQ_OFFSET);
			  local_irq_enable();
			  irq_work_run();
		  }, sim::STOP_RESET },
	};
	for (const context_case &c : cases) {
		KT_EXPECT_EQ(sim::run_until_stop(c.fn, nullptr), c.stop);
		current_thread_info()->preempt_count = 0;
		local_irq_enable();
	}
}
