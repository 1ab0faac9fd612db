/* Scatter lists: entry flags, chains, tables, the page and mapping walks and the copies. */
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/hardirq.h>
#include <qarno/ktest.h>
#include <qarno/scatterlist.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/page.h>
#include "tests/ktest/console_text.h"

// Exercises scatter lists from single entries up to whole tables, checking the flag bits kept
// beside the page pointer, the chain links, and the walks and copies that follow them. Tests that
// need memory behind an entry allocate it and free it again, while others just compute page
// records from frame numbers. Where a warning is expected, the test announces it first and takes a
// log mark just before the call that should print it. The chunk-freeing test records its callbacks
// in two file-level variables that it must reset itself.
KTEST(lib_scatterlist, init_table_marks_only_the_last_entry)
{
	scatterlist sg[3];
	// Filling with 0xaa first means the zero links and lengths below can come only from
	// sg_init_table.
	memset(sg, 0xaa, sizeof(sg));
	sg_init_table(sg, 3);
	KT_EXPECT_EQ(sg[0].page_link, 0ul);
	KT_EXPECT_EQ(sg[1].page_link, 0ul);
	KT_EXPECT_EQ(sg[2].page_link, 2ul);
	KT_EXPECT_EQ(sg[1].length, 0u);
	KT_EXPECT_EQ(sg_next(&sg[0]), &sg[1]);
	KT_EXPECT_NULL(sg_next(&sg[2]));
	KT_EXPECT_EQ(sg_last(sg, 3), &sg[2]);
}

KTEST(lib_scatterlist, init_one_describes_a_buffer_crossing_a_page)
{
	scatterlist sg;
	// Offset 0xff0 plus 32 bytes ends at 0x1010, 16 bytes into the next frame, yet it stays one
	// entry. The test reads nothing at this address.
	sg_init_one(&sg, reinterpret_cast<void *>(PAGE_OFFSET + 0x1ff0), 32);
	KT_EXPECT_EQ(sg_page(&sg), pfn_to_page(1));
	KT_EXPECT_EQ(sg.offset, 0xff0u);
	KT_EXPECT_EQ(sg.length, 32u);
	KT_EXPECT_TRUE(sg_is_last(&sg));
}

KTEST(lib_scatterlist, nents_follows_a_chain_and_skips_its_slot)
{
	scatterlist a[2], b[2];
	sg_init_table(a, 2);
	sg_init_table(b, 2);
	// The last slot, a[1], becomes the link to b, so the real entries left are a[0], b[0] and
	// b[1], which gives the count of 3.
	sg_chain(a, 2, b);
	KT_EXPECT_EQ(sg_nents(a), 3);
	KT_EXPECT_EQ(sg_next(&a[0]), &b[0]);
	KT_EXPECT_EQ(sg_nents(nullptr), 0);
	/* Setting a page keeps the flags. */
	sg_set_page(&b[1], pfn_to_page(3), 10, 0);
	// b[1] got its end mark from sg_init_table. If setting the page dropped it, a walk would run
	// past the array.
	KT_EXPECT_EQ(b[1].page_link, reinterpret_cast<unsigned long>(pfn_to_page(3)) | SG_END);
}

KTEST(lib_scatterlist, a_table_of_256_takes_a_page_and_257_are_refused_with_one_warning)
{
	kt_expect_warning("lib/scatterlist");
	sg_table t;
	KT_ASSERT_EQ(sg_alloc_table(&t, 256, GFP_KERNEL), 0);
	KT_EXPECT_EQ(t.nents, 256u);
	KT_EXPECT_EQ(t.orig_nents, 256u);
	KT_EXPECT_EQ(reinterpret_cast<unsigned long>(t.sgl) & ~PAGE_MASK, 0ul);
	KT_EXPECT_EQ(t.sgl[255].page_link, SG_END);
	sg_free_table(&t);
	KT_EXPECT_NULL(t.sgl);

	KT_ASSERT_EQ(sg_alloc_table(&t, 5, GFP_KERNEL), 0);
	KT_EXPECT_EQ(sg_nents(t.sgl), 5);
	sg_free_table(&t);

	// The mark is taken right before the call, so the text searched cannot include older warnings.
	size_t mark = log_mark();
	KT_EXPECT_EQ(sg_alloc_table(&t, 257, GFP_KERNEL), -EINVAL);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/lib/scatterlist:"));
	// The second refusal returns the same error silently, because the warning is printed once. The
	// check above therefore needs to be the first to trigger it.
	mark = log_mark();
	KT_EXPECT_EQ(sg_alloc_table(&t, 257, GFP_KERNEL), -EINVAL);
	KT_EXPECT_FALSE(logged_since(mark, "WARNING"));
	KT_EXPECT_EQ(sg_alloc_table(&t, 0, GFP_KERNEL), -EINVAL);
	KT_EXPECT_NULL(t.sgl);

	/* Refusing too many entries must not free what a stale record still names. */
	KT_ASSERT_EQ(sg_alloc_table(&t, 256, GFP_KERNEL), 0);
	// The copy keeps the table's address after the refused call clears t.sgl. A page count still
	// at 1 shows the table was not freed, and the copy is then used to free it.
	sg_table stale = t;
	KT_EXPECT_EQ(sg_alloc_table(&t, 257, GFP_KERNEL), -EINVAL);
	KT_EXPECT_NULL(t.sgl);
	KT_EXPECT_EQ(virt_to_page(stale.sgl)->_count, 1);
	sg_free_table(&stale);
}

namespace {

constinit unsigned freed[4];
constinit unsigned nfreed;
// Takes the place of the real chunk release: it notes the slot count and frees nothing, since the
// chunks are on the stack. It does not check the index, so a test may release at most four chunks
// after resetting nfreed.
void record_free(scatterlist *, unsigned int nents) { freed[nfreed++] = nents; }

} // namespace

KTEST(lib_scatterlist, free_table_walks_chained_chunks)
{
	/* Two chunks of at most 3 slots: 3 (the last one a chain) and 2. */
	scatterlist a[3], b[2];
	sg_init_table(b, 2);
	sg_chain(a, 3, b);
	// Four real entries sit in five slots: a[0], a[1], b[0] and b[1], with a[2] as the link.
	sg_table t = { a, 4, 4 };
	nfreed = 0;
	__sg_free_table(&t, 3, record_free);
	KT_EXPECT_EQ(nfreed, 2u);
	KT_EXPECT_EQ(freed[0], 3u);
	KT_EXPECT_EQ(freed[1], 2u);
	KT_EXPECT_NULL(t.sgl);
	KT_EXPECT_EQ(t.orig_nents, 0u);
}

KTEST(lib_scatterlist, from_pages_makes_one_entry_per_run_of_frames)
{
	page *pages[3] = { pfn_to_page(7), pfn_to_page(8), pfn_to_page(10) };
	sg_table t;
	// Frames 7 and 8 are adjacent and merge into 2 * 4096 - 100 = 8092 bytes. Frame 10 starts a
	// new entry with the remaining 10000 - 8092 = 1908.
	KT_ASSERT_EQ(sg_alloc_table_from_pages(&t, pages, 3, 100, 10000, GFP_KERNEL), 0);
	KT_ASSERT_EQ(t.nents, 2u);
	KT_EXPECT_EQ(sg_page(&t.sgl[0]), pfn_to_page(7));
	KT_EXPECT_EQ(t.sgl[0].offset, 100u);
	KT_EXPECT_EQ(t.sgl[0].length, 8092u);
	KT_EXPECT_EQ(sg_page(&t.sgl[1]), pfn_to_page(10));
	KT_EXPECT_EQ(t.sgl[1].offset, 0u);
	KT_EXPECT_EQ(t.sgl[1].length, 1908u);
	KT_EXPECT_TRUE(sg_is_last(&t.sgl[1]));
	sg_free_table(&t);
}

namespace {

/* One entry of 200 bytes at offset 4000 of two fresh pages; their address, or 0. */
unsigned long piece_across_pages(scatterlist *sg)
{
	// Order 1 gives two adjacent pages, so 200 bytes at offset 4000 put 96 in the first and 104 in
	// the second. If this fails the entry has no page, so callers must check the result before
	// walking.
	unsigned long pages = __get_free_pages(GFP_KERNEL, 1);
	sg_init_table(sg, 1);
	if (pages)
		sg_set_page(sg, virt_to_page(reinterpret_cast<void *>(pages)), 200, 4000);
	return pages;
}

} // namespace

KTEST(lib_scatterlist, a_mapping_walk_splits_a_piece_at_the_page_boundary)
{
	scatterlist sg;
	unsigned long pages = piece_across_pages(&sg);
	KT_ASSERT_NE(pages, 0ul);

	sg_mapping_iter m;
	sg_miter_start(&m, &sg, 1, SG_MITER_ATOMIC | SG_MITER_FROM_SG);
	KT_ASSERT_TRUE(sg_miter_next(&m));
	KT_EXPECT_EQ(m.addr, reinterpret_cast<void *>(pages + 4000));
	KT_EXPECT_EQ(m.length, 96u);
	KT_EXPECT_EQ(m.consumed, 96u);
	// An atomic mapping raises the preemption count by one while a piece is mapped. The count must
	// be back to 0 after the stop.
	KT_EXPECT_EQ(preempt_count() & 0xff, 1u);
	KT_ASSERT_TRUE(sg_miter_next(&m));
	KT_EXPECT_EQ(m.addr, reinterpret_cast<void *>(pages + 4096));
	KT_EXPECT_EQ(m.length, 104u);
	KT_EXPECT_EQ(m.page, virt_to_page(reinterpret_cast<void *>(pages + 4096)));
	KT_EXPECT_FALSE(sg_miter_next(&m));
	sg_miter_stop(&m);
	KT_EXPECT_EQ(preempt_count() & 0xff, 0u);

	/* Consuming less maps the rest of the page again. */
	sg_miter_start(&m, &sg, 1, SG_MITER_FROM_SG);
	KT_ASSERT_TRUE(sg_miter_next(&m));
	// Taking 50 of the 96 bytes makes the next piece start at 4050 with 46 left.
	m.consumed = 50;
	KT_ASSERT_TRUE(sg_miter_next(&m));
	KT_EXPECT_EQ(m.addr, reinterpret_cast<void *>(pages + 4050));
	KT_EXPECT_EQ(m.length, 46u);
	sg_miter_stop(&m);
	free_pages(pages, 1);
}

KTEST(lib_scatterlist, consuming_more_than_was_mapped_warns_and_stays_on_the_page)
{
	kt_expect_warning("sg_miter_stop");
	scatterlist sg;
	unsigned long pages = piece_across_pages(&sg);
	KT_ASSERT_NE(pages, 0ul);
	sg_mapping_iter m;
	sg_miter_start(&m, &sg, 1, SG_MITER_FROM_SG);
	KT_ASSERT_TRUE(sg_miter_next(&m));
	m.consumed = 1000;
	// The mark comes after consumed is overstated, because the check happens when sg_miter_next
	// lets go of the previous piece. The walk then goes on at the second page instead of 1000
	// bytes ahead.
	size_t mark = log_mark();
	KT_ASSERT_TRUE(sg_miter_next(&m));
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/lib/scatterlist:"));
	KT_EXPECT_EQ(m.addr, reinterpret_cast<void *>(pages + 4096));
	KT_EXPECT_EQ(m.length, 104u);
	KT_EXPECT_FALSE(sg_miter_next(&m));
	sg_miter_stop(&m);
	free_pages(pages, 1);
}

KTEST(lib_scatterlist, copies_run_in_list_order_and_stop_at_the_shorter_side)
{
	char *a = static_cast<char *>(kmalloc(60, GFP_KERNEL)), *b = static_cast<char *>(kmalloc(40, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(a);
	KT_ASSERT_NOT_NULL(b);
	scatterlist sg[2];
	sg_init_table(sg, 2);
	// kmalloc memory need not start on a page boundary, so the entry needs the page and the offset
	// within it.
	sg_set_page(&sg[0], virt_to_page(a), 60, reinterpret_cast<unsigned long>(a) & ~PAGE_MASK);
	sg_set_page(&sg[1], virt_to_page(b), 40, reinterpret_cast<unsigned long>(b) & ~PAGE_MASK);

	static char src[120], dst[120];
	for (int i = 0; i < 120; i++)
		src[i] = (char)i;
	// The list holds 60 + 40 = 100 bytes, so 20 of the 120 offered are left over.
	KT_EXPECT_EQ(sg_copy_from_buffer(sg, 2, src, 120), 100u);
	KT_EXPECT_MEMEQ(a, src, 60);
	KT_EXPECT_MEMEQ(b, src + 60, 40);
	memset(dst, 0, sizeof(dst));
	KT_EXPECT_EQ(sg_copy_to_buffer(sg, 2, dst, 50), 50u);
	KT_EXPECT_MEMEQ(dst, src, 50);
	// src[50] is 50, so a zero here shows the copy stopped exactly at the limit.
	KT_EXPECT_EQ(dst[50], 0);
	kfree(a);
	kfree(b);
}

KTEST(lib_scatterlist, a_walk_without_direction_warns)
{
	kt_expect_warning("sg_miter_start");
	scatterlist sg;
	sg_init_one(&sg, reinterpret_cast<void *>(PAGE_OFFSET), 1);
	sg_mapping_iter m;
	size_t mark = log_mark();
	sg_miter_start(&m, &sg, 1, 0);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/lib/scatterlist:"));
	KT_EXPECT_EQ(m.__flags, 0u);
}
