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
