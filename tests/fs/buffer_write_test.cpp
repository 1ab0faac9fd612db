/*
 * Buffered writes into buffer-backed pages over the RAM queue disk: which
 * blocks a write reads first and which it writes back, the zeroing of new
 * blocks, short copies, the size a write end grows, writes into files
 * without holes, and preparing a mapped page for writing.
 */
#include <qarno/ktest.h>
#include <qarno/mm_types.h>
#include <qarno/writeback.h>
#include "tests/fs/bh_disk.h"

using bhdisk::bfile;
using bhdisk::dev;
using bhdisk::HOLE;
using bhdisk::all_bytes;
using bhdisk::page_bytes;

namespace {

/* The disk blocks of requests seen from request first on, as a mask of file blocks mapped k -> 10 * (k + 1). */
unsigned blocks_seen(dev &disk, int first)
{
	unsigned mask = 0;
	for (int n = first; n < disk.d->seen && n < 32; n++)
		mask |= 1u << (disk.d->seen_sector[n] / 20 - 1);
	return mask;
}

/* Writes the locked, dirty page back as writeback would, and waits. */
void write_back(page *pg)
{
	writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_ALL;
	wbc.nr_to_write = 16;
	wbc.range_end = LLONG_MAX_RANGE;
	clear_page_dirty_for_io(pg);
	block_write_full_page(pg, bhdisk::get_block, &wbc);
	wait_on_page_writeback(pg);
}

/* One write of len bytes of c at pos through write_begin, the copy and write_end; the result of write_end. */
int write_through(bfile &f, loff_t pos, unsigned len, unsigned copied, unsigned char c, page **pgp)
{
	page *pg = nullptr;
	int err = block_write_begin(f.mapping(), pos, len, 0, &pg, bhdisk::get_block);
	*pgp = pg;
	if (err)
		return err;
	memset(page_bytes(pg) + (pos & (PAGE_SIZE - 1)), c, copied);
	return block_write_end(nullptr, f.mapping(), pos, len, copied, pg, nullptr);
}

} // namespace

/*
 * Writes within one page of four 1 KiB blocks, all on disk: only a block
 * the write covers in part is read first, only the blocks it touches are
 * written back, and the disk ends with the written bytes and the old ones
 * around them.
 */
KTEST(fs_buffer_write, a_partial_write_reads_and_writes_only_the_blocks_it_needs)
{
	static const struct {
		unsigned from, len;
		unsigned read, written; /* masks of file blocks */
		bool uptodate;
	} cases[] = {
		{ 100, 100, 0x1, 0x1, false },   { 0, 1024, 0x0, 0x1, false },   { 1000, 100, 0x3, 0x3, false },
		{ 1024, 2048, 0x0, 0x6, false }, { 0, 4096, 0x0, 0xf, true },    { 3000, 1096, 0x4, 0xc, false },
		{ 500, 3000, 0x9, 0xf, true },   { 4095, 1, 0x8, 0x8, false },
	};
	for (const auto &c : cases) {
		dev disk(96, 1024);
		bfile f(disk, 1024, 4096);
		for (int k = 0; k < 4; k++)
			f.map[k] = 10 * (k + 1);
		page *pg;
		KT_ASSERT_EQ(write_through(f, c.from, c.len, c.len, 0xAB, &pg), int(c.len));
		KT_EXPECT_EQ(blocks_seen(disk, 0), c.read);
		KT_EXPECT_EQ(PageUptodate(pg), c.uptodate);
		KT_EXPECT_TRUE(PageDirty(pg));
		int reads = disk.d->seen;
		write_back(pg);
		KT_EXPECT_EQ(blocks_seen(disk, reads), c.written);
		for (unsigned k = 0; k < 4; k++) {
			u64 base = 10 * (k + 1) * 1024;
			for (unsigned b = 0; b < 1024; b++) {
				unsigned at = k * 1024 + b;
				unsigned char want = at >= c.from && at < c.from + c.len ? 0xAB : bhdisk::pattern(base + b);
				if ((unsigned char)*disk.bytes(base + b) != want) {
					KT_EXPECT_EQ(at, ~0u);
					break;
				}
			}
		}
		unlock_page(pg);
		page_cache_release(pg);
	}
}
