/*
 * Stand-ins for processor-layer steps of start-up that later work provides
 * (see the README's list of what the system does not do yet).
 */
#include <asm/bootinfo.h>
#include <asm/pci.h>
#include <asm/reboot.h>

/* Set by the board; nothing calls them before the reboot code exists. */
void (*_machine_restart)(char *command);
void (*_machine_halt)();
void (*pm_power_off)();

/* Kept for the PCI layer, which does not exist yet. */
char *(*pcibios_plat_setup)(char *str);

/*
 * Trap-handler services of later work: misaligned-access emulation, module
 * bus-error tables and the board's opcode emulation.
 */
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/uaccess.h>
#include <asm/ptrace.h>
#include <asm/traps.h>

/* No misaligned-access emulation yet: every address error is treated as a task without TIF_FIXADE sees it. */
extern "C" void do_ade(ptregs *regs)
{
	if (regs->cp0_badvaddr == regs->cp0_epc || (regs->cp0_epc & 1)) {
		if (!user_mode(regs))
			die("Kernel unaligned instruction access", regs);
	} else if (!user_mode(regs)) {
		die("Unhandled kernel unaligned access", regs);
	}
	force_sig(SIGBUS, get_current());
}

/* No module loader yet: no module has a bus-error table. */
const extable_entry *search_module_dbetables(unsigned long) { return nullptr; }

/* No board emulation of opcodes yet: every instruction goes on to the generic RDHWR emulation. */
int brcm_simulate_opcode(ptregs *, unsigned int) { return -1; }

/*
 * Signal delivery and notify-resume work on the way back to user mode,
 * until the signal frames exist: no signal can be queued yet and no task
 * work added, so the request is consumed with interrupts enabled, as the
 * real routine leaves them. A test may take the call over.
 */
#include <qarno/bitops.h>
#include <asm/irqflags.h>
#include <asm/thread_info.h>
#include "standins.h"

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
