/*
 * fork's copy of a mapping's page-table entries. Private writable pages
 * become copy-on-write: write-protected in parent and child alike, so the
 * first write on either side faults and gets its own copy. Mappings with
 * neither anonymous pages nor raw entries are not copied: the child
 * faults their pages in from the file.
 */
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/rmap.h>
#include <qarno/sched/core.h>
#include <qarno/swap.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/thread_info.h>
#include "internal.h"

/* The swap entry that needs a continuation page before it can be copied, or 0. */
static unsigned long copy_one_pte(mm_struct *dst_mm, mm_struct *src_mm, pte_t *dst_pte, pte_t *src_pte,
				  vm_area_struct *vma, unsigned long addr, long *rss)
{
	pte_t pte = *src_pte;
	if (!pte_present(pte)) {
		if (!pte_file(pte)) {
			unsigned long entry = pte_to_swp_entry(pte);
			if (swap_duplicate(entry) < 0)
				return entry;
			/* The child holds swapped pages too: swapoff must find it. */
			if (list_empty(&dst_mm->mmlist))
				list_add(&dst_mm->mmlist, &src_mm->mmlist);
			rss[MM_SWAPENTS]++;
		}
		set_pte_at(dst_mm, addr, dst_pte, pte);
		return 0;
	}
	if ((vma->vm_flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE) {
		set_pte_at(src_mm, addr, src_pte, pte_wrprotect(pte));
		pte = pte_wrprotect(pte);
	}
	if (vma->vm_flags & VM_SHARED)
		pte = pte_mkclean(pte);
	pte = pte_mkold(pte);
	if (page *pg = vm_normal_page(vma, addr, pte)) {
		get_page(pg);
		page_dup_rmap(pg);
		rss[page_anon(pg) ? MM_ANONPAGES : MM_FILEPAGES]++;
	}
	set_pte_at(dst_mm, addr, dst_pte, pte);
	return 0;
}

static bool resched_due() { return current_thread_info()->flags & _TIF_NEED_RESCHED; }

/*
 * Copies one slot's entries in passes: a pass stops when a reschedule is
 * due (checked every 32 units of work: 1 per empty entry, 8 per copied
 * one) or at a swap entry that needs a continuation page first.
 */
static int copy_pte_range(mm_struct *dst_mm, mm_struct *src_mm, pgd_t *dst_slot, pgd_t *src_slot,
			  vm_area_struct *vma, unsigned long addr, unsigned long end)
{
	while (addr != end) {
		long rss[NR_MM_COUNTERS] = {};
		unsigned long entry = 0;
		if (pgd_none(*dst_slot) && __pte_alloc(dst_mm, vma, dst_slot, addr))
			return -ENOMEM;
		pte_t *dst_pte = pte_offset(dst_slot, addr), *src_pte = pte_offset(src_slot, addr);
		int progress = 0;
		do {
			if (progress >= 32) {
				progress = 0;
				if (resched_due())
					break;
			}
			if (pte_none(*src_pte)) {
				progress++;
				continue;
			}
			entry = copy_one_pte(dst_mm, src_mm, dst_pte, src_pte, vma, addr, rss);
			if (entry)
				break;
			progress += 8;
		} while (dst_pte++, src_pte++, addr += PAGE_SIZE, addr != end);
		for (int i = 0; i < NR_MM_COUNTERS; i++)
			if (rss[i])
				add_mm_counter(dst_mm, i, rss[i]);
		_cond_resched();
		if (entry && add_swap_count_continuation(entry, GFP_KERNEL) < 0)
			return -ENOMEM;
	}
	return 0;
}

int copy_page_range(mm_struct *dst_mm, mm_struct *src_mm, vm_area_struct *vma)
{
	if (!(vma->vm_flags & (VM_HUGETLB | VM_NONLINEAR | VM_PFNMAP | VM_MIXEDMAP)) && !vma->anon_vma)
		return 0;
	unsigned long addr = vma->vm_start, end = vma->vm_end;
	pgd_t *dst_base = pgd_offset(dst_mm, addr), *src_base = pgd_offset(src_mm, addr);
	return walk_table_slots(src_base, addr, end, [&](pgd_t *src_slot, unsigned long a, unsigned long next) {
		return copy_pte_range(dst_mm, src_mm, dst_base + (src_slot - src_base), src_slot, vma, a, next);
	});
}
