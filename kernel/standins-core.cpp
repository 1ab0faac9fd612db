/*
 * Stand-ins for the logging, warning and time services that later work
 * provides (see the README's list of what the system does not do yet).
 * printk formats and writes straight to the board's interim boot console;
 * there is no log ring yet.
 */
#include <qarno/bug.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/tick.h>
#include <asm/setup.h>
#include <asm/irqflags.h>
#include <asm/processor.h>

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

void bug_trap(const char *file, int line)
{
	printk(KERN_EMERG "Kernel bug detected at %s:%d\n", file, line);
	arch_local_irq_disable();
	for (;;)
		cpu_wait();
}

void tick_init() {}
