/* Poisoned, held-back frees of the hunting aid: see slab_poison.h. */
#include <qarno/bug.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "mm/slab.h"
#include "slab_poison.h"

extern "C" void __real__Z15kmem_cache_freeP10kmem_cachePv(kmem_cache *c, void *p);
extern "C" void __real__Z5kfreePKv(const void *p);

namespace slabpoison {

constinit bool enabled;

namespace {

/* Long enough for a stale pointer to outlive its object by many allocations. */
constexpr int HELD = 4096;
constexpr size_t HELD_BYTES = 8u << 20;

struct held_object {
	kmem_cache *c; /* null: kfree's */
	u8 *p;
	size_t size;
	const void *site; /* the free's caller */
};

held_object ring[HELD]; /* [Q] oldest at first */
int first, count;       /* [Q] */
size_t bytes;           /* [Q] */

void give_back(const held_object &h)
{
	for (size_t i = 0; i < h.size; i++) {
		if (h.p[i] != POISON_BYTE) {
			printk(KERN_EMERG "slab poison: %p (%s, %zu bytes) written after its free by %pS at offset %zu: %02x\n",
			       h.p, h.c ? h.c->name : "kmalloc", h.size, h.site, i, h.p[i]);
			BUG();
		}
	}
	if (h.c)
		__real__Z15kmem_cache_freeP10kmem_cachePv(h.c, h.p);
	else
		__real__Z5kfreePKv(h.p);
}

void give_back_oldest()
{
	held_object h = ring[first];
	first = (first + 1) % HELD;
	count--;
	bytes -= h.size;
	give_back(h);
}

} // namespace

bool hold(kmem_cache *c, const void *p, const void *site)
{
	if (!(whole_run() || enabled) || ZERO_OR_NULL_PTR(p))
		return false;
	/* A constructed object must stay constructed, and one of an RCU cache may still be read. */
	if (c && (c->ctor || (c->flags & SLAB_DESTROY_BY_RCU)))
		return false;
	size_t size = c ? (size_t)c->object_size : ksize(p);
	guard<irqsave> g;
	for (int i = 0, at = first; i < count; i++, at = (at + 1) % HELD) {
		if (ring[at].p == p) {
			printk(KERN_EMERG "slab poison: %p (%s, %zu bytes) freed twice, by %pS and %pS\n", p,
			       c ? c->name : "kmalloc", size, ring[at].site, site);
			BUG();
		}
	}
	while (count == HELD || (count && bytes + size > HELD_BYTES))
		give_back_oldest();
	memset(const_cast<void *>(p), POISON_BYTE, size);
	ring[(first + count) % HELD] = { c, static_cast<u8 *>(const_cast<void *>(p)), size, site };
	count++;
	bytes += size;
	return true;
}

void release_all(kmem_cache *c)
{
	guard<irqsave> g;
	int n = count;
	for (int i = 0; i < n; i++) {
		held_object h = ring[first];
		first = (first + 1) % HELD;
		count--;
		/* kmalloc's caches never go: their objects wait for their turn. */
		if (!c || h.c == c) {
			bytes -= h.size;
			give_back(h);
		} else {
			ring[(first + count) % HELD] = h;
			count++;
		}
	}
}

} // namespace slabpoison

extern "C" void __real__Z18kmem_cache_destroyP10kmem_cache(kmem_cache *c);

/* A cache goes only once its held objects are back in it. */
extern "C" void __wrap__Z18kmem_cache_destroyP10kmem_cache(kmem_cache *c)
{
	slabpoison::release_all(c);
	__real__Z18kmem_cache_destroyP10kmem_cache(c);
}
