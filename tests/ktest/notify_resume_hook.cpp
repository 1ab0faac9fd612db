/*
 * The return to user mode's work, wrapped (--wrap) in the test programs:
 * a test's hook, when one is set, runs in its place with interrupts
 * enabled, as the real routine would have them; else the real one runs.
 */
#include <qarno/bitops.h>
#include <asm/irqflags.h>
#include <asm/thread_info.h>
#include "notify_resume_hook.h"

void (*notify_resume_hook)(ptregs *regs, u32 thread_info_flags) = nullptr;

extern "C" void __real_do_notify_resume(ptregs *regs, void *unused, u32 thread_info_flags);

extern "C" void __wrap_do_notify_resume(ptregs *regs, void *unused, u32 thread_info_flags)
{
	if (!notify_resume_hook) {
		__real_do_notify_resume(regs, unused, thread_info_flags);
		return;
	}
	arch_local_irq_enable();
	notify_resume_hook(regs, thread_info_flags);
}

void keep_signals_queued(ptregs *, u32)
{
	clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	clear_bit(TIF_NOTIFY_RESUME, &current_thread_info()->flags);
}
