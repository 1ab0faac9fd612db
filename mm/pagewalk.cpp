/*
 * The page-table walker: the caller's callbacks for each directory slot
 * of a range, each entry of the slots that have tables, and each 4 MB hole
 * without one. Raw frame mappings are skipped: their entries have no page
 * records to report. The caller holds the address-space lock.
 */
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <asm/page.h>
#include <asm/pgtable.h>

namespace {

int walk_pte_range(pgd_t *slot, unsigned long addr, unsigned long end, mm_walk *walk)
{
	pte_t *ptep = pte_offset(slot, addr);
	for (; addr != end; addr += PAGE_SIZE, ptep++) {
		int err = walk->pte_entry(ptep, addr, addr + PAGE_SIZE, walk);
		if (err)
			return err;
	}
	return 0;
}

} // namespace

int walk_page_range(unsigned long addr, unsigned long end, mm_walk *walk)
{
	if (addr >= end)
		return 0;
	if (!walk->mm)
		return -EINVAL;
	pgd_t *slot = pgd_offset(walk->mm, addr);
	do {
		unsigned long next = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
		if (next - 1 >= end - 1)
			next = end;
		vm_area_struct *vma = find_vma(walk->mm, addr);
		if (vma && vma->vm_start <= addr && (vma->vm_flags & VM_PFNMAP)) {
			/* Continue at the end of the raw mapping, in the slot that holds it. */
			addr = vma->vm_end;
			slot = pgd_offset(walk->mm, addr);
			continue;
		}
		int err = 0;
		if (walk->pgd_entry)
			err = walk->pgd_entry(slot, addr, next, walk);
		if (!err && walk->pud_entry)
			err = walk->pud_entry(slot, addr, next, walk);
		if (!err && (walk->pmd_entry || walk->pte_entry)) {
			if (pgd_none(*slot)) {
				if (walk->pte_hole)
					err = walk->pte_hole(addr, next, walk);
			} else {
				if (walk->pmd_entry)
					err = walk->pmd_entry(slot, addr, next, walk);
				if (!err && walk->pte_entry) {
					if (pgd_bad(*slot))
						pmd_clear_bad(slot);
					if (pgd_none(*slot)) {
						if (walk->pte_hole)
							err = walk->pte_hole(addr, next, walk);
					} else {
						err = walk_pte_range(slot, addr, next, walk);
					}
				}
			}
		}
		if (err)
			return err;
		addr = next;
		slot++;
	} while (addr < end && addr);
	return 0;
}
