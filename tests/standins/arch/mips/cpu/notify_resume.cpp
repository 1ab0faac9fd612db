/* The return path's stand-in, with a test's hook in place of signal delivery when one is set. */
#include <qarno/bitops.h>
#include <qarno/task_work.h>
#include <asm/abi.h>
#include <asm/irqflags.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include "notify_resume.h"

void (*standin_notify_resume_hook)(ptregs *regs, u32 thread_info_flags) = nullptr;

extern "C" void do_notify_resume(ptregs *regs, void *, u32 thread_info_flags)
{
	arch_local_irq_enable();
	if (standin_notify_resume_hook) {
		standin_notify_resume_hook(regs, thread_info_flags);
		return;
	}
	if (thread_info_flags & _TIF_SIGPENDING)
		do_signal(regs);
	if (thread_info_flags & _TIF_NOTIFY_RESUME) {
		clear_bit(TIF_NOTIFY_RESUME, &current_thread_info()->flags);
		task_work_run();
	}
}

void standin_keep_signals_queued(ptregs *, u32)
{
	clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	clear_bit(TIF_NOTIFY_RESUME, &current_thread_info()->flags);
}
