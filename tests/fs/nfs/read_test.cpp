/*
 * Reads through the page cache against the server model: how runs of
 * pages become READ calls at read-size edges, and what the server's
 * counts and end-of-file flags (outside input) do to the pages.
 */
#include <qarno/ktest.h>
#include <qarno/pagemap.h>
#include "tests/fs/nfs/nfs_model.h"
#include "tests/ktest/exported.h"

using namespace nfsmt;

namespace {

alignas(4096) u8 buf[64 * 1024];

} // namespace

/* A 10,000-byte file: pages 0-2 go out as one READ of 10,000; the read ends at the end of file. */
KTEST(nfs_read, readahead_merges_pages_into_one_read)
{
	mounted t(32768, 32768, 10000);
	KT_ASSERT_TRUE(t.ok());
	memset(buf, 0xee, sizeof(buf));
	KT_EXPECT_EQ(t.read(0, buf, 16384), 10000);
	KT_EXPECT_TRUE(matches_pattern(buf, 0, 10000));
	call c[4];
	KT_ASSERT_EQ(calls_of(P_READ, c, 4), 1u);
	KT_EXPECT_EQ(c[0].offset, 0ull);
	KT_EXPECT_EQ(c[0].count, 10000u);
	/* page 2 beyond 1,808 bytes is zero in the cache */
	page *pg = find_get_page(t.fi->i_mapping, 2);
	KT_ASSERT_NOT_NULL(pg);
	KT_EXPECT_TRUE(PageUptodate(pg));
	KT_EXPECT_EQ(static_cast<u8 *>(page_address(pg))[1808], 0);
	KT_EXPECT_EQ(static_cast<u8 *>(page_address(pg))[4095], 0);
	put_page(pg);
}

/* A read size below a page: one page in four READs, issued last piece first. */
KTEST(nfs_read, small_rsize_reads_one_page_in_pieces_from_the_end)
{
	mounted t(1024, 32768, 4096);
	KT_ASSERT_TRUE(t.ok());
	KT_EXPECT_EQ(t.read(0, buf, 4096), 4096);
	KT_EXPECT_TRUE(matches_pattern(buf, 0, 4096));
	call c[8];
	KT_ASSERT_EQ(calls_of(P_READ, c, 8), 4u);
	const u64 want[] = { 3072, 2048, 1024, 0 };
	for (int k = 0; k < 4; k++) {
		KT_EXPECT_EQ(c[k].offset, want[k]);
		KT_EXPECT_EQ(c[k].count, 1024u);
	}
}

/* Short replies without end of file read on into the same pages; a zero count is an error. */
KTEST(nfs_read, short_replies_continue_and_empty_ones_fail)
{
	{
		mounted t(32768, 32768, 4096);
		KT_ASSERT_TRUE(t.ok());
		m->read_cap = 2000;
		KT_EXPECT_EQ(t.read(0, buf, 4096), 4096);
		KT_EXPECT_TRUE(matches_pattern(buf, 0, 4096));
		call c[4];
		KT_ASSERT_EQ(calls_of(P_READ, c, 4), 3u);
		KT_EXPECT_EQ(c[1].offset, 2000ull);
		KT_EXPECT_EQ(c[1].count, 2096u);
		KT_EXPECT_EQ(c[2].offset, 4000ull);
		KT_EXPECT_EQ(c[2].count, 96u);
		KT_EXPECT_EQ(stats.events[NFSIOS_SHORTREAD], 2u);
	}
	{
		mounted t(32768, 32768, 4096);
		KT_ASSERT_TRUE(t.ok());
		m->read_cap = 0;
		m->read_no_eof = true;
		m->size = 0; /* the server now has nothing, says so with a count of 0 but no end of file */
		KT_EXPECT_EQ(t.read(0, buf, 4096), -EIO);
		page *pg = find_get_page(t.fi->i_mapping, 0);
		if (pg) {
			KT_EXPECT_FALSE(PageUptodate(pg));
			KT_EXPECT_FALSE(PageLocked(pg));
			put_page(pg);
		}
	}
}

/* End of file 1,000 bytes into the second of three pages: that page is zero from there, the third zero whole. */
KTEST(nfs_read, end_of_file_inside_the_batch_zero_fills)
{
	mounted t(32768, 32768, 12288);
	KT_ASSERT_TRUE(t.ok());
	m->size = 5096; /* shrunk on the server since the size was cached */
	memset(buf, 0xee, 12288);
	KT_EXPECT_EQ(t.read(0, buf, 12288), 12288);
	KT_EXPECT_TRUE(matches_pattern(buf, 0, 5096));
	bool zero = true;
	for (int k = 5096; k < 12288; k++)
		zero &= buf[k] == 0;
	KT_EXPECT_TRUE(zero);
	KT_EXPECT_EQ(count_of(P_READ), 1u);
}

/*
 * The server's count is outside input: a reply claiming more bytes than
 * were asked neither moves the data nor the end-of-file bound past the
 * request.
 */
KTEST(nfs_read, reply_counting_more_than_asked_is_cut_to_the_request)
{
	mounted t(4096, 32768, 8192);
	KT_ASSERT_TRUE(t.ok());
	m->read_extra = 3000;
	memset(buf, 0xee, 8192);
	KT_EXPECT_EQ(t.read(0, buf, 8192), 8192);
	KT_EXPECT_TRUE(matches_pattern(buf, 0, 8192));
	KT_EXPECT_EQ(count_of(P_READ), 2u);
}

/* A READ failing on the wire leaves its pages not up to date and unlocked; the read reports it. */
KTEST(nfs_read, wire_error_reaches_the_reader)
{
	mounted t(32768, 32768, 4096);
	KT_ASSERT_TRUE(t.ok());
	m->read_error = -EIO;
	KT_EXPECT_EQ(t.read(0, buf, 4096), -EIO);
	m->read_error = 0;
	KT_EXPECT_EQ(t.read(0, buf, 4096), 4096);
	KT_EXPECT_TRUE(matches_pattern(buf, 0, 4096));
}

/*
 * Read-ahead of pages 0-3 of a 10,000-byte file: one READ for the three
 * pages holding data, page 2 zero past 1,808 bytes, page 3 zeroed and up
 * to date without a call; the pages counter counts what was issued.
 */
KTEST(nfs_read, readahead_past_the_end_gives_an_empty_page_without_a_call)
{
	mounted t(32768, 32768, 10000);
	KT_ASSERT_TRUE(t.ok());
	LIST_HEAD(pages);
	for (pgoff_t k = 0; k < 4; k++) {
		page *pg = page_cache_alloc_cold(t.fi->i_mapping);
		KT_ASSERT_NOT_NULL(pg);
		memset(page_address(pg), 0xee, 4096);
		pg->index = k;
		list_add(&pg->lru, &pages);
	}
	KT_EXPECT_EQ(nfs_readpages(t.f, t.fi->i_mapping, &pages, 4), 0);
	mounted::settle();
	call c[4];
	KT_ASSERT_EQ(calls_of(P_READ, c, 4), 1u);
	KT_EXPECT_EQ(c[0].offset, 0ull);
	KT_EXPECT_EQ(c[0].count, 10000u);
	for (pgoff_t k = 0; k < 4; k++) {
		page *pg = find_get_page(t.fi->i_mapping, k);
		KT_ASSERT_NOT_NULL(pg);
		KT_EXPECT_TRUE(PageUptodate(pg));
		KT_EXPECT_FALSE(PageLocked(pg));
		const u8 *p = static_cast<const u8 *>(page_address(pg));
		unsigned data = k < 2 ? 4096 : k == 2 ? 1808 : 0;
		KT_EXPECT_TRUE(matches_pattern(p, k * 4096, data));
		bool zero = true;
		for (unsigned b = data; b < 4096; b++)
			zero &= p[b] == 0;
		KT_EXPECT_TRUE(zero);
		put_page(pg);
	}
	KT_EXPECT_EQ(stats.events[NFSIOS_VFSREADPAGES], 1u);
	KT_EXPECT_EQ(stats.bytes[NFSIOS_READPAGES], 3ull);
	KT_EXPECT_EQ(stats.bytes[NFSIOS_SERVERREADBYTES], 10000ull);
}

/*
 * One page read: a stale inode, or no file and no context open for
 * reading, fail before any call with the page unlocked; without a file a
 * context open for reading serves. Every call counts one readpage and
 * one page.
 */
KTEST(nfs_read, readpage_refusals_unlock_the_page)
{
	const struct {
		unsigned open;
		bool stale, with_file, closed;
		int want;
		unsigned reads;
	} cases[] = {
		{ O_RDWR, true, true, false, -ESTALE, 0 },
		{ O_RDONLY, false, false, true, -EBADF, 0 },
		{ O_RDONLY, false, false, false, 0, 1 },
		{ O_RDWR, false, true, false, 0, 1 },
	};
	for (auto &cs : cases) {
		mounted t(32768, 32768, 8192, cs.open);
		KT_ASSERT_TRUE(t.ok());
		if (cs.closed) {
			filp_close(t.f, nullptr);
			t.f = nullptr;
			flush_delayed_fput();
			mounted::settle();
		}
		if (cs.stale)
			set_bit(NFS_INO_STALE, &NFS_I(t.fi)->flags);
		page *pg = grab_cache_page_write_begin(t.fi->i_mapping, 1, 0);
		KT_ASSERT_NOT_NULL(pg);
		KT_EXPECT_EQ(nfs_readpage(cs.with_file ? t.f : nullptr, pg), cs.want);
		mounted::settle();
		KT_EXPECT_FALSE(PageLocked(pg));
		KT_EXPECT_EQ(PageUptodate(pg), cs.want == 0);
		KT_EXPECT_EQ(count_of(P_READ), cs.reads);
		KT_EXPECT_EQ(stats.events[NFSIOS_VFSREADPAGE], 1u);
		KT_EXPECT_EQ(stats.bytes[NFSIOS_READPAGES], 1ull);
		page_cache_release(pg);
		clear_bit(NFS_INO_STALE, &NFS_I(t.fi)->flags);
	}
}

/* A page with bytes written but not sent: they go to the server before the READ, which then brings them back. */
KTEST(nfs_read, readpage_writes_a_pending_request_back_first)
{
	mounted t(32768, 32768, 8192);
	KT_ASSERT_TRUE(t.ok());
	page *pg = grab_cache_page_write_begin(t.fi->i_mapping, 0, 0);
	KT_ASSERT_NOT_NULL(pg);
	memset(static_cast<u8 *>(page_address(pg)) + 100, 0xab, 100);
	KT_EXPECT_EQ(nfs_updatepage(t.f, pg, 100, 100), 0);
	KT_EXPECT_FALSE(PageUptodate(pg));
	KT_EXPECT_EQ(nfs_readpage(t.f, pg), 0);
	mounted::settle();
	KT_ASSERT_EQ(m->ncalls, 2u);
	KT_EXPECT_EQ(m->calls[0].proc, (int)P_WRITE);
	KT_EXPECT_EQ(m->calls[1].proc, (int)P_READ);
	KT_EXPECT_TRUE(PageUptodate(pg));
	const u8 *p = static_cast<const u8 *>(page_address(pg));
	KT_EXPECT_EQ(p[100], 0xab);
	KT_EXPECT_EQ(p[199], 0xab);
	KT_EXPECT_TRUE(matches_pattern(p + 200, 200, 3896));
	page_cache_release(pg);
}

/* A READ answered stale marks the inode stale and its attributes and access for revalidation; later reads send nothing. */
KTEST(nfs_read, stale_reply_marks_the_inode_and_later_reads_send_nothing)
{
	mounted t(32768, 32768, 8192);
	KT_ASSERT_TRUE(t.ok());
	m->read_error = -ESTALE;
	KT_EXPECT_EQ(t.read(0, buf, 4096), -ESTALE);
	mounted::settle();
	KT_EXPECT_TRUE(NFS_STALE(t.fi));
	unsigned long want = NFS_INO_INVALID_ATTR | NFS_INO_INVALID_ACCESS;
	KT_EXPECT_EQ(NFS_I(t.fi)->cache_validity & want, want);
	m->read_error = 0;
	unsigned reads = count_of(P_READ);
	KT_EXPECT_EQ(t.read(4096, buf, 4096), -ESTALE);
	KT_EXPECT_EQ(count_of(P_READ), reads);
}

/* The version-4 client and its layout drivers batch their I/O with these. */
KTEST(nfs_read, the_page_request_and_descriptor_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(nfs_create_request), OFFERED(nfs_release_request), OFFERED(nfs_lock_request),
		OFFERED(nfs_unlock_request), OFFERED(nfs_unlock_and_release_request), OFFERED(nfs_wait_on_request),
		OFFERED(nfs_pageio_init), OFFERED(nfs_pageio_add_request), OFFERED(nfs_pageio_complete),
		OFFERED(nfs_pageio_cond_complete), OFFERED(nfs_generic_pg_test), OFFERED(nfs_pgheader_init),
		OFFERED(nfs_set_pgio_error), OFFERED(nfs_pgarray_set), OFFERED(nfs_pgio_header_put),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
