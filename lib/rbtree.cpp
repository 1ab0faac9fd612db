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

/*
 * Each fix-up step is written once, for the walk having come down the L
 * side; the mirrored case runs the same code with L and R swapped.
 */
using child = rb_node *rb_node::*;
constexpr child LEFT = &rb_node::left, RIGHT = &rb_node::right;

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

		/* L: the side of gparent that parent hangs on. */
		bool left = parent != gparent->right;
		child L = left ? LEFT : RIGHT, R = left ? RIGHT : LEFT;
		tmp = gparent->*R;
		if (tmp && is_red(tmp)) {
			/* Recolour and continue two levels up. */
			rb_set_parent_color(tmp, gparent, RB_BLACK);
			rb_set_parent_color(parent, gparent, RB_BLACK);
			node = gparent;
			parent = rb_parent(node);
			rb_set_parent_color(node, parent, RB_RED);
			continue;
		}
		tmp = parent->*R;
		if (node == tmp) {
			/* Rotation towards L at parent turns the inner case into the outer one. */
			tmp = node->*L;
			parent->*R = tmp;
			node->*L = parent;
			if (tmp)
				rb_set_parent_color(tmp, parent, RB_BLACK);
			rb_set_parent_color(parent, node, RB_RED);
			rotate(parent, node);
			parent = node;
			tmp = node->*R;
		}
		/* Rotation towards R at gparent. */
		gparent->*L = tmp;
		parent->*R = gparent;
		if (tmp)
			rb_set_parent_color(tmp, gparent, RB_BLACK);
		rotate_set_parents(gparent, parent, root, RB_RED);
		rotate(gparent, parent);
		return;
	}
}

/* One black node is missing on the paths through the current node (NULL at first) below parent. */
template <typename Rotate> inline void erase_fixup(rb_node *parent, rb_root *root, Rotate rotate)
{
	rb_node *node = nullptr, *sibling, *tmp1, *tmp2;

	for (;;) {
		/* L: the side of parent that node hangs on. */
		bool left = node != parent->right;
		child L = left ? LEFT : RIGHT, R = left ? RIGHT : LEFT;
		sibling = parent->*R;
		if (is_red(sibling)) {
			/* Rotation towards L at parent gives a black sibling. */
			tmp1 = sibling->*L;
			parent->*R = tmp1;
			sibling->*L = parent;
			rb_set_parent_color(tmp1, parent, RB_BLACK);
			rotate_set_parents(parent, sibling, root, RB_RED);
			rotate(parent, sibling);
			sibling = tmp1;
		}
		tmp1 = sibling->*R;
		if (!tmp1 || is_black(tmp1)) {
			tmp2 = sibling->*L;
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
			/* Rotation towards R at sibling. */
			tmp1 = tmp2->*R;
			sibling->*L = tmp1;
			tmp2->*R = sibling;
			parent->*R = tmp2;
			if (tmp1)
				rb_set_parent_color(tmp1, sibling, RB_BLACK);
			rotate(sibling, tmp2);
			tmp1 = sibling;
			sibling = tmp2;
		}
		/* Rotation towards L at parent; sibling's R child turns black. */
		tmp2 = sibling->*L;
		parent->*R = tmp2;
		sibling->*L = parent;
		rb_set_parent_color(tmp1, sibling, RB_BLACK);
		if (tmp2)
			rb_set_parent(tmp2, parent);
		rotate_set_parents(parent, sibling, root, RB_BLACK);
		rotate(parent, sibling);
		return;
	}
}

/* The last node reached from n by following S children. */
template <child S> inline rb_node *outermost(rb_node *n)
{
	while (n->*S)
		n = n->*S;
	return n;
}

/* The in-order neighbour on the F side (rb_next: F right, B left). */
template <child F, child B> inline rb_node *neighbour(const rb_node *node)
{
	if (RB_EMPTY_NODE(node))
		return nullptr;
	if (node->*F)
		return outermost<B>(node->*F);
	/* Up while we come from an F child; the first parent reached from its B side is the neighbour. */
	rb_node *parent;
	while ((parent = rb_parent(node)) && node == parent->*F)
		node = parent;
	return parent;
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

rb_node *rb_first(const rb_root *root) { return root->node ? outermost<LEFT>(root->node) : nullptr; }
rb_node *rb_last(const rb_root *root) { return root->node ? outermost<RIGHT>(root->node) : nullptr; }
rb_node *rb_next(const rb_node *node) { return neighbour<RIGHT, LEFT>(node); }
rb_node *rb_prev(const rb_node *node) { return neighbour<LEFT, RIGHT>(node); }

void rb_replace_node(rb_node *victim, rb_node *nw, rb_root *root)
{
	__rb_change_child(victim, nw, rb_parent(victim), root);
	if (victim->left)
		rb_set_parent(victim->left, nw);
	if (victim->right)
		rb_set_parent(victim->right, nw);
	*nw = *victim;
}
