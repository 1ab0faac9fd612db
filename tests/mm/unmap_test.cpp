/*
 * Removing entries and page tables: a zap releases what it unmapped and
 * flushes the TLB once, only when something went; page tables go only
 * when no mapping still needs their slot; truncation removes a file's
 * pages from shared and private mappings but keeps private copies unless
 * asked; a dirty shared entry dirties its page.
 */
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mmu_gather.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>
#include <asm/mmu_context.h>
#include "address_space_fixture.h"
#include "tests/ktest/console_text.h"

using namespace ast;

namespace {

constexpr unsigned long RW = VM_READ | VM_WRITE | VM_MAYWRITE;
constexpr unsigned long SLOT = 0x00400000;

/* munmap's steps for one mapping: out of the list, entries zapped, tables freed between its neighbours. */
void unmap_one(mm_struct *mm, vm_area_struct *vma)
{
	vm_area_struct *prev = vma->vm_prev, *next = vma->vm_next;
	__vma_unlink(mm, vma);
	vma->vm_next = nullptr;
	mmu_gather tlb;
	tlb_gather_mmu(&tlb, mm, false);
	unmap_vmas(&tlb, vma, vma->vm_start, vma->vm_end);
	free_pgtables(&tlb, vma, prev ? prev->vm_end : 0, next ? next->vm_start : 0);
	tlb_finish_mmu(&tlb, vma->vm_start, vma->vm_end);
	remove_vma(vma);
}

} // namespace

KTEST(unmap, page_tables_go_with_the_last_mapping_of_their_slot)
{
	mm_struct *mm = mm_alloc();
	KT_ASSERT_NOT_NULL(mm);
	unsigned long pagetables = global_page_state(NR_PAGETABLE);
	/* Two mappings in the first slot, one in the third, one more than a slot above. */
	vm_area_struct *a = add_vma(mm, SLOT, SLOT + 0x1000, RW);
	vm_area_struct *b = add_vma(mm, SLOT + 0x2000, SLOT + 0x3000, RW);
	vm_area_struct *c = add_vma(mm, 3 * SLOT + 0x5000, 3 * SLOT + 0x6000, RW);
	vm_area_struct *d = add_vma(mm, 5 * SLOT, 5 * SLOT + 0x1000, RW);
	KT_ASSERT_TRUE(a && b && c && d);
	page *pa = map_anon(mm, a, SLOT, 1);
	KT_ASSERT_TRUE(pa && map_anon(mm, b, SLOT + 0x2000, 2) && map_anon(mm, c, 3 * SLOT + 0x5000, 3) &&
		       map_anon(mm, d, 5 * SLOT, 4));
	lru_add_drain();
	KT_EXPECT_EQ(mm->nr_ptes, 3ul);
	KT_EXPECT_EQ(global_page_state(NR_PAGETABLE), pagetables + 3);

	/* A mapping beside another of its slot: its page goes, the table stays. */
	get_page(pa);
	unmap_one(mm, a);
	KT_EXPECT_EQ(pa->_count, 1);
	KT_EXPECT_EQ(pa->_mapcount, -1);
	put_page(pa);
	KT_EXPECT_EQ(mm->nr_ptes, 3ul);
	KT_EXPECT_FALSE(pgd_none(mm->pgd[1]));
	KT_EXPECT_EQ(pte_at(mm, SLOT), 0u);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_ANONPAGES), 3ul);

	/* The last one of the slot: the table goes. */
	unmap_one(mm, b);
	KT_EXPECT_TRUE(pgd_none(mm->pgd[1]));
	KT_EXPECT_EQ(mm->nr_ptes, 2ul);
	KT_EXPECT_EQ(global_page_state(NR_PAGETABLE), pagetables + 2);
	KT_EXPECT_EQ(tables(mm), 2u);

	/* free_pgd_range's bounds: a slot is freed only if no mapping outside [floor, ceiling) reaches it. */
	zap_page_range(c, c->vm_start, 0x1000, nullptr);
	static const struct {
		unsigned long addr, end, floor, ceiling;
		bool freed;
	} cases[] = {
		{ 3 * SLOT + 0x5000, 3 * SLOT + 0x6000, 3 * SLOT + 0x1000, 0, false },         /* the floor is in the slot */
		{ 3 * SLOT + 0x5000, 3 * SLOT + 0x6000, 0, 3 * SLOT + 0x7000, false },         /* so is the ceiling */
		{ 3 * SLOT + 0x5000, 3 * SLOT + 0x6000, 3 * SLOT, 4 * SLOT, true },            /* both at its bounds */
	};
	for (const auto &cs : cases) {
		mmu_gather tlb;
		tlb_gather_mmu(&tlb, mm, false);
		free_pgd_range(&tlb, cs.addr, cs.end, cs.floor, cs.ceiling);
		tlb_finish_mmu(&tlb, cs.addr, cs.end);
		KT_EXPECT_EQ(pgd_none(mm->pgd[3]), cs.freed);
	}
	mmput(mm);
	KT_EXPECT_EQ(global_page_state(NR_PAGETABLE), pagetables);
}

KTEST(unmap, a_zap_flushes_the_tlb_once_and_only_when_an_entry_went)
{
	mm_struct *mm = mm_alloc();
	KT_ASSERT_NOT_NULL(mm);
	vm_area_struct *a = add_vma(mm, SLOT, SLOT + 0x8000, RW);
	KT_ASSERT_NOT_NULL(a);
	for (unsigned long addr = SLOT; addr < SLOT + 0x8000; addr += 0x2000)
		KT_ASSERT_NOT_NULL(map_anon(mm, a, addr, 5));
	lru_add_drain();
	unsigned long anon = global_page_state(NR_ANON_PAGES);
	mm->hiwater_rss = 0;

	/* A range with no entry: no flush (the address space keeps its ASID). */
	cpu_context(0, mm) = 0x1234;
	zap_page_range(a, SLOT + 0x1000, 0x1000, nullptr);
	KT_EXPECT_EQ(cpu_context(0, mm), 0x1234ul);
	KT_EXPECT_EQ(mm->hiwater_rss, 4ul);
	/* Three entries: one flush, three pages gone, one left. */
	zap_page_range(a, SLOT, 0x6000, nullptr);
	KT_EXPECT_EQ(cpu_context(0, mm), 0ul);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_ANONPAGES), 1ul);
	KT_EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon - 3);
	KT_EXPECT_EQ(pte_at(mm, SLOT + 0x4000), 0u);
	KT_EXPECT_NE(pte_at(mm, SLOT + 0x6000), 0u);
	KT_EXPECT_FALSE(pgd_none(mm->pgd[1])); /* zapping leaves the tables */

	/* Drivers' raw removal refuses a mapping that is not a raw one, and a range outside it. */
	KT_EXPECT_EQ(zap_vma_ptes(a, SLOT + 0x6000, 0x1000), -1);
	KT_EXPECT_NE(pte_at(mm, SLOT + 0x6000), 0u);
	a->vm_flags |= VM_PFNMAP;
	KT_EXPECT_EQ(zap_vma_ptes(a, SLOT + 0x6000, 0x4000), -1);
	/* A size that wraps the end below the start is outside too, not a zap of nothing reported as done. */
	KT_EXPECT_EQ(zap_vma_ptes(a, SLOT + 0x6000, 0xfffff000), -1);
	KT_EXPECT_NE(pte_at(mm, SLOT + 0x6000), 0u);
	KT_EXPECT_EQ(zap_vma_ptes(a, SLOT + 0x6000, 0x1000), 0);
	KT_EXPECT_EQ(pte_at(mm, SLOT + 0x6000), 0u);
	a->vm_flags &= ~VM_PFNMAP;
	mmput(mm);
	KT_EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon - 4);
}

KTEST(unmap, truncation_removes_file_pages_and_keeps_private_copies_unless_asked)
{
	test_file tf;
	page *p0 = tf.cache_page(0), *p1 = tf.cache_page(1), *p2 = tf.cache_page(2);
	KT_ASSERT_TRUE(p0 && p1 && p2);
	mm_struct *mm = mm_alloc();
	KT_ASSERT_NOT_NULL(mm);
	/* File pages 0-3 shared at SLOT, pages 1-4 private at 2 * SLOT. */
	vm_area_struct *sh = add_vma(mm, SLOT, SLOT + 0x4000, RW | VM_SHARED, &tf, 0);
	vm_area_struct *pr = add_vma(mm, 2 * SLOT, 2 * SLOT + 0x4000, RW, &tf, 1);
	KT_ASSERT_TRUE(sh && pr);
	KT_ASSERT_TRUE(map_file(mm, sh, SLOT, p0) && map_file(mm, sh, SLOT + 0x1000, p1) &&
		       map_file(mm, sh, SLOT + 0x2000, p2));
	KT_ASSERT_TRUE(map_file(mm, pr, 2 * SLOT, p1)); /* read through the private mapping */
	page *copy = map_anon(mm, pr, 2 * SLOT + 0x1000, 7); /* page 2 written: a private copy */
	KT_ASSERT_NOT_NULL(copy);
	lru_add_drain();
	/* The shared entry of page 1 was written, page 2's only read; the private one is read-only. */
	pte_t *e2 = pte_offset(pgd_offset(mm, SLOT), SLOT + 0x2000), *ep = pte_offset(pgd_offset(mm, 2 * SLOT), 2 * SLOT);
	set_pte(e2, pte_mkclean(*e2));
	set_pte(ep, pte_mkclean(pte_wrprotect(*ep)));
	KT_EXPECT_FALSE(PageDirty(p1));

	/* Bytes from page 1 on: pages 1 and 2 leave the shared mapping, page 1 the private one. */
	unmap_mapping_range(&tf.mapping, 0x1000, 0, 0);
	KT_EXPECT_NE(pte_at(mm, SLOT), 0u);
	KT_EXPECT_EQ(pte_at(mm, SLOT + 0x1000), 0u);
	KT_EXPECT_EQ(pte_at(mm, SLOT + 0x2000), 0u);
	KT_EXPECT_EQ(pte_at(mm, 2 * SLOT), 0u);
	KT_EXPECT_NE(pte_at(mm, 2 * SLOT + 0x1000), 0u); /* the private copy stays */
	KT_EXPECT_TRUE(PageDirty(p1));
	KT_EXPECT_FALSE(PageDirty(p2));
	KT_EXPECT_EQ(p1->_mapcount, -1);
	KT_EXPECT_EQ(p1->_count, 1);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_FILEPAGES), 1ul);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_ANONPAGES), 1ul);
	/* Even the private copies: a hole of one page at page 2 takes the copy. */
	unmap_mapping_range(&tf.mapping, 0x2000, 0x1000, 1);
	KT_EXPECT_EQ(pte_at(mm, 2 * SLOT + 0x1000), 0u);
	KT_EXPECT_NE(pte_at(mm, SLOT), 0u);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_ANONPAGES), 0ul);

	mmput(mm);
	KT_EXPECT_EQ(p0->_count, 1);
	KT_EXPECT_EQ(p0->_mapcount, -1);
	test_file::drop_cache_page(p0);
	test_file::drop_cache_page(p1);
	test_file::drop_cache_page(p2);
}

KTEST(unmap, a_hole_keeps_the_private_copies_of_its_pages_and_a_truncation_takes_them)
{
	test_file tf;
	tf.ino.i_mapping = &tf.mapping;
	tf.ino.i_size = 3 * PAGE_SIZE;
	page *p0 = tf.cache_page(0);
	KT_ASSERT_NOT_NULL(p0);
	mm_struct *mm = mm_alloc();
	KT_ASSERT_NOT_NULL(mm);
	vm_area_struct *pr = add_vma(mm, SLOT, SLOT + 0x3000, RW, &tf, 0);
	KT_ASSERT_NOT_NULL(pr);
	KT_ASSERT_TRUE(map_file(mm, pr, SLOT, p0));
	KT_ASSERT_NOT_NULL(map_anon(mm, pr, SLOT + 0x1000, 7)); /* page 1 written: a private copy */
	lru_add_drain();

	/* Bytes 100 to 8191: page 1 is the only whole page of the hole; its copy stays, page 0 too. */
	truncate_pagecache_range(&tf.ino, 100, 8191);
	KT_EXPECT_NE(pte_at(mm, SLOT + 0x1000), 0u);
	KT_EXPECT_NE(pte_at(mm, SLOT), 0u);
	/* Truncating to 100 bytes takes the copy and keeps page 0, which holds them. */
	truncate_setsize(&tf.ino, 100);
	KT_EXPECT_EQ(tf.ino.i_size, 100ll);
	KT_EXPECT_EQ(pte_at(mm, SLOT + 0x1000), 0u);
	KT_EXPECT_NE(pte_at(mm, SLOT), 0u);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_ANONPAGES), 0ul);

	mmput(mm);
	test_file::drop_cache_page(p0);
}

KTEST(unmap, an_entry_of_an_unmapped_page_is_reported_and_still_cleared)
{
	kt_expect_taint(TAINT_BAD_PAGE);
	mm_struct *mm = mm_alloc();
	KT_ASSERT_NOT_NULL(mm);
	vm_area_struct *a = add_vma(mm, SLOT, SLOT + 0x1000, RW);
	KT_ASSERT_NOT_NULL(a);
	page *pg = map_anon(mm, a, SLOT, 1);
	KT_ASSERT_NOT_NULL(pg);
	lru_add_drain();
	/* Someone dropped the entry's map count already: the zap's drop takes it below -1. */
	page_remove_rmap(pg);
	get_page(pg);
	size_t mark = log_mark();
	zap_page_range(a, SLOT, 0x1000, nullptr);
	KT_EXPECT_TRUE(logged_since(mark, "BUG: Bad page map in process"));
	KT_EXPECT_EQ(pte_at(mm, SLOT), 0u);
	KT_EXPECT_EQ(pg->_count, 1);
	pg->_mapcount = -1;
	inc_zone_page_state(pg, NR_ANON_PAGES); /* the second drop counted the page out twice */
	put_page(pg);
	mmput(mm);
}
