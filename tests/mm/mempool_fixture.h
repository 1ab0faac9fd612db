/*
 * The memory-pool suites' element source: kmalloc blocks, made and freed
 * through counters, with the flags of each call kept and failure on
 * demand (always, or from the n-th call on).
 */
#pragma once

#include <qarno/mempool.h>
#include <qarno/slab.h>
#include "tests/kernel/sleep_fixture.h"

namespace poolt {

struct source {
	int made, freed, calls;
	int fail_from; /* the call (1-based) from which every call fails; 0: none fails */
	gfp_t last_gfp, gfps[8];
};
inline source src;

inline void *element_alloc(gfp_t gfp, void *)
{
	src.calls++;
	src.last_gfp = gfp;
	if (src.calls <= 8)
		src.gfps[src.calls - 1] = gfp;
	if (src.fail_from && src.calls >= src.fail_from)
		return nullptr;
	src.made++;
	return kmalloc(16, GFP_ATOMIC);
}

inline void element_free(void *e, void *)
{
	src.freed++;
	kfree(e);
}

inline mempool_t *make_pool(int n)
{
	src = {};
	return mempool_create(n, element_alloc, element_free, nullptr);
}

/* A thread's allocation that may wait. */
inline mempool_t *waiting_pool;
inline long alloc_waiting(void *) { return (long)mempool_alloc(waiting_pool, GFP_KERNEL); }

} // namespace poolt
