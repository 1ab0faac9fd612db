/*
 * Radix trees: an unsigned 32-bit index maps to a pointer-sized item (not
 * NULL, bit 0 clear), with three tags per item summarised at every level.
 * Nodes have 64 slots (6 index bits per level), at most 6 levels.
 *
 * Locks: one writer at a time under the owner's lock; lookups, tag_get,
 * the gang lookups and walks may run locklessly under rcu_read_lock. A
 * node is published only once filled, and freed after a grace period.
 * A slot a lockless reader finds holding a value with bit 0 set was
 * reshaped under it: the reader restarts from the root.
 */
#pragma once

#include <qarno/bitops.h>
#include <qarno/rcupdate.h>
#include <qarno/slab.h>

#define RADIX_TREE_MAP_SHIFT 6
#define RADIX_TREE_MAP_SIZE (1ul << RADIX_TREE_MAP_SHIFT)
#define RADIX_TREE_MAP_MASK (RADIX_TREE_MAP_SIZE - 1)
#define RADIX_TREE_MAX_TAGS 3
#define RADIX_TREE_TAG_LONGS (RADIX_TREE_MAP_SIZE / BITS_PER_LONG)
#define RADIX_TREE_MAX_PATH 6 /* ceil(32 / 6) levels */
#define RADIX_TREE_PRELOAD_SIZE (RADIX_TREE_MAX_PATH * 2 - 1)

/* Bit 0 of rnode (and of a stale slot): points to a node, or "restart". */
#define RADIX_TREE_INDIRECT_PTR 1ul
/* Bits 25 + tag of the root's gfp_mask: some item carries the tag. */
#define RADIX_TREE_ROOT_TAG_SHIFT 25
#define RADIX_TREE_GFP_MASK ((1u << RADIX_TREE_ROOT_TAG_SHIFT) - 1)

struct radix_tree_node {
	unsigned int height; /* of the subtree below: 1 for a leaf */
	unsigned int count; /* non-NULL slots */
	union {
		radix_tree_node *parent; /* while in the tree; NULL for the top */
		rcu_callback rcu; /* once being freed */
	};
	void *slots[RADIX_TREE_MAP_SIZE]; /* leaf: items; above: child nodes, bit 0 clear */
	unsigned long tags[RADIX_TREE_MAX_TAGS][RADIX_TREE_TAG_LONGS];
};
static_assert(sizeof(radix_tree_node) == 296 && __builtin_offsetof(radix_tree_node, count) == 4 &&
		      __builtin_offsetof(radix_tree_node, parent) == 8 &&
		      __builtin_offsetof(radix_tree_node, slots) == 16 &&
		      __builtin_offsetof(radix_tree_node, tags) == 272,
	      "radix_tree_node layout");

struct radix_tree_root {
	unsigned int height; /* node levels; 0: empty or the item of index 0 alone */
	gfp_t gfp_mask; /* bits 0-24 node allocation flags; 25 + tag: root tags */
	void *rnode; /* NULL, the index-0 item, or the top node | 1 */
};
static_assert(sizeof(radix_tree_root) == 12, "radix_tree_root layout");

#define RADIX_TREE_INIT(mask) { 0, (mask), nullptr }
#define RADIX_TREE(name, mask) radix_tree_root name = RADIX_TREE_INIT(mask)

inline void INIT_RADIX_TREE(radix_tree_root *root, gfp_t mask)
{
	root->height = 0;
	root->gfp_mask = mask;
	root->rnode = nullptr;
}

inline bool radix_tree_is_indirect_ptr(const void *ptr)
{
	return reinterpret_cast<unsigned long>(ptr) & RADIX_TREE_INDIRECT_PTR;
}

/* For lockless readers holding a slot: the tree changed shape, restart. */
inline bool radix_tree_deref_retry(const void *arg) { return radix_tree_is_indirect_ptr(arg); }

inline void *radix_tree_deref_slot(void **pslot) { return rcu_dereference(*pslot); }

/* Replaces the item in a slot found by a lookup; the caller holds the tree's lock. */
inline void radix_tree_replace_slot(void **pslot, void *item) { rcu_assign_pointer(*pslot, item); }

/* Creates the node cache; start-up calls it before any tree takes a node. */
void radix_tree_init();

/*
 * Fills the per-processor reserve up to RADIX_TREE_PRELOAD_SIZE nodes so
 * that an insertion with non-sleeping flags right after needs no
 * allocation; 0 or -ENOMEM (what was had stays in the reserve).
 */
int radix_tree_preload(gfp_t gfp_mask);
inline void radix_tree_preload_end() {}

int radix_tree_insert(radix_tree_root *root, unsigned long index, void *item); /* 0, -EEXIST, -ENOMEM */
void *radix_tree_lookup(radix_tree_root *root, unsigned long index);
/* The slot holding the item (&rnode at height 0), or NULL. */
void **radix_tree_lookup_slot(radix_tree_root *root, unsigned long index);
void *radix_tree_delete(radix_tree_root *root, unsigned long index);

/* The item must exist; returns it. */
void *radix_tree_tag_set(radix_tree_root *root, unsigned long index, unsigned int tag);
/* Returns the item, or NULL (nothing changed) when there is none. */
void *radix_tree_tag_clear(radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tag_get(radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tagged(radix_tree_root *root, unsigned int tag);

unsigned int radix_tree_gang_lookup(radix_tree_root *root, void **results, unsigned long first_index,
				    unsigned int max_items);
unsigned int radix_tree_gang_lookup_slot(radix_tree_root *root, void ***results, unsigned long *indices,
					 unsigned long first_index, unsigned int max_items);
unsigned int radix_tree_gang_lookup_tag(radix_tree_root *root, void **results, unsigned long first_index,
					unsigned int max_items, unsigned int tag);
unsigned int radix_tree_gang_lookup_tag_slot(radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items,
					     unsigned int tag);
/* Sets settag on up to nr_to_tag items in [*first_indexp, last_index] that carry iftag. */
unsigned long radix_tree_range_tag_if_tagged(radix_tree_root *root, unsigned long *first_indexp,
					     unsigned long last_index, unsigned long nr_to_tag,
					     unsigned int iftag, unsigned int settag);
unsigned long radix_tree_next_hole(radix_tree_root *root, unsigned long index, unsigned long max_scan);
unsigned long radix_tree_prev_hole(radix_tree_root *root, unsigned long index, unsigned long max_scan);
/* The index holding item, or ~0; walks the whole tree, may sleep. */
unsigned long radix_tree_locate_item(radix_tree_root *root, void *item);

/*
 * Walks. The iterator covers a chunk of slots [index, next_index) of one
 * leaf; next_index 0 after the walk passed ~0. tags (tagged walks): bit 0
 * is the current slot's tag, bit n that of the slot n places further.
 */
struct radix_tree_iter {
	unsigned long index;
	unsigned long next_index;
	unsigned long tags;
};

#define RADIX_TREE_ITER_TAG_MASK 0x00ffu /* tag number */
#define RADIX_TREE_ITER_TAGGED 0x0100u /* only slots carrying the tag */
#define RADIX_TREE_ITER_CONTIG 0x0200u /* stop at the first hole */

void **radix_tree_next_chunk(radix_tree_root *root, radix_tree_iter *iter, unsigned int flags);

inline void **radix_tree_iter_init(radix_tree_iter *iter, unsigned long start)
{
	/* index 0 with next_index start: the first chunk call starts at start. */
	iter->index = 0;
	iter->next_index = start;
	return nullptr;
}

inline unsigned long radix_tree_chunk_size(const radix_tree_iter *iter)
{
	return iter->next_index - iter->index;
}

/* The next slot of the current chunk, or NULL when the chunk is done. */
__always_inline void **radix_tree_next_slot(void **slot, radix_tree_iter *iter, unsigned int flags)
{
	if (flags & RADIX_TREE_ITER_TAGGED) {
		iter->tags >>= 1;
		if (likely(iter->tags & 1)) {
			iter->index++;
			return slot + 1;
		}
		if (!(flags & RADIX_TREE_ITER_CONTIG) && likely(iter->tags)) {
			unsigned long offset = __ffs(iter->tags);
			iter->tags >>= offset;
			iter->index += offset + 1;
			return slot + offset + 1;
		}
	} else {
		unsigned long size = radix_tree_chunk_size(iter) - 1;
		while (size--) {
			slot++;
			iter->index++;
			if (likely(*slot))
				return slot;
			if (flags & RADIX_TREE_ITER_CONTIG) {
				/* no further chunk either */
				iter->next_index = 0;
				break;
			}
		}
	}
	return nullptr;
}

#define radix_tree_for_each_chunk(slot, root, iter, start, flags)                           \
	for (slot = radix_tree_iter_init(iter, start); (slot = radix_tree_next_chunk(root, iter, flags));)

#define radix_tree_for_each_chunk_slot(slot, iter, flags) \
	for (; slot; slot = radix_tree_next_slot(slot, iter, flags))

/* Every non-empty slot from start on, in index order. */
#define radix_tree_for_each_slot(slot, root, iter, start)                                  \
	for (slot = radix_tree_iter_init(iter, start);                                      \
	     slot || (slot = radix_tree_next_chunk(root, iter, 0));                          \
	     slot = radix_tree_next_slot(slot, iter, 0))

/* The slots of the run of items starting at start, up to the first hole. */
#define radix_tree_for_each_contig(slot, root, iter, start)                                \
	for (slot = radix_tree_iter_init(iter, start);                                      \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_CONTIG));     \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_CONTIG))

/* The slots of the items carrying tag, from start on. */
#define radix_tree_for_each_tagged(slot, root, iter, start, tag)                           \
	for (slot = radix_tree_iter_init(iter, start);                                      \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_TAGGED | (tag))); \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_TAGGED | (tag)))
