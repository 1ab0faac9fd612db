/* Runs the callbacks of a grace period: a released task's record goes then. */
#pragma once

#include <qarno/irqflags.h>
#include <qarno/rcupdate.h>

inline void grace_period()
{
	/* The callbacks run as the softirq runs them: interrupts on. */
	bool off = irqs_disabled();
	local_irq_enable();
	rcu_sched_qs(0);
	rcu_process_callbacks(nullptr);
	if (off)
		local_irq_disable();
}
