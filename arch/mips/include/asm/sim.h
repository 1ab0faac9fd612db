/*
 * The hosted build's machine: what the processor and board accessors call
 * instead of executing instructions, and the processor state they read.
 * Only arch/ and sim/ include this; in the image it declares nothing, so
 * it is included unconditionally.
 */
#pragma once

#ifndef __mips__

#include <qarno/types.h>

struct mips_fpu_struct;
struct thread_info;

extern "C" {
u32 sim_cp0_read(unsigned reg, unsigned sel);
void sim_cp0_write(unsigned reg, unsigned sel, u32 value);
/* The register file behind them; the accessors read plain registers and mask Status here without a call. */
extern u32 sim_cp0_regs[32][8];
/* An interrupt is being taken (sim/intc.cpp): a Status write opens nothing until it has returned. */
extern bool sim_interrupt_taking;
/* cfc1: an FP control register; coprocessor 1 must be usable. */
u32 sim_cp1_read_control(unsigned reg);
/*
 * The DSP extension (sim/dsp.cpp): accumulator ac (1-3), its high half when
 * hi is nonzero; rddsp/wrdsp move the DSPControl fields mask selects.
 * Status.MX must be set, as on the processor.
 */
u32 sim_dsp_read_acc(unsigned ac, unsigned hi);
void sim_dsp_write_acc(unsigned ac, unsigned hi, u32 value);
u32 sim_dsp_rddsp(unsigned mask);
void sim_dsp_wrdsp(u32 value, unsigned mask);
u32 sim_mmio_read(unsigned long addr, unsigned size);
void sim_mmio_write(unsigned long addr, unsigned size, u32 value);
void sim_wait();
/* The processor spins: cpu_relax (about 1 us, ended early by an interrupt taken) and __delay (loops). */
void sim_cpu_relax();
void sim_delay(unsigned long loops);
/* TLB instructions on the software TLB (sim/tlb.cpp). */
void sim_tlbp();
void sim_tlbr();
void sim_tlbwi();
void sim_tlbwr();
/* A cache instruction: counted by operation and address, not performed (sim/cache.cpp). */
void sim_cache_op(unsigned op, unsigned long addr);
/* sync (n of them for the loop) and the instruction hazard barrier: counted. */
void sim_sync();
void sim_sync_loop(unsigned long n);
void sim_instruction_hazard();
/* The TLB slow paths (tlb_do_page_fault_0/1) on the simulated processor (sim/mmu.cpp). */
void sim_tlb_do_page_fault(unsigned long write);
/* set_pte: mirror a kernel-table entry for 0xC0000000 and up as a host mapping (sim/mmu.cpp). */
void sim_kernel_pte_written(const u32 *ptep, u32 pte);
/* A temporary kernel mapping written straight into the TLB: mirror it, or drop the mirror (pfn ~0). */
void sim_kernel_page_mapped(unsigned long vaddr, unsigned long pfn);
__attribute__((noreturn)) void sim_boot_end();
/* BUG(): a breakpoint exception at a BREAK with the bug code, from a frame of the caller (sim/exception.cpp). */
__attribute__((noreturn)) void sim_bug(const char *file, int line);
/* The hosted kernel_entry: the processor's entry steps, then start_kernel. */
__attribute__((noreturn)) void sim_kernel_entry(u32 a0, u32 a1, u32 a2, u32 a3);
/* A single user-memory access (sim/usercopy.cpp): 0, or -EFAULT with *raw 0. */
int sim_user_load(void *raw, const void *uaddr, size_t size);
int sim_user_store(void *uaddr, const void *raw, size_t size);
}

/* The simulated FPU's registers (sim/switch.cpp). */
extern mips_fpu_struct sim_fpu_file;
/* The hosted processor's global-pointer register: set by the hosted switch (sim/switch.cpp). */
extern thread_info *sim_current_ti;

#endif /* !__mips__ */
