/*
 * Where start-up stops, in the test programs: process 1, after its
 * initialisation calls. The threads start-up woke run first, until they
 * sleep (process 1 sleeps for a jiffy), so every test finds them asleep.
 * The emulator-test image's runner (tests/emul/image) then runs its tests
 * here; qarno-sim, which does not link it, halts with interrupts off and
 * runs its suites from the halt, so a suite runs in process 1 and starts
 * with the tick held back until a test lets interrupts in.
 */
#include <qarno/irqflags.h>
#include <qarno/start_kernel.h>
#include <qarno/wait.h>
#include <asm/processor.h>

extern void ktest_image_main() __attribute__((weak));

void kernel_init_rest()
{
	schedule_timeout_uninterruptible(1);
	if (ktest_image_main)
		ktest_image_main();
	local_irq_disable();
	for (;;)
		wait_instruction();
}
