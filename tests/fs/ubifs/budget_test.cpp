/*
 * Space budgeting over the LZO image's LEB properties, grown to 64 LEBs:
 * 54 main LEBs, 52 of them empty, one index LEB, 11824 bytes used, 225568
 * dark, an index of 736 bytes; fanout 8, three journal heads. The figures
 * were worked out by hand from those.
 */
#include <qarno/backing-dev.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/tree_fixture.h"
#include "tests/fs/ubifs/lpt_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/ktest/log_text.h"

using ubifst::lpt_volume;

namespace {

struct budget_volume : lpt_volume {
	super_block sb = {};
	ubifs_inode ui = {};

	budget_volume() : lpt_volume(ubifs_img_lzo)
	{
		if (!ok() || !grow(64, 1)) {
			lebs = -1;
			return;
		}
		init_rwsem(&sb.s_umount);
		sb.s_bdi = &noop_backing_dev_info;
		init_rwsem(&c.commit_sem);
		c.vfs_sb = &sb;
		c.jhead_cnt = 3;
		c.fanout = 8;
		c.max_idx_node_sz = 192;
		c.idx_leb_size = c.leb_size - c.max_idx_node_sz;
		c.leb_overhead = c.leb_size % 4144;
		c.main_bytes = (long long)c.main_lebs * c.leb_size;
		c.page_budget = 4144;
		c.inode_budget = 160;
		c.dent_budget = 312;
		c.old_idx_sz = ubifst::image_mst(im)->index_size.get();
		c.min_idx_lebs = ubifs_calc_min_idx_lebs(&c);
		/* What garbage collection needs of a mount: its reserve LEB and the least dirt worth collecting. */
		c.gc_lnum = int(ubifst::image_mst(im)->gc_lnum.get());
		c.dead_wm = ubifs_align(UBIFS_DATA_NODE_SZ + 8, c.min_io_size);
	}
	bool sums_are(long long idx, long long data, long long dd) const
	{
		return c.budg_idx_growth == idx && c.budg_data_growth == data && c.budg_dd_growth == dd;
	}
};

ubifs_budget_req page_req(bool fast)
{
	ubifs_budget_req req = {};
	req.fast = fast;
	req.new_page = 1;
	return req;
}

} // namespace

/* What each kind of change costs, and that its release gives exactly that back and moves the index part to the uncommitted index. */
KTEST(ubifs_budget, request_costs)
{
	struct {
		const char *what;
		unsigned new_page, dirtied_page, new_dent, mod_dent, new_ino, new_ino_d, dirtied_ino, dirtied_ino_d;
		int idx, data, dd;
	} cases[] = {
		{ "new page", 1, 0, 0, 0, 0, 0, 0, 0, 192, 4144, 0 },
		{ "dirtied page", 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 4144 },
		{ "new inode", 0, 0, 0, 0, 1, 0, 0, 0, 192, 160, 0 },
		{ "symlink", 0, 0, 1, 0, 1, 24, 1, 0, 384, 496, 160 },
		{ "dirtied inode", 0, 0, 0, 0, 0, 0, 1, 16, 0, 0, 176 },
		{ "three inodes", 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 640 },
		{ "truncation", 0, 1, 0, 0, 0, 0, 4, 56, 0, 0, 4144 + 1280 + 56 },
		{ "unlink", 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 632 },
		{ "rename", 0, 0, 1, 1, 0, 0, 3, 0, 192, 312, 952 },
	};
	for (const auto &t : cases) {
		budget_volume bv;
		KT_ASSERT_TRUE(bv.ok());
		ubifs_budget_req req = {};
		req.new_page = t.new_page;
		req.dirtied_page = t.dirtied_page;
		req.new_dent = t.new_dent;
		req.mod_dent = t.mod_dent;
		req.new_ino = t.new_ino;
		req.new_ino_d = t.new_ino_d;
		req.dirtied_ino = t.dirtied_ino;
		req.dirtied_ino_d = t.dirtied_ino_d;
		KT_EXPECT_EQ(ubifs_budget_space(&bv.c, &req), 0);
		KT_EXPECT_EQ(req.idx_growth, t.idx);
		KT_EXPECT_EQ(req.data_growth, t.data);
		KT_EXPECT_EQ(req.dd_growth, t.dd);
		KT_EXPECT_TRUE(bv.sums_are(t.idx, t.data, t.dd));

		/* A recalculated release of the same flags, never granted itself, gives back the same. */
		ubifs_budget_req again = req;
		again.idx_growth = again.data_growth = again.dd_growth = 0;
		again.recalculate = 1;
		ubifs_release_budget(&bv.c, &again);
		KT_EXPECT_TRUE(bv.sums_are(0, 0, 0));
		KT_EXPECT_EQ(bv.c.uncommitted_idx, t.idx);
		if (!bv.sums_are(0, 0, 0))
			printk("  in case %s\n", t.what);
	}
}

/* A request that costs nothing is granted at once, even with no space left, and leaves its fields alone. */
KTEST(ubifs_budget, empty_request)
{
	budget_volume bv;
	KT_ASSERT_TRUE(bv.ok());
	bv.c.nospace = bv.c.nospace_rp = 1;
	ubifs_budget_req req = {};
	KT_EXPECT_EQ(ubifs_budget_space(&bv.c, &req), 0);
	KT_EXPECT_EQ(req.idx_growth | req.data_growth | req.dd_growth, 0);
	ubifs_release_budget(&bv.c, &req);
	KT_EXPECT_TRUE(bv.c.nospace && bv.c.nospace_rp);
}

/* The index reserve, the space available and the free space statfs reports. */
KTEST(ubifs_budget, free_space)
{
	budget_volume bv;
	KT_ASSERT_TRUE(bv.ok());
	ubifs_fs_info &c = bv.c;
	/* 736 bytes of index, three times over, fit one index LEB; and one for the head. */
	KT_EXPECT_EQ(c.min_idx_lebs, 2);
	/* 54 LEBs less 11824 used, 6 LEBs kept back and 225568 dark. */
	KT_EXPECT_EQ(ubifs_calc_available(&c, 2), 542896LL);
	/* The one index LEB beyond an empty reserve loses its dark watermark. */
	KT_EXPECT_EQ(ubifs_calc_available(&c, 0), 571152LL);
	/* Reserves larger than the flash leave nothing, not a negative figure. */
	KT_EXPECT_EQ(ubifs_calc_available(&c, 60), 0LL);
	/* 51 empty LEBs beyond the reserve gain 4256 - 3824 each; each 4096 bytes cost 4144 + 192. */
	KT_EXPECT_EQ(ubifs_get_free_space(&c), 533658LL);
	KT_EXPECT_EQ(ubifs_reported_space(&c, 4336), 4096LL);

	c.old_idx_sz = 0;
	KT_EXPECT_EQ(ubifs_calc_min_idx_lebs(&c), 2);
	c.old_idx_sz = 16064 * 2 / 3 + 1; /* just over two index LEBs once tripled */
	KT_EXPECT_EQ(ubifs_calc_min_idx_lebs(&c), 4);
	c.old_idx_sz = 736;

	c.budg_dd_growth = 600000;
	KT_EXPECT_EQ(ubifs_get_free_space(&c), 0LL);
}

/*
 * Pages are granted until the flash is full: 115 fit, their index growth
 * raising the reserve to 6 LEBs. A fast request then fails at once; a full
 * attempt fails too and marks the filesystem full, so that the next request
 * fails without trying, until a release gives space back.
 */
KTEST(ubifs_budget, out_of_space)
{
	budget_volume bv;
	KT_ASSERT_TRUE(bv.ok());
	ubifs_fs_info &c = bv.c;
	int granted = 0;
	ubifs_budget_req req = page_req(true);
	while (granted < 200 && ubifs_budget_space(&c, &req) == 0) {
		granted++;
		req = page_req(true);
	}
	KT_EXPECT_EQ(granted, 115);
	KT_EXPECT_TRUE(bv.sums_are(115 * 192, 115 * 4144, 0));
	KT_EXPECT_EQ(c.min_idx_lebs, 6);
	KT_EXPECT_FALSE(c.nospace);
	KT_EXPECT_EQ(ubifs_get_free_space(&c), 20419LL);

	req = page_req(false);
	KT_EXPECT_EQ(ubifs_budget_space(&c, &req), -ENOSPC);
	KT_EXPECT_TRUE(bv.sums_are(115 * 192, 115 * 4144, 0));
	/* No reserved pool: even a task allowed into it is refused from now on. */
	KT_EXPECT_TRUE(c.nospace && c.nospace_rp);

	ubifs_budget_req small = {};
	small.dirtied_ino = 1;
	KT_EXPECT_EQ(ubifs_budget_space(&c, &small), -ENOSPC);
	KT_EXPECT_EQ(small.dd_growth, 0);

	ubifs_budget_req back = page_req(false);
	back.recalculate = 1;
	ubifs_release_budget(&c, &back);
	KT_EXPECT_FALSE(c.nospace || c.nospace_rp);
	KT_EXPECT_EQ(ubifs_budget_space(&c, &small), 0);
	KT_EXPECT_EQ(small.dd_growth, 160);
}

/* A page found on the flash turns into a dirtied page; a written dirty inode gives back its cost with its inline data. */
KTEST(ubifs_budget, converted_and_inode_budgets)
{
	budget_volume bv;
	KT_ASSERT_TRUE(bv.ok());
	ubifs_fs_info &c = bv.c;
	ubifs_budget_req req = page_req(true);
	KT_ASSERT_EQ(ubifs_budget_space(&c, &req), 0);
	ubifs_convert_page_budget(&c);
	KT_EXPECT_TRUE(bv.sums_are(0, 0, 4144));

	ubifs_budget_req ino = {};
	ino.dirtied_ino = 1;
	ino.dirtied_ino_d = 16;
	KT_ASSERT_EQ(ubifs_budget_space(&c, &ino), 0);
	bv.ui.data_len = 13;
	ubifs_release_dirty_inode_budget(&c, &bv.ui);
	KT_EXPECT_TRUE(bv.sums_are(0, 0, 4144));
	KT_EXPECT_EQ(c.uncommitted_idx, 0LL);
}

/*
 * With a reserved pool of 100000 bytes, an ordinary user is refused once
 * granting would leave no more than that: 95 pages. Its final refusal marks
 * the filesystem full for it alone, so a task with the resource capability
 * still goes through and gets the pool.
 */
KTEST(ubifs_budget, reserved_pool)
{
	budget_volume bv;
	KT_ASSERT_TRUE(bv.ok());
	ubifs_fs_info &c = bv.c;
	c.rp_size = 100000;
	c.rp_uid = 0;
	c.rp_gid = 0;
	int granted = 0;
	{
		treet::caller user(1000, 0);
		KT_EXPECT_EQ(can_use_rp(&c), 0);
		ubifs_budget_req req = page_req(true);
		while (granted < 200 && ubifs_budget_space(&c, &req) == 0) {
			granted++;
			req = page_req(true);
		}
		KT_EXPECT_EQ(granted, 95);
		req = page_req(false);
		KT_EXPECT_EQ(ubifs_budget_space(&c, &req), -ENOSPC);
		KT_EXPECT_TRUE(c.nospace);
		KT_EXPECT_FALSE(c.nospace_rp);
	}
	{
		treet::caller admin(1000, 1u << CAP_SYS_RESOURCE);
		KT_EXPECT_EQ(can_use_rp(&c), 1);
		ubifs_budget_req req = page_req(false);
		KT_EXPECT_EQ(ubifs_budget_space(&c, &req), 0);
	}
	{
		treet::caller pool_owner(1000, 0);
		c.rp_uid = 1000;
		KT_EXPECT_EQ(can_use_rp(&c), 1);
	}
}

/* A remount that neither writes nor frees anything leaves the free space as it was; a change is reported with both states. */
KTEST(ubifs_budget, the_space_check_across_a_remount)
{
	budget_volume v;
	KT_ASSERT_TRUE(v.ok());
	ubifs_fs_info &c = v.c;
	dbg_save_space_info(&c);
	KT_EXPECT_EQ(dbg_check_space_info(&c), 0);
	/* Freeable LEBs are found lazily: more of them is no change. */
	c.freeable_cnt += 2;
	KT_EXPECT_EQ(dbg_check_space_info(&c), 0);
	c.freeable_cnt -= 2;

	long long saved = ubifs_get_free_space_nolock(&c);
	c.budg_data_growth += 3 * c.leb_size;
	long long now = ubifs_get_free_space_nolock(&c);
	KT_ASSERT_LT(now, saved);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(dbg_check_space_info(&c), -EINVAL);
	size_t len;
	const char *log = ring_text_since(mark, &len);
	char want[96];
	snprintf(want, sizeof(want), "dbg_check_space_info: free space changed from %lld to %lld\n", saved, now);
	KT_EXPECT_NOT_NULL(strstr(log, want));
	KT_EXPECT_NOT_NULL(strstr(log, "UBIFS: saved idx_gc_cnt 0\nUBIFS: current lprops statistics dump\n"));
	snprintf(want, sizeof(want), "\tbudg_data_growth %lld, budg_dd_growth 0, budg_idx_growth 0\n", c.budg_data_growth);
	KT_EXPECT_NOT_NULL(strstr(log, want));
	KT_EXPECT_NOT_NULL(strstr(log, "Budgeting predictions:\n"));
	c.budg_data_growth -= 3 * c.leb_size;
}
