/*
 * Moves between the FPU and an FP context record (Status.FR = 0: the 16
 * even registers with 64-bit moves, each slot holding register n in its
 * low word and n + 1 in its high word, and the FCSR). The caller has
 * coprocessor 1 usable and owns the FPU. In the hosted build the FPU is a
 * register file of the simulated processor (sim/switch.cpp).
 */
#pragma once

#include <asm/processor.h>

void fpu_save_regs(mips_fpu_struct *ctx);
void fpu_restore_regs(const mips_fpu_struct *ctx);
/* FCSR = 0 and every FP register all ones (0xffffffff in each 32-bit half). */
void fpu_init_regs();

/*
 * The same moves between the FPU and the FP part of a user signal
 * context: the 64-bit register slots at offset 272 (even register n at
 * 272 + 8n) and the FCSR at 532. 0, or -EFAULT when the user memory
 * faults; a fault while restoring leaves the FPU as it was.
 */
struct sigcontext;
int _save_fp_context(sigcontext *sc);
int _restore_fp_context(sigcontext *sc);
