/*
 * The slab allocator: object caches over slabs of 2^order pages, and
 * kmalloc's size classes on top of them.
 *
 * An object is in one of three places: handed out, in the per-CPU array
 * (or the node's shared array), or free in its slab. Allocation pops the
 * array; an empty array is refilled with a batch from the slabs, and the
 * cache grows by a slab when they have none free. Free pushes onto the
 * array; a full array first gives its oldest batch back. A slab sits on
 * its node's free, partial or full list by its objects in use. Objects
 * carry no header: the page record of an object's page names its cache
 * and its slab, and an object's index is its offset times the slot size's
 * reciprocal.
 *
 * Start-up (kmem_cache_init) builds the cache of cache records and the
 * first two kmalloc classes out of static records, then the other
 * classes; every cache has a one-entry array until kmem_cache_init_late
 * sizes them.
 */
#include "slab.h"
#include <net/sock.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/printk.h>
#include <qarno/reciprocal_div.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/vmscan.h>
#include <asm/page.h>

constinit cache_sizes malloc_sizes[KMALLOC_CLASSES + 1] = {
	{ 32, nullptr }, { 64, nullptr }, { 128, nullptr }, { 192, nullptr }, { 256, nullptr },
	{ 512, nullptr }, { 1024, nullptr }, { 2048, nullptr }, { 4096, nullptr }, { 8192, nullptr },
	{ 16384, nullptr }, { 32768, nullptr }, { 65536, nullptr }, { 131072, nullptr },
	{ 262144, nullptr }, { 524288, nullptr }, { 1048576, nullptr }, { 2097152, nullptr },
	{ 4194304, nullptr }, { ~(size_t)0, nullptr },
};
static_assert(KMALLOC_MAX_SIZE == 4194304 && kmalloc_index(KMALLOC_MAX_SIZE) == KMALLOC_CLASSES - 1);

constinit int slab_max_order;
constinit bool slab_max_order_set;
constinit int slab_early_init = 1;
constinit bool pfmemalloc_active;
constinit int use_alien_caches = 1;

constinit kmem_cache kmem_cache_boot = {
	.batchcount = 1, .limit = 1, .shared = 1, .name = "kmem_cache",
};

namespace {

const char *const cache_names[KMALLOC_CLASSES] = {
	"size-32", "size-64", "size-128", "size-192", "size-256", "size-512", "size-1024",
	"size-2048", "size-4096", "size-8192", "size-16384", "size-32768", "size-65536",
	"size-131072", "size-262144", "size-524288", "size-1048576", "size-2097152", "size-4194304",
};

/* The classes holding per-CPU arrays and node records during start-up, and the static node records. */
constexpr int INDEX_AC = kmalloc_index(sizeof(array_cache) + sizeof(void *));
constexpr int INDEX_L3 = kmalloc_index(sizeof(kmem_list3));
static_assert(INDEX_AC == 0 && INDEX_L3 == 1, "start-up creates size-32, then size-64");
enum { CACHE_CACHE, SIZE_AC, SIZE_L3, NUM_INIT_LISTS };

/* A per-CPU array with room for one entry. */
union arraycache_init {
	array_cache cache;
	void *words[sizeof(array_cache) / sizeof(void *) + 1];
};
static_assert(sizeof(arraycache_init) == 20);

constinit arraycache_init initarray_generic = { { 0, 1, 1, 0 } };
constinit kmem_list3 initkmem_list3[NUM_INIT_LISTS];

/* Flags that would ask for a zone the slab cannot serve, or bits beyond the 25 known. */
constexpr gfp_t GFP_SLAB_BUG_MASK = 0xfe000006;
/* What a slab's page request keeps of the caller's flags, and an off-slab descriptor's request. */
constexpr gfp_t GFP_PAGE_REQUEST_MASK = 0x73ef0;
constexpr gfp_t GFP_SLABMGMT_MASK = 0x13ef0;
/* Objects a refill takes from the slabs for an array that was not used since the last reap. */
constexpr int BATCHREFILL_LIMIT = 16;
constexpr unsigned SLAB_LIMIT = 0xfffffffc;
constexpr unsigned long COLOUR_STEP = 64; /* the cache line */

/* No object fits a slab past this alignment; capping it keeps the rounding from wrapping. */
constexpr unsigned long ALIGN_CAP = PAGE_SIZE << (KMALLOC_MAX_ORDER + 1);

constexpr size_t align_up(size_t x, size_t a) { return (x + a - 1) / a * a; }

/* The page records of slab pages: owner words and the reserve marks. */
page *virt_to_head_page(const void *x) { return compound_head(virt_to_page(x)); }
kmem_cache *virt_to_cache(const void *obj) { return reinterpret_cast<kmem_cache *>(virt_to_head_page(obj)->private_); }
slab *virt_to_slab(const void *obj) { return reinterpret_cast<slab *>(virt_to_head_page(obj)->lru.next); }
void page_set_slab_owner(page *pg, kmem_cache *cachep, slab *slabp)
{
	pg->private_ = reinterpret_cast<unsigned long>(cachep);
	pg->lru.next = reinterpret_cast<list_head *>(slabp);
}
/* The page allocator's mark of a block from the emergency reserves. */
bool page_from_reserves(const page *pg) { return reinterpret_cast<const u8 *>(&pg->index)[0] != 0; }
bool PageSlabPfmemalloc(const page *pg) { return test_bit(PG_slab_pfmemalloc, &pg->flags); }
page *slab_first_page(const slab *slabp) { return virt_to_page((char *)slabp->s_mem - slabp->colouroff); }

bool OFF_SLAB(const kmem_cache *cachep) { return cachep->flags & CFLGS_OFF_SLAB; }
array_cache *cpu_cache_get(kmem_cache *cachep) { return cachep->array[0]; }

void *index_to_obj(const kmem_cache *cachep, const slab *slabp, unsigned idx)
{
	return (char *)slabp->s_mem + cachep->size * idx;
}

unsigned obj_to_index(const kmem_cache *cachep, const slab *slabp, const void *obj)
{
	u32 offset = (u32)((const char *)obj - (const char *)slabp->s_mem);
	return reciprocal_divide(offset, cachep->reciprocal_buffer_size);
}

/* Objects carry their reserve tag in bit 0 while in an array. */
bool is_obj_pfmemalloc(const void *objp) { return (unsigned long)objp & 1; }
void set_obj_pfmemalloc(void **objp) { *objp = (void *)((unsigned long)*objp | 1); }
void clear_obj_pfmemalloc(void **objp) { *objp = (void *)((unsigned long)*objp & ~1ul); }

void kmem_list3_init(kmem_list3 *l3)
{
	INIT_LIST_HEAD(&l3->slabs_full);
	INIT_LIST_HEAD(&l3->slabs_partial);
	INIT_LIST_HEAD(&l3->slabs_free);
	l3->shared = nullptr;
	l3->alien = nullptr;
	l3->colour_next = 0;
	l3->free_objects = 0;
	l3->free_touched = 0;
	l3->free_limit = 0;
}

unsigned long next_reap_time(const kmem_cache *cachep)
{
	return jiffies + REAPTIMEOUT_LIST3 + (unsigned long)cachep % REAPTIMEOUT_LIST3;
}

void set_up_list3s(kmem_cache *cachep, int index)
{
	cachep->nodelists[0] = &initkmem_list3[index];
	cachep->nodelists[0]->next_reap = next_reap_time(cachep);
}

/* Clears pfmemalloc_active unless a slab of the node still holds reserve pages. */
void recheck_pfmemalloc_active(kmem_cache *cachep)
{
	if (!pfmemalloc_active)
		return;
	kmem_list3 *l3 = cachep->nodelists[0];
	list_head *lists[] = { &l3->slabs_full, &l3->slabs_partial, &l3->slabs_free };
	for (list_head *head : lists) {
		slab *slabp;
		list_for_each_entry(slabp, head, list)
			if (PageSlabPfmemalloc(slab_first_page(slabp)))
				return;
	}
	pfmemalloc_active = false;
}

/* The slow half of a pop while sockets may use the reserves: only callers allowed to get reserve objects. */
__noinline void *__ac_get_obj(kmem_cache *cachep, array_cache *ac, gfp_t flags, bool force_refill)
{
	void *objp = ac->entry[--ac->avail];
	if (likely(!is_obj_pfmemalloc(objp)))
		return objp;
	if (gfp_pfmemalloc_allowed(flags)) {
		clear_obj_pfmemalloc(&objp);
		return objp;
	}
	for (unsigned i = 0; i < ac->avail; i++) {
		if (!is_obj_pfmemalloc(ac->entry[i])) {
			void *ok = ac->entry[i];
			ac->entry[i] = objp;
			return ok;
		}
	}
	/* Free slabs are left, so the reserves are no longer needed: the slab becomes an ordinary one. */
	kmem_list3 *l3 = cachep->nodelists[0];
	if (force_refill && !list_empty(&l3->slabs_free)) {
		clear_obj_pfmemalloc(&objp);
		slab *slabp = virt_to_slab(objp);
		page *pg = slab_first_page(slabp);
		for (unsigned long i = 0; i < (1ul << cachep->gfporder); i++)
			clear_bit(PG_slab_pfmemalloc, &pg[i].flags);
		recheck_pfmemalloc_active(cachep);
		return objp;
	}
	ac->avail++;
	return nullptr;
}

/* Interrupts masked; the array is not empty. NULL: only reserve objects, which the caller may not have. */
inline void *ac_get_obj(kmem_cache *cachep, array_cache *ac, gfp_t flags, bool force_refill)
{
	if (unlikely(memalloc_socks))
		return __ac_get_obj(cachep, ac, flags, force_refill);
	return ac->entry[--ac->avail];
}

/* Interrupts masked; the array has room. */
inline void ac_put_obj(array_cache *ac, void *objp)
{
	if (unlikely(memalloc_socks) && pfmemalloc_active &&
	    PageSlabPfmemalloc(slab_first_page(virt_to_slab(objp))))
		set_obj_pfmemalloc(&objp);
	ac->entry[ac->avail++] = objp;
}

/* Moves up to max objects from the top of one array onto another, keeping their order. */
unsigned transfer_objects(array_cache *to, array_cache *from, unsigned max)
{
	unsigned nr = from->avail < max ? from->avail : max;
	if (nr > to->limit - to->avail)
		nr = to->limit - to->avail;
	if (!nr)
		return 0;
	memcpy(to->entry + to->avail, from->entry + from->avail - nr, sizeof(void *) * nr);
	from->avail -= nr;
	to->avail += nr;
	return nr;
}

/* The on-slab descriptor's bytes for nr objects. */
size_t slab_mgmt_size(size_t nr, size_t align) { return align_up(sizeof(slab) + nr * sizeof(u32), align); }

/* Objects of a slab of 2^order pages and the bytes left over. */
void cache_estimate(unsigned order, size_t buffer_size, size_t align, bool off_slab, unsigned *num, size_t *left)
{
	size_t slab_size = PAGE_SIZE << order, nr, mgmt = 0;
	if (off_slab) {
		nr = slab_size / buffer_size;
	} else {
		nr = (slab_size - sizeof(slab)) / (buffer_size + sizeof(u32));
		if (nr && slab_mgmt_size(nr, align) + nr * buffer_size > slab_size)
			nr--;
		if (nr)
			mgmt = slab_mgmt_size(nr, align);
	}
	if (nr > SLAB_LIMIT)
		nr = SLAB_LIMIT;
	*num = nr;
	*left = nr ? slab_size - nr * buffer_size - mgmt : 0;
}

/* The order: the first whose waste is an eighth of the slab or less, up to slab_max_order. */
size_t calculate_slab_order(kmem_cache *cachep, size_t size, size_t align, unsigned long flags)
{
	size_t left_over = 0;
	for (unsigned order = 0; order <= KMALLOC_MAX_ORDER; order++) {
		unsigned num;
		size_t remainder;
		cache_estimate(order, size, align, flags & CFLGS_OFF_SLAB, &num, &remainder);
		if (!num)
			continue;
		/* An off-slab descriptor must stay smaller than an object. */
		if ((flags & CFLGS_OFF_SLAB) && num > (size - sizeof(slab)) / sizeof(u32))
			break;
		cachep->num = num;
		cachep->gfporder = order;
		left_over = remainder;
		if (flags & SLAB_RECLAIM_ACCOUNT)
			break;
		if ((int)order >= slab_max_order)
			break;
		if (left_over * 8 <= (PAGE_SIZE << order))
			break;
	}
	return left_over;
}

kmem_cache *kmalloc_slab(size_t size)
{
	if (!size)
		return (kmem_cache *)ZERO_SIZE_PTR;
	const cache_sizes *csizep = malloc_sizes;
	while (size > csizep->cs_size)
		csizep++;
	return csizep->cs_cachep;
}

array_cache *alloc_arraycache(int entries, unsigned batchcount, gfp_t gfp)
{
	if (entries < 0 || (size_t)entries > (~(size_t)0 - sizeof(array_cache)) / sizeof(void *))
		return nullptr;
	array_cache *nc = static_cast<array_cache *>(__kmalloc(sizeof(array_cache) + sizeof(void *) * entries, gfp));
	if (nc)
		*nc = { 0, (unsigned)entries, batchcount, 0 };
	return nc;
}

void slab_out_of_memory(kmem_cache *cachep, gfp_t gfpflags)
{
	printk(KERN_WARNING "SLAB: Unable to allocate memory on node %d (gfp=0x%x)\n", 0, gfpflags);
	printk(KERN_WARNING "  cache: %s, object size: %d, order: %d\n", cachep->name, (int)cachep->size,
	       (int)cachep->gfporder);
	kmem_list3 *l3 = cachep->nodelists[0];
	long active_objs = 0, free_objects, active_slabs = 0, num_slabs = 0;
	{
		guard<irqsave> g;
		slab *slabp;
		list_for_each_entry(slabp, &l3->slabs_full, list) {
			active_objs += cachep->num;
			active_slabs++;
		}
		list_for_each_entry(slabp, &l3->slabs_partial, list) {
			active_objs += slabp->inuse;
			active_slabs++;
		}
		list_for_each_entry(slabp, &l3->slabs_free, list)
			num_slabs++;
		free_objects = l3->free_objects;
	}
	num_slabs += active_slabs;
	printk(KERN_WARNING "  node %d: slabs: %ld/%ld, objs: %ld/%ld, free: %ld\n", 0, active_slabs, num_slabs,
	       active_objs, num_slabs * (long)cachep->num, free_objects);
}

/* The counter of slab pages a cache's slabs count in. */
static zone_stat_item slab_pages_item(const kmem_cache *cachep)
{
	return cachep->flags & SLAB_RECLAIM_ACCOUNT ? NR_SLAB_RECLAIMABLE : NR_SLAB_UNRECLAIMABLE;
}

/* A slab's pages, marked as slab pages: their kernel address, or NULL. */
void *kmem_getpages(kmem_cache *cachep, gfp_t flags)
{
	flags |= cachep->allocflags;
	if (cachep->flags & SLAB_RECLAIM_ACCOUNT)
		flags |= __GFP_RECLAIMABLE;
	page *pg = alloc_pages(flags | __GFP_NOTRACK, cachep->gfporder);
	if (!pg) {
		if (!(flags & __GFP_NOWARN) && __printk_ratelimit("kmem_getpages"))
			slab_out_of_memory(cachep, flags);
		return nullptr;
	}
	bool reserve = page_from_reserves(pg);
	if (reserve)
		pfmemalloc_active = true;
	mod_zone_page_state(page_zone(pg), slab_pages_item(cachep), 1 << cachep->gfporder);
	unsigned long bits = (1ul << PG_slab) | (reserve ? 1ul << PG_slab_pfmemalloc : 0);
	for (unsigned long i = 0; i < (1ul << cachep->gfporder); i++)
		pg[i].flags |= bits;
	return page_address(pg);
}

void kmem_freepages(kmem_cache *cachep, void *addr)
{
	unsigned long nr_freed = 1ul << cachep->gfporder;
	page *pg = virt_to_page(addr);
	mod_zone_page_state(page_zone(pg), slab_pages_item(cachep), -(1 << cachep->gfporder));
	for (unsigned long i = 0; i < nr_freed; i++) {
		BUG_ON(!PageSlab(&pg[i]));
		pg[i].flags &= ~((1ul << PG_slab) | (1ul << PG_slab_pfmemalloc));
	}
	if (reclaim_state *rs = get_current()->reclaim_state)
		rs->reclaimed_slab += nr_freed;
	__free_pages(pg, cachep->gfporder);
}

/*
 * Off-slab descriptors are the allocator's own: taken and given back past
 * the entry points, so that whoever watches those (the hosted tests count
 * what callers hold) sees only callers' objects.
 */
void *slab_own_alloc(kmem_cache *cachep, gfp_t flags);
void slab_own_free(kmem_cache *cachep, void *objp);

void kmem_rcu_free(rcu_callback *head)
{
	slab_rcu *slab_rcu_p = container_of(head, slab_rcu, head);
	kmem_cache *cachep = slab_rcu_p->cachep;
	kmem_freepages(cachep, slab_rcu_p->addr);
	if (OFF_SLAB(cachep))
		slab_own_free(cachep->slabp_cache, slab_rcu_p);
}

/* The slab is off the node's lists. */
void slab_destroy(kmem_cache *cachep, slab *slabp)
{
	void *addr = (char *)slabp->s_mem - slabp->colouroff;
	if (unlikely(cachep->flags & SLAB_DESTROY_BY_RCU)) {
		slab_rcu *slab_rcu_p = reinterpret_cast<slab_rcu *>(slabp);
		slab_rcu_p->cachep = cachep;
		slab_rcu_p->addr = addr;
		call_rcu_sched(&slab_rcu_p->head, kmem_rcu_free);
		return;
	}
	kmem_freepages(cachep, addr);
	if (OFF_SLAB(cachep))
		slab_own_free(cachep->slabp_cache, slabp);
}

/* The descriptor of a new slab at objp: off the slab from slabp_cache, or at its start. */
slab *alloc_slabmgmt(kmem_cache *cachep, void *objp, unsigned long colour_off, gfp_t local_flags)
{
	slab *slabp;
	if (OFF_SLAB(cachep)) {
		slabp = static_cast<slab *>(slab_own_alloc(cachep->slabp_cache, local_flags));
		if (!slabp)
			return nullptr;
	} else {
		slabp = reinterpret_cast<slab *>((char *)objp + colour_off);
		colour_off += cachep->slab_size;
	}
	slabp->inuse = 0;
	slabp->colouroff = colour_off;
	slabp->s_mem = (char *)objp + colour_off;
	slabp->nodeid = 0;
	slabp->free = 0;
	return slabp;
}

void slab_map_pages(kmem_cache *cache, slab *slabp, void *addr)
{
	page *pg = virt_to_page(addr);
	unsigned long nr_pages = 1;
	if (!(pg->flags & ((1ul << PG_head) | (1ul << PG_tail))))
		nr_pages <<= cache->gfporder;
	do
		page_set_slab_owner(pg++, cache, slabp);
	while (--nr_pages);
}

void cache_init_objs(kmem_cache *cachep, slab *slabp)
{
	u32 *bufctl = slab_bufctl(slabp);
	for (unsigned i = 0; i < cachep->num; i++) {
		if (cachep->ctor)
			cachep->ctor(index_to_obj(cachep, slabp, i));
		bufctl[i] = i + 1;
	}
	bufctl[cachep->num - 1] = BUFCTL_END;
}

void *slab_get_obj(kmem_cache *cachep, slab *slabp)
{
	void *objp = index_to_obj(cachep, slabp, slabp->free);
	slabp->inuse++;
	slabp->free = slab_bufctl(slabp)[slabp->free];
	return objp;
}

void slab_put_obj(kmem_cache *cachep, slab *slabp, void *objp)
{
	unsigned objnr = obj_to_index(cachep, slabp, objp);
	slab_bufctl(slabp)[objnr] = slabp->free;
	slabp->free = objnr;
	slabp->inuse--;
}

/* Interrupts masked (unmasked meanwhile if flags may sleep): 1 when the node got a free slab. */
int cache_grow(kmem_cache *cachep, gfp_t flags)
{
	BUG_ON(flags & GFP_SLAB_BUG_MASK);
	gfp_t local_flags = flags & GFP_PAGE_REQUEST_MASK;
	kmem_list3 *l3 = cachep->nodelists[0];
	unsigned long offset = l3->colour_next;
	if (++l3->colour_next >= cachep->colour)
		l3->colour_next = 0;
	offset *= cachep->colour_off;

	if (local_flags & __GFP_WAIT)
		local_irq_enable();
	int grown = 0;
	if (void *objp = kmem_getpages(cachep, local_flags)) {
		slab *slabp = alloc_slabmgmt(cachep, objp, offset, local_flags & GFP_SLABMGMT_MASK);
		if (slabp) {
			slab_map_pages(cachep, slabp, objp);
			cache_init_objs(cachep, slabp);
			grown = 1;
		} else {
			kmem_freepages(cachep, objp);
		}
		if (local_flags & __GFP_WAIT)
			local_irq_disable();
		if (grown) {
			list_add_tail(&slabp->list, &l3->slabs_free);
			l3->free_objects += cachep->num;
		}
		return grown;
	}
	if (local_flags & __GFP_WAIT)
		local_irq_disable();
	return 0;
}

/* Fills the empty array from the shared array or the slabs: the objects it now holds. */
unsigned refill_from_node(kmem_cache *cachep, array_cache *ac)
{
	int batchcount = ac->batchcount;
	if (!ac->touched && batchcount > BATCHREFILL_LIMIT)
		batchcount = BATCHREFILL_LIMIT;
	kmem_list3 *l3 = cachep->nodelists[0];
	BUG_ON(ac->avail > 0 || !l3);

	/* Looked at counts as used, even when it was empty: the reaper trims it a pass later. */
	if (l3->shared) {
		l3->shared->touched = 1;
		if (transfer_objects(ac, l3->shared, batchcount))
			return ac->avail;
	}
	while (batchcount > 0) {
		list_head *entry = l3->slabs_partial.next;
		if (entry == &l3->slabs_partial) {
			l3->free_touched = 1;
			entry = l3->slabs_free.next;
			if (entry == &l3->slabs_free)
				break;
		}
		slab *slabp = list_entry(entry, slab, list);
		BUG_ON(slabp->inuse >= cachep->num);
		while (slabp->inuse < cachep->num && batchcount > 0) {
			batchcount--;
			ac_put_obj(ac, slab_get_obj(cachep, slabp));
		}
		list_del(&slabp->list);
		if (slabp->free == BUFCTL_END)
			list_add(&slabp->list, &l3->slabs_full);
		else
			list_add(&slabp->list, &l3->slabs_partial);
	}
	l3->free_objects -= ac->avail;
	return ac->avail;
}

/* Interrupts masked. The array is empty, or (forced) holds only reserve objects the caller may not have. */
__noinline void *cache_alloc_refill(kmem_cache *cachep, gfp_t flags, bool force_refill)
{
	bool grow_first = force_refill;
	array_cache *ac;
	for (;;) {
		ac = cpu_cache_get(cachep);
		if (!grow_first && refill_from_node(cachep, ac))
			break;
		grow_first = false;
		int grown = cache_grow(cachep, flags);
		/* Growing may have unmasked interrupts: the array may have changed meanwhile. */
		ac = cpu_cache_get(cachep);
		if (!grown && (!ac->avail || force_refill))
			return nullptr;
		if (ac->avail)
			break;
	}
	ac->touched = 1;
	return ac_get_obj(cachep, ac, flags, force_refill);
}

/* Interrupts masked. */
inline void *____cache_alloc(kmem_cache *cachep, gfp_t flags)
{
	array_cache *ac = cpu_cache_get(cachep);
	bool force_refill = false;
	if (likely(ac->avail)) {
		ac->touched = 1;
		if (void *objp = ac_get_obj(cachep, ac, flags, false))
			return objp;
		force_refill = true;
	}
	return cache_alloc_refill(cachep, flags, force_refill);
}

/* Interrupts masked: the array's oldest batch goes to the shared array or back to the slabs. */
__noinline void cache_flusharray(kmem_cache *cachep, array_cache *ac)
{
	unsigned batchcount = ac->batchcount;
	kmem_list3 *l3 = cachep->nodelists[0];
	array_cache *shared = l3->shared;
	if (shared && shared->limit > shared->avail) {
		unsigned room = shared->limit - shared->avail;
		if (batchcount > room)
			batchcount = room;
		memcpy(&shared->entry[shared->avail], ac->entry, sizeof(void *) * batchcount);
		shared->avail += batchcount;
	} else {
		free_block(cachep, ac->entry, batchcount);
	}
	ac->avail -= batchcount;
	memmove(ac->entry, &ac->entry[batchcount], sizeof(void *) * ac->avail);
}

/* Interrupts masked. */
inline void __cache_free(kmem_cache *cachep, void *objp)
{
	array_cache *ac = cpu_cache_get(cachep);
	if (unlikely(ac->avail >= ac->limit))
		cache_flusharray(cachep, ac);
	ac_put_obj(ac, objp);
}

void *slab_own_alloc(kmem_cache *cachep, gfp_t flags)
{
	guard<irqsave> g;
	return ____cache_alloc(cachep, flags & gfp_allowed_mask);
}

void slab_own_free(kmem_cache *cachep, void *objp)
{
	guard<irqsave> g;
	__cache_free(cachep, objp);
}

/* Every object of the arrays back to the slabs, then every free slab released: 1 if slabs in use remain. */
int __cache_shrink(kmem_cache *cachep)
{
	kmem_list3 *l3 = cachep->nodelists[0];
	if (!l3)
		return 0;
	{
		guard<irqsave> g;
		if (array_cache *ac = cpu_cache_get(cachep)) {
			free_block(cachep, ac->entry, ac->avail);
			ac->avail = 0;
		}
		if (array_cache *shared = l3->shared) {
			free_block(cachep, shared->entry, shared->avail);
			shared->avail = 0;
		}
	}
	drain_freelist(cachep, l3, l3->free_objects);
	return !list_empty(&l3->slabs_full) || !list_empty(&l3->slabs_partial);
}

/* The node record and the shared array of a freshly tuned cache. */
int alloc_kmemlist(kmem_cache *cachep, gfp_t gfp)
{
	array_cache *new_shared = nullptr;
	if (cachep->shared) {
		unsigned long long entries = (unsigned long long)cachep->shared * cachep->batchcount;
		if (entries > 0x7fffffff ||
		    !(new_shared = alloc_arraycache((int)entries, BAD_ALIEN_MAGIC, gfp)))
			return -ENOMEM;
	}
	unsigned free_limit = 2 * cachep->batchcount + cachep->num;
	if (kmem_list3 *l3 = cachep->nodelists[0]) {
		array_cache *shared;
		{
			guard<irqsave> g;
			shared = l3->shared;
			if (shared)
				free_block(cachep, shared->entry, shared->avail);
			l3->shared = new_shared;
			l3->free_limit = free_limit;
		}
		kfree(shared);
		return 0;
	}
	kmem_list3 *l3 = static_cast<kmem_list3 *>(__kmalloc(sizeof(kmem_list3), gfp));
	if (!l3) {
		kfree(new_shared);
		return -ENOMEM;
	}
	kmem_list3_init(l3);
	l3->next_reap = next_reap_time(cachep);
	l3->shared = new_shared;
	l3->free_limit = free_limit;
	cachep->nodelists[0] = l3;
	return 0;
}

int setup_cpu_cache(kmem_cache *cachep, gfp_t gfp)
{
	if (slab_state >= FULL)
		return enable_cpucache(cachep, gfp);
	if (slab_state == DOWN) {
		/* The cache of cache records: its node record was set up by kmem_cache_init. */
		cachep->array[0] = &initarray_generic.cache;
		slab_state = PARTIAL;
	} else if (slab_state == PARTIAL) {
		cachep->array[0] = &initarray_generic.cache;
		set_up_list3s(cachep, SIZE_AC);
		slab_state = PARTIAL_ARRAYCACHE;
	} else {
		cachep->array[0] = static_cast<array_cache *>(__kmalloc(sizeof(arraycache_init), gfp));
		BUG_ON(!cachep->array[0]);
		if (slab_state == PARTIAL_ARRAYCACHE) {
			set_up_list3s(cachep, SIZE_L3);
			slab_state = PARTIAL_L3;
		} else {
			cachep->nodelists[0] = static_cast<kmem_list3 *>(__kmalloc(sizeof(kmem_list3), gfp));
			BUG_ON(!cachep->nodelists[0]);
			kmem_list3_init(cachep->nodelists[0]);
		}
	}
	cachep->nodelists[0]->next_reap = next_reap_time(cachep);
	*cpu_cache_get(cachep) = { 0, 1, 1, 0 };
	cachep->batchcount = 1;
	cachep->limit = 1;
	return 0;
}

/* A start-up node record replaced by a kmalloc'ed copy that takes over its slabs, in order. */
void __init init_list(kmem_cache *cachep, kmem_list3 *list)
{
	kmem_list3 *ptr = static_cast<kmem_list3 *>(__kmalloc(sizeof(kmem_list3), 0));
	BUG_ON(!ptr);
	*ptr = *list;
	list_head *from[] = { &list->slabs_partial, &list->slabs_full, &list->slabs_free };
	list_head *to[] = { &ptr->slabs_partial, &ptr->slabs_full, &ptr->slabs_free };
	for (int i = 0; i < 3; i++) {
		INIT_LIST_HEAD(to[i]);
		while (!list_empty(from[i]))
			list_move_tail(from[i]->next, to[i]);
	}
	cachep->nodelists[0] = ptr;
}

} // namespace

void drain_freelist(kmem_cache *cache, kmem_list3 *l3, unsigned long tofree)
{
	for (unsigned long nr_freed = 0; nr_freed < tofree; nr_freed++) {
		slab *slabp;
		{
			guard<irqsave> g;
			if (list_empty(&l3->slabs_free))
				return;
			slabp = list_last_entry(&l3->slabs_free, slab, list);
			list_del(&slabp->list);
			l3->free_objects -= cache->num;
		}
		slab_destroy(cache, slabp);
	}
}

void free_block(kmem_cache *cachep, void **objpp, int nr_objects)
{
	kmem_list3 *l3 = cachep->nodelists[0];
	for (int i = 0; i < nr_objects; i++) {
		void *objp = objpp[i];
		clear_obj_pfmemalloc(&objp);
		slab *slabp = virt_to_slab(objp);
		list_del(&slabp->list);
		slab_put_obj(cachep, slabp, objp);
		l3->free_objects++;
		if (slabp->inuse == 0) {
			if (l3->free_objects > l3->free_limit) {
				l3->free_objects -= cachep->num;
				slab_destroy(cachep, slabp);
			} else {
				list_add(&slabp->list, &l3->slabs_free);
			}
		} else {
			list_add_tail(&slabp->list, &l3->slabs_partial);
		}
	}
}

int __kmem_cache_create(kmem_cache *cachep, unsigned long flags)
{
	size_t size = cachep->size;
	/* Checked before any rounding: no slab holds a larger object. */
	if (size > (PAGE_SIZE << KMALLOC_MAX_ORDER) || (size_t)cachep->align > ALIGN_CAP)
		return -E2BIG;
	size = align_up(size, sizeof(u32));
	size_t align = cachep->align < (int)sizeof(u32) ? sizeof(u32) : cachep->align;
	cachep->align = (int)align;
	gfp_t gfp = slab_is_available() ? GFP_KERNEL : 0;
	cachep->nodelists = cachep->nodelists_slot;

	if (size >= (PAGE_SIZE >> 3) && !slab_early_init && !(flags & SLAB_NOLEAKTRACE))
		flags |= CFLGS_OFF_SLAB;
	size = align_up(size, align);

	cachep->num = 0;
	size_t left_over = calculate_slab_order(cachep, size, align, flags);
	if (!cachep->num)
		return -E2BIG;
	size_t slab_size = slab_mgmt_size(cachep->num, align);
	if ((flags & CFLGS_OFF_SLAB) && left_over >= slab_size) {
		flags &= ~(unsigned long)CFLGS_OFF_SLAB;
		left_over -= slab_size;
	}
	if (flags & CFLGS_OFF_SLAB)
		slab_size = sizeof(slab) + cachep->num * sizeof(u32);

	cachep->colour_off = align > COLOUR_STEP ? align : COLOUR_STEP;
	cachep->colour = left_over / cachep->colour_off;
	cachep->slab_size = slab_size;
	cachep->flags = flags;
	cachep->allocflags = 0;
	cachep->size = size;
	cachep->reciprocal_buffer_size = reciprocal_value(size);
	if (flags & CFLGS_OFF_SLAB) {
		cachep->slabp_cache = kmalloc_slab(slab_size);
		BUG_ON(ZERO_OR_NULL_PTR(cachep->slabp_cache));
	}
	if (setup_cpu_cache(cachep, gfp)) {
		__kmem_cache_shutdown(cachep);
		return -ENOMEM;
	}
	return 0;
}

int __kmem_cache_shutdown(kmem_cache *cachep)
{
	int rc = __cache_shrink(cachep);
	if (rc)
		return rc;
	kfree(cachep->array[0]);
	cachep->array[0] = nullptr;
	if (kmem_list3 *l3 = cachep->nodelists[0]) {
		kfree(l3->shared);
		kfree(l3);
		cachep->nodelists[0] = nullptr;
	}
	return 0;
}

int kmem_cache_shrink(kmem_cache *cachep)
{
	BUG_ON(!cachep || in_interrupt());
	mutex_lock(&slab_mutex);
	int ret = __cache_shrink(cachep);
	mutex_unlock(&slab_mutex);
	return ret;
}

int __do_tune_cpucache(kmem_cache *cachep, int limit, int batchcount, int shared, gfp_t gfp)
{
	struct ccupdate_struct {
		kmem_cache *cachep;
		array_cache *new_ac[1];
	};
	auto *update = static_cast<ccupdate_struct *>(__kmalloc(sizeof(ccupdate_struct), gfp | __GFP_ZERO));
	if (!update)
		return -ENOMEM;
	update->new_ac[0] = alloc_arraycache(limit, batchcount, gfp);
	if (!update->new_ac[0]) {
		kfree(update);
		return -ENOMEM;
	}
	update->cachep = cachep;
	{
		guard<irqsave> g;
		array_cache *old = cachep->array[0];
		cachep->array[0] = update->new_ac[0];
		update->new_ac[0] = old;
	}
	cachep->batchcount = batchcount;
	cachep->limit = limit;
	cachep->shared = shared;
	if (array_cache *ccold = update->new_ac[0]) {
		{
			guard<irqsave> g;
			free_block(cachep, ccold->entry, ccold->avail);
		}
		kfree(ccold);
	}
	kfree(update);
	return alloc_kmemlist(cachep, gfp);
}

int enable_cpucache(kmem_cache *cachep, gfp_t gfp)
{
	int limit;
	if (cachep->size > 131072)
		limit = 1;
	else if (cachep->size > PAGE_SIZE)
		limit = 8;
	else if (cachep->size > 1024)
		limit = 24;
	else if (cachep->size > 256)
		limit = 54;
	else
		limit = 120;
	int err = __do_tune_cpucache(cachep, limit, (limit + 1) / 2, 0, gfp);
	if (err)
		printk(KERN_ERR "enable_cpucache failed for %s, error %d.\n", cachep->name, -err);
	return err;
}

void *kmem_cache_alloc(kmem_cache *cachep, gfp_t flags)
{
	flags &= gfp_allowed_mask;
	void *objp;
	{
		guard<irqsave> g;
		objp = ____cache_alloc(cachep, flags);
	}
	if (unlikely(flags & __GFP_ZERO) && objp)
		memset(objp, 0, cachep->object_size);
	return objp;
}

void kmem_cache_free(kmem_cache *cachep, void *objp)
{
	guard<irqsave> g;
	__cache_free(cachep, objp);
}

void *__kmalloc(size_t size, gfp_t flags)
{
	kmem_cache *cachep = kmalloc_slab(size);
	if (unlikely(ZERO_OR_NULL_PTR(cachep)))
		return cachep;
	return kmem_cache_alloc(cachep, flags);
}

void kfree(const void *objp)
{
	if (unlikely(ZERO_OR_NULL_PTR(objp)))
		return;
	guard<irqsave> g;
	__cache_free(virt_to_cache(objp), const_cast<void *>(objp));
}

size_t ksize(const void *objp)
{
	BUG_ON(!objp);
	if (unlikely(objp == ZERO_SIZE_PTR))
		return 0;
	return virt_to_cache(objp)->object_size;
}

void __init kmem_cache_init()
{
	kmem_cachep = &kmem_cache_boot;
	kmem_cachep->nodelists = kmem_cachep->nodelists_slot;
	use_alien_caches = 0;
	for (kmem_list3 &l3 : initkmem_list3)
		kmem_list3_init(&l3);
	set_up_list3s(kmem_cachep, CACHE_CACHE);

	/* Order-1 slabs are worth their waste only with more than 32 MB of memory. */
	if (!slab_max_order_set && totalram_pages > (32ul << 20) >> PAGE_SHIFT)
		slab_max_order = 1;

	create_boot_cache(kmem_cachep, "kmem_cache", sizeof(kmem_cache), SLAB_HWCACHE_ALIGN);
	list_add(&kmem_cachep->list, &slab_caches);

	malloc_sizes[INDEX_AC].cs_cachep =
		create_kmalloc_cache(cache_names[INDEX_AC], malloc_sizes[INDEX_AC].cs_size, SLAB_HWCACHE_ALIGN);
	malloc_sizes[INDEX_L3].cs_cachep =
		create_kmalloc_cache(cache_names[INDEX_L3], malloc_sizes[INDEX_L3].cs_size, SLAB_HWCACHE_ALIGN);
	slab_early_init = 0;
	for (int i = 0; i < KMALLOC_CLASSES; i++)
		if (!malloc_sizes[i].cs_cachep)
			malloc_sizes[i].cs_cachep =
				create_kmalloc_cache(cache_names[i], malloc_sizes[i].cs_size, SLAB_HWCACHE_ALIGN);

	/* The static one-entry array of the first two caches is replaced by copies. */
	kmem_cache *ac_cache = malloc_sizes[INDEX_AC].cs_cachep;
	auto *ptr = static_cast<arraycache_init *>(__kmalloc(sizeof(arraycache_init), 0));
	BUG_ON(!ptr);
	*ptr = *reinterpret_cast<arraycache_init *>(cpu_cache_get(kmem_cachep));
	kmem_cachep->array[0] = &ptr->cache;
	ptr = static_cast<arraycache_init *>(__kmalloc(sizeof(arraycache_init), 0));
	BUG_ON(!ptr);
	BUG_ON(cpu_cache_get(ac_cache) != &initarray_generic.cache);
	*ptr = initarray_generic;
	ac_cache->array[0] = &ptr->cache;

	init_list(kmem_cachep, &initkmem_list3[CACHE_CACHE]);
	init_list(ac_cache, &initkmem_list3[SIZE_AC]);
	init_list(malloc_sizes[INDEX_L3].cs_cachep, &initkmem_list3[SIZE_L3]);
	slab_state = UP;
}

void __init kmem_cache_init_late()
{
	slab_state = UP;
	mutex_lock(&slab_mutex);
	kmem_cache *cachep;
	list_for_each_entry(cachep, &slab_caches, list)
		if (enable_cpucache(cachep, 0))
			BUG();
	mutex_unlock(&slab_mutex);
	slab_state = FULL;
}

static int __init slab_max_order_setup(char *str)
{
	get_option(&str, &slab_max_order);
	if (slab_max_order < 0)
		slab_max_order = 0;
	if (slab_max_order > (int)KMALLOC_MAX_ORDER)
		slab_max_order = KMALLOC_MAX_ORDER;
	slab_max_order_set = true;
	return 1;
}
__setup("slab_max_order=", slab_max_order_setup, 059);

/* One node: there are no alien caches to turn off. */
static int __init noaliencache_setup(char *)
{
	use_alien_caches = 0;
	return 1;
}
__setup("noaliencache", noaliencache_setup, 060);
