/*
 * Where start-up stops, in the test programs: the emulator-test image's
 * runner (tests/emul/image) runs its tests here; qarno-sim, which does not
 * link it, halts with interrupts off and runs its suites from the halt, so
 * a suite starts with the tick held back until a test lets interrupts in.
 */
#include <qarno/start_kernel.h>
#include <qarno/cred.h>
#include <asm/abi.h>
#include <qarno/irqflags.h>
#include <asm/processor.h>

extern void ktest_image_main() __attribute__((weak));

void start_kernel_rest()
{
	uid_cache_init();
	init_vdso();
	if (ktest_image_main)
		ktest_image_main();
	local_irq_disable();
	for (;;)
		wait_instruction();
}
