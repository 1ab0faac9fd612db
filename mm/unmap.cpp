/*
 * Removing page-table entries (zapping): munmap, exit, truncation and
 * drivers take ranges of user entries out, release what they mapped
 * through a TLB-flush batch, and keep the resident counters and the
 * pages' map counts. Truncation passes details, which limit the zap to
 * one file's pages and keep swap and file entries.
 */
#include <qarno/bug.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mmu_gather.h>
#include <qarno/mutex.h>
#include <qarno/rmap.h>
#include <qarno/sched/core.h>
#include <qarno/swap.h>
#include <qarno/writeback.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include "internal.h"

static void zap_pte_range(mmu_gather *tlb, vm_area_struct *vma, pgd_t *slot, unsigned long addr, unsigned long end,
			  zap_details *details)
{
	mm_struct *mm = tlb->mm;
	long rss[NR_MM_COUNTERS] = {};
	pte_t *pte = pte_offset(slot, addr);
	for (; addr != end; pte++, addr += PAGE_SIZE) {
		pte_t ptent = *pte;
		if (pte_none(ptent))
			continue;
		if (pte_present(ptent)) {
			page *pg = vm_normal_page(vma, addr, ptent);
			if (details && pg) {
				/* Truncation takes the file's pages only; private copies stay unless asked for. */
				if (details->check_mapping && details->check_mapping != pg->mapping)
					continue;
				if (details->nonlinear_vma &&
				    (pg->index < details->first_index || pg->index > details->last_index))
					continue;
			}
			pte_clear_at(mm, addr, pte);
			tlb->need_flush = 1;
			if (!pg)
				continue;
			/* A nonlinear mapping keeps where the page was, as a file entry. */
			if (details && details->nonlinear_vma && pg->index != linear_page_index(vma, addr))
				set_pte_at(mm, addr, pte, pgoff_to_pte(pg->index));
			if (page_anon(pg)) {
				rss[MM_ANONPAGES]--;
			} else {
				if (pte_dirty(ptent))
					set_page_dirty(pg);
				if (pte_young(ptent) && !(vma->vm_flags & VM_SEQ_READ))
					mark_page_accessed(pg);
				rss[MM_FILEPAGES]--;
			}
			page_remove_rmap(pg);
			if (pg->_mapcount < -1)
				print_bad_pte(vma, addr, ptent, pg);
			__tlb_remove_page(tlb, pg);
			continue;
		}
		/* Truncation keeps what is not a page. */
		if (details)
			continue;
		if (!pte_file(ptent)) {
			rss[MM_SWAPENTS]--;
			if (!free_swap_and_cache(pte_to_swp_entry(ptent)))
				print_bad_pte(vma, addr, ptent, nullptr);
		}
		pte_clear_at(mm, addr, pte);
	}
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		if (rss[i])
			add_mm_counter(mm, i, rss[i]);
}

void unmap_page_range(mmu_gather *tlb, vm_area_struct *vma, unsigned long addr, unsigned long end,
		      zap_details *details)
{
	if (details && !details->check_mapping && !details->nonlinear_vma)
		details = nullptr;
	BUG_ON(addr >= end);
	if (!tlb->fullmm)
		flush_cache_range(vma, vma->vm_start, vma->vm_end);
	walk_table_slots(pgd_offset(vma->vm_mm, addr), addr, end, [&](pgd_t *slot, unsigned long a, unsigned long next) {
		zap_pte_range(tlb, vma, slot, a, next, details);
		_cond_resched();
		return 0;
	});
}

static void unmap_single_vma(mmu_gather *tlb, vm_area_struct *vma, unsigned long start_addr,
			     unsigned long end_addr, zap_details *details)
{
	unsigned long start = max(vma->vm_start, start_addr), end = min(vma->vm_end, end_addr);
	if (start < end)
		unmap_page_range(tlb, vma, start, end, details);
}

void unmap_vmas(mmu_gather *tlb, vm_area_struct *vma, unsigned long start, unsigned long end)
{
	for (; vma && vma->vm_start < end; vma = vma->vm_next)
		unmap_single_vma(tlb, vma, start, end, nullptr);
}

/* A batch of its own around zapping [start, end) from vma on (all: every later mapping too). */
static void zap_in_batch(vm_area_struct *vma, unsigned long start, unsigned long end, zap_details *details,
			 bool all)
{
	mm_struct *mm = vma->vm_mm;
	mmu_gather tlb;
	lru_add_drain();
	tlb_gather_mmu(&tlb, mm, false);
	update_hiwater_rss(mm);
	for (; vma && vma->vm_start < end; vma = all ? vma->vm_next : nullptr)
		unmap_single_vma(&tlb, vma, start, end, details);
	tlb_finish_mmu(&tlb, start, end);
}

void zap_page_range(vm_area_struct *vma, unsigned long start, unsigned long size, zap_details *details)
{
	zap_in_batch(vma, start, start + size, details, true);
}

void zap_page_range_single(vm_area_struct *vma, unsigned long start, unsigned long size, zap_details *details)
{
	zap_in_batch(vma, start, start + size, details, false);
}

int zap_vma_ptes(vm_area_struct *vma, unsigned long address, unsigned long size)
{
	/* Against the room left: a huge size must not wrap the end below the start and pass. */
	if (address < vma->vm_start || address > vma->vm_end || size > vma->vm_end - address ||
	    !(vma->vm_flags & VM_PFNMAP))
		return -1;
	zap_page_range_single(vma, address, size, nullptr);
	return 0;
}

static unsigned long vma_pages(const vm_area_struct *vma) { return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT; }

void unmap_mapping_range(address_space *mapping, loff_t const holebegin, loff_t const holelen, int even_cows)
{
	unsigned long hba = (unsigned long)(holebegin >> PAGE_SHIFT);
	unsigned long hlen = (unsigned long)((holelen + PAGE_SIZE - 1) >> PAGE_SHIFT);
	/* A hole reaching past the last page index ends there. */
	if ((holebegin + holelen + PAGE_SIZE - 1) >> PAGE_SHIFT > (loff_t)~0ul)
		hlen = ~0ul - hba + 1;
	zap_details details = {
		.nonlinear_vma = nullptr,
		.check_mapping = even_cows ? nullptr : mapping,
		.first_index = hba,
		.last_index = hba + hlen - 1,
	};
	if (details.last_index < details.first_index)
		details.last_index = ~0ul;

	mutex_lock(&mapping->i_mmap_mutex);
	for (vm_area_struct *vma = vma_interval_tree_iter_first(&mapping->i_mmap, details.first_index,
								 details.last_index);
	     vma; vma = vma_interval_tree_iter_next(vma, details.first_index, details.last_index)) {
		unsigned long vba = vma->vm_pgoff, vea = vba + vma_pages(vma) - 1;
		unsigned long zba = max(details.first_index, vba), zea = min(details.last_index, vea);
		zap_page_range_single(vma, ((zba - vba) << PAGE_SHIFT) + vma->vm_start, (zea - zba + 1) << PAGE_SHIFT,
				      &details);
	}
	vm_area_struct *vma;
	list_for_each_entry(vma, &mapping->i_mmap_nonlinear, shared.nonlinear) {
		details.nonlinear_vma = vma;
		zap_page_range_single(vma, vma->vm_start, vma->vm_end - vma->vm_start, &details);
	}
	mutex_unlock(&mapping->i_mmap_mutex);
}
