/*
 * The reverse-mapping walks over address spaces built by hand: pages
 * mapped once, twice, across fork, through a file's tree and through a
 * nonlinear mapping are aged and unmapped from every entry; locked
 * mappings stop the walks and keep their pages mlocked; shared dirty
 * entries are cleaned; and a page two locked mappings hold stays mlocked
 * when one of them is unlocked.
 */
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/rmap.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>
#include "mm/internal.h"
#include "address_space_fixture.h"

using namespace ast;

namespace {

constexpr unsigned long RW = VM_READ | VM_WRITE | VM_MAYWRITE;
constexpr unsigned long BASE = 0x00400000;
constexpr unsigned long SWAP_ENTRY = (3ul << SWP_TYPE_SHIFT) | 0x123;

/* The swap cache's mapping takes dirty pages as the swap code's operations do. */
address_space_operations swap_ops = { .set_page_dirty = __set_page_dirty_no_writeback };

void put_in_swap_cache(page *pg)
{
	swap_address_space(SWAP_ENTRY)->a_ops = &swap_ops;
	set_page_bit(pg, PG_swapcache);
	pg->private_ = SWAP_ENTRY;
}

void take_out_of_swap_cache(page *pg)
{
	clear_page_bit(pg, PG_swapcache);
	clear_page_bit(pg, PG_dirty);
	pg->private_ = 0;
	swap_address_space(SWAP_ENTRY)->a_ops = nullptr;
}

bool young(pte_t pte) { return pte_young(pte); }

/* Every entry of [addr, addr + n pages) made old, as after a first aging pass. */
void make_old(mm_struct *mm, unsigned long addr, unsigned n)
{
	for (unsigned i = 0; i < n; i++, addr += PAGE_SIZE) {
		pgd_t *slot = pgd_offset(mm, addr);
		if (!pgd_none(*slot))
			set_pte(pte_offset(slot, addr), pte_mkold(*pte_offset(slot, addr)));
	}
}

int unmap_locked(page *pg, unsigned mode)
{
	lock_page(pg);
	int ret = try_to_unmap(pg, mode);
	unlock_page(pg);
	return ret;
}

} // namespace

/* One table: how many mappings a walk finds, and what unmapping leaves in each. */
KTEST(rmap_walk, pages_are_aged_and_unmapped_from_every_mapping)
{
	kt_expect_taint(TAINT_BAD_PAGE);
	unsigned long anon0 = global_page_state(NR_ANON_PAGES), mapped0 = global_page_state(NR_FILE_MAPPED);
	enum shape { ANON_ONCE, ANON_FORKED, FILE_TWICE, FILE_SEQ_HINT };
	static const struct {
		shape s;
		int referenced;           /* the first aging pass */
		unsigned long seen_flags; /* flags of the referencing mappings that the pass reports */
		int mappings;
	} cases[] = {
		{ ANON_ONCE, 1, RW, 1 },
		{ ANON_FORKED, 2, RW, 2 },
		{ FILE_TWICE, 2, RW | VM_SHARED, 2 },
		/* A mapping read front to back: its young bit goes, but it does not count. */
		{ FILE_SEQ_HINT, 1, RW | VM_SHARED, 2 },
	};
	for (const auto &c : cases) {
		test_file tf;
		mm_struct *mm = mm_alloc(), *child = nullptr;
		KT_ASSERT_NOT_NULL(mm);
		mm_struct *spaces[2] = { mm, mm };
		unsigned long addrs[2] = { BASE + 0x1000, BASE + 0x10000 }; /* file page 1 in each */
		page *pg;
		bool anon = c.s == ANON_ONCE || c.s == ANON_FORKED;
		if (anon) {
			vm_area_struct *v = add_vma(mm, BASE, BASE + 0x4000, RW);
			KT_ASSERT_NOT_NULL(v);
			pg = map_anon(mm, v, BASE + 0x1000, 0x5a);
			KT_ASSERT_NOT_NULL(pg);
			addrs[1] = addrs[0];
			if (c.s == ANON_FORKED) {
				child = fork_of(mm);
				KT_ASSERT_NOT_NULL(child);
				spaces[1] = child;
				/* fork made the entries old and read-only; the child touches it again. */
				pgd_t *slot = pgd_offset(child, addrs[1]);
				set_pte(pte_offset(slot, addrs[1]), pte_mkyoung(*pte_offset(slot, addrs[1])));
				slot = pgd_offset(mm, addrs[0]);
				set_pte(pte_offset(slot, addrs[0]), pte_mkyoung(*pte_offset(slot, addrs[0])));
			}
			put_in_swap_cache(pg);
		} else {
			pg = tf.cache_page(1);
			KT_ASSERT_NOT_NULL(pg);
			unsigned long second = RW | VM_SHARED | (c.s == FILE_SEQ_HINT ? VM_SEQ_READ : 0);
			vm_area_struct *v1 = add_vma(mm, BASE, BASE + 0x4000, RW | VM_SHARED, &tf, 0);
			vm_area_struct *v2 = add_vma(mm, BASE + 0xf000, BASE + 0x13000, second, &tf, 0);
			KT_ASSERT_TRUE(v1 && v2);
			KT_ASSERT_TRUE(map_file(mm, v1, addrs[0], pg) && map_file(mm, v2, addrs[1], pg));
		}
		lru_add_drain();
		/* The reference reclaim's isolation holds. */
		get_page(pg);
		int count = pg->_count;

		unsigned long flags = 0;
		KT_EXPECT_EQ(page_referenced(pg, 0, &flags), c.referenced);
		KT_EXPECT_EQ(flags & ~(VM_MAYREAD | VM_MAYEXEC | VM_MAYSHARE | VM_ACCOUNT), c.seen_flags);
		for (int i = 0; i < 2; i++)
			KT_EXPECT_FALSE(young(pte_at(spaces[i], addrs[i])));
		/* The young bits went with the first pass. */
		KT_EXPECT_EQ(page_referenced(pg, 0, &flags), 0);
		KT_EXPECT_EQ(flags, 0ul);

		KT_EXPECT_EQ(unmap_locked(pg, TTU_UNMAP), UNMAP_SUCCESS);
		KT_EXPECT_EQ(pg->_mapcount, -1);
		KT_EXPECT_EQ(pg->_count, count - c.mappings);
		for (int i = 0; i < c.mappings; i++) {
			pte_t e = pte_at(spaces[i], addrs[i]);
			if (anon) {
				/* The swap entry stands in the page's place. */
				KT_EXPECT_FALSE(pte_present(e));
				KT_EXPECT_FALSE(pte_file(e));
				KT_EXPECT_EQ(pte_to_swp_entry(e), SWAP_ENTRY);
				KT_EXPECT_EQ(get_mm_counter(spaces[i], MM_SWAPENTS), 1ul);
				KT_EXPECT_EQ(get_mm_counter(spaces[i], MM_ANONPAGES), 0ul);
				KT_EXPECT_FALSE(list_empty(&spaces[i]->mmlist));
			} else {
				KT_EXPECT_EQ(e, 0u);
			}
		}
		if (!anon) {
			KT_EXPECT_EQ(get_mm_counter(mm, MM_FILEPAGES), 0ul);
			/* The entries were written: the page is dirty now. */
			KT_EXPECT_TRUE(PageDirty(pg));
		}
		KT_EXPECT_EQ(mm->hiwater_rss, 1ul * (anon ? 1 : c.mappings));
		/* Nothing left to find. */
		KT_EXPECT_EQ(page_referenced(pg, 0, &flags), 0);
		KT_EXPECT_EQ(unmap_locked(pg, TTU_UNMAP), UNMAP_SUCCESS);

		if (anon)
			take_out_of_swap_cache(pg);
		if (child)
			mmput(child);
		mmput(mm);
		put_page(pg);
		if (!anon)
			test_file::drop_cache_page(pg);
	}
	KT_EXPECT_EQ(global_page_state(NR_ANON_PAGES), anon0);
	KT_EXPECT_EQ(global_page_state(NR_FILE_MAPPED), mapped0);
}

KTEST(rmap_walk, a_recent_access_or_a_locked_mapping_keeps_the_entry)
{
	test_file tf;
	page *pg = tf.cache_page(0);
	KT_ASSERT_NOT_NULL(pg);
	mm_struct *mm = mm_alloc();
	KT_ASSERT_NOT_NULL(mm);
	vm_area_struct *v = add_vma(mm, BASE, BASE + 0x1000, RW | VM_SHARED, &tf, 0);
	KT_ASSERT_TRUE(v && map_file(mm, v, BASE, pg));
	lru_cache_add_file(pg);
	lru_add_drain();

	/* Young: refused and made old; the next call takes it. */
	KT_EXPECT_EQ(unmap_locked(pg, TTU_UNMAP), UNMAP_FAIL);
	KT_EXPECT_NE(pte_at(mm, BASE), 0u);
	KT_EXPECT_FALSE(young(pte_at(mm, BASE)));
	KT_EXPECT_EQ(unmap_locked(pg, TTU_UNMAP), UNMAP_SUCCESS);
	/* Young, but the caller says to ignore access. */
	KT_ASSERT_TRUE(map_file(mm, v, BASE, pg));
	KT_EXPECT_EQ(unmap_locked(pg, TTU_IGNORE_ACCESS), UNMAP_SUCCESS);

	/* Locked: the aging pass stops there, and unmapping marks the page mlocked. */
	KT_ASSERT_TRUE(map_file(mm, v, BASE, pg));
	v->vm_flags |= VM_LOCKED;
	unsigned long flags = 0, mlocked = global_page_state(NR_MLOCK);
	KT_EXPECT_EQ(page_referenced(pg, 0, &flags), 0);
	KT_EXPECT_EQ(flags, VM_LOCKED);
	KT_EXPECT_TRUE(young(pte_at(mm, BASE)));
	/* Its address space's lock is held by someone: nothing can be decided. */
	down_write(&mm->mmap_sem);
	KT_EXPECT_EQ(unmap_locked(pg, TTU_UNMAP), UNMAP_AGAIN);
	KT_EXPECT_FALSE(test_page_bit(pg, PG_mlocked));
	up_write(&mm->mmap_sem);
	KT_EXPECT_EQ(unmap_locked(pg, TTU_UNMAP), UNMAP_MLOCK);
	KT_EXPECT_NE(pte_at(mm, BASE), 0u);
	KT_EXPECT_TRUE(test_page_bit(pg, PG_mlocked));
	KT_EXPECT_TRUE(PageUnevictable(pg));
	KT_EXPECT_EQ(global_page_state(NR_MLOCK), mlocked + 1);
	/* Unless the caller ignores the lock. */
	KT_EXPECT_EQ(unmap_locked(pg, TTU_IGNORE_MLOCK | TTU_IGNORE_ACCESS), UNMAP_SUCCESS);
	KT_EXPECT_FALSE(test_page_bit(pg, PG_mlocked));
	KT_EXPECT_EQ(global_page_state(NR_MLOCK), mlocked);

	/* A page whose lock another holds counts as referenced, without a walk. */
	KT_ASSERT_TRUE(map_file(mm, v, BASE, pg));
	v->vm_flags &= ~VM_LOCKED;
	lock_page(pg);
	KT_EXPECT_EQ(page_referenced(pg, 0, &flags), 1);
	KT_EXPECT_TRUE(young(pte_at(mm, BASE)));
	KT_EXPECT_EQ(page_referenced(pg, 1, &flags), 1);
	KT_EXPECT_FALSE(young(pte_at(mm, BASE)));
	unlock_page(pg);

	mmput(mm);
	lru_add_drain();
	test_file::drop_cache_page(pg);
}

KTEST(rmap_walk, nonlinear_mappings_are_swept_by_clusters)
{
	test_file tf;
	mm_struct *mm = mm_alloc();
	KT_ASSERT_NOT_NULL(mm);
	/* 48 pages: two clusters; file pages 100.. mapped in reverse. */
	vm_area_struct *v = add_vma(mm, BASE, BASE + 48 * PAGE_SIZE, RW | VM_SHARED, &tf, 0);
	KT_ASSERT_NOT_NULL(v);
	page *pages[48];
	for (unsigned i = 0; i < 48; i++) {
		pages[i] = tf.cache_page(147 - i);
		KT_ASSERT_NOT_NULL(pages[i]);
	}
	vma_interval_tree_remove(v, &tf.mapping.i_mmap);
	v->vm_flags |= VM_NONLINEAR;
	list_add_tail(&v->shared.nonlinear, &tf.mapping.i_mmap_nonlinear);
	for (unsigned i = 0; i < 48; i++)
		KT_ASSERT_TRUE(map_file(mm, v, BASE + i * PAGE_SIZE, pages[i]));
	lru_add_drain();
	/* The first cluster was used again lately; the second not. */
	make_old(mm, BASE + 32 * PAGE_SIZE, 16);

	/*
	 * A walk for page 147 (address 0) finds it in no linear mapping and
	 * sweeps from the cursor: the young first cluster is aged, the old
	 * second one unmapped, and that many removals end the walk there.
	 */
	KT_EXPECT_EQ(unmap_locked(pages[0], TTU_UNMAP), UNMAP_AGAIN);
	unsigned aged = 0;
	for (unsigned i = 0; i < 48; i++) {
		pte_t e = pte_at(mm, BASE + i * PAGE_SIZE);
		if (i < 32) {
			aged += pte_present(e) && !young(e);
		} else {
			/* A file entry naming the page that was there. */
			KT_EXPECT_TRUE(pte_file(e));
			KT_EXPECT_EQ(pte_to_pgoff(e), 147 - i);
			KT_EXPECT_EQ(pages[i]->_mapcount, -1);
		}
	}
	KT_EXPECT_EQ(aged, 32u);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_FILEPAGES), 32ul);
	KT_EXPECT_EQ((unsigned long)v->vm_private_data, 2 * 32 * PAGE_SIZE);
	/* The next resumes past the end: the sweep is complete and starts over. */
	KT_EXPECT_EQ(unmap_locked(pages[0], TTU_UNMAP), UNMAP_AGAIN);
	KT_EXPECT_EQ((unsigned long)v->vm_private_data, 0ul);
	KT_EXPECT_EQ(unmap_locked(pages[0], TTU_UNMAP), UNMAP_SUCCESS);
	KT_EXPECT_EQ(get_mm_counter(mm, MM_FILEPAGES), 0ul);
	KT_EXPECT_EQ((unsigned long)v->vm_private_data, 32 * PAGE_SIZE);

	/* Locked, the sweep marks what it meets and removes nothing; munlock's walk does not sweep. */
	KT_ASSERT_TRUE(map_file(mm, v, BASE + 5 * PAGE_SIZE, pages[5]));
	v->vm_flags |= VM_LOCKED;
	v->vm_private_data = nullptr; /* a sweep from the start */
	lock_page(pages[5]);
	KT_EXPECT_EQ(try_to_munlock(pages[5]), UNMAP_AGAIN);
	KT_EXPECT_FALSE(test_page_bit(pages[5], PG_mlocked));
	KT_EXPECT_EQ(try_to_unmap(pages[5], TTU_UNMAP), UNMAP_MLOCK);
	KT_EXPECT_TRUE(test_page_bit(pages[5], PG_mlocked));
	KT_EXPECT_TRUE(pte_present(pte_at(mm, BASE + 5 * PAGE_SIZE)));
	unlock_page(pages[5]);
	v->vm_flags &= ~VM_LOCKED;

	/*
	 * A cursor left past the end of every mapping (its mapping shrank):
	 * the sweep counts as complete, so nothing is unmapped and every
	 * cursor starts over; the next walk sweeps from the start.
	 */
	vm_area_struct shrunk = {};
	shrunk.vm_mm = mm;
	shrunk.vm_start = BASE + 0x100000;
	shrunk.vm_end = shrunk.vm_start + PAGE_SIZE;
	shrunk.vm_flags = RW | VM_SHARED | VM_NONLINEAR;
	shrunk.vm_private_data = (void *)(16 * 32 * PAGE_SIZE);
	list_add_tail(&shrunk.shared.nonlinear, &tf.mapping.i_mmap_nonlinear);
	v->vm_private_data = nullptr;
	make_old(mm, BASE + 5 * PAGE_SIZE, 1);
	KT_EXPECT_EQ(unmap_locked(pages[5], TTU_UNMAP), UNMAP_AGAIN);
	KT_EXPECT_TRUE(pte_present(pte_at(mm, BASE + 5 * PAGE_SIZE)));
	KT_EXPECT_EQ((unsigned long)v->vm_private_data, 0ul);
	KT_EXPECT_EQ((unsigned long)shrunk.vm_private_data, 0ul);
	KT_EXPECT_EQ(unmap_locked(pages[5], TTU_UNMAP), UNMAP_SUCCESS);
	list_del(&shrunk.shared.nonlinear);

	/* Only nonlinear mappings, all empty: nothing can be done. */
	vm_area_struct empty = {};
	empty.vm_mm = mm;
	test_file other;
	page *lone = other.cache_page(0);
	KT_ASSERT_NOT_NULL(lone);
	list_add_tail(&empty.shared.nonlinear, &other.mapping.i_mmap_nonlinear);
	lone->_mapcount = 0;
	lock_page(lone);
	KT_EXPECT_EQ(try_to_unmap(lone, TTU_UNMAP), UNMAP_FAIL);
	unlock_page(lone);
	lone->_mapcount = -1;
	list_del(&empty.shared.nonlinear);

	mmput(mm);
	lru_add_drain();
	test_file::drop_cache_page(lone);
	for (page *pg : pages)
		test_file::drop_cache_page(pg);
}

KTEST(rmap_walk, mkclean_write_protects_only_shared_mappings)
{
	test_file tf;
	page *pg = tf.cache_page(2);
	KT_ASSERT_NOT_NULL(pg);
	mm_struct *mm = mm_alloc();
	KT_ASSERT_NOT_NULL(mm);
	vm_area_struct *s1 = add_vma(mm, BASE, BASE + 0x4000, RW | VM_SHARED, &tf, 0);
	vm_area_struct *s2 = add_vma(mm, BASE + 0x10000, BASE + 0x14000, RW | VM_SHARED, &tf, 0);
	vm_area_struct *priv = add_vma(mm, BASE + 0x20000, BASE + 0x24000, RW, &tf, 0);
	KT_ASSERT_TRUE(s1 && s2 && priv);
	KT_ASSERT_TRUE(map_file(mm, s1, BASE + 0x2000, pg) && map_file(mm, s2, BASE + 0x12000, pg) &&
		       map_file(mm, priv, BASE + 0x22000, pg));
	lock_page(pg);
	KT_EXPECT_EQ(page_mkclean(pg), 2);
	static const unsigned long shared_at[] = { BASE + 0x2000, BASE + 0x12000 };
	for (unsigned long addr : shared_at) {
		pte_t e = pte_at(mm, addr);
		KT_EXPECT_TRUE(pte_present(e));
		KT_EXPECT_FALSE(pte_write(e));
		KT_EXPECT_FALSE(pte_dirty(e));
	}
	KT_EXPECT_TRUE(pte_write(pte_at(mm, BASE + 0x22000)));
	/* Clean already: nothing more. */
	KT_EXPECT_EQ(page_mkclean(pg), 0);
	unlock_page(pg);
	/* Where a page can be in each mapping. */
	KT_EXPECT_EQ(page_address_in_vma(pg, s2), BASE + 0x12000);
	vm_area_struct *anon = add_vma(mm, BASE + 0x30000, BASE + 0x31000, RW);
	KT_EXPECT_EQ(page_address_in_vma(pg, anon), (unsigned long)-EFAULT);
	mmput(mm);
	test_file::drop_cache_page(pg);
}

KTEST(rmap_walk, anon_page_address_needs_the_same_family)
{
	mm_struct *mm = mm_alloc();
	KT_ASSERT_NOT_NULL(mm);
	vm_area_struct *a = add_vma(mm, BASE, BASE + 0x2000, RW), *b = add_vma(mm, BASE + 0x10000, BASE + 0x12000, RW);
	KT_ASSERT_TRUE(a && b);
	page *pg = map_anon(mm, a, BASE + 0x1000, 0);
	KT_ASSERT_NOT_NULL(pg && !anon_vma_prepare(b));
	KT_EXPECT_EQ(page_address_in_vma(pg, a), BASE + 0x1000);
	KT_EXPECT_EQ(page_address_in_vma(pg, b), (unsigned long)-EFAULT);
	mmput(mm);
}

KTEST(rmap_walk, a_page_of_two_locked_mappings_stays_mlocked_when_one_unlocks)
{
	test_file tf;
	page *pg = tf.cache_page(0);
	KT_ASSERT_NOT_NULL(pg);
	mm_struct *a = mm_alloc(), *b = mm_alloc();
	KT_ASSERT_TRUE(a && b);
	vm_area_struct *va = add_vma(a, BASE, BASE + 0x1000, RW | VM_SHARED | VM_LOCKED, &tf, 0);
	vm_area_struct *vb = add_vma(b, BASE, BASE + 0x1000, RW | VM_SHARED | VM_LOCKED, &tf, 0);
	KT_ASSERT_TRUE(va && vb && map_file(a, va, BASE, pg) && map_file(b, vb, BASE, pg));
	lru_cache_add_file(pg);
	lru_add_drain();
	unsigned long mlocked = global_page_state(NR_MLOCK), munlocked = vm_event_states[UNEVICTABLE_PGMUNLOCKED];
	lock_page(pg);
	mlock_vma_page(pg);
	unlock_page(pg);
	KT_ASSERT_TRUE(PageUnevictable(pg));

	/* munlock holds the unlocking address space's lock, not the other's. */
	down_write(&a->mmap_sem);
	munlock_vma_pages_range(va, BASE, BASE + 0x1000);
	up_write(&a->mmap_sem);
	KT_EXPECT_TRUE(test_page_bit(pg, PG_mlocked));
	KT_EXPECT_TRUE(PageUnevictable(pg));
	KT_EXPECT_EQ(global_page_state(NR_MLOCK), mlocked + 1);
	KT_EXPECT_EQ(vm_event_states[UNEVICTABLE_PGMUNLOCKED], munlocked);

	/* The last locked mapping lets it go to the evictable lists. */
	down_write(&b->mmap_sem);
	munlock_vma_pages_range(vb, BASE, BASE + 0x1000);
	up_write(&b->mmap_sem);
	KT_EXPECT_FALSE(test_page_bit(pg, PG_mlocked));
	KT_EXPECT_FALSE(PageUnevictable(pg));
	KT_EXPECT_EQ(global_page_state(NR_MLOCK), mlocked);
	KT_EXPECT_EQ(vm_event_states[UNEVICTABLE_PGMUNLOCKED], munlocked + 1);
	lru_add_drain();
	KT_EXPECT_TRUE(PageLRU(pg));

	mmput(a);
	mmput(b);
	test_file::drop_cache_page(pg);
}
