/*
 * Writes that keep no buffer heads on the page, over the RAM queue disk
 * with a file of 1 KiB blocks mapped through a table: the bytes a write
 * leaves, when the page keeps its buffers after all, the write of a whole
 * page, and the zeroing at a truncation.
 */
#include <qarno/ktest.h>
#include <qarno/mpage.h>
#include <qarno/writeback.h>
#include "tests/fs/bh_disk.h"

using bhdisk::all_bytes;
using bhdisk::bfile;
using bhdisk::dev;
using bhdisk::HOLE;
using bhdisk::page_bytes;

namespace {

int nobh_readpage(file *, page *pg) { return mpage_readpage(pg, bhdisk::get_block); }

const address_space_operations nobh_aops = { .readpage = nobh_readpage };

/* write-begin, the copy of copied bytes c, write-end: write-end's result, or write-begin's error. */
int nobh_write(bfile &f, loff_t pos, unsigned len, unsigned copied, unsigned char c)
{
	page *pg;
	void *fsdata;
	int err = nobh_write_begin(f.mapping(), pos, len, 0, &pg, &fsdata, bhdisk::get_block);
	if (err)
		return err;
	memset(page_bytes(pg) + (pos & (PAGE_SIZE - 1)), c, copied);
	return nobh_write_end(nullptr, f.mapping(), pos, len, copied, pg, fsdata);
}

bool disk_block_is(dev &disk, long block, const char *want)
{
	return !memcmp(disk.bytes(u64(block) * 1024), want, 1024);
}

} // namespace

/*
 * A write of bytes 100 to 199 into a page whose blocks 0 and 1 are on
 * disk and 2 and 3 are holes: both blocks on disk are read whole, the
 * holes become zeros without disturbing them, and no buffer stays on the
 * page. Written back, the holes get blocks apart from the others, so the
 * page goes out through buffers.
 */
KTEST(fs_buffer_nobh, a_write_makes_the_whole_page_valid_without_buffers)
{
	dev disk(128, 1024);
	bfile f(disk, 1024, 4096);
	f.map[0] = 10;
	f.map[1] = 11;
	KT_EXPECT_EQ(nobh_write(f, 100, 100, 100, 0xAB), 100);
	KT_EXPECT_EQ(disk.d->seen, 2);
	KT_EXPECT_EQ(f.create_calls, 1);
	page *pg = find_get_page(f.mapping(), 0);
	KT_ASSERT_NOT_NULL(pg);
	KT_EXPECT_FALSE(page_has_buffers(pg) || PageLocked(pg));
	KT_EXPECT_TRUE(PageUptodate(pg) && PageDirty(pg));
	KT_EXPECT_FALSE(test_page_bit(pg, PG_mappedtodisk));
	char want[4096];
	memcpy(want, disk.bytes(10 * 1024), 1024);
	memcpy(want + 1024, disk.bytes(11 * 1024), 1024);
	memset(want + 100, 0xAB, 100);
	memset(want + 2048, 0, 2048);
	KT_EXPECT_MEMEQ(page_bytes(pg), want, 4096);

	f.next_free = 20;
	lock_page(pg);
	clear_page_dirty_for_io(pg);
	writeback_control wbc = bhdisk::integrity();
	KT_EXPECT_EQ(nobh_writepage(pg, bhdisk::get_block, &wbc), 0);
	wait_on_page_writeback(pg);
	KT_EXPECT_TRUE(page_has_buffers(pg));
	KT_EXPECT_EQ(disk.d->seen, 6);
	KT_EXPECT_TRUE(disk_block_is(disk, 10, want) && disk_block_is(disk, 11, want + 1024));
	KT_EXPECT_TRUE(disk_block_is(disk, 20, want + 2048) && disk_block_is(disk, 21, want + 3072));
	page_cache_release(pg);
}

/*
 * A whole page on consecutive blocks: nothing is read, the page is known
 * to be mapped to disk, so the next write asks get_block nothing, and
 * writeback sends it in one bio. A short copy leaves the page its
 * buffers, and counts nothing in a page not up to date.
 */
KTEST(fs_buffer_nobh, a_mapped_page_skips_mapping_and_a_short_copy_keeps_buffers)
{
	dev disk(128, 1024);
	bfile f(disk, 1024, 0);
	for (int k = 0; k < 4; k++)
		f.map[k] = 32 + k;
	KT_EXPECT_EQ(nobh_write(f, 0, 4096, 4096, 0x77), 4096);
	KT_EXPECT_EQ(f.ino.i_size, 4096ll);
	KT_EXPECT_EQ(disk.d->seen, 0);
	KT_EXPECT_EQ(f.calls, 4);
	KT_EXPECT_EQ(nobh_write(f, 10, 20, 20, 0x78), 20);
	KT_EXPECT_EQ(f.calls, 4);
	page *pg = find_get_page(f.mapping(), 0);
	KT_ASSERT_NOT_NULL(pg);
	KT_EXPECT_TRUE(test_page_bit(pg, PG_mappedtodisk) && !page_has_buffers(pg));
	lock_page(pg);
	clear_page_dirty_for_io(pg);
	writeback_control wbc = bhdisk::integrity();
	KT_EXPECT_EQ(nobh_writepage(pg, bhdisk::get_block, &wbc), 0);
	wait_on_page_writeback(pg);
	KT_EXPECT_EQ(disk.d->seen, 1);
	KT_EXPECT_EQ(disk.d->seen_sectors[0], 8u);
	KT_EXPECT_TRUE(all_bytes(disk.bytes(32 * 1024), 0x77, 10));
	KT_EXPECT_TRUE(all_bytes(disk.bytes(32 * 1024 + 10), 0x78, 20));
	KT_EXPECT_TRUE(all_bytes(disk.bytes(32 * 1024 + 30), 0x77, 4066));
	KT_EXPECT_FALSE(page_has_buffers(pg));
	page_cache_release(pg);

	bfile g(disk, 1024, 4096);
	g.map[0] = 40;
	KT_EXPECT_EQ(nobh_write(g, 100, 100, 10, 0xAB), 0);
	pg = find_get_page(g.mapping(), 0);
	KT_ASSERT_NOT_NULL(pg);
	KT_EXPECT_TRUE(page_has_buffers(pg) && !PageUptodate(pg));
	page_cache_release(pg);
}

/*
 * A failure part-way leaves the chain on the page, the new block before
 * it zeroed, up to date and dirty; a block that cannot be read gives
 * -EIO and leaves the chain too.
 */
KTEST(fs_buffer_nobh, a_failed_write_begin_leaves_the_page_its_buffers)
{
	dev disk(128, 1024);
	bfile f(disk, 1024, 4096);
	f.next_free = 50;
	f.map[1] = -ENOSPC;
	page *pg;
	void *fsdata;
	KT_EXPECT_EQ(nobh_write_begin(f.mapping(), 100, 1900, 0, &pg, &fsdata, bhdisk::get_block), -ENOSPC);
	KT_EXPECT_NULL(pg);
	pg = find_get_page(f.mapping(), 0);
	KT_ASSERT_NOT_NULL(pg);
	KT_ASSERT_TRUE(page_has_buffers(pg));
	buffer_head *r[8];
	KT_EXPECT_EQ(bhdisk::ring(pg, r), 4);
	KT_EXPECT_TRUE(buffer_mapped(r[0]) && buffer_uptodate(r[0]) && buffer_dirty(r[0]) && !buffer_new(r[0]));
	KT_EXPECT_TRUE(all_bytes(page_bytes(pg), 0, 1024));
	KT_EXPECT_FALSE(PageLocked(pg));
	bhdisk::release_dirty(pg);

	dev bad(64, 1024, false);
	bfile g(bad, 1024, 4096);
	g.map[0] = 1000;
	g.map[1] = 10;
	KT_EXPECT_EQ(nobh_write_begin(g.mapping(), 100, 100, 0, &pg, &fsdata, bhdisk::get_block), -EIO);
	KT_EXPECT_EQ(bad.d->seen, 2);
	pg = find_get_page(g.mapping(), 0);
	KT_ASSERT_NOT_NULL(pg);
	KT_EXPECT_TRUE(page_has_buffers(pg));
	KT_EXPECT_EQ(bhdisk::ring(pg, r), 4);
	KT_EXPECT_TRUE(buffer_uptodate(r[1]) && !buffer_uptodate(r[0]));
	page_cache_release(pg);
}

/*
 * Truncating into block 1 at byte 1500: a page without buffers is read
 * whole and zeroed from 1500 to the end of the block; one with buffers is
 * handled as a page with buffers is; a hole or a block boundary zeroes
 * nothing.
 */
KTEST(fs_buffer_nobh, truncate_page_zeroes_the_rest_of_the_block)
{
	dev disk(128, 1024);
	bfile f(disk, 1024, 8192);
	f.ino.i_data.a_ops = &nobh_aops;
	for (int k = 0; k < 4; k++)
		f.map[k] = 40 + k;
	KT_EXPECT_EQ(nobh_truncate_page(f.mapping(), 4096 + 1024, bhdisk::get_block), 0);
	KT_EXPECT_EQ(nobh_truncate_page(f.mapping(), 4096 + 1500, bhdisk::get_block), 0);
	KT_EXPECT_EQ(disk.d->seen, 0);
	page *hole = find_get_page(f.mapping(), 1);
	KT_ASSERT_NOT_NULL(hole);
	KT_EXPECT_FALSE(PageDirty(hole));
	page_cache_release(hole);

	KT_EXPECT_EQ(nobh_truncate_page(f.mapping(), 1500, bhdisk::get_block), 0);
	KT_EXPECT_EQ(disk.d->seen, 1);
	page *pg = find_get_page(f.mapping(), 0);
	KT_ASSERT_NOT_NULL(pg);
	KT_EXPECT_FALSE(page_has_buffers(pg));
	KT_EXPECT_TRUE(PageDirty(pg) && PageUptodate(pg) && !PageLocked(pg));
	KT_EXPECT_MEMEQ(page_bytes(pg), disk.bytes(40 * 1024), 1500);
	KT_EXPECT_TRUE(all_bytes(page_bytes(pg) + 1500, 0, 548));
	KT_EXPECT_MEMEQ(page_bytes(pg) + 2048, disk.bytes(42 * 1024), 2048);
	bhdisk::release_dirty(pg);

	bfile g(disk, 1024, 8192);
	g.map[1] = 12;
	pg = g.page_at(0);
	create_empty_buffers(pg, 1024, 0);
	unlock_page(pg);
	KT_EXPECT_EQ(nobh_truncate_page(g.mapping(), 1500, bhdisk::get_block), 0);
	buffer_head *r[8];
	bhdisk::ring(pg, r);
	KT_EXPECT_TRUE(buffer_dirty(r[1]) && buffer_uptodate(r[1]));
	KT_EXPECT_FALSE(buffer_uptodate(r[0]) || buffer_uptodate(r[2]) || PageUptodate(pg));
	KT_EXPECT_MEMEQ(page_bytes(pg) + 1024, disk.bytes(12 * 1024), 476);
	KT_EXPECT_TRUE(all_bytes(page_bytes(pg) + 1500, 0, 548));
	bhdisk::release_dirty(pg);
}
