/*
 * The software TLB of the simulated 34K-class core: 64 entries (Config1),
 * each mapping an even/odd page pair of one ASID, or of all ASIDs when its
 * global bit is set (the AND of the two EntryLo G bits at write time).
 *
 * Instruction semantics (sim_tlbp/tlbr/tlbwi/tlbwr, asm/tlb.h):
 * - tlbp: Index = the entry whose VPN2 (under its page mask) and ASID (or
 *   global bit) match EntryHi; on a miss Index = 0x80000000 (P set).
 * - tlbr: EntryHi, EntryLo0/1, PageMask = the entry at Index (EntryLo G is
 *   the entry's global bit in both).
 * - tlbwi / tlbwr: the registers into the entry at Index / at Random.
 * - Random counts down from 63 to Wired and wraps to 63. It moves one step
 *   after every tlbwr (the hardware's moves every cycle; a step per random
 *   write keeps runs deterministic and, like the hardware's, never puts two
 *   consecutive random writes in one entry). A write to Wired resets it to 63.
 * - A write that leaves two entries matching one address is the
 *   processor's machine-check condition: the simulation stops with a report.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

constexpr unsigned TLB_ENTRIES = 64;

struct tlb_entry {
	u32 entryhi;  /* VPN2 (31:13) | ASID (7:0) */
	u32 pagemask; /* mask bits 28:13 */
	u32 lo0, lo1; /* EntryLo without G */
	bool global;
};

void tlb_reset();
/* Test hooks: look at or set an entry directly (no duplicate check). */
const tlb_entry &tlb_get(unsigned idx);
void tlb_set(unsigned idx, const tlb_entry &e);
/*
 * The layer's own use (sim/mmu.cpp): drops the global entries that map
 * the page at addr, so an access after the kernel cleared its entry misses
 * at once instead of using the entry until the kernel's flush.
 */
void tlb_forget_global(u32 addr);
/* Random's current value. */
u32 tlb_random();
/*
 * A CP0 write to a TLB register (Index, Random, EntryLo0/1, PageMask,
 * PageGrain, Wired, EntryHi): stores the writable bits into *slot (Wired
 * also resets Random) and returns true; false for other registers.
 */
bool tlb_cp0_write(unsigned reg, unsigned sel, u32 *slot, u32 value);
void tlb_wired_written();

/* Instruction counts since the last reset, for tests. */
struct tlb_counts {
	unsigned tlbp, tlbr, tlbwi, tlbwr;
};
extern tlb_counts tlb_ops;

/*
 * Translation for the MMU model (sim/mmu.cpp): look addr up under ASID
 * asid. TLB_HIT fills *paddr and *entrylo (the half that maps addr);
 * the other results name the exception the access raises.
 */
enum tlb_access { TLB_LOAD, TLB_STORE, TLB_FETCH };
enum tlb_result {
	TLB_HIT,
	TLB_MISS,      /* no entry: refill (TLBL/TLBS through the refill vector) */
	TLB_INVALID,   /* entry with V clear: TLBL/TLBS through the general vector */
	TLB_MODIFIED,  /* store to an entry with D clear: Mod */
	TLB_READ_INHIBIT, /* RI set with PageGrain.RIE: TLBL */
	TLB_EXEC_INHIBIT, /* XI set with PageGrain.XIE: TLBL */
};
tlb_result tlb_translate(u32 addr, u8 asid, tlb_access access, u32 *paddr, u32 *entrylo, unsigned *index);

} // namespace sim
