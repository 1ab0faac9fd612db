/* The lock-debugging switch. */
#include <qarno/debug_locks.h>
#include <qarno/printk.h>
#include <asm/irqflags.h>

constinit int debug_locks = 1;
constinit int debug_locks_silent;

/* With one processor, masking interrupts makes the read and the write one step. */
int __debug_locks_off()
{
	unsigned long flags = arch_local_irq_save();
	int old = debug_locks;
	debug_locks = 0;
	arch_local_irq_restore(flags);
	return old;
}

int debug_locks_off()
{
	if (!__debug_locks_off() || debug_locks_silent)
		return 0;
	if (console_loglevel)
		console_loglevel = 15;
	return 1;
}
