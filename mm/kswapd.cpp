/*
 * The reclaim thread of the node, "kswapd0". It sleeps on the node's
 * kswapd_wait until an allocation that found a zone under its low
 * watermark wakes it, then reclaims in the background until the zones
 * are above their high watermarks for the largest order asked since it
 * last looked, and sleeps again: first for a tenth of a second, to see
 * whether the node stays balanced, then until woken.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kthread.h>
#include <qarno/mmzone.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/shrinker.h>
#include <qarno/start_kernel.h>
#include <qarno/swap.h>
#include <qarno/vmscan.h>
#include <qarno/vmstat.h>
#include <qarno/wait.h>
#include <qarno/writeback.h>
#include "internal.h"

bool pfmemalloc_watermark_ok(pglist_data *pgdat)
{
	zone *z = &pgdat->node_zones[ZONE_NORMAL];
	/* kswapd can bring nothing back from a zone with nothing to reclaim: waiting for it would be for ever. */
	bool ok = z->all_unreclaimable || !zone_reclaimable(z) || zone_page_state(z, NR_FREE_PAGES) > min_wmark_pages(z) / 2;
	/* kswapd brings the reserves back: the throttled reclaimers wait for it. */
	if (!ok && waitqueue_active(&pgdat->kswapd_wait)) {
		pgdat->classzone_idx = min(pgdat->classzone_idx, (int)ZONE_NORMAL);
		wake_up_interruptible(&pgdat->kswapd_wait);
	}
	return ok;
}

void wakeup_kswapd(zone *z, unsigned order, int classzone_idx)
{
	if (!populated_zone(z))
		return;
	pglist_data *pgdat = z->zone_pgdat;
	if (pgdat->kswapd_max_order < (int)order) {
		pgdat->kswapd_max_order = (int)order;
		pgdat->classzone_idx = min(pgdat->classzone_idx, classzone_idx);
	}
	if (!waitqueue_active(&pgdat->kswapd_wait) || zone_watermark_ok_safe(z, order, low_wmark_pages(z), 0, 0))
		return;
	wake_up_interruptible(&pgdat->kswapd_wait);
}

bool pgdat_balanced(pglist_data *pgdat, int order, int classzone_idx)
{
	unsigned long managed = 0, balanced = 0;
	for (int i = 0; i <= classzone_idx; i++) {
		zone *z = &pgdat->node_zones[i];
		if (!populated_zone(z))
			continue;
		managed += z->managed_pages;
		/* Nothing more can come from it: it counts as balanced. */
		if (z->all_unreclaimable || zone_watermark_ok_safe(z, order, high_wmark_pages(z), i, 0))
			balanced += z->managed_pages;
		else if (!order)
			return false;
	}
	/* A large block is wanted: a quarter of the node balanced is enough. */
	return !order || balanced >= managed / 4;
}

namespace {

/* A reclaimer throttled on the reserves, or a zone still short, keeps kswapd up. */
bool sleeping_prematurely(pglist_data *pgdat, int order, long remaining, int classzone_idx)
{
	if (remaining)
		return true;
	if (waitqueue_active(&pgdat->pfmemalloc_wait)) {
		wake_up(&pgdat->pfmemalloc_wait);
		return true;
	}
	return !pgdat_balanced(pgdat, order, classzone_idx);
}

/* After a pass it naps first, to see whether the node stays balanced; fresh from start-up there was no pass. */
void kswapd_try_to_sleep(pglist_data *pgdat, int order, int classzone_idx, bool after_pass)
{
	if (kthread_should_stop())
		return;
	long remaining = 0;
	DEFINE_WAIT(wait);
	prepare_to_wait(&pgdat->kswapd_wait, &wait, TASK_INTERRUPTIBLE);
	if (after_pass && !sleeping_prematurely(pgdat, order, remaining, classzone_idx)) {
		remaining = schedule_timeout(HZ / 10);
		finish_wait(&pgdat->kswapd_wait, &wait);
		prepare_to_wait(&pgdat->kswapd_wait, &wait, TASK_INTERRUPTIBLE);
	}
	if (!sleeping_prematurely(pgdat, order, remaining, classzone_idx)) {
		if (!kthread_should_stop())
			schedule();
	} else {
		count_vm_event(remaining ? KSWAPD_LOW_WMARK_HIT_QUICKLY : KSWAPD_HIGH_WMARK_HIT_QUICKLY);
	}
	finish_wait(&pgdat->kswapd_wait, &wait);
}

/* Ages the active anonymous list so that its pages can be found on the inactive one. */
void age_active_anon(zone *z, scan_control *sc)
{
	if (total_swap_pages <= 0)
		return;
	if (zone_page_state(z, NR_INACTIVE_ANON) * z->inactive_ratio < zone_page_state(z, NR_ACTIVE_ANON))
		shrink_active_list(SWAP_CLUSTER_MAX, &z->lruvec, sc, LRU_ACTIVE_ANON);
}

/* Reclaim of one zone of a balancing pass, unless it is above high + gap; whether it has nothing left. */
void balance_zone(zone *z, int order, int end_zone, scan_control *sc, unsigned long lru_pages)
{
	reclaim_state *rs = get_current()->reclaim_state;
	unsigned long balance_gap = min(low_wmark_pages(z), (z->managed_pages + 99) / 100);
	sc->nr_scanned = 0;
	if (zone_watermark_ok_safe(z, order, high_wmark_pages(z) + balance_gap, end_zone, 0))
		return;
	shrink_lruvec(&z->lruvec, sc);
	if (rs)
		rs->reclaimed_slab = 0;
	shrink_control shrink = { GFP_KERNEL, 0 };
	unsigned long nr_slab = shrink_slab(&shrink, sc->nr_scanned, lru_pages);
	if (rs)
		sc->nr_reclaimed += rs->reclaimed_slab;
	if (!nr_slab && !zone_reclaimable(z))
		z->all_unreclaimable = 1;
}

bool skipped(zone *z, scan_control *sc)
{
	return !populated_zone(z) || (z->all_unreclaimable && sc->priority != DEF_PRIORITY);
}

} // namespace

int balance_pgdat(pglist_data *pgdat, int order, int *classzone_idx)
{
	int end_zone = 0;
	for (;;) {
		scan_control sc = {};
		sc.gfp_mask = GFP_KERNEL;
		sc.may_unmap = 1;
		sc.may_swap = 1;
		sc.nr_to_reclaim = ~0ul;
		sc.may_writepage = !laptop_mode;
		sc.order = order;
		count_vm_event(PAGEOUTRUN);
		for (sc.priority = DEF_PRIORITY; sc.priority >= 0; sc.priority--) {
			/* The highest zone under its high mark bounds the pass. */
			int i;
			for (i = pgdat->nr_zones - 1; i >= 0; i--) {
				zone *z = &pgdat->node_zones[i];
				if (skipped(z, &sc))
					continue;
				age_active_anon(z, &sc);
				if (!zone_watermark_ok_safe(z, order, high_wmark_pages(z), 0, 0)) {
					end_zone = i;
					break;
				}
				clear_bit(ZONE_CONGESTED, &z->flags);
			}
			if (i < 0)
				goto balanced;
			unsigned long lru_pages = 0;
			for (i = 0; i <= end_zone; i++)
				if (populated_zone(&pgdat->node_zones[i]))
					lru_pages += zone_reclaimable_pages(&pgdat->node_zones[i]);
			for (i = 0; i <= end_zone; i++) {
				zone *z = &pgdat->node_zones[i];
				if (skipped(z, &sc))
					continue;
				balance_zone(z, order, end_zone, &sc, lru_pages);
				if (sc.priority < DEF_PRIORITY - 2)
					sc.may_writepage = 1;
				if (z->all_unreclaimable) {
					if (end_zone && end_zone == i)
						end_zone--;
				} else if (zone_watermark_ok_safe(z, order, high_wmark_pages(z), end_zone, 0)) {
					clear_bit(ZONE_CONGESTED, &z->flags);
				}
			}
			if (waitqueue_active(&pgdat->pfmemalloc_wait) && pfmemalloc_watermark_ok(pgdat))
				wake_up(&pgdat->pfmemalloc_wait);
			if (pgdat_balanced(pgdat, order, *classzone_idx))
				goto balanced;
			/* Enough for now: starting over at the first priority keeps it from scanning too hard. */
			if (sc.nr_reclaimed >= SWAP_CLUSTER_MAX)
				break;
		}
		_cond_resched();
		/* Little came of it: a large block is not to be had, balance for single pages. */
		if (sc.nr_reclaimed < SWAP_CLUSTER_MAX)
			order = 0;
	}
balanced:
	*classzone_idx = end_zone;
	return order;
}

namespace {

int kswapd(void *data)
{
	pglist_data *pgdat = static_cast<pglist_data *>(data);
	task_struct *tsk = get_current();
	reclaim_state state = { 0 };
	tsk->reclaim_state = &state;
	/* Its own allocations may use the reserves, and it writes whatever device is congested. */
	tsk->flags |= PF_MEMALLOC | PF_SWAPWRITE | PF_KSWAPD;
	int order = 0, new_order = 0, balanced_order = 0;
	int classzone_idx = pgdat->nr_zones - 1, new_classzone_idx = classzone_idx,
	    balanced_classzone_idx = classzone_idx;
	bool after_pass = false;
	for (;;) {
		/* A request that came while balancing is taken now, without sleeping first. */
		if (balanced_classzone_idx >= new_classzone_idx && balanced_order == new_order) {
			new_order = pgdat->kswapd_max_order;
			new_classzone_idx = pgdat->classzone_idx;
			pgdat->kswapd_max_order = 0;
			pgdat->classzone_idx = pgdat->nr_zones - 1;
		}
		if (order < new_order || classzone_idx > new_classzone_idx) {
			order = new_order;
			classzone_idx = new_classzone_idx;
		} else {
			kswapd_try_to_sleep(pgdat, balanced_order, balanced_classzone_idx, after_pass);
			order = new_order = pgdat->kswapd_max_order;
			classzone_idx = new_classzone_idx = pgdat->classzone_idx;
			pgdat->kswapd_max_order = 0;
			pgdat->classzone_idx = pgdat->nr_zones - 1;
		}
		if (kthread_should_stop())
			break;
		balanced_classzone_idx = classzone_idx;
		balanced_order = balance_pgdat(pgdat, order, &balanced_classzone_idx);
		after_pass = true;
	}
	tsk->flags &= ~(PF_MEMALLOC | PF_SWAPWRITE | PF_KSWAPD);
	tsk->reclaim_state = nullptr;
	return 0;
}

} // namespace

int kswapd_run(int nid)
{
	pglist_data *pgdat = NODE_DATA(nid);
	if (pgdat->kswapd)
		return 0;
	task_struct *t = kthread_create(kswapd, pgdat, "kswapd%d", nid);
	if (IS_ERR(t)) {
		/* Start-up cannot go on without it; later the node only goes without. */
		BUG_ON(system_state == SYSTEM_BOOTING);
		printk(KERN_ERR "Failed to start kswapd on node %d\n", nid);
		return (int)PTR_ERR(t);
	}
	pgdat->kswapd = t;
	wake_up_process(t);
	return 0;
}

void kswapd_stop(int nid)
{
	pglist_data *pgdat = NODE_DATA(nid);
	if (task_struct *t = pgdat->kswapd) {
		kthread_stop(t);
		pgdat->kswapd = nullptr;
	}
}

int __init kswapd_init()
{
	swap_setup();
	kswapd_run(0);
	return 0;
}
device_initcall(kswapd_init, 080);
