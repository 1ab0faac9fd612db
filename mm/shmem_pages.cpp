/*
 * tmpfs pages: one tree per file holds its resident pages and, in their
 * place, the swap entries of pages that reclaim wrote out. Blocks are
 * counted when a page is allocated and given back when it goes, or when
 * shmem_recalc_inode finds that reclaim dropped it.
 */
#include <asm/cacheflush.h>
#include <asm/page-gen.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/page-flags.h>
#include <qarno/pagevec.h>
#include <qarno/printk.h>
#include <qarno/radix-tree.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/security.h>
#include <qarno/shmem_fs.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>
#include <qarno/writeback.h>

constinit LIST_HEAD(shmem_swaplist);
constinit DEFINE_MUTEX(shmem_swaplist_mutex);

namespace {

constexpr unsigned PAGEVEC_BATCH = PAGEVEC_SIZE;

/* A file without reservation charges committed memory page by page. */
int shmem_acct_block(unsigned long flags)
{
	if (!(flags & VM_NORESERVE))
		return 0;
	return cap_vm_enough_memory(get_current()->mm, 1) ? -ENOSPC : 0;
}

void shmem_unacct_blocks(unsigned long flags, long pages)
{
	if (flags & VM_NORESERVE)
		vm_unacct_memory(pages);
}

/* Whether the tree still holds this swap entry at index. */
bool shmem_confirm_swap(address_space *mapping, pgoff_t index, unsigned long swap)
{
	rcu_read_lock();
	void *item = radix_tree_lookup(&mapping->page_tree, index);
	rcu_read_unlock();
	return item == swp_to_radix_entry(swap);
}

/* Replaces the expected entry (null: an empty slot) by the locked page: 0, -EEXIST, -ENOENT or -ENOMEM. */
int shmem_add_to_page_cache(page *pg, address_space *mapping, pgoff_t index, void *expected)
{
	page_cache_get(pg);
	pg->mapping = mapping;
	pg->index = index;
	int error;
	{
		guard<irqsave> g;
		if (!expected) {
			error = radix_tree_insert(&mapping->page_tree, index, pg);
		} else {
			void **slot = radix_tree_lookup_slot(&mapping->page_tree, index);
			error = -ENOENT;
			if (slot && radix_tree_deref_slot(slot) == expected) {
				radix_tree_replace_slot(slot, pg);
				error = 0;
			}
		}
		if (!error) {
			mapping->nrpages++;
			__inc_zone_page_state(pg, NR_FILE_PAGES);
			__inc_zone_page_state(pg, NR_SHMEM);
		}
	}
	if (error) {
		pg->mapping = nullptr;
		page_cache_release(pg);
	}
	return error;
}

/* Drops a swap entry from the tree if it is still there: 0, or -ENOENT when someone else took it. */
int shmem_free_swap(address_space *mapping, pgoff_t index, void *radswap)
{
	int error = -ENOENT;
	{
		guard<irqsave> g;
		void **slot = radix_tree_lookup_slot(&mapping->page_tree, index);
		if (slot && radix_tree_deref_slot(slot) == radswap) {
			radix_tree_delete(&mapping->page_tree, index);
			error = 0;
		}
	}
	if (!error)
		free_swap_and_cache(radix_to_swp_entry(radswap));
	return error;
}

void release_batch(page **pages, unsigned n)
{
	for (unsigned k = 0; k < n; k++)
		if (!radix_tree_exceptional_entry(pages[k]))
			page_cache_release(pages[k]);
}

/* Gives back a page that this lookup allocated past the size (a truncation raced with it). */
void shmem_unalloc_page(inode *i, page *pg)
{
	shmem_inode_info *info = SHMEM_I(i);
	shmem_sb_info *sbinfo = SHMEM_SB(i->i_sb);
	clear_page_bit(pg, PG_dirty);
	delete_from_page_cache(pg);
	info->alloced--;
	i->i_blocks -= PAGE_SIZE / 512;
	if (sbinfo->max_blocks)
		sbinfo->used_blocks--;
	shmem_unacct_blocks(info->flags, 1);
}

/* Zeroes [from, to) of the resident page at index and dirties it. */
void zero_partial(inode *i, pgoff_t index, unsigned from, unsigned to)
{
	page *pg = nullptr;
	shmem_getpage(i, index, &pg, SGP_READ, nullptr);
	if (!pg)
		return;
	memset(static_cast<char *>(page_address(pg)) + from, 0, to - from);
	flush_dcache_page(pg);
	set_page_dirty(pg);
	unlock_page(pg);
	page_cache_release(pg);
}

/*
 * One walk over [start, end); busy pages are skipped
 * unless wait, which locks them. The swap entries freed are counted.
 */
bool undo_sweep(address_space *mapping, pgoff_t start, pgoff_t end, bool unfalloc, bool wait, long *nr_swaps_freed)
{
	page *pages[PAGEVEC_BATCH];
	pgoff_t indices[PAGEVEC_BATCH];
	pgoff_t index = start;
	bool found = false;
	for (;;) {
		_cond_resched();
		unsigned want = end - index < PAGEVEC_BATCH ? (unsigned)(end - index) : PAGEVEC_BATCH;
		unsigned n = index >= end ? 0 : shmem_find_get_pages_and_swap(mapping, index, want, pages, indices);
		if (!n || indices[0] >= end) {
			release_batch(pages, n);
			return found;
		}
		found = true;
		for (unsigned k = 0; k < n; k++) {
			if (indices[k] >= end)
				break;
			page *pg = pages[k];
			if (radix_tree_exceptional_entry(pg)) {
				if (unfalloc)
					continue;
				if (!shmem_free_swap(mapping, indices[k], pg))
					++*nr_swaps_freed;
				continue;
			}
			if (wait)
				lock_page(pg);
			else if (!trylock_page(pg))
				continue;
			if ((!unfalloc || !PageUptodate(pg)) && pg->mapping == mapping) {
				WARN_ON(PageWriteback(pg));
				truncate_inode_page(mapping, pg);
			}
			unlock_page(pg);
		}
		release_batch(pages, n);
		index = indices[n - 1] + 1;
	}
}

} // namespace

unsigned shmem_find_get_pages_and_swap(address_space *mapping, pgoff_t start, unsigned nr, page **pages,
				       pgoff_t *indices)
{
	radix_tree_iter iter;
	void **slot;
	unsigned ret;
	rcu_read_lock();
restart:
	ret = 0;
	radix_tree_for_each_slot(slot, &mapping->page_tree, &iter, start) {
		page *pg = static_cast<page *>(radix_tree_deref_slot(slot));
		if (!pg)
			continue;
		if (radix_tree_deref_retry(pg))
			goto restart;
		if (!radix_tree_exceptional_entry(pg)) {
			if (!pg->_count)
				goto restart; /* being freed: the slot changes soon */
			page_cache_get(pg);
			if (pg != *slot) {
				page_cache_release(pg);
				goto restart;
			}
		}
		indices[ret] = iter.index;
		pages[ret] = pg;
		if (++ret == nr)
			break;
	}
	rcu_read_unlock();
	return ret;
}

void shmem_recalc_inode(inode *i)
{
	shmem_inode_info *info = SHMEM_I(i);
	long freed = (long)info->alloced - (long)info->swapped - (long)i->i_mapping->nrpages;
	if (freed <= 0)
		return;
	shmem_sb_info *sbinfo = SHMEM_SB(i->i_sb);
	if (sbinfo->max_blocks)
		sbinfo->used_blocks -= freed;
	info->alloced -= freed;
	i->i_blocks -= (u64)freed * (PAGE_SIZE / 512);
	shmem_unacct_blocks(info->flags, freed);
}

/* Placement bits that bind a request to its cpuset or node; a replacement page need not obey them. */
constexpr gfp_t GFP_CONSTRAINT_MASK = __GFP_HARDWALL | __GFP_THISNODE;

int shmem_replace_page(page **pagep, gfp_t gfp)
{
	page *oldpage = *pagep;
	unsigned long entry = oldpage->private_;
	address_space *swap_mapping = swap_address_space(entry);
	page *newpage = __page_cache_alloc(gfp & ~GFP_CONSTRAINT_MASK);
	if (!newpage)
		return -ENOMEM;
	page_cache_get(newpage);
	copy_page(page_address(newpage), page_address(oldpage));
	flush_dcache_page(newpage);
	__set_page_bit(newpage, PG_locked);
	set_page_bit(newpage, PG_uptodate);
	__set_page_bit(newpage, PG_swapbacked);
	newpage->private_ = entry;
	set_page_bit(newpage, PG_swapcache);

	int error = -ENOENT;
	{
		guard<irqsave> g;
		void **slot = radix_tree_lookup_slot(&swap_mapping->page_tree, entry);
		if (slot && radix_tree_deref_slot(slot) == oldpage) {
			radix_tree_replace_slot(slot, newpage);
			__inc_zone_page_state(newpage, NR_FILE_PAGES);
			__dec_zone_page_state(oldpage, NR_FILE_PAGES);
			error = 0;
		}
	}
	if (error) {
		oldpage = newpage;
	} else {
		lru_cache_add_anon(newpage);
		*pagep = newpage;
	}
	/* The page given up loses the swap cache's reference and the caller's. */
	clear_page_bit(oldpage, PG_swapcache);
	oldpage->private_ = 0;
	unlock_page(oldpage);
	page_cache_release(oldpage);
	page_cache_release(oldpage);
	return error;
}

int shmem_getpage_gfp(inode *i, pgoff_t index, page **pagep, sgp_type sgp, gfp_t gfp, int *fault_type)
{
	address_space *mapping = i->i_mapping;
	shmem_inode_info *info = SHMEM_I(i);
	shmem_sb_info *sbinfo = SHMEM_SB(i->i_sb);
	if (index >= (1ul << 31))
		return -EFBIG;
	bool once = false;
	for (;;) {
		int error = 0;
		bool alloced = false;
		unsigned long swap = 0;
		page *pg = find_lock_page(mapping, index);
		if (radix_tree_exceptional_entry(pg)) {
			swap = radix_to_swp_entry(pg);
			pg = nullptr;
		}
		if (sgp != SGP_WRITE && sgp != SGP_FALLOC && ((loff_t)index << PAGE_SHIFT) >= i_size_read(i)) {
			error = -EINVAL;
			goto failed;
		}
		if (pg && !PageUptodate(pg)) {
			/* Fallocated, never written: a hole to a reader. */
			if (sgp != SGP_READ)
				goto clear;
			unlock_page(pg);
			page_cache_release(pg);
			pg = nullptr;
		}
		if (pg || (sgp == SGP_READ && !swap)) {
			*pagep = pg;
			return 0;
		}
		if (swap) {
			pg = lookup_swap_cache(swap);
			if (!pg) {
				if (fault_type)
					*fault_type |= VM_FAULT_MAJOR;
				pg = shmem_swapin(swap, gfp);
				if (!pg) {
					error = -ENOMEM;
					goto failed;
				}
			}
			lock_page(pg);
			if (!PageSwapCache(pg) || pg->private_ != swap || !shmem_confirm_swap(mapping, index, swap)) {
				error = -EEXIST;
				goto unlock;
			}
			if (!PageUptodate(pg)) {
				error = -EIO;
				goto failed;
			}
			wait_on_page_writeback(pg);
			/* Read in where swap-in put it, but this mapping may not use that zone. */
			if (page_zonenum(pg) > gfp_zone(gfp)) {
				error = shmem_replace_page(&pg, gfp);
				if (error)
					goto failed;
			}
			error = shmem_add_to_page_cache(pg, mapping, index, swp_to_radix_entry(swap));
			if (error)
				goto failed;
			info->swapped--;
			shmem_recalc_inode(i);
			delete_from_swap_cache(pg);
			/* Its only copy is in memory now. */
			set_page_dirty(pg);
			swap_free(swap);
		} else {
			if (shmem_acct_block(info->flags)) {
				error = -ENOSPC;
				goto failed;
			}
			if (sbinfo->max_blocks) {
				if (sbinfo->used_blocks >= sbinfo->max_blocks) {
					error = -ENOSPC;
					goto unacct;
				}
				sbinfo->used_blocks++;
			}
			pg = __page_cache_alloc(gfp);
			if (!pg) {
				error = -ENOMEM;
				goto decused;
			}
			__set_page_bit(pg, PG_swapbacked);
			__set_page_bit(pg, PG_locked);
			error = radix_tree_preload(gfp & GFP_RECLAIM_MASK);
			if (!error) {
				error = shmem_add_to_page_cache(pg, mapping, index, nullptr);
				radix_tree_preload_end();
			}
			if (error) {
				__clear_page_bit(pg, PG_swapbacked);
				goto decused;
			}
			lru_cache_add_anon(pg);
			info->alloced++;
			i->i_blocks += PAGE_SIZE / 512;
			shmem_recalc_inode(i);
			alloced = true;
			/* Left for the writer, or for fallocate to leave not up to date. */
			if (sgp == SGP_FALLOC)
				sgp = SGP_WRITE;
		clear:
			if (sgp != SGP_WRITE) {
				memset(page_address(pg), 0, PAGE_SIZE);
				flush_dcache_page(pg);
				set_page_bit(pg, PG_uptodate);
			}
			if (sgp == SGP_DIRTY)
				set_page_dirty(pg);
		}
		if (sgp != SGP_WRITE && sgp != SGP_FALLOC && ((loff_t)index << PAGE_SHIFT) >= i_size_read(i)) {
			error = -EINVAL;
			if (alloced)
				shmem_unalloc_page(i, pg);
			goto unlock;
		}
		*pagep = pg;
		return 0;

	decused:
		if (sbinfo->max_blocks)
			sbinfo->used_blocks--;
	unacct:
		shmem_unacct_blocks(info->flags, 1);
	failed:
		if (swap && !shmem_confirm_swap(mapping, index, swap))
			error = -EEXIST;
	unlock:
		if (pg) {
			unlock_page(pg);
			page_cache_release(pg);
		}
		if (error == -ENOSPC && !once) {
			once = true;
			shmem_recalc_inode(i);
			continue;
		}
		if (error != -EEXIST)
			return error;
	}
}

int shmem_getpage(inode *i, pgoff_t index, page **pagep, sgp_type sgp, int *fault_type)
{
	return shmem_getpage_gfp(i, index, pagep, sgp, mapping_gfp_mask(i->i_mapping), fault_type);
}

int shmem_writepage(page *pg, writeback_control *wbc)
{
	BUG_ON(!PageLocked(pg));
	address_space *mapping = pg->mapping;
	pgoff_t index = pg->index;
	inode *i = mapping->host;
	shmem_inode_info *info = SHMEM_I(i);
	unsigned long swap;
	if (info->flags & VM_LOCKED)
		goto redirty;
	if (!total_swap_pages)
		goto redirty;
	if (!(wbc->for_reclaim)) {
		WARN_ON_ONCE_AT(true, "mm/shmem", 806);
		goto redirty;
	}
	if (!PageUptodate(pg)) {
		if (shmem_falloc *falloc = info->fallocend) {
			if (index >= falloc->start && index < falloc->next) {
				falloc->nr_unswapped++;
				goto redirty;
			}
		}
		memset(page_address(pg), 0, PAGE_SIZE);
		flush_dcache_page(pg);
		set_page_bit(pg, PG_uptodate);
	}
	swap = get_swap_page();
	if (!swap)
		goto redirty;
	mutex_lock(&shmem_swaplist_mutex);
	if (list_empty(&info->swaplist))
		list_add_tail(&info->swaplist, &shmem_swaplist);
	if (add_to_swap_cache(pg, swap, GFP_ATOMIC)) {
		mutex_unlock(&shmem_swaplist_mutex);
		swap_free(swap);
		goto redirty;
	}
	swap_shmem_alloc(swap);
	{
		guard<irqsave> g;
		void **slot = radix_tree_lookup_slot(&mapping->page_tree, index);
		BUG_ON(!slot || radix_tree_deref_slot(slot) != pg);
		radix_tree_replace_slot(slot, swp_to_radix_entry(swap));
		pg->mapping = nullptr;
		mapping->nrpages--;
		__dec_zone_page_state(pg, NR_FILE_PAGES);
		__dec_zone_page_state(pg, NR_SHMEM);
	}
	page_cache_release(pg);
	info->swapped++;
	shmem_recalc_inode(i);
	mutex_unlock(&shmem_swaplist_mutex);
	BUG_ON(page_mapped(pg));
	swap_writepage(pg, wbc);
	return 0;

redirty:
	set_page_dirty(pg);
	if (wbc->for_reclaim)
		return AOP_WRITEPAGE_ACTIVATE;
	unlock_page(pg);
	return 0;
}

/*
 * The second walk catches pages that the first one found busy. Truncation
 * and eviction repeat it until the range is empty, as a fault may have
 * brought a page back meanwhile; a hole punch makes it once, so that a
 * process faulting the hole again and again cannot hold the punch (and
 * the inode's mutex) for ever.
 */
static void shmem_punch_or_truncate(inode *i, loff_t lstart, loff_t lend, bool unfalloc, bool punch)
{
	address_space *mapping = i->i_mapping;
	shmem_inode_info *info = SHMEM_I(i);
	pgoff_t start = (pgoff_t)((lstart + PAGE_SIZE - 1) >> PAGE_SHIFT);
	pgoff_t end = lend == -1 ? ~0ul : (pgoff_t)((lend + 1) >> PAGE_SHIFT);
	unsigned partial_start = lstart & (PAGE_SIZE - 1);
	unsigned partial_end = (lend + 1) & (PAGE_SIZE - 1);
	long nr_swaps_freed = 0;
	undo_sweep(mapping, start, end, unfalloc, false, &nr_swaps_freed);
	bool same_page = start > end;
	if (partial_start)
		zero_partial(i, start - 1, partial_start, same_page ? partial_end : PAGE_SIZE);
	if (partial_end && !same_page)
		zero_partial(i, end, 0, partial_end);
	if (start < end) {
		for (;;) {
			bool found = undo_sweep(mapping, start, end, unfalloc, true, &nr_swaps_freed);
			if (!found || unfalloc || punch)
				break;
		}
	}
	info->swapped -= nr_swaps_freed;
	shmem_recalc_inode(i);
}

void shmem_undo_range(inode *i, loff_t lstart, loff_t lend, bool unfalloc)
{
	shmem_punch_or_truncate(i, lstart, lend, unfalloc, false);
}

void shmem_truncate_range(inode *i, loff_t lstart, loff_t lend)
{
	shmem_undo_range(i, lstart, lend, false);
	i->i_ctime = i->i_mtime = current_kernel_time();
}

void shmem_punch_range(inode *i, loff_t lstart, loff_t lend)
{
	shmem_punch_or_truncate(i, lstart, lend, false, true);
	i->i_ctime = i->i_mtime = current_kernel_time();
}

int shmem_unuse(unsigned long swap, page *pg)
{
	int error = 0;
	void *radswap = swp_to_radix_entry(swap);
	if (!PageSwapCache(pg) || pg->private_ != swap)
		goto out;
	error = -ENOENT;
	mutex_lock(&shmem_swaplist_mutex);
	{
		shmem_inode_info *info, *next;
		list_for_each_entry_safe(info, next, &shmem_swaplist, swaplist) {
			if (!info->swapped) {
				list_del_init(&info->swaplist);
				continue;
			}
			address_space *mapping = info->vfs_inode.i_mapping;
			pgoff_t index = radix_tree_locate_item(&mapping->page_tree, radswap);
			if (index != ~0ul) {
				/* The next search starts here: entries of one file tend to come together. */
				list_move_tail(&shmem_swaplist, &info->swaplist);
				error = 0;
				gfp_t gfp = mapping_gfp_mask(mapping);
				if (page_zonenum(pg) > gfp_zone(gfp)) {
					/* The copy may have to wait for memory: not under the list's mutex. */
					mutex_unlock(&shmem_swaplist_mutex);
					error = shmem_replace_page(&pg, gfp);
					mutex_lock(&shmem_swaplist_mutex);
					/*
					 * Unlisted meanwhile, the file may be gone; while it still
					 * holds the entry, the locked page keeps it from being freed.
					 */
					if (!error && !page_swapcount(pg))
						error = -ENOENT;
				}
				if (!error)
					error = shmem_add_to_page_cache(pg, mapping, index, radswap);
				if (error != -ENOMEM) {
					delete_from_swap_cache(pg);
					set_page_dirty(pg);
					if (!error) {
						info->swapped--;
						swap_free(swap);
					}
				}
				break;
			}
			_cond_resched();
		}
	}
	mutex_unlock(&shmem_swaplist_mutex);
	/* Not a tmpfs page (the caller looks elsewhere), or already taken back: only no memory counts. */
	if (error != -ENOMEM)
		error = 0;
out:
	unlock_page(pg);
	page_cache_release(pg);
	return error;
}
