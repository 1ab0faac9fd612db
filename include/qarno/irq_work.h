/*
 * Interrupt work: a function that code running where almost nothing is
 * allowed (inside the scheduler, with locks held, in a hard interrupt)
 * asks to be called a little later in hard-interrupt context, from the
 * tick. The record lives in its owner's, which owns the memory.
 */
#pragma once

#include <qarno/types.h>

#define IRQ_WORK_PENDING 1u /* queued, not yet started */
#define IRQ_WORK_BUSY 2u    /* queued or running */
#define IRQ_WORK_FLAGS 3u   /* claimed: both of the above */
#define IRQ_WORK_LAZY 4u    /* no need to raise: the tick is soon enough */

struct irq_work {
	u32 flags;
	irq_work *llnode;
	void (*func)(irq_work *work);
};
static_assert(sizeof(irq_work) == 12 && __builtin_offsetof(irq_work, llnode) == 4 &&
	      __builtin_offsetof(irq_work, func) == 8);

#define IRQ_WORK_INIT(fn, fl) { (fl), nullptr, (fn) }

inline void init_irq_work(irq_work *work, void (*func)(irq_work *))
{
	work->flags = 0;
	work->llnode = nullptr;
	work->func = func;
}

/* Queues work unless it is pending already; any context. */
void irq_work_queue(irq_work *work);
/* Runs every queued item, newest first; hard-interrupt context, interrupts masked (else a kernel bug). */
void irq_work_run();
/* Busy-waits until work is neither queued nor running; warns once when interrupts are masked. */
void irq_work_sync(irq_work *work);
/* Nonzero while anything is queued. */
bool irq_work_needs_cpu();
/* Would interrupt this processor at once; it has no such interrupt, so the tick runs the work. */
void arch_irq_work_raise();
