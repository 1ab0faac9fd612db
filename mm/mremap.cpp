/*
 * Moving page-table entries from one range of an address space to
 * another, as exec's move of the new stack needs: entry by entry, the
 * tables of the destination made as needed. The caller frees the
 * source's emptied tables.
 */
#include <qarno/mm.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

unsigned long move_page_tables(vm_area_struct *vma, unsigned long old_addr, vm_area_struct *new_vma,
			       unsigned long new_addr, unsigned long len)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long done = 0;
	for (; done < len; done += PAGE_SIZE) {
		pgd_t *old_slot = pgd_offset(mm, old_addr + done);
		if (pgd_none(*old_slot))
			continue;
		pte_t *old_pte = pte_offset(old_slot, old_addr + done);
		if (pte_none(*old_pte))
			continue;
		pgd_t *new_slot = pgd_offset(mm, new_addr + done);
		if (pgd_none(*new_slot)) {
			unsigned long table = __get_free_pages(GFP_KERNEL | __GFP_ZERO, 0);
			if (!table)
				break;
			*new_slot = table;
			mm->nr_ptes++;
			/* The slot may be the source's own: look the entry up again. */
			old_pte = pte_offset(old_slot, old_addr + done);
		}
		set_pte(pte_offset(new_slot, new_addr + done), *old_pte);
		pte_clear(old_pte);
	}
	flush_tlb_range(vma, old_addr, old_addr + len);
	(void)new_vma;
	return done;
}
