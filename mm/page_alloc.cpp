/*
 * The buddy page allocator. Each zone keeps its free blocks of 2^order
 * pages (order 0 to 10) in eleven free areas, one list per migrate type;
 * a free block is linked through its first page, which carries the buddy
 * marker (map count -128) and its order in the private word. Single pages
 * go through the zone's per-CPU page set. Freeing merges a block with its
 * buddy while the buddy is a free block of the same order.
 *
 * Allocation tries the zones of the zone list against their low
 * watermarks first; the slow path wakes kswapd, lowers the bar, may ignore
 * the watermarks, reclaims directly and as a last resort asks the
 * out-of-memory killer. Only the slow path sleeps, and only with
 * __GFP_WAIT. The free lists and page sets are guarded by masking
 * interrupts (one processor).
 */
#include <qarno/backing-dev.h>
#include <qarno/bitops.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/gfp.h>
#include <qarno/hardirq.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/module.h>
#include <qarno/oom.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/sched/entity.h>
#include <qarno/stdarg.h>
#include <qarno/string.h>
#include <qarno/sysinfo.h>
#include <qarno/vmscan.h>
#include <qarno/wait.h>
#include <asm/atomic.h>
#include <asm/bitops.h>
#include <asm/page-gen.h>
#include <asm/page.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include "internal.h"

constinit gfp_t gfp_allowed_mask = GFP_BOOT_MASK;

/* Each row tried in order; Reserve ends it. */
constinit const int fallbacks[MIGRATE_TYPES][MIGRATE_TYPES - 1] = {
	[MIGRATE_UNMOVABLE] = { MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE, MIGRATE_RESERVE },
	[MIGRATE_RECLAIMABLE] = { MIGRATE_UNMOVABLE, MIGRATE_MOVABLE, MIGRATE_RESERVE },
	[MIGRATE_MOVABLE] = { MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE, MIGRATE_RESERVE },
	[MIGRATE_RESERVE] = { MIGRATE_RESERVE, MIGRATE_RESERVE, MIGRATE_RESERVE },
};

namespace {

constexpr int PAGE_BUDDY_MAPCOUNT_VALUE = -128;
constexpr unsigned PAGE_ALLOC_COSTLY_ORDER = 3;
constexpr unsigned long PAGE_FLAGS_CHECK_AT_PREP = (1ul << NR_PAGEFLAGS) - 1;
constexpr unsigned long PAGE_FLAGS_CHECK_AT_FREE =
	1ul << PG_locked | 1ul << PG_lru | 1ul << PG_active | 1ul << PG_slab | 1ul << PG_reserved |
	1ul << PG_private | 1ul << PG_private_2 | 1ul << PG_writeback | 1ul << PG_swapcache |
	1ul << PG_unevictable | 1ul << PG_mlocked;
static_assert(PAGE_FLAGS_CHECK_AT_FREE == 0x313ce1);
constexpr unsigned long COMPOUND_FLAGS = 1ul << PG_head | 1ul << PG_tail;

/* Internal allocation flags. */
constexpr int ALLOC_WMARK_MIN = WMARK_MIN;
constexpr int ALLOC_WMARK_LOW = WMARK_LOW;
constexpr int ALLOC_WMARK_HIGH = WMARK_HIGH;
constexpr int ALLOC_WMARK_MASK = 0x3;
constexpr int ALLOC_NO_WATERMARKS = 0x4;
constexpr int ALLOC_HARDER = 0x10;
constexpr int ALLOC_HIGH = 0x20;
constexpr int ALLOC_CPUSET = 0x40;
static_assert(ALLOC_HIGH == __GFP_HIGH, "the urgent flag is passed through as it is");

constexpr unsigned SHOW_MEM_FILTER_NODES = 0x1;

DEFINE_RATELIMIT_STATE(nopage_rs, 5 * HZ, 10);

bool page_buddy(const page *pg) { return pg->_mapcount == PAGE_BUDDY_MAPCOUNT_VALUE; }
unsigned long page_order(const page *pg) { return pg->private_; }

void set_page_order(page *pg, unsigned long order)
{
	pg->private_ = order;
	pg->_mapcount = PAGE_BUDDY_MAPCOUNT_VALUE;
}

void rmv_page_order(page *pg)
{
	pg->_mapcount = -1;
	pg->private_ = 0;
}

/* The migrate type a free or per-CPU page was filed under. */
void set_freepage_migratetype(page *pg, int migratetype) { pg->index = (unsigned long)migratetype; }
int get_freepage_migratetype(const page *pg) { return (int)pg->index; }

int allocflags_to_migratetype(gfp_t gfp)
{
	WARN_ON((gfp & (__GFP_MOVABLE | __GFP_RECLAIMABLE)) == (__GFP_MOVABLE | __GFP_RECLAIMABLE));
	if (unlikely(page_group_by_mobility_disabled))
		return MIGRATE_UNMOVABLE;
	return (((gfp & __GFP_MOVABLE) != 0) << 1) | ((gfp & __GFP_RECLAIMABLE) != 0);
}

/* Whether buddy is the free block of this order beside pg, in the same zone. */
bool page_is_buddy(const page *pg, const page *buddy, unsigned long order)
{
	if (page_zonenum(pg) != page_zonenum(buddy))
		return false;
	return page_buddy(buddy) && page_order(buddy) == order;
}

unsigned long find_buddy_index(unsigned long page_idx, unsigned long order) { return page_idx ^ (1ul << order); }

void bad_page(page *pg)
{
	static constinit report_burst burst;
	if (!report_burst_allows(&burst, "state"))
		goto out;

	printk(KERN_ALERT "BUG: Bad page state in process %s  pfn:%05lx\n", get_current()->comm, page_to_pfn(pg));
	dump_page(pg);
	print_modules();
	dump_stack();
out:
	/* Clears a buddy marker too: the page is kept out of every list. */
	pg->_mapcount = -1;
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

/*
 * A compound block taken apart before its pages are checked, since the
 * checks clear the head and tail flags it is recognised by: bad when the
 * head's order is not the one freed or a page does not point at the head.
 */
bool destroy_compound_page(page *pg, unsigned long order)
{
	bool bad = false;
	if (!test_bit(PG_head, &pg->flags) || pg[1].compound_order != order) {
		bad_page(pg);
		bad = true;
	}
	__clear_bit(PG_head, &pg->flags);
	for (unsigned long i = 1; i < (1ul << order); i++) {
		page *p = pg + i;
		if (!test_bit(PG_tail, &p->flags) || p->first_page != pg) {
			bad_page(pg);
			bad = true;
		}
		__clear_bit(PG_tail, &p->flags);
	}
	return !bad;
}

bool free_pages_check(page *pg)
{
	if (unlikely(pg->_mapcount != -1 || pg->mapping || pg->_count != 0 || (pg->flags & PAGE_FLAGS_CHECK_AT_FREE))) {
		bad_page(pg);
		return false;
	}
	pg->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	return true;
}

bool free_pages_prepare(page *pg, unsigned long order)
{
	if ((unsigned long)pg->mapping & 1)
		pg->mapping = nullptr;
	if (order && (pg->flags & COMPOUND_FLAGS) && !destroy_compound_page(pg, order))
		return false;
	bool ok = true;
	for (unsigned long i = 0; i < (1ul << order); i++)
		ok &= free_pages_check(pg + i);
	return ok;
}

/* Merges the block with its free buddies and links it; interrupts off. */
void __free_one_page(page *pg, zone *z, unsigned long order, int migratetype)
{
	unsigned long page_idx = page_to_pfn(pg) & ((1ul << MAX_ORDER) - 1), buddy_idx = 0;

	while (order < MAX_ORDER - 1) {
		buddy_idx = find_buddy_index(page_idx, order);
		page *buddy = pg + (buddy_idx - page_idx);
		if (!page_is_buddy(pg, buddy, order))
			break;
		list_del(&buddy->lru);
		z->free_area[order].nr_free--;
		rmv_page_order(buddy);
		unsigned long combined_idx = buddy_idx & page_idx;
		pg = pg + (combined_idx - page_idx);
		page_idx = combined_idx;
		order++;
	}
	set_page_order(pg, order);

	/* Likely to merge soon when the surrounding block's buddy is free: keep it at the tail. */
	if (order < MAX_ORDER - 2) {
		unsigned long combined_idx = buddy_idx & page_idx;
		page *higher_page = pg + (combined_idx - page_idx);
		unsigned long higher_idx = find_buddy_index(combined_idx, order + 1);
		page *higher_buddy = higher_page + (higher_idx - combined_idx);
		if (page_is_buddy(higher_page, higher_buddy, order + 1)) {
			list_add_tail(&pg->lru, &z->free_area[order].free_list[migratetype]);
			z->free_area[order].nr_free++;
			return;
		}
	}
	list_add(&pg->lru, &z->free_area[order].free_list[migratetype]);
	z->free_area[order].nr_free++;
}

void free_one_page(zone *z, page *pg, unsigned long order, int migratetype)
{
	z->all_unreclaimable = 0;
	z->pages_scanned = 0;
	__free_one_page(pg, z, order, migratetype);
	mod_zone_page_state(z, NR_FREE_PAGES, 1 << order);
}

void __free_pages_ok(page *pg, unsigned long order)
{
	if (!free_pages_prepare(pg, order))
		return;
	unsigned long flags = local_irq_save();
	__count_vm_events(PGFREE, 1ul << order);
	int migratetype = get_pageblock_migratetype(pg);
	set_freepage_migratetype(pg, migratetype);
	free_one_page(page_zone(pg), pg, order, migratetype);
	local_irq_restore(flags);
}

/*
 * Frees up to count pages of the set, coldest first, taking the lists in
 * turn (a batch per list, the whole rest from the last non-empty one);
 * interrupts off. Returns the pages freed.
 */
int free_pcppages_bulk(zone *z, int count, per_cpu_pageset *pcp)
{
	int to_free = min(count, pcp->count), freed = to_free, migratetype = 0, batch_free = 0;
	z->all_unreclaimable = 0;
	z->pages_scanned = 0;
	while (to_free) {
		list_head *list;
		do {
			batch_free++;
			if (++migratetype == MIGRATE_PCPTYPES)
				migratetype = 0;
			list = &pcp->lists[migratetype];
		} while (list_empty(list));
		if (batch_free == MIGRATE_PCPTYPES)
			batch_free = to_free;
		do {
			page *pg = list_last_entry(list, page, lru);
			list_del(&pg->lru);
			__free_one_page(pg, z, 0, get_freepage_migratetype(pg));
			__mod_zone_page_state(z, NR_FREE_PAGES, 1);
		} while (--to_free && --batch_free && !list_empty(list));
	}
	return freed;
}

void expand(page *pg, unsigned long low, unsigned long high, struct free_area *area, int migratetype)
{
	unsigned long size = 1ul << high;
	while (high > low) {
		area--;
		high--;
		size >>= 1;
		list_add(&pg[size].lru, &area->free_list[migratetype]);
		area->nr_free++;
		set_page_order(&pg[size], high);
	}
}

page *__rmqueue_smallest(zone *z, unsigned long order, int migratetype)
{
	for (unsigned long current_order = order; current_order < MAX_ORDER; current_order++) {
		struct free_area *area = &z->free_area[current_order];
		if (list_empty(&area->free_list[migratetype]))
			continue;
		page *pg = list_first_entry(&area->free_list[migratetype], page, lru);
		list_del(&pg->lru);
		rmv_page_order(pg);
		area->nr_free--;
		expand(pg, order, current_order, area, migratetype);
		return pg;
	}
	return nullptr;
}

void change_pageblock_range(page *pageblock_page, unsigned long start_order, int migratetype)
{
	int nr_pageblocks = 1 << (start_order - pageblock_order);
	while (nr_pageblocks--) {
		set_pageblock_migratetype(pageblock_page, migratetype);
		pageblock_page += pageblock_nr_pages;
	}
}

/* The largest block of another type, taking its whole page block over when it is big or reclaimable. */
page *__rmqueue_fallback(zone *z, unsigned long order, int start_migratetype)
{
	for (int current_order = MAX_ORDER - 1; current_order >= (int)order; current_order--) {
		for (int i = 0;; i++) {
			int migratetype = fallbacks[start_migratetype][i];
			if (migratetype == MIGRATE_RESERVE)
				break;
			struct free_area *area = &z->free_area[current_order];
			if (list_empty(&area->free_list[migratetype]))
				continue;
			page *pg = list_first_entry(&area->free_list[migratetype], page, lru);
			area->nr_free--;
			if (current_order >= (int)pageblock_order / 2 || start_migratetype == MIGRATE_RECLAIMABLE ||
			    page_group_by_mobility_disabled) {
				unsigned long pages = move_freepages_block(z, pg, start_migratetype);
				if (pages >= (1ul << (pageblock_order - 1)) || page_group_by_mobility_disabled)
					set_pageblock_migratetype(pg, start_migratetype);
			}
			list_del(&pg->lru);
			rmv_page_order(pg);
			if (current_order >= (int)pageblock_order)
				change_pageblock_range(pg, current_order, start_migratetype);
			expand(pg, order, current_order, area, start_migratetype);
			return pg;
		}
	}
	return nullptr;
}

page *__rmqueue(zone *z, unsigned long order, int migratetype)
{
	for (;;) {
		page *pg = __rmqueue_smallest(z, order, migratetype);
		if (pg || migratetype == MIGRATE_RESERVE)
			return pg;
		pg = __rmqueue_fallback(z, order, migratetype);
		if (pg)
			return pg;
		migratetype = MIGRATE_RESERVE;
	}
}

/* Up to count single pages onto list, in physical order for a hot refill; the pages taken. */
int rmqueue_bulk(zone *z, int count, list_head *list, int migratetype, bool cold)
{
	int i;
	for (i = 0; i < count; i++) {
		page *pg = __rmqueue(z, 0, migratetype);
		if (unlikely(!pg))
			break;
		if (!cold)
			list_add(&pg->lru, list);
		else
			list_add_tail(&pg->lru, list);
		set_freepage_migratetype(pg, migratetype);
		list = &pg->lru;
	}
	__mod_zone_page_state(z, NR_FREE_PAGES, -i);
	return i;
}

bool check_new_page(page *pg)
{
	if (unlikely(pg->_mapcount != -1 || pg->mapping || pg->_count != 0 || (pg->flags & PAGE_FLAGS_CHECK_AT_PREP))) {
		bad_page(pg);
		return false;
	}
	return true;
}

void prep_zero_page(page *pg, unsigned long order)
{
	for (unsigned long i = 0; i < (1ul << order); i++)
		clear_page(page_address(pg + i));
}

/* false when a page of the block was in a bad state: the block is then left out for good. */
__always_inline bool prep_new_page(page *pg, unsigned long order, gfp_t gfp)
{
	bool ok = true;
	for (unsigned long i = 0; i < (1ul << order); i++)
		ok &= check_new_page(pg + i);
	if (!ok)
		return false;
	pg->private_ = 0;
	pg->_count = 1;
	if (gfp & __GFP_ZERO)
		prep_zero_page(pg, order);
	if (order && (gfp & __GFP_COMP))
		prep_compound_page(pg, order);
	return true;
}

/* The refill, the higher orders and the retry after a bad page: out of line, so that a per-CPU pop saves few registers. */
__noinline page *rmqueue_slow(zone *z, unsigned long order, gfp_t gfp, int migratetype)
{
	bool cold = gfp & __GFP_COLD;
	for (;;) {
		page *pg;
		unsigned long flags = local_irq_save();
		/* Only the three per-CPU types have lists; a Reserve request goes to the free lists. */
		if (likely(order == 0 && migratetype < MIGRATE_PCPTYPES)) {
			per_cpu_pageset *pcp = z->pageset;
			list_head *list = &pcp->lists[migratetype];
			if (list_empty(list)) {
				pcp->count += rmqueue_bulk(z, pcp->batch, list, migratetype, cold);
				if (unlikely(list_empty(list))) {
					local_irq_restore(flags);
					return nullptr;
				}
			}
			pg = cold ? list_last_entry(list, page, lru) : list_first_entry(list, page, lru);
			list_del(&pg->lru);
			pcp->count--;
		} else {
			if (unlikely(gfp & __GFP_NOFAIL))
				WARN_ON_ONCE(order > 1);
			pg = __rmqueue(z, order, migratetype);
			if (!pg) {
				local_irq_restore(flags);
				return nullptr;
			}
			mod_zone_page_state(z, NR_FREE_PAGES, -(1 << order));
		}
		__count_zone_vm_events(PGALLOC_NORMAL, zone_idx(z), 1ul << order);
		local_irq_restore(flags);
		if (prep_new_page(pg, order, gfp))
			return pg;
	}
}

/* A single page off a filled per-CPU list inline; everything else in rmqueue_slow. */
__always_inline page *buffered_rmqueue(zone *z, unsigned long order, gfp_t gfp, int migratetype)
{
	if (likely(order == 0 && migratetype < MIGRATE_PCPTYPES)) {
		unsigned long flags = local_irq_save();
		per_cpu_pageset *pcp = z->pageset;
		list_head *list = &pcp->lists[migratetype];
		if (likely(!list_empty(list))) {
			page *pg = gfp & __GFP_COLD ? list_last_entry(list, page, lru) : list_first_entry(list, page, lru);
			list_del(&pg->lru);
			pcp->count--;
			__count_zone_vm_events(PGALLOC_NORMAL, zone_idx(z), 1);
			local_irq_restore(flags);
			if (likely(prep_new_page(pg, 0, gfp)))
				return pg;
		} else {
			local_irq_restore(flags);
		}
	}
	return rmqueue_slow(z, order, gfp, migratetype);
}

__always_inline bool __zone_watermark_ok(zone *z, unsigned long order, unsigned long mark, int classzone_idx, int alloc_flags,
			 long free_pages)
{
	long min = (long)mark;
	long lowmem_reserve = (long)z->lowmem_reserve[classzone_idx];
	free_pages -= (1l << order) - 1;
	if (alloc_flags & ALLOC_HIGH)
		min -= min / 2;
	if (alloc_flags & ALLOC_HARDER)
		min -= min / 4;
	if (free_pages <= min + lowmem_reserve)
		return false;
	for (unsigned long o = 0; o < order; o++) {
		free_pages -= (long)(z->free_area[o].nr_free << o);
		min >>= 1;
		if (free_pages <= min)
			return false;
	}
	return true;
}

/* Inline in the allocation's first try, where the alloc flags are constant. */
__always_inline page *zone_walk(gfp_t gfp, unsigned long order, zonelist *zl, int high_zoneidx, int alloc_flags,
				zone *preferred_zone, int migratetype)
{
	int classzone_idx = zone_idx(preferred_zone);
	zoneref *zr;
	zone *z;
	page *pg = nullptr;
	for_each_zone_zonelist(z, zr, zl, high_zoneidx) {
		if ((alloc_flags & ALLOC_WMARK_MASK) == ALLOC_WMARK_LOW && (gfp & __GFP_WRITE) && !zone_dirty_ok(z))
			continue;
		if (!(alloc_flags & ALLOC_NO_WATERMARKS)) {
			unsigned long mark = z->watermark[alloc_flags & ALLOC_WMARK_MASK];
			if (!__zone_watermark_ok(z, order, mark, classzone_idx, alloc_flags,
						 (long)zone_page_state(z, NR_FREE_PAGES)))
				continue;
		}
		pg = buffered_rmqueue(z, order, gfp, migratetype);
		if (pg)
			break;
	}
	if (pg)
		pg->pfmemalloc = alloc_flags & ALLOC_NO_WATERMARKS;
	return pg;
}

__noinline page *get_page_from_freelist(gfp_t gfp, unsigned long order, zonelist *zl, int high_zoneidx,
					int alloc_flags, zone *preferred_zone, int migratetype)
{
	return zone_walk(gfp, order, zl, high_zoneidx, alloc_flags, preferred_zone, migratetype);
}

bool task_memdie() { return test_bit(TIF_MEMDIE, &current_thread_info()->flags); }

int gfp_to_alloc_flags(gfp_t gfp)
{
	int alloc_flags = ALLOC_WMARK_MIN | ALLOC_CPUSET;
	alloc_flags |= (int)(gfp & __GFP_HIGH);
	task_struct *tsk = get_current();
	if (!(gfp & __GFP_WAIT)) {
		/* Atomic callers cannot reclaim: let them dig deeper. */
		if (!(gfp & __GFP_NOMEMALLOC))
			alloc_flags |= ALLOC_HARDER;
		alloc_flags &= ~ALLOC_CPUSET;
	} else if (unlikely(tsk->prio < MAX_RT_PRIO) && !in_interrupt()) {
		alloc_flags |= ALLOC_HARDER;
	}
	if (likely(!(gfp & __GFP_NOMEMALLOC))) {
		if (gfp & __GFP_MEMALLOC)
			alloc_flags |= ALLOC_NO_WATERMARKS;
		else if (in_softirq() && !in_irq() && (tsk->flags & PF_MEMALLOC))
			alloc_flags |= ALLOC_NO_WATERMARKS;
		else if (!in_interrupt() && ((tsk->flags & PF_MEMALLOC) || unlikely(task_memdie())))
			alloc_flags |= ALLOC_NO_WATERMARKS;
	}
	return alloc_flags;
}

page *alloc_pages_high_priority(gfp_t gfp, unsigned long order, zonelist *zl, int high_zoneidx,
				zone *preferred_zone, int migratetype)
{
	for (;;) {
		page *pg = get_page_from_freelist(gfp, order, zl, high_zoneidx, ALLOC_NO_WATERMARKS, preferred_zone,
						  migratetype);
		if (pg || !(gfp & __GFP_NOFAIL))
			return pg;
		wait_iff_congested(preferred_zone, BLK_RW_ASYNC, HZ / 50);
	}
}

page *alloc_pages_direct_reclaim(gfp_t gfp, unsigned long order, zonelist *zl, int high_zoneidx,
				 int alloc_flags, zone *preferred_zone, int migratetype, unsigned long *progress)
{
	task_struct *tsk = get_current();
	_cond_resched();
	tsk->flags |= PF_MEMALLOC;
	reclaim_state state = { 0 };
	tsk->reclaim_state = &state;
	*progress = try_to_free_pages(zl, order, gfp, nullptr);
	tsk->reclaim_state = nullptr;
	tsk->flags &= ~PF_MEMALLOC;
	_cond_resched();
	if (unlikely(!*progress))
		return nullptr;

	page *pg = get_page_from_freelist(gfp, order, zl, high_zoneidx, alloc_flags & ~ALLOC_NO_WATERMARKS,
					  preferred_zone, migratetype);
	if (!pg) {
		/* Pages held in the per-CPU lists may be what is missing. */
		drain_all_pages();
		pg = get_page_from_freelist(gfp, order, zl, high_zoneidx, alloc_flags & ~ALLOC_NO_WATERMARKS,
					    preferred_zone, migratetype);
	}
	return pg;
}

page *alloc_pages_may_oom(gfp_t gfp, unsigned long order, zonelist *zl, int high_zoneidx, zone *preferred_zone,
			  int migratetype)
{
	if (!try_set_zonelist_oom(zl, gfp)) {
		schedule_timeout_uninterruptible(1);
		return nullptr;
	}
	/* Another task's kill may have freed enough: try high above the watermark first. */
	page *pg = get_page_from_freelist(gfp | __GFP_HARDWALL, order, zl, high_zoneidx, ALLOC_WMARK_HIGH | ALLOC_CPUSET,
					  preferred_zone, migratetype);
	if (!pg && ((gfp & __GFP_NOFAIL) || (order <= PAGE_ALLOC_COSTLY_ORDER && !(gfp & __GFP_THISNODE))))
		out_of_memory(zl, gfp, order, nullptr, false);
	clear_zonelist_oom(zl, gfp);
	return pg;
}

bool should_alloc_retry(gfp_t gfp, unsigned long order, unsigned long pages_reclaimed)
{
	if (gfp & __GFP_NORETRY)
		return false;
	if (gfp & __GFP_NOFAIL)
		return true;
	if (order <= PAGE_ALLOC_COSTLY_ORDER)
		return true;
	return (gfp & __GFP_REPEAT) && pages_reclaimed < (1ul << order);
}

__noinline page *alloc_pages_slowpath(gfp_t gfp, unsigned long order, zonelist *zl, int high_zoneidx, unsigned long *nodemask,
			   zone *preferred_zone, int migratetype)
{
	bool wait = gfp & __GFP_WAIT;
	unsigned long pages_reclaimed = 0;

	if (order >= MAX_ORDER) {
		WARN_ON_ONCE(!(gfp & __GFP_NOWARN));
		return nullptr;
	}

	for (;;) { /* restart */
		if (!(gfp & __GFP_NO_KSWAPD)) {
			zoneref *zr;
			zone *z;
			for_each_zone_zonelist(z, zr, zl, high_zoneidx)
				wakeup_kswapd(z, order, zone_idx(preferred_zone));
		}
		int alloc_flags = gfp_to_alloc_flags(gfp);
		if (!(alloc_flags & ALLOC_CPUSET) && !nodemask)
			first_zones_zonelist(zl, high_zoneidx, nullptr, &preferred_zone);

		for (;;) { /* rebalance */
			page *pg = get_page_from_freelist(gfp, order, zl, high_zoneidx, alloc_flags & ~ALLOC_NO_WATERMARKS,
							  preferred_zone, migratetype);
			if (pg)
				return pg;
			if (alloc_flags & ALLOC_NO_WATERMARKS) {
				pg = alloc_pages_high_priority(gfp, order, node_zonelist(0, gfp), high_zoneidx,
							       preferred_zone, migratetype);
				if (pg)
					return pg;
			}
			task_struct *tsk = get_current();
			if (!wait || (tsk->flags & PF_MEMALLOC) || (task_memdie() && !(gfp & __GFP_NOFAIL)))
				goto nopage;

			unsigned long progress;
			pg = alloc_pages_direct_reclaim(gfp, order, zl, high_zoneidx, alloc_flags, preferred_zone,
							migratetype, &progress);
			if (pg)
				return pg;

			if (!progress && (gfp & __GFP_FS) && !(gfp & __GFP_NORETRY)) {
				if ((tsk->flags & PF_DUMPCORE) && !(gfp & __GFP_NOFAIL))
					goto nopage;
				pg = alloc_pages_may_oom(gfp, order, zl, high_zoneidx, preferred_zone, migratetype);
				if (pg)
					return pg;
				if (!(gfp & __GFP_NOFAIL) && order > PAGE_ALLOC_COSTLY_ORDER)
					goto nopage;
				break; /* restart */
			}

			pages_reclaimed += progress;
			if (!should_alloc_retry(gfp, order, pages_reclaimed))
				goto nopage;
			wait_iff_congested(preferred_zone, BLK_RW_ASYNC, HZ / 50);
		}
	}

nopage:
	warn_alloc_failed(gfp, order, nullptr);
	return nullptr;
}

} // namespace

bool zone_watermark_ok(zone *z, unsigned long order, unsigned long mark, int classzone_idx, int alloc_flags)
{
	return __zone_watermark_ok(z, order, mark, classzone_idx, alloc_flags, (long)zone_page_state(z, NR_FREE_PAGES));
}

bool zone_watermark_ok_safe(zone *z, unsigned long order, unsigned long mark, int classzone_idx, int alloc_flags)
{
	return zone_watermark_ok(z, order, mark, classzone_idx, alloc_flags);
}

page *__alloc_pages_nodemask(gfp_t gfp, unsigned order, zonelist *zl, unsigned long *nodemask)
{
	int high_zoneidx = gfp_zone(gfp);
	int migratetype = allocflags_to_migratetype(gfp);
	gfp &= gfp_allowed_mask;

	if (unlikely(!zl->_zonerefs->zone))
		return nullptr;
	zone *preferred_zone;
	first_zones_zonelist(zl, high_zoneidx, nodemask, &preferred_zone);
	if (!preferred_zone)
		return nullptr;

	page *pg = zone_walk(gfp | __GFP_HARDWALL, order, zl, high_zoneidx, ALLOC_WMARK_LOW | ALLOC_CPUSET, preferred_zone,
			     migratetype);
	if (likely(pg))
		return pg;
	if (get_current()->flags & PF_MEMALLOC_NOIO)
		gfp &= ~__GFP_IO;
	return alloc_pages_slowpath(gfp, order, zl, high_zoneidx, nodemask, preferred_zone, migratetype);
}

page *alloc_pages(gfp_t gfp, unsigned order) { return __alloc_pages_nodemask(gfp, order, node_zonelist(0, gfp), nullptr); }

unsigned long __get_free_pages(gfp_t gfp, unsigned order)
{
	page *pg = alloc_pages(gfp, order);
	return pg ? (unsigned long)page_address(pg) : 0;
}

unsigned long get_zeroed_page(gfp_t gfp) { return __get_free_pages(gfp | __GFP_ZERO, 0); }

void free_hot_cold_page(page *pg, int cold)
{
	if (!free_pages_prepare(pg, 0))
		return;
	zone *z = page_zone(pg);
	int migratetype = get_pageblock_migratetype(pg);
	set_freepage_migratetype(pg, migratetype);

	unsigned long flags = local_irq_save();
	__count_vm_event(PGFREE);
	/* Pages of Reserve blocks are cached with the movable ones, keeping their type. */
	if (migratetype >= MIGRATE_PCPTYPES)
		migratetype = MIGRATE_MOVABLE;
	per_cpu_pageset *pcp = z->pageset;
	if (cold)
		list_add_tail(&pg->lru, &pcp->lists[migratetype]);
	else
		list_add(&pg->lru, &pcp->lists[migratetype]);
	pcp->count++;
	if (pcp->count >= pcp->high)
		pcp->count -= free_pcppages_bulk(z, pcp->batch, pcp);
	local_irq_restore(flags);
}

void free_hot_cold_page_list(list_head *list, int cold)
{
	page *pg, *next;
	list_for_each_entry_safe(pg, next, list, lru)
		free_hot_cold_page(pg, cold);
}

void __free_pages(page *pg, unsigned order)
{
	if (atomic_sub_return(1, &pg->_count) != 0)
		return;
	if (order == 0)
		free_hot_cold_page(pg, 0);
	else
		__free_pages_ok(pg, order);
}

void free_pages(unsigned long addr, unsigned order)
{
	if (addr != 0)
		__free_pages(virt_to_page((void *)addr), order);
}

void __free_memcg_kmem_pages(page *pg, unsigned order) { __free_pages(pg, order); }
void free_memcg_kmem_pages(unsigned long addr, unsigned order) { free_pages(addr, order); }

static void *make_alloc_exact(unsigned long addr, unsigned order, size_t size)
{
	if (addr) {
		unsigned long alloc_end = addr + (PAGE_SIZE << order);
		unsigned long used = addr + PFN_PHYS(PFN_UP(size));
		split_page(virt_to_page((void *)addr), order);
		for (; used < alloc_end; used += PAGE_SIZE)
			free_page(used);
	}
	return (void *)addr;
}

/* The smallest order whose block holds size bytes; MAX_ORDER when none does (no rounding can wrap). */
static unsigned order_for_size(size_t size)
{
	unsigned long pages = PFN_UP(size);
	unsigned order = 0;
	while (order < MAX_ORDER && (1ul << order) < pages)
		order++;
	return order;
}

void *alloc_pages_exact(size_t size, gfp_t gfp)
{
	/* No page is needed: the block would be freed whole and its address handed out. */
	if (!size)
		return nullptr;
	unsigned order = order_for_size(size);
	return make_alloc_exact(__get_free_pages(gfp, order), order, size);
}

void *alloc_pages_exact_nid(int, size_t size, gfp_t gfp) { return alloc_pages_exact(size, gfp); }

void free_pages_exact(void *virt, size_t size)
{
	unsigned long addr = (unsigned long)virt, end = addr + PFN_PHYS(PFN_UP(size));
	for (; addr < end; addr += PAGE_SIZE)
		free_page(addr);
}

void split_page(page *pg, unsigned order)
{
	for (unsigned long i = 1; i < (1ul << order); i++)
		pg[i]._count = 1;
}

int split_free_page(page *pg)
{
	BUG_ON(!page_buddy(pg));
	unsigned long order = page_order(pg);
	zone *z = page_zone(pg);
	unsigned long watermark = low_wmark_pages(z) + (1ul << order);
	if (!zone_watermark_ok(z, 0, watermark, 0, 0))
		return 0;

	list_del(&pg->lru);
	z->free_area[order].nr_free--;
	rmv_page_order(pg);
	mod_zone_page_state(z, NR_FREE_PAGES, -(1 << order));
	pg->_count = 1;
	split_page(pg, order);

	if (order >= pageblock_order - 1)
		for (page *endpage = pg + (1ul << order) - 1; pg < endpage; pg += pageblock_nr_pages)
			set_pageblock_migratetype(pg, MIGRATE_MOVABLE);
	return 1 << order;
}

void drain_local_pages(void *)
{
	zone *z;
	for_each_populated_zone(z) {
		unsigned long flags = local_irq_save();
		per_cpu_pageset *pcp = z->pageset;
		if (pcp->count)
			pcp->count -= free_pcppages_bulk(z, pcp->count, pcp);
		local_irq_restore(flags);
	}
}

void drain_all_pages()
{
	bool cpus_with_pcps = false;
	zone *z;
	for_each_populated_zone(z)
		cpus_with_pcps |= z->pageset->count != 0;
	if (cpus_with_pcps)
		drain_local_pages(nullptr);
}

bool gfp_pfmemalloc_allowed(gfp_t gfp) { return gfp_to_alloc_flags(gfp) & ALLOC_NO_WATERMARKS; }

void warn_alloc_failed(gfp_t gfp, unsigned order, const char *fmt, ...)
{
	if ((gfp & __GFP_NOWARN) || !__ratelimit(&nopage_rs))
		return;

	unsigned filter = SHOW_MEM_FILTER_NODES;
	task_struct *tsk = get_current();
	/* Callers that may use the reserves see every node's memory in the report. */
	if (!(gfp & __GFP_NOMEMALLOC) && (task_memdie() || (tsk->flags & (PF_MEMALLOC | PF_EXITING))))
		filter &= ~SHOW_MEM_FILTER_NODES;
	if (in_interrupt() || !(gfp & __GFP_WAIT))
		filter &= ~SHOW_MEM_FILTER_NODES;

	if (fmt) {
		va_list args;
		va_start(args, fmt);
		vprintk_emit(0, 4, nullptr, 0, fmt, args);
		va_end(args);
	}
	pr_warn("%s: page allocation failure: order:%d, mode:0x%x\n", tsk->comm, (int)order, gfp);
	dump_stack();
	show_mem(filter);
}

unsigned long move_freepages(zone *z, page *start_page, page *end_page, int migratetype)
{
	unsigned long pages_moved = 0;
	for (page *pg = start_page; pg <= end_page;) {
		if (!page_buddy(pg)) {
			pg++;
			continue;
		}
		unsigned long order = page_order(pg);
		list_move(&pg->lru, &z->free_area[order].free_list[migratetype]);
		set_freepage_migratetype(pg, migratetype);
		pg += 1ul << order;
		pages_moved += 1ul << order;
	}
	return pages_moved;
}

unsigned long move_freepages_block(zone *z, page *pg, int migratetype)
{
	unsigned long start_pfn = page_to_pfn(pg) & ~(pageblock_nr_pages - 1);
	unsigned long end_pfn = start_pfn + pageblock_nr_pages - 1;
	page *start_page = pfn_to_page(start_pfn), *end_page = start_page + pageblock_nr_pages - 1;
	if (!zone_spans_pfn(z, start_pfn))
		start_page = pg;
	if (!zone_spans_pfn(z, end_pfn))
		return 0;
	return move_freepages(z, start_page, end_page, migratetype);
}

void prep_compound_page(page *pg, unsigned long order)
{
	unsigned long nr_pages = 1ul << order;
	pg[1].compound_dtor = free_compound_page;
	pg[1].compound_order = order;
	__set_bit(PG_head, &pg->flags);
	for (unsigned long i = 1; i < nr_pages; i++) {
		page *p = pg + i;
		__set_bit(PG_tail, &p->flags);
		p->_count = 0;
		p->first_page = pg;
	}
}

void free_compound_page(page *pg)
{
	unsigned long order = test_bit(PG_head, &pg->flags) ? pg[1].compound_order : 0;
	__free_pages_ok(pg, order);
}

bool has_unmovable_pages(zone *z, page *pg, int count)
{
	if (zone_idx(z) == ZONE_MOVABLE)
		return false;
	if (get_pageblock_migratetype(pg) == MIGRATE_MOVABLE)
		return false;
	/* The whole block the page lies in, as far as the zone spans it. */
	unsigned long pfn = page_to_pfn(pg) & ~(pageblock_nr_pages - 1), found = 0;
	for (unsigned long iter = 0; iter < pageblock_nr_pages; iter++) {
		if (!zone_spans_pfn(z, pfn + iter))
			continue;
		page *p = pfn_to_page(pfn + iter);
		if (p->_count == 0) {
			if (page_buddy(p))
				iter += (1ul << page_order(p)) - 1;
			continue;
		}
		if (!test_bit(PG_lru, &p->flags))
			found++;
		if (found > (unsigned long)count)
			return true;
	}
	return false;
}

bool is_pageblock_removable_nolock(page *pg)
{
	zone *z = page_zone(pg);
	if (!zone_spans_pfn(z, page_to_pfn(pg)))
		return false;
	return !has_unmovable_pages(z, pg, 0);
}

unsigned long nr_free_pages() { return global_page_state(NR_FREE_PAGES); }

void si_meminfo(sysinfo *val)
{
	val->totalram = totalram_pages;
	val->sharedram = 0;
	val->freeram = nr_free_pages();
	val->bufferram = nr_blockdev_pages();
	val->totalhigh = 0;
	val->freehigh = 0;
	val->mem_unit = PAGE_SIZE;
}
