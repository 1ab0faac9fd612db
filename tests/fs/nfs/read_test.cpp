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
