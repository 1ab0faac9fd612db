/*
 * Pinning pages of a reserved region mapped into user space (through
 * /dev/mem): their frames are outside the page allocator, so the generic
 * pinning path asks the board.
 */
#include <qarno/bitops.h>
#include <qarno/bootmem.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <asm/bmem.h>
#include <asm/pgtable.h>

int bmem_get_page(mm_struct *mm, vm_area_struct *, unsigned long addr, page **pagep)
{
	pgd_t *pgd = pgd_offset(mm, addr);
	if (pgd_none(*pgd))
		return -EFAULT;
	pte_t pte = *pte_offset(pgd, addr);
	if (pte_none(pte))
		return -EFAULT;
	unsigned long pfn = pte_pfn(pte);
	if (bmem_find_region(pfn << PAGE_SHIFT, PAGE_SIZE) < 0)
		return -EFAULT;
	if (pagep) {
		page *p = pfn_to_page(pfn);
		/* A tail page's reference is taken on its compound head. */
		if (test_bit(PG_tail, &p->flags))
			__get_page_tail(p);
		else
			get_page(p);
		*pagep = p;
	}
	return 0;
}
