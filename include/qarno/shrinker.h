/*
 * Shrinkers: caches that memory reclaim asks to give objects back. A
 * callback with nr_to_scan 0 reports how many objects it holds; with n it
 * frees up to n and reports what remains; -1 means it cannot now.
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/list.h>

struct shrink_control {
	gfp_t gfp_mask;            /* the allocation's: without __GFP_FS no filesystem code may run */
	unsigned long nr_to_scan;
};

struct shrinker;
using shrink_fn = int (*)(shrinker *s, shrink_control *sc);

constexpr int DEFAULT_SEEKS = 2;

struct shrinker {
	shrink_fn shrink;
	int seeks;          /* cost of recreating an object: DEFAULT_SEEKS */
	long batch;         /* objects per call; 0: the default */
	list_head list;     /* in the shrinker list while registered */
	long nr_in_batch;   /* [a] scans carried over to the next call */
};

void register_shrinker(shrinker *s);
void unregister_shrinker(shrinker *s);

/*
 * Asks every shrinker for objects in proportion to nr_pages_scanned over
 * lru_pages: the objects freed, or 1 when the list is being changed.
 */
unsigned long shrink_slab(shrink_control *shrink, unsigned long nr_pages_scanned, unsigned long lru_pages);
