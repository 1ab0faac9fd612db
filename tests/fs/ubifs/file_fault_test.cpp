/*
 * Bulk reads and memory: the mount's record and buffer serve a read
 * without allocating, and a read that finds them busy makes its own or,
 * with no memory for it, gives way to a plain read.
 * Hosted only: it needs the wrapped allocators.
 */
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/stat.h>
#include "tests/fs/ubifs/inode_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include <qarno/ktest.h>

using ubifst::cached_as;

KTEST(ubifs_file_fault, a_bulk_read_takes_the_mounts_record_when_free_and_makes_its_own_when_busy)
{
	ubifst::bulk_read_file b;
	KT_ASSERT_TRUE(b.ok());
	ubifs_fs_info &c = b.v.c;
	ubifst::mem_inode &m = b.m;
	const ubifs_image_file *big = b.f;

	struct row {
		bool busy;
		bool fail_first;  /* else allocations are only counted */
		bool rest_cached; /* the pages after the first came with it */
	};
	static const row rows[] = {
		{ false, false, true },
		{ true, false, true },
		/* Busy and no record to be had: the plain read of one page. */
		{ true, true, false },
	};
	int allocs[2] = {};
	for (const row &r : rows) {
		truncate_inode_pages(m.i->i_mapping, 0);
		/* The third read in a row: page 0 after pages -2 and -1. */
		m.ui->bulk_read = 0;
		m.ui->read_in_a_row = 2;
		m.ui->last_page_read = ~0ul;
		page *pg = find_or_create_page(m.i->i_mapping, 0, GFP_KERNEL);
		KT_ASSERT_NOT_NULL(pg);
		if (r.busy)
			mutex_lock(&c.bu_mutex);
		allocfault::allocations = 0;
		allocfault::fail_at = r.fail_first ? 1 : 1 << 30;
		int ret = m.i->i_mapping->a_ops->readpage(nullptr, pg);
		allocfault::fail_at = 0;
		if (!r.fail_first)
			allocs[r.busy] = allocfault::allocations;
		if (r.busy)
			mutex_unlock(&c.bu_mutex);
		KT_EXPECT_EQ(ret, 0);
		KT_EXPECT_FALSE(PageLocked(pg));
		page_cache_release(pg);
		KT_EXPECT_TRUE(cached_as(m, 0, *big));
		KT_EXPECT_EQ(cached_as(m, 1, *big), r.rest_cached);
		KT_EXPECT_EQ(cached_as(m, 2, *big), r.rest_cached);
	}
	/* The same flash read and pages either way: a busy record costs a record and a buffer, a free one neither. */
	KT_EXPECT_EQ(allocs[1] - allocs[0], 2);
	KT_EXPECT_FALSE(mutex_is_locked(&c.bu_mutex));
}
