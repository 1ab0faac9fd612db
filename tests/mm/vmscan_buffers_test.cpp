/*
 * Reclaim and buffer heads: while there are too many, pages leaving the
 * active list give their buffers up, and direct reclaim scans the zone
 * above the request's too.
 */
#include <qarno/buffer_head.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mmzone.h>
#include <qarno/pagemap.h>
#include <qarno/sched.h>
#include <qarno/shrinker.h>
#include <qarno/swap.h>
#include <qarno/vmscan.h>
#include <qarno/vmstat.h>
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

namespace {

/* A cache of 6400 objects that refuses its first scan and holds nothing afterwards: what it was owed stays deferred. */
struct refusing_cache {
	shrinker s;
	bool refused = false;
	static int shrink(shrinker *sh, shrink_control *sc)
	{
		refusing_cache *c = container_of(sh, refusing_cache, s);
		if (sc->nr_to_scan) {
			c->refused = true;
			return -1;
		}
		return c->refused ? 0 : 6400;
	}
	refusing_cache() : s{ shrink, DEFAULT_SEEKS, 0, {}, 0 } { register_shrinker(&s); }
	~refusing_cache() { unregister_shrinker(&s); }
};

} // namespace

/*
 * Over the buffer-head limit, direct reclaim for a Normal-zone request
 * also scans the zone above (its pages may hold buffer heads), so the
 * caches are asked in proportion to both zones' pages. A zonelist of
 * Movable and Normal, with 1023 file pages counted in Movable: the first
 * pass scans nothing (32 counts), so a cache of 6400 is owed
 * (4 * 32 / 2) * 6400 / (l + 1), at most twice 6400.
 */
KTEST(vmscan_buffers, direct_reclaim_over_the_limit_scans_the_zone_above_too)
{
	lru_add_drain();
	zone *normal = &NODE_DATA(0)->node_zones[ZONE_NORMAL];
	zone *movable = &NODE_DATA(0)->node_zones[ZONE_MOVABLE];
	KT_ASSERT_EQ(zone_page_state(normal, NR_INACTIVE_FILE) + zone_page_state(normal, NR_ACTIVE_FILE), 0ul);
	KT_ASSERT_FALSE(populated_zone(movable));
	for (int l = 0; l < LRU_UNEVICTABLE; l++)
		KT_ASSERT_LT(zone_page_state(normal, zone_stat_item(int(NR_LRU_BASE) + l)), 4096ul);
	zonelist zl = {};
	zl._zonerefs[0] = { movable, ZONE_MOVABLE };
	zl._zonerefs[1] = { normal, ZONE_NORMAL };
	movable->present_pages = 1;
	mod_zone_page_state(movable, NR_INACTIVE_FILE, 1023);
	reclaim_state *rs = get_current()->reclaim_state;
	get_current()->reclaim_state = nullptr;
	int saved = buffer_heads_over_limit;
	static const struct {
		int over_limit;
		bool with_movable;
	} cases[] = { { 0, false }, { 1, true } };
	for (const auto &c : cases) {
		unsigned long lru = zone_reclaimable_pages(normal) + (c.with_movable ? zone_reclaimable_pages(movable) : 0);
		long owed = (long)(64ull * 6400 / (lru + 1));
		if (owed > 2 * 6400)
			owed = 2 * 6400;
		refusing_cache cache;
		buffer_heads_over_limit = c.over_limit;
		try_to_free_pages(&zl, 0, GFP_KERNEL | __GFP_MOVABLE, nullptr);
		buffer_heads_over_limit = saved;
		KT_EXPECT_TRUE(cache.refused);
		KT_EXPECT_EQ(cache.s.nr_in_batch, owed);
	}
	get_current()->reclaim_state = rs;
	mod_zone_page_state(movable, NR_INACTIVE_FILE, -1023);
	movable->present_pages = 0;
}
