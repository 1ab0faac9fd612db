/*
 * Creating and destroying caches, the list of all caches and the boot
 * state. A cache lives on slab_caches from its creation until the last
 * kmem_cache_destroy finds it empty; the start-up caches are never
 * destroyed. Caches are never merged: every creation makes its own.
 */
#include "slab.h"
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <asm/traps.h>

constinit slab_state_t slab_state = DOWN;
constinit LIST_HEAD(slab_caches);
constinit DEFINE_MUTEX(slab_mutex);
constinit kmem_cache *kmem_cachep;

bool slab_is_available() { return slab_state >= UP; }

unsigned long calculate_alignment(unsigned long flags, unsigned long align, unsigned long size)
{
	if (flags & SLAB_HWCACHE_ALIGN) {
		unsigned long ralign = 64; /* the cache line, halved while the object fits twice */
		while (size <= ralign / 2)
			ralign /= 2;
		if (align < ralign)
			align = ralign;
	}
	if (align < 8)
		align = 8;
	/* Beyond 8 MB no object fits a slab whatever the alignment; capped, the rounding cannot wrap. */
	constexpr unsigned long ALIGN_CAP = 8ul << 20;
	if (align > ALIGN_CAP)
		align = ALIGN_CAP;
	return (align + 3) & ~3ul;
}

namespace {

/* The body of kmem_cache_create, slab_mutex held: the cache, or NULL with *err set. */
kmem_cache *kmem_cache_create_locked(const char *name, size_t size, size_t align, unsigned long flags,
				     void (*ctor)(void *), int *err)
{
	/* A slot of 0 bytes would divide by zero. */
	if (!size) {
		*err = -EINVAL;
		return nullptr;
	}
	auto *s = static_cast<kmem_cache *>(kmem_cache_alloc(kmem_cachep, GFP_KERNEL | __GFP_ZERO));
	if (!s) {
		*err = -ENOMEM;
		return nullptr;
	}
	s->object_size = (int)size;
	s->size = size;
	s->align = (int)calculate_alignment(flags, align, size);
	s->ctor = ctor;
	s->name = kstrdup(name, GFP_KERNEL);
	if (!s->name) {
		kmem_cache_free(kmem_cachep, s);
		*err = -ENOMEM;
		return nullptr;
	}
	*err = __kmem_cache_create(s, flags);
	if (*err) {
		kfree(s->name);
		kmem_cache_free(kmem_cachep, s);
		return nullptr;
	}
	s->refcount = 1;
	list_add(&s->list, &slab_caches);
	return s;
}

struct rcu_wait {
	rcu_callback head;
	completion done;
};

void rcu_wait_done(rcu_callback *head) { complete(&container_of(head, rcu_wait, head)->done); }

} // namespace

/* Callbacks run in queue order: once one queued now has run, every earlier one has. */
void wait_for_queued_rcu_callbacks()
{
	rcu_wait w;
	init_completion(&w.done);
	call_rcu_sched(&w.head, rcu_wait_done);
	wait_for_completion(&w.done);
}

kmem_cache *kmem_cache_create(const char *name, size_t size, size_t align, unsigned long flags,
			      void (*ctor)(void *))
{
	flags &= SLAB_CREATE_MASK;
	int err;
	mutex_lock(&slab_mutex);
	kmem_cache *s = kmem_cache_create_locked(name, size, align, flags, ctor, &err);
	mutex_unlock(&slab_mutex);
	if (!s) {
		if (flags & SLAB_PANIC)
			panic("kmem_cache_create: Failed to create slab '%s'. Error %d\n", name, err);
		printk(KERN_WARNING "kmem_cache_create(%s) failed with error %d", name, err);
		dump_stack();
	}
	return s;
}

void kmem_cache_destroy(kmem_cache *s)
{
	mutex_lock(&slab_mutex);
	if (--s->refcount) {
		mutex_unlock(&slab_mutex);
		return;
	}
	list_del(&s->list);
	if (__kmem_cache_shutdown(s)) {
		/* Kept, usable, and with its reference: a later destroy after the last free succeeds. */
		s->refcount++;
		list_add(&s->list, &slab_caches);
		mutex_unlock(&slab_mutex);
		printk(KERN_ERR "kmem_cache_destroy %s: Slab cache still has objects\n", s->name);
		dump_stack();
		return;
	}
	mutex_unlock(&slab_mutex);
	if (s->flags & SLAB_DESTROY_BY_RCU)
		wait_for_queued_rcu_callbacks();
	kfree(s->name);
	kmem_cache_free(kmem_cachep, s);
}

void __init create_boot_cache(kmem_cache *s, const char *name, size_t size, unsigned long flags)
{
	s->name = name;
	s->size = size;
	s->object_size = (int)size;
	s->align = 128; /* the kmalloc minimum alignment */
	int err = __kmem_cache_create(s, flags);
	if (err)
		panic("Creation of kmalloc slab %s size=%zd failed. Reason %d\n", name, size, err);
	s->refcount = -1;
}

kmem_cache *__init create_kmalloc_cache(const char *name, size_t size, unsigned long flags)
{
	auto *s = static_cast<kmem_cache *>(kmem_cache_alloc(kmem_cachep, __GFP_ZERO));
	if (!s)
		panic("Out of memory when creating slab %s\n", name);
	create_boot_cache(s, name, size, flags);
	list_add(&s->list, &slab_caches);
	s->refcount = 1;
	return s;
}
