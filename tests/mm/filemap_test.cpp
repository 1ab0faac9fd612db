/*
 * The page cache core: lookups with tmpfs swap entries in the tree,
 * insertion and removal with their counts, the page lock across tasks,
 * the read-and-fill family, and write errors reported once.
 */
#include <qarno/ktest.h>
#include <qarno/pagemap.h>
#include <qarno/pagevec.h>
#include "tests/kernel/sleep_fixture.h"
#include "tests/mm/page_cache_fixture.h"

using namespace pct;

namespace {

/* A tmpfs swap entry as the tree stores it. */
void *swap_entry(unsigned long e) { return reinterpret_cast<void *>(e << RADIX_TREE_EXCEPTIONAL_SHIFT | RADIX_TREE_EXCEPTIONAL_ENTRY); }

} // namespace

KTEST(mm_filemap, lookups_hand_back_a_swap_entry_or_skip_it)
{
	test_file f;
	page *p1 = f.add(1), *p3 = f.add(3);
	KT_ASSERT_TRUE(p1 && p3);
	void *entry = swap_entry(0x1234);
	KT_ASSERT_EQ(radix_tree_insert(&f.mapping()->page_tree, 2, entry), 0);

	KT_EXPECT_EQ((void *)find_get_page(f.mapping(), 2), entry);
	KT_EXPECT_EQ((void *)find_lock_page(f.mapping(), 2), entry);
	KT_EXPECT_NULL(find_get_page(f.mapping(), 4));

	/* The gang lookups skip it; the contiguous one stops at it. */
	page *pages[4];
	KT_ASSERT_EQ(find_get_pages(f.mapping(), 0, 4, pages), 2u);
	KT_EXPECT_EQ(pages[0], p1);
	KT_EXPECT_EQ(pages[1], p3);
	KT_ASSERT_EQ(find_get_pages_contig(f.mapping(), 1, 4, pages + 2), 1u);
	KT_EXPECT_EQ(pages[2], p1);
	for (int i = 0; i < 3; i++)
		page_cache_release(pages[i]);
	radix_tree_delete(&f.mapping()->page_tree, 2);
}

KTEST(mm_filemap, insertion_at_an_occupied_index_is_refused_and_leaves_the_page_alone)
{
	test_file f;
	counter file_pages(NR_FILE_PAGES);
	page *old = f.add(3);
	KT_ASSERT_TRUE(old != nullptr);
	KT_EXPECT_EQ(f.mapping()->nrpages, 1ul);
	KT_EXPECT_EQ(file_pages.delta(), 1);

	page *pg = __page_cache_alloc(GFP_KERNEL);
	KT_ASSERT_TRUE(pg != nullptr);
	KT_EXPECT_EQ(add_to_page_cache_lru(pg, f.mapping(), 3, GFP_KERNEL), -EEXIST);
	KT_EXPECT_FALSE(PageLocked(pg));
	KT_EXPECT_NULL(pg->mapping);
	KT_EXPECT_EQ(pg->index, 3ul); /* set before the insertion was tried; it stays */
	KT_EXPECT_EQ(pg->_count, 1);
	KT_EXPECT_EQ(f.mapping()->nrpages, 1ul);
	KT_EXPECT_EQ(file_pages.delta(), 1);
	KT_EXPECT_EQ(find_get_page(f.mapping(), 3), old);
	page_cache_release(old);
	page_cache_release(pg);
}

KTEST(mm_filemap, removal_clears_the_mapping_keeps_the_index_and_calls_page_freed)
{
	static page *freed;
	test_file f;
	f.ops.page_freed = [](page *pg) { freed = pg; };
	counter file_pages(NR_FILE_PAGES);
	page *pg = find_or_create_page(f.mapping(), 7, GFP_KERNEL);
	KT_ASSERT_TRUE(pg != nullptr);
	KT_EXPECT_TRUE(PageLocked(pg));
	KT_EXPECT_EQ(pg->_count, 3); /* ours, the cache's, the LRU vector's */
	KT_EXPECT_EQ(file_pages.delta(), 1);

	delete_from_page_cache(pg);
	KT_EXPECT_EQ(freed, pg);
	KT_EXPECT_NULL(pg->mapping);
	KT_EXPECT_EQ(pg->index, 7ul);
	KT_EXPECT_EQ(pg->_count, 2);
	KT_EXPECT_EQ(f.mapping()->nrpages, 0ul);
	KT_EXPECT_EQ(file_pages.delta(), 0);
	KT_EXPECT_NULL(find_get_page(f.mapping(), 7));
	unlock_page(pg);
	page_cache_release(pg);
}

KTEST(mm_filemap, replacing_a_page_moves_the_index_and_the_count)
{
	test_file f;
	counter file_pages(NR_FILE_PAGES);
	page *old = find_or_create_page(f.mapping(), 5, GFP_KERNEL);
	page *pg = __page_cache_alloc(GFP_KERNEL);
	KT_ASSERT_TRUE(old && pg);
	trylock_page(pg);
	KT_EXPECT_EQ(replace_page_cache_page(old, pg, GFP_KERNEL), 0);
	KT_EXPECT_EQ(find_get_page(f.mapping(), 5), pg);
	KT_EXPECT_EQ(pg->mapping, f.mapping());
	KT_EXPECT_EQ(pg->index, 5ul);
	KT_EXPECT_NULL(old->mapping);
	KT_EXPECT_EQ(f.mapping()->nrpages, 1ul);
	KT_EXPECT_EQ(file_pages.delta(), 1);
	page_cache_release(pg);
	unlock_page(pg);
	unlock_page(old);
	page_cache_release(old);
	page_cache_release(pg);
}

KTEST(mm_filemap, grab_nowait_never_sleeps_on_a_locked_page)
{
	test_file f;
	page *pg = f.add(2);
	KT_ASSERT_TRUE(pg != nullptr);
	int count = pg->_count;
	KT_ASSERT_TRUE(trylock_page(pg));
	KT_EXPECT_NULL(grab_cache_page_nowait(f.mapping(), 2));
	KT_EXPECT_EQ(pg->_count, count);
	unlock_page(pg);

	page *got = grab_cache_page_nowait(f.mapping(), 2);
	KT_EXPECT_EQ(got, pg);
	KT_EXPECT_TRUE(PageLocked(pg));
	unlock_page(pg);
	page_cache_release(pg);

	/* A missing page is made, locked and in the cache. */
	page *fresh = grab_cache_page_nowait(f.mapping(), 9);
	KT_ASSERT_TRUE(fresh != nullptr);
	KT_EXPECT_TRUE(PageLocked(fresh));
	KT_EXPECT_EQ(find_get_page(f.mapping(), 9), fresh);
	page_cache_release(fresh);
	unlock_page(fresh);
	page_cache_release(fresh);
}

namespace {

test_file *lock_file;
long find_lock_4(void *) { return (long)find_lock_page(lock_file->mapping(), 4); }
long lock_and_note(void *arg)
{
	lock_page(static_cast<page *>(arg));
	return 1;
}

} // namespace

KTEST(mm_filemap, a_page_truncated_while_its_locker_sleeps_is_looked_up_again)
{
	test_file f;
	lock_file = &f;
	page *pg = f.add(4);
	KT_ASSERT_TRUE(pg != nullptr);
	KT_ASSERT_TRUE(trylock_page(pg));
	page_cache_get(pg);

	sleept::thread *t = sleept::spawn(find_lock_4);
	KT_ASSERT_TRUE(t != nullptr);
	KT_EXPECT_FALSE(t->done); /* asleep on the page lock */

	delete_from_page_cache(pg);
	unlock_page(pg);
	sleept::settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, 0l);
	page_cache_release(pg);
}

KTEST(mm_filemap, unlocking_wakes_the_waiter_of_that_page_only)
{
	test_file f;
	page *a = f.add(0), *b = f.add(1);
	KT_ASSERT_TRUE(a && b);
	KT_ASSERT_TRUE(trylock_page(a));
	KT_ASSERT_TRUE(trylock_page(b));
	sleept::thread *ta = sleept::spawn(lock_and_note, a);
	sleept::thread *tb = sleept::spawn(lock_and_note, b);
	KT_ASSERT_TRUE(ta && tb);

	unlock_page(b);
	sleept::settle();
	KT_EXPECT_FALSE(ta->done);
	KT_EXPECT_TRUE(tb->done);
	KT_EXPECT_TRUE(PageLocked(b)); /* taken by its waiter */
	unlock_page(a);
	sleept::settle();
	KT_EXPECT_TRUE(ta->done);
	unlock_page(a);
	unlock_page(b);
}

KTEST(mm_filemap, read_cache_page_fills_once_and_reports_a_failed_read)
{
	test_file f;
	page *pg = read_cache_page_gfp(f.mapping(), 6, GFP_KERNEL);
	KT_ASSERT_FALSE(IS_ERR(pg));
	KT_EXPECT_TRUE(PageUptodate(pg));
	KT_EXPECT_FALSE(PageLocked(pg));
	KT_EXPECT_EQ(static_cast<u8 *>(page_address(pg))[100], 6);
	KT_EXPECT_TRUE(test_page_bit(pg, PG_referenced));
	/* Cached and up to date: no second read. */
	KT_EXPECT_EQ(read_cache_page_gfp(f.mapping(), 6, GFP_KERNEL), pg);
	KT_EXPECT_EQ(f.nr_reads, 1);
	page_cache_release(pg);
	page_cache_release(pg);

	f.read_result = -ENOSPC;
	KT_EXPECT_EQ(PTR_ERR(read_cache_page_gfp(f.mapping(), 7, GFP_KERNEL)), -ENOSPC);
	KT_EXPECT_EQ(f.nr_reads, 2);
	/* A read that leaves the page stale: read again under the lock, then -EIO. */
	f.read_result = 0;
	f.read_leaves_stale = true;
	KT_EXPECT_EQ(PTR_ERR(read_cache_page_gfp(f.mapping(), 8, GFP_KERNEL)), -EIO);
	KT_EXPECT_EQ(f.nr_reads, 4);
	/* The stale page stays cached; a second try reads it once more. */
	KT_EXPECT_EQ(PTR_ERR(read_cache_page_gfp(f.mapping(), 8, GFP_KERNEL)), -EIO);
	KT_EXPECT_EQ(f.nr_reads, 5);
}

KTEST(mm_filemap, a_write_error_is_reported_once)
{
	static const struct {
		bool eio, enospc, page_error;
		int first;
	} cases[] = {
		{ true, false, false, -EIO },
		{ false, true, false, -ENOSPC },
		{ true, true, false, -EIO }, /* both set: the I/O error wins, both are cleared */
		{ false, false, true, -EIO }, /* a page's error bit, met while waiting on its writeback */
	};
	for (const auto &c : cases) {
		test_file f;
		f.ino.i_size = 3 * PAGE_SIZE;
		page *pg = f.add(1);
		KT_ASSERT_TRUE(pg != nullptr);
		if (c.eio)
			mapping_set_error(f.mapping(), -EIO);
		if (c.enospc)
			mapping_set_error(f.mapping(), -ENOSPC);
		if (c.page_error) {
			/* Its writeback has ended but its tag is still there: the wait meets it without sleeping. */
			set_page_bit(pg, PG_error);
			radix_tree_tag_set(&f.mapping()->page_tree, 1, PAGECACHE_TAG_WRITEBACK);
		}
		KT_EXPECT_EQ(filemap_fdatawait(f.mapping()), c.first);
		KT_EXPECT_EQ(filemap_fdatawait(f.mapping()), 0);
		if (c.page_error) {
			KT_EXPECT_FALSE(test_page_bit(pg, PG_error));
			radix_tree_tag_clear(&f.mapping()->page_tree, 1, PAGECACHE_TAG_WRITEBACK);
		}
	}
}

KTEST(mm_filemap, a_failed_writepage_is_returned_and_its_error_kept_for_the_wait)
{
	test_file f;
	f.ino.i_size = 4 * PAGE_SIZE;
	KT_ASSERT_TRUE(f.add_dirty(0, 4));
	f.fail_write_at = 2;
	f.write_error = -EIO;
	/* The write reports it; the wait is skipped, so the mapping still holds it. */
	KT_EXPECT_EQ(filemap_write_and_wait(f.mapping()), -EIO);
	KT_EXPECT_EQ(f.nr_writes, 3);
	KT_EXPECT_EQ(filemap_fdatawait(f.mapping()), -EIO);
	KT_EXPECT_EQ(filemap_fdatawait(f.mapping()), 0);

	/* A mapping whose device writes nothing back: nothing is started. */
	f.bdi.capabilities |= BDI_CAP_NO_WRITEBACK;
	f.fail_write_at = -1;
	KT_EXPECT_EQ(filemap_fdatawrite(f.mapping()), 0);
	KT_EXPECT_EQ(f.nr_writes, 3);
}
