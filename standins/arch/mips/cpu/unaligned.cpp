/*
 * Unaligned-access emulation, until it exists: every address error is
 * treated as a task without TIF_FIXADE sees it (a user task gets SIGBUS;
 * the kernel dies, except that a user copy to or from a misaligned user
 * address fails with -EFAULT through its fixup), and the board emulates
 * no instruction, so every one goes on to the generic RDHWR emulation.
 */
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <asm/brcmstb.h>
#include <asm/fault.h>
#include <asm/ptrace.h>
#include <asm/traps.h>

extern "C" void do_ade(ptregs *regs)
{
	if (regs->cp0_badvaddr == regs->cp0_epc || (regs->cp0_epc & 1)) {
		if (!user_mode(regs))
			die("Kernel unaligned instruction access", regs);
	} else if (!user_mode(regs)) {
		/* A program's misaligned pointer must not stop the machine. */
		if (fixup_exception(regs))
			return;
		die("Unhandled kernel unaligned access", regs);
	}
	force_sig(SIGBUS, get_current());
}

int brcm_simulate_opcode(ptregs *, unsigned int) { return -1; }

/* The board's counts of these emulations: nothing emulates yet, so they stay 0. */
int brcm_unaligned_fp_count, brcm_rdhwr_count;
