/*
 * The start-up steps not built yet: start-up stops here, the processor
 * idling for ever with interrupts on, so the tick goes on.
 */
#include <qarno/start_kernel.h>
#include <asm/processor.h>

void start_kernel_rest()
{
	for (;;)
		wait_instruction();
}
