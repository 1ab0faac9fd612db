/*
 * Readahead: pages read before they are asked for. Each open file keeps a
 * window (start, size) whose last async_tail pages begin with a marked
 * page; a reader reaching the marker, or reading just past the window,
 * moves the window on and grows it (fourfold while small, then twofold, up
 * to the file's maximum). A miss with no window to continue looks at the
 * pages already cached before it to tell a stream from a random read.
 *
 * Window sizes are computed from counts capped at the maximum first, so a
 * caller's huge request cannot wrap them.
 */
#include <qarno/backing-dev.h>
#include <qarno/blkdev.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/rcupdate.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>

namespace {

/* The pages one chunk of forced readahead reads: 2 MB. */
constexpr unsigned long FORCE_CHUNK = (2ul << 20) / PAGE_SIZE;

unsigned long min_ul(unsigned long a, unsigned long b) { return a < b ? a : b; }
unsigned long sat_add(unsigned long a, unsigned long b) { return a + b < a ? ~0ul : a + b; }

unsigned long roundup_pow_of_two(unsigned long n) { return n <= 1 ? 1 : 1ul << fls(n - 1); }

/* The first window for a request of n pages. */
unsigned long get_init_ra_size(unsigned long n, unsigned long max)
{
	unsigned long size = roundup_pow_of_two(min_ul(n, max));
	if (size <= max / 32)
		return size * 4;
	if (size <= max / 4)
		return size * 2;
	return max;
}

/* The window after one of cur pages. */
unsigned long get_next_ra_size(unsigned long cur, unsigned long max)
{
	if (cur < max / 16)
		return cur * 4;
	/* Twice cur, at most max (above max / 2 twice passes it). */
	return cur > max / 2 ? max : cur * 2;
}

void read_pages(address_space *mapping, file *filp, list_head *pages, unsigned nr_pages)
{
	blk_plug plug;
	blk_start_plug(&plug);
	if (mapping->a_ops->readpages) {
		mapping->a_ops->readpages(filp, mapping, pages, nr_pages);
		/* What it did not take stays ours to drop. */
		put_pages_list(pages);
	} else {
		while (!list_empty(pages)) {
			page *pg = list_last_entry(pages, page, lru);
			list_del(&pg->lru);
			if (!add_to_page_cache_lru(pg, mapping, pg->index, GFP_KERNEL))
				mapping->a_ops->readpage(filp, pg);
			page_cache_release(pg);
		}
	}
	blk_finish_plug(&plug);
}

/* Pages cached just before offset, looking back at most max pages. */
unsigned long count_history_pages(address_space *mapping, pgoff_t offset, unsigned long max)
{
	rcu_read_lock();
	pgoff_t head = radix_tree_prev_hole(&mapping->page_tree, offset - 1, max);
	rcu_read_unlock();
	/* Everything cached down to index 0 reads as a hole at -1: offset pages. */
	return offset - 1 - head;
}

unsigned long ondemand_readahead(address_space *mapping, file_ra_state *ra, file *filp, bool hit_marker,
				 pgoff_t offset, unsigned long req_size)
{
	unsigned long max = max_sane_readahead(ra->max_window);
	if (!offset)
		goto initial;
	/* The reader met the marker, or read just past the window: the stream goes on. */
	if (offset == ra->start + ra->size - ra->async_tail || offset == ra->start + ra->size) {
		ra->start += ra->size;
		ra->size = get_next_ra_size(ra->size, max);
		ra->async_tail = ra->size;
		goto readit;
	}
	if (hit_marker) {
		/* Interleaved streams share this state: continue after the pages already read ahead. */
		rcu_read_lock();
		pgoff_t start = radix_tree_next_hole(&mapping->page_tree, offset + 1, max);
		rcu_read_unlock();
		if (!start || start - offset > max)
			return 0;
		ra->start = start;
		ra->size = get_next_ra_size(min_ul(sat_add(start - offset, req_size), max), max);
		ra->async_tail = ra->size;
		goto readit;
	}
	if (req_size > max)
		goto initial;
	/* A miss at, just after or before the page of the previous read. */
	if ((s64)offset - ra->last_pos / (s64)PAGE_SIZE <= 1)
		goto initial;
	{
		unsigned long history = count_history_pages(mapping, offset, max);
		if (!history)
			/* A read of its own: exactly what was asked, the state left alone. */
			return __do_page_cache_readahead(mapping, filp, offset, req_size, 0);
		/* Cached from its first page: probably a stream. */
		if (history >= offset)
			history = sat_add(history, history);
		ra->start = offset;
		ra->size = get_init_ra_size(sat_add(history, req_size), max);
		ra->async_tail = ra->size;
		goto readit;
	}
initial:
	ra->start = offset;
	ra->size = get_init_ra_size(req_size, max);
	ra->async_tail = ra->size > req_size ? ra->size - req_size : ra->size;
readit:
	/* The read would hit its own marker at once: take the next window along now. */
	if (offset == ra->start && ra->size == ra->async_tail) {
		ra->async_tail = get_next_ra_size(ra->size, max);
		ra->size += ra->async_tail;
	}
	return ra_submit(ra, mapping, filp);
}

} // namespace

void file_ra_state_init(file_ra_state *ra, address_space *mapping)
{
	ra->max_window = mapping->backing_dev_info->ra_pages;
	ra->last_pos = -1;
}

unsigned long max_sane_readahead(unsigned long nr)
{
	return min_ul(nr, (global_page_state(NR_INACTIVE_FILE) + global_page_state(NR_FREE_PAGES)) / 2);
}

int __do_page_cache_readahead(address_space *mapping, file *filp, pgoff_t offset, unsigned long nr_to_read,
			      unsigned long lookahead_size)
{
	loff_t isize = i_size_read(mapping->host);
	if (isize <= 0)
		return 0;
	u64 end_index = u64(isize - 1) >> PAGE_SHIFT;
	LIST_HEAD(page_pool);
	int ret = 0;
	for (unsigned long i = 0; i < nr_to_read; i++) {
		pgoff_t index = offset + i;
		if (index < offset || index > end_index)
			break;
		rcu_read_lock();
		void *present = radix_tree_lookup(&mapping->page_tree, index);
		rcu_read_unlock();
		if (present)
			continue;
		page *pg = __page_cache_alloc(mapping_gfp_mask(mapping) | __GFP_COLD | __GFP_NORETRY | __GFP_NOWARN);
		if (!pg)
			break;
		pg->index = index;
		list_add(&pg->lru, &page_pool);
		if (i == nr_to_read - lookahead_size)
			set_page_bit(pg, PG_readahead);
		ret++;
	}
	if (ret)
		read_pages(mapping, filp, &page_pool, ret);
	BUG_ON(!list_empty(&page_pool));
	return ret;
}

int ra_submit(file_ra_state *ra, address_space *mapping, file *filp)
{
	return __do_page_cache_readahead(mapping, filp, ra->start, ra->size, ra->async_tail);
}

long force_page_cache_readahead(address_space *mapping, file *filp, pgoff_t offset, unsigned long nr_to_read)
{
	if (!mapping->a_ops->readpage && !mapping->a_ops->readpages)
		return -EINVAL;
	nr_to_read = max_sane_readahead(nr_to_read);
	long ret = 0;
	while (nr_to_read) {
		unsigned long chunk = min_ul(FORCE_CHUNK, nr_to_read);
		ret += __do_page_cache_readahead(mapping, filp, offset, chunk, 0);
		if (offset + chunk < offset)
			break;
		offset += chunk;
		nr_to_read -= chunk;
	}
	return ret;
}

void page_cache_sync_readahead(address_space *mapping, file_ra_state *ra, file *filp, pgoff_t offset,
			       unsigned long req_size)
{
	if (!ra->max_window)
		return;
	if (filp && (filp->f_mode & FMODE_RANDOM)) {
		force_page_cache_readahead(mapping, filp, offset, req_size);
		return;
	}
	ondemand_readahead(mapping, ra, filp, false, offset, req_size);
}

void page_cache_async_readahead(address_space *mapping, file_ra_state *ra, file *filp, page *pg, pgoff_t offset,
				unsigned long req_size)
{
	if (!ra->max_window)
		return;
	/* Under writeback the bit marks reclaim, not readahead. */
	if (PageWriteback(pg))
		return;
	clear_page_bit(pg, PG_readahead);
	if (bdi_read_congested(mapping->backing_dev_info))
		return;
	ondemand_readahead(mapping, ra, filp, true, offset, req_size);
}

void read_cache_pages_invalidate_page(address_space *mapping, page *pg)
{
	if (page_has_private(pg)) {
		if (!trylock_page(pg))
			BUG();
		pg->mapping = mapping;
		do_invalidatepage(pg, 0);
		pg->mapping = nullptr;
		unlock_page(pg);
	}
	page_cache_release(pg);
}

int read_cache_pages(address_space *mapping, list_head *pages, filler_t *filler, void *data)
{
	while (!list_empty(pages)) {
		page *pg = list_last_entry(pages, page, lru);
		list_del(&pg->lru);
		if (add_to_page_cache_lru(pg, mapping, pg->index, GFP_KERNEL)) {
			read_cache_pages_invalidate_page(mapping, pg);
			continue;
		}
		page_cache_release(pg);
		if (int ret = filler(data, pg)) {
			while (!list_empty(pages)) {
				page *rest = list_last_entry(pages, page, lru);
				list_del(&rest->lru);
				read_cache_pages_invalidate_page(mapping, rest);
			}
			return ret;
		}
	}
	return 0;
}

long sys_readahead(int fd, loff_t offset, size_t count)
{
	int fput_needed;
	file *f = fget_light(fd, &fput_needed);
	if (!f)
		return -EBADF;
	long ret = -EBADF;
	if (f->f_mode & FMODE_READ) {
		address_space *mapping = f->f_mapping;
		ret = -EINVAL;
		if (mapping && mapping->a_ops && mapping->a_ops->readpage) {
			/*
			 * Pages of the first byte to the page of the byte before the end: a count of
			 * 0 in mid-page still reads that page. Only pages an index can name;
			 * whatever readahead achieves, the call succeeds.
			 */
			u64 first = u64(offset) >> PAGE_SHIFT, endbyte = u64(offset) + count;
			u64 last = (endbyte - 1) >> PAGE_SHIFT;
			if (endbyte && endbyte >= u64(offset) && last >= first && first <= ~0ul) {
				u64 pages = last - first + 1;
				force_page_cache_readahead(mapping, f, pgoff_t(first), pages > ~0ul ? ~0ul : pgoff_t(pages));
			}
			ret = 0;
		}
	}
	fput_light(f, fput_needed);
	return ret;
}
