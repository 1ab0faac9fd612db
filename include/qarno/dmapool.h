/*
 * DMA pools: small blocks of one size and alignment in coherent DMA
 * memory, none crossing the pool's boundary, each with its kernel and its
 * bus address. Allocation and free work in any context (allocation then
 * with flags that do not sleep); creation and destruction may sleep.
 */
#pragma once

#include <qarno/dma-mapping.h>

struct dma_pool;

/* Null for an alignment that is not a power of two, size 0, or a boundary below the size or not a power of two. */
dma_pool *dma_pool_create(const char *name, device *dev, size_t size, size_t align, size_t boundary);
/* Blocks still in use are reported and their memory left to the device. */
void dma_pool_destroy(dma_pool *pool);
void *dma_pool_alloc(dma_pool *pool, gfp_t mem_flags, dma_addr_t *handle);
/* A bus address outside the pool is reported and ignored. */
void dma_pool_free(dma_pool *pool, void *vaddr, dma_addr_t addr);

/* Destroyed with the device's managed resources. */
dma_pool *dmam_pool_create(const char *name, device *dev, size_t size, size_t align, size_t allocation);
void dmam_pool_destroy(dma_pool *pool);
