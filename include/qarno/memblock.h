/*
 * The start-up record of physical memory: a sorted list of memory regions
 * with their node, and a sorted list of reserved regions. Start-up only
 * (boot task, before other tasks exist): no locking; the code and data are
 * freed with the start-up sections.
 *
 * Invariants of each list: sorted by base, no overlaps, touching regions
 * of one node merged, cnt <= max, total_size the sum of the sizes; an empty
 * list holds one region of size 0. Every range given is cut so that its
 * end does not pass 0xffffffff.
 */
#pragma once

#include <qarno/types.h>

typedef u32 phys_addr_t;

constexpr int MAX_NUMNODES = 1;
constexpr int NUMA_NO_NODE = MAX_NUMNODES; /* any node */
constexpr unsigned long INIT_MEMBLOCK_REGIONS = 128;
constexpr phys_addr_t MEMBLOCK_ALLOC_ANYWHERE = ~(phys_addr_t)0;
constexpr phys_addr_t MEMBLOCK_ALLOC_ACCESSIBLE = 0; /* the current limit */

struct memblock_region {
	phys_addr_t base;
	phys_addr_t size;
	int nid; /* NUMA_NO_NODE for reserved regions */
};
static_assert(sizeof(memblock_region) == 12);

struct memblock_type {
	unsigned long cnt; /* never 0 */
	unsigned long max;
	phys_addr_t total_size;
	memblock_region *regions;
};

struct memblock_record {
	phys_addr_t current_limit;
	memblock_type memory;
	memblock_type reserved;
};
extern memblock_record memblock;
extern int memblock_debug;
/* 0 until memblock_allow_resize: a full list cannot grow. */
extern int memblock_can_resize;
/* 1 when the list's current array came from __kmalloc. */
extern int memblock_memory_in_slab, memblock_reserved_in_slab;

/* 0 or -ENOMEM (a full list that cannot grow); the list is then unchanged. */
int memblock_add_node(phys_addr_t base, phys_addr_t size, int nid);
int memblock_add(phys_addr_t base, phys_addr_t size);
int memblock_remove(phys_addr_t base, phys_addr_t size);
int memblock_free(phys_addr_t base, phys_addr_t size);
int memblock_reserve(phys_addr_t base, phys_addr_t size);
int memblock_set_node(phys_addr_t base, phys_addr_t size, int nid);

/* The highest aligned free base in [start, end) (end 0: the limit), never below 4096; 0 when none. */
phys_addr_t memblock_find_in_range_node(phys_addr_t start, phys_addr_t end, phys_addr_t size,
					phys_addr_t align, int nid);
phys_addr_t memblock_find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size, phys_addr_t align);

/* Found and reserved below max_addr (0: the current limit): the base, or 0. */
phys_addr_t memblock_alloc_base_nid(phys_addr_t size, phys_addr_t align, phys_addr_t max_addr, int nid);
phys_addr_t memblock_alloc_nid(phys_addr_t size, phys_addr_t align, int nid);
phys_addr_t __memblock_alloc_base(phys_addr_t size, phys_addr_t align, phys_addr_t max_addr);
/* The same, panicking on failure. */
phys_addr_t memblock_alloc_base(phys_addr_t size, phys_addr_t align, phys_addr_t max_addr);
phys_addr_t memblock_alloc(phys_addr_t size, phys_addr_t align);
phys_addr_t memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid);

/* Iterators; every out pointer may be NULL. Start with *idx = -1 (pfn ranges), 0 (free, upward), ~0 (free, downward). */
void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn, unsigned long *out_end_pfn,
			  int *out_nid);
void __next_free_mem_range(u64 *idx, int nid, phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid);
void __next_free_mem_range_rev(u64 *idx, int nid, phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid);

#define for_each_mem_pfn_range(i, nid, p_start, p_end, p_nid)                                \
	for (i = -1, __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid); i >= 0;            \
	     __next_mem_pfn_range(&i, nid, p_start, p_end, p_nid))

phys_addr_t memblock_phys_mem_size();
phys_addr_t memblock_mem_size(unsigned long limit_pfn);
phys_addr_t memblock_start_of_DRAM();
phys_addr_t memblock_end_of_DRAM();
void memblock_enforce_memory_limit(phys_addr_t memory_limit);
int memblock_is_memory(phys_addr_t addr);
int memblock_is_region_memory(phys_addr_t base, phys_addr_t size);
int memblock_is_reserved(phys_addr_t addr);
int memblock_is_region_reserved(phys_addr_t base, phys_addr_t size);
void memblock_trim_memory(phys_addr_t align);
void memblock_set_current_limit(phys_addr_t limit);
void memblock_allow_resize();
phys_addr_t get_allocated_memblock_reserved_regions_info(phys_addr_t *addr);
void __memblock_dump_all();
