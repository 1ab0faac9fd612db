/*
 * Watermarks, the migrate reserve, lowmem reserves and their totals for
 * given zone sizes, the minimum free reserve from the size of low memory,
 * and the three vm sysctl entries, a refused write included.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/sysinfo.h>
#include "mm/internal.h"
#include "tests/kernel/sysctl_fixture.h"

namespace {

pglist_data *node() { return NODE_DATA(0); }
zone *normal() { return &node()->node_zones[ZONE_NORMAL]; }
zone *movable() { return &node()->node_zones[ZONE_MOVABLE]; }

/*
 * Zone sizes of the test's choosing; the boot's sizes, marks and reserves
 * come back at the end, and page blocks made Reserve are Movable again.
 */
struct zone_sizes {
	unsigned long managed[MAX_NR_ZONES], marks[MAX_NR_ZONES][NR_WMARK], reserve[MAX_NR_ZONES][MAX_NR_ZONES];
	unsigned long totalreserve;
	int min_free, ratio;

	zone_sizes(unsigned long normal_pages, unsigned long movable_pages, int min_free_kb)
	{
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			zone *z = &node()->node_zones[i];
			managed[i] = z->managed_pages;
			memcpy(marks[i], z->watermark, sizeof(marks[i]));
			memcpy(reserve[i], z->lowmem_reserve, sizeof(reserve[i]));
		}
		totalreserve = totalreserve_pages;
		min_free = min_free_kbytes;
		ratio = sysctl_lowmem_reserve_ratio[0];
		normal()->managed_pages = normal_pages;
		movable()->managed_pages = movable_pages;
		min_free_kbytes = min_free_kb;
	}
	~zone_sizes()
	{
		min_free_kbytes = 0;
		setup_per_zone_wmarks();
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			zone *z = &node()->node_zones[i];
			z->managed_pages = managed[i];
			memcpy(z->watermark, marks[i], sizeof(marks[i]));
			memcpy(z->lowmem_reserve, reserve[i], sizeof(reserve[i]));
		}
		totalreserve_pages = totalreserve;
		min_free_kbytes = min_free;
		sysctl_lowmem_reserve_ratio[0] = ratio;
	}
};

unsigned long reserve_blocks()
{
	unsigned long n = 0;
	for (unsigned long pfn = normal()->zone_start_pfn; pfn < normal()->zone_start_pfn + normal()->spanned_pages;
	     pfn += pageblock_nr_pages)
		n += get_pageblock_migratetype(pfn_to_page(pfn)) == MIGRATE_RESERVE;
	return n;
}

bool marks_are(const zone *z, unsigned long min, unsigned long low, unsigned long high)
{
	if (z->watermark[WMARK_MIN] == min && z->watermark[WMARK_LOW] == low && z->watermark[WMARK_HIGH] == high)
		return true;
	printk(KERN_ERR "  %s: min %lu low %lu high %lu\n", z->name, z->watermark[WMARK_MIN], z->watermark[WMARK_LOW],
	       z->watermark[WMARK_HIGH]);
	return false;
}

} // namespace

KTEST(mm_zones, watermarks_for_a_given_memory_size)
{
	static const struct {
		unsigned long normal, movable;
		int min_free_kb;
		unsigned long n_min, n_low, n_high, m_min, m_low, m_high, reserve_blocks;
	} cases[] = {
		{ 65536, 0, 1024, 256, 320, 384, 0, 0, 0, 1 },
		{ 65536, 0, 8192, 2048, 2560, 3072, 0, 0, 0, 2 },
		{ 65536, 0, 65536, 16384, 20480, 24576, 0, 0, 0, 2 }, /* never more than two reserve blocks */
		{ 49152, 16384, 1024, 192, 240, 288, 64, 80, 96, 1 },
		{ 0, 0, 1024, 0, 0, 0, 0, 0, 0, 0 },                  /* nothing managed: no division by it */
	};
	for (const auto &c : cases) {
		zone_sizes s(c.normal, c.movable, c.min_free_kb);
		setup_per_zone_wmarks();
		KT_EXPECT_TRUE(marks_are(normal(), c.n_min, c.n_low, c.n_high));
		KT_EXPECT_TRUE(marks_are(movable(), c.m_min, c.m_low, c.m_high));
		KT_EXPECT_EQ(reserve_blocks(), c.reserve_blocks);
		if (ktest_current.failed) {
			printk(KERN_ERR "  in the case of %lu + %lu pages, %d KB\n", c.normal, c.movable, c.min_free_kb);
			break;
		}
	}
	KT_EXPECT_EQ(reserve_blocks(), 0ul);
}

KTEST(mm_zones, lowmem_reserves_and_their_totals)
{
	zone_sizes s(49152, 16384, 1024);
	setup_per_zone_wmarks();
	setup_per_zone_lowmem_reserve();
	KT_EXPECT_EQ(normal()->lowmem_reserve[ZONE_NORMAL], 0ul);
	KT_EXPECT_EQ(normal()->lowmem_reserve[ZONE_MOVABLE], 512ul); /* 16384 / 32 */
	KT_EXPECT_EQ(movable()->lowmem_reserve[ZONE_NORMAL], 0ul);
	KT_EXPECT_EQ(movable()->lowmem_reserve[ZONE_MOVABLE], 0ul);
	/* Each zone's largest reserve plus its high mark, within its managed pages. */
	KT_EXPECT_EQ(normal()->dirty_balance_reserve, 800ul);
	KT_EXPECT_EQ(movable()->dirty_balance_reserve, 96ul);
	KT_EXPECT_EQ(totalreserve_pages, 896ul);
	KT_EXPECT_EQ(dirty_balance_reserve, 896ul);
	/* Above the high mark only: a zone below it adds nothing. */
	KT_EXPECT_EQ(nr_free_buffer_pages(), 49152ul - 288);
	normal()->managed_pages = 200;
	KT_EXPECT_EQ(nr_free_buffer_pages(), 0ul);
	normal()->managed_pages = 49152;
	movable()->managed_pages = 90;
	normal()->lowmem_reserve[ZONE_MOVABLE] = 0;
	calculate_totalreserve_pages();
	KT_EXPECT_EQ(movable()->dirty_balance_reserve, 90ul);

	/* A ratio below 1 becomes 1: Normal keeps back all of Movable's pages. */
	movable()->managed_pages = 16384;
	sysctl_lowmem_reserve_ratio[0] = 0;
	setup_per_zone_lowmem_reserve();
	KT_EXPECT_EQ(sysctl_lowmem_reserve_ratio[0], 1);
	KT_EXPECT_EQ(normal()->lowmem_reserve[ZONE_MOVABLE], 16384ul);
}

KTEST(mm_zones, the_minimum_free_reserve_follows_low_memory)
{
	static const struct {
		unsigned long managed;
		int min_free_kb;
		unsigned ratio;
	} cases[] = {
		{ 16384, 1024, 1 },    /* 64 MB: sqrt(65536 * 16) */
		{ 65536, 2048, 1 },
		{ 100, 128, 1 },       /* raised to the floor */
		{ 262144, 4096, 3 },   /* 1 GB: the inactive ratio grows, sqrt(10) */
		{ 655360, 6476, 5 },   /* 2.5 GB: sqrt(25), not sqrt(20) from whole gigabytes */
	};
	for (const auto &c : cases) {
		zone_sizes s(c.managed, 0, 0);
		for (zone &z : node()->node_zones)
			memset(z.watermark, 0, sizeof(z.watermark));
		KT_EXPECT_EQ(init_per_zone_wmark_min(), 0);
		KT_EXPECT_EQ(min_free_kbytes, c.min_free_kb);
		KT_EXPECT_EQ(normal()->watermark[WMARK_MIN], (unsigned long)c.min_free_kb / 4);
		KT_EXPECT_EQ(normal()->inactive_ratio, c.ratio);
	}
}

KTEST(mm_zones, the_tunables_refuse_bad_writes_and_change_nothing)
{
	using namespace sysctlt;
	sysctl_user u;
	zone_sizes s(65536, 16384, 1024);
	setup_per_zone_wmarks();
	setup_per_zone_lowmem_reserve();
	ctl_table *mfk = entry("vm/min_free_kbytes"), *ratio = entry("vm/lowmem_reserve_ratio");
	ctl_table *fraction = entry("vm/percpu_pagelist_fraction");
	KT_ASSERT_NOT_NULL(mfk);
	KT_ASSERT_NOT_NULL(ratio);
	KT_ASSERT_NOT_NULL(fraction);

	KT_EXPECT_EQ(write_at(mfk, "2048"), 0);
	KT_EXPECT_EQ(min_free_kbytes, 2048);
	KT_EXPECT_EQ(normal()->watermark[WMARK_MIN], 409ul); /* 512 * 65536 / 81920 */
	/* Below the minimum of 0, or no number: the error, and neither the value nor the marks move. */
	normal()->managed_pages = 32768;
	KT_EXPECT_EQ(write_at(mfk, "-1"), -EINVAL);
	KT_EXPECT_EQ(write_at(mfk, "lots"), -EINVAL);
	KT_EXPECT_EQ(min_free_kbytes, 2048);
	KT_EXPECT_EQ(normal()->watermark[WMARK_MIN], 409ul);
	normal()->managed_pages = 65536;

	KT_EXPECT_STREQ(read_all(ratio), "32\n");
	KT_EXPECT_EQ(write_at(ratio, "16"), 0);
	KT_EXPECT_EQ(normal()->lowmem_reserve[ZONE_MOVABLE], 1024ul);
	movable()->managed_pages = 8192;
	KT_EXPECT_EQ(write_at(ratio, "x"), -EINVAL);
	KT_EXPECT_EQ(normal()->lowmem_reserve[ZONE_MOVABLE], 1024ul);
	/* A read recomputes with the sizes of now. */
	KT_EXPECT_STREQ(read_all(ratio), "16\n");
	KT_EXPECT_EQ(normal()->lowmem_reserve[ZONE_MOVABLE], 512ul);
	movable()->managed_pages = 16384;

	per_cpu_pageset pcp, *saved = normal()->pageset;
	setup_pageset(&pcp, 0);
	normal()->pageset = &pcp;
	KT_EXPECT_EQ(write_at(fraction, "7"), -EINVAL);
	KT_EXPECT_EQ(pcp.high, 0);
	/* An empty write stores nothing: the start-up 0 is no size to divide by. */
	size_t len = 1;
	KT_EXPECT_EQ(write_at(fraction, "", 0, &len), 0);
	KT_EXPECT_EQ(len, 0u);
	KT_EXPECT_EQ(percpu_pagelist_fraction, 0);
	KT_EXPECT_EQ(pcp.high, 0);
	KT_EXPECT_EQ(write_at(fraction, "8"), 0);
	KT_EXPECT_EQ(pcp.high, 8192);
	KT_EXPECT_EQ(pcp.batch, 96);
	normal()->managed_pages = 30000;
	KT_EXPECT_EQ(write_at(fraction, "8"), 0);
	KT_EXPECT_EQ(pcp.high, 3750);
	KT_EXPECT_EQ(pcp.batch, 96);
	normal()->managed_pages = 1000;
	KT_EXPECT_EQ(write_at(fraction, "8"), 0);
	KT_EXPECT_EQ(pcp.high, 125);
	KT_EXPECT_EQ(pcp.batch, 31);
	/* Nor does an empty write resize from the value stored before it. */
	normal()->managed_pages = 8000;
	KT_EXPECT_EQ(write_at(fraction, ""), 0);
	KT_EXPECT_EQ(pcp.high, 125);
	normal()->pageset = saved;
	percpu_pagelist_fraction = 0;
}

/* The memory fields of the system information: pages of 4096 bytes, the free count live, nothing shared or high. */
KTEST(mm_zones, si_meminfo_reports_ram_and_free_pages_in_pages)
{
	sysinfo before;
	memset(&before, 0xa5, sizeof(before));
	si_meminfo(&before);
	KT_EXPECT_EQ(before.totalram, totalram_pages);
	KT_EXPECT_EQ(before.freeram, nr_free_pages());
	KT_EXPECT_GT(before.freeram, 0ul);
	KT_EXPECT_LE(before.freeram, before.totalram);
	KT_EXPECT_EQ(before.sharedram, 0ul);
	KT_EXPECT_EQ(before.bufferram, 0ul);
	KT_EXPECT_EQ(before.totalhigh, 0ul);
	KT_EXPECT_EQ(before.freehigh, 0ul);
	KT_EXPECT_EQ(before.mem_unit, 4096u);

	/* Only the memory fields are written. */
	KT_EXPECT_EQ(before.procs, 0xa5a5u);
	KT_EXPECT_EQ(before.totalswap, 0xa5a5a5a5ul);

	/* Two pages held past the per-CPU lists are two fewer free. */
	page *p = alloc_pages(GFP_KERNEL, 1);
	KT_ASSERT_NOT_NULL(p);
	sysinfo during;
	si_meminfo(&during);
	KT_EXPECT_EQ(during.freeram, nr_free_pages());
	KT_EXPECT_LT(during.freeram, before.freeram);
	__free_pages(p, 1);
}
