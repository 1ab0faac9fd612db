/*
 * The mapping tree's own invariants, for the tests that change it: each
 * node's parent link, no red node with a red child, equal black heights,
 * and every subtree hole exact.
 */
#pragma once

#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>

inline vm_area_struct *node_vma(rb_node *n) { return n ? rb_entry(n, vm_area_struct, vm_rb) : nullptr; }

inline unsigned long own_gap(const vm_area_struct *v) { return v->vm_start - (v->vm_prev ? v->vm_prev->vm_end : 0); }

/* Checks n's subtree; returns its black height, or -1 after a reported fault. */
inline int check_subtree(rb_node *n, unsigned long *max_gap)
{
	*max_gap = 0;
	if (!n)
		return 1;
	vm_area_struct *v = node_vma(n);
	unsigned long lg, rg;
	int lh = check_subtree(n->left, &lg), rh = check_subtree(n->right, &rg);
	if (lh < 0 || rh < 0)
		return -1;
	bool red = !(n->parent_color & 1);
	rb_node *kids[] = { n->left, n->right };
	for (rb_node *c : kids) {
		if (c && rb_parent(c) != n) {
			KT_EXPECT_EQ(rb_parent(c), n);
			return -1;
		}
		if (c && red && !(c->parent_color & 1)) {
			KT_EXPECT_TRUE(!"a red node has a red child");
			return -1;
		}
	}
	if (lh != rh) {
		KT_EXPECT_EQ(lh, rh);
		return -1;
	}
	*max_gap = max(own_gap(v), max(lg, rg));
	if (v->rb_subtree_gap != *max_gap) {
		KT_EXPECT_EQ(v->rb_subtree_gap, *max_gap);
		return -1;
	}
	return lh + (red ? 0 : 1);
}

