/*
 * Zone set-up at start-up. paging_init gives free_area_init_nodes the end
 * of low memory; the zone boundaries come from the memory-block ranges and
 * the kernelcore and movablecore options, which carve a Movable zone off
 * the top. The node's page records and each zone's page-block flags and
 * wait table come from the boot-time allocator; every record starts with
 * one reference and the reserved flag until the boot-time allocator hands
 * its free pages over (mem_init).
 */
#include <qarno/bitops.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/memblock.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/page.h>
#include "internal.h"

// Works out which page frames each zone of node 0 covers and prepares the zones from that.
// find_zone_boundaries fills the arch_zone arrays and zone_movable_pfn; zone_spanned_pages_in_node
// and zone_absent_pages_in_node then derive sizes from these globals on demand, so the boundaries
// must be final before free_area_init_node runs. From there the node totals size the page records,
// and free_area_init_core fills in one zone after the other. Ranges are in page frame numbers with
// an exclusive end.
constinit unsigned long nr_kernel_pages __initdata, nr_all_pages __initdata;
constinit unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES] __initdata;
constinit unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES] __initdata;
// Both are page counts, not bytes. find_zone_movable_pfns_for_nodes counts required_kernelcore
// down while it places kernel pages, so afterwards it no longer holds the amount asked for.
constinit unsigned long required_kernelcore __initdata, required_movablecore __initdata;
// First frame of the Movable zone; 0 means that there is no such zone.
constinit unsigned long zone_movable_pfn[1] __initdata;
constinit int movable_zone;
// Pages taken off the managed count of the Normal zone only.
constinit unsigned long dma_reserve __initdata;
// The last frame that has an initialised record, inclusive, unlike the range ends elsewhere.
constinit unsigned long highest_memmap_pfn;

namespace {

constexpr unsigned long PAGES_PER_WAITQUEUE = 256;
constexpr unsigned long MAX_WAIT_TABLE_ENTRIES = 4096;

// Needs lo <= hi. A range lying wholly outside [lo, hi) has both ends clamped to the same bound
// and so becomes empty.
unsigned long clamp_pfn(unsigned long v, unsigned long lo, unsigned long hi) { return min(max(v, lo), hi); }

// Cuts a zone's range at the Movable start. A zone that straddles the start ends there, one that
// begins at or above it becomes empty, and one that ends at or below it is left alone. Movable
// itself runs from the start to the end of the zone it was carved from, or to the node's end if
// that is lower; its start may then lie past its end, which callers must handle.
void __init adjust_zone_range_for_zone_movable(int nid, int zone_type, unsigned long node_end_pfn,
					       unsigned long *zone_start_pfn, unsigned long *zone_end_pfn)
{
	unsigned long zmp = zone_movable_pfn[nid];
	if (!zmp)
		return;
	if (zone_type == ZONE_MOVABLE) {
		*zone_start_pfn = zmp;
		*zone_end_pfn = min(node_end_pfn, arch_zone_highest_possible_pfn[movable_zone]);
	} else if (*zone_start_pfn < zmp && *zone_end_pfn > zmp) {
		*zone_end_pfn = zmp;
	} else if (*zone_start_pfn >= zmp) {
		*zone_start_pfn = *zone_end_pfn;
	}
}

/* The highest zone below Movable that has frames: where the Movable zone takes its pages. */
void __init find_usable_zone_for_movable()
{
	int zone_index;
	for (zone_index = MAX_NR_ZONES - 1; zone_index >= 0; zone_index--) {
		if (zone_index == ZONE_MOVABLE)
			continue;
		if (arch_zone_highest_possible_pfn[zone_index] > arch_zone_lowest_possible_pfn[zone_index])
			break;
	}
	// If no zone has frames the loop runs out and this stores -1; the caller has to test for that
	// before using it as an index.
	movable_zone = zone_index;
}

// MAX_NUMNODES selects the ranges of every node. Holes between ranges are not counted.
unsigned long __init total_memory_pages()
{
	unsigned long total = 0, start_pfn, end_pfn;
	int i;
	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, nullptr)
		total += end_pfn - start_pfn;
	return total;
}

// Spanned pages include the holes, present pages do not. This must run before alloc_node_mem_map,
// which takes the size of the record array from node_spanned_pages.
void __init calculate_node_totalpages(pglist_data *pgdat)
{
	unsigned long totalpages = 0, realtotalpages;
	for (int i = 0; i < MAX_NR_ZONES; i++)
		totalpages += zone_spanned_pages_in_node(pgdat->node_id, i);
	pgdat->node_spanned_pages = totalpages;
	realtotalpages = totalpages;
	for (int i = 0; i < MAX_NR_ZONES; i++)
		realtotalpages -= zone_absent_pages_in_node(pgdat->node_id, i);
	pgdat->node_present_pages = realtotalpages;
	printk(KERN_DEBUG "On node %d totalpages: %lu\n", pgdat->node_id, realtotalpages);
}

void __init zone_init_free_lists(zone *z)
{
	for (struct free_area &area : z->free_area) {
		for (list_head &l : area.free_list)
			INIT_LIST_HEAD(&l);
		area.nr_free = 0;
	}
}

int __init init_currently_empty_zone(zone *z, unsigned long zone_start_pfn, unsigned long size)
{
	// The boot-time allocation inside uses z->zone_pgdat, so the caller must have set it already.
	int ret = zone_wait_table_init(z, size);
	if (ret)
		return ret;
	// Zones are set up in ascending order and empty ones never get here, so the value left at the
	// end is the index of the highest zone with frames, plus one.
	z->zone_pgdat->nr_zones = zone_idx(z) + 1;
	z->zone_start_pfn = zone_start_pfn;
	zone_init_free_lists(z);
	return 0;
}

// Expects a non-zero size, the node's page records in place and the zone's span and page-block
// flags already set.
void __init memmap_init_zone(unsigned long size, int nid, int zone_idx, unsigned long start_pfn)
{
	unsigned long end_pfn = start_pfn + size;
	zone *z = &NODE_DATA(nid)->node_zones[zone_idx];
	if (highest_memmap_pfn < end_pfn - 1)
		highest_memmap_pfn = end_pfn - 1;
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++) {
		page *pg = pfn_to_page(pfn);
		set_page_zone(pg, zone_idx);
		pg->_count = 1;
		// Mappings are counted from -1, so this means that the page is mapped nowhere.
		pg->_mapcount = -1;
		__set_bit(PG_reserved, &pg->flags);
		// The type is kept per page block, so only a block's first frame sets it. With blocks of
		// 1024 frames, frame 2048 passes the mask test and 2049 does not.
		if (zone_spans_pfn(z, pfn) && !(pfn & (pageblock_nr_pages - 1)))
			set_pageblock_migratetype(pg, MIGRATE_MOVABLE);
		INIT_LIST_HEAD(&pg->lru);
	}
}

void __init free_area_init_core(pglist_data *pgdat)
{
	int nid = pgdat->node_id;
	// Running start: zones are laid end to end from the node's first frame, each non-empty one
	// moving it on by its spanned size.
	unsigned long zone_start_pfn = pgdat->node_start_pfn;

	init_waitqueue_head(&pgdat->kswapd_wait);
	init_waitqueue_head(&pgdat->pfmemalloc_wait);

	for (int j = 0; j < MAX_NR_ZONES; j++) {
		zone *z = pgdat->node_zones + j;
		unsigned long size = zone_spanned_pages_in_node(nid, j);
		unsigned long realsize = size - zone_absent_pages_in_node(nid, j), freesize = realsize;
		// Records are needed for holes too, hence the spanned size. If a record took 32 bytes and
		// a page 4 KB, a zone spanning 262144 frames would need 2048 pages for them.
		unsigned long memmap_pages = PFN_UP(size * sizeof(page));

		// The counts are unsigned, so the subtraction is made only when it cannot wrap; otherwise
		// freesize stays as it is and a warning is printed.
		if (freesize >= memmap_pages) {
			freesize -= memmap_pages;
			if (memmap_pages)
				printk(KERN_DEBUG "  %s zone: %lu pages used for memmap\n", zone_names[j], memmap_pages);
		} else {
			printk(KERN_WARNING "  %s zone: %lu pages exceeds freesize %lu\n", zone_names[j], memmap_pages,
			       freesize);
		}
		if (j == ZONE_NORMAL && freesize > dma_reserve) {
			freesize -= dma_reserve;
			printk(KERN_DEBUG "  %s zone: %lu pages reserved\n", zone_names[ZONE_NORMAL], dma_reserve);
		}
		nr_kernel_pages += freesize;
		nr_all_pages += freesize;

		// These fields are filled in for empty zones too, since code that walks every zone reads
		// them. managed_pages must be set before zone_batchsize, and spanned_pages before
		// memmap_init_zone checks the span.
		z->spanned_pages = size;
		z->present_pages = realsize;
		z->managed_pages = freesize;
		z->name = zone_names[j];
		z->zone_pgdat = pgdat;
		z->pageset = &boot_pageset;
		if (z->present_pages)
			printk(KERN_DEBUG "  %s zone: %lu pages, LIFO batch:%u\n", z->name, z->present_pages,
			       (unsigned)zone_batchsize(z));
		lruvec_init(&z->lruvec);
		// An empty zone gets no wait table, free lists or page-block flags.
		if (!size)
			continue;

		set_pageblock_order();
		// The order matters: the flags must exist before memmap_init_zone marks the page blocks as
		// Movable.
		setup_usemap(pgdat, z, zone_start_pfn, size);
		BUG_ON(init_currently_empty_zone(z, zone_start_pfn, size));
		memmap_init_zone(size, nid, j, zone_start_pfn);
		zone_start_pfn += size;
	}
}

int __init cmdline_parse_core(char *p, unsigned long *core)
{
	// An option given without a value arrives as a null pointer.
	if (!p)
		return -EINVAL;
	// memparse accepts size suffixes, and the shift turns bytes into whole pages: with 4 KB pages,
	// 512M becomes 131072.
	unsigned long long coremem = memparse(p, &p);
	*core = (unsigned long)(coremem >> PAGE_SHIFT);
	if ((coremem >> PAGE_SHIFT) > 0xffffffffull)
		warn_slowpath_null(WARN_SITE("mm/page_alloc"), 5088);
	return 0;
}

int __init cmdline_parse_kernelcore(char *p) { return cmdline_parse_core(p, &required_kernelcore); }
int __init cmdline_parse_movablecore(char *p) { return cmdline_parse_core(p, &required_movablecore); }

} // namespace

/* Start-up cannot go on without page records: a failure stops it with a message. */
static void *__init alloc_node_table(pglist_data *pgdat, unsigned long size, const char *what)
{
	void *p = __alloc_bootmem_node_nopanic(pgdat, size, SMP_CACHE_BYTES, BOOTMEM_GOAL);
	if (!p)
		panic("Cannot allocate %lu bytes for %s of node %d", size, what, pgdat->node_id);
	return p;
}

void __init alloc_node_mem_map(pglist_data *pgdat)
{
	if (!pgdat->node_spanned_pages)
		return;
	if (!pgdat->node_mem_map) {
		/* Whole blocks of the largest order either side, so that buddy lookups stay inside. */
		unsigned long start = pgdat->node_start_pfn & ~(MAX_ORDER_NR_PAGES - 1);
		unsigned long end = pgdat->node_start_pfn + pgdat->node_spanned_pages;
		// With 1024 frames in the largest block, a node starting at 0x10100 and spanning 0x500
		// frames gets records for 0x10000 to 0x10800, which is 2048 of them.
		end = (end + MAX_ORDER_NR_PAGES - 1) & ~(MAX_ORDER_NR_PAGES - 1);
		page *map = static_cast<page *>(alloc_node_table(pgdat, (end - start) * sizeof(page), "page records"));
		// Skips the padding records in front, 0x100 of them in that example, so that entry 0
		// describes the node's first frame.
		pgdat->node_mem_map = map + (pgdat->node_start_pfn - start);
	}
	// Shifted back by the node's start so that mem_map can be indexed directly by frame number.
	// The pointer itself may lie before the array, so entries below the rounded-down start must
	// not be touched.
	if (pgdat == NODE_DATA(0))
		mem_map = pgdat->node_mem_map - pgdat->node_start_pfn;
}

void __init setup_usemap(pglist_data *pgdat, zone *z, unsigned long zone_start_pfn, unsigned long zonesize)
{
	// Counts every block the zone touches, partial ones included. With 1024-frame blocks, a zone
	// at 0x10100 of 0x500 frames gives (0x500 + 0x100 + 0x3ff) >> 10 = 2.
	unsigned long blocks = (zonesize + (zone_start_pfn & (pageblock_nr_pages - 1)) + pageblock_nr_pages - 1) >>
			       pageblock_order;
	// Rounded up to whole 32-bit words, then turned into bytes.
	unsigned long usemapsize = ((blocks * NR_PAGEBLOCK_BITS + 31) & ~31ul) / 8;
	z->pageblock_flags = nullptr;
	if (usemapsize)
		z->pageblock_flags =
			static_cast<unsigned long *>(alloc_node_table(pgdat, usemapsize, "page-block flags"));
}

int __init zone_wait_table_init(zone *z, unsigned long zone_size_pages)
{
	// The entry count has to be a power of two, since wait_table_bits derives its logarithm from
	// the lowest set bit.
	z->wait_table_hash_nr_entries = wait_table_hash_nr_entries(zone_size_pages);
	z->wait_table_bits = wait_table_bits(z->wait_table_hash_nr_entries);
	unsigned long alloc_size = z->wait_table_hash_nr_entries * sizeof(wait_queue_head);
	// Before the slab allocator is up, memory can only come from the boot-time allocator; a zone
	// set up later uses vmalloc.
	if (!slab_is_available())
		z->wait_table = static_cast<wait_queue_head *>(
			__alloc_bootmem_node_nopanic(z->zone_pgdat, alloc_size, SMP_CACHE_BYTES, BOOTMEM_GOAL));
	else
		z->wait_table = static_cast<wait_queue_head *>(vmalloc(alloc_size));
	if (!z->wait_table)
		return -ENOMEM;
	for (unsigned long i = 0; i < z->wait_table_hash_nr_entries; i++)
		__init_waitqueue_head(z->wait_table + i, "zone->wait_table + i", nullptr);
	return 0;
}

early_param("movablecore", cmdline_parse_movablecore, 054);
early_param("kernelcore", cmdline_parse_kernelcore, 055);

// The smallest start among the node's ranges, or among all ranges when nid is MAX_NUMNODES. ~0
// serves as the "none found" mark, so a node without memory yields a warning and 0.
unsigned long __init find_min_pfn_for_node(int nid)
{
	unsigned long min_pfn = ~0ul, start_pfn;
	int i;
	for_each_mem_pfn_range(i, nid, &start_pfn, nullptr, nullptr)
		min_pfn = min(min_pfn, start_pfn);
	if (min_pfn == ~0ul) {
		printk(KERN_WARNING "Could not find start_pfn for node %d\n", nid);
		return 0;
	}
	return min_pfn;
}

unsigned long __init find_min_pfn_with_active_regions() { return find_min_pfn_for_node(MAX_NUMNODES); }

// Gives the span from the lowest start to the highest end, holes included. A node without ranges
// yields 0 and 0, an empty span.
void __init get_pfn_range_for_nid(int nid, unsigned long *start_pfn, unsigned long *end_pfn)
{
	unsigned long this_start_pfn, this_end_pfn;
	int i;
	*start_pfn = ~0ul;
	*end_pfn = 0;
	for_each_mem_pfn_range(i, nid, &this_start_pfn, &this_end_pfn, nullptr) {
		*start_pfn = min(*start_pfn, this_start_pfn);
		*end_pfn = max(*end_pfn, this_end_pfn);
	}
	if (*start_pfn == ~0ul)
		*start_pfn = 0;
}

// Cuts the zone at the Movable start first and then clips it to the node. For a node [0x1000,
// 0x9000), Normal [0x1000, 0x8000) and a Movable start of 0x6000, Normal spans 0x5000 frames and
// Movable 0x2000.
unsigned long __init zone_spanned_pages_in_node(int nid, int zone_type)
{
	unsigned long node_start_pfn, node_end_pfn;
	get_pfn_range_for_nid(nid, &node_start_pfn, &node_end_pfn);
	unsigned long zone_start_pfn = arch_zone_lowest_possible_pfn[zone_type];
	unsigned long zone_end_pfn = arch_zone_highest_possible_pfn[zone_type];
	adjust_zone_range_for_zone_movable(nid, zone_type, node_end_pfn, &zone_start_pfn, &zone_end_pfn);
	if (zone_end_pfn < node_start_pfn || zone_start_pfn > node_end_pfn)
		return 0;
	zone_end_pfn = min(zone_end_pfn, node_end_pfn);
	zone_start_pfn = max(zone_start_pfn, node_start_pfn);
	/* A Movable start past the node's end leaves an empty range, not a wrapped one. */
	return zone_end_pfn > zone_start_pfn ? zone_end_pfn - zone_start_pfn : 0;
}

// Takes the whole range as a hole and subtracts the part of each memory range that falls inside.
// For [0, 100) with memory at [10, 40) and [60, 120) this gives 100 - 30 - 40 = 30. The ranges
// must not overlap, or frames would be subtracted twice.
unsigned long __init __absent_pages_in_range(int nid, unsigned long range_start_pfn, unsigned long range_end_pfn)
{
	if (range_end_pfn <= range_start_pfn)
		return 0;
	unsigned long nr_absent = range_end_pfn - range_start_pfn, start_pfn, end_pfn;
	int i;
	for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, nullptr) {
		start_pfn = clamp_pfn(start_pfn, range_start_pfn, range_end_pfn);
		end_pfn = clamp_pfn(end_pfn, range_start_pfn, range_end_pfn);
		nr_absent -= end_pfn - start_pfn;
	}
	return nr_absent;
}

unsigned long __init absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn)
{
	return __absent_pages_in_range(MAX_NUMNODES, start_pfn, end_pfn);
}

// Must arrive at the same range as zone_spanned_pages_in_node, because callers subtract this
// result from that one in unsigned arithmetic.
unsigned long __init zone_absent_pages_in_node(int nid, int zone_type)
{
	unsigned long zone_low = arch_zone_lowest_possible_pfn[zone_type];
	unsigned long zone_high = arch_zone_highest_possible_pfn[zone_type];
	unsigned long node_start_pfn, node_end_pfn;
	get_pfn_range_for_nid(nid, &node_start_pfn, &node_end_pfn);
	unsigned long zone_start_pfn = clamp_pfn(node_start_pfn, zone_low, zone_high);
	unsigned long zone_end_pfn = clamp_pfn(node_end_pfn, zone_low, zone_high);
	adjust_zone_range_for_zone_movable(nid, zone_type, node_end_pfn, &zone_start_pfn, &zone_end_pfn);
	return __absent_pages_in_range(nid, zone_start_pfn, zone_end_pfn);
}

// Scans the ranges in turn; a frame in a hole belongs to none and gives -1, which early_pfn_to_nid
// turns into node 0.
int __init __early_pfn_to_nid(unsigned long pfn)
{
	unsigned long start_pfn, end_pfn;
	int i, nid;
	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &nid)
		if (start_pfn <= pfn && pfn < end_pfn)
			return nid;
	return -1;
}

int __init early_pfn_to_nid(unsigned long pfn)
{
	int nid = __early_pfn_to_nid(pfn);
	return nid >= 0 ? nid : 0;
}

void __init free_bootmem_with_active_regions(int nid, unsigned long max_low_pfn)
{
	unsigned long start_pfn, end_pfn;
	int i, this_nid;
	for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, &this_nid) {
		// Clipping both ends makes a range wholly above max_low_pfn empty, and the test below then
		// skips it.
		start_pfn = min(start_pfn, max_low_pfn);
		end_pfn = min(end_pfn, max_low_pfn);
		if (start_pfn < end_pfn)
			free_bootmem_node(NODE_DATA(this_nid), PFN_PHYS(start_pfn), (end_pfn - start_pfn) << PAGE_SHIFT);
	}
}

/* The flat memory model records nothing. */
void __init sparse_memory_present_with_active_regions(int nid)
{
	int i;
	for_each_mem_pfn_range(i, nid, nullptr, nullptr, nullptr)
		;
}

/* Every range belongs to one node: no node boundary to align to. */
unsigned long __init node_map_pfn_alignment() { return 0; }

/* The page-block order is fixed at the largest order. */
void __init set_pageblock_order() {}

void __init set_dma_reserve(unsigned long new_dma_reserve) { dma_reserve = new_dma_reserve; }

// Rounds up to a power of two: 100000 pages make 390 queues, rounded to 512. Both bounds are
// powers of two as well, so the result always is one; 0 pages give 4.
unsigned long wait_table_hash_nr_entries(unsigned long pages)
{
	unsigned long size = 1;
	pages /= PAGES_PER_WAITQUEUE;
	while (size < pages)
		size <<= 1;
	size = min(size, MAX_WAIT_TABLE_ENTRIES);
	return max(size, 4ul);
}

// Index of the lowest set bit, which is the base-2 logarithm only for a power of two: 512 gives 9.
unsigned long wait_table_bits(unsigned long size) { return ffz(~size); }

// With 4 KB pages, 262144 managed pages give 256, capped to 128 (512 KB), then 32 after the
// division; 32 + 16 = 48 rounds down to 32, and the result is 31. Small zones give 0, which
// setup_pageset raises to a batch of 1.
int zone_batchsize(const zone *z)
{
	unsigned long batch = z->managed_pages / 1024;
	if (batch * PAGE_SIZE > 512 * 1024)
		batch = (512 * 1024) / PAGE_SIZE;
	batch /= 4;
	if (batch < 1)
		batch = 1;
	/* The largest power of two not above 1.5 times the batch, less one. */
	return (int)(1ul << __fls(batch + batch / 2)) - 1;
}

void __init find_zone_movable_pfns_for_nodes()
{
	// movablecore is turned into a kernelcore amount, and the larger of the two wins. Of 262144
	// pages, a movablecore of 65536 leaves at least 196608 for the kernel.
	if (required_movablecore) {
		unsigned long totalpages = total_memory_pages();
		unsigned long movable = required_movablecore;
		movable = movable > totalpages ? totalpages
					       : (movable + MAX_ORDER_NR_PAGES - 1) & ~(MAX_ORDER_NR_PAGES - 1);
		required_movablecore = movable;
		unsigned long corepages = totalpages > movable ? totalpages - movable : 0;
		required_kernelcore = max(required_kernelcore, corepages);
	}
	if (!required_kernelcore)
		return;

	find_usable_zone_for_movable();
	if (movable_zone < 0)
		return;
	unsigned long usable_startpfn = arch_zone_lowest_possible_pfn[movable_zone];
	// With one node the loop body below runs exactly once, since the count drops to 0 at its end.
	int usable_nodes = 1;

	do {
		unsigned long kernelcore_node = required_kernelcore / usable_nodes;
		unsigned long kernelcore_remaining = kernelcore_node, start_pfn, end_pfn;
		int i;
		// Walks the memory ranges, spending kernelcore on each and pushing the Movable start
		// behind the frames spent, so holes cost nothing. With ranges [0x100, 0x1100) and [0x2000,
		// 0xa000), Normal from 0x100 and 0x3000 pages wanted, the first range supplies 0x1000 and
		// the second 0x2000, so Movable starts at 0x4000.
		for_each_mem_pfn_range(i, 0, &start_pfn, &end_pfn, nullptr) {
			start_pfn = max(start_pfn, zone_movable_pfn[0]);
			if (start_pfn >= end_pfn)
				continue;
			/* Frames below where Movable may start count as kernel pages. */
			if (start_pfn < usable_startpfn) {
				unsigned long kernel_pages = min(end_pfn, usable_startpfn) - start_pfn;
				// Both counters are unsigned; min stops them at 0 instead of letting them wrap.
				kernelcore_remaining -= min(kernel_pages, kernelcore_remaining);
				required_kernelcore -= min(kernel_pages, required_kernelcore);
				if (end_pfn <= usable_startpfn) {
					zone_movable_pfn[0] = end_pfn;
					continue;
				}
				start_pfn = usable_startpfn;
			}
			unsigned long size_pages = min(end_pfn - start_pfn, kernelcore_remaining);
			zone_movable_pfn[0] = start_pfn + size_pages;
			required_kernelcore -= min(required_kernelcore, size_pages);
			kernelcore_remaining -= size_pages;
			if (!kernelcore_remaining)
				break;
		}
		usable_nodes--;
	} while (usable_nodes && required_kernelcore > (unsigned long)usable_nodes);

	// Rounding up lets Movable start on a block of the largest order. If kernelcore used up all
	// memory, the start is at or past the last range's end and Movable comes out empty.
	zone_movable_pfn[0] = (zone_movable_pfn[0] + MAX_ORDER_NR_PAGES - 1) & ~(MAX_ORDER_NR_PAGES - 1);
}

void __init free_area_init_node(int nid, unsigned long *, unsigned long node_start_pfn, unsigned long *)
{
	pglist_data *pgdat = NODE_DATA(nid);
	if (pgdat->nr_zones || pgdat->classzone_idx)
		warn_slowpath_null(WARN_SITE("mm/page_alloc"), 4690);
	pgdat->node_id = nid;
	pgdat->node_start_pfn = node_start_pfn;
	// Each step feeds the next: the totals size the record array, and free_area_init_core writes
	// to those records.
	calculate_node_totalpages(pgdat);
	alloc_node_mem_map(pgdat);
	printk(KERN_DEBUG "free_area_init_node: node %d, pgdat %08lx, node_mem_map %08lx\n", nid, (unsigned long)pgdat,
	       (unsigned long)pgdat->node_mem_map);
	free_area_init_core(pgdat);
}

void __init free_area_init(unsigned long *zones_size) { free_area_init_node(0, zones_size, 0, nullptr); }

void __init find_zone_boundaries(unsigned long *max_zone_pfn)
{
	memset(arch_zone_lowest_possible_pfn, 0, sizeof(arch_zone_lowest_possible_pfn));
	memset(arch_zone_highest_possible_pfn, 0, sizeof(arch_zone_highest_possible_pfn));
	arch_zone_lowest_possible_pfn[ZONE_NORMAL] = find_min_pfn_with_active_regions();
	arch_zone_highest_possible_pfn[ZONE_NORMAL] = max_zone_pfn[ZONE_NORMAL];
	// Must be cleared before the call below, which uses the old value as a floor for each range.
	memset(zone_movable_pfn, 0, sizeof(zone_movable_pfn));
	find_zone_movable_pfns_for_nodes();
}

void __init free_area_init_nodes(unsigned long *max_zone_pfn)
{
	find_zone_boundaries(max_zone_pfn);

	printk("Zone ranges:\n");
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		// Movable has no entry in the boundary arrays; its start is printed separately below.
		if (i == ZONE_MOVABLE)
			continue;
		printk(KERN_CONT "  %-8s ", zone_names[i]);
		if (arch_zone_lowest_possible_pfn[i] == arch_zone_highest_possible_pfn[i])
			printk(KERN_CONT "empty\n");
		else
			printk(KERN_CONT "[mem %0#10lx-%0#10lx]\n", arch_zone_lowest_possible_pfn[i] << PAGE_SHIFT,
			       (arch_zone_highest_possible_pfn[i] << PAGE_SHIFT) - 1);
	}
	printk("Movable zone start for each node\n");
	if (zone_movable_pfn[0])
		printk("  Node %d: %#010lx\n", 0, zone_movable_pfn[0] << PAGE_SHIFT);
	printk("Early memory node ranges\n");
	unsigned long start_pfn, end_pfn;
	int i, nid;
	for_each_mem_pfn_range(i, MAX_NUMNODES, &start_pfn, &end_pfn, &nid)
		printk("  node %3d: [mem %#010lx-%#010lx]\n", nid, start_pfn << PAGE_SHIFT, (end_pfn << PAGE_SHIFT) - 1);

	free_area_init_node(0, nullptr, find_min_pfn_for_node(0), nullptr);
}

/* The minimum free reserve from the size of low memory: 4 * sqrt(KB), within [128 KB, 64 MB]. */
int __init init_per_zone_wmark_min()
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE >> 10);
	// Multiplying by 16 inside the root keeps precision that 4 times an integer root would lose. 1
	// GB of low memory is 1048576 KB and gives 4096 KB.
	min_free_kbytes = (int)int_sqrt(lowmem_kbytes * 16);
	if (min_free_kbytes < 128)
		min_free_kbytes = 128;
	if (min_free_kbytes > 65536)
		min_free_kbytes = 65536;
	// Both calls end by recomputing the reserve totals; the second one sees the new marks and the
	// new lowmem reserves together.
	setup_per_zone_wmarks();
	setup_per_zone_lowmem_reserve();
	zone *z;
	/* From 1 GB on, sqrt(10 * size in GB), the size taken to the page rather than to whole gigabytes. */
	constexpr unsigned long GB_PAGES = 1ul << (30 - PAGE_SHIFT);
	// The cut-off keeps the ratio at 1 or more: zones under 1 GB take 1, 1 GB gives 3 and 4 GB
	// gives 6.
	for_each_zone(z)
		z->inactive_ratio = z->managed_pages < GB_PAGES ? 1 : (unsigned)int_sqrt(10 * z->managed_pages / GB_PAGES);
	return 0;
}
device_initcall(init_per_zone_wmark_min, 075);
