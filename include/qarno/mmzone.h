/*
 * Zones and the memory node: the fields the LRU lists, the page waits and
 * the statistics use so far, in their order (zone set-up and the page
 * allocator add the rest). The one node contig_page_data holds the zones
 * "Normal" (0) and "Movable" (1); a page's zone is the top bit of its flags.
 *
 * Locks: [L] the zone's LRU lock, interrupt masking on this processor;
 * [a] atomic adds.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/bootmem.h>
#include <qarno/mm_types.h>
#include <qarno/vmstat.h>
#include <qarno/wait.h>

constexpr int MAX_NR_ZONES = 2;
enum zone_type { ZONE_NORMAL = 0, ZONE_MOVABLE = 1 };

/* The five LRU lists of a zone; a list's counter is item NR_LRU_BASE + list. */
enum lru_list {
	LRU_INACTIVE_ANON = 0,
	LRU_ACTIVE_ANON = 1,
	LRU_INACTIVE_FILE = 2,
	LRU_ACTIVE_FILE = 3,
	LRU_UNEVICTABLE = 4,
	NR_LRU_LISTS = 5,
};
constexpr int LRU_ACTIVE = 1, LRU_FILE = 2;

struct lruvec {
	list_head lists[NR_LRU_LISTS]; /* [L] newest at the head */
	/* [L] reclaim statistics, index 0 anonymous, 1 file */
	unsigned long recent_rotated[2];
	unsigned long recent_scanned[2];
};

/* Zone state bits (zone.flags). */
constexpr unsigned long ZONE_OOM_LOCKED = 1, ZONE_CONGESTED = 2;

struct pglist_data;

struct zone {
	::lruvec lruvec;
	unsigned long flags;       /* ZONE_* bits, changed atomically */
	int vm_stat[NR_VM_ZONE_STAT_ITEMS]; /* [a] */
	/* Queues of tasks waiting on a page bit of this zone: a hash of the page record's address picks one. */
	wait_queue_head *wait_table;
	unsigned long wait_table_hash_nr_entries; /* a power of two */
	unsigned long wait_table_bits;
	pglist_data *zone_pgdat;
	const char *name;
};

struct pglist_data {
	zone node_zones[MAX_NR_ZONES];
};

extern pglist_data contig_page_data;

inline zone *page_zone(const page *p) { return &contig_page_data.node_zones[p->flags >> 31]; }
