/*
 * The self-checks against what the host's mkfs.ubifs and ubinize made:
 * the index size, the whole-filesystem recount and the LEB accounting
 * rescanned from flash pass on every image; each check fires on its
 * injected fault with its message, and with the switches off none does.
 * GC's list-order checks and the exact dump texts on small fixtures.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/index_fixture.h"
#include "tests/fs/ubifs/ubi_image_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/ktest/log_text.h"

using ubifst::ubi_image_mount;

namespace {

const ubifs_ubi_image *const images[] = {
	&ubifs_ubi_lzo16k, &ubifs_ubi_zlib16k, &ubifs_ubi_none16k,
	&ubifs_ubi_lzo128k, &ubifs_ubi_zlib128k, &ubifs_ubi_none128k,
};

const char *log_since(u64 mark)
{
	size_t len;
	return ring_text_since(mark, &len);
}

/* A bottom znode whose parent is clean, after the whole index was loaded. */
ubifs_znode *bottom_with_parent(ubifs_fs_info *c)
{
	for (ubifs_znode *z = ubifs_tnc_postorder_first(c->root_zbranch.child); z; z = ubifs_tnc_postorder_next(z))
		if (z->level == 0 && z->parent)
			return z;
	return nullptr;
}

/* The data LEB holding the fewest bytes (its dump must not push the error out of the log). */
int used_leb(ubifs_fs_info *c)
{
	int best = -1, most = -1;
	for (int lnum = c->main_first; lnum < c->leb_cnt; lnum++) {
		ubifs_lprops lp;
		if (!ubifs_read_one_lp(c, lnum, &lp) && lp.free + lp.dirty < c->leb_size && !(lp.flags & LPROPS_INDEX) &&
		    lp.free + lp.dirty > most) {
			most = lp.free + lp.dirty;
			best = lnum;
		}
	}
	return best;
}

} // namespace

KTEST(ubifs_self_checks, every_host_image_passes_the_index_filesystem_and_accounting_checks)
{
	for (const ubifs_ubi_image *img : images) {
		ubi_image_mount m(*img);
		KT_ASSERT_EQ(m.err, 0);
		ubifs_fs_info *c = &m.c;
		long long idx_size = (long long)c->mst_node->index_size.get();
		KT_EXPECT_EQ(dbg_check_idx_size(c, idx_size), 0);
		KT_EXPECT_EQ(dbg_check_filesystem(c), 0);
		KT_EXPECT_EQ(dbg_check_lprops(c), 0);
		mutex_lock(&c->tnc_mutex);
		/* The walks loaded every znode, all clean. */
		KT_EXPECT_EQ(dbg_check_tnc(c, 1), 0);
		KT_EXPECT_EQ(c->dirty_zn_cnt, 0);
		mutex_unlock(&c->tnc_mutex);
		ubifs_get_lprops(c);
		KT_EXPECT_EQ(dbg_check_ltab(c), 0);
		ubifs_release_lprops(c);

		u64 mark = ring_mark();
		KT_EXPECT_EQ(dbg_check_idx_size(c, idx_size + 8), -EINVAL);
		char want[96];
		snprintf(want, sizeof(want), "index size check failed: calculated size is %lld, should be %lld\n", idx_size,
			 idx_size + 8);
		KT_EXPECT_NOT_NULL(strstr(log_since(mark), want));
	}
}

KTEST(ubifs_self_checks, each_check_fires_on_its_fault_and_none_reads_anything_when_switched_off)
{
	ubi_image_mount m(ubifs_ubi_lzo16k);
	KT_ASSERT_EQ(m.err, 0);
	ubifs_fs_info *c = &m.c;
	KT_ASSERT_EQ(dbg_check_filesystem(c), 0);

	/* A dirty znode under a clean parent. */
	ubifs_znode *z = bottom_with_parent(c);
	KT_ASSERT_NOT_NULL(z);
	__set_bit(DIRTY_ZNODE, &z->flags);
	u64 mark = ring_mark();
	mutex_lock(&c->tnc_mutex);
	KT_EXPECT_EQ(dbg_check_tnc(c, 0), -EINVAL);
	mutex_unlock(&c->tnc_mutex);
	const char *log = log_since(mark);
	KT_EXPECT_NOT_NULL(strstr(log, "UBIFS error (pid 1): dbg_check_znode: failed, error 5\n"));
	KT_EXPECT_NOT_NULL(strstr(log, "UBIFS: dump of the parent znode\n"));
	__clear_bit(DIRTY_ZNODE, &z->flags);

	/* An inode above the highest number the master node allows. */
	u32 highest = c->highest_inum;
	c->highest_inum = 1;
	mark = ring_mark();
	KT_EXPECT_EQ(dbg_check_filesystem(c), -EINVAL);
	log = log_since(mark);
	KT_EXPECT_NOT_NULL(strstr(log, "add_inode: too high inode number, max. is 1\n"));
	KT_EXPECT_NOT_NULL(strstr(log, "dbg_check_filesystem: file-system check failed with error -22\n"));
	c->highest_inum = highest;

	/* A LEB's recorded dirty space 8 bytes off what its nodes give. */
	int lnum = used_leb(c);
	KT_ASSERT_GE(lnum, 0);
	ubifs_get_lprops(c);
	ubifs_lprops *lp = ubifs_lpt_lookup(c, lnum);
	ubifs_release_lprops(c);
	KT_ASSERT_FALSE(IS_ERR(lp));
	lp->dirty += 8;
	mark = ring_mark();
	KT_EXPECT_EQ(dbg_check_lprops(c), -EINVAL);
	/* The LEB's dump follows the error; only its end is sure to stay in the log. */
	char want[96];
	snprintf(want, sizeof(want), "(pid 1) finish dumping LEB %d\n", lnum);
	KT_EXPECT_NOT_NULL(strstr(log_since(mark), want));

	/* An LPT LEB's table entry counting 8 bytes of dirt its nodes do not hold. */
	ubifs_lpt_lprops *e = &c->ltab[0];
	e->dirty += 8;
	ubifs_get_lprops(c);
	mark = ring_mark();
	KT_EXPECT_EQ(dbg_check_ltab(c), -EINVAL);
	ubifs_release_lprops(c);
	snprintf(want, sizeof(want), "invalid dirty space in LEB %d (dirty %d, expected %d)\n", c->lpt_first, e->dirty - 8,
		 e->dirty);
	log = log_since(mark);
	KT_EXPECT_NOT_NULL(strstr(log, want));
	snprintf(want, sizeof(want), "dbg_check_ltab: failed at LEB %d\n", c->lpt_first);
	KT_EXPECT_NOT_NULL(strstr(log, want));

	/* Switched off, the faults go unseen and nothing is read. */
	c->highest_inum = 1;
	__set_bit(DIRTY_ZNODE, &z->flags);
	ubifs_dbg = 0;
	int reads = m.d.seen.reads;
	mutex_lock(&c->tnc_mutex);
	KT_EXPECT_EQ(dbg_check_tnc(c, 1), 0);
	mutex_unlock(&c->tnc_mutex);
	KT_EXPECT_EQ(dbg_check_filesystem(c), 0);
	KT_EXPECT_EQ(dbg_check_lprops(c), 0);
	KT_EXPECT_EQ(dbg_check_idx_size(c, 0), 0);
	KT_EXPECT_EQ(dbg_check_cats(c), 0);
	KT_EXPECT_EQ(dbg_chk_lpt_sz(c, 5, 0), 0);
	ubifs_get_lprops(c);
	KT_EXPECT_EQ(dbg_check_ltab(c), 0);
	ubifs_release_lprops(c);
	KT_EXPECT_EQ(m.d.seen.reads, reads);
	e->dirty -= 8;
	__clear_bit(DIRTY_ZNODE, &z->flags);
	lp->dirty -= 8;
	c->highest_inum = highest;
}

/*
 * A freeable index LEB with nothing on flash keeps its recorded figures and
 * counts as a data LEB, so it is its index flag that is reported.
 */
KTEST(ubifs_self_checks, an_index_leb_with_nothing_on_flash_is_reported_for_its_index_flag)
{
	ubi_image_mount m(ubifs_ubi_lzo16k);
	KT_ASSERT_EQ(m.err, 0);
	ubifs_fs_info *c = &m.c;
	int lnum = -1;
	for (int k = c->main_first; k < c->leb_cnt && lnum < 0; k++) {
		ubifs_lprops lp;
		if (!ubifs_read_one_lp(c, k, &lp) && lp.free == c->leb_size)
			lnum = k;
	}
	KT_ASSERT_GE(lnum, 0);
	KT_ASSERT_EQ(ubifs_change_one_lp(c, lnum, 0, c->leb_size, LPROPS_INDEX, 0, 0), 0);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(dbg_check_lprops(c), -EINVAL);
	const char *log = log_since(mark);
	KT_EXPECT_NOT_NULL(strstr(log, "scan_check_cb: data node with indexing flag\n"));
	char want[128];
	snprintf(want, sizeof(want), "bad accounting of LEB %d: free 0, dirty %d flags 0x26, should be free 0, dirty %d\n",
		 lnum, c->leb_size, c->leb_size);
	KT_EXPECT_NOT_NULL(strstr(log, want));
	KT_EXPECT_EQ(ubifs_change_one_lp(c, lnum, c->leb_size, 0, 0, LPROPS_INDEX, 0), 0);
	KT_EXPECT_EQ(dbg_check_lprops(c), 0);
}

KTEST(ubifs_self_checks, an_entry_whose_inode_the_index_lacks_is_reported_by_the_tally_lookup)
{
	ubi_image_mount m(ubifs_ubi_lzo16k);
	KT_ASSERT_EQ(m.err, 0);
	ubifs_fs_info *c = &m.c;
	/* The root's first entry names an inode whose inode node then leaves the index. */
	ubifs_key key = dent_key_init_hash(UBIFS_ROOT_INO, 0);
	ubifs_dent_node *dent = ubifs_tnc_next_ent(c, &key, nullptr, 0);
	KT_ASSERT_FALSE(IS_ERR(dent));
	u32 inum = u32(dent->inum.get());
	kfree(dent);
	key = ino_key_init(inum);
	KT_ASSERT_EQ(ubifs_tnc_remove(c, &key), 0);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(dbg_check_filesystem(c), -ENOENT);
	char want[96];
	snprintf(want, sizeof(want), "UBIFS error (pid 1): read_add_inode: inode %u not found in index\n", inum);
	KT_EXPECT_NOT_NULL(strstr(log_since(mark), want));
}

namespace {

struct scan_list {
	ubifs_scan_node nodes[2] = {};
	u8 bufs[2][UBIFS_INO_NODE_SZ] = {};
	list_head head;

	scan_list(int t0, const ubifs_key &k0, int l0, int t1, const ubifs_key &k1, int l1)
	{
		INIT_LIST_HEAD(&head);
		const int types[] = { t0, t1 }, lens[] = { l0, l1 };
		const ubifs_key keys[] = { k0, k1 };
		for (int i = 0; i < 2; i++) {
			nodes[i].type = types[i];
			nodes[i].key = keys[i];
			nodes[i].len = lens[i];
			nodes[i].node = bufs[i];
			list_add_tail(&nodes[i].list, &head);
		}
	}
};

} // namespace

KTEST(ubifs_self_checks, gc_lists_out_of_order_are_refused_with_their_reason)
{
	ubifst::self_checks on;
	ubifs_fs_info c = {};
	const ubifs_key ino5 = ino_key_init(5), dent5 = dent_key_init_hash(5, 100), dent4 = dent_key_init_hash(4, 100);
	const ubifs_key dent5_low = dent_key_init_hash(5, 7), xent5 = xent_key_init_hash(5, 50);
	const ubifs_key d51 = data_key_init(5, 1), d52 = data_key_init(5, 2), d41 = data_key_init(4, 1);
	struct order_case {
		bool data;
		scan_list list;
		int err;
		const char *text;
	} cases[] = {
		{ false, { UBIFS_INO_NODE, ino5, 160, UBIFS_DENT_NODE, dent5, 64 }, 0, nullptr },
		{ false, { UBIFS_DENT_NODE, dent5, 64, UBIFS_INO_NODE, ino5, 160 }, -EINVAL, "non-inode node goes before inode node\n" },
		{ false, { UBIFS_INO_NODE, ino5, 160, UBIFS_INO_NODE, ino5, 200 }, -EINVAL, "smaller inode node goes first\n" },
		{ false, { UBIFS_DENT_NODE, dent5, 64, UBIFS_DENT_NODE, dent4, 64 }, -EINVAL, "larger inum 5 goes before inum 4\n" },
		{ false, { UBIFS_DATA_NODE, d51, 48, UBIFS_INO_NODE, ino5, 160 }, -EINVAL, "bad node type 1\n" },
		{ false, { UBIFS_INO_NODE, ino5, 160, UBIFS_TRUN_NODE, ino5, 56 }, -EINVAL, "bad node type 4\n" },
		{ false, { UBIFS_DENT_NODE, dent5, 64, UBIFS_DENT_NODE, dent5_low, 64 }, -EINVAL, "larger hash 100 goes before 7\n" },
		{ false, { UBIFS_XENT_NODE, xent5, 64, UBIFS_DENT_NODE, dent5, 64 }, 0, nullptr },
		{ true, { UBIFS_DATA_NODE, d51, 48, UBIFS_DATA_NODE, d52, 48 }, 0, nullptr },
		{ true, { UBIFS_DATA_NODE, d52, 48, UBIFS_DATA_NODE, d51, 48 }, -EINVAL, "larger block 2 goes before 1\n" },
		{ true, { UBIFS_DATA_NODE, d51, 48, UBIFS_DATA_NODE, d51, 48 }, -EINVAL, "two data nodes for the same block\n" },
		{ true, { UBIFS_DATA_NODE, d51, 48, UBIFS_DATA_NODE, d41, 48 }, -EINVAL, "larger inum 5 goes before inum 4\n" },
		{ true, { UBIFS_DATA_NODE, d51, 48, UBIFS_INO_NODE, ino5, 160 }, -EINVAL, "bad node type 0\n" },
	};
	for (order_case &oc : cases) {
		u64 mark = ring_mark();
		int err = oc.data ? dbg_check_data_nodes_order(&c, &oc.list.head) : dbg_check_nondata_nodes_order(&c, &oc.list.head);
		KT_EXPECT_EQ(err, oc.err);
		if (oc.text)
			KT_EXPECT_NOT_NULL(strstr(log_since(mark), oc.text));
	}
}

KTEST(ubifs_self_checks, dumps_of_a_leb_a_budget_request_and_a_saved_budget)
{
	ubifs_fs_info c = {};
	c.leb_size = 16256;
	c.dead_wm = 56;
	c.dark_wm = 4256;
	c.min_io_size = 8;
	c.gc_lnum = -1;
	/* Below the dead watermark free + dirty is all dead, none dark. */
	ubifs_lprops lp = {};
	lp.lnum = 12;
	lp.free = 16;
	lp.dirty = 24;
	lp.flags = LPROPS_DIRTY;
	u64 mark = ring_mark();
	ubifs_dump_lprop(&c, &lp);
	KT_EXPECT_NOT_NULL(strstr(log_since(mark), "LEB 12      free 16       dirty 24       used 16216    free + dirty 40       "
						    "dark 0    dead 40   nodes fit 0   flags 0x1  (dirty)\n"));

	ubifs_budget_req req = {};
	req.new_ino = 1;
	req.dirtied_ino = 3;
	req.new_dent = 1;
	req.idx_growth = 328;
	req.data_growth = 224;
	mark = ring_mark();
	ubifs_dump_budget_req(&req);
	KT_EXPECT_NOT_NULL(strstr(log_since(mark), "Budgeting request: new_ino 1, dirtied_ino 3\n"
						    "\tnew_ino_d   0, dirtied_ino_d 0\n"
						    "\tnew_page    0, dirtied_page 0\n"
						    "\tnew_dent    1, mod_dent     0\n"
						    "\tidx_growth  328\n"
						    "\tdata_growth 224 dd_growth     0\n"));

	/* A saved state prints only its own figures. */
	ubifs_budg_info bi = {};
	bi.data_growth = 4096;
	bi.dd_growth = 160;
	bi.idx_growth = 200;
	bi.min_idx_lebs = 2;
	bi.nospace_rp = 1;
	mark = ring_mark();
	ubifs_dump_budg(&c, &bi);
	const char *log = log_since(mark);
	KT_EXPECT_NOT_NULL(strstr(log, "Budgeting info: data budget sum 4256, total budget sum 4456\n"
				       "\tbudg_data_growth 4096, budg_dd_growth 160, budg_idx_growth 200\n"
				       "\tmin_idx_lebs 2, old_idx_sz 0, uncommitted_idx 0\n"
				       "\tpage_budget 0, inode_budget 0, dent_budget 0\n"
				       "\tnospace 0, nospace_rp 1\n"
				       "\tdark_wm 4256, dead_wm 56, max_idx_node_sz 0\n"));
	KT_EXPECT_NULL(strstr(log, "freeable_cnt"));
}

KTEST(ubifs_self_checks, an_lpt_commit_size_check_with_an_unknown_action_is_refused)
{
	ubi_image_mount m(ubifs_ubi_lzo16k);
	KT_ASSERT_EQ(m.err, 0);
	KT_ASSERT_EQ(ubifs_debugging_init(&m.c), 0);
	KT_EXPECT_EQ(dbg_chk_lpt_sz(&m.c, 0, 0), 0);
	KT_EXPECT_EQ(dbg_chk_lpt_sz(&m.c, 5, 0), -EINVAL);
	ubifs_debugging_exit(&m.c);
}

KTEST(ubifs_self_checks, an_lpt_write_that_differs_from_its_layout_is_reported_with_both_counts)
{
	ubi_image_mount m(ubifs_ubi_lzo16k);
	KT_ASSERT_EQ(m.err, 0);
	ubifs_fs_info *c = &m.c;
	KT_ASSERT_EQ(ubifs_debugging_init(c), 0);
	int head = c->nhead_offs;
	/* The layout places 100 bytes from the head; the write then puts 120 there. */
	KT_EXPECT_EQ(dbg_chk_lpt_sz(c, 0, 0), 0);
	KT_EXPECT_EQ(dbg_chk_lpt_sz(c, 1, 100), 0);
	KT_EXPECT_EQ(dbg_chk_lpt_sz(c, 3, head + 100), 0);
	KT_EXPECT_EQ(dbg_chk_lpt_sz(c, 1, 120), 0);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(dbg_chk_lpt_sz(c, 3, head + 120), -EINVAL);
	const char *log = log_since(mark);
	KT_EXPECT_NOT_NULL(strstr(log, "dbg_chk_lpt_sz: LPT layout size 100 but wrote 120\n"));
	char want[64];
	snprintf(want, sizeof(want), "LPT new nhead offs: expected %d was %d\n", head + 100, head + 120);
	KT_EXPECT_NOT_NULL(strstr(log, want));
	ubifs_debugging_exit(c);
}

namespace {

using ubifst::entry_writer;
using ubifst::index_volume;

constexpr int NODE_LEB = 5;

ubifs_zbranch branch(const ubifs_key &key, int offs, int len)
{
	ubifs_zbranch zbr = {};
	zbr.key = key;
	zbr.lnum = NODE_LEB;
	zbr.offs = offs;
	zbr.len = len;
	return zbr;
}

/* Not on the small kernel stack. */
ubifs_inode test_inode;

::inode *inode_of(u32 inum, umode_t mode, loff_t size, unsigned nlink = 1)
{
	memset(&test_inode, 0, sizeof(test_inode));
	mutex_init(&test_inode.ui_mutex);
	test_inode.vfs_inode.i_ino = inum;
	test_inode.vfs_inode.i_mode = mode;
	test_inode.vfs_inode.i_size = size;
	test_inode.vfs_inode.i_nlink = nlink;
	test_inode.ui_size = test_inode.synced_i_size = size;
	return &test_inode.vfs_inode;
}

} // namespace

KTEST(ubifs_self_checks, colliding_names_must_ascend_across_branches_and_inside_a_znode)
{
	index_volume v(4, ino_key_init(UBIFS_ROOT_INO), NODE_LEB, 0, 160, NODE_LEB, true);
	KT_ASSERT_TRUE(v.ok());
	entry_writer w{ v };
	const ubifs_key key = dent_key_init_hash(10, 1000), other = dent_key_init_hash(10, 2000);
	int la, lb, lab, lx;
	int oa = w.put(UBIFS_DENT_NODE, key, "a", 20, &la), ob = w.put(UBIFS_DENT_NODE, key, "b", 21, &lb);
	int oab = w.put(UBIFS_DENT_NODE, key, "ab", 22, &lab), ox = w.put(UBIFS_DENT_NODE, other, "x", 23, &lx);
	w.flush();
	ubifs_zbranch a = branch(key, oa, la), b = branch(key, ob, lb), ab = branch(key, oab, lab);
	ubifs_zbranch x = branch(key, ox, lx); /* its node has another key */
	struct order_case {
		ubifs_zbranch *first, *second;
		int result;
		const char *text;
	} cases[] = {
		{ &a, &ab, 0, nullptr },
		{ &a, &b, 0, nullptr },
		{ &b, &a, 1, "dbg_check_key_order: bad order of colliding key (10, direntry, " },
		{ &a, &a, 1, "dbg_check_key_order: 2 xent/dent nodes with the same name\n" },
		/* An entry under another key is refused by the read already. */
		{ &x, &a, -EINVAL, "ubifs_tnc_read_node: bad key in node at LEB 5:192\n" },
		{ &a, &x, -EINVAL, "ubifs_tnc_read_node: bad key in node at LEB 5:192\n" },
	};
	for (const order_case &oc : cases) {
		u64 mark = ring_mark();
		KT_EXPECT_EQ(dbg_check_key_order(&v.c, oc.first, oc.second), oc.result);
		if (oc.text)
			KT_EXPECT_NOT_NULL(strstr(log_since(mark), oc.text));
	}

	/* The same two in one bottom znode: the tree check refuses it as error 15. */
	ubifs_znode *root = v.root();
	root->zbranch[1] = b;
	root->zbranch[2] = a;
	root->child_cnt = 3;
	u64 mark = ring_mark();
	mutex_lock(&v.c.tnc_mutex);
	KT_EXPECT_EQ(dbg_check_tnc(&v.c, 0), -EINVAL);
	mutex_unlock(&v.c.tnc_mutex);
	KT_EXPECT_NOT_NULL(strstr(log_since(mark), "dbg_check_znode: failed, error 15\n"));
	root->zbranch[1] = a;
	root->zbranch[2] = b;
	mutex_lock(&v.c.tnc_mutex);
	KT_EXPECT_EQ(dbg_check_tnc(&v.c, 0), 0);
	mutex_unlock(&v.c.tnc_mutex);

	/* A directory's size and links against its entries: 160 + 64 per one-letter name. */
	KT_EXPECT_EQ(dbg_check_dir(&v.c, inode_of(10, S_IFDIR | 0755, 288, 2)), 0);
	mark = ring_mark();
	KT_EXPECT_EQ(dbg_check_dir(&v.c, inode_of(10, S_IFDIR | 0755, 160, 2)), -EINVAL);
	KT_EXPECT_NOT_NULL(strstr(log_since(mark), "dbg_check_dir: directory inode 10 has size 160, but calculated size is 288\n"));
	KT_EXPECT_EQ(dbg_check_dir(&v.c, inode_of(10, S_IFDIR | 0755, 288, 3)), -EINVAL);
	/* A new empty directory, and a file, which the check passes by. */
	KT_EXPECT_EQ(dbg_check_dir(&v.c, inode_of(30, S_IFDIR | 0755, 160, 2)), 0);
	KT_EXPECT_EQ(dbg_check_dir(&v.c, inode_of(10, S_IFREG | 0644, 0, 1)), 0);
	root->child_cnt = 1;
}

KTEST(ubifs_self_checks, a_file_has_no_data_at_or_beyond_its_size_and_a_clean_inode_its_synced_size)
{
	index_volume v(4, ino_key_init(UBIFS_ROOT_INO), NODE_LEB, 0, 160, NODE_LEB, true);
	KT_ASSERT_TRUE(v.ok());
	const ubifs_key keys[] = { data_key_init(7, 0), data_key_init(7, 1), data_key_init(7, 5), ino_key_init(8),
				   data_key_init(8, 0) };
	for (const ubifs_key &k : keys)
		KT_ASSERT_EQ(ubifs_tnc_add(&v.c, &k, NODE_LEB, 0, key_type(k) == UBIFS_DATA_KEY ? 48 : 160), 0);
	struct size_case {
		loff_t size;
		umode_t mode;
		int err;
		const char *text;
	} cases[] = {
		{ 4096, S_IFREG, -EINVAL, "inode 7 has size 4096, but there are data at offset 4096\n" },
		{ 4097, S_IFREG, -EINVAL, "inode 7 has size 4097, but there are data at offset 20480\n" },
		{ 20481, S_IFREG, 0, nullptr },
		{ 4096, S_IFDIR, 0, nullptr },
	};
	for (const size_case &sc : cases) {
		u64 mark = ring_mark();
		KT_EXPECT_EQ(dbg_check_inode_size(&v.c, inode_of(7, sc.mode | 0644, sc.size), sc.size), sc.err);
		if (sc.text)
			KT_EXPECT_NOT_NULL(strstr(log_since(mark), sc.text));
	}
	/* With block 0 alone the size of one block holds it; the next file's data is not this one's. */
	const ubifs_key d71 = data_key_init(7, 1), d75 = data_key_init(7, 5);
	KT_ASSERT_EQ(ubifs_tnc_remove(&v.c, &d71), 0);
	KT_ASSERT_EQ(ubifs_tnc_remove(&v.c, &d75), 0);
	KT_EXPECT_EQ(dbg_check_inode_size(&v.c, inode_of(7, S_IFREG | 0644, 4096), 4096), 0);

	/* A clean inode whose sizes differ; dirty, or equal, or not a file, passes. */
	::inode *inode = inode_of(7, S_IFREG | 0644, 100);
	test_inode.synced_i_size = 0;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(dbg_check_synced_i_size(&v.c, inode), -EINVAL);
	const char *log = log_since(mark);
	KT_EXPECT_NOT_NULL(strstr(log, "dbg_check_synced_i_size: ui_size is 100, synced_i_size is 0, but inode is clean\n"));
	KT_EXPECT_NOT_NULL(strstr(log, "dbg_check_synced_i_size: i_ino 7, i_mode 0x81a4, i_size 100\n"));
	test_inode.dirty = 1;
	KT_EXPECT_EQ(dbg_check_synced_i_size(&v.c, inode), 0);
	KT_EXPECT_EQ(dbg_check_synced_i_size(&v.c, inode_of(7, S_IFREG | 0644, 100)), 0);
	inode = inode_of(7, S_IFDIR | 0755, 160);
	test_inode.synced_i_size = 0;
	KT_EXPECT_EQ(dbg_check_synced_i_size(&v.c, inode), 0);
}

namespace {
/* Not on the small kernel stack. */
ubifs_jhead dump_heads[3];
} // namespace

/* Each state a LEB can be in, as its dump line ends it: index or not, taken, its journal head, the GC LEB. */
KTEST(ubifs_self_checks, a_leb_dump_line_names_its_state_head_and_gc_use)
{
	ubifs_fs_info c = {};
	c.leb_size = 16256;
	c.dead_wm = 56;
	c.dark_wm = 4256;
	c.min_io_size = 8;
	c.gc_lnum = 40;
	c.jheads = dump_heads;
	c.jhead_cnt = 3;
	for (int i = 0; i < 3; i++)
		dump_heads[i].wbuf.lnum = -1;
	dump_heads[DATAHD].wbuf.lnum = 30;
	ubifs_bud buds[2] = {};
	buds[0].lnum = 30;
	buds[0].jhead = DATAHD;
	buds[1].lnum = 31;
	buds[1].jhead = BASEHD;
	rb_link_node(&buds[0].rb, nullptr, &c.bud_tree.node);
	rb_insert_color(&buds[0].rb, &c.bud_tree);
	rb_link_node(&buds[1].rb, &buds[0].rb, &buds[0].rb.right);
	rb_insert_color(&buds[1].rb, &c.bud_tree);

	static const struct {
		int lnum, free, dirty, flags;
		const char *line;
	} cases[] = {
		{ 20, 1000, 2000, LPROPS_INDEX | LPROPS_DIRTY_IDX,
		  "LEB 20      free 1000     dirty 2000     used 13256    free + dirty 3000     flags 0x22 (dirty index)\n" },
		{ 21, 0, 16256, LPROPS_INDEX | LPROPS_FRDI_IDX,
		  "LEB 21      free 0        dirty 16256    used 0        free + dirty 16256    flags 0x26 (freeable index)\n" },
		{ 22, 0, 8, LPROPS_INDEX | LPROPS_TAKEN,
		  "LEB 22      free 0        dirty 8        used 16248    free + dirty 8        flags 0x30 (index, taken)\n" },
		{ 23, 104, 0, LPROPS_TAKEN,
		  "LEB 23      free 104      dirty 0        used 16152    free + dirty 104      dark 104  dead 0    nodes fit 0   "
		  "flags 0x10 (taken)\n" },
		/* A data LEB in the dirty-index category has no name. */
		{ 24, 0, 0, LPROPS_DIRTY_IDX,
		  "LEB 24      free 0        dirty 0        used 16256    free + dirty 0        dark 0    dead 0    nodes fit 0   "
		  "flags 0x2  ()\n" },
		{ 30, 9000, 0, LPROPS_FREE,
		  "LEB 30      free 9000     dirty 0        used 7256     free + dirty 9000     dark 4256 dead 0    nodes fit 2   "
		  "flags 0x3  (free, jhead 2 (data))\n" },
		{ 31, 0, 5000, LPROPS_DIRTY,
		  "LEB 31      free 0        dirty 5000     used 11256    free + dirty 5000     dark 4256 dead 0    nodes fit 1   "
		  "flags 0x1  (dirty, bud of jhead 1 (base))\n" },
		{ 40, 16256, 0, LPROPS_EMPTY,
		  "LEB 40      free 16256    dirty 0        used 0        free + dirty 16256    dark 4256 dead 0    nodes fit 3   "
		  "flags 0x4  (empty, GC LEB)\n" },
	};
	for (const auto &t : cases) {
		ubifs_lprops lp = {};
		lp.lnum = t.lnum;
		lp.free = t.free;
		lp.dirty = t.dirty;
		lp.flags = t.flags;
		u64 mark = ring_mark();
		ubifs_dump_lprop(&c, &lp);
		const char *log = log_since(mark);
		if (!strstr(log, t.line))
			printk("  LEB %d dumped as %s", t.lnum, log);
		KT_EXPECT_NOT_NULL(strstr(log, t.line));
	}
}

/*
 * The LPT LEBs of the LZO image as their nodes lie: the pnodes, the nnodes
 * with their branches, the ltab, the padding up to the head, then free
 * space; the LEBs past the head hold only free space.
 */
KTEST(ubifs_self_checks, an_lpt_leb_dump_walks_its_nodes_to_the_padding_and_the_free_space)
{
	ubi_image_mount m(ubifs_ubi_lzo16k);
	KT_ASSERT_EQ(m.err, 0);
	ubifs_fs_info *c = &m.c;
	KT_ASSERT_EQ(c->big_lpt, 0);
	KT_ASSERT_EQ(c->lpt_lebs, 3);
	int lnum = c->nhead_lnum, end = c->ltab_offs + c->ltab_sz;
	KT_ASSERT_EQ(c->ltab_lnum, lnum);
	KT_ASSERT_GT(c->nhead_offs, end);
	u64 mark = ring_mark();
	ubifs_dump_lpt_lebs(c);
	const char *log = log_since(mark);
	char want[320];
	snprintf(want, sizeof(want),
		 "(pid 1) start dumping all LPT LEBs\n(pid 1) start dumping LEB %d\nLEB %d:0, pnode\nLEB %d:%d, pnode\n", lnum,
		 lnum, lnum, c->pnode_sz);
	KT_EXPECT_NOT_NULL(strstr(log, want));
	/* The root nnode holds one branch, to the nnode just before it. */
	snprintf(want, sizeof(want), "LEB %d:%d, nnode, %d:%d, 0:0, 0:0, 0:0\nLEB %d:%d, ltab\n", lnum, c->lpt_offs, lnum,
		 c->lpt_offs - c->nnode_sz, lnum, c->ltab_offs);
	KT_EXPECT_NOT_NULL(strstr(log, want));
	snprintf(want, sizeof(want),
		 "LEB %d:%d, pad %d bytes\nLEB %d:%d, free %d bytes\n(pid 1) finish dumping LEB %d\n"
		 "(pid 1) start dumping LEB %d\nLEB %d:0, free %d bytes\n(pid 1) finish dumping LEB %d\n",
		 lnum, end, c->nhead_offs - end, lnum, c->nhead_offs, c->leb_size - c->nhead_offs, lnum, lnum + 1, lnum + 1,
		 c->leb_size, lnum + 1);
	KT_EXPECT_NOT_NULL(strstr(log, want));
	KT_EXPECT_NOT_NULL(strstr(log, "(pid 1) finish dumping all LPT LEBs\n"));
	KT_EXPECT_NULL(strstr(log, "not recognized"));
}
