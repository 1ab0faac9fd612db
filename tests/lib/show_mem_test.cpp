/* The page-use lines of the memory report, over a fixture of page records. */
#include <qarno/ktest.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/page-flags.h>
#include <qarno/string.h>
#include "tests/ktest/log_text.h"

namespace {

page frames[4096];

} // namespace

KTEST(lib_show_mem, counts_ram_reserved_shared_and_non_shared_pages)
{
	memset(frames, 0, sizeof(frames));
	for (int i = 0; i < 100; i++)
		frames[i].flags = 1ul << PG_reserved;
	frames[0]._count = 5; /* reserved pages are not counted by use */
	for (int i = 100; i < 110; i++)
		frames[i]._count = 2;
	for (int i = 110; i < 3110; i++)
		frames[i]._count = 1;
	/* A compound block of 4 whose head has a use count of 1: every page counts it. */
	frames[4000]._count = 1;
	frames[4000].flags = 1ul << PG_head;
	for (int i = 4001; i < 4004; i++) {
		frames[i].flags = 1ul << PG_tail;
		frames[i].first_page = &frames[4000];
	}

	u64 mark = ring_mark();
	show_mem_pages(frames, 4096);
	size_t n;
	const char *text = ring_text_since(mark, &n);
	KT_EXPECT_STREQ(text, "4096 pages RAM\n100 pages reserved\n10 pages shared\n"
			      "3004 pages non-shared\n");
}

KTEST(lib_show_mem, the_report_heads_the_zones_state)
{
	u64 mark = ring_mark();
	show_mem(0);
	size_t n;
	const char *text = ring_text_since(mark, &n);
	KT_EXPECT_EQ(strncmp(text, "Mem-Info:\n", 10), 0);
	/* Every frame of the node that has a page record is RAM. */
	pglist_data *pgdat = NODE_DATA(0);
	unsigned long end = min(pgdat->node_start_pfn + pgdat->node_spanned_pages, max_mapnr);
	char want[32];
	snprintf(want, sizeof(want), "\n%lu pages RAM\n", end - pgdat->node_start_pfn);
	KT_EXPECT_TRUE(strnstr(text, want, n) != nullptr);
	KT_EXPECT_TRUE(strnstr(text, " pages non-shared\n", n) != nullptr);
}
