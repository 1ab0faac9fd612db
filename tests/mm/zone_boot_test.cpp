/*
 * The node and zone that start-up made of the board's RAM, for each board
 * size the suite runs on (scripts/test runs mm_boot again on 48 MB): the
 * page records' cost, the first managed estimate, the wait table, the
 * batch sizes and the zone-list and zone lines of the boot log. The
 * LIFO batch comes from the estimate, the page set's from the pages
 * handed over (on 256 MB the built-in bmem=144M withholds most).
 */
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/printk.h>
#include <asm/brcmstb.h>
#include "mm/internal.h"
#include "tests/ktest/boot_text.h"
#include "tests/ktest/log_text.h"

KTEST(mm_boot, the_zone_numbers_follow_the_board_size)
{
	static const struct {
		unsigned long mb, pages, memmap, estimate, wait_entries, wait_bits;
		int max_batch; /* the page set's batch with no image at all */
		const char *ranges, *lifo;
	} boards[] = {
		{ 256, 65536, 512, 65024, 256, 8, 7, "  Normal   [mem 0x00000000-0x0fffffff]\n",
		  "  Normal zone: 65536 pages, LIFO batch:15\n" },
		{ 48, 12288, 96, 12192, 64, 6, 1, "  Normal   [mem 0x00000000-0x02ffffff]\n",
		  "  Normal zone: 12288 pages, LIFO batch:1\n" },
	};
	const auto *b = boards;
	while (b < boards + ARRAY_SIZE(boards) && b->mb != brcm_dram0_size_mb)
		b++;
	KT_ASSERT_TRUE(b < boards + ARRAY_SIZE(boards));

	pglist_data *pgdat = NODE_DATA(0);
	zone *normal = &pgdat->node_zones[ZONE_NORMAL];
	KT_EXPECT_EQ(pgdat->node_spanned_pages, b->pages);
	KT_EXPECT_EQ(pgdat->node_present_pages, b->pages);
	KT_EXPECT_EQ(normal->spanned_pages, b->pages);
	KT_EXPECT_EQ(nr_kernel_pages, b->estimate);
	KT_EXPECT_EQ(nr_all_pages, b->estimate);
	KT_EXPECT_EQ(highest_memmap_pfn, b->pages - 1);
	KT_EXPECT_EQ(normal->wait_table_hash_nr_entries, b->wait_entries);
	KT_EXPECT_EQ(normal->wait_table_bits, b->wait_bits);
	/*
	 * The page set follows the pages handed over, which the image's own
	 * size moves (the checking build's is larger): the formula has its
	 * table in zone_init_test, here it must have used the final count.
	 */
	int batch = zone_batchsize(normal);
	KT_EXPECT_EQ(normal->pageset->batch, max(1, batch));
	KT_EXPECT_EQ(normal->pageset->high, 6 * batch);
	KT_EXPECT_LE(normal->pageset->batch, b->max_batch);
	KT_EXPECT_EQ(normal->inactive_ratio, 1u);
	KT_EXPECT_EQ(pgdat->node_zones[ZONE_MOVABLE].spanned_pages, 0ul);

	char line[80];
	KT_EXPECT_TRUE(boot_logged(b->ranges));
	snprintf(line, sizeof(line), "Built 1 zonelists in Zone order, mobility grouping on.  Total pages: %lu\n",
		 b->estimate);
	KT_EXPECT_TRUE(boot_logged(line));
	snprintf(line, sizeof(line), "On node 0 totalpages: %lu\n", b->pages);
	KT_EXPECT_TRUE(ring_logged_since(0, line));
	snprintf(line, sizeof(line), "  Normal zone: %lu pages used for memmap\n", b->memmap);
	KT_EXPECT_TRUE(ring_logged_since(0, line));
	KT_EXPECT_TRUE(ring_logged_since(0, b->lifo));
}
