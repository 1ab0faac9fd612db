/*
 * Radix trees. Shape: a tree of height h has h levels of nodes; the top
 * node hangs from rnode with bit 0 set, a lone item of index 0 sits in
 * rnode itself (height 0). Index bits are consumed 6 at a time from the
 * most significant used ones. A node's tag bit n is set exactly when slot
 * n holds a tagged item (leaf) or a subtree with one (above); the root's
 * tag bit when any item carries the tag.
 *
 * Lifecycle of a node: taken zeroed (from the cache or the preload
 * reserve), linked only once filled, unlinked, then freed after a grace
 * period with the few words it can still hold cleared, so it goes back
 * to the cache zeroed.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/radix-tree.h>
#include <qarno/string.h>

int _cond_resched(); /* scheduler (kernel/sched/core.cpp) */

namespace {

constexpr unsigned long height_to_maxindex_init(unsigned int height)
{
	unsigned int width = height * RADIX_TREE_MAP_SHIFT;
	return width >= 32 ? ~0ul : (1ul << width) - 1;
}

/* Largest index a tree of each height covers; filled by radix_tree_init. */
constinit unsigned long height_to_maxindex[RADIX_TREE_MAX_PATH + 1];

constinit kmem_cache *radix_tree_node_cachep;

struct preload_reserve {
	int nr;
	radix_tree_node *nodes[RADIX_TREE_PRELOAD_SIZE];
};
/* One processor: one reserve. */
constinit preload_reserve radix_tree_preloads;

unsigned long maxindex(unsigned int height) { return height_to_maxindex[height]; }

void *ptr_to_indirect(radix_tree_node *node)
{
	return reinterpret_cast<void *>(reinterpret_cast<unsigned long>(node) | RADIX_TREE_INDIRECT_PTR);
}

radix_tree_node *indirect_to_node(void *ptr)
{
	return reinterpret_cast<radix_tree_node *>(reinterpret_cast<unsigned long>(ptr) & ~RADIX_TREE_INDIRECT_PTR);
}

void *clear_indirect(void *ptr) { return indirect_to_node(ptr); }

gfp_t root_gfp_mask(const radix_tree_root *root) { return root->gfp_mask & RADIX_TREE_GFP_MASK; }

void tag_set(radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	__set_bit(offset, node->tags[tag]);
}

void tag_clear(radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	__clear_bit(offset, node->tags[tag]);
}

int tag_get(const radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	return test_bit(offset, node->tags[tag]);
}

bool any_tag_set(const radix_tree_node *node, unsigned int tag)
{
	for (unsigned int i = 0; i < RADIX_TREE_TAG_LONGS; i++)
		if (node->tags[tag][i])
			return true;
	return false;
}

gfp_t root_tag_bit(unsigned int tag) { return 1u << (RADIX_TREE_ROOT_TAG_SHIFT + tag); }
void root_tag_set(radix_tree_root *root, unsigned int tag) { root->gfp_mask |= root_tag_bit(tag); }
void root_tag_clear(radix_tree_root *root, unsigned int tag) { root->gfp_mask &= ~root_tag_bit(tag); }
void root_tag_clear_all(radix_tree_root *root) { root->gfp_mask &= RADIX_TREE_GFP_MASK; }
int root_tag_get(const radix_tree_root *root, unsigned int tag)
{
	return (root->gfp_mask & root_tag_bit(tag)) != 0;
}

void radix_tree_node_ctor(void *node) { memset(node, 0, sizeof(radix_tree_node)); }

radix_tree_node *radix_tree_node_alloc(radix_tree_root *root)
{
	gfp_t gfp = root_gfp_mask(root);
	radix_tree_node *ret = nullptr;
	/* Callers that cannot sleep preloaded just before and are not preempted since. */
	if (!(gfp & __GFP_WAIT)) {
		preload_reserve *rtp = &radix_tree_preloads;
		if (rtp->nr) {
			ret = rtp->nodes[rtp->nr - 1];
			rtp->nodes[rtp->nr - 1] = nullptr;
			rtp->nr--;
		}
	}
	if (!ret)
		ret = static_cast<radix_tree_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp));
	BUG_ON(radix_tree_is_indirect_ptr(ret));
	return ret;
}

/*
 * After the grace period. A freed node holds nothing but what the shrink
 * left in slot 0 and its tag bits, and its count: clearing those returns
 * it zeroed but for height and the parent words, which every user of a
 * fresh node writes first.
 */
void radix_tree_node_rcu_free(rcu_callback *head)
{
	radix_tree_node *node = container_of(head, radix_tree_node, rcu);
	for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
		tag_clear(node, tag, 0);
	node->slots[0] = nullptr;
	node->count = 0;
	kmem_cache_free(radix_tree_node_cachep, node);
}

void radix_tree_node_free(radix_tree_node *node) { call_rcu_sched(&node->rcu, radix_tree_node_rcu_free); }

/* Adds top levels until index fits; the levels added stay on -ENOMEM. */
int radix_tree_extend(radix_tree_root *root, unsigned long index)
{
	unsigned int height = root->height + 1;
	while (index > maxindex(height))
		height++;

	if (!root->rnode) {
		root->height = height;
		return 0;
	}

	do {
		unsigned int newheight = root->height + 1;
		radix_tree_node *node = radix_tree_node_alloc(root);
		if (!node)
			return -ENOMEM;

		/* The old top (or item) keeps its tags: they are now those of slot 0. */
		for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			if (root_tag_get(root, tag))
				tag_set(node, tag, 0);

		node->height = newheight;
		node->count = 1;
		node->parent = nullptr;
		void *slot = root->rnode;
		if (newheight > 1)
			indirect_to_node(slot)->parent = node;
		node->slots[0] = clear_indirect(slot);
		rcu_assign_pointer(root->rnode, ptr_to_indirect(node));
		root->height = newheight;
	} while (height > root->height);
	return 0;
}

/*
 * Lowers the height while the top node holds only slot 0. A lockless
 * reader may still hold the old top's slot 0 when the last level goes: it
 * is marked so that the reader restarts.
 */
void radix_tree_shrink(radix_tree_root *root)
{
	while (root->height > 0) {
		radix_tree_node *to_free = indirect_to_node(root->rnode);
		if (to_free->count != 1 || !to_free->slots[0])
			break;

		void *newptr = to_free->slots[0];
		if (root->height > 1) {
			radix_tree_node *child = static_cast<radix_tree_node *>(newptr);
			child->parent = nullptr;
			newptr = ptr_to_indirect(child);
		}
		rcu_assign_pointer(root->rnode, newptr);
		root->height--;

		if (root->height == 0)
			to_free->slots[0] = reinterpret_cast<void *>(reinterpret_cast<unsigned long>(to_free->slots[0]) |
								      RADIX_TREE_INDIRECT_PTR);
		radix_tree_node_free(to_free);
	}
}

/* The slot holding index's item, with the item (bit 0 as found) in *item; NULL if none. */
void **lookup_element(radix_tree_root *root, unsigned long index, void **item)
{
	void *node = rcu_dereference_raw(root->rnode);
	if (!node)
		return nullptr;

	if (!radix_tree_is_indirect_ptr(node)) {
		if (index > 0)
			return nullptr;
		*item = node;
		return &root->rnode;
	}

	/* The height comes from the top node: the root's may be newer than what we hold. */
	radix_tree_node *n = indirect_to_node(node);
	unsigned int height = n->height;
	if (index > maxindex(height))
		return nullptr;

	unsigned int shift = (height - 1) * RADIX_TREE_MAP_SHIFT;
	void **slot;
	for (;;) {
		slot = &n->slots[(index >> shift) & RADIX_TREE_MAP_MASK];
		void *next = rcu_dereference_raw(*slot);
		if (!next)
			return nullptr;
		if (--height == 0) {
			*item = next;
			break;
		}
		n = static_cast<radix_tree_node *>(next);
		shift -= RADIX_TREE_MAP_SHIFT;
	}
	return slot;
}

} // namespace

void radix_tree_init()
{
	/* Library tests may create the cache before start-up reaches this. */
	if (radix_tree_node_cachep)
		return;
	/* Reclaimable: the page cache's nodes go when reclaim drops its pages. */
	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(radix_tree_node), 0,
						   SLAB_RECLAIM_ACCOUNT | SLAB_PANIC, radix_tree_node_ctor);
	for (unsigned int h = 0; h <= RADIX_TREE_MAX_PATH; h++)
		height_to_maxindex[h] = height_to_maxindex_init(h);
}

int radix_tree_preload(gfp_t gfp_mask)
{
	preload_reserve *rtp = &radix_tree_preloads;
	while (rtp->nr < RADIX_TREE_PRELOAD_SIZE) {
		radix_tree_node *node = static_cast<radix_tree_node *>(kmem_cache_alloc(radix_tree_node_cachep, gfp_mask));
		if (!node)
			return -ENOMEM;
		/* The allocation may have slept while another task filled the reserve. */
		if (rtp->nr < RADIX_TREE_PRELOAD_SIZE)
			rtp->nodes[rtp->nr++] = node;
		else
			kmem_cache_free(radix_tree_node_cachep, node);
	}
	return 0;
}

int radix_tree_insert(radix_tree_root *root, unsigned long index, void *item)
{
	BUG_ON(radix_tree_is_indirect_ptr(item));

	if (index > maxindex(root->height)) {
		int error = radix_tree_extend(root, index);
		if (error)
			return error;
	}

	radix_tree_node *node = nullptr, *slot = indirect_to_node(root->rnode);
	unsigned int height = root->height;
	unsigned int shift = (height - 1) * RADIX_TREE_MAP_SHIFT;
	unsigned int offset = 0;
	void *found = root->rnode;

	while (height > 0) {
		if (!slot) {
			slot = radix_tree_node_alloc(root);
			if (!slot)
				return -ENOMEM;
			slot->height = height;
			slot->parent = node;
			if (node) {
				rcu_assign_pointer(node->slots[offset], slot);
				node->count++;
			} else {
				rcu_assign_pointer(root->rnode, ptr_to_indirect(slot));
			}
		}
		offset = (index >> shift) & RADIX_TREE_MAP_MASK;
		node = slot;
		found = node->slots[offset];
		slot = static_cast<radix_tree_node *>(found);
		shift -= RADIX_TREE_MAP_SHIFT;
		height--;
	}

	if (found)
		return -EEXIST;

	if (node) {
		node->count++;
		rcu_assign_pointer(node->slots[offset], item);
		BUG_ON(tag_get(node, 0, offset));
		BUG_ON(tag_get(node, 1, offset));
	} else {
		rcu_assign_pointer(root->rnode, item);
		BUG_ON(root_tag_get(root, 0));
		BUG_ON(root_tag_get(root, 1));
	}
	return 0;
}

void *radix_tree_lookup(radix_tree_root *root, unsigned long index)
{
	void *item = nullptr;
	if (!lookup_element(root, index, &item))
		return nullptr;
	return clear_indirect(item);
}

void **radix_tree_lookup_slot(radix_tree_root *root, unsigned long index)
{
	void *item = nullptr;
	return lookup_element(root, index, &item);
}

void *radix_tree_tag_set(radix_tree_root *root, unsigned long index, unsigned int tag)
{
	unsigned int height = root->height;
	BUG_ON(index > maxindex(height));

	void *slot = clear_indirect(root->rnode);
	unsigned int shift = (height - 1) * RADIX_TREE_MAP_SHIFT;
	while (height > 0) {
		BUG_ON(!slot);
		radix_tree_node *node = static_cast<radix_tree_node *>(slot);
		unsigned int offset = (index >> shift) & RADIX_TREE_MAP_MASK;
		if (!tag_get(node, tag, offset))
			tag_set(node, tag, offset);
		slot = node->slots[offset];
		shift -= RADIX_TREE_MAP_SHIFT;
		height--;
	}
	/* Tagging an index without an item is a caller error. */
	BUG_ON(!slot);

	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
	return slot;
}

void *radix_tree_tag_clear(radix_tree_root *root, unsigned long index, unsigned int tag)
{
	unsigned int height = root->height;
	if (index > maxindex(height))
		return nullptr;

	radix_tree_node *node = nullptr;
	void *slot = clear_indirect(root->rnode);
	unsigned int shift = height * RADIX_TREE_MAP_SHIFT;
	unsigned int offset = 0;
	while (shift) {
		if (!slot)
			return nullptr;
		shift -= RADIX_TREE_MAP_SHIFT;
		offset = (index >> shift) & RADIX_TREE_MAP_MASK;
		node = static_cast<radix_tree_node *>(slot);
		slot = node->slots[offset];
	}
	if (!slot)
		return nullptr;

	/* Up while each node's bitmap for the tag became empty. */
	while (node) {
		if (!tag_get(node, tag, offset))
			return slot;
		tag_clear(node, tag, offset);
		if (any_tag_set(node, tag))
			return slot;
		index >>= RADIX_TREE_MAP_SHIFT;
		offset = index & RADIX_TREE_MAP_MASK;
		node = node->parent;
	}

	if (root_tag_get(root, tag))
		root_tag_clear(root, tag);
	return slot;
}

int radix_tree_tag_get(radix_tree_root *root, unsigned long index, unsigned int tag)
{
	/* A clear root bit answers for the whole tree. */
	if (!root_tag_get(root, tag))
		return 0;

	void *ptr = rcu_dereference_raw(root->rnode);
	if (!ptr)
		return 0;
	if (!radix_tree_is_indirect_ptr(ptr))
		return index == 0;

	radix_tree_node *node = indirect_to_node(ptr);
	unsigned int height = node->height;
	if (index > maxindex(height))
		return 0;

	unsigned int shift = (height - 1) * RADIX_TREE_MAP_SHIFT;
	for (;;) {
		if (!node)
			return 0;
		unsigned int offset = (index >> shift) & RADIX_TREE_MAP_MASK;
		if (!tag_get(node, tag, offset))
			return 0;
		if (height == 1)
			return 1;
		node = static_cast<radix_tree_node *>(rcu_dereference_raw(node->slots[offset]));
		shift -= RADIX_TREE_MAP_SHIFT;
		height--;
	}
}

int radix_tree_tagged(radix_tree_root *root, unsigned int tag) { return root_tag_get(root, tag); }

void *radix_tree_delete(radix_tree_root *root, unsigned long index)
{
	unsigned int height = root->height;
	if (index > maxindex(height))
		return nullptr;

	if (height == 0) {
		void *item = root->rnode;
		root_tag_clear_all(root);
		rcu_assign_pointer(root->rnode, nullptr);
		return item;
	}

	struct {
		radix_tree_node *node;
		unsigned int offset;
	} path[RADIX_TREE_MAX_PATH];
	int depth = 0;

	void *slot = clear_indirect(root->rnode);
	unsigned int shift = height * RADIX_TREE_MAP_SHIFT;
	do {
		if (!slot)
			return nullptr;
		shift -= RADIX_TREE_MAP_SHIFT;
		radix_tree_node *node = static_cast<radix_tree_node *>(slot);
		unsigned int offset = (index >> shift) & RADIX_TREE_MAP_MASK;
		path[depth++] = { node, offset };
		slot = node->slots[offset];
	} while (shift);

	void *item = slot;
	if (!item)
		return nullptr;

	radix_tree_node *leaf = path[depth - 1].node;
	unsigned int leaf_offset = path[depth - 1].offset;
	for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
		if (tag_get(leaf, tag, leaf_offset))
			radix_tree_tag_clear(root, index, tag);

	radix_tree_node *to_free = nullptr;
	while (depth > 0) {
		radix_tree_node *node = path[--depth].node;
		node->slots[path[depth].offset] = nullptr;
		node->count--;
		/* The child emptied one step below is unlinked now: free it. */
		if (to_free)
			radix_tree_node_free(to_free);
		if (node->count) {
			if (node == indirect_to_node(root->rnode))
				radix_tree_shrink(root);
			return item;
		}
		to_free = node;
	}

	/* The top emptied too: the tree is empty. */
	root_tag_clear_all(root);
	root->height = 0;
	rcu_assign_pointer(root->rnode, nullptr);
	if (to_free)
		radix_tree_node_free(to_free);
	return item;
}

void **radix_tree_next_chunk(radix_tree_root *root, radix_tree_iter *iter, unsigned int flags)
{
	unsigned int tag = flags & RADIX_TREE_ITER_TAG_MASK;
	bool tagged = flags & RADIX_TREE_ITER_TAGGED;

	if (tagged && !root_tag_get(root, tag))
		return nullptr;

	unsigned long index = iter->next_index;
	if (!index && iter->index)
		return nullptr; /* wrapped past ~0 */

	void *ptr = rcu_dereference_raw(root->rnode);
	radix_tree_node *rnode;
	if (radix_tree_is_indirect_ptr(ptr)) {
		rnode = indirect_to_node(ptr);
	} else if (ptr && !index) {
		iter->index = 0;
		iter->next_index = 1;
		iter->tags = 1;
		return &root->rnode;
	} else {
		return nullptr;
	}

	radix_tree_node *node;
	unsigned int shift;
	unsigned long offset;
restart:
	shift = (rnode->height - 1) * RADIX_TREE_MAP_SHIFT;
	offset = index >> shift;
	if (offset >= RADIX_TREE_MAP_SIZE)
		return nullptr;

	node = rnode;
	for (;;) {
		bool hole = tagged ? !tag_get(node, tag, offset) : !node->slots[offset];
		if (hole) {
			if (flags & RADIX_TREE_ITER_CONTIG)
				return nullptr;
			if (tagged)
				offset = find_next_bit(node->tags[tag], RADIX_TREE_MAP_SIZE, offset + 1);
			else
				while (++offset < RADIX_TREE_MAP_SIZE && !node->slots[offset])
					;
			/*
			 * First index of that slot at this level; with offset 64 the
			 * first index after this node, which may wrap to 0.
			 */
			unsigned long span = shift + RADIX_TREE_MAP_SHIFT >= 32 ? 0 : RADIX_TREE_MAP_SIZE << shift;
			index &= ~(span - 1);
			index += offset << shift;
			if (!index)
				return nullptr;
			if (offset == RADIX_TREE_MAP_SIZE)
				goto restart;
		}

		if (!shift)
			break; /* leaf */

		node = static_cast<radix_tree_node *>(rcu_dereference_raw(node->slots[offset]));
		if (!node)
			goto restart; /* changed under a lockless reader */
		shift -= RADIX_TREE_MAP_SHIFT;
		offset = (index >> shift) & RADIX_TREE_MAP_MASK;
	}

	iter->index = index;
	iter->next_index = (index | RADIX_TREE_MAP_MASK) + 1;

	if (tagged) {
		unsigned int tag_long = offset / BITS_PER_LONG, tag_bit = offset % BITS_PER_LONG;
		iter->tags = node->tags[tag][tag_long] >> tag_bit;
		if (tag_long < RADIX_TREE_TAG_LONGS - 1) {
			if (tag_bit)
				iter->tags |= node->tags[tag][tag_long + 1] << (BITS_PER_LONG - tag_bit);
			/* tags holds one word: the chunk is 32 slots */
			iter->next_index = index + BITS_PER_LONG;
		}
	}
	return node->slots + offset;
}

namespace {

/*
 * The gang lookups: up to max_items entries from first_index on (only
 * those carrying the tag when flags says so), as items into items (one
 * that reads back empty does not count) or else as slots into slots, with
 * their indices into indices when given.
 */
unsigned int gang_lookup(radix_tree_root *root, unsigned long first_index, unsigned int max_items,
			 unsigned int flags, void **items, void ***slots, unsigned long *indices)
{
	if (!max_items)
		return 0;
	radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;
	radix_tree_for_each_chunk(slot, root, &iter, first_index, flags) {
		radix_tree_for_each_chunk_slot(slot, &iter, flags) {
			if (items) {
				items[ret] = clear_indirect(rcu_dereference_raw(*slot));
				if (!items[ret])
					continue;
			} else {
				slots[ret] = slot;
				if (indices)
					indices[ret] = iter.index;
			}
			if (++ret == max_items)
				return ret;
		}
	}
	return ret;
}

} // namespace

unsigned int radix_tree_gang_lookup(radix_tree_root *root, void **results, unsigned long first_index,
				    unsigned int max_items)
{
	return gang_lookup(root, first_index, max_items, 0, results, nullptr, nullptr);
}

unsigned int radix_tree_gang_lookup_slot(radix_tree_root *root, void ***results, unsigned long *indices,
					 unsigned long first_index, unsigned int max_items)
{
	return gang_lookup(root, first_index, max_items, 0, nullptr, results, indices);
}

unsigned int radix_tree_gang_lookup_tag(radix_tree_root *root, void **results, unsigned long first_index,
					unsigned int max_items, unsigned int tag)
{
	return gang_lookup(root, first_index, max_items, RADIX_TREE_ITER_TAGGED | tag, results, nullptr, nullptr);
}

unsigned int radix_tree_gang_lookup_tag_slot(radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items,
					     unsigned int tag)
{
	return gang_lookup(root, first_index, max_items, RADIX_TREE_ITER_TAGGED | tag, nullptr, results, nullptr);
}

unsigned long radix_tree_range_tag_if_tagged(radix_tree_root *root, unsigned long *first_indexp,
					     unsigned long last_index, unsigned long nr_to_tag,
					     unsigned int iftag, unsigned int settag)
{
	unsigned int height = root->height;
	unsigned long tagged = 0, index = *first_indexp;

	if (last_index > maxindex(height))
		last_index = maxindex(height);
	if (index > last_index || !nr_to_tag)
		return 0;
	if (!root_tag_get(root, iftag)) {
		*first_indexp = last_index + 1;
		return 0;
	}
	if (height == 0) {
		*first_indexp = last_index + 1;
		root_tag_set(root, settag);
		return 1;
	}

	unsigned int shift = (height - 1) * RADIX_TREE_MAP_SHIFT;
	radix_tree_node *slot = indirect_to_node(root->rnode);
	/* The path below which tags still need setting; NULL once it has them all. */
	radix_tree_node *node = nullptr;

	for (;;) {
		unsigned int offset = (index >> shift) & RADIX_TREE_MAP_MASK;
		if (slot->slots[offset] && tag_get(slot, iftag, offset)) {
			if (shift) {
				shift -= RADIX_TREE_MAP_SHIFT;
				node = slot;
				slot = static_cast<radix_tree_node *>(slot->slots[offset]);
				continue;
			}

			tagged++;
			tag_set(slot, settag, offset);
			unsigned long upindex = index;
			while (node) {
				upindex >>= RADIX_TREE_MAP_SHIFT;
				unsigned int upoffset = upindex & RADIX_TREE_MAP_MASK;
				if (tag_get(node, settag, upoffset))
					break;
				tag_set(node, settag, upoffset);
				node = node->parent;
			}
			node = nullptr;
		}

		/* The first index of the next slot at this level; 0 once past ~0. */
		index = ((index >> shift) + 1) << shift;
		if (index > last_index || !index)
			break;
		if (tagged >= nr_to_tag)
			break;
		while (((index >> shift) & RADIX_TREE_MAP_MASK) == 0) {
			/* Off the end of this node: up a level. */
			shift += RADIX_TREE_MAP_SHIFT;
			slot = slot->parent;
		}
	}

	if (tagged > 0)
		root_tag_set(root, settag);
	*first_indexp = index;
	return tagged;
}

unsigned long radix_tree_next_hole(radix_tree_root *root, unsigned long index, unsigned long max_scan)
{
	for (unsigned long i = 0; i < max_scan; i++) {
		if (!radix_tree_lookup(root, index))
			break;
		index++;
		if (index == 0)
			break;
	}
	return index;
}

unsigned long radix_tree_prev_hole(radix_tree_root *root, unsigned long index, unsigned long max_scan)
{
	for (unsigned long i = 0; i < max_scan; i++) {
		if (!radix_tree_lookup(root, index))
			break;
		index--;
		if (index == ~0ul)
			break;
	}
	return index;
}

namespace {

/*
 * Searches the first leaf at or after index for item. Returns the index to
 * go on from (0 when found, with *found_index set, or when the walk
 * wrapped).
 */
unsigned long locate_in_leaf(radix_tree_node *slot, void *item, unsigned long index, unsigned long *found_index)
{
	unsigned int height = slot->height;
	unsigned int shift = (height - 1) * RADIX_TREE_MAP_SHIFT;

	for (; height > 1; height--) {
		unsigned long i = (index >> shift) & RADIX_TREE_MAP_MASK;
		while (!slot->slots[i]) {
			/* Skip to the next subtree at this level. */
			index &= ~((1ul << shift) - 1);
			index += 1ul << shift;
			if (index == 0)
				return 0;
			if (++i == RADIX_TREE_MAP_SIZE)
				return index;
		}
		shift -= RADIX_TREE_MAP_SHIFT;
		slot = static_cast<radix_tree_node *>(rcu_dereference_raw(slot->slots[i]));
		if (!slot)
			return index;
	}

	for (unsigned long i = 0; i < RADIX_TREE_MAP_SIZE; i++) {
		if (slot->slots[i] == item) {
			*found_index = index + i;
			return 0;
		}
	}
	return index + RADIX_TREE_MAP_SIZE;
}

} // namespace

unsigned long radix_tree_locate_item(radix_tree_root *root, void *item)
{
	unsigned long cur_index = 0, found_index = ~0ul, max_index;

	do {
		rcu_read_lock();
		void *ptr = rcu_dereference_raw(root->rnode);
		if (!radix_tree_is_indirect_ptr(ptr)) {
			rcu_read_unlock();
			if (ptr && ptr == item)
				found_index = 0;
			break;
		}
		radix_tree_node *node = indirect_to_node(ptr);
		max_index = maxindex(node->height);
		if (cur_index > max_index) {
			rcu_read_unlock();
			break;
		}
		cur_index = locate_in_leaf(node, item, cur_index, &found_index);
		rcu_read_unlock();
		_cond_resched();
	} while (cur_index != 0 && cur_index <= max_index);

	return found_index;
}
