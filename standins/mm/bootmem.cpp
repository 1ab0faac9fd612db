/*
 * Boot-time allocations, until the boot-time allocator exists: carved
 * upwards out of blocks of the stand-in page allocator and never given
 * back, so nothing is left to hand on to the page allocator.
 */
#include <qarno/bootmem.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/string.h>

constinit unsigned long min_low_pfn, max_low_pfn, max_pfn;

namespace {

constexpr unsigned CHUNK_ORDER = 2;
constexpr unsigned MAX_CHUNK_ORDER = 10;
constinit unsigned long chunk_next, chunk_end;

} // namespace

void *__alloc_bootmem_nopanic(unsigned long size, unsigned long align, unsigned long)
{
	if (align < 8)
		align = 8;
	if (align > PAGE_SIZE << MAX_CHUNK_ORDER || size > (PAGE_SIZE << MAX_CHUNK_ORDER) - align)
		return nullptr;
	unsigned long start = (chunk_next + align - 1) & ~(align - 1);
	if (!chunk_next || start < chunk_next || start > chunk_end || size > chunk_end - start) {
		unsigned order = CHUNK_ORDER;
		while ((PAGE_SIZE << order) < size + align)
			order++;
		unsigned long block = __get_free_pages(0, order);
		if (!block)
			return nullptr;
		chunk_end = block + (PAGE_SIZE << order);
		start = (block + align - 1) & ~(align - 1);
	}
	chunk_next = start + size;
	memset((void *)start, 0, size);
	return (void *)start;
}

void *__alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal)
{
	void *p = __alloc_bootmem_nopanic(size, align, goal);
	if (!p)
		panic("Out of memory in __alloc_bootmem (%lu bytes)", size);
	return p;
}

unsigned long free_all_bootmem() { return 0; }
