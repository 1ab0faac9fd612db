/* The software TLB (see tlb.h). */
#include "tlb.h"
#include "sim.h"
#include <asm/mipsregs.h>

namespace sim {

namespace {

// Works as a modulo because the table size is a power of two: an index of 65 masks to entry 1.
constexpr u32 INDEX_MASK = TLB_ENTRIES - 1;
constexpr u32 ENTRYHI_MASK = MIPS_ENTRYHI_VPN2 | MIPS_ENTRYHI_ASID;
constexpr u32 ENTRYLO_MASK = 0x03ffffff; /* 32-bit physical addresses: PFN 25:6, C, D, V, G */
constexpr u32 ENTRYLO_RIXI = MIPS_ENTRYLO_RI | MIPS_ENTRYLO_XI;
constexpr u32 PAGEMASK_MASK = 0x1fffe000; /* 4 KB to 256 MB pages */
constexpr u32 CONFIG3_RXI = 1u << 12;

constinit tlb_entry entries[TLB_ENTRIES];
constinit u32 random_index = TLB_ENTRIES - 1;

u32 reg(unsigned r, unsigned sel = 0) { return sim_cp0_read(r, sel); }

bool has_rixi() { return reg(CP0_CONFIG, 3) & CONFIG3_RXI; }

/* The VPN2 bits an entry compares: above its page size. */
u32 vpn2_mask(u32 pagemask) { return MIPS_ENTRYHI_VPN2 & ~pagemask; }

// hi has the layout of EntryHi, with VPN2 and ASID. The entry's own page mask decides how much of
// VPN2 counts: with pagemask 0x6000 (16 KB pages) bits 14:13 drop out, so one entry answers for a
// 32 KB pair.
bool matches(const tlb_entry &e, u32 hi)
{
	u32 m = vpn2_mask(e.pagemask);
	return (e.entryhi & m) == (hi & m) && (e.global || (e.entryhi & MIPS_ENTRYHI_ASID) == (hi & MIPS_ENTRYHI_ASID));
}

/* Whether two entries would both match some address. */
bool overlap(const tlb_entry &a, const tlb_entry &b)
{
	// Joining the masks compares at the larger of the two page sizes. A 4 KB entry at 0x2000 and a
	// 16 KB entry at 0 both reduce to 0 under 0xffff8000, so they collide.
	u32 m = vpn2_mask(a.pagemask | b.pagemask);
	if ((a.entryhi & m) != (b.entryhi & m))
		return false;
	return a.global || b.global || (a.entryhi & MIPS_ENTRYHI_ASID) == (b.entryhi & MIPS_ENTRYHI_ASID);
}

void write_entry(unsigned idx)
{
	if (idx >= TLB_ENTRIES)
		fatal("TLB write to an entry that does not exist", idx);
	u32 pm = reg(CP0_PAGEMASK) & PAGEMASK_MASK;
	u32 lo0 = reg(CP0_ENTRYLO0), lo1 = reg(CP0_ENTRYLO1);
	// Address bits under the page mask are cleared before storing. G is taken out of both halves
	// and kept once in global; tlb_translate and sim_tlbr put it back from there.
	tlb_entry e = {
		.entryhi = reg(CP0_ENTRYHI) & ~pm & ENTRYHI_MASK,
		.pagemask = pm,
		.lo0 = lo0 & ~MIPS_ENTRYLO_G,
		.lo1 = lo1 & ~MIPS_ENTRYLO_G,
		.global = (lo0 & lo1 & MIPS_ENTRYLO_G) != 0,
	};
	// The slot being replaced is skipped, since rewriting a mapping in place normally overlaps its
	// old value. The check comes before the store and so sees the old table.
	for (unsigned j = 0; j < TLB_ENTRIES; j++)
		if (j != idx && overlap(e, entries[j]))
			fatal("machine check: a TLB write makes two entries match, entryhi", e.entryhi);
	entries[idx] = e;
}

} // namespace

tlb_counts tlb_ops;

/* Every entry starts at an address of its own in KSEG0, which is never translated. */
void tlb_reset()
{
	// The shift by 13 steps one VPN2 per entry (entry 1 gets 0x80002000), so the reset entries
	// never overlap each other in write_entry's check.
	for (unsigned i = 0; i < TLB_ENTRIES; i++)
		entries[i] = { .entryhi = 0x80000000u + (i << 13), .pagemask = 0, .lo0 = 0, .lo1 = 0, .global = false };
	random_index = TLB_ENTRIES - 1;
	tlb_ops = {};
}

const tlb_entry &tlb_get(unsigned idx)
{
	if (idx >= TLB_ENTRIES)
		fatal("tlb_get of an entry that does not exist", idx);
	return entries[idx];
}

void tlb_set(unsigned idx, const tlb_entry &e)
{
	if (idx >= TLB_ENTRIES)
		fatal("tlb_set of an entry that does not exist", idx);
	entries[idx] = e;
}

void tlb_forget_global(u32 addr)
{
	// The lookup value carries ASID 0, which does not matter because matches ignores the ASID of a
	// global entry.
	for (unsigned i = 0; i < TLB_ENTRIES; i++)
		if (entries[i].global && matches(entries[i], addr & MIPS_ENTRYHI_VPN2))
			entries[i] = { .entryhi = 0x80000000u + (i << 13), .pagemask = 0, .lo0 = 0, .lo1 = 0, .global = false };
}

u32 tlb_random() { return random_index; }

void tlb_wired_written() { random_index = TLB_ENTRIES - 1; }

bool tlb_cp0_write(unsigned r, unsigned sel, u32 *slot, u32 value)
{
	// Register and select fold into one case value, which is unique as long as sel stays below 8.
	switch (r * 8 + sel) {
	// P survives a write and just the low six bits are taken: 0x80000005 written over 0 stores 5.
	case CP0_INDEX * 8:
		*slot = (*slot & MIPS_INDEX_P) | (value & INDEX_MASK);
		return true;
	case CP0_RANDOM * 8:
		return true; /* read-only */
	case CP0_ENTRYLO0 * 8:
	case CP0_ENTRYLO1 * 8:
		*slot = value & (ENTRYLO_MASK | (has_rixi() ? ENTRYLO_RIXI : 0));
		return true;
	case CP0_PAGEMASK * 8:
		*slot = value & PAGEMASK_MASK;
		return true;
	case CP0_PAGEMASK * 8 + 1: /* PageGrain: only the inhibit enables, only with RXI */
		*slot = has_rixi() ? value & (PG_RIE | PG_XIE) : 0;
		return true;
	case CP0_WIRED * 8:
		*slot = value & INDEX_MASK;
		tlb_wired_written();
		return true;
	case CP0_ENTRYHI * 8:
		*slot = value & ENTRYHI_MASK;
		return true;
	default:
		return false;
	}
}

// The first matching entry decides. *index and *entrylo are filled on any match, including the
// fault results, while *paddr is filled on a hit alone; a miss leaves them untouched. Each of the
// three pointers may be null.
tlb_result tlb_translate(u32 addr, u8 asid, tlb_access access, u32 *paddr, u32 *entrylo, unsigned *index)
{
	u32 hi = (addr & MIPS_ENTRYHI_VPN2) | asid;
	for (unsigned i = 0; i < TLB_ENTRIES; i++) {
		const tlb_entry &e = entries[i];
		if (!matches(e, hi))
			continue;
		/* The page-select bit is the one just below the compared VPN2 bits. */
		u32 odd_bit = (e.pagemask | 0x1fff) ^ ((e.pagemask | 0x1fff) >> 1);
		// With pagemask 0 the select bit is 0x1fff ^ 0x0fff = 0x1000; with 0x6000 it is 0x7fff ^
		// 0x3fff = 0x4000.
		u32 lo = (addr & odd_bit) ? e.lo1 : e.lo0;
		if (index)
			*index = i;
		if (entrylo)
			*entrylo = lo | (e.global ? MIPS_ENTRYLO_G : 0);
		if (!(lo & MIPS_ENTRYLO_V))
			return TLB_INVALID;
		u32 grain = reg(CP0_PAGEMASK, 1);
		if (access == TLB_FETCH && (lo & MIPS_ENTRYLO_XI) && (grain & PG_XIE))
			return TLB_EXEC_INHIBIT;
		if (access == TLB_LOAD && (lo & MIPS_ENTRYLO_RI) && (grain & PG_RIE))
			return TLB_READ_INHIBIT;
		if (access == TLB_STORE && !(lo & MIPS_ENTRYLO_D))
			return TLB_MODIFIED;
		// The bits below the select bit come from the address, and PFN bits in that range are
		// dropped. RI and XI lie above the PFN, so they are masked off before the shift.
		u32 offset_mask = odd_bit - 1;
		u32 pfn = (lo & ENTRYLO_MASK) >> MIPS_ENTRYLO_PFN_SHIFT;
		if (paddr)
			*paddr = ((pfn << 12) & ~offset_mask) | (addr & offset_mask);
		return TLB_HIT;
	}
	return TLB_MISS;
}

} // namespace sim

using namespace sim;

extern "C" void sim_tlbp()
{
	tlb_ops.tlbp++;
	u32 hi = reg(CP0_ENTRYHI);
	for (unsigned i = 0; i < TLB_ENTRIES; i++) {
		if (matches(entries[i], hi)) {
			cp0_poke(CP0_INDEX, 0, i);
			return;
		}
	}
	cp0_poke(CP0_INDEX, 0, MIPS_INDEX_P);
}

extern "C" void sim_tlbr()
{
	tlb_ops.tlbr++;
	unsigned idx = reg(CP0_INDEX) & INDEX_MASK;
	const tlb_entry &e = entries[idx];
	u32 g = e.global ? MIPS_ENTRYLO_G : 0;
	// This replaces the current ASID in EntryHi with the entry's, so a caller that still needs its
	// own must save and restore it.
	cp0_poke(CP0_ENTRYHI, 0, e.entryhi);
	cp0_poke(CP0_PAGEMASK, 0, e.pagemask);
	cp0_poke(CP0_ENTRYLO0, 0, e.lo0 | g);
	cp0_poke(CP0_ENTRYLO1, 0, e.lo1 | g);
}

extern "C" void sim_tlbwi()
{
	tlb_ops.tlbwi++;
	write_entry(reg(CP0_INDEX) & INDEX_MASK);
}

extern "C" void sim_tlbwr()
{
	tlb_ops.tlbwr++;
	write_entry(random_index);
	u32 wired = reg(CP0_WIRED);
	// The step follows the write, so the entry just used is the old value. With Wired at 8 the
	// sequence runs 63 down to 8 and back to 63, leaving entries 0 to 7 alone.
	random_index = random_index <= wired ? TLB_ENTRIES - 1 : random_index - 1;
}
