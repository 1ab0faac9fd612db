/* Flexible arrays and lock-less lists. */
#include <qarno/errno.h>
#include <qarno/flex_array.h>
#include <qarno/ktest.h>
#include <qarno/llist.h>
#include <qarno/slab.h>

namespace {

// Checks where flexible arrays keep their elements, when their parts come and go, and the order of
// a lock-less list. The fill byte FLEX_ARRAY_FREE ties the array tests together: poisoned looks
// for it in elements not yet written, and shrinking gives back a part once nothing but that byte
// is left in it. The second array test is one long sequence on a single array, so each step
// depends on the parts left by the steps before.
bool poisoned(const void *p, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		if (static_cast<const u8 *>(p)[i] != FLEX_ARRAY_FREE)
			return false;
	return true;
}

} // namespace

KTEST(lib_flex_array, small_arrays_live_in_the_base_and_large_ones_in_parts)
{
	// With 4-byte elements, 1020 of them (4080 bytes) still fit the base and one more moves the
	// array to parts. A part holds 4096 bytes, so 1020 parts of 1024 elements are the upper limit,
	// and an element of 4097 bytes fits nowhere.
	const struct {
		int size;
		unsigned total;
		bool made, base;
	} cases[] = {
		{ 4, 1020, true, true },  { 4, 1021, true, false }, { 4, 1020 * 1024, true, false },
		{ 4, 1020 * 1024 + 1, false, false }, { 0, 1, false, false }, { 4097, 1, false, false },
		{ 4096, 1020, true, false }, { 0, 0, true, true },
	};
	for (const auto &c : cases) {
		flex_array *fa = flex_array_alloc(c.size, c.total, GFP_KERNEL);
		KT_EXPECT_EQ(fa != nullptr, c.made);
		if (!fa)
			continue;
		if (c.total && c.size) {
			void *e0 = flex_array_get(fa, 0);
			// Nothing has been put yet, so element 0 can be reached only if it lies in the base;
			// in a large array its part does not exist.
			KT_EXPECT_EQ(e0 != nullptr, c.base);
			if (e0)
				KT_EXPECT_TRUE(poisoned(e0, (unsigned)c.size));
		}
		flex_array_free(fa);
	}
	flex_array *z = flex_array_alloc(4, 10, GFP_KERNEL | __GFP_ZERO);
	KT_EXPECT_EQ(*static_cast<u32 *>(flex_array_get(z, 9)), 0u);
	KT_EXPECT_NULL(flex_array_get(z, 10));
	flex_array_free(z);
}

KTEST(lib_flex_array, parts_appear_when_written_and_go_when_all_cleared)
{
	flex_array *fa = flex_array_alloc(4, 10000, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(fa);
	u32 v = 0x12345678;
	KT_EXPECT_EQ(flex_array_put(fa, 10000, &v, GFP_KERNEL), -ENOSPC);
	// Element 5000 belongs to part 4 (5000 / 1024), which has not been allocated, so there is
	// nothing to clear.
	KT_EXPECT_EQ(flex_array_clear(fa, 5000), -EINVAL);
	KT_EXPECT_EQ(flex_array_put(fa, 2000, &v, GFP_KERNEL), 0);
	KT_EXPECT_EQ(*static_cast<u32 *>(flex_array_get(fa, 2000)), v);
	// Elements 1024 to 2047 share part 1, so writing 2000 made 1500 readable too, still holding
	// poison.
	void *same_part = flex_array_get(fa, 1500);
	KT_ASSERT_NOT_NULL(same_part);
	KT_EXPECT_TRUE(poisoned(same_part, 4));
	KT_EXPECT_NULL(flex_array_get(fa, 5000));
	KT_EXPECT_EQ(flex_array_put(fa, 1024, &v, GFP_KERNEL), 0); /* the first element of part 1 */
	KT_EXPECT_EQ(static_cast<u8 *>(same_part), static_cast<u8 *>(flex_array_get(fa, 1024)) + (1500 - 1024) * 4);
	KT_EXPECT_NULL(flex_array_get(fa, 1023));

	KT_EXPECT_EQ(flex_array_shrink(fa), 0);
	KT_EXPECT_EQ(flex_array_clear(fa, 2000), 0);
	KT_EXPECT_EQ(flex_array_clear(fa, 1024), 0);
	// Both written elements are poison again, so part 1 goes, and the return value counts the
	// parts freed.
	KT_EXPECT_EQ(flex_array_shrink(fa), 1);
	KT_EXPECT_NULL(flex_array_get(fa, 2000));

	KT_EXPECT_EQ(flex_array_prealloc(fa, 0, 0, GFP_KERNEL), 0);
	KT_EXPECT_EQ(flex_array_prealloc(fa, 10000, 0, GFP_KERNEL), -ENOSPC);
	// 9000 + 1001 is 10001, one past the end. The next call covers 3000 to 4999, which takes in
	// parts 2, 3 and 4.
	KT_EXPECT_EQ(flex_array_prealloc(fa, 9000, 1001, GFP_KERNEL), -ENOSPC);
	KT_EXPECT_EQ(flex_array_prealloc(fa, 3000, 2000, GFP_KERNEL | __GFP_ZERO), 0);
	KT_EXPECT_EQ(*static_cast<u32 *>(flex_array_get(fa, 4999)), 0u);
	KT_EXPECT_EQ(flex_array_shrink(fa), 0); /* zeroed parts are never all poison */

	int x;
	void *p = &x;
	flex_array *ptrs = flex_array_alloc(sizeof(void *), 3000, GFP_KERNEL);
	KT_EXPECT_EQ(flex_array_put(ptrs, 2500, &p, GFP_KERNEL), 0);
	KT_EXPECT_EQ(flex_array_get_ptr(ptrs, 2500), p);
	KT_EXPECT_NULL(flex_array_get_ptr(ptrs, 10)); /* part 0 never written */
	flex_array_free(ptrs);
	flex_array_free(fa);
}

KTEST(lib_llist, pushes_report_an_empty_list_and_pops_come_in_reverse)
{
	llist_head head = { nullptr };
	llist_node n[4];
	KT_EXPECT_TRUE(llist_add(&n[0], &head));
	KT_EXPECT_FALSE(llist_add(&n[1], &head));
	// A batch must already be linked from its first to its last node; the list then reads 2, 3, 1,
	// 0.
	n[2].next = &n[3];
	KT_EXPECT_FALSE(llist_add_batch(&n[2], &n[3], &head));
	llist_node *want[] = { &n[2], &n[3], &n[1], &n[0] };
	for (llist_node *w : want)
		KT_EXPECT_EQ(llist_del_first(&head), w);
	KT_EXPECT_NULL(llist_del_first(&head));
	KT_EXPECT_TRUE(llist_empty(&head));
}
