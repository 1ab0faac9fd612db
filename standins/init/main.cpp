/*
 * The start-up steps not built yet: start-up makes the credential and
 * signal caches and the signal-return page and stops here, the processor
 * waiting for ever with interrupts off (the hosted build takes this as the
 * end of boot and runs its tests).
 */
#include <qarno/start_kernel.h>
#include <qarno/cred.h>
#include <qarno/signal.h>
#include <asm/abi.h>
#include <qarno/irqflags.h>
#include <asm/processor.h>

void start_kernel_rest()
{
	cred_init();
	uid_cache_init();
	signals_init();
	init_vdso();
	local_irq_disable();
	for (;;)
		wait_instruction();
}
