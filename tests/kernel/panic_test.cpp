/*
 * Panic, warnings, oops brackets and taint. A panic ends the machine: each
 * runs under sim::run_until_stop, with the board's restart and the blink
 * hook replaced by recorders that stop it.
 */
#include <qarno/bug.h>
#include <qarno/debug_locks.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/kmsg_dump.h>
#include <qarno/ktest.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/cpu-info.h>
#include <asm/reboot.h>
#include "sim/sim.h"
#include "sim/stop.h"
#include "sim/timers.h"
#include "tests/ktest/console_text.h"
#include "tests/ktest/dump_recorder.h"
#include "console_fixture.h"

namespace {

/* What a panic did before the machine stopped. */
struct panic_record {
	int restarts;
	int blinks;
	int blink_state[16];
	bool blink_irqs_off[16];
	int stop_at_blink; /* 0: never */
	long blink_ms;     /* what the blink hook reports it spent */
	int notified;
	unsigned long event;
	char message[1100];
};
panic_record rec;

void record_restart(char *)
{
	rec.restarts++;
	sim::stop_catch_return(sim::STOP_HALT);
}

long record_blink(int state)
{
	if (rec.blinks < 16) {
		rec.blink_state[rec.blinks] = state;
		rec.blink_irqs_off[rec.blinks] = irqs_disabled();
	}
	if (++rec.blinks == rec.stop_at_blink)
		sim::stop_catch_return(sim::STOP_HALT);
	return rec.blink_ms;
}

int record_notify(notifier_block *, unsigned long event, void *msg)
{
	rec.notified++;
	rec.event = event;
	strlcpy(rec.message, static_cast<const char *>(msg), sizeof(rec.message));
	return NOTIFY_DONE;
}

notifier_block panic_nb = { record_notify, nullptr, 0 };

/* The machine's state around one panic: restored whatever the panic changed. */
struct panic_fixture {
	bool irqs_off = irqs_disabled();
	void (*restart)(char *) = _machine_restart;
	int timeout = panic_timeout;
	int level = console_loglevel;
	int dumps = record_dumps();
	explicit panic_fixture(int t, int stop_at_blink = 0, long blink_ms = 0)
	{
		settle_log();
		rec = {};
		rec.stop_at_blink = stop_at_blink;
		rec.blink_ms = blink_ms;
		_machine_restart = record_restart;
		panic_blink = record_blink;
		panic_timeout = t;
		console_loglevel = 7;
		atomic_notifier_chain_register(&panic_notifier_list, &panic_nb);
	}
	~panic_fixture()
	{
		/* "Rebooting in %d seconds.." has no line end: finish the line. */
		settle_log();
		atomic_notifier_chain_unregister(&panic_notifier_list, &panic_nb);
		console_loglevel = level;
		panic_timeout = timeout;
		panic_blink = nullptr;
		_machine_restart = restart;
		if (irqs_off)
			local_irq_disable();
		else
			local_irq_enable();
	}
};

void panic_boom(void *) { panic("boom %d", 42); }

} // namespace

KTEST(kernel_panic, negative_timeout_restarts_at_once)
{
	panic_fixture f(-1);
	size_t mark = log_mark();
	KT_ASSERT_EQ(sim::run_until_stop(panic_boom, nullptr), sim::STOP_HALT);
	KT_EXPECT_TRUE(logged_since(mark, "Kernel panic - not syncing: boom 42\n"));
	KT_EXPECT_FALSE(logged_since(mark, "Rebooting"));
	KT_EXPECT_EQ(rec.restarts, 1);
	KT_EXPECT_EQ(rec.blinks, 0);
	KT_EXPECT_EQ(rec.notified, 1);
	KT_EXPECT_EQ(rec.event, 0ul);
	KT_EXPECT_STREQ(rec.message, "boom 42");
	/* The panic's dump, then the emergency restart's. */
	KT_EXPECT_EQ(kmsg_dump_calls - f.dumps, 2);
	KT_EXPECT_EQ(kmsg_dump_last, KMSG_DUMP_EMERG);
	KT_EXPECT_EQ(console_loglevel, 15);
	KT_EXPECT_EQ(oops_in_progress, 0);
}

KTEST(kernel_panic, positive_timeout_blinks_then_restarts)
{
	{
		panic_fixture f(1);
		size_t mark = log_mark();
		KT_ASSERT_EQ(sim::run_until_stop(panic_boom, nullptr), sim::STOP_HALT);
		KT_EXPECT_TRUE(logged_since(mark, "Kernel panic - not syncing: boom 42\nRebooting in 1 seconds.."));
		KT_EXPECT_EQ(rec.restarts, 1);
		/* A blink every 200 ms of the 1000: on, off, on, off, on; interrupts masked. */
		KT_ASSERT_EQ(rec.blinks, 5);
		for (int i = 0; i < 5; i++) {
			KT_EXPECT_EQ(rec.blink_state[i], i % 2 ? 0 : 1);
			KT_EXPECT_TRUE(rec.blink_irqs_off[i]);
		}
	}
	{
		/* The hook's own time counts: 150 ms each leaves room for three. */
		panic_fixture f(1, 0, 150);
		KT_ASSERT_EQ(sim::run_until_stop(panic_boom, nullptr), sim::STOP_HALT);
		KT_EXPECT_EQ(rec.blinks, 3);
		KT_EXPECT_EQ(rec.restarts, 1);
	}
}

KTEST(kernel_panic, zero_timeout_never_restarts)
{
	panic_fixture f(0, 6);
	size_t mark = log_mark();
	KT_ASSERT_EQ(sim::run_until_stop(panic_boom, nullptr), sim::STOP_HALT);
	KT_EXPECT_TRUE(logged_since(mark, "Kernel panic - not syncing: boom 42\n"));
	KT_EXPECT_FALSE(logged_since(mark, "Rebooting"));
	KT_EXPECT_EQ(rec.restarts, 0);
	KT_EXPECT_EQ(rec.blinks, 6);
	/* The final loop runs with interrupts on, blinking all the same. */
	for (int i = 0; i < 6; i++) {
		KT_EXPECT_EQ(rec.blink_state[i], i % 2 ? 0 : 1);
		KT_EXPECT_FALSE(rec.blink_irqs_off[i]);
	}
	KT_EXPECT_EQ(kmsg_dump_calls - f.dumps, 1);
	KT_EXPECT_EQ(kmsg_dump_last, KMSG_DUMP_PANIC);
}

KTEST(kernel_panic, message_is_cut_to_the_buffer)
{
	static char longtext[2000];
	memset(longtext, 'x', sizeof(longtext) - 1);
	panic_fixture f(-1);
	KT_ASSERT_EQ(sim::run_until_stop([](void *) { panic("%s", longtext); }, nullptr), sim::STOP_HALT);
	KT_EXPECT_EQ(strlen(rec.message), 1023u);
}

KTEST(kernel_panic, taint_letters)
{
	kt_expect_taint(TAINT_WARN);
	kt_expect_taint(40);
	kt_expect_taint(32);
	tainted_mask = 0;
	KT_EXPECT_STREQ(print_tainted(), "Not tainted");
	add_taint(TAINT_WARN, LOCKDEP_STILL_OK);
	KT_EXPECT_STREQ(print_tainted(), "Tainted: G        W   ");
	KT_EXPECT_EQ(test_taint(TAINT_WARN), 1);
	KT_EXPECT_EQ(test_taint(TAINT_DIE), 0);
	tainted_mask = 0x1fff;
	KT_EXPECT_STREQ(print_tainted(), "Tainted: PFSRMBUDAWCIO");
	tainted_mask = 1ul << TAINT_DIE;
	KT_EXPECT_STREQ(print_tainted(), "Tainted: G      D     ");
	KT_EXPECT_EQ(get_taint(), 1ul << TAINT_DIE);

	/* A bit beyond the mask is refused, not written past it. */
	add_taint(40, LOCKDEP_STILL_OK);
	add_taint(32, LOCKDEP_STILL_OK);
	KT_EXPECT_EQ(get_taint(), 1ul << TAINT_DIE);
	KT_EXPECT_EQ(test_taint(40), 0);
	tainted_mask = 0;
}

KTEST(kernel_panic, unreliable_taint_switches_lock_debugging_off_once)
{
	kt_expect_taint(TAINT_BAD_PAGE);
	kt_expect_taint(TAINT_DIE);
	kt_expect_taint(TAINT_USER);
	tainted_mask = 0;
	debug_locks = 1;
	size_t mark = log_mark();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_STILL_OK);
	KT_EXPECT_EQ(debug_locks, 1);
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	KT_EXPECT_EQ(debug_locks, 0);
	add_taint(TAINT_USER, LOCKDEP_NOW_UNRELIABLE);
	size_t n;
	const char *log = sim::console_capture(&n);
	const char *msg = "Disabling lock debugging due to kernel taint\n";
	const char *first = strnstr(log + mark, msg, n - mark);
	KT_ASSERT_NOT_NULL(first);
	KT_EXPECT_NULL(strnstr(first + 1, msg, log + n - first - 1));
	KT_EXPECT_EQ(get_taint(), (1ul << TAINT_BAD_PAGE) | (1ul << TAINT_DIE) | (1ul << TAINT_USER));
	tainted_mask = 0;
	debug_locks = 1;
}

namespace {

constinit int warn_line;
__noinline void warn_null() { warn_line = __LINE__; WARN_ON(1); }
__noinline void warn_fmt() { warn_line = __LINE__; WARN(1, "the message %d\n", 7); }
__noinline void warn_empty() { warn_line = __LINE__; WARN(1, "%s", ""); }
__noinline void warn_bad_page() { warn_line = __LINE__; WARN_TAINT(1, TAINT_BAD_PAGE, "page\n"); }
__noinline bool warn_once() { return WARN_ON_ONCE(1); }

/* The end of what the running test printed (the capture is not NUL-terminated). */
const char *captured_end()
{
	size_t n;
	const char *log = sim::console_capture(&n);
	return log + n;
}

/* The report the running test printed since mark, from its cut-here line; NULL when none. */
const char *report_since(size_t mark)
{
	size_t n;
	const char *log = sim::console_capture(&n);
	return strnstr(log + mark, "------------[ cut here ]------------\n", n - mark);
}

/*
 * The WARNING line names this file, the macro's line, and the caller as
 * %pS renders an address inside fn; returns where the line ends.
 */
const char *check_warning_line(const char *report, void (*fn)())
{
	char want[160];
	int n = snprintf(want, sizeof(want), "------------[ cut here ]------------\nWARNING: at %s:%d ", __FILE__, warn_line);
	KT_EXPECT_EQ(strncmp(report, want, n), 0);
	if (strncmp(report, want, n))
		return nullptr;
	const char *caller = report + n;
	const char *end = strnstr(caller, "()\n", captured_end() - caller);
	if (!end) {
		KT_EXPECT_NOT_NULL(end);
		return nullptr;
	}
	bool found = false;
	for (unsigned long a = (unsigned long)fn; a < (unsigned long)fn + 0x200 && !found; a++) {
		char sym[80];
		int len = snprintf(sym, sizeof(sym), "%pS", (void *)a);
		found = len == end - caller && !strncmp(sym, caller, len);
	}
	KT_EXPECT_TRUE(found);
	return end + 3;
}

} // namespace

KTEST(kernel_panic, warning_report_lines_in_order)
{
	kt_expect_warning("warn_null");
	tainted_mask = 0;
	size_t mark = log_mark();
	warn_null();
	const char *report = report_since(mark);
	KT_ASSERT_NOT_NULL(report);
	KT_EXPECT_EQ(strncmp(report + 37, "WARNING: at /usr/src/kernel/tests/kernel/panic_test.cpp:", 56), 0);
	const char *rest = check_warning_line(report, warn_null);
	KT_ASSERT_NOT_NULL(rest);
	KT_EXPECT_EQ(strncmp(rest, "Modules linked in:\n", 19), 0);
	const char *end = strnstr(rest, "---[ end trace ", captured_end() - rest);
	KT_ASSERT_NOT_NULL(end);
	/* The marker ends the report: 16 hexadecimal digits, then the line's end. */
	KT_EXPECT_EQ(captured_end() - end, 37);
	KT_EXPECT_EQ(strncmp(end + 31, " ]---\n", 6), 0);
	KT_EXPECT_STREQ(print_tainted(), "Tainted: G        W   ");
	tainted_mask = 0;
}

KTEST(kernel_panic, warning_message_sits_between_warning_line_and_modules)
{
	kt_expect_warning("warn_fmt");
	kt_expect_warning("warn_empty");
	kt_expect_warning("warn_bad_page");
	tainted_mask = 0;
	size_t mark = log_mark();
	warn_fmt();
	const char *rest = check_warning_line(report_since(mark), warn_fmt);
	KT_ASSERT_NOT_NULL(rest);
	KT_EXPECT_EQ(strncmp(rest, "the message 7\nModules linked in:\n", 33), 0);
	KT_EXPECT_EQ(get_taint(), 1ul << TAINT_WARN);

	/* An empty message taints all the same. */
	tainted_mask = 0;
	mark = log_mark();
	warn_empty();
	rest = check_warning_line(report_since(mark), warn_empty);
	KT_ASSERT_NOT_NULL(rest);
	KT_EXPECT_EQ(strncmp(rest, "Modules linked in:\n", 19), 0);
	KT_EXPECT_EQ(get_taint(), 1ul << TAINT_WARN);

	/* The tainting form sets its own bit instead. */
	tainted_mask = 0;
	mark = log_mark();
	warn_bad_page();
	rest = check_warning_line(report_since(mark), warn_bad_page);
	KT_ASSERT_NOT_NULL(rest);
	KT_EXPECT_EQ(strncmp(rest, "page\nModules linked in:\n", 24), 0);
	KT_EXPECT_STREQ(print_tainted(), "Tainted: G    B       ");
	tainted_mask = 0;
}

KTEST(kernel_panic, warnings_give_the_condition_back)
{
	kt_expect_warning("warn_once");
	size_t mark = log_mark();
	KT_EXPECT_FALSE(WARN_ON(0));
	KT_EXPECT_FALSE(WARN(0, "never\n"));
	KT_EXPECT_NULL(report_since(mark));
	KT_EXPECT_TRUE(warn_once());
	KT_EXPECT_TRUE(warn_once());
	const char *first = report_since(mark);
	KT_ASSERT_NOT_NULL(first);
	KT_EXPECT_NULL(strnstr(first + 1, "------------[ cut here ]", captured_end() - first - 1));
	tainted_mask = 0;
}

KTEST(kernel_panic, end_markers_count_up_by_one)
{
	size_t mark = log_mark();
	print_oops_end_marker();
	print_oops_end_marker();
	size_t n;
	const char *log = sim::console_capture(&n);
	const char *a = strnstr(log + mark, "---[ end trace ", n - mark);
	KT_ASSERT_NOT_NULL(a);
	const char *b = strnstr(a + 1, "---[ end trace ", log + n - a - 1);
	KT_ASSERT_NOT_NULL(b);
	u64 first = simple_strtoull(a + 15, nullptr, 16);
	u64 second = simple_strtoull(b + 15, nullptr, 16);
	KT_EXPECT_EQ(second, first + 1);
	KT_EXPECT_EQ(log + n - b, 37);
	KT_EXPECT_EQ(strncmp(b + 31, " ]---\n", 6), 0);
}

KTEST(kernel_panic, oops_option_sets_panic_on_oops_only_for_panic)
{
	struct option_case {
		const char *line;
		int want;
		bool malformed;
	};
	static const option_case cases[] = {
		{ "oops=panicky", 0, false },
		{ "oops=", 0, false },
		{ "oops", 0, true },
		{ "oops=panic", 1, false },
	};
	int old = panic_on_oops;
	for (const option_case &c : cases) {
		char line[32];
		strlcpy(line, c.line, sizeof(line));
		panic_on_oops = 0;
		size_t mark = log_mark();
		parse_early_options(line);
		KT_EXPECT_EQ(panic_on_oops, c.want);
		KT_EXPECT_EQ(logged_since(mark, "Malformed early option 'oops'"), c.malformed);
	}
	panic_on_oops = old;
}

KTEST(kernel_panic, oops_brackets_pause_the_next_report)
{
	u64 old_hz = sim::cp0_count_hz();
	unsigned long old_lpj = cpu_data[0].udelay_val;
	int old_pause = pause_on_oops;
	int old_level = console_loglevel;
	sim::cp0_set_count_hz(1000000000); /* one loop, one nanosecond */
	cpu_data[0].udelay_val = 1000;     /* one millisecond, a thousand loops */

	/* Without pausing: lock debugging off, then the marker and the oops dump. */
	pause_on_oops = 0;
	debug_locks = 1;
	int dumps = record_dumps();
	oops_enter();
	KT_EXPECT_EQ(debug_locks, 0);
	KT_EXPECT_TRUE(oops_may_print());
	size_t mark = log_mark();
	oops_exit();
	KT_EXPECT_TRUE(logged_since(mark, "---[ end trace "));
	KT_EXPECT_EQ(kmsg_dump_calls - dumps, 1);
	KT_EXPECT_EQ(kmsg_dump_last, KMSG_DUMP_OOPS);

	/* Pausing for 2 s: the first report marks the pause, its exit counts it down. */
	pause_on_oops = 2;
	oops_enter();
	KT_EXPECT_FALSE(oops_may_print());
	u64 start = sim::clock_ns();
	oops_exit();
	KT_EXPECT_GE(sim::clock_ns() - start, 2 * 1000 * 1000ull);
	KT_EXPECT_TRUE(oops_may_print());

	/* A negative setting (the parameter is writable) must not hold the next report for ever. */
	pause_on_oops = -1;
	for (int i = 0; i < 2; i++) {
		oops_enter();
		oops_exit();
		KT_EXPECT_TRUE(oops_may_print());
	}

	pause_on_oops = old_pause;
	cpu_data[0].udelay_val = old_lpj;
	sim::cp0_set_count_hz(old_hz);
	debug_locks = 1;
	console_loglevel = old_level;
}
