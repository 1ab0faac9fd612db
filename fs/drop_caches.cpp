/*
 * Dropping the caches on demand (sysctl vm "drop_caches"): 1 drops every
 * clean, unmapped page-cache page, 2 asks the shrinkers until they give
 * little back, 3 both. Dirty pages are not written first and stay.
 */
#include <qarno/fs.h>
#include <qarno/pagemap.h>
#include <qarno/shrinker.h>
#include <qarno/sysctl.h>
#include <qarno/vmscan.h>

constinit int sysctl_drop_caches;

static void drop_pagecache_sb(super_block *sb, void *)
{
	inode *i, *toput = nullptr;
	list_for_each_entry(i, &sb->s_inodes, i_sb_list) {
		if ((i->i_state & (I_FREEING | I_WILL_FREE | I_NEW)) || !i->i_mapping->nrpages)
			continue;
		/* Held while its pages go, and let go once the walk is past it. */
		__iget(i);
		invalidate_mapping_pages(i->i_mapping, 0, ~0ul);
		if (toput)
			iput(toput);
		toput = i;
	}
	if (toput)
		iput(toput);
}

static void drop_slab()
{
	shrink_control shrink = { GFP_KERNEL, 0 };
	unsigned long freed;
	do {
		freed = shrink_slab(&shrink, 1000, 1000);
	} while (freed > 10);
}

int drop_caches_sysctl_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	if (sysctl_drop_caches & 1)
		iterate_supers(drop_pagecache_sb, nullptr);
	if (sysctl_drop_caches & 2)
		drop_slab();
	return 0;
}
