/*
 * Signal delivery and notify-resume work on the way back to user mode,
 * until the return path calls do_signal: queued signals stay queued and
 * task works are not run, so the request is consumed with interrupts
 * enabled, as the real routine leaves them.
 */
#include <qarno/bitops.h>
#include <asm/irqflags.h>
#include <asm/thread_info.h>
#include <asm/traps.h>

extern "C" void do_notify_resume(ptregs *, void *, u32)
{
	arch_local_irq_enable();
	clear_bit(TIF_SIGPENDING, &current_thread_info()->flags);
	clear_bit(TIF_NOTIFY_RESUME, &current_thread_info()->flags);
}
