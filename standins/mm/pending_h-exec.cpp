/*
 * Bodies program execution needs before their owners' land: each is the
 * least that exec uses, and goes when the real one comes.
 */
#include <qarno/binfmts.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/mm.h>
#include <qarno/sched.h>
#include <asm/page.h>
#include <asm/pgtable.h>

namespace {
constexpr unsigned long VM_MAY = 0x70; /* may-read, may-write, may-exec */

/* Anonymous memory at [addr, addr + len). */
unsigned long add_mapping(unsigned long addr, unsigned long len, unsigned long vm_flags)
{
	mm_struct *mm = get_current()->mm;
	vm_area_struct *prev = find_vma(mm, addr);
	if (prev && prev->vm_start < addr + len)
		return (unsigned long)-ENOMEM;
	vm_area_struct *vma = static_cast<vm_area_struct *>(kmem_cache_alloc(vm_area_cachep, GFP_KERNEL | __GFP_ZERO));
	if (!vma)
		return (unsigned long)-ENOMEM;
	vma->vm_mm = mm;
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	vma->vm_flags = vm_flags;
	if (insert_vm_struct(mm, vma)) {
		kmem_cache_free(vm_area_cachep, vma);
		return (unsigned long)-ENOMEM;
	}
	mm->total_vm += len >> PAGE_SHIFT;
	return addr;
}
} // namespace

/*
 * A private mapping filled from the file at once, anonymous memory from
 * then on; a range already mapped is refused, not replaced.
 */
unsigned long vm_mmap(file *f, unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags,
		      unsigned long offset)
{
	len = (len + PAGE_SIZE - 1) & PAGE_MASK;
	if ((offset & ~PAGE_MASK) || !len)
		return (unsigned long)-EINVAL;
	if (!(flags & MAP_FIXED))
		addr = get_unmapped_area(f, addr, len, offset >> PAGE_SHIFT, flags);
	if (IS_ERR_VALUE(addr) || (addr & ~PAGE_MASK))
		return IS_ERR_VALUE(addr) ? addr : (unsigned long)-EINVAL;
	unsigned long vm_flags = (prot & 7) | VM_MAY;
	addr = add_mapping(addr, len, vm_flags | (f ? VM_WRITE : 0));
	if (IS_ERR_VALUE(addr) || !f)
		return addr;
	mm_struct *mm = get_current()->mm;
	vm_area_struct *vma = find_vma(mm, addr);
	for (unsigned long a = addr; a < addr + len; a += PAGE_SIZE) {
		page *pg;
		if (get_user_pages(get_current(), mm, a, 1, 1, 1, &pg, nullptr) != 1)
			return (unsigned long)-ENOMEM;
		int n = kernel_read(f, offset + (a - addr), static_cast<char *>(page_address(pg)), PAGE_SIZE);
		put_page(pg);
		if (n < 0)
			return (unsigned long)n;
		pte_t *ptep = pte_offset(pgd_offset(mm, a), a);
		if (!(prot & 2))
			set_pte(ptep, *ptep & ~(pte_bits().write | pte_bits().modified | pte_bits().dirty));
	}
	vma->vm_flags = vm_flags;
	return addr;
}

/* Anonymous read-write-execute memory at addr. */
unsigned long vm_brk(unsigned long addr, unsigned long len)
{
	len = (len + PAGE_SIZE - 1) & PAGE_MASK;
	if (!len)
		return addr;
	return add_mapping(addr, len, 7 | VM_MAY);
}

/* Only cuts the tail of one mapping: [start, its end) must be all of what is removed. */
int vm_munmap(unsigned long start, size_t len)
{
	mm_struct *mm = get_current()->mm;
	vm_area_struct *vma = find_vma(mm, start);
	if (!vma || vma->vm_start >= start + len)
		return 0;
	unsigned long from = start > vma->vm_start ? start : vma->vm_start;
	zap_page_range_single(vma, from, vma->vm_end - from, nullptr);
	if (vma->vm_start < start)
		return vma_adjust(vma, vma->vm_start, start, vma->vm_pgoff, nullptr);
	__vma_unlink(mm, vma);
	remove_vma(vma);
	return 0;
}
