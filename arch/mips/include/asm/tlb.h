/*
 * The TLB instructions. Each entry maps an even/odd pair of pages of one
 * ASID (or of every ASID when global): EntryHi holds the pair's virtual
 * address (bits 31:13) and the ASID (7:0), EntryLo0/EntryLo1 the two pages,
 * PageMask the page size (0: 4 KB). Entries below Wired are never chosen by
 * a random write.
 *
 * tlb_probe: Index = the entry matching EntryHi, or bit 31 set on a miss.
 * tlb_read: EntryHi, EntryLo0/1, PageMask = the entry at Index.
 * tlb_write_indexed / tlb_write_random: the registers into the entry at
 * Index / at Random (between Wired and the last entry).
 *
 * Callers disable interrupts around a register sequence so that a refill
 * cannot interleave, and restore EntryHi afterwards. In the image the
 * accessors include the hazard barriers the sequence needs; in the hosted
 * build they act on the software TLB (sim/tlb.cpp).
 */
#pragma once

#include <qarno/compiler.h>
#include <asm/mipsregs.h>

/* A KSEG0 address per index: written into invalidated entries so that no two match. */
__always_inline u32 UNIQUE_ENTRYHI(unsigned idx) { return 0x80000000u + (idx << 13); }

/* Barrier between an EntryHi write and a probe, and after a TLB write. */
__always_inline void mtc0_tlbw_hazard()
{
#ifdef __mips__
	asm volatile("ehb" : : : "memory");
#endif
}

__always_inline void tlb_probe()
{
#ifdef __mips__
	asm volatile(".set push\n\t.set noreorder\n\tehb\n\ttlbp\n\tehb\n\t.set pop" : : : "memory");
#else
	sim_tlbp();
#endif
}

__always_inline void tlb_read()
{
#ifdef __mips__
	asm volatile(".set push\n\t.set noreorder\n\tehb\n\ttlbr\n\tehb\n\t.set pop" : : : "memory");
#else
	sim_tlbr();
#endif
}

__always_inline void tlb_write_indexed()
{
#ifdef __mips__
	asm volatile(".set push\n\t.set noreorder\n\tehb\n\ttlbwi\n\tehb\n\t.set pop" : : : "memory");
#else
	sim_tlbwi();
#endif
}

__always_inline void tlb_write_random()
{
#ifdef __mips__
	asm volatile(".set push\n\t.set noreorder\n\tehb\n\ttlbwr\n\tehb\n\t.set pop" : : : "memory");
#else
	sim_tlbwr();
#endif
}
