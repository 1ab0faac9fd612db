/*
 * The two interval trees of reverse mapping: red-black trees ordered by
 * start page, each node also keeping the largest last page of its subtree,
 * so an overlap search skips every subtree that ends before the range.
 * One design, instantiated for file mappings and for anon_vma links.
 */
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/rmap.h>
#include <asm/page.h>

namespace {

inline unsigned long vma_last_pgoff(const vm_area_struct *v)
{
	return v->vm_pgoff + ((v->vm_end - v->vm_start) >> PAGE_SHIFT) - 1;
}

struct vma_tree {
	typedef vm_area_struct T;
	static T *entry(rb_node *n) { return rb_entry_safe(n, vm_area_struct, shared.linear.rb); }
	static rb_node *node(T *v) { return &v->shared.linear.rb; }
	static unsigned long &subtree_last(T *v) { return v->shared.linear.rb_subtree_last; }
	static unsigned long start(const T *v) { return v->vm_pgoff; }
	static unsigned long last(const T *v) { return vma_last_pgoff(v); }
};

struct avc_tree {
	typedef anon_vma_chain T;
	static T *entry(rb_node *n) { return rb_entry_safe(n, anon_vma_chain, rb); }
	static rb_node *node(T *c) { return &c->rb; }
	static unsigned long &subtree_last(T *c) { return c->rb_subtree_last; }
	static unsigned long start(const T *c) { return c->vma->vm_pgoff; }
	static unsigned long last(const T *c) { return vma_last_pgoff(c->vma); }
};

template <typename K> struct itree {
	typedef typename K::T T;

	static unsigned long compute_last(T *n)
	{
		unsigned long m = K::last(n);
		if (T *l = K::entry(K::node(n)->left); l && K::subtree_last(l) > m)
			m = K::subtree_last(l);
		if (T *r = K::entry(K::node(n)->right); r && K::subtree_last(r) > m)
			m = K::subtree_last(r);
		return m;
	}

	static void rotate(rb_node *old, rb_node *nw)
	{
		K::subtree_last(K::entry(nw)) = K::subtree_last(K::entry(old));
		K::subtree_last(K::entry(old)) = compute_last(K::entry(old));
	}

	static void insert(T *n, rb_root *root)
	{
		unsigned long start = K::start(n), last = K::last(n);
		rb_node **link = &root->node, *parent = nullptr;
		while (*link) {
			parent = *link;
			T *p = K::entry(parent);
			if (K::subtree_last(p) < last)
				K::subtree_last(p) = last;
			link = start < K::start(p) ? &parent->left : &parent->right;
		}
		K::subtree_last(n) = last;
		rb_link_node(K::node(n), parent, link);
		__rb_insert_augmented(K::node(n), root, rotate);
	}

	static void remove(T *n, rb_root *root)
	{
		rb_node *rebalance = __rb_erase_augmented(
			K::node(n), root,
			[](rb_node *old, rb_node *nw) { K::subtree_last(K::entry(nw)) = K::subtree_last(K::entry(old)); },
			[](rb_node *from, rb_node *stop) {
				for (; from != stop; from = rb_parent(from)) {
					T *e = K::entry(from);
					unsigned long m = compute_last(e);
					if (K::subtree_last(e) == m)
						break;
					K::subtree_last(e) = m;
				}
			});
		if (rebalance)
			__rb_erase_color(rebalance, root, rotate);
	}

	/* The leftmost node of n's subtree overlapping [first, last]; n's subtree reaches first. */
	static T *subtree_search(T *n, unsigned long first, unsigned long last)
	{
		for (;;) {
			T *l = K::entry(K::node(n)->left);
			if (l && K::subtree_last(l) >= first) {
				n = l;
				continue;
			}
			if (K::start(n) > last)
				return nullptr;
			if (K::last(n) >= first)
				return n;
			T *r = K::entry(K::node(n)->right);
			if (!r || K::subtree_last(r) < first)
				return nullptr;
			n = r;
		}
	}

	static T *iter_first(rb_root *root, unsigned long first, unsigned long last)
	{
		T *n = K::entry(root->node);
		if (!n || K::subtree_last(n) < first)
			return nullptr;
		return subtree_search(n, first, last);
	}

	static T *iter_next(T *n, unsigned long first, unsigned long last)
	{
		rb_node *rb = K::node(n)->right, *prev;
		for (;;) {
			if (T *r = K::entry(rb); r && K::subtree_last(r) >= first)
				return subtree_search(r, first, last);
			/* Climb past every parent reached from its right child. */
			do {
				prev = K::node(n);
				rb = rb_parent(prev);
				if (!rb)
					return nullptr;
				n = K::entry(rb);
			} while (rb->right == prev);
			if (K::start(n) > last)
				return nullptr;
			if (K::last(n) >= first)
				return n;
			rb = rb->right;
		}
	}
};

typedef itree<vma_tree> vma_it;
typedef itree<avc_tree> avc_it;

} // namespace

void vma_interval_tree_insert(vm_area_struct *vma, rb_root *root) { vma_it::insert(vma, root); }

void vma_interval_tree_insert_after(vm_area_struct *vma, vm_area_struct *prev, rb_root *root)
{
	unsigned long last = vma_last_pgoff(vma);
	rb_node *parent = &prev->shared.linear.rb, **link;
	if (!parent->right) {
		link = &parent->right;
	} else {
		parent = parent->right;
		for (;;) {
			vm_area_struct *p = vma_tree::entry(parent);
			if (p->shared.linear.rb_subtree_last < last)
				p->shared.linear.rb_subtree_last = last;
			if (!parent->left)
				break;
			parent = parent->left;
		}
		link = &parent->left;
	}
	vma->shared.linear.rb_subtree_last = last;
	rb_link_node(&vma->shared.linear.rb, parent, link);
	__rb_insert_augmented(&vma->shared.linear.rb, root, vma_it::rotate);
}

void vma_interval_tree_remove(vm_area_struct *vma, rb_root *root) { vma_it::remove(vma, root); }

vm_area_struct *vma_interval_tree_iter_first(rb_root *root, unsigned long first, unsigned long last)
{
	return vma_it::iter_first(root, first, last);
}

vm_area_struct *vma_interval_tree_iter_next(vm_area_struct *vma, unsigned long first, unsigned long last)
{
	return vma_it::iter_next(vma, first, last);
}

void anon_vma_interval_tree_insert(anon_vma_chain *avc, rb_root *root) { avc_it::insert(avc, root); }
void anon_vma_interval_tree_remove(anon_vma_chain *avc, rb_root *root) { avc_it::remove(avc, root); }

anon_vma_chain *anon_vma_interval_tree_iter_first(rb_root *root, unsigned long first, unsigned long last)
{
	return avc_it::iter_first(root, first, last);
}

anon_vma_chain *anon_vma_interval_tree_iter_next(anon_vma_chain *avc, unsigned long first, unsigned long last)
{
	return avc_it::iter_next(avc, first, last);
}
