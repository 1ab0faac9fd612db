/*
 * Reclaim, until it exists: nothing is reclaimed, no shrinker is asked,
 * and the reclaim thread's balancing of the node frees nothing; only the
 * removal of an idle page from its page cache, which invalidation uses,
 * is there, and the counts of reclaimable pages that the dirty limits
 * read: the file LRU pages (anonymous ones need free swap, which there is
 * none of). The page goes when the cache's reference and the caller's are
 * the only ones and it is clean.
 */
#include <qarno/bug.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/mmzone.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/shrinker.h>
#include <qarno/swap.h>
#include <qarno/vmscan.h>

unsigned long try_to_free_pages(zonelist *, unsigned, gfp_t, unsigned long *) { return 0; }
void balance_pgdat(pglist_data *, int, int) {}

unsigned long zone_reclaimable_pages(zone *z)
{
	return zone_page_state(z, NR_ACTIVE_FILE) + zone_page_state(z, NR_INACTIVE_FILE);
}

unsigned long global_reclaimable_pages()
{
	return global_page_state(NR_ACTIVE_FILE) + global_page_state(NR_INACTIVE_FILE);
}

/* Shrinkers are listed; reclaim never asks them. */
static constinit LIST_HEAD(shrinker_list);

void register_shrinker(shrinker *s)
{
	s->nr_in_batch = 0;
	list_add_tail(&s->list, &shrinker_list);
}

void unregister_shrinker(shrinker *s) { list_del_init(&s->list); }

int remove_mapping(address_space *mapping, page *p)
{
	BUG_ON(!PageLocked(p));
	void (*freed)(page *) = mapping->a_ops->page_freed;
	{
		guard<irqsave> g;
		/* Nobody else may take a reference meanwhile: the count drops to 0 only if it was 2. */
		if (p->_count != 2 || PageDirty(p))
			return 0;
		__delete_from_page_cache(p);
		p->_count = 1;
	}
	if (freed)
		freed(p);
	return 1;
}
