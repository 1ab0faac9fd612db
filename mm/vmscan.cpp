/*
 * Page reclaim: pages are isolated from the tail of a zone's LRU lists
 * (off the list, with one more reference, so that no lock is held while
 * they are unmapped, written or freed), paged out, and what stays goes
 * back. Direct reclaim runs here for the allocating task; kswapd's
 * balancing (mm/kswapd.cpp) uses the same zone pass.
 *
 * A pass at priority p looks at size >> p pages of each list, in chunks
 * of 32, split between anonymous and file pages by vm_swappiness and by
 * how many of each recently came back to the active lists.
 */
#include <qarno/backing-dev.h>
#include <qarno/blkdev.h>
#include <qarno/buffer_head.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/rmap.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/shrinker.h>
#include <qarno/swap.h>
#include <qarno/sysctl.h>
#include <qarno/vmscan.h>
#include <qarno/vmstat.h>
#include <qarno/wait.h>
#include <qarno/writeback.h>
#include <asm/atomic.h>
#include "internal.h"

constinit int vm_swappiness = 60;
constinit unsigned long scan_unevictable_pages;

/* The rescan it once asked for is no longer done: the value is taken and dropped. */
int scan_unevictable_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	static constinit bool warned;
	if (!warned) {
		warned = true;
		printk(KERN_WARNING "%s: The scan_unevictable_pages sysctl/node-interface has been disabled for lack of a "
				    "legitimate use case. If you have one, tell the maintainers of this receiver's kernel.\n",
		       get_current()->comm);
	}
	proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	scan_unevictable_pages = 0;
	return 0;
}

bool current_is_kswapd() { return get_current()->flags & PF_KSWAPD; }

namespace {

zone *lruvec_zone(lruvec *lv) { return container_of(lv, zone, lruvec); }
page *lru_to_page(list_head *head) { return list_last_entry(head, page, lru); }
bool page_is_file_cache(const page *pg) { return !PageSwapBacked(pg); }
bool put_page_testzero(page *pg) { return atomic_sub_return(1, &pg->_count) == 0; }

bool swap_has_room() { return nr_swap_pages > 0; }

unsigned long lru_size(zone *z, lru_list l) { return zone_page_state(z, zone_stat_item(int(NR_LRU_BASE) + l)); }

bool inactive_anon_is_low(lruvec *lv)
{
	zone *z = lruvec_zone(lv);
	return lru_size(z, LRU_INACTIVE_ANON) * z->inactive_ratio < lru_size(z, LRU_ACTIVE_ANON);
}

bool inactive_file_is_low(lruvec *lv)
{
	zone *z = lruvec_zone(lv);
	return lru_size(z, LRU_INACTIVE_FILE) < lru_size(z, LRU_ACTIVE_FILE);
}

} // namespace

unsigned long zone_reclaimable_pages(zone *z)
{
	unsigned long nr = lru_size(z, LRU_ACTIVE_FILE) + lru_size(z, LRU_INACTIVE_FILE);
	if (swap_has_room())
		nr += lru_size(z, LRU_ACTIVE_ANON) + lru_size(z, LRU_INACTIVE_ANON);
	return nr;
}

bool zone_reclaimable(zone *z) { return z->pages_scanned < zone_reclaimable_pages(z) * 6; }

unsigned long global_reclaimable_pages()
{
	unsigned long nr = global_page_state(NR_ACTIVE_FILE) + global_page_state(NR_INACTIVE_FILE);
	if (swap_has_room())
		nr += global_page_state(NR_ACTIVE_ANON) + global_page_state(NR_INACTIVE_ANON);
	return nr;
}

int __remove_mapping(address_space *mapping, page *pg)
{
	BUG_ON(!PageLocked(pg));
	void (*freed)(page *) = nullptr;
	{
		guard<irqsave> g;
		/* Only the cache and the caller hold it, and nobody can take a reference meanwhile. */
		if (cmpxchg(&pg->_count, 2, 0) != 2)
			return 0;
		if (PageDirty(pg)) {
			pg->_count = 2;
			return 0;
		}
		if (PageSwapCache(pg)) {
			unsigned long entry = pg->private_;
			__delete_from_swap_cache(pg);
			swapcache_free(entry);
			return 1;
		}
		freed = mapping->a_ops->page_freed;
		__delete_from_page_cache(pg);
	}
	if (freed)
		freed(pg);
	return 1;
}

int remove_mapping(address_space *mapping, page *pg)
{
	if (!__remove_mapping(mapping, pg))
		return 0;
	pg->_count = 1;
	return 1;
}

int __isolate_lru_page(page *pg, unsigned mode)
{
	if (!PageLRU(pg))
		return -EINVAL;
	if (PageUnevictable(pg) && !(mode & ISOLATE_UNEVICTABLE))
		return -EINVAL;
	if (mode & (ISOLATE_CLEAN | ISOLATE_ASYNC_MIGRATE)) {
		if (PageWriteback(pg))
			return -EBUSY;
		if (PageDirty(pg)) {
			if (mode & ISOLATE_CLEAN)
				return -EBUSY;
			address_space *mapping = page_mapping(pg);
			if (mapping && !mapping->a_ops->migratepage)
				return -EBUSY;
		}
	}
	if ((mode & ISOLATE_UNMAPPED) && page_mapped(pg))
		return -EBUSY;
	/* Its last reference is going: leave it to the one freeing it. */
	if (!pg->_count)
		return -EBUSY;
	pg->_count++;
	__clear_page_bit(pg, PG_lru);
	return 0;
}

/* [L] held. The list counter is the caller's to lower. */
unsigned long isolate_lru_pages(unsigned long nr, lruvec *lv, list_head *dst, unsigned long *nr_scanned,
				unsigned mode, lru_list l)
{
	list_head *src = &lv->lists[l];
	unsigned long taken = 0, scan;
	for (scan = 0; scan < nr && !list_empty(src); scan++) {
		page *pg = lru_to_page(src);
		if (__isolate_lru_page(pg, mode) == 0) {
			list_move(&pg->lru, dst);
			taken++;
		} else {
			list_move(&pg->lru, src);
		}
	}
	*nr_scanned = scan;
	return taken;
}

namespace {

enum page_references { PAGEREF_RECLAIM, PAGEREF_RECLAIM_CLEAN, PAGEREF_KEEP, PAGEREF_ACTIVATE };

page_references page_check_references(page *pg)
{
	unsigned long vm_flags;
	int referenced_ptes = page_referenced(pg, 1, &vm_flags);
	bool referenced_page = test_and_clear_page_bit(pg, PG_referenced);
	/* The unmap walk finds the locked mapping and culls it. */
	if (vm_flags & VM_LOCKED)
		return PAGEREF_RECLAIM;
	if (referenced_ptes) {
		if (PageSwapBacked(pg))
			return PAGEREF_ACTIVATE;
		/* A mapped file page used once more since its last scan goes back to the active list. */
		set_page_bit(pg, PG_referenced);
		if (referenced_page || referenced_ptes > 1 || (vm_flags & VM_EXEC))
			return PAGEREF_ACTIVATE;
		return PAGEREF_KEEP;
	}
	if (referenced_page && !PageSwapBacked(pg))
		return PAGEREF_RECLAIM_CLEAN;
	return PAGEREF_RECLAIM;
}

enum pageout_t { PAGE_KEEP, PAGE_ACTIVATE, PAGE_SUCCESS, PAGE_CLEAN };

/* Only the cache and the isolation hold it (buffers hold one more). */
bool is_page_cache_freeable(page *pg) { return pg->_count - (int)page_has_private(pg) == 2; }

bool may_write_to_queue(backing_dev_info *bdi)
{
	task_struct *tsk = get_current();
	if (tsk->flags & PF_SWAPWRITE)
		return true;
	return !bdi || !bdi_write_congested(bdi) || bdi == tsk->backing_dev_info;
}

void handle_write_error(address_space *mapping, page *pg, int error)
{
	lock_page(pg);
	if (page_mapping(pg) == mapping)
		mapping_set_error(mapping, error);
	unlock_page(pg);
}

pageout_t pageout(page *pg, address_space *mapping)
{
	if (!is_page_cache_freeable(pg))
		return PAGE_KEEP;
	if (!mapping) {
		if (page_has_private(pg) && try_to_free_buffers(pg)) {
			clear_page_bit(pg, PG_dirty);
			printk("%s: orphaned page\n", "pageout");
			return PAGE_CLEAN;
		}
		return PAGE_KEEP;
	}
	if (!mapping->a_ops->writepage)
		return PAGE_ACTIVATE;
	if (!may_write_to_queue(mapping->backing_dev_info))
		return PAGE_KEEP;
	if (!clear_page_dirty_for_io(pg))
		return PAGE_CLEAN;
	writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_NONE;
	wbc.pages_to_write = SWAP_CLUSTER_MAX;
	wbc.range_start = 0;
	wbc.range_end = LLONG_MAX_RANGE;
	wbc.for_reclaim = 1;
	set_page_bit(pg, PG_reclaim);
	int res = mapping->a_ops->writepage(pg, &wbc);
	if (res < 0)
		handle_write_error(mapping, pg, res);
	if (res == AOP_WRITEPAGE_ACTIVATE) {
		clear_page_bit(pg, PG_reclaim);
		return PAGE_ACTIVATE;
	}
	if (!PageWriteback(pg))
		clear_page_bit(pg, PG_reclaim);
	inc_zone_page_state(pg, NR_VMSCAN_WRITE);
	return PAGE_SUCCESS;
}

/* What becomes of one page of shrink_page_list. */
enum verdict { FREED, FREED_ELSEWHERE, CULL, ACTIVATE, KEEP_LOCKED, KEEP };

/* The tallies of one shrink_page_list. */
struct page_out_tally {
	unsigned long dirty, congested, writeback;
};

/* Writes a dirty page out if this request may: the verdict, or FREED to go on with *mapping. */
verdict write_dirty(page *pg, address_space **mapping, scan_control *sc, page_references references,
		    bool may_enter_fs, page_out_tally *t)
{
	t->dirty++;
	/* Writing from reclaim makes poor I/O: the flusher threads write file pages, kswapd only when short. */
	if (page_is_file_cache(pg) && (!current_is_kswapd() || sc->priority >= DEF_PRIORITY - 2)) {
		inc_zone_page_state(pg, NR_VMSCAN_IMMEDIATE);
		set_page_bit(pg, PG_reclaim);
		return KEEP_LOCKED;
	}
	if (references == PAGEREF_RECLAIM_CLEAN || !may_enter_fs || !sc->may_writepage)
		return KEEP_LOCKED;
	switch (pageout(pg, *mapping)) {
	case PAGE_KEEP:
		t->congested++;
		return KEEP_LOCKED;
	case PAGE_ACTIVATE:
		return ACTIVATE;
	case PAGE_SUCCESS:
		if (PageWriteback(pg) || PageDirty(pg) || !trylock_page(pg))
			return KEEP;
		if (PageDirty(pg) || PageWriteback(pg))
			return KEEP_LOCKED;
		*mapping = page_mapping(pg);
		return FREED;
	case PAGE_CLEAN:
		break;
	}
	return FREED;
}

/* The steps of one locked, isolated page; FREED when it left its cache (its count is then 0). */
verdict shrink_one(page *pg, zone *z, scan_control *sc, unsigned ttu_flags, bool force, page_out_tally *t)
{
	sc->nr_scanned++;
	if (!page_evictable(pg))
		return CULL;
	if (!sc->may_unmap && page_mapped(pg))
		return KEEP_LOCKED;
	if (page_mapped(pg) || PageSwapCache(pg))
		sc->nr_scanned++;
	bool may_enter_fs = (sc->gfp_mask & __GFP_FS) || (PageSwapCache(pg) && (sc->gfp_mask & __GFP_IO));
	if (PageWriteback(pg)) {
		/* Never waited for here: rotated to the tail when it completes. */
		t->writeback++;
		set_page_bit(pg, PG_reclaim);
		return KEEP_LOCKED;
	}
	page_references references = force ? PAGEREF_RECLAIM : page_check_references(pg);
	if (references == PAGEREF_ACTIVATE)
		return ACTIVATE;
	if (references == PAGEREF_KEEP)
		return KEEP_LOCKED;
	if (page_anon(pg) && !PageSwapCache(pg)) {
		if (!(sc->gfp_mask & __GFP_IO))
			return KEEP_LOCKED;
		if (!add_to_swap(pg))
			return ACTIVATE;
		may_enter_fs = true;
	}
	address_space *mapping = page_mapping(pg);
	if (page_mapped(pg) && mapping) {
		switch (try_to_unmap(pg, ttu_flags)) {
		case UNMAP_FAIL:
			return ACTIVATE;
		case UNMAP_AGAIN:
			return KEEP_LOCKED;
		case UNMAP_MLOCK:
			return CULL;
		}
	}
	if (PageDirty(pg)) {
		verdict v = write_dirty(pg, &mapping, sc, references, may_enter_fs, t);
		if (v != FREED)
			return v;
	}
	if (page_has_private(pg)) {
		if (!try_to_release_page(pg, sc->gfp_mask))
			return ACTIVATE;
		if (!mapping && pg->_count == 1) {
			/* Its buffers held it: the last holder frees it if that is not us. */
			unlock_page(pg);
			return put_page_testzero(pg) ? FREED : FREED_ELSEWHERE;
		}
	}
	if (!mapping || !__remove_mapping(mapping, pg))
		return KEEP_LOCKED;
	__clear_page_bit(pg, PG_locked);
	(void)z;
	return FREED;
}

} // namespace

unsigned long shrink_page_list(list_head *pages, zone *z, scan_control *sc, unsigned ttu_flags,
			       unsigned long *ret_nr_dirty, unsigned long *ret_nr_writeback, bool force_reclaim)
{
	LIST_HEAD(ret_pages);
	LIST_HEAD(free_pages);
	page_out_tally t = {};
	unsigned long nr_reclaimed = 0, pgactivate = 0;
	while (!list_empty(pages)) {
		_cond_resched();
		page *pg = lru_to_page(pages);
		list_del(&pg->lru);
		verdict v = trylock_page(pg) ? shrink_one(pg, z, sc, ttu_flags, force_reclaim, &t) : KEEP;
		switch (v) {
		case FREED:
			nr_reclaimed++;
			list_add(&pg->lru, &free_pages);
			continue;
		case FREED_ELSEWHERE:
			nr_reclaimed++;
			continue;
		case CULL:
			if (PageSwapCache(pg))
				try_to_free_swap(pg);
			unlock_page(pg);
			putback_lru_page(pg);
			continue;
		case ACTIVATE:
			if (PageSwapCache(pg) && vm_swap_full())
				try_to_free_swap(pg);
			set_page_bit(pg, PG_active);
			pgactivate++;
			unlock_page(pg);
			break;
		case KEEP_LOCKED:
			unlock_page(pg);
			break;
		case KEEP:
			break;
		}
		list_add(&pg->lru, &ret_pages);
	}
	/* Every dirty page met waited on a congested device: the zone is congested. */
	if (t.dirty && t.dirty == t.congested)
		set_bit(ZONE_CONGESTED, &z->flags);
	free_hot_cold_page_list(&free_pages, 1);
	list_splice_init(&ret_pages, pages);
	count_vm_events(PGACTIVATE, pgactivate);
	*ret_nr_dirty += t.dirty;
	*ret_nr_writeback += t.writeback;
	return nr_reclaimed;
}

namespace {

/* Direct reclaimers wait while as many pages of the type are isolated as are left inactive. */
bool too_many_isolated(zone *z, int file, scan_control *sc)
{
	if (current_is_kswapd())
		return false;
	unsigned long inactive = lru_size(z, file ? LRU_INACTIVE_FILE : LRU_INACTIVE_ANON);
	unsigned long isolated = zone_page_state(z, file ? NR_ISOLATED_FILE : NR_ISOLATED_ANON);
	/* Callers that can do I/O may isolate less, so that those that cannot make progress. */
	if ((sc->gfp_mask & (__GFP_IO | __GFP_FS)) == (__GFP_IO | __GFP_FS))
		inactive >>= 3;
	return isolated > inactive;
}

unsigned isolate_mode(scan_control *sc)
{
	return (sc->may_unmap ? 0 : ISOLATE_UNMAPPED) | (sc->may_writepage ? 0 : ISOLATE_CLEAN);
}

/*
 * [L] held through *flags. Drops the isolation reference of a page back
 * on list l; the last one takes it off again, to pages_to_free or, for a
 * compound page, to its destructor (run with interrupts on).
 */
void drop_isolation_ref(page *pg, lruvec *lv, lru_list l, list_head *pages_to_free, unsigned long *flags)
{
	if (!put_page_testzero(pg))
		return;
	__clear_page_bit(pg, PG_lru);
	__clear_page_bit(pg, PG_active);
	del_page_from_lru_list(pg, lv, l);
	if (PageCompound(pg)) {
		local_irq_restore(*flags);
		get_compound_page_dtor(pg)(pg);
		*flags = local_irq_save();
	} else {
		list_add(&pg->lru, pages_to_free);
	}
}

/* [L] held through *flags. The pages whose last reference went stay on the list. */
void putback_inactive_pages(lruvec *lv, list_head *list, unsigned long *flags)
{
	LIST_HEAD(pages_to_free);
	while (!list_empty(list)) {
		page *pg = lru_to_page(list);
		list_del(&pg->lru);
		if (!page_evictable(pg)) {
			local_irq_restore(*flags);
			putback_lru_page(pg);
			*flags = local_irq_save();
			continue;
		}
		__set_page_bit(pg, PG_lru);
		lru_list l = page_lru(pg);
		add_page_to_lru_list(pg, lv, l);
		if (is_active_lru(l))
			lv->recent_rotated[is_file_lru(l)]++;
		drop_isolation_ref(pg, lv, l, &pages_to_free, flags);
	}
	list_splice_init(&pages_to_free, list);
}

/* The pgscan or pgsteal counter of this reclaimer and zone. */
vm_event_item reclaim_event(vm_event_item kswapd_normal, vm_event_item direct_normal)
{
	return current_is_kswapd() ? kswapd_normal : direct_normal;
}

} // namespace

unsigned long shrink_inactive_list(unsigned long nr_to_scan, lruvec *lv, scan_control *sc, lru_list l)
{
	zone *z = lruvec_zone(lv);
	int file = is_file_lru(l);
	while (too_many_isolated(z, file, sc)) {
		congestion_wait(BLK_RW_ASYNC, HZ / 10);
		/* A dying task frees memory sooner by dying. */
		if (fatal_signal_pending(get_current()))
			return SWAP_CLUSTER_MAX;
	}
	lru_add_drain();
	LIST_HEAD(page_list);
	zone_stat_item isolated = file ? NR_ISOLATED_FILE : NR_ISOLATED_ANON;
	unsigned long nr_scanned, nr_taken;
	{
		guard<irqsave> g;
		nr_taken = isolate_lru_pages(nr_to_scan, lv, &page_list, &nr_scanned, isolate_mode(sc), l);
		__mod_zone_page_state(z, zone_stat_item(int(NR_LRU_BASE) + l), -(int)nr_taken);
		__mod_zone_page_state(z, isolated, (int)nr_taken);
		z->pages_scanned += nr_scanned;
		__count_zone_vm_events(reclaim_event(PGSCAN_KSWAPD_NORMAL, PGSCAN_DIRECT_NORMAL), zone_idx(z), nr_scanned);
	}
	if (!nr_taken)
		return 0;
	unsigned long nr_dirty = 0, nr_writeback = 0;
	unsigned long nr_reclaimed = shrink_page_list(&page_list, z, sc, TTU_UNMAP, &nr_dirty, &nr_writeback, false);
	{
		unsigned long flags = local_irq_save();
		lv->recent_scanned[file] += nr_taken;
		__count_zone_vm_events(reclaim_event(PGSTEAL_KSWAPD_NORMAL, PGSTEAL_DIRECT_NORMAL), zone_idx(z),
				       nr_reclaimed);
		putback_inactive_pages(lv, &page_list, &flags);
		__mod_zone_page_state(z, isolated, -(int)nr_taken);
		local_irq_restore(flags);
	}
	free_hot_cold_page_list(&page_list, 1);
	/* Much of what was taken is under writeback: give the device time. */
	if (nr_writeback && nr_writeback >= (nr_taken >> (DEF_PRIORITY - sc->priority)))
		wait_iff_congested(z, BLK_RW_ASYNC, HZ / 10);
	return nr_reclaimed;
}

namespace {

/* [L] held through *flags: the pages onto list l; those whose last reference went onto pages_to_free. */
void move_active_pages_to_lru(lruvec *lv, list_head *list, list_head *pages_to_free, lru_list l,
			      unsigned long *flags)
{
	zone *z = lruvec_zone(lv);
	int moved = 0;
	while (!list_empty(list)) {
		page *pg = lru_to_page(list);
		__set_page_bit(pg, PG_lru);
		list_move(&pg->lru, &lv->lists[l]);
		moved++;
		drop_isolation_ref(pg, lv, l, pages_to_free, flags);
	}
	__mod_zone_page_state(z, zone_stat_item(int(NR_LRU_BASE) + l), moved);
	if (!is_active_lru(l))
		__count_vm_events(PGDEACTIVATE, moved);
}

} // namespace

void shrink_active_list(unsigned long nr_to_scan, lruvec *lv, scan_control *sc, lru_list l)
{
	zone *z = lruvec_zone(lv);
	int file = is_file_lru(l);
	zone_stat_item isolated = file ? NR_ISOLATED_FILE : NR_ISOLATED_ANON;
	LIST_HEAD(l_hold);
	LIST_HEAD(l_active);
	LIST_HEAD(l_inactive);
	lru_add_drain();
	unsigned long nr_scanned, nr_taken, nr_rotated = 0;
	{
		guard<irqsave> g;
		nr_taken = isolate_lru_pages(nr_to_scan, lv, &l_hold, &nr_scanned, isolate_mode(sc), l);
		z->pages_scanned += nr_scanned;
		lv->recent_scanned[file] += nr_taken;
		__count_zone_vm_events(PGREFILL_NORMAL, zone_idx(z), nr_scanned);
		__mod_zone_page_state(z, zone_stat_item(int(NR_LRU_BASE) + l), -(int)nr_taken);
		__mod_zone_page_state(z, isolated, (int)nr_taken);
	}
	while (!list_empty(&l_hold)) {
		_cond_resched();
		page *pg = lru_to_page(&l_hold);
		list_del(&pg->lru);
		if (!page_evictable(pg)) {
			putback_lru_page(pg);
			continue;
		}
		/* Too many buffer heads: a page leaving the active list gives its buffers up when it can. */
		if (buffer_heads_over_limit && page_has_private(pg) && trylock_page(pg)) {
			if (page_has_private(pg))
				try_to_release_page(pg, 0);
			unlock_page(pg);
		}
		unsigned long vm_flags;
		if (page_referenced(pg, 0, &vm_flags)) {
			nr_rotated++;
			/* Program text stays: it is what makes a system feel responsive. */
			if ((vm_flags & VM_EXEC) && page_is_file_cache(pg)) {
				list_add(&pg->lru, &l_active);
				continue;
			}
		}
		clear_page_bit(pg, PG_active);
		list_add(&pg->lru, &l_inactive);
	}
	unsigned long flags = local_irq_save();
	/* Only the executable pages kept count as rotated for the balance. */
	lv->recent_rotated[file] += nr_rotated;
	move_active_pages_to_lru(lv, &l_active, &l_hold, l, &flags);
	move_active_pages_to_lru(lv, &l_inactive, &l_hold, lru_list(l - LRU_ACTIVE), &flags);
	__mod_zone_page_state(z, isolated, -(int)nr_taken);
	local_irq_restore(flags);
	free_hot_cold_page_list(&l_hold, 1);
}

namespace {

enum scan_balance { SCAN_EQUAL, SCAN_FRACT, SCAN_ANON, SCAN_FILE };

/* How many pages of each list this pass looks at. */
void get_scan_count(lruvec *lv, scan_control *sc, unsigned long nr[NR_LRU_LISTS])
{
	zone *z = lruvec_zone(lv);
	bool force_scan = current_is_kswapd() && z->all_unreclaimable;
	unsigned long ap = 0, fp = 0, denominator = 1;
	scan_balance balance;
	if (!sc->may_swap || !swap_has_room()) {
		balance = SCAN_FILE;
	} else if (!sc->priority && vm_swappiness) {
		balance = SCAN_EQUAL;
	} else if (lru_size(z, LRU_ACTIVE_FILE) + lru_size(z, LRU_INACTIVE_FILE) + zone_page_state(z, NR_FREE_PAGES) <=
		   high_wmark_pages(z)) {
		/* The file pages cannot bring the zone up: anonymous ones must go. */
		balance = SCAN_ANON;
	} else if (!inactive_file_is_low(lv)) {
		/* Enough used-once file pages to take first. */
		balance = SCAN_FILE;
	} else {
		balance = SCAN_FRACT;
		unsigned long anon_prio = vm_swappiness, file_prio = 200 - anon_prio;
		unsigned long anon = lru_size(z, LRU_ACTIVE_ANON) + lru_size(z, LRU_INACTIVE_ANON);
		unsigned long file = lru_size(z, LRU_ACTIVE_FILE) + lru_size(z, LRU_INACTIVE_FILE);
		guard<irqsave> g;
		/* The history decays, so that the balance follows what the work does now. */
		if (lv->recent_scanned[0] > anon / 4) {
			lv->recent_scanned[0] /= 2;
			lv->recent_rotated[0] /= 2;
		}
		if (lv->recent_scanned[1] > file / 4) {
			lv->recent_scanned[1] /= 2;
			lv->recent_rotated[1] /= 2;
		}
		ap = anon_prio * (lv->recent_scanned[0] + 1) / (lv->recent_rotated[0] + 1);
		fp = file_prio * (lv->recent_scanned[1] + 1) / (lv->recent_rotated[1] + 1);
		denominator = ap + fp + 1;
	}
	for (int l = 0; l < LRU_UNEVICTABLE; l++) {
		int file = is_file_lru(lru_list(l));
		unsigned long size = lru_size(z, lru_list(l));
		unsigned long scan = size >> sc->priority;
		if (!scan && force_scan)
			scan = min(size, SWAP_CLUSTER_MAX);
		switch (balance) {
		case SCAN_EQUAL:
			break;
		case SCAN_FRACT:
			scan = (unsigned long)((u64)scan * (file ? fp : ap) / denominator);
			break;
		case SCAN_FILE:
		case SCAN_ANON:
			if ((balance == SCAN_FILE) != (bool)file)
				scan = 0;
			break;
		}
		nr[l] = scan;
	}
}

} // namespace

void shrink_lruvec(lruvec *lv, scan_control *sc)
{
	unsigned long nr[NR_LRU_LISTS];
	get_scan_count(lv, sc, nr);
	unsigned long nr_reclaimed = 0;
	blk_plug plug;
	blk_start_plug(&plug);
	while (nr[LRU_INACTIVE_ANON] || nr[LRU_ACTIVE_FILE] || nr[LRU_INACTIVE_FILE]) {
		for (int l = 0; l < LRU_UNEVICTABLE; l++) {
			if (!nr[l])
				continue;
			unsigned long nr_to_scan = min(nr[l], SWAP_CLUSTER_MAX);
			nr[l] -= nr_to_scan;
			lru_list lru = lru_list(l);
			if (!is_active_lru(lru))
				nr_reclaimed += shrink_inactive_list(nr_to_scan, lv, sc, lru);
			else if (is_file_lru(lru) ? inactive_file_is_low(lv) : total_swap_pages > 0 && inactive_anon_is_low(lv))
				shrink_active_list(nr_to_scan, lv, sc, lru);
		}
		/* Direct reclaim stops at its target; kswapd's is never reached before the zone is balanced. */
		if (nr_reclaimed >= sc->nr_to_reclaim && sc->priority < DEF_PRIORITY)
			break;
	}
	blk_finish_plug(&plug);
	sc->nr_reclaimed += nr_reclaimed;
	/* Keep enough anonymous pages inactive that they can be aged. */
	if (total_swap_pages > 0 && inactive_anon_is_low(lv))
		shrink_active_list(SWAP_CLUSTER_MAX, lv, sc, LRU_ACTIVE_ANON);
	throttle_vm_writeout(sc->gfp_mask);
}

namespace {

/* Direct reclaim's pass over the zones of the list. */
void shrink_zones(zonelist *zl, scan_control *sc)
{
	zoneref *zr;
	zone *z;
	for_each_zone_zonelist(z, zr, zl, gfp_zone(sc->gfp_mask)) {
		if (!populated_zone(z))
			continue;
		if (z->all_unreclaimable && sc->priority != DEF_PRIORITY)
			continue;
		shrink_lruvec(&z->lruvec, sc);
	}
}

/*
 * Only kswapd marks a zone unreclaimable, and it may not have looked (the
 * watermarks seemed fine, or it is what waits): a zone scanned six times
 * over without a page freed counts as unreclaimable too, or the caller
 * would retry for ever.
 */
bool all_unreclaimable(zonelist *zl, scan_control *sc)
{
	zoneref *zr;
	zone *z;
	for_each_zone_zonelist(z, zr, zl, gfp_zone(sc->gfp_mask))
		if (populated_zone(z) && !z->all_unreclaimable && zone_reclaimable(z))
			return false;
	return true;
}

unsigned long do_try_to_free_pages(zonelist *zl, scan_control *sc, shrink_control *shrink)
{
	unsigned long total_scanned = 0;
	reclaim_state *rs = get_current()->reclaim_state;
	count_vm_event(ALLOCSTALL);
	for (sc->priority = DEF_PRIORITY; sc->priority >= 0; sc->priority--) {
		sc->nr_scanned = 0;
		/* Too many buffer heads: pages of the zones above may hold them; those are scanned too from now on. */
		if (buffer_heads_over_limit)
			sc->gfp_mask |= __GFP_HIGHMEM;
		shrink_zones(zl, sc);
		unsigned long lru_pages = 0;
		zoneref *zr;
		zone *z;
		for_each_zone_zonelist(z, zr, zl, gfp_zone(sc->gfp_mask))
			lru_pages += zone_reclaimable_pages(z);
		shrink_slab(shrink, sc->nr_scanned, lru_pages);
		if (rs) {
			sc->nr_reclaimed += rs->reclaimed_slab;
			rs->reclaimed_slab = 0;
		}
		if (sc->nr_reclaimed >= sc->nr_to_reclaim)
			goto out;
		total_scanned += sc->nr_scanned;
		if (sc->priority < DEF_PRIORITY - 2)
			sc->may_writepage = 1;
		/* Much scanned, little freed: the dirty pages must be written by the flushers. */
		if (total_scanned > sc->nr_to_reclaim + sc->nr_to_reclaim / 2) {
			wakeup_flusher_threads(laptop_mode ? 0 : total_scanned, WB_REASON_TRY_TO_FREE_PAGES);
			sc->may_writepage = 1;
		}
		if (sc->nr_scanned && sc->priority < DEF_PRIORITY - 2) {
			zone *first;
			first_zones_zonelist(zl, gfp_zone(sc->gfp_mask), nullptr, &first);
			wait_iff_congested(first, BLK_RW_ASYNC, HZ / 10);
		}
	}
out:
	if (sc->nr_reclaimed)
		return sc->nr_reclaimed;
	/* Not all hope is lost while a zone can still give pages back: no out-of-memory kill yet. */
	return all_unreclaimable(zl, sc) ? 0 : 1;
}

/* Waits while the node's reserves are low, so that kswapd can bring them back; whether to give up. */
bool throttle_direct_reclaim(gfp_t gfp, zonelist *zl)
{
	task_struct *tsk = get_current();
	if ((tsk->flags & PF_KTHREAD) || fatal_signal_pending(tsk))
		return false;
	zone *z;
	first_zones_zonelist(zl, gfp_zone(gfp), nullptr, &z);
	if (!z)
		return false;
	pglist_data *pgdat = z->zone_pgdat;
	if (pfmemalloc_watermark_ok(pgdat))
		return false;
	count_vm_event(PGSCAN_DIRECT_THROTTLE);
	/* A caller that may not enter filesystems may hold what kswapd needs: it waits a second at most. */
	bool may_fs = gfp & __GFP_FS;
	long state = may_fs ? TASK_KILLABLE : TASK_INTERRUPTIBLE, timeout = HZ;
	while (!pfmemalloc_watermark_ok(pgdat) && timeout && !signal_pending_state(state, tsk)) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&pgdat->pfmemalloc_wait, &wait, state);
		if (!pfmemalloc_watermark_ok(pgdat)) {
			if (may_fs)
				schedule();
			else
				timeout = schedule_timeout(timeout);
		}
		finish_wait(&pgdat->pfmemalloc_wait, &wait);
	}
	return fatal_signal_pending(tsk);
}

} // namespace

unsigned long try_to_free_pages(zonelist *zl, unsigned order, gfp_t gfp, unsigned long *)
{
	task_struct *tsk = get_current();
	scan_control sc = {};
	sc.gfp_mask = (tsk->flags & PF_MEMALLOC_NOIO) ? gfp & ~__GFP_IO : gfp;
	sc.may_writepage = !laptop_mode;
	sc.nr_to_reclaim = SWAP_CLUSTER_MAX;
	sc.may_unmap = 1;
	sc.may_swap = 1;
	sc.order = (int)order;
	sc.priority = DEF_PRIORITY;
	shrink_control shrink = { sc.gfp_mask, 0 };
	/* A task being killed is not stalled: it is better that it exits. */
	if (throttle_direct_reclaim(gfp, zl))
		return 1;
	return do_try_to_free_pages(zl, &sc, &shrink);
}

unsigned long reclaim_clean_pages_from_list(zone *z, list_head *pages)
{
	scan_control sc = {};
	sc.gfp_mask = GFP_KERNEL;
	sc.priority = DEF_PRIORITY;
	sc.may_unmap = 1;
	LIST_HEAD(clean_pages);
	page *pg, *next;
	list_for_each_entry_safe(pg, next, pages, lru) {
		if (page_is_file_cache(pg) && !PageDirty(pg)) {
			clear_page_bit(pg, PG_active);
			list_move(&pg->lru, &clean_pages);
		}
	}
	unsigned long dummy1 = 0, dummy2 = 0;
	unsigned long freed =
		shrink_page_list(&clean_pages, z, &sc, TTU_UNMAP | TTU_IGNORE_ACCESS, &dummy1, &dummy2, true);
	list_splice_init(&clean_pages, pages);
	mod_zone_page_state(z, NR_ISOLATED_FILE, -(int)freed);
	return freed;
}
