/*
 * Page reclaim: the LRU scanning that direct reclaim (try_to_free_pages,
 * for an allocation that failed) and the node's reclaim thread kswapd
 * (woken under a zone's low watermark, working until the zones are above
 * their high ones) share (mm/vmscan.cpp, mm/kswapd.cpp). A pass looks at
 * list size >> priority pages of each list, priority falling from 12 to 0;
 * the caches that registered shrinkers give objects back in proportion
 * (mm/shrinker.cpp).
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/list.h>
#include <qarno/mmzone.h>

struct page;
struct address_space;
struct ctl_table;

/* What reclaim counts for the task that reclaims (task_struct::reclaim_state). */
struct reclaim_state {
	unsigned long reclaimed_slab; /* slab pages freed */
};

/* The task reclaims for the memory manager: its reclaim counts as the reclaim thread's. */
constexpr unsigned int PF_KSWAPD = 0x40000;
bool current_is_kswapd();

constexpr int DEF_PRIORITY = 12;
constexpr unsigned long SWAP_CLUSTER_MAX = 32;

/* One reclaim request. */
struct scan_control {
	unsigned long nr_scanned;   /* this pass; mapped and swap-cache pages count twice */
	unsigned long nr_reclaimed; /* freed so far */
	unsigned long nr_to_reclaim;
	gfp_t gfp_mask;
	int may_writepage;          /* dirty pages may be written out */
	int may_unmap;              /* mapped pages may be unmapped */
	int may_swap;               /* anonymous pages may be scanned */
	int order;
	int priority;
};

/* Isolation modes: pages passed over. */
constexpr unsigned ISOLATE_CLEAN = 0x1;         /* dirty and under writeback */
constexpr unsigned ISOLATE_UNMAPPED = 0x2;      /* mapped */
constexpr unsigned ISOLATE_ASYNC_MIGRATE = 0x4; /* under writeback, or dirty without a migration operation */
constexpr unsigned ISOLATE_UNEVICTABLE = 0x8;   /* unevictable ones may be taken */

/* sysctl vm "swappiness": the weight of anonymous against file pages, 0 to 100. */
extern int vm_swappiness;
/* sysctl vm "scan_unevictable_pages": always reads 0. */
extern unsigned long scan_unevictable_pages;
int scan_unevictable_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
/* sysctl vm "drop_caches": 1 drops the clean page cache, 2 the shrinkers' objects, 3 both. */
extern int sysctl_drop_caches;
int drop_caches_sysctl_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

/* The file LRU pages, and the anonymous ones while swap has room: of one zone, or of all. */
unsigned long zone_reclaimable_pages(zone *z);
unsigned long global_reclaimable_pages();
/* Not yet scanned six times over since a page of it was last freed. */
bool zone_reclaimable(zone *z);

/* Takes a page off its LRU list with one more reference: 0, -EINVAL (not on one, or refused) or -EBUSY. */
int __isolate_lru_page(page *pg, unsigned mode);
/* Up to nr pages from the tail of list l onto dst: the pages taken; *nr_scanned the pages looked at. */
unsigned long isolate_lru_pages(unsigned long nr, lruvec *lv, list_head *dst, unsigned long *nr_scanned,
				unsigned mode, lru_list l);
/*
 * Pages out an isolated list: the pages freed; what is left goes back on
 * the list (active or not as decided). dirty and writeback tally what was
 * met; force skips the reference check.
 */
unsigned long shrink_page_list(list_head *pages, zone *z, scan_control *sc, unsigned ttu_flags,
			       unsigned long *ret_nr_dirty, unsigned long *ret_nr_writeback, bool force_reclaim);
unsigned long shrink_inactive_list(unsigned long nr_to_scan, lruvec *lv, scan_control *sc, lru_list l);
void shrink_active_list(unsigned long nr_to_scan, lruvec *lv, scan_control *sc, lru_list l);
/* One zone's pass at sc->priority. */
void shrink_lruvec(lruvec *lv, scan_control *sc);
/* The clean file pages of an isolated list freed (what is left stays on it): the pages freed. */
unsigned long reclaim_clean_pages_from_list(zone *z, list_head *pages);

/* Frees pages for an allocation that failed: the pages freed, 1 when it must not go on, 0 when nothing can be. */
unsigned long try_to_free_pages(zonelist *zl, unsigned order, gfp_t gfp, unsigned long *nodemask);
/* Records the request and wakes kswapd when the zone is below its low watermark. */
void wakeup_kswapd(zone *z, unsigned order, int classzone_idx);
/* Whether the node's reserves are enough for direct reclaim (kswapd is woken when not). */
bool pfmemalloc_watermark_ok(pglist_data *pgdat);
/* Zones 0 to classzone_idx above their high watermarks for order (a quarter of them for order > 0). */
bool pgdat_balanced(pglist_data *pgdat, int order, int classzone_idx);

/*
 * Starts the reclaim thread "kswapd<nid>" unless it runs: 0, or the
 * error (a failure while booting stops the kernel).
 */
int kswapd_run(int nid);
void kswapd_stop(int nid);
/*
 * kswapd's balancing pass: frees pages until the node's zones up to
 * *classzone_idx are above their high watermarks for order, or a
 * pass gave up; the order it balanced for, and the highest zone it
 * worked on in *classzone_idx.
 */
int balance_pgdat(pglist_data *pgdat, int order, int *classzone_idx);

/*
 * Detaches a locked page that only its cache and the caller hold from
 * its cache: 1 when it left (the caller's reference is then the last).
 * __remove_mapping leaves it with no reference at all.
 */
int __remove_mapping(address_space *mapping, page *pg);
