/*
 * Process 1 after its initialisation calls, until there are files and
 * program execution: no console is opened, no root mounted, start-up
 * memory stays and no first program runs. Process 1 sleeps for ever, so
 * the machine idles with the tick going.
 */
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/start_kernel.h>

void kernel_init_rest()
{
	for (;;) {
		get_current()->state = TASK_UNINTERRUPTIBLE;
		schedule();
	}
}
