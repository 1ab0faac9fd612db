/* kmalloc, object caches and their allocation flags. */
#pragma once

#include <qarno/gfp.h>
#include <qarno/types.h>

void *__kmalloc(size_t size, gfp_t flags);
inline void *kmalloc(size_t size, gfp_t flags) { return __kmalloc(size, flags); }
void kfree(const void *p);
/* Whether kmalloc may be called yet (early boot code keeps its data elsewhere before). */
bool slab_is_available();
/* Start-up (start_kernel step 13): kmalloc and the caches become available. */
void kmem_cache_init();

struct kmem_cache;
kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align, unsigned long flags,
			      void (*ctor)(void *));
void *kmem_cache_alloc(kmem_cache *cache, gfp_t flags);
void kmem_cache_free(kmem_cache *cache, void *obj);
