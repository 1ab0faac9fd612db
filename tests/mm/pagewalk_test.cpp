/* The page-table walker and the entry operations, on a process of the test's own. */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/string.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include "sim/tlb.h"
#include "tests/arch/mm/process_fixture.h"
#include "tests/ktest/console_text.h"

namespace {

/* What the callbacks saw: up to 8 calls of each kind, as [addr, next) pairs. */
struct seen {
	unsigned holes, tables, entries;
	unsigned long hole[8][2];
	unsigned long first_entry, last_entry;
	int stop_at; /* the entry count at which pte_entry answers 7 (0: never) */
};

int on_hole(unsigned long addr, unsigned long next, mm_walk *w)
{
	seen *s = static_cast<seen *>(w->private_);
	if (s->holes < 8) {
		s->hole[s->holes][0] = addr;
		s->hole[s->holes][1] = next;
	}
	s->holes++;
	return 0;
}

int on_table(pgd_t *, unsigned long, unsigned long, mm_walk *w)
{
	static_cast<seen *>(w->private_)->tables++;
	return 0;
}

int on_entry(pte_t *, unsigned long addr, unsigned long next, mm_walk *w)
{
	seen *s = static_cast<seen *>(w->private_);
	if (!s->entries++)
		s->first_entry = addr;
	s->last_entry = addr;
	if (next != addr + PAGE_SIZE)
		return -1;
	return s->entries == (unsigned)s->stop_at ? 7 : 0;
}

mm_walk walker(test_process &p, seen *s, bool entries)
{
	*s = {};
	mm_walk w = {};
	w.pte_hole = on_hole;
	w.pmd_entry = on_table;
	if (entries)
		w.pte_entry = on_entry;
	w.mm = &p.mm;
	w.private_ = s;
	return w;
}

} // namespace

KTEST(mm_pagewalk, holes_come_one_per_slot_clipped_to_the_range)
{
	test_process p(0x45, VM_READ);
	seen s;
	mm_walk w = walker(p, &s, true);
	KT_EXPECT_EQ(walk_page_range(0x00401000, 0x00c02000, &w), 0);
	KT_ASSERT_EQ(s.holes, 3u);
	static const unsigned long want[3][2] = {
		{ 0x00401000, 0x00800000 }, { 0x00800000, 0x00c00000 }, { 0x00c00000, 0x00c02000 } };
	KT_EXPECT_MEMEQ(s.hole, want, sizeof(want));
	KT_EXPECT_EQ(s.entries + s.tables, 0u);

	/* With a hole callback alone nothing is called. */
	w = {};
	w.pte_hole = on_hole;
	w.mm = &p.mm;
	w.private_ = &s;
	s = {};
	KT_EXPECT_EQ(walk_page_range(0x00401000, 0x00c02000, &w), 0);
	KT_EXPECT_EQ(s.holes, 0u);
	/* No address space, or an empty range. */
	w.mm = nullptr;
	KT_EXPECT_EQ(walk_page_range(0x00401000, 0x00c02000, &w), -EINVAL);
	KT_EXPECT_EQ(walk_page_range(0x00402000, 0x00402000, &w), 0);
}

KTEST(mm_pagewalk, entries_of_tables_and_the_first_non_zero_answer)
{
	test_process p(0x45, VM_READ);
	p.pte(0x00800000); /* the second slot has a table */
	seen s;
	mm_walk w = walker(p, &s, true);
	KT_EXPECT_EQ(walk_page_range(0x007fe000, 0x00803000, &w), 0);
	KT_EXPECT_EQ(s.holes, 1u);
	KT_EXPECT_EQ(s.tables, 1u);
	KT_EXPECT_EQ(s.entries, 3u);
	KT_EXPECT_EQ(s.first_entry, 0x00800000ul);
	KT_EXPECT_EQ(s.last_entry, 0x00802000ul);

	w = walker(p, &s, true);
	s.stop_at = 2;
	KT_EXPECT_EQ(walk_page_range(0x00800000, 0x00c00000, &w), 7);
	KT_EXPECT_EQ(s.entries, 2u);

	/* A corrupt slot is reported and emptied, then walked as a hole. */
	pgd_t *slot = p.pgd + pgd_index(0x00c00000);
	*slot = (pgd_t)invalid_pte_table + 4;
	w = walker(p, &s, true);
	size_t mark = log_mark();
	KT_EXPECT_EQ(walk_page_range(0x00c00000, 0x00c01000, &w), 0);
	KT_EXPECT_TRUE(logged_since(mark, "bad pgd"));
	KT_EXPECT_TRUE(pgd_none(*slot));
	KT_EXPECT_EQ(s.holes, 1u);
	KT_EXPECT_EQ(s.entries, 0u);
}

KTEST(mm_pagewalk, raw_frame_mappings_are_skipped)
{
	test_process p(0x45, VM_READ | VM_PFNMAP | VM_IO);
	p.pte(0x00400000);
	p.pte(0x00800000);
	seen s;
	mm_walk w = walker(p, &s, true);
	/* Ending inside the mapping: nothing at all. */
	KT_EXPECT_EQ(walk_page_range(0x00400000, 0x00600000, &w), 0);
	KT_EXPECT_EQ(s.entries + s.holes + s.tables, 0u);
	/* Beyond it: the walk goes on where it ends. */
	KT_EXPECT_EQ(walk_page_range(0x00400000, 0x00802000, &w), 0);
	KT_EXPECT_EQ(s.entries, 2u);
	KT_EXPECT_EQ(s.first_entry, 0x00800000ul);
}

KTEST(mm_pagewalk, entry_operations_flush_only_what_changed)
{
	test_process p(0x45, VM_READ | VM_WRITE);
	pte_t *ptep = p.pte(0x00401000);
	const pte_layout &b = pte_bits();
	unsigned long pfn = test_process::frame();
	*ptep = pfn_pte(pfn, b.present | b.read);

	sim::tlb_counts before = sim::tlb_ops;
	KT_EXPECT_EQ(ptep_clear_flush_young(&p.vmas[0], 0x00401000, ptep), 0);
	KT_EXPECT_EQ(ptep_set_access_flags(&p.vmas[0], 0x00401000, ptep, *ptep, 0), 0);
	KT_EXPECT_EQ(sim::tlb_ops.tlbp, before.tlbp);

	pte_t young = pte_mkyoung(*ptep);
	KT_EXPECT_EQ(young & (b.accessed | b.valid), b.accessed | b.valid);
	KT_EXPECT_EQ(ptep_set_access_flags(&p.vmas[0], 0x00401000, ptep, young, 0), 1);
	KT_EXPECT_EQ(*ptep, young);
	KT_EXPECT_GT(sim::tlb_ops.tlbp, before.tlbp);
	before = sim::tlb_ops;
	KT_EXPECT_EQ(ptep_clear_flush_young(&p.vmas[0], 0x00401000, ptep), 1);
	KT_EXPECT_EQ(*ptep & (b.accessed | b.valid), 0u);
	KT_EXPECT_GT(sim::tlb_ops.tlbp, before.tlbp);

	/* Clearing keeps the global bit when the partner is global; not for a file entry in the partner. */
	pte_t old = *ptep;
	ptep[-1] = pfn_pte(pfn, b.present | b.read | b.global);
	KT_EXPECT_EQ(ptep_clear_flush(&p.vmas[0], 0x00401000, ptep), old);
	KT_EXPECT_EQ(*ptep, b.global);
	*ptep = old;
	ptep[-1] = pgoff_to_pte(8); /* offset bit 3 sits where the global bit does */
	KT_EXPECT_EQ(ptep[-1] & b.global, b.global);
	KT_EXPECT_EQ(ptep_clear_flush(&p.vmas[0], 0x00401000, ptep), old);
	KT_EXPECT_EQ(*ptep, 0u);
	KT_EXPECT_EQ(pte_to_pgoff(ptep[-1]), 8ul);
	/* Writing a global entry makes an empty partner global. */
	ptep[-1] = 0;
	set_pte_at(&p.mm, 0x00401000, ptep, old | b.global);
	KT_EXPECT_EQ(ptep[-1], b.global);
}
