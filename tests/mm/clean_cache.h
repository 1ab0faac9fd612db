/*
 * A page cache of clean, up-to-date pages on the inactive file list, as
 * read-ahead leaves a file's pages, for the reclaim benchmarks: no inode
 * and no device, only what reclaim touches. What reclaim leaves is
 * dropped at the end.
 */
#pragma once

#include <qarno/fs.h>
#include <qarno/mutex.h>
#include <qarno/pagemap.h>
#include <qarno/radix-tree.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/vmscan.h>

struct clean_cache {
	address_space mapping;
	address_space_operations ops;

	clean_cache()
	{
		memset(static_cast<void *>(this), 0, sizeof(*this));
		INIT_RADIX_TREE(&mapping.page_tree, GFP_ATOMIC);
		INIT_LIST_HEAD(&mapping.i_mmap_nonlinear);
		INIT_LIST_HEAD(&mapping.private_list);
		mutex_init(&mapping.i_mmap_mutex);
		mapping.a_ops = &ops;
	}
	~clean_cache()
	{
		page *pg;
		while ((pg = find_get_page(&mapping, first())) != nullptr) {
			lock_page(pg);
			delete_from_page_cache(pg);
			unlock_page(pg);
			page_cache_release(pg);
		}
		lru_add_drain();
	}
	clean_cache(const clean_cache &) = delete;

	/* n pages from index 0 onto the inactive list: false when memory ran out. */
	bool fill(unsigned long n)
	{
		for (unsigned long i = 0; i < n; i++) {
			page *pg = alloc_page(GFP_KERNEL);
			if (!pg || add_to_page_cache_lru(pg, &mapping, i, GFP_KERNEL)) {
				if (pg)
					__free_pages(pg, 0);
				return false;
			}
			set_page_bit(pg, PG_uptodate);
			unlock_page(pg);
			page_cache_release(pg);
		}
		lru_add_drain();
		return true;
	}

	/* The lowest index still cached. */
	pgoff_t first()
	{
		page *pg;
		return radix_tree_gang_lookup(&mapping.page_tree, reinterpret_cast<void **>(&pg), 0, 1) ? pg->index : 0;
	}

	/*
	 * Direct reclaim until the cache is empty (or a call found nothing),
	 * with no reclaim record, so only LRU pages count: the time it took by
	 * now(), in its units.
	 */
	template <typename Clock> auto timed_reclaim_all(Clock now)
	{
		reclaim_state *rs = get_current()->reclaim_state;
		get_current()->reclaim_state = nullptr;
		auto start = now();
		while (mapping.nrpages && try_to_free_pages(node_zonelist(0, GFP_KERNEL), 0, GFP_KERNEL, nullptr))
			;
		auto took = now() - start;
		get_current()->reclaim_state = rs;
		return took;
	}
};
