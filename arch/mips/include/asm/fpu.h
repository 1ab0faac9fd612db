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

#ifndef __mips__
/* The simulated FPU's registers. */
extern mips_fpu_struct sim_fpu_file;
#endif
