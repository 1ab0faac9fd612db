/*
 * The test programs link with do_exit wrapped (--wrap): every call from
 * another file is counted and its code kept, then the hook runs. Test
 * bodies run in process 1, which must not exit (the real path panics and
 * the panic loop never ends), and neither may the boot task; a test that
 * kills either gets the machine stopped instead, as a task's end that
 * nothing follows. Every other task goes on through the real exit.
 */
#include <qarno/irqflags.h>
#include <qarno/sched.h>
#include <asm/processor.h>
#include "exit_recorder.h"

constinit int nr_task_exits;
constinit long last_exit_code;
void (*exit_hook)(long code) = nullptr;

extern "C" __attribute__((noreturn)) void __real__Z7do_exitl(long code);

extern "C" __attribute__((noreturn)) void __wrap__Z7do_exitl(long code)
{
	nr_task_exits++;
	last_exit_code = code;
	if (exit_hook)
		exit_hook(code);
	if (get_current() == &init_task || get_current()->pid == 1) {
		local_irq_disable();
		for (;;)
			wait_instruction();
	}
	__real__Z7do_exitl(code);
}
