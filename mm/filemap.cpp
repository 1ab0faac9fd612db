/*
 * The page cache core. A mapping's tree holds its pages by index; a page
 * belongs to the cache while its mapping and its slot name each other.
 *
 * Lookups take no lock: a reference is taken only on a page whose count is
 * not zero (else it is being freed), and the slot is read again to confirm
 * the page is still there. Tree changes mask interrupts (the tree lock).
 * The page lock (PG_locked) serialises I/O and truncation of one page;
 * waiters sleep on one of their zone's hashed queues, keyed by (flags
 * word, bit) so that pages sharing a queue wake only their own waiters.
 */
#include <qarno/backing-dev.h>
#include <qarno/buffer_head.h>
#include <qarno/bug.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/mmzone.h>
#include <qarno/pagemap.h>
#include <qarno/pagevec.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>
#include <qarno/wait.h>
#include <qarno/writeback.h>

namespace {

wait_queue_head *page_waitqueue(page *pg)
{
	const zone *z = page_zone(pg);
	unsigned long hash = ((unsigned long)pg * 0x9e370001ul) >> (32 - z->wait_table_bits);
	return &z->wait_table[hash];
}

void wake_up_page(page *pg, int bit) { __wake_up_bit(page_waitqueue(pg), &pg->flags, bit); }

/* A reference unless the count is already 0 (the page is on its way to being freed). */
bool page_cache_get_speculative(page *pg)
{
	guard<irqsave> g;
	if (pg->_count == 0)
		return false;
	pg->_count++;
	return true;
}

/*
 * The page in slot with a reference, confirmed by reading the slot again;
 * NULL for an empty slot; an exceptional or retry entry as it is, with no
 * reference.
 */
page *get_slot_page(void **slot)
{
	for (;;) {
		page *pg = static_cast<page *>(radix_tree_deref_slot(slot));
		if (!pg || radix_tree_exception(pg))
			return pg;
		if (!page_cache_get_speculative(pg))
			continue; /* being freed: the slot changes soon */
		if (pg == *slot)
			return pg;
		page_cache_release(pg);
	}
}

bool mapping_cap_writeback_dirty(const address_space *m) { return bdi_cap_writeback_dirty(m->backing_dev_info); }
bool mapping_cap_account_dirty(const address_space *m) { return bdi_cap_account_dirty(m->backing_dev_info); }

} // namespace

int sleep_on_page(void *)
{
	io_schedule();
	return 0;
}

int sleep_on_page_killable(void *word)
{
	sleep_on_page(word);
	return fatal_signal_pending(get_current()) ? -EINTR : 0;
}

void wait_on_page_bit(page *pg, int bit)
{
	DEFINE_WAIT_BIT(wait, &pg->flags, bit);
	if (test_bit(bit, &pg->flags))
		__wait_on_bit(page_waitqueue(pg), &wait, sleep_on_page, TASK_UNINTERRUPTIBLE);
}

int wait_on_page_bit_killable(page *pg, int bit)
{
	DEFINE_WAIT_BIT(wait, &pg->flags, bit);
	if (!test_bit(bit, &pg->flags))
		return 0;
	return __wait_on_bit(page_waitqueue(pg), &wait, sleep_on_page_killable, TASK_KILLABLE);
}

void add_page_wait_queue(page *pg, wait_queue_entry *waiter)
{
	guard<irqsave> g;
	__add_wait_queue(page_waitqueue(pg), waiter);
}

void unlock_page(page *pg)
{
	clear_bit_unlock(PG_locked, &pg->flags);
	wake_up_page(pg, PG_locked);
}

void end_page_writeback(page *pg)
{
	if (test_and_clear_page_bit(pg, PG_reclaim))
		rotate_reclaimable_page(pg);
	if (!test_clear_page_writeback(pg))
		BUG();
	wake_up_page(pg, PG_writeback);
}

void __lock_page(page *pg)
{
	DEFINE_WAIT_BIT(wait, &pg->flags, PG_locked);
	__wait_on_bit_lock(page_waitqueue(pg), &wait, sleep_on_page, TASK_UNINTERRUPTIBLE);
}

int __lock_page_killable(page *pg)
{
	DEFINE_WAIT_BIT(wait, &pg->flags, PG_locked);
	return __wait_on_bit_lock(page_waitqueue(pg), &wait, sleep_on_page_killable, TASK_KILLABLE);
}

int __lock_page_or_retry(page *pg, mm_struct *mm, unsigned flags)
{
	if (flags & FAULT_FLAG_ALLOW_RETRY) {
		/* The caller keeps the address-space lock and tries again. */
		if (flags & FAULT_FLAG_RETRY_NOWAIT)
			return 0;
		mmap_read_unlock(mm);
		if (flags & FAULT_FLAG_KILLABLE)
			wait_on_page_locked_killable(pg);
		else
			wait_on_page_locked(pg);
		return 0;
	}
	if (flags & FAULT_FLAG_KILLABLE) {
		if (__lock_page_killable(pg)) {
			mmap_read_unlock(mm);
			return 0;
		}
	} else {
		__lock_page(pg);
	}
	return 1;
}

page *find_get_page(address_space *mapping, pgoff_t offset)
{
	page *pg;
	rcu_read_lock();
repeat:
	pg = nullptr;
	if (void **slot = radix_tree_lookup_slot(&mapping->page_tree, offset)) {
		/* A tmpfs swap entry goes back to the caller as it is. */
		pg = get_slot_page(slot);
		if (radix_tree_deref_retry(pg))
			goto repeat;
	}
	rcu_read_unlock();
	return pg;
}

page *find_lock_page(address_space *mapping, pgoff_t offset)
{
	page *pg;
repeat:
	pg = find_get_page(mapping, offset);
	if (pg && !radix_tree_exception(pg)) {
		lock_page(pg);
		/* Truncated while we slept for the lock? */
		if (pg->mapping != mapping) {
			unlock_page(pg);
			page_cache_release(pg);
			goto repeat;
		}
	}
	return pg;
}

page *find_or_create_page(address_space *mapping, pgoff_t index, gfp_t gfp)
{
	page *pg;
repeat:
	pg = find_lock_page(mapping, index);
	if (!pg) {
		pg = __page_cache_alloc(gfp);
		if (!pg)
			return nullptr;
		int err = add_to_page_cache_lru(pg, mapping, index, gfp & GFP_RECLAIM_MASK);
		if (err) {
			page_cache_release(pg);
			pg = nullptr;
			if (err == -EEXIST)
				goto repeat;
		}
	}
	return pg;
}

page *grab_cache_page_nowait(address_space *mapping, pgoff_t index)
{
	page *pg = find_get_page(mapping, index);
	if (pg) {
		if (trylock_page(pg))
			return pg;
		page_cache_release(pg);
		return nullptr;
	}
	pg = __page_cache_alloc(mapping_gfp_mask(mapping) & ~__GFP_FS);
	if (pg && add_to_page_cache_lru(pg, mapping, index, GFP_NOFS)) {
		page_cache_release(pg);
		pg = nullptr;
	}
	return pg;
}

page *grab_cache_page_write_begin(address_space *mapping, pgoff_t index, unsigned flags)
{
	gfp_t gfp = mapping_gfp_mask(mapping), notmask = 0;
	if (mapping_cap_account_dirty(mapping))
		gfp |= __GFP_WRITE;
	if (flags & AOP_FLAG_NOFS)
		notmask = __GFP_FS;
	page *pg;
repeat:
	pg = find_lock_page(mapping, index);
	if (!pg) {
		pg = __page_cache_alloc(gfp & ~notmask);
		if (!pg)
			return nullptr;
		int err = add_to_page_cache_lru(pg, mapping, index, GFP_KERNEL & ~notmask);
		if (err) {
			page_cache_release(pg);
			if (err == -EEXIST)
				goto repeat;
			return nullptr;
		}
	}
	wait_for_stable_page(pg);
	return pg;
}

unsigned find_get_pages(address_space *mapping, pgoff_t start, unsigned nr_pages, page **pages)
{
	radix_tree_iter iter;
	void **slot;
	unsigned ret;
	if (!nr_pages)
		return 0;
	rcu_read_lock();
restart:
	ret = 0;
	radix_tree_for_each_slot(slot, &mapping->page_tree, &iter, start) {
		page *pg = get_slot_page(slot);
		if (!pg)
			continue;
		if (radix_tree_exception(pg)) {
			if (radix_tree_deref_retry(pg)) {
				/* Only the index-0 item moves when the tree grows or shrinks. */
				if (iter.index)
					warn_slowpath_null(WARN_SITE("mm/filemap"), 838);
				goto restart;
			}
			continue; /* a tmpfs swap entry */
		}
		pages[ret] = pg;
		if (++ret == nr_pages)
			break;
	}
	rcu_read_unlock();
	return ret;
}

unsigned find_get_pages_contig(address_space *mapping, pgoff_t index, unsigned nr_pages, page **pages)
{
	radix_tree_iter iter;
	void **slot;
	unsigned ret = 0;
	if (!nr_pages)
		return 0;
	rcu_read_lock();
restart:
	radix_tree_for_each_contig(slot, &mapping->page_tree, &iter, index) {
		page *pg = get_slot_page(slot);
		if (!pg)
			break;
		if (radix_tree_exception(pg)) {
			if (radix_tree_deref_retry(pg))
				goto restart;
			break;
		}
		/* Removed or moved meanwhile: the run ends here. */
		if (!pg->mapping || pg->index != iter.index) {
			page_cache_release(pg);
			break;
		}
		pages[ret] = pg;
		if (++ret == nr_pages)
			break;
	}
	rcu_read_unlock();
	return ret;
}

unsigned find_get_pages_tag(address_space *mapping, pgoff_t *index, unsigned tag, unsigned nr_pages, page **pages)
{
	radix_tree_iter iter;
	void **slot;
	unsigned ret;
	if (!nr_pages)
		return 0;
	rcu_read_lock();
restart:
	ret = 0;
	radix_tree_for_each_tagged(slot, &mapping->page_tree, &iter, *index, tag) {
		page *pg = get_slot_page(slot);
		if (!pg)
			continue;
		if (radix_tree_exception(pg)) {
			if (radix_tree_deref_retry(pg))
				goto restart;
			/* Tagged walks never run over tmpfs. */
			BUG();
		}
		pages[ret] = pg;
		if (++ret == nr_pages)
			break;
	}
	rcu_read_unlock();
	if (ret)
		*index = pages[ret - 1]->index + 1;
	return ret;
}

int add_to_page_cache_locked(page *pg, address_space *mapping, pgoff_t offset, gfp_t gfp)
{
	int err = radix_tree_preload(gfp & ~__GFP_HIGHMEM);
	if (err)
		return err;
	page_cache_get(pg);
	pg->mapping = mapping;
	pg->index = offset;
	{
		guard<irqsave> g;
		err = radix_tree_insert(&mapping->page_tree, offset, pg);
		if (!err) {
			mapping->nrpages++;
			__inc_zone_page_state(pg, NR_FILE_PAGES);
		} else {
			pg->mapping = nullptr; /* the index stays */
		}
	}
	if (err)
		page_cache_release(pg);
	radix_tree_preload_end();
	return err;
}

int add_to_page_cache_lru(page *pg, address_space *mapping, pgoff_t offset, gfp_t gfp)
{
	/* Nobody else sees the page yet: a plain set. */
	__set_page_bit(pg, PG_locked);
	int err = add_to_page_cache_locked(pg, mapping, offset, gfp);
	if (err)
		__clear_page_bit(pg, PG_locked);
	else
		lru_cache_add_file(pg);
	return err;
}

void __delete_from_page_cache(page *pg)
{
	address_space *mapping = pg->mapping;
	radix_tree_delete(&mapping->page_tree, pg->index);
	pg->mapping = nullptr;
	mapping->nrpages--;
	__dec_zone_page_state(pg, NR_FILE_PAGES);
	if (PageSwapBacked(pg))
		__dec_zone_page_state(pg, NR_SHMEM);
	BUG_ON(page_mapped(pg));
	/* A filesystem may dirty a page again after truncation cancelled its dirty bit. */
	if (PageDirty(pg) && mapping_cap_account_dirty(mapping)) {
		dec_zone_page_state(pg, NR_FILE_DIRTY);
		dec_bdi_stat(mapping->backing_dev_info, BDI_RECLAIMABLE);
	}
}

void delete_from_page_cache(page *pg)
{
	address_space *mapping = pg->mapping;
	BUG_ON(!PageLocked(pg));
	void (*freed)(page *) = mapping->a_ops->page_freed;
	{
		guard<irqsave> g;
		__delete_from_page_cache(pg);
	}
	if (freed)
		freed(pg);
	page_cache_release(pg);
}

int replace_page_cache_page(page *old, page *newpage, gfp_t gfp)
{
	int err = radix_tree_preload(gfp & ~__GFP_HIGHMEM);
	if (err)
		return err;
	address_space *mapping = old->mapping;
	pgoff_t offset = old->index;
	void (*freed)(page *) = mapping->a_ops->page_freed;
	page_cache_get(newpage);
	newpage->mapping = mapping;
	newpage->index = offset;
	{
		guard<irqsave> g;
		__delete_from_page_cache(old);
		err = radix_tree_insert(&mapping->page_tree, offset, newpage);
		BUG_ON(err);
		mapping->nrpages++;
		__inc_zone_page_state(newpage, NR_FILE_PAGES);
		if (PageSwapBacked(newpage))
			__inc_zone_page_state(newpage, NR_SHMEM);
	}
	radix_tree_preload_end();
	if (freed)
		freed(old);
	page_cache_release(old);
	return 0;
}

int try_to_release_page(page *pg, gfp_t gfp)
{
	address_space *mapping = pg->mapping;
	BUG_ON(!PageLocked(pg));
	if (PageWriteback(pg))
		return 0;
	if (mapping && mapping->a_ops->releasepage)
		return mapping->a_ops->releasepage(pg, gfp);
	return try_to_free_buffers(pg);
}

namespace {

page *__read_cache_page(address_space *mapping, pgoff_t index, filler_t *filler, void *data, gfp_t gfp)
{
	page *pg;
repeat:
	pg = find_get_page(mapping, index);
	if (!pg) {
		pg = __page_cache_alloc(gfp | __GFP_COLD);
		if (!pg)
			return ERR_PTR<page>(-ENOMEM);
		int err = add_to_page_cache_lru(pg, mapping, index, gfp & ~__GFP_HIGHMEM);
		if (err) {
			page_cache_release(pg);
			if (err == -EEXIST)
				goto repeat;
			return ERR_PTR<page>(err);
		}
		err = filler(data, pg);
		if (err < 0) {
			page_cache_release(pg);
			pg = ERR_PTR<page>(err);
		}
	}
	return pg;
}

page *do_read_cache_page(address_space *mapping, pgoff_t index, filler_t *filler, void *data, gfp_t gfp)
{
	page *pg;
retry:
	pg = __read_cache_page(mapping, index, filler, data, gfp);
	if (IS_ERR(pg))
		return pg;
	if (PageUptodate(pg))
		goto out;
	lock_page(pg);
	if (!pg->mapping) {
		unlock_page(pg);
		page_cache_release(pg);
		goto retry;
	}
	if (PageUptodate(pg)) {
		unlock_page(pg);
		goto out;
	}
	if (int err = filler(data, pg); err < 0) {
		page_cache_release(pg);
		return ERR_PTR<page>(err);
	}
out:
	mark_page_accessed(pg);
	return pg;
}

/* The read started by the filler has ended: the page, or -EIO. */
page *wait_on_page_read(page *pg)
{
	if (!IS_ERR(pg)) {
		wait_on_page_locked(pg);
		if (!PageUptodate(pg)) {
			page_cache_release(pg);
			pg = ERR_PTR<page>(-EIO);
		}
	}
	return pg;
}

int readpage_filler(void *data, page *pg) { return pg->mapping->a_ops->readpage(static_cast<file *>(data), pg); }

} // namespace

page *read_cache_page_async(address_space *mapping, pgoff_t index, filler_t *filler, void *data)
{
	return do_read_cache_page(mapping, index, filler, data, mapping_gfp_mask(mapping));
}

page *read_cache_page(address_space *mapping, pgoff_t index, filler_t *filler, void *data)
{
	return wait_on_page_read(read_cache_page_async(mapping, index, filler, data));
}

page *read_cache_page_gfp(address_space *mapping, pgoff_t index, gfp_t gfp)
{
	return wait_on_page_read(do_read_cache_page(mapping, index, readpage_filler, nullptr, gfp));
}

int __filemap_fdatawrite_range(address_space *mapping, loff_t start, loff_t end, int sync_mode)
{
	writeback_control wbc = {
		.pages_to_write = 0x7fffffff,
		.range_start = start,
		.range_end = end,
		.sync_mode = writeback_sync_modes(sync_mode),
	};
	if (!mapping_cap_writeback_dirty(mapping))
		return 0;
	return do_writepages(mapping, &wbc);
}

int filemap_fdatawrite(address_space *mapping)
{
	return __filemap_fdatawrite_range(mapping, 0, LLONG_MAX_RANGE, WB_SYNC_ALL);
}

int filemap_fdatawrite_range(address_space *mapping, loff_t start, loff_t end)
{
	return __filemap_fdatawrite_range(mapping, start, end, WB_SYNC_ALL);
}

int filemap_flush(address_space *mapping) { return __filemap_fdatawrite_range(mapping, 0, LLONG_MAX_RANGE, WB_SYNC_NONE); }

int filemap_fdatawait_range(address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	if (end_byte < start_byte)
		return 0;
	pgoff_t index = start_byte >> PAGE_SHIFT, end = end_byte >> PAGE_SHIFT;
	int ret = 0;
	pagevec pvec;
	pagevec_init(&pvec, 0);
	while (index <= end) {
		unsigned nr = pagevec_lookup_tag(&pvec, mapping, &index, PAGECACHE_TAG_WRITEBACK, pagevec_batch(index, end));
		if (!nr)
			break;
		for (unsigned i = 0; i < nr; i++) {
			page *pg = pvec.pages[i];
			if (pg->index > end)
				continue;
			wait_on_page_writeback(pg);
			if (test_and_clear_page_bit(pg, PG_error))
				ret = -EIO;
		}
		pagevec_release(&pvec);
		_cond_resched();
	}
	/* Errors of asynchronous writes are reported once, an I/O error before a lack of space. */
	if (test_and_clear_bit(AS_ENOSPC, &mapping->flags))
		ret = -ENOSPC;
	if (test_and_clear_bit(AS_EIO, &mapping->flags))
		ret = -EIO;
	return ret;
}

int filemap_fdatawait(address_space *mapping)
{
	loff_t size = i_size_read(mapping->host);
	if (size == 0)
		return 0;
	return filemap_fdatawait_range(mapping, 0, size - 1);
}

int filemap_write_and_wait(address_space *mapping)
{
	int err = 0;
	if (mapping->nrpages) {
		err = filemap_fdatawrite(mapping);
		/* After an I/O error the wait would only report it again. */
		if (err != -EIO) {
			int err2 = filemap_fdatawait(mapping);
			if (!err)
				err = err2;
		}
	}
	return err;
}

int filemap_write_and_wait_range(address_space *mapping, loff_t start, loff_t end)
{
	int err = 0;
	if (mapping->nrpages) {
		err = __filemap_fdatawrite_range(mapping, start, end, WB_SYNC_ALL);
		if (err != -EIO) {
			int err2 = filemap_fdatawait_range(mapping, start, end);
			if (!err)
				err = err2;
		}
	}
	return err;
}
