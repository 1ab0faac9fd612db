#pragma once

#include <qarno/types.h>
#include <asm/sim.h>

/*
 * The FP context: 32 registers of 64 bits and the FCSR, shared by the FPU
 * save and restore code, signal frames, tracing, core dumps and the
 * emulator.
 */
typedef u64 fpureg_t;
struct mips_fpu_struct {
	fpureg_t fpr[32];
	u32 fcr31; /* FCSR */
	u32 pad;
};
static_assert(sizeof(mips_fpu_struct) == 264 && __builtin_offsetof(mips_fpu_struct, fcr31) == 256);

/*
 * The DSP extension's state beyond Hi/Lo: accumulators 1-3 (hi1, lo1, hi2,
 * lo2, hi3, lo3) and DSPControl, as the switch, fork, signal frames and
 * tracing move it.
 */
constexpr int NUM_DSP_REGS = 6;
struct mips_dsp_state {
	u32 dspr[NUM_DSP_REGS];
	u32 dspcontrol;
};
static_assert(sizeof(mips_dsp_state) == 28 && __builtin_offsetof(mips_dsp_state, dspcontrol) == 24);

/* The watch registers as the thread loads them (TIF_LOAD_WATCH). */
struct mips3264_watch_reg_state {
	u32 watchlo[4];
	u16 watchhi[4];
};

/* The record of an ABI's signal-frame builders (with the signal frames). */
struct mips_abi;

/*
 * The architecture's saved context of a task: the callee-saved registers
 * the context switch keeps, the FP and DSP contexts, the watch registers,
 * the fault record and the ABI that builds its signal frames. The switch
 * and the FPU code that fill it are built with them.
 */
struct thread_struct {
	unsigned long reg16, reg17, reg18, reg19, reg20, reg21, reg22, reg23; /* s0-s7 */
	unsigned long reg29, reg30, reg31;                                     /* sp, fp, ra */
	unsigned long cp0_status;
	mips_fpu_struct fpu;
	mips_dsp_state dsp;
	mips3264_watch_reg_state watch;
	unsigned long cp0_badvaddr; /* last user fault */
	unsigned long cp0_baduaddr; /* last kernel fault on a user address, read by the copy fix-ups */
	unsigned long error_code;   /* 1: the last user fault was a write */
	const struct mips_abi *abi;
};
static_assert(__builtin_offsetof(thread_struct, fpu) == 48 && __builtin_offsetof(thread_struct, dsp) == 312);
static_assert(__builtin_offsetof(thread_struct, watch) == 340 && __builtin_offsetof(thread_struct, abi) == 376);
static_assert(sizeof(thread_struct) == 384);

/*
 * A new program's initial stack pointer: lowered by a random amount below
 * 4096 unless the task's personality (ADDR_NO_RANDOMIZE) or
 * randomize_va_space forbids it, then aligned to 8 bytes.
 */
unsigned long arch_align_stack(unsigned long sp);

/*
 * One wait instruction: sleep until an interrupt is pending (with interrupts
 * masked it still wakes). The idle loop's choice of routine is cpu_wait.
 */
__attribute__((always_inline)) inline void wait_instruction()
{
#ifdef __mips__
	asm volatile(".set push\n\t.set mips32r2\n\twait\n\t.set pop" : : : "memory");
#else
	sim_wait();
#endif
}

/*
 * The body of a busy-wait loop: lets the rest of the machine move on. On
 * the processor a compiler barrier; in the hosted build the virtual clock
 * advances and pending interrupts are taken, so a wait for a device or a
 * tick ends.
 */
__attribute__((always_inline)) inline void cpu_relax()
{
#ifdef __mips__
	asm volatile("" : : : "memory");
#else
	sim_cpu_relax();
#endif
}
