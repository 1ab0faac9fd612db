/*
 * The emulator-test image's runner. Start-up calls ktest_image_main where
 * it stops, in process 1 after the initialisation calls
 * (tests/ktest/stop_after_initcalls.cpp); it runs the tests linked into the image,
 * prints one line per test and the closing count on the console, and
 * resets the board, which ends the emulator run (-no-reboot).
 *
 * The monitor's command line says what to run, so that the host can give
 * every suite a freshly booted kernel, as the hosted runner does:
 *   ktest.list         print "#suite NAME" for each suite, in the order of
 *                      its first test, then "#suites N"; run nothing
 *   ktest.suite=NAME[,NAME...]
 *                      run only those suites' tests (default: every test);
 *                      the host boots several short suites at once
 *   ktest.from=N       begin at the test of index N (default: 0)
 *   ktest.boot         run nothing: start-up goes on to the root and the
 *                      first program, as in the product image
 * The tests chosen run in the one booted kernel, in link order. Each test
 * is announced by "# INDEX SUITE NAME" first, so that the host can name a
 * test that stopped the machine and boot again with "ktest.from=INDEX+1"
 * to run the rest. The runner's lines carry a level and follow the end of
 * any line a test left unfinished, so each is a line of its own.
 *
 * The image has reached every boot stage when it gets here, so a skip
 * fails the test unless it names something the board may lack.
 *
 * Tests run on process 1's kernel stack, the size every kernel stack has:
 * one that reaches the stack's base, where the thread record lies, stops
 * the machine with a "ktest:" line saying so.
 */
#include <qarno/console.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/bootinfo.h>
#include <asm/io.h>
#include <asm/processor.h>
#include <asm/thread_info.h>

namespace {

/* The board's soft-reset register: 0x42 resets. */
constexpr unsigned long MALTA_SOFTRES = 0xbf000500;
constexpr u32 SOFTRES_RESET = 0x42;

/* The value of key (which ends in '=' when it takes one) on the monitor's line, up to a blank; else null. */
const char *option(const char *key)
{
	size_t n = strlen(key);
	for (const char *p = arcs_cmdline; (p = strstr(p, key)); p++)
		if ((p == arcs_cmdline || p[-1] == ' ') && (key[n - 1] == '=' || p[n] == ' ' || !p[n]))
			return p + n;
	return nullptr;
}

/* Whether name is one of the suites listed at opt (split by commas, ended by a blank). */
bool is_suite(const char *opt, const char *name)
{
	size_t n = strlen(name);
	for (const char *p = opt; *p && *p != ' '; p++) {
		if (!strncmp(p, name, n) && (p[n] == ',' || p[n] == ' ' || !p[n]))
			return true;
		while (*p && *p != ' ' && *p != ',')
			p++;
		if (*p != ',')
			break;
	}
	return false;
}

/*
 * What the console drivers were given during the running test. The
 * consoles registered when the runner starts write through
 * capture_write; the text of the first of them is kept.
 */
constexpr int MAX_CONSOLES = 4;
struct captured_console {
	console *con;
	void (*write)(console *con, const char *text, unsigned count);
};
constinit captured_console consoles[MAX_CONSOLES];
constinit char capture[64 * 1024];
constinit size_t capture_len;

void capture_write(console *con, const char *text, unsigned count)
{
	for (const captured_console &c : consoles)
		if (c.con == con && c.write)
			c.write(con, text, count);
	if (con != consoles[0].con)
		return;
	for (unsigned i = 0; i < count; i++)
		if (text[i] != '\r' && capture_len < sizeof(capture))
			capture[capture_len++] = text[i];
}

/* Nothing else registers consoles: the list cannot change meanwhile. */
void capture_consoles()
{
	int i = 0;
	for (console *c = console_drivers; c && i < MAX_CONSOLES; c = c->next, i++) {
		consoles[i] = { c, c->write };
		c->write = capture_write;
	}
}

/* Painted words just above the running task's thread record; a test that changes them ran out of stack. */
constexpr u32 STACK_PAINT = 0x57ac4e11;
constexpr unsigned STACK_GUARD_WORDS = 64;

u32 *stack_guard() { return reinterpret_cast<u32 *>(current_thread_info() + 1); }

void paint_stack_guard()
{
	for (unsigned i = 0; i < STACK_GUARD_WORDS; i++)
		stack_guard()[i] = STACK_PAINT;
}

bool stack_guard_intact()
{
	for (unsigned i = 0; i < STACK_GUARD_WORDS; i++)
		if (stack_guard()[i] != STACK_PAINT)
			return false;
	return true;
}

void reset_board()
{
	__raw_writel(SOFTRES_RESET, MALTA_SOFTRES);
	local_irq_disable();
	for (;;)
		wait_instruction();
}

void list_suites()
{
	int nsuites = 0;
	for (const ktest_case *c = __start_ktest; c < __stop_ktest; c++) {
		const ktest_case *first = __start_ktest;
		while (strcmp(first->suite, c->suite))
			first++;
		/* Benchmarks run only when named (tests/emul/bench): in the test run they only cost time. */
		bool bench = !strncmp(c->suite, KT_BENCH_PREFIX, strlen(KT_BENCH_PREFIX));
		if (first == c && !bench) {
			printk(KERN_DEFAULT "#suite %s\n", c->suite);
			nsuites++;
		}
	}
	printk(KERN_DEFAULT "#suites %d\n", nsuites);
}

void run_tests(const char *suite, long from)
{
	int passed = 0, failed = 0, skipped = 0;
	long ncases = __stop_ktest - __start_ktest;
	for (long i = from; i < ncases; i++) {
		const ktest_case *c = __start_ktest + i;
		if (suite && !is_suite(suite, c->suite))
			continue;
		printk(KERN_DEFAULT "# %ld %s %s\n", i, c->suite, c->name);
		ktest_current = {};
		capture_len = 0;
		paint_stack_guard();
		/* As in the hosted runner, a test starts with interrupts off; one that needs the tick lets it in. */
		local_irq_disable();
		kt_test_begin();
		c->fn();
		kt_test_end();
		/* A line the test left unfinished, even as a record of its own, ends here. */
		if (capture_len && capture[capture_len - 1] != '\n')
			printk(KERN_CONT "\n");
		if (!stack_guard_intact()) {
			printk(KERN_DEFAULT "ktest: the test's stack reached the base of the kernel stack\n");
			reset_board();
		}
		const char *why = ktest_current.skip_reason ? ktest_current.skip_reason : "skipped";
		if (ktest_current.failed) {
			failed++;
			printk(KERN_DEFAULT "not ok %s %s\n", c->suite, c->name);
		} else if (ktest_current.skipped && !ktest_current.lacking) {
			failed++;
			printk(KERN_DEFAULT "not ok %s %s (skipped, but the image reaches every stage: %s)\n",
			       c->suite, c->name, why);
		} else if (ktest_current.skipped) {
			skipped++;
			printk(KERN_DEFAULT "skip %s %s (%s)\n", c->suite, c->name, why);
		} else {
			passed++;
			printk(KERN_DEFAULT "ok %s %s\n", c->suite, c->name);
		}
	}
	if (skipped)
		printk(KERN_DEFAULT "%d passed, %d failed, %d skipped\n", passed, failed, skipped);
	else
		printk(KERN_DEFAULT "%d passed, %d failed\n", passed, failed);
}

} // namespace

const char *ktest_console_text(size_t *len)
{
	*len = capture_len;
	return capture;
}

void ktest_image_main()
{
	if (option("ktest.boot"))
		return;
	capture_consoles();
	if (option("ktest.list")) {
		list_suites();
	} else {
		const char *from = option("ktest.from=");
		run_tests(option("ktest.suite="), from ? (long)simple_strtoul(from, nullptr, 10) : 0);
	}
	reset_board();
}
