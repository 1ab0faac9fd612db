/*
 * Truncation and invalidation: removing a file's pages from its page
 * cache at three strengths. Truncation removes every page of a range,
 * waiting for locks and writeback and zeroing the tail of a partial first
 * page; it loops until a walk from the start finds nothing, so pages read
 * in meanwhile go too. Invalidation removes only idle pages (unlocked,
 * clean, not under writeback, unmapped) and never sleeps for a lock. The
 * strong invalidation before direct I/O unmaps, waits and launders, and
 * reports -EBUSY for any page it had to leave.
 */
#include <qarno/backing-dev.h>
#include <qarno/buffer_head.h>
#include <qarno/bug.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/pagevec.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>
#include <asm/cacheflush.h>

namespace {

constexpr u64 LAST_INDEX = ~0ul;

/*
 * visit(page, index) for each page of [first, last] in index order, a
 * batch at a time; the batch holds a reference on the page meanwhile.
 */
template <typename Visit> void for_each_page_in(address_space *mapping, u64 first, u64 last, Visit visit)
{
	pagevec pvec;
	pagevec_init(&pvec, 0);
	u64 index = first;
	while (index <= last && pagevec_lookup(&pvec, mapping, index, pagevec_batch(index, last))) {
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			page *pg = pvec.pages[i];
			index = pg->index;
			if (index > last)
				break;
			visit(pg, pgoff_t(index));
		}
		pagevec_release(&pvec);
		_cond_resched();
		index++;
	}
}

void warn_moved(const page *pg, pgoff_t index, int line)
{
	if (pg->index != index)
		warn_slowpath_null(WARN_SITE("mm/truncate"), line);
}

/* Zeroes the page from partial on and drops the private data there. */
void truncate_partial_page(page *pg, unsigned partial)
{
	memset(static_cast<char *>(page_address(pg)) + partial, 0, PAGE_SIZE - partial);
	flush_dcache_page(pg);
	if (page_has_private(pg))
		do_invalidatepage(pg, partial);
}

int truncate_complete_page(address_space *mapping, page *pg)
{
	if (pg->mapping != mapping)
		return -EIO;
	if (page_has_private(pg))
		do_invalidatepage(pg, 0);
	cancel_dirty_page(pg);
	clear_page_bit(pg, PG_mappedtodisk);
	delete_from_page_cache(pg);
	return 0;
}

/* An idle page out of the cache, unless its private data stays or someone else holds it. */
int invalidate_complete_page(address_space *mapping, page *pg)
{
	if (pg->mapping != mapping)
		return 0;
	if (page_has_private(pg) && !try_to_release_page(pg, 0))
		return 0;
	return remove_mapping(mapping, pg);
}

int do_launder_page(address_space *mapping, page *pg)
{
	if (!PageDirty(pg))
		return 0;
	if (pg->mapping != mapping || !mapping->a_ops->launder_page)
		return 0;
	return mapping->a_ops->launder_page(pg);
}

/* Out of the cache unless it is dirty again; its private data must go first. */
int invalidate_complete_page2(address_space *mapping, page *pg)
{
	if (pg->mapping != mapping)
		return 0;
	if (page_has_private(pg) && !try_to_release_page(pg, GFP_KERNEL))
		return 0;
	{
		guard<irqsave> g;
		if (PageDirty(pg))
			return 0;
		BUG_ON(page_has_private(pg));
		__delete_from_page_cache(pg);
	}
	if (mapping->a_ops->page_freed)
		mapping->a_ops->page_freed(pg);
	page_cache_release(pg);
	return 1;
}

} // namespace

void do_invalidatepage(page *pg, unsigned long offset)
{
	void (*invalidatepage)(page *, unsigned long) = pg->mapping->a_ops->invalidatepage;
	if (!invalidatepage)
		invalidatepage = block_invalidatepage;
	invalidatepage(pg, offset);
}

void cancel_dirty_page(page *pg)
{
	if (!test_and_clear_page_bit(pg, PG_dirty))
		return;
	address_space *mapping = pg->mapping;
	if (mapping && bdi_cap_account_dirty(mapping->backing_dev_info)) {
		dec_zone_page_state(pg, NR_FILE_DIRTY);
		dec_bdi_stat(mapping->backing_dev_info, BDI_RECLAIMABLE);
	}
}

int truncate_inode_page(address_space *mapping, page *pg)
{
	if (page_mapped(pg))
		unmap_mapping_range(mapping, loff_t(pg->index) << PAGE_SHIFT, PAGE_SIZE, 0);
	return truncate_complete_page(mapping, pg);
}

int generic_error_remove_page(address_space *mapping, page *pg)
{
	if (!mapping)
		return -EINVAL;
	/* Only regular files are safe: other mappings may hold metadata. */
	if (!S_ISREG(mapping->host->i_mode))
		return -EIO;
	return truncate_inode_page(mapping, pg);
}

void truncate_inode_pages_range(address_space *mapping, loff_t lstart, loff_t lend)
{
	if (mapping->nrpages == 0)
		return;
	BUG_ON((lend & (PAGE_SIZE - 1)) != PAGE_SIZE - 1);
	u64 first = (u64(lstart) + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned partial = lstart & (PAGE_SIZE - 1);
	u64 last = u64(lend) >> PAGE_SHIFT; /* lend -1: everything */
	if (last > LAST_INDEX)
		last = LAST_INDEX;

	/* First pass: what can be had without waiting. */
	for_each_page_in(mapping, first, last, [mapping](page *pg, pgoff_t index) {
		if (!trylock_page(pg))
			return;
		warn_moved(pg, index, 236);
		if (!PageWriteback(pg))
			truncate_inode_page(mapping, pg);
		unlock_page(pg);
	});

	if (partial && first - 1 <= LAST_INDEX) {
		if (page *pg = find_lock_page(mapping, first - 1)) {
			wait_on_page_writeback(pg);
			truncate_partial_page(pg, partial);
			unlock_page(pg);
			page_cache_release(pg);
		}
	}

	/* Second pass: every page, until a walk from the start finds none. */
	if (first > last)
		return;
	pagevec pvec;
	pagevec_init(&pvec, 0);
	u64 index = first;
	for (;;) {
		_cond_resched();
		unsigned nr = 0;
		if (index <= LAST_INDEX)
			nr = pagevec_lookup(&pvec, mapping, index, pagevec_batch(index, last < index ? index : last));
		if (!nr) {
			if (index == first)
				break;
			index = first;
			continue;
		}
		if (index == first && pvec.pages[0]->index > last) {
			pagevec_release(&pvec);
			break;
		}
		for (unsigned i = 0; i < pagevec_count(&pvec); i++) {
			page *pg = pvec.pages[i];
			index = pg->index;
			if (index > last)
				break;
			lock_page(pg);
			warn_moved(pg, index, 284);
			wait_on_page_writeback(pg);
			truncate_inode_page(mapping, pg);
			unlock_page(pg);
		}
		pagevec_release(&pvec);
		index++;
	}
}

void truncate_inode_pages(address_space *mapping, loff_t lstart) { truncate_inode_pages_range(mapping, lstart, -1); }

void truncate_pagecache(inode *ino, loff_t, loff_t newsize)
{
	address_space *mapping = ino->i_mapping;
	loff_t holebegin = (newsize + PAGE_SIZE - 1) & ~loff_t(PAGE_SIZE - 1);
	/* Twice: a private copy made by a fault between the steps would survive the first. */
	unmap_mapping_range(mapping, holebegin, 0, 1);
	truncate_inode_pages(mapping, newsize);
	unmap_mapping_range(mapping, holebegin, 0, 1);
}

void truncate_setsize(inode *ino, loff_t newsize)
{
	loff_t oldsize = ino->i_size;
	i_size_write(ino, newsize);
	truncate_pagecache(ino, oldsize, newsize);
}

void truncate_pagecache_range(inode *ino, loff_t lstart, loff_t lend)
{
	address_space *mapping = ino->i_mapping;
	loff_t unmap_start = (lstart + PAGE_SIZE - 1) & ~loff_t(PAGE_SIZE - 1);
	loff_t unmap_end = ((lend + 1) & ~loff_t(PAGE_SIZE - 1)) - 1;
	/* A hole leaves the private copy-on-write pages of its range alone. */
	if (u64(unmap_end) > u64(unmap_start))
		unmap_mapping_range(mapping, unmap_start, 1 + unmap_end - unmap_start, 0);
	truncate_inode_pages_range(mapping, lstart, lend);
}

int invalidate_inode_page(page *pg)
{
	address_space *mapping = page_mapping(pg);
	if (!mapping || PageDirty(pg) || PageWriteback(pg) || page_mapped(pg))
		return 0;
	return invalidate_complete_page(mapping, pg);
}

unsigned long invalidate_mapping_pages(address_space *mapping, pgoff_t start, pgoff_t end)
{
	unsigned long count = 0;
	for_each_page_in(mapping, start, end, [&count](page *pg, pgoff_t index) {
		if (!trylock_page(pg))
			return;
		warn_moved(pg, index, 359);
		int ret = invalidate_inode_page(pg);
		unlock_page(pg);
		/* Left in place: reclaim should find it soon. */
		if (!ret)
			deactivate_page(pg);
		count += ret;
	});
	return count;
}

int invalidate_inode_pages2_range(address_space *mapping, pgoff_t start, pgoff_t end)
{
	int ret = 0;
	bool did_range_unmap = false;
	for_each_page_in(mapping, start, end, [&](page *pg, pgoff_t index) {
		lock_page(pg);
		warn_moved(pg, index, 459);
		if (pg->mapping != mapping) {
			unlock_page(pg);
			return;
		}
		wait_on_page_writeback(pg);
		if (page_mapped(pg)) {
			/* The rest of the range at once the first time, page by page after. */
			loff_t len = did_range_unmap ? loff_t(PAGE_SIZE) : loff_t(u64(end - index) + 1) << PAGE_SHIFT;
			unmap_mapping_range(mapping, loff_t(index) << PAGE_SHIFT, len, 0);
			did_range_unmap = true;
		}
		BUG_ON(page_mapped(pg));
		int ret2 = do_launder_page(mapping, pg);
		if (ret2 == 0 && !invalidate_complete_page2(mapping, pg))
			ret2 = -EBUSY;
		if (ret2 < 0)
			ret = ret2;
		unlock_page(pg);
	});
	return ret;
}

int invalidate_inode_pages2(address_space *mapping) { return invalidate_inode_pages2_range(mapping, 0, ~0ul); }
