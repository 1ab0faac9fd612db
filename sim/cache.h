/*
 * Cache instructions in the hosted build: counted, not performed (the host
 * keeps its own caches coherent). Every operation is logged with its code
 * and address; tests reset the log, run a routine and read what it did.
 * The log keeps the first CACHE_LOG_MAX operations; the counts go on.
 */
#pragma once

#include <qarno/types.h>

namespace sim {

constexpr unsigned CACHE_LOG_MAX = 8192;

struct cache_log_entry {
	u32 op;   /* the cache instruction's operation code (asm/cacheops.h) */
	u32 addr;
};

struct cache_counts {
	unsigned ops;        /* all cache operations, logged or not */
	unsigned by_op[32];  /* per operation code */
	unsigned syncs;
	unsigned hazards;    /* instruction hazard barriers */
};

void cache_reset();
const cache_counts &cache_stats();
/* The logged operations, in order; *n = how many (at most CACHE_LOG_MAX). */
const cache_log_entry *cache_log(unsigned *n);
/* How many logged operations have this code and address; and the count with this code in [lo, hi). */
unsigned cache_ops_at(u32 op, u32 addr);
unsigned cache_ops_in(u32 op, u32 lo, u32 hi);

} // namespace sim
