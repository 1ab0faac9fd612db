/*
 * The board's restart and halt, until its platform code exists: nothing
 * resets the chip, so both stop the processor.
 */
#include <asm/brcmstb.h>
#include <asm/irqflags.h>
#include <asm/processor.h>

static __noreturn void stop_here()
{
	arch_local_irq_disable();
	for (;;)
		wait_instruction();
}

void brcm_machine_restart(char *) { stop_here(); }
void brcm_machine_halt() { stop_here(); }
