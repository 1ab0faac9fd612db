/*
 * The emulator-test image's runner. Start-up calls ktest_image_main where
 * it stops (tests/standins/init/main.cpp); it runs every test linked into the image,
 * prints one line per test and the closing count on the console, and
 * resets the board, which ends the emulator run (-no-reboot).
 *
 * All tests run in the one booted kernel, in link order: a test leaves the
 * machine as it found it.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/processor.h>

namespace {

/* The board's soft-reset register: 0x42 resets. */
constexpr unsigned long MALTA_SOFTRES = 0xbf000500;
constexpr u32 SOFTRES_RESET = 0x42;

} // namespace

void ktest_image_main()
{
	int passed = 0, failed = 0, skipped = 0;
	for (const ktest_case *c = __start_ktest; c < __stop_ktest; c++) {
		ktest_current = {};
		c->fn();
		if (ktest_current.failed) {
			failed++;
			printk("not ok %s %s\n", c->suite, c->name);
		} else if (ktest_current.skipped) {
			skipped++;
			printk("skip %s %s (%s)\n", c->suite, c->name,
			       ktest_current.skip_reason ? ktest_current.skip_reason : "skipped");
		} else {
			passed++;
			printk("ok %s %s\n", c->suite, c->name);
		}
	}
	if (skipped)
		printk("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
	else
		printk("%d passed, %d failed\n", passed, failed);

	__raw_writel(SOFTRES_RESET, MALTA_SOFTRES);
	arch_local_irq_disable();
	for (;;)
		wait_instruction();
}
