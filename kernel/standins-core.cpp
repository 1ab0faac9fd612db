/*
 * Stand-ins for the logging, warning and time services that later work
 * provides (see the README's list of what the system does not do yet).
 * printk formats and writes straight to the board's interim boot console;
 * there is no log ring yet.
 */
#include <qarno/bug.h>
#include <qarno/console.h>
#include <qarno/errno.h>
#include <qarno/ioport.h>
#include <qarno/ktime.h>
#include <qarno/moduleparam.h>
#include <qarno/hardirq.h>
#include <qarno/jiffies.h>
#include <qarno/kallsyms.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/tick.h>
#include <asm/setup.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include "standins-core.h"

int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	int n = vscnprintf(buf, sizeof(buf), fmt, args);
	const char *text = buf;
	while (n >= 2 && text[0] == KERN_SOH[0] && text[1]) {
		text += 2;
		n -= 2;
	}
	board_early_write(text, n);
	return n;
}

extern "C" int printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int n = vprintk(fmt, args);
	va_end(args);
	return n;
}

void warn_slowpath_null(const char *file, int line)
{
	printk(KERN_WARNING "------------[ cut here ]------------\n");
	printk(KERN_WARNING "WARNING: at %s:%d\n", file, line);
}

void warn_slowpath_fmt(const char *file, int line, const char *fmt, ...)
{
	warn_slowpath_null(file, line);
	va_list args;
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

/* No reboot timer yet: a panic always stops. */
void panic(const char *fmt, ...)
{
	char buf[1024];
	va_list args;
	va_start(args, fmt);
	vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	printk(KERN_EMERG "Kernel panic - not syncing: %s\n", buf);
	arch_local_irq_disable();
	for (;;)
		wait_instruction();
}

void bug_trap(const char *file, int line)
{
	printk(KERN_EMERG "Kernel bug detected at %s:%d\n", file, line);
	arch_local_irq_disable();
	for (;;)
		wait_instruction();
}

void tick_init() {}

/*
 * Interrupt context: one word with the preemption count's fields until the
 * interrupt layer keeps them per task. Tests enter a context by adding its
 * offset.
 */
static constinit u32 preempt_count_word;

u32 preempt_count() { return preempt_count_word; }
void preempt_count_add(u32 val) { preempt_count_word += val; }
void preempt_count_sub(u32 val) { preempt_count_word -= val; }

/* No symbol table yet: every address is one without a symbol. */
int sprint_symbol(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

int sprint_backtrace(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

/* No tick yet: time stands still 300000 jiffies before the counter's wrap. */
volatile unsigned long jiffies = 0xfffb6c20ul;

/* No reboot timer yet: kept for when panic restarts the board. */
constinit int panic_timeout;

/* No clock source yet: each reading is one "usec" (1024 ns) after the last. */
static constinit ktime_t ktime_now;
ktime_t ktime_get() { return ktime_now += 1024; }

/* One task runs at start-up and nothing else sets parameters yet. */
void __kernel_param_lock() {}
void __kernel_param_unlock() {}

/*
 * Console preferences and the I/O-memory tree, until the console layer and
 * the resource tree exist: calls are recorded in order (for the tests of
 * their callers); nothing is linked or checked.
 */
constinit standin_preferred_console preferred_consoles[PREFERRED_CONSOLE_MAX];
constinit int nr_preferred_consoles;

int add_preferred_console(const char *name, int idx, char *options)
{
	if (nr_preferred_consoles == PREFERRED_CONSOLE_MAX)
		return -E2BIG;
	preferred_consoles[nr_preferred_consoles++] = { name, idx, options };
	return 0;
}

constinit resource iomem_resource = { .start = 0, .end = 0xffffffff, .name = "PCI mem", .flags = IORESOURCE_MEM };
constinit standin_resource_call resource_calls[RESOURCE_CALL_MAX];
constinit int nr_resource_calls;

static int record_resource_call(bool insert, resource *parent, resource *res)
{
	if (nr_resource_calls < RESOURCE_CALL_MAX)
		resource_calls[nr_resource_calls] = { insert, parent, res };
	nr_resource_calls++;
	return 0;
}

int request_resource(resource *parent, resource *res) { return record_resource_call(false, parent, res); }
int insert_resource(resource *parent, resource *res) { return record_resource_call(true, parent, res); }

/* Registered consoles, newest first; nothing prints through them yet. */
constinit console *console_drivers;

void register_console(console *con)
{
	con->next = console_drivers;
	console_drivers = con;
}
