/*
 * The reboot code, until it exists: an emergency restart dumps the log,
 * then calls the board's restart hook, or stops the processor without one.
 */
#include <qarno/kmsg_dump.h>
#include <qarno/reboot.h>
#include <qarno/irqflags.h>
#include <asm/processor.h>
#include <asm/reboot.h>

void emergency_restart()
{
	kmsg_dump(KMSG_DUMP_EMERG);
	if (_machine_restart)
		_machine_restart(nullptr);
	local_irq_disable();
	for (;;)
		wait_instruction();
}
