/*
 * Entries that drivers place into user mappings themselves: kernel pages
 * (vm_insert_page, counted as file pages), raw frames without page
 * records (vm_insert_pfn, remap_pfn_range), and the walk that hands each
 * entry of a range to a callback, for kernel tables as well.
 *
 * There is no special bit in an entry: vm_normal_page tells raw frames by
 * the mapping's kind (a linear page-frame map, or frames outside memory
 * in a mixed map). Callers hold the address-space lock, for writing when
 * the mapping's flags change.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/rmap.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <asm/pgtable.h>

namespace {

bool pfn_valid(unsigned long pfn) { return pfn >= min_low_pfn && pfn < max_mapnr; }

/* An empty kernel-address entry for a raw frame or a page, or -EBUSY / -ENOMEM. */
int insert_page(vm_area_struct *vma, unsigned long addr, page *pg, pgprot_t prot)
{
	if (page_anon(pg))
		return -EINVAL;
	flush_dcache_page(pg);
	mm_struct *mm = vma->vm_mm;
	pte_t *ptep = __get_locked_pte(mm, addr);
	if (!ptep)
		return -ENOMEM;
	if (!pte_none(*ptep))
		return -EBUSY;
	get_page(pg);
	add_mm_counter(mm, MM_FILEPAGES, 1);
	page_add_file_rmap(pg);
	set_pte_at(mm, addr, ptep, mk_pte(pg, prot));
	return 0;
}

int insert_pfn(vm_area_struct *vma, unsigned long addr, unsigned long pfn, pgprot_t prot)
{
	pte_t *ptep = __get_locked_pte(vma->vm_mm, addr);
	if (!ptep)
		return -ENOMEM;
	if (!pte_none(*ptep))
		return -EBUSY;
	set_pte_at(vma->vm_mm, addr, ptep, pfn_pte(pfn, prot));
	update_mmu_cache(vma, addr, ptep);
	return 0;
}

bool outside(const vm_area_struct *vma, unsigned long addr) { return addr < vma->vm_start || addr >= vma->vm_end; }

} // namespace

pte_t *__get_locked_pte(mm_struct *mm, unsigned long addr)
{
	pgd_t *slot = pgd_offset(mm, addr);
	if (pgd_none(*slot) && __pte_alloc(mm, nullptr, slot, addr))
		return nullptr;
	return pte_offset(slot, addr);
}

int vm_insert_page(vm_area_struct *vma, unsigned long addr, page *pg)
{
	if (outside(vma, addr))
		return -EFAULT;
	if (!compound_head(pg)->_count)
		return -EINVAL;
	if (!(vma->vm_flags & VM_MIXEDMAP)) {
		BUG_ON(vma->vm_flags & VM_PFNMAP);
		vma->vm_flags |= VM_MIXEDMAP;
	}
	return insert_page(vma, addr, pg, vma_page_prot(vma));
}

int vm_insert_pfn(vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	BUG_ON(!(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)));
	BUG_ON((vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)) == (VM_PFNMAP | VM_MIXEDMAP));
	BUG_ON((vma->vm_flags & VM_PFNMAP) && is_cow_mapping(vma->vm_flags));
	BUG_ON((vma->vm_flags & VM_MIXEDMAP) && pfn_valid(pfn));
	if (outside(vma, addr))
		return -EFAULT;
	return insert_pfn(vma, addr, pfn, vma_page_prot(vma));
}

int vm_insert_mixed(vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	BUG_ON(!(vma->vm_flags & VM_MIXEDMAP));
	if (outside(vma, addr))
		return -EFAULT;
	if (!pfn_valid(pfn))
		return insert_pfn(vma, addr, pfn, vma_page_prot(vma));
	return insert_page(vma, addr, pfn_to_page(pfn), vma_page_prot(vma));
}

int remap_pfn_range(vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size, pgprot_t prot)
{
	/*
	 * A range past the mapping (or wrapping) would write entries of other
	 * mappings, or the kernel's. An empty one writes none.
	 */
	if (addr < vma->vm_start || addr > vma->vm_end || size > vma->vm_end - addr)
		return -EINVAL;
	unsigned long end = addr + ((size + PAGE_SIZE - 1) & PAGE_MASK);
	/* A private writable mapping copies on write: vm_normal_page knows its raw frames by pgoff. */
	if (is_cow_mapping(vma->vm_flags)) {
		if (addr != vma->vm_start || end != vma->vm_end)
			return -EINVAL;
		vma->vm_pgoff = pfn;
	}
	vma->vm_flags |= VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP;
	flush_cache_range(vma, addr, end);
	mm_struct *mm = vma->vm_mm;
	for (; addr != end; addr += PAGE_SIZE, pfn++) {
		pte_t *ptep = __get_locked_pte(mm, addr);
		if (!ptep)
			return -ENOMEM;
		set_pte_at(mm, addr, ptep, pfn_pte(pfn, prot));
	}
	return 0;
}

int vm_iomap_memory(vm_area_struct *vma, unsigned long start, unsigned long len)
{
	if (start + len < start)
		return -EINVAL;
	unsigned long pages = (len + (start & ~PAGE_MASK) + PAGE_SIZE - 1) >> PAGE_SHIFT;
	if (vma->vm_pgoff > pages)
		return -EINVAL;
	unsigned long vm_len = vma->vm_end - vma->vm_start;
	if ((vm_len >> PAGE_SHIFT) > pages - vma->vm_pgoff)
		return -EINVAL;
	return remap_pfn_range(vma, vma->vm_start, (start >> PAGE_SHIFT) + vma->vm_pgoff, vm_len,
			       vma_page_prot(vma));
}

int follow_pfn(vm_area_struct *vma, unsigned long addr, unsigned long *pfn)
{
	if (!(vma->vm_flags & (VM_IO | VM_PFNMAP)))
		return -EINVAL;
	pgd_t *slot = pgd_offset(vma->vm_mm, addr);
	if (pgd_none(*slot) || pgd_bad(*slot))
		return -EINVAL;
	pte_t pte = *pte_offset(slot, addr);
	if (!pte_present(pte))
		return -EINVAL;
	*pfn = pte_pfn(pte);
	return 0;
}

int apply_to_page_range(mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn, void *data)
{
	unsigned long end = addr + size;
	if (addr >= end)
		return 0;
	addr &= PAGE_MASK;
	end = (end + PAGE_SIZE - 1) & PAGE_MASK;
	pgd_t *slot = pgd_offset(mm, addr);
	do {
		unsigned long next = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
		if (next - 1 >= end - 1)
			next = end;
		if (pgd_none(*slot)) {
			int err = mm == &init_mm ? __pte_alloc_kernel(slot, addr) : __pte_alloc(mm, nullptr, slot, addr);
			if (err)
				return -ENOMEM;
		}
		page *table = virt_to_page((void *)*slot);
		pte_t *ptep = pte_offset(slot, addr);
		for (; addr != next; addr += PAGE_SIZE, ptep++) {
			int err = fn(ptep, table, addr, data);
			if (err)
				return err;
		}
		slot++;
	} while (addr != end);
	return 0;
}
