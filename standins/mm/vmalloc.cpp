/*
 * The vmalloc area, until its allocator exists: areas are handed out
 * upwards, each with a guard page, and never reused; vmalloc itself
 * hands out kmalloc memory.
 */
#include <qarno/bootmem.h>
#include <qarno/mm.h>
#include <qarno/slab.h>
#include <asm/fault.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

namespace {

constinit vm_struct *vm_areas;
constinit unsigned long vm_next_free = VMALLOC_START;

} // namespace

vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	size = ((size + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1)) + PAGE_SIZE; /* a guard page */
	if (!size || size > VMALLOC_END - vm_next_free)
		return nullptr;
	vm_struct *area = static_cast<vm_struct *>(kmalloc(sizeof(vm_struct), GFP_KERNEL | __GFP_ZERO));
	if (!area)
		return nullptr;
	area->addr = (void *)vm_next_free;
	area->size = size;
	area->flags = flags;
	area->next = vm_areas;
	vm_areas = area;
	vm_next_free += size;
	return area;
}

/* The area's entries are cleared (and their TLB entries flushed) as it is unlinked. */
vm_struct *remove_vm_area(const void *addr)
{
	for (vm_struct **pp = &vm_areas; *pp; pp = &(*pp)->next) {
		if ((*pp)->addr != addr)
			continue;
		vm_struct *area = *pp;
		*pp = area->next;
		unsigned long start = (unsigned long)area->addr, end = start + area->size - PAGE_SIZE;
		for (unsigned long a = start; a < end; a += PAGE_SIZE) {
			pgd_t *slot = pgd_offset_k(a);
			if (!pgd_none(*slot))
				pte_clear(pte_offset(slot, a));
		}
		flush_tlb_kernel_range(start, end);
		return area;
	}
	return nullptr;
}

void vunmap(const void *addr) { kfree(remove_vm_area(addr)); }

/* kmalloc memory: contiguous, so it serves where vmalloc memory would. */
void *vmalloc(unsigned long size) { return kmalloc(size, GFP_KERNEL); }
void vfree(const void *addr) { kfree(addr); }
