/*
 * Red-black trees with nodes embedded in their owners' records. The owner
 * orders the tree: it searches with its own comparison, links the new node
 * as a leaf (rb_link_node, or rb_add below) and calls rb_insert_color; the
 * library unlinks, rebalances and walks. Nothing here allocates or fails.
 * Locks: none; the owner's lock covers every call on a tree, walks included.
 *
 * Invariants after every call: the root is black; no red node has a red
 * child; every path down to a NULL child passes the same number of black
 * nodes; the in-order sequence is the owner's order.
 */
#pragma once

#include <qarno/compiler.h>

struct rb_node {
	/*
	 * Parent address | colour in bit 0 (0 red, 1 black); bit 1 is 0. A value
	 * below 4 means no parent. A node in no tree may hold its own address:
	 * the empty mark.
	 */
	unsigned long parent_color;
	rb_node *right;
	rb_node *left;
} __aligned(4);

struct rb_root {
	rb_node *node; /* NULL: empty tree */
};

static_assert(sizeof(rb_node) == 12 && __builtin_offsetof(rb_node, right) == 4 &&
		      __builtin_offsetof(rb_node, left) == 8,
	      "rb_node layout");
static_assert(sizeof(rb_root) == 4, "rb_root layout");

#define RB_RED 0ul
#define RB_BLACK 1ul
#define RB_ROOT (rb_root{ nullptr })

inline rb_node *rb_parent(const rb_node *node) { return reinterpret_cast<rb_node *>(node->parent_color & ~3ul); }
inline bool RB_EMPTY_ROOT(const rb_root *root) { return root->node == nullptr; }
inline bool RB_EMPTY_NODE(const rb_node *node) { return node->parent_color == reinterpret_cast<unsigned long>(node); }
inline void RB_CLEAR_NODE(rb_node *node) { node->parent_color = reinterpret_cast<unsigned long>(node); }

/* Rebalances after node was linked red as a leaf. */
void rb_insert_color(rb_node *node, rb_root *root);
/* Unlinks and rebalances; node's own words are left as they were. */
void rb_erase(rb_node *node, rb_root *root);
/* NULL for an empty tree. */
rb_node *rb_first(const rb_root *root);
rb_node *rb_last(const rb_root *root);
/* In-order neighbours; NULL past either end and for a node marked empty. */
rb_node *rb_next(const rb_node *node);
rb_node *rb_prev(const rb_node *node);
/* nw takes victim's place, colour and links without rebalancing; it must sort there. */
void rb_replace_node(rb_node *victim, rb_node *nw, rb_root *root);

/* Links node red at *link below parent (NULL: the root). */
inline void rb_link_node(rb_node *node, rb_node *parent, rb_node **link)
{
	node->parent_color = reinterpret_cast<unsigned long>(parent);
	node->right = node->left = nullptr;
	*link = node;
}

#define rb_entry(ptr, type, member) container_of(ptr, type, member)
#define rb_entry_safe(ptr, type, member)                                   \
	({                                                                 \
		rb_node *__rb = (ptr);                                     \
		__rb ? rb_entry(__rb, type, member) : (type *)nullptr;     \
	})

/* In-order walk over the owners; the body must not erase pos. */
#define rb_for_each_entry(pos, root, member)                                         \
	for (pos = rb_entry_safe(rb_first(root), __typeof__(*(pos)), member); pos;    \
	     pos = rb_entry_safe(rb_next(&(pos)->member), __typeof__(*(pos)), member))

/*
 * Inserts node where less(node, other) puts it: left of every node it is
 * less than, so a node equal to present ones goes after them.
 */
template <typename Less> inline void rb_add(rb_node *node, rb_root *root, Less less)
{
	rb_node **link = &root->node, *parent = nullptr;
	while (*link) {
		parent = *link;
		link = less(node, parent) ? &parent->left : &parent->right;
	}
	rb_link_node(node, parent, link);
	rb_insert_color(node, root);
}

/* The node for which cmp(key, node) is 0 (negative: key sorts left), or NULL. */
template <typename Key, typename Cmp> inline rb_node *rb_find(const Key &key, const rb_root *root, Cmp cmp)
{
	rb_node *n = root->node;
	while (n) {
		int c = cmp(key, n);
		if (c == 0)
			return n;
		n = c < 0 ? n->left : n->right;
	}
	return nullptr;
}

/*
 * Augmented trees: the owner keeps a value per subtree. rotate(old, nw) is
 * called after each rotation's links are rewritten: nw now roots the
 * subtree old rooted, and old is nw's child.
 */
typedef void (*rb_augment_rotate_fn)(rb_node *old, rb_node *nw);
void __rb_insert_augmented(rb_node *node, rb_root *root, rb_augment_rotate_fn rotate);
/* Restores the colours after an unlink left one black node missing below parent. */
void __rb_erase_color(rb_node *parent, rb_root *root, rb_augment_rotate_fn rotate);

inline void rb_set_parent(rb_node *node, rb_node *parent)
{
	node->parent_color = (node->parent_color & 1) | reinterpret_cast<unsigned long>(parent);
}

inline void rb_set_parent_color(rb_node *node, rb_node *parent, unsigned long color)
{
	node->parent_color = reinterpret_cast<unsigned long>(parent) | color;
}

inline void __rb_change_child(rb_node *old, rb_node *nw, rb_node *parent, rb_root *root)
{
	if (!parent)
		root->node = nw;
	else if (parent->left == old)
		parent->left = nw;
	else
		parent->right = nw;
}

/*
 * The unlinking half of erase, for rb_erase and for owners of augmented
 * trees. copy(old, nw) moves the owner's value when the successor takes
 * old's place; propagate(from, stop) recomputes the values from a node up
 * to (not including) stop, NULL meaning the root. Returns the node below
 * which a black node is missing, to hand to __rb_erase_color, or NULL.
 */
template <typename Copy, typename Propagate>
inline rb_node *__rb_erase_augmented(rb_node *node, rb_root *root, Copy copy, Propagate propagate)
{
	rb_node *child = node->right, *tmp = node->left;
	rb_node *parent, *rebalance;
	unsigned long pc;

	if (!tmp) {
		pc = node->parent_color;
		parent = reinterpret_cast<rb_node *>(pc & ~3ul);
		__rb_change_child(node, child, parent, root);
		if (child) {
			child->parent_color = pc;
			rebalance = nullptr;
		} else {
			rebalance = (pc & 1) ? parent : nullptr;
		}
		tmp = parent;
	} else if (!child) {
		tmp->parent_color = pc = node->parent_color;
		parent = reinterpret_cast<rb_node *>(pc & ~3ul);
		__rb_change_child(node, tmp, parent, root);
		rebalance = nullptr;
		tmp = parent;
	} else {
		rb_node *successor = child, *child2;
		tmp = child->left;
		if (!tmp) {
			parent = successor;
			child2 = successor->right;
			copy(node, successor);
		} else {
			do {
				parent = successor;
				successor = tmp;
				tmp = tmp->left;
			} while (tmp);
			parent->left = child2 = successor->right;
			successor->right = child;
			rb_set_parent(child, successor);
			copy(node, successor);
			propagate(parent, successor);
		}

		successor->left = tmp = node->left;
		rb_set_parent(tmp, successor);

		pc = node->parent_color;
		tmp = reinterpret_cast<rb_node *>(pc & ~3ul);
		__rb_change_child(node, successor, tmp, root);
		if (child2) {
			successor->parent_color = pc;
			rb_set_parent_color(child2, parent, RB_BLACK);
			rebalance = nullptr;
		} else {
			unsigned long pc2 = successor->parent_color;
			successor->parent_color = pc;
			rebalance = (pc2 & 1) ? parent : nullptr;
		}
		tmp = successor;
	}
	propagate(tmp, static_cast<rb_node *>(nullptr));
	return rebalance;
}
