/*
 * The memory node and its zones: one node, contig_page_data, with the
 * zones "Normal" (index 0) and "Movable" (index 1). Every zone keeps its
 * free blocks in eleven free areas split by migrate type, a per-CPU page
 * set of single pages, its LRU lists, its counters and watermarks.
 *
 * Locks: [B] written at start-up only; [Z] the zone's free lists, free
 * counts and page set, guarded by masking interrupts; [a] atomic; [W]
 * zonelists_mutex (watermark set-up); [L] the zone's LRU lock, interrupt
 * masking on this processor. A page's zone is bit 31 of its flags.
 */
#pragma once

#include <qarno/bootmem.h>
#include <qarno/list.h>
#include <qarno/mm_types.h>
#include <qarno/types.h>
#include <qarno/vmstat.h>
#include <qarno/wait.h>
#include <asm/atomic.h>

constexpr unsigned MAX_ORDER = 11; /* orders 0 to 10: 4 KB to 4 MB */
constexpr unsigned long MAX_ORDER_NR_PAGES = 1ul << (MAX_ORDER - 1);
constexpr unsigned pageblock_order = MAX_ORDER - 1;
constexpr unsigned long pageblock_nr_pages = 1ul << pageblock_order;
constexpr unsigned NR_PAGEBLOCK_BITS = 3; /* the block's migrate type */

enum zone_type { ZONE_NORMAL, ZONE_MOVABLE, MAX_NR_ZONES };

enum {
	MIGRATE_UNMOVABLE,
	MIGRATE_RECLAIMABLE,
	MIGRATE_MOVABLE,
	MIGRATE_PCPTYPES, /* the types with a per-CPU list */
	MIGRATE_RESERVE = MIGRATE_PCPTYPES,
	MIGRATE_TYPES
};
extern const char *const migratetype_names[MIGRATE_TYPES];
extern const char *const zone_names[MAX_NR_ZONES];

/* The free blocks of one order: a list per migrate type, linked through their first page's lru. */
struct free_area {
	list_head free_list[MIGRATE_TYPES];
	unsigned long nr_free; /* blocks on the four lists */
};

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

/* A zone's cache of single pages ([Z]). */
struct per_cpu_pageset {
	int count; /* pages on the three lists */
	int high;  /* a free that brings count to high or above gives batch pages back */
	int batch; /* pages moved at once to or from the free lists */
	list_head lists[MIGRATE_PCPTYPES];
};
static_assert(sizeof(per_cpu_pageset) == 36);
/* Every zone's set until the per-CPU allocator gives each its own: batch 1, high 0. */
extern per_cpu_pageset boot_pageset;

enum zone_watermarks { WMARK_MIN, WMARK_LOW, WMARK_HIGH, NR_WMARK };

/* Zone state bits (zone::flags). */
enum { ZONE_OOM_LOCKED = 1, ZONE_CONGESTED = 2 };

struct pglist_data;

struct zone {
	unsigned long watermark[NR_WMARK]; /* [W] free pages */
	unsigned long percpu_drift_mark;   /* always 0 with one processor */
	unsigned long lowmem_reserve[MAX_NR_ZONES]; /* kept back from requests whose preferred zone has that index */
	unsigned long dirty_balance_reserve; /* pages not counted as dirtyable */
	per_cpu_pageset *pageset;          /* [Z] */
	unsigned long all_unreclaimable;   /* set by reclaim, cleared by every free */
	struct free_area free_area[MAX_ORDER]; /* [Z] */
	unsigned long *pageblock_flags;    /* [Z] 3 bits per pageblock from the zone's first frame rounded down */
	struct lruvec lruvec;
	unsigned long pages_scanned;       /* LRU pages scanned since the last free */
	unsigned long flags;               /* ZONE_* bits */
	int vm_stat[NR_VM_ZONE_STAT_ITEMS]; /* [a] */
	unsigned int inactive_ratio;
	wait_queue_head *wait_table;       /* [B] hashed waits for page bits */
	unsigned long wait_table_hash_nr_entries; /* a power of two, 4 to 4096 */
	unsigned long wait_table_bits;
	pglist_data *zone_pgdat;           /* [B] */
	unsigned long zone_start_pfn;      /* [B] */
	unsigned long spanned_pages;       /* [B] frames first to last, holes included */
	unsigned long present_pages;       /* [B] spanned less holes */
	unsigned long managed_pages;       /* handed to the page allocator; an estimate until the boot hand-over */
	const char *name;                  /* [B] */
};

inline bool populated_zone(const zone *z) { return z->present_pages != 0; }
inline unsigned long min_wmark_pages(const zone *z) { return z->watermark[WMARK_MIN]; }
inline unsigned long low_wmark_pages(const zone *z) { return z->watermark[WMARK_LOW]; }
inline unsigned long high_wmark_pages(const zone *z) { return z->watermark[WMARK_HIGH]; }

/* A zone and its index; the list of the node ends with a null zone. */
struct zoneref {
	struct zone *zone;
	int zone_idx;
};

struct zonelist {
	void *zlcache_ptr; /* always NULL */
	zoneref _zonerefs[MAX_NR_ZONES + 1];
};

struct bootmem_data;
struct task_struct;

struct pglist_data {
	struct zone node_zones[MAX_NR_ZONES];
	struct zonelist node_zonelists[1]; /* populated zones, highest index first */
	int nr_zones;                      /* index of the last initialised zone + 1 */
	page *node_mem_map;                /* the record of node_start_pfn */
	bootmem_data *bdata;
	unsigned long node_start_pfn;
	unsigned long node_present_pages;
	unsigned long node_spanned_pages;
	int node_id;
	unsigned long reserved_node_mask;
	wait_queue_head kswapd_wait;
	wait_queue_head pfmemalloc_wait;
	task_struct *kswapd;
	int kswapd_max_order;
	int classzone_idx;
};
typedef pglist_data pg_data_t;

extern pglist_data contig_page_data;
inline pglist_data *NODE_DATA(int) { return &contig_page_data; }

inline int zone_idx(const zone *z) { return (int)(z - z->zone_pgdat->node_zones); }
inline int page_zonenum(const page *pg) { return (int)(pg->flags >> ZONES_PGSHIFT); }
inline zone *page_zone(const page *pg) { return &contig_page_data.node_zones[page_zonenum(pg)]; }

/* Inline, as the fault and free paths move them for every page. */
inline void mod_zone_page_state(zone *z, zone_stat_item item, int delta)
{
	atomic_add_return(delta, &z->vm_stat[item]);
	atomic_add_return(delta, &vm_stat[item]);
}
inline void inc_zone_page_state(page *p, zone_stat_item item) { mod_zone_page_state(page_zone(p), item, 1); }
inline void dec_zone_page_state(page *p, zone_stat_item item) { mod_zone_page_state(page_zone(p), item, -1); }
/* The same for callers that mask interrupts already: with interrupts masked a plain add cannot be split. */
inline void __mod_zone_page_state(zone *z, zone_stat_item item, int delta)
{
	z->vm_stat[item] += delta;
	vm_stat[item] += delta;
}
/* A counter's value, 0 when it has gone negative. */
inline unsigned long zone_page_state(const zone *z, zone_stat_item item)
{
	int x = __atomic_load_n(&z->vm_stat[item], __ATOMIC_RELAXED);
	return x < 0 ? 0 : (unsigned long)x;
}
inline void __inc_zone_page_state(page *p, zone_stat_item item) { __mod_zone_page_state(page_zone(p), item, 1); }
inline void __dec_zone_page_state(page *p, zone_stat_item item) { __mod_zone_page_state(page_zone(p), item, -1); }

inline void set_page_zone(page *pg, int idx)
{
	pg->flags = (pg->flags & ~(1ul << ZONES_PGSHIFT)) | ((unsigned long)idx << ZONES_PGSHIFT);
}
inline bool zone_spans_pfn(const zone *z, unsigned long pfn)
{
	return pfn >= z->zone_start_pfn && pfn - z->zone_start_pfn < z->spanned_pages;
}

/* Iteration over the one node and its zones. */
inline pglist_data *first_online_pgdat() { return &contig_page_data; }
inline pglist_data *next_online_pgdat(pglist_data *) { return nullptr; }
zone *next_zone(zone *z);
#define for_each_zone(z) for (z = contig_page_data.node_zones; z; z = next_zone(z))
#define for_each_populated_zone(z) for_each_zone(z) if (!populated_zone(z)) ; else

/*
 * The first reference at or after z whose zone index is not above
 * highest_zoneidx (the node mask excludes nothing with one node); its zone,
 * NULL at the end of the list, goes to *zone.
 */
inline zoneref *next_zones_zonelist(zoneref *z, int highest_zoneidx, unsigned long *, struct zone **zone)
{
	while (z->zone && z->zone_idx > highest_zoneidx)
		z++;
	*zone = z->zone;
	return z;
}
inline zoneref *first_zones_zonelist(zonelist *zl, int highest_zoneidx, unsigned long *nodes, struct zone **zone)
{
	return next_zones_zonelist(zl->_zonerefs, highest_zoneidx, nodes, zone);
}
#define for_each_zone_zonelist(z, zr, zl, highidx)                                          \
	for (zr = first_zones_zonelist(zl, highidx, nullptr, &z); z;                        \
	     zr = next_zones_zonelist(zr + 1, highidx, nullptr, &z))
inline zonelist *node_zonelist(int, unsigned) { return contig_page_data.node_zonelists; }

void lruvec_init(lruvec *lruvec);
/* The record report of a bad page, at alert level. */
void dump_page(page *pg);
