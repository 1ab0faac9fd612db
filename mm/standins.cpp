/*
 * Stand-in for the allocators that later work provides (see the README):
 * power-of-two size classes with free lists over a fixed arena, and object
 * caches on top of them. Enough for the library and start-up code to
 * allocate and free; no page allocator, no reclaim.
 */
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

constexpr unsigned MIN_SHIFT = 4, MAX_SHIFT = 16; /* 16 bytes .. 64 KB */
constexpr size_t ARENA_SIZE = 4u << 20;

struct chunk_header {
	u32 shift;
	u32 magic;
};
static_assert(sizeof(chunk_header) == 8, "keeps objects 8-byte aligned");
constexpr u32 LIVE = 0x6b6d616c, FREE = 0x66726565;

struct free_chunk {
	free_chunk *next;
};

alignas(8) constinit u8 arena[ARENA_SIZE];
constinit size_t arena_used;
constinit free_chunk *free_lists[MAX_SHIFT + 1];

unsigned class_of(size_t size)
{
	unsigned shift = MIN_SHIFT;
	while (shift <= MAX_SHIFT && (size_t(1) << shift) < size + sizeof(chunk_header))
		shift++;
	return shift;
}

} // namespace

void *__kmalloc(size_t size, gfp_t flags)
{
	unsigned shift = class_of(size);
	if (shift > MAX_SHIFT)
		return nullptr;
	chunk_header *h;
	if (free_chunk *f = free_lists[shift]) {
		free_lists[shift] = f->next;
		h = reinterpret_cast<chunk_header *>(f);
	} else {
		size_t need = size_t(1) << shift;
		if (need > ARENA_SIZE - arena_used)
			return nullptr;
		h = reinterpret_cast<chunk_header *>(arena + arena_used);
		arena_used += need;
	}
	h->shift = shift;
	h->magic = LIVE;
	if (flags & __GFP_ZERO)
		memset(h + 1, 0, size);
	return h + 1;
}

void kfree(const void *p)
{
	if (!p)
		return;
	chunk_header *h = const_cast<chunk_header *>(static_cast<const chunk_header *>(p)) - 1;
	if (h->magic != LIVE)
		return; /* a double or foreign free: keep the lists sound */
	h->magic = FREE;
	free_chunk *f = reinterpret_cast<free_chunk *>(h);
	f->next = free_lists[h->shift];
	free_lists[h->shift] = f;
}

struct kmem_cache {
	const char *name;
	size_t size;
	void (*ctor)(void *);
};

kmem_cache *kmem_cache_create(const char *name, size_t size, size_t, unsigned long, void (*ctor)(void *))
{
	kmem_cache *c = static_cast<kmem_cache *>(__kmalloc(sizeof(kmem_cache), GFP_KERNEL));
	if (c)
		*c = { name, size, ctor };
	return c;
}

void *kmem_cache_alloc(kmem_cache *c, gfp_t flags)
{
	void *p = __kmalloc(c->size, flags);
	if (p && c->ctor)
		c->ctor(p);
	return p;
}

void kmem_cache_free(kmem_cache *, void *p) { kfree(p); }

/*
 * Boot-time memory, until the boot-time allocator exists: allocations come
 * from the arena above and are never given back; what setup_arch hands over,
 * reserves and lists is recorded for the tests of its callers.
 */
#include <qarno/bootmem.h>
#include <qarno/kernel.h>
#include "standins.h"

constinit unsigned long min_low_pfn, max_low_pfn, max_pfn;
constinit bootmem_record bootmem_records;

void *__alloc_bootmem(unsigned long size, unsigned long align, unsigned long)
{
	if (align < 8)
		align = 8;
	void *p = __kmalloc(size + align - 1, 0);
	if (!p)
		panic("Out of memory in __alloc_bootmem (%lu bytes)", size);
	char *a = reinterpret_cast<char *>(((uintptr_t)p + align - 1) & ~(uintptr_t)(align - 1));
	memset(a, 0, size);
	return a;
}

static void record_range(bootmem_range *table, int *count, unsigned long start, unsigned long size)
{
	if (*count < BOOTMEM_RECORD_MAX)
		table[*count] = { start, size };
	(*count)++;
}

unsigned long init_bootmem_node(int nid, unsigned long mapstart, unsigned long startpfn, unsigned long endpfn)
{
	bootmem_records.node = nid;
	bootmem_records.mapstart = mapstart;
	bootmem_records.startpfn = startpfn;
	bootmem_records.endpfn = endpfn;
	return bootmem_bootmap_bytes(endpfn - startpfn);
}

void free_bootmem(unsigned long physaddr, unsigned long size)
{
	record_range(bootmem_records.freed, &bootmem_records.nr_freed, physaddr, size);
}

int reserve_bootmem(unsigned long physaddr, unsigned long size, int)
{
	record_range(bootmem_records.reserved, &bootmem_records.nr_reserved, physaddr, size);
	return 0;
}

int memblock_add_node(unsigned long base, unsigned long size, int)
{
	record_range(bootmem_records.memblock, &bootmem_records.nr_memblock, base, size);
	return 0;
}

/* One processor, no nodes to build lists for: nothing to set up yet. */
void setup_per_cpu_areas() {}
void build_all_zonelists(pglist_data *, zone *) {}
void page_alloc_init() {}
