/*
 * Page reclaim as the page allocator drives it: direct reclaim for the
 * allocating task and the wake-up of the reclaim thread. Stand-ins
 * (standins/mm/vmscan.cpp) until reclaim exists.
 */
#pragma once

#include <qarno/gfp.h>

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
/* Records the request and wakes kswapd when the zone is below its low watermark. */
void wakeup_kswapd(zone *z, unsigned order, int classzone_idx);
