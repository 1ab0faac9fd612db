/*
 * LEB property changes over the tree of a host-made image: the category
 * each change leads to, the statistics it keeps, and the bounded heaps.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/lpt_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/ktest/log_text.h"

using ubifst::lpt_volume;

namespace {

/* Every record's hpos is its slot and no parent's key is below its children's. */
bool heap_ok(const ubifs_lpt_heap &heap, int cat)
{
	auto key = [cat](const ubifs_lprops *lp) {
		return cat == LPROPS_FREE ? lp->free : cat == LPROPS_DIRTY ? lp->dirty : lp->free + lp->dirty;
	};
	for (int i = 0; i < heap.cnt; i++) {
		if (heap.arr[i]->hpos != i || (heap.arr[i]->flags & LPROPS_CAT_MASK) != cat)
			return false;
		if (i && key(heap.arr[(i - 1) / 2]) < key(heap.arr[i]))
			return false;
	}
	return true;
}

int list_len(const list_head *head)
{
	int n = 0;
	for (const list_head *p = head->next; p != head; p = p->next)
		n++;
	return n;
}

} // namespace

/* One LEB led through the categories; after each change its category and the statistics are checked. */
KTEST(ubifs_lprops, changes_move_a_leb_through_the_categories)
{
	lpt_volume lv(ubifs_img_lzo);
	KT_ASSERT_TRUE(lv.ok());
	ubifs_fs_info &c = lv.c;
	KT_ASSERT_TRUE(lv.grow(36, 0));
	const int L = c.leb_size, lnum = 30, wm = c.dead_wm;
	const ubifs_lp_stats start = c.lp_stats;
	struct {
		int free, dirty, set, clean;
		int cat, want_free, want_dirty;
		int empty, taken_empty, idx, freeable;
	} steps[] = {
		/* free       dirty        set              clean           category          free      dirty  empty tkn idx frb */
		{ LP_NO_CHANGE, LP_NO_CHANGE, LPROPS_TAKEN, 0, LPROPS_UNCAT, L, 0, 0, 1, 0, 0 },
		{ LP_NO_CHANGE, LP_NO_CHANGE, 0, LPROPS_TAKEN, LPROPS_EMPTY, L, 0, 0, 0, 0, 0 },
		{ 4001, 0, 0, 0, LPROPS_FREE, 4008, 0, -1, 0, 0, 0 },
		{ 800, 800, 0, 0, LPROPS_FREE, 800, 800, -1, 0, 0, 0 },  /* dirty must exceed free */
		{ 800, 808, 0, 0, LPROPS_DIRTY, 800, 808, -1, 0, 0, 0 },
		{ 0, wm - 8, 0, 0, LPROPS_UNCAT, 0, wm - 8, -1, 0, 0, 0 }, /* below the dead watermark */
		{ 8000, L - 8000, 0, 0, LPROPS_FREEABLE, 8000, L - 8000, -1, 0, 0, 1 },
		{ 0, 40, LPROPS_INDEX, 0, LPROPS_UNCAT, 0, 40, -1, 0, 1, 0 },
		{ 8, 40, 0, 0, LPROPS_DIRTY_IDX, 8, 40, -1, 0, 1, 0 }, /* exactly the smallest index node */
		{ 16, L - 16, 0, 0, LPROPS_FRDI_IDX, 16, L - 16, -1, 0, 1, 0 },
		{ L, 0, 0, LPROPS_INDEX, LPROPS_EMPTY, L, 0, 0, 0, 0, 0 },
	};
	for (auto &s : steps) {
		KT_ASSERT_EQ(ubifs_change_one_lp(&c, lnum, s.free, s.dirty, s.set, s.clean, 0), 0);
		ubifs_lprops lp;
		KT_ASSERT_EQ(ubifs_read_one_lp(&c, lnum, &lp), 0);
		KT_EXPECT_EQ(lp.flags & LPROPS_CAT_MASK, s.cat);
		KT_EXPECT_EQ(lp.free, s.want_free);
		KT_EXPECT_EQ(lp.dirty, s.want_dirty);
		ubifs_lp_stats st;
		ubifs_get_lp_stats(&c, &st);
		KT_EXPECT_EQ(st.empty_lebs, start.empty_lebs + s.empty);
		KT_EXPECT_EQ(st.taken_empty_lebs, s.taken_empty);
		KT_EXPECT_EQ(st.idx_lebs, start.idx_lebs + s.idx);
		KT_EXPECT_EQ(c.freeable_cnt, s.freeable);
		KT_EXPECT_EQ(st.total_free, start.total_free - L + lp.free);
		KT_EXPECT_EQ(st.total_dirty, start.total_dirty + lp.dirty);
		KT_EXPECT_EQ(c.categorized_cnt, 4); /* only LEB 30's pnode is in memory */
	}
	/* Back where it started, the used, dead and dark sums are as before. */
	ubifs_lp_stats end;
	ubifs_get_lp_stats(&c, &end);
	KT_EXPECT_EQ(end.total_used, start.total_used);
	KT_EXPECT_EQ(end.total_dead, start.total_dead);
	KT_EXPECT_EQ(end.total_dark, start.total_dark);

	/* Adding dirt: 80 then 24 more. */
	KT_ASSERT_EQ(ubifs_change_one_lp(&c, lnum, 4000, 80, 0, 0, 0), 0);
	KT_ASSERT_EQ(ubifs_update_one_lp(&c, lnum, LP_NO_CHANGE, 24, 0, 0), 0);
	ubifs_lprops lp;
	KT_ASSERT_EQ(ubifs_read_one_lp(&c, lnum, &lp), 0);
	KT_EXPECT_EQ(lp.dirty, 104);
	KT_EXPECT_EQ(lp.free, 4000);
}

KTEST(ubifs_lprops, dark_space_and_the_used_dead_dark_split)
{
	ubifs_fs_info c = {};
	c.min_io_size = 8;
	ubifst::lpt_prepare(&c);
	int wm = c.dark_wm;
	struct {
		int spc, dark;
	} cases[] = { { 0, 0 }, { wm - 8, wm - 8 }, { wm, wm - 56 }, { wm + 48, wm + 48 - 56 }, { wm + 56, wm }, { 16256, wm } };
	for (auto &k : cases)
		KT_EXPECT_EQ(ubifs_calc_dark(&c, k.spc), k.dark);
}

/*
 * 300 LEBs of the big image's tree given free space: the free heap keeps
 * 256 of them as a max-heap, the others fall to the uncategorised list, and
 * a newcomer to the full heap evicts only a smaller record from its lower half.
 */
KTEST(ubifs_lprops, the_bounded_heaps_keep_the_best_and_stay_ordered)
{
	lpt_volume lv(ubifs_img_big);
	KT_ASSERT_TRUE(lv.ok());
	ubifs_fs_info &c = lv.c;
	KT_ASSERT_TRUE(lv.grow(360, 0));
	const ubifs_lpt_heap &heap = c.lpt_heap[LPROPS_FREE - 1];
	int uncat0 = list_len(&c.uncat_list), freeable0 = c.freeable_cnt;
	for (int k = 0; k < 300; k++) {
		/* Free space in a scrambled order, multiples of 8 below the LEB size. */
		int free = 8 + (k * 37 % 300) * 8;
		KT_ASSERT_EQ(ubifs_change_one_lp(&c, 40 + k, free, 0, 0, 0, 0), 0);
	}
	KT_EXPECT_EQ(heap.cnt, 256);
	KT_EXPECT_TRUE(heap_ok(heap, LPROPS_FREE));
	KT_EXPECT_EQ(list_len(&c.uncat_list), uncat0 + 300 - 256);
	KT_EXPECT_EQ(c.freeable_cnt, freeable0); /* those left out are not freeable */
	KT_EXPECT_EQ(heap.arr[0]->free, 8 + 299 * 8);
	mutex_lock(&c.lp_mutex);
	KT_EXPECT_EQ(ubifs_fast_find_free(&c), heap.arr[0]);
	mutex_unlock(&c.lp_mutex);

	/* A record on the uncategorised list given the most free space takes a slot of the lower half or stays out. */
	ubifs_lprops *out = nullptr;
	list_for_each_entry(out, &c.uncat_list, list)
		if (out->lnum >= 40 && out->lnum < 340)
			break;
	KT_ASSERT_TRUE(out->lnum >= 40 && out->lnum < 340);
	int lnum = out->lnum;
	KT_ASSERT_EQ(ubifs_change_one_lp(&c, lnum, 8000, 0, 0, 0, 0), 0);
	ubifs_lprops lp;
	KT_ASSERT_EQ(ubifs_read_one_lp(&c, lnum, &lp), 0);
	KT_EXPECT_EQ(lp.flags & LPROPS_CAT_MASK, LPROPS_FREE);
	KT_EXPECT_EQ(heap.arr[0]->lnum, lnum);
	KT_EXPECT_EQ(heap.cnt, 256);
	KT_EXPECT_TRUE(heap_ok(heap, LPROPS_FREE));
	KT_EXPECT_EQ(list_len(&c.uncat_list), uncat0 + 300 - 256);

	/* One with the least free space stays out. */
	KT_ASSERT_EQ(ubifs_change_one_lp(&c, 345, 8, 0, 0, 0, 0), 0);
	KT_ASSERT_EQ(ubifs_read_one_lp(&c, 345, &lp), 0);
	KT_EXPECT_EQ(lp.flags & LPROPS_CAT_MASK, LPROPS_UNCAT);

	/* Taking records out of the heap from the top and the middle keeps it ordered. */
	for (int k = 0; k < 100; k++) {
		int victim = heap.arr[k % 2 ? 0 : heap.cnt / 2]->lnum;
		KT_ASSERT_EQ(ubifs_change_one_lp(&c, victim, LP_NO_CHANGE, LP_NO_CHANGE, LPROPS_TAKEN, 0, 0), 0);
	}
	KT_EXPECT_EQ(heap.cnt, 156);
	KT_EXPECT_TRUE(heap_ok(heap, LPROPS_FREE));
}

/* A record whose flags name a list it is not on: taking it out of that empty list is reported. */
KTEST(ubifs_lprops, removal_from_an_empty_list_is_reported)
{
	ubifs_fs_info c = {};
	c.min_io_size = 8;
	c.leb_size = 16384;
	c.main_lebs = 4;
	ubifst::lpt_prepare(&c);
	ubifs_lprops lp = {};
	lp.free = 800;
	ubifs_add_to_cat(&c, &lp, LPROPS_UNCAT);
	u64 mark = ring_mark();
	ubifs_remove_from_cat(&c, &lp, LPROPS_EMPTY);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBIFS assert failed in ubifs_remove_from_cat at "));
	KT_EXPECT_TRUE(list_empty(&c.uncat_list));
	KT_EXPECT_EQ(c.categorized_cnt, 0);
}
