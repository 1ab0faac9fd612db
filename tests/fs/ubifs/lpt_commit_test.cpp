/*
 * LPT commits over the host-made images: what a commit writes reads back
 * in a second mount record as the first one holds it; empty commits write
 * nothing; wholly dirty LPT LEBs are reclaimed, and in the big model the
 * first commit collects the LPT area when it is short of space.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/lpt_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/ktest/log_text.h"

using ubifst::lpt_volume;

namespace {

constexpr int L = 16256;

int commit(ubifs_fs_info *c)
{
	int err = ubifs_lpt_start_commit(c);
	if (!err)
		err = ubifs_lpt_end_commit(c);
	if (!err)
		err = ubifs_lpt_post_commit(c);
	return err;
}

/* A fresh record reads every LEB's properties and the LPT's LEB table as c holds them. */
bool reads_back(ubifs_fs_info *c)
{
	ubifs_fs_info c2 = {};
	ubifst::copy_lpt_layout(&c2, c);
	if (ubifs_calc_lpt_geom(&c2) || ubifs_lpt_init(&c2, 1, 0))
		return false;
	bool same = true;
	mutex_lock(&c->lp_mutex);
	for (int lnum = c->main_first; lnum < c->leb_cnt; lnum++) {
		const ubifs_lprops *a = ubifs_lpt_lookup(c, lnum), *b = ubifs_lpt_lookup(&c2, lnum);
		if (IS_ERR(a) || IS_ERR(b) || a->free != b->free || a->dirty != b->dirty ||
		    (a->flags & LPROPS_INDEX) != (b->flags & LPROPS_INDEX)) {
			KT_EXPECT_EQ(lnum, -1);
			same = false;
		}
	}
	mutex_unlock(&c->lp_mutex);
	for (int i = 0; i < c->lpt_lebs; i++)
		same &= c2.ltab[i].free == c->ltab[i].free && c2.ltab[i].dirty == c->ltab[i].dirty;
	ubifs_lpt_free(&c2, 0);
	return same;
}

/*
 * The LPT LEB table below is set by hand, with no nodes on flash behind
 * it: the checks that rescan the LPT area against it are off for the rest
 * of the test (the fixture restores them).
 */
void lpt_table_by_hand() { ubifs_dbg &= u8(~UBIFS_DBG_CHK_LPROPS); }

} // namespace

/* Two commits in turn, each after changes in several pnodes: each writes after the last, and reads back whole. */
KTEST(ubifs_lpt_commit, what_a_commit_writes_reads_back)
{
	const ubifs_image *images[] = { &ubifs_img_lzo, &ubifs_img_big };
	for (const ubifs_image *img : images) {
		lpt_volume lv(*img);
		KT_ASSERT_TRUE(lv.ok());
		ubifs_fs_info &c = lv.c;
		KT_ASSERT_TRUE(lv.grow(30, 1));
		int head = c.nhead_offs;
		for (int round = 0; round < 2; round++) {
			for (int lnum = c.main_first + round; lnum < 30; lnum += 5)
				KT_ASSERT_EQ(ubifs_change_one_lp(&c, lnum, 8000 - 8 * round, 800 + 8 * lnum, 0, 0, 0), 0);
			KT_ASSERT_EQ(commit(&c), 0);
			KT_EXPECT_EQ(c.dirty_pn_cnt + c.dirty_nn_cnt, 0);
			KT_EXPECT_NULL(c.lpt_cnext);
			KT_EXPECT_EQ(c.lpt_dirty_flags, 0);
			KT_EXPECT_EQ(c.nhead_lnum, c.lpt_first);
			KT_EXPECT_GT(c.nhead_offs, head);
			KT_EXPECT_EQ(c.nhead_offs % c.min_io_size, 0);
			/* The old copies of everything rewritten are dirt of the LEB they were in. */
			KT_EXPECT_GT(c.ltab[0].dirty, 0);
			head = c.nhead_offs;
			KT_EXPECT_TRUE(reads_back(&c));
		}
		KT_EXPECT_FALSE(test_bit(DIRTY_CNODE, &c.lpt_root->flags) || test_bit(COW_CNODE, &c.lpt_root->flags));
	}
}

/* Nothing changed: the commit writes nothing and the LPT head stays. */
KTEST(ubifs_lpt_commit, a_commit_with_nothing_dirty_writes_nothing)
{
	lpt_volume lv(ubifs_img_lzo);
	KT_ASSERT_TRUE(lv.ok());
	ubifs_fs_info &c = lv.c;
	KT_ASSERT_EQ(ubifs_lpt_init(&c, 1, 1), 0);
	static u8 before[ubivt::LEB];
	memcpy(before, lv.v.leb(c.lpt_first), sizeof(before));
	int head = c.nhead_offs;
	KT_ASSERT_EQ(commit(&c), 0);
	KT_EXPECT_EQ(c.nhead_offs, head);
	KT_EXPECT_MEMEQ(lv.v.leb(c.lpt_first), before, sizeof(before));
}

/*
 * The head moved to a fresh LEB: the LEB it left holds nothing live after
 * this commit, so the next commit gives it to the table as free and
 * unmaps it afterwards; a wholly free LEB is not touched.
 */
KTEST(ubifs_lpt_commit, wholly_dirty_lpt_lebs_are_unmapped_after_the_commit)
{
	lpt_volume lv(ubifs_img_lzo);
	KT_ASSERT_TRUE(lv.ok());
	lpt_table_by_hand();
	ubifs_fs_info &c = lv.c;
	KT_ASSERT_EQ(ubifs_lpt_init(&c, 1, 1), 0);
	/* Push the head to the end of its LEB, the space skipped counted as dirt: the next nodes go to the second LPT LEB. */
	c.ltab[0].dirty += c.ltab[0].free - 8;
	c.ltab[0].free = 8;
	c.nhead_offs = L - 8;
	KT_ASSERT_EQ(ubifs_change_one_lp(&c, c.main_first, 800, 0, 0, 0, 0), 0);
	KT_ASSERT_EQ(commit(&c), 0);
	KT_EXPECT_EQ(c.nhead_lnum, c.lpt_first + 1);
	KT_EXPECT_EQ(c.lpt_lnum, c.lpt_first + 1);
	/* The LEB table did not fit behind the old head either: it opens the new LEB. */
	KT_EXPECT_EQ(c.ltab_lnum, c.lpt_first + 1);
	KT_EXPECT_EQ(c.ltab_offs, 0);
	KT_EXPECT_TRUE(reads_back(&c));
	/* Everything in the first LEB is now obsolete: its table entry says free + dirty is the whole LEB. */
	KT_EXPECT_EQ(c.ltab[0].free + c.ltab[0].dirty, L);
	KT_EXPECT_EQ(ubi_is_mapped(lv.v.desc, c.lpt_first), 1);

	KT_ASSERT_EQ(ubifs_change_one_lp(&c, c.main_first, 808, 0, 0, 0, 0), 0);
	KT_ASSERT_EQ(ubifs_lpt_start_commit(&c), 0);
	KT_EXPECT_EQ(c.ltab[0].tgc, 1u);
	KT_EXPECT_EQ(c.ltab[0].free, L);
	KT_EXPECT_EQ(c.ltab[0].dirty, 0);
	KT_EXPECT_EQ(c.ltab[1].tgc, 0u);
	KT_ASSERT_EQ(ubifs_lpt_end_commit(&c), 0);
	KT_EXPECT_EQ(ubi_is_mapped(lv.v.desc, c.lpt_first), 1);
	KT_ASSERT_EQ(ubifs_lpt_post_commit(&c), 0);
	KT_EXPECT_EQ(ubi_is_mapped(lv.v.desc, c.lpt_first), 0);
	KT_EXPECT_EQ(c.ltab[0].tgc, 0u);
	KT_EXPECT_TRUE(reads_back(&c));
}

/* No LPT LEB left for the nodes that do not fit behind the head. */
KTEST(ubifs_lpt_commit, a_full_lpt_area_fails_the_commit)
{
	lpt_volume lv(ubifs_img_lzo);
	KT_ASSERT_TRUE(lv.ok());
	lpt_table_by_hand();
	ubifs_fs_info &c = lv.c;
	KT_ASSERT_EQ(ubifs_lpt_init(&c, 1, 1), 0);
	c.nhead_offs = L - 8;
	c.ltab[0].free = 8;
	c.ltab[1].free = 0;
	KT_ASSERT_EQ(ubifs_change_one_lp(&c, c.main_first, 800, 0, 0, 0, 0), 0);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubifs_lpt_start_commit(&c), -ENOSPC);
	KT_EXPECT_TRUE(ring_logged_since(mark, "layout_cnodes: LPT out of space at LEB 7:16248 needing 14, done_ltab 0, done_lsave 1"));
}

/*
 * Small model, little room left (at most twice the tree's size): the commit
 * rewrites every pnode ever written with the nnodes above, not only the
 * one changed; pnodes never written stay unwritten.
 */
KTEST(ubifs_lpt_commit, short_of_space_the_small_model_rewrites_the_whole_tree)
{
	lpt_volume lv(ubifs_img_lzo);
	KT_ASSERT_TRUE(lv.ok());
	lpt_table_by_hand();
	ubifs_fs_info &c = lv.c;
	KT_ASSERT_TRUE(lv.grow(30, 1));
	/* Pnodes 0, 2 and 4 written once; pnodes 1 and 3 never. */
	const int lebs[] = { c.main_first, c.main_first + 8, c.main_first + 16 };
	for (int lnum : lebs)
		KT_ASSERT_EQ(ubifs_change_one_lp(&c, lnum, 8000, 0, 0, 0, 0), 0);
	KT_ASSERT_EQ(commit(&c), 0);
	/* Then the second LEB all used and 200 bytes left behind the head. */
	c.ltab[1].free = 0;
	c.ltab[1].dirty = 8;
	c.ltab[0].free = 200;
	c.ltab[0].dirty = 0;
	c.nhead_offs = L - 200;
	KT_ASSERT_LE(200, 2 * c.lpt_sz);
	KT_ASSERT_EQ(ubifs_change_one_lp(&c, lebs[1], 4000, 0, 0, 0, 0), 0);
	KT_ASSERT_EQ(commit(&c), 0);
	ubifs_nnode *low = c.lpt_root->nbranch[0].nnode;
	const ubifs_nbranch *written[] = { &low->nbranch[0], &low->nbranch[2], &c.lpt_root->nbranch[1].nnode->nbranch[0],
					   &c.lpt_root->nbranch[0], &c.lpt_root->nbranch[1] };
	for (const ubifs_nbranch *b : written) {
		KT_EXPECT_EQ(b->lnum, c.lpt_first);
		KT_EXPECT_GE(b->offs, L - 200);
	}
	KT_EXPECT_EQ(low->nbranch[1].lnum, 0);
	KT_EXPECT_EQ(low->nbranch[3].lnum, 0);
	KT_EXPECT_TRUE(reads_back(&c));
}

/*
 * Big model, the head moved to a LEB nearly full and the other LEBs used:
 * the first commit collects the LEB that holds the tree (the dirtiest one),
 * whose nodes move behind the head; that LEB is then wholly dirty and is
 * unmapped after the commit.
 */
KTEST(ubifs_lpt_commit, the_first_big_model_commit_collects_a_short_lpt_area)
{
	lpt_volume lv(ubifs_img_big);
	KT_ASSERT_TRUE(lv.ok());
	lpt_table_by_hand();
	ubifs_fs_info &c = lv.c;
	KT_ASSERT_EQ(ubifs_lpt_init(&c, 1, 1), 0);
	KT_ASSERT_EQ(c.check_lpt_free, 1u);
	KT_ASSERT_GT(c.ltab[0].dirty, 0);
	c.nhead_lnum = c.lpt_first + 1;
	c.nhead_offs = L - 1000;
	c.ltab[1].free = 1000;
	for (int i = 2; i < c.lpt_lebs; i++)
		c.ltab[i].free = 0;
	KT_ASSERT_LE(1000, 2 * c.lpt_sz);
	KT_ASSERT_EQ(commit(&c), 0);
	KT_EXPECT_EQ(c.check_lpt_free, 0u);
	KT_EXPECT_EQ(c.lpt_lnum, c.lpt_first + 1);
	KT_EXPECT_EQ(c.lsave_lnum, c.lpt_first + 1);
	KT_EXPECT_EQ(c.lsave_offs, L - 1000);
	KT_EXPECT_EQ(c.ltab_lnum, c.lpt_first + 1);
	KT_EXPECT_EQ(ubi_is_mapped(lv.v.desc, c.lpt_first), 0);
	KT_EXPECT_EQ(c.ltab[0].free, L);
	KT_EXPECT_EQ(c.ltab[0].dirty, 0);
	KT_EXPECT_TRUE(reads_back(&c));
}

/*
 * A change while the commit writes: the nodes being written are copied, the
 * commit writes what it laid out, and the change goes out with the next one.
 */
KTEST(ubifs_lpt_commit, changes_during_a_commit_go_to_copies)
{
	lpt_volume lv(ubifs_img_lzo);
	KT_ASSERT_TRUE(lv.ok());
	ubifs_fs_info &c = lv.c;
	KT_ASSERT_TRUE(lv.grow(30, 1));
	KT_ASSERT_EQ(ubifs_change_one_lp(&c, 20, 8000, 0, 0, 0, 0), 0);
	KT_ASSERT_EQ(ubifs_lpt_start_commit(&c), 0);
	mutex_lock(&c.lp_mutex);
	const ubifs_lprops *before = ubifs_lpt_lookup(&c, 20);
	mutex_unlock(&c.lp_mutex);
	/* 21 shares 20's pnode: that pnode and the nnodes above are copied, the old ones wait to be freed. */
	KT_ASSERT_EQ(ubifs_change_one_lp(&c, 21, 4000, 4000, 0, 0, 0), 0);
	ubifs_lprops lp;
	KT_ASSERT_EQ(ubifs_read_one_lp(&c, 20, &lp), 0);
	KT_EXPECT_EQ(lp.free, 8000);
	mutex_lock(&c.lp_mutex);
	KT_EXPECT_NE(ubifs_lpt_lookup(&c, 20), before);
	KT_EXPECT_TRUE(test_bit(OBSOLETE_CNODE, &c.lpt_cnext->flags));
	mutex_unlock(&c.lp_mutex);
	KT_EXPECT_EQ(c.dirty_pn_cnt, 1);
	KT_ASSERT_EQ(ubifs_lpt_end_commit(&c), 0);
	KT_ASSERT_EQ(ubifs_lpt_post_commit(&c), 0);

	/* On flash: 20 changed, 21 not yet. */
	ubifs_fs_info c2 = {};
	ubifst::copy_lpt_layout(&c2, &c);
	KT_ASSERT_EQ(ubifs_calc_lpt_geom(&c2), 0);
	KT_ASSERT_EQ(ubifs_lpt_init(&c2, 1, 0), 0);
	mutex_lock(&c2.lp_mutex);
	KT_EXPECT_EQ(ubifs_lpt_lookup(&c2, 20)->free, 8000);
	KT_EXPECT_EQ(ubifs_lpt_lookup(&c2, 21)->free, L);
	mutex_unlock(&c2.lp_mutex);
	ubifs_lpt_free(&c2, 0);

	KT_ASSERT_EQ(commit(&c), 0);
	KT_EXPECT_TRUE(reads_back(&c));
	KT_ASSERT_EQ(ubifs_read_one_lp(&c, 21, &lp), 0);
	KT_EXPECT_EQ(lp.dirty, 4000);
	KT_EXPECT_EQ(lp.flags & LPROPS_CAT_MASK, LPROPS_FREE);
}

/*
 * A damaged LEB table claims used space in an LPT LEB that holds no node:
 * collecting it marks nothing, so the commit fails instead of collecting
 * the same LEB for ever.
 */
KTEST(ubifs_lpt_commit, collecting_a_leb_without_live_nodes_fails_the_commit)
{
	lpt_volume lv(ubifs_img_big);
	KT_ASSERT_TRUE(lv.ok());
	lpt_table_by_hand();
	ubifs_fs_info &c = lv.c;
	KT_ASSERT_EQ(ubifs_lpt_init(&c, 1, 1), 0);
	c.nhead_lnum = c.lpt_first + 1;
	c.nhead_offs = L - 1000;
	c.ltab[1].free = 1000;
	for (int i = 2; i < c.lpt_lebs; i++)
		c.ltab[i].free = 0;
	c.ltab[2].dirty = 8000; /* the dirtiest, but erased */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubifs_lpt_start_commit(&c), -EUCLEAN);
	KT_EXPECT_TRUE(ring_logged_since(mark, "LPT LEB 11: 8256 bytes used but no live node there"));
	KT_EXPECT_FALSE(mutex_is_locked(&c.lp_mutex));
}

/* A head at the start of a LEB: whatever the LEB held is unmapped before the commit writes there. */
KTEST(ubifs_lpt_commit, a_head_at_offset_0_is_unmapped_first)
{
	lpt_volume lv(ubifs_img_lzo);
	KT_ASSERT_TRUE(lv.ok());
	lpt_table_by_hand();
	ubifs_fs_info &c = lv.c;
	KT_ASSERT_EQ(ubifs_lpt_init(&c, 1, 1), 0);
	KT_ASSERT_EQ(ubi_leb_write(lv.v.desc, c.lpt_first + 1, "old bytes", 0, 8), 0);
	c.nhead_lnum = c.lpt_first + 1;
	c.nhead_offs = 0;
	KT_ASSERT_EQ(ubifs_change_one_lp(&c, c.main_first, 800, 0, 0, 0, 0), 0);
	KT_ASSERT_EQ(commit(&c), 0);
	KT_EXPECT_EQ(c.lpt_lnum, c.lpt_first + 1);
	KT_EXPECT_EQ(c.ltab_lnum, c.lpt_first + 1);
	KT_EXPECT_EQ(c.ltab_offs, 0);
	KT_EXPECT_TRUE(reads_back(&c));
}

namespace {

/* Whether the lsave holds the good LEBs in the order of the lists and heaps, the rest main_first; *member: every entry is one of them. */
bool lsave_in_order(ubifs_fs_info *c, bool *member)
{
	static int want[1024];
	int cnt = 0;
	ubifs_lprops *lprops;
	list_head *lists[] = { &c->empty_list, &c->freeable_list, &c->frdi_idx_list };
	for (list_head *head : lists)
		list_for_each_entry(lprops, head, list)
			if (cnt < c->lsave_cnt)
				want[cnt++] = lprops->lnum;
	const int heaps[] = { LPROPS_DIRTY_IDX, LPROPS_DIRTY, LPROPS_FREE };
	for (int cat : heaps)
		for (int i = 0; i < c->lpt_heap[cat - 1].cnt; i++)
			if (cnt < c->lsave_cnt)
				want[cnt++] = c->lpt_heap[cat - 1].arr[i]->lnum;
	int good = cnt;
	while (cnt < c->lsave_cnt)
		want[cnt++] = c->main_first;
	bool same = true;
	*member = true;
	for (int i = 0; i < c->lsave_cnt; i++) {
		same &= c->lsave[i] == want[i];
		bool found = c->lsave[i] == c->main_first;
		for (int k = 0; k < good && !found; k++)
			found = c->lsave[i] == want[k];
		*member &= found;
	}
	return same;
}

} // namespace

/*
 * Big model: the lsave holds the good LEBs in the order of the lists and
 * heaps; under the general checks one commit in four puts the same LEBs
 * at random places instead.
 */
KTEST(ubifs_lpt_commit, the_lsave_is_in_order_or_under_the_general_checks_sometimes_scattered)
{
	lpt_volume lv(ubifs_img_big);
	ubifs_fs_info &c = lv.c;
	/* 30 LEBs, some of them in the main area, the lsave within what lsave_in_order holds. */
	KT_ASSERT_TRUE(lv.ok() && lv.grow(30, 1) && c.big_lpt && c.lsave_cnt <= 1024 && c.main_first < 28);
	const int rounds = 48;
	for (int gen = 0; gen < 2; gen++) {
		if (gen)
			ubifs_dbg |= UBIFS_DBG_CHK_GEN;
		else
			ubifs_dbg &= u8(~UBIFS_DBG_CHK_GEN);
		int scattered = 0, strangers = 0;
		for (int round = 0; round < rounds; round++) {
			int lnum = c.main_first + round % (30 - c.main_first);
			KT_ASSERT_EQ(ubifs_change_one_lp(&c, lnum, 8000 - 8 * (round % 3), 800 + 8 * round, 0, 0, 0), 0);
			KT_ASSERT_EQ(commit(&c), 0);
			bool member;
			scattered += !lsave_in_order(&c, &member);
			strangers += !member;
		}
		KT_EXPECT_EQ(strangers, 0);
		if (gen) {
			KT_EXPECT_GT(scattered, 0);
			KT_EXPECT_LT(scattered, rounds);
		} else {
			KT_EXPECT_EQ(scattered, 0);
		}
	}
}
