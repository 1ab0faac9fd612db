/*
 * Dirty and writeback page state with its accounting, and the walk that
 * writes a mapping's dirty pages.
 *
 * Counts and tags move only where the mapping's device accounts them: a
 * dirty page is tagged DIRTY and counted in "nr_dirty" and the device's
 * reclaimable pages; a page under writeback is tagged WRITEBACK and counted
 * in "nr_writeback". An integrity pass first tags the dirty pages TOWRITE
 * and writes only those, so writers that keep dirtying pages cannot keep
 * it going.
 */
#include <qarno/backing-dev.h>
#include <qarno/blkdev.h>
#include <qarno/buffer_head.h>
#include <qarno/bug.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/mmzone.h>
#include <qarno/pagemap.h>
#include <qarno/pagevec.h>
#include <qarno/proportions.h>
#include <qarno/rmap.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/vmstat.h>
#include <qarno/writeback.h>

constinit int bdp_ratelimits;

namespace {

/* Pages tagged TOWRITE per masked-interrupt stretch. */
constexpr unsigned long WRITEBACK_TAG_BATCH = 4096;

bool mapping_cap_account_dirty(const address_space *m) { return bdi_cap_account_dirty(m->backing_dev_info); }

int __writepage(page *pg, writeback_control *wbc, void *data)
{
	address_space *mapping = static_cast<address_space *>(data);
	int ret = mapping->a_ops->writepage(pg, wbc);
	mapping_set_error(mapping, ret);
	return ret;
}

} // namespace

void account_page_dirtied(page *pg, address_space *mapping)
{
	if (!mapping_cap_account_dirty(mapping))
		return;
	__inc_zone_page_state(pg, NR_FILE_DIRTY);
	__inc_zone_page_state(pg, NR_DIRTIED);
	inc_bdi_stat(mapping->backing_dev_info, BDI_RECLAIMABLE);
	inc_bdi_stat(mapping->backing_dev_info, BDI_DIRTIED);
	get_current()->nr_dirtied++;
	bdp_ratelimits++;
}

void account_page_writeback(page *pg) { inc_zone_page_state(pg, NR_WRITEBACK); }

/* A page dirtied again without being written is not counted as dirtied twice. */
void account_page_redirty(page *pg)
{
	address_space *mapping = pg->mapping;
	if (mapping && mapping_cap_account_dirty(mapping)) {
		get_current()->nr_dirtied--;
		dec_zone_page_state(pg, NR_DIRTIED);
		dec_bdi_stat(mapping->backing_dev_info, BDI_DIRTIED);
	}
}

int __set_page_dirty_no_writeback(page *pg)
{
	if (!PageDirty(pg))
		return !test_and_set_page_bit(pg, PG_dirty);
	return 0;
}

int __set_page_dirty_nobuffers(page *pg)
{
	if (test_and_set_page_bit(pg, PG_dirty))
		return 0;
	address_space *mapping = page_mapping(pg);
	if (!mapping)
		return 1;
	{
		guard<irqsave> g;
		/* Gone if truncated meanwhile. */
		if (address_space *mapping2 = page_mapping(pg)) {
			BUG_ON(mapping2 != mapping);
			static bool warned __warn_once_flag;
			if (!warned && !test_page_bit(pg, PG_private) && !PageUptodate(pg)) {
				warned = true;
				warn_slowpath_null(WARN_SITE("mm/page-writeback"), 2042);
			}
			account_page_dirtied(pg, mapping);
			radix_tree_tag_set(&mapping->page_tree, page_index(pg), PAGECACHE_TAG_DIRTY);
		}
	}
	if (mapping->host)
		__mark_inode_dirty(mapping->host, I_DIRTY_PAGES);
	return 1;
}

int redirty_page_for_writepage(writeback_control *wbc, page *pg)
{
	wbc->pages_skipped++;
	account_page_redirty(pg);
	return __set_page_dirty_nobuffers(pg);
}

int set_page_dirty(page *pg)
{
	if (address_space *mapping = page_mapping(pg)) {
		int (*spd)(page *) = mapping->a_ops->set_page_dirty;
		/* A reclaim or readahead mark from before is stale now. */
		clear_page_bit(pg, PG_reclaim);
		if (!spd)
			spd = __set_page_dirty_buffers;
		return spd(pg);
	}
	if (!PageDirty(pg))
		return !test_and_set_page_bit(pg, PG_dirty);
	return 0;
}

int set_page_dirty_lock(page *pg)
{
	lock_page(pg);
	int ret = set_page_dirty(pg);
	unlock_page(pg);
	return ret;
}

void set_page_dirty_balance(page *pg, int page_mkwrite)
{
	if (set_page_dirty(pg) || page_mkwrite) {
		if (address_space *mapping = page_mapping(pg))
			balance_dirty_pages_ratelimited(mapping);
	}
}

int clear_page_dirty_for_io(page *pg)
{
	BUG_ON(!PageLocked(pg));
	address_space *mapping = page_mapping(pg);
	if (mapping && mapping_cap_account_dirty(mapping)) {
		/* Dirty bits of the user mappings move into the page, which writing then cleans. */
		if (page_mkclean(pg))
			set_page_dirty(pg);
		if (test_and_clear_page_bit(pg, PG_dirty)) {
			dec_zone_page_state(pg, NR_FILE_DIRTY);
			dec_bdi_stat(mapping->backing_dev_info, BDI_RECLAIMABLE);
			return 1;
		}
		return 0;
	}
	return test_and_clear_page_bit(pg, PG_dirty);
}

int test_clear_page_writeback(page *pg)
{
	address_space *mapping = page_mapping(pg);
	int ret;
	if (mapping) {
		backing_dev_info *bdi = mapping->backing_dev_info;
		guard<irqsave> g;
		ret = test_and_clear_page_bit(pg, PG_writeback);
		if (ret) {
			radix_tree_tag_clear(&mapping->page_tree, page_index(pg), PAGECACHE_TAG_WRITEBACK);
			if (bdi_cap_account_writeback(bdi)) {
				dec_bdi_stat(bdi, BDI_WRITEBACK);
				bdi_writeout_inc(bdi);
			}
		}
	} else {
		ret = test_and_clear_page_bit(pg, PG_writeback);
	}
	if (ret) {
		dec_zone_page_state(pg, NR_WRITEBACK);
		inc_zone_page_state(pg, NR_WRITTEN);
	}
	return ret;
}

int test_set_page_writeback(page *pg)
{
	address_space *mapping = page_mapping(pg);
	int ret;
	if (mapping) {
		backing_dev_info *bdi = mapping->backing_dev_info;
		guard<irqsave> g;
		ret = test_and_set_page_bit(pg, PG_writeback);
		if (!ret) {
			radix_tree_tag_set(&mapping->page_tree, page_index(pg), PAGECACHE_TAG_WRITEBACK);
			if (bdi_cap_account_writeback(bdi))
				inc_bdi_stat(bdi, BDI_WRITEBACK);
		}
		/* Dirtied again while being cleaned: the next walk writes it again. */
		if (!PageDirty(pg))
			radix_tree_tag_clear(&mapping->page_tree, page_index(pg), PAGECACHE_TAG_DIRTY);
		radix_tree_tag_clear(&mapping->page_tree, page_index(pg), PAGECACHE_TAG_TOWRITE);
	} else {
		ret = test_and_set_page_bit(pg, PG_writeback);
	}
	if (!ret)
		account_page_writeback(pg);
	return ret;
}

void wait_for_stable_page(page *pg)
{
	if (!bdi_cap_stable_pages_required(pg->mapping->backing_dev_info))
		return;
	wait_on_page_writeback(pg);
}

int mapping_tagged(address_space *mapping, int tag) { return radix_tree_tagged(&mapping->page_tree, tag); }

void tag_pages_for_writeback(address_space *mapping, pgoff_t start, pgoff_t end)
{
	unsigned long tagged;
	do {
		{
			guard<irqsave> g;
			tagged = radix_tree_range_tag_if_tagged(&mapping->page_tree, &start, end, WRITEBACK_TAG_BATCH,
								PAGECACHE_TAG_DIRTY, PAGECACHE_TAG_TOWRITE);
		}
		static bool warned __warn_once_flag;
		if (!warned && tagged > WRITEBACK_TAG_BATCH) {
			warned = true;
			warn_slowpath_null(WARN_SITE("mm/page-writeback"), 1697);
		}
		_cond_resched();
	} while (tagged >= WRITEBACK_TAG_BATCH && start);
}

int write_cache_pages(address_space *mapping, writeback_control *wbc, writepage_t *writepage, void *data)
{
	int ret = 0;
	bool done = false, cycled, range_whole = false;
	pgoff_t writeback_index = 0, index, end, done_index;
	pagevec pvec;
	pagevec_init(&pvec, 0);
	if (wbc->range_cyclic) {
		writeback_index = mapping->writeback_index;
		index = writeback_index;
		cycled = index == 0;
		end = ~0ul;
	} else {
		index = wbc->range_start >> PAGE_SHIFT;
		end = wbc->range_end >> PAGE_SHIFT;
		range_whole = wbc->range_start == 0 && wbc->range_end == LLONG_MAX_RANGE;
		cycled = true;
	}
	bool integrity = wbc->sync_mode == WB_SYNC_ALL || wbc->tag_then_write;
	unsigned tag = integrity ? PAGECACHE_TAG_TOWRITE : PAGECACHE_TAG_DIRTY;
retry:
	if (integrity)
		tag_pages_for_writeback(mapping, index, end);
	done_index = index;
	while (!done && index <= end) {
		unsigned nr = pagevec_lookup_tag(&pvec, mapping, &index, tag, pagevec_batch(index, end));
		if (!nr)
			break;
		for (unsigned i = 0; i < nr; i++) {
			page *pg = pvec.pages[i];
			if (pg->index > end) {
				done = true;
				break;
			}
			done_index = pg->index;
			lock_page(pg);
			/* Truncated, or written by someone else, meanwhile. */
			if (pg->mapping != mapping || !PageDirty(pg)) {
				unlock_page(pg);
				continue;
			}
			if (PageWriteback(pg)) {
				if (wbc->sync_mode == WB_SYNC_NONE) {
					unlock_page(pg);
					continue;
				}
				wait_on_page_writeback(pg);
			}
			BUG_ON(PageWriteback(pg));
			if (!clear_page_dirty_for_io(pg)) {
				unlock_page(pg);
				continue;
			}
			ret = writepage(pg, wbc, data);
			if (ret) {
				if (ret == AOP_WRITEPAGE_ACTIVATE) {
					unlock_page(pg);
					ret = 0;
				} else {
					/* Past the failing page, so that periodic writeback does not stop at it for ever. */
					done_index = pg->index + 1;
					done = true;
					break;
				}
			}
			if (--wbc->pages_to_write <= 0 && wbc->sync_mode == WB_SYNC_NONE) {
				done = true;
				break;
			}
		}
		pagevec_release(&pvec);
		_cond_resched();
	}
	if (!cycled && !done) {
		/* Wrap once: the pages before where the walk began. */
		cycled = true;
		index = 0;
		end = writeback_index - 1;
		goto retry;
	}
	if (wbc->range_cyclic || (range_whole && wbc->pages_to_write > 0))
		mapping->writeback_index = done_index;
	return ret;
}

int generic_writepages(address_space *mapping, writeback_control *wbc)
{
	if (!mapping->a_ops->writepage)
		return 0;
	blk_plug plug;
	blk_start_plug(&plug);
	int ret = write_cache_pages(mapping, wbc, __writepage, mapping);
	blk_finish_plug(&plug);
	return ret;
}

int do_writepages(address_space *mapping, writeback_control *wbc)
{
	if (wbc->pages_to_write <= 0)
		return 0;
	if (mapping->a_ops->writepages)
		return mapping->a_ops->writepages(mapping, wbc);
	return generic_writepages(mapping, wbc);
}

int write_one_page(page *pg, int wait)
{
	address_space *mapping = pg->mapping;
	writeback_control wbc = { .pages_to_write = 1, .sync_mode = WB_SYNC_ALL };
	int ret = 0;
	BUG_ON(!PageLocked(pg));
	if (wait)
		wait_on_page_writeback(pg);
	if (clear_page_dirty_for_io(pg)) {
		page_cache_get(pg);
		ret = mapping->a_ops->writepage(pg, &wbc);
		if (ret == 0 && wait) {
			wait_on_page_writeback(pg);
			if (test_page_bit(pg, PG_error))
				ret = -EIO;
		}
		page_cache_release(pg);
	} else {
		unlock_page(pg);
	}
	return ret;
}
