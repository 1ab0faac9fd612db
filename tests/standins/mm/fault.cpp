/*
 * The memory manager's fault-path services, recording: calls are counted,
 * the address-space lock counts its readers, and a test may replace the
 * fault handler or make kernel page tables fail.
 */
#include <qarno/bootmem.h>
#include <qarno/mm.h>
#include "fault.h"

constinit mm_standin_record mm_standins;

int handle_mm_fault(mm_struct *mm, vm_area_struct *vma, unsigned long addr, unsigned flags)
{
	mm_standins.mm_faults++;
	if (mm_standins.fault_hook)
		return mm_standins.fault_hook(mm, vma, addr, flags);
	return do_anonymous_page(mm, vma, addr, flags);
}

long get_user_pages(task_struct *tsk, mm_struct *mm, unsigned long start, int nr_pages, int write, int force,
		    page **pages, vm_area_struct **vmas)
{
	mm_standins.gup_calls++;
	return __get_user_pages(tsk, mm, start, nr_pages, write, force, pages, vmas);
}

int __pte_alloc_kernel(pgd_t *slot, unsigned long)
{
	if (mm_standins.pte_alloc_error)
		return mm_standins.pte_alloc_error;
	return alloc_kernel_pte_table(slot);
}

void pagefault_out_of_memory() { mm_standins.oom_calls++; }
void mmap_read_lock(mm_struct *) { mm_standins.mmap_readers++; }
void mmap_read_unlock(mm_struct *) { mm_standins.mmap_readers--; }
