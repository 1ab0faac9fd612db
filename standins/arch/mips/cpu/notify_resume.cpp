/*
 * The return path's work before user mode: pending signals are delivered
 * (do_signal) and a notify-resume request runs the task's works; nothing
 * else that the request stands for exists yet. Interrupts are enabled, as the real routine
 * leaves them.
 */
#include <qarno/bitops.h>
#include <qarno/task_work.h>
#include <asm/abi.h>
#include <asm/irqflags.h>
#include <asm/thread_info.h>
#include <asm/traps.h>

extern "C" void do_notify_resume(ptregs *regs, void *, u32 thread_info_flags)
{
	arch_local_irq_enable();
	if (thread_info_flags & _TIF_SIGPENDING)
		do_signal(regs);
	if (thread_info_flags & _TIF_NOTIFY_RESUME) {
		clear_bit(TIF_NOTIFY_RESUME, &current_thread_info()->flags);
		task_work_run();
	}
}
