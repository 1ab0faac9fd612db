/* Bodies this branch needs of functions another branch is building; each goes when the real one lands. */
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <asm/page.h>
#include <asm/pgtable.h>

/* Walks the kernel's own table only, making missing page tables, and calls fn on each entry. */
int apply_to_page_range(mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn, void *data)
{
	for (unsigned long end = addr + size; addr < end; addr += PAGE_SIZE) {
		pgd_t *slot = pgd_offset(mm, addr);
		if (pgd_none(*slot) && __pte_alloc_kernel(slot, addr))
			return -ENOMEM;
		int err = fn(pte_offset(slot, addr), virt_to_page((void *)*slot), addr, data);
		if (err)
			return err;
	}
	return 0;
}
