/*
 * The hosted program's object and page allocators, wrapped by
 * tests/kernel/fork_fault_test.cpp: a chosen allocation fails, and the
 * cache objects held are counted. Hosted only.
 */
#pragma once

/* Only the hosted link wraps the allocators: including the layer keeps users out of the board's test image. */
#include "sim/sim.h"
#include <qarno/delay.h>
#include <qarno/irqflags.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "mm/slab.h"
#include "tests/ktest/grace_period.h"

namespace allocfault {

extern int fail_at;      /* 0: none; else the allocation, counted from 1, that fails */
extern int fail_run;     /* how many allocations fail from fail_at on; 0 counts as 1 */
extern int allocations;  /* counted while fail_at is set */
extern int live_objects; /* cache objects handed out and not yet given back */
extern kmem_cache *watched; /* a cache whose objects are counted apart */
extern int watched_objects;
extern void (*before_watched)(); /* called before each allocation from the watched cache */
extern void (*before_kmalloc)(size_t size); /* called before each kmalloc of a size not known at compile time */

/* Cache objects held, once what goes after grace periods, devtmpfs's thread and vmalloc's lazy ranges is back. */
inline int settled_objects()
{
	bool off = irqs_disabled();
	local_irq_enable();
	msleep(1);
	if (off)
		local_irq_disable();
	for (int i = 0; i < 3; i++)
		grace_period();
	vm_unmap_aliases();
	return live_objects;
}

/* The cache of that name, or null (for watched). */
inline kmem_cache *cache_named(const char *name)
{
	kmem_cache *c;
	list_for_each_entry(c, &slab_caches, list)
		if (!strcmp(c->name, name))
			return c;
	return nullptr;
}

} // namespace allocfault
