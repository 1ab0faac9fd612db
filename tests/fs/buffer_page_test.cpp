/*
 * Page I/O through buffer heads over the RAM queue disk, with a file
 * whose blocks map through a table (holes, device blocks, errors); and
 * buffers tied to an inode: its sync, and dropping them.
 */
#include <qarno/ktest.h>
#include <qarno/writeback.h>
#include <qarno/vmstat.h>
#include "tests/fs/bh_disk.h"
#include "tests/fs/testfs_fixture.h"

using bhdisk::dev;
using bhdisk::bfile;
using bhdisk::HOLE;
using bhdisk::all_bytes;
using bhdisk::page_bytes;

namespace {

using bhdisk::integrity;

/* A locked page of the file, dirty and up to date, every byte c, cleaned for I/O as writeback does. */
page *dirty_page(bfile &f, pgoff_t index, unsigned char c)
{
	page *pg = bhdisk::filled_dirty_page(f, index, c);
	clear_page_dirty_for_io(pg);
	return pg;
}

} // namespace

/*
 * A 1500-byte file of 1024-byte blocks: blocks 2 and 3 lie past its end
 * and are zeroed without asking get_block; blocks 0 and 1 are read, and
 * the page becomes up to date and unlocked with the second completion.
 */
KTEST(fs_buffer_page, a_read_zeroes_past_the_end_and_finishes_with_the_last_buffer)
{
	dev disk(64, 1024, true, ramq::HOLD);
	bfile f(disk, 1024, 1500);
	f.map[0] = 10;
	f.map[1] = 3;
	page *pg = f.page_at(0);
	memset(page_bytes(pg), 0xCC, PAGE_SIZE);
	KT_EXPECT_EQ(block_read_full_page(pg, bhdisk::get_block), 0);
	KT_EXPECT_EQ(f.calls, 2);
	KT_EXPECT_EQ(f.asked[1], 1ull);
	buffer_head *r[8];
	KT_ASSERT_EQ(bhdisk::ring(pg, r), 4);
	KT_EXPECT_TRUE(buffer_uptodate(r[2]) && buffer_uptodate(r[3]));
	KT_EXPECT_TRUE(all_bytes(page_bytes(pg) + 2048, 0, 2048));
	KT_EXPECT_TRUE(buffer_async_read(r[0]) && buffer_locked(r[0]) && buffer_async_read(r[1]));
	KT_ASSERT_EQ(disk.d->nr_held, 2);
	KT_EXPECT_EQ(disk.d->seen_sector[0], 20ull);
	KT_EXPECT_EQ(disk.d->seen_sector[1], 6ull);

	bhdisk::end_held(disk, 0);
	KT_EXPECT_TRUE(PageLocked(pg));
	KT_EXPECT_FALSE(PageUptodate(pg));
	KT_EXPECT_FALSE(buffer_locked(r[0]) || buffer_async_read(r[0]));
	bhdisk::end_held(disk, 1);
	KT_EXPECT_FALSE(PageLocked(pg));
	KT_EXPECT_TRUE(PageUptodate(pg));
	KT_EXPECT_MEMEQ(page_bytes(pg), disk.bytes(10240), 1024);
	KT_EXPECT_MEMEQ(page_bytes(pg) + 1024, disk.bytes(3072), 1024);
	/* Blocks past the end are no mapping to disk. */
	KT_EXPECT_FALSE(test_page_bit(pg, PG_mappedtodisk));
	page_cache_release(pg);
}

/* A get_block failure: the page gets its error flag, the block zeros but not up to date; the rest is read. */
KTEST(fs_buffer_page, a_read_with_a_failed_block_unlocks_the_page_not_up_to_date)
{
	dev disk(64, 1024);
	bfile f(disk, 1024, 4096);
	f.map[0] = 10;
	f.map[1] = -EIO;
	f.map[2] = 11;
	page *pg = f.page_at(0);
	memset(page_bytes(pg), 0xCC, PAGE_SIZE);
	KT_EXPECT_EQ(block_read_full_page(pg, bhdisk::get_block), 0);
	buffer_head *r[8];
	bhdisk::ring(pg, r);
	KT_EXPECT_TRUE(test_page_bit(pg, PG_error));
	KT_EXPECT_FALSE(PageLocked(pg) || PageUptodate(pg));
	KT_EXPECT_FALSE(buffer_uptodate(r[1]));
	KT_EXPECT_TRUE(all_bytes(page_bytes(pg) + 1024, 0, 1024));
	/* The hole: zeros, up to date. */
	KT_EXPECT_TRUE(buffer_uptodate(r[3]) && all_bytes(page_bytes(pg) + 3072, 0, 1024));
	KT_EXPECT_MEMEQ(page_bytes(pg) + 2048, disk.bytes(11264), 1024);
	KT_EXPECT_EQ(disk.d->seen, 2);
	page_cache_release(pg);

	/* All holes: up to date at once, no I/O; all mapped: mapped to disk. */
	bfile g(disk, 1024, 4096);
	pg = g.page_at(0);
	KT_EXPECT_EQ(block_read_full_page(pg, bhdisk::get_block), 0);
	KT_EXPECT_TRUE(PageUptodate(pg) && !PageLocked(pg));
	KT_EXPECT_EQ(g.calls, 4);
	KT_EXPECT_EQ(disk.d->seen, 2);
	page_cache_release(pg);
	bfile h(disk, 4096, 4096);
	h.map[0] = 5;
	pg = h.page_at(0);
	KT_EXPECT_EQ(block_read_full_page(pg, bhdisk::get_block), 0);
	KT_EXPECT_TRUE(PageUptodate(pg));
	KT_EXPECT_FALSE(test_page_bit(pg, PG_mappedtodisk));
	KT_EXPECT_MEMEQ(page_bytes(pg), disk.bytes(5 * 4096), 4096);
	/* Read again with its buffer mapped already: the page is known to be mapped to disk, without get_block. */
	clear_buffer_uptodate(page_buffers(pg));
	clear_page_bit(pg, PG_uptodate);
	lock_page(pg);
	KT_EXPECT_EQ(block_read_full_page(pg, bhdisk::get_block), 0);
	KT_EXPECT_TRUE(PageUptodate(pg) && test_page_bit(pg, PG_mappedtodisk));
	KT_EXPECT_EQ(h.calls, 1);
	page_cache_release(pg);
}

/*
 * The disk fails the second block of a page. Read: the other buffers come
 * in, the last completion leaves the page unlocked, not up to date and
 * with its error flag, and the block is reported once. Written: the
 * other blocks reach the disk, the failed buffer loses up to date and
 * keeps its write error, the page its error flag and the mapping its I/O
 * error, both lines are logged, and the writeback still ends.
 */
KTEST(fs_buffer_page, a_block_the_disk_fails_marks_the_page_and_the_mapping)
{
	dev disk(64, 1024, false); /* unbounded: blocks from 32 on lie past the disk's memory */
	bfile f(disk, 1024, 8192);
	static const long map[8] = { 10, 200, 11, 12, 20, 300, 21, 22 };
	memcpy(f.map, map, sizeof(map));
	buffer_head *r[8];

	page *pg = f.page_at(0);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(block_read_full_page(pg, bhdisk::get_block), 0);
	KT_EXPECT_FALSE(PageLocked(pg) || PageUptodate(pg));
	KT_EXPECT_TRUE(test_page_bit(pg, PG_error));
	KT_ASSERT_EQ(bhdisk::ring(pg, r), 4);
	KT_EXPECT_TRUE(buffer_uptodate(r[0]) && buffer_uptodate(r[2]) && buffer_uptodate(r[3]));
	KT_EXPECT_FALSE(buffer_uptodate(r[1]) || buffer_locked(r[1]) || buffer_async_read(r[1]));
	KT_EXPECT_MEMEQ(page_bytes(pg) + 2048, disk.bytes(11 * 1024), 1024);
	KT_EXPECT_EQ(logged_times(mark, "Buffer I/O error on device ramq, logical block 200\n"), 1);
	KT_EXPECT_EQ(logged_times(mark, "Buffer I/O error"), 1);
	page_cache_release(pg);

	pg = dirty_page(f, 1, 0x3C);
	mark = ring_mark();
	writeback_control wbc = integrity();
	KT_EXPECT_EQ(block_write_full_page(pg, bhdisk::get_block, &wbc), 0);
	KT_EXPECT_FALSE(PageLocked(pg) || PageWriteback(pg));
	KT_EXPECT_TRUE(test_page_bit(pg, PG_error));
	KT_EXPECT_TRUE(test_bit(AS_EIO, &f.mapping()->flags));
	KT_EXPECT_FALSE(test_bit(AS_ENOSPC, &f.mapping()->flags));
	KT_ASSERT_EQ(bhdisk::ring(pg, r), 4);
	KT_EXPECT_TRUE(buffer_write_io_error(r[1]));
	KT_EXPECT_FALSE(buffer_uptodate(r[1]) || buffer_locked(r[1]) || buffer_async_write(r[1]));
	for (int k = 0; k < 4; k++)
		if (k != 1)
			KT_EXPECT_TRUE(buffer_uptodate(r[k]) && !buffer_write_io_error(r[k]) && !buffer_async_write(r[k]));
	KT_EXPECT_TRUE(all_bytes(disk.bytes(20 * 1024), 0x3C, 1024));
	KT_EXPECT_TRUE(all_bytes(disk.bytes(21 * 1024), 0x3C, 2048));
	KT_EXPECT_EQ(logged_times(mark, "Buffer I/O error on device ramq, logical block 300\n"
					"lost page write due to I/O error on ramq\n"),
		     1);
	page_cache_release(pg);
}

/* A page wholly past the end of the file is invalidated, unlocked and not written. */
KTEST(fs_buffer_page, a_write_past_the_end_of_the_file_drops_the_page_buffers)
{
	dev disk(64, 1024);
	bfile f(disk, 1024, 4096);
	f.map[4] = 9;
	page *pg = dirty_page(f, 1, 0x11);
	create_empty_buffers(pg, 1024, 1ul << BH_Dirty);
	writeback_control wbc = integrity();
	KT_EXPECT_EQ(block_write_full_page(pg, bhdisk::get_block, &wbc), 0);
	KT_EXPECT_FALSE(PageLocked(pg) || PageWriteback(pg) || page_has_buffers(pg));
	KT_EXPECT_EQ(disk.d->seen, 0);
	KT_EXPECT_EQ(f.calls, 0);
	page_cache_release(pg);
}

/*
 * The page holding the end of a 1500-byte file: its tail is zeroed and
 * written as such, blocks past the end are not mapped or written; a
 * second write of the now clean page ends its writeback at once.
 */
KTEST(fs_buffer_page, a_write_of_the_last_page_zeroes_its_tail)
{
	dev disk(64, 1024);
	bfile f(disk, 1024, 1500);
	for (int k = 0; k < 4; k++)
		f.map[k] = 20 + k;
	page *pg = dirty_page(f, 0, 0xFF);
	writeback_control wbc = integrity();
	KT_EXPECT_EQ(block_write_full_page(pg, bhdisk::get_block, &wbc), 0);
	KT_EXPECT_EQ(f.calls, 2);
	KT_EXPECT_EQ(f.create_calls, 2);
	KT_EXPECT_FALSE(PageLocked(pg) || PageWriteback(pg));
	KT_EXPECT_TRUE(all_bytes(disk.bytes(20 * 1024), 0xFF, 1024));
	KT_EXPECT_TRUE(all_bytes(disk.bytes(21 * 1024), 0xFF, 476));
	KT_EXPECT_TRUE(all_bytes(disk.bytes(21 * 1024 + 476), 0, 548));
	KT_EXPECT_EQ((unsigned char)*disk.bytes(22 * 1024), bhdisk::pattern(22 * 1024));
	KT_EXPECT_EQ(disk.d->gd.part0.dkstats.sectors[1], 4ul);
	buffer_head *r[8];
	bhdisk::ring(pg, r);
	for (int k = 0; k < 4; k++)
		KT_EXPECT_TRUE(buffer_uptodate(r[k]) && !buffer_dirty(r[k]) && !buffer_locked(r[k]));

	lock_page(pg);
	KT_EXPECT_EQ(block_write_full_page(pg, bhdisk::get_block, &wbc), 0);
	KT_EXPECT_FALSE(PageLocked(pg) || PageWriteback(pg));
	KT_EXPECT_EQ(disk.d->seen, 2);
	page_cache_release(pg);
}

/* No space for the third block: the two mapped before are still written, the page and the mapping keep the error. */
KTEST(fs_buffer_page, a_get_block_failure_while_writing_still_writes_the_mapped_blocks)
{
	dev disk(64, 1024);
	bfile f(disk, 1024, 8192);
	f.map[0] = 28;
	f.map[1] = 29;
	f.map[2] = -ENOSPC;
	f.map[3] = 31;
	page *pg = dirty_page(f, 0, 0xAB);
	writeback_control wbc = integrity();
	KT_EXPECT_EQ(block_write_full_page(pg, bhdisk::get_block, &wbc), -ENOSPC);
	KT_EXPECT_TRUE(all_bytes(disk.bytes(28 * 1024), 0xAB, 2048));
	KT_EXPECT_EQ((unsigned char)*disk.bytes(31 * 1024), bhdisk::pattern(31 * 1024));
	KT_EXPECT_EQ(disk.d->seen, 2);
	KT_EXPECT_TRUE(test_page_bit(pg, PG_error));
	KT_EXPECT_TRUE(test_bit(AS_ENOSPC, &f.mapping()->flags));
	KT_EXPECT_FALSE(test_bit(AS_EIO, &f.mapping()->flags));
	KT_EXPECT_FALSE(PageLocked(pg) || PageWriteback(pg));
	buffer_head *r[8];
	bhdisk::ring(pg, r);
	KT_EXPECT_FALSE(buffer_dirty(r[2]) || buffer_dirty(r[3]) || buffer_mapped(r[2]));
	page_cache_release(pg);
}

/*
 * Truncating into a block zeroes the rest of that block, read first, and
 * dirties it; a truncation on a block boundary or over a hole zeroes
 * nothing; get_block's error is returned.
 */
KTEST(fs_buffer_page, truncate_page_zeroes_the_rest_of_the_last_block)
{
	dev disk(64, 1024);
	bfile f(disk, 1024, 8192);
	f.map[1] = 12;
	f.map[3] = -EIO;
	KT_EXPECT_EQ(block_truncate_page(f.mapping(), 6144, bhdisk::get_block), 0);
	KT_EXPECT_EQ(f.mapping()->nrpages, 0ul);
	page *pg = f.page_at(0);
	memset(page_bytes(pg), 0xCC, PAGE_SIZE);
	unlock_page(pg);
	KT_EXPECT_EQ(block_truncate_page(f.mapping(), 2500, bhdisk::get_block), 0);
	KT_EXPECT_TRUE(all_bytes(page_bytes(pg) + 2048, 0xCC, 1024));
	KT_EXPECT_EQ(block_truncate_page(f.mapping(), 3100, bhdisk::get_block), -EIO);
	KT_EXPECT_EQ(block_truncate_page(f.mapping(), 1500, bhdisk::get_block), 0);
	KT_EXPECT_MEMEQ(page_bytes(pg) + 1024, disk.bytes(12 * 1024), 476);
	KT_EXPECT_TRUE(all_bytes(page_bytes(pg) + 1500, 0, 548));
	KT_EXPECT_TRUE(all_bytes(page_bytes(pg) + 2048, 0xCC, 8));
	buffer_head *r[8];
	bhdisk::ring(pg, r);
	KT_EXPECT_TRUE(buffer_dirty(r[1]) && buffer_uptodate(r[1]));
	KT_EXPECT_FALSE(buffer_dirty(r[0]) || buffer_dirty(r[2]));
	KT_EXPECT_FALSE(PageLocked(pg));
	clear_buffer_dirty(r[1]);
	cancel_dirty_page(pg);
	page_cache_release(pg);
}

/* Writeback that does not wait passes over a buffer someone holds and dirties the page again for a later pass. */
KTEST(fs_buffer_page, a_write_without_waiting_leaves_a_held_buffer_for_later)
{
	dev disk(64, 1024);
	bfile f(disk, 1024, 4096);
	for (int k = 0; k < 4; k++)
		f.map[k] = 8 + k;
	page *pg = dirty_page(f, 0, 0x99);
	create_empty_buffers(pg, 1024, 1ul << BH_Dirty | 1ul << BH_Uptodate);
	buffer_head *r[8];
	bhdisk::ring(pg, r);
	lock_buffer(r[1]);
	writeback_control wbc = integrity();
	wbc.sync_mode = WB_SYNC_NONE;
	KT_EXPECT_EQ(block_write_full_page(pg, bhdisk::get_block, &wbc), 0);
	KT_EXPECT_EQ(wbc.pages_skipped, 1l);
	KT_EXPECT_TRUE(PageDirty(pg));
	KT_EXPECT_TRUE(buffer_dirty(r[1]));
	KT_EXPECT_FALSE(buffer_dirty(r[0]) || buffer_dirty(r[2]) || buffer_dirty(r[3]));
	KT_EXPECT_EQ(disk.d->seen, 3);
	KT_EXPECT_TRUE(all_bytes(disk.bytes(8 * 1024), 0x99, 1024));
	KT_EXPECT_EQ((unsigned char)*disk.bytes(9 * 1024), bhdisk::pattern(9 * 1024));
	KT_EXPECT_FALSE(PageWriteback(pg) || PageLocked(pg));
	unlock_buffer(r[1]);
	clear_buffer_dirty(r[1]);
	cancel_dirty_page(pg);
	page_cache_release(pg);
}

/* Invalidating from 2048 forgets the last two of four buffers and keeps the ring; from 0 the ring goes. */
KTEST(fs_buffer_page, invalidatepage_discards_the_buffers_from_the_offset_on)
{
	dev disk(64, 1024);
	bfile f(disk, 1024, 4096);
	for (int k = 0; k < 4; k++)
		f.map[k] = 24 + k;
	page *pg = f.page_at(0);
	block_read_full_page(pg, bhdisk::get_block);
	buffer_head *r[8];
	bhdisk::ring(pg, r);
	lock_page(pg);
	block_invalidatepage(pg, 2048);
	KT_EXPECT_TRUE(page_has_buffers(pg));
	KT_EXPECT_TRUE(buffer_mapped(r[0]) && buffer_mapped(r[1]) && r[1]->b_bdev == disk.bdev());
	KT_EXPECT_FALSE(buffer_mapped(r[2]) || buffer_mapped(r[3]) || buffer_req(r[3]));
	KT_EXPECT_NULL(r[2]->b_bdev);
	block_invalidatepage(pg, 0);
	KT_EXPECT_FALSE(page_has_buffers(pg));
	unlock_page(pg);
	page_cache_release(pg);
}

/* The partial up-to-date test: a range touching both ends of the page never counts; others need every buffer they touch. */
KTEST(fs_buffer_page, partially_uptodate_needs_every_buffer_the_range_touches)
{
	static const struct {
		unsigned long from;
		size_t count;
		bool all_uptodate;
		int result;
	} cases[] = {
		{ 0, 4096, true, 0 },   { 0, 2048, false, 1 },  { 1024, 2048, false, 0 }, { 3072, 5000, false, 1 },
		{ 2500, 100, false, 0 }, { 100, 100, false, 1 }, { 1000, 100, false, 1 },
	};
	dev disk(64, 1024);
	bfile f(disk, 1024, 4096);
	page *pg = f.page_at(0);
	read_descriptor_t desc = {};
	desc.count = 100;
	KT_EXPECT_EQ(block_is_partially_uptodate(pg, &desc, 0), 0);
	create_empty_buffers(pg, 1024, 0);
	buffer_head *r[8];
	bhdisk::ring(pg, r);
	for (const auto &c : cases) {
		for (int k = 0; k < 4; k++)
			if (c.all_uptodate || k != 2)
				set_buffer_uptodate(r[k]);
			else
				clear_buffer_uptodate(r[k]);
		desc.count = c.count;
		KT_EXPECT_EQ(block_is_partially_uptodate(pg, &desc, c.from), c.result);
	}
	unlock_page(pg);
	page_cache_release(pg);
}

/* bmap gives the device block, 0 for a hole. */
KTEST(fs_buffer_page, bmap_gives_the_device_block_or_zero)
{
	dev disk(64, 1024);
	bfile f(disk, 1024, 8192);
	f.map[1] = 55;
	KT_EXPECT_EQ(generic_block_bmap(f.mapping(), 1, bhdisk::get_block), 55ull);
	KT_EXPECT_EQ(generic_block_bmap(f.mapping(), 2, bhdisk::get_block), 0ull);
}

/* Dirtying a page with buffers dirties them all and tags the page once. */
KTEST(fs_buffer_page, dirtying_a_page_dirties_its_buffers)
{
	dev disk(64, 1024);
	bfile f(disk, 1024, 4096);
	page *pg = f.page_at(0);
	set_page_bit(pg, PG_uptodate);
	create_empty_buffers(pg, 1024, 1ul << BH_Uptodate);
	KT_EXPECT_EQ(__set_page_dirty_buffers(pg), 1);
	KT_EXPECT_EQ(__set_page_dirty_buffers(pg), 0);
	buffer_head *r[8];
	bhdisk::ring(pg, r);
	for (int k = 0; k < 4; k++)
		KT_EXPECT_TRUE(buffer_dirty(r[k]));
	KT_EXPECT_TRUE(PageDirty(pg) && mapping_tagged(f.mapping(), PAGECACHE_TAG_DIRTY));
	KT_EXPECT_EQ(f.ino.i_state, unsigned(I_DIRTY_PAGES));
	/* A page truncated meanwhile gets no tag, but the inode is still told. */
	f.ino.i_state = 0;
	page *loose = alloc_page(GFP_KERNEL);
	unsigned long dirty_before = global_page_state(NR_FILE_DIRTY);
	__set_page_dirty(loose, f.mapping(), 1);
	KT_EXPECT_EQ(global_page_state(NR_FILE_DIRTY), dirty_before);
	KT_EXPECT_EQ(f.ino.i_state, unsigned(I_DIRTY_PAGES));
	__free_page(loose);
	/* Created on a dirty page, new buffers are dirty. */
	page *pg2 = f.page_at(1);
	set_page_bit(pg2, PG_dirty);
	create_empty_buffers(pg2, 2048, 0);
	KT_EXPECT_TRUE(buffer_dirty(page_buffers(pg2)) && !buffer_uptodate(page_buffers(pg2)));
	KT_EXPECT_EQ(page_buffers(pg2)->b_this_page->b_this_page, page_buffers(pg2));
	cancel_dirty_page(pg);
	cancel_dirty_page(pg2);
	page *pages[] = { pg, pg2 };
	for (page *p : pages) {
		buffer_head *b[8];
		for (int k = 0, n = bhdisk::ring(p, b); k < n; k++)
			clear_buffer_dirty(b[k]);
		unlock_page(p);
		page_cache_release(p);
	}
}

/*
 * An inode's tied buffers: its sync writes exactly the dirty ones to their
 * sectors and empties the list; a clean one just leaves; a failed write is
 * -EIO; an old write error passes to the mapping as the buffer leaves.
 */
KTEST(fs_buffer_page, sync_mapping_buffers_writes_the_tied_buffers)
{
	dev disk(32, 1024, false);
	bfile f(disk, 1024, 4096);
	KT_EXPECT_EQ(sync_mapping_buffers(f.mapping()), 0);
	buffer_head *a = __bread(disk.bdev(), 5, 1024), *b = __bread(disk.bdev(), 6, 1024),
		    *clean = __bread(disk.bdev(), 7, 1024);
	memset(a->b_data, 0xA1, 1024);
	memset(b->b_data, 0xB2, 1024);
	mark_buffer_dirty_inode(a, &f.ino);
	mark_buffer_dirty_inode(clean, &f.ino);
	mark_buffer_dirty_inode(b, &f.ino);
	clear_buffer_dirty(clean);
	KT_EXPECT_EQ(f.mapping()->private_data, (void *)disk.mapping());
	KT_EXPECT_EQ(inode_has_buffers(&f.ino), 1);
	int seen = disk.d->seen;
	KT_EXPECT_EQ(sync_mapping_buffers(f.mapping()), 0);
	/* Blocks 5 and 6 are neighbours: they reach the disk as one request. */
	KT_EXPECT_EQ(disk.d->seen, seen + 1);
	KT_EXPECT_TRUE(all_bytes(disk.bytes(5 * 1024), 0xA1, 1024));
	KT_EXPECT_TRUE(all_bytes(disk.bytes(6 * 1024), 0xB2, 1024));
	KT_EXPECT_EQ(inode_has_buffers(&f.ino), 0);
	KT_EXPECT_NULL(a->b_assoc_map);
	KT_EXPECT_NULL(clean->b_assoc_map);
	KT_EXPECT_TRUE(list_empty(&b->b_assoc_buffers));

	/* A clean buffer with an old write error: no I/O, the mapping learns of it. */
	set_buffer_write_io_error(clean);
	mark_buffer_dirty_inode(clean, &f.ino);
	clear_buffer_dirty(clean);
	KT_EXPECT_EQ(sync_mapping_buffers(f.mapping()), 0);
	KT_EXPECT_TRUE(test_and_clear_bit(AS_EIO, &f.mapping()->flags));
	clear_buffer_write_io_error(clean);

	/* Block 100 lies past the disk's memory: its write fails. */
	buffer_head *bad = __getblk(disk.bdev(), 100, 1024);
	set_buffer_uptodate(bad);
	mark_buffer_dirty_inode(bad, &f.ino);
	mark_buffer_dirty_inode(a, &f.ino);
	KT_EXPECT_EQ(sync_mapping_buffers(f.mapping()), -EIO);
	KT_EXPECT_TRUE(buffer_write_io_error(bad));
	KT_EXPECT_EQ(inode_has_buffers(&f.ino), 0);
	buffer_head *all[] = { a, b, clean, bad };
	for (buffer_head *bh : all)
		brelse(bh);
}

/* Dropping an inode's tied buffers: the shrinker's form stops at the first dirty one; eviction's takes all, writing none. */
KTEST(fs_buffer_page, remove_inode_buffers_stops_at_a_dirty_buffer)
{
	dev disk(32, 1024);
	bfile f(disk, 1024, 4096);
	buffer_head *a = __bread(disk.bdev(), 1, 1024), *b = __bread(disk.bdev(), 2, 1024),
		    *c = __bread(disk.bdev(), 3, 1024);
	buffer_head *all[] = { a, b, c };
	for (buffer_head *bh : all)
		mark_buffer_dirty_inode(bh, &f.ino);
	clear_buffer_dirty(a);
	clear_buffer_dirty(c);
	KT_EXPECT_EQ(remove_inode_buffers(&f.ino), 0);
	KT_EXPECT_NULL(a->b_assoc_map);
	KT_EXPECT_EQ(b->b_assoc_map, f.mapping());
	KT_EXPECT_EQ(c->b_assoc_map, f.mapping());
	KT_EXPECT_EQ(f.mapping()->private_list.next, &b->b_assoc_buffers);
	int seen = disk.d->seen;
	invalidate_inode_buffers(&f.ino);
	KT_EXPECT_EQ(inode_has_buffers(&f.ino), 0);
	KT_EXPECT_NULL(b->b_assoc_map);
	KT_EXPECT_TRUE(buffer_dirty(b));
	KT_EXPECT_EQ(disk.d->seen, seen);
	KT_EXPECT_EQ(remove_inode_buffers(&f.ino), 1);
	clear_buffer_dirty(b);
	for (buffer_head *bh : all)
		brelse(bh);
}

/* The inode cache's shrinker keeps an inode with a dirty tied buffer; one whose tied buffers are clean is untied and freed. */
KTEST(fs_buffer_page, the_inode_shrinker_keeps_inodes_with_dirty_tied_buffers)
{
	dev disk(32, 1024);
	fst::mounted m;
	fst::c.on_evict = invalidate_inode_buffers;
	inode *busy = m.new_file(7), *idle = m.new_file(8);
	buffer_head *a = __bread(disk.bdev(), 1, 1024), *b = __bread(disk.bdev(), 2, 1024);
	mark_buffer_dirty_inode(a, busy);
	mark_buffer_dirty_inode(b, idle);
	clear_buffer_dirty(b);
	iput(busy);
	iput(idle);
	for (int pass = 0; pass < 3; pass++)
		prune_icache_sb(m.sb, 10);
	KT_EXPECT_EQ(fst::c.evict, 1);
	KT_EXPECT_NULL(ilookup(m.sb, 8));
	KT_EXPECT_NULL(b->b_assoc_map);
	KT_EXPECT_TRUE(list_empty(&b->b_assoc_buffers));
	KT_EXPECT_EQ(ilookup(m.sb, 7), busy);
	KT_EXPECT_EQ(a->b_assoc_map, &busy->i_data);
	iput(busy);
	/* Eviction unties what is left, as a filesystem's eviction does. */
	m.unmount();
	KT_EXPECT_NULL(a->b_assoc_map);
	clear_buffer_dirty(a);
	brelse(a);
	brelse(b);
}
