/*
 * The reclaim thread of the node, "kswapd0". It sleeps on the node's
 * kswapd_wait until an allocation that found a zone under its low
 * watermark wakes it, then balances the node for the largest order asked
 * since it last ran (balance_pgdat).
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kthread.h>
#include <qarno/mmzone.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/start_kernel.h>
#include <qarno/swap.h>
#include <qarno/vmscan.h>
#include <qarno/wait.h>
#include "internal.h"

bool current_is_kswapd() { return get_current()->flags & PF_KSWAPD; }

namespace {

int kswapd(void *data)
{
	pglist_data *pgdat = static_cast<pglist_data *>(data);
	task_struct *tsk = get_current();
	/* Its own allocations may use the reserves: it is what gives memory back. */
	tsk->flags |= PF_MEMALLOC | PF_KSWAPD;
	for (;;) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&pgdat->kswapd_wait, &wait, TASK_INTERRUPTIBLE);
		if (!kthread_should_stop())
			schedule();
		finish_wait(&pgdat->kswapd_wait, &wait);
		if (kthread_should_stop())
			break;
		/* The request is taken whole: wake-ups while balancing ask again. */
		int order = pgdat->kswapd_max_order, classzone_idx = pgdat->classzone_idx;
		pgdat->kswapd_max_order = 0;
		pgdat->classzone_idx = MAX_NR_ZONES - 1;
		balance_pgdat(pgdat, order, classzone_idx);
	}
	tsk->flags &= ~(PF_MEMALLOC | PF_KSWAPD);
	return 0;
}

} // namespace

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

int __init kswapd_init()
{
	swap_setup();
	kswapd_run(0);
	return 0;
}
device_initcall(kswapd_init, 015);
