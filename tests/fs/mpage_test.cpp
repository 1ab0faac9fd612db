/*
 * Multi-page I/O over the RAM queue disk, with a file of 1 KiB blocks
 * mapped through a table: how many bios carry a batch of pages, which
 * pages fall back to their buffers, and the bytes they end with.
 */
#include <qarno/ktest.h>
#include <qarno/mpage.h>
#include <qarno/writeback.h>
#include "tests/fs/bh_disk.h"

using bhdisk::all_bytes;
using bhdisk::bfile;
using bhdisk::dev;
using bhdisk::HOLE;
using bhdisk::integrity;
using bhdisk::page_bytes;

namespace {

/* The bios and sectors the disk was handed since request first. */
struct traffic {
	int requests, bios;
	unsigned sectors;
};

traffic seen_since(dev &disk, int first)
{
	traffic t = { disk.d->seen - first, 0, 0 };
	for (int n = first; n < disk.d->seen && n < 32; n++) {
		t.bios += disk.d->seen_bios[n];
		t.sectors += disk.d->seen_sectors[n];
	}
	return t;
}

/* Pages 0 .. n-1 of nothing yet, on a list as readahead hands them over. */
void readahead_list(list_head *pages, unsigned n)
{
	INIT_LIST_HEAD(pages);
	for (unsigned k = 0; k < n; k++) {
		page *pg = __page_cache_alloc(GFP_KERNEL);
		pg->index = k;
		list_add(&pg->lru, pages);
	}
}

/* Whether the page holds, block by block, the disk's block where mapped below the size, else zeros. */
bool holds_file_bytes(bfile &f, page *pg)
{
	unsigned bs = 1u << f.ino.i_blkbits;
	for (unsigned b = 0; b < PAGE_SIZE / bs; b++) {
		u64 block = pg->index * (PAGE_SIZE / bs) + b;
		long m = f.map[block];
		const char *have = page_bytes(pg) + b * bs;
		if (m >= 0 && loff_t(block * bs) < f.ino.i_size ? memcmp(have, f.disk.bytes(u64(m) * bs), bs)
								 : !all_bytes(have, 0, bs))
			return false;
	}
	return true;
}

} // namespace

/*
 * Readahead of three pages (12 blocks) with get_block reporting runs:
 * contiguous blocks go in one bio after one get_block call; a page
 * starting elsewhere ends the bio; a hole before data sends that page
 * through its buffers; a hole at the end of the file shortens the last
 * segment and ends the bio; a page wholly past the end costs no I/O.
 */
KTEST(fs_mpage, readahead_builds_one_bio_per_run_of_blocks)
{
	static const struct {
		const char *name;
		long map[12];
		loff_t size;
		traffic want;
		int get_block_calls;
		bool buffers[3];      /* the pages that went through buffer heads */
	} cases[] = {
		{ "contiguous", { 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31 }, 12288, { 1, 1, 24 }, 1, {} },
		{ "second page elsewhere", { 20, 21, 22, 23, 40, 41, 42, 43, 44, 45, 46, 47 }, 12288, { 2, 2, 24 }, 2, {} },
		{ "hole before data", { 20, 21, 22, 23, HOLE, 41, 42, 43, 44, 45, 46, 47 }, 12288, { 5, 5, 22 }, 7,
		  { false, true, false } },
		{ "end in the last page", { 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31 }, 10000, { 1, 1, 20 }, 1, {} },
		{ "page past the end", { 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31 }, 8192, { 1, 1, 16 }, 1, {} },
	};
	for (const auto &c : cases) {
		printk(KERN_INFO "case: %s\n", c.name);
		dev disk(128, 1024);
		bfile f(disk, 1024, c.size);
		f.runs = true;
		memcpy(f.map, c.map, sizeof(c.map));
		list_head pages;
		readahead_list(&pages, 3);
		KT_EXPECT_EQ(mpage_readpages(f.mapping(), &pages, 3, bhdisk::get_block), 0);
		KT_EXPECT_TRUE(list_empty(&pages));
		traffic t = seen_since(disk, 0);
		KT_EXPECT_EQ(t.requests, c.want.requests);
		KT_EXPECT_EQ(t.bios, c.want.bios);
		KT_EXPECT_EQ(t.sectors, c.want.sectors);
		KT_EXPECT_EQ(f.calls, c.get_block_calls);
		for (pgoff_t k = 0; k < 3; k++) {
			page *pg = find_get_page(f.mapping(), k);
			KT_ASSERT_NOT_NULL(pg);
			KT_EXPECT_TRUE(PageUptodate(pg) && !PageLocked(pg));
			KT_EXPECT_EQ(page_has_buffers(pg), c.buffers[k]);
			KT_EXPECT_TRUE(holds_file_bytes(f, pg));
			page_cache_release(pg);
		}
	}
}

/*
 * One page read alone: blocks out of order on disk, or buffers on the
 * page already, take the buffer-head path (a bio per block); a page of
 * consecutive blocks is one bio and marked mapped to disk, which a page
 * whose buffers were mapped only now is not.
 */
KTEST(fs_mpage, readpage_falls_back_to_buffers_when_the_page_does_not_fit)
{
	static const struct {
		long map[4];
		bool had_buffers;
		int bios;
		bool mapped_to_disk;
	} cases[] = {
		{ { 20, 21, 22, 23 }, false, 1, true },
		{ { 20, 22, 21, 23 }, false, 4, false },
		{ { 20, 21, 22, 23 }, true, 4, false },
	};
	for (const auto &c : cases) {
		dev disk(128, 1024);
		bfile f(disk, 1024, 4096);
		memcpy(f.map, c.map, sizeof(c.map));
		page *pg = f.page_at(0);
		if (c.had_buffers)
			create_empty_buffers(pg, 1024, 0);
		KT_EXPECT_EQ(mpage_readpage(pg, bhdisk::get_block), 0);
		KT_EXPECT_EQ(seen_since(disk, 0).bios, c.bios);
		KT_EXPECT_TRUE(PageUptodate(pg) && !PageLocked(pg));
		KT_EXPECT_EQ(test_page_bit(pg, PG_mappedtodisk), c.mapped_to_disk);
		KT_EXPECT_TRUE(holds_file_bytes(f, pg));
		page_cache_release(pg);
	}
}

namespace {

u64 filled_block;

/* A filesystem that fills one block into the page itself: mapped and already up to date. */
int filling_get_block(inode *i, u64 iblock, buffer_head *bh, int create)
{
	int err = bhdisk::get_block(i, iblock, bh, create);
	if (!err && iblock == filled_block && buffer_mapped(bh)) {
		unsigned bs = 1u << i->i_blkbits;
		memset(page_bytes(bh->b_page) + iblock % (PAGE_SIZE / bs) * bs, 0x77, bs);
		set_buffer_uptodate(bh);
	}
	return err;
}

} // namespace

/*
 * get_block fills a block itself: with 1 KiB blocks the page goes
 * through its buffers, the filled one keeping its bytes and costing no
 * I/O; a page of one such 4 KiB block is up to date without any I/O.
 */
KTEST(fs_mpage, a_block_the_filesystem_filled_is_not_read_again)
{
	static const struct {
		unsigned blocksize;
		u64 filled;
		int bios;
		int get_block_calls;
	} cases[] = {
		{ 1024, 2, 3, 6 },
		{ 4096, 0, 0, 1 },
	};
	for (const auto &c : cases) {
		dev disk(128, 1024);
		bfile f(disk, c.blocksize, 4096);
		for (int k = 0; k < 4; k++)
			f.map[k] = 20 + k;
		filled_block = c.filled;
		page *pg = f.page_at(0);
		KT_EXPECT_EQ(mpage_readpage(pg, filling_get_block), 0);
		KT_EXPECT_EQ(seen_since(disk, 0).bios, c.bios);
		KT_EXPECT_EQ(f.calls, c.get_block_calls);
		KT_EXPECT_TRUE(PageUptodate(pg) && !PageLocked(pg));
		KT_EXPECT_EQ(page_has_buffers(pg), c.blocksize < PAGE_SIZE);
		unsigned bs = c.blocksize;
		for (unsigned b = 0; b < PAGE_SIZE / bs; b++)
			if (b == c.filled)
				KT_EXPECT_TRUE(all_bytes(page_bytes(pg) + b * bs, 0x77, bs));
			else
				KT_EXPECT_MEMEQ(page_bytes(pg) + b * bs, disk.bytes((20 + b) * bs), bs);
		page_cache_release(pg);
	}
}

namespace {

int bfile_writepage(page *pg, writeback_control *wbc) { return block_write_full_page(pg, bhdisk::get_block, wbc); }

const address_space_operations bfile_aops = { .writepage = bfile_writepage };

/* Page index, every byte c, up to date and dirty, unlocked. */
page *dirty_page(bfile &f, pgoff_t index, unsigned char c)
{
	page *pg = bhdisk::filled_dirty_page(f, index, c);
	unlock_page(pg);
	return pg;
}

} // namespace

/*
 * Writeback of three dirty pages on consecutive blocks: one bio. A page
 * with a dirty buffer that has no block yet goes to the mapping's
 * writepage (a bio per block) between two bios of its neighbours;
 * written alone through mpage_writepage it is refused, still locked and
 * dirty.
 */
KTEST(fs_mpage, writepages_falls_back_to_writepage_for_an_unmapped_dirty_buffer)
{
	for (int unmapped = 0; unmapped < 2; unmapped++) {
		dev disk(128, 1024);
		bfile f(disk, 1024, 12288);
		f.ino.i_data.a_ops = &bfile_aops;
		for (int k = 0; k < 12; k++)
			f.map[k] = 20 + k;
		page *pages[3];
		for (pgoff_t k = 0; k < 3; k++)
			pages[k] = dirty_page(f, k, (unsigned char)(0x10 + k));
		if (unmapped) {
			lock_page(pages[1]);
			create_empty_buffers(pages[1], 1024, 1ul << BH_Dirty | 1ul << BH_Uptodate);
			writeback_control one = integrity();
			clear_page_dirty_for_io(pages[1]);
			KT_EXPECT_EQ(mpage_writepage(pages[1], bhdisk::get_block, &one), -EAGAIN);
			KT_EXPECT_TRUE(PageLocked(pages[1]) && !PageWriteback(pages[1]));
			KT_EXPECT_TRUE(buffer_dirty(page_buffers(pages[1])) && !buffer_mapped(page_buffers(pages[1])));
			KT_EXPECT_EQ(disk.d->seen, 0);
			set_page_dirty(pages[1]);
			unlock_page(pages[1]);
		}
		writeback_control wbc = integrity();
		KT_EXPECT_EQ(mpage_writepages(f.mapping(), &wbc, bhdisk::get_block), 0);
		traffic t = seen_since(disk, 0);
		KT_EXPECT_EQ(t.bios, unmapped ? 6 : 1);
		KT_EXPECT_EQ(t.sectors, 24u);
		for (unsigned k = 0; k < 3; k++) {
			KT_EXPECT_FALSE(PageDirty(pages[k]) || PageWriteback(pages[k]) || PageLocked(pages[k]));
			KT_EXPECT_TRUE(all_bytes(disk.bytes((20 + 4 * k) * 1024), (unsigned char)(0x10 + k), 4096));
			page_cache_release(pages[k]);
		}
	}
}

/*
 * The page holding the end of a 5000-byte file: bytes 904 to 4095 are
 * zeroed before the write, and only its first block goes out, zeros past
 * the end included; blocks past the end are not mapped.
 */
KTEST(fs_mpage, writepage_of_the_last_page_zeroes_past_the_end)
{
	dev disk(128, 1024);
	bfile f(disk, 1024, 5000);
	f.map[4] = 40;
	f.map[5] = 41;
	page *pg = dirty_page(f, 1, 0xFF);
	lock_page(pg);
	clear_page_dirty_for_io(pg);
	writeback_control wbc = integrity();
	KT_EXPECT_EQ(mpage_writepage(pg, bhdisk::get_block, &wbc), 0);
	KT_EXPECT_FALSE(PageLocked(pg) || PageWriteback(pg) || page_has_buffers(pg));
	KT_EXPECT_TRUE(all_bytes(page_bytes(pg) + 904, 0, 4096 - 904));
	KT_EXPECT_EQ(f.calls, 1);
	traffic t = seen_since(disk, 0);
	KT_EXPECT_EQ(t.sectors, 2u);
	KT_EXPECT_TRUE(all_bytes(disk.bytes(40 * 1024), 0xFF, 904));
	KT_EXPECT_TRUE(all_bytes(disk.bytes(40 * 1024 + 904), 0, 120));
	KT_EXPECT_EQ((unsigned char)*disk.bytes(41 * 1024), bhdisk::pattern(41 * 1024));
	page_cache_release(pg);
}

/*
 * A page wholly past the end of the file (one a truncation has not yet
 * taken away, or any page of an empty file) is handed back for the buffer
 * path without a block asked for, so none is allocated for it.
 */
KTEST(fs_mpage, writepage_past_the_end_allocates_no_blocks)
{
	static const struct {
		loff_t size;
		pgoff_t index;
	} cases[] = { { 5000, 2 }, { 8192, 2 }, { 0, 0 } };
	for (const auto &c : cases) {
		dev disk(128, 1024);
		bfile f(disk, 1024, c.size);
		f.next_free = 50;
		page *pg = bhdisk::filled_dirty_page(f, c.index, 0x42);
		clear_page_dirty_for_io(pg);
		writeback_control wbc = integrity();
		KT_EXPECT_EQ(mpage_writepage(pg, bhdisk::get_block, &wbc), -EAGAIN);
		KT_EXPECT_EQ(f.create_calls, 0);
		KT_EXPECT_EQ(f.next_free, 50l);
		KT_EXPECT_EQ(disk.d->seen, 0);
		KT_EXPECT_TRUE(PageLocked(pg) && !PageWriteback(pg));
		unlock_page(pg);
		page_cache_release(pg);
	}
}

/* A bio the disk fails: a read leaves the page not up to date with its error flag, a write marks the mapping. */
KTEST(fs_mpage, io_errors_reach_the_page_and_the_mapping)
{
	dev bad(64, 1024, false);
	bfile f(bad, 1024, 8192);
	for (int k = 0; k < 8; k++)
		f.map[k] = 1000 + k;
	page *pg = f.page_at(0);
	KT_EXPECT_EQ(mpage_readpage(pg, bhdisk::get_block), 0);
	KT_EXPECT_EQ(bad.d->seen, 1);
	KT_EXPECT_FALSE(PageUptodate(pg) || PageLocked(pg));
	KT_EXPECT_TRUE(test_page_bit(pg, PG_error));
	page_cache_release(pg);

	pg = bhdisk::filled_dirty_page(f, 1, 0x42);
	clear_page_dirty_for_io(pg);
	writeback_control wbc = integrity();
	KT_EXPECT_EQ(mpage_writepage(pg, bhdisk::get_block, &wbc), 0);
	KT_EXPECT_EQ(bad.d->seen, 2);
	KT_EXPECT_FALSE(PageWriteback(pg) || PageLocked(pg));
	KT_EXPECT_TRUE(test_page_bit(pg, PG_error));
	KT_EXPECT_TRUE(test_bit(AS_EIO, &f.mapping()->flags));
	page_cache_release(pg);
}

/*
 * A filesystem that leaves a block unmapped even when asked to create it
 * (block 0 here): the page must not go out as though that block were the
 * disk block before block 1's, which would overwrite disk block 0.
 */
KTEST(fs_mpage, a_block_left_unmapped_on_write_sends_the_page_to_buffers)
{
	dev disk(64, 1024);
	bfile f(disk, 1024, 4096);
	for (int k = 1; k < 4; k++)
		f.map[k] = k;
	page *pg = bhdisk::filled_dirty_page(f, 0, 0x42);
	clear_page_dirty_for_io(pg);
	writeback_control wbc = integrity();
	KT_EXPECT_EQ(mpage_writepage(pg, bhdisk::get_block, &wbc), -EAGAIN);
	KT_EXPECT_EQ(disk.d->seen, 0);
	KT_EXPECT_EQ((unsigned char)*disk.bytes(0), bhdisk::pattern(0));
	KT_EXPECT_TRUE(PageLocked(pg) && !PageWriteback(pg));
	unlock_page(pg);
	page_cache_release(pg);
}

/*
 * A boundary block (block 3, the last of page 0: the filesystem's next
 * metadata block follows it on disk) ends the bio there though page 1
 * continues on disk; a write of the page also sends the cached dirty
 * block after it.
 */
KTEST(fs_mpage, a_boundary_block_ends_the_bio_and_writes_the_block_after_it)
{
	dev disk(128, 1024);
	bfile f(disk, 1024, 8192);
	f.runs = true;
	f.boundary = 3;
	for (int k = 0; k < 8; k++)
		f.map[k] = 20 + k;
	list_head pages;
	readahead_list(&pages, 2);
	KT_EXPECT_EQ(mpage_readpages(f.mapping(), &pages, 2, bhdisk::get_block), 0);
	traffic t = seen_since(disk, 0);
	KT_EXPECT_EQ(t.bios, 2);
	KT_EXPECT_EQ(disk.d->seen_sector[1], 48ull);
	KT_EXPECT_EQ(f.calls, 2);

	bfile g(disk, 1024, 4096);
	g.boundary = 3;
	for (int k = 0; k < 4; k++)
		g.map[k] = 40 + k;
	buffer_head *meta = __getblk(disk.bdev(), 44, 1024);
	KT_ASSERT_NOT_NULL(meta);
	memset(meta->b_data, 0x99, 1024);
	set_buffer_uptodate(meta);
	mark_buffer_dirty(meta);
	page *pg = bhdisk::filled_dirty_page(g, 0, 0x42);
	clear_page_dirty_for_io(pg);
	writeback_control wbc = integrity();
	KT_EXPECT_EQ(mpage_writepage(pg, bhdisk::get_block, &wbc), 0);
	KT_EXPECT_TRUE(all_bytes(disk.bytes(40 * 1024), 0x42, 4096));
	KT_EXPECT_TRUE(all_bytes(disk.bytes(44 * 1024), 0x99, 1024));
	KT_EXPECT_FALSE(buffer_dirty(meta) || buffer_locked(meta));
	brelse(meta);
	page_cache_release(pg);
}

/* A page whose buffers map consecutive blocks goes out in one bio; over the buffer-head limit it sheds them. */
KTEST(fs_mpage, over_the_buffer_head_limit_a_written_page_sheds_its_buffers)
{
	for (int over = 0; over < 2; over++) {
		dev disk(128, 1024);
		bfile f(disk, 1024, 4096);
		for (int k = 0; k < 4; k++)
			f.map[k] = 20 + k;
		page *pg = bhdisk::filled_dirty_page(f, 0, (unsigned char)(0x42 + over));
		KT_ASSERT_EQ(__block_write_begin(pg, 0, 4096, bhdisk::get_block), 0);
		block_commit_write(pg, 0, 4096);
		clear_page_dirty_for_io(pg);
		writeback_control wbc = integrity();
		buffer_heads_over_limit = over;
		KT_EXPECT_EQ(mpage_writepage(pg, bhdisk::get_block, &wbc), 0);
		buffer_heads_over_limit = 0;
		KT_EXPECT_EQ(page_has_buffers(pg), !over);
		KT_EXPECT_EQ(seen_since(disk, 0).bios, 1);
		KT_EXPECT_TRUE(all_bytes(disk.bytes(20 * 1024), (unsigned char)(0x42 + over), 4096));
		KT_EXPECT_FALSE(PageDirty(pg) || PageWriteback(pg) || PageLocked(pg));
		page_cache_release(pg);
	}
}
