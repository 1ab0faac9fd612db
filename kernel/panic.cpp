/*
 * The last-resort reports: panic stops the system (and restarts it after
 * panic_timeout), an oops is bracketed by oops_enter and oops_exit,
 * warnings print a cut-here report and go on, and the taint mask records
 * what makes later reports less trustworthy.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/debug_locks.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/kmsg_dump.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/reboot.h>
#include <qarno/string.h>
#include <asm/traps.h>

constinit int panic_timeout;
kernel_param_named("panic", panic_timeout, param_ops_int, 0644);
constinit int panic_on_oops;
constinit int pause_on_oops;
kernel_param_named("pause_on_oops", pause_on_oops, param_ops_int, 0644);
constinit atomic_notifier_head panic_notifier_list;
constinit unsigned long tainted_mask;
void (*warn_hook)(const char *file, int line, void *caller) = nullptr;
void (*taint_hook)(unsigned flag, void *caller) = nullptr;

namespace {

/* Set by the first oops report while pausing is on; cleared when its pause ends. */
constinit int pause_on_oops_flag;
/* Seconds of pause still to run; non-zero while a reporter is pausing. */
constinit int pause_on_oops_spin_counter;
constinit u64 oops_id;

constexpr long PANIC_TIMER_STEP = 100;     /* ms */
constexpr long PANIC_BLINK_INTERVAL = 200; /* ms */

long no_blink(int) { return 0; }

using blink_fn = long (*)(int state);

} // namespace

constinit blink_fn panic_blink;

void panic(const char *fmt, ...)
{
	static constinit char buf[1024];
	long long i_next = 0;
	int state = 0;

	local_irq_disable();
	if (console_loglevel)
		console_loglevel = 15;
	bust_spinlocks(1);
	va_list args;
	va_start(args, fmt);
	vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	printk(KERN_EMERG "Kernel panic - not syncing: %s\n", buf);
	kmsg_dump(KMSG_DUMP_PANIC);
	atomic_notifier_call_chain(&panic_notifier_list, 0, buf);
	bust_spinlocks(0);

	if (!panic_blink)
		panic_blink = no_blink;

	if (panic_timeout > 0) {
		printk(KERN_EMERG "Rebooting in %d seconds..", panic_timeout);
		/* The timeout is read at every step: a notifier or the blink hook may change it. */
		for (long long i = 0; i < (long long)panic_timeout * 1000; i += PANIC_TIMER_STEP) {
			if (i >= i_next) {
				i += panic_blink(state ^= 1);
				i_next = i + PANIC_BLINK_INTERVAL;
			}
			mdelay(PANIC_TIMER_STEP);
		}
	}
	if (panic_timeout != 0)
		emergency_restart();

	local_irq_enable();
	for (long long i = 0;; i += PANIC_TIMER_STEP) {
		if (i >= i_next) {
			i += panic_blink(state ^= 1);
			i_next = i + PANIC_BLINK_INTERVAL;
		}
		mdelay(PANIC_TIMER_STEP);
	}
}

/* Nothing calls it on this one-processor system. */
void panic_smp_self_stop()
{
	for (;;)
		;
}

namespace {

struct tnt {
	u8 bit;
	char true_c;
	char false_c;
};

constexpr tnt tnts[] = {
	{ TAINT_PROPRIETARY_MODULE, 'P', 'G' },
	{ TAINT_FORCED_MODULE, 'F', ' ' },
	{ TAINT_UNSAFE_SMP, 'S', ' ' },
	{ TAINT_FORCED_RMMOD, 'R', ' ' },
	{ TAINT_MACHINE_CHECK, 'M', ' ' },
	{ TAINT_BAD_PAGE, 'B', ' ' },
	{ TAINT_USER, 'U', ' ' },
	{ TAINT_DIE, 'D', ' ' },
	{ TAINT_OVERRIDDEN_ACPI_TABLE, 'A', ' ' },
	{ TAINT_WARN, 'W', ' ' },
	{ TAINT_CRAP, 'C', ' ' },
	{ TAINT_FIRMWARE_WORKAROUND, 'I', ' ' },
	{ TAINT_OOT_MODULE, 'O', ' ' },
};
static_assert(ARRAY_SIZE(tnts) == 13);

} // namespace

const char *print_tainted()
{
	static constinit char buf[24];
	static_assert(sizeof("Tainted: ") - 1 + ARRAY_SIZE(tnts) < sizeof(buf));
	if (tainted_mask) {
		char *s = buf + sprintf(buf, "Tainted: ");
		for (const tnt &t : tnts)
			*s++ = test_bit(t.bit, &tainted_mask) ? t.true_c : t.false_c;
		*s = '\0';
	} else {
		snprintf(buf, sizeof(buf), "Not tainted");
	}
	return buf;
}

int test_taint(unsigned flag)
{
	return flag < BITS_PER_LONG && test_bit(flag, &tainted_mask);
}

unsigned long get_taint() { return tainted_mask; }

namespace {

/* A bit beyond the mask's word would land in the neighbouring variable: refused. */
void set_taint(unsigned flag, int lockdep_ok)
{
	if (flag >= BITS_PER_LONG)
		return;
	if (lockdep_ok == LOCKDEP_NOW_UNRELIABLE && __debug_locks_off())
		printk(KERN_WARNING "Disabling lock debugging due to kernel taint\n");
	set_bit(flag, &tainted_mask);
}

} // namespace

void add_taint(unsigned flag, int lockdep_ok)
{
	if (taint_hook && flag < BITS_PER_LONG)
		taint_hook(flag, __builtin_return_address(0));
	set_taint(flag, lockdep_ok);
}

namespace {

/*
 * With pausing on, the first report goes through and marks the pause; the
 * next report to arrive counts the pause down (busy, interrupts masked),
 * and any report meeting a running count waits for it to end.
 */
void do_oops_enter_exit()
{
	if (!pause_on_oops)
		return;
	guard<irqsave> g;
	if (pause_on_oops_flag == 0) {
		pause_on_oops_flag = 1;
	} else if (!pause_on_oops_spin_counter) {
		pause_on_oops_spin_counter = pause_on_oops;
		do {
			mdelay(1000);
		} while (--pause_on_oops_spin_counter > 0);
		/* A negative setting leaves the count below 0: the next report would wait for ever. */
		pause_on_oops_spin_counter = 0;
		pause_on_oops_flag = 0;
	} else {
		while (pause_on_oops_spin_counter)
			mdelay(1);
	}
}

/* A random identifier the first time, then one more each time. */
void next_oops_id()
{
	if (!oops_id)
		get_random_bytes(&oops_id, sizeof(oops_id));
	else
		oops_id++;
}

} // namespace

bool oops_may_print() { return pause_on_oops_flag == 0; }

void oops_enter()
{
	debug_locks_off();
	do_oops_enter_exit();
}

void print_oops_end_marker()
{
	next_oops_id();
	printk(KERN_WARNING "---[ end trace %016llx ]---\n", (unsigned long long)oops_id);
}

void oops_exit()
{
	do_oops_enter_exit();
	print_oops_end_marker();
	kmsg_dump(KMSG_DUMP_OOPS);
}

/* After boot the identifier is random, so every later marker shows a new number. */
static int init_oops_id()
{
	next_oops_id();
	return 0;
}
late_initcall(init_oops_id, 002);

/* "oops=panic": an oops panics; any other value is ignored; no value is malformed. */
static int __init oops_setup(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}
early_param("oops", oops_setup, 035);

namespace {

struct warn_args {
	const char *fmt;
	va_list args;
};

void warn_slowpath_common(const char *file, int line, void *caller, unsigned taint, warn_args *args)
{
	if (warn_hook)
		warn_hook(file, line, caller);
	printk(KERN_WARNING "------------[ cut here ]------------\n");
	printk(KERN_WARNING "WARNING: at %s:%d %pS()\n", file, line, caller);
	if (args)
		vprintk(args->fmt, args->args);
	print_modules();
	dump_stack();
	print_oops_end_marker();
	set_taint(taint, LOCKDEP_STILL_OK);
}

} // namespace

void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...)
{
	warn_args args;
	args.fmt = fmt;
	va_start(args.args, fmt);
	warn_slowpath_common(file, line, __builtin_return_address(0), TAINT_WARN, &args);
	va_end(args.args);
}

void warn_slowpath_fmt_taint(const char *file, int line, unsigned taint, const char *fmt, ...)
{
	warn_args args;
	args.fmt = fmt;
	va_start(args.args, fmt);
	warn_slowpath_common(file, line, __builtin_return_address(0), taint, &args);
	va_end(args.args);
}

void warn_slowpath_null(const char *file, int line)
{
	warn_slowpath_common(file, line, __builtin_return_address(0), TAINT_WARN, nullptr);
}
