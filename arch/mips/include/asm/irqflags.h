/*
 * Interrupt masking through the Status IE bit, for arch/ and for the
 * generic wrappers of qarno/irqflags.h. Callable in any context; the saved
 * flags are the whole Status word, of which only IE is restored.
 */
#pragma once

#include <asm/mipsregs.h>

__attribute__((always_inline)) inline unsigned long arch_local_irq_save()
{
#ifdef __mips__
	unsigned long flags;
	asm volatile("di %0\n\tehb" : "=r"(flags) : : "memory");
	return flags;
#else
	u32 st = read_c0_status();
	write_c0_status(st & ~ST0_IE);
	return st;
#endif
}

__attribute__((always_inline)) inline void arch_local_irq_disable() { (void)arch_local_irq_save(); }

__attribute__((always_inline)) inline void arch_local_irq_enable()
{
#ifdef __mips__
	asm volatile("ei\n\tehb" : : : "memory");
#else
	write_c0_status(read_c0_status() | ST0_IE);
#endif
}

__attribute__((always_inline)) inline void arch_local_irq_restore(unsigned long flags)
{
	if (flags & ST0_IE)
		arch_local_irq_enable();
	else
		arch_local_irq_disable();
}

__attribute__((always_inline)) inline bool arch_irqs_disabled() { return !(read_c0_status() & ST0_IE); }
