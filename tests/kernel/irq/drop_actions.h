/*
 * A line's handlers dropped without a free, as tests reset a line: their
 * /proc/irq directories go as a free would take them, so that the next
 * handler of the same name gets its own.
 */
#pragma once

#include <qarno/irq.h>
#include "kernel/irq/internals.h"

inline void drop_irq_actions(unsigned irq)
{
	irq_desc *desc = irq_to_desc(irq);
	for (irqaction *a = desc->action; a; a = a->next)
		unregister_handler_proc(irq, a);
	desc->action = nullptr;
}
