/*
 * kmalloc, object caches and their allocation flags (mm/slab.cpp,
 * mm/slab_common.cpp).
 *
 * A cache hands out objects of one size, cut from slabs of 2^order pages;
 * kmalloc is a table of such caches, one per size class. Allocation and
 * free run in any context with interrupts masked for a few steps; creating
 * and destroying a cache may sleep. Nothing works before kmem_cache_init
 * (start_kernel): slab_is_available says when it does, and earlier code
 * uses boot-time memory instead.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/gfp.h>
#include <qarno/types.h>

/* Cache creation flags; kmem_cache_create drops every other bit. */
constexpr unsigned long SLAB_HWCACHE_ALIGN = 0x2000;    /* align objects to the cache line */
constexpr unsigned long SLAB_CACHE_DMA = 0x4000;        /* accepted: there is no DMA zone */
constexpr unsigned long SLAB_RECLAIM_ACCOUNT = 0x20000; /* reclaimable pages, counted as such */
constexpr unsigned long SLAB_PANIC = 0x40000;           /* a failed creation panics */
constexpr unsigned long SLAB_DESTROY_BY_RCU = 0x80000;  /* slab pages go back after a grace period */
constexpr unsigned long SLAB_MEM_SPREAD = 0x100000;     /* accepted: one memory node */
constexpr unsigned long SLAB_NOLEAKTRACE = 0x800000;    /* the slab descriptor stays on the slab */

/*
 * kmalloc's answer to a request of 0 bytes: not NULL, not to be
 * dereferenced, freed like any block. Every value up to 16 is no block.
 */
#define ZERO_SIZE_PTR ((void *)16)
#define ZERO_OR_NULL_PTR(x) ((unsigned long)(x) <= (unsigned long)ZERO_SIZE_PTR)

/*
 * Resizing (mm/util.cpp): the same block when it is large enough, else a
 * new one with the old contents. __krealloc never frees the old block,
 * krealloc frees it once replaced; size 0 gives ZERO_SIZE_PTR (krealloc
 * freeing the block). kzfree zeroes the whole block before freeing it.
 */
void *__krealloc(const void *p, size_t new_size, gfp_t flags);
void *krealloc(const void *p, size_t new_size, gfp_t flags);
void kzfree(const void *p);

struct kmem_cache;

/* The size classes, ascending, ended by a size of ~0 with no cache. */
struct cache_sizes {
	size_t cs_size;
	kmem_cache *cs_cachep; /* NULL until kmem_cache_init */
};
constexpr int KMALLOC_CLASSES = 19;
extern cache_sizes malloc_sizes[KMALLOC_CLASSES + 1];
constexpr size_t KMALLOC_MAX_SIZE = 4194304;

/* The class of a request of size bytes (1 to KMALLOC_MAX_SIZE). */
constexpr int kmalloc_index(size_t size)
{
	if (size <= 128)
		return size <= 32 ? 0 : size <= 64 ? 1 : 2;
	if (size <= 256)
		return size <= 192 ? 3 : 4;
	int i = 5;
	for (size_t s = 512; s < size; s <<= 1)
		i++;
	return i;
}

/*
 * A block of at least size bytes, ZERO_SIZE_PTR for 0, NULL when no class
 * is large enough or memory is short. __GFP_ZERO clears the class size.
 */
void *__kmalloc(size_t size, gfp_t flags);
void *kmem_cache_alloc(kmem_cache *cache, gfp_t flags);
/* A constant size picks its class at compile time. */
__always_inline void *kmalloc(size_t size, gfp_t flags)
{
	if (__builtin_constant_p(size)) {
		if (!size)
			return ZERO_SIZE_PTR;
		if (size > KMALLOC_MAX_SIZE)
			return nullptr;
		return kmem_cache_alloc(malloc_sizes[kmalloc_index(size)].cs_cachep, flags);
	}
	return __kmalloc(size, flags);
}
/* Any slab object back to its cache; values up to ZERO_SIZE_PTR are ignored. */
void kfree(const void *p);
/* The usable size of a block: its cache's object size; 0 for ZERO_SIZE_PTR. */
size_t ksize(const void *p);
/* A kmalloc'ed copy of s, or NULL (also for a NULL s). */
char *kstrdup(const char *s, gfp_t flags);

/* Whether kmalloc and the caches work yet. */
bool slab_is_available();

/*
 * A cache of objects of size bytes (at least 1), each run through ctor
 * once when its slab is made; the name is copied. NULL on failure (a
 * panic with SLAB_PANIC). Process context; may sleep.
 */
kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align, unsigned long flags,
			      void (*ctor)(void *));
/* Drops a reference; the last one destroys the cache if no object is left in use. */
void kmem_cache_destroy(kmem_cache *cache);
/*
 * Waits until every RCU callback queued so far has run: before destroying
 * a cache whose objects are freed after a grace period. Process context.
 */
void wait_for_queued_rcu_callbacks();
/* obj must not be NULL. */
void kmem_cache_free(kmem_cache *cache, void *obj);
/* Empties the arrays and releases the free slabs: 1 if slabs in use remain. Process context. */
int kmem_cache_shrink(kmem_cache *cache);

/* Start-up: kmem_cache_init once the page allocator owns memory, the _late step once interrupts are on. */
void kmem_cache_init();
void kmem_cache_init_late();

/*
 * Copies into kmalloc memory (mm/util.cpp). kstrdup and kstrndup give NULL
 * for a NULL string or a failed allocation; memdup_user and strndup_user
 * give an error pointer (-ENOMEM, -EFAULT, and -EINVAL for a string longer
 * than n) and allocate with GFP_KERNEL.
 */
char *kstrdup(const char *s, gfp_t gfp);
char *kstrndup(const char *s, size_t max, gfp_t gfp);
void *kmemdup(const void *src, size_t len, gfp_t gfp);
void *memdup_user(const void *src, size_t len);
char *strndup_user(const char *s, long n);
