/*
 * The swap cache: one mapping per swap area holds, under its swap entry,
 * each page on its way to or from a slot, so that every task faulting on
 * an entry gets the same page and no slot is read twice. A page in it has
 * PG_swapcache, its entry in the private word, one reference held by the
 * cache, and the cache bit in its slot's map byte.
 *
 * Locks: a mapping's tree lock (interrupts masked); the page lock
 * serialises a page's insertion, read and removal, and the slot's cache
 * bit makes exactly one task add a page for an entry.
 */
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/radix-tree.h>
#include <qarno/sched.h>
#include <qarno/swap.h>
#include <qarno/swapops.h>
#include <qarno/vmstat.h>
#include <qarno/wait.h>
#include <qarno/writeback.h>

static const address_space_operations swap_aops = {
	.writepage = swap_writepage,
	.set_page_dirty = swap_set_page_dirty,
};

#define SWAP_SPACE                                                                                         \
	{ .page_tree = RADIX_TREE_INIT(GFP_ATOMIC | __GFP_NOWARN), .a_ops = &swap_aops,                    \
	  .backing_dev_info = &swap_backing_dev_info }
#define SWAP_SPACES_4 SWAP_SPACE, SWAP_SPACE, SWAP_SPACE, SWAP_SPACE
#define SWAP_SPACES_16 SWAP_SPACES_4, SWAP_SPACES_4, SWAP_SPACES_4, SWAP_SPACES_4
constinit address_space swapper_spaces[NR_SWAP_SPACES] = { SWAP_SPACES_16, SWAP_SPACES_16 };

constinit swap_cache_info_t swap_cache_info;

unsigned long total_swapcache_pages()
{
	unsigned long n = 0;
	for (const address_space &space : swapper_spaces)
		n += space.nrpages;
	return n;
}

void show_swap_cache_info()
{
	printk("%lu pages in swap cache\n", total_swapcache_pages());
	printk("Swap cache stats: add %lu, delete %lu, find %lu/%lu\n", swap_cache_info.add_total,
	       swap_cache_info.del_total, swap_cache_info.find_success, swap_cache_info.find_total);
	printk("Free swap  = %ldkB\n", nr_swap_pages << (PAGE_SHIFT - 10));
	printk("Total swap = %lukB\n", (unsigned long)total_swap_pages << (PAGE_SHIFT - 10));
}

int swap_set_page_dirty(page *pg)
{
	if (page_swap_info(pg)->flags & SWAP_AREA_FILE) {
		address_space *mapping = page_swap_info(pg)->swap_file->f_mapping;
		return mapping->a_ops->set_page_dirty(pg);
	}
	return __set_page_dirty_no_writeback(pg);
}

int __add_to_swap_cache(page *pg, unsigned long entry)
{
	BUG_ON(!PageLocked(pg));
	BUG_ON(PageSwapCache(pg));
	BUG_ON(!PageSwapBacked(pg));
	page_cache_get(pg);
	set_page_bit(pg, PG_swapcache);
	pg->private_ = entry;
	address_space *space = swap_address_space(entry);
	int err;
	{
		guard<irqsave> g;
		err = radix_tree_insert(&space->page_tree, entry, pg);
		if (!err) {
			space->nrpages++;
			__inc_zone_page_state(pg, NR_FILE_PAGES);
			swap_cache_info.add_total++;
		}
	}
	if (unlikely(err)) {
		pg->private_ = 0;
		clear_page_bit(pg, PG_swapcache);
		page_cache_release(pg);
	}
	return err;
}

int add_to_swap_cache(page *pg, unsigned long entry, gfp_t gfp)
{
	int err = radix_tree_preload(gfp);
	if (err)
		return err;
	err = __add_to_swap_cache(pg, entry);
	radix_tree_preload_end();
	return err;
}

int add_to_swap(page *pg)
{
	BUG_ON(!PageLocked(pg));
	BUG_ON(!PageUptodate(pg));
	unsigned long entry = get_swap_page();
	if (!entry)
		return 0;
	/* Reclaim must not dip into the reserves for the tree's nodes. */
	if (add_to_swap_cache(pg, entry, __GFP_HIGH | __GFP_NOMEMALLOC | __GFP_NOWARN)) {
		swapcache_free(entry);
		return 0;
	}
	set_page_dirty(pg);
	return 1;
}

void __delete_from_swap_cache(page *pg)
{
	unsigned long entry = pg->private_;
	address_space *space = swap_address_space(entry);
	BUG_ON(!PageLocked(pg));
	BUG_ON(!PageSwapCache(pg));
	BUG_ON(PageWriteback(pg));
	radix_tree_delete(&space->page_tree, entry);
	pg->private_ = 0;
	clear_page_bit(pg, PG_swapcache);
	space->nrpages--;
	__dec_zone_page_state(pg, NR_FILE_PAGES);
	swap_cache_info.del_total++;
}

void delete_from_swap_cache(page *pg)
{
	unsigned long entry = pg->private_;
	{
		guard<irqsave> g;
		__delete_from_swap_cache(pg);
	}
	swapcache_free(entry);
	page_cache_release(pg);
}

page *lookup_swap_cache(unsigned long entry)
{
	page *pg = find_get_page(swap_address_space(entry), entry);
	if (pg)
		swap_cache_info.find_success++;
	swap_cache_info.find_total++;
	return pg;
}

page *read_swap_cache_async(unsigned long entry, gfp_t gfp, vm_area_struct *, unsigned long)
{
	page *new_page = nullptr;
	for (;;) {
		if (page *found = find_get_page(swap_address_space(entry), entry)) {
			if (new_page)
				page_cache_release(new_page);
			return found;
		}
		if (!new_page && !(new_page = alloc_page(gfp)))
			return nullptr;
		if (radix_tree_preload(gfp & GFP_KERNEL)) {
			page_cache_release(new_page);
			return nullptr;
		}
		int err = swapcache_prepare(entry);
		if (err == -EEXIST) {
			/*
			 * Another task is adding this entry's page and may be
			 * asleep meanwhile: on one processor a bare retry would
			 * never let it finish.
			 */
			radix_tree_preload_end();
			schedule_timeout_uninterruptible(1);
			continue;
		}
		if (err) {
			/* The slot was freed meanwhile. */
			radix_tree_preload_end();
			page_cache_release(new_page);
			return nullptr;
		}
		__set_page_bit(new_page, PG_locked);
		__set_page_bit(new_page, PG_swapbacked);
		err = __add_to_swap_cache(new_page, entry);
		radix_tree_preload_end();
		if (likely(!err)) {
			lru_cache_add_anon(new_page);
			swap_readpage(new_page);
			return new_page;
		}
		__clear_page_bit(new_page, PG_swapbacked);
		__clear_page_bit(new_page, PG_locked);
		swapcache_free(entry);
		if (err == -ENOMEM) {
			page_cache_release(new_page);
			return nullptr;
		}
	}
}

page *swapin_readahead(unsigned long entry, gfp_t gfp, vm_area_struct *vma, unsigned long addr)
{
	unsigned long offset = swp_offset(entry), mask = (1ul << page_cluster) - 1;
	unsigned long start = offset & ~mask, end = offset | mask;
	if (!start)
		start = 1; /* slot 0 is the header */
	blk_plug plug;
	blk_start_plug(&plug);
	for (unsigned long o = start; o <= end; o++) {
		page *pg = read_swap_cache_async(swp_entry(swp_type(entry), o), gfp, vma, addr);
		if (pg)
			page_cache_release(pg);
	}
	blk_finish_plug(&plug);
	lru_add_drain();
	return read_swap_cache_async(entry, gfp, vma, addr);
}

/* tmpfs pages belong to no mapping of a process: the read-ahead window goes by slots alone. */
page *shmem_swapin(unsigned long entry, gfp_t gfp) { return swapin_readahead(entry, gfp, nullptr, 0); }

/* A page leaving its last mapping takes its cached copy along when it can. */
static void free_swap_cache(page *pg)
{
	if (PageSwapCache(pg) && !page_mapped(pg) && trylock_page(pg)) {
		try_to_free_swap(pg);
		unlock_page(pg);
	}
}

void free_page_and_swap_cache(page *pg)
{
	free_swap_cache(pg);
	page_cache_release(pg);
}

void free_pages_and_swap_cache(page **pages, int nr)
{
	lru_add_drain();
	while (nr) {
		int todo = min(nr, PAGEVEC_SIZE);
		for (int i = 0; i < todo; i++)
			free_swap_cache(pages[i]);
		release_pages(pages, todo, 0);
		pages += todo;
		nr -= todo;
	}
}
