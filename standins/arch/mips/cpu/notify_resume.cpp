/*
 * The return path's work before user mode, until task works run: pending
 * signals are delivered (do_signal); the notify-resume request is consumed
 * without running task works. Interrupts are enabled, as the real routine
 * leaves them.
 */
#include <qarno/bitops.h>
#include <asm/abi.h>
#include <asm/irqflags.h>
#include <asm/thread_info.h>
#include <asm/traps.h>

extern "C" void do_notify_resume(ptregs *regs, void *, u32 thread_info_flags)
{
	arch_local_irq_enable();
	if (thread_info_flags & _TIF_SIGPENDING)
		do_signal(regs);
	clear_bit(TIF_NOTIFY_RESUME, &current_thread_info()->flags);
}
