/*
 * Truncation and invalidation: what each strength removes and leaves, the
 * partial page's zeroed tail, and truncation waiting for writeback (in a
 * kernel thread, since the test body may not sleep).
 */
#include <qarno/ktest.h>
#include <qarno/pagemap.h>
#include "tests/kernel/sleep_fixture.h"
#include "tests/mm/page_cache_fixture.h"

using namespace pct;

namespace {

/* Pages 0 to n - 1, each filled with its index, on a file of n pages. */
void fill(test_file &f, pgoff_t n)
{
	f.ino.i_size = loff_t(n) * PAGE_SIZE;
	for (pgoff_t i = 0; i < n; i++)
		if (page *pg = f.add(i))
			memset(page_address(pg), int(i), PAGE_SIZE);
	lru_add_drain();
}

bool cached(test_file &f, pgoff_t index)
{
	page *pg = find_get_page(f.mapping(), index);
	if (pg)
		page_cache_release(pg);
	return pg;
}

/* Bytes [from, to) of page index all equal value. */
bool bytes_are(test_file &f, pgoff_t index, size_t from, size_t to, u8 value)
{
	page *pg = find_get_page(f.mapping(), index);
	if (!pg)
		return false;
	const u8 *p = static_cast<const u8 *>(page_address(pg));
	bool same = true;
	for (size_t i = from; i < to; i++)
		same &= p[i] == value;
	page_cache_release(pg);
	return same;
}

} // namespace

KTEST(mm_truncate, truncating_to_5000_bytes_zeroes_the_tail_of_page_1_and_removes_the_rest)
{
	test_file f;
	fill(f, 4);
	counter file_pages(NR_FILE_PAGES);
	truncate_setsize(&f.ino, 5000);
	KT_EXPECT_EQ(f.ino.i_size, 5000ll);
	KT_EXPECT_TRUE(bytes_are(f, 0, 0, PAGE_SIZE, 0));
	KT_EXPECT_TRUE(bytes_are(f, 1, 0, 904, 1));
	KT_EXPECT_TRUE(bytes_are(f, 1, 904, PAGE_SIZE, 0));
	KT_EXPECT_FALSE(cached(f, 2));
	KT_EXPECT_FALSE(cached(f, 3));
	KT_EXPECT_EQ(f.mapping()->nrpages, 2ul);
	KT_EXPECT_EQ(file_pages.delta(), -2);
}

KTEST(mm_truncate, a_dirty_page_truncated_is_no_longer_counted_dirty)
{
	test_file f;
	fill(f, 2);
	page *pg = find_get_page(f.mapping(), 1);
	set_page_dirty(pg);
	set_page_bit(pg, PG_mappedtodisk);
	counter dirty(NR_FILE_DIRTY);
	truncate_inode_pages(f.mapping(), 4096);
	KT_EXPECT_EQ(dirty.delta(), -1);
	KT_EXPECT_FALSE(PageDirty(pg));
	KT_EXPECT_FALSE(test_page_bit(pg, PG_mappedtodisk));
	KT_EXPECT_NULL(pg->mapping);
	KT_EXPECT_EQ(pg->index, 1ul);
	page_cache_release(pg);
}

KTEST(mm_truncate, a_hole_zeroes_the_rest_of_its_first_page_and_removes_whole_pages)
{
	test_file f;
	fill(f, 3);
	truncate_pagecache_range(&f.ino, 100, 8191);
	KT_EXPECT_TRUE(bytes_are(f, 0, 0, 100, 0));
	page *pg = find_get_page(f.mapping(), 0);
	memset(page_address(pg), 0xab, 100);
	page_cache_release(pg);
	KT_EXPECT_TRUE(bytes_are(f, 0, 100, PAGE_SIZE, 0));
	KT_EXPECT_FALSE(cached(f, 1));
	KT_EXPECT_TRUE(bytes_are(f, 2, 0, PAGE_SIZE, 2));
}

namespace {

test_file *truncated;
long truncate_from_page_1(void *)
{
	truncate_inode_pages(truncated->mapping(), PAGE_SIZE);
	return 1;
}

} // namespace

KTEST(mm_truncate, the_first_pass_skips_a_page_under_writeback_and_the_second_waits_for_it)
{
	test_file f;
	fill(f, 4);
	truncated = &f;
	page *busy = find_get_page(f.mapping(), 2);
	set_page_writeback(busy);
	sleept::thread *t = sleept::spawn(truncate_from_page_1);
	KT_ASSERT_TRUE(t != nullptr);
	/* Asleep on page 2; pages 1 and 3 went in the first pass. */
	KT_EXPECT_FALSE(t->done);
	KT_EXPECT_FALSE(cached(f, 1));
	KT_EXPECT_FALSE(cached(f, 3));
	KT_EXPECT_TRUE(cached(f, 2));
	end_page_writeback(busy);
	sleept::settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_FALSE(cached(f, 2));
	KT_EXPECT_EQ(f.mapping()->nrpages, 1ul);
	page_cache_release(busy);
}

KTEST(mm_truncate, invalidation_removes_idle_pages_only)
{
	test_file f;
	fill(f, 6);
	page *pages[6];
	for (pgoff_t i = 0; i < 6; i++)
		pages[i] = find_get_page(f.mapping(), i);
	set_page_dirty(pages[1]);
	trylock_page(pages[2]);
	pages[3]->_mapcount = 0;
	set_page_writeback(pages[4]);
	/* Page 5 stays held here as well: the cache cannot give it up. */
	for (pgoff_t i = 0; i < 5; i++)
		page_cache_release(pages[i]);

	KT_EXPECT_EQ(invalidate_mapping_pages(f.mapping(), 0, 5), 1ul);
	KT_EXPECT_FALSE(cached(f, 0));
	for (pgoff_t i = 1; i < 6; i++)
		KT_EXPECT_TRUE(cached(f, i));
	/* Left in place, and moved to the tail of the inactive list for reclaim (the dirty one marked). */
	lru_add_drain();
	KT_EXPECT_TRUE(test_page_bit(pages[1], PG_reclaim));

	pages[3]->_mapcount = -1;
	unlock_page(pages[2]);
	end_page_writeback(pages[4]);
	clear_page_bit(pages[1], PG_reclaim);
	page_cache_release(pages[5]);
}

KTEST(mm_truncate, strong_invalidation_removes_the_clean_pages_and_reports_a_dirty_one_it_keeps)
{
	test_file f;
	fill(f, 3);
	page *dirty = find_get_page(f.mapping(), 1);
	set_page_dirty(dirty);
	page_cache_release(dirty);
	KT_EXPECT_EQ(invalidate_inode_pages2_range(f.mapping(), 0, 2), -EBUSY);
	KT_EXPECT_FALSE(cached(f, 0));
	KT_EXPECT_TRUE(cached(f, 1));
	KT_EXPECT_FALSE(cached(f, 2));

	/* A mapping that launders writes the dirty (locked) page out first; its error is the result. */
	static int launder_result;
	f.ops.launder_page = [](page *pg) {
		if (!launder_result)
			clear_page_dirty_for_io(pg);
		return launder_result;
	};
	launder_result = -ENOSPC;
	KT_EXPECT_EQ(invalidate_inode_pages2(f.mapping()), -ENOSPC);
	KT_EXPECT_TRUE(cached(f, 1));
	launder_result = 0;
	KT_EXPECT_EQ(invalidate_inode_pages2(f.mapping()), 0);
	KT_EXPECT_EQ(f.mapping()->nrpages, 0ul);
}

KTEST(mm_truncate, memory_error_removal_only_for_regular_files)
{
	test_file f;
	fill(f, 1);
	page *pg = find_get_page(f.mapping(), 0);
	lock_page(pg);
	KT_EXPECT_EQ(generic_error_remove_page(nullptr, pg), -EINVAL);
	f.ino.i_mode = S_IFBLK;
	KT_EXPECT_EQ(generic_error_remove_page(f.mapping(), pg), -EIO);
	f.ino.i_mode = S_IFREG;
	KT_EXPECT_EQ(generic_error_remove_page(f.mapping(), pg), 0);
	KT_EXPECT_NULL(pg->mapping);
	/* Truncated by someone else meanwhile. */
	KT_EXPECT_EQ(truncate_inode_page(f.mapping(), pg), -EIO);
	unlock_page(pg);
	page_cache_release(pg);
}
