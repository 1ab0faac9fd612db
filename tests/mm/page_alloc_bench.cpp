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

unsigned long long round_trips()
{
	unsigned long long start = kbench_now_ns();
	for (unsigned long i = 0; i < ROUNDS; i++) {
		page *pg = alloc_pages(GFP_KERNEL, 0);
		if (!pg)
			return 0;
		__free_pages(pg, 0);
	}
	return kbench_now_ns() - start;
}

} // namespace

KBENCH(page_alloc_order0)
{
	zone *normal = &NODE_DATA(0)->node_zones[ZONE_NORMAL];
	kbench_report("round trips through the boot page set", ROUNDS, round_trips());

	per_cpu_pageset pcp;
	setup_pageset(&pcp, (unsigned long)zone_batchsize(normal));
	normal->pageset = &pcp;
	kbench_report("round trips through a zone page set", ROUNDS, round_trips());
	drain_local_pages(nullptr);
	normal->pageset = &boot_pageset;
}
