/* kmalloc, object caches and their allocation flags. */
#pragma once

#include <qarno/types.h>

typedef unsigned int gfp_t;

#define __GFP_WAIT 0x10u
#define __GFP_HIGH 0x20u
#define __GFP_IO 0x40u
#define __GFP_FS 0x80u
#define __GFP_ZERO 0x8000u
#define GFP_ATOMIC (__GFP_HIGH)
#define GFP_NOIO (__GFP_WAIT)
#define GFP_NOFS (__GFP_WAIT | __GFP_IO)
#define GFP_KERNEL (__GFP_WAIT | __GFP_IO | __GFP_FS)

void *__kmalloc(size_t size, gfp_t flags);
inline void *kmalloc(size_t size, gfp_t flags) { return __kmalloc(size, flags); }
void kfree(const void *p);
/* The usable size of a kmalloc block (at least what was asked); 0 for NULL and ZERO_SIZE_PTR. */
size_t ksize(const void *p);

/* kmalloc(0)'s answer: not NULL, never dereferenced, may be freed. */
#define ZERO_SIZE_PTR ((void *)16)
inline bool ZERO_OR_NULL_PTR(const void *p) { return (unsigned long)p <= 16; }

/*
 * Resizing (mm/util.cpp): the same block when it is large enough, else a
 * new one with the old contents. __krealloc never frees the old block,
 * krealloc frees it once replaced; size 0 gives ZERO_SIZE_PTR (krealloc
 * freeing the block). kzfree zeroes the whole block before freeing it.
 */
void *__krealloc(const void *p, size_t new_size, gfp_t flags);
void *krealloc(const void *p, size_t new_size, gfp_t flags);
void kzfree(const void *p);
/* Whether kmalloc may be called yet (early boot code keeps its data elsewhere before). */
bool slab_is_available();

struct kmem_cache;
kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align, unsigned long flags,
			      void (*ctor)(void *));
void *kmem_cache_alloc(kmem_cache *cache, gfp_t flags);
void kmem_cache_free(kmem_cache *cache, void *obj);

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
