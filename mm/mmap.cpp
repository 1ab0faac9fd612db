/*
 * The mappings of an address space: an address-ordered list and a
 * red-black tree whose nodes also carry the largest hole below any mapping
 * of their subtree, so that the free-area search can skip whole subtrees.
 * The hole above the last mapping is not in the tree: highest_vm_end
 * stands for it. Callers hold mmap_sem.
 */
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/mm.h>
#include <asm/pgtable.h>

constinit mm_struct init_mm = {
	.mmap = nullptr,
	.mm_rb = RB_ROOT,
	.pgd = swapper_pg_dir,
	.mm_users = 2,
	.mm_count = 1,
	.mmap_sem = __RWSEM_INITIALIZER(init_mm.mmap_sem),
	.mmlist = LIST_HEAD_INIT(init_mm.mmlist),
	.cpu_vm_mask = 1,
	.context = {},
	.ioctx_list = LIST_HEAD_INIT(init_mm.ioctx_list),
};
constinit int sysctl_legacy_va_layout;

static vm_area_struct *rb_vma(rb_node *n) { return rb_entry_safe(n, vm_area_struct, vm_rb); }

static unsigned long vma_own_gap(const vm_area_struct *vma)
{
	return vma->vm_start - (vma->vm_prev ? vma->vm_prev->vm_end : 0);
}

static unsigned long vma_compute_subtree_gap(const vm_area_struct *vma)
{
	unsigned long gap = vma_own_gap(vma);
	if (vm_area_struct *l = rb_vma(vma->vm_rb.left); l && l->rb_subtree_gap > gap)
		gap = l->rb_subtree_gap;
	if (vm_area_struct *r = rb_vma(vma->vm_rb.right); r && r->rb_subtree_gap > gap)
		gap = r->rb_subtree_gap;
	return gap;
}

/* Recomputes from n upwards, stopping below stop or where the stored value already holds. */
static void vma_gap_propagate(rb_node *n, rb_node *stop)
{
	while (n != stop) {
		vm_area_struct *vma = rb_vma(n);
		unsigned long gap = vma_compute_subtree_gap(vma);
		if (vma->rb_subtree_gap == gap)
			break;
		vma->rb_subtree_gap = gap;
		n = rb_parent(n);
	}
}

static void vma_gap_rotate(rb_node *old, rb_node *nw)
{
	rb_vma(nw)->rb_subtree_gap = rb_vma(old)->rb_subtree_gap;
	rb_vma(old)->rb_subtree_gap = vma_compute_subtree_gap(rb_vma(old));
}

void vma_gap_update(vm_area_struct *vma) { vma_gap_propagate(&vma->vm_rb, nullptr); }

vm_area_struct *find_vma(mm_struct *mm, unsigned long addr)
{
	if (WARN_ON_ONCE(!mm))
		return nullptr;
	vm_area_struct *vma = mm->mmap_cache;
	if (vma && vma->vm_start <= addr && vma->vm_end > addr)
		return vma;
	vma = nullptr;
	for (rb_node *n = mm->mm_rb.node; n;) {
		vm_area_struct *v = rb_vma(n);
		if (v->vm_end > addr) {
			vma = v;
			if (v->vm_start <= addr)
				break;
			n = n->left;
		} else {
			n = n->right;
		}
	}
	if (vma)
		mm->mmap_cache = vma;
	return vma;
}

vm_area_struct *find_vma_prev(mm_struct *mm, unsigned long addr, vm_area_struct **pprev)
{
	vm_area_struct *vma = find_vma(mm, addr);
	if (vma)
		*pprev = vma->vm_prev;
	else
		*pprev = mm ? rb_vma(rb_last(&mm->mm_rb)) : nullptr;
	return vma;
}

int find_vma_links(mm_struct *mm, unsigned long addr, unsigned long end, vm_area_struct **pprev,
		   rb_node ***rb_link, rb_node **rb_parent)
{
	rb_node **link = &mm->mm_rb.node, *parent = nullptr, *prev = nullptr;
	while (*link) {
		parent = *link;
		vm_area_struct *v = rb_vma(parent);
		if (v->vm_end > addr) {
			if (v->vm_start < end)
				return -ENOMEM;
			link = &parent->left;
		} else {
			prev = parent;
			link = &parent->right;
		}
	}
	*pprev = rb_vma(prev);
	*rb_link = link;
	*rb_parent = parent;
	return 0;
}

void __vma_link_list(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev, rb_node *rb_parent)
{
	vm_area_struct *next;
	vma->vm_prev = prev;
	if (prev) {
		next = prev->vm_next;
		prev->vm_next = vma;
	} else {
		mm->mmap = vma;
		/* With no predecessor the new node went left of its parent, the old first mapping. */
		next = rb_vma(rb_parent);
	}
	vma->vm_next = next;
	if (next)
		next->vm_prev = vma;
}

void __vma_link_rb(mm_struct *mm, vm_area_struct *vma, rb_node **rb_link, rb_node *rb_parent)
{
	if (vma->vm_next)
		vma_gap_update(vma->vm_next);
	else
		mm->highest_vm_end = vma->vm_end;
	rb_link_node(&vma->vm_rb, rb_parent, rb_link);
	vma->rb_subtree_gap = 0;
	vma_gap_update(vma);
	__rb_insert_augmented(&vma->vm_rb, &mm->mm_rb, vma_gap_rotate);
}

void vma_link(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev, rb_node **rb_link, rb_node *rb_parent)
{
	__vma_link_list(mm, vma, prev, rb_parent);
	__vma_link_rb(mm, vma, rb_link, rb_parent);
	mm->map_count++;
}

void vma_rb_erase(vm_area_struct *vma, rb_root *root)
{
	rb_node *rebalance = __rb_erase_augmented(
		&vma->vm_rb, root,
		[](rb_node *old, rb_node *nw) { rb_vma(nw)->rb_subtree_gap = rb_vma(old)->rb_subtree_gap; },
		[](rb_node *from, rb_node *stop) {
			/* The erase moved nodes: every value on the path may be stale, so no early stop. */
			for (; from != stop; from = rb_parent(from))
				rb_vma(from)->rb_subtree_gap = vma_compute_subtree_gap(rb_vma(from));
		});
	if (rebalance)
		__rb_erase_color(rebalance, root, vma_gap_rotate);
}

void __vma_unlink(mm_struct *mm, vm_area_struct *vma)
{
	vm_area_struct *prev = vma->vm_prev, *next = vma->vm_next;
	vma_rb_erase(vma, &mm->mm_rb);
	if (prev)
		prev->vm_next = next;
	else
		mm->mmap = next;
	if (next) {
		next->vm_prev = prev;
		vma_gap_update(next);
	} else {
		mm->highest_vm_end = prev ? prev->vm_end : 0;
	}
	mm->map_count--;
	if (mm->mmap_cache == vma)
		mm->mmap_cache = prev;
}

int insert_vm_struct(mm_struct *mm, vm_area_struct *vma)
{
	vm_area_struct *prev;
	rb_node **link, *parent;
	if (find_vma_links(mm, vma->vm_start, vma->vm_end, &prev, &link, &parent))
		return -ENOMEM;
	if (!vma->vm_file)
		vma->vm_pgoff = vma->vm_start >> PAGE_SHIFT;
	vma_link(mm, vma, prev, link, parent);
	return 0;
}
