/*
 * The hosted build's machine: what the processor and board accessors call
 * instead of executing instructions. Only arch/ and sim/ include this.
 */
#pragma once

#include <qarno/types.h>

extern "C" {
u32 sim_cp0_read(unsigned reg, unsigned sel);
void sim_cp0_write(unsigned reg, unsigned sel, u32 value);
/* cfc1: an FP control register; coprocessor 1 must be usable. */
u32 sim_cp1_read_control(unsigned reg);
u32 sim_mmio_read(unsigned long addr, unsigned size);
void sim_mmio_write(unsigned long addr, unsigned size, u32 value);
void sim_wait();
__attribute__((noreturn)) void sim_boot_end();
/* The hosted kernel_entry: the processor's entry steps, then start_kernel. */
__attribute__((noreturn)) void sim_kernel_entry(u32 a0, u32 a1, u32 a2, u32 a3);
}
