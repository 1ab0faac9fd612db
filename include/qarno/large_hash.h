/*
 * The large hash tables of start-up (the process-identifier, dentry,
 * inode and connection hashes): sized from memory unless the caller gives
 * a count, allocated once, never freed. The caller owns the buckets and
 * initialises every one.
 */
#pragma once

#include <qarno/types.h>

/* From boot-time memory (zeroed), before the page allocator is up. */
constexpr int HASH_EARLY = 0x1;
/* The sized count may be below a page's worth, down to 2^*hash_shift as given. */
constexpr int HASH_SMALL = 0x2;

/*
 * A table of 2^shift buckets: numentries of them rounded up to a power of
 * two, or (0) one per 2^scale bytes of low memory; within low_limit and
 * high_limit (0: at most 1/16 of memory), halved while it cannot be had.
 * The shift and count - 1 go to hash_shift and hash_mask when not NULL.
 * Never NULL: a table that cannot be had at all panics.
 */
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
			      int scale, int flags, unsigned *hash_shift, unsigned *hash_mask,
			      unsigned long low_limit, unsigned long high_limit);
