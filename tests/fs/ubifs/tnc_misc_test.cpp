/*
 * Index nodes crafted on a volume: what loading accepts and refuses, with
 * the number of the failed check in the log; hostile branches met during a
 * lookup; and the walks and freeing on small trees built in memory.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/index_fixture.h"
#include "tests/ktest/log_text.h"

using ubifst::index_volume;

namespace {

constexpr int FANOUT = 8, MAIN = 4, IDX_LEB = 6;

struct branch_spec {
	ubifs_key key;
	int lnum, offs, len;
};

u8 nodebuf[4096];

/* An index node with child_cnt and level as given and the branches listed, written at IDX_LEB:offs. */
int put_idx(index_volume &v, int offs, int child_cnt, int level, const branch_spec *br, int nbr)
{
	memset(nodebuf, 0, sizeof(nodebuf));
	auto *idx = reinterpret_cast<ubifs_idx_node *>(nodebuf);
	idx->ch.node_type = UBIFS_IDX_NODE;
	idx->child_cnt.set(u16(child_cnt));
	idx->level.set(u16(level));
	for (int i = 0; i < nbr; i++) {
		ubifs_branch *b = ubifs_idx_branch(&v.c, idx, i);
		b->lnum.set(u32(br[i].lnum));
		b->offs.set(u32(br[i].offs));
		b->len.set(u32(br[i].len));
		key_write_idx(br[i].key, b->key);
	}
	int len = UBIFS_IDX_NODE_SZ + nbr * (UBIFS_BRANCH_SZ + UBIFS_SK_LEN);
	ubifs_prepare_node(&v.c, nodebuf, len, 0);
	KT_EXPECT_EQ(ubi_leb_write(v.desc, IDX_LEB, nodebuf, offs, ubifs_align(len, 8)), 0);
	return len;
}

/* The root branch at that node; the in-memory root of the fixture is dropped first. */
void root_at(index_volume &v, int offs, int len)
{
	if (v.c.root_zbranch.child) {
		v.c.dirty_zn_cnt -= !!ubifs_zn_dirty(v.c.root_zbranch.child);
		kfree(v.c.root_zbranch.child);
	}
	v.c.root_zbranch = {};
	v.c.root_zbranch.lnum = IDX_LEB;
	v.c.root_zbranch.offs = offs;
	v.c.root_zbranch.len = len;
}

} // namespace

KTEST(ubifs_tnc_load, index_nodes_that_break_a_rule_are_refused_with_the_rule_number)
{
	const ubifs_key i5 = ino_key_init(5), i6 = ino_key_init(6), d5 = data_key_init(5, 0),
			e5 = dent_key_init_hash(5, 1000);
	const ubifs_key bad_type = { { 5, 4u << UBIFS_S_KEY_BLOCK_BITS } };
	const int leb = ubivt::LEB;
	struct {
		const char *what;
		int child_cnt, level;
		branch_spec br[2];
		int nbr;
		int error; /* 0: accepted */
	} cases[] = {
		{ "two inodes", 2, 0, { { i5, MAIN, 0, 160 }, { i6, MAIN, 160, 160 } }, 2, 0 },
		{ "more branches than the fanout", FANOUT + 1, 0, { { i5, MAIN, 0, 160 } }, 1, 1 },
		{ "no branch", 0, 0, { { i5, MAIN, 0, 160 } }, 1, 1 },
		{ "more branches than the node holds", 2, 0, { { i5, MAIN, 0, 160 } }, 1, 1 },
		{ "fewer branches than the node holds", 1, 0, { { i5, MAIN, 0, 160 }, { i6, MAIN, 160, 160 } }, 2, 1 },
		{ "level 513", 1, 513, { { i5, MAIN, 0, 160 } }, 1, 1 },
		{ "level 512", 1, 512, { { i5, MAIN, 0, 160 } }, 1, 0 },
		{ "offset not a multiple of 8", 1, 0, { { i5, MAIN, 4, 160 } }, 1, 2 },
		{ "past the LEB end", 1, 0, { { i5, MAIN, leb - 152, 160 } }, 1, 2 },
		{ "an end past 2^31", 1, 0, { { i5, MAIN, 0x7ffffff8, 160 } }, 1, 2 },
		{ "in the log or LPT area", 1, 0, { { i5, MAIN - 1, 0, 160 } }, 1, 2 },
		{ "past the last LEB", 1, 0, { { i5, 16, 0, 160 } }, 1, 2 },
		{ "key type 4", 1, 0, { { bad_type, MAIN, 0, 160 } }, 1, 3 },
		{ "inode node too short", 1, 0, { { i5, MAIN, 0, 100 } }, 1, 5 },
		{ "keys descending", 2, 0, { { i6, MAIN, 0, 160 }, { i5, MAIN, 160, 160 } }, 2, 6 },
		{ "equal data keys", 2, 0, { { d5, MAIN, 0, 48 }, { d5, MAIN, 48, 48 } }, 2, 7 },
		{ "equal entry keys", 2, 0, { { e5, MAIN, 0, 64 }, { e5, MAIN, 64, 64 } }, 2, 0 },
	};
	for (auto &t : cases) {
		index_volume v(FANOUT, ino_key_init(1), MAIN, 0, 160, MAIN);
		KT_ASSERT_TRUE(v.ok());
		int len = put_idx(v, 0, t.child_cnt, t.level, t.br, t.nbr);
		root_at(v, 0, len);
		u64 mark = ring_mark();
		ubifs_znode *zn = ubifs_load_znode(&v.c, &v.c.root_zbranch, nullptr, 0);
		if (!t.error) {
			if (IS_ERR(zn))
				KT_EXPECT_STREQ(t.what, "accepted");
			else {
				KT_EXPECT_EQ(zn->child_cnt, t.child_cnt);
				KT_EXPECT_EQ(zn->level, t.level);
				KT_EXPECT_EQ(v.c.clean_zn_cnt, 1);
				KT_EXPECT_EQ(keys_cmp(zn->zbranch[t.nbr - 1].key, t.br[t.nbr - 1].key), 0);
				KT_EXPECT_EQ(zn->zbranch[t.nbr - 1].offs, t.br[t.nbr - 1].offs);
			}
			continue;
		}
		if (!IS_ERR(zn) || PTR_ERR(zn) != -EINVAL)
			KT_EXPECT_STREQ(t.what, "EINVAL");
		KT_EXPECT_NULL(v.c.root_zbranch.child);
		KT_EXPECT_EQ(v.c.clean_zn_cnt, 0);
		char want[80];
		snprintf(want, sizeof(want), "bad indexing node at LEB %d:0, error %d", IDX_LEB, t.error);
		if (!ring_logged_since(mark, want))
			KT_EXPECT_STREQ(t.what, "refused with its error number");
	}
}

KTEST(ubifs_tnc_load, hostile_branches_met_by_a_lookup_fail_it_without_overrun_or_endless_descent)
{
	const ubifs_key i5 = ino_key_init(5);
	struct {
		const char *what;
		branch_spec child;
	} cases[] = {
		/* Inside the LEB but far more than the largest index node: must not be read into its buffer. */
		{ "a child of 4000 bytes", { i5, IDX_LEB, 512, 4000 } },
		/* Too short for any node: nothing of a header would be read. */
		{ "a child of 8 bytes", { i5, IDX_LEB, 512, 8 } },
		/* The node itself again: one level lower is what a child must be. */
		{ "a branch to its own node", { i5, IDX_LEB, 0, 0 } },
	};
	for (auto &t : cases) {
		index_volume v(FANOUT, ino_key_init(1), MAIN, 0, 160, MAIN);
		KT_ASSERT_TRUE(v.ok());
		branch_spec br = t.child;
		int len = UBIFS_IDX_NODE_SZ + UBIFS_BRANCH_SZ + UBIFS_SK_LEN;
		if (!br.len)
			br.len = len;
		put_idx(v, 0, 1, 1, &br, 1);
		root_at(v, 0, len);
		static u8 node[UBIFS_MAX_INO_NODE_SZ];
		u64 mark = ring_mark();
		int err = ubifs_tnc_lookup(&v.c, &i5, node);
		if (err != -EINVAL)
			KT_EXPECT_STREQ(t.what, "EINVAL");
		/* Refused before anything was read there. */
		KT_EXPECT_FALSE(ring_logged_since(mark, "LEB 6:512"));
		/* The root stays, loaded and clean; nothing under it. */
		KT_ASSERT_NOT_NULL(v.root());
		KT_EXPECT_NULL(v.root()->zbranch[0].child);
		KT_EXPECT_EQ(v.c.clean_zn_cnt, 1);
	}
}

namespace {

ubifs_znode *mk_znode(const ubifs_fs_info *c, ubifs_znode *parent, int iip, int level, int child_cnt, bool dirty)
{
	auto *z = static_cast<ubifs_znode *>(kmalloc(size_t(ubifs_znode_size(c)), GFP_KERNEL | __GFP_ZERO));
	z->parent = parent;
	z->iip = iip;
	z->level = level;
	z->child_cnt = child_cnt;
	for (int i = 0; i < child_cnt; i++)
		z->zbranch[i].key = ino_key_init(u32(100 * level + i));
	if (dirty)
		__set_bit(DIRTY_ZNODE, &z->flags);
	if (parent)
		parent->zbranch[iip].child = z;
	return z;
}

} // namespace

KTEST(ubifs_tnc_load, walks_see_only_znodes_in_memory_and_freeing_counts_the_clean_ones)
{
	ubifs_fs_info c = {};
	c.fanout = 4;
	/* Only the root and its rightmost child are in memory. */
	ubifs_znode *root = mk_znode(&c, nullptr, 0, 1, 3, false);
	ubifs_znode *right = mk_znode(&c, root, 2, 0, 2, false);
	KT_EXPECT_EQ(ubifs_tnc_levelorder_next(root, nullptr), root);
	KT_EXPECT_EQ(ubifs_tnc_levelorder_next(root, root), right);
	KT_EXPECT_NULL(ubifs_tnc_levelorder_next(root, right));
	KT_EXPECT_EQ(ubifs_tnc_postorder_first(root), right);
	KT_EXPECT_EQ(ubifs_tnc_postorder_next(right), root);
	KT_EXPECT_NULL(ubifs_tnc_postorder_next(root));

	/* Three levels, holes at each: level order goes level by level, left to right. */
	ubifs_znode *top = mk_znode(&c, nullptr, 0, 2, 3, true);
	ubifs_znode *a = mk_znode(&c, top, 0, 1, 3, true), *b = mk_znode(&c, top, 2, 1, 2, false);
	ubifs_znode *a1 = mk_znode(&c, a, 1, 0, 1, true), *a2 = mk_znode(&c, a, 2, 0, 1, false);
	ubifs_znode *b0 = mk_znode(&c, b, 0, 0, 1, false);
	ubifs_znode *level_order[] = { top, a, b, a1, a2, b0 };
	ubifs_znode *post_order[] = { a1, a2, a, b0, b, top };
	ubifs_znode *z = nullptr;
	for (ubifs_znode *want : level_order) {
		z = ubifs_tnc_levelorder_next(top, z);
		KT_EXPECT_EQ(z, want);
	}
	KT_EXPECT_NULL(ubifs_tnc_levelorder_next(top, z));
	z = ubifs_tnc_postorder_first(top);
	for (ubifs_znode *want : post_order) {
		KT_EXPECT_EQ(z, want);
		z = z ? ubifs_tnc_postorder_next(z) : nullptr;
	}
	/* LNC copies at the bottom go with it; a2, b0 and b are the clean ones. */
	a1->zbranch[0].lnc = kmalloc(64, GFP_KERNEL);
	b0->zbranch[0].lnc = kmalloc(64, GFP_KERNEL);
	KT_EXPECT_EQ(ubifs_destroy_tnc_subtree(top), 3L);

	/* A bottom znode with cached entries: 1 when clean, 0 when dirty. */
	for (int dirty = 0; dirty < 2; dirty++) {
		ubifs_znode *bottom = mk_znode(&c, nullptr, 0, 0, 2, dirty);
		bottom->zbranch[0].lnc = kmalloc(64, GFP_KERNEL);
		bottom->zbranch[1].lnc = kmalloc(80, GFP_KERNEL);
		KT_EXPECT_EQ(ubifs_destroy_tnc_subtree(bottom), long(!dirty));
	}
	KT_EXPECT_EQ(ubifs_destroy_tnc_subtree(root), 2L);
}

/* The tree dump opens with its start line, heads each level once and closes with its finish line. */
KTEST(ubifs_tnc_load, the_tree_dump_goes_level_by_level_between_its_start_and_finish_lines)
{
	ubifs_fs_info c = {};
	c.fanout = 4;
	ubifs_znode *root = mk_znode(&c, nullptr, 0, 1, 3, false);
	mk_znode(&c, root, 0, 0, 1, false);
	mk_znode(&c, root, 2, 0, 2, false);
	c.root_zbranch.child = root;
	char start[64], finish[64];
	snprintf(start, sizeof(start), "(pid %d) start dumping TNC tree\n== Level 1 ==\nznode ", task_pid_nr(current));
	snprintf(finish, sizeof(finish), "(pid %d) finish dumping TNC tree\n", task_pid_nr(current));
	u64 mark = ring_mark();
	ubifs_dump_tnc(&c);
	size_t len;
	const char *log = ring_text_since(mark, &len);
	KT_EXPECT_EQ(strncmp(log, start, strlen(start)), 0);
	KT_EXPECT_EQ(logged_times(mark, "== Level "), 2);
	KT_EXPECT_TRUE(ring_logged_since(mark, "\n== Level 0 ==\nznode "));
	KT_EXPECT_TRUE(len >= strlen(finish) && !strcmp(log + len - strlen(finish), finish));
	ubifs_destroy_tnc_subtree(root);
}

namespace {

/* A prepared inode node of inum in buf. */
void ino_node(index_volume &v, u8 *buf, u32 inum)
{
	memset(buf, 0, UBIFS_INO_NODE_SZ);
	auto *ino = reinterpret_cast<ubifs_ino_node *>(buf);
	ino->ch.node_type = UBIFS_INO_NODE;
	key_write(ino_key_init(inum), ino->key);
	ino->nlink.set(inum);
	ubifs_prepare_node(&v.c, buf, UBIFS_INO_NODE_SZ, 0);
}

} // namespace

KTEST(ubifs_tnc_load, leaf_reads_check_the_key_and_take_what_is_still_in_the_write_buffer)
{
	/* The index says inode 5 is at MAIN:0, but the node there is inode 6's. */
	index_volume v(FANOUT, ino_key_init(5), MAIN, 0, UBIFS_INO_NODE_SZ, MAIN);
	KT_ASSERT_TRUE(v.ok());
	static u8 buf[UBIFS_INO_NODE_SZ], node[UBIFS_MAX_INO_NODE_SZ];
	ino_node(v, buf, 6);
	KT_ASSERT_EQ(ubi_leb_write(v.desc, MAIN, buf, 0, UBIFS_INO_NODE_SZ), 0);
	u64 mark = ring_mark();
	ubifs_key k5 = ino_key_init(5);
	KT_EXPECT_EQ(ubifs_tnc_lookup(&v.c, &k5, node), -EINVAL);
	char want[48];
	snprintf(want, sizeof(want), "bad key in node at LEB %d:0", MAIN);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));

	/* Inode 7 written by the journal head into its bud, still in its buffer and not on flash. */
	ubifs_bud bud = {};
	bud.lnum = MAIN + 1;
	ubifs_add_bud(&v.c, &bud);
	mutex_lock(&v.wbuf()->io_mutex);
	KT_ASSERT_EQ(ubifs_wbuf_seek_nolock(v.wbuf(), MAIN + 1, 0), 0);
	mutex_unlock(&v.wbuf()->io_mutex);
	ino_node(v, buf, 7);
	KT_ASSERT_EQ(v.write(buf, UBIFS_INO_NODE_SZ), 0);
	ubifs_key k7 = ino_key_init(7);
	KT_ASSERT_EQ(ubifs_tnc_add(&v.c, &k7, MAIN + 1, 0, UBIFS_INO_NODE_SZ), 0);
	int lnum = -1, offs = -1;
	KT_ASSERT_EQ(ubifs_tnc_locate(&v.c, &k7, node, &lnum, &offs), 0);
	KT_EXPECT_MEMEQ(node, buf, UBIFS_INO_NODE_SZ);
	KT_EXPECT_EQ(lnum, MAIN + 1);
	KT_EXPECT_EQ(offs, 0);
	KT_EXPECT_FALSE(ubi_is_mapped(v.desc, MAIN + 1));
}
