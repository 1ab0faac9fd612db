/*
 * The index commit on the index of a host-made image: after changes, the
 * index read back from the root the commit gives holds exactly the leaves
 * of the tree in memory, nothing of the previous index is overwritten, and
 * a commit with nothing dirty writes nothing.
 */
#include <qarno/crc32.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/commit_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/ktest/log_text.h"

using ubifst::add;
using ubifst::commit_volume;

namespace {

struct leaf {
	ubifs_key key;
	int lnum, offs, len;
};

constexpr int MAX_LEAVES = 8192;

/* Every leaf of the index in key order, loading from flash what is not in memory. */
struct leaves {
	leaf *v = static_cast<leaf *>(vmalloc(sizeof(leaf) * MAX_LEAVES));
	int n = 0, err = 0;

	void walk(ubifs_fs_info *c, ubifs_znode *z)
	{
		for (int i = 0; i < z->child_cnt && !err; i++) {
			ubifs_zbranch *zbr = &z->zbranch[i];
			if (z->level) {
				ubifs_znode *child = zbr->child;
				if (!child) {
					child = ubifs_load_znode(c, zbr, z, i);
					if (IS_ERR(child)) {
						err = int(PTR_ERR(child));
						return;
					}
				}
				walk(c, child);
			} else if (n < MAX_LEAVES) {
				v[n++] = { zbr->key, zbr->lnum, zbr->offs, zbr->len };
			} else {
				err = -E2BIG;
			}
		}
	}
	explicit leaves(ubifs_fs_info *c)
	{
		if (!v) {
			err = -ENOMEM;
			return;
		}
		ubifs_znode *root = c->root_zbranch.child;
		if (!root) {
			root = ubifs_load_znode(c, &c->root_zbranch, nullptr, 0);
			if (IS_ERR(root)) {
				err = int(PTR_ERR(root));
				return;
			}
		}
		walk(c, root);
	}
	~leaves() { vfree(v); }
	leaves(const leaves &) = delete;
	bool same(const leaves &o) const
	{
		if (err || o.err || n != o.n)
			return false;
		for (int i = 0; i < n; i++)
			if (keys_cmp(v[i].key, o.v[i].key) || v[i].lnum != o.v[i].lnum || v[i].offs != o.v[i].offs ||
			    v[i].len != o.v[i].len)
				return false;
		return true;
	}
};

int dirty_znodes(ubifs_znode *root)
{
	int n = 0;
	if (root)
		ubifst::for_each_znode(root, [&](ubifs_znode *z) { n += ubifs_zn_dirty(z) || ubifs_zn_cow(z) || z->commit_next; });
	return n;
}

} // namespace

KTEST(ubifs_tnc_commit, the_committed_index_reads_back_with_every_leaf_and_the_old_root_intact)
{
	commit_volume v(ubifs_tree_img.img);
	KT_ASSERT_TRUE(v.ok());
	ubifs_fs_info *c = &v.c;
	/* New inodes and file blocks, and some of the image's inodes replaced, spread over the tree. */
	for (int i = 0; i < 200; i++)
		KT_ASSERT_EQ(add(c, data_key_init(9000, u32(i)), 8 * i), 0);
	for (int i = 0; i < 30; i++)
		KT_ASSERT_EQ(add(c, ino_key_init(u32(UBIFS_FIRST_INO + 3 * i)), 16 * i), 0);
	KT_ASSERT_GT(c->dirty_zn_cnt, 20);
	leaves before(c);
	KT_ASSERT_EQ(before.err, 0);

	ubifs_zbranch zroot;
	KT_ASSERT_EQ(v.commit(&zroot), 0);
	KT_EXPECT_EQ(c->dirty_zn_cnt, 0);
	KT_EXPECT_EQ(dirty_znodes(v.root()), 0);
	KT_EXPECT_TRUE(c->cnext == nullptr && c->ilebs == nullptr && c->gap_lebs == nullptr);
	KT_EXPECT_EQ(ubifst::old_index_count(c), 0);
	KT_EXPECT_EQ(c->old_idx_sz, c->calc_idx_sz);
	KT_EXPECT_EQ(c->ihead_offs % c->min_io_size, 0);
	/* The new root is where the tree's root branch says, and is not the old one. */
	KT_EXPECT_TRUE(zroot.lnum == c->root_zbranch.lnum && zroot.offs == c->root_zbranch.offs);
	KT_EXPECT_TRUE(zroot.lnum != v.first_root.lnum || zroot.offs != v.first_root.offs);

	/* The previous index stays readable until a master node names the new one. */
	c->dbg->bits = UBIFS_DBG_CHK_INDEX;
	ubifs_zbranch saved = c->root_zbranch;
	c->root_zbranch = v.first_root;
	KT_EXPECT_EQ(dbg_old_index_check_init(c), 0);
	c->root_zbranch = saved;
	KT_EXPECT_EQ(dbg_check_old_index(c, &zroot), 0);
	/* The check moved on to the new root, which the walk accepts too. */
	KT_EXPECT_EQ(c->dbg->old_zroot_lnum, zroot.lnum);
	KT_EXPECT_EQ(dbg_check_old_index(c, &zroot), 0);

	v.forget(zroot);
	leaves after(c);
	KT_EXPECT_EQ(after.err, 0);
	KT_EXPECT_EQ(after.n, before.n);
	KT_EXPECT_TRUE(after.same(before));
}

KTEST(ubifs_tnc_commit, commits_in_a_row_keep_the_index_and_one_with_nothing_dirty_writes_nothing)
{
	commit_volume v(ubifs_img_lzo);
	KT_ASSERT_TRUE(v.ok());
	ubifs_fs_info *c = &v.c;
	/* The image has one empty LEB: once it is used, each commit fills gaps of the old index LEBs. */
	c->dbg->bits = UBIFS_DBG_CHK_INDEX;
	KT_ASSERT_EQ(dbg_old_index_check_init(c), 0);
	ubifs_zbranch zroot;
	for (int round = 0; round < 16; round++) {
		for (int i = 0; i < 40; i++)
			KT_ASSERT_EQ(add(c, data_key_init(u32(9000 + round % 5), u32(i * 7 + round)), 8 * i), 0);
		if (round % 3 == 2) {
			ubifs_key from = data_key_init(u32(9000 + round % 5), 0), to = data_key_init(u32(9000 + round % 5), 100);
			KT_ASSERT_EQ(ubifs_tnc_remove_range(c, &from, &to), 0);
		}
		KT_ASSERT_EQ(v.commit(&zroot), 0);
		KT_ASSERT_EQ(dbg_check_old_index(c, &zroot), 0);
	}
	leaves before(c);
	KT_ASSERT_EQ(before.err, 0);

	/* Nothing dirty: the index head stays, no LEB of the index changes, the root is copied as it is. */
	int ihead_lnum = c->ihead_lnum, ihead_offs = c->ihead_offs;
	ubifs_zbranch again;
	KT_ASSERT_EQ(v.commit(&again), 0);
	KT_EXPECT_TRUE(again.lnum == zroot.lnum && again.offs == zroot.offs && again.len == zroot.len);
	KT_EXPECT_TRUE(c->ihead_lnum == ihead_lnum && c->ihead_offs == ihead_offs);

	v.forget(zroot);
	leaves after(c);
	KT_EXPECT_EQ(after.err, 0);
	KT_EXPECT_TRUE(after.same(before));
}

KTEST(ubifs_tnc_commit, the_gaps_layout_fills_no_more_lebs_than_its_list_holds)
{
	commit_volume v(ubifs_img_lzo);
	KT_ASSERT_TRUE(v.ok());
	ubifs_fs_info *c = &v.c;
	ubifs_zbranch zroot;
	/* Commits until the empty LEB is gone and the next one needs the gaps. */
	int round = 0;
	for (; round < 16 && c->lp_stats.empty_lebs; round++) {
		for (int i = 0; i < 40; i++)
			KT_ASSERT_EQ(add(c, data_key_init(u32(9000 + round % 5), u32(i * 7 + round)), 8 * i), 0);
		KT_ASSERT_EQ(v.commit(&zroot), 0);
	}
	KT_ASSERT_EQ(c->lp_stats.empty_lebs, 0);
	for (int i = 0; i < 2000; i++)
		KT_ASSERT_EQ(add(c, data_key_init(9100, u32(i)), 8 * i), 0);
	u32 sum = 0;
	for (int lnum = c->main_first; lnum < c->leb_cnt; lnum++)
		sum = crc32_le(sum, v.leb(lnum), size_t(c->leb_size));
	/* The statistics count no index LEB: the list has room for its end mark only, so no LEB is filled. */
	int idx_lebs = c->lp_stats.idx_lebs;
	c->lp_stats.idx_lebs = 0;
	int err = ubifs_tnc_start_commit(c, &zroot);
	c->lp_stats.idx_lebs = idx_lebs;
	KT_EXPECT_EQ(err, -ENOSPC);
	KT_EXPECT_NULL(c->gap_lebs);
	u32 after = 0;
	for (int lnum = c->main_first; lnum < c->leb_cnt; lnum++)
		after = crc32_le(after, v.leb(lnum), size_t(c->leb_size));
	KT_EXPECT_EQ(after, sum);
	c->cmt_state = COMMIT_BROKEN;
}

KTEST(ubifs_tnc_commit, a_branch_without_a_position_is_reported_by_the_writer_that_met_it)
{
	struct bad_ref_case {
		bool gaps; /* the empty LEBs used up first: the start writes into gaps */
		const char *start_text, *end_text;
	};
	static const bad_ref_case cases[] = {
		{ false, nullptr, "UBIFS error (pid 1): write_index: bad ref in znode\n" },
		{ true, "UBIFS error (pid 1): make_idx_node: bad ref in znode\n", nullptr },
	};
	for (const bad_ref_case &t : cases) {
		commit_volume v(ubifs_img_lzo);
		KT_ASSERT_TRUE(v.ok());
		ubifs_fs_info *c = &v.c;
		/* The index check would refuse the bad branch, and its random reservation failures pick the layout. */
		ubifs_dbg = 0;
		ubifs_zbranch zroot;
		for (int round = 0; t.gaps && round < 16 && c->lp_stats.empty_lebs; round++) {
			for (int i = 0; i < 40; i++)
				KT_ASSERT_EQ(add(c, data_key_init(u32(9000 + round % 5), u32(i * 7 + round)), 8 * i), 0);
			KT_ASSERT_EQ(v.commit(&zroot), 0);
		}
		for (int i = 0; i < 600; i++)
			KT_ASSERT_EQ(add(c, data_key_init(9100, u32(i)), 8 * i), 0);
		/* Every dirty leaf znode loses the position of its first branch. */
		ubifst::for_each_znode(v.root(), [&](ubifs_znode *z) {
			if (!z->level && ubifs_zn_dirty(z))
				z->zbranch[0].len = 0;
		});
		u64 mark = ring_mark();
		KT_ASSERT_EQ(ubifs_tnc_start_commit(c, &zroot), 0);
		if (t.start_text)
			KT_EXPECT_TRUE(ring_logged_since(mark, t.start_text));
		KT_EXPECT_FALSE(ring_logged_since(mark, "build_idx_node"));
		mark = ring_mark();
		/* The report does not stop the commit. */
		KT_EXPECT_EQ(ubifs_tnc_end_commit(c), 0);
		if (t.end_text)
			KT_EXPECT_TRUE(ring_logged_since(mark, t.end_text));
		KT_EXPECT_FALSE(ring_logged_since(mark, "build_idx_node"));
	}
}
