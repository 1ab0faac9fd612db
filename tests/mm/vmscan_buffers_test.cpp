/* Reclaim and buffer heads: while there are too many, pages leaving the active list give their buffers up. */
#include <qarno/buffer_head.h>
#include <qarno/ktest.h>
#include <qarno/mmzone.h>
#include <qarno/pagemap.h>
#include <qarno/swap.h>
#include <qarno/vmscan.h>
#include "tests/mm/page_cache_fixture.h"

KTEST(vmscan_buffers, active_pages_drop_their_buffers_only_over_the_limit)
{
	lru_add_drain();
	pct::test_file f;
	page *pg[2];
	for (int k = 0; k < 2; k++) {
		pg[k] = f.add(pgoff_t(k));
		KT_ASSERT_NOT_NULL(pg[k]);
		lock_page(pg[k]);
		create_empty_buffers(pg[k], 1024, 1ul << BH_Uptodate);
		unlock_page(pg[k]);
		lru_add_drain();
		activate_page(pg[k]);
	}
	lruvec *lv = &NODE_DATA(0)->node_zones[ZONE_NORMAL].lruvec;
	scan_control sc = {};
	sc.gfp_mask = GFP_KERNEL;
	sc.nr_to_reclaim = SWAP_CLUSTER_MAX;
	sc.priority = 12;
	int saved = buffer_heads_over_limit;
	/* The oldest active page first: within the limit it keeps its buffers, over it the next one loses them. */
	buffer_heads_over_limit = 0;
	shrink_active_list(1, lv, &sc, LRU_ACTIVE_FILE);
	buffer_heads_over_limit = 1;
	shrink_active_list(1, lv, &sc, LRU_ACTIVE_FILE);
	buffer_heads_over_limit = saved;
	KT_EXPECT_TRUE(page_has_buffers(pg[0]));
	KT_EXPECT_FALSE(page_has_buffers(pg[1]));
	KT_EXPECT_EQ(pg[1]->private_, 0ul);
	lock_page(pg[0]);
	KT_EXPECT_EQ(try_to_free_buffers(pg[0]), 1);
	unlock_page(pg[0]);
}
