/*
 * Swap areas: the table of up to 32 areas and their priority list, the
 * swap map with its continuation pages, slot allocation in clusters of
 * 256 consecutive slots, taking and dropping slot references, and the
 * extents that map slots to device blocks. Turning areas on and off is in
 * swapon.cpp.
 *
 * Slots are allocated from the highest-priority writable area with room;
 * areas of equal priority take turns. A discardable area discards each
 * free cluster it starts on (minus slots racing tasks took meanwhile);
 * areas on devices without rotation are solid-state.
 */
#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/gfp.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/swap.h>
#include <qarno/swapops.h>
#include <qarno/sysinfo.h>
#include <qarno/vmalloc.h>
#include <qarno/writeback.h>
#include <asm/atomic.h>
#include <asm/page.h>
#include "swap_internal.h"

constinit swap_area *swap_info[MAX_SWAPFILES];
constinit int nr_swapfiles;
constinit swap_list_t swap_list = { -1, -1 };
constinit long nr_swap_pages, total_swap_pages;
/* The area that most recently freed a slot, when it outranks the others: -1 none. */
constinit int highest_priority_index = -1;

static constexpr unsigned SWAPFILE_CLUSTER = 256, LATENCY_LIMIT = 256;

static inline unsigned char swap_count(unsigned char ent) { return ent & ~SWAP_MAP_HAS_CACHE; }

/* Yields every LATENCY_LIMIT slots examined. */
static inline void scan_latency(int *budget)
{
	if (--*budget < 0) {
		_cond_resched();
		*budget = LATENCY_LIMIT;
	}
}

/* Drops the cached copy of a slot only the cache holds: whether the slot became free. */
static int try_to_reclaim_swap(swap_area *si, unsigned long offset)
{
	unsigned long entry = swp_entry(si->type, offset);
	page *pg = find_get_page(swap_address_space(entry), entry);
	if (!pg)
		return 0;
	int ret = 0;
	if (trylock_page(pg)) {
		ret = try_to_free_swap(pg);
		unlock_page(pg);
	}
	page_cache_release(pg);
	return ret;
}

/* A run of 256 free slots in [from, below], or 0. */
static unsigned find_free_cluster(swap_area *si, unsigned from, unsigned below, int *budget)
{
	unsigned last_in_cluster = from + SWAPFILE_CLUSTER - 1;
	for (unsigned offset = from; last_in_cluster <= below; offset++) {
		if (si->swap_map[offset])
			last_in_cluster = offset + SWAPFILE_CLUSTER;
		else if (offset == last_in_cluster)
			return offset - (SWAPFILE_CLUSTER - 1);
		scan_latency(budget);
	}
	return 0;
}

/* Discards slots [start_page, start_page + nr_pages) extent by extent, stopping at the first failure. */
static void discard_swap_cluster(swap_area *si, unsigned long start_page, unsigned long nr_pages)
{
	swap_extent *se = si->curr_swap_extent;
	bool found = false;
	while (nr_pages) {
		if (se->start_page <= start_page && start_page < se->start_page + se->nr_pages) {
			unsigned long offset = start_page - se->start_page;
			u64 start_block = se->start_block + offset;
			unsigned long nr_blocks = min(se->nr_pages - offset, nr_pages);
			start_page += nr_blocks;
			nr_pages -= nr_blocks;
			if (!found) {
				si->curr_swap_extent = se;
				found = true;
			}
			if (blkdev_issue_discard(si->bdev, start_block << (PAGE_SHIFT - 9),
						 sector_t(nr_blocks) << (PAGE_SHIFT - 9), GFP_NOIO, 0))
				break;
		}
		se = list_entry(se->list.next, swap_extent, list);
	}
}

static int wait_for_discard(void *)
{
	schedule();
	return 0;
}

/* After taking offset: the discard of a cluster just found, or the bookkeeping while one is sought or sent. */
static void discard_after_scan(swap_area *si, unsigned offset, unsigned cluster_end)
{
	if (!si->lowest_alloc)
		return;
	if (cluster_end) {
		/* Slots racing tasks took inside the cluster keep their data. */
		if (offset < si->highest_alloc && si->lowest_alloc <= cluster_end)
			cluster_end = si->lowest_alloc - 1;
		si->flags |= SWAP_AREA_DISCARDING;
		if (offset < cluster_end)
			discard_swap_cluster(si, offset, cluster_end - offset + 1);
		si->lowest_alloc = 0;
		si->flags &= ~SWAP_AREA_DISCARDING;
		wake_up_bit(&si->flags, __builtin_ctzl(SWAP_AREA_DISCARDING));
	} else if (si->flags & SWAP_AREA_DISCARDING) {
		/* Not to be written before the discard that may cover it has gone out. */
		out_of_line_wait_on_bit(&si->flags, __builtin_ctzl(SWAP_AREA_DISCARDING), wait_for_discard,
					TASK_UNINTERRUPTIBLE);
	} else {
		si->lowest_alloc = min(si->lowest_alloc, offset);
		si->highest_alloc = max(si->highest_alloc, offset);
	}
}

/* A slot of si with its map byte set to usage, or 0. */
static unsigned scan_swap_map(swap_area *si, unsigned char usage)
{
	int budget = LATENCY_LIMIT;
	si->flags += SWAP_AREA_SCANNING;
	unsigned scan_base = si->cluster_next, offset = scan_base;
	unsigned cluster_end = 0; /* the last slot of a free cluster this scan found */

	if (unlikely(!si->cluster_nr--)) {
		si->cluster_nr = SWAPFILE_CLUSTER - 1;
		/* A discardable area notes what racing scans take while it looks; one search at a time. */
		bool search = si->pages - si->inuse_pages >= SWAPFILE_CLUSTER;
		if (search && (si->flags & SWAP_AREA_DISCARDABLE)) {
			if (si->lowest_alloc) {
				search = false;
			} else {
				si->lowest_alloc = si->max;
				si->highest_alloc = 0;
			}
		}
		if (search) {
			/*
			 * A disk with seeks keeps its swap low and together; without
			 * them the search goes on from here, so that a flash
			 * translation layer that remaps within zones is worn evenly.
			 */
			unsigned from = (si->flags & SWAP_AREA_SOLIDSTATE) ? max(offset, si->lowest_bit) : si->lowest_bit;
			unsigned found = find_free_cluster(si, from, si->highest_bit, &budget);
			if (!found && si->lowest_bit + SWAPFILE_CLUSTER - 1 < scan_base)
				found = find_free_cluster(si, si->lowest_bit, scan_base - 1, &budget);
			if (found) {
				si->cluster_next = offset = found;
				cluster_end = found + SWAPFILE_CLUSTER - 1;
			} else {
				offset = scan_base;
				si->lowest_alloc = 0;
			}
		}
	}

	for (;;) {
		if (!(si->flags & SWAP_AREA_WRITEOK) || !si->highest_bit)
			break;
		if (offset > si->highest_bit)
			scan_base = offset = si->lowest_bit;
		/* More than half full: a slot only the cache holds is worth taking back. */
		if (vm_swap_full() && si->swap_map[offset] == SWAP_MAP_HAS_CACHE && try_to_reclaim_swap(si, offset))
			continue;
		if (!si->swap_map[offset]) {
			if (offset == si->lowest_bit)
				si->lowest_bit++;
			if (offset == si->highest_bit)
				si->highest_bit--;
			if (++si->inuse_pages == si->pages) {
				si->lowest_bit = si->max;
				si->highest_bit = 0;
			}
			si->swap_map[offset] = usage;
			si->cluster_next = offset + 1;
			si->flags -= SWAP_AREA_SCANNING;
			discard_after_scan(si, offset, cluster_end);
			return offset;
		}
		/* Used: the next free (or cache-only) slot above, then from the bottom up to the scan base. */
		unsigned next = 0;
		for (unsigned o = offset + 1; !next && o <= si->highest_bit; o++) {
			if (!si->swap_map[o] || (vm_swap_full() && si->swap_map[o] == SWAP_MAP_HAS_CACHE))
				next = o;
			scan_latency(&budget);
		}
		for (unsigned o = si->lowest_bit + 1; !next && o < scan_base; o++) {
			if (!si->swap_map[o] || (vm_swap_full() && si->swap_map[o] == SWAP_MAP_HAS_CACHE))
				next = o;
			scan_latency(&budget);
		}
		if (!next)
			break;
		offset = next;
	}
	si->flags -= SWAP_AREA_SCANNING;
	return 0;
}

unsigned long get_swap_page()
{
	if (nr_swap_pages <= 0)
		return 0;
	nr_swap_pages--;
	for (int type = swap_list.next, wrapped = 0, next; type >= 0 && wrapped < 2; type = next) {
		int hp = xchg(&highest_priority_index, -1);
		/* An area that freed a slot and outranks this one goes first. */
		if (hp != -1 && hp != type && swap_info[type]->prio < swap_info[hp]->prio &&
		    (swap_info[hp]->flags & SWAP_AREA_WRITEOK)) {
			type = hp;
			swap_list.next = type;
		}
		swap_area *si = swap_info[type];
		next = si->next;
		if (next < 0 || (!wrapped && si->prio != swap_info[next]->prio)) {
			next = swap_list.head;
			wrapped++;
		}
		if (!si->highest_bit || !(si->flags & SWAP_AREA_WRITEOK))
			continue;
		swap_list.next = next;
		if (unsigned offset = scan_swap_map(si, SWAP_MAP_HAS_CACHE))
			return swp_entry(type, offset);
		next = swap_list.next;
	}
	nr_swap_pages++;
	return 0;
}

unsigned long get_swap_page_of_type(int type)
{
	swap_area *si = swap_info[type];
	if (si && (si->flags & SWAP_AREA_WRITEOK)) {
		nr_swap_pages--;
		if (unsigned offset = scan_swap_map(si, 1))
			return swp_entry(type, offset);
		nr_swap_pages++;
	}
	return 0;
}

swap_area *swap_info_get(unsigned long entry)
{
	if (!entry)
		return nullptr;
	const char *why;
	unsigned type = swp_type(entry);
	unsigned long offset = swp_offset(entry);
	swap_area *p = type < (unsigned)nr_swapfiles ? swap_info[type] : nullptr;
	if (!p)
		why = "Bad swap file entry ";
	else if (!(p->flags & SWAP_AREA_USED))
		why = "Unused swap file entry ";
	else if (offset >= p->max)
		why = "Bad swap offset entry ";
	else if (!p->swap_map[offset])
		why = "Unused swap offset entry ";
	else
		return p;
	printk(KERN_ERR "swap_free: %s%08lx\n", why, entry);
	return nullptr;
}

/* The first continuation page of the map page holding offset's byte, and the map page. */
static page *map_page_of(swap_area *si, unsigned long offset) { return vmalloc_to_page(si->swap_map + offset); }
static page *cont_next(page *pg) { return list_entry(pg->lru.next, page, lru); }
static page *cont_prev(page *pg) { return list_entry(pg->lru.prev, page, lru); }
static unsigned char *cont_digit(page *pg, unsigned long offset)
{
	return static_cast<unsigned char *>(page_address(pg)) + (offset & ~PAGE_MASK);
}

/*
 * Carries a count across its continuation digits: incrementing a map byte
 * of 0x3e or 0xbe, or decrementing one of 0x80. Incrementing: whether it
 * succeeded (false: a continuation page is needed). Decrementing: whether
 * higher digits remain non-zero.
 */
static bool swap_count_continued(swap_area *si, unsigned long offset, unsigned char count)
{
	page *head = map_page_of(si, offset);
	if (head->private_ != SWAP_AREA_CONTINUED) {
		BUG_ON(count & SWAP_MAP_CONTINUED);
		return false;
	}
	page *pg = cont_next(head);
	unsigned char *map = cont_digit(pg, offset);

	if (count == SWAP_MAP_COUNT_MAX) {
		/* A first continuation digit: the page was not zeroed. */
		*map = 1;
		return true;
	}
	if (count == (SWAP_MAP_COUNT_MAX | SWAP_MAP_CONTINUED)) {
		while (*map == (SWAP_CONT_DIGIT_MAX | SWAP_MAP_CONTINUED)) {
			pg = cont_next(pg);
			BUG_ON(pg == head);
			map = cont_digit(pg, offset);
		}
		if (*map == SWAP_CONT_DIGIT_MAX) {
			pg = cont_next(pg);
			if (pg == head)
				return false;
			map = cont_digit(pg, offset);
			*map = 0;
		}
		*map += 1;
		for (pg = cont_prev(pg); pg != head; pg = cont_prev(pg))
			*cont_digit(pg, offset) = SWAP_MAP_CONTINUED;
		return true;
	}

	BUG_ON(count != SWAP_MAP_CONTINUED);
	while (*map == SWAP_MAP_CONTINUED) {
		pg = cont_next(pg);
		BUG_ON(pg == head);
		map = cont_digit(pg, offset);
	}
	BUG_ON(*map == 0);
	*map -= 1;
	if (*map == 0)
		count = 0;
	for (pg = cont_prev(pg); pg != head; pg = cont_prev(pg)) {
		*cont_digit(pg, offset) = SWAP_CONT_DIGIT_MAX | count;
		count = SWAP_MAP_CONTINUED;
	}
	return count == SWAP_MAP_CONTINUED;
}

/* One more use of the slot: usage 1, SWAP_MAP_SHMEM_USE, or SWAP_MAP_HAS_CACHE for the cache bit. */
static int __swap_duplicate(unsigned long entry, unsigned char usage)
{
	unsigned type = swp_type(entry);
	if (type >= (unsigned)nr_swapfiles) {
		printk(KERN_ERR "swap_dup: %s%08lx\n", "Bad swap file entry ", entry);
		return -EINVAL;
	}
	swap_area *p = swap_info[type];
	unsigned long offset = swp_offset(entry);
	if (unlikely(offset >= p->max))
		return -EINVAL;
	unsigned char count = p->swap_map[offset];
	unsigned char has_cache = count & SWAP_MAP_HAS_CACHE;
	count &= ~SWAP_MAP_HAS_CACHE;
	int err = 0;
	if (usage == SWAP_MAP_HAS_CACHE) {
		if (!has_cache && count)
			has_cache = SWAP_MAP_HAS_CACHE;
		else
			err = has_cache ? -EEXIST : -ENOENT;
	} else if (count || has_cache) {
		unsigned char low = count & ~SWAP_MAP_CONTINUED;
		if (low < SWAP_MAP_COUNT_MAX)
			count += usage;
		else if (low > SWAP_MAP_COUNT_MAX)
			err = -EINVAL;
		else if (swap_count_continued(p, offset, count))
			count = SWAP_MAP_CONTINUED;
		else
			err = -ENOMEM;
	} else {
		err = -ENOENT;
	}
	p->swap_map[offset] = count | has_cache;
	return err;
}

int swap_duplicate(unsigned long entry)
{
	int err = 0;
	while (!err && __swap_duplicate(entry, 1) == -ENOMEM)
		err = add_swap_count_continuation(entry, GFP_ATOMIC);
	return err;
}

int swap_shmem_alloc(unsigned long entry) { return __swap_duplicate(entry, SWAP_MAP_SHMEM_USE); }

int swapcache_prepare(unsigned long entry) { return __swap_duplicate(entry, SWAP_MAP_HAS_CACHE); }

int add_swap_count_continuation(unsigned long entry, gfp_t gfp)
{
	/* Allocated first: the lookup below would hold the area's lock. */
	page *pg = alloc_page(gfp | __GFP_HIGHMEM);
	swap_area *si = swap_info_get(entry);
	unsigned long offset = swp_offset(entry);
	unsigned char count = si ? swap_count(si->swap_map[offset]) : 0;
	if (!si || (count & ~SWAP_MAP_CONTINUED) != SWAP_MAP_COUNT_MAX) {
		/* Freed meanwhile, or its count moved: nothing to add. */
		if (pg)
			__free_page(pg);
		return 0;
	}
	if (!pg)
		return -ENOMEM;
	page *head = map_page_of(si, offset);
	if (!head->private_) {
		BUG_ON(count & SWAP_MAP_CONTINUED);
		INIT_LIST_HEAD(&head->lru);
		head->private_ = SWAP_AREA_CONTINUED;
		si->flags |= SWAP_AREA_CONTINUED;
	}
	page *p;
	list_for_each_entry(p, &head->lru, lru) {
		/* A digit with room: the page is not needed. */
		if (!(count & SWAP_MAP_CONTINUED))
			goto spare;
		count = *cont_digit(p, offset);
		if ((count & ~SWAP_MAP_CONTINUED) != SWAP_CONT_DIGIT_MAX)
			goto spare;
	}
	list_add_tail(&pg->lru, &head->lru);
	return 0;
spare:
	__free_page(pg);
	return 0;
}

void free_swap_count_continuations(swap_area *si)
{
	for (unsigned long offset = 0; offset < si->max; offset += PAGE_SIZE) {
		page *head = map_page_of(si, offset);
		if (!head->private_)
			continue;
		page *pg, *next;
		list_for_each_entry_safe(pg, next, &head->lru, lru) {
			list_del(&pg->lru);
			__free_page(pg);
		}
		head->private_ = 0;
		INIT_LIST_HEAD(&head->lru);
	}
}

/* Makes the area the one get_swap_page tries first, when it outranks the one named. */
static void set_highest_priority_index(int type)
{
	int old = highest_priority_index;
	if (old == -1 || swap_info[old]->prio < swap_info[type]->prio)
		(void)cmpxchg(&highest_priority_index, old, type);
}

unsigned char swap_entry_free(swap_area *p, unsigned long entry, unsigned char usage)
{
	unsigned long offset = swp_offset(entry);
	unsigned char count = p->swap_map[offset];
	unsigned char has_cache = count & SWAP_MAP_HAS_CACHE;
	count &= ~SWAP_MAP_HAS_CACHE;

	if (usage == SWAP_MAP_HAS_CACHE) {
		BUG_ON(!has_cache);
		has_cache = 0;
	} else if (count == SWAP_MAP_SHMEM_USE) {
		count = 0;
	} else if ((count & ~SWAP_MAP_CONTINUED) <= SWAP_MAP_COUNT_MAX) {
		if (count == SWAP_MAP_CONTINUED)
			count = swap_count_continued(p, offset, count) ? SWAP_MAP_COUNT_MAX | SWAP_MAP_CONTINUED
								       : SWAP_MAP_COUNT_MAX;
		else
			count--;
	}
	usage = count | has_cache;
	p->swap_map[offset] = usage;
	if (!usage) {
		if (offset < p->lowest_bit)
			p->lowest_bit = (unsigned)offset;
		if (offset > p->highest_bit)
			p->highest_bit = (unsigned)offset;
		set_highest_priority_index(p->type);
		nr_swap_pages++;
		p->inuse_pages--;
		/* A device that keeps slots' contents (compressed in memory, say) can drop them now. */
		if (p->flags & SWAP_AREA_BLKDEV) {
			const block_device_operations *ops = p->bdev->bd_disk->fops;
			if (ops->swap_slot_free_notify)
				ops->swap_slot_free_notify(p->bdev, offset);
		}
	}
	return usage;
}

void swap_free(unsigned long entry)
{
	if (swap_area *p = swap_info_get(entry))
		swap_entry_free(p, entry, 1);
}

void swapcache_free(unsigned long entry)
{
	if (swap_area *p = swap_info_get(entry))
		swap_entry_free(p, entry, SWAP_MAP_HAS_CACHE);
}

int page_swapcount(page *pg)
{
	unsigned long entry = pg->private_;
	swap_area *p = swap_info_get(entry);
	return p ? swap_count(p->swap_map[swp_offset(entry)]) : 0;
}

int reuse_swap_page(page *pg)
{
	BUG_ON(!PageLocked(pg));
	int count = pg->_mapcount + 1;
	if (count <= 1 && PageSwapCache(pg)) {
		count += page_swapcount(pg);
		if (count == 1 && !PageWriteback(pg)) {
			delete_from_swap_cache(pg);
			set_page_bit(pg, PG_dirty);
		}
	}
	return count <= 1;
}

int try_to_free_swap(page *pg)
{
	BUG_ON(!PageLocked(pg));
	if (!PageSwapCache(pg) || PageWriteback(pg) || page_swapcount(pg))
		return 0;
	delete_from_swap_cache(pg);
	set_page_bit(pg, PG_dirty);
	return 1;
}

int free_swap_and_cache(unsigned long entry)
{
	swap_area *p = swap_info_get(entry);
	if (!p)
		return 0;
	if (swap_entry_free(p, entry, 1) != SWAP_MAP_HAS_CACHE)
		return 1;
	page *pg = find_get_page(swap_address_space(entry), entry);
	if (!pg)
		return 1;
	if (trylock_page(pg)) {
		/* Kept while still mapped, unless swap is filling up. */
		if (PageSwapCache(pg) && !PageWriteback(pg) && (!page_mapped(pg) || vm_swap_full())) {
			delete_from_swap_cache(pg);
			set_page_bit(pg, PG_dirty);
		}
		unlock_page(pg);
	}
	page_cache_release(pg);
	return 1;
}

swap_area *page_swap_info(page *pg)
{
	BUG_ON(!PageSwapCache(pg));
	return swap_info[swp_type(pg->private_)];
}

address_space *__page_file_mapping(page *pg)
{
	BUG_ON(!PageSwapCache(pg));
	return page_swap_info(pg)->swap_file->f_mapping;
}

unsigned long __page_file_index(page *pg)
{
	BUG_ON(!PageSwapCache(pg));
	return swp_offset(pg->private_);
}

u64 map_swap_page(page *pg, block_device **bdev)
{
	unsigned long entry = pg->private_;
	swap_area *sis = swap_info[swp_type(entry)];
	unsigned long offset = swp_offset(entry);
	*bdev = sis->bdev;
	swap_extent *start = sis->curr_swap_extent, *se = start;
	for (;;) {
		if (se->start_page <= offset && offset < se->start_page + se->nr_pages)
			return se->start_block + (offset - se->start_page);
		se = list_entry(se->list.next, swap_extent, list);
		sis->curr_swap_extent = se;
		BUG_ON(se == start);
	}
}

int add_swap_extent(swap_area *sis, unsigned long start_page, unsigned long nr_pages, u64 start_block)
{
	if (start_page == 0) {
		swap_extent *se = &sis->first_swap_extent;
		sis->curr_swap_extent = se;
		se->start_page = 0;
		se->nr_pages = nr_pages;
		se->start_block = start_block;
		return 1;
	}
	list_head *lh = sis->first_swap_extent.list.prev;
	swap_extent *last = list_entry(lh, swap_extent, list);
	BUG_ON(last->start_page + last->nr_pages != start_page);
	if (last->start_block + last->nr_pages == start_block) {
		last->nr_pages += nr_pages;
		return 0;
	}
	swap_extent *se = static_cast<swap_extent *>(kmalloc(sizeof(*se), GFP_KERNEL));
	if (!se)
		return -ENOMEM;
	se->start_page = start_page;
	se->nr_pages = nr_pages;
	se->start_block = start_block;
	list_add_tail(&se->list, &sis->first_swap_extent.list);
	return 1;
}

void destroy_swap_extents(swap_area *sis)
{
	while (!list_empty(&sis->first_swap_extent.list)) {
		swap_extent *se = list_entry(sis->first_swap_extent.list.next, swap_extent, list);
		list_del(&se->list);
		kfree(se);
	}
	if (sis->flags & SWAP_AREA_FILE) {
		sis->flags &= ~SWAP_AREA_FILE;
		address_space *mapping = sis->swap_file->f_mapping;
		mapping->a_ops->swap_deactivate(sis->swap_file);
	}
}

void si_swapinfo(sysinfo *val)
{
	/* Slots of areas being turned off still hold pages: they count as used swap. */
	unsigned long going = 0;
	for (int type = 0; type < nr_swapfiles; type++) {
		swap_area *si = swap_info[type];
		if ((si->flags & SWAP_AREA_USED) && !(si->flags & SWAP_AREA_WRITEOK))
			going += si->inuse_pages;
	}
	val->freeswap = nr_swap_pages + going;
	val->totalswap = total_swap_pages + going;
}
