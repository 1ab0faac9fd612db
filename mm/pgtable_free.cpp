/*
 * Freeing page-table pages once no mapping needs them. A table covers a
 * 4 MB slot; mappings closer than that share one walk, and floor and
 * ceiling keep the slots that mappings outside the range still use.
 */
#include <qarno/mm.h>
#include <qarno/mmu_gather.h>
#include <qarno/rmap.h>
#include <qarno/vmstat.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include "internal.h"

static void free_pte_table(mmu_gather *tlb, pgd_t *slot)
{
	page *table = virt_to_page((void *)*slot);
	*slot = (pgd_t)invalid_pte_table;
	tlb->need_flush = 1;
	dec_zone_page_state(table, NR_PAGETABLE);
	__free_pages(table, 0);
	tlb->mm->nr_ptes--;
}

void free_pgd_range(mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling)
{
	addr &= ~(PGDIR_SIZE - 1);
	if (addr < floor) {
		addr += PGDIR_SIZE;
		if (!addr)
			return;
	}
	if (ceiling) {
		ceiling &= ~(PGDIR_SIZE - 1);
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		end -= PGDIR_SIZE;
	if (addr > end - 1)
		return;
	walk_table_slots(pgd_offset(tlb->mm, addr), addr, end, [tlb](pgd_t *slot, unsigned long, unsigned long) {
		free_pte_table(tlb, slot);
		return 0;
	});
}

void free_pgtables(mmu_gather *tlb, vm_area_struct *vma, unsigned long floor, unsigned long ceiling)
{
	while (vma) {
		vm_area_struct *next = vma->vm_next;
		unsigned long addr = vma->vm_start;
		unlink_anon_vmas(vma);
		unlink_file_vma(vma);
		/* Neighbours less than a slot apart share the walk. */
		while (next && next->vm_start <= vma->vm_end + PGDIR_SIZE) {
			vma = next;
			next = vma->vm_next;
			unlink_anon_vmas(vma);
			unlink_file_vma(vma);
		}
		free_pgd_range(tlb, addr, vma->vm_end, floor, next ? next->vm_start : ceiling);
		vma = next;
	}
}
