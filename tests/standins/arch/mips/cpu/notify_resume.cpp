/* The return path's signal stand-in, with a test's hook in place of the default when one is set. */
#include <qarno/bitops.h>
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
	clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	clear_bit(TIF_NOTIFY_RESUME, &current_thread_info()->flags);
}
