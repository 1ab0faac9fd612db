/*
 * The in-memory files' page operations on a test page cache, and the
 * decoding of 32-bit file handles.
 */
#include <qarno/ktest.h>
#include <qarno/libfs.h>
#include <qarno/stat.h>
#include "tests/fs/testfs_fixture.h"
#include "tests/mm/page_cache_fixture.h"

using namespace pct;

namespace {

// True when each of the n bytes at p equals v; also true for n = 0, so a wrong length of zero
// would pass unnoticed.
bool all(const u8 *p, size_t n, u8 v)
{
	for (size_t k = 0; k < n; k++)
		if (p[k] != v)
			return false;
	return true;
}

} // namespace

KTEST(fs_libfs_pages, a_short_copy_zeroes_what_it_left_and_grows_the_size_by_what_it_copied)
{
	test_file f;
	f.ops.write_begin = simple_write_begin;
	f.ops.write_end = simple_write_end;
	page *pg;
	void *fsdata = nullptr;
	// The write covers bytes 1000 to 1199 of page 0, less than a page, so write_begin has to zero
	// the rest before handing the page back locked.
	KT_ASSERT_EQ(simple_write_begin(nullptr, f.mapping(), 1000, 200, 0, &pg, &fsdata), 0);
	u8 *p = static_cast<u8 *>(page_address(pg));
	/* A new page: zero outside the range written. */
	KT_EXPECT_TRUE(all(p, 1000, 0));
	KT_EXPECT_TRUE(all(p + 1200, PAGE_SIZE - 1200, 0));
	memset(p + 1000, 0xaa, 200);
	// Only 100 of the 200 bytes count as copied. Bytes 1100 to 1199 still hold 0xaa from the
	// memset and must be zeroed before the page is marked up to date; the size becomes 1000 + 100
	// = 1100.
	KT_EXPECT_EQ(simple_write_end(nullptr, f.mapping(), 1000, 200, 100, pg, fsdata), 100);
	KT_EXPECT_TRUE(all(p + 1000, 100, 0xaa));
	KT_EXPECT_TRUE(all(p + 1100, 100, 0));
	KT_EXPECT_EQ(f.ino.i_size, 1100ll);
	KT_EXPECT_TRUE(PageUptodate(pg));
	KT_EXPECT_TRUE(PageDirty(pg));
	KT_EXPECT_FALSE(PageLocked(pg));
	/* An up-to-date page keeps its bytes around a later write; the size does not shrink. */
	KT_ASSERT_EQ(simple_write_begin(nullptr, f.mapping(), 0, 10, 0, &pg, &fsdata), 0);
	// p is still good here: offset 0 lies in the same cached page as offset 1000.
	memset(p, 0xbb, 10);
	KT_EXPECT_EQ(simple_write_end(nullptr, f.mapping(), 0, 10, 10, pg, fsdata), 10);
	KT_EXPECT_TRUE(all(p + 1000, 100, 0xaa));
	KT_EXPECT_EQ(f.ino.i_size, 1100ll);
}

KTEST(fs_libfs_pages, a_page_never_written_reads_as_zeroes)
{
	test_file f;
	page *pg = __page_cache_alloc(mapping_gfp_mask(f.mapping()));
	KT_ASSERT_NOT_NULL(pg);
	// Adding the page to the cache locks it, as readpage expects; simple_readpage drops that lock.
	KT_ASSERT_EQ(add_to_page_cache_lru(pg, f.mapping(), 3, GFP_KERNEL), 0);
	// Filled with a non-zero pattern so that the zeroes below can only come from simple_readpage.
	memset(page_address(pg), 0x5a, PAGE_SIZE);
	KT_EXPECT_EQ(simple_readpage(nullptr, pg), 0);
	KT_EXPECT_TRUE(all(static_cast<u8 *>(page_address(pg)), PAGE_SIZE, 0));
	KT_EXPECT_TRUE(PageUptodate(pg));
	KT_EXPECT_FALSE(PageLocked(pg));
	// Gives back the reference from the allocation; the cache holds its own.
	page_cache_release(pg);
}

namespace {

// get_inode records its arguments here, which shows which words of the handle were decoded, and
// answers with whatever the test put in found.
u64 asked_ino;
u32 asked_gen;
inode *found;
inode *get_inode(super_block *, u64 ino, u32 gen)
{
	asked_ino = ino;
	asked_gen = gen;
	return found;
}

} // namespace

KTEST(fs_libfs_pages, file_handles_of_32_bit_numbers)
{
	fst::mounted m;
	KT_ASSERT_NOT_NULL(m.sb);
	// Inode 20 with generation 7, then parent inode 30 with generation 9.
	const u32 fh[4] = { 20, 7, 30, 9 };
	found = nullptr;
	// One word has no room for the generation, and two have none for a parent: the answer is null,
	// not -ESTALE.
	KT_EXPECT_NULL(generic_fh_to_dentry(m.sb, fh, 1, FILEID_INO32_GEN, get_inode));
	KT_EXPECT_NULL(generic_fh_to_parent(m.sb, fh, 2, FILEID_INO32_GEN_PARENT, get_inode));
	/* Another type passes no inode: stale. */
	KT_EXPECT_EQ(generic_fh_to_dentry(m.sb, fh, 2, 3, get_inode), ERR_PTR<dentry>(-ESTALE));
	KT_EXPECT_EQ(generic_fh_to_parent(m.sb, fh, 4, FILEID_INO32_GEN, get_inode), ERR_PTR<dentry>(-ESTALE));
	KT_EXPECT_EQ(generic_fh_to_dentry(m.sb, fh, 2, FILEID_INO32_GEN, get_inode), ERR_PTR<dentry>(-ESTALE));
	KT_EXPECT_EQ(asked_ino, 20ull);
	KT_EXPECT_EQ(asked_gen, 7u);
	/* The parent's words; a 3-word handle has generation 0. */
	generic_fh_to_parent(m.sb, fh, 3, FILEID_INO32_GEN_PARENT, get_inode);
	KT_EXPECT_EQ(asked_ino, 30ull);
	KT_EXPECT_EQ(asked_gen, 0u);
	generic_fh_to_parent(m.sb, fh, 4, FILEID_INO32_GEN_PARENT, get_inode);
	KT_EXPECT_EQ(asked_gen, 9u);
	/* A found inode comes back as a dentry aliasing it. */
	found = m.new_file(20);
	// A handle that also carries a parent still decodes its first two words for the file itself.
	dentry *d = generic_fh_to_dentry(m.sb, fh, 2, FILEID_INO32_GEN_PARENT, get_inode);
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(d));
	KT_EXPECT_EQ(d->d_inode, found);
	dput(d);
}

KTEST(fs_libfs_pages, fsync_writes_the_range_and_returns_its_first_error)
{
	open_test_file f(5 * 4096);
	KT_ASSERT_TRUE(f.add_dirty(0, 4));
	// The end is inclusive: bytes 4096 to 8191 are exactly page 1, so page 2 stays dirty.
	KT_EXPECT_EQ(generic_file_fsync(&f.filp, 4096, 2 * 4096 - 1, 0), 0);
	KT_EXPECT_EQ(f.nr_writes, 1);
	KT_EXPECT_EQ(f.writes[0], 1ul);
	KT_EXPECT_FALSE(f.tagged(1, PAGECACHE_TAG_DIRTY));
	KT_EXPECT_TRUE(f.tagged(2, PAGECACHE_TAG_DIRTY));
	f.fail_write_at = 3;
	f.write_error = -EIO;
	KT_EXPECT_EQ(generic_file_fsync(&f.filp, 0, 0x7fffffffffffffffll, 1), -EIO);
	// The counter runs on from the first sync: one write there and three here.
	KT_EXPECT_EQ(f.nr_writes, 4);
}

KTEST(fs_libfs_pages, status_counts_cached_pages_and_statistics_name_the_magic)
{
	open_test_file f(3 * 4096);
	KT_ASSERT_NOT_NULL(f.add(0));
	KT_ASSERT_NOT_NULL(f.add(2));
	kstat st = {};
	KT_EXPECT_EQ(simple_getattr(nullptr, &f.dent, &st), 0);
	// Blocks are 512-byte units of cached pages: 2 * 4096 / 512 = 16. The uncached page 1 adds
	// nothing, though the size spans three pages.
	KT_EXPECT_EQ(st.blocks, 16ull);
	KT_EXPECT_EQ(st.size, 3 * 4096ll);
	f.times_sb.s_magic = 0x858458f6;
	kstatfs sf = {};
	f.dent.d_sb = &f.times_sb;
	KT_EXPECT_EQ(simple_super_operations.statfs(&f.dent, &sf), 0);
	// The magic has bit 31 set, so the cast compares the low 32 bits whether or not f_type is
	// sign-extended.
	KT_EXPECT_EQ((u32)sf.f_type, 0x858458f6u);
	KT_EXPECT_EQ(sf.f_bsize, 4096l);
	KT_EXPECT_EQ(sf.f_namelen, 255l);
	KT_EXPECT_EQ(sf.f_blocks, 0ull);
}
