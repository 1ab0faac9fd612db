/*
 * Task exit, until it exists: with no other task to switch to, the
 * processor waits for ever with interrupts off (the hosted build's machine
 * stops there).
 */
#include <qarno/sched.h>
#include <qarno/irqflags.h>
#include <asm/processor.h>

void do_exit(long)
{
	local_irq_disable();
	for (;;)
		wait_instruction();
}

/* The group's other threads are not ended: no task creation makes any yet. */
void do_group_exit(int exit_code) { do_exit(exit_code); }
