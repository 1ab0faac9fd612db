/*
 * The boot-time allocator on a node of the test's own: packing into the
 * last page, absolute alignment, byte ranges to frames, exclusive
 * reservations, the hint and its fallback, a limit, and the late path
 * through kmalloc.
 */
#include <qarno/bootmem.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/string.h>
#include <asm/page.h>
#include "tests/ktest/console_text.h"
#include "tests/mm/bootmem_fixture.h"

namespace {

using node = scratch_bootmem;

unsigned long offset_in_node(const void *p) { return __pa(p) - node::phys(0); }

} // namespace

KTEST(mm_bootmem, small_allocations_share_the_last_page)
{
	node n;
	memset(__va(node::phys(0)), 0x5a, 2 * PAGE_SIZE);
	char *a = static_cast<char *>(__alloc_bootmem(100, 4, 0));
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_EQ(offset_in_node(a), 0ul);
	/* Aligned to 64 after the first's end; then packed right after that one. */
	char *c = static_cast<char *>(__alloc_bootmem(100, 64, 0));
	KT_EXPECT_EQ(c, a + 128);
	char *b = static_cast<char *>(__alloc_bootmem(100, 4, 0));
	KT_EXPECT_EQ(b, a + 228);
	KT_EXPECT_TRUE(node::reserved(0));
	KT_EXPECT_FALSE(node::reserved(1));
	static const char zeros[100] = {};
	KT_EXPECT_MEMEQ(b, zeros, sizeof(zeros));
	KT_EXPECT_EQ((u8)b[100], 0x5a);
	/* A larger one still starts in the shared page and reserves only the pages after it. */
	char *d = static_cast<char *>(__alloc_bootmem(5000, 4, 0));
	KT_EXPECT_EQ(d, a + 328);
	KT_EXPECT_TRUE(node::reserved(1));
	KT_EXPECT_FALSE(node::reserved(2));
	/* A page-aligned request takes the next whole page. */
	char *e = static_cast<char *>(__alloc_bootmem(PAGE_SIZE, PAGE_SIZE, 0));
	KT_EXPECT_EQ(offset_in_node(e), 2 * PAGE_SIZE);
}

KTEST(mm_bootmem, alignment_counts_absolute_frames)
{
	node n;
	KT_ASSERT_EQ(node::first_pfn() % 2, 1ul);
	void *p = __alloc_bootmem(PAGE_SIZE, 2 * PAGE_SIZE, 0);
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_EQ(virt_to_pfn(p) % 2, 0ul);
	KT_EXPECT_EQ(offset_in_node(p), PAGE_SIZE);
	KT_EXPECT_FALSE(node::reserved(0));
	/* A goal inside the node is where the search starts. */
	void *g = __alloc_bootmem(PAGE_SIZE, PAGE_SIZE, node::phys(9));
	KT_EXPECT_EQ(offset_in_node(g), 9 * PAGE_SIZE);
	/* Sizes the node cannot hold, the wrapping one included, give NULL. */
	KT_EXPECT_NULL(__alloc_bootmem_nopanic(19 * PAGE_SIZE, PAGE_SIZE, 0));
	KT_EXPECT_NULL(__alloc_bootmem_nopanic(0xfffff001, 4, 0));
	KT_EXPECT_NULL(__alloc_bootmem_node_nopanic(&node::pgdat, 0xffffffff, PAGE_SIZE, node::phys(3)));
	KT_EXPECT_FALSE(node::reserved(3));
}

KTEST(mm_bootmem, byte_ranges_become_frames)
{
	node n;
	KT_EXPECT_EQ(bootmem_bootmap_bytes(100000), 12500ul);
	KT_EXPECT_EQ(bootmem_bootmap_pages(100000), 4ul);
	/* Reserving takes every page touched; freeing only the whole pages inside. */
	KT_EXPECT_EQ(reserve_bootmem(node::phys(0) + 0x1800, 0x2000, BOOTMEM_DEFAULT), 0);
	KT_EXPECT_FALSE(node::reserved(0));
	KT_EXPECT_TRUE(node::reserved(1) && node::reserved(2) && node::reserved(3));
	KT_EXPECT_FALSE(node::reserved(4));
	free_bootmem(node::phys(0) + 0x1800, 0x2000);
	KT_EXPECT_TRUE(node::reserved(1) && node::reserved(3));
	KT_EXPECT_FALSE(node::reserved(2));
	/* Less than a page inside one frees nothing. */
	free_bootmem(node::phys(1) + 0x10, 0x100);
	KT_EXPECT_TRUE(node::reserved(1));
}

KTEST(mm_bootmem, an_exclusive_reservation_undoes_itself)
{
	node n;
	KT_EXPECT_EQ(reserve_bootmem(node::phys(5), PAGE_SIZE, BOOTMEM_DEFAULT), 0);
	KT_EXPECT_EQ(reserve_bootmem(node::phys(4), 3 * PAGE_SIZE, BOOTMEM_EXCLUSIVE), -EBUSY);
	KT_EXPECT_FALSE(node::reserved(4));
	KT_EXPECT_TRUE(node::reserved(5));
	KT_EXPECT_FALSE(node::reserved(6));
	/* Without the flag a second reservation of a page is allowed. */
	KT_EXPECT_EQ(reserve_bootmem(node::phys(4), 3 * PAGE_SIZE, BOOTMEM_DEFAULT), 0);
	KT_EXPECT_TRUE(node::reserved(4) && node::reserved(6));
}

KTEST(mm_bootmem, the_hint_continues_and_falls_back_once)
{
	node n;
	void *p = __alloc_bootmem(PAGE_SIZE, PAGE_SIZE, node::phys(11));
	KT_EXPECT_EQ(offset_in_node(p), 11 * PAGE_SIZE);
	/* Without a goal the search continues after the last allocation... */
	void *q = __alloc_bootmem(PAGE_SIZE, PAGE_SIZE, 0);
	KT_EXPECT_EQ(offset_in_node(q), 12 * PAGE_SIZE);
	KT_EXPECT_NOT_NULL(__alloc_bootmem(6 * PAGE_SIZE, PAGE_SIZE, 0));
	/* ...and once the node's end is reached, starts again from its first frame. */
	void *r = __alloc_bootmem(PAGE_SIZE, PAGE_SIZE, 0);
	KT_EXPECT_EQ(offset_in_node(r), 0ul);
	/* A freed page below the hint is found again. */
	free_bootmem(node::phys(11), PAGE_SIZE);
	void *s = __alloc_bootmem(PAGE_SIZE, PAGE_SIZE, node::phys(11));
	KT_EXPECT_EQ(offset_in_node(s), 11 * PAGE_SIZE);
}

KTEST(mm_bootmem, a_node_allocation_stays_below_its_limit)
{
	/* The hint lies past the limit: only the fallback from the goal finds room below it. */
	void *(*const alloc[])(pglist_data *, unsigned long, unsigned long, unsigned long, unsigned long) = {
		___alloc_bootmem_node_nopanic,
		___alloc_bootmem_node,
	};
	for (auto a : alloc) {
		node n;
		KT_ASSERT_NOT_NULL(__alloc_bootmem(PAGE_SIZE, PAGE_SIZE, node::phys(10)));
		KT_ASSERT_EQ(reserve_bootmem(node::phys(0), 2 * PAGE_SIZE, BOOTMEM_DEFAULT), 0);
		void *p = a(&node::pgdat, PAGE_SIZE, PAGE_SIZE, node::phys(2), node::phys(3));
		KT_ASSERT_NOT_NULL(p);
		KT_EXPECT_EQ(offset_in_node(p), 2 * PAGE_SIZE);
	}
}

KTEST(mm_bootmem, once_slab_is_up_kmalloc_serves_with_one_warning)
{
	kt_expect_warning("__alloc_bootmem_node");
	kt_expect_warning("__alloc_bootmem_low_node");
	node n;
	slab_state = n.saved_slab_state > UP ? n.saved_slab_state : UP;
	size_t mark = log_mark();
	char *p = static_cast<char *>(__alloc_bootmem_node(&node::pgdat, 64, 64, 0));
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/mm/bootmem:778 "));
	static const char zeros[64] = {};
	KT_EXPECT_MEMEQ(p, zeros, sizeof(zeros));
	KT_EXPECT_FALSE(__pa(p) >= node::phys(0) && __pa(p) < PFN_PHYS(node::end_pfn()));
	mark = log_mark();
	char *q = static_cast<char *>(__alloc_bootmem_node(&node::pgdat, 64, 64, 0));
	KT_EXPECT_NOT_NULL(q);
	KT_EXPECT_FALSE(logged_since(mark, "WARNING"));
	/* Another call site has its own warning. */
	void *r = __alloc_bootmem_low_node(&node::pgdat, 16, 4, 0);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/mm/bootmem:862 "));
	kfree(p);
	kfree(q);
	kfree(r);
}

KTEST(mm_bootmem, the_hand_over_releases_every_free_page)
{
	/*
	 * A node of the page allocator's own pages, its bitmap in the first:
	 * its first frame is off a bitmap word, and its last 8 frames lie in
	 * the second word, fewer than 32 from the end.
	 */
	page *block = alloc_pages(GFP_KERNEL, 6);
	KT_ASSERT_NOT_NULL(block);
	split_page(block, 6);
	const unsigned long map = page_to_pfn(block);
	static bootmem_data bdata;
	static pglist_data pgdat;
	bdata = {};
	pgdat = {};
	pgdat.bdata = &bdata;
	init_bootmem_node(&pgdat, map, map + 1, map + 41);
	list_del(&bdata.list);
	free_bootmem_node(&pgdat, PFN_PHYS(map + 1), 40 * PAGE_SIZE);
	zone *normal = page_zone(block);
	unsigned long managed = normal->managed_pages;
	unsigned long released = free_all_bootmem_node(&pgdat);
	/* The 40 free pages and the bitmap's, each counted as managed once. */
	KT_EXPECT_EQ(released, 41ul);
	KT_EXPECT_EQ(normal->managed_pages, managed + released);
	/* They were the zone's already. */
	normal->managed_pages = managed;
	for (unsigned long i = 41; i < 64; i++)
		__free_pages(block + i, 0);
}
