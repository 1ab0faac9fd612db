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
/* Whether kmalloc may be called yet (early boot code keeps its data elsewhere before). */
bool slab_is_available();

struct kmem_cache;
kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align, unsigned long flags,
			      void (*ctor)(void *));
void *kmem_cache_alloc(kmem_cache *cache, gfp_t flags);
void kmem_cache_free(kmem_cache *cache, void *obj);
