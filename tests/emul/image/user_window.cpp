/*
 * The board's user windows for tests/ktest/user_window.h: wired TLB
 * entries, global (whatever the ASID), one per even/odd page pair; a
 * page of a pair outside the window is invalid. Mapping first empties the
 * rest of the TLB, so no entry of a page table can match a window's pages
 * twice.
 */
#include <qarno/bootmem.h>
#include <qarno/irqflags.h>
#include <asm/mipsregs.h>
#include <asm/page.h>
#include <asm/tlb.h>
#include <asm/tlbflush.h>
#include "tests/ktest/user_window.h"

namespace {

constexpr unsigned long PAIR = 2 * PAGE_SIZE;

constinit unsigned entries; /* wired by the window, from first_wired */
constinit unsigned first_wired;

u32 entrylo(unsigned long page, unsigned long base, size_t len, const u8 *backing)
{
	if (page < base || page >= base + len)
		return MIPS_ENTRYLO_G;
	u32 pfn = virt_to_pfn(backing + (page - base));
	return pfn << MIPS_ENTRYLO_PFN_SHIFT | 3 << MIPS_ENTRYLO_C_SHIFT | MIPS_ENTRYLO_D | MIPS_ENTRYLO_V |
	       MIPS_ENTRYLO_G;
}

} // namespace

int ktest_map_user(unsigned long base, void *backing, size_t len)
{
	unsigned long mask = PAGE_SIZE - 1;
	if (entries || !len || len > 32768 || (base & mask) || ((unsigned long)backing & mask) || (len & mask) ||
	    base + len > 0x80000000ul || base + len < base)
		return -1;
	guard<irqsave> g;
	local_flush_tlb_all();
	u32 entryhi = read_c0_entryhi();
	first_wired = read_c0_wired();
	for (unsigned long pair = base & ~(PAIR - 1); pair < base + len; pair += PAIR, entries++) {
		write_c0_index(first_wired + entries);
		write_c0_entryhi(pair);
		write_c0_entrylo0(entrylo(pair, base, len, static_cast<const u8 *>(backing)));
		write_c0_entrylo1(entrylo(pair + PAGE_SIZE, base, len, static_cast<const u8 *>(backing)));
		write_c0_pagemask(PM_4K);
		mtc0_tlbw_hazard();
		tlb_write_indexed();
	}
	write_c0_wired(first_wired + entries);
	write_c0_entryhi(entryhi);
	return 0;
}

void ktest_unmap_user()
{
	if (!entries)
		return;
	guard<irqsave> g;
	u32 entryhi = read_c0_entryhi();
	write_c0_entrylo0(0);
	write_c0_entrylo1(0);
	for (unsigned i = first_wired; i < first_wired + entries; i++) {
		write_c0_index(i);
		write_c0_entryhi(UNIQUE_ENTRYHI(i));
		mtc0_tlbw_hazard();
		tlb_write_indexed();
	}
	write_c0_wired(first_wired);
	write_c0_entryhi(entryhi);
	entries = 0;
}
