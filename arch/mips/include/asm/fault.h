/*
 * The page-fault entry (arch/mips/mm/fault.cpp) and the exception-table
 * fix-up of faulting kernel accesses to user memory.
 */
#pragma once

#include <qarno/types.h>
#include <asm/ptrace.h>

/* The vmalloc and I/O-mapping area; a fault in it is repaired from the kernel directory. */
constexpr unsigned long VMALLOC_START = 0xc0000000ul;
constexpr unsigned long VMALLOC_END = 0xff1ed000ul; /* inclusive in the fault test */

/*
 * Called by the TLB slow paths (write 0 for loads, 1 for stores and
 * modifications) with interrupts as they were at the fault. Resolves the
 * fault, signals the user task (SIGSEGV, SIGBUS), resumes a kernel access
 * at its fix-up, or ends in an oops; returns in every case but the oops.
 */
extern "C" void do_page_fault(ptregs *regs, unsigned long write, unsigned long address);

/*
 * When the faulting instruction (EPC, or EPC + 4 for a fault in a branch
 * delay slot) has an exception-table entry: EPC becomes its fix-up and the
 * result is 1. Otherwise 0.
 */
int fixup_exception(ptregs *regs);
