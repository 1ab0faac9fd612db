/*
 * Interrupt work: a lock-free list of pending items, newest first, run
 * from the tick in hard-interrupt context.
 *
 * An item is claimed by setting PENDING and BUSY together; the run clears
 * PENDING before the item's function and BUSY after it, unless the item
 * was claimed again meanwhile, in which case it stays queued for the next
 * run. Every change of the list head and the flags is one atomic step
 * (asm/atomic.h: LL/SC or masked interrupts), so producers may interrupt
 * each other.
 */
#include <qarno/bug.h>
#include <qarno/hardirq.h>
#include <qarno/irq_work.h>
#include <qarno/irqflags.h>
#include <asm/atomic.h>

constinit irq_work *irq_work_list;
/* 1: a raise was issued and the list has not been run since. */
constinit int irq_work_raised;

void arch_irq_work_raise() {}

/* False when the item is pending already. A busy-only (running) item may be claimed again. */
static bool irq_work_claim(irq_work *work)
{
	u32 flags = __atomic_load_n(&work->flags, __ATOMIC_RELAXED) & ~IRQ_WORK_PENDING;
	for (;;) {
		u32 oflags = cmpxchg(&work->flags, flags, flags | IRQ_WORK_FLAGS);
		if (oflags == flags)
			return true;
		if (oflags & IRQ_WORK_PENDING)
			return false;
		flags = oflags;
	}
}

void irq_work_queue(irq_work *work)
{
	if (!irq_work_claim(work))
		return;
	irq_work *first;
	do {
		first = __atomic_load_n(&irq_work_list, __ATOMIC_RELAXED);
		work->llnode = first;
	} while (cmpxchg(&irq_work_list, first, work) != first);

	if (work->flags & IRQ_WORK_LAZY)
		return;
	guard<irqsave> g;
	if (!irq_work_raised) {
		irq_work_raised = 1;
		arch_irq_work_raise();
	}
}

bool irq_work_needs_cpu() { return __atomic_load_n(&irq_work_list, __ATOMIC_RELAXED) != nullptr; }

void irq_work_run()
{
	BUG_ON(!in_irq() || !irqs_disabled());
	irq_work_raised = 0;
	if (!irq_work_needs_cpu())
		return;
	irq_work *work = xchg(&irq_work_list, static_cast<irq_work *>(nullptr));
	while (work) {
		irq_work *next = work->llnode;
		/* From here the item may be queued again, even by its own function. */
		u32 flags = work->flags & ~IRQ_WORK_PENDING;
		xchg(&work->flags, flags);
		work->func(work);
		/* Fails when it was queued again meanwhile: it stays busy and pending for the next run. */
		cmpxchg(&work->flags, flags, flags & ~IRQ_WORK_BUSY);
		work = next;
	}
}

void irq_work_sync(irq_work *work)
{
	WARN_ON_ONCE(irqs_disabled());
	while (__atomic_load_n(&work->flags, __ATOMIC_RELAXED) & IRQ_WORK_BUSY)
		asm volatile("" : : : "memory");
}
