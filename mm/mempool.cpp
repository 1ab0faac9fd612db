/*
 * Memory pools: the reserve is filled at creation and refilled by frees
 * while short; an allocation tries the element source first (without
 * sleeping or I/O), then the reserve, then the source again with the
 * caller's full flags, and finally waits for an element to come back.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/jiffies.h>
#include <qarno/irqflags.h>
#include <qarno/mempool.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* The longest wait for a returned element before the source is tried again. */
constexpr long MEMPOOL_WAIT = 5 * HZ;

static void add_element(mempool_t *pool, void *element)
{
	BUG_ON(pool->curr_nr >= pool->min_nr);
	pool->elements[pool->curr_nr++] = element;
}

static void *remove_element(mempool_t *pool)
{
	BUG_ON(pool->curr_nr <= 0);
	return pool->elements[--pool->curr_nr];
}

static void free_pool(mempool_t *pool)
{
	while (pool->curr_nr)
		pool->free(remove_element(pool), pool->pool_data);
	kfree(pool->elements);
	kfree(pool);
}

/* A resize the source could not fill leaves the reserve short for good: no count to check. */
void mempool_destroy(mempool_t *pool) { free_pool(pool); }

mempool_t *mempool_create_node(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data,
			       gfp_t gfp_mask, int node_id)
{
	(void)node_id; /* one memory node */
	mempool_t *pool = static_cast<mempool_t *>(kmalloc(sizeof(*pool), gfp_mask | __GFP_ZERO));
	if (!pool)
		return nullptr;
	pool->elements = static_cast<void **>(kmalloc((size_t)min_nr * sizeof(void *), gfp_mask));
	if (!pool->elements) {
		kfree(pool);
		return nullptr;
	}
	init_waitqueue_head(&pool->wait);
	pool->min_nr = min_nr;
	pool->pool_data = pool_data;
	pool->alloc = alloc_fn;
	pool->free = free_fn;
	while (pool->curr_nr < pool->min_nr) {
		void *element = pool->alloc(gfp_mask, pool->pool_data);
		if (!element) {
			free_pool(pool);
			return nullptr;
		}
		add_element(pool, element);
	}
	return pool;
}

mempool_t *mempool_create(int min_nr, mempool_alloc_t *alloc_fn, mempool_free_t *free_fn, void *pool_data)
{
	return mempool_create_node(min_nr, alloc_fn, free_fn, pool_data, GFP_KERNEL, -1);
}

int mempool_resize(mempool_t *pool, int new_min_nr, gfp_t gfp_mask)
{
	BUG_ON(new_min_nr <= 0);
	unsigned long flags = local_irq_save();
	if (new_min_nr <= pool->min_nr) {
		while (new_min_nr < pool->curr_nr) {
			void *element = remove_element(pool);
			local_irq_restore(flags);
			pool->free(element, pool->pool_data);
			flags = local_irq_save();
		}
		pool->min_nr = new_min_nr;
		local_irq_restore(flags);
		return 0;
	}
	local_irq_restore(flags);

	void **new_elements = static_cast<void **>(kmalloc((size_t)new_min_nr * sizeof(void *), gfp_mask));
	if (!new_elements)
		return -ENOMEM;
	flags = local_irq_save();
	if (new_min_nr <= pool->min_nr) {
		/* Grown meanwhile by another caller. */
		local_irq_restore(flags);
		kfree(new_elements);
		return 0;
	}
	memcpy(new_elements, pool->elements, (size_t)pool->curr_nr * sizeof(void *));
	kfree(pool->elements);
	pool->elements = new_elements;
	pool->min_nr = new_min_nr;

	while (pool->curr_nr < pool->min_nr) {
		local_irq_restore(flags);
		void *element = pool->alloc(gfp_mask, pool->pool_data);
		if (!element)
			return 0;
		flags = local_irq_save();
		if (pool->curr_nr < pool->min_nr) {
			add_element(pool, element);
		} else {
			local_irq_restore(flags);
			pool->free(element, pool->pool_data);
			return 0;
		}
	}
	local_irq_restore(flags);
	return 0;
}

void *mempool_alloc(mempool_t *pool, gfp_t gfp_mask)
{
	gfp_mask |= __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN;
	/* The first try may not sleep: the reserve comes before waiting for memory. */
	gfp_t gfp_temp = gfp_mask & ~(__GFP_WAIT | __GFP_IO);
	for (;;) {
		void *element = pool->alloc(gfp_temp, pool->pool_data);
		if (element)
			return element;
		unsigned long flags = local_irq_save();
		if (pool->curr_nr) {
			element = remove_element(pool);
			local_irq_restore(flags);
			return element;
		}
		if (gfp_temp != gfp_mask) {
			local_irq_restore(flags);
			gfp_temp = gfp_mask;
			continue;
		}
		if (!(gfp_mask & __GFP_WAIT)) {
			local_irq_restore(flags);
			return nullptr;
		}
		DEFINE_WAIT(wait);
		prepare_to_wait(&pool->wait, &wait, TASK_UNINTERRUPTIBLE);
		local_irq_restore(flags);
		/* A returned element wakes this; so does the timeout, for memory freed elsewhere. */
		io_schedule_timeout(MEMPOOL_WAIT);
		finish_wait(&pool->wait, &wait);
	}
}

void mempool_free(void *element, mempool_t *pool)
{
	if (!element)
		return;
	if (pool->curr_nr < pool->min_nr) {
		unsigned long flags = local_irq_save();
		if (pool->curr_nr < pool->min_nr) {
			add_element(pool, element);
			local_irq_restore(flags);
			wake_up(&pool->wait);
			return;
		}
		local_irq_restore(flags);
	}
	pool->free(element, pool->pool_data);
}

void *mempool_alloc_slab(gfp_t gfp_mask, void *pool_data)
{
	return kmem_cache_alloc(static_cast<kmem_cache *>(pool_data), gfp_mask);
}

void mempool_free_slab(void *element, void *pool_data)
{
	kmem_cache_free(static_cast<kmem_cache *>(pool_data), element);
}

void *mempool_kmalloc(gfp_t gfp_mask, void *pool_data) { return kmalloc((size_t)pool_data, gfp_mask); }

void mempool_kfree(void *element, void *) { kfree(element); }

void *mempool_alloc_pages(gfp_t gfp_mask, void *pool_data)
{
	return alloc_pages(gfp_mask, (unsigned)(unsigned long)pool_data);
}

void mempool_free_pages(void *element, void *pool_data)
{
	__free_pages(static_cast<page *>(element), (unsigned)(unsigned long)pool_data);
}
