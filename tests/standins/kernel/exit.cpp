/* The task-exit stand-in, recording: the code is kept and the test's hook runs before the processor waits. */
#include <qarno/sched.h>
#include <qarno/irqflags.h>
#include <asm/processor.h>
#include "exit.h"

constinit int nr_task_exits;
constinit long last_exit_code;
void (*standin_exit_hook)(long code) = nullptr;

void do_exit(long code)
{
	nr_task_exits++;
	last_exit_code = code;
	if (standin_exit_hook)
		standin_exit_hook(code);
	local_irq_disable();
	for (;;)
		wait_instruction();
}

void do_group_exit(int exit_code) { do_exit(exit_code); }
