/*
 * The MT extension: stopping and resuming the other virtual processors
 * around a change of state they share (Cause, for one). dvpe returns the
 * MVPControl word as it was; evpe resumes them only if they were running,
 * so the pair nests. Interrupts off, any context. The hosted machine has
 * one virtual processor: there is nothing to stop.
 */
#pragma once

#include <qarno/types.h>

constexpr u32 EVPCONTROL_EVP = 0x1; /* MVPControl.EVP: virtual processors run */

__attribute__((always_inline)) inline u32 dvpe()
{
#ifdef __mips__
	u32 prev;
	asm volatile(".set push\n\t.set mips32r2\n\t.set mt\n\tdvpe %0\n\tehb\n\t.set pop" : "=r"(prev) : : "memory");
	return prev;
#else
	return EVPCONTROL_EVP;
#endif
}

__attribute__((always_inline)) inline void evpe(u32 prev)
{
#ifdef __mips__
	if (prev & EVPCONTROL_EVP)
		asm volatile(".set push\n\t.set mips32r2\n\t.set mt\n\tevpe\n\tehb\n\t.set pop" : : : "memory");
#else
	(void)prev;
#endif
}
