/*
 * The LEB searches over the small image's tree grown to 32 LEBs, every
 * pnode in memory: which LEB each search chooses for a given set of LEBs.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/lpt_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"

using ubifst::lpt_volume;

namespace {

constexpr int L = 16256, CNT = 32;

struct leb_set {
	int lnum, free, dirty, flags;
};

/* The image's LEBs (10 and 11 used, 12 index, made all but full here) and the given ones set; all else empty. */
bool prepare(lpt_volume &lv, const leb_set *set, int n, int min_idx_lebs = 0)
{
	ubifs_fs_info &c = lv.c;
	c.min_idx_lebs = min_idx_lebs;
	if (!lv.grow(CNT, 1))
		return false;
	mutex_lock(&c.lp_mutex);
	bool ok = true;
	for (int lnum = c.main_first; lnum < CNT; lnum++)
		ok &= !IS_ERR(ubifs_lpt_lookup(&c, lnum));
	mutex_unlock(&c.lp_mutex);
	ok &= ubifs_change_one_lp(&c, 12, 8, 0, 0, 0, 0) == 0;
	for (int i = 0; i < n; i++)
		ok &= ubifs_change_one_lp(&c, set[i].lnum, set[i].free, set[i].dirty, set[i].flags, LPROPS_INDEX & ~set[i].flags, 0) == 0;
	return ok && c.pnodes_loaded == c.pnode_cnt;
}

int flags_of(ubifs_fs_info *c, int lnum)
{
	ubifs_lprops lp;
	return ubifs_read_one_lp(c, lnum, &lp) ? -1 : lp.flags;
}

} // namespace

/* A journal head gets an empty LEB first, unless squeezing or the index reserve forbids; never a LEB of free space and dirt only. */
KTEST(ubifs_find, free_space_for_a_journal_head)
{
	const leb_set set[] = {
		{ 20, 8000, 0, 0 },     /* free heap top */
		{ 21, 4000, 5000, 0 },  /* dirty */
		{ 22, 12000, L - 12000, 0 }, /* freeable with dirt: never for a journal head */
	};
	struct {
		int min_space, squeeze, min_idx_lebs, lnum, offs;
	} cases[] = {
		{ 100, 0, 0, -2, 0 },       /* some empty LEB, unmapped */
		{ 100, 1, 0, 20, L - 8000 }, /* squeezed into the LEB with the most free space */
		{ 9000, 1, 0, -2, 0 },      /* too little there: an empty one */
		{ 100, 0, 30, 20, L - 8000 }, /* no empty LEB while the index reserve needs them all */
		{ 3000, 0, 30, 20, L - 8000 },
		{ 9000, 0, 30, -ENOSPC, 0 },
	};
	for (auto &k : cases) {
		lpt_volume lv(ubifs_img_lzo);
		KT_ASSERT_TRUE(lv.ok());
		ubifs_fs_info &c = lv.c;
		KT_ASSERT_TRUE(prepare(lv, set, 3, k.min_idx_lebs));
		int empty = c.lp_stats.empty_lebs;
		/* Something written to every empty LEB, so that an unmap shows. */
		for (int lnum = 13; lnum < 16; lnum++)
			KT_ASSERT_EQ(ubi_leb_write(lv.v.desc, lnum, "data", 0, 4), 0);
		int offs = -1;
		int lnum = ubifs_find_free_space(&c, k.min_space, &offs, k.squeeze);
		if (k.lnum == -2) {
			KT_EXPECT_TRUE(lnum >= c.main_first && lnum < CNT);
			KT_EXPECT_EQ(offs, 0);
			if (lnum >= 13 && lnum < 16)
				KT_EXPECT_EQ(ubi_is_mapped(lv.v.desc, lnum), 0);
			KT_EXPECT_EQ(c.lp_stats.taken_empty_lebs, 1);
			KT_EXPECT_EQ(c.lp_stats.empty_lebs, empty);
		} else {
			KT_EXPECT_EQ(lnum, k.lnum);
			if (lnum > 0)
				KT_EXPECT_EQ(offs, k.offs);
			KT_EXPECT_EQ(c.lp_stats.taken_empty_lebs, 0);
		}
		if (lnum > 0)
			KT_EXPECT_EQ(flags_of(&c, lnum) & (LPROPS_TAKEN | LPROPS_CAT_MASK), LPROPS_TAKEN);
	}
}

/* Garbage collection gets the dirtiest LEB the index reserve allows; the index LEB wins a tie. */
KTEST(ubifs_find, a_leb_to_collect)
{
	struct {
		leb_set data, idx;
		int min_space, pick_free, min_idx_lebs, want;
	} cases[] = {
		{ { 21, 4000, 5000, 0 }, { 24, 0, 12000, LPROPS_INDEX }, 100, 0, 0, 24 },
		{ { 21, 4000, 5000, 0 }, { 24, 0, 12000, LPROPS_INDEX }, 100, 0, 2, 21 }, /* the reserve covers the index LEBs */
		{ { 21, 4000, 8000, 0 }, { 24, 0, 12000, LPROPS_INDEX }, 100, 0, 0, 24 }, /* a tie */
		{ { 21, 1000, 3000, 0 }, { 24, 0, 8000, LPROPS_INDEX }, 100, 0, 0, 21 }, /* index LEB below half a LEB */
		/* On no heap top and no list: only a scan could find it, and with every pnode in memory none runs. */
		{ { 21, 1000, 3000, 0 }, { 24, 0, 8000, LPROPS_INDEX }, 5000, 0, 0, -ENOSPC },
		{ { 21, 1000, 3000, 0 }, { 24, 0, 8000, LPROPS_INDEX }, 9000, 0, 0, -ENOSPC },
		{ { 21, 1000, 3000, 0 }, { 24, 0, 8000, LPROPS_INDEX }, 9000, 1, 0, -1 }, /* an empty LEB will do */
	};
	for (auto &k : cases) {
		lpt_volume lv(ubifs_img_lzo);
		KT_ASSERT_TRUE(lv.ok());
		ubifs_fs_info &c = lv.c;
		const leb_set set[] = { k.data, k.idx };
		KT_ASSERT_TRUE(prepare(lv, set, 2, k.min_idx_lebs));
		ubifs_lprops lp = {};
		int err = ubifs_find_dirty_leb(&c, &lp, k.min_space, k.pick_free);
		if (k.want == -ENOSPC) {
			KT_EXPECT_EQ(err, -ENOSPC);
			continue;
		}
		KT_ASSERT_EQ(err, 0);
		if (k.want == -1)
			KT_EXPECT_EQ(lp.free, L);
		else
			KT_EXPECT_EQ(lp.lnum, k.want);
		KT_EXPECT_TRUE(lp.flags & LPROPS_TAKEN);
		KT_EXPECT_EQ(flags_of(&c, lp.lnum) & LPROPS_TAKEN, LPROPS_TAKEN);
	}
}

/* An index LEB: empty LEBs first, then freeable ones; when all is in memory and nothing is left, no scan. */
KTEST(ubifs_find, a_free_leb_for_the_index)
{
	lpt_volume lv(ubifs_img_lzo);
	KT_ASSERT_TRUE(lv.ok());
	ubifs_fs_info &c = lv.c;
	const leb_set set[] = { { 22, 12000, L - 12000, 0 } };
	KT_ASSERT_TRUE(prepare(lv, set, 1));
	int empties = c.lp_stats.empty_lebs, seen_freeable = 0;
	for (int i = 0; i <= empties; i++) {
		int lnum = ubifs_find_free_leb_for_idx(&c);
		KT_ASSERT_GE(lnum, c.main_first);
		ubifs_lprops lp;
		KT_ASSERT_EQ(ubifs_read_one_lp(&c, lnum, &lp), 0);
		KT_EXPECT_EQ(lp.free, L);
		KT_EXPECT_EQ(lp.dirty, 0);
		KT_EXPECT_EQ(lp.flags & (LPROPS_TAKEN | LPROPS_INDEX), LPROPS_TAKEN | LPROPS_INDEX);
		seen_freeable += lnum == 22;
	}
	/* The freeable LEB came last, after every empty one. */
	KT_EXPECT_EQ(seen_freeable, 1);
	KT_EXPECT_EQ(c.categorized_cnt, c.main_lebs);
	KT_EXPECT_EQ(ubifs_find_free_leb_for_idx(&c), -ENOSPC);
}

/* The dirty index LEBs saved at a commit's start come back dirtiest first, those taken since skipped. */
KTEST(ubifs_find, saved_dirty_index_lebs_come_back_dirtiest_first)
{
	lpt_volume lv(ubifs_img_lzo);
	KT_ASSERT_TRUE(lv.ok());
	ubifs_fs_info &c = lv.c;
	const leb_set set[] = {
		{ 20, 0, 1000, LPROPS_INDEX },
		{ 21, 0, 3000, LPROPS_INDEX },
		{ 22, 0, 2000, LPROPS_INDEX },
		{ 23, 0, 4000, LPROPS_INDEX },
	};
	KT_ASSERT_TRUE(prepare(lv, set, 4));
	KT_ASSERT_EQ(ubifs_save_dirty_idx_lnums(&c), 0);
	KT_ASSERT_EQ(ubifs_change_one_lp(&c, 21, LP_NO_CHANGE, LP_NO_CHANGE, LPROPS_TAKEN, 0, 0), 0);
	const int want[] = { 23, 22, 20 };
	for (int lnum : want) {
		KT_EXPECT_EQ(ubifs_find_dirty_idx_leb(&c), lnum);
		KT_EXPECT_EQ(flags_of(&c, lnum) & LPROPS_TAKEN, LPROPS_TAKEN);
	}
	KT_EXPECT_EQ(ubifs_find_dirty_idx_leb(&c), -ENOSPC);
}

/*
 * LEBs known only on flash: the tree committed, then read by a second
 * record that has nothing in memory, so every search ends in the LPT scan.
 */
KTEST(ubifs_find, searches_fall_back_to_the_lpt_scan)
{
	struct {
		int which; /* 0 free space, 1 a LEB to collect */
		int min_space, min_idx_lebs, want;
	} cases[] = {
		{ 0, 3000, 30, 21 },
		{ 0, 9000, 30, -ENOSPC }, /* 22 has the room but only free space and dirt */
		{ 1, 5000, 0, 24 },       /* the index LEB under half a LEB, met by the scan */
		{ 1, 9000, 0, -ENOSPC },
	};
	for (auto &k : cases) {
		lpt_volume lv(ubifs_img_lzo);
		KT_ASSERT_TRUE(lv.ok());
		ubifs_fs_info &c = lv.c;
		const leb_set set[] = {
			{ 21, 4000, 800, 0 },
			{ 22, 12000, L - 12000, 0 },
			{ 24, 0, 8000, LPROPS_INDEX },
		};
		KT_ASSERT_TRUE(prepare(lv, set, 3));
		KT_ASSERT_EQ(ubifs_lpt_start_commit(&c), 0);
		KT_ASSERT_EQ(ubifs_lpt_end_commit(&c), 0);
		KT_ASSERT_EQ(ubifs_lpt_post_commit(&c), 0);

		ubifs_fs_info c2 = {};
		ubifst::copy_lpt_layout(&c2, &c);
		KT_ASSERT_EQ(ubifs_calc_lpt_geom(&c2), 0);
		KT_ASSERT_EQ(ubifs_lpt_init(&c2, 1, 1), 0);
		c2.lp_stats = c.lp_stats;
		c2.min_idx_lebs = k.min_idx_lebs;
		c2.lscan_lnum = c2.main_first;
		int got;
		if (k.which == 0) {
			int offs;
			got = ubifs_find_free_space(&c2, k.min_space, &offs, 0);
		} else {
			ubifs_lprops lp;
			got = ubifs_find_dirty_leb(&c2, &lp, k.min_space, 0);
			if (!got)
				got = lp.lnum;
		}
		KT_EXPECT_EQ(got, k.want);
		if (got > 0) {
			KT_EXPECT_EQ(c2.lscan_lnum, got);
			KT_EXPECT_EQ(flags_of(&c2, got) & LPROPS_TAKEN, LPROPS_TAKEN);
		}
		ubifs_lpt_free(&c2, 0);
	}
}
