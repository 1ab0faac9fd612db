/*
 * tmpfs pages through swap (hosted, on the swap area of
 * tests/ktest/swap_recorder.h): a page reclaim writes out leaves a swap
 * entry in its slot and comes back dirty with its slot freed, the block
 * count stays exact across the trip, and swapoff's search puts a page back
 * into a file that nobody has open.
 */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/page-flags.h>
#include <qarno/pagemap.h>
#include <qarno/shmem_fs.h>
#include <qarno/string.h>
#include <qarno/swap.h>
#include <qarno/binfmts.h>
#include <qarno/syscalls.h>
#include <qarno/vmstat.h>
#include <qarno/writeback.h>
#include "tests/ktest/swap_recorder.h"
#include "tests/mm/shmem_fixture.h"

using shmt::bytes_of;

namespace {

/* Reclaim's part: the clean-for-writing page handed to writepage; the result. */
int reclaim(inode *i, pgoff_t index)
{
	page *pg = find_lock_page(i->i_mapping, index);
	KT_EXPECT_NOT_NULL(pg);
	if (!pg)
		return -1;
	clear_page_dirty_for_io(pg);
	writeback_control wbc = {};
	wbc.for_reclaim = 1;
	int ret = shmem_writepage(pg, &wbc);
	if (ret == AOP_WRITEPAGE_ACTIVATE)
		unlock_page(pg);
	page_cache_release(pg);
	return ret;
}

} // namespace

KTEST(mm_shmem_swap, a_page_goes_to_swap_and_comes_back_dirty_with_its_slot_freed)
{
	swapt::swap_scope swap;
	shmt::tmpfs fs("nr_blocks=10");
	KT_ASSERT_NOT_NULL(fs.mnt);
	file *f = fs.open("/t/a");
	KT_ASSERT_FALSE(IS_ERR(f));
	inode *i = file_inode(f);
	for (int n = 0; n < 10; n++)
		KT_EXPECT_EQ(kernel_write(f, bytes_of(char('a' + n)), 4096, (loff_t)n * 4096), 4096);
	KT_EXPECT_EQ(kernel_write(f, "x", 1, 10 * 4096), -ENOSPC);

	KT_EXPECT_EQ(reclaim(i, 3), 0);
	KT_EXPECT_EQ(swapt::area.writes, 1);
	KT_EXPECT_MEMEQ(swapt::area.data[0], bytes_of('d'), 4096);
	void *entry = find_get_page(i->i_mapping, 3);
	KT_EXPECT_EQ(entry, swp_to_radix_entry(swapt::entry_of(0)));
	KT_EXPECT_EQ(i->i_mapping->nrpages, 9ul);
	KT_EXPECT_EQ(SHMEM_I(i)->swapped, 1ul);
	KT_EXPECT_FALSE(list_empty(&SHMEM_I(i)->swaplist));
	/* Reclaim lets the written copy go; the block is still the file's. */
	swapt::drop_from_swap_cache(swapt::entry_of(0));
	KT_EXPECT_EQ(fs.sbinfo->used_blocks, 10ull);
	KT_EXPECT_EQ(i->i_blocks, 80ull);
	KT_EXPECT_EQ(kernel_write(f, "x", 1, 10 * 4096), -ENOSPC);

	/* A fault reads it back: a major fault, the page dirty in its slot again, the swap slot free. */
	page *pg;
	int fault = 0;
	KT_ASSERT_EQ(shmem_getpage(i, 3, &pg, SGP_CACHE, &fault), 0);
	KT_EXPECT_EQ(fault & VM_FAULT_MAJOR, VM_FAULT_MAJOR);
	KT_EXPECT_TRUE(PageDirty(pg));
	KT_EXPECT_FALSE(PageSwapCache(pg));
	KT_EXPECT_EQ(pg->mapping, i->i_mapping);
	KT_EXPECT_MEMEQ(page_address(pg), bytes_of('d'), 4096);
	unlock_page(pg);
	page_cache_release(pg);
	KT_EXPECT_EQ(swapt::area.reads, 1);
	KT_EXPECT_FALSE(swapt::area.used[0]);
	KT_EXPECT_EQ(SHMEM_I(i)->swapped, 0ul);
	KT_EXPECT_EQ(i->i_mapping->nrpages, 10ul);
	KT_EXPECT_EQ(fs.sbinfo->used_blocks, 10ull);
	KT_EXPECT_EQ(SHMEM_I(i)->alloced, 10ul);
	KT_EXPECT_EQ(kernel_write(f, "x", 1, 10 * 4096), -ENOSPC);
	shmt::close(f);
}

KTEST(mm_shmem_swap, locked_and_fallocated_pages_stay_in_memory)
{
	swapt::swap_scope swap;
	shmt::tmpfs fs;
	KT_ASSERT_NOT_NULL(fs.mnt);
	file *f = fs.open("/t/a");
	KT_ASSERT_FALSE(IS_ERR(f));
	inode *i = file_inode(f);
	KT_EXPECT_EQ(kernel_write(f, bytes_of('l'), 4096, 0), 4096);
	SHMEM_I(i)->flags |= VM_LOCKED;
	KT_EXPECT_EQ(reclaim(i, 0), AOP_WRITEPAGE_ACTIVATE);
	SHMEM_I(i)->flags &= ~VM_LOCKED;
	/* A page that a running fallocate reserved is counted as not swapped and kept. */
	KT_EXPECT_EQ(do_fallocate(f, FALLOC_FL_KEEP_SIZE, 4096, 4096), 0);
	shmem_falloc falloc = { 1, 2, 1, 0 };
	SHMEM_I(i)->fallocend = &falloc;
	KT_EXPECT_EQ(reclaim(i, 1), AOP_WRITEPAGE_ACTIVATE);
	KT_EXPECT_EQ(falloc.nr_unswapped, 1ul);
	SHMEM_I(i)->fallocend = nullptr;
	/* Outside a fallocate it is zeroed and goes. */
	KT_EXPECT_EQ(reclaim(i, 1), 0);
	KT_EXPECT_MEMEQ(swapt::area.data[0], bytes_of(0), 4096);
	KT_EXPECT_EQ(swapt::area.writes, 1);
	KT_EXPECT_EQ(i->i_mapping->nrpages, 1ul);
	shmt::close(f);
}

KTEST(mm_shmem_swap, swapoff_puts_pages_back_into_files_nobody_has_open)
{
	swapt::swap_scope swap;
	shmt::tmpfs fs;
	KT_ASSERT_NOT_NULL(fs.mnt);
	file *f = fs.open("/t/a");
	KT_ASSERT_FALSE(IS_ERR(f));
	inode *i = file_inode(f);
	KT_EXPECT_EQ(kernel_write(f, bytes_of('u'), 4096, 0), 4096);
	KT_EXPECT_EQ(kernel_write(f, bytes_of('v'), 4096, 4096), 4096);
	KT_EXPECT_EQ(reclaim(i, 1), 0);
	shmt::close(f);
	/* Swapoff read the slot into the swap cache and hands the locked page over. */
	page *pg = swapt::cached(swapt::entry_of(0));
	KT_ASSERT_NOT_NULL(pg);
	lock_page(pg);
	KT_EXPECT_EQ(shmem_unuse(swapt::entry_of(0), pg), 0);
	KT_EXPECT_EQ(find_get_page(i->i_mapping, 1), pg);
	KT_EXPECT_TRUE(PageDirty(pg));
	KT_EXPECT_FALSE(PageSwapCache(pg));
	page_cache_release(pg);
	KT_EXPECT_EQ(SHMEM_I(i)->swapped, 0ul);
	KT_EXPECT_FALSE(swapt::area.used[0]);
	static char back[4096];
	f = fs.open("/t/a", O_RDONLY);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(kernel_read(f, 4096, back, 4096), 4096);
	KT_EXPECT_MEMEQ(back, bytes_of('v'), 4096);
	shmt::close(f);
	/* Eviction takes the file off the list of those with pages on swap. */
	KT_EXPECT_EQ(sys_unlink("/t/a"), 0l);
	KT_EXPECT_TRUE(list_empty(&shmem_swaplist));
}

KTEST(mm_shmem_swap, a_swap_cache_page_replaced_by_a_copy_is_the_one_the_file_takes_back)
{
	swapt::swap_scope swap;
	shmt::tmpfs fs;
	KT_ASSERT_NOT_NULL(fs.mnt);
	file *f = fs.open("/t/z");
	KT_ASSERT_FALSE(IS_ERR(f));
	inode *i = file_inode(f);
	KT_EXPECT_EQ(kernel_write(f, bytes_of('r'), 4096, 0), 4096);
	KT_EXPECT_EQ(kernel_write(f, bytes_of('q'), 4096, 4096), 4096);
	KT_EXPECT_EQ(reclaim(i, 0), 0);
	KT_EXPECT_EQ(reclaim(i, 1), 0);

	/* Directly: the copy takes the old page's place in the swap cache. */
	page *old = swapt::cached(swapt::entry_of(0));
	KT_ASSERT_NOT_NULL(old);
	page_cache_get(old); /* kept to look at after it is given up */
	lock_page(old);
	unsigned long file_pages = global_page_state(NR_FILE_PAGES);
	page *pg = old;
	KT_ASSERT_EQ(shmem_replace_page(&pg, GFP_KERNEL | __GFP_HARDWALL | __GFP_THISNODE), 0);
	KT_EXPECT_TRUE(pg != old);
	KT_EXPECT_EQ(page_zonenum(pg), (int)ZONE_NORMAL);
	KT_EXPECT_MEMEQ(page_address(pg), bytes_of('r'), 4096);
	KT_EXPECT_TRUE(PageLocked(pg) && PageUptodate(pg) && PageSwapBacked(pg) && PageSwapCache(pg));
	KT_EXPECT_EQ(pg->private_, swapt::entry_of(0));
	page *now = swapt::cached(swapt::entry_of(0));
	KT_EXPECT_TRUE(now == pg);
	if (now)
		page_cache_release(now);
	KT_EXPECT_FALSE(PageSwapCache(old));
	KT_EXPECT_FALSE(PageLocked(old));
	KT_EXPECT_EQ(old->private_, 0ul);
	KT_EXPECT_EQ(global_page_state(NR_FILE_PAGES), file_pages);
	page_cache_release(old);
	unlock_page(pg);

	/* The file takes the copy back from the swap cache, without reading swap. */
	KT_ASSERT_EQ(shmem_getpage(i, 0, &now, SGP_CACHE, nullptr), 0);
	KT_EXPECT_TRUE(now == pg);
	KT_EXPECT_MEMEQ(page_address(now), bytes_of('r'), 4096);
	KT_EXPECT_FALSE(PageSwapCache(now));
	KT_EXPECT_EQ(now->mapping, i->i_mapping);
	unlock_page(now);
	page_cache_release(now);
	KT_EXPECT_EQ(SHMEM_I(i)->swapped, 1ul);
	KT_EXPECT_EQ(swapt::area.reads, 0);
	page_cache_release(pg);
	shmt::close(f);
}

KTEST(mm_shmem_swap, swapoff_gives_a_file_a_copy_in_a_zone_its_mapping_allows)
{
	swapt::swap_scope swap;
	shmt::tmpfs fs;
	KT_ASSERT_NOT_NULL(fs.mnt);
	file *f = fs.open("/t/m");
	KT_ASSERT_FALSE(IS_ERR(f));
	inode *i = file_inode(f);
	KT_EXPECT_EQ(kernel_write(f, bytes_of('m'), 4096, 0), 4096);
	KT_EXPECT_EQ(reclaim(i, 0), 0);
	mapping_set_gfp_mask(i->i_mapping, GFP_KERNEL);
	shmt::close(f);

	/* Swapoff read the slot into a movable page, which this mapping may not use. */
	page *old = swapt::cached(swapt::entry_of(0));
	KT_ASSERT_NOT_NULL(old);
	page_cache_get(old); /* kept to look at after it is given up */
	zone *zones = contig_page_data.node_zones;
	/* The empty movable zone borrows the waits for page bits while it holds the page. */
	zone saved = zones[ZONE_MOVABLE];
	zones[ZONE_MOVABLE].wait_table = zones[ZONE_NORMAL].wait_table;
	zones[ZONE_MOVABLE].wait_table_bits = zones[ZONE_NORMAL].wait_table_bits;
	set_page_zone(old, ZONE_MOVABLE);
	lock_page(old);
	KT_EXPECT_EQ(shmem_unuse(swapt::entry_of(0), old), 0);
	page *pg = find_get_page(i->i_mapping, 0);
	KT_EXPECT_TRUE(pg && pg != old);
	if (pg) {
		KT_EXPECT_EQ(page_zonenum(pg), (int)ZONE_NORMAL);
		KT_EXPECT_MEMEQ(page_address(pg), bytes_of('m'), 4096);
		KT_EXPECT_TRUE(PageDirty(pg));
		KT_EXPECT_FALSE(PageSwapCache(pg));
		page_cache_release(pg);
	}
	KT_EXPECT_FALSE(PageSwapCache(old));
	KT_EXPECT_FALSE(PageLocked(old));
	KT_EXPECT_EQ(SHMEM_I(i)->swapped, 0ul);
	KT_EXPECT_FALSE(swapt::area.used[0]);
	/* Back where it came from, with the file-page count it took along. */
	set_page_zone(old, ZONE_NORMAL);
	zones[ZONE_MOVABLE].wait_table = saved.wait_table;
	zones[ZONE_MOVABLE].wait_table_bits = saved.wait_table_bits;
	mod_zone_page_state(&zones[ZONE_MOVABLE], NR_FILE_PAGES, pg != old ? 1 : 0);
	mod_zone_page_state(&zones[ZONE_NORMAL], NR_FILE_PAGES, pg != old ? -1 : 0);
	page_cache_release(old);
	KT_EXPECT_EQ(sys_unlink("/t/m"), 0l);
}
