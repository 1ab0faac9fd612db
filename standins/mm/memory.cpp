/*
 * Page records and the fault side of the memory manager, until it exists:
 * the steps behind handle_mm_fault, get_user_pages and __pte_alloc_kernel
 * (standins/mm/fault.cpp) live here. A fault maps a zeroed anonymous page;
 * pinning faults pages in as needed; there is no swap cache.
 */
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <asm/pgtable.h>

constinit page *mem_map = nullptr;
constinit unsigned long max_mapnr = 0;
constinit void *high_memory;

int do_anonymous_page(mm_struct *mm, vm_area_struct *vma, unsigned long addr, unsigned flags)
{
	pgd_t *slot = pgd_offset(mm, addr);
	if (pgd_none(*slot)) {
		unsigned long table = __get_free_pages(GFP_KERNEL | __GFP_ZERO, 0);
		if (!table)
			return VM_FAULT_OOM;
		*slot = table;
	}
	pte_t *ptep = pte_offset(slot, addr);
	const pte_layout &b = pte_bits();
	pte_t pte = *ptep;
	if (!pte_present(pte)) {
		unsigned long pg = __get_free_pages(GFP_KERNEL | __GFP_ZERO, 0);
		if (!pg)
			return VM_FAULT_OOM;
		pte = pfn_pte(virt_to_pfn((void *)pg), protection_map[vma->vm_flags & 0xf]);
	}
	if ((flags & FAULT_FLAG_WRITE) && (vma->vm_flags & VM_WRITE))
		pte |= b.write | b.modified | b.dirty;
	set_pte(ptep, pte);
	return 0;
}

/*
 * Each page faulted in as needed, referenced and written back at the user
 * colour (flush_anon_page, flush_dcache_page) as the generic code does for
 * pages the kernel is about to access.
 */
long __get_user_pages(task_struct *, mm_struct *mm, unsigned long start, int nr_pages, int write, int,
		      page **pages, vm_area_struct **vmas)
{
	long done = 0;
	for (; done < nr_pages; done++, start += PAGE_SIZE) {
		vm_area_struct *vma = find_vma(mm, start);
		if (!vma || vma->vm_start > start || (write && !(vma->vm_flags & VM_WRITE)))
			break;
		pte_t *ptep = pte_offset(pgd_offset(mm, start), start);
		if ((!pgd_none(*pgd_offset(mm, start)) && pte_present(*ptep) && (!write || pte_write(*ptep))) ||
		    handle_mm_fault(mm, vma, start, write ? FAULT_FLAG_WRITE : 0) == 0) {
			ptep = pte_offset(pgd_offset(mm, start), start);
			if (pages) {
				unsigned long pfn = pte_pfn(*ptep);
				page *pg = mem_map && pfn < max_mapnr ? pfn_to_page(pfn) : nullptr;
				if (!pg)
					break;
				get_page(pg);
				flush_anon_page(vma, pg, start);
				flush_dcache_page(pg);
				pages[done] = pg;
			}
			if (vmas)
				vmas[done] = vma;
			continue;
		}
		break;
	}
	return done ? done : -EFAULT;
}

int alloc_kernel_pte_table(pgd_t *slot)
{
	unsigned long table = __get_free_pages(GFP_KERNEL | __GFP_ZERO, 0);
	if (!table)
		return -ENOMEM;
	if (pgd_none(*slot))
		*slot = table;
	else
		free_pages(table, 0);
	return 0;
}
