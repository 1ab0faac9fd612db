/*
 * Boot-time memory: the page-frame bounds that setup_arch computes and the
 * boot-time allocator that serves start-up until mem_init hands its free
 * pages to the page allocator. One bit per frame of low memory: 1 reserved
 * or allocated, 0 free.
 *
 * Locks: none. Boot task only, before other tasks exist (interrupts off);
 * the bitmap is still changed with atomic bit operations. After the
 * hand-over only free_bootmem_late may be used; the allocation calls then
 * fall back on __kmalloc.
 */
#pragma once

#include <qarno/list.h>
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
/* The limit of the "low" variants: all of the physical address space. */
constexpr unsigned long ARCH_LOW_ADDRESS_LIMIT = 0xffffffff;

/* One node's allocator. */
struct bootmem_data {
	unsigned long node_min_pfn;  /* first frame of the bitmap */
	unsigned long node_low_pfn;  /* one past the last */
	void *node_bootmem_map;      /* bit i of word i/32: frame node_min_pfn + i */
	unsigned long last_end_off;  /* byte offset from the first frame of the last allocation's end */
	unsigned long hint_idx;      /* bitmap index where the next search starts */
	list_head list;              /* in bdata_list, by first frame */
};
extern bootmem_data bootmem_node_data[1];
/* The initialised records, lowest first frame first. */
extern list_head bdata_list;
extern int bootmem_debug;

struct pglist_data;

/*
 * Sets up the node's allocator over frames [startpfn, endpfn) with its
 * bitmap at frame mapstart and every page reserved; the bitmap's bytes.
 */
unsigned long init_bootmem_node(pglist_data *pgdat, unsigned long mapstart, unsigned long startpfn,
				unsigned long endpfn);
/* Node 0 over frames [0, pages) with the bitmap at frame start; sets min_low_pfn and max_low_pfn. */
unsigned long init_bootmem(unsigned long start, unsigned long pages);
/* Bitmap bytes for pages frames: one bit each, rounded up to a whole word. */
constexpr unsigned long bootmem_bootmap_bytes(unsigned long pages) { return ((pages + 7) / 8 + 3) & ~3ul; }
/* The pages such a bitmap takes. */
unsigned long bootmem_bootmap_pages(unsigned long pages);

/* Frees the whole pages inside the range; a page already free is a fatal inconsistency. */
void free_bootmem_node(pglist_data *pgdat, unsigned long physaddr, unsigned long size);
void free_bootmem(unsigned long physaddr, unsigned long size);
/*
 * Reserves every page the range touches: 0, or with BOOTMEM_EXCLUSIVE
 * -EBUSY when one was reserved already (nothing then stays reserved).
 */
constexpr int BOOTMEM_DEFAULT = 0;
constexpr int BOOTMEM_EXCLUSIVE = 1;
int reserve_bootmem_node(pglist_data *pgdat, unsigned long physaddr, unsigned long size, int flags);
int reserve_bootmem(unsigned long physaddr, unsigned long size, int flags);

/*
 * Zeroed memory at a kernel address, aligned to align (a power of two),
 * searched from the physical address goal when it lies in a node (0:
 * none) and below limit (0: none); a size of 0 is a fatal inconsistency.
 * The _nopanic forms give NULL when nothing fits; the others print "bootmem
 * alloc of %lu bytes failed!" and panic. Without a limit, a failed search
 * from a goal is retried from the start.
 */
void *__alloc_bootmem(unsigned long size, unsigned long align, unsigned long goal);
void *__alloc_bootmem_nopanic(unsigned long size, unsigned long align, unsigned long goal);
void *__alloc_bootmem_low(unsigned long size, unsigned long align, unsigned long goal);
void *__alloc_bootmem_low_nopanic(unsigned long size, unsigned long align, unsigned long goal);
/* This node first, then any. */
void *___alloc_bootmem_node_nopanic(pglist_data *pgdat, unsigned long size, unsigned long align,
				    unsigned long goal, unsigned long limit);
void *__alloc_bootmem_node_nopanic(pglist_data *pgdat, unsigned long size, unsigned long align,
				   unsigned long goal);
void *___alloc_bootmem_node(pglist_data *pgdat, unsigned long size, unsigned long align, unsigned long goal,
			    unsigned long limit);
void *__alloc_bootmem_node(pglist_data *pgdat, unsigned long size, unsigned long align, unsigned long goal);
void *__alloc_bootmem_node_high(pglist_data *pgdat, unsigned long size, unsigned long align,
				unsigned long goal);
void *__alloc_bootmem_low_node(pglist_data *pgdat, unsigned long size, unsigned long align,
			       unsigned long goal);

/*
 * The hand-over (mem_init): every zone's managed count starts again at 0
 * and counts the pages released, the free ones and the bitmaps'; the
 * pages released.
 */
unsigned long free_all_bootmem();
unsigned long free_all_bootmem_node(pglist_data *pgdat);
/* After the hand-over: the whole pages inside the range go to the page allocator, counted in totalram_pages. */
void free_bootmem_late(unsigned long physaddr, unsigned long size);
struct page;
/* 2^order reserved pages, counted as managed, to the page allocator. */
void __free_pages_bootmem(page *pg, unsigned order);

