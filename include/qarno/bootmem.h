/*
 * Boot-time memory: the allocator that serves start-up before the page
 * allocator exists, the memory-block list and the page-frame bounds that
 * setup_arch computes. Boot task only, interrupts off.
 * Stand-ins (standins/mm/) until the memory manager exists.
 */
#pragma once

#include <qarno/types.h>

constexpr unsigned PAGE_SHIFT = 12;
constexpr unsigned long PAGE_SIZE = 1ul << PAGE_SHIFT;

/* Rounding up that does not wrap at the top of the address space. */
constexpr unsigned long PFN_UP(unsigned long x) { return (x >> PAGE_SHIFT) + ((x & (PAGE_SIZE - 1)) != 0); }
constexpr unsigned long PFN_DOWN(unsigned long x) { return x >> PAGE_SHIFT; }
constexpr unsigned long PFN_PHYS(unsigned long pfn) { return pfn << PAGE_SHIFT; }

/* Lowest frame the page allocator manages; highest low-memory frame + 1; highest frame + 1. */
extern unsigned long min_low_pfn, max_low_pfn, max_pfn;

/* The usual request: a cache line's alignment, above the low 16 MB when possible. */
constexpr unsigned long SMP_CACHE_BYTES = 64;
constexpr unsigned long BOOTMEM_GOAL = 16ul << 20;

/* Zeroed memory aligned to align, at or above goal when possible; never NULL (panics). */
void *__alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal);
/* The same, but null when the memory cannot be had. */
void *__alloc_bootmem_nopanic(unsigned long size, unsigned long align, unsigned long goal);

/*
 * Sets up node nid's allocator over frames [startpfn, endpfn) with its
 * bitmap at frame mapstart and every page reserved; returns the bitmap's
 * size in bytes.
 */
unsigned long init_bootmem_node(int nid, unsigned long mapstart, unsigned long startpfn, unsigned long endpfn);
/* Bitmap bytes for pages frames: one bit each, rounded up to a whole word. */
constexpr unsigned long bootmem_bootmap_bytes(unsigned long pages) { return ((pages + 7) / 8 + 3) & ~3ul; }

void free_bootmem(unsigned long physaddr, unsigned long size);
constexpr int BOOTMEM_DEFAULT = 0;
int reserve_bootmem(unsigned long physaddr, unsigned long size, int flags);

/* Start-up of the page allocator (start_kernel step 8); no node or zone is passed. */
struct pglist_data;
struct zone;
void setup_per_cpu_areas();
void build_all_zonelists(pglist_data *pgdat, zone *z);
void page_alloc_init();
