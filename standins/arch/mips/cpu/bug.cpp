/*
 * The fatal-inconsistency trap, until BUG raises it: the report, then the
 * processor stops with interrupts off.
 */
#include <qarno/bug.h>
#include <qarno/printk.h>
#include <asm/irqflags.h>
#include <asm/processor.h>

void bug_trap(const char *file, int line)
{
	printk(KERN_EMERG "Kernel bug detected at %s:%d\n", file, line);
	arch_local_irq_disable();
	for (;;)
		wait_instruction();
}
