/*
 * Dirty and writeback page state: what dirtying, cleaning and writeback
 * count and tag, on devices with and without accounting, and the order in
 * which a mapping's dirty pages are written.
 */
#include <qarno/ktest.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/writeback.h>
#include "tests/mm/page_cache_fixture.h"
#include "tests/ktest/exported.h"

using namespace pct;

namespace {

// Takes pages of a test_file through dirtying, cleaning and writeback, one at a time or by a walk
// over the mapping, and checks return values, tags and counters after each step. Counters are
// compared as differences: a test builds its file, takes its baselines with counter and
// bdi_counts, and then acts, so what happened earlier stays out of the deltas. A delta is signed
// because a count may fall below its baseline. The walks are judged by what the file recorded,
// nr_writes and writes, and by the writeback_index left in the mapping.
struct bdi_counts {
	backing_dev_info *bdi;
	s64 before[NR_BDI_STAT_ITEMS];
	explicit bdi_counts(backing_dev_info *b) : bdi(b)
	{
		for (int i = 0; i < NR_BDI_STAT_ITEMS; i++)
			before[i] = b->bdi_stat[i];
	}
	s64 delta(bdi_stat_item i) const { return bdi->bdi_stat[i] - before[i]; }
};

} // namespace

KTEST(mm_writeback, dirtying_and_cleaning_count_on_an_accounting_device)
{
	test_file f;
	page *pg = f.add(3);
	KT_ASSERT_TRUE(pg != nullptr);
	counter dirty(NR_FILE_DIRTY), dirtied(NR_DIRTIED);
	bdi_counts b(&f.bdi);
	// The task's count is not reset for the test, so the expectation below is relative to this
	// value.
	int task_dirtied = get_current()->nr_dirtied;

	KT_EXPECT_EQ(set_page_dirty(pg), 1);
	// The bit is already set, so this call returns 0 and must add nothing: the deltas of 1 below
	// cover both calls.
	KT_EXPECT_EQ(set_page_dirty(pg), 0);
	KT_EXPECT_TRUE(PageDirty(pg));
	KT_EXPECT_TRUE(f.tagged(3, PAGECACHE_TAG_DIRTY));
	KT_EXPECT_TRUE(mapping_tagged(f.mapping(), PAGECACHE_TAG_DIRTY));
	KT_EXPECT_EQ(dirty.delta(), 1);
	KT_EXPECT_EQ(dirtied.delta(), 1);
	KT_EXPECT_EQ(b.delta(BDI_RECLAIMABLE), 1);
	KT_EXPECT_EQ(b.delta(BDI_DIRTIED), 1);
	KT_EXPECT_EQ(get_current()->nr_dirtied, task_dirtied + 1);
	KT_EXPECT_EQ(f.ino.i_state & I_DIRTY_PAGES, (unsigned long)I_DIRTY_PAGES);

	lock_page(pg);
	// Only the call that finds the bit set returns 1 and takes the page out of the dirty and
	// reclaimable counts; the second would otherwise drive them to -1.
	KT_EXPECT_EQ(clear_page_dirty_for_io(pg), 1);
	KT_EXPECT_EQ(clear_page_dirty_for_io(pg), 0);
	unlock_page(pg);
	KT_EXPECT_FALSE(PageDirty(pg));
	KT_EXPECT_EQ(dirty.delta(), 0);
	KT_EXPECT_EQ(dirtied.delta(), 1); /* dirtied counts events, not pages */
	KT_EXPECT_EQ(b.delta(BDI_RECLAIMABLE), 0);
	/* The tag stays until writeback starts. */
	KT_EXPECT_TRUE(f.tagged(3, PAGECACHE_TAG_DIRTY));
}

KTEST(mm_writeback, a_device_without_accounting_sees_only_the_bit_and_the_tag)
{
	test_file f(BDI_CAP_NO_ACCT_AND_WRITEBACK);
	page *pg = f.add(0);
	KT_ASSERT_TRUE(pg != nullptr);
	counter dirty(NR_FILE_DIRTY), writeback(NR_WRITEBACK);
	bdi_counts b(&f.bdi);
	KT_EXPECT_EQ(set_page_dirty(pg), 1);
	KT_EXPECT_TRUE(f.tagged(0, PAGECACHE_TAG_DIRTY));
	KT_EXPECT_EQ(dirty.delta(), 0);
	set_page_writeback(pg);
	KT_EXPECT_EQ(writeback.delta(), 1); /* the zone counts every page under writeback */
	KT_EXPECT_EQ(b.delta(BDI_WRITEBACK), 0);
	end_page_writeback(pg);
	KT_EXPECT_EQ(b.delta(BDI_WRITTEN), 0);
	lock_page(pg);
	clear_page_dirty_for_io(pg);
	unlock_page(pg);

	/* tmpfs dirties with the bit alone: no tag, no count. */
	f.ops.set_page_dirty = __set_page_dirty_no_writeback;
	// With the capability gone the device accounts again, so the missing tag and count below come
	// from the file's set_page_dirty operation and not from the device.
	f.bdi.capabilities = 0;
	page *shm = f.add(1);
	KT_ASSERT_TRUE(shm != nullptr);
	KT_EXPECT_EQ(set_page_dirty(shm), 1);
	KT_EXPECT_EQ(set_page_dirty(shm), 0);
	KT_EXPECT_TRUE(PageDirty(shm));
	KT_EXPECT_FALSE(f.tagged(1, PAGECACHE_TAG_DIRTY));
	KT_EXPECT_EQ(dirty.delta(), 0);
}

KTEST(mm_writeback, writeback_moves_the_tags_and_a_page_dirtied_meanwhile_keeps_its_dirty_tag)
{
	test_file f;
	KT_ASSERT_TRUE(f.add_dirty(0, 2));
	// Each lookup takes a reference, dropped at the end of the test, so the pages stay valid
	// across the writes.
	page *pages[] = { find_get_page(f.mapping(), 0), find_get_page(f.mapping(), 1) };
	// Both ends are inclusive: 0 to 1 copies the dirty tag of both pages to TOWRITE.
	tag_pages_for_writeback(f.mapping(), 0, 1);
	KT_EXPECT_TRUE(f.tagged(0, PAGECACHE_TAG_TOWRITE));
	counter writeback(NR_WRITEBACK), written(NR_WRITTEN);
	bdi_counts b(&f.bdi);

	for (page *pg : pages) {
		lock_page(pg);
		// The bit has to be cleared before writeback starts, since starting it drops the DIRTY tag
		// only from a page whose dirty bit is clear. TOWRITE goes in either case.
		clear_page_dirty_for_io(pg);
		KT_EXPECT_EQ(test_set_page_writeback(pg), 0);
		unlock_page(pg);
	}
	KT_EXPECT_FALSE(f.tagged(0, PAGECACHE_TAG_DIRTY));
	KT_EXPECT_FALSE(f.tagged(0, PAGECACHE_TAG_TOWRITE));
	KT_EXPECT_TRUE(f.tagged(0, PAGECACHE_TAG_WRITEBACK));
	KT_EXPECT_EQ(writeback.delta(), 2);
	KT_EXPECT_EQ(b.delta(BDI_WRITEBACK), 2);

	/* Dirtied again under writeback: starting writeback once more leaves its dirty tag. */
	set_page_dirty(pages[1]);
	// The answer 1 says the page was already under writeback, so it is not counted again and the
	// total stays 2.
	KT_EXPECT_EQ(test_set_page_writeback(pages[1]), 1);
	KT_EXPECT_TRUE(f.tagged(1, PAGECACHE_TAG_DIRTY));
	KT_EXPECT_EQ(writeback.delta(), 2);

	end_page_writeback(pages[0]);
	KT_EXPECT_FALSE(PageWriteback(pages[0]));
	KT_EXPECT_FALSE(f.tagged(0, PAGECACHE_TAG_WRITEBACK));
	KT_EXPECT_EQ(writeback.delta(), 1);
	KT_EXPECT_EQ(written.delta(), 1);
	KT_EXPECT_EQ(b.delta(BDI_WRITEBACK), 1);
	KT_EXPECT_EQ(b.delta(BDI_WRITTEN), 1);
	end_page_writeback(pages[1]);

	/* The next walk writes it again, and only it. */
	KT_EXPECT_EQ(filemap_fdatawrite(f.mapping()), 0);
	// Page 0 is clean and lost its tag when its writeback started, which leaves index 1 as the one
	// dirty page to find.
	KT_EXPECT_EQ(f.nr_writes, 1);
	KT_EXPECT_EQ(f.writes[0], 1ul);
	for (page *pg : pages)
		page_cache_release(pg);
}

KTEST(mm_writeback, a_cyclic_walk_wraps_once_and_remembers_where_it_stopped)
{
	test_file f;
	KT_ASSERT_TRUE(f.add_dirty(0, 200));
	// Starting at 100, the walk writes 100 to 199 and then 0 to 99, so writes[99] is 199 and
	// writes[100] is 0.
	f.mapping()->writeback_index = 100;
	writeback_control wbc = { .pages_to_write = 1000, .sync_mode = WB_SYNC_NONE, .range_cyclic = 1 };
	KT_EXPECT_EQ(do_writepages(f.mapping(), &wbc), 0);
	// Asserted, because the loop below reads 200 recorded entries.
	KT_ASSERT_EQ(f.nr_writes, 200);
	bool in_order = true;
	for (int i = 0; i < 200; i++)
		in_order &= f.writes[i] == pgoff_t((100 + i) % 200);
	KT_EXPECT_TRUE(in_order);
	// One unit of budget goes for each page: 1000 - 200 = 800.
	KT_EXPECT_EQ(wbc.pages_to_write, 800l);
	KT_EXPECT_EQ(f.mapping()->writeback_index, 99ul);

	/* A budget ends a non-waiting walk at the last page written. */
	for (pgoff_t i = 0; i < 10; i++) {
		page *pg = find_get_page(f.mapping(), i);
		set_page_dirty(pg);
		page_cache_release(pg);
	}
	f.nr_writes = 0;
	f.mapping()->writeback_index = 0;
	// Assigned as a whole, since the first walk has used up part of the old budget. With 4 pages
	// from index 0 the walk writes 0 to 3 and stores 3.
	wbc = { .pages_to_write = 4, .sync_mode = WB_SYNC_NONE, .range_cyclic = 1 };
	do_writepages(f.mapping(), &wbc);
	KT_EXPECT_EQ(f.nr_writes, 4);
	KT_EXPECT_EQ(f.mapping()->writeback_index, 3ul);
}

KTEST(mm_writeback, an_integrity_walk_ends_although_the_writer_keeps_dirtying)
{
	test_file f;
	KT_ASSERT_TRUE(f.add_dirty(0, 20));
	/* Each write dirties the page one past the end of the file. */
	f.on_write = [](test_file *t, page *) {
		// Pages are contiguous from 0, so the page count is also the first free index.
		pgoff_t next = t->mapping()->nrpages;
		if (page *pg = t->add(next))
			set_page_dirty(pg);
	};
	KT_EXPECT_EQ(filemap_fdatawrite(f.mapping()), 0);
	// The walk tags the pages that are dirty at its start and writes those. A page added by the
	// callback has only the DIRTY tag, so the 20 writes add 20 pages without extending the walk.
	KT_EXPECT_EQ(f.nr_writes, 20);
	KT_EXPECT_EQ(f.mapping()->nrpages, 40ul);
	f.on_write = nullptr;
}

KTEST(mm_writeback, a_page_the_filesystem_redirties_is_not_counted_as_dirtied_twice)
{
	test_file f;
	KT_ASSERT_TRUE(f.add_dirty(0, 1));
	counter dirtied(NR_DIRTIED), dirty(NR_FILE_DIRTY);
	// The walk clears the dirty bit before calling writepage, and the redirtying sets it again:
	// dirty goes down and up by one and ends at 0. The callback receives the page locked and must
	// unlock it itself.
	f.ops.writepage = [](page *pg, writeback_control *wbc) {
		int r = redirty_page_for_writepage(wbc, pg);
		unlock_page(pg);
		return r == 1 ? 0 : -EINVAL;
	};
	writeback_control wbc = { .pages_to_write = 10, .range_end = LLONG_MAX_RANGE, .sync_mode = WB_SYNC_NONE };
	KT_EXPECT_EQ(do_writepages(f.mapping(), &wbc), 0);
	KT_EXPECT_EQ(wbc.pages_skipped, 1l);
	KT_EXPECT_EQ(dirtied.delta(), 0);
	KT_EXPECT_EQ(dirty.delta(), 0);
	KT_EXPECT_TRUE(PageDirty(find_get_page(f.mapping(), 0)));
	page_cache_release(find_get_page(f.mapping(), 0));
	page_cache_release(find_get_page(f.mapping(), 0));
}

KTEST(mm_writeback, a_failing_page_stops_the_walk_and_the_next_periodic_one_starts_past_it)
{
	static const struct {
		int error;
		unsigned long flag;
	} cases[] = { { -EIO, AS_EIO }, { -ENOSPC, AS_ENOSPC } };
	for (const auto &c : cases) {
		// A new file for each case, so that the error flag of one cannot satisfy the next.
		test_file f;
		KT_ASSERT_TRUE(f.add_dirty(0, 6));
		f.fail_write_at = 2;
		f.write_error = c.error;
		// From 0 to the largest offset is the whole file, which lets a walk that is not cyclic
		// update writeback_index too.
		writeback_control wbc = { .pages_to_write = 100, .range_end = LLONG_MAX_RANGE, .sync_mode = WB_SYNC_NONE };
		KT_EXPECT_EQ(do_writepages(f.mapping(), &wbc), c.error);
		// Pages 0 and 1 succeed and page 2 fails; the failed attempt is counted, and the index
		// stored is 2 + 1 = 3.
		KT_EXPECT_EQ(f.nr_writes, 3);
		KT_EXPECT_TRUE(test_bit(c.flag, &f.mapping()->flags));
		KT_EXPECT_EQ(f.mapping()->writeback_index, 3ul);
	}
}

KTEST(mm_writeback, write_one_page_writes_a_dirty_page_and_unlocks_a_clean_one)
{
	test_file f;
	KT_ASSERT_TRUE(f.add_dirty(0, 1));
	page *pg = find_get_page(f.mapping(), 0);
	lock_page(pg);
	// The page goes in locked and comes back unlocked. The 1 asks for a wait until the write has
	// ended.
	KT_EXPECT_EQ(write_one_page(pg, 1), 0);
	KT_EXPECT_EQ(f.nr_writes, 1);
	KT_EXPECT_FALSE(PageLocked(pg));
	lock_page(pg);
	// The page is clean now, so there is nothing to write, but the lock must still be released.
	KT_EXPECT_EQ(write_one_page(pg, 1), 0);
	KT_EXPECT_EQ(f.nr_writes, 1);
	KT_EXPECT_FALSE(PageLocked(pg));
	/* An error bit found after waiting is the result. */
	set_page_dirty(pg);
	set_page_bit(pg, PG_error);
	lock_page(pg);
	KT_EXPECT_EQ(write_one_page(pg, 1), -EIO);
	page_cache_release(pg);
}

/* A driver that pinned user pages and wrote into them marks them dirty. */
KTEST(mm_writeback, dirtying_a_page_is_exported)
{
	static const offered_symbol calls[] = { OFFERED(set_page_dirty), OFFERED(set_page_dirty_lock) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
