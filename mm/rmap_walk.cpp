/*
 * The reverse-mapping walks: from one page to every page-table entry that
 * maps it, to age it (page_referenced), write-protect it for writeback
 * (page_mkclean), take it out of every address space before eviction
 * (try_to_unmap) or learn whether a locked mapping still holds it
 * (try_to_munlock).
 *
 * An anonymous page is found through its anon_vma's tree, a file page
 * through its page cache's tree; both are walked under the family's rwsem
 * or the i_mmap_mutex, held for the whole walk. Nonlinear file mappings
 * cannot be searched by offset: they are swept in clusters from a cursor
 * kept in each mapping, so repeated calls make progress. An address
 * space's mmap_sem is only ever tried inside a walk: the caller may hold
 * another one, or this one.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/pagemap.h>
#include <qarno/page-flags.h>
#include <qarno/rmap.h>
#include <qarno/sched/core.h>
#include <qarno/swap.h>
#include <qarno/writeback.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include "internal.h"

/* The address of pg in vma, or -EFAULT when it falls outside it. */
static unsigned long vma_address(page *pg, vm_area_struct *vma)
{
	unsigned long address = vma->vm_start + ((pg->index - vma->vm_pgoff) << PAGE_SHIFT);
	if (address < vma->vm_start || address >= vma->vm_end)
		return (unsigned long)-EFAULT;
	return address;
}

static bool bad_address(unsigned long address) { return address == (unsigned long)-EFAULT; }

unsigned long page_address_in_vma(page *pg, vm_area_struct *vma)
{
	unsigned long word = (unsigned long)pg->mapping;
	if (!word || (word & 2))
		return (unsigned long)-EFAULT;
	if (word & 1) {
		auto *av = reinterpret_cast<anon_vma *>(word - 1);
		if (!vma->anon_vma || vma->anon_vma->root != av->root)
			return (unsigned long)-EFAULT;
	} else if ((vma->vm_flags & VM_NONLINEAR) || !vma->vm_file || vma->vm_file->f_mapping != pg->mapping) {
		return (unsigned long)-EFAULT;
	}
	return vma_address(pg, vma);
}

pgd_t *mm_find_pmd(mm_struct *mm, unsigned long address)
{
	pgd_t *slot = pgd_offset(mm, address);
	return pgd_none(*slot) ? nullptr : slot;
}

/* The page-table lock is no operation on this one processor: there is nothing to hand back. */
pte_t *__page_check_address(page *pg, mm_struct *mm, unsigned long address, int)
{
	pgd_t *slot = mm_find_pmd(mm, address);
	if (!slot)
		return nullptr;
	pte_t *ptep = pte_offset(slot, address);
	if (!pte_present(*ptep) || pte_pfn(*ptep) != page_to_pfn(pg))
		return nullptr;
	return ptep;
}

int page_mapped_in_vma(page *pg, vm_area_struct *vma)
{
	unsigned long address = vma_address(pg, vma);
	return !bad_address(address) && __page_check_address(pg, vma->vm_mm, address, 1);
}

bool is_vma_temporary_stack(vm_area_struct *vma)
{
	constexpr unsigned long both = VM_GROWSDOWN | VM_SEQ_READ | VM_RAND_READ;
	return (vma->vm_flags & both) == both;
}

int page_referenced_one(page *pg, vm_area_struct *vma, unsigned long address, unsigned *mapcount,
			unsigned long *vm_flags)
{
	pte_t *ptep = __page_check_address(pg, vma->vm_mm, address, 0);
	if (!ptep)
		return 0;
	if (vma->vm_flags & VM_LOCKED) {
		/* Reclaim culls it: no need to look further. */
		*mapcount = 0;
		*vm_flags |= VM_LOCKED;
		return 0;
	}
	int referenced = 0;
	/* A mapping read once from start to end does not make its pages worth keeping. */
	if (ptep_clear_flush_young(vma, address, ptep) && !(vma->vm_flags & VM_SEQ_READ))
		referenced = 1;
	(*mapcount)--;
	if (referenced)
		*vm_flags |= vma->vm_flags;
	return referenced;
}

/* The file part with i_mmap_mutex held: whether visit stopped the walk. */
static bool walk_file_tree(page *pg, address_space *mapping, rmap_visit visit, void *arg)
{
	for (vm_area_struct *vma = vma_interval_tree_iter_first(&mapping->i_mmap, pg->index, pg->index); vma;
	     vma = vma_interval_tree_iter_next(vma, pg->index, pg->index)) {
		unsigned long address = vma_address(pg, vma);
		if (!bad_address(address) && visit(pg, vma, address, arg))
			return true;
	}
	return false;
}

/*
 * Calls visit(pg, vma, address, arg) for every linear mapping that may map
 * pg, under the family's rwsem (anonymous) or the page cache's
 * i_mmap_mutex (file), until visit returns true: 0, or -EAGAIN when an
 * anonymous page's family is gone. Nonlinear mappings are not visited.
 */
int rmap_walk(page *pg, rmap_visit visit, void *arg)
{
	if (page_anon(pg)) {
		anon_vma *av = page_lock_anon_vma_read(pg);
		if (!av)
			return -EAGAIN;
		for (anon_vma_chain *avc = anon_vma_interval_tree_iter_first(&av->rb_root, pg->index, pg->index); avc;
		     avc = anon_vma_interval_tree_iter_next(avc, pg->index, pg->index)) {
			unsigned long address = vma_address(pg, avc->vma);
			if (!bad_address(address) && visit(pg, avc->vma, address, arg))
				break;
		}
		page_unlock_anon_vma_read(av);
		return 0;
	}
	address_space *mapping = pg->mapping;
	mutex_lock(&mapping->i_mmap_mutex);
	walk_file_tree(pg, mapping, visit, arg);
	mutex_unlock(&mapping->i_mmap_mutex);
	return 0;
}

namespace {

struct referenced_walk {
	unsigned mapcount;
	int referenced;
	unsigned long *vm_flags;
};

bool referenced_visit(page *pg, vm_area_struct *vma, unsigned long address, void *arg)
{
	auto *w = static_cast<referenced_walk *>(arg);
	w->referenced += page_referenced_one(pg, vma, address, &w->mapcount, w->vm_flags);
	return !w->mapcount;
}

} // namespace

int page_referenced(page *pg, int is_locked, unsigned long *vm_flags)
{
	*vm_flags = 0;
	if (!page_mapped(pg) || !((unsigned long)pg->mapping & ~3ul))
		return 0;
	bool we_locked = false;
	if (!page_anon(pg) && !is_locked) {
		/* Someone is working on it: count it as used rather than wait. */
		if (!trylock_page(pg))
			return 1;
		we_locked = true;
	}
	referenced_walk w = { (unsigned)pg->_mapcount + 1, 0, vm_flags };
	if ((unsigned long)pg->mapping & ~3ul) {
		BUG_ON(!page_anon(pg) && !PageLocked(pg));
		rmap_walk(pg, referenced_visit, &w);
	}
	if (we_locked)
		unlock_page(pg);
	return w.referenced;
}

static bool mkclean_visit(page *pg, vm_area_struct *vma, unsigned long address, void *arg)
{
	if (!(vma->vm_flags & VM_SHARED))
		return false;
	pte_t *ptep = __page_check_address(pg, vma->vm_mm, address, 1);
	if (!ptep || !(pte_dirty(*ptep) || pte_write(*ptep)))
		return false;
	flush_cache_page(vma, address, pte_pfn(*ptep));
	pte_t entry = ptep_clear_flush(vma, address, ptep);
	set_pte_at(vma->vm_mm, address, ptep, pte_mkclean(pte_wrprotect(entry)));
	++*static_cast<int *>(arg);
	return false;
}

int page_mkclean(page *pg)
{
	BUG_ON(!PageLocked(pg));
	if (!page_mapped(pg))
		return 0;
	address_space *mapping = page_mapping(pg);
	if (!mapping)
		return 0;
	BUG_ON(page_anon(pg));
	int cleaned = 0;
	mutex_lock(&mapping->i_mmap_mutex);
	walk_file_tree(pg, mapping, mkclean_visit, &cleaned);
	mutex_unlock(&mapping->i_mmap_mutex);
	return cleaned;
}

/* A swap entry as a not-present page-table entry: area in bits 8-12, slot offset from bit 13. */
static pte_t swap_entry_pte(unsigned long entry)
{
	return ((entry >> SWP_TYPE_SHIFT) & 0x1f) << 8 | (entry & ((1ul << SWP_TYPE_SHIFT) - 1)) << 13;
}

/* The mapping is locked: the page is marked if its lock can be checked without waiting. */
static int mlock_if_still_locked(page *pg, vm_area_struct *vma)
{
	int ret = UNMAP_AGAIN;
	if (down_read_trylock(&vma->vm_mm->mmap_sem)) {
		if (vma->vm_flags & VM_LOCKED) {
			mlock_vma_page(pg);
			ret = UNMAP_MLOCK;
		}
		up_read(&vma->vm_mm->mmap_sem);
	}
	return ret;
}

int try_to_unmap_one(page *pg, vm_area_struct *vma, unsigned long address, unsigned mode)
{
	mm_struct *mm = vma->vm_mm;
	pte_t *ptep = __page_check_address(pg, mm, address, 0);
	if (!ptep)
		return UNMAP_AGAIN;
	if (!(mode & TTU_IGNORE_MLOCK)) {
		if (vma->vm_flags & VM_LOCKED)
			return mlock_if_still_locked(pg, vma);
		if ((mode & TTU_ACTION_MASK) == TTU_MUNLOCK)
			return UNMAP_AGAIN;
	}
	if (!(mode & TTU_IGNORE_ACCESS) && ptep_clear_flush_young(vma, address, ptep))
		return UNMAP_FAIL;
	flush_cache_page(vma, address, page_to_pfn(pg));
	pte_t old = ptep_clear_flush(vma, address, ptep);
	if (pte_dirty(old))
		set_page_dirty(pg);
	update_hiwater_rss(mm);
	if (page_anon(pg)) {
		unsigned long entry = pg->private_;
		BUG_ON(!PageSwapCache(pg));
		if (swap_duplicate(entry) < 0) {
			set_pte_at(mm, address, ptep, old);
			return UNMAP_FAIL;
		}
		/* Swap-off finds the address spaces that hold swap entries on this list. */
		if (list_empty(&mm->mmlist))
			list_add(&mm->mmlist, &init_mm.mmlist);
		add_mm_counter(mm, MM_ANONPAGES, -1);
		add_mm_counter(mm, MM_SWAPENTS, 1);
		set_pte_at(mm, address, ptep, swap_entry_pte(entry));
	} else {
		add_mm_counter(mm, MM_FILEPAGES, -1);
	}
	page_remove_rmap(pg);
	put_page(pg);
	return UNMAP_AGAIN;
}

namespace {

struct unmap_walk {
	unsigned mode;
	int ret;
};

bool unmap_visit(page *pg, vm_area_struct *vma, unsigned long address, void *arg)
{
	auto *w = static_cast<unmap_walk *>(arg);
	w->ret = try_to_unmap_one(pg, vma, address, w->mode);
	return w->ret != UNMAP_AGAIN || !page_mapped(pg);
}

} // namespace

constexpr unsigned long CLUSTER_SIZE = 32 * PAGE_SIZE;
constexpr unsigned long CLUSTER_MASK = ~(CLUSTER_SIZE - 1);

static unsigned long &cursor_of(vm_area_struct *vma) { return reinterpret_cast<unsigned long &>(vma->vm_private_data); }

/*
 * Ages and unmaps the entries of one cluster of a nonlinear mapping:
 * UNMAP_MLOCK when the mapping is locked and maps check_page there, else
 * UNMAP_AGAIN; *mapcount drops by the entries removed.
 */
static int try_to_unmap_cluster(unsigned long cursor, unsigned *mapcount, vm_area_struct *vma, page *check_page)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long address = (vma->vm_start + cursor) & CLUSTER_MASK;
	unsigned long end = address + CLUSTER_SIZE;
	if (address < vma->vm_start)
		address = vma->vm_start;
	if (end > vma->vm_end)
		end = vma->vm_end;
	pgd_t *slot = mm_find_pmd(mm, address);
	if (!slot)
		return UNMAP_AGAIN;
	bool locked_vma = false;
	if (down_read_trylock(&mm->mmap_sem)) {
		locked_vma = vma->vm_flags & VM_LOCKED;
		if (!locked_vma)
			up_read(&mm->mmap_sem);
	}
	update_hiwater_rss(mm);
	int ret = UNMAP_AGAIN;
	for (; address < end; address += PAGE_SIZE) {
		pte_t *ptep = pte_offset(slot, address);
		if (!pte_present(*ptep))
			continue;
		page *pg = vm_normal_page(vma, address, *ptep);
		BUG_ON(!pg || page_anon(pg));
		if (locked_vma) {
			if (pg == check_page) {
				/* The walk's own page: it needs its lock, which the caller holds. */
				mlock_vma_page(pg);
				ret = UNMAP_MLOCK;
			} else if (trylock_page(pg)) {
				mlock_vma_page(pg);
				unlock_page(pg);
			}
			continue;
		}
		if (ptep_clear_flush_young(vma, address, ptep))
			continue;
		flush_cache_page(vma, address, pte_pfn(*ptep));
		pte_t old = ptep_clear_flush(vma, address, ptep);
		if (pg->index != linear_page_index(vma, address))
			set_pte_at(mm, address, ptep, pgoff_to_pte(pg->index));
		if (pte_dirty(old))
			set_page_dirty(pg);
		page_remove_rmap(pg);
		put_page(pg);
		add_mm_counter(mm, MM_FILEPAGES, -1);
		(*mapcount)--;
	}
	if (locked_vma)
		up_read(&mm->mmap_sem);
	return ret;
}

/* The nonlinear mappings swept cluster by cluster, each from its cursor, up to the largest one's end. */
static int try_to_unmap_nonlinear(page *pg, address_space *mapping)
{
	unsigned long max_nl_cursor = 0, max_nl_size = 0;
	vm_area_struct *vma;
	list_for_each_entry(vma, &mapping->i_mmap_nonlinear, shared.nonlinear) {
		max_nl_cursor = max(max_nl_cursor, cursor_of(vma));
		max_nl_size = max(max_nl_size, vma->vm_end - vma->vm_start);
	}
	if (!max_nl_size)
		return UNMAP_FAIL;
	unsigned mapcount = pg->_mapcount + 1;
	if (!mapcount)
		return UNMAP_AGAIN;
	_cond_resched();
	max_nl_size = (max_nl_size + CLUSTER_SIZE - 1) & CLUSTER_MASK;
	if (!max_nl_cursor)
		max_nl_cursor = CLUSTER_SIZE;
	int ret = UNMAP_AGAIN;
	/* A cursor beyond every mapping (one shrank since) means the sweep is complete. */
	while (max_nl_cursor <= max_nl_size) {
		list_for_each_entry(vma, &mapping->i_mmap_nonlinear, shared.nonlinear) {
			unsigned long &cursor = cursor_of(vma);
			while (cursor < max_nl_cursor && cursor < vma->vm_end - vma->vm_start) {
				if (try_to_unmap_cluster(cursor, &mapcount, vma, pg) == UNMAP_MLOCK)
					ret = UNMAP_MLOCK;
				cursor += CLUSTER_SIZE;
				if ((int)mapcount <= 0)
					return ret;
			}
			cursor = max_nl_cursor;
		}
		_cond_resched();
		max_nl_cursor += CLUSTER_SIZE;
	}
	/* Every cluster was seen: the next walk starts over. */
	list_for_each_entry(vma, &mapping->i_mmap_nonlinear, shared.nonlinear)
		cursor_of(vma) = 0;
	return ret;
}

/* The linear mappings, then unless that decided or the action is munlock, a sweep of the nonlinear ones. */
static int try_to_unmap_walk(page *pg, unsigned mode)
{
	unmap_walk w = { mode, UNMAP_AGAIN };
	if (page_anon(pg)) {
		rmap_walk(pg, unmap_visit, &w);
		return w.ret;
	}
	address_space *mapping = pg->mapping;
	mutex_lock(&mapping->i_mmap_mutex);
	if (!walk_file_tree(pg, mapping, unmap_visit, &w) && !list_empty(&mapping->i_mmap_nonlinear) &&
	    (mode & TTU_ACTION_MASK) != TTU_MUNLOCK)
		w.ret = try_to_unmap_nonlinear(pg, mapping);
	mutex_unlock(&mapping->i_mmap_mutex);
	return w.ret;
}

int try_to_unmap(page *pg, unsigned mode)
{
	BUG_ON(!PageLocked(pg));
	int ret = try_to_unmap_walk(pg, mode);
	if (ret != UNMAP_MLOCK && !page_mapped(pg))
		ret = UNMAP_SUCCESS;
	return ret;
}

int try_to_munlock(page *pg)
{
	BUG_ON(!PageLocked(pg));
	return try_to_unmap_walk(pg, TTU_MUNLOCK);
}
