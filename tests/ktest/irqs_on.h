/*
 * Interrupts on for a scope. A test starts with them off; code the kernel
 * runs in process context (that takes bottom-half locks, sleeps or waits
 * for timers) runs inside one, as it would on the box.
 */
#pragma once

#include <qarno/irqflags.h>

struct kt_irqs_on {
	bool was_off = irqs_disabled();
	kt_irqs_on() { local_irq_enable(); }
	~kt_irqs_on()
	{
		if (was_off)
			local_irq_disable();
	}
	kt_irqs_on(const kt_irqs_on &) = delete;
	kt_irqs_on &operator=(const kt_irqs_on &) = delete;
};
