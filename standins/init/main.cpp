/*
 * The start-up steps not built yet: start-up stops here, the processor
 * waiting for ever with interrupts off (the hosted build takes this as the
 * end of boot and runs its tests).
 */
#include <qarno/start_kernel.h>
#include <qarno/irqflags.h>
#include <qarno/slab.h>
#include <asm/processor.h>

void start_kernel_rest()
{
	/* Of the steps that follow, only the slab caches' final sizing exists. */
	kmem_cache_init_late();
	local_irq_disable();
	for (;;)
		wait_instruction();
}
