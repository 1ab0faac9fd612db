/*
 * Readahead: the window sequence of a sequential reader, the stream found
 * from cached pages or from a marker, random reads, requests too large to
 * round, and readahead(2). The reader here looks pages up as the read
 * path does: a miss starts synchronous readahead, a marked page
 * asynchronous readahead.
 */
#include <qarno/ktest.h>
#include <qarno/pagemap.h>
#include <qarno/syscalls.h>
#include "tests/mm/page_cache_fixture.h"
#include "tests/fs/fd_fixture.h"

using namespace pct;

namespace {

/* A file of pages pages. */
struct ra_file : open_test_file {
	explicit ra_file(unsigned long pages) : open_test_file(loff_t(pages) * PAGE_SIZE) {}

	/* One submission: the pages read and the marked one (-1 none). */
	struct batch {
		pgoff_t first, last;
		long marker;
	};

	/* Reads page index as the read path would; the batch submitted, if any. */
	bool read(pgoff_t index, batch *b)
	{
		int before = nr_reads;
		page *pg = find_get_page(mapping(), index);
		if (!pg) {
			page_cache_sync_readahead(mapping(), &filp.f_ra, &filp, index, 1);
			pg = find_get_page(mapping(), index);
		} else if (PageReadahead(pg)) {
			page_cache_async_readahead(mapping(), &filp.f_ra, &filp, pg, index, 1);
		}
		if (nr_reads > before) {
			b->first = reads[before];
			b->last = reads[nr_reads - 1];
			b->marker = -1;
			for (pgoff_t i = b->first; i <= b->last; i++) {
				page *p = find_get_page(mapping(), i);
				if (p && PageReadahead(p))
					b->marker = long(i);
				if (p)
					page_cache_release(p);
			}
		}
		if (pg)
			page_cache_release(pg);
		return nr_reads > before;
	}
};

} // namespace

KTEST(mm_readahead, a_sequential_reader_grows_the_window_fourfold_then_twofold_to_the_maximum)
{
	struct {
		unsigned long max_window;
		ra_file::batch want[7];
	} cases[] = {
		{ 32, { { 0, 3, 1 }, { 4, 11, 4 }, { 12, 27, 12 }, { 28, 59, 28 }, { 60, 91, 60 }, { 92, 123, 92 },
			{ 124, 155, 124 } } },
		/* An odd maximum: twice 16 is 32, still below it; only the window after that is cut to 33. */
		{ 33, { { 0, 3, 1 }, { 4, 11, 4 }, { 12, 27, 12 }, { 28, 59, 28 }, { 60, 92, 60 }, { 93, 125, 93 },
			{ 126, 158, 126 } } },
	};
	for (const auto &c : cases) {
		ra_file f(200);
		f.filp.f_ra.max_window = c.max_window;
		ra_file::batch got[8];
		int n = 0;
		for (pgoff_t i = 0; i < 100 && n < 8; i++)
			if (f.read(i, &got[n]))
				n++;
		KT_ASSERT_EQ(n, int(ARRAY_SIZE(c.want)));
		for (int i = 0; i < n; i++) {
			KT_EXPECT_EQ(got[i].first, c.want[i].first);
			KT_EXPECT_EQ(got[i].last, c.want[i].last);
			KT_EXPECT_EQ(got[i].marker, c.want[i].marker);
		}
		/* Each page was read once, in order. */
		bool in_order = true;
		for (int i = 0; i < f.nr_reads; i++)
			in_order &= f.reads[i] == pgoff_t(i);
		KT_EXPECT_TRUE(in_order);
	}
}

KTEST(mm_readahead, nothing_is_read_past_the_last_page)
{
	ra_file f(10);
	ra_file::batch b;
	KT_EXPECT_TRUE(f.read(0, &b));
	KT_EXPECT_TRUE(f.read(1, &b));
	KT_EXPECT_EQ(b.first, 4ul);
	KT_EXPECT_EQ(b.last, 9ul); /* the window would reach page 11 */
	f.nr_reads = 0;
	page_cache_sync_readahead(f.mapping(), &f.filp.f_ra, &f.filp, 10, 4);
	KT_EXPECT_EQ(f.nr_reads, 0);
	f.ino.i_size = 0;
	KT_EXPECT_EQ(force_page_cache_readahead(f.mapping(), &f.filp, 0, 8), 0l);
	KT_EXPECT_EQ(f.nr_reads, 0);
}

KTEST(mm_readahead, a_marker_met_with_a_fresh_state_continues_after_the_cached_pages)
{
	ra_file f(100);
	for (pgoff_t i = 0; i < 16; i++)
		KT_ASSERT_TRUE(f.add(i) != nullptr);
	page *marked = find_get_page(f.mapping(), 8);
	set_page_bit(marked, PG_readahead);
	page_cache_release(marked);
	ra_file::batch b;
	KT_ASSERT_TRUE(f.read(8, &b));
	/* (16 - 8) + 1 pages grown once: 18, from the first missing page. */
	KT_EXPECT_EQ(b.first, 16ul);
	KT_EXPECT_EQ(b.last, 33ul);
	KT_EXPECT_EQ(b.marker, 16l);
	KT_EXPECT_EQ(f.filp.f_ra.start, 16ul);
}

KTEST(mm_readahead, a_miss_after_cached_pages_is_a_stream_and_a_lone_miss_reads_only_itself)
{
	ra_file f(200);
	for (pgoff_t i = 0; i < 10; i++)
		KT_ASSERT_TRUE(f.add(i) != nullptr);
	ra_file::batch b;
	/* Ten pages cached from the start count twice: a full window, and the next one at once. */
	KT_ASSERT_TRUE(f.read(10, &b));
	KT_EXPECT_EQ(b.first, 10ul);
	KT_EXPECT_EQ(b.last, 73ul);
	KT_EXPECT_EQ(b.marker, 42l);

	file_ra_state before = f.filp.f_ra;
	KT_ASSERT_TRUE(f.read(150, &b));
	KT_EXPECT_EQ(b.first, 150ul);
	KT_EXPECT_EQ(b.last, 150ul);
	KT_EXPECT_EQ(f.filp.f_ra.start, before.start);
	KT_EXPECT_EQ(f.filp.f_ra.size, before.size);
}

KTEST(mm_readahead, random_advice_reads_exactly_the_missing_pages)
{
	ra_file f(100);
	f.filp.f_mode |= FMODE_RANDOM;
	page_cache_sync_readahead(f.mapping(), &f.filp.f_ra, &f.filp, 0, 3);
	KT_EXPECT_EQ(f.nr_reads, 3);
	KT_EXPECT_EQ(f.reads[2], 2ul);
	/* No readahead at all on a device without it. */
	f.filp.f_mode &= ~FMODE_RANDOM;
	f.filp.f_ra.max_window = 0;
	page_cache_sync_readahead(f.mapping(), &f.filp.f_ra, &f.filp, 10, 3);
	KT_EXPECT_EQ(f.nr_reads, 3);
}

KTEST(mm_readahead, a_request_too_large_to_round_gets_the_largest_windows)
{
	/* The largest window, all of it the asynchronous tail, so the next one is taken along. */
	static const unsigned long requests[] = { 100, 0x80000001ul, ~0ul };
	for (unsigned long req : requests) {
		ra_file f(200);
		page_cache_sync_readahead(f.mapping(), &f.filp.f_ra, &f.filp, 0, req);
		KT_EXPECT_EQ(f.nr_reads, 64);
		KT_EXPECT_EQ(f.filp.f_ra.size, 64u);
		KT_EXPECT_EQ(f.filp.f_ra.async_tail, 32u);
	}
	/* Forced readahead is cut to half of free and inactive memory, whatever was asked. */
	ra_file f(200);
	mod_zone_page_state(&contig_page_data.node_zones[0], NR_FREE_PAGES, -10000);
	unsigned long cap = max_sane_readahead(~0ul);
	KT_EXPECT_EQ(cap, (global_page_state(NR_FREE_PAGES) + global_page_state(NR_INACTIVE_FILE)) / 2);
	mod_zone_page_state(&contig_page_data.node_zones[0], NR_FREE_PAGES, 10000);
	KT_EXPECT_EQ(force_page_cache_readahead(f.mapping(), &f.filp, 0, ~0ul), 200l);
}

KTEST(mm_readahead, readahead_call_checks_its_descriptor_and_reads_the_range)
{
	ra_file f(20);
	file pipe = {};
	static const address_space_operations no_read = {};
	test_file pipe_inode;
	pipe_inode.mapping()->a_ops = &no_read;
	pipe.f_mode = FMODE_READ;
	pipe.f_mapping = pipe_inode.mapping();
	file wronly = f.filp;
	wronly.f_mode = FMODE_WRITE;
	fdt::install(3, &f.filp);
	fdt::install(4, &pipe);
	fdt::install(5, &wronly);

	KT_EXPECT_EQ(sys_readahead(2, 0, 4096), -EBADF);
	KT_EXPECT_EQ(sys_readahead(5, 0, 4096), -EBADF);
	KT_EXPECT_EQ(sys_readahead(4, 0, 4096), -EINVAL);
	/* Bytes 5000 to 13191: pages 1 to 3. */
	KT_EXPECT_EQ(sys_readahead(3, 5000, 8192), 0l);
	KT_ASSERT_EQ(f.nr_reads, 3);
	KT_EXPECT_EQ(f.reads[0], 1ul);
	KT_EXPECT_EQ(f.reads[2], 3ul);
	/* Ranges whose end wraps, or that lie beyond any page index, read nothing and succeed. */
	KT_EXPECT_EQ(sys_readahead(3, 0x7ffffffffffff000ll, ~0u), 0l);
	KT_EXPECT_EQ(sys_readahead(3, -4096, 8192), 0l);
	KT_EXPECT_EQ(sys_readahead(3, 0, 0), 0l);
	KT_EXPECT_EQ(sys_readahead(3, 5 * 4096, 0), 0l);
	KT_EXPECT_EQ(f.nr_reads, 3);
	/* A count of 0 in mid-page: the page of the offset. */
	KT_EXPECT_EQ(sys_readahead(3, 4 * 4096 + 100, 0), 0l);
	KT_ASSERT_EQ(f.nr_reads, 4);
	KT_EXPECT_EQ(f.reads[3], 4ul);
	for (unsigned fd = 3; fd <= 5; fd++)
		fdt::uninstall(fd);
}
