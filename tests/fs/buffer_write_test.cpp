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
#include "tests/ktest/exported.h"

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
	writeback_control wbc = bhdisk::integrity();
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

/*
 * Holes that the write allocates: no read, and the parts of a new block
 * the write leaves become zeros on disk; block 1 on disk, covered in
 * part, is read. An allocation failure part-way gives no page and leaves
 * the new block before it zeroed, up to date and dirty; a failed read of
 * a block covered in part gives -EIO.
 */
KTEST(fs_buffer_write, new_blocks_are_zeroed_and_failures_leave_them_dirty)
{
	dev disk(96, 1024);
	bfile f(disk, 1024, 4096);
	f.map[1] = 20;
	f.next_free = 30;
	page *pg;
	KT_ASSERT_EQ(write_through(f, 100, 1400, 1400, 0xAB, &pg), 1400);
	KT_EXPECT_EQ(disk.d->seen, 1);
	KT_EXPECT_EQ(disk.d->seen_sector[0], 40ull);
	KT_EXPECT_EQ(f.map[0], 30l);
	KT_EXPECT_EQ(f.map[2], HOLE);
	write_back(pg);
	KT_EXPECT_TRUE(all_bytes(disk.bytes(30 * 1024), 0, 100));
	KT_EXPECT_TRUE(all_bytes(disk.bytes(30 * 1024 + 100), 0xAB, 924));
	KT_EXPECT_TRUE(all_bytes(disk.bytes(20 * 1024), 0xAB, 476));
	KT_EXPECT_EQ((unsigned char)*disk.bytes(20 * 1024 + 476), bhdisk::pattern(20 * 1024 + 476));
	KT_EXPECT_EQ(disk.d->seen, 3);
	unlock_page(pg);
	page_cache_release(pg);

	bfile g(disk, 1024, 4096);
	g.next_free = 40;
	g.map[1] = -ENOSPC;
	KT_EXPECT_EQ(block_write_begin(g.mapping(), 500, 1000, 0, &pg, bhdisk::get_block), -ENOSPC);
	KT_EXPECT_NULL(pg);
	pg = find_get_page(g.mapping(), 0);
	KT_ASSERT_NOT_NULL(pg);
	KT_EXPECT_FALSE(PageLocked(pg));
	buffer_head *r[8];
	bhdisk::ring(pg, r);
	KT_EXPECT_TRUE(buffer_uptodate(r[0]) && buffer_dirty(r[0]) && !buffer_new(r[0]));
	KT_EXPECT_TRUE(all_bytes(page_bytes(pg), 0, 1024));
	KT_EXPECT_FALSE(buffer_mapped(r[1]) || buffer_dirty(r[1]));
	bhdisk::release_dirty(pg);

	dev bad(64, 1024, false);
	bfile h(bad, 1024, 4096);
	h.map[0] = 1000;
	KT_EXPECT_EQ(block_write_begin(h.mapping(), 100, 100, 0, &pg, bhdisk::get_block), -EIO);
	KT_EXPECT_NULL(pg);
	KT_EXPECT_EQ(bad.d->seen, 1);
}

/*
 * A short copy (10 of 100 bytes): into a page not up to date nothing is
 * taken, so the caller repeats the whole write, yet a new block is zeroed
 * and dirty meanwhile; into an up-to-date page the 10 bytes count.
 */
KTEST(fs_buffer_write, a_short_copy_counts_only_into_an_up_to_date_page)
{
	static const struct {
		bool uptodate, hole;
		int taken;
		bool block_dirty;
	} cases[] = {
		{ false, false, 0, false },
		{ true, false, 10, true },
		{ false, true, 0, true },
	};
	for (const auto &c : cases) {
		dev disk(96, 1024);
		bfile f(disk, 1024, 4096);
		f.map[0] = c.hole ? HOLE : 10;
		f.next_free = 50;
		if (c.uptodate) {
			page *pg = f.page_at(0);
			set_page_bit(pg, PG_uptodate);
			unlock_page(pg);
			page_cache_release(pg);
		}
		page *pg;
		KT_EXPECT_EQ(write_through(f, 0, 100, 10, 0xAB, &pg), c.taken);
		KT_EXPECT_EQ(PageUptodate(pg), c.uptodate);
		buffer_head *r[8];
		bhdisk::ring(pg, r);
		KT_EXPECT_EQ(buffer_dirty(r[0]), c.block_dirty);
		KT_EXPECT_EQ(PageDirty(pg), c.block_dirty);
		if (c.hole)
			KT_EXPECT_TRUE(all_bytes(page_bytes(pg) + 10, 0, 1014));
		unlock_page(pg);
		bhdisk::release_dirty(pg);
	}
}

/*
 * A page that kept a ring of 512-byte buffers on a file of 1 KiB blocks:
 * the write maps each buffer by its number at the ring's size (page 1
 * holds blocks 8 to 15), with no warning.
 */
KTEST(fs_buffer_write, a_ring_of_another_size_is_mapped_at_its_own_size)
{
	dev disk(96, 1024);
	bfile f(disk, 1024, 8192);
	page *pg = f.page_at(1);
	create_empty_buffers(pg, 512, 0);
	unlock_page(pg);
	page_cache_release(pg);
	KT_ASSERT_EQ(block_write_begin(f.mapping(), 4096, 4096, 0, &pg, bhdisk::get_block), 0);
	KT_EXPECT_EQ(f.calls, 8);
	for (int k = 0; k < 8; k++)
		KT_EXPECT_EQ(f.asked[k], u64(8 + k));
	unlock_page(pg);
	page_cache_release(pg);
}

/* The end of a write past the end of the file grows it to the end of the copy and dirties the inode; one within does not. */
KTEST(fs_buffer_write, generic_write_end_grows_the_file_to_the_copy)
{
	dev disk(96, 1024);
	bfile f(disk, 1024, 1000);
	f.map[0] = 10;
	f.map[1] = 11;
	page *pg;
	KT_ASSERT_EQ(block_write_begin(f.mapping(), 900, 600, 0, &pg, bhdisk::get_block), 0);
	KT_EXPECT_EQ(generic_write_end(nullptr, f.mapping(), 900, 600, 600, pg, nullptr), 600);
	KT_EXPECT_EQ(f.ino.i_size, 1500ll);
	KT_EXPECT_TRUE(f.ino.i_state & I_DIRTY_SYNC);
	KT_EXPECT_FALSE(PageLocked(pg));
	f.ino.i_state &= ~I_DIRTY_SYNC;
	KT_ASSERT_EQ(block_write_begin(f.mapping(), 0, 10, 0, &pg, bhdisk::get_block), 0);
	KT_EXPECT_EQ(generic_write_end(nullptr, f.mapping(), 0, 10, 10, pg, nullptr), 10);
	KT_EXPECT_EQ(f.ino.i_size, 1500ll);
	KT_EXPECT_FALSE(f.ino.i_state & I_DIRTY_SYNC);
}

namespace {

/* A filesystem without holes: its blocks are initialised up to cont_bytes, which its get_block advances. */
loff_t cont_bytes;

int cont_get_block(inode *i, u64 iblock, buffer_head *bh, int create)
{
	int err = bhdisk::get_block(i, iblock, bh, create);
	if (!err && buffer_new(bh))
		cont_bytes += 1 << i->i_blkbits;
	return err;
}

int cont_begin(file *filp, address_space *mapping, loff_t pos, unsigned len, unsigned flags, page **pagep,
	       void **fsdata)
{
	*fsdata = nullptr;
	return cont_write_begin(filp, mapping, pos, len, flags, pagep, fsdata, cont_get_block, &cont_bytes);
}

const address_space_operations cont_aops = { .write_begin = cont_begin, .write_end = generic_write_end };

} // namespace

/*
 * A write at byte 10000 of a file of 512-byte blocks initialised up to
 * byte 3000: the counter goes to 3072 and bytes 3000 to 4095 become
 * zeros (block 5 is read for the 72 bytes it keeps), then the next page,
 * then bytes 8192 to 9999, each through the file's own write operations,
 * before the write itself.
 */
KTEST(fs_buffer_write, cont_write_begin_zeroes_the_gap_before_a_write_past_the_end)
{
	dev disk(512, 512);
	bfile f(disk, 512, 3000);
	f.ino.i_data.a_ops = &cont_aops;
	for (int k = 0; k < 6; k++)
		f.map[k] = 100 + k;
	f.next_free = 200;
	cont_bytes = 3000;
	page *pg;
	void *fsdata;
	KT_ASSERT_EQ(pagecache_write_begin(nullptr, f.mapping(), 10000, 100, 0, &pg, &fsdata), 0);
	KT_EXPECT_EQ(cont_bytes, 10240ll);
	KT_EXPECT_EQ(f.ino.i_size, 10000ll);
	KT_EXPECT_EQ(disk.d->seen, 1);
	KT_EXPECT_EQ(disk.d->seen_sector[0], 105ull);
	KT_EXPECT_EQ(f.map[6], 200l);
	KT_EXPECT_EQ(f.map[19], 213l);
	memset(page_bytes(pg) + 1808, 0xAB, 100);
	KT_EXPECT_EQ(pagecache_write_end(nullptr, f.mapping(), 10000, 100, 100, pg, fsdata), 100);
	KT_EXPECT_EQ(f.ino.i_size, 10100ll);

	page *p0 = find_get_page(f.mapping(), 0), *p1 = find_get_page(f.mapping(), 1);
	pg = find_get_page(f.mapping(), 2);
	KT_ASSERT_TRUE(p0 && p1 && pg);
	KT_EXPECT_MEMEQ(page_bytes(p0) + 2560, disk.bytes(105 * 512), 440);
	KT_EXPECT_TRUE(all_bytes(page_bytes(p0) + 3000, 0, 1096));
	KT_EXPECT_TRUE(all_bytes(page_bytes(p1), 0, 4096) && PageUptodate(p1));
	KT_EXPECT_TRUE(all_bytes(page_bytes(pg), 0, 1808));
	KT_EXPECT_TRUE(all_bytes(page_bytes(pg) + 1808, 0xAB, 100));
	/* Growing the file by a write of nothing zeroes up to the new size the same way; past the limit it fails first. */
	KT_EXPECT_EQ(generic_cont_expand_simple(&f.ino, 12000), -EFBIG);
	KT_EXPECT_EQ(f.ino.i_size, 10100ll);
	f.ino.i_sb->s_maxbytes = 1 << 20;
	KT_EXPECT_EQ(generic_cont_expand_simple(&f.ino, 12000), 0);
	f.ino.i_sb->s_maxbytes = 0;
	KT_EXPECT_EQ(f.ino.i_size, 12000ll);
	KT_EXPECT_EQ(cont_bytes, 12288ll);
	KT_EXPECT_TRUE(all_bytes(page_bytes(pg) + 1908, 0, 3808 - 1908));
	page *pages[] = { p0, p1, pg };
	for (page *p : pages) {
		lock_page(p);
		write_back(p);
		unlock_page(p);
		page_cache_release(p);
	}
	KT_EXPECT_TRUE(all_bytes(disk.bytes(200 * 512), 0, 512));
}

namespace {

struct mapped_file {
	bfile &f;
	file filp = {};
	vm_area_struct vma = {};
	explicit mapped_file(bfile &bf) : f(bf)
	{
		f.ino.i_flags |= S_NOCMTIME;
		filp.f_inode = &f.ino;
		filp.f_mapping = f.mapping();
		vma.vm_file = &filp;
	}
	int mkwrite(page *pg)
	{
		vm_fault vmf = {};
		vmf.flags = FAULT_FLAG_WRITE | FAULT_FLAG_MKWRITE;
		vmf.pgoff = pg->index;
		vmf.page = pg;
		return block_page_mkwrite(&vma, &vmf, bhdisk::get_block);
	}
};

} // namespace

/*
 * A mapped page about to be written: the page holding the end of a
 * 5000-byte file gets its blocks up to the end mapped and dirty and comes
 * back locked; a page truncated meanwhile is no page; a block that cannot
 * be had is a bus error.
 */
KTEST(fs_buffer_write, page_mkwrite_maps_the_page_up_to_the_end_of_the_file)
{
	dev disk(96, 1024);
	bfile f(disk, 1024, 5000);
	f.next_free = 40;
	mapped_file m(f);
	page *pg = f.page_at(1);
	memset(page_bytes(pg), 0x5A, PAGE_SIZE);
	set_page_bit(pg, PG_uptodate);
	unlock_page(pg);
	KT_EXPECT_EQ(m.mkwrite(pg), VM_FAULT_LOCKED);
	KT_EXPECT_TRUE(PageLocked(pg) && PageDirty(pg));
	KT_EXPECT_EQ(f.map[4], 40l);
	KT_EXPECT_EQ(f.map[5], HOLE);
	buffer_head *r[8];
	bhdisk::ring(pg, r);
	KT_EXPECT_TRUE(buffer_dirty(r[0]) && buffer_uptodate(r[0]) && buffer_mapped(r[0]));
	KT_EXPECT_FALSE(buffer_mapped(r[1]));
	write_back(pg);
	KT_EXPECT_EQ(disk.d->seen, 1);
	KT_EXPECT_TRUE(all_bytes(disk.bytes(40 * 1024), 0x5A, 904));
	KT_EXPECT_TRUE(all_bytes(disk.bytes(40 * 1024 + 904), 0, 120));
	unlock_page(pg);

	f.ino.i_size = 4000;
	KT_EXPECT_EQ(m.mkwrite(pg), VM_FAULT_NOPAGE);
	KT_EXPECT_FALSE(PageLocked(pg));
	f.ino.i_size = 8192;
	f.map[5] = -ENOSPC;
	KT_EXPECT_EQ(m.mkwrite(pg), VM_FAULT_SIGBUS);
	KT_EXPECT_FALSE(PageLocked(pg));
	bhdisk::release_dirty(pg);
}

/* A block file system in a module writes its file pages through these. */
KTEST(fs_buffer_write, the_write_operations_are_offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(__block_write_begin), OFFERED(block_write_begin), OFFERED(page_zero_new_buffers),
		OFFERED(block_write_end), OFFERED(generic_write_end), OFFERED(block_commit_write),
		OFFERED(cont_write_begin), OFFERED(generic_cont_expand_simple), OFFERED(__block_page_mkwrite),
		OFFERED(block_page_mkwrite), OFFERED(block_truncate_page),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
