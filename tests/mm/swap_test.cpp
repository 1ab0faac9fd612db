/*
 * The LRU lists: batched additions, activation on the second access,
 * deactivation and rotation, the last reference leaving its list, and the
 * unevictable list. Pages come from the page allocator and are put on the
 * lists as an inactive file page would be.
 */
#include <qarno/ktest.h>
#include <qarno/pagemap.h>
#include <qarno/swap.h>
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"
#include "tests/mm/page_cache_fixture.h"
#include "tests/mm/zone_fixture.h"

using namespace pct;

namespace {

zone *normal() { return &contig_page_data.node_zones[ZONE_NORMAL]; }

/* Position of pg on its list counted from the head (0), or -1. */
int position(page *pg, lru_list l)
{
	int i = 0;
	page *p;
	list_for_each_entry(p, &normal()->lruvec.lists[l], lru) {
		if (p == pg)
			return i;
		i++;
	}
	return -1;
}

int length(lru_list l)
{
	int n = 0;
	list_head *pos;
	list_for_each(pos, &normal()->lruvec.lists[l])
		n++;
	return n;
}

/* No queued additions left over from before, nor left behind. */
struct lru_pages {
	lru_pages() { lru_add_drain(); }
	~lru_pages() { lru_add_drain(); }
	/* A new page queued for the inactive file list; the queue's reference and ours. */
	page *queued()
	{
		page *pg = alloc_pages(GFP_KERNEL, 0);
		if (pg)
			lru_cache_add_file(pg);
		return pg;
	}
	/* The same, on the list, with only our reference. */
	page *listed()
	{
		page *pg = queued();
		lru_add_drain();
		return pg;
	}
};

} // namespace

KTEST(mm_lru, the_fifteenth_addition_puts_the_fourteen_queued_pages_on_the_list)
{
	lru_pages l;
	counter inactive(NR_INACTIVE_FILE);
	unsigned long scanned = normal()->lruvec.recent_scanned[1];
	page *pages[15];
	for (int i = 0; i < 14; i++)
		KT_ASSERT_TRUE((pages[i] = l.queued()) != nullptr);
	KT_EXPECT_EQ(inactive.delta(), 0);
	KT_EXPECT_FALSE(PageLRU(pages[0]));
	KT_EXPECT_EQ(pages[0]->_count, 2);

	KT_ASSERT_TRUE((pages[14] = l.queued()) != nullptr);
	KT_EXPECT_EQ(inactive.delta(), 14);
	KT_EXPECT_EQ(normal()->lruvec.recent_scanned[1], scanned + 14);
	for (int i = 0; i < 14; i++) {
		KT_EXPECT_TRUE(PageLRU(pages[i]));
		KT_EXPECT_EQ(pages[i]->_count, 1); /* the vector's reference went with the flush */
	}
	KT_EXPECT_FALSE(PageLRU(pages[14]));
	/* Newest at the head. */
	KT_EXPECT_EQ(position(pages[13], LRU_INACTIVE_FILE), 0);
	KT_EXPECT_EQ(position(pages[0], LRU_INACTIVE_FILE), 13);

	lru_add_drain();
	KT_EXPECT_EQ(inactive.delta(), 15);
	KT_EXPECT_EQ(position(pages[14], LRU_INACTIVE_FILE), 0);
	for (page *pg : pages)
		put_page(pg);
	KT_EXPECT_EQ(inactive.delta(), 0);
}

KTEST(mm_lru, the_second_access_activates_a_listed_page_only)
{
	lru_pages l;
	page *waiting = l.queued();
	KT_ASSERT_TRUE(waiting != nullptr);
	mark_page_accessed(waiting);
	mark_page_accessed(waiting);
	KT_EXPECT_TRUE(test_page_bit(waiting, PG_referenced));
	KT_EXPECT_FALSE(PageActive(waiting));

	page *pg = l.listed();
	KT_ASSERT_TRUE(pg != nullptr);
	counter inactive(NR_INACTIVE_FILE), active(NR_ACTIVE_FILE);
	unsigned long activations = events(PGACTIVATE);
	mark_page_accessed(pg);
	KT_EXPECT_TRUE(test_page_bit(pg, PG_referenced));
	KT_EXPECT_FALSE(PageActive(pg));
	mark_page_accessed(pg);
	KT_EXPECT_TRUE(PageActive(pg));
	KT_EXPECT_FALSE(test_page_bit(pg, PG_referenced));
	KT_EXPECT_EQ(position(pg, LRU_ACTIVE_FILE), 0);
	KT_EXPECT_EQ(inactive.delta(), -1);
	KT_EXPECT_EQ(active.delta(), 1);
	KT_EXPECT_EQ(events(PGACTIVATE), activations + 1);

	/* The last reference takes it off the active list and clears its list flags. */
	put_page(pg);
	KT_EXPECT_EQ(active.delta(), 0);
	KT_EXPECT_EQ(position(pg, LRU_ACTIVE_FILE), -1);
	KT_EXPECT_FALSE(PageLRU(pg));
	KT_EXPECT_FALSE(PageActive(pg));
	put_page(waiting);
}

KTEST(mm_lru, deactivation_by_page_state)
{
	static const struct {
		const char *what;
		bool mapped, dirty, active;
		int position_from_tail; /* 0 tail, -1 head of the inactive list */
		bool reclaim;
		int rotated, deactivated;
	} cases[] = {
		{ "mapped", true, false, true, -2, false, 0, 0 }, /* -2: left on its active list */
		{ "dirty", false, true, false, -1, true, 0, 0 },
		{ "clean", false, false, false, 0, false, 1, 0 },
		{ "active clean", false, false, true, 0, false, 1, 1 },
	};
	for (const auto &c : cases) {
		lru_pages l;
		/* Another page in front, so that a move to the head shows. */
		page *pg = l.listed(), *other = l.listed();
		KT_ASSERT_TRUE(other && pg);
		if (c.active)
			activate_page(pg);
		if (c.mapped)
			pg->_mapcount = 0;
		if (c.dirty)
			set_page_bit(pg, PG_dirty);
		unsigned long rotated = events(PGROTATED), deactivated = events(PGDEACTIVATE);
		deactivate_page(pg);
		lru_add_drain();
		int len = length(LRU_INACTIVE_FILE);
		int pos = position(pg, LRU_INACTIVE_FILE);
		if (c.position_from_tail == -2)
			KT_EXPECT_EQ(position(pg, LRU_ACTIVE_FILE), 0);
		else if (c.position_from_tail == -1)
			KT_EXPECT_EQ(pos, 0);
		else
			KT_EXPECT_EQ(pos, len - 1);
		KT_EXPECT_EQ(test_page_bit(pg, PG_reclaim), c.reclaim);
		KT_EXPECT_EQ(events(PGROTATED) - rotated, (unsigned long)c.rotated);
		KT_EXPECT_EQ(events(PGDEACTIVATE) - deactivated, (unsigned long)c.deactivated);
		pg->_mapcount = -1;
		clear_page_bit(pg, PG_dirty);
		clear_page_bit(pg, PG_reclaim);
		put_page(pg);
		put_page(other);
	}
}

KTEST(mm_lru, a_page_whose_writeback_ends_with_the_reclaim_mark_goes_to_the_tail)
{
	test_file f;
	lru_add_drain();
	page *pg = f.add(0), *newer = f.add(1);
	KT_ASSERT_TRUE(pg && newer);
	lru_add_drain();
	KT_ASSERT_EQ(position(newer, LRU_INACTIVE_FILE), 0);
	KT_ASSERT_EQ(position(pg, LRU_INACTIVE_FILE), 1);
	set_page_writeback(pg);
	set_page_bit(pg, PG_reclaim);
	unsigned long rotated = events(PGROTATED);
	end_page_writeback(pg);
	KT_EXPECT_FALSE(test_page_bit(pg, PG_reclaim));
	/* Queued for rotation; the drain moves it. */
	lru_add_drain();
	KT_EXPECT_EQ(position(pg, LRU_INACTIVE_FILE), length(LRU_INACTIVE_FILE) - 1);
	KT_EXPECT_EQ(events(PGROTATED), rotated + 1);
}

KTEST(mm_lru, kernel_pages_are_taken_by_whole_page_segments_only)
{
	kt_expect_warning("get_kernel_pages");
	lru_pages l;
	page *a = alloc_pages(GFP_KERNEL, 0), *b = alloc_pages(GFP_KERNEL, 0);
	KT_ASSERT_TRUE(a && b);
	const kvec segs[] = { { page_address(a), PAGE_SIZE }, { page_address(b), 100 } };
	page *pages[2] = {};
	size_t mark = log_mark();
	KT_EXPECT_EQ(get_kernel_pages(segs, 2, 0, pages), 1);
	KT_EXPECT_EQ(pages[0], a);
	KT_EXPECT_NULL(pages[1]);
	KT_EXPECT_EQ(a->_count, 2);
	KT_EXPECT_EQ(b->_count, 1);
	KT_EXPECT_TRUE(strstr(console_since(mark), "WARNING: at ") != nullptr);
	put_page(a);
	put_page(a);
	put_page(b);
}

KTEST(mm_lru, putback_of_an_mlocked_page_culls_it_to_the_unevictable_list)
{
	lru_pages l;
	page *pg = l.listed();
	KT_ASSERT_TRUE(pg != nullptr);
	counter inactive(NR_INACTIVE_FILE), unevictable(NR_UNEVICTABLE);
	KT_ASSERT_EQ(isolate_lru_page(pg), 0);
	KT_EXPECT_EQ(isolate_lru_page(pg), -EBUSY);
	KT_EXPECT_EQ(inactive.delta(), -1);
	KT_EXPECT_EQ(pg->_count, 2);
	set_page_bit(pg, PG_mlocked);
	unsigned long culled = events(UNEVICTABLE_PGCULLED);
	putback_lru_page(pg);
	KT_EXPECT_TRUE(PageUnevictable(pg));
	KT_EXPECT_EQ(position(pg, LRU_UNEVICTABLE), 0);
	KT_EXPECT_EQ(unevictable.delta(), 1);
	KT_EXPECT_EQ(events(UNEVICTABLE_PGCULLED), culled + 1);
	KT_EXPECT_EQ(pg->_count, 1);

	/* Unlocked again: the rescue moves it back to the inactive list. */
	clear_page_bit(pg, PG_mlocked);
	unsigned long rescued = events(UNEVICTABLE_PGRESCUED);
	check_move_unevictable_pages(&pg, 1);
	KT_EXPECT_FALSE(PageUnevictable(pg));
	KT_EXPECT_EQ(position(pg, LRU_INACTIVE_FILE), 0);
	KT_EXPECT_EQ(unevictable.delta(), 0);
	KT_EXPECT_EQ(inactive.delta(), 0);
	KT_EXPECT_EQ(events(UNEVICTABLE_PGRESCUED), rescued + 1);
	put_page(pg);
}

/* A page of a mapping marked unevictable (ramfs, rootfs) is listed unevictable, never as an inactive file page. */
KTEST(mm_lru, a_page_of_an_unevictable_mapping_goes_to_the_unevictable_list)
{
	lru_pages l;
	counter inactive(NR_INACTIVE_FILE), unevictable(NR_UNEVICTABLE);
	{
		test_file f;
		mapping_set_unevictable(f.mapping());
		unsigned long culled = events(UNEVICTABLE_PGCULLED);
		page *pg = f.add(0);
		KT_ASSERT_NOT_NULL(pg);
		lru_add_drain();
		KT_EXPECT_TRUE(PageUnevictable(pg));
		KT_EXPECT_EQ(position(pg, LRU_UNEVICTABLE), 0);
		KT_EXPECT_EQ(inactive.delta(), 0);
		KT_EXPECT_EQ(unevictable.delta(), 1);
		KT_EXPECT_EQ(events(UNEVICTABLE_PGCULLED), culled + 1);
	}
	KT_EXPECT_EQ(unevictable.delta(), 0);
	KT_EXPECT_EQ(inactive.delta(), 0);
}

KTEST(mm_lru, a_batch_release_frees_what_reached_zero_and_takes_it_off_its_list)
{
	lru_pages l;
	page *a = l.listed(), *b = l.listed();
	KT_ASSERT_TRUE(a && b);
	get_page(b);
	counter inactive(NR_INACTIVE_FILE);
	unbatched_frees direct;
	unsigned long free_before = nr_free_pages();
	page *batch[] = { a, b };
	release_pages(batch, 2, 0);
	KT_EXPECT_EQ(inactive.delta(), -1);
	KT_EXPECT_FALSE(PageLRU(a));
	KT_EXPECT_TRUE(PageLRU(b));
	KT_EXPECT_EQ(b->_count, 1);
	KT_EXPECT_EQ(nr_free_pages(), free_before + 1);
	put_page(b);
}

/*
 * A reference on a tail page is a count on the head and a pin on the tail;
 * the last reference through a tail frees the whole block. A page that is
 * no tail is refused, whatever its private word holds.
 */
KTEST(mm_lru, references_through_a_tail_page_count_on_the_head)
{
	page *head = alloc_pages(GFP_KERNEL | __GFP_COMP, 2);
	KT_ASSERT_NOT_NULL(head);
	page *tail = head + 3;
	get_page(tail);
	KT_EXPECT_EQ(head->_count, 2);
	KT_EXPECT_EQ(tail->_count, 0);
	KT_EXPECT_EQ(tail->_mapcount, 0);
	put_page(tail);
	KT_EXPECT_EQ(head->_count, 1);
	KT_EXPECT_EQ(tail->_mapcount, -1);

	page *plain = alloc_pages(GFP_KERNEL, 0);
	KT_ASSERT_NOT_NULL(plain);
	plain->private_ = 0;
	KT_EXPECT_EQ(__get_page_tail(plain), 0);
	KT_EXPECT_EQ(plain->_count, 1);
	put_page(plain);

	KT_EXPECT_EQ(__get_page_tail(tail), 1);
	put_page(head);
	KT_EXPECT_EQ(head->_count, 1);
	unsigned long free_before = nr_free_pages();
	put_page(tail);
	KT_EXPECT_EQ(nr_free_pages(), free_before + 4);
}

/* Modules that keep pages of their own take and drop references, batch them and add them to the lists. */
KTEST(mm_lru, page_references_and_vectors_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(put_page),           OFFERED(__get_page_tail),   OFFERED(lru_add_pvecs),
		OFFERED(__pagevec_lru_add),  OFFERED(__pagevec_release), OFFERED(release_pages),
		OFFERED(put_pages_list),     OFFERED(pagevec_lookup),    OFFERED(pagevec_lookup_tag),
		OFFERED(mark_page_accessed), OFFERED(get_kernel_pages),  OFFERED(get_kernel_page),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
