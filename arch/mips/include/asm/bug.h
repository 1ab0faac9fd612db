/*
 * BUG(): the fatal-inconsistency trap. It is a BREAK with the bug code,
 * which do_bp reports through die as "Kernel bug detected"; in the hosted
 * build the simulation raises the same breakpoint exception (sim_bug).
 * Never returns.
 */
#pragma once

#include <qarno/compiler.h>

constexpr unsigned BRK_BUG = 12;

#ifdef __mips__
__always_inline __noreturn void arch_bug()
{
	asm volatile("break %0" : : "i"(BRK_BUG));
	__builtin_unreachable();
}
#define BUG() arch_bug()
#else
#include <asm/sim.h>
#define BUG() sim_bug(__FILE__, __LINE__)
#endif
