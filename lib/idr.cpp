/*
 * ID allocators (include/qarno/idr.h).
 *
 * A tree of L layers covers ids 0 .. 2^(8L) - 1, capped at 0x7fffffff. It
 * grows only at the top, as higher ids are asked for, and shrinks one
 * level per removal when the top is left with nothing but slot 0.
 * Lifecycle of a layer: taken zeroed (cache, preload pool or free list),
 * linked once complete, unlinked, then freed after a grace period; a layer
 * that never was in a tree (free list, pool) is freed at once.
 */
#include <qarno/bitmap.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/hardirq.h>
#include <qarno/idr.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/traps.h>

namespace {

constexpr int MAX_IDR_ID = 0x7fffffff;

constinit kmem_cache *idr_layer_cache;

/* The processor's layer pool for idr_alloc, linked through slot 0. */
constinit idr_layer *idr_preload_head;
constinit int idr_preload_cnt;

/* Largest id a tree of that many layers covers. */
int idr_max(int layers)
{
	int bits = layers * IDR_BITS;
	return bits >= 31 ? MAX_IDR_ID : (1 << bits) - 1;
}

/* Clears the bits a layer and the ones below it resolve. */
int idr_layer_prefix_mask(int layer) { return ~idr_max(layer + 1); }

idr_layer *get_from_free_list(idr *idp)
{
	guard<irqsave> g;
	idr_layer *p = idp->free_list;
	if (p) {
		idp->free_list = p->slots[0];
		idp->free_count--;
		p->slots[0] = nullptr;
	}
	return p;
}

/* Interrupts masked. */
void __move_to_free_list(idr *idp, idr_layer *p)
{
	p->slots[0] = idp->free_list;
	idp->free_list = p;
	idp->free_count++;
}

void move_to_free_list(idr *idp, idr_layer *p)
{
	guard<irqsave> g;
	__move_to_free_list(idp, p);
}

/*
 * With layer_idr (the old-style calls) only its free list; otherwise the
 * cache without a failure report, the preload pool outside interrupts,
 * and a last try that reports.
 */
idr_layer *idr_layer_alloc(gfp_t gfp, idr *layer_idr)
{
	if (layer_idr)
		return get_from_free_list(layer_idr);
	auto *p = static_cast<idr_layer *>(kmem_cache_alloc(idr_layer_cache, gfp | __GFP_NOWARN | __GFP_ZERO));
	if (p)
		return p;
	if (!in_interrupt() && idr_preload_head) {
		p = idr_preload_head;
		idr_preload_head = p->slots[0];
		idr_preload_cnt--;
		p->slots[0] = nullptr;
		return p;
	}
	return static_cast<idr_layer *>(kmem_cache_alloc(idr_layer_cache, gfp | __GFP_ZERO));
}

void idr_layer_rcu_free(rcu_callback *head)
{
	kmem_cache_free(idr_layer_cache, container_of(head, idr_layer, rcu));
}

/* A layer a lockless reader may still see. */
void free_layer(idr *idp, idr_layer *p)
{
	if (idp->hint == p)
		rcu_assign_pointer(idp->hint, nullptr);
	call_rcu_sched(&p->rcu, idr_layer_rcu_free);
}

/* pa[0] is the leaf holding id; full layers mark their slot in the parent, upwards. */
void idr_mark_full(idr_layer **pa, int id)
{
	idr_layer *p = pa[0];
	int l = 0;
	__set_bit(id & IDR_MASK, p->bitmap);
	while (bitmap_full(p->bitmap, IDR_SIZE)) {
		if (!(p = pa[++l]))
			break;
		__set_bit((id >> (IDR_BITS * p->layer)) & IDR_MASK, p->bitmap);
	}
}

/*
 * Descends from the top to a leaf slot for the lowest free id >= *starting_id,
 * creating missing layers on the way; pa[0 .. layers - 1] gets the path
 * from the leaf up. The id, -ENOSPC, -ENOMEM, or -EAGAIN when the tree
 * must grow first (*starting_id then holds the id to grow for).
 */
int sub_alloc(idr *idp, int *starting_id, idr_layer **pa, gfp_t gfp, idr *layer_idr)
{
	int id = *starting_id;
	if (id < 0)
		return -ENOSPC;
restart:
	idr_layer *p = idp->top;
	int l = idp->layers;
	pa[l--] = nullptr;
	for (;;) {
		int n = (id >> (IDR_BITS * l)) & IDR_MASK;
		int m = find_next_zero_bit(p->bitmap, IDR_SIZE, n);
		if (m == IDR_SIZE) {
			/* Full from n on: the first id of the next slot one level up. */
			l++;
			unsigned long long next = ((unsigned long long)(unsigned)id | ((1ull << (IDR_BITS * l)) - 1)) + 1;
			if (next > (unsigned long long)MAX_IDR_ID)
				return -ENOSPC;
			int oid = id;
			id = (int)next;
			if (id > idr_max(idp->layers)) {
				*starting_id = id;
				return -EAGAIN;
			}
			p = pa[l];
			BUG_ON(!p);
			/* Still under the same layer at this level: look on from there. */
			int sh = IDR_BITS * (l + 1);
			if (sh >= 32 || (oid >> sh) == (id >> sh))
				continue;
			goto restart;
		}
		if (m != n) {
			int sh = IDR_BITS * l;
			id = ((id >> sh) ^ n ^ m) << sh;
		}
		if (id < 0)
			return -ENOSPC;
		if (l == 0)
			break;
		if (!p->slots[m]) {
			idr_layer *child = idr_layer_alloc(gfp, layer_idr);
			if (!child)
				return -ENOMEM;
			child->layer = l - 1;
			child->prefix = id & idr_layer_prefix_mask(child->layer);
			rcu_assign_pointer(p->slots[m], child);
			p->count++;
		}
		pa[l--] = p;
		p = p->slots[m];
	}
	pa[l] = p;
	return id;
}

/* Grows the tree until starting_id fits, then finds the slot (sub_alloc). */
int idr_get_empty_slot(idr *idp, int starting_id, idr_layer **pa, gfp_t gfp, idr *layer_idr)
{
	int id = starting_id;
	for (;;) {
		idr_layer *p = idp->top;
		int layers = idp->layers;
		if (!p) {
			if (!(p = idr_layer_alloc(gfp, layer_idr)))
				return -ENOMEM;
			p->layer = 0;
			layers = 1;
		}
		while (id > idr_max(layers)) {
			layers++;
			if (!p->count) {
				/* Nothing under the top yet: it can simply cover more. */
				p->layer++;
				WARN_ON_ONCE_AT(p->prefix, "lib/idr", __LINE__);
				continue;
			}
			idr_layer *up = idr_layer_alloc(gfp, layer_idr);
			if (!up) {
				/*
				 * Give back every layer added in this round wholly
				 * cleared: a stale prefix would let a later top answer
				 * the hint lookups of ids it does not cover.
				 */
				guard<irqsave> g;
				for (idr_layer *q = p; q && q != idp->top; q = p) {
					p = q->slots[0];
					memset(q, 0, sizeof(*q));
					__move_to_free_list(idp, q);
				}
				return -ENOMEM;
			}
			up->slots[0] = p;
			up->count = 1;
			up->layer = layers - 1;
			up->prefix = id & idr_layer_prefix_mask(up->layer);
			if (bitmap_full(p->bitmap, IDR_SIZE))
				__set_bit(0, up->bitmap);
			p = up;
		}
		rcu_assign_pointer(idp->top, p);
		idp->layers = layers;
		int v = sub_alloc(idp, &id, pa, gfp, layer_idr);
		if (v != -EAGAIN)
			return v;
	}
}

void idr_fill_slot(idr *idp, void *ptr, int id, idr_layer **pa)
{
	rcu_assign_pointer(idp->hint, pa[0]);
	rcu_assign_pointer(pa[0]->slots[id & IDR_MASK], static_cast<idr_layer *>(ptr));
	pa[0]->count++;
	idr_mark_full(pa, id);
}

void idr_remove_warning(int id)
{
	printk(KERN_WARNING "idr_remove called for id=%d which is not allocated.\n", id);
	dump_stack();
}

/* Frees the subtree under p after a grace period, children first. */
void free_subtree(idr *idp, idr_layer *p)
{
	if (p->layer > 0)
		for (int n = 0; n < IDR_SIZE; n++)
			if (p->slots[n])
				free_subtree(idp, p->slots[n]);
	free_layer(idp, p);
}

/* The entry of the smallest id >= from under p, which covers ids from base on; its id in *found. */
void *next_entry(idr_layer *p, unsigned base, unsigned from, int *found)
{
	unsigned shift = IDR_BITS * p->layer;
	for (unsigned n = (from - base) >> shift; n < IDR_SIZE; n++) {
		idr_layer *child = rcu_dereference_raw(p->slots[n]);
		if (!child)
			continue;
		unsigned start = base + (n << shift);
		if (p->layer == 0) {
			*found = (int)start;
			return child;
		}
		if (void *entry = next_entry(child, start, from > start ? from : start, found))
			return entry;
	}
	return nullptr;
}

/* Removes id from a tree that covers it (idr_remove); a free id is reported. */
void sub_remove(idr *idp, int id)
{
	/* Slot addresses along the path: pa[1] is &top, pa[0] the end mark. */
	idr_layer **pa[MAX_IDR_LEVEL + 1];
	idr_layer ***paa = &pa[0];
	*paa = nullptr;
	*++paa = &idp->top;
	idr_layer *p = idp->top;
	for (int shift = (idp->layers - 1) * IDR_BITS; shift > 0 && p; shift -= IDR_BITS) {
		int n = (id >> shift) & IDR_MASK;
		__clear_bit(n, p->bitmap);
		*++paa = &p->slots[n];
		p = p->slots[n];
	}
	int n = id & IDR_MASK;
	if (p && test_bit(n, p->bitmap)) {
		__clear_bit(n, p->bitmap);
		rcu_assign_pointer(p->slots[n], nullptr);
		/* Unlink each layer left empty, upwards; free them once unlinked. */
		idr_layer *to_free = nullptr;
		while (*paa && !--(**paa)->count) {
			if (to_free)
				free_layer(idp, to_free);
			to_free = **paa;
			rcu_assign_pointer(**paa, nullptr);
			paa--;
		}
		if (!*paa)
			idp->layers = 0;
		if (to_free)
			free_layer(idp, to_free);
	} else {
		idr_remove_warning(id);
	}
}

} // namespace

void idr_init(idr *idp) { memset(idp, 0, sizeof(*idp)); }

void idr_init_cache()
{
	idr_layer_cache = kmem_cache_create("idr_layer_cache", sizeof(idr_layer), 0, SLAB_PANIC, nullptr);
}

void idr_preload(gfp_t gfp)
{
	WARN_ON_ONCE_AT(in_interrupt(), "lib/idr", __LINE__);
	while (idr_preload_cnt < MAX_IDR_FREE) {
		auto *p = static_cast<idr_layer *>(kmem_cache_alloc(idr_layer_cache, gfp | __GFP_ZERO));
		if (!p)
			break;
		p->slots[0] = idr_preload_head;
		idr_preload_head = p;
		idr_preload_cnt++;
	}
}

int idr_alloc(idr *idp, void *ptr, int start, int end, gfp_t gfp)
{
	int max = end > 0 ? end - 1 : MAX_IDR_ID;
	if (WARN_ON_ONCE_AT(start < 0, "lib/idr", __LINE__))
		return -EINVAL;
	if (max < start)
		return -ENOSPC;
	idr_layer *pa[MAX_IDR_LEVEL + 1];
	int id = idr_get_empty_slot(idp, start, pa, gfp, nullptr);
	if (id < 0)
		return id;
	if (id > max)
		return -ENOSPC;
	idr_fill_slot(idp, ptr, id, pa);
	return id;
}

void *idr_find_slowpath(idr *idp, int id)
{
	if (id < 0)
		return nullptr;
	idr_layer *p = rcu_dereference_raw(idp->top);
	if (!p || id > idr_max(p->layer + 1))
		return nullptr;
	for (int n = (p->layer + 1) * IDR_BITS; n > 0 && p;) {
		n -= IDR_BITS;
		p = rcu_dereference_raw(p->slots[(id >> n) & IDR_MASK]);
	}
	return p;
}

void idr_remove(idr *idp, int id)
{
	if (id < 0)
		return;
	/* An id beyond the tree would alias a lower one in the walk. */
	if (!idp->top || id > idr_max(idp->layers))
		idr_remove_warning(id);
	else
		sub_remove(idp, id);

	idr_layer *top = idp->top;
	if (top && top->count == 1 && idp->layers > 1 && top->slots[0]) {
		rcu_assign_pointer(idp->top, top->slots[0]);
		idp->layers--;
		/* Slot 0 stays for readers still at the old top. */
		top->count = 0;
		bitmap_clear(top->bitmap, 0, IDR_SIZE);
		free_layer(idp, top);
	}
	while (idp->free_count >= MAX_IDR_FREE)
		kmem_cache_free(idr_layer_cache, get_from_free_list(idp));
}

void *idr_replace(idr *idp, void *ptr, int id)
{
	if (id < 0)
		return ERR_PTR(-EINVAL);
	idr_layer *p = idp->top;
	if (!p || id > idr_max(p->layer + 1))
		return ERR_PTR(-EINVAL);
	for (int n = p->layer * IDR_BITS; n > 0 && p; n -= IDR_BITS)
		p = p->slots[(id >> n) & IDR_MASK];
	int n = id & IDR_MASK;
	if (!p || !test_bit(n, p->bitmap))
		return ERR_PTR(-ENOENT);
	void *old = p->slots[n];
	rcu_assign_pointer(p->slots[n], static_cast<idr_layer *>(ptr));
	return old;
}

void *idr_get_next(idr *idp, int *nextid)
{
	idr_layer *top = rcu_dereference_raw(idp->top);
	int from = *nextid;
	if (from < 0 || !top || from > idr_max(idp->layers))
		return nullptr;
	int found;
	void *entry = next_entry(top, 0, from, &found);
	if (entry)
		*nextid = found;
	return entry;
}

/* Each step starts again at the top, so fn may remove entries (also its own). */
int idr_for_each(idr *idp, int (*fn)(int id, void *p, void *data), void *data)
{
	for (int id = 0;;) {
		void *entry = idr_get_next(idp, &id);
		if (!entry)
			return 0;
		if (int error = fn(id, entry, data))
			return error;
		if (id == MAX_IDR_ID)
			return 0;
		id++;
	}
}

void idr_destroy(idr *idp)
{
	if (idp->top)
		free_subtree(idp, idp->top);
	idp->top = nullptr;
	idp->layers = 0;
	while (idp->free_count)
		kmem_cache_free(idr_layer_cache, get_from_free_list(idp));
}

int __idr_pre_get(idr *idp, gfp_t gfp)
{
	while (idp->free_count < MAX_IDR_FREE) {
		auto *p = static_cast<idr_layer *>(kmem_cache_alloc(idr_layer_cache, gfp | __GFP_ZERO));
		if (!p)
			return 0;
		move_to_free_list(idp, p);
	}
	return 1;
}

int __idr_get_new_above(idr *idp, void *ptr, int start, int *id)
{
	idr_layer *pa[MAX_IDR_LEVEL + 1];
	int rv = idr_get_empty_slot(idp, start, pa, 0, idp);
	if (rv < 0)
		return rv == -ENOMEM ? -EAGAIN : rv;
	idr_fill_slot(idp, ptr, rv, pa);
	*id = rv;
	return 0;
}

/* The ida. */

namespace {

/* Keeps chunk as the spare, or frees it when there is one already. */
void free_bitmap(ida *ida, ida_bitmap *chunk)
{
	{
		guard<irqsave> g;
		if (!ida->free_bitmap) {
			ida->free_bitmap = chunk;
			return;
		}
	}
	kfree(chunk);
}

/* One lock for every ida_simple_* caller: interrupt masking. */

} // namespace

void ida_init(ida *ida) { memset(ida, 0, sizeof(*ida)); }

int ida_pre_get(ida *ida, gfp_t gfp)
{
	if (!__idr_pre_get(&ida->idr, gfp))
		return 0;
	if (!ida->free_bitmap) {
		auto *chunk = static_cast<ida_bitmap *>(kmalloc(sizeof(ida_bitmap), gfp));
		if (!chunk)
			return 0;
		free_bitmap(ida, chunk);
	}
	return 1;
}

int ida_get_new_above(ida *ida, int start, int *p_id)
{
	if (start < 0)
		return -ENOSPC;
	idr_layer *pa[MAX_IDR_LEVEL + 1];
	int chunk_id = start / IDA_BITMAP_BITS;
	int offset = start % IDA_BITMAP_BITS;
	for (;;) {
		int t = idr_get_empty_slot(&ida->idr, chunk_id, pa, 0, &ida->idr);
		if (t < 0)
			return t == -ENOMEM ? -EAGAIN : t;
		if ((long long)t * IDA_BITMAP_BITS > MAX_IDR_ID)
			return -ENOSPC;
		if (t != chunk_id)
			offset = 0;
		chunk_id = t;

		auto *chunk = reinterpret_cast<ida_bitmap *>(pa[0]->slots[t & IDR_MASK]);
		if (!chunk) {
			{
				guard<irqsave> g;
				chunk = ida->free_bitmap;
				ida->free_bitmap = nullptr;
			}
			if (!chunk)
				return -EAGAIN;
			memset(chunk, 0, sizeof(*chunk));
			rcu_assign_pointer(pa[0]->slots[t & IDR_MASK], reinterpret_cast<idr_layer *>(chunk));
			pa[0]->count++;
		}

		int bit = find_next_zero_bit(chunk->bitmap, IDA_BITMAP_BITS, offset);
		if (bit == IDA_BITMAP_BITS) {
			chunk_id++;
			offset = 0;
			continue;
		}
		long long id = (long long)chunk_id * IDA_BITMAP_BITS + bit;
		if (id > MAX_IDR_ID)
			return -ENOSPC;
		__set_bit(bit, chunk->bitmap);
		if (++chunk->nr_busy == IDA_BITMAP_BITS)
			idr_mark_full(pa, chunk_id);
		*p_id = (int)id;

		/* Small is the point: give back one spare layer per allocation. */
		if (ida->idr.free_count || ida->free_bitmap)
			if (idr_layer *p = get_from_free_list(&ida->idr))
				kmem_cache_free(idr_layer_cache, p);
		return 0;
	}
}

void ida_remove(ida *ida, int id)
{
	int chunk_id = id / IDA_BITMAP_BITS;
	int offset = id % IDA_BITMAP_BITS;
	idr_layer *p = ida->idr.top;
	if (id >= 0 && p && chunk_id <= idr_max(ida->idr.layers)) {
		/* The chunk's subtree is not full any more, whatever is found. */
		for (int shift = (ida->idr.layers - 1) * IDR_BITS; shift > 0 && p; shift -= IDR_BITS) {
			int n = (chunk_id >> shift) & IDR_MASK;
			__clear_bit(n, p->bitmap);
			p = p->slots[n];
		}
		if (p) {
			int n = chunk_id & IDR_MASK;
			__clear_bit(n, p->bitmap);
			auto *chunk = reinterpret_cast<ida_bitmap *>(p->slots[n]);
			if (chunk && test_bit(offset, chunk->bitmap)) {
				__clear_bit(offset, chunk->bitmap);
				if (--chunk->nr_busy == 0) {
					/* idr_remove takes only a slot whose bit is set. */
					__set_bit(n, p->bitmap);
					idr_remove(&ida->idr, chunk_id);
					free_bitmap(ida, chunk);
				}
				return;
			}
		}
	}
	printk(KERN_WARNING "ida_remove called for id=%d which is not allocated.\n", id);
}

void ida_destroy(ida *ida)
{
	idr_destroy(&ida->idr);
	kfree(ida->free_bitmap);
	ida->free_bitmap = nullptr;
}

int ida_simple_get(ida *ida, unsigned int start, unsigned int end, gfp_t gfp)
{
	BUG_ON((int)start < 0);
	BUG_ON((int)end < 0);
	unsigned int max = MAX_IDR_ID;
	if (end) {
		BUG_ON(end < start);
		max = end - 1;
	}
	for (;;) {
		if (!ida_pre_get(ida, gfp))
			return -ENOMEM;
		int id, ret;
		{
			guard<irqsave> g;
			ret = ida_get_new_above(ida, start, &id);
			if (!ret) {
				if ((unsigned)id > max) {
					ida_remove(ida, id);
					ret = -ENOSPC;
				} else {
					ret = id;
				}
			}
		}
		if (ret != -EAGAIN)
			return ret;
	}
}

void ida_simple_remove(ida *ida, unsigned int id)
{
	BUG_ON((int)id < 0);
	guard<irqsave> g;
	ida_remove(ida, id);
}
