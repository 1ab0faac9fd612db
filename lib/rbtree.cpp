/*
 * Red-black tree rebalancing and walks. Iterative throughout (constant
 * stack); an insertion rotates at most twice, an erase at most three times.
 * The plain and augmented forms share one body, the plain one with a
 * rotation callback that does nothing.
 */
#include <qarno/rbtree.h>

namespace {

bool is_red(const rb_node *n) { return !(n->parent_color & 1); }
bool is_black(const rb_node *n) { return n->parent_color & 1; }
void set_black(rb_node *n) { n->parent_color |= RB_BLACK; }

/* The parent of a red node: its colour bit is 0, so the word is the address. */
rb_node *red_parent(const rb_node *red) { return reinterpret_cast<rb_node *>(red->parent_color); }

/* nw takes old's place and parent word; old becomes nw's child of the given colour. */
void rotate_set_parents(rb_node *old, rb_node *nw, rb_root *root, unsigned long color)
{
	rb_node *parent = rb_parent(old);
	nw->parent_color = old->parent_color;
	rb_set_parent_color(old, nw, color);
	__rb_change_child(old, nw, parent, root);
}

template <typename Rotate> inline void insert_fixup(rb_node *node, rb_root *root, Rotate rotate)
{
	rb_node *parent = red_parent(node), *gparent, *tmp;

	for (;;) {
		if (!parent) {
			rb_set_parent_color(node, nullptr, RB_BLACK);
			return;
		}
		if (is_black(parent))
			return;
		gparent = red_parent(parent); /* a red parent is never the root */

		tmp = gparent->right;
		if (parent != tmp) { /* parent is gparent's left child */
			if (tmp && is_red(tmp)) {
				/* Recolour and continue two levels up. */
				rb_set_parent_color(tmp, gparent, RB_BLACK);
				rb_set_parent_color(parent, gparent, RB_BLACK);
				node = gparent;
				parent = rb_parent(node);
				rb_set_parent_color(node, parent, RB_RED);
				continue;
			}
			tmp = parent->right;
			if (node == tmp) {
				/* Left rotation at parent turns the inner case into the outer one. */
				tmp = node->left;
				parent->right = tmp;
				node->left = parent;
				if (tmp)
					rb_set_parent_color(tmp, parent, RB_BLACK);
				rb_set_parent_color(parent, node, RB_RED);
				rotate(parent, node);
				parent = node;
				tmp = node->right;
			}
			/* Right rotation at gparent. */
			gparent->left = tmp;
			parent->right = gparent;
			if (tmp)
				rb_set_parent_color(tmp, gparent, RB_BLACK);
			rotate_set_parents(gparent, parent, root, RB_RED);
			rotate(gparent, parent);
			return;
		} else {
			tmp = gparent->left;
			if (tmp && is_red(tmp)) {
				rb_set_parent_color(tmp, gparent, RB_BLACK);
				rb_set_parent_color(parent, gparent, RB_BLACK);
				node = gparent;
				parent = rb_parent(node);
				rb_set_parent_color(node, parent, RB_RED);
				continue;
			}
			tmp = parent->left;
			if (node == tmp) {
				tmp = node->right;
				parent->left = tmp;
				node->right = parent;
				if (tmp)
					rb_set_parent_color(tmp, parent, RB_BLACK);
				rb_set_parent_color(parent, node, RB_RED);
				rotate(parent, node);
				parent = node;
				tmp = node->left;
			}
			gparent->right = tmp;
			parent->left = gparent;
			if (tmp)
				rb_set_parent_color(tmp, gparent, RB_BLACK);
			rotate_set_parents(gparent, parent, root, RB_RED);
			rotate(gparent, parent);
			return;
		}
	}
}

/* One black node is missing on the paths through the current node (NULL at first) below parent. */
template <typename Rotate> inline void erase_fixup(rb_node *parent, rb_root *root, Rotate rotate)
{
	rb_node *node = nullptr, *sibling, *tmp1, *tmp2;

	for (;;) {
		sibling = parent->right;
		if (node != sibling) { /* node is parent's left child */
			if (is_red(sibling)) {
				/* Left rotation at parent gives a black sibling. */
				tmp1 = sibling->left;
				parent->right = tmp1;
				sibling->left = parent;
				rb_set_parent_color(tmp1, parent, RB_BLACK);
				rotate_set_parents(parent, sibling, root, RB_RED);
				rotate(parent, sibling);
				sibling = tmp1;
			}
			tmp1 = sibling->right;
			if (!tmp1 || is_black(tmp1)) {
				tmp2 = sibling->left;
				if (!tmp2 || is_black(tmp2)) {
					/* Recolour; the deficit moves up unless parent was red. */
					rb_set_parent_color(sibling, parent, RB_RED);
					if (is_red(parent)) {
						set_black(parent);
					} else {
						node = parent;
						parent = rb_parent(node);
						if (parent)
							continue;
					}
					return;
				}
				/* Right rotation at sibling. */
				tmp1 = tmp2->right;
				sibling->left = tmp1;
				tmp2->right = sibling;
				parent->right = tmp2;
				if (tmp1)
					rb_set_parent_color(tmp1, sibling, RB_BLACK);
				rotate(sibling, tmp2);
				tmp1 = sibling;
				sibling = tmp2;
			}
			/* Left rotation at parent; sibling's right child turns black. */
			tmp2 = sibling->left;
			parent->right = tmp2;
			sibling->left = parent;
			rb_set_parent_color(tmp1, sibling, RB_BLACK);
			if (tmp2)
				rb_set_parent(tmp2, parent);
			rotate_set_parents(parent, sibling, root, RB_BLACK);
			rotate(parent, sibling);
			return;
		} else {
			sibling = parent->left;
			if (is_red(sibling)) {
				tmp1 = sibling->right;
				parent->left = tmp1;
				sibling->right = parent;
				rb_set_parent_color(tmp1, parent, RB_BLACK);
				rotate_set_parents(parent, sibling, root, RB_RED);
				rotate(parent, sibling);
				sibling = tmp1;
			}
			tmp1 = sibling->left;
			if (!tmp1 || is_black(tmp1)) {
				tmp2 = sibling->right;
				if (!tmp2 || is_black(tmp2)) {
					rb_set_parent_color(sibling, parent, RB_RED);
					if (is_red(parent)) {
						set_black(parent);
					} else {
						node = parent;
						parent = rb_parent(node);
						if (parent)
							continue;
					}
					return;
				}
				tmp1 = tmp2->left;
				sibling->right = tmp1;
				tmp2->left = sibling;
				parent->left = tmp2;
				if (tmp1)
					rb_set_parent_color(tmp1, sibling, RB_BLACK);
				rotate(sibling, tmp2);
				tmp1 = sibling;
				sibling = tmp2;
			}
			tmp2 = sibling->right;
			parent->left = tmp2;
			sibling->right = parent;
			rb_set_parent_color(tmp1, sibling, RB_BLACK);
			if (tmp2)
				rb_set_parent(tmp2, parent);
			rotate_set_parents(parent, sibling, root, RB_BLACK);
			rotate(parent, sibling);
			return;
		}
	}
}

constexpr auto no_rotate = [](rb_node *, rb_node *) {};

} // namespace

void rb_insert_color(rb_node *node, rb_root *root) { insert_fixup(node, root, no_rotate); }

void __rb_insert_augmented(rb_node *node, rb_root *root, rb_augment_rotate_fn rotate)
{
	insert_fixup(node, root, rotate);
}

void __rb_erase_color(rb_node *parent, rb_root *root, rb_augment_rotate_fn rotate)
{
	erase_fixup(parent, root, rotate);
}

void rb_erase(rb_node *node, rb_root *root)
{
	rb_node *rebalance = __rb_erase_augmented(node, root, no_rotate, no_rotate);
	if (rebalance)
		erase_fixup(rebalance, root, no_rotate);
}

rb_node *rb_first(const rb_root *root)
{
	rb_node *n = root->node;
	if (!n)
		return nullptr;
	while (n->left)
		n = n->left;
	return n;
}

rb_node *rb_last(const rb_root *root)
{
	rb_node *n = root->node;
	if (!n)
		return nullptr;
	while (n->right)
		n = n->right;
	return n;
}

rb_node *rb_next(const rb_node *node)
{
	if (RB_EMPTY_NODE(node))
		return nullptr;
	if (node->right) {
		rb_node *n = node->right;
		while (n->left)
			n = n->left;
		return n;
	}
	/* Up while we come from a right child; the first parent reached from its left is next. */
	rb_node *parent;
	while ((parent = rb_parent(node)) && node == parent->right)
		node = parent;
	return parent;
}

rb_node *rb_prev(const rb_node *node)
{
	if (RB_EMPTY_NODE(node))
		return nullptr;
	if (node->left) {
		rb_node *n = node->left;
		while (n->right)
			n = n->right;
		return n;
	}
	rb_node *parent;
	while ((parent = rb_parent(node)) && node == parent->left)
		node = parent;
	return parent;
}

void rb_replace_node(rb_node *victim, rb_node *nw, rb_root *root)
{
	__rb_change_child(victim, nw, rb_parent(victim), root);
	if (victim->left)
		rb_set_parent(victim->left, nw);
	if (victim->right)
		rb_set_parent(victim->right, nw);
	*nw = *victim;
}
