/*
 * Changes of one user page-table entry that keep the TLB consistent: the
 * caller holds the page-table lock; one processor needs no shootdown.
 */
#include <qarno/mm.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

int ptep_set_access_flags(vm_area_struct *vma, unsigned long addr, pte_t *ptep, pte_t entry, int)
{
	if (*ptep == entry)
		return 0;
	set_pte_at(vma->vm_mm, addr, ptep, entry);
	flush_tlb_page(vma, addr);
	return 1;
}

int ptep_clear_flush_young(vm_area_struct *vma, unsigned long addr, pte_t *ptep)
{
	if (!pte_young(*ptep))
		return 0;
	set_pte_at(vma->vm_mm, addr, ptep, pte_mkold(*ptep));
	flush_tlb_page(vma, addr);
	return 1;
}

pte_t ptep_clear_flush(vm_area_struct *vma, unsigned long addr, pte_t *ptep)
{
	pte_t old = ptep_get_and_clear(vma->vm_mm, addr, ptep);
	flush_tlb_page(vma, addr);
	return old;
}
