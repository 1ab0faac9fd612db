/*
 * Interrupt masking for code outside arch/: the saved flags come from
 * local_irq_save and go back to local_irq_restore; guard<irqsave> g; does
 * both for a scope. Callable in any context.
 *
 * On this one processor interrupt masking is the whole of every lock that
 * would spin on several: the run queue's, a wait queue's, the timer
 * base's, the descriptor lock, a sequence count's writer lock. Such a lock
 * takes no storage, and a record it guards has no field for it: the
 * record's header names the lock in its legend, and a static_assert of the
 * record's size with the message "the lock takes no storage" turns a lock
 * that one day takes storage into a failed build, not a silently moved
 * layout. Empty lock members under [[no_unique_address]] are not used:
 * the attribute promises no zero size (two empty members of one type must
 * differ in address, so { int x; lock a, b; } takes 8 bytes), and the
 * lock functions take the guarded object, not a lock member.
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
