/*
 * Pages found in a bad state: the report, the page kept out of every list,
 * the taint, the block skipped by allocation, and the rate limit of 60
 * reports a minute (which is why this suite is its own).
 */
#include <qarno/bitops.h>
#include <qarno/gfp.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <asm/bitops.h>
#include "tests/ktest/console_text.h"
#include "tests/mm/zone_fixture.h"

namespace {

/* Frees a page of the block with PG_locked set: always refused. */
void free_locked(page *pg)
{
	pg->_count = 1;
	set_bit(PG_locked, &pg->flags);
	__free_pages(pg, 0);
}

} // namespace

KTEST(mm_bad_page, a_locked_page_is_reported_and_kept_out)
{
	kt_expect_taint(TAINT_BAD_PAGE);
	isolated_zone iz;
	unsigned long free0 = iz.free_pages();
	page *pg = iz.block + 5;
	char line[96];
	snprintf(line, sizeof(line), "BUG: Bad page state in process %s  pfn:%05lx\n", get_current()->comm,
		 page_to_pfn(pg));
	size_t mark = log_mark();
	free_locked(pg);
	KT_EXPECT_TRUE(logged_since(mark, line));
	KT_EXPECT_TRUE(logged_since(mark, "page flags: 0x1(locked)\n"));
	KT_EXPECT_EQ(iz.free_pages(), free0);
	KT_EXPECT_EQ(pg->_mapcount, -1);
	KT_EXPECT_TRUE(test_taint(TAINT_BAD_PAGE));

	/* A compound block freed with another order than its own is refused whole. */
	page *head = iz.block + 8;
	for (int i = 1; i < 4; i++)
		head[i]._count = 0;
	prep_compound_page(head, 2);
	mark = log_mark();
	__free_pages(head, 1);
	snprintf(line, sizeof(line), "pfn:%05lx\n", page_to_pfn(head));
	KT_EXPECT_TRUE(logged_since(mark, line));
	KT_EXPECT_EQ(iz.free_pages(), free0);
	KT_EXPECT_EQ(iz.nr(1), 0ul);
}

KTEST(mm_bad_page, allocation_passes_a_bad_free_page_over)
{
	kt_expect_taint(TAINT_BAD_PAGE);
	isolated_zone iz;
	set_pageblock_migratetype(iz.block, MIGRATE_UNMOVABLE);
	iz.free(2, 0);
	iz.free(0, 0);
	/* Something wrote the lock bit into a free page's record. */
	set_bit(PG_locked, &iz.block[0].flags);
	size_t mark = log_mark();
	page *p = alloc_pages(GFP_KERNEL, 0);
	KT_EXPECT_EQ(iz.offset(p), 2l);
	char line[32];
	snprintf(line, sizeof(line), "pfn:%05lx\n", page_to_pfn(iz.block));
	KT_EXPECT_TRUE(logged_since(mark, line));
	KT_EXPECT_NULL(alloc_pages(GFP_KERNEL | __GFP_NOWARN, 0));

	/* Every bad page of a block is reported, not only the first. */
	iz.free(4, 1);
	set_bit(PG_dirty, &iz.block[4].flags);
	set_bit(PG_error, &iz.block[5].flags);
	mark = log_mark();
	KT_EXPECT_NULL(alloc_pages(GFP_ATOMIC | __GFP_NOWARN, 1));
	for (int i = 4; i < 6; i++) {
		snprintf(line, sizeof(line), "pfn:%05lx\n", page_to_pfn(iz.block + i));
		KT_EXPECT_TRUE(logged_since(mark, line));
	}
	KT_EXPECT_EQ(iz.nr(1), 0ul);
}

KTEST(mm_bad_page, sixty_reports_a_minute)
{
	kt_expect_taint(TAINT_BAD_PAGE);
	isolated_zone iz;
	page *pg = iz.block + 7;
	/* The suite's earlier tests printed some; fill the window up to 60. */
	size_t mark = log_mark();
	for (int i = 0; i < 60; i++)
		free_locked(pg);
	const char *log = console_since(mark);
	int printed = 0;
	for (const char *w = log; (w = strstr(w, "BUG: Bad page state in process")); w++)
		printed++;
	KT_EXPECT_LT(printed, 60);
	KT_EXPECT_GT(printed, 50);
	/* The rest of the window only counts. */
	mark = log_mark();
	free_locked(pg);
	free_locked(pg);
	KT_EXPECT_STREQ(console_since(mark), "");
	/* A minute on, the count of the suppressed comes first. */
	jiffies_64 = jiffies_64 + 60 * HZ;
	mark = log_mark();
	free_locked(pg);
	char suppressed[64];
	snprintf(suppressed, sizeof(suppressed), "BUG: Bad page state: %d messages suppressed\n", 60 - printed + 2);
	KT_EXPECT_TRUE(logged_since(mark, suppressed));
	KT_EXPECT_TRUE(logged_since(mark, "BUG: Bad page state in process"));

	/* That window passes with one shown: the next report opens a new one, which again shows 60. */
	jiffies_64 = jiffies_64 + 60 * HZ;
	mark = log_mark();
	for (int i = 0; i < 61; i++)
		free_locked(pg);
	log = console_since(mark);
	printed = 0;
	for (const char *w = log; (w = strstr(w, "BUG: Bad page state in process")); w++)
		printed++;
	KT_EXPECT_EQ(printed, 60);
	KT_EXPECT_NULL(strstr(log, "messages suppressed"));
	jiffies_64 = jiffies_64 - 120 * HZ;
}
