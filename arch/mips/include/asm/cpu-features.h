/*
 * Processor capability tests, one accessor per option bit of the processor
 * record. Callable in any context.
 */
#pragma once

#include <qarno/compiler.h>
#include <asm/cpu-info.h>

/*
 * Load-linked/store-conditional usable: atomics take the LL/SC form. Until
 * cpu_probe has run the bit is clear and atomics mask interrupts, which is
 * correct on this uniprocessor either way.
 */
__always_inline bool cpu_has_llsc() { return cpu_data[0].options & MIPS_CPU_LLSC; }
__always_inline bool cpu_has_counter() { return cpu_data[0].options & MIPS_CPU_COUNTER; }
__always_inline bool cpu_has_mipsmt() { return cpu_data[0].ases & MIPS_ASE_MIPSMT; }
__always_inline bool cpu_has_fpu() { return cpu_data[0].options & MIPS_CPU_FPU; }
__always_inline bool cpu_has_dsp() { return cpu_data[0].ases & MIPS_ASE_DSP; }
__always_inline bool cpu_has_userlocal() { return cpu_data[0].options & MIPS_CPU_ULRI; }
