/* Radix trees: shape, growth and shrinking, tags, gang lookups, walks, holes. */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/radix-tree.h>
#include <qarno/slab.h>
#include <qarno/vmstat.h>
#include <asm/page.h>
#include "mm/slab.h"
#include "prng.h"
#include "tests/ktest/exported.h"

namespace {

/* Items: distinct, non-NULL, bit 0 clear; the tree never dereferences them. */
u32 store[1024];
// Keep k below 1024, the size of store. The u32 elements are four bytes apart, so bit 0 of each
// address stays clear, the bit the tree uses to mark a node pointer. The tests compare items by
// address alone.
void *item(unsigned k) { return &store[k]; }

// Bit 0 of root->rnode marks a pointer to a node, and it is masked off here. The result is a node
// only while the tree has height 1 or more; at height 0 rnode is the item itself, and this would
// return that item cast to a node.
radix_tree_node *top(radix_tree_root *root)
{
	return reinterpret_cast<radix_tree_node *>(reinterpret_cast<unsigned long>(root->rnode) & ~1ul);
}

// The root is set up again without freeing anything, so it must not hold nodes yet. Call this
// before the first insertion of a test.
void fresh(radix_tree_root *root, gfp_t gfp = GFP_KERNEL)
{
	radix_tree_init();
	INIT_RADIX_TREE(root, gfp);
}

/* Empties the tree through the public interface. */
void drain(radix_tree_root *root)
{
	void **slots[16];
	unsigned long idx[16];
	unsigned n;
	// Each round looks up from index 0 again, because the previous batch is gone by then. The
	// indexes are copied out before the first deletion, so the loop does not depend on slots that
	// a deletion may invalidate. It ends only because each deletion really removes its item.
	while ((n = radix_tree_gang_lookup_slot(root, slots, idx, 0, 16)) > 0)
		for (unsigned i = 0; i < n; i++)
			radix_tree_delete(root, idx[i]);
}

} // namespace

KTEST(lib_radix_tree, grows_and_shrinks_level_by_level)
{
	RADIX_TREE(root, GFP_KERNEL);
	fresh(&root);
	KT_EXPECT_EQ(radix_tree_insert(&root, 0, item(0)), 0);
	KT_EXPECT_EQ(root.height, 0u);
	// With index 0 alone there is no node: the item sits unmarked in the root pointer.
	KT_EXPECT_EQ(root.rnode, item(0));

	KT_EXPECT_EQ(radix_tree_insert(&root, 1, item(1)), 0);
	KT_EXPECT_EQ(root.height, 1u);
	KT_ASSERT_TRUE(radix_tree_is_indirect_ptr(root.rnode));
	radix_tree_node *leaf = top(&root);
	KT_EXPECT_EQ(leaf->height, 1u);
	KT_EXPECT_EQ(leaf->count, 2u);
	KT_EXPECT_NULL(leaf->parent);
	KT_EXPECT_EQ(leaf->slots[0], item(0));
	KT_EXPECT_EQ(leaf->slots[1], item(1));

	// A leaf has 64 slots for indexes 0 to 63, so 64 is the first index that needs a second level.
	// The old leaf must be kept and hung into slot 0 of the new top, not copied.
	KT_EXPECT_EQ(radix_tree_insert(&root, 64, item(64)), 0);
	KT_EXPECT_EQ(root.height, 2u);
	radix_tree_node *t = top(&root);
	KT_EXPECT_EQ(t->height, 2u);
	KT_EXPECT_EQ(t->count, 2u);
	KT_EXPECT_EQ(t->slots[0], leaf);
	KT_EXPECT_EQ(leaf->parent, t);

	/* Deleting 1 and then 64 brings the tree back to index 0 alone, in the root. */
	KT_EXPECT_EQ(radix_tree_delete(&root, 1), item(1));
	// The leaf is down to one item, but the top still has two children (slot 0 for index 0, slot 1
	// for index 64), so no level can go yet.
	KT_EXPECT_EQ(root.height, 2u);
	// Now the second leaf empties and the top keeps only slot 0. The tree has to collapse twice in
	// this one call, from height 2 to 0.
	KT_EXPECT_EQ(radix_tree_delete(&root, 64), item(64));
	KT_EXPECT_EQ(root.height, 0u);
	KT_EXPECT_EQ(root.rnode, item(0));
	KT_EXPECT_EQ(radix_tree_lookup(&root, 0), item(0));
	KT_EXPECT_EQ(radix_tree_delete(&root, 0), item(0));
	KT_EXPECT_NULL(root.rnode);
	KT_EXPECT_NULL(radix_tree_delete(&root, 0));

	/* {0, 1}: deleting 1 shrinks in one step. */
	radix_tree_insert(&root, 0, item(0));
	radix_tree_insert(&root, 1, item(1));
	KT_EXPECT_EQ(radix_tree_delete(&root, 1), item(1));
	KT_EXPECT_EQ(root.height, 0u);
	KT_EXPECT_EQ(root.rnode, item(0));

	/* A single high index: the top grows to cover it; deleting it empties the tree. */
	KT_EXPECT_EQ(radix_tree_insert(&root, 0xffffffff, item(5)), 0);
	// Each level resolves 6 bits of the index. Five levels cover 30 bits, so a full 32-bit index
	// needs a sixth.
	KT_EXPECT_EQ(root.height, 6u);
	KT_EXPECT_EQ(radix_tree_lookup(&root, 0xffffffff), item(5));
	KT_EXPECT_EQ(radix_tree_lookup(&root, 0), item(0));
	KT_EXPECT_EQ(radix_tree_delete(&root, 0xffffffff), item(5));
	// Index 0 is still present, so all six levels go and its item moves back into the root.
	KT_EXPECT_EQ(root.height, 0u);
	KT_EXPECT_EQ(root.rnode, item(0));
}

KTEST(lib_radix_tree, insert_lookup_and_slots)
{
	RADIX_TREE(root, GFP_KERNEL);
	fresh(&root);
	KT_EXPECT_NULL(radix_tree_lookup(&root, 0));
	KT_EXPECT_NULL(radix_tree_lookup_slot(&root, 0));
	radix_tree_insert(&root, 0, item(0));
	// At height 0 the slot is the root pointer itself, so a caller can replace the item through it
	// just as in a node.
	KT_EXPECT_EQ(radix_tree_lookup_slot(&root, 0), &root.rnode);
	KT_EXPECT_NULL(radix_tree_lookup(&root, 1));

	// A taken index refuses the insertion and keeps its old item; the next line checks that
	// item(9) did not get in.
	KT_EXPECT_EQ(radix_tree_insert(&root, 0, item(9)), -EEXIST);
	KT_EXPECT_EQ(radix_tree_lookup(&root, 0), item(0));

	radix_tree_insert(&root, 70, item(70));
	KT_EXPECT_EQ(radix_tree_insert(&root, 70, item(9)), -EEXIST);
	KT_EXPECT_EQ(radix_tree_lookup(&root, 70), item(70));
	KT_EXPECT_EQ(root.height, 2u);
	/* Beyond the current height's largest index, and holes inside it. */
	KT_EXPECT_NULL(radix_tree_lookup(&root, 4096));
	KT_EXPECT_NULL(radix_tree_lookup(&root, 0xffffffff));
	// Height 2 covers 0 to 4095. Index 71 is an empty slot in the leaf that holds 70, while 200
	// lies under slot 3 of the top (200 / 64), where there is no leaf at all. Both must read as
	// absent, for lookup and for deletion.
	KT_EXPECT_NULL(radix_tree_lookup(&root, 71));
	KT_EXPECT_NULL(radix_tree_lookup(&root, 200));
	KT_EXPECT_NULL(radix_tree_delete(&root, 71));
	KT_EXPECT_NULL(radix_tree_delete(&root, 200));
	KT_EXPECT_NULL(radix_tree_delete(&root, 5000));

	/* Replacing through the slot. */
	void **slot = radix_tree_lookup_slot(&root, 70);
	KT_ASSERT_NOT_NULL(slot);
	KT_EXPECT_EQ(radix_tree_deref_slot(slot), item(70));
	radix_tree_replace_slot(slot, item(71));
	KT_EXPECT_EQ(radix_tree_lookup(&root, 70), item(71));
}

KTEST(lib_radix_tree, tags_up_to_the_root)
{
	RADIX_TREE(root, GFP_KERNEL);
	fresh(&root);
	radix_tree_insert(&root, 5, item(5));
	// 300 is 4 * 64 + 44, so it hangs under slot 4 of the top and 5 under slot 0. The tag words
	// checked below follow from that.
	radix_tree_insert(&root, 300, item(300));
	KT_EXPECT_FALSE(radix_tree_tagged(&root, 1));
	KT_EXPECT_EQ(radix_tree_tag_set(&root, 5, 1), item(5));
	KT_EXPECT_TRUE(radix_tree_tagged(&root, 1));
	KT_EXPECT_FALSE(radix_tree_tagged(&root, 0));
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 5, 1), 1);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 5, 0), 0);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 300, 1), 0);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 6, 1), 0);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 100000, 1), 0);
	KT_EXPECT_EQ(top(&root)->tags[1][0], 1ul); /* slot 0 of the top leads to 5 */

	radix_tree_tag_set(&root, 300, 1);
	// The clear must travel up from the leaf: bit 0 of the top goes, since nothing under slot 0 is
	// tagged any more, but the root's own tag stays because bit 4 is still set.
	KT_EXPECT_EQ(radix_tree_tag_clear(&root, 5, 1), item(5));
	KT_EXPECT_TRUE(radix_tree_tagged(&root, 1)); /* 300 still carries it */
	KT_EXPECT_EQ(top(&root)->tags[1][0], 1ul << 4);
	KT_EXPECT_EQ(radix_tree_tag_clear(&root, 300, 1), item(300));
	KT_EXPECT_FALSE(radix_tree_tagged(&root, 1));
	KT_EXPECT_EQ(top(&root)->tags[1][0], 0ul);

	/* Clearing a tag on a missing item changes nothing. */
	radix_tree_tag_set(&root, 300, 2);
	// 301 is an empty slot beside 300, and 9999 is past the largest index of this height. Neither
	// may disturb the tag of 300 or the bits above it.
	KT_EXPECT_NULL(radix_tree_tag_clear(&root, 301, 2));
	KT_EXPECT_NULL(radix_tree_tag_clear(&root, 9999, 2));
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 300, 2), 1);
	KT_EXPECT_TRUE(radix_tree_tagged(&root, 2));

	/* Deleting a tagged item takes its tags along. */
	radix_tree_delete(&root, 300);
	KT_EXPECT_FALSE(radix_tree_tagged(&root, 2));
	KT_EXPECT_EQ(radix_tree_insert(&root, 300, item(300)), 0);
	// A new item at an index used before must start untagged, or it would inherit the state of the
	// deleted one.
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 300, 2), 0);
}

KTEST(lib_radix_tree, tags_survive_growing_and_shrinking)
{
	RADIX_TREE(root, GFP_KERNEL);
	fresh(&root);
	radix_tree_insert(&root, 0, item(0));
	radix_tree_tag_set(&root, 0, 0);
	radix_tree_tag_set(&root, 0, 2);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 0, 0), 1);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 1, 0), 0); /* height 0: only index 0 */

	radix_tree_insert(&root, 5000, item(50));
	// 5000 is above 4095, the limit of two levels, and below 262144, the limit of three.
	KT_EXPECT_EQ(root.height, 3u);
	// While the tree had height 0 these tags could only live in the root. Growing has to set them
	// on the whole new path to index 0, and must not give them to 5000.
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 0, 0), 1);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 0, 2), 1);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 0, 1), 0);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 5000, 0), 0);
	void *got[4];
	// This lookup finds its way by the tag bits of the inner nodes, so it fails if growing missed
	// a level, even where the root's tag is right.
	KT_EXPECT_EQ(radix_tree_gang_lookup_tag(&root, got, 0, 4, 0), 1u);
	KT_EXPECT_EQ(got[0], item(0));

	radix_tree_delete(&root, 5000);
	// The way back: when the nodes go, the tags of index 0 must remain in the root.
	KT_EXPECT_EQ(root.height, 0u);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 0, 0), 1);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 0, 2), 1);
	KT_EXPECT_TRUE(radix_tree_tagged(&root, 2));
	KT_EXPECT_EQ(radix_tree_tag_clear(&root, 0, 2), item(0));
	KT_EXPECT_FALSE(radix_tree_tagged(&root, 2));
	KT_EXPECT_TRUE(radix_tree_tagged(&root, 0));
	radix_tree_delete(&root, 0);
	KT_EXPECT_FALSE(radix_tree_tagged(&root, 0));
}

KTEST(lib_radix_tree, gang_lookups)
{
	RADIX_TREE(root, GFP_KERNEL);
	fresh(&root);
	void *got[8];
	KT_EXPECT_EQ(radix_tree_gang_lookup(&root, got, 0, 8), 0u);
	radix_tree_insert(&root, 3, item(3));
	radix_tree_insert(&root, 12, item(12));
	radix_tree_insert(&root, 200, item(200));
	// The start index need not be present: from 10 the search goes on to 12, then 200. The return
	// value is the number of entries filled in, which may be less than asked for.
	KT_EXPECT_EQ(radix_tree_gang_lookup(&root, got, 10, 8), 2u);
	KT_EXPECT_EQ(got[0], item(12));
	KT_EXPECT_EQ(got[1], item(200));
	KT_EXPECT_EQ(radix_tree_gang_lookup(&root, got, 0, 2), 2u);
	KT_EXPECT_EQ(got[1], item(12));
	KT_EXPECT_EQ(radix_tree_gang_lookup(&root, got, 0, 0), 0u);
	KT_EXPECT_EQ(radix_tree_gang_lookup(&root, got, 201, 8), 0u);

	void **slots[8];
	unsigned long idx[8];
	KT_EXPECT_EQ(radix_tree_gang_lookup_slot(&root, slots, idx, 4, 8), 2u);
	KT_EXPECT_EQ(idx[0], 12ul);
	KT_EXPECT_EQ(idx[1], 200ul);
	KT_EXPECT_EQ(*slots[1], item(200));
	// The index array is optional; with a null one only the slots are filled in.
	KT_EXPECT_EQ(radix_tree_gang_lookup_slot(&root, slots, nullptr, 0, 8), 3u);

	/* Tagged: untagged items in between are passed over. */
	radix_tree_insert(&root, 100, item(100));
	radix_tree_tag_set(&root, 3, 1);
	radix_tree_tag_set(&root, 200, 1);
	KT_EXPECT_EQ(radix_tree_gang_lookup_tag(&root, got, 0, 8, 1), 2u);
	KT_EXPECT_EQ(got[0], item(3));
	KT_EXPECT_EQ(got[1], item(200));
	KT_EXPECT_EQ(radix_tree_gang_lookup_tag(&root, got, 4, 8, 1), 1u);
	KT_EXPECT_EQ(got[0], item(200));
	KT_EXPECT_EQ(radix_tree_gang_lookup_tag(&root, got, 0, 8, 0), 0u);
	KT_EXPECT_EQ(radix_tree_gang_lookup_tag_slot(&root, slots, 0, 1, 1), 1u);
	KT_EXPECT_EQ(*slots[0], item(3));

	/* A height-0 tree: the root slot is the only one. */
	RADIX_TREE(small, GFP_KERNEL);
	// This root relies on its declaration alone, with the general set-up already done by fresh()
	// above. The item sits at index 0 although its number is 7.
	radix_tree_insert(&small, 0, item(7));
	KT_EXPECT_EQ(radix_tree_gang_lookup(&small, got, 0, 8), 1u);
	KT_EXPECT_EQ(got[0], item(7));
	KT_EXPECT_EQ(radix_tree_gang_lookup(&small, got, 1, 8), 0u);
	KT_EXPECT_EQ(radix_tree_gang_lookup_tag(&small, got, 0, 8, 0), 0u);
	radix_tree_tag_set(&small, 0, 0);
	KT_EXPECT_EQ(radix_tree_gang_lookup_tag(&small, got, 0, 8, 0), 1u);
}

KTEST(lib_radix_tree, walks_cross_chunks_and_stop_at_the_end)
{
	RADIX_TREE(root, GFP_KERNEL);
	fresh(&root);
	// The indexes sit on both sides of the borders a walk must cross: 32 (a word of tag bits), 64
	// (a leaf), 4096 (a level), and the very end of the index space.
	static const unsigned long idx[] = { 0, 1, 2, 3, 31, 32, 33, 63, 64, 65, 4095, 4096, 0xfffffffe, 0xffffffff };
	for (unsigned i = 0; i < ARRAY_SIZE(idx); i++) {
		radix_tree_insert(&root, idx[i], item(i));
		if (i % 2 == 0)
			radix_tree_tag_set(&root, idx[i], 2);
	}

	radix_tree_iter iter;
	void **slot;
	unsigned n = 0;
	bool ok = true;
	radix_tree_for_each_slot(slot, &root, &iter, 0) {
		// The bound on n comes first, so a walk that yields too many entries fails the test
		// instead of reading past idx.
		ok &= n < ARRAY_SIZE(idx) && iter.index == idx[n] && *slot == item(n);
		n++;
	}
	KT_EXPECT_TRUE(ok);
	KT_EXPECT_EQ(n, (unsigned)ARRAY_SIZE(idx));

	n = 0;
	ok = true;
	radix_tree_for_each_tagged(slot, &root, &iter, 0, 2) {
		// Only even positions were tagged, so the n-th tagged entry is idx[2 * n]: the second one
		// found (n = 1) is index 2. That makes 7 of the 14.
		ok &= 2 * n < ARRAY_SIZE(idx) && iter.index == idx[2 * n] && *slot == item(2 * n);
		n++;
	}
	KT_EXPECT_TRUE(ok);
	KT_EXPECT_EQ(n, (unsigned)ARRAY_SIZE(idx) / 2);

	/* Contiguous: the run from 1 ends at the hole at 4. */
	n = 0;
	radix_tree_for_each_contig(slot, &root, &iter, 1)
		n++;
	KT_EXPECT_EQ(n, 3u);
	n = 0;
	radix_tree_for_each_contig(slot, &root, &iter, 5)
		n++;
	KT_EXPECT_EQ(n, 0u);

	/* Near the top of the index space the walk ends instead of wrapping to 0. */
	n = 0;
	radix_tree_for_each_slot(slot, &root, &iter, 0xfffffff0)
		n++;
	KT_EXPECT_EQ(n, 2u);
	n = 0;
	radix_tree_for_each_contig(slot, &root, &iter, 0xfffffffe)
		n++;
	KT_EXPECT_EQ(n, 2u);
}

KTEST(lib_radix_tree, holes)
{
	RADIX_TREE(root, GFP_KERNEL);
	fresh(&root);
	for (unsigned long i = 5; i <= 7; i++)
		radix_tree_insert(&root, i, item(i));
	// 8 is the first free index after 5, 6 and 7, well within the 10 that may be looked at.
	KT_EXPECT_EQ(radix_tree_next_hole(&root, 5, 10), 8ul);
	for (unsigned long i = 8; i <= 14; i++)
		radix_tree_insert(&root, i, item(i));
	// All ten indexes 5 to 14 are taken. The result is then the start plus the scan length, so a
	// caller must check that distance before it treats the result as a free index.
	KT_EXPECT_EQ(radix_tree_next_hole(&root, 5, 10), 15ul);
	KT_EXPECT_EQ(radix_tree_next_hole(&root, 4, 10), 4ul);
	KT_EXPECT_EQ(radix_tree_next_hole(&root, 5, 0), 5ul);
	KT_EXPECT_EQ(radix_tree_prev_hole(&root, 14, 20), 4ul);
	// 14, 13 and 12 are taken and the scan length is used up. The result 11 is taken too: it means
	// no hole was found in range.
	KT_EXPECT_EQ(radix_tree_prev_hole(&root, 14, 3), 11ul);

	radix_tree_insert(&root, 0xffffffff, item(1));
	// Stepping past the last index wraps to 0 and ends the scan there.
	KT_EXPECT_EQ(radix_tree_next_hole(&root, 0xffffffff, 5), 0ul);
	radix_tree_insert(&root, 0, item(0));
	// The same at the other end: 0 is taken, the step below it wraps to the highest index and the
	// scan stops, although that index is taken as well.
	KT_EXPECT_EQ(radix_tree_prev_hole(&root, 0, 5), 0xfffffffful);
}

KTEST(lib_radix_tree, range_tag_if_tagged)
{
	RADIX_TREE(root, GFP_KERNEL);
	fresh(&root);
	static const unsigned long idx[] = { 7, 70, 5000, 300000 };
	for (unsigned i = 0; i < ARRAY_SIZE(idx); i++) {
		radix_tree_insert(&root, idx[i], item(i));
		if (i != 2)
			radix_tree_tag_set(&root, idx[i], 0);
	}
	radix_tree_insert(&root, 71, item(9)); /* untagged neighbour */

	/* Three items carry tag 0: two are tagged, and the walk resumes after the second. */
	unsigned long first = 0;
	KT_EXPECT_EQ(radix_tree_range_tag_if_tagged(&root, &first, 0xffffffff, 2, 0, 1), 2ul);
	// The start is also an output: one past the last item tagged, 70 + 1. The next call continues
	// from it without handling an item twice.
	KT_EXPECT_EQ(first, 71ul);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 7, 1), 1);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 70, 1), 1);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 71, 1), 0);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 300000, 1), 0);
	KT_EXPECT_TRUE(radix_tree_tagged(&root, 1));

	// From 71 on, both 71 and 5000 lack tag 0 and are passed over, so only 300000 counts.
	KT_EXPECT_EQ(radix_tree_range_tag_if_tagged(&root, &first, 0xffffffff, 10, 0, 1), 1ul);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 300000, 1), 1);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 5000, 1), 0);
	void *got[8];
	KT_EXPECT_EQ(radix_tree_gang_lookup_tag(&root, got, 0, 8, 1), 3u);
	KT_EXPECT_EQ(got[2], item(3));

	/* Nothing to do: no count, start past the end, or no item with iftag. */
	first = 0;
	// With a count of zero the start is left as it was.
	KT_EXPECT_EQ(radix_tree_range_tag_if_tagged(&root, &first, 100, 0, 0, 2), 0ul);
	KT_EXPECT_EQ(first, 0ul);
	first = 500;
	KT_EXPECT_EQ(radix_tree_range_tag_if_tagged(&root, &first, 100, 5, 0, 2), 0ul);
	first = 0;
	KT_EXPECT_EQ(radix_tree_range_tag_if_tagged(&root, &first, 100, 5, 2, 1), 0ul);
	// The whole range was searched without a match, so the start moves to one past its end, 100 +
	// 1.
	KT_EXPECT_EQ(first, 101ul);
	KT_EXPECT_FALSE(radix_tree_tagged(&root, 2));

	/* A range inside the tree stops at its last index. */
	first = 0;
	// The range ends at 69, inside the leaf for 64 to 127 that also holds 70. Only 7 may be
	// tagged; 70 must be left alone.
	KT_EXPECT_EQ(radix_tree_range_tag_if_tagged(&root, &first, 69, 5, 0, 2), 1ul);
	KT_EXPECT_EQ(radix_tree_tag_get(&root, 70, 2), 0);
}

KTEST(lib_radix_tree, locate_item)
{
	RADIX_TREE(root, GFP_KERNEL);
	fresh(&root);
	// ~0ul stands for not found, but it equals the highest index on a 32-bit long. Below, item(6)
	// really is at 0xffffffff and gives the same value, so a caller who needs to tell them apart
	// has to look the index up.
	KT_EXPECT_EQ(radix_tree_locate_item(&root, item(1)), ~0ul);
	radix_tree_insert(&root, 0, item(0));
	KT_EXPECT_EQ(radix_tree_locate_item(&root, item(0)), 0ul);
	KT_EXPECT_EQ(radix_tree_locate_item(&root, item(1)), ~0ul);
	static const unsigned long idx[] = { 1, 64, 4097, 0x12345, 0xfffffff0, 0xffffffff };
	for (unsigned i = 0; i < ARRAY_SIZE(idx); i++)
		radix_tree_insert(&root, idx[i], item(i + 1));
	for (unsigned i = 0; i < ARRAY_SIZE(idx); i++)
		KT_EXPECT_EQ(radix_tree_locate_item(&root, item(i + 1)), idx[i]);
	KT_EXPECT_EQ(radix_tree_locate_item(&root, item(0)), 0ul);
	KT_EXPECT_EQ(radix_tree_locate_item(&root, item(50)), ~0ul);
}

namespace {

/* A reference model of the tree: the present indexes, their items and tags. */
struct model_entry {
	// Kept after a deletion, so that later checks also look up indexes that were once in use.
	unsigned long index;
	void *item;
	// Bit t is set while the item carries tag t.
	unsigned tags;
	bool present;
};

// An entry's position is also the number of its item, so this must not exceed the 1024 items in
// store.
constexpr unsigned MODEL_SIZE = 160;
model_entry model[MODEL_SIZE];

unsigned long pick_index(prng &rng)
{
	// Values around the limits of one to five levels: 0x3ffff is the last index three levels can
	// hold, and 0x40000 forces a fourth.
	static const unsigned long edges[] = {
		0, 1, 2, 63, 64, 65, 127, 4095, 4096, 4097, 0x3ffff, 0x40000, 0xffffff, 0x1000000,
		0x3fffffff, 0x40000000, 0xfffffffe, 0xffffffff,
	};
	// The low two bits choose the kind of index and the bits from 8 up choose the value, so the
	// two do not depend on each other. Small ranges make items share leaves and collide; the last
	// case draws again because r >> 8 would leave only 24 bits.
	u32 r = rng.next();
	switch (r % 4) {
	case 0:
		return edges[(r >> 8) % ARRAY_SIZE(edges)];
	case 1:
		return (r >> 8) % 300;
	case 2:
		return (r >> 8) % 20000;
	default:
		return rng.next();
	}
}

const model_entry *model_find(unsigned long index)
{
	// At most one present entry has a given index, since the workload adds one only when this
	// search finds none. Entries that are not present are skipped even if their old index matches.
	for (const model_entry &e : model)
		if (e.present && e.index == index)
			return &e;
	return nullptr;
}

struct walk_state {
	// Starts true and is only ever cleared, so one mismatch anywhere in the tree decides the
	// result.
	bool ok;
	unsigned items;
	unsigned tagged[RADIX_TREE_MAX_TAGS];
};

/* Returns which tags the subtree holds; checks counts, parents, heights and tag bits. */
unsigned check_node(radix_tree_node *node, unsigned height, radix_tree_node *parent, unsigned long base,
		    walk_state &st)
{
	if (node->height != height || node->parent != parent)
		st.ok = false;
	unsigned count = 0, any = 0;
	// The number of index bits resolved below this node: 0 for a leaf, 6 at height 2. Slot 4 of a
	// height-2 top with base 0 therefore starts at index 4 << 6 = 256.
	unsigned shift = (height - 1) * RADIX_TREE_MAP_SHIFT;
	for (unsigned i = 0; i < RADIX_TREE_MAP_SIZE; i++) {
		void *s = node->slots[i];
		unsigned have = 0;
		if (s) {
			count++;
			// Only the root's pointer carries the node mark. Pointers between nodes are plain,
			// which is why the recursion below casts without masking.
			if (radix_tree_is_indirect_ptr(s))
				st.ok = false;
			unsigned long index = base + ((unsigned long)i << shift);
			if (height == 1) {
				const model_entry *e = model_find(index);
				if (!e || e->item != s)
					st.ok = false;
				have = e ? e->tags : 0;
				st.items++;
			} else {
				have = check_node(static_cast<radix_tree_node *>(s), height - 1, node, index, st);
			}
		}
		// The bit must be set exactly when something below this slot has the tag. An empty slot
		// has none, so a bit left behind by a deletion fails here too.
		for (unsigned t = 0; t < RADIX_TREE_MAX_TAGS; t++)
			if ((unsigned)test_bit(i, node->tags[t]) != ((have >> t) & 1))
				st.ok = false;
		any |= have;
	}
	// A node without children should have been freed, so an empty one is an error even if its
	// count agrees.
	if (count != node->count || count == 0)
		st.ok = false;
	return any;
}

bool check_against_model(radix_tree_root *root)
{
	walk_state st = { true, 0, { 0, 0, 0 } };
	unsigned present = 0, want_tags = 0;
	for (const model_entry &e : model) {
		if (e.present) {
			present++;
			want_tags |= e.tags;
		}
	}
	// The root must show a tag exactly when at least one present item has it: the union gathered
	// above, bit by bit.
	for (unsigned t = 0; t < RADIX_TREE_MAX_TAGS; t++)
		if (!!radix_tree_tagged(root, t) != ((want_tags >> t) & 1))
			st.ok = false;

	if (!root->rnode) {
		st.ok &= present == 0 && root->height == 0;
	} else if (!radix_tree_is_indirect_ptr(root->rnode)) {
		// An item directly in the root can only be index 0, and it must be the only one.
		const model_entry *e = model_find(0);
		st.ok &= root->height == 0 && present == 1 && e && e->item == root->rnode;
	} else {
		radix_tree_node *t = top(root);
		check_node(t, root->height, nullptr, 0, st);
		// Each leaf item was matched to a model entry during the descent; equal totals show that
		// no entry is missing from the tree.
		st.ok &= st.items == present;
		/* Shrunk as far as it goes. */
		st.ok &= !(t->count == 1 && t->slots[0]);
		/* Exactly as high as the largest index needs. */
		unsigned long largest = 0;
		for (const model_entry &e : model)
			if (e.present && e.index > largest)
				largest = e.index;
		// A root that points to a node has at least one level, hence the need == 0 case. For 5000:
		// 5000 >> 6 is 78, >> 12 is 1, >> 18 is 0, so 3 levels. The limit of 6 also stops a shift
		// by 36, which is undefined for a 32-bit long.
		unsigned need = 0;
		while (need < 6 && (need == 0 || (largest >> (6 * need)) != 0))
			need++;
		st.ok &= root->height == need;
	}

	/* Lookups agree for every model index, present or not. */
	for (const model_entry &e : model) {
		// An entry that is not present may have the same index as one that is, so the expected
		// item comes from a search and not from e itself.
		const model_entry *f = model_find(e.index);
		if (radix_tree_lookup(root, e.index) != (f ? f->item : nullptr))
			st.ok = false;
		if (e.present)
			for (unsigned t = 0; t < RADIX_TREE_MAX_TAGS; t++)
				if (radix_tree_tag_get(root, e.index, t) != (int)((e.tags >> t) & 1))
					st.ok = false;
	}

	/* The gang lookup returns every present item once, in index order. */
	void *got[32];
	unsigned long next = 0, prev_seen = 0;
	unsigned seen = 0;
	bool first = true;
	for (;;) {
		unsigned n = radix_tree_gang_lookup(root, got, next, 32);
		for (unsigned i = 0; i < n; i++) {
			// The gang lookup returns items without their indexes, so each is located again. If
			// that fails, the comparison with the model's item catches it.
			unsigned long idx = radix_tree_locate_item(root, got[i]);
			const model_entry *e = model_find(idx);
			// Indexes must rise strictly, which rules out repeats within a batch and across
			// batches. The first item is exempt because index 0 is valid and equals the initial
			// prev_seen.
			if (!e || e->item != got[i] || (!first && idx <= prev_seen))
				st.ok = false;
			prev_seen = idx;
			first = false;
			seen++;
		}
		// A short batch means the end. After the highest index, prev_seen + 1 would wrap to 0 and
		// the loop would start over.
		if (n < 32 || prev_seen == 0xffffffff)
			break;
		next = prev_seen + 1;
	}
	st.ok &= seen == present;
	return st.ok;
}

} // namespace

KTEST(lib_radix_tree, random_workload_matches_model)
{
	RADIX_TREE(root, GFP_KERNEL);
	fresh(&root);
	// The model is a global, so entries from an earlier run must be cleared to match the empty
	// tree.
	for (model_entry &e : model)
		e = model_entry{};
	// With a fixed seed the sequence repeats exactly, so a reported step can be reproduced.
	prng rng = { 0x1badb002 };
	bool ok = true;
	for (unsigned step = 0; step < 2500 && ok; step++) {
		model_entry &e = model[rng.next() % MODEL_SIZE];
		u32 op = rng.next() % 8;
		if (!e.present) {
			unsigned long index = pick_index(rng);
			void *it = item((unsigned)(&e - model));
			int ret = radix_tree_insert(&root, index, it);
			// Asked before e is updated, so it tells whether the index was taken when the
			// insertion ran. If so, the tree must refuse and the model stays as it was.
			if (model_find(index)) {
				ok &= ret == -EEXIST;
			} else {
				ok &= ret == 0;
				e = { index, it, 0, true };
			}
		} else if (op < 3) {
			ok &= radix_tree_delete(&root, e.index) == e.item;
			e.present = false;
			e.tags = 0;
		} else if (op < 6) {
			// op is 3, 4 or 5 here, giving tags 0, 1 and 2.
			unsigned tag = op - 3;
			ok &= radix_tree_tag_set(&root, e.index, tag) == e.item;
			e.tags |= 1u << tag;
		} else {
			unsigned tag = rng.next() % 3;
			// Clearing a tag the item does not have still returns the item; only a missing item
			// gives NULL.
			ok &= radix_tree_tag_clear(&root, e.index, tag) == e.item;
			e.tags &= ~(1u << tag);
		}
		// Between full comparisons only return values are checked, so damage to the tree's shape
		// may show up to four steps after the call that caused it.
		if (step % 5 == 0 || !ok)
			ok &= check_against_model(&root);
		if (!ok)
			printk("radix step %u\n", step);
	}
	KT_EXPECT_TRUE(ok);

	drain(&root);
	KT_EXPECT_NULL(root.rnode);
	KT_EXPECT_EQ(root.height, 0u);
	// Emptying the tree must leave the mask exactly as it was set up, whatever tags were set on
	// the way.
	KT_EXPECT_EQ(root.gfp_mask, (gfp_t)GFP_KERNEL);
}

KTEST(lib_radix_tree, preload_serves_atomic_inserts)
{
	RADIX_TREE(root, GFP_ATOMIC);
	fresh(&root, GFP_ATOMIC);
	KT_EXPECT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	/* Six levels at most, so one reserve covers any single insertion. */
	KT_EXPECT_EQ(radix_tree_insert(&root, 0xffffffff, item(1)), 0);
	// The two paths share only the top node (slot 0 here, slot 3 for 0xffffffff), so this
	// insertion needs five more nodes. It has to succeed before the preload is ended.
	KT_EXPECT_EQ(radix_tree_insert(&root, 0x12345678, item(2)), 0);
	radix_tree_preload_end();
	KT_EXPECT_EQ(radix_tree_lookup(&root, 0x12345678), item(2));
	KT_EXPECT_EQ(radix_tree_lookup(&root, 0xffffffff), item(1));
	drain(&root);
	KT_EXPECT_NULL(root.rnode);
}

namespace {

kmem_cache *cache_of(const void *obj)
{
	// A slab may span several pages, and its cache pointer is read from the first of them, so obj
	// may lie in any page. It must be a slab object.
	return reinterpret_cast<kmem_cache *>(compound_head(virt_to_page(obj))->private_);
}

/* Pages the cache's slabs hold. */
long slab_pages(kmem_cache *c)
{
	long n = 0;
	kmem_list3 *l3 = c->nodelists[0];
	const list_head *lists[] = { &l3->slabs_full, &l3->slabs_partial, &l3->slabs_free };
	for (const list_head *h : lists)
		for (const list_head *p = h->next; p != h; p = p->next)
			n++;
	// Each list entry is one slab of 2^gfporder pages: 3 slabs of order 1 make 6 pages. Only the
	// lists of memory node 0 are counted.
	return n << c->gfporder;
}

} // namespace

/* Node pages are reclaimable slab memory (the page cache's trees shrink with it). */
KTEST(lib_radix_tree, node_pages_count_as_reclaimable_slab)
{
	RADIX_TREE(root, GFP_KERNEL);
	fresh(&root);
	// Index 1 and not 0: a lone item at index 0 would sit in the root, and top() below would
	// return that item instead of a slab object.
	KT_ASSERT_EQ(radix_tree_insert(&root, 1, item(1)), 0);
	kmem_cache *c = cache_of(top(&root));
	KT_EXPECT_STREQ(c->name, "radix_tree_node");
	KT_EXPECT_NE(c->flags & SLAB_PANIC, 0u);

	// The baselines are taken once the first node exists, so only the growth caused by the loop
	// below is measured.
	long pages = slab_pages(c);
	long reclaimable = vm_stat[NR_SLAB_RECLAIMABLE], unreclaimable = vm_stat[NR_SLAB_UNRECLAIMABLE];
	/* One leaf per 64 indexes: enough nodes to grow the cache. */
	for (unsigned k = 1; k < 400; k++)
		KT_ASSERT_EQ(radix_tree_insert(&root, k * 64, item(k % 1024)), 0);
	long grown = slab_pages(c) - pages;
	KT_EXPECT_GT(grown, 0l);
	// The counter must move by exactly the pages the cache gained, and the unreclaimable one not
	// at all. This holds only while no other cache grows or shrinks in between.
	KT_EXPECT_EQ(vm_stat[NR_SLAB_RECLAIMABLE] - reclaimable, grown);
	KT_EXPECT_EQ(vm_stat[NR_SLAB_UNRECLAIMABLE] - unreclaimable, 0l);
	drain(&root);
}

/* Drivers in modules keep their own trees: everything but the start-up set-up links. */
KTEST(lib_radix_tree, interface_is_exported_to_modules)
{
	// The list is kept by hand, and only names in it are checked, so a new public function has to
	// be added here.
	static const offered_symbol exports[] = {
		OFFERED(radix_tree_preload), OFFERED(radix_tree_insert), OFFERED(radix_tree_lookup),
		OFFERED(radix_tree_lookup_slot), OFFERED(radix_tree_delete), OFFERED(radix_tree_tag_set),
		OFFERED(radix_tree_tag_clear), OFFERED(radix_tree_tag_get), OFFERED(radix_tree_tagged),
		OFFERED(radix_tree_next_chunk), OFFERED(radix_tree_gang_lookup),
		OFFERED(radix_tree_gang_lookup_slot), OFFERED(radix_tree_gang_lookup_tag),
		OFFERED(radix_tree_gang_lookup_tag_slot), OFFERED(radix_tree_range_tag_if_tagged),
		OFFERED(radix_tree_next_hole), OFFERED(radix_tree_prev_hole), OFFERED(radix_tree_locate_item)
	};
	KT_EXPECT_STREQ(not_exported(exports, ARRAY_SIZE(exports)), "");
}
