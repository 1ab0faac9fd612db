/*
 * The test kernel's start-up waits for the board's USB buses to come to
 * rest: the hub driver's activation of their root hubs runs on timers
 * and work items for a while after the controllers start, and suites
 * that count timers, work items or allocations begin from a quiet
 * machine.
 */
#include <qarno/delay.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>

namespace {

int __init usb_test_settle()
{
	bool masked = irqs_disabled();
	local_irq_enable();
	msleep(2000);
	if (masked)
		local_irq_disable();
	return 0;
}

} // namespace

late_initcall(usb_test_settle, 995);
