/*
 * Page reclaim as the page allocator drives it: direct reclaim for the
 * allocating task and the wake-up of the reclaim thread (mm/vmscan.cpp).
 * The reclaim itself is a stand-in (standins/mm/vmscan.cpp) until it
 * exists.
 */
#pragma once

#include <qarno/gfp.h>

struct pglist_data;
struct zone;
struct zonelist;

/* What reclaim counts for the task that reclaims (task_struct::reclaim_state). */
struct reclaim_state {
	unsigned long reclaimed_slab; /* slab pages freed */
};

/* The task reclaims for the memory manager: its reclaim counts as the reclaim thread's. */
constexpr unsigned int PF_KSWAPD = 0x40000;
bool current_is_kswapd();

/* Frees pages for an allocation that failed: the pages freed (0: no progress). May sleep. */
unsigned long try_to_free_pages(zonelist *zl, unsigned order, gfp_t gfp, unsigned long *nodemask);
/* The file LRU pages, and the anonymous ones while swap has free slots: of the system, of a zone. */
unsigned long global_reclaimable_pages();
unsigned long zone_reclaimable_pages(zone *z);
/* Records the request and wakes kswapd when the zone is below its low watermark. */
void wakeup_kswapd(zone *z, unsigned order, int classzone_idx);

/*
 * Starts the reclaim thread "kswapd<nid>" unless it runs: 0, or the
 * error (a failure while booting stops the kernel).
 */
int kswapd_run(int nid);
/* The reclaim thread's work once woken: frees pages until the node's zones are balanced for order. */
void balance_pgdat(pglist_data *pgdat, int order, int classzone_idx);
