/*
 * What the files of the memory manager share and its tests reach: the
 * start-up sizing of the zones, the page-set sizes, the page-block types
 * and the buddy allocator's inner steps.
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <asm/pgtable.h>

/* Zone sizing at start-up ([B]); node id MAX_NUMNODES (1) means any node. */
extern unsigned long nr_kernel_pages, nr_all_pages;
extern unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES], arch_zone_highest_possible_pfn[MAX_NR_ZONES];
extern unsigned long required_kernelcore, required_movablecore;
extern unsigned long zone_movable_pfn[1];
extern int movable_zone;
extern unsigned long dma_reserve;
extern unsigned long highest_memmap_pfn;

unsigned long find_min_pfn_for_node(int nid);
unsigned long find_min_pfn_with_active_regions();
void get_pfn_range_for_nid(int nid, unsigned long *start_pfn, unsigned long *end_pfn);
unsigned long zone_spanned_pages_in_node(int nid, int zone_type);
unsigned long zone_absent_pages_in_node(int nid, int zone_type);
unsigned long __absent_pages_in_range(int nid, unsigned long range_start_pfn, unsigned long range_end_pfn);
unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn);
int __early_pfn_to_nid(unsigned long pfn);
int early_pfn_to_nid(unsigned long pfn);
/* Where the Movable zone starts, from the kernelcore and movablecore settings. */
void find_zone_movable_pfns_for_nodes();
/* The zones' lowest and highest frames, Normal ending at max_zone_pfn[0], and the Movable zone's start. */
void find_zone_boundaries(unsigned long *max_zone_pfn);
void set_dma_reserve(unsigned long new_dma_reserve);
void free_area_init_node(int nid, unsigned long *zones_size, unsigned long node_start_pfn,
			 unsigned long *zholes_size);
void free_area_init(unsigned long *zones_size);
void free_bootmem_with_active_regions(int nid, unsigned long max_low_pfn);
void sparse_memory_present_with_active_regions(int nid);
unsigned long node_map_pfn_alignment();
void set_pageblock_order();

/*
 * The node's tables from boot memory: its page records and a zone's
 * page-block flags (start-up stops with a message when they cannot be had),
 * and a zone's wait table (-ENOMEM then).
 */
void alloc_node_mem_map(pglist_data *pgdat);
void setup_usemap(pglist_data *pgdat, zone *z, unsigned long zone_start_pfn, unsigned long zonesize);
int zone_wait_table_init(zone *z, unsigned long zone_size_pages);

/* Wait tables: one head per 256 pages at most, 4 to 4096 of them. */
unsigned long wait_table_hash_nr_entries(unsigned long pages);
unsigned long wait_table_bits(unsigned long size);

/* Per-CPU page sets. */
int zone_batchsize(const zone *z);
void setup_pageset(per_cpu_pageset *p, unsigned long batch);
extern int percpu_pagelist_fraction;

/* The zone list and the memory-size figures. */
extern int current_zonelist_order;
extern const char zonelist_order_name[3][8];
extern unsigned long vm_total_pages;
extern int page_group_by_mobility_disabled;
void build_zonelists(pglist_data *pgdat);
void __build_all_zonelists(pglist_data *pgdat);

/* Page-block types: bits 0-2 of the block's entry. */
constexpr int PB_migrate = 0, PB_migrate_end = 2;
unsigned long get_pageblock_flags_group(page *pg, int start_bitidx, int end_bitidx);
void set_pageblock_flags_group(page *pg, unsigned long flags, int start_bitidx, int end_bitidx);
void set_pageblock_migratetype(page *pg, int migratetype);
inline int get_pageblock_migratetype(page *pg) { return (int)get_pageblock_flags_group(pg, PB_migrate, PB_migrate_end); }

/* The buddy allocator's steps that set-up and tests use. */
extern const int fallbacks[MIGRATE_TYPES][MIGRATE_TYPES - 1];
bool zone_watermark_ok(zone *z, unsigned long order, unsigned long mark, int classzone_idx, int alloc_flags);
bool zone_watermark_ok_safe(zone *z, unsigned long order, unsigned long mark, int classzone_idx, int alloc_flags);
/* Moves the free blocks of the range (or of the page's block) to the type's lists: the pages moved. */
unsigned long move_freepages(zone *z, page *start_page, page *end_page, int migratetype);
unsigned long move_freepages_block(zone *z, page *pg, int migratetype);
bool has_unmovable_pages(zone *z, page *pg, int count);
bool is_pageblock_removable_nolock(page *pg);

/* Whether the zone is below its dirty limit (the wait on congested devices is in qarno/backing-dev.h). */
bool zone_dirty_ok(zone *z);

/* The last mapping of an mlocked page went: its mlocked state and "nr_mlock" go, and it leaves the unevictable list. */
void clear_page_mlock(page *pg);
/* A locked page of a locked mapping becomes mlocked, or stops being so (the page lock held). */
void mlock_vma_page(page *pg);
void munlock_vma_page(page *pg);
/* Whether the caller may lock memory at all: the privilege, or a non-zero limit. */
bool can_do_mlock();
/* Faults in [start, end) of a locked or populated mapping: the pages handled, or the error. */
long __mlock_vma_pages_range(vm_area_struct *vma, unsigned long start, unsigned long end, int *nonblocking);
/* Clears vma's locked flag and the mlocked state of the pages it maps in [start, end). */
void munlock_vma_pages_range(vm_area_struct *vma, unsigned long start, unsigned long end);
/* Faults in every mapping's pages over [start, start + len): 0 or the error (none with ignore_errors). */
int __mm_populate(unsigned long start, unsigned long len, int ignore_errors);

/*
 * Calls fn(slot, addr, next) for each 4 MB slot of [addr, end) that holds
 * a page table, starting at slot; a corrupt slot is reported and emptied.
 * Stops at the first non-zero result of fn and returns it, else 0.
 */
template <typename Fn> inline int walk_table_slots(pgd_t *slot, unsigned long addr, unsigned long end, Fn fn)
{
	do {
		unsigned long next = pgd_addr_end(addr, end);
		if (pgd_none(*slot))
			;
		else if (pgd_bad(*slot))
			pmd_clear_bad(slot);
		else if (int err = fn(slot, addr, next))
			return err;
		addr = next;
		slot++;
	} while (addr != end);
	return 0;
}

/*
 * Reports of bad pages and entries come in bursts of 60 a minute: whether
 * this one is shown (the rest of the minute only counts them); the first
 * of a new burst prints how many were suppressed, with the kind's words.
 */
struct report_burst {
	unsigned long resume, nr_shown, nr_unshown;
};
bool report_burst_allows(report_burst *b, const char *what);
/* Unmaps [start, end) of the detached mappings from vma on and frees the page tables only they used. */
void unmap_region(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev, unsigned long start, unsigned long end);
/* Faults in the mapped pages of [start, start + len) after a populating or locked mapping; errors are left to the first access. */
void populate_range(mm_struct *mm, unsigned long start, unsigned long len);
