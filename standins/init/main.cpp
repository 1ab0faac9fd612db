/*
 * The start-up steps not built yet: start-up makes the user hash and the
 * signal-return page, then stops here, the processor idling for ever with
 * interrupts on, so the tick goes on.
 */
#include <qarno/start_kernel.h>
#include <qarno/cred.h>
#include <asm/abi.h>
#include <asm/processor.h>

void start_kernel_rest()
{
	uid_cache_init();
	init_vdso();
	for (;;)
		wait_instruction();
}
