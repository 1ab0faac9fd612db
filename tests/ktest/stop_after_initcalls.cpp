/*
 * Where start-up stops in the test programs: process 1, after every other
 * initialisation call, before the console, the root and the first
 * program. The threads start-up woke run first, until they sleep (process
 * 1 sleeps for a jiffy), so every test finds them asleep. The
 * emulator-test image's runner (tests/emul/image) then runs its tests
 * here, or lets start-up go on when told to; qarno-sim, which does not
 * link it, halts with interrupts off and runs its suites from the halt, so
 * a suite runs in process 1 and starts with the tick held back until a
 * test lets interrupts in.
 */
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/wait.h>
#include <asm/processor.h>

/* Runs the image's tests and resets the board; returns when start-up is to go on. */
extern void ktest_image_main() __attribute__((weak));

static int stop_for_tests()
{
	schedule_timeout_uninterruptible(1);
	if (ktest_image_main) {
		ktest_image_main();
		return 0;
	}
	local_irq_disable();
	for (;;)
		wait_instruction();
}
late_initcall(stop_for_tests, 999);
