/*
 * The memory-block lists: merging and splitting of regions, the cut at the
 * top of the address space, full lists, the top-down search and the
 * iterators. Each test works on empty lists and gives the boot's back.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/memblock.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/ktest/console_text.h"
#include "tests/ktest/log_text.h"
#include "tests/mm/memblock_fixture.h"

namespace {

struct region {
	phys_addr_t base, size;
	int nid;
};

/* Whether the list holds exactly want (n regions) and its total is their sum. */
bool list_is(const memblock_type &t, const region *want, unsigned long n)
{
	bool ok = t.cnt == n;
	phys_addr_t total = 0;
	for (unsigned long i = 0; ok && i < n; i++) {
		const memblock_region &r = t.regions[i];
		ok = r.base == want[i].base && r.size == want[i].size && r.nid == want[i].nid;
		total += want[i].size;
	}
	ok = ok && t.total_size == total;
	if (!ok)
		for (unsigned long i = 0; i < t.cnt; i++)
			printk(KERN_ERR "  [%lu] %#x size %#x node %d (total %#x)\n", i, t.regions[i].base,
			       t.regions[i].size, t.regions[i].nid, t.total_size);
	return ok;
}

} // namespace

KTEST(mm_memblock, touching_ranges_of_one_node_merge)
{
	fresh_memblock f;
	KT_EXPECT_EQ(memblock_add_node(0x1000, 0x2000, 1), 0);
	KT_EXPECT_EQ(memblock_add_node(0x2000, 0x3000, 1), 0);
	const region one[] = { { 0x1000, 0x4000, 1 } };
	KT_EXPECT_TRUE(list_is(memblock.memory, one, 1));

	/* Another node beside it stays apart; a range across both keeps their nodes. */
	KT_EXPECT_EQ(memblock_add_node(0x5000, 0x1000, 0), 0);
	KT_EXPECT_EQ(memblock_add_node(0x8000, 0x1000, 0), 0);
	KT_EXPECT_EQ(memblock_add_node(0x0, 0xa000, 0), 0);
	const region three[] = { { 0x0, 0x1000, 0 }, { 0x1000, 0x4000, 1 }, { 0x5000, 0x5000, 0 } };
	KT_EXPECT_TRUE(list_is(memblock.memory, three, 3));

	/* Setting the node merges what now matches. */
	KT_EXPECT_EQ(memblock_set_node(0x1000, 0x4000, 0), 0);
	const region all[] = { { 0x0, 0xa000, 0 } };
	KT_EXPECT_TRUE(list_is(memblock.memory, all, 1));
}

KTEST(mm_memblock, removal_splits_and_empties)
{
	fresh_memblock f;
	memblock_add(0x1000, 0x4000);
	KT_EXPECT_EQ(memblock_remove(0x2000, 0x1000), 0);
	const region two[] = { { 0x1000, 0x1000, 1 }, { 0x3000, 0x2000, 1 } };
	KT_EXPECT_TRUE(list_is(memblock.memory, two, 2));

	/* A range over both, with a gap and room past the end. */
	KT_EXPECT_EQ(memblock_remove(0x1800, 0x3000), 0);
	const region ends[] = { { 0x1000, 0x800, 1 }, { 0x4800, 0x800, 1 } };
	KT_EXPECT_TRUE(list_is(memblock.memory, ends, 2));

	KT_EXPECT_EQ(memblock_remove(0x0, 0x10000), 0);
	const region empty[] = { { 0, 0, 1 } };
	KT_EXPECT_TRUE(list_is(memblock.memory, empty, 1));

	/* Reserving and freeing work on the reserved list alone. */
	memblock_add(0x10000, 0x10000);
	KT_EXPECT_EQ(memblock_reserve(0x12000, 0x2000), 0);
	KT_EXPECT_EQ(memblock_free(0x12000, 0x1000), 0);
	const region rsv[] = { { 0x13000, 0x1000, 1 } };
	KT_EXPECT_TRUE(list_is(memblock.reserved, rsv, 1));
	KT_EXPECT_EQ(memblock.memory.total_size, 0x10000u);
}

KTEST(mm_memblock, ranges_are_cut_at_the_top)
{
	fresh_memblock f;
	KT_EXPECT_EQ(memblock_add(0xfffff000, 0x2000), 0);
	const region cut[] = { { 0xfffff000, 0xfff, 1 } };
	KT_EXPECT_TRUE(list_is(memblock.memory, cut, 1));
	/* A range that is empty after the cut changes nothing. */
	KT_EXPECT_EQ(memblock_add(0xffffffff, 0x10), 0);
	KT_EXPECT_EQ(memblock_reserve(0x5000, 0), 0);
	KT_EXPECT_TRUE(list_is(memblock.memory, cut, 1));
	KT_EXPECT_EQ(memblock.reserved.total_size, 0u);
	/* No whole page: the pfn walk skips it. */
	int i;
	unsigned long s, e;
	memblock_add(0x3800, 0x900);
	memblock_add(0x8000, 0x2000);
	int seen = 0;
	for_each_mem_pfn_range(i, MAX_NUMNODES, &s, &e, nullptr) {
		KT_EXPECT_EQ(s, 8ul);
		KT_EXPECT_EQ(e, 0xaul);
		seen++;
	}
	KT_EXPECT_EQ(seen, 1);
	/* Frames of the top region round without wrapping: none whole, and none counted. */
	KT_EXPECT_EQ(memblock_mem_size(~0ul), 0x2000u);
}

KTEST(mm_memblock, a_full_list_grows_only_when_allowed)
{
	fresh_memblock f;
	for (phys_addr_t i = 0; i < INIT_MEMBLOCK_REGIONS; i++)
		KT_ASSERT_EQ(memblock_add(i * 0x2000, 0x1000), 0);
	KT_ASSERT_EQ(memblock.memory.cnt, INIT_MEMBLOCK_REGIONS);
	size_t mark = log_mark();
	u64 ring = ring_mark();
	KT_EXPECT_EQ(memblock_add(0x100001, 0x10), -ENOMEM);
	KT_EXPECT_EQ(memblock_remove(0x1800, 0x1000), -ENOMEM); /* a split needs room too */
	KT_EXPECT_STREQ(console_since(mark), "");
	KT_EXPECT_FALSE(ring_logged_since(ring, "memblock"));
	KT_EXPECT_EQ(memblock.memory.cnt, INIT_MEMBLOCK_REGIONS);
	KT_EXPECT_EQ(memblock.memory.total_size, INIT_MEMBLOCK_REGIONS * 0x1000);
	/* Room is counted before merging: even filling a gap needs it. */
	KT_EXPECT_EQ(memblock_add(0x1000, 0x1000), -ENOMEM);

	memblock_allow_resize();
	memblock_add(0x1000000, 0x1000);
	KT_EXPECT_EQ(memblock_add(0x2000000, 0x1000), 0);
	KT_EXPECT_EQ(memblock.memory.max, 2 * INIT_MEMBLOCK_REGIONS);
	KT_EXPECT_EQ(memblock.memory.cnt, INIT_MEMBLOCK_REGIONS + 2);
	KT_EXPECT_EQ(memblock.memory.regions[1].base, 0x2000u);
	KT_EXPECT_EQ(memblock.memory.regions[INIT_MEMBLOCK_REGIONS + 1].base, 0x2000000u);
	KT_EXPECT_EQ(memblock.memory.total_size, (INIT_MEMBLOCK_REGIONS + 2) * 0x1000);
	KT_EXPECT_EQ(memblock_memory_in_slab, slab_is_available() ? 1 : 0);
}

KTEST(mm_memblock, allocation_is_top_down_and_never_in_the_first_page)
{
	fresh_memblock f;
	memblock_add(0, 0x100000);
	KT_EXPECT_EQ(memblock_find_in_range(0, 0, 0x1000, 0x1000), 0xff000u);
	KT_EXPECT_EQ(memblock_alloc(0x1000, 0x1000), 0xff000u);
	/* The next one goes below the reservation; the size is rounded to the alignment. */
	KT_EXPECT_EQ(memblock_alloc(0x100, 0x1000), 0xfe000u);
	const region rsv[] = { { 0xfe000, 0x2000, 1 } };
	KT_EXPECT_TRUE(list_is(memblock.reserved, rsv, 1));
	/* Below a limit, and into a hole between reservations. */
	KT_EXPECT_EQ(__memblock_alloc_base(0x800, 0x800, 0x40000), 0x3f800u);
	memblock_reserve(0x2000, 0x3d000);
	KT_EXPECT_EQ(memblock_find_in_range(0, 0x40000, 0x1000, 0x1000), 0x1000u);
	KT_EXPECT_EQ(memblock_find_in_range(0, 0x40000, 0x1001, 0x1000), 0u);
	KT_EXPECT_EQ(memblock_find_in_range(0, 0x2000, 0x2000, 0x1000), 0u);
	/* A size that rounds past the top fits nowhere and reserves nothing. */
	phys_addr_t before = memblock.reserved.total_size;
	KT_EXPECT_EQ(memblock_alloc_nid(0xfffff001, 0x1000, MAX_NUMNODES), 0u);
	KT_EXPECT_EQ(memblock.reserved.total_size, before);
	/* Another node's memory is not used for a node's request, but is by the fallback. */
	memblock_set_node(0, 0x100000, 0);
	KT_EXPECT_EQ(memblock_alloc_nid(0x1000, 0x1000, 0), 0xfd000u);
	memblock_set_node(0, 0x100000, 3);
	KT_EXPECT_EQ(memblock_alloc_nid(0x1000, 0x1000, 0), 0u);
	KT_EXPECT_EQ(memblock_alloc_try_nid(0x1000, 0x1000, 0), 0xfc000u);
}

KTEST(mm_memblock, free_ranges_walk_both_ways)
{
	fresh_memblock f;
	memblock_add(0x1000, 0x7000);
	memblock_add(0x10000, 0x2000);
	memblock_reserve(0x3000, 0x1000);
	memblock_reserve(0x7000, 0x9800);
	const region up[] = { { 0x1000, 0x2000, 0 }, { 0x4000, 0x3000, 0 }, { 0x10800, 0x1800, 0 } };
	u64 i = 0;
	unsigned n = 0;
	for (;;) {
		phys_addr_t s, e;
		__next_free_mem_range(&i, MAX_NUMNODES, &s, &e, nullptr);
		if (i == ~0ull)
			break;
		KT_ASSERT_LT(n, 3u);
		KT_EXPECT_EQ(s, up[n].base);
		KT_EXPECT_EQ(e, up[n].base + up[n].size);
		n++;
	}
	KT_EXPECT_EQ(n, 3u);
	i = ~0ull;
	for (;;) {
		phys_addr_t s, e;
		__next_free_mem_range_rev(&i, MAX_NUMNODES, &s, &e, nullptr);
		if (i == ~0ull)
			break;
		KT_ASSERT_GT(n, 0u);
		n--;
		KT_EXPECT_EQ(s, up[n].base);
		KT_EXPECT_EQ(e, up[n].base + up[n].size);
	}
	KT_EXPECT_EQ(n, 0u);
}

KTEST(mm_memblock, queries_limit_and_trim)
{
	fresh_memblock f;
	memblock_add(0x1000, 0x2000);
	memblock_add(0x5000, 0x4000);
	memblock_reserve(0x6000, 0x1000);
	KT_EXPECT_TRUE(memblock_is_memory(0x1000));
	KT_EXPECT_FALSE(memblock_is_memory(0x3000));
	KT_EXPECT_TRUE(memblock_is_memory(0x8fff));
	KT_EXPECT_TRUE(memblock_is_region_memory(0x5000, 0x4000));
	KT_EXPECT_FALSE(memblock_is_region_memory(0x2000, 0x4000));
	KT_EXPECT_TRUE(memblock_is_reserved(0x6fff));
	KT_EXPECT_FALSE(memblock_is_reserved(0x7000));
	KT_EXPECT_TRUE(memblock_is_region_reserved(0x5000, 0x1001));
	KT_EXPECT_FALSE(memblock_is_region_reserved(0x5000, 0x1000));
	KT_EXPECT_EQ(memblock_start_of_DRAM(), 0x1000u);
	KT_EXPECT_EQ(memblock_end_of_DRAM(), 0x9000u);
	KT_EXPECT_EQ(memblock_phys_mem_size(), 0x6000u);
	KT_EXPECT_EQ(memblock_mem_size(7), 0x4000u);

	memblock_enforce_memory_limit(0x3000);
	const region limited[] = { { 0x1000, 0x2000, 1 }, { 0x5000, 0x1000, 1 } };
	KT_EXPECT_TRUE(list_is(memblock.memory, limited, 2));
	KT_EXPECT_EQ(memblock.reserved.total_size, 0u);

	/* Trimming to 8 KB: regions without a whole aligned block go, another is cut. */
	memblock_add(0x8000, 0x5000);
	memblock_trim_memory(0x2000);
	const region trimmed[] = { { 0x8000, 0x4000, 1 } };
	KT_EXPECT_TRUE(list_is(memblock.memory, trimmed, 1));
	/* A region whose rounded start would wrap is removed, not widened. */
	memblock_add(0xffff1000, 0x1000);
	memblock_trim_memory(0x10000);
	const region none[] = { { 0, 0, 1 } };
	KT_EXPECT_TRUE(list_is(memblock.memory, none, 1));
}

KTEST(mm_memblock, the_dump_and_the_debug_lines)
{
	fresh_memblock f;
	memblock_add_node(0x10000, 0x4000, 0);
	memblock_debug = 1;
	u64 mark = ring_mark();
	memblock_reserve(0x11000, 0x1000);
	KT_EXPECT_TRUE(ring_logged_since(mark, "memblock_reserve: [0x00000000011000-0x00000000012000] "));
	__memblock_dump_all();
	KT_EXPECT_TRUE(ring_logged_since(mark, "MEMBLOCK configuration:\n"
					       " memory size = 0x4000 reserved size = 0x1000\n"
					       " memory.cnt  = 0x1\n"
					       " memory[0x0]\t[0x00000000010000-0x00000000013fff], 0x4000 bytes on node 0\n"
					       " reserved.cnt  = 0x1\n"
					       " reserved[0x0]\t[0x00000000011000-0x00000000011fff], 0x1000 bytes\n"));
}
