/*
 * The mapping list and tree against a reference model: a seeded workload
 * of inserts, removals and moved starts, after each of which the list,
 * the tree's in-order walk and the model agree, every subtree hole is
 * exact, the tree is still red-black, and lookups match the model.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/rmap.h>
#include <qarno/slab.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include "tests/ktest/console_text.h"
#include "tests/ktest/fuzz.h"
#include "vma_tree_check.h"

namespace {

/* Mapping i lives inside slot i, so the model orders mappings by index. */
constexpr unsigned NSLOTS = 96;
constexpr unsigned long SLOT = 0x100000, PG = 0x1000;

vm_area_struct pool[NSLOTS];
bool linked[NSLOTS];
mm_struct mm;

void reset()
{
	mm = {};
	init_rwsem(&mm.mmap_sem);
	memset(pool, 0, sizeof(pool));
	memset(linked, 0, sizeof(linked));
}

/* The model's first mapping ending above addr. */
vm_area_struct *model_find(unsigned long addr)
{
	for (unsigned i = 0; i < NSLOTS; i++)
		if (linked[i] && pool[i].vm_end > addr)
			return &pool[i];
	return nullptr;
}

/* Lookups probe random addresses and the bounds of the mapping just changed. */
bool check_all(fuzz_rng &rng, const vm_area_struct *touched)
{
	vm_area_struct *prev = nullptr, *v = mm.mmap;
	rb_node *t = rb_first(&mm.mm_rb);
	int count = 0;
	for (unsigned i = 0; i < NSLOTS; i++) {
		if (!linked[i])
			continue;
		if (v != &pool[i] || node_vma(t) != &pool[i] || v->vm_prev != prev) {
			KT_EXPECT_EQ(v, &pool[i]);
			KT_EXPECT_EQ(node_vma(t), &pool[i]);
			KT_EXPECT_EQ(v ? v->vm_prev : nullptr, prev);
			return false;
		}
		prev = v;
		v = v->vm_next;
		t = rb_next(t);
		count++;
	}
	if (!KT_BOOL_(v == nullptr && t == nullptr, true))
		return false;
	if (!KT_OP_(mm.map_count, count, "==", 0, 0, false))
		return false;
	if (!KT_OP_(mm.highest_vm_end, prev ? prev->vm_end : 0, "==", 0, 0, false))
		return false;
	unsigned long g;
	if (mm.mm_rb.node && (mm.mm_rb.node->parent_color & 1) == 0) {
		KT_EXPECT_TRUE(!"the root is red");
		return false;
	}
	if (check_subtree(mm.mm_rb.node, &g) < 0)
		return false;
	for (int k = 0; k < 8; k++) {
		unsigned long addr = k == 0 ? touched->vm_start : k == 1 ? touched->vm_end - 1 : rng.below(NSLOTS * SLOT + SLOT);
		vm_area_struct *want = model_find(addr), *pv = &pool[0];
		if (!KT_OP_(find_vma(&mm, addr), want, "==", 0, 0, false))
			return false;
		if (!KT_OP_(find_vma_prev(&mm, addr, &pv), want, "==", 0, 0, false))
			return false;
		if (!KT_OP_(pv, want ? want->vm_prev : prev, "==", 0, 0, false))
			return false;
	}
	return true;
}

} // namespace

KTEST(mm_mmap, random_workload_keeps_list_tree_and_holes_exact)
{
	reset();
	fuzz_rng rng(0x5eed0201);
	for (int step = 0; step < 4000; step++) {
		unsigned i = rng.below(NSLOTS);
		vm_area_struct *v = &pool[i];
		if (!linked[i]) {
			unsigned long a = rng.below(8), b = a + 1 + rng.below(8);
			*v = {};
			v->vm_start = i * SLOT + a * PG;
			v->vm_end = i * SLOT + b * PG;
			KT_ASSERT_EQ(insert_vm_struct(&mm, v), 0);
			KT_EXPECT_EQ(v->vm_pgoff, v->vm_start >> 12);
			linked[i] = true;
		} else if (rng.one_in(3) && v->vm_start > i * SLOT) {
			/* Growing down changes only this mapping's own hole. */
			v->vm_start -= PG;
			vma_gap_update(v);
		} else {
			__vma_unlink(&mm, v);
			linked[i] = false;
		}
		if (!check_all(rng, v)) {
			printk(KERN_ERR "  after step %d (slot %u)\n", step, i);
			return;
		}
	}
}

KTEST(mm_mmap, lookups_and_overlaps)
{
	kt_expect_warning("find_vma");
	reset();
	/* [0x10000, 0x20000) and [0x40000, 0x50000) */
	pool[0] = {};
	pool[0].vm_start = 0x10000, pool[0].vm_end = 0x20000;
	pool[1].vm_start = 0x40000, pool[1].vm_end = 0x50000;
	KT_ASSERT_EQ(insert_vm_struct(&mm, &pool[1]), 0);
	KT_ASSERT_EQ(insert_vm_struct(&mm, &pool[0]), 0);
	static const struct {
		unsigned long addr;
		int want; /* index, -1 none */
	} finds[] = {
		{ 0, 0 }, { 0x1ffff, 0 }, { 0x20000, 1 }, { 0x3ffff, 1 }, { 0x4ffff, 1 }, { 0x50000, -1 }, { ~0ul, -1 },
	};
	for (const auto &f : finds) {
		vm_area_struct *pv = &pool[5];
		vm_area_struct *want = f.want < 0 ? nullptr : &pool[f.want];
		KT_EXPECT_EQ(find_vma(&mm, f.addr), want);
		KT_EXPECT_EQ(find_vma_prev(&mm, f.addr, &pv), want);
		KT_EXPECT_EQ(pv, f.want < 0 ? &pool[1] : want->vm_prev);
	}
	KT_EXPECT_EQ(pool[0].rb_subtree_gap + pool[1].rb_subtree_gap, 0x10000ul + 0x20000ul);

	/* Any overlap is refused, touching is not. */
	static const struct {
		unsigned long start, end;
		int result;
	} inserts[] = {
		{ 0x1f000, 0x21000, -ENOMEM }, { 0x30000, 0x41000, -ENOMEM }, { 0x0f000, 0x51000, -ENOMEM },
		{ 0x41000, 0x42000, -ENOMEM }, { 0x20000, 0x40000, 0 },
	};
	for (const auto &c : inserts) {
		pool[2] = {};
		pool[2].vm_start = c.start, pool[2].vm_end = c.end;
		KT_EXPECT_EQ(insert_vm_struct(&mm, &pool[2]), c.result);
	}
	KT_EXPECT_EQ(mm.map_count, 3);
	KT_EXPECT_EQ(pool[0].vm_next, &pool[2]);
	KT_EXPECT_EQ(pool[1].vm_prev, &pool[2]);
	unsigned long g;
	KT_EXPECT_EQ(check_subtree(mm.mm_rb.node, &g) > 0, true);
	KT_EXPECT_EQ(g, 0x10000ul);

	/* A removed mapping is not found through the lookup cache. */
	KT_EXPECT_EQ(find_vma(&mm, 0x30000), &pool[2]);
	__vma_unlink(&mm, &pool[2]);
	KT_EXPECT_EQ(find_vma(&mm, 0x30000), &pool[1]);

	/* No address space at all: a one-time warning and nothing found. */
	size_t mark = log_mark();
	KT_EXPECT_NULL(find_vma(nullptr, 0x30000));
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/mm/mmap:1947 "));
}

namespace {

const vm_operations_struct closing_ops = { .close = [](vm_area_struct *) {} };

struct region_spec {
	unsigned long start, end, flags; /* in pages; start 0 ends the list */
	bool closes;
};

/* Links the given mappings, records from the mapping cache as the kernel's are. */
void build(const region_spec *r)
{
	mm = {};
	init_rwsem(&mm.mmap_sem);
	for (; r->start; r++) {
		auto *v = static_cast<vm_area_struct *>(kmem_cache_alloc(vm_area_cachep, GFP_KERNEL));
		*v = {};
		v->vm_mm = &mm;
		v->vm_start = r->start << 12;
		v->vm_end = r->end << 12;
		v->vm_flags = r->flags;
		v->vm_ops = r->closes ? &closing_ops : nullptr;
		insert_vm_struct(&mm, v);
	}
}

/* "start-end@pgoff" per mapping, in pages, hex. */
const char *render()
{
	static char buf[128];
	char *p = buf;
	for (vm_area_struct *v = mm.mmap; v; v = v->vm_next)
		p += snprintf(p, buf + sizeof(buf) - p, "%s%lx-%lx@%lx", p == buf ? "" : " ", v->vm_start >> 12,
			      v->vm_end >> 12, v->vm_pgoff);
	*p = 0;
	return buf;
}

void destroy()
{
	while (vm_area_struct *v = mm.mmap) {
		__vma_unlink(&mm, v);
		kmem_cache_free(vm_area_cachep, v);
	}
}

bool tree_sound()
{
	unsigned long g;
	int n = 0;
	for (vm_area_struct *v = mm.mmap; v; v = v->vm_next)
		n++;
	return n == mm.map_count && check_subtree(mm.mm_rb.node, &g) > 0;
}

vm_area_struct *nth(int i)
{
	vm_area_struct *v = mm.mmap;
	while (v && i--)
		v = v->vm_next;
	return v;
}

constexpr unsigned long RW = VM_READ | VM_WRITE;

} // namespace

KTEST(mm_mmap, merges)
{
	static const struct {
		const char *what;
		region_spec map[4];
		int prev;                   /* index of prev in the map, -1 none */
		unsigned long addr, end, flags;
		int result;                 /* index in the final map, -1 NULL */
		const char *after;
	} cases[] = {
		{ "a hole exactly filled joins all three", { { 0x10, 0x20, RW }, { 0x30, 0x40, RW } }, 0, 0x20, 0x30, RW, 0, "10-40@10" },
		{ "after prev", { { 0x10, 0x20, RW }, { 0x30, 0x40, RW } }, 0, 0x20, 0x25, RW, 0, "10-25@10 30-40@30" },
		{ "before next", { { 0x10, 0x20, RW }, { 0x30, 0x40, RW } }, 0, 0x28, 0x30, RW, 1, "10-20@10 28-40@28" },
		{ "touching neither", { { 0x10, 0x20, RW }, { 0x30, 0x40, RW } }, 0, 0x22, 0x28, RW, -1, "10-20@10 30-40@30" },
		{ "other flags", { { 0x10, 0x20, RW }, { 0x30, 0x40, RW } }, 0, 0x20, 0x30, VM_READ, -1, "10-20@10 30-40@30" },
		{ "special", { { 0x10, 0x20, RW | VM_IO }, { 0x30, 0x40, RW | VM_IO } }, 0, 0x20, 0x30, RW | VM_IO, -1, "10-20@10 30-40@30" },
		{ "next closes", { { 0x10, 0x20, RW }, { 0x30, 0x40, RW, true } }, 0, 0x20, 0x30, RW, 0, "10-30@10 30-40@30" },
		{ "prev closes", { { 0x10, 0x20, RW, true }, { 0x30, 0x40, RW } }, 0, 0x20, 0x30, RW, 1, "10-20@10 20-40@20" },
		{ "no prev, below the first", { { 0x30, 0x40, RW } }, -1, 0x20, 0x30, RW, 0, "20-40@20" },
		/* Changing an existing mapping's flags: it and both neighbours become one. */
		{ "changed middle", { { 0x10, 0x20, RW }, { 0x20, 0x30, VM_READ }, { 0x30, 0x40, RW } }, 0, 0x20, 0x30, RW, 0, "10-40@10" },
		/* Changing the tail of prev: prev gives it to next. */
		{ "changed tail", { { 0x10, 0x30, VM_READ }, { 0x30, 0x40, RW } }, 0, 0x28, 0x30, RW, 1, "10-28@10 28-40@28" },
		/* Changing the head of next: prev takes it. */
		{ "changed head", { { 0x10, 0x20, RW }, { 0x20, 0x40, VM_READ } }, 0, 0x20, 0x28, RW, 0, "10-28@10 28-40@28" },
	};
	for (const auto &c : cases) {
		build(c.map);
		vm_area_struct *want = c.result < 0 ? nullptr : nth(c.result);
		vm_area_struct *got = vma_merge(&mm, c.prev < 0 ? nullptr : nth(c.prev), c.addr << 12, c.end << 12, c.flags,
						nullptr, nullptr, c.addr);
		const char *after = render();
		FUZZ_EXPECT_EQ(got == want, true, "%s\n", c.what);
		FUZZ_EXPECT_EQ(strcmp(after, c.after), 0, "%s: %s\n", c.what, after);
		FUZZ_EXPECT_EQ(tree_sound(), true, "%s\n", c.what);
		destroy();
	}
}

namespace {

/* Gives v an anon_vma of its own (v has no abutting neighbour to share one with). */
anon_vma *give_anon(vm_area_struct *v)
{
	KT_EXPECT_EQ(anon_vma_prepare(v), 0);
	return v->anon_vma;
}

/* Takes every mapping down with its anonymous-memory links. */
void destroy_anon()
{
	for (vm_area_struct *v = mm.mmap; v; v = v->vm_next)
		unlink_anon_vmas(v);
	destroy();
}

} // namespace

KTEST(mm_mmap, merges_keep_one_anon_vma)
{
	static const region_spec two[] = { { 0x10, 0x20, RW }, { 0x30, 0x40, RW }, {} };
	/* Different anon_vmas on both sides: only one side takes the range. */
	build(two);
	give_anon(nth(0));
	give_anon(nth(1));
	KT_EXPECT_EQ(vma_merge(&mm, nth(0), 0x20000, 0x30000, RW, nullptr, nullptr, 0x20), nth(0));
	KT_EXPECT_STREQ(render(), "10-30@10 30-40@30");
	destroy_anon();
	/* A side whose pages sit under more than one anon_vma cannot take a range without one. */
	build(two);
	static vm_area_struct other;
	other = {};
	other.vm_mm = &mm;
	other.vm_start = 0x80000;
	other.vm_end = 0x90000;
	give_anon(&other);
	/* As a fork makes a child's: its parent's anon_vma and one of its own, of one family. */
	KT_EXPECT_EQ(anon_vma_fork(nth(0), &other), 0);
	anon_vma *b = give_anon(nth(1));
	KT_EXPECT_EQ(vma_merge(&mm, nth(0), 0x20000, 0x30000, RW, nullptr, nullptr, 0x20), nth(1));
	KT_EXPECT_STREQ(render(), "10-20@10 20-40@20");
	/* A range under another anon_vma joins neither. */
	KT_EXPECT_NULL(vma_merge(&mm, nullptr, 0x8000, 0x10000, RW, b, nullptr, 0x8));
	destroy_anon();
	unlink_anon_vmas(&other);
	/* The mapping that swallows one with an anon_vma shares it from then on. */
	build(two);
	b = give_anon(nth(1));
	KT_EXPECT_EQ(vma_merge(&mm, nth(0), 0x20000, 0x30000, RW, nullptr, nullptr, 0x20), nth(0));
	KT_EXPECT_STREQ(render(), "10-40@10");
	KT_EXPECT_EQ(nth(0)->anon_vma, b);
	destroy_anon();
	/* A neighbour with a one-entry chain offers its anon_vma to a mapping about to get its first page. */
	build(two);
	b = give_anon(nth(1));
	KT_EXPECT_NULL(find_mergeable_anon_vma(nth(0))); /* not abutting */
	nth(0)->vm_end = 0x30000;
	nth(1)->vm_flags = VM_READ; /* rights may differ */
	KT_EXPECT_EQ(find_mergeable_anon_vma(nth(0)), b);
	nth(1)->vm_pgoff++; /* not continuing the offsets */
	KT_EXPECT_NULL(find_mergeable_anon_vma(nth(0)));
	destroy_anon();
}

KTEST(mm_mmap, splits)
{
	static const region_spec one[] = { { 0x10, 0x40, RW }, {} };
	for (int below = 0; below < 2; below++) {
		build(one);
		vm_area_struct *old = mm.mmap;
		KT_ASSERT_EQ(split_vma(&mm, old, 0x20000, below), 0);
		KT_EXPECT_STREQ(render(), "10-20@10 20-40@20");
		KT_EXPECT_EQ(nth(below ? 1 : 0), old); /* the old record keeps the other part */
		KT_EXPECT_TRUE(tree_sound());
		KT_EXPECT_EQ(mm.highest_vm_end, 0x40000ul);
		destroy();
	}
	/* At the mapping limit a split is refused and nothing changes. */
	build(one);
	int saved = sysctl_max_map_count;
	sysctl_max_map_count = 1;
	KT_EXPECT_EQ(split_vma(&mm, mm.mmap, 0x20000, 0), -ENOMEM);
	sysctl_max_map_count = saved;
	KT_EXPECT_STREQ(render(), "10-40@10");
	destroy();
}

KTEST(mm_mmap, page_totals_by_kind)
{
	file *f = reinterpret_cast<file *>(0x80001000); /* only its presence counts */
	static const struct {
		unsigned long flags;
		bool file;
		unsigned long total, shared, exec, stack;
	} cases[] = {
		{ RW, false, 3, 0, 0, 0 },
		{ VM_READ | VM_GROWSDOWN, false, 3, 0, 0, 3 },
		{ VM_READ | VM_EXEC, true, 3, 3, 3, 0 },
		{ VM_READ | VM_WRITE | VM_EXEC, true, 3, 3, 0, 0 }, /* writable code is not counted as code */
		{ VM_GROWSDOWN, true, 3, 3, 0, 0 },
	};
	for (const auto &c : cases) {
		mm_struct m = {};
		init_rwsem(&m.mmap_sem);
		vm_stat_account(&m, c.flags, c.file ? f : nullptr, 5);
		vm_stat_account(&m, c.flags, c.file ? f : nullptr, -2);
		KT_EXPECT_EQ(m.total_vm, c.total);
		KT_EXPECT_EQ(m.shared_vm, c.shared);
		KT_EXPECT_EQ(m.exec_vm, c.exec);
		KT_EXPECT_EQ(m.stack_vm, c.stack);
	}
}

KTEST(mm_mmap, removing_closes_once_and_returns_the_next)
{
	static int closes;
	static const vm_operations_struct counting = { .close = [](vm_area_struct *) { closes++; } };
	static const region_spec two[] = { { 0x10, 0x20, RW }, { 0x30, 0x40, RW }, {} };
	build(two);
	vm_area_struct *first = mm.mmap, *second = first->vm_next;
	first->vm_ops = &counting;
	__vma_unlink(&mm, first);
	closes = 0;
	KT_EXPECT_EQ(remove_vma(first), second);
	KT_EXPECT_EQ(closes, 1);
	KT_EXPECT_STREQ(render(), "30-40@30");
	destroy();
}

KTEST(mm_mmap, special_mappings_hand_out_their_pages)
{
	page *a = alloc_page(GFP_KERNEL), *b = alloc_page(GFP_KERNEL);
	KT_ASSERT_TRUE(a && b);
	page *pages[] = { a, b, nullptr };
	static const region_spec one[] = { { 0x20, 0x30, RW }, {} };
	build(one);
	mm.def_flags = VM_SEQ_READ;
	KT_ASSERT_EQ(install_special_mapping(&mm, 0x10000, 0x3000, VM_READ, pages), 0);
	KT_EXPECT_EQ(install_special_mapping(&mm, 0x1f000, 0x2000, VM_READ, pages), -ENOMEM); /* overlaps */
	KT_EXPECT_EQ(mm.total_vm, 3ul);
	KT_EXPECT_STREQ(render(), "10-13@10 20-30@20");
	vm_area_struct *v = mm.mmap;
	KT_EXPECT_EQ(v->vm_flags, VM_READ | VM_SEQ_READ | VM_DONTEXPAND);
	static const struct {
		unsigned long pgoff;
		int result;
		page *want;
	} faults[] = { { 0x10, 0, a }, { 0x11, 0, b }, { 0x12, VM_FAULT_SIGBUS, nullptr } };
	for (const auto &f : faults) {
		vm_fault vmf = { 0, f.pgoff, nullptr, nullptr };
		int before = f.want ? f.want->_count : 0;
		KT_EXPECT_EQ(v->vm_ops->fault(v, &vmf), f.result);
		KT_EXPECT_EQ(vmf.page, f.want);
		if (f.want) {
			KT_EXPECT_EQ(f.want->_count, before + 1);
			put_page(f.want);
		}
	}
	/* Never merged: the next mapping just above stays apart. */
	KT_EXPECT_NULL(vma_merge(&mm, v, 0x13000, 0x14000, v->vm_flags, nullptr, nullptr, 0x13));
	destroy();
	__free_pages(a, 0);
	__free_pages(b, 0);
}
