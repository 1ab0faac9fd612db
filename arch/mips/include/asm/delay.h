/*
 * The calibrated busy-wait: loops iterations of a two-instruction loop (in
 * the hosted build, one Count tick of virtual time each). Any context;
 * 0 returns at once.
 */
#pragma once

#include <asm/sim.h>

__attribute__((always_inline)) inline void __delay(unsigned long loops)
{
#ifdef __mips__
	asm volatile(".set push\n\t.set noreorder\n"
		     "1:\tbnez\t%0, 1b\n\t"
		     " subu\t%0, 1\n\t"
		     ".set pop"
		     : "=r"(loops)
		     : "0"(loops));
#else
	sim_delay(loops);
#endif
}
