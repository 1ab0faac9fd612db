/*
 * The memory manager's fault-path services, recording: calls are counted,
 * the address-space lock counts its readers and its takers, and a test
 * may make stack growth fail.
 */
#include <qarno/bootmem.h>
#include <qarno/mm.h>
#include "fault.h"

constinit mm_standin_record mm_standins;

int expand_stack(vm_area_struct *vma, unsigned long addr)
{
	if (mm_standins.expand_stack_error)
		return mm_standins.expand_stack_error;
	vma->vm_start = addr & ~(PAGE_SIZE - 1);
	return 0;
}

void pagefault_out_of_memory() { mm_standins.oom_calls++; }
void mmap_read_lock(mm_struct *)
{
	mm_standins.mmap_readers++;
	mm_standins.mmap_locks++;
}
void mmap_read_unlock(mm_struct *) { mm_standins.mmap_readers--; }
