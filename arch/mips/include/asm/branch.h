/*
 * Branch evaluation for emulations: where execution continues after an
 * instruction that trapped in a branch delay slot (Cause.BD), so that an
 * emulated instruction resumes as the processor would have.
 */
#pragma once

#include <qarno/compiler.h>
#include <asm/mipsregs.h>
#include <asm/ptrace.h>

__always_inline bool delay_slot(const ptregs *regs) { return regs->cp0_cause & CAUSEF_BD; }

/*
 * An emulation's write to general register n. r0 is no register in the
 * frame (it holds the restart marker): a write to $0 is dropped.
 */
__always_inline void set_reg(ptregs *regs, unsigned n, u32 value)
{
	if (n)
		regs->regs[n] = value;
}

/* The address of the instruction that trapped: EPC names the branch when it was in a delay slot. */
__always_inline unsigned long exception_epc(const ptregs *regs)
{
	return delay_slot(regs) ? regs->cp0_epc + 4 : regs->cp0_epc;
}

/*
 * Evaluates the branch or jump at EPC and sets EPC to where execution
 * continues after it and its delay slot, writing the link register of
 * linking forms: 0, or -EFAULT when EPC is misaligned or unreadable (the
 * current task has then been sent SIGBUS or SIGSEGV).
 */
int __compute_return_epc(ptregs *regs);
/* The same for the instruction word at EPC, already read: 0, or -EFAULT (SIGBUS sent). */
int __compute_return_epc_for_insn(ptregs *regs, u32 insn);

/* Moves EPC past the trapping instruction: 0, or -EFAULT as above. */
__always_inline int compute_return_epc(ptregs *regs)
{
	if (delay_slot(regs))
		return __compute_return_epc(regs);
	regs->cp0_epc += 4;
	return 0;
}

/*
 * Reads the instruction word at addr for the frame: through the user
 * range for a user-mode frame, anywhere for a kernel-mode one. 0, or
 * -EFAULT when the read fails.
 */
int read_frame_insn(const ptregs *regs, unsigned long addr, u32 &insn);
