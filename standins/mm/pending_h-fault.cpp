#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/rmap.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>

/* The mapping holding addr, a stack grown down to cover it if need be. */
vm_area_struct *find_extend_vma(mm_struct *mm, unsigned long addr)
{
	addr &= ~(PAGE_SIZE - 1);
	vm_area_struct *vma = find_vma(mm, addr);
	if (!vma || vma->vm_start <= addr)
		return vma;
	if (!(vma->vm_flags & VM_GROWSDOWN) || expand_stack(vma, addr))
		return nullptr;
	return vma;
}
