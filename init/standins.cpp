/*
 * Stand-ins for the start-up steps not built yet. Start-up stops here: the
 * processor waits for ever with interrupts off (the hosted build takes this
 * as the end of boot and runs its tests).
 */
#include <qarno/compiler.h>
#include <qarno/irqflags.h>
#include <qarno/root_dev.h>
#include <asm/processor.h>
#include "standins.h"

/*
 * The emulator-test image's runner (tests/emul/image): a weak reference,
 * so only that image, which links it, runs its tests here.
 */
extern void ktest_image_main() __attribute__((weak));

void start_kernel_rest()
{
	if (ktest_image_main)
		ktest_image_main();
	local_irq_disable();
	for (;;)
		wait_instruction();
}

/* The root-mount data, until the root mounting exists: read-only and silent. */
dev_t ROOT_DEV;
int root_mountflags = MS_RDONLY | MS_SILENT;
