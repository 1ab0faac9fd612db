/*
 * Boot-time allocations, until the boot-time allocator exists: they come
 * from the kmalloc arena and are never given back, so nothing is left to
 * hand on to the page allocator.
 */
#include <qarno/bootmem.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/slab.h>
#include <qarno/string.h>

constinit unsigned long min_low_pfn, max_low_pfn, max_pfn;

void *__alloc_bootmem_nopanic(unsigned long size, unsigned long align, unsigned long)
{
	if (align < 8)
		align = 8;
	if (size > ~0ul - align)
		return nullptr;
	void *p = __kmalloc(size + align - 1, 0);
	if (!p)
		return nullptr;
	char *a = reinterpret_cast<char *>(((uintptr_t)p + align - 1) & ~(uintptr_t)(align - 1));
	memset(a, 0, size);
	return a;
}

void *__alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal)
{
	void *p = __alloc_bootmem_nopanic(size, align, goal);
	if (!p)
		panic("Out of memory in __alloc_bootmem (%lu bytes)", size);
	return p;
}

unsigned long free_all_bootmem() { return 0; }
