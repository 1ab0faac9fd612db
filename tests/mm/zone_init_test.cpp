/*
 * The node, its zones and their start-up: what the boot made of 256 MB,
 * the zone boundaries from kernelcore and movablecore over the memory
 * ranges, the page-set and wait-table sizes, the zone walks and the bad
 * page report.
 */
#include <qarno/bitops.h>
#include <qarno/init.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/string.h>
#include <asm/page.h>
#include "mm/internal.h"
#include "tests/ktest/boot_text.h"
#include "tests/ktest/console_text.h"
#include "tests/ktest/log_text.h"
#include "tests/mm/memblock_fixture.h"

extern "C" char _text[];

namespace {

constexpr unsigned long MB_PAGES = 256; /* pages per megabyte */

/* The boundary settings of the boot, given back at the end. */
struct zone_boundaries {
	unsigned long low[MAX_NR_ZONES], high[MAX_NR_ZONES], kernelcore, movablecore, zmp;
	int mzone;
	zone_boundaries()
	{
		memcpy(low, arch_zone_lowest_possible_pfn, sizeof(low));
		memcpy(high, arch_zone_highest_possible_pfn, sizeof(high));
		kernelcore = required_kernelcore;
		movablecore = required_movablecore;
		zmp = zone_movable_pfn[0];
		mzone = movable_zone;
		required_kernelcore = required_movablecore = 0;
	}
	~zone_boundaries()
	{
		memcpy(arch_zone_lowest_possible_pfn, low, sizeof(low));
		memcpy(arch_zone_highest_possible_pfn, high, sizeof(high));
		required_kernelcore = kernelcore;
		required_movablecore = movablecore;
		zone_movable_pfn[0] = zmp;
		movable_zone = mzone;
	}
};

void early(const char *line)
{
	static char buf[128];
	strlcpy(buf, line, sizeof(buf));
	parse_early_options(buf);
}

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, mm_zone_boot, the_zones_of_256_mb)
{
	pglist_data *pgdat = NODE_DATA(0);
	zone *normal = &pgdat->node_zones[ZONE_NORMAL], *movable = &pgdat->node_zones[ZONE_MOVABLE];
	KT_EXPECT_EQ(pgdat->node_start_pfn, 0ul);
	KT_EXPECT_EQ(pgdat->node_spanned_pages, 0x10000ul);
	KT_EXPECT_EQ(pgdat->node_present_pages, 0x10000ul);
	KT_EXPECT_EQ(pgdat->nr_zones, 1);
	KT_EXPECT_STREQ(normal->name, "Normal");
	KT_EXPECT_EQ(normal->zone_start_pfn, 0ul);
	KT_EXPECT_EQ(normal->spanned_pages, 0x10000ul);
	KT_EXPECT_EQ(normal->present_pages, 0x10000ul);
	KT_EXPECT_EQ(normal->zone_pgdat, pgdat);
	KT_EXPECT_EQ(normal->wait_table_hash_nr_entries, 256ul);
	KT_EXPECT_EQ(normal->wait_table_bits, 8ul);
	KT_EXPECT_STREQ(movable->name, "Movable");
	KT_EXPECT_EQ(movable->spanned_pages, 0ul);
	KT_EXPECT_FALSE(populated_zone(movable));
	/* The first estimate: every page but the page records' 512. */
	KT_EXPECT_EQ(nr_kernel_pages, 65024ul);
	KT_EXPECT_EQ(highest_memmap_pfn, 0xfffful);

	/* Only Normal is listed. */
	zonelist *zl = pgdat->node_zonelists;
	KT_EXPECT_EQ(zl->_zonerefs[0].zone, normal);
	KT_EXPECT_EQ(zl->_zonerefs[0].zone_idx, 0);
	KT_EXPECT_NULL(zl->_zonerefs[1].zone);
	KT_EXPECT_NULL(zl->zlcache_ptr);

	/* Every frame has a record: the image's first page is still reserved with one reference. */
	KT_EXPECT_EQ(mem_map, pgdat->node_mem_map);
	page *first = virt_to_page(_text);
	KT_EXPECT_TRUE(test_bit(PG_reserved, &first->flags));
	KT_EXPECT_EQ(first->_count, 1);
	KT_EXPECT_EQ(first->_mapcount, -1);
	KT_EXPECT_EQ(page_zonenum(first), ZONE_NORMAL);
	/* Blocks start Movable; those of the reserved region stay so, since no allocation reaches them. */
	for (unsigned long pfn = 0x7000; pfn < 0x10000; pfn += pageblock_nr_pages)
		KT_EXPECT_EQ(get_pageblock_migratetype(pfn_to_page(pfn)), (int)MIGRATE_MOVABLE);

	KT_EXPECT_TRUE(boot_logged("Zone ranges:\n"
				   "  Normal   [mem 0x00000000-0x0fffffff]\n"
				   "Movable zone start for each node\n"
				   "Early memory node ranges\n"
				   "  node   0: [mem 0x00000000-0x0fffffff]\n"));
	KT_EXPECT_TRUE(boot_logged("Built 1 zonelists in Zone order, mobility grouping on.  Total pages: 65024\n"));
	KT_EXPECT_TRUE(ring_logged_since(0, "On node 0 totalpages: 65536\n"));
	KT_EXPECT_TRUE(ring_logged_since(0, "  Normal zone: 512 pages used for memmap\n"));
	KT_EXPECT_TRUE(ring_logged_since(0, "  Normal zone: 65536 pages, LIFO batch:15\n"));
}

KTEST(mm_zone_init, kernelcore_and_movablecore_place_the_movable_zone)
{
	static const struct {
		const char *line;
		unsigned long zmp, normal, movable;
	} cases[] = {
		{ "", 0, 65536, 0 },
		{ "kernelcore=64M", 64 * MB_PAGES, 64 * MB_PAGES, 192 * MB_PAGES },
		{ "kernelcore=99M", 100 * MB_PAGES, 100 * MB_PAGES, 156 * MB_PAGES }, /* rounded up to a block */
		{ "movablecore=64M", 192 * MB_PAGES, 192 * MB_PAGES, 64 * MB_PAGES },
		{ "movablecore=256M", 0, 65536, 0 },
		{ "movablecore=1G", 0, 65536, 0 },
		{ "kernelcore=1G", 65536, 65536, 0 },
		{ "kernelcore=200M movablecore=100M", 200 * MB_PAGES, 200 * MB_PAGES, 56 * MB_PAGES },
	};
	unsigned long normal_end[] = { 0x10000 };
	for (const auto &c : cases) {
		zone_boundaries saved;
		early(c.line);
		find_zone_boundaries(normal_end);
		KT_EXPECT_EQ(zone_movable_pfn[0], c.zmp);
		KT_EXPECT_EQ(zone_spanned_pages_in_node(0, ZONE_NORMAL), c.normal);
		KT_EXPECT_EQ(zone_spanned_pages_in_node(0, ZONE_MOVABLE), c.movable);
		KT_EXPECT_EQ(zone_absent_pages_in_node(0, ZONE_MOVABLE), 0ul);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in \"%s\"\n", c.line);
			break;
		}
	}
	size_t mark = log_mark();
	early("kernelcore");
	KT_EXPECT_TRUE(logged_since(mark, "Malformed early option 'kernelcore'\n"));
}

KTEST(mm_zone_init, holes_are_absent_from_the_zone_they_fall_in)
{
	fresh_memblock f;
	memblock_add_node(0, 64 << 20, 0);
	memblock_add_node(128 << 20, 128 << 20, 0);
	unsigned long normal_end[] = { 0x10000 };
	{
		zone_boundaries saved;
		find_zone_boundaries(normal_end);
		KT_EXPECT_EQ(zone_spanned_pages_in_node(0, ZONE_NORMAL), 65536ul);
		KT_EXPECT_EQ(zone_absent_pages_in_node(0, ZONE_NORMAL), 64 * MB_PAGES);
		KT_EXPECT_EQ(absent_pages_in_range(0x3000, 0x9000), 0x4000ul);
		KT_EXPECT_EQ(__early_pfn_to_nid(0x5000), -1);
		KT_EXPECT_EQ(early_pfn_to_nid(0x5000), 0);
	}
	{
		/* Frames below the usable start count as kernel pages; the hole lies in Movable. */
		zone_boundaries saved;
		early("kernelcore=32M");
		find_zone_boundaries(normal_end);
		KT_EXPECT_EQ(zone_movable_pfn[0], 32 * MB_PAGES);
		KT_EXPECT_EQ(zone_spanned_pages_in_node(0, ZONE_MOVABLE), 224 * MB_PAGES);
		KT_EXPECT_EQ(zone_absent_pages_in_node(0, ZONE_MOVABLE), 64 * MB_PAGES);
		KT_EXPECT_EQ(zone_absent_pages_in_node(0, ZONE_NORMAL), 0ul);
	}
	{
		/* A node that ends off a block boundary: a Movable start past it leaves both counts 0. */
		memblock_remove(255 << 20, 1 << 20);
		zone_boundaries saved;
		early("kernelcore=1G");
		find_zone_boundaries(normal_end);
		KT_EXPECT_EQ(zone_movable_pfn[0], 65536ul);
		KT_EXPECT_EQ(zone_spanned_pages_in_node(0, ZONE_MOVABLE), 0ul);
		KT_EXPECT_EQ(zone_absent_pages_in_node(0, ZONE_MOVABLE), 0ul);
	}
	memblock_remove(0, ~0u);
	size_t mark = log_mark();
	KT_EXPECT_EQ(find_min_pfn_for_node(0), 0ul);
	KT_EXPECT_TRUE(logged_since(mark, "Could not find start_pfn for node 0\n"));
}

KTEST(mm_zone_init, page_set_and_wait_table_sizes)
{
	static const struct {
		unsigned long managed;
		int batch;
	} batches[] = { { 1000, 0 }, { 8191, 0 }, { 8192, 1 }, { 30000, 7 }, { 65024, 15 }, { 131072, 31 }, { 1u << 20, 31 } };
	for (const auto &b : batches) {
		zone z = {};
		z.managed_pages = b.managed;
		KT_EXPECT_EQ(zone_batchsize(&z), b.batch);
	}
	per_cpu_pageset p;
	setup_pageset(&p, 0);
	KT_EXPECT_EQ(p.batch, 1);
	KT_EXPECT_EQ(p.high, 0);
	setup_pageset(&p, 7);
	KT_EXPECT_EQ(p.batch, 7);
	KT_EXPECT_EQ(p.high, 42);
	KT_EXPECT_EQ(p.count, 0);
	KT_EXPECT_TRUE(list_empty(&p.lists[MIGRATE_MOVABLE]));

	KT_EXPECT_EQ(wait_table_hash_nr_entries(65536), 256ul);
	KT_EXPECT_EQ(wait_table_bits(256), 8ul);
	KT_EXPECT_EQ(wait_table_hash_nr_entries(100), 4ul);
	KT_EXPECT_EQ(wait_table_bits(4), 2ul);
	KT_EXPECT_EQ(wait_table_hash_nr_entries(65536 + 256), 512ul);
	KT_EXPECT_EQ(wait_table_hash_nr_entries(4ul << 20), 4096ul);
}

KTEST(mm_zone, walks_over_zones_and_the_zone_list)
{
	pglist_data *pgdat = first_online_pgdat();
	KT_EXPECT_EQ(pgdat, &contig_page_data);
	KT_EXPECT_NULL(next_online_pgdat(pgdat));
	KT_EXPECT_EQ(next_zone(&pgdat->node_zones[ZONE_NORMAL]), &pgdat->node_zones[ZONE_MOVABLE]);
	KT_EXPECT_NULL(next_zone(&pgdat->node_zones[ZONE_MOVABLE]));

	zonelist zl = {};
	zl._zonerefs[0] = { &pgdat->node_zones[ZONE_MOVABLE], ZONE_MOVABLE };
	zl._zonerefs[1] = { &pgdat->node_zones[ZONE_NORMAL], ZONE_NORMAL };
	zone *z = nullptr;
	KT_EXPECT_EQ(first_zones_zonelist(&zl, ZONE_NORMAL, nullptr, &z), &zl._zonerefs[1]);
	KT_EXPECT_EQ(z, &pgdat->node_zones[ZONE_NORMAL]);
	KT_EXPECT_EQ(first_zones_zonelist(&zl, ZONE_MOVABLE, nullptr, &z), &zl._zonerefs[0]);
	KT_EXPECT_EQ(z, &pgdat->node_zones[ZONE_MOVABLE]);
	KT_EXPECT_EQ(next_zones_zonelist(&zl._zonerefs[2], ZONE_MOVABLE, nullptr, &z), &zl._zonerefs[2]);
	KT_EXPECT_NULL(z);
}

KTEST(mm_zone, dump_page_names_the_flags)
{
	static const struct {
		unsigned long flags;
		const char *line;
	} cases[] = {
		{ 0x428, "page flags: 0x428(uptodate|lru|reserved)\n" },
		{ 0x80000428, "page flags: 0x80000428(uptodate|lru|reserved)\n" },
		{ 0x400, "page flags: 0x400(reserved)\n" },
		{ 0x0, "page flags: 0x0()\n" },
		{ 0x3fffff, "page flags: 0x3fffff(locked|error|referenced|uptodate|dirty|lru|active|slab|owner_priv_1|"
			    "arch_1|reserved|private|private_2|writeback|head|tail|swapcache|mappedtodisk|reclaim|"
			    "swapbacked|unevictable|mlocked)\n" },
	};
	for (const auto &c : cases) {
		page pg = {};
		pg.flags = c.flags;
		pg._count = 2;
		pg._mapcount = 0;
		pg.index = 0x42;
		char first[96];
		snprintf(first, sizeof(first), "page:%p count:2 mapcount:1 mapping:%p index:0x42\n", (void *)&pg, nullptr);
		u64 mark = ring_mark();
		dump_page(&pg);
		KT_EXPECT_TRUE(ring_logged_since(mark, first));
		KT_EXPECT_TRUE(ring_logged_since(mark, c.line));
	}
}
