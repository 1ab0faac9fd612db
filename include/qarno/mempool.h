/*
 * Memory pools: a reserve of preallocated elements handed out when the
 * element allocator fails, so that a user that must make progress under
 * memory pressure (I/O descriptors) waits for a returned element rather
 * than failing. [I] interrupts masked: the pool's lock on this processor.
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/types.h>
#include <qarno/wait.h>

using mempool_alloc_t = void *(gfp_t gfp_mask, void *pool_data);
using mempool_free_t = void(void *element, void *pool_data);

struct mempool_t {
	int min_nr;        /* [I] reserve size */
	int curr_nr;       /* [I] elements in the reserve, a stack */
	void **elements;   /* [I] min_nr slots */
	void *pool_data;   /* passed to alloc and free */
	mempool_alloc_t *alloc;
	mempool_free_t *free;
	wait_queue_head wait; /* allocators waiting for a returned element */
};

/* A pool with min_nr elements made: NULL when the record or an element cannot be had. */
mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data);
mempool_t *mempool_create_node(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data,
			       gfp_t gfp_mask, int node_id);
/* Frees the reserve and the pool; every element taken must be back. */
void mempool_destroy(mempool_t *pool);
/* 0 or -ENOMEM; the reserve may end up short when its elements cannot be had. */
int mempool_resize(mempool_t *pool, int new_min_nr, gfp_t gfp_mask);
/* An element: NULL only without __GFP_WAIT. */
void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask);
void mempool_free(void *element, mempool_t *pool);

/* Element sources: a slab cache, kmalloc of a size, pages of an order (all passed as pool_data). */
void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data);
void mempool_free_slab(void *element, void *pool_data);
void *mempool_kmalloc(gfp_t gfp_mask, void *pool_data);
void mempool_kfree(void *element, void *pool_data);
void *mempool_alloc_pages(gfp_t gfp_mask, void *pool_data);
void mempool_free_pages(void *element, void *pool_data);
