/*
 * Where start-up stops, in the test programs: the emulator-test image's
 * runner (tests/emul/image) runs its tests here; qarno-sim, which does not
 * link it, stops as the product does and runs its suites from the halt.
 */
#include <qarno/start_kernel.h>
#include <qarno/cred.h>
#include <qarno/signal.h>
#include <asm/abi.h>
#include <qarno/irqflags.h>
#include <asm/processor.h>

extern void ktest_image_main() __attribute__((weak));

void start_kernel_rest()
{
	cred_init();
	uid_cache_init();
	signals_init();
	init_vdso();
	if (ktest_image_main)
		ktest_image_main();
	local_irq_disable();
	for (;;)
		wait_instruction();
}
