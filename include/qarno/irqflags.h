/*
 * Interrupt masking for code outside arch/: the saved flags come from
 * local_irq_save and go back to local_irq_restore; guard<irqsave> g; does
 * both for a scope. Callable in any context.
 *
 * On this one processor interrupt masking is the lock of every record
 * whose lock would spin on several: the run queue, wait queues, timer
 * bases, the descriptor lock, the writers of a sequence count. Such a lock
 * takes no storage, and the record gets no field for it: its header names
 * the lock in the legend, and a static_assert of the record's size, with
 * the message "the lock takes no storage", makes a lock that later takes
 * storage a visible change of layout. An empty lock member under
 * [[no_unique_address]] is not used: the attribute promises no size (two
 * empty members of one type still take distinct bytes), so a fixed layout
 * could move with no error at the member.
 */
#pragma once

#include <qarno/guard.h>
#include <asm/irqflags.h>

__always_inline unsigned long local_irq_save() { return arch_local_irq_save(); }
__always_inline void local_irq_restore(unsigned long flags) { arch_local_irq_restore(flags); }
__always_inline void local_irq_disable() { arch_local_irq_disable(); }
__always_inline void local_irq_enable() { arch_local_irq_enable(); }
__always_inline bool irqs_disabled() { return arch_irqs_disabled(); }

/* Interrupts masked for the guard's lifetime, the previous state restored at its end. */
struct irqsave {
	using object = void;
	using state = unsigned long;
	static __always_inline state lock(void *) { return local_irq_save(); }
	static __always_inline void unlock(void *, state flags) { local_irq_restore(flags); }
};
