/*
 * Allocation flags and the page allocator's entry points.
 *
 * One 32-bit word of flags goes with every request to any allocator; the
 * page allocator interprets it. The zone comes from the low four bits (only
 * __GFP_HIGHMEM | __GFP_MOVABLE selects Movable), the migrate type from
 * __GFP_MOVABLE and __GFP_RECLAIMABLE. gfp_allowed_mask is ANDed into every
 * request: at start-up it removes the three bits of GFP_KERNEL, so nothing
 * sleeps before the scheduler can run other tasks.
 */
#pragma once

#include <qarno/types.h>

typedef unsigned int gfp_t;

#define __GFP_HIGHMEM 0x2u
#define __GFP_DMA32 0x4u
#define __GFP_MOVABLE 0x8u
#define __GFP_WAIT 0x10u        /* may sleep: reclaim, retries and waiting */
#define __GFP_HIGH 0x20u        /* may go below the watermark by half */
#define __GFP_IO 0x40u          /* reclaim may start I/O */
#define __GFP_FS 0x80u          /* reclaim may enter filesystems; the out-of-memory step needs it */
#define __GFP_COLD 0x100u       /* the cold end of the per-CPU list */
#define __GFP_NOWARN 0x200u     /* no failure warning */
#define __GFP_REPEAT 0x400u     /* orders above 3 retry until 2^order pages were reclaimed */
#define __GFP_NOFAIL 0x800u     /* never give up */
#define __GFP_NORETRY 0x1000u   /* give up after one reclaim attempt */
#define __GFP_MEMALLOC 0x2000u  /* may ignore the watermarks */
#define __GFP_COMP 0x4000u      /* a compound block for orders of 1 and more */
#define __GFP_ZERO 0x8000u
#define __GFP_NOMEMALLOC 0x10000u /* never ignore the watermarks */
#define __GFP_HARDWALL 0x20000u
#define __GFP_THISNODE 0x40000u /* a failure does not call the out-of-memory killer */
#define __GFP_RECLAIMABLE 0x80000u
#define __GFP_NOTRACK 0x200000u
#define __GFP_NO_KSWAPD 0x400000u
#define __GFP_WRITE 0x1000000u  /* a page-cache page for writing: obey the zone's dirty limit */

constexpr unsigned __GFP_BITS_SHIFT = 25;
#define __GFP_BITS_MASK ((1u << __GFP_BITS_SHIFT) - 1)
#define GFP_ZONEMASK 0xfu

/* The highest zone a request may use: Movable (1) for __GFP_HIGHMEM | __GFP_MOVABLE, else Normal (0). */
inline int gfp_zone(gfp_t gfp) { return (0x400 >> (gfp & GFP_ZONEMASK)) & 1; }

#define GFP_ATOMIC (__GFP_HIGH)
#define GFP_NOIO (__GFP_WAIT)
#define GFP_NOFS (__GFP_WAIT | __GFP_IO)
#define GFP_KERNEL (__GFP_WAIT | __GFP_IO | __GFP_FS)
#define GFP_USER (__GFP_WAIT | __GFP_IO | __GFP_FS | __GFP_HARDWALL)
#define GFP_HIGHUSER (GFP_USER | __GFP_HIGHMEM)
#define GFP_HIGHUSER_MOVABLE (GFP_USER | __GFP_HIGHMEM | __GFP_MOVABLE)
/* The start-up mask: GFP_KERNEL's three bits removed. */
#define GFP_BOOT_MASK (__GFP_BITS_MASK & ~(__GFP_WAIT | __GFP_IO | __GFP_FS))

/* [I] after start-up: GFP_BOOT_MASK until kernel_init_freeable widens it to every flag. */
extern gfp_t gfp_allowed_mask;

struct page;
struct zonelist;

/*
 * The allocator: 2^order pages from the zones of zonelist at or below the
 * flags' zone, or NULL. nodemask is ignored but for NULL (one node). May
 * sleep only with __GFP_WAIT; callable from interrupts without it.
 */
page *__alloc_pages_nodemask(gfp_t gfp, unsigned order, zonelist *zonelist, unsigned long *nodemask);
/* The same on node 0's zone list. */
page *alloc_pages(gfp_t gfp, unsigned order);
#define alloc_page(gfp) alloc_pages(gfp, 0)
/* The kernel address of 2^order pages, or 0. */
unsigned long __get_free_pages(gfp_t gfp, unsigned order);
unsigned long get_zeroed_page(gfp_t gfp);
#define __get_free_page(gfp) __get_free_pages(gfp, 0)
/* The smallest block holding size bytes with the pages past them freed: its address, or NULL. */
void *alloc_pages_exact(size_t size, gfp_t gfp);
void *alloc_pages_exact_nid(int nid, size_t size, gfp_t gfp);
void free_pages_exact(void *addr, size_t size);

/* Drops one reference; the last frees the block. */
void __free_pages(page *pg, unsigned order);
/* The same by kernel address; 0 is ignored. */
void free_pages(unsigned long addr, unsigned order);
#define __free_page(pg) __free_pages(pg, 0)
#define free_page(addr) free_pages(addr, 0)
void __free_memcg_kmem_pages(page *pg, unsigned order);
void free_memcg_kmem_pages(unsigned long addr, unsigned order);
/* Frees a page whose count is already 0; cold puts it at the tail of the per-CPU list. */
void free_hot_cold_page(page *pg, int cold);
struct list_head;
void free_hot_cold_page_list(list_head *list, int cold);
/* Turns an allocated block into 2^order pages with a reference each. */
void split_page(page *pg, unsigned order);
/* Takes a free block whole off its free list: pages taken, or 0 below the low watermark. */
int split_free_page(page *pg);
/* Empty the per-CPU lists into the free lists. */
void drain_local_pages(void *unused);
void drain_all_pages();
/* Whether flags would let an allocation ignore the watermarks. */
bool gfp_pfmemalloc_allowed(gfp_t gfp);
/* The failure warning: unless __GFP_NOWARN or rate-limited, fmt (may be NULL), the failure line, a trace and the memory state. */
void warn_alloc_failed(gfp_t gfp, unsigned order, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/* Boot start-up of the zones and the page allocator. */
struct pglist_data;
struct zone;
void build_all_zonelists(pglist_data *pgdat, zone *z);
void page_alloc_init();
