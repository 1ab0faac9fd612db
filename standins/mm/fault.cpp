/*
 * The memory manager's services for the fault path, pinning and kernel
 * mappings, until it exists: faults map zeroed anonymous pages and
 * pinning faults pages in (the steps are in standins/mm/memory.cpp), the
 * out-of-memory handling does nothing, and the address-space lock has no
 * other holder to wait for.
 */
#include <qarno/bootmem.h>
#include <qarno/mm.h>

int handle_mm_fault(mm_struct *mm, vm_area_struct *vma, unsigned long addr, unsigned flags)
{
	return do_anonymous_page(mm, vma, addr, flags);
}

long get_user_pages(task_struct *tsk, mm_struct *mm, unsigned long start, int nr_pages, int write, int force,
		    page **pages, vm_area_struct **vmas)
{
	return __get_user_pages(tsk, mm, start, nr_pages, write, force, pages, vmas);
}

int __pte_alloc_kernel(pgd_t *slot, unsigned long) { return alloc_kernel_pte_table(slot); }

void pagefault_out_of_memory() {}
void mmap_read_lock(mm_struct *) {}
void mmap_read_unlock(mm_struct *) {}
