/*
 * The emulator-test image's runner. Start-up calls ktest_image_main where
 * it stops (tests/standins/init/main.cpp); it runs every test linked into the image,
 * prints one line per test and the closing count on the console, and
 * resets the board, which ends the emulator run (-no-reboot).
 *
 * All tests run in the one booted kernel, in link order: a test leaves the
 * machine as it found it. Each test is announced by "# INDEX SUITE NAME"
 * first, so that the host can name a test that stopped the machine and
 * boot again with "ktest.from=INDEX+1" on the monitor's command line to run
 * the rest.
 *
 * The image has reached every boot stage when it gets here, so a skip
 * fails the test unless it names something the board may lack.
 */
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/bootinfo.h>
#include <asm/io.h>
#include <asm/processor.h>

namespace {

/* The board's soft-reset register: 0x42 resets. */
constexpr unsigned long MALTA_SOFTRES = 0xbf000500;
constexpr u32 SOFTRES_RESET = 0x42;

/* The index of the first test to run: ktest.from=N on the monitor's line, else 0. */
long first_test()
{
	static const char key[] = "ktest.from=";
	for (const char *p = arcs_cmdline; (p = strstr(p, key)); p++)
		if (p == arcs_cmdline || p[-1] == ' ')
			return (long)simple_strtoul(p + sizeof(key) - 1, nullptr, 10);
	return 0;
}

} // namespace

void ktest_image_main()
{
	int passed = 0, failed = 0, skipped = 0;
	long ncases = __stop_ktest - __start_ktest;
	/* As in the hosted runner, a test starts with interrupts off; one that needs the tick lets it in. */
	local_irq_disable();
	for (long i = first_test(); i < ncases; i++) {
		const ktest_case *c = __start_ktest + i;
		printk("# %ld %s %s\n", i, c->suite, c->name);
		ktest_current = {};
		c->fn();
		const char *why = ktest_current.skip_reason ? ktest_current.skip_reason : "skipped";
		if (ktest_current.failed) {
			failed++;
			printk("not ok %s %s\n", c->suite, c->name);
		} else if (ktest_current.skipped && !ktest_current.lacking) {
			failed++;
			printk("not ok %s %s (skipped, but the image reaches every stage: %s)\n", c->suite, c->name,
			       why);
		} else if (ktest_current.skipped) {
			skipped++;
			printk("skip %s %s (%s)\n", c->suite, c->name, why);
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
	local_irq_disable();
	for (;;)
		wait_instruction();
}
