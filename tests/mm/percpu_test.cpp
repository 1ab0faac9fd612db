/*
 * Per-processor areas: the run-length map of one chunk as areas are cut
 * out of it and given back, the slot a chunk's free space puts it in, new
 * chunks made when none fits and their release by the reclaim work, and
 * the boot chunk with the zones' page sets inside it.
 */
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mmzone.h>
#include <qarno/percpu.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <qarno/workqueue.h>
#include <asm/page.h>
#include "mm/internal.h"
#include "mm/percpu.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/exported.h"

namespace {

// Tests the allocator at two levels: some call pcpu_alloc_area and pcpu_free_area on a test_chunk
// with a hand-written map, others go through __alloc_percpu, free_percpu and the reclaim work. A
// map entry is a block length, positive when free and negative when allocated, so a block's offset
// is the sum of the lengths before it. A test_chunk is linked into the global pcpu_slot lists,
// where the allocator and reclaim find it while it is in scope. The tests that depend on the last
// slot therefore flush pending reclaim work first. The first-chunk checks and the dump get a
// layout built by hand.
constexpr int MAX_ENTRIES = 16;

/* A chunk of the test's with a given map, in its slot for the test's scope. */
struct test_chunk {
	pcpu_chunk c{};
	int map[MAX_ENTRIES]{};

	// Derives the totals from the map: { -8, 10, -32750 } gives a free_size and a contig_hint of
	// 10. The list links point into this object, so it must not be copied or moved.
	test_chunk(const int *entries, int n)
	{
		memcpy(map, entries, n * sizeof(int));
		c.map = map;
		c.map_used = n;
		// Cutting an area can add entries for a head and a tail, so the map needs room beyond n.
		// It is an array inside this object, and map_used must stay within it.
		c.map_alloc = MAX_ENTRIES;
		for (int i = 0; i < n; i++) {
			if (map[i] > 0) {
				c.free_size += map[i];
				c.contig_hint = max(c.contig_hint, map[i]);
			}
		}
		// Linked last, because the slot is computed from free_size and contig_hint. The chunk goes
		// to the head of its slot, ahead of chunks added earlier.
		list_add(&c.list, &pcpu_slot[pcpu_chunk_slot(&c)]);
	}
	// Unlinking works from whichever slot the chunk has been moved to meanwhile.
	~test_chunk() { list_del(&c.list); }

	bool map_is(const int *want, int n) const
	{
		return c.map_used == n && memcmp(map, want, n * sizeof(int)) == 0;
	}
	bool in_slot(int slot) const
	{
		// The list is circular and its head is not a chunk, so the walk ends when it is back at
		// the head.
		for (list_head *l = pcpu_slot[slot].next; l != &pcpu_slot[slot]; l = l->next)
			if (l == &c.list)
				return true;
		return false;
	}
};

int chunks_in(int slot)
{
	int n = 0;
	for (list_head *l = pcpu_slot[slot].next; l != &pcpu_slot[slot]; l = l->next)
		n++;
	return n;
}

// The slot of chunks that are free as a whole, which is also where reclaim looks for chunks to
// release.
constexpr int LAST = PCPU_NR_SLOTS - 1;

} // namespace

KTEST(mm_percpu, areas_are_cut_with_their_alignment)
{
	struct {
		const char *what;
		int before[4], nb;
		int size, align;
		int off;
		int after[5], na;
		int free_size;
	} cases[] = {
		{ "the empty static part is passed over", { 0, 32768 }, 2, 4, 4, 0, { 0, -4, 32764 }, 3, 32764 },
		{ "a head of 4 bytes stays a free block", { -4, 32764 }, 2, 8, 8, 8, { -4, 4, -8, 32752 }, 4, 32756 },
		{ "a 2-byte head joins the allocated block before", { -2, 32766 }, 2, 4, 4, 4, { -4, -4, 32760 }, 3, 32760 },
		{ "a head joins a free block before", { -4, 2, 10, 32752 }, 4, 4, 8, 8, { -4, 4, -4, 4, 32752 }, 5, 32760 },
		{ "a 2-byte tail stays in the area", { -8, 10, -32750 }, 3, 8, 4, 8, { -8, -10, -32750 }, 3, 0 },
		{ "a whole unit fills a free chunk", { 32768 }, 1, 32768, 4, 0, { -32768 }, 1, 0 },
		{ "no block is long enough", { -8, 10, -32750 }, 3, 12, 4, -1, { -8, 10, -32750 }, 3, 10 },
	};
	for (auto &t : cases) {
		test_chunk tc(t.before, t.nb);
		// In the third case the free block starts at 2 and the aligned area at 4. The 2 bytes
		// between are too few for a block of their own, so the entry before grows from -2 to -4,
		// and 32766 - 2 - 4 = 32760 bytes stay free.
		int off = pcpu_alloc_area(&tc.c, t.size, t.align);
		// No case is named "failed", so this comparison fails on purpose and puts the name of the
		// case in the report.
		if (off != t.off || !tc.map_is(t.after, t.na) || tc.c.free_size != t.free_size)
			KT_EXPECT_STREQ("failed", t.what);
		// Cutting changes free_size, so the chunk must have been moved to the slot that its new
		// size gives.
		KT_EXPECT_TRUE(tc.in_slot(pcpu_chunk_slot(&tc.c)));
	}
}

KTEST(mm_percpu, a_failed_fit_lowers_the_hint)
{
	const int map[] = { -8, 10, -32750 };
	test_chunk tc(map, 3);
	tc.c.contig_hint = 32; /* stale upper bound */
	// A search that reaches the end of the map has seen each free block, so it can replace the
	// hint of 32 with the true largest, 10.
	KT_EXPECT_EQ(pcpu_alloc_area(&tc.c, 16, 4), -1);
	KT_EXPECT_EQ(tc.c.contig_hint, 10);
}

KTEST(mm_percpu, freeing_merges_with_free_neighbours)
{
	const int start[] = { 32768 };
	test_chunk tc(start, 1);
	int a = pcpu_alloc_area(&tc.c, 8, 4), b = pcpu_alloc_area(&tc.c, 8, 4), c = pcpu_alloc_area(&tc.c, 8, 4);
	KT_EXPECT_EQ(a, 0);
	KT_EXPECT_EQ(b, 8);
	KT_EXPECT_EQ(c, 16);

	// The order covers three situations: a has no free neighbour, c merges with the tail (8 +
	// 32744 = 32752), and b joins the blocks on both sides (8 + 8 + 32752 = 32768).
	pcpu_free_area(&tc.c, a);
	const int after_a[] = { 8, -8, -8, 32744 };
	KT_EXPECT_TRUE(tc.map_is(after_a, 4));
	pcpu_free_area(&tc.c, c);
	const int after_c[] = { 8, -8, 32752 };
	KT_EXPECT_TRUE(tc.map_is(after_c, 3));
	pcpu_free_area(&tc.c, b);
	KT_EXPECT_TRUE(tc.map_is(start, 1));
	KT_EXPECT_EQ(tc.c.free_size, 32768);
	KT_EXPECT_EQ(tc.c.contig_hint, 32768);
	KT_EXPECT_TRUE(tc.in_slot(LAST));

	/* The 2-byte gap taken in by the first area comes back with it. */
	const int gap[] = { -2, 32766 };
	test_chunk tg(gap, 2);
	KT_EXPECT_EQ(pcpu_alloc_area(&tg.c, 4, 4), 4);
	// Offset 0 names the first area, which grew from 2 to 4 bytes when the allocation above took
	// in the gap. Freeing it returns 4 bytes: 4 + 32760 = 32764.
	pcpu_free_area(&tg.c, 0);
	const int returned[] = { 4, -4, 32760 };
	KT_EXPECT_TRUE(tg.map_is(returned, 3));
	KT_EXPECT_EQ(tg.c.free_size, 32764);
}

KTEST(mm_percpu, slots_by_free_space)
{
	// From 16 bytes on, each doubling of the free space is one slot higher: 16 gives 2, 63 gives 3
	// and 16384 gives 12. The hint does not set the slot, but one below 4 puts the chunk in slot 0
	// whatever its free space.
	struct {
		int free, hint, slot;
	} cases[] = {
		{ 3, 3, 0 },       { 100, 3, 0 },     { 4, 4, 1 },         { 15, 15, 1 },       { 16, 16, 2 },
		{ 63, 8, 3 },      { 16384, 16, 12 }, { 32767, 32767, 12 }, { 32768, 32768, LAST },
	};
	for (auto &t : cases) {
		pcpu_chunk c{};
		c.free_size = t.free;
		c.contig_hint = t.hint;
		KT_EXPECT_EQ(pcpu_chunk_slot(&c), t.slot);
	}
}

KTEST(mm_percpu, bad_requests_are_refused)
{
	kt_expect_warning("pcpu_alloc");
	struct {
		size_t size, align;
	} cases[] = { { 0, 4 }, { 32769, 4 }, { 4, 8192 } };
	for (auto &t : cases) {
		// Marked anew for each case, so that a message from the case before cannot satisfy this
		// one.
		u64 mark = ring_mark();
		KT_EXPECT_NULL(__alloc_percpu(t.size, t.align));
		KT_EXPECT_TRUE(ring_logged_since(mark, "for percpu allocation"));
		// The expected text includes the source position of the warning, so it must follow when
		// code above that place in mm/percpu moves.
		KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/mm/percpu:717 "));
	}
	free_percpu(nullptr);
}

KTEST(mm_percpu, a_full_chunk_makes_a_new_one_and_reclaim_keeps_one_spare)
{
	flush_work(&pcpu_reclaim_work);
	int spare = chunks_in(LAST);

	/* The boot chunk holds the page sets, so a whole unit needs chunks of its own. */
	char *a = (char *)__alloc_percpu(32768, 4096);
	char *b = (char *)__alloc_percpu(32768, 4);
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_NE(a, b);
	char *both[] = { a, b };
	for (char *p : both) {
		// The page of an area's address leads back to its chunk through the index field.
		pcpu_chunk *c = (pcpu_chunk *)virt_to_page(p)->index;
		KT_EXPECT_EQ((void *)p, c->base_addr);
		KT_EXPECT_FALSE(c->immutable);
		KT_EXPECT_EQ(c->free_size, 0);
		KT_EXPECT_TRUE(pcpu_chunk_slot(c) == 0);
	}
	// Leaves a pattern behind, so that the zero check below means something if this chunk is the
	// one kept.
	memset(a, 0xa5, 32768);
	free_percpu(a);
	free_percpu(b);
	flush_work(&pcpu_reclaim_work);
	// Both chunks are entirely free again and in the last slot; reclaim releases all but one of
	// that slot.
	KT_EXPECT_EQ(chunks_in(LAST), 1);
	KT_EXPECT_LE(spare, 1);

	/* The spare is handed out again, zeroed. */
	char *again = (char *)__alloc_percpu(32768, 4);
	KT_ASSERT_NOT_NULL(again);
	bool zero = true;
	for (int i = 0; i < 32768; i++)
		zero &= again[i] == 0;
	KT_EXPECT_TRUE(zero);
	free_percpu(again);
}

KTEST(mm_percpu, a_map_grows_past_its_entries)
{
	constexpr int N = 200;
	static void *p[N];
	int alloc_before = pcpu_first_chunk->map_alloc;
	for (int i = 0; i < N; i++) {
		p[i] = __alloc_percpu(4, 4);
		KT_ASSERT_NOT_NULL(p[i]);
	}
	for (int i = 1; i < N; i++)
		KT_EXPECT_NE(p[i], p[i - 1]);
	/* Every other one freed leaves N / 2 separate free blocks. */
	for (int i = 0; i < N; i += 2)
		free_percpu(p[i]);
	// The 100 live areas between the free blocks keep them from merging and take entries too,
	// about 200 in all, which is more than the map had room for at the start.
	KT_EXPECT_GT(pcpu_first_chunk->map_used, alloc_before);
	KT_EXPECT_GE(pcpu_first_chunk->map_alloc, pcpu_first_chunk->map_used);
	for (int i = 1; i < N; i += 2)
		free_percpu(p[i]);
}

KTEST(mm_percpu, the_boot_chunk_holds_the_zones_page_sets)
{
	pcpu_chunk *first = pcpu_first_chunk;
	KT_ASSERT_NOT_NULL(first);
	KT_EXPECT_TRUE(first->immutable);
	KT_EXPECT_NULL(first->data);
	KT_EXPECT_EQ((unsigned long)first->base_addr % PAGE_SIZE, 0ul);
	// The static part is empty, yet it keeps an entry of length 0 at the front.
	KT_EXPECT_EQ(first->map[0], 0);
	int sum = 0, free = 0;
	for (int i = 0; i < first->map_used; i++) {
		// The magnitudes must add up to the whole unit, and the positive entries alone to
		// free_size.
		sum += first->map[i] < 0 ? -first->map[i] : first->map[i];
		free += first->map[i] > 0 ? first->map[i] : 0;
	}
	KT_EXPECT_EQ(sum, 32768);
	KT_EXPECT_EQ(free, first->free_size);

	zone *z;
	int zones = 0;
	for_each_populated_zone(z) {
		char *pcp = (char *)z->pageset, *base = (char *)first->base_addr;
		KT_EXPECT_TRUE(pcp >= base && pcp + sizeof(per_cpu_pageset) <= base + 32768);
		int b = zone_batchsize(z);
		// A batch size of 0 gives a batch of 1 but a high mark of 0.
		KT_EXPECT_EQ(z->pageset->batch, max(1, b));
		KT_EXPECT_EQ(z->pageset->high, 6 * b);
		zones++;
	}
	// Without a populated zone the loop would check nothing and the test would pass.
	KT_EXPECT_GT(zones, 0);
}

KTEST(mm_percpu, a_chunk_that_drops_a_slot_mid_search_does_not_end_it)
{
	static char unit[32768];
	const int fits[] = { -32760, 8 };
	test_chunk b(fits, 2);
	// The address returned is base_addr plus the offset, and the area is zeroed there, so the
	// chunk needs real memory behind it.
	b.c.base_addr = unit;
	/* Six free bytes in two blocks under a stale hint: the failed fit moves it to slot 0. */
	const int stale[] = { 3, -4, 3, -32758 };
	test_chunk a(stale, 4);
	a.c.contig_hint = 8;
	// The constructor put the chunk in slot 0, as its largest block is 3. Moved by hand to the
	// head of slot 1, it comes before b, and its hint of 8 makes the search try it first.
	list_move(&a.c.list, &pcpu_slot[1]);
	KT_ASSERT_TRUE(a.in_slot(1) && b.in_slot(1));

	// The failed try on a lowers its hint to 3 and moves it to another list while slot 1 is being
	// searched. The search must still reach b, whose free block starts at 32760.
	KT_EXPECT_EQ(__alloc_percpu(8, 4), (void *)(unit + 32760));
	KT_EXPECT_TRUE(a.in_slot(0));
	KT_EXPECT_TRUE(b.in_slot(0));
}

namespace {

/* A first-chunk layout of up to four units in one or two groups. */
struct layout {
	// The group array follows the header directly, so the buffer has room for the header and two
	// groups. ai points into this buffer, so a copied layout would still refer to the original.
	alignas(pcpu_alloc_info) char bytes[sizeof(pcpu_alloc_info) + 2 * sizeof(pcpu_group_info)];
	unsigned map[4];
	pcpu_alloc_info *ai = (pcpu_alloc_info *)bytes;

	layout(int groups, int units, size_t unit_size, size_t static_size, size_t dyn_size)
	{
		memset(bytes, 0, sizeof(bytes));
		ai->static_size = static_size;
		ai->dyn_size = dyn_size;
		ai->unit_size = ai->atom_size = ai->alloc_size = unit_size;
		ai->nr_groups = groups;
		ai->groups[0].nr_units = units;
		// Both groups are filled in whatever the group count is, and share one map, in which only
		// unit 0 has a processor until a test changes it.
		ai->groups[0].cpu_map = map;
		ai->groups[1].cpu_map = map;
		for (unsigned &m : map)
			m = PCPU_NO_CPU;
		map[0] = 0;
	}
};

} // namespace

KTEST(mm_percpu, a_first_chunk_layout_is_checked_in_order)
{
	constexpr size_t U = 32768;
	alignas(4096) static char unit[4096];
	// The first row passes, and the others depart from it. The 16384 row lowers dyn_size as well,
	// because the check of the size sum comes earlier and would fail first. In the row with 3
	// units the chunk has 24 pages, rounded up to a power of two, 32, so 8 are wasted; that is
	// logged but is no failure.
	static const struct {
		int groups, units;
		size_t unit_size, static_size, dyn_size;
		void *base;
		unsigned cpu0, cpu1;
		const char *failed, *logged;
	} cases[] = {
		{ 1, 1, U, 0, U, unit, 0, PCPU_NO_CPU, nullptr, nullptr },
		{ 0, 1, U, 0, U, unit, 0, PCPU_NO_CPU, "ai->nr_groups <= 0", nullptr },
		{ 1, 1, U, 0, U, nullptr, 0, PCPU_NO_CPU, "!base_addr", nullptr },
		{ 1, 1, U, 0, U, unit + 64, 0, PCPU_NO_CPU, "(unsigned long)base_addr & ~PAGE_MASK", nullptr },
		{ 1, 1, U, 4096, U, unit, 0, PCPU_NO_CPU, "ai->unit_size < size_sum", nullptr },
		{ 1, 1, U + 100, 0, U, unit, 0, PCPU_NO_CPU, "ai->unit_size & ~PAGE_MASK", nullptr },
		{ 1, 1, 16384, 0, 16384, unit, 0, PCPU_NO_CPU, "ai->unit_size < PCPU_MIN_UNIT_SIZE", nullptr },
		{ 1, 1, U, 0, 8192, unit, 0, PCPU_NO_CPU, "ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE", nullptr },
		{ 2, 1, U, 0, U, unit, 0, PCPU_NO_CPU, "pcpu_verify_alloc_info(ai) < 0",
		  "percpu: can't handle more than one groups\n" },
		{ 1, 3, U, 0, U, unit, 0, PCPU_NO_CPU, nullptr, "percpu: wasting 8 pages per chunk\n" },
		{ 1, 2, U, 0, U, unit, 2, PCPU_NO_CPU, "cpu > nr_cpu_ids", nullptr },
		{ 1, 2, U, 0, U, unit, 0, 0, "unit_map[cpu] != UINT_MAX", nullptr },
		{ 1, 2, U, 0, U, unit, PCPU_NO_CPU, PCPU_NO_CPU, "unit_map[cpu] == UINT_MAX", nullptr },
	};
	for (const auto &c : cases) {
		layout l(c.groups, c.units, c.unit_size, c.static_size, c.dyn_size);
		l.map[0] = c.cpu0;
		l.map[1] = c.cpu1;
		u64 mark = ring_mark();
		const char *failed = pcpu_first_chunk_check(l.ai, c.base);
		if (c.failed)
			KT_EXPECT_STREQ(failed ? failed : "(none)", c.failed);
		else
			KT_EXPECT_NULL(failed);
		if (c.logged)
			KT_EXPECT_TRUE(ring_logged_since(mark, c.logged));
		// Names the case and stops, so that the report points at the first row that went wrong.
		if (ktest_current.failed) {
			printk(KERN_ERR "  in the case failing \"%s\"\n", c.failed ? c.failed : "nothing");
			break;
		}
	}
}

KTEST(mm_percpu, the_layout_dump_shows_each_group_and_unit)
{
	// Mark 0 searches the log from its start, for the dump of the boot chunk's own layout.
	KT_EXPECT_TRUE(ring_logged_since(0, "pcpu-alloc: s0 r0 d32768 u32768 alloc=1*32768\n"
					    "pcpu-alloc: [0] 0 \n"));
	/* Two units to an allocation, the processor-less ones as dashes. */
	layout l(1, 4, 32768, 0, 32768);
	// 65536 / 32768 puts two units in each bracket, so four units print as two brackets, and 65536
	// / 4096 gives the 16 atoms.
	l.ai->alloc_size = 65536;
	l.ai->atom_size = 4096;
	u64 mark = ring_mark();
	pcpu_dump_alloc_info(KERN_INFO, l.ai);
	KT_EXPECT_TRUE(ring_logged_since(mark, "pcpu-alloc: s0 r0 d32768 u32768 alloc=16*4096\n"
					       "pcpu-alloc: [0] 0 - [0] - - \n"));
	/* A layout that failed its checks is still printed: sizes of 0, an allocation below a unit. */
	layout bad(1, 2, 0, 0, 0);
	// The zero sizes must not be used as divisors: the atom count prints as 0, and each unit gets
	// a bracket of its own.
	bad.ai->alloc_size = 4096;
	bad.ai->atom_size = 0;
	mark = ring_mark();
	pcpu_dump_alloc_info(KERN_INFO, bad.ai);
	KT_EXPECT_TRUE(ring_logged_since(mark, "pcpu-alloc: s0 r0 d0 u0 alloc=0*0\n"
					       "pcpu-alloc: [0] 0 [0] - \n"));
}

KTEST(mm_percpu, physical_addresses_of_direct_and_vmalloc_areas)
{
	char *p = (char *)__alloc_percpu(8, 4);
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_EQ(per_cpu_ptr_to_phys(p + 3), __pa(p) + 3);
	free_percpu(p);
	char *v = (char *)vmalloc(2 * PAGE_SIZE);
	KT_ASSERT_NOT_NULL(v);
	// The second page may lie in a frame that does not follow the first, so the frame comes from
	// the page tables and the offset of 5 is added to it.
	KT_EXPECT_EQ(per_cpu_ptr_to_phys(v + PAGE_SIZE + 5), page_to_pfn(vmalloc_to_page(v + PAGE_SIZE)) * PAGE_SIZE + 5);
	KT_EXPECT_NE(per_cpu_ptr_to_phys(v + PAGE_SIZE + 5), __pa(v + PAGE_SIZE + 5));
	vfree(v);
}

KTEST(mm_percpu, reclaim_reports_and_keeps_an_immutable_chunk)
{
	kt_expect_warning("pcpu_reclaim");
	// Work still pending from earlier tests must finish before the two chunks are linked in.
	flush_work(&pcpu_reclaim_work);
	static const int whole[] = { 32768 };
	test_chunk fixed(whole, 1);
	fixed.c.immutable = true;
	test_chunk first(whole, 1); /* at the head: the spare reclaim always keeps */
	KT_ASSERT_TRUE(fixed.in_slot(LAST) && first.in_slot(LAST));
	u64 mark = ring_mark();
	schedule_work(&pcpu_reclaim_work);
	flush_work(&pcpu_reclaim_work);
	KT_EXPECT_TRUE(ring_logged_since(mark, "WARNING: at /usr/src/kernel/mm/percpu:885 "));
	// The chunk is an object on this test's stack, so reclaim must leave it linked, and the
	// destructor takes it out.
	KT_EXPECT_TRUE(fixed.in_slot(LAST));
}

/* Drivers keep per-processor statistics of their own. */
KTEST(mm_percpu, the_area_calls_are_exported)
{
	static const offered_symbol calls[] = { OFFERED(__alloc_percpu), OFFERED(free_percpu),
						OFFERED(per_cpu_ptr_to_phys) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
