/*
 * The buddy allocator on free lists of the test's own making: splitting
 * and merging, where a freed block is linked, the migrate-type fallbacks,
 * the per-CPU page set's refill and drain, exact-size and compound
 * allocations, and the watermark test.
 */
#include <qarno/bitops.h>
#include <qarno/gfp.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/page.h>
#include "mm/internal.h"
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"
#include "tests/mm/zone_fixture.h"

namespace {

constexpr gfp_t MOVABLE = GFP_KERNEL | __GFP_MOVABLE;

page *first_of(list_head *l) { return list_empty(l) ? nullptr : list_first_entry(l, page, lru); }
page *last_of(list_head *l) { return list_empty(l) ? nullptr : list_last_entry(l, page, lru); }

} // namespace

KTEST(mm_page_alloc, blocks_split_to_the_smallest_fit_and_merge_back)
{
	isolated_zone iz;
	set_pageblock_migratetype(iz.block, MIGRATE_MOVABLE);
	unsigned long free0 = iz.free_pages();

	iz.free(0, 9);
	KT_EXPECT_EQ(iz.nr(9), 1ul);
	iz.free(512, 9);
	/* The buddies merge into one block of order 10, at the head of its list, marked with its order. */
	KT_EXPECT_EQ(iz.nr(9), 0ul);
	KT_ASSERT_EQ(iz.nr(10), 1ul);
	KT_EXPECT_EQ(first_of(iz.list(10, MIGRATE_MOVABLE)), iz.block);
	KT_EXPECT_EQ(iz.block->_mapcount, -128);
	KT_EXPECT_EQ(iz.block->private_, 10ul);
	KT_EXPECT_EQ(iz.free_pages(), free0 + 1024);

	/* One page splits it: the upper half of each split stays free, one block per lower order. */
	page *p = alloc_pages(MOVABLE, 0);
	KT_EXPECT_EQ(p, iz.block);
	KT_EXPECT_EQ(p->_count, 1);
	KT_EXPECT_EQ(p->_mapcount, -1);
	for (unsigned o = 0; o < 10; o++) {
		KT_EXPECT_EQ(iz.nr(o), 1ul);
		KT_EXPECT_EQ(first_of(iz.list(o, MIGRATE_MOVABLE)), iz.block + (1ul << o));
	}
	KT_EXPECT_EQ(iz.nr(10), 0ul);
	KT_EXPECT_EQ(iz.free_pages(), free0 + 1023);

	/* Freed, it merges all the way up again. */
	__free_pages(p, 0);
	for (unsigned o = 0; o < 10; o++)
		KT_EXPECT_EQ(iz.nr(o), 0ul);
	KT_EXPECT_EQ(iz.nr(10), 1ul);
	KT_EXPECT_EQ(iz.free_pages(), free0 + 1024);
}

KTEST(mm_page_alloc, a_block_likely_to_merge_waits_at_the_tail)
{
	isolated_zone iz;
	set_pageblock_migratetype(iz.block, MIGRATE_MOVABLE);
	iz.free(4, 2);  /* [4, 8): the buddy of [0, 4) */
	iz.free(16, 1); /* a block with nothing free around it */
	iz.free(2, 1);  /* [2, 4): its buddy is taken, but [0, 4)'s buddy is free */
	KT_EXPECT_EQ(iz.nr(1), 2ul);
	KT_EXPECT_EQ(first_of(iz.list(1, MIGRATE_MOVABLE)), iz.block + 16);
	KT_EXPECT_EQ(last_of(iz.list(1, MIGRATE_MOVABLE)), iz.block + 2);
}

KTEST(mm_page_alloc, requests_fall_back_in_the_table_order)
{
	kt_expect_warning("__alloc_pages_nodemask");
	/* One free page of each type but the requested one, at offset 0, 2, 4 and 6 by type. */
	static const struct {
		const char *what;
		gfp_t gfp;
		int missing;
		long taken[3];
	} cases[] = {
		{ "movable", MOVABLE, MIGRATE_MOVABLE, { 2, 0, 6 } },
		{ "unmovable", GFP_KERNEL, MIGRATE_UNMOVABLE, { 2, 4, 6 } },
		/* A reclaimable fallback takes every free page of the block onto its own list. */
		{ "reclaimable", GFP_KERNEL | __GFP_RECLAIMABLE, MIGRATE_RECLAIMABLE, { 0, 6, 4 } },
		/* Both bits: the Reserve lists alone. */
		{ "both", MOVABLE | __GFP_RECLAIMABLE, -1, { 6, -1, -1 } },
	};
	for (const auto &c : cases) {
		isolated_zone iz;
		for (int type = 0; type < MIGRATE_TYPES; type++) {
			if (type == c.missing)
				continue;
			set_pageblock_migratetype(iz.block, type);
			iz.free(2 * type, 0);
		}
		set_pageblock_migratetype(iz.block, MIGRATE_MOVABLE);
		size_t mark = log_mark();
		for (long want : c.taken)
			KT_EXPECT_EQ(iz.offset(alloc_pages(c.gfp | __GFP_NOWARN, 0)), want);
		KT_EXPECT_NULL(alloc_pages(c.gfp | __GFP_NOWARN, 0));
		/* The contradictory request is warned about each time. */
		const char *log = console_since(mark);
		int warnings = 0;
		for (const char *w = log; (w = strstr(w, "WARNING: at ")); w++)
			warnings++;
		KT_EXPECT_EQ(warnings, c.missing < 0 ? 4 : 0);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in the %s case\n", c.what);
			break;
		}
	}
}

KTEST(mm_page_alloc, a_large_fallback_takes_its_page_block_over)
{
	isolated_zone iz;
	set_pageblock_migratetype(iz.block, MIGRATE_UNMOVABLE);
	iz.free(0, 10);
	set_pageblock_migratetype(iz.block, MIGRATE_UNMOVABLE);
	page *p = alloc_pages(MOVABLE, 0);
	KT_EXPECT_EQ(p, iz.block);
	KT_EXPECT_EQ(get_pageblock_migratetype(iz.block), (int)MIGRATE_MOVABLE);
	for (unsigned o = 0; o < 10; o++)
		KT_EXPECT_EQ(first_of(iz.list(o, MIGRATE_MOVABLE)), iz.block + (1ul << o));
	KT_EXPECT_TRUE(list_empty(iz.list(10, MIGRATE_UNMOVABLE)));
	__free_pages(p, 0);
}

KTEST(mm_page_alloc, the_page_set_refills_a_batch_and_drains)
{
	isolated_zone iz(2); /* batch 2, high 12 */
	KT_ASSERT_EQ(iz.pcp.high, 12);
	set_pageblock_migratetype(iz.block, MIGRATE_MOVABLE);
	iz.free(0, 10);
	unsigned long free0 = iz.free_pages();

	/* An empty set refills a batch, in physical order, and hands out the first. */
	page *p = alloc_pages(MOVABLE, 0);
	KT_EXPECT_EQ(iz.offset(p), 0l);
	KT_EXPECT_EQ(iz.pcp.count, 1);
	KT_EXPECT_EQ(iz.offset(first_of(&iz.pcp.lists[MIGRATE_MOVABLE])), 1l);
	KT_EXPECT_EQ(iz.free_pages(), free0 - 2);
	/* A cold request takes the tail; the pages on the set are not free pages. */
	page *c = alloc_pages(MOVABLE | __GFP_COLD, 0);
	KT_EXPECT_EQ(iz.offset(c), 1l);
	KT_EXPECT_EQ(iz.pcp.count, 0);

	page *pages[12] = { p, c };
	for (int i = 2; i < 12; i++)
		pages[i] = alloc_pages(MOVABLE, 0);
	KT_EXPECT_EQ(iz.offset(pages[11]), 11l);
	KT_EXPECT_EQ(iz.free_pages(), free0 - 12);

	/* Freeing fills the set; reaching high gives a batch, coldest first, back to the free lists. */
	for (int i = 0; i < 11; i++)
		__free_pages(pages[i], 0);
	KT_EXPECT_EQ(iz.pcp.count, 11);
	KT_EXPECT_EQ(iz.free_pages(), free0 - 12);
	__free_pages(pages[11], 0);
	KT_EXPECT_EQ(iz.pcp.count, 10);
	KT_EXPECT_EQ(iz.free_pages(), free0 - 10);
	KT_EXPECT_EQ(last_of(&iz.pcp.lists[MIGRATE_MOVABLE]), pages[2]);

	/* Draining empties the set into the free lists, where the block is whole again. */
	drain_all_pages();
	KT_EXPECT_EQ(iz.pcp.count, 0);
	KT_EXPECT_EQ(iz.free_pages(), free0);
	KT_EXPECT_EQ(iz.nr(10), 1ul);
}

/* Pages already on the set: a hot request takes the head, a cold one the tail, a zeroing one gets zeroes. */
KTEST(mm_page_alloc, a_filled_page_set_gives_its_head_its_tail_and_zeroed_pages)
{
	isolated_zone iz(4);
	set_pageblock_migratetype(iz.block, MIGRATE_MOVABLE);
	iz.free(0, 10);
	unsigned long free0 = iz.free_pages();
	page *p = alloc_pages(MOVABLE, 0);
	KT_ASSERT_EQ(iz.pcp.count, 3);
	page *c = alloc_pages(MOVABLE | __GFP_COLD, 0);
	KT_EXPECT_EQ(iz.offset(c), 3l);
	page *h = alloc_pages(MOVABLE, 0);
	KT_EXPECT_EQ(iz.offset(h), 1l);
	memset(page_address(iz.block + 2), 0x5a, PAGE_SIZE);
	page *z = alloc_pages(MOVABLE | __GFP_ZERO, 0);
	KT_EXPECT_EQ(iz.offset(z), 2l);
	KT_EXPECT_EQ(iz.pcp.count, 0);
	KT_EXPECT_EQ(z->_count, 1);
	const unsigned char *bytes = static_cast<const unsigned char *>(page_address(z));
	unsigned long nonzero = 0;
	for (unsigned long i = 0; i < PAGE_SIZE; i++)
		nonzero += bytes[i] != 0;
	KT_EXPECT_EQ(nonzero, 0ul);
	KT_EXPECT_EQ(iz.free_pages(), free0 - 4);
	page *taken[] = { p, c, h, z };
	for (page *q : taken)
		__free_pages(q, 0);
	drain_all_pages();
	KT_EXPECT_EQ(iz.nr(10), 1ul);
}

KTEST(mm_page_alloc, exact_sizes_keep_only_their_pages)
{
	kt_expect_warning("alloc_pages_slowpath");
	static const struct {
		size_t size;
		unsigned long kept;
	} cases[] = { { 4096, 1 }, { 4097, 2 }, { 5000, 2 }, { 9000, 3 }, { 3 * 4096 + 1, 4 } };
	for (const auto &c : cases) {
		isolated_zone iz;
		set_pageblock_migratetype(iz.block, MIGRATE_UNMOVABLE);
		iz.free(0, 10);
		unsigned long free0 = iz.free_pages();
		void *p = alloc_pages_exact(c.size, GFP_KERNEL);
		KT_EXPECT_EQ(p, page_address(iz.block));
		KT_EXPECT_EQ(iz.free_pages(), free0 - c.kept);
		for (unsigned long i = 0; i < c.kept; i++)
			KT_EXPECT_EQ(iz.block[i]._count, 1);
		free_pages_exact(p, c.size);
		KT_EXPECT_EQ(iz.free_pages(), free0);
		KT_EXPECT_EQ(iz.nr(10), 1ul);
	}
	/* Sizes beyond the largest block, one that would wrap included, fail without the failure report. */
	size_t mark = log_mark();
	KT_EXPECT_NULL(alloc_pages_exact(5ul << 20, GFP_KERNEL));
	KT_EXPECT_NULL(alloc_pages_exact(0xfffff001, GFP_KERNEL));
	/* Nothing to keep: no address of a page that is already free again. */
	KT_EXPECT_NULL(alloc_pages_exact(0, GFP_KERNEL));
	KT_EXPECT_EQ(__get_free_pages(GFP_KERNEL, MAX_ORDER), 0ul);
	KT_EXPECT_FALSE(logged_since(mark, "page allocation failure"));
	free_pages(0, 3);
}

KTEST(mm_page_alloc, compound_blocks_link_their_tails_to_the_head)
{
	isolated_zone iz;
	set_pageblock_migratetype(iz.block, MIGRATE_UNMOVABLE);
	iz.free(0, 10);
	unsigned long free0 = iz.free_pages();
	page *head = alloc_pages(GFP_KERNEL | __GFP_COMP | __GFP_ZERO, 2);
	KT_ASSERT_EQ(head, iz.block);
	KT_EXPECT_TRUE(test_bit(PG_head, &head->flags));
	KT_EXPECT_EQ(compound_order(head), 2ul);
	KT_EXPECT_EQ((void *)head[1].compound_dtor, (void *)free_compound_page);
	for (int i = 1; i < 4; i++) {
		KT_EXPECT_TRUE(test_bit(PG_tail, &head[i].flags));
		KT_EXPECT_EQ(head[i]._count, 0);
		KT_EXPECT_EQ(compound_head(&head[i]), head);
	}
	static const u8 zeros[4096] = {};
	KT_EXPECT_MEMEQ(page_address(head + 3), zeros, sizeof(zeros));
	__free_pages(head, 2);
	KT_EXPECT_EQ(iz.free_pages(), free0);
	KT_EXPECT_FALSE(test_bit(PG_head, &head->flags) || test_bit(PG_tail, &head[3].flags));
	KT_EXPECT_EQ(iz.nr(10), 1ul);
}

KTEST(mm_page_alloc, the_watermark_test)
{
	/* alloc flags: 0x10 harder (a quarter less), 0x20 high (half less). */
	static const struct {
		long free;
		unsigned order;
		unsigned long mark;
		int classzone, flags;
		unsigned long order0, order1, reserve;
		bool ok;
	} cases[] = {
		{ 101, 0, 100, 0, 0, 0, 0, 0, true },
		{ 100, 0, 100, 0, 0, 0, 0, 0, false },
		{ 51, 0, 100, 0, 0x20, 0, 0, 0, true },
		{ 50, 0, 100, 0, 0x20, 0, 0, 0, false },
		{ 76, 0, 100, 0, 0x10, 0, 0, 0, true },
		{ 75, 0, 100, 0, 0x10, 0, 0, 0, false },
		{ 39, 0, 100, 0, 0x30, 0, 0, 0, true },
		{ 38, 0, 100, 0, 0x30, 0, 0, 0, false },
		{ 131, 0, 100, 1, 0, 0, 0, 30, true },  /* the reserve toward the class zone counts */
		{ 130, 0, 100, 1, 0, 0, 0, 30, false },
		{ 130, 0, 100, 0, 0, 0, 0, 30, true },
		/* Order 2: 3 pages less, then each lower order's free pages less against a halving mark. */
		{ 104, 2, 100, 0, 0, 0, 0, 0, true },
		{ 103, 2, 100, 0, 0, 0, 0, 0, false },
		{ 200, 2, 100, 0, 0, 100, 22, 0, true },  /* 197 - 100 = 97 > 50; 97 - 44 = 53 > 25 */
		{ 200, 2, 100, 0, 0, 100, 36, 0, false }, /* 97 - 72 = 25, not above 25 */
		{ 200, 2, 100, 0, 0, 147, 0, 0, false },  /* 197 - 147 = 50, not above 50 */
	};
	for (const auto &c : cases) {
		static zone z;
		z = {};
		z.vm_stat[NR_FREE_PAGES] = (int)c.free;
		z.free_area[0].nr_free = c.order0;
		z.free_area[1].nr_free = c.order1;
		z.lowmem_reserve[1] = c.reserve;
		KT_EXPECT_EQ(zone_watermark_ok(&z, c.order, c.mark, c.classzone, c.flags), c.ok);
		if (ktest_current.failed) {
			printk(KERN_ERR "  free %ld order %u flags %#x\n", c.free, c.order, c.flags);
			break;
		}
	}
}

KTEST(mm_page_alloc, the_memory_report_names_the_free_lists)
{
	isolated_zone iz;
	set_pageblock_migratetype(iz.block, MIGRATE_UNMOVABLE);
	iz.free(0, 0);
	set_pageblock_migratetype(iz.block, MIGRATE_MOVABLE);
	iz.free(2, 0);
	iz.free(8, 3);
	size_t mark = log_mark();
	show_free_areas(0);
	const char *report = console_since(mark);
	KT_EXPECT_TRUE(strstr(report, "Normal per-cpu:\nCPU    0: hi:    0, btch:   1 usd:   0\n") != nullptr);
	KT_EXPECT_TRUE(strstr(report, "Normal: 2*4kB (UM) 0*8kB 0*16kB 1*32kB (M) 0*64kB 0*128kB 0*256kB 0*512kB "
				      "0*1024kB 0*2048kB 0*4096kB = 40kB\n") != nullptr);
	KT_EXPECT_TRUE(strstr(report, "lowmem_reserve[]: 0 0\n") != nullptr);
	KT_EXPECT_TRUE(strstr(report, " total pagecache pages\n") != nullptr);
}

/*
 * Each block's three type bits read back as written, the neighbours'
 * untouched, including the blocks whose bits straddle two bitmap words
 * (bits 30-32 of the first word, and so on); needs 12 blocks.
 */
KTEST(mm_page_alloc, every_page_block_keeps_its_own_migrate_type)
{
	zone *z = &NODE_DATA(0)->node_zones[ZONE_NORMAL];
	unsigned long first = (z->zone_start_pfn + pageblock_nr_pages - 1) & ~(pageblock_nr_pages - 1);
	unsigned long blocks = (z->zone_start_pfn + z->spanned_pages - first) / pageblock_nr_pages;
	KT_ASSERT_GE(blocks, 12ul);
	static int saved[256];
	blocks = min(blocks, 256ul);
	auto block = [&](unsigned long i) { return pfn_to_page(first + i * pageblock_nr_pages); };
	for (unsigned long i = 0; i < blocks; i++)
		saved[i] = get_pageblock_migratetype(block(i));
	for (int shift = 0; shift < MIGRATE_TYPES; shift++) {
		for (unsigned long i = 0; i < blocks; i++)
			set_pageblock_migratetype(block(i), (int)((i + shift) % MIGRATE_TYPES));
		for (unsigned long i = 0; i < blocks; i++)
			KT_EXPECT_EQ(get_pageblock_migratetype(block(i)), (int)((i + shift) % MIGRATE_TYPES));
		/* Pages inside a block report the block's type. */
		KT_EXPECT_EQ(get_pageblock_migratetype(block(10) + pageblock_nr_pages - 1), (int)((10 + shift) % MIGRATE_TYPES));
	}
	for (unsigned long i = 0; i < blocks; i++)
		set_pageblock_migratetype(block(i), saved[i]);
}

/* Drivers take and give back whole pages by address, exact sizes and split blocks. */
KTEST(mm_page_alloc, the_page_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(__alloc_pages_nodemask),  OFFERED(alloc_pages),          OFFERED(__get_free_pages),
		OFFERED(get_zeroed_page),         OFFERED(alloc_pages_exact),    OFFERED(alloc_pages_exact_nid),
		OFFERED(free_pages_exact),        OFFERED(__free_pages),         OFFERED(free_pages),
		OFFERED(__free_memcg_kmem_pages), OFFERED(free_memcg_kmem_pages), OFFERED(split_page),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/* The test looks at the whole block a page lies in, from its first page, whichever page it is given. */
KTEST(mm_page_alloc, a_block_is_tested_whole_from_any_of_its_pages)
{
	isolated_zone iz;
	set_pageblock_migratetype(iz.block, MIGRATE_UNMOVABLE);
	/* Only the block's first page is off the lists. */
	for (unsigned long i = 1; i < pageblock_nr_pages; i++)
		__set_bit(PG_lru, &iz.block[i].flags);
	KT_EXPECT_TRUE(has_unmovable_pages(iz.z, iz.block + 1, 0));
	KT_EXPECT_FALSE(is_pageblock_removable_nolock(iz.block + 1));
	KT_EXPECT_FALSE(has_unmovable_pages(iz.z, iz.block + 1, 1));
	set_pageblock_migratetype(iz.block, MIGRATE_MOVABLE);
	KT_EXPECT_FALSE(has_unmovable_pages(iz.z, iz.block + 1, 0));
	for (unsigned long i = 1; i < pageblock_nr_pages; i++)
		__clear_bit(PG_lru, &iz.block[i].flags);
}
