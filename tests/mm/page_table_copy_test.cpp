/*
 * fork's copy of an address space (dup_mm with copy_page_range) and the
 * teardown of both copies: the regions come over exactly, private
 * writable pages become read-only on both sides, shared ones stay
 * writable, a file region without anonymous pages is left to fault, and
 * once both spaces are gone every page, page table and record they held
 * is back.
 */
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/rmap.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>
#include "sim/sim.h" /* hosted only: the allocator wrappers count records */
#include "tests/kernel/alloc_fault.h"
#include <qarno/mmu_gather.h>
#include "address_space_fixture.h"
#include "tests/arch/mm/process_fixture.h"
#include "tests/ktest/irqs_on.h"
#include "tests/mm/swap_fixture.h"
#include <qarno/uaccess.h>
#include <asm/mmu_context.h>

using namespace ast;

namespace {

constexpr unsigned long ANON = 0x00400000, FILE_PRIV = 0x00800000, FILE_SHARED = 0x00c00000, NOCOPY = 0x01000000,
			STACK = 0x7ff00000;
constexpr unsigned long RW = VM_READ | VM_WRITE | VM_MAYWRITE;

struct vma_shape {
	unsigned long start, end, flags, pgoff;
	file *filp;
};

vma_shape shape(const vm_area_struct *v) { return { v->vm_start, v->vm_end, v->vm_flags, v->vm_pgoff, v->vm_file }; }

} // namespace

KTEST(page_table_copy, fork_copies_regions_and_makes_private_pages_copy_on_write)
{
	int objects = allocfault::live_objects;
	unsigned long pagetables = global_page_state(NR_PAGETABLE), anon_pages = global_page_state(NR_ANON_PAGES),
		      file_mapped = global_page_state(NR_FILE_MAPPED);
	test_file tf;
	page *cached = tf.cache_page(3);
	KT_ASSERT_TRUE(cached);

	mm_struct *parent = mm_alloc();
	KT_ASSERT_NOT_NULL(parent);
	vm_area_struct *anon = add_vma(parent, ANON, ANON + 0x3000, RW | VM_LOCKED | VM_ACCOUNT);
	vm_area_struct *priv = add_vma(parent, FILE_PRIV, FILE_PRIV + 0x4000, RW | VM_DENYWRITE, &tf, 0);
	/* A shared mapping with raw entries is copied; a plain shared file mapping faults in again. */
	vm_area_struct *shared = add_vma(parent, FILE_SHARED, FILE_SHARED + 0x4000, RW | VM_SHARED | VM_MIXEDMAP, &tf, 0);
	vm_area_struct *shared2 = add_vma(parent, FILE_SHARED + 0x4000, FILE_SHARED + 0x5000, RW | VM_SHARED, &tf, 4);
	vm_area_struct *nocopy = add_vma(parent, NOCOPY, NOCOPY + 0x2000, RW | VM_DONTCOPY);
	vm_area_struct *stack = add_vma(parent, STACK, STACK + 0x1000, RW | VM_GROWSDOWN);
	KT_ASSERT_TRUE(anon && priv && shared && shared2 && nocopy && stack);
	page *a0 = map_anon(parent, anon, ANON, 0x11), *a2 = map_anon(parent, anon, ANON + 0x2000, 0x22);
	page *s0 = map_anon(parent, stack, STACK, 0x33);
	page *n0 = map_anon(parent, nocopy, NOCOPY, 0x44);
	KT_ASSERT_TRUE(a0 && a2 && s0 && n0);
	KT_ASSERT_TRUE(map_file(parent, priv, FILE_PRIV + 0x3000, cached));   /* read through a private mapping */
	KT_ASSERT_TRUE(map_file(parent, shared, FILE_SHARED + 0x3000, cached));
	KT_ASSERT_TRUE(map_file(parent, shared2, FILE_SHARED + 0x4000, cached));
	lru_add_drain(); /* the LRU vectors' references go */
	/* The private file mapping as a fault leaves it before any anonymous page: read-only. */
	pgd_t *slot = pgd_offset(parent, FILE_PRIV);
	set_pte(pte_offset(slot, FILE_PRIV + 0x3000), pte_wrprotect(pte_at(parent, FILE_PRIV + 0x3000)));
	const pte_layout &b = pte_bits();
	int writecount = tf.ino.i_writecount;
	unsigned writable = tf.mapping.i_mmap_writable;
	int fcount = tf.filp.f_count;
	parent->hiwater_rss = 0;

	mm_struct *child = fork_of(parent);
	KT_ASSERT_NOT_NULL(child);

	/* The regions, in order, exactly; the do-not-copy one is gone and its pages uncounted. */
	vma_shape want[] = { shape(anon), shape(priv), shape(shared), shape(shared2), shape(stack) };
	want[0].flags &= ~VM_LOCKED;
	vm_area_struct *v = child->mmap, *prev = nullptr;
	for (const vma_shape &w : want) {
		KT_ASSERT_NOT_NULL(v);
		KT_EXPECT_EQ(v->vm_start, w.start);
		KT_EXPECT_EQ(v->vm_end, w.end);
		KT_EXPECT_EQ(v->vm_flags, w.flags);
		KT_EXPECT_EQ(v->vm_pgoff, w.pgoff);
		KT_EXPECT_EQ(v->vm_file, w.filp);
		KT_EXPECT_EQ(v->vm_mm, child);
		KT_EXPECT_EQ(v->vm_prev, prev);
		KT_EXPECT_EQ(find_vma(child, w.start), v);
		prev = v;
		v = v->vm_next;
	}
	KT_EXPECT_NULL(v);
	KT_EXPECT_EQ(child->map_count, 5);
	KT_EXPECT_EQ(child->highest_vm_end, STACK + 0x1000);
	KT_EXPECT_EQ(child->total_vm, parent->total_vm - 2);
	KT_EXPECT_EQ(child->hiwater_vm, child->total_vm);

	/* Private writable pages: one frame, read-only on both sides, counted twice. */
	static const unsigned long cow_pages[] = { ANON, ANON + 0x2000, STACK };
	for (unsigned long addr : cow_pages) {
		pte_t pp = pte_at(parent, addr), cp = pte_at(child, addr);
		KT_EXPECT_TRUE(pte_present(pp) && pte_present(cp));
		KT_EXPECT_EQ(pte_pfn(cp), pte_pfn(pp));
		KT_EXPECT_FALSE(pte_write(pp) || (pp & b.dirty));
		KT_EXPECT_FALSE(pte_write(cp) || (cp & b.dirty));
		KT_EXPECT_FALSE(pte_young(cp) || (cp & b.valid)); /* the child's first touch is a fault */
		KT_EXPECT_TRUE(pte_dirty(cp));                      /* private pages stay dirty */
		page *pg = pfn_to_page(pte_pfn(pp));
		KT_EXPECT_EQ(pg->_mapcount, 1);
		KT_EXPECT_EQ(pg->_count, 2);
	}
	KT_EXPECT_EQ(pte_at(child, ANON + 0x1000), 0u); /* never touched */
	KT_EXPECT_EQ(pte_at(child, NOCOPY), 0u);
	/* The shared page stays writable in the parent; the child's copy is writable, clean and old. */
	pte_t sp = pte_at(parent, FILE_SHARED + 0x3000), sc = pte_at(child, FILE_SHARED + 0x3000);
	KT_EXPECT_TRUE(pte_write(sp) && (sp & b.dirty) && pte_dirty(sp));
	KT_EXPECT_TRUE(pte_write(sc));
	KT_EXPECT_FALSE(pte_dirty(sc) || (sc & b.dirty) || pte_young(sc));
	/* Without an anonymous page or raw entries a mapping is not copied: the child faults it in. */
	KT_EXPECT_EQ(pte_at(child, FILE_PRIV + 0x3000), 0u);
	KT_EXPECT_EQ(pte_at(child, FILE_SHARED + 0x4000), 0u);
	pte_t sp2 = pte_at(parent, FILE_SHARED + 0x4000);
	KT_EXPECT_TRUE(pte_write(sp2) && (sp2 & b.dirty));
	KT_EXPECT_EQ(cached->_mapcount, 3);
	KT_EXPECT_EQ(get_mm_counter(child, MM_ANONPAGES), 3ul);
	KT_EXPECT_EQ(get_mm_counter(child, MM_FILEPAGES), 1ul);
	KT_EXPECT_EQ(child->hiwater_rss, 4ul);
	KT_EXPECT_EQ(child->nr_ptes, 3ul); /* the slots of the anonymous, shared and stack pages */

	/* The file's counts and tree: each copy right after its source. */
	KT_EXPECT_EQ(tf.filp.f_count, fcount + 3);
	KT_EXPECT_EQ(tf.ino.i_writecount, writecount - 1);
	KT_EXPECT_EQ(tf.mapping.i_mmap_writable, writable + 2);
	/* Offset 0 is in the private and the first shared mapping, each followed by its copy. */
	vm_area_struct *in_tree[5];
	unsigned n = 0;
	for (vm_area_struct *t = vma_interval_tree_iter_first(&tf.mapping.i_mmap, 0, 0); t && n < 5;
	     t = vma_interval_tree_iter_next(t, 0, 0))
		in_tree[n++] = t;
	KT_ASSERT_EQ(n, 4u);
	KT_EXPECT_EQ(in_tree[0]->vm_mm, parent);
	KT_EXPECT_EQ(in_tree[1]->vm_mm, child);
	KT_EXPECT_EQ(in_tree[1]->vm_start, in_tree[0]->vm_start);
	KT_EXPECT_EQ(in_tree[2]->vm_mm, parent);
	KT_EXPECT_EQ(in_tree[3]->vm_mm, child);
	KT_EXPECT_EQ(in_tree[3]->vm_start, in_tree[2]->vm_start);

	/* The anonymous chains: the child's region in the parent's family with an anon_vma of its own. */
	vm_area_struct *canon = child->mmap;
	KT_EXPECT_NE(canon->anon_vma, anon->anon_vma);
	KT_EXPECT_EQ(canon->anon_vma->root, anon->anon_vma);
	KT_EXPECT_NULL(child->mmap->vm_next->anon_vma); /* the uncopied private file mapping */

	/* Teardown, the child first: the parent's pages stay, the child's tables go. */
	mmput(child);
	KT_EXPECT_EQ(a0->_mapcount, 0);
	KT_EXPECT_EQ(a0->_count, 1);
	KT_EXPECT_EQ(cached->_mapcount, 2);
	KT_EXPECT_EQ(tf.filp.f_count, fcount);
	KT_EXPECT_EQ(tf.ino.i_writecount, writecount);
	KT_EXPECT_EQ(tf.mapping.i_mmap_writable, writable);
	KT_EXPECT_EQ(anon->anon_vma->refcount, 1);

	/* Then the parent: every page, table and record goes. */
	get_page(a0);
	get_page(n0);
	mmput(parent);
	lru_add_drain(); /* a page leaving its mlocked state is put back through the vectors */
	KT_EXPECT_EQ(a0->_count, 1);
	KT_EXPECT_EQ(a0->_mapcount, -1);
	KT_EXPECT_EQ(n0->_count, 1);
	put_page(a0);
	put_page(n0);
	KT_EXPECT_EQ(cached->_count, 1);
	KT_EXPECT_EQ(cached->_mapcount, -1);
	KT_EXPECT_EQ(tf.filp.f_count, 1);
	KT_EXPECT_NULL(tf.mapping.i_mmap.node);
	KT_EXPECT_EQ(global_page_state(NR_PAGETABLE), pagetables);
	KT_EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon_pages);
	KT_EXPECT_EQ(global_page_state(NR_FILE_MAPPED), file_mapped);
	test_file::drop_cache_page(cached);
	KT_EXPECT_EQ(allocfault::live_objects, objects);
}

KTEST(page_table_copy, a_failing_fork_leaves_nothing_behind)
{
	mm_struct *parent = mm_alloc();
	KT_ASSERT_NOT_NULL(parent);
	vm_area_struct *a = add_vma(parent, ANON, ANON + 0x2000, RW);
	vm_area_struct *c = add_vma(parent, STACK, STACK + 0x1000, RW);
	KT_ASSERT_TRUE(a && c);
	page *p0 = map_anon(parent, a, ANON, 1), *p1 = map_anon(parent, c, STACK, 2);
	KT_ASSERT_TRUE(p0 && p1);
	lru_add_drain();
	int objects = allocfault::live_objects;
	unsigned long pagetables = global_page_state(NR_PAGETABLE);
	/* Each allocation of the copy fails in turn, until one past the last. */
	int n = 1;
	for (; n < 40; n++) {
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		mm_struct *child = fork_of(parent);
		allocfault::fail_at = 0;
		bool reached = allocfault::allocations >= n;
		if (child)
			mmput(child);
		KT_EXPECT_EQ(allocfault::live_objects, objects);
		KT_EXPECT_EQ(global_page_state(NR_PAGETABLE), pagetables);
		KT_EXPECT_EQ(p0->_mapcount, 0);
		KT_EXPECT_EQ(p1->_count, 1);
		KT_EXPECT_EQ(a->anon_vma->refcount, 1);
		if (!reached) {
			KT_EXPECT_NOT_NULL(child);
			break;
		}
	}
	KT_EXPECT_GT(n, 6); /* record, directory, then per mapping: record, links, anon_vma, table */
	KT_EXPECT_EQ(allocfault::live_objects, objects);
	mmput(parent);
}

namespace {

/* Runs the current task on mm, as a context switch would; the destructor gives the boot task's back. */
struct running_on {
	task_struct *me = get_current();
	mm_struct *saved_mm = me->mm, *saved_active = me->active_mm;
	unsigned long old_limit = get_addr_limit();
	explicit running_on(mm_struct *mm)
	{
		ensure_traps();
		set_addr_limit(USER_ADDR_LIMIT);
		to(mm);
	}
	void to(mm_struct *mm)
	{
		activate_mm(me->active_mm, mm);
		me->mm = me->active_mm = mm;
	}
	~running_on()
	{
		me->active_mm->cpu_vm_mask &= ~1ul;
		me->mm = saved_mm;
		me->active_mm = saved_active;
		pgd_current[0] = (unsigned long)swapper_pg_dir;
		write_c0_entryhi(0);
		local_flush_tlb_all();
		set_addr_limit(old_limit);
	}
};

u32 word_at(mm_struct *mm, unsigned long addr)
{
	return *(u32 *)((char *)page_address(pfn_to_page(pte_pfn(pte_at(mm, addr)))) + (addr & ~PAGE_MASK));
}

} // namespace

KTEST(page_table_copy, after_fork_a_write_copies_in_the_writer_and_the_last_sharer_reuses_its_page)
{
	mm_struct *parent = mm_alloc();
	KT_ASSERT_NOT_NULL(parent);
	KT_ASSERT_NOT_NULL(add_vma(parent, ANON, ANON + 0x2000, RW));
	mm_struct *child;
	unsigned long shared_pfn;
	{
		running_on run(parent);
		/* Through the user copies: the real fault path makes the page. */
		KT_ASSERT_EQ(user_write_value(0x1234u, (u32 *)ANON), 0);
		shared_pfn = pte_pfn(pte_at(parent, ANON));
		child = fork_of(parent);
		KT_ASSERT_NOT_NULL(child);
		KT_EXPECT_FALSE(pte_write(pte_at(parent, ANON)));
		/* The parent's write faults (its stale writable TLB entry went with the fork) and copies. */
		KT_EXPECT_EQ(user_write_value(0x5678u, (u32 *)ANON), 0);
		KT_EXPECT_NE(pte_pfn(pte_at(parent, ANON)), shared_pfn);
		KT_EXPECT_TRUE(pte_write(pte_at(parent, ANON)));
		KT_EXPECT_EQ(word_at(parent, ANON), 0x5678u);
		KT_EXPECT_EQ(word_at(child, ANON), 0x1234u);
		KT_EXPECT_EQ(pfn_to_page(shared_pfn)->_mapcount, 0);

		/* The child is the page's last mapper: its write takes the page over in place. */
		run.to(child);
		u32 v = 0;
		KT_EXPECT_EQ(user_read_value(v, (const u32 *)ANON), 0);
		KT_EXPECT_EQ(v, 0x1234u);
		KT_EXPECT_EQ(user_write_value(0x9abcu, (u32 *)ANON), 0);
		KT_EXPECT_EQ(pte_pfn(pte_at(child, ANON)), shared_pfn);
		KT_EXPECT_TRUE(pte_write(pte_at(child, ANON)));
		KT_EXPECT_EQ(word_at(parent, ANON), 0x5678u);
		/* A page the parent never touched faults in fresh in the child. */
		KT_EXPECT_EQ(user_read_value(v, (const u32 *)(ANON + 0x1000)), 0);
		KT_EXPECT_EQ(v, 0u);
	}
	unsigned long anon = global_page_state(NR_ANON_PAGES);
	mmput(child);
	mmput(parent);
	lru_add_drain();
	KT_EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon - 2);
}

constexpr const char *SWAP_PATH = "/ptc_swap";

KTEST(page_table_copy, swap_and_file_entries_are_copied_as_they_are_and_counted)
{
	kt_irqs_on irqs;
	/* The entry's encoding: area 3, slot 5. */
	KT_EXPECT_EQ(pte_to_swp_entry(3u << 8 | 5u << 13), 3ul << 25 | 5);
	/* A slot of an area that is on, held by the entry alone, as a page sent out leaves it. */
	KT_ASSERT_EQ(swapt::make_area(SWAP_PATH, 16), 0);
	KT_ASSERT_EQ(swapt::swapon(SWAP_PATH), 0l);
	unsigned long slot = get_swap_page();
	KT_ASSERT_NE(slot, 0ul);
	KT_EXPECT_EQ(swap_duplicate(slot), 0);
	swapcache_free(slot);
	KT_EXPECT_EQ(swapt::map_byte(slot), 1);
	mm_struct *parent = mm_alloc();
	KT_ASSERT_NOT_NULL(parent);
	vm_area_struct *a = add_vma(parent, ANON, ANON + 0x3000, RW);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(map_anon(parent, a, ANON, 9));
	lru_add_drain();
	/* Not present: that swap entry and a nonlinear file entry (file page 7). */
	pte_t *table = pte_offset(pgd_offset(parent, ANON), ANON);
	const pte_t swap = swp_entry_to_pte(slot), fileent = pgoff_to_pte(7);
	KT_ASSERT_FALSE(pte_present(swap) || pte_file(swap));
	KT_ASSERT_TRUE(pte_file(fileent) && !pte_present(fileent));
	set_pte(table + 1, swap);
	set_pte(table + 2, fileent);
	add_mm_counter(parent, MM_SWAPENTS, 1);

	mm_struct *child = fork_of(parent);
	KT_ASSERT_NOT_NULL(child);
	KT_EXPECT_EQ(pte_at(child, ANON + 0x1000), swap);
	KT_EXPECT_EQ(pte_at(child, ANON + 0x2000), fileent);
	KT_EXPECT_EQ(get_mm_counter(child, MM_SWAPENTS), 1ul);
	KT_EXPECT_EQ(swapt::map_byte(slot), 2);
	KT_EXPECT_EQ(get_mm_counter(child, MM_ANONPAGES), 1ul);
	/* The child holds a swap entry: swapoff's list has it, after the parent. */
	KT_EXPECT_EQ(parent->mmlist.next, &child->mmlist);

	mmput(child);
	KT_EXPECT_TRUE(list_empty(&parent->mmlist));
	/* Teardown clears both kinds, counting the swap entry out. */
	mmu_gather tlb;
	tlb_gather_mmu(&tlb, parent, false);
	unmap_vmas(&tlb, a, ANON, ANON + 0x3000);
	tlb_finish_mmu(&tlb, ANON, ANON + 0x3000);
	KT_EXPECT_EQ(table[1], 0u);
	KT_EXPECT_EQ(table[2], 0u);
	KT_EXPECT_EQ(get_mm_counter(parent, MM_SWAPENTS), 0ul);
	KT_EXPECT_EQ(get_mm_counter(parent, MM_ANONPAGES), 0ul);
	KT_EXPECT_EQ(swapt::map_byte(slot), 0);
	mmput(parent);
	KT_EXPECT_EQ(swapt::swapoff(SWAP_PATH), 0l);
	sys_unlink(SWAP_PATH);
}
