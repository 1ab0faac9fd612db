/*
 * The slab reaper: every two seconds it trims each cache's per-CPU array
 * and, at most every four seconds per cache, the shared array and free
 * slabs, so an idle cache gives its memory back. A touched flag buys one
 * pass of grace.
 */
#include "slab.h"
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/workqueue.h>

constinit delayed_work slab_reap_work;

void drain_array(kmem_cache *cachep, array_cache *ac, bool force)
{
	if (!ac || !ac->avail)
		return;
	if (ac->touched && !force) {
		ac->touched = 0;
		return;
	}
	guard<irqsave> g;
	unsigned tofree = force ? ac->avail : (ac->limit + 4) / 5;
	if (tofree > ac->avail)
		tofree = (ac->avail + 1) / 2;
	free_block(cachep, ac->entry, tofree);
	ac->avail -= tofree;
	memmove(ac->entry, &ac->entry[tofree], sizeof(void *) * ac->avail);
}

void cache_reap(work_item *w)
{
	if (mutex_trylock(&slab_mutex)) {
		kmem_cache *searchp;
		list_for_each_entry(searchp, &slab_caches, list) {
			kmem_list3 *l3 = searchp->nodelists[0];
			if (!l3)
				continue;
			drain_array(searchp, searchp->array[0], false);
			if (time_after_eq(jiffies, l3->next_reap)) {
				l3->next_reap = jiffies + REAPTIMEOUT_LIST3;
				drain_array(searchp, l3->shared, false);
				if (l3->free_touched) {
					l3->free_touched = 0;
				} else {
					unsigned per_pass = 5 * searchp->num;
					drain_freelist(searchp, l3, (l3->free_limit + per_pass - 1) / per_pass);
				}
			}
			_cond_resched();
		}
		mutex_unlock(&slab_mutex);
	}
	schedule_delayed_work(to_delayed_work(w), round_jiffies_relative(REAPTIMEOUT_CPUC));
}

/* The reaper's first pass a second from now, on a whole second. */
static int __init cpucache_init()
{
	delayed_work *reap = &slab_reap_work;
	if (system_wq && !reap->work.func) {
		INIT_DEFERRABLE_WORK(reap, cache_reap);
		schedule_delayed_work_on(0, reap, __round_jiffies_relative(REAPTIMEOUT_CPUC / 2, 0));
	}
	slab_state = FULL;
	return 0;
}
device_initcall(cpucache_init, 110);
