/*
 * Shrinkers: the caches that reclaim asks for objects back. Each is asked
 * in proportion to the LRU scanning that went with it (pages scanned over
 * LRU pages, scaled by the cost of recreating its objects), in batches;
 * what a call does not get to is carried over to the next.
 */
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <qarno/rwsem.h>
#include <qarno/sched/core.h>
#include <qarno/shrinker.h>
#include <qarno/vmscan.h>
#include <qarno/vmstat.h>

static constinit LIST_HEAD(shrinker_list);
constinit DECLARE_RWSEM(shrinker_rwsem);

constexpr long SHRINK_BATCH = 128;

void register_shrinker(shrinker *s)
{
	s->nr_in_batch = 0;
	down_write(&shrinker_rwsem);
	list_add_tail(&s->list, &shrinker_list);
	up_write(&shrinker_rwsem);
}

void unregister_shrinker(shrinker *s)
{
	down_write(&shrinker_rwsem);
	list_del_init(&s->list);
	up_write(&shrinker_rwsem);
}

static int do_shrinker_shrink(shrinker *s, shrink_control *sc, unsigned long nr_to_scan)
{
	sc->nr_to_scan = nr_to_scan;
	return s->shrink(s, sc);
}

/* How many of its max_pass objects a shrinker is asked to scan now, its carried-over count included. */
static long scan_target(shrinker *s, unsigned long nr_pages_scanned, unsigned long lru_pages, long max_pass)
{
	long total_scan = __atomic_exchange_n(&s->nr_in_batch, 0, __ATOMIC_RELAXED);
	u64 delta = (4 * nr_pages_scanned) / s->seeks;
	delta *= (u64)max_pass;
	delta = div64_u64(delta, (u64)lru_pages + 1);
	total_scan += (long)delta;
	if (total_scan < 0) {
		printk(KERN_ERR "shrink_slab: %pF negative objects to delete nr=%ld\n", s->shrink, total_scan);
		total_scan = max_pass;
	}
	/* A little scanning must not empty a cache through what was carried over. */
	if ((long)delta < max_pass / 4)
		total_scan = min(total_scan, max_pass / 2);
	return min(total_scan, max_pass * 2);
}

unsigned long shrink_slab(shrink_control *shrink, unsigned long nr_pages_scanned, unsigned long lru_pages)
{
	if (!nr_pages_scanned)
		nr_pages_scanned = SWAP_CLUSTER_MAX;
	/* Registration is going on: report progress rather than wait for it. */
	if (!down_read_trylock(&shrinker_rwsem)) {
		_cond_resched();
		return 1;
	}
	unsigned long freed = 0;
	shrinker *s;
	list_for_each_entry(s, &shrinker_list, list) {
		long batch_size = s->batch ? s->batch : SHRINK_BATCH;
		long max_pass = do_shrinker_shrink(s, shrink, 0);
		if (max_pass <= 0)
			continue;
		long total_scan = scan_target(s, nr_pages_scanned, lru_pages, max_pass);
		while (total_scan >= batch_size) {
			int nr_before = do_shrinker_shrink(s, shrink, 0);
			int left = do_shrinker_shrink(s, shrink, batch_size);
			if (left == -1)
				break;
			if (left < nr_before)
				freed += nr_before - left;
			count_vm_events(SLABS_SCANNED, batch_size);
			total_scan -= batch_size;
			_cond_resched();
		}
		if (total_scan > 0)
			__atomic_add_fetch(&s->nr_in_batch, total_scan, __ATOMIC_RELAXED);
	}
	up_read(&shrinker_rwsem);
	_cond_resched();
	return freed;
}
