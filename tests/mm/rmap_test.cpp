/*
 * Reverse mapping: the interval trees against a reference model (a seeded
 * workload of inserts, inserts after a twin and removals, after each of
 * which every subtree's last page is exact and overlap queries give the
 * model's nodes in its order), the anon_vma family through fork and
 * unlink, a clone failing half-way, and the page map counts.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/rmap.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>
#include <asm/page.h>
#include "sim/sim.h" /* hosted only: the allocator wrappers count and fail allocations */
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/fuzz.h"

namespace {

constexpr unsigned NV = 48;
vm_area_struct pool[NV];
vm_area_struct *order[NV]; /* the model: linked nodes in tree order */
unsigned nlinked;
rb_root root;

unsigned long last_of(const vm_area_struct *v) { return v->vm_pgoff + ((v->vm_end - v->vm_start) >> PAGE_SHIFT) - 1; }

bool linked(const vm_area_struct *v)
{
	for (unsigned i = 0; i < nlinked; i++)
		if (order[i] == v)
			return true;
	return false;
}

void model_insert_at(unsigned pos, vm_area_struct *v)
{
	memmove(order + pos + 1, order + pos, (nlinked - pos) * sizeof(order[0]));
	order[pos] = v;
	nlinked++;
}

/* Equal starts go right of the nodes already there. */
void model_insert(vm_area_struct *v)
{
	unsigned pos = 0;
	while (pos < nlinked && order[pos]->vm_pgoff <= v->vm_pgoff)
		pos++;
	model_insert_at(pos, v);
}

void model_remove(vm_area_struct *v)
{
	unsigned pos = 0;
	while (order[pos] != v)
		pos++;
	memmove(order + pos, order + pos + 1, (nlinked - pos - 1) * sizeof(order[0]));
	nlinked--;
}

vm_area_struct *tree_vma(rb_node *n) { return n ? rb_entry(n, vm_area_struct, shared.linear.rb) : nullptr; }

/* The subtree's largest last page, or ~0ul after a reported fault. */
unsigned long check_last(rb_node *n)
{
	if (!n)
		return 0;
	unsigned long l = check_last(n->left), r = check_last(n->right);
	if (l == ~0ul || r == ~0ul)
		return ~0ul;
	vm_area_struct *v = tree_vma(n);
	unsigned long m = max(last_of(v), max(n->left ? l : 0, n->right ? r : 0));
	if (!KT_OP_(v->shared.linear.rb_subtree_last, m, "==", 0, 0, false))
		return ~0ul;
	return m;
}

bool check_tree(fuzz_rng &rng)
{
	/* In-order walk = the model. */
	rb_node *n = rb_first(&root);
	for (unsigned i = 0; i < nlinked; i++, n = rb_next(n))
		if (!KT_OP_(tree_vma(n), order[i], "==", 0, 0, false))
			return false;
	if (!KT_OP_(n, (rb_node *)nullptr, "==", 0, 0, false))
		return false;
	if (check_last(root.node) == ~0ul)
		return false;
	for (int q = 0; q < 6; q++) {
		unsigned long first = rng.below(260), last = first + (q == 0 ? 0 : rng.below(40));
		vm_area_struct *got = vma_interval_tree_iter_first(&root, first, last);
		for (unsigned i = 0; i < nlinked; i++) {
			vm_area_struct *v = order[i];
			if (v->vm_pgoff > last || last_of(v) < first)
				continue;
			if (!KT_OP_(got, v, "==", 0, 0, false))
				return false;
			got = vma_interval_tree_iter_next(got, first, last);
		}
		if (!KT_OP_(got, (vm_area_struct *)nullptr, "==", 0, 0, false))
			return false;
	}
	return true;
}

} // namespace

KTEST(rmap, interval_tree_matches_a_model)
{
	fuzz_rng rng(0x5eed0216);
	memset(pool, 0, sizeof(pool));
	nlinked = 0;
	root = RB_ROOT;
	for (int step = 0; step < 3000; step++) {
		vm_area_struct *v = &pool[rng.below(NV)];
		if (linked(v)) {
			vma_interval_tree_remove(v, &root);
			model_remove(v);
		} else {
			/* Few distinct starts, so equal starts and their order are exercised. */
			v->vm_pgoff = rng.below(24) * 10;
			v->vm_start = 0x10000000;
			v->vm_end = v->vm_start + ((1 + rng.below(30)) << PAGE_SHIFT);
			vm_area_struct *twin = nlinked ? order[rng.below(nlinked)] : nullptr;
			if (twin && rng.one_in(3)) {
				/* fork's copy: same range, visited right after its source. */
				v->vm_pgoff = twin->vm_pgoff;
				v->vm_end = v->vm_start + (twin->vm_end - twin->vm_start);
				vma_interval_tree_insert_after(v, twin, &root);
				unsigned pos = 0;
				while (order[pos] != twin)
					pos++;
				model_insert_at(pos + 1, v);
			} else {
				vma_interval_tree_insert(v, &root);
				model_insert(v);
			}
		}
		if (!check_tree(rng)) {
			printk("after step %d\n", step);
			return;
		}
	}
}

namespace {

/* A mapping record of the test's own: range in pages from page 0x400. */
struct test_vma : vm_area_struct {
	explicit test_vma(unsigned long pages)
	{
		*static_cast<vm_area_struct *>(this) = {};
		vm_start = 0x400000;
		vm_end = vm_start + (pages << PAGE_SHIFT);
		vm_pgoff = vm_start >> PAGE_SHIFT;
		vm_flags = VM_READ | VM_WRITE | VM_MAYWRITE;
		INIT_LIST_HEAD(&anon_vma_chain);
	}
	~test_vma() { unlink_anon_vmas(this); }
	unsigned links() const
	{
		unsigned n = 0;
		for (const list_head *p = anon_vma_chain.next; p != &anon_vma_chain; p = p->next)
			n++;
		return n;
	}
};

/* The regions in av's tree overlapping page pg, in order. */
unsigned tree_regions(anon_vma *av, unsigned long pg, vm_area_struct **out, unsigned max)
{
	unsigned n = 0;
	for (anon_vma_chain *c = anon_vma_interval_tree_iter_first(&av->rb_root, pg, pg); c && n < max;
	     c = anon_vma_interval_tree_iter_next(c, pg, pg))
		out[n++] = c->vma;
	return n;
}

} // namespace

KTEST(rmap, anon_vma_family_through_fork_and_unlink)
{
	int objects = allocfault::live_objects;
	{
		test_vma parent(4);
		KT_ASSERT_EQ(anon_vma_prepare(&parent), 0);
		anon_vma *a = parent.anon_vma;
		KT_ASSERT_TRUE(a);
		KT_EXPECT_EQ(a->root, a);
		KT_EXPECT_EQ(a->refcount, 1);
		KT_EXPECT_EQ(parent.links(), 1u);
		KT_EXPECT_EQ(anon_vma_prepare(&parent), 0); /* already has one: nothing more */
		KT_EXPECT_EQ(parent.links(), 1u);

		test_vma child(4), grandchild(4);
		KT_ASSERT_EQ(anon_vma_fork(&child, &parent), 0);
		anon_vma *b = child.anon_vma;
		KT_EXPECT_NE(b, a);
		KT_EXPECT_EQ(b->root, a);
		KT_EXPECT_EQ(a->refcount, 2); /* its tree, and the child anon_vma */
		KT_EXPECT_EQ(child.links(), 2u);
		/* Newest first: the child's own, then the inherited root. */
		KT_EXPECT_EQ(list_first_entry(&child.anon_vma_chain, anon_vma_chain, same_vma)->anon_vma, b);
		KT_EXPECT_EQ(list_last_entry(&child.anon_vma_chain, anon_vma_chain, same_vma)->anon_vma, a);

		KT_ASSERT_EQ(anon_vma_fork(&grandchild, &child), 0);
		KT_EXPECT_EQ(grandchild.links(), 3u);
		KT_EXPECT_EQ(grandchild.anon_vma->root, a);
		KT_EXPECT_EQ(a->refcount, 3);

		/* A page of the root is found in all three mappings, one of the child's in two. */
		vm_area_struct *seen[4];
		KT_ASSERT_EQ(tree_regions(a, 0x401, seen, 4), 3u);
		KT_EXPECT_EQ(seen[0], &parent);
		KT_EXPECT_EQ(seen[1], &child);
		KT_EXPECT_EQ(seen[2], &grandchild);
		KT_EXPECT_EQ(tree_regions(b, 0x401, seen, 4), 2u);
		KT_EXPECT_EQ(tree_regions(a, 0x404, seen, 4), 0u); /* past the mappings' last page */

		/* The child goes first: its anon_vma stays, the grandchild's tree still uses it. */
		unlink_anon_vmas(&child);
		KT_EXPECT_EQ(child.links(), 0u);
		KT_EXPECT_EQ(tree_regions(b, 0x401, seen, 4), 1u);
		KT_EXPECT_EQ(tree_regions(a, 0x401, seen, 4), 2u);
		KT_EXPECT_EQ(a->refcount, 3);
		/* The grandchild's going frees its own anon_vma and b, each dropping a root reference. */
		unlink_anon_vmas(&grandchild);
		KT_EXPECT_EQ(a->refcount, 1);
		KT_EXPECT_EQ(allocfault::live_objects, objects + 2); /* a and its one link */
	}
	KT_EXPECT_EQ(allocfault::live_objects, objects);
}

KTEST(rmap, freeing_a_child_anon_vma_frees_its_root_last)
{
	int objects = allocfault::live_objects;
	test_vma parent(1), child(1);
	KT_ASSERT_EQ(anon_vma_prepare(&parent), 0);
	KT_ASSERT_EQ(anon_vma_fork(&child, &parent), 0);
	anon_vma *a = parent.anon_vma;
	unlink_anon_vmas(&parent);
	/* The root's tree still holds the child's inherited link. */
	KT_EXPECT_EQ(a->refcount, 2);
	unlink_anon_vmas(&child);
	KT_EXPECT_EQ(allocfault::live_objects, objects);
}

KTEST(rmap, a_failing_clone_leaves_no_link)
{
	test_vma parent(2), child(2), copy(2);
	KT_ASSERT_EQ(anon_vma_prepare(&parent), 0);
	KT_ASSERT_EQ(anon_vma_fork(&child, &parent), 0);
	int held = allocfault::live_objects;
	/* Each link is tried without sleeping, then once more sleeping: only both failing fails the clone. */
	static const struct {
		int fail_at, fail_run, result;
		unsigned links;
	} cases[] = {
		{ 1, 1, 0, 2 }, { 2, 1, 0, 2 }, { 1, 2, -ENOMEM, 0 }, { 2, 2, -ENOMEM, 0 }, { 0, 0, 0, 2 },
	};
	for (const auto &c : cases) {
		allocfault::allocations = 0;
		allocfault::fail_run = c.fail_run;
		allocfault::fail_at = c.fail_at;
		int got = anon_vma_clone(&copy, &child);
		allocfault::fail_at = allocfault::fail_run = 0;
		KT_EXPECT_EQ(got, c.result);
		KT_EXPECT_EQ(copy.links(), c.links);
		unlink_anon_vmas(&copy);
		KT_EXPECT_EQ(allocfault::live_objects, held);
	}
}

KTEST(rmap, page_map_counts_and_statistics)
{
	test_vma vma(8);
	KT_ASSERT_EQ(anon_vma_prepare(&vma), 0);
	page *pg = alloc_page(GFP_HIGHUSER_MOVABLE);
	KT_ASSERT_TRUE(pg);
	unsigned long anon = global_page_state(NR_ANON_PAGES), mapped = global_page_state(NR_FILE_MAPPED);

	page_add_new_anon_rmap(pg, &vma, 0x403000);
	KT_EXPECT_EQ(pg->_mapcount, 0);
	KT_EXPECT_EQ(pg->mapping, (address_space *)((unsigned long)vma.anon_vma + 1));
	KT_EXPECT_EQ(pg->index, 0x403ul);
	KT_EXPECT_TRUE(PageSwapBacked(pg));
	KT_EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon + 1);
	/* A second mapping (a fork's) counts the page once. */
	page_add_anon_rmap(pg, &vma, 0x403000);
	KT_EXPECT_EQ(pg->_mapcount, 1);
	KT_EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon + 1);
	page_remove_rmap(pg);
	KT_EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon + 1);
	page_remove_rmap(pg);
	KT_EXPECT_EQ(pg->_mapcount, -1);
	KT_EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon);
	/* The anonymous word stays: it only means something while the page is mapped. */
	KT_EXPECT_EQ(pg->mapping, (address_space *)((unsigned long)vma.anon_vma + 1));
	KT_EXPECT_NULL(page_get_anon_vma(pg));
	KT_EXPECT_NULL(page_lock_anon_vma_read(pg));
	lru_add_drain();
	put_page(pg);

	/* A locked mapping: the page is mlocked until its last mapping goes. */
	vma.vm_flags |= VM_LOCKED;
	pg = alloc_page(GFP_HIGHUSER_MOVABLE);
	KT_ASSERT_TRUE(pg);
	unsigned long mlock = global_page_state(NR_MLOCK);
	page_add_new_anon_rmap(pg, &vma, 0x400000);
	KT_EXPECT_TRUE(pg->flags & (1ul << PG_mlocked));
	KT_EXPECT_TRUE(PageUnevictable(pg));
	KT_EXPECT_EQ(global_page_state(NR_MLOCK), mlock + 1);
	anon_vma *av = page_get_anon_vma(pg);
	KT_EXPECT_EQ(av, vma.anon_vma);
	if (av)
		put_anon_vma(av);
	page_remove_rmap(pg);
	KT_EXPECT_FALSE(pg->flags & (1ul << PG_mlocked));
	KT_EXPECT_EQ(global_page_state(NR_MLOCK), mlock);
	put_page(pg);

	/* A page-cache page: "nr_mapped" counts it once, whatever the number of mappings. */
	pg = alloc_page(GFP_KERNEL);
	KT_ASSERT_TRUE(pg);
	page_add_file_rmap(pg);
	page_add_file_rmap(pg);
	KT_EXPECT_EQ(global_page_state(NR_FILE_MAPPED), mapped + 1);
	page_remove_rmap(pg);
	KT_EXPECT_EQ(global_page_state(NR_FILE_MAPPED), mapped + 1);
	page_remove_rmap(pg);
	KT_EXPECT_EQ(global_page_state(NR_FILE_MAPPED), mapped);
	put_page(pg);
}

KTEST(rmap, a_moved_mapping_is_found_at_its_new_offsets)
{
	test_vma parent(4), child(4);
	KT_ASSERT_EQ(anon_vma_prepare(&parent), 0);
	KT_ASSERT_EQ(anon_vma_fork(&child, &parent), 0);
	anon_vma *a = parent.anon_vma;
	vm_area_struct *seen[3];
	/* The child loses its first two pages, as a split or a shrink leaves it. */
	anon_vma_interval_tree_pre_update_vma(&child);
	child.vm_start += 0x2000;
	child.vm_pgoff += 2;
	anon_vma_interval_tree_post_update_vma(&child);
	KT_ASSERT_EQ(tree_regions(a, 0x400, seen, 3), 1u);
	KT_EXPECT_EQ(seen[0], &parent);
	KT_ASSERT_EQ(tree_regions(a, 0x402, seen, 3), 2u);
	KT_EXPECT_EQ(seen[1], &child);
	KT_EXPECT_EQ(tree_regions(child.anon_vma, 0x401, seen, 3), 0u);
	KT_EXPECT_EQ(tree_regions(child.anon_vma, 0x403, seen, 3), 1u);
}
