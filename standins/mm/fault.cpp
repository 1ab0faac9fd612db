/*
 * What the fault path needs of the memory manager until it exists: a
 * grows-down mapping grows to any address, the out-of-memory handling
 * does nothing, and the address-space lock has no other holder to wait for.
 */
#include <qarno/bootmem.h>
#include <qarno/mm.h>

int expand_stack(vm_area_struct *vma, unsigned long addr)
{
	vma->vm_start = addr & ~(PAGE_SIZE - 1);
	return 0;
}

void pagefault_out_of_memory() {}
void mmap_read_lock(mm_struct *) {}
void mmap_read_unlock(mm_struct *) {}
