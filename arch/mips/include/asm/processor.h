#pragma once

#include <qarno/types.h>
#ifndef __mips__
#include <asm/sim.h>
#endif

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
