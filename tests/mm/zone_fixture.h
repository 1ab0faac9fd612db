/*
 * The Normal zone with its free lists set aside for a test's scope: the
 * test owns one aligned block of 1024 pages (each counted once, none free)
 * and frees pieces of it to build the free lists it needs; the zone uses a
 * page set of the test's. At the end the page set is drained and the boot's
 * free lists and page set come back beside whatever the test left free.
 * The free-page counters keep counting the hidden pages, so watermark
 * checks pass as before. A request it cannot satisfy does not kill: the
 * test task becomes the out-of-memory victim and the request fails.
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/list.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include "mm/internal.h"
#include "tests/mm/oom_fixture.h"

struct isolated_zone {
	zone *z = &NODE_DATA(0)->node_zones[ZONE_NORMAL];
	list_head saved[MAX_ORDER][MIGRATE_TYPES];
	unsigned long saved_nr[MAX_ORDER];
	per_cpu_pageset pcp, *saved_pcp;
	page *block;
	int saved_type;
	oom_self_victim oom;

	/* Moves the entries of from (left empty) onto the end of to. */
	static void move_entries(list_head *from, list_head *to)
	{
		if (list_empty(from))
			return;
		list_head *first = from->next, *last = from->prev;
		first->prev = to->prev;
		to->prev->next = first;
		last->next = to;
		to->prev = last;
		INIT_LIST_HEAD(from);
	}

	explicit isolated_zone(unsigned long batch = 0)
	{
		drain_local_pages(nullptr);
		block = alloc_pages(GFP_KERNEL, MAX_ORDER - 1);
		split_page(block, MAX_ORDER - 1);
		saved_type = get_pageblock_migratetype(block);
		for (unsigned o = 0; o < MAX_ORDER; o++) {
			for (int t = 0; t < MIGRATE_TYPES; t++) {
				INIT_LIST_HEAD(&saved[o][t]);
				move_entries(&z->free_area[o].free_list[t], &saved[o][t]);
			}
			saved_nr[o] = z->free_area[o].nr_free;
			z->free_area[o].nr_free = 0;
		}
		setup_pageset(&pcp, batch);
		saved_pcp = z->pageset;
		z->pageset = &pcp;
	}
	~isolated_zone()
	{
		drain_local_pages(nullptr);
		z->pageset = saved_pcp;
		for (unsigned o = 0; o < MAX_ORDER; o++) {
			for (int t = 0; t < MIGRATE_TYPES; t++)
				move_entries(&saved[o][t], &z->free_area[o].free_list[t]);
			z->free_area[o].nr_free += saved_nr[o];
		}
		set_pageblock_migratetype(block, saved_type);
	}
	isolated_zone(const isolated_zone &) = delete;
	isolated_zone &operator=(const isolated_zone &) = delete;

	/* Frees the 2^order pages from block + first as one block. */
	void free(unsigned long first, unsigned order)
	{
		page *pg = block + first;
		for (unsigned long i = 1; i < (1ul << order); i++)
			pg[i]._count = 0;
		__free_pages(pg, order);
	}
	unsigned long nr(unsigned order) const { return z->free_area[order].nr_free; }
	list_head *list(unsigned order, int type) { return &z->free_area[order].free_list[type]; }
	unsigned long free_pages() const { return zone_page_state(z, NR_FREE_PAGES); }
	/* The offset in the block of a page, or -1 for NULL. */
	long offset(const page *pg) const { return pg ? pg - block : -1; }
};

/*
 * Frees that reach the free lists at once, for a test's scope: every
 * zone's page set is drained and swapped for one that keeps nothing, so
 * the free-page count moves with each free.
 */
struct unbatched_frees {
	per_cpu_pageset pcp[MAX_NR_ZONES], *saved[MAX_NR_ZONES];

	unbatched_frees()
	{
		drain_local_pages(nullptr);
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			zone *z = &NODE_DATA(0)->node_zones[i];
			setup_pageset(&pcp[i], 0);
			saved[i] = z->pageset;
			z->pageset = &pcp[i];
		}
	}
	~unbatched_frees()
	{
		for (int i = 0; i < MAX_NR_ZONES; i++)
			NODE_DATA(0)->node_zones[i].pageset = saved[i];
	}
	unbatched_frees(const unbatched_frees &) = delete;
	unbatched_frees &operator=(const unbatched_frees &) = delete;
};
