/*
 * The LRU lists and the page references. New pages wait in per-processor
 * vectors of 14 and go onto their list when the vector fills or is
 * drained, so the LRU lock (interrupt masking) is taken once per batch and
 * the vector's references are dropped by one release_pages. A page's last
 * reference takes it off its list before the page allocator frees it.
 */
#include <qarno/backing-dev.h>
#include <qarno/bug.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/pagemap.h>
#include <qarno/pagevec.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>
#include <qarno/workqueue.h>
#include <asm/atomic.h>
#include <asm/page.h>

constinit pagevec lru_add_pvecs[NR_LRU_LISTS];

namespace {

constinit pagevec lru_rotate_pvecs;
constinit pagevec lru_deactivate_pvecs;

/* Drops a reference: true when it was the last. A count going below 0 is fatal. */
__always_inline bool put_page_testzero(page *p)
{
	BUG_ON(p->_count <= 0);
	return atomic_sub_return(1, &p->_count) == 0;
}

bool get_page_unless_zero(page *p)
{
	guard<irqsave> g;
	if (!p->_count)
		return false;
	p->_count++;
	return true;
}

void update_page_reclaim_stat(::lruvec *lv, int file, int rotated)
{
	lv->recent_scanned[file]++;
	if (rotated)
		lv->recent_rotated[file]++;
}

::lruvec *page_lruvec(page *p) { return &page_zone(p)->lruvec; }

/* The list a page leaves with PG_lru already clear; its list flags are cleared with it. */
lru_list page_off_lru(page *p)
{
	if (PageUnevictable(p)) {
		__clear_page_bit(p, PG_unevictable);
		return LRU_UNEVICTABLE;
	}
	lru_list l = page_lru_base_type(p);
	if (PageActive(p)) {
		__clear_page_bit(p, PG_active);
		l = lru_list(l + LRU_ACTIVE);
	}
	return l;
}

void __page_cache_release(page *p)
{
	if (PageLRU(p)) {
		guard<irqsave> g;
		__clear_page_bit(p, PG_lru);
		del_page_from_lru_list(p, page_lruvec(p), page_off_lru(p));
	}
}

void __put_single_page(page *p)
{
	__page_cache_release(p);
	free_hot_cold_page(p, 0);
}

void __put_compound_page(page *p)
{
	__page_cache_release(p);
	get_compound_page_dtor(p)(p);
}

void put_compound_page(page *p)
{
	if (PageTail(p)) {
		page *head = reinterpret_cast<page *>(p->private_);
		if (head == p || !get_page_unless_zero(head)) {
			/* The head is going away: p is a single page by now. */
			if (put_page_testzero(p))
				__put_single_page(p);
			return;
		}
		if (!PageTail(p)) {
			/* Split while we took the reference. */
			if (put_page_testzero(head))
				__put_single_page(head);
			if (put_page_testzero(p))
				__put_single_page(p);
			return;
		}
		/* Our reference on the head, then the tail's pin and the head's count it stood for. */
		BUG_ON(put_page_testzero(head));
		atomic_sub_return(1, &p->_mapcount);
		if (put_page_testzero(head)) {
			if (PageHead(head))
				__put_compound_page(head);
			else
				__put_single_page(head);
		}
		return;
	}
	if (put_page_testzero(p)) {
		if (PageHead(p))
			__put_compound_page(p);
		else
			__put_single_page(p);
	}
}

void __pagevec_lru_add_fn(page *p, ::lruvec *lv, void *arg)
{
	lru_list l = lru_list(reinterpret_cast<uintptr_t>(arg));
	int file = is_file_lru(l), active = is_active_lru(l);
	BUG_ON(PageLRU(p));
	/* Interrupts are masked here, so plain updates of the flags word cannot be split. */
	__set_page_bit(p, PG_lru);
	/* A page of a mapping kept in memory (ramfs, a locked segment) is never scanned. */
	if (unlikely(!page_evictable(p))) {
		__set_page_bit(p, PG_unevictable);
		add_page_to_lru_list(p, lv, LRU_UNEVICTABLE);
		__count_vm_event(UNEVICTABLE_PGCULLED);
		return;
	}
	if (active)
		__set_page_bit(p, PG_active);
	add_page_to_lru_list(p, lv, l);
	update_page_reclaim_stat(lv, file, active);
}

void pagevec_move_tail_fn(page *p, ::lruvec *lv, void *arg)
{
	int *pgmoved = static_cast<int *>(arg);
	if (PageLRU(p) && !PageActive(p) && !PageUnevictable(p)) {
		list_move_tail(&p->lru, &lv->lists[page_lru_base_type(p)]);
		(*pgmoved)++;
	}
}

/* Interrupts are masked: the rotate vector is filled from writeback completion. */
void pagevec_move_tail(pagevec *pvec)
{
	int pgmoved = 0;
	pagevec_lru_move_fn(pvec, pagevec_move_tail_fn, &pgmoved);
	__count_vm_events(PGROTATED, pgmoved);
}

void lru_deactivate_fn(page *p, ::lruvec *lv, void *)
{
	if (!PageLRU(p) || PageUnevictable(p) || page_mapped(p))
		return;
	int active = PageActive(p), file = !PageSwapBacked(p);
	lru_list l = page_lru_base_type(p);
	del_page_from_lru_list(p, lv, lru_list(l + active));
	clear_page_bit(p, PG_active);
	clear_page_bit(p, PG_referenced);
	add_page_to_lru_list(p, lv, l);
	if (PageWriteback(p) || PageDirty(p)) {
		/* Rotated to the tail when its writeback ends. */
		set_page_bit(p, PG_reclaim);
	} else {
		list_move_tail(&p->lru, &lv->lists[l]);
		__count_vm_event(PGROTATED);
	}
	if (active)
		__count_vm_event(PGDEACTIVATE);
	update_page_reclaim_stat(lv, file, 0);
}

} // namespace

int __get_page_tail(page *p)
{
	/* Only a tail's private word names a head; any other page's is its owner's. */
	if (!PageTail(p))
		return 0;
	page *head = p->first_page;
	if (head == p || !get_page_unless_zero(head))
		return 0;
	if (PageTail(p)) {
		atomic_add_return(1, &p->_mapcount);
		return 1;
	}
	put_page(head);
	return 0;
}

void put_page(page *p)
{
	if (PageCompound(p))
		put_compound_page(p);
	else if (put_page_testzero(p))
		__put_single_page(p);
}

void put_pages_list(list_head *pages)
{
	while (!list_empty(pages)) {
		page *victim = list_last_entry(pages, page, lru);
		list_del(&victim->lru);
		page_cache_release(victim);
	}
}

int get_kernel_pages(const kvec *kiov, int nr_segs, int, page **pages)
{
	int seg;
	for (seg = 0; seg < nr_segs; seg++) {
		if (WARN_ON(kiov[seg].iov_len != PAGE_SIZE))
			return seg;
		pages[seg] = virt_to_page(kiov[seg].iov_base);
		get_page(pages[seg]);
	}
	return seg;
}

int get_kernel_page(unsigned long start, int write, page **pages)
{
	const kvec kiov = { reinterpret_cast<void *>(start), PAGE_SIZE };
	return get_kernel_pages(&kiov, 1, write, pages);
}

/* Inline where the move is known, so that the add vector's flush makes no call per page. */
__always_inline void lru_move_and_release(pagevec *pvec, void (*move)(page *p, ::lruvec *lv, void *arg), void *arg)
{
	{
		guard<irqsave> g;
		for (unsigned i = 0; i < pagevec_count(pvec); i++)
			move(pvec->pages[i], page_lruvec(pvec->pages[i]), arg);
	}
	release_pages(pvec->pages, pvec->nr, pvec->cold);
	pvec->nr = 0;
}

void pagevec_lru_move_fn(pagevec *pvec, void (*move)(page *p, ::lruvec *lv, void *arg), void *arg)
{
	lru_move_and_release(pvec, move, arg);
}

void __pagevec_lru_add(pagevec *pvec, lru_list l)
{
	lru_move_and_release(pvec, __pagevec_lru_add_fn, reinterpret_cast<void *>(uintptr_t(l)));
}

void activate_page(page *p)
{
	guard<irqsave> g;
	if (PageLRU(p) && !PageActive(p) && !PageUnevictable(p)) {
		::lruvec *lv = page_lruvec(p);
		int file = !PageSwapBacked(p);
		lru_list l = page_lru_base_type(p);
		del_page_from_lru_list(p, lv, l);
		set_page_bit(p, PG_active);
		add_page_to_lru_list(p, lv, lru_list(l + LRU_ACTIVE));
		__count_vm_event(PGACTIVATE);
		update_page_reclaim_stat(lv, file, 1);
	}
}

/* The second access to an inactive page on a list activates it. */
void mark_page_accessed(page *p)
{
	if (!PageActive(p) && !PageUnevictable(p) && test_page_bit(p, PG_referenced) && PageLRU(p)) {
		activate_page(p);
		clear_page_bit(p, PG_referenced);
	} else if (!test_page_bit(p, PG_referenced)) {
		set_page_bit(p, PG_referenced);
	}
}

void deactivate_page(page *p)
{
	if (PageUnevictable(p))
		return;
	if (get_page_unless_zero(p)) {
		pagevec *pvec = &lru_deactivate_pvecs;
		if (!pagevec_add(pvec, p))
			pagevec_lru_move_fn(pvec, lru_deactivate_fn, nullptr);
	}
}

void rotate_reclaimable_page(page *p)
{
	if (!PageLocked(p) && !PageDirty(p) && !PageActive(p) && !PageUnevictable(p) && PageLRU(p)) {
		get_page(p);
		guard<irqsave> g;
		if (!pagevec_add(&lru_rotate_pvecs, p))
			pagevec_move_tail(&lru_rotate_pvecs);
	}
}

void add_page_to_unevictable_list(page *p)
{
	guard<irqsave> g;
	set_page_bit(p, PG_unevictable);
	set_page_bit(p, PG_lru);
	add_page_to_lru_list(p, page_lruvec(p), LRU_UNEVICTABLE);
}

void lru_add_drain_cpu(int)
{
	for (int l = 0; l < NR_LRU_LISTS; l++)
		if (pagevec_count(&lru_add_pvecs[l]))
			__pagevec_lru_add(&lru_add_pvecs[l], lru_list(l));
	if (pagevec_count(&lru_rotate_pvecs)) {
		guard<irqsave> g;
		pagevec_move_tail(&lru_rotate_pvecs);
	}
	if (pagevec_count(&lru_deactivate_pvecs))
		pagevec_lru_move_fn(&lru_deactivate_pvecs, lru_deactivate_fn, nullptr);
}

void lru_add_drain() { lru_add_drain_cpu(0); }
void lru_add_drain_per_cpu(work_item *) { lru_add_drain(); }
int lru_add_drain_all() { return schedule_on_each_cpu(lru_add_drain_per_cpu); }

void release_pages(page **pages, int nr, int cold)
{
	LIST_HEAD(pages_to_free);
	for (int i = 0; i < nr; i++) {
		page *p = pages[i];
		if (PageCompound(p)) {
			put_compound_page(p);
			continue;
		}
		if (!put_page_testzero(p))
			continue;
		if (PageLRU(p)) {
			guard<irqsave> g;
			__clear_page_bit(p, PG_lru);
			del_page_from_lru_list(p, page_lruvec(p), page_off_lru(p));
		}
		list_add(&p->lru, &pages_to_free);
	}
	free_hot_cold_page_list(&pages_to_free, cold);
}

void __pagevec_release(pagevec *pvec)
{
	lru_add_drain();
	release_pages(pvec->pages, pagevec_count(pvec), pvec->cold);
	pvec->nr = 0;
}

unsigned pagevec_lookup(pagevec *pvec, address_space *mapping, pgoff_t start, unsigned nr_pages)
{
	pvec->nr = find_get_pages(mapping, start, nr_pages, pvec->pages);
	return pagevec_count(pvec);
}

unsigned pagevec_lookup_tag(pagevec *pvec, address_space *mapping, pgoff_t *index, int tag, unsigned nr_pages)
{
	pvec->nr = find_get_pages_tag(mapping, index, tag, nr_pages, pvec->pages);
	return pagevec_count(pvec);
}

int isolate_lru_page(page *p)
{
	if (!PageLRU(p))
		return -EBUSY;
	guard<irqsave> g;
	if (!PageLRU(p))
		return -EBUSY;
	lru_list l = page_lru(p);
	get_page(p);
	clear_page_bit(p, PG_lru);
	del_page_from_lru_list(p, page_lruvec(p), l);
	return 0;
}

bool page_evictable(page *p) { return !mapping_unevictable(page_mapping(p)) && !test_page_bit(p, PG_mlocked); }

void putback_lru_page(page *p)
{
	int active = test_and_clear_page_bit(p, PG_active);
	bool was_unevictable = PageUnevictable(p);
	lru_list l;
	BUG_ON(PageLRU(p));
redo:
	clear_page_bit(p, PG_unevictable);
	if (page_evictable(p)) {
		l = lru_list(page_lru_base_type(p) + active);
		lru_cache_add_lru(p, l);
	} else {
		l = LRU_UNEVICTABLE;
		add_page_to_unevictable_list(p);
	}
	/* It may have become evictable while we put it away: take it off again. */
	if (l == LRU_UNEVICTABLE && page_evictable(p)) {
		if (!isolate_lru_page(p)) {
			put_page(p);
			goto redo;
		}
	}
	if (was_unevictable && l != LRU_UNEVICTABLE)
		count_vm_event(UNEVICTABLE_PGRESCUED);
	else if (!was_unevictable && l == LRU_UNEVICTABLE)
		count_vm_event(UNEVICTABLE_PGCULLED);
	put_page(p);
}

void check_move_unevictable_pages(page **pages, int nr_pages)
{
	unsigned long rescued = 0;
	for (int i = 0; i < nr_pages; i++) {
		page *p = pages[i];
		guard<irqsave> g;
		if (!PageLRU(p) || !PageUnevictable(p))
			continue;
		if (page_evictable(p)) {
			lru_list l = page_lru_base_type(p);
			clear_page_bit(p, PG_unevictable);
			del_page_from_lru_list(p, page_lruvec(p), LRU_UNEVICTABLE);
			add_page_to_lru_list(p, page_lruvec(p), l);
			rescued++;
		}
	}
	count_vm_events(UNEVICTABLE_PGRESCUED, rescued);
	count_vm_events(UNEVICTABLE_PGSCANNED, nr_pages);
}

constinit int page_cluster;

constinit backing_dev_info swap_backing_dev_info = {
	.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK | BDI_CAP_SWAP_BACKED,
	.name = "swap",
};

void swap_setup()
{
	/* Every swap-cache mapping shares the one device. */
	bdi_init(swapper_spaces[0].backing_dev_info);
	for (address_space &space : swapper_spaces)
		INIT_LIST_HEAD(&space.i_mmap_nonlinear);
	/* Less than 16 MB: read four slots at a time, else eight. */
	page_cluster = totalram_pages < (16 << (20 - PAGE_SHIFT)) ? 2 : 3;
}
