/*
 * Single-page allocate and free round trips: through the boot page set
 * (batch 1, every page straight to the free lists and back), and through
 * a page set of the size a zone of 256 MB gets (batch 15, high 90).
 */
#include <qarno/gfp.h>
#include <qarno/ktest.h>
#include <qarno/mmzone.h>
#include "mm/internal.h"

namespace {

constexpr unsigned long ROUNDS = 2000000;

void round_trips()
{
	for (unsigned long i = 0; i < ROUNDS; i++) {
		page *pg = alloc_pages(GFP_KERNEL, 0);
		KT_ASSERT_NOT_NULL(pg);
		__free_pages(pg, 0);
	}
	kt_bench(ROUNDS, "round trips");
}

} // namespace

KTEST(bench_page_alloc, order0_through_the_boot_page_set)
{
	round_trips();
}

KTEST(bench_page_alloc, order0_through_a_zone_page_set)
{
	zone *normal = &NODE_DATA(0)->node_zones[ZONE_NORMAL];
	per_cpu_pageset pcp;
	setup_pageset(&pcp, (unsigned long)zone_batchsize(normal));
	normal->pageset = &pcp;
	round_trips();
	drain_local_pages(nullptr);
	normal->pageset = &boot_pageset;
}
