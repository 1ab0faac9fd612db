/*
 * The mappings of an address space: an address-ordered list and a
 * red-black tree whose nodes also carry the largest hole below any mapping
 * of their subtree, so that the free-area search can skip whole subtrees.
 * The hole above the last mapping is not in the tree: highest_vm_end
 * stands for it. Callers hold mmap_sem.
 */
#include <qarno/backing-dev.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/pagemap.h>
#include <qarno/rmap.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/slab.h>
#include <asm/pgtable.h>
#include <asm/ptrace.h>
#include <asm/switch_to.h>

// Finds, links, splits, merges and removes mappings. A new one gets its insertion point from
// find_vma_links and enters the list, the tree and its file's index through vma_link. Boundary
// changes meet in vma_adjust, which __split_vma calls with a mapping to insert and vma_merge calls
// to let a neighbour absorb a range. The list, the tree, mmap_cache, map_count and highest_vm_end
// are shared state that has to agree again before mmap_sem is released. mm_take_all_locks holds
// the reverse-map locks of a whole address space until mm_drop_all_locks.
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

// The hole directly below vma, counted from address 0 for the first mapping. A predecessor ending
// at 0x5000 and a vm_start of 0x8000 give 0x3000. It reads vm_prev, so the list has to be linked
// before gaps are recomputed.
static unsigned long vma_own_gap(const vm_area_struct *vma)
{
	return vma->vm_start - (vma->vm_prev ? vma->vm_prev->vm_end : 0);
}

// Takes the children's stored values as they are, so updates have to run from the bottom of the
// tree upwards.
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
		// The ancestors were computed from this same value, so they still hold.
		if (vma->rb_subtree_gap == gap)
			break;
		vma->rb_subtree_gap = gap;
		n = rb_parent(n);
	}
}

static void vma_gap_rotate(rb_node *old, rb_node *nw)
{
	// After a rotation nw heads the nodes that old headed, so it inherits old's maximum. The copy
	// has to come before old, now below nw, is recomputed from its new children.
	rb_vma(nw)->rb_subtree_gap = rb_vma(old)->rb_subtree_gap;
	rb_vma(old)->rb_subtree_gap = vma_compute_subtree_gap(rb_vma(old));
}

void vma_gap_update(vm_area_struct *vma) { vma_gap_propagate(&vma->vm_rb, nullptr); }

// Returns the lowest mapping that ends above addr, which need not contain it: with mappings [1, 3)
// and [6, 8), addr 4 gives the second. A caller that needs addr covered has to check vm_start as
// well.
vm_area_struct *find_vma(mm_struct *mm, unsigned long addr)
{
	if (WARN_ON_ONCE_AT(!mm, "mm/mmap", 1947))
		return nullptr;
	vm_area_struct *vma = mm->mmap_cache;
	// The cached mapping may answer only if it contains addr; if it merely lies above, a lower one
	// could be the right result.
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
	// When nothing ends above addr, the predecessor is the last mapping, the rightmost node of the
	// tree.
	vm_area_struct *vma = find_vma(mm, addr);
	if (vma)
		*pprev = vma->vm_prev;
	else
		*pprev = mm ? rb_vma(rb_last(&mm->mm_rb)) : nullptr;
	return vma;
}

// Walks down to the empty child slot where [addr, end) belongs. The last node left by its right
// branch is the nearest lower mapping. An overlap gives -ENOMEM with the outputs unwritten.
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
	// The successor's vm_prev is already vma, so its hole has shrunk; this is why the list is
	// linked before the tree.
	if (vma->vm_next)
		vma_gap_update(vma->vm_next);
	else
		mm->highest_vm_end = vma->vm_end;
	rb_link_node(&vma->vm_rb, rb_parent, rb_link);
	// From 0, a real gap differs from the stored value and climbs to the ancestors, while a gap of
	// 0 could not raise them. The values have to be right before the rebalance, whose rotations
	// copy them.
	vma->rb_subtree_gap = 0;
	vma_gap_update(vma);
	__rb_insert_augmented(&vma->vm_rb, &mm->mm_rb, vma_gap_rotate);
}

/*
 * A file mapping's place in its file: the write count it denies, the
 * shared-writer count, and the file's tree or nonlinear list. The caller
 * holds the mapping's i_mmap_mutex.
 */
static void __vma_link_file(vm_area_struct *vma)
{
	file *f = vma->vm_file;
	if (!f)
		return;
	address_space *mapping = f->f_mapping;
	// The steps on both counters are reversed in __remove_shared_vm_struct, which tests the same
	// flags; changing these flags on a linked mapping would unbalance them.
	if (vma->vm_flags & VM_DENYWRITE)
		__atomic_fetch_sub(&file_inode(f)->i_writecount, 1, __ATOMIC_RELAXED);
	if (vma->vm_flags & VM_SHARED)
		__atomic_fetch_add(&mapping->i_mmap_writable, 1, __ATOMIC_RELAXED);
	if (vma->vm_flags & VM_NONLINEAR)
		list_add_tail(&vma->shared.nonlinear, &mapping->i_mmap_nonlinear);
	else
		vma_interval_tree_insert(vma, &mapping->i_mmap);
}

void __remove_shared_vm_struct(vm_area_struct *vma, file *f, address_space *mapping)
{
	if (vma->vm_flags & VM_DENYWRITE)
		__atomic_fetch_add(&file_inode(f)->i_writecount, 1, __ATOMIC_RELAXED);
	if (vma->vm_flags & VM_SHARED)
		__atomic_fetch_sub(&mapping->i_mmap_writable, 1, __ATOMIC_RELAXED);
	if (vma->vm_flags & VM_NONLINEAR) {
		list_del_init(&vma->shared.nonlinear);
	} else {
		vma_interval_tree_remove(vma, &mapping->i_mmap);
	}
}

// Hides the mapping from reverse walks of its file. The file reference stays, and is dropped in
// remove_vma.
void unlink_file_vma(vm_area_struct *vma)
{
	if (file *f = vma->vm_file) {
		address_space *mapping = f->f_mapping;
		mutex_lock(&mapping->i_mmap_mutex);
		__remove_shared_vm_struct(vma, f, mapping);
		mutex_unlock(&mapping->i_mmap_mutex);
	}
}

static void __vma_link(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev, rb_node **rb_link,
		       rb_node *rb_parent)
{
	__vma_link_list(mm, vma, prev, rb_parent);
	__vma_link_rb(mm, vma, rb_link, rb_parent);
}

void vma_link(mm_struct *mm, vm_area_struct *vma, vm_area_struct *prev, rb_node **rb_link, rb_node *rb_parent)
{
	address_space *mapping = vma->vm_file ? vma->vm_file->f_mapping : nullptr;
	// Held across both steps, so that a walk of the file under this mutex cannot fall between the
	// entry into the address space and the entry into the file's index.
	if (mapping)
		mutex_lock(&mapping->i_mmap_mutex);
	__vma_link(mm, vma, prev, rb_link, rb_parent);
	__vma_link_file(vma);
	if (mapping)
		mutex_unlock(&mapping->i_mmap_mutex);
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
	// The colour fix-up comes last because its rotations pass on the gap values that the callbacks
	// above have just put right.
	if (rebalance)
		__rb_erase_color(rebalance, root, vma_gap_rotate);
}

void __vma_unlink(mm_struct *mm, vm_area_struct *vma)
{
	vm_area_struct *prev = vma->vm_prev, *next = vma->vm_next;
	// The erase recomputes gaps while the list still holds vma, so next's gap is brought up to
	// date after the relinking below.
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
	// The cache must not keep pointing at a mapping the caller may free; prev may be null, which
	// find_vma accepts.
	if (mm->mmap_cache == vma)
		mm->mmap_cache = prev;
}

int insert_vm_struct(mm_struct *mm, vm_area_struct *vma)
{
	vm_area_struct *prev;
	rb_node **link, *parent;
	if (find_vma_links(mm, vma->vm_start, vma->vm_end, &prev, &link, &parent))
		return -ENOMEM;
	if (!vma->vm_file) {
		BUG_ON(vma->anon_vma);
		// Anonymous mappings take their offset from their address, so neighbours at adjoining
		// addresses have offsets that line up and can be merged.
		vma->vm_pgoff = vma->vm_start >> PAGE_SHIFT;
	}
	// Tested after the overlap check and before linking, so a refusal leaves the list and the tree
	// untouched.
	if ((vma->vm_flags & VM_ACCOUNT) && cap_vm_enough_memory(mm, (long)((vma->vm_end - vma->vm_start) >> PAGE_SHIFT)))
		return -ENOMEM;
	vma_link(mm, vma, prev, link, parent);
	return 0;
}

constinit kmem_cache *vm_area_cachep;
constinit int sysctl_max_map_count = 65530;

/*
 * An importer about to take pages of an exporter's range shares its
 * anon_vma; -ENOMEM before anything changed when the chain cannot be cloned.
 */
static int adopt_anon_vma(vm_area_struct *importer, vm_area_struct *exporter)
{
	if (!exporter->anon_vma || importer->anon_vma)
		return 0;
	importer->anon_vma = exporter->anon_vma;
	if (anon_vma_clone(importer, exporter)) {
		importer->anon_vma = nullptr;
		return -ENOMEM;
	}
	return 0;
}

static void file_tree_remove(vm_area_struct *vma, address_space *mapping)
{
	// Nonlinear mappings sit on a plain list that does not depend on their bounds, so they can
	// stay there during the change.
	if (mapping && !(vma->vm_flags & VM_NONLINEAR))
		vma_interval_tree_remove(vma, &mapping->i_mmap);
}

static void file_tree_insert(vm_area_struct *vma, address_space *mapping)
{
	if (mapping && !(vma->vm_flags & VM_NONLINEAR))
		vma_interval_tree_insert(vma, &mapping->i_mmap);
}

// Moves vma to [start, end) at pgoff and makes its surroundings fit: next is swallowed, or the
// boundary with next is shifted, or insert is linked into the room vma gives up. Sharing the
// anon_vma is the one step that can fail and comes before the bounds change; after it the function
// returns 0.
int vma_adjust(vm_area_struct *vma, unsigned long start, unsigned long end, unsigned long pgoff,
	       vm_area_struct *insert)
{
	mm_struct *mm = vma->vm_mm;
	vm_area_struct *next = vma->vm_next;
	int remove_next = 0;
	long adjust_next = 0;

	if (next && !insert) {
		vm_area_struct *exporter = nullptr, *importer = nullptr;
		if (end >= next->vm_end) {
			// 1 when end matches next's end, 2 when it reaches into the mapping after next as
			// well, which then takes a second pass of the loop.
			remove_next = 1 + (end > next->vm_end);
			exporter = next;
			importer = vma;
		} else if (end > next->vm_start) {
			// In pages: next starting at page 10 and an end of page 12 give +2, so next loses its
			// first two pages to vma.
			adjust_next = (long)((end - next->vm_start) >> PAGE_SHIFT);
			exporter = next;
			importer = vma;
		} else if (end < vma->vm_end) {
			// vma shrinks and next takes over the tail: a vm_end of page 10 and an end of page 7
			// give -3, so next starts three pages lower.
			adjust_next = -(long)((vma->vm_end - end) >> PAGE_SHIFT);
			exporter = vma;
			importer = next;
		}
		if (exporter && adopt_anon_vma(importer, exporter))
			return -ENOMEM;
	}
	file *filp = vma->vm_file;
	address_space *mapping = filp ? filp->f_mapping : nullptr;
	for (;;) {
		if (mapping) {
			mutex_lock(&mapping->i_mmap_mutex);
			if (insert)
				__vma_link_file(insert);
		}
		/* Reverse walks read the anon_vma tree under its family's rwsem: keep them out while it changes. */
		anon_vma *av = vma->anon_vma ? vma->anon_vma : adjust_next ? next->anon_vma : nullptr;
		if (av) {
			// The anon_vma interval trees are ordered by page offsets, so the entries are taken
			// out before the bounds change and put back after it.
			anon_vma_lock_write(av);
			anon_vma_interval_tree_pre_update_vma(vma);
			if (adjust_next)
				anon_vma_interval_tree_pre_update_vma(next);
		}
		// The file's tree is ordered by offset and length too: changing them in place would leave
		// the node where later searches and removals miss it.
		file_tree_remove(vma, mapping);
		if (adjust_next)
			file_tree_remove(next, mapping);

		bool start_changed = start != vma->vm_start, end_changed = end != vma->vm_end;
		vma->vm_start = start;
		vma->vm_end = end;
		vma->vm_pgoff = pgoff;
		if (adjust_next) {
			// A negative adjust_next wraps when made unsigned, and the addition wraps back to the
			// lower address.
			next->vm_start += (unsigned long)adjust_next << PAGE_SHIFT;
			next->vm_pgoff += adjust_next;
			file_tree_insert(next, mapping);
		}
		file_tree_insert(vma, mapping);

		if (remove_next) {
			/* The hole above next is fixed once the last pass is done. */
			vma_rb_erase(next, &mm->mm_rb);
			vma->vm_next = next->vm_next;
			if (next->vm_next)
				next->vm_next->vm_prev = vma;
			mm->map_count--;
			if (mm->mmap_cache == next)
				mm->mmap_cache = vma;
			if (mapping)
				__remove_shared_vm_struct(next, filp, mapping);
		} else if (insert) {
			/* vma no longer covers insert's range, so the walk cannot meet an overlap. */
			vm_area_struct *prev = nullptr;
			rb_node **link = nullptr, *parent = nullptr;
			find_vma_links(mm, insert->vm_start, insert->vm_end, &prev, &link, &parent);
			__vma_link(mm, insert, prev, link, parent);
			mm->map_count++;
		} else {
			if (start_changed)
				vma_gap_update(vma);
			// With adjust_next set, both sides of the boundary moved together and the hole between
			// them is still empty, so there is nothing to update.
			if (end_changed) {
				if (!next)
					mm->highest_vm_end = end;
				else if (!adjust_next)
					vma_gap_update(next);
			}
		}
		if (av) {
			anon_vma_interval_tree_post_update_vma(vma);
			if (adjust_next)
				anon_vma_interval_tree_post_update_vma(next);
			anon_vma_unlock_write(av);
		}
		if (mapping)
			mutex_unlock(&mapping->i_mmap_mutex);

		if (remove_next) {
			// next held a file reference of its own, apart from vma's. It is dropped here, after
			// the locks are released.
			if (next->vm_file)
				fput(next->vm_file);
			/* Its pages are vma's now, under the anon_vma they already share. */
			if (next->anon_vma)
				unlink_anon_vmas(next);
			kmem_cache_free(vm_area_cachep, next);
			if (remove_next == 2) {
				/* The range also covered the mapping after next: swallow it whole. */
				next = vma->vm_next;
				end = next->vm_end;
				remove_next = 1;
				continue;
			}
			if (vma->vm_next)
				vma_gap_update(vma->vm_next);
			else
				mm->highest_vm_end = vma->vm_end;
		}
		return 0;
	}
}

// Cuts vma at addr. The new mapping becomes the lower part when new_below is set and the upper
// part otherwise; vma keeps the other side, so the caller chooses which part its pointer still
// means. The mapping limit is not tested here but in split_vma.
int __split_vma(mm_struct *mm, vm_area_struct *vma, unsigned long addr, int new_below)
{
	(void)mm;
	auto *nw = static_cast<vm_area_struct *>(kmem_cache_alloc(vm_area_cachep, GFP_KERNEL));
	if (!nw)
		return -ENOMEM;
	*nw = *vma;
	// The struct copy brought along vma's list pointers; the head has to be empty before
	// anon_vma_clone adds links of its own.
	INIT_LIST_HEAD(&nw->anon_vma_chain);
	if (new_below) {
		nw->vm_end = addr;
	} else {
		nw->vm_start = addr;
		// The upper part starts further into the object: with vma at pages 16 to 19 and offset 5,
		// a cut at page 18 gives nw offset 5 + 2 = 7.
		nw->vm_pgoff += (addr - vma->vm_start) >> PAGE_SHIFT;
	}
	if (anon_vma_clone(nw, vma)) {
		kmem_cache_free(vm_area_cachep, nw);
		return -ENOMEM;
	}
	// The new part needs its own file reference and its own open call, because each part is closed
	// and released separately later. The failure path below gives both back.
	if (nw->vm_file)
		get_file(nw->vm_file);
	if (nw->vm_ops && nw->vm_ops->open)
		nw->vm_ops->open(nw);
	// vma_adjust shrinks vma and links nw in one go. When nw is the lower part, vma's offset also
	// moves up by the pages handed to nw.
	int err = new_below ? vma_adjust(vma, addr, vma->vm_end,
					 vma->vm_pgoff + ((addr - nw->vm_start) >> PAGE_SHIFT), nw)
			    : vma_adjust(vma, vma->vm_start, addr, vma->vm_pgoff, nw);
	if (!err)
		return 0;
	if (nw->vm_ops && nw->vm_ops->close)
		nw->vm_ops->close(nw);
	if (nw->vm_file)
		fput(nw->vm_file);
	unlink_anon_vmas(nw);
	kmem_cache_free(vm_area_cachep, nw);
	return err;
}

int split_vma(mm_struct *mm, vm_area_struct *vma, unsigned long addr, int new_below)
{
	if (mm->map_count >= sysctl_max_map_count)
		return -ENOMEM;
	return __split_vma(mm, vma, addr, new_below);
}

static bool list_is_singular_chain(const vm_area_struct *vma)
{
	// One entry exactly: next and prev of the head meet at the same element. They would also be
	// equal on an empty list, hence the first test.
	return !list_empty(&vma->anon_vma_chain) && vma->anon_vma_chain.next == vma->anon_vma_chain.prev;
}

/*
 * Joining keeps one anon_vma for the result: either side may have none
 * provided the existing mapping's pages sit under a single one.
 */
static bool is_mergeable_anon_vma(const anon_vma *a, const anon_vma *b, const vm_area_struct *vma)
{
	// vma is null when vma_merge compares prev with next: each has passed its own chain test by
	// then.
	if ((!a || !b) && (!vma || !vma->anon_vma || list_is_singular_chain(vma)))
		return true;
	return a == b;
}

static bool is_mergeable(const vm_area_struct *vma, unsigned long flags, const file *filp, const anon_vma *av)
{
	// Mappings with a close hook are refused, because vma_adjust frees a swallowed mapping without
	// calling it.
	return vma->vm_flags == flags && vma->vm_file == filp && !(vma->vm_ops && vma->vm_ops->close) &&
	       is_mergeable_anon_vma(av, vma->anon_vma, vma);
}

static unsigned long vma_pages(const vm_area_struct *vma) { return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT; }

bool can_vma_merge_before(vm_area_struct *vma, unsigned long vm_flags, anon_vma *av, file *filp,
			  unsigned long pgoff)
{
	return is_mergeable(vma, vm_flags, filp, av) && vma->vm_pgoff == pgoff;
}

static bool can_vma_merge_after(vm_area_struct *vma, unsigned long vm_flags, anon_vma *av, file *filp,
				unsigned long pgoff)
{
	// The new range has to continue at the next offset: a mapping with offset 4 and 3 pages
	// accepts pgoff 7.
	return is_mergeable(vma, vm_flags, filp, av) && vma->vm_pgoff + vma_pages(vma) == pgoff;
}

// Tries to let a neighbour absorb [addr, end) with the given attributes, covering either a hole or
// part of an existing mapping. Null means that nothing fitted or that vma_adjust failed, and the
// caller goes on without a merge. On success the caller has to continue with the result, since a
// mapping it held before may have been freed. The flags of the result are not set here.
vm_area_struct *vma_merge(mm_struct *mm, vm_area_struct *prev, unsigned long addr, unsigned long end,
			  unsigned long vm_flags, anon_vma *av, file *filp, unsigned long pgoff)
{
	unsigned long pglen = (end - addr) >> PAGE_SHIFT;
	if (vm_flags & VM_SPECIAL)
		return nullptr;
	vm_area_struct *next = prev ? prev->vm_next : mm->mmap, *area = next;
	/* The caller is changing [addr, end) of an existing mapping: look past it. */
	if (next && next->vm_end == end)
		next = next->vm_next;

	if (prev && prev->vm_end == addr && can_vma_merge_after(prev, vm_flags, av, filp, pgoff)) {
		// The range may close the gap between prev and next. Both then become one mapping,
		// provided their own anon_vmas agree too, as each was compared only with av so far.
		bool both = next && end == next->vm_start && can_vma_merge_before(next, vm_flags, av, filp, pgoff + pglen) &&
			    is_mergeable_anon_vma(prev->anon_vma, next->anon_vma, nullptr);
		int err = vma_adjust(prev, prev->vm_start, both ? next->vm_end : end, prev->vm_pgoff, nullptr);
		return err ? nullptr : prev;
	}
	if (next && end == next->vm_start && can_vma_merge_before(next, vm_flags, av, filp, pgoff + pglen)) {
		int err;
		// Here prev contains the range and its tail goes to next, which is also area: prev [0, 10)
		// with addr 6 shrinks to [0, 6) and next starts at 6. Otherwise area is next itself,
		// growing down over a hole, or the mapping being changed, which swallows next.
		if (prev && addr < prev->vm_end)
			err = vma_adjust(prev, prev->vm_start, addr, prev->vm_pgoff, nullptr);
		else
			err = vma_adjust(area, addr, next->vm_end, next->vm_pgoff - pglen, nullptr);
		return err ? nullptr : area;
	}
	return nullptr;
}

/* A neighbour that could have shared vma's pages, if it has an anon_vma of one chain. */
static anon_vma *reusable_anon_vma(vm_area_struct *vma, vm_area_struct *a, vm_area_struct *b)
{
	constexpr unsigned long RWX = VM_READ | VM_WRITE | VM_EXEC;
	// Access bits may differ, since a later permission change could make the two mappings equal;
	// sharing the anon_vma now keeps that merge possible.
	if (a->vm_end == b->vm_start && a->vm_file == b->vm_file && !((a->vm_flags ^ b->vm_flags) & ~RWX) &&
	    b->vm_pgoff == a->vm_pgoff + vma_pages(a)) {
		vm_area_struct *other = a == vma ? b : a;
		if (other->anon_vma && list_is_singular_chain(other))
			return other->anon_vma;
	}
	return nullptr;
}

anon_vma *find_mergeable_anon_vma(vm_area_struct *vma)
{
	if (vma->vm_next)
		if (anon_vma *av = reusable_anon_vma(vma, vma, vma->vm_next))
			return av;
	if (vma->vm_prev)
		if (anon_vma *av = reusable_anon_vma(vma, vma->vm_prev, vma))
			return av;
	return nullptr;
}

// Makes a mapping of len bytes at addr with the attributes of the source, by extending a neighbour
// or by linking a copy. Null means that the range is occupied or memory ran out. Page contents and
// page tables are not touched here.
vm_area_struct *copy_vma(vm_area_struct **vmap, unsigned long addr, unsigned long len, unsigned long pgoff,
			 bool *need_rmap_locks)
{
	vm_area_struct *vma = *vmap;
	mm_struct *mm = vma->vm_mm;
	/* Never faulted and not a file: its offset may follow the new address. */
	if (!vma->vm_file && !vma->anon_vma)
		pgoff = addr >> PAGE_SHIFT;
	vm_area_struct *prev;
	rb_node **link, *parent;
	if (find_vma_links(mm, addr, addr + len, &prev, &link, &parent))
		return nullptr;
	vm_area_struct *nw = vma_merge(mm, prev, addr, addr + len, vma->vm_flags, vma->anon_vma, vma->vm_file, pgoff);
	if (nw) {
		/* Merged with the source itself: the caller's record is the result now. */
		if (nw->vm_start <= vma->vm_start && vma->vm_start < nw->vm_end)
			*vmap = vma = nw;
		*need_rmap_locks = nw->vm_pgoff <= vma->vm_pgoff;
		return nw;
	}
	nw = static_cast<vm_area_struct *>(kmem_cache_alloc(vm_area_cachep, GFP_KERNEL));
	if (!nw)
		return nullptr;
	*nw = *vma;
	nw->vm_start = addr;
	nw->vm_end = addr + len;
	nw->vm_pgoff = pgoff;
	INIT_LIST_HEAD(&nw->anon_vma_chain);
	if (anon_vma_clone(nw, vma)) {
		kmem_cache_free(vm_area_cachep, nw);
		return nullptr;
	}
	if (nw->vm_file)
		get_file(nw->vm_file);
	if (nw->vm_ops && nw->vm_ops->open)
		nw->vm_ops->open(nw);
	vma_link(mm, nw, prev, link, parent);
	*need_rmap_locks = false;
	return nw;
}

vm_area_struct *remove_vma(vm_area_struct *vma)
{
	// Read before vma is freed, so that a caller can release a whole chain by following the return
	// value. The file reference goes after the close hook, which may still use the file.
	vm_area_struct *next = vma->vm_next;
	if (vma->vm_ops && vma->vm_ops->close)
		vma->vm_ops->close(vma);
	if (vma->vm_file)
		fput(vma->vm_file);
	kmem_cache_free(vm_area_cachep, vma);
	return next;
}

// pages is signed, so a negative count takes a mapping out again; the flags and file then have to
// be those it was added with.
void vm_stat_account(mm_struct *mm, unsigned long flags, file *filp, long pages)
{
	mm->total_vm += pages;
	if (filp) {
		mm->shared_vm += pages;
		if ((flags & (VM_EXEC | VM_WRITE)) == VM_EXEC)
			mm->exec_vm += pages;
	} else if (flags & VM_GROWSDOWN) {
		mm->stack_vm += pages;
	}
}

bool vma_wants_writenotify(vm_area_struct *vma)
{
	unsigned long flags = vma->vm_flags;
	// Private mappings write to their own copies, so writes to them do not dirty the file's pages.
	if ((flags & (VM_WRITE | VM_SHARED)) != (VM_WRITE | VM_SHARED))
		return false;
	if (vma->vm_ops && vma->vm_ops->page_mkwrite)
		return true;
	/* The owner chose its own entry bits, or there are no page records to track. */
	if (vma->vm_page_prot != vm_get_page_prot(flags) || (flags & VM_PFNMAP))
		return false;
	address_space *mapping = vma->vm_file ? vma->vm_file->f_mapping : nullptr;
	// The remaining reason is a file whose backing device counts dirty pages: the first write to a
	// clean page has to be noticed.
	return mapping && mapping->backing_dev_info && bdi_cap_account_dirty(mapping->backing_dev_info);
}

/* The user stack pointer saved when the thread last entered the kernel lies in [start, end]. */
static bool vm_is_stack_for_task(task_struct *t, const vm_area_struct *vma)
{
	unsigned long sp = task_user_frame(t)->regs[29];
	return sp >= vma->vm_start && sp <= vma->vm_end;
}

pid_t vm_is_stack(task_struct *task, vm_area_struct *vma, int in_group)
{
	if (vm_is_stack_for_task(task, vma))
		return task->pid;
	// A task with no pid attached is already being released, and its thread list can no longer be
	// relied on. The walk starts from task's own entry and so visits the other threads; RCU keeps
	// them from being freed meanwhile.
	if (in_group && task->pids[PIDTYPE_PID].pid) {
		rcu_read_lock();
		pid_t owner = 0;
		task_struct *t;
		list_for_each_entry(t, &task->thread_group, thread_group)
			if (vm_is_stack_for_task(t, vma)) {
				owner = t->pid;
				break;
			}
		rcu_read_unlock();
		return owner;
	}
	return 0;
}

static int special_mapping_fault(vm_area_struct *vma, vm_fault *vmf)
{
	// The mapping has no file, so insert_vm_struct took its offset from its address; subtracting
	// it gives the index into the page array.
	unsigned long index = vmf->pgoff - vma->vm_pgoff;
	page **pages = static_cast<page **>(vma->vm_private_data);
	// Goes one entry at a time, so that a fault beyond the array stops at its null terminator and
	// ends in SIGBUS.
	for (; index && *pages; index--)
		pages++;
	if (!*pages)
		return VM_FAULT_SIGBUS;
	// The fault path takes over this reference along with the page.
	get_page(*pages);
	vmf->page = *pages;
	return 0;
}

/* The pages belong to the kernel for good: closing has nothing to drop. */
static const vm_operations_struct special_mapping_vmops = {
	.close = [](vm_area_struct *) {},
	.fault = special_mapping_fault,
};

// Maps the given pages at a fixed range, which has to be free. The array is kept by pointer and
// read at fault time, so it has to end with a null entry and outlive the mapping.
int install_special_mapping(mm_struct *mm, unsigned long addr, unsigned long len, unsigned long flags,
			    page **pages)
{
	auto *vma = static_cast<vm_area_struct *>(kmem_cache_alloc(vm_area_cachep, GFP_KERNEL));
	if (!vma)
		return -ENOMEM;
	*vma = {};
	vma->vm_mm = mm;
	vma->vm_start = addr;
	vma->vm_end = addr + len;
	// def_flags may carry VM_LOCKED, left there by mlockall with MCL_FUTURE.
	vma->vm_flags = flags | mm->def_flags | VM_DONTEXPAND;
	vma->vm_page_prot = vm_get_page_prot(vma->vm_flags);
	INIT_LIST_HEAD(&vma->anon_vma_chain);
	vma->vm_ops = &special_mapping_vmops;
	vma->vm_private_data = pages;
	if (insert_vm_struct(mm, vma)) {
		kmem_cache_free(vm_area_cachep, vma);
		return -ENOMEM;
	}
	mm->total_vm += len >> PAGE_SHIFT;
	return 0;
}

/*
 * The marks say what the walk holds, so that a lock two mappings share is
 * taken once: AS_MM_ALL_LOCKS on a file's mapping, bit 0 of the family
 * root's tree-root word (never set in a node's address) on an anon_vma.
 * Both change only under the family's rwsem or mm_all_locks_mutex.
 */
static DEFINE_MUTEX(mm_all_locks_mutex);

static unsigned long *anon_vma_mark(anon_vma *av) { return reinterpret_cast<unsigned long *>(&av->root->rb_root.node); }

static void vm_lock_anon_vma(anon_vma *av)
{
	// Related anon_vmas share one root and so one rwsem; taking it a second time would deadlock.
	if (test_bit(0, anon_vma_mark(av)))
		return;
	down_write(&av->root->rwsem);
	__set_bit(0, anon_vma_mark(av));
}

static void vm_lock_mapping(address_space *mapping)
{
	if (test_bit(AS_MM_ALL_LOCKS, &mapping->flags))
		return;
	// An atomic set, because other bits of this word may change at the same time. The mark may
	// precede the lock, since mm_all_locks_mutex keeps out other users of it.
	set_bit(AS_MM_ALL_LOCKS, &mapping->flags);
	mutex_lock(&mapping->i_mmap_mutex);
}

// Takes the file mutexes first and the anon_vma rwsems second, the order vma_adjust uses too; the
// reverse could deadlock against it. Success returns with mm_all_locks_mutex still held, so the
// caller has to finish with mm_drop_all_locks. A pending signal ends the walk with -EINTR and
// nothing held.
int mm_take_all_locks(mm_struct *mm)
{
	mutex_lock(&mm_all_locks_mutex);
	for (vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		if (signal_pending(get_current()))
			goto interrupted;
		if (vma->vm_file && vma->vm_file->f_mapping)
			vm_lock_mapping(vma->vm_file->f_mapping);
	}
	for (vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		if (signal_pending(get_current()))
			goto interrupted;
		if (!vma->anon_vma)
			continue;
		anon_vma_chain *avc;
		list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
			vm_lock_anon_vma(avc->anon_vma);
	}
	return 0;
interrupted:
	// This also fits a half-done walk: the marks tell which locks were taken, and the rest are
	// passed over.
	mm_drop_all_locks(mm);
	return -EINTR;
}

static void vm_unlock_anon_vma(anon_vma *av)
{
	if (!test_bit(0, anon_vma_mark(av)))
		return;
	// Cleared while the rwsem is still held: the next holder reads this word as a node pointer,
	// which the extra bit would spoil.
	__clear_bit(0, anon_vma_mark(av));
	up_write(&av->root->rwsem);
}

static void vm_unlock_mapping(address_space *mapping)
{
	if (!test_bit(AS_MM_ALL_LOCKS, &mapping->flags))
		return;
	// Clearing the mark after the unlock is fine, as mm_all_locks_mutex is still held and no other
	// walk can test it in between.
	mutex_unlock(&mapping->i_mmap_mutex);
	clear_bit(AS_MM_ALL_LOCKS, &mapping->flags);
}

void mm_drop_all_locks(mm_struct *mm)
{
	for (vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next) {
		if (vma->anon_vma) {
			anon_vma_chain *avc;
			list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
				vm_unlock_anon_vma(avc->anon_vma);
		}
		if (vma->vm_file && vma->vm_file->f_mapping)
			vm_unlock_mapping(vma->vm_file->f_mapping);
	}
	// Released last, once the marks are gone, so the next walk starts from a clear state.
	mutex_unlock(&mm_all_locks_mutex);
}
