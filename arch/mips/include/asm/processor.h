#pragma once

#include <qarno/types.h>
#ifndef __mips__
#include <asm/sim.h>
#endif

/* Sleep until an interrupt is pending; with interrupts masked it still wakes. */
__attribute__((always_inline)) inline void cpu_wait()
{
#ifdef __mips__
	asm volatile(".set push\n\t.set mips32r2\n\twait\n\t.set pop" : : : "memory");
#else
	sim_wait();
#endif
}
