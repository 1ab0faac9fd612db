/*
 * The software TLB's instruction semantics, the page-table entry's EntryLo
 * forms, and the TLB maintenance built on them: whole, range, kernel range
 * and page flushes with their thresholds, ASIDs and their rollover, the
 * preload after a fault, wired entries, the start-up set-up with "ntlb="
 * and the diagnostic dump.
 */
#include <qarno/sched.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <asm/cpu-info.h>
#include <asm/mipsregs.h>
#include <asm/mmu_context.h>
#include <asm/pgtable.h>
#include <asm/tlb.h>
#include <asm/tlbflush.h>
#include "sim/sim.h"
#include "sim/tlb.h"
#include "tests/ktest/console_text.h"

namespace {

/* EntryLo of frame pfn, cache attribute 3, with the given D/V/G bits. */
constexpr u32 lo(u32 pfn, u32 bits) { return (pfn << 6) | (3u << 3) | bits; }
constexpr u32 DV = MIPS_ENTRYLO_D | MIPS_ENTRYLO_V;

void fresh_tlb()
{
	sim::tlb_reset();
	write_c0_wired(0);
	write_c0_pagemask(0);
	sim::cp0_poke(CP0_INDEX, 0, 0); /* a write keeps P; the reset clears it */
	write_c0_entryhi(0);
}

void put(unsigned idx, u32 hi, u32 lo0, u32 lo1)
{
	write_c0_index(idx);
	write_c0_entryhi(hi);
	write_c0_entrylo0(lo0);
	write_c0_entrylo1(lo1);
	tlb_write_indexed();
}

bool invalidated(unsigned idx)
{
	const sim::tlb_entry &e = sim::tlb_get(idx);
	return e.entryhi == UNIQUE_ENTRYHI(idx) && e.lo0 == 0 && e.lo1 == 0 && !e.global;
}

int probe(u32 hi)
{
	write_c0_entryhi(hi);
	tlb_probe();
	return (int)read_c0_index();
}

/* A user address space with one page table at 0x00400000. */
constexpr unsigned long UBASE = 0x00400000;
alignas(4096) pgd_t test_pgd[PTRS_PER_PGD];
alignas(4096) pte_t test_pt[PTRS_PER_PTE];
mm_struct test_mm, other_mm;
vm_area_struct test_vma, other_vma;

void setup_mm(unsigned long context, bool active)
{
	for (auto &slot : test_pgd)
		slot = (unsigned long)invalid_pte_table;
	memset(test_pt, 0, sizeof(test_pt));
	test_pgd[pgd_index(UBASE)] = (unsigned long)test_pt;
	test_mm = {};
	test_mm.pgd = test_pgd;
	test_mm.context.asid[0] = context;
	test_mm.cpu_vm_mask = active ? 1 : 0;
	test_vma = { .vm_mm = &test_mm, .vm_start = UBASE, .vm_end = 0x7f000000, .vm_next = nullptr,
		     .vm_flags = VM_READ | VM_WRITE };
	other_mm = {};
	other_mm.pgd = test_pgd;
	other_mm.context.asid[0] = context;
	other_vma = test_vma;
	other_vma.vm_mm = &other_mm;
}

} // namespace

KTEST(arch_tlb, probe_read_and_indexed_write)
{
	fresh_tlb();
	/* EntryHi keeps VPN2 and ASID only; EntryLo0/1 the two pages. */
	put(5, 0x00403f12, lo(0x123, DV), lo(0x124, MIPS_ENTRYLO_V));
	KT_EXPECT_EQ(sim::tlb_get(5).entryhi, 0x00402012u);
	KT_EXPECT_EQ(probe(0x00402012), 5);
	KT_EXPECT_EQ(read_c0_index(), 5u);
	KT_EXPECT_EQ(probe(0x00402013), (int)MIPS_INDEX_P); /* another ASID */
	KT_EXPECT_EQ(probe(0x00404012), (int)MIPS_INDEX_P); /* another pair */

	write_c0_index(5);
	write_c0_entryhi(0);
	tlb_read();
	KT_EXPECT_EQ(read_c0_entryhi(), 0x00402012u);
	KT_EXPECT_EQ(read_c0_entrylo0(), lo(0x123, DV));
	KT_EXPECT_EQ(read_c0_entrylo1(), lo(0x124, MIPS_ENTRYLO_V));
	KT_EXPECT_EQ(read_c0_pagemask(), 0u);

	/* Global only when both halves say so; then any ASID matches, and tlbr shows G in both. */
	put(6, 0x00800044, lo(0x200, DV | MIPS_ENTRYLO_G), lo(0x201, DV | MIPS_ENTRYLO_G));
	put(7, 0x00c00044, lo(0x300, DV | MIPS_ENTRYLO_G), lo(0x301, DV));
	KT_EXPECT_EQ(probe(0x00800099), 6);
	KT_EXPECT_EQ(probe(0x00c00099), (int)MIPS_INDEX_P);
	KT_EXPECT_EQ(probe(0x00c00044), 7);
	write_c0_index(6);
	tlb_read();
	KT_EXPECT_EQ(read_c0_entrylo1(), lo(0x201, DV | MIPS_ENTRYLO_G));
	write_c0_index(7);
	tlb_read();
	KT_EXPECT_EQ(read_c0_entrylo0(), lo(0x300, DV));
}

KTEST(arch_tlb, translation_results)
{
	fresh_tlb();
	put(5, 0x00402012, lo(0x123, DV), lo(0x124, MIPS_ENTRYLO_V));
	put(6, 0x00404012, lo(0x125, 0), lo(0x126, DV));
	u32 pa = 0, entrylo = 0;
	unsigned idx = 99;
	KT_EXPECT_EQ(sim::tlb_translate(0x00402abc, 0x12, sim::TLB_STORE, &pa, &entrylo, &idx), sim::TLB_HIT);
	KT_EXPECT_EQ(pa, 0x00123abcu);
	KT_EXPECT_EQ(idx, 5u);
	KT_EXPECT_EQ(sim::tlb_translate(0x00403abc, 0x12, sim::TLB_LOAD, &pa, &entrylo, &idx), sim::TLB_HIT);
	KT_EXPECT_EQ(pa, 0x00124abcu);
	KT_EXPECT_EQ(entrylo, lo(0x124, MIPS_ENTRYLO_V));
	KT_EXPECT_EQ(sim::tlb_translate(0x00403abc, 0x12, sim::TLB_STORE, &pa, nullptr, nullptr), sim::TLB_MODIFIED);
	KT_EXPECT_EQ(sim::tlb_translate(0x00404000, 0x12, sim::TLB_LOAD, &pa, nullptr, nullptr), sim::TLB_INVALID);
	KT_EXPECT_EQ(sim::tlb_translate(0x00405000, 0x12, sim::TLB_STORE, &pa, nullptr, nullptr), sim::TLB_HIT);
	KT_EXPECT_EQ(sim::tlb_translate(0x00402000, 0x13, sim::TLB_LOAD, &pa, nullptr, nullptr), sim::TLB_MISS);
	KT_EXPECT_EQ(sim::tlb_translate(0x00406000, 0x12, sim::TLB_LOAD, &pa, nullptr, nullptr), sim::TLB_MISS);
}

KTEST(arch_tlb, random_writes_cycle_between_wired_and_the_last_entry)
{
	fresh_tlb();
	KT_EXPECT_EQ(read_c0_random(), 63u);
	write_c0_wired(60);
	KT_EXPECT_EQ(read_c0_wired(), 60u);
	const unsigned expect[] = { 63, 62, 61, 60, 63, 62 };
	for (unsigned k = 0; k < 6; k++) {
		KT_EXPECT_EQ(read_c0_random(), expect[k]);
		write_c0_entryhi(0x01000000 * (k + 1));
		write_c0_entrylo0(lo(k, DV));
		write_c0_entrylo1(0);
		tlb_write_random();
		KT_EXPECT_EQ(sim::tlb_get(expect[k]).entryhi, 0x01000000u * (k + 1));
	}
	/* Writing Wired starts Random again at the last entry. */
	write_c0_wired(10);
	KT_EXPECT_EQ(read_c0_random(), 63u);
	KT_EXPECT_EQ(sim::tlb_ops.tlbwr, 6u);
}

KTEST(arch_tlb, entrylo_of_both_entry_layouts)
{
	u32 saved = cpu_data[0].options;
	cpu_data[0].options &= ~MIPS_CPU_RIXI;
	/* frame 0x123, attribute 3, dirty, valid, global; software bits drop out */
	pte_t pte = (0x123u << 11) | (3u << 8) | _PAGE_DIRTY | _PAGE_VALID | _PAGE_GLOBAL | 0x1f;
	KT_EXPECT_EQ(pte_to_entrylo(pte), lo(0x123, DV | MIPS_ENTRYLO_G));
	KT_EXPECT_EQ(pte_pfn(pte), 0x123ul);
	KT_EXPECT_TRUE(pte_read(_PAGE_PRESENT | _PAGE_READ));
	KT_EXPECT_FALSE(pte_read(0x301));

	cpu_data[0].options |= MIPS_CPU_RIXI;
	pte = (0x123u << 12) | (3u << 9) | PTE_RIXI.dirty | PTE_RIXI.valid | PTE_RIXI.global | 0xf;
	KT_EXPECT_EQ(pte_to_entrylo(pte), lo(0x123, DV | MIPS_ENTRYLO_G));
	/* no-read and no-execute rotate to EntryLo bits 31 and 30 */
	KT_EXPECT_EQ(pte_to_entrylo(pte | PTE_RIXI.no_read), lo(0x123, DV | MIPS_ENTRYLO_G) | MIPS_ENTRYLO_RI);
	KT_EXPECT_EQ(pte_to_entrylo(pte | PTE_RIXI.no_exec), lo(0x123, DV | MIPS_ENTRYLO_G) | MIPS_ENTRYLO_XI);
	KT_EXPECT_EQ(pte_pfn(pte), 0x123ul);
	KT_EXPECT_TRUE(pte_read(PTE_RIXI.present));
	KT_EXPECT_FALSE(pte_read(PTE_RIXI.present | PTE_RIXI.no_read));
	cpu_data[0].options = saved;
}

KTEST(arch_tlb, flush_all_keeps_wired_entries_and_entryhi)
{
	fresh_tlb();
	for (unsigned i = 0; i < 6; i++)
		put(i, 0x00400000 + (i << 13), lo(i, DV), lo(i, DV));
	write_c0_wired(2);
	write_c0_entryhi(0x33);
	sim::tlb_ops = {};
	local_flush_tlb_all();
	KT_EXPECT_EQ(sim::tlb_get(0).entryhi, 0x00400000u);
	KT_EXPECT_EQ(sim::tlb_get(1).entryhi, 0x00402000u);
	for (unsigned i = 2; i < 64; i++)
		KT_EXPECT_TRUE(invalidated(i));
	KT_EXPECT_EQ(sim::tlb_ops.tlbwi, 62u);
	KT_EXPECT_EQ(read_c0_entryhi(), 0x33u);
}

KTEST(arch_tlb, user_range_flushes_pairs_up_to_half_the_tlb)
{
	fresh_tlb();
	unsigned long cache = asid_cache(0);
	setup_mm(0x205, false);
	/* Entries of ASID 5 at pairs 0, 31 and 32 of the range; pair 0 also under ASID 6. */
	put(10, UBASE | 5, lo(1, DV), 0);
	put(11, (UBASE + 31 * 0x2000) | 5, lo(2, DV), 0);
	put(12, (UBASE + 32 * 0x2000) | 5, lo(3, DV), 0);
	put(13, UBASE | 6, lo(4, DV), 0);
	write_c0_entryhi(0x07);

	/* Exactly 32 pairs (half of 64): probed pair by pair. */
	sim::tlb_ops = {};
	local_flush_tlb_range(&test_vma, UBASE, UBASE + 32 * 0x2000);
	KT_EXPECT_EQ(sim::tlb_ops.tlbp, 32u);
	KT_EXPECT_TRUE(invalidated(10));
	KT_EXPECT_TRUE(invalidated(11));
	KT_EXPECT_FALSE(invalidated(12));
	KT_EXPECT_FALSE(invalidated(13));
	KT_EXPECT_EQ(test_mm.context.asid[0], 0x205ul);
	KT_EXPECT_EQ(read_c0_entryhi(), 0x07u);

	/* One pair more: the context is dropped instead (not running: context 0). */
	sim::tlb_ops = {};
	local_flush_tlb_range(&test_vma, UBASE, UBASE + 33 * 0x2000);
	KT_EXPECT_EQ(sim::tlb_ops.tlbp, 0u);
	KT_EXPECT_EQ(test_mm.context.asid[0], 0ul);
	KT_EXPECT_FALSE(invalidated(12));

	/* Running: a new ASID at once, in EntryHi too. */
	test_mm.context.asid[0] = 0x205;
	test_mm.cpu_vm_mask = 1;
	asid_cache(0) = 0x210;
	local_flush_tlb_range(&test_vma, UBASE, UBASE + 33 * 0x2000);
	KT_EXPECT_EQ(test_mm.context.asid[0], 0x211ul);
	KT_EXPECT_EQ(read_c0_entryhi(), 0x11u);

	/* Start and end in one pair: one probe; an unaligned span covering parts of two pairs: two. */
	struct { unsigned long start, end; unsigned probes; } spans[] = {
		{ UBASE + 0x10, UBASE + 0x1ff0, 1 },
		{ UBASE + 0x1000, UBASE + 0x2001, 2 },
	};
	for (auto &s : spans) {
		sim::tlb_ops = {};
		local_flush_tlb_range(&test_vma, s.start, s.end);
		KT_EXPECT_EQ(sim::tlb_ops.tlbp, s.probes);
	}

	/* No ASID yet: nothing. */
	test_mm.context.asid[0] = 0;
	sim::tlb_ops = {};
	local_flush_tlb_range(&test_vma, UBASE, UBASE + 0x2000);
	local_flush_tlb_page(&test_vma, UBASE);
	local_flush_tlb_mm(&test_mm);
	KT_EXPECT_EQ(sim::tlb_ops.tlbp + sim::tlb_ops.tlbwi, 0u);
	KT_EXPECT_EQ(asid_cache(0), 0x211ul);
	asid_cache(0) = cache;
}

KTEST(arch_tlb, kernel_range_flushes_pairs_up_to_half_the_tlb)
{
	fresh_tlb();
	write_c0_entryhi(0x33);
	put(3, 0xc0000000, lo(1, DV | MIPS_ENTRYLO_G), lo(2, DV | MIPS_ENTRYLO_G));
	put(4, 0xc0040000, lo(3, DV | MIPS_ENTRYLO_G), lo(4, DV | MIPS_ENTRYLO_G));
	write_c0_entryhi(0x33);

	/* 64 pages = 32 pairs: probed (under ASID 0, matching the global entries). */
	sim::tlb_ops = {};
	local_flush_tlb_kernel_range(0xc0000000, 0xc0040000);
	KT_EXPECT_EQ(sim::tlb_ops.tlbp, 32u);
	KT_EXPECT_TRUE(invalidated(3));
	KT_EXPECT_FALSE(invalidated(4));
	KT_EXPECT_EQ(read_c0_entryhi(), 0x33u);

	/* 65 pages = 33 pairs: every entry. */
	sim::tlb_ops = {};
	local_flush_tlb_kernel_range(0xc0000000, 0xc0041000);
	KT_EXPECT_EQ(sim::tlb_ops.tlbp, 0u);
	KT_EXPECT_EQ(sim::tlb_ops.tlbwi, 64u);
	KT_EXPECT_TRUE(invalidated(4));

	/* Two pages straddling a pair boundary count as one pair but probe both. */
	sim::tlb_ops = {};
	local_flush_tlb_kernel_range(0xc0001000, 0xc0003000);
	KT_EXPECT_EQ(sim::tlb_ops.tlbp, 2u);

	put(5, 0xc0010000, lo(5, DV | MIPS_ENTRYLO_G), lo(6, DV | MIPS_ENTRYLO_G));
	local_flush_tlb_one(0xc0011abc);
	KT_EXPECT_TRUE(invalidated(5));
}

KTEST(arch_tlb, page_flush_hits_only_its_pair_and_asid)
{
	fresh_tlb();
	setup_mm(0x105, true);
	write_c0_entryhi(0x05);
	put(20, 0x00402005, lo(1, DV), lo(2, DV));
	put(21, 0x00404005, lo(3, DV), lo(4, DV));
	put(22, 0x00402006, lo(5, DV), lo(6, DV));
	write_c0_entryhi(0x05);
	local_flush_tlb_page(&test_vma, 0x00403fff);
	KT_EXPECT_TRUE(invalidated(20));
	KT_EXPECT_FALSE(invalidated(21));
	KT_EXPECT_FALSE(invalidated(22));
	KT_EXPECT_EQ(read_c0_entryhi(), 0x05u);
	/* A miss writes nothing. */
	sim::tlb_ops = {};
	local_flush_tlb_page(&test_vma, 0x00800000);
	KT_EXPECT_EQ(sim::tlb_ops.tlbp, 1u);
	KT_EXPECT_EQ(sim::tlb_ops.tlbwi, 0u);
}

KTEST(arch_tlb, asid_rollover_flushes_once_per_cycle)
{
	fresh_tlb();
	unsigned long cache = asid_cache(0);
	setup_mm(0, false);
	put(30, 0x00402005, lo(1, DV), 0);

	asid_cache(0) = 0x1fe;
	sim::tlb_ops = {};
	get_new_mmu_context(&test_mm, 0);
	KT_EXPECT_EQ(test_mm.context.asid[0], 0x1fful);
	KT_EXPECT_EQ(sim::tlb_ops.tlbwi, 0u);
	KT_EXPECT_FALSE(invalidated(30));

	/* The 256th ASID of the cycle: ASID 0 of the next version, after a whole flush. */
	get_new_mmu_context(&other_mm, 0);
	KT_EXPECT_EQ(other_mm.context.asid[0], 0x200ul);
	KT_EXPECT_EQ(asid_cache(0), 0x200ul);
	KT_EXPECT_EQ(sim::tlb_ops.tlbwi, 64u);
	KT_EXPECT_TRUE(invalidated(30));

	/* The version counter wraps too: back to the first version. */
	asid_cache(0) = 0xffffffff;
	get_new_mmu_context(&test_mm, 0);
	KT_EXPECT_EQ(test_mm.context.asid[0], 0x100ul);

	/* A switch gives a stale or absent context a new ASID and moves the active bit. */
	asid_cache(0) = 0x200;
	test_mm.context.asid[0] = 0x1ff;
	test_mm.cpu_vm_mask = 0;
	other_mm.cpu_vm_mask = 1;
	unsigned long pgd = pgd_current[0];
	switch_mm(&other_mm, &test_mm, nullptr);
	KT_EXPECT_EQ(test_mm.context.asid[0], 0x201ul);
	KT_EXPECT_EQ(read_c0_entryhi(), 0x01u);
	KT_EXPECT_EQ(pgd_current[0], (unsigned long)test_pgd);
	KT_EXPECT_EQ(test_mm.cpu_vm_mask, 1ul);
	KT_EXPECT_EQ(other_mm.cpu_vm_mask, 0ul);
	/* Back to a context of the current version: it keeps its ASID. */
	switch_mm(&test_mm, &other_mm, nullptr);
	KT_EXPECT_EQ(other_mm.context.asid[0], 0x200ul);
	KT_EXPECT_EQ(read_c0_entryhi(), 0x00u);
	KT_EXPECT_EQ(asid_cache(0), 0x201ul);
	switch_mm(&other_mm, &test_mm, nullptr);
	KT_EXPECT_EQ(test_mm.context.asid[0], 0x201ul);

	/* Flushing an address space: a new ASID while it runs, context 0 otherwise. */
	local_flush_tlb_mm(&test_mm);
	KT_EXPECT_EQ(test_mm.context.asid[0], 0x202ul);
	KT_EXPECT_EQ(read_c0_entryhi(), 0x02u);
	local_flush_tlb_mm(&other_mm);
	KT_EXPECT_EQ(other_mm.context.asid[0], 0ul);

	pgd_current[0] = pgd;
	asid_cache(0) = cache;
}

KTEST(arch_tlb, preload_after_a_fault)
{
	fresh_tlb();
	setup_mm(0x105, true);
	mm_struct *saved_active = get_current()->active_mm;
	get_current()->active_mm = &test_mm;
	write_c0_entryhi(0x05);
	pte_t even = pfn_pte(0x345, protection_map[VM_READ | VM_WRITE] | _PAGE_VALID | _PAGE_DIRTY);
	pte_t odd = pfn_pte(0x346, protection_map[VM_READ] | _PAGE_VALID);
	test_pt[pte_index(0x00402000)] = even;
	test_pt[pte_index(0x00403000)] = odd;

	/* No entry yet: a random write, both halves from the page table. */
	sim::tlb_ops = {};
	__update_tlb(&test_vma, 0x00403abc, 0);
	KT_EXPECT_EQ(sim::tlb_ops.tlbwr, 1u);
	const sim::tlb_entry &e = sim::tlb_get(63);
	KT_EXPECT_EQ(e.entryhi, 0x00402005u);
	KT_EXPECT_EQ(e.lo0, even >> 5);
	KT_EXPECT_EQ(e.lo1, odd >> 5);
	KT_EXPECT_EQ(read_c0_entryhi(), 0x05u);

	/* An entry for the pair exists: rewritten in place. */
	test_pt[pte_index(0x00403000)] = odd | _PAGE_DIRTY;
	sim::tlb_ops = {};
	__update_tlb(&test_vma, 0x00402000, 0);
	KT_EXPECT_EQ(sim::tlb_ops.tlbwi, 1u);
	KT_EXPECT_EQ(sim::tlb_ops.tlbwr, 0u);
	KT_EXPECT_EQ(sim::tlb_get(63).lo1, (odd | _PAGE_DIRTY) >> 5);

	/* Another address space (a debugger's access): nothing. */
	sim::tlb_ops = {};
	__update_tlb(&other_vma, 0x00402000, 0);
	KT_EXPECT_EQ(sim::tlb_ops.tlbp + sim::tlb_ops.tlbwi + sim::tlb_ops.tlbwr, 0u);
	get_current()->active_mm = saved_active;
}

KTEST(arch_tlb, wired_entries)
{
	fresh_tlb();
	write_c0_entryhi(0x09);
	/* A random entry of the same pages would match twice: it goes first. */
	put(40, 0xc0100000, lo(7, DV | MIPS_ENTRYLO_G), lo(8, DV | MIPS_ENTRYLO_G));
	write_c0_entryhi(0x09);
	add_wired_entry(lo(0x1f0, DV | MIPS_ENTRYLO_G), lo(0x1f1, DV | MIPS_ENTRYLO_G), 0xc0100000, PM_4K);
	KT_EXPECT_EQ(read_c0_wired(), 1u);
	KT_EXPECT_EQ(sim::tlb_get(0).entryhi, 0xc0100000u);
	KT_EXPECT_EQ(sim::tlb_get(0).lo0, lo(0x1f0, DV));
	KT_EXPECT_TRUE(sim::tlb_get(0).global);
	KT_EXPECT_TRUE(invalidated(40));
	KT_EXPECT_EQ(read_c0_entryhi(), 0x09u);

	add_wired_entry(lo(0x1f2, DV | MIPS_ENTRYLO_G), lo(0x1f3, DV | MIPS_ENTRYLO_G), 0xc0200000, PM_4K);
	KT_EXPECT_EQ(read_c0_wired(), 2u);
	KT_EXPECT_EQ(sim::tlb_get(1).entryhi, 0xc0200000u);
	/* Wired entries survive the whole flush and are never chosen by a random write. */
	local_flush_tlb_all();
	KT_EXPECT_EQ(sim::tlb_get(0).entryhi, 0xc0100000u);
	KT_EXPECT_EQ(sim::tlb_get(1).entryhi, 0xc0200000u);
	KT_EXPECT_EQ(read_c0_random(), 63u);
}

KTEST(arch_tlb, ntlb_option)
{
	struct { const char *arg; int value; u32 wired; const char *text; } cases[] = {
		{ "1", 1, 0, "Ignoring invalid argument ntlb=1\n" },
		{ "65", 65, 0, "Ignoring invalid argument ntlb=65\n" },
		{ "-3", -3, 0, "Ignoring invalid argument ntlb=-3\n" },
		{ "2", 2, 62, "Restricting TLB to 2 entries\n" },
		{ "8", 8, 56, "Restricting TLB to 8 entries\n" },
		{ "64", 64, 0, "Restricting TLB to 64 entries\n" },
	};
	int saved = ntlb;
	for (auto &c : cases) {
		fresh_tlb();
		char arg[8];
		strlcpy(arg, c.arg, sizeof(arg));
		KT_EXPECT_EQ(set_ntlb(arg), 1);
		KT_EXPECT_EQ(ntlb, c.value);
		put(3, 0x00402000, lo(1, DV), 0);
		write_c0_wired(5);
		write_c0_pagemask(0x6000);
		size_t mark = log_mark();
		tlb_init();
		KT_EXPECT_EQ(read_c0_wired(), c.wired);
		KT_EXPECT_EQ(read_c0_pagemask(), 0u);
		if (c.wired)
			KT_EXPECT_EQ(read_c0_index() & 0x3f, c.wired - 1);
		KT_EXPECT_NOT_NULL(strstr(console_since(mark), c.text));
		/* Entries below the old Wired were invalidated too: Wired is 0 when the flush runs. */
		KT_EXPECT_TRUE(invalidated(3));
	}
	ntlb = 0;
	fresh_tlb();
	size_t mark = log_mark();
	tlb_init();
	KT_EXPECT_NULL(strstr(console_since(mark), "ntlb"));
	KT_EXPECT_NULL(strstr(console_since(mark), "Restricting"));
	ntlb = saved;
}

KTEST(arch_tlb, dump_shows_current_asid_and_skips_invalidated_entries_at_every_index)
{
	fresh_tlb();
	put(3, 0x00402000, lo(0x123, DV), lo(0x124, MIPS_ENTRYLO_V));
	put(4, 0x00404013, lo(0x125, DV), lo(0x126, DV)); /* another ASID */
	put(9, 0xc0000000, lo(0x1ff, DV | MIPS_ENTRYLO_G), lo(0, MIPS_ENTRYLO_G));
	write_c0_index(7);
	write_c0_pagemask(0x6000);
	put(7, 0x00808000, (0x400u << 6) | (2u << 3) | MIPS_ENTRYLO_V, 0);
	write_c0_pagemask(0);
	write_c0_entryhi(0x00000000);
	write_c0_index(12);
	size_t mark = log_mark();
	dump_tlb_all();
	KT_EXPECT_STREQ(console_since(mark),
			"Index:  3 pgmask=4kb va=00402000 asid=00\n"
			"\t[pa=00123000 c=3 d=1 v=1 g=0] [pa=00124000 c=3 d=0 v=1 g=0]\n"
			"Index:  7 pgmask=16kb va=00808000 asid=00\n"
			"\t[pa=00400000 c=2 d=0 v=1 g=0] [pa=00000000 c=0 d=0 v=0 g=0]\n"
			"Index:  9 pgmask=4kb va=c0000000 asid=00\n"
			"\t[pa=001ff000 c=3 d=1 v=1 g=1] [pa=00000000 c=3 d=0 v=0 g=1]\n"
			"\n");
	KT_EXPECT_EQ(read_c0_entryhi(), 0u);
	KT_EXPECT_EQ(read_c0_index(), 12u);
	KT_EXPECT_EQ(read_c0_pagemask(), 0u);
}
