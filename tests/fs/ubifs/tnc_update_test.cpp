/*
 * Changes of the index: the split rules on a small fan-out, key bounds
 * carried up, removals that empty znodes and shrink the tree, many changes
 * in mixed order keeping it ordered, entries of one hash added and removed
 * by name, inode removal with extended attributes, and the dirty and
 * copy-on-write rules on the index of a host-made image.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/index_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"

using ubifst::entry_writer;
using ubifst::index_volume;

namespace {

constexpr int F = 4, NODE_LEB = 5;

ubifs_key I(u32 inum) { return ino_key_init(inum); }
ubifs_key D(u32 inum, u32 block) { return data_key_init(inum, block); }

/* A small index: its root holds the root directory's inode, as every index does. */
struct small_index : index_volume {
	small_index() : index_volume(F, ino_key_init(UBIFS_ROOT_INO), NODE_LEB, 0, 160, NODE_LEB, true) {}
	explicit small_index(const ubifs_key &first) : index_volume(F, first, NODE_LEB, 0, 160, NODE_LEB, true) {}
};

int add(index_volume &v, const ubifs_key &key, int offs = 0)
{
	return ubifs_tnc_add(&v.c, &key, NODE_LEB, offs, key_type(key) == UBIFS_DATA_KEY ? 48 : 160);
}

int rm(index_volume &v, const ubifs_key &key) { return ubifs_tnc_remove(&v.c, &key); }

/* What a walk of the whole in-memory tree finds: its leaves in order and any broken rule. */
struct shape {
	static constexpr int MAX_KEYS = 512;
	ubifs_key *keys; /* not on the small kernel stack */
	ubifs_key prev = {};
	int nkeys = 0, znodes = 0, bad = 0;
	bool partial; /* parts of the tree may still be on flash only */

	void walk(ubifs_znode *z, ubifs_znode *parent, int iip, int fanout)
	{
		znodes++;
		bad += z->parent != parent || (parent && z->iip != iip) || z->child_cnt > fanout ||
		       (parent && (z->child_cnt < 1 || z->level != parent->level - 1)) ||
		       (parent && ubifs_zn_dirty(z) && !ubifs_zn_dirty(parent));
		for (int i = 0; i < z->child_cnt; i++) {
			const ubifs_zbranch *zbr = &z->zbranch[i];
			if (z->level) {
				if (!zbr->child) {
					bad += !partial || !zbr->len;
					continue;
				}
				/* A branch's key bounds what is under it from below. */
				bad += keys_cmp(zbr->key, zbr->child->zbranch[0].key) > 0;
				walk(zbr->child, z, i, fanout);
				continue;
			}
			if (nkeys) {
				int cmp = keys_cmp(prev, zbr->key);
				bad += cmp > 0 || (cmp == 0 && !is_hash_key(zbr->key));
			}
			prev = zbr->key;
			if (keys && nkeys < MAX_KEYS)
				keys[nkeys] = zbr->key;
			nkeys++;
		}
	}
	explicit shape(index_volume &v, bool partial = false)
		: keys(static_cast<ubifs_key *>(kmalloc(MAX_KEYS * sizeof(ubifs_key), GFP_KERNEL))), partial(partial)
	{
		bad += !keys;
		walk(v.root(), nullptr, 0, v.c.fanout);
	}
	~shape() { kfree(keys); }
	shape(const shape &) = delete;
};

/* Sizes of the root's children, for the split table. */
void child_sizes(ubifs_znode *root, int *sizes)
{
	for (int i = 0; i < root->child_cnt; i++)
		sizes[i] = root->zbranch[i].child->child_cnt;
}

void clear_key_bounds(ubifs_znode *top)
{
	ubifst::for_each_znode(top, [](ubifs_znode *z) { z->key_bound_changed = 0; });
}

} // namespace

KTEST(ubifs_tnc_update, a_full_bottom_znode_splits_where_the_rules_say)
{
	struct {
		const char *what;
		ubifs_key before[F];
		ubifs_key added;
		int old_size, new_size;
	} cases[] = {
		{ "appending to one file's data", { D(5, 0), D(5, 1), D(5, 2), D(5, 3) }, D(5, 4), 4, 1 },
		{ "ending a run of one file's data", { D(5, 0), D(5, 1), D(5, 2), I(6) }, D(5, 3), 4, 1 },
		{ "another key at the end", { I(1), I(2), I(3), I(4) }, I(5), 2, 3 },
		{ "another key in the low half", { I(1), I(3), I(5), I(7) }, I(2), 2, 3 },
		{ "data not starting the znode", { I(4), D(5, 0), D(5, 2), I(6) }, D(5, 1), 2, 3 },
	};
	for (auto &t : cases) {
		small_index v(t.before[0]);
		KT_ASSERT_TRUE(v.ok());
		for (int i = 1; i < F; i++)
			KT_ASSERT_EQ(add(v, t.before[i], 64 * i), 0);
		KT_ASSERT_EQ(v.root()->level, 0);
		KT_ASSERT_EQ(add(v, t.added, 512), 0);
		ubifs_znode *root = v.root();
		int sizes[2] = {};
		KT_ASSERT_EQ(root->level, 1);
		KT_ASSERT_EQ(root->child_cnt, 2);
		child_sizes(root, sizes);
		if (sizes[0] != t.old_size || sizes[1] != t.new_size)
			KT_EXPECT_STREQ(t.what, "split as the rule says");
		shape s(v);
		KT_EXPECT_EQ(s.bad, 0);
		KT_EXPECT_EQ(s.nkeys, F + 1);
		KT_EXPECT_EQ(s.znodes, 3);
		KT_EXPECT_EQ(v.c.dirty_zn_cnt, 3);
		/* The second half's first key is its branch's key. */
		KT_EXPECT_EQ(keys_cmp(root->zbranch[1].key, root->zbranch[1].child->zbranch[0].key), 0);
	}
}

KTEST(ubifs_tnc_update, a_split_root_hands_its_position_to_branch_0_unless_its_lowest_key_changed)
{
	for (int bound_changed = 0; bound_changed < 2; bound_changed++) {
		small_index v;
		KT_ASSERT_TRUE(v.ok());
		for (u32 i = 2; i <= 4; i++)
			KT_ASSERT_EQ(add(v, I(i)), 0);
		/* As if the root had been committed at 9:256. */
		v.root()->key_bound_changed = bound_changed;
		v.c.root_zbranch.lnum = 9;
		v.c.root_zbranch.offs = 256;
		v.c.root_zbranch.len = 100;
		KT_ASSERT_EQ(add(v, I(5)), 0);
		const ubifs_zbranch &b0 = v.root()->zbranch[0];
		KT_EXPECT_EQ(v.root()->level, 1);
		KT_EXPECT_EQ(v.c.root_zbranch.len, 0);
		KT_EXPECT_EQ(v.c.root_zbranch.lnum, 0);
		/* A changed lowest key: the committed node is old index, and no branch keeps it. */
		KT_EXPECT_EQ(b0.lnum, bound_changed ? 0 : 9);
		KT_EXPECT_EQ(b0.offs, bound_changed ? 0 : 256);
		KT_EXPECT_EQ(b0.len, bound_changed ? 0 : 100);
		KT_EXPECT_EQ(ubifst::old_index_has(&v.c, 9, 256), bool(bound_changed));
	}
}

KTEST(ubifs_tnc_update, a_new_lowest_key_is_carried_up_to_every_ancestor)
{
	small_index v(I(100));
	KT_ASSERT_TRUE(v.ok());
	for (u32 i = 1; i < 40; i++)
		KT_ASSERT_EQ(add(v, I(100 + i)), 0);
	KT_ASSERT_GE(v.root()->level, 2);
	clear_key_bounds(v.root());
	KT_ASSERT_EQ(add(v, I(7)), 0);
	int levels = 0;
	for (ubifs_znode *z = v.root(); z; z = z->level ? z->zbranch[0].child : nullptr) {
		KT_EXPECT_EQ(keys_cmp(z->zbranch[0].key, I(7)), 0);
		KT_EXPECT_EQ(z->key_bound_changed, 1);
		levels++;
	}
	KT_EXPECT_EQ(levels, v.root()->level + 1);
	/* Nothing off that path changed its bound. */
	int others = 0;
	ubifst::for_each_znode(v.root(), [&](ubifs_znode *z) {
		for (ubifs_znode *p = z; p->parent; p = p->parent)
			if (p->iip) {
				others += z->key_bound_changed;
				break;
			}
	});
	KT_EXPECT_EQ(others, 0);
	KT_EXPECT_EQ(shape(v).bad, 0);
}

KTEST(ubifs_tnc_update, removing_a_bottom_znodes_last_branch_removes_it_and_collapses_the_root)
{
	small_index v;
	KT_ASSERT_TRUE(v.ok());
	for (u32 i = 2; i <= 5; i++)
		KT_ASSERT_EQ(add(v, I(i)), 0);
	int sizes[2];
	child_sizes(v.root(), sizes);
	KT_ASSERT_EQ(sizes[0], 2);
	/* As if the root had been committed at 9:512. */
	v.c.root_zbranch.lnum = 9;
	v.c.root_zbranch.offs = 512;
	v.c.root_zbranch.len = 100;
	ubifs_znode *right = v.root()->zbranch[1].child;
	KT_ASSERT_EQ(rm(v, I(1)), 0);
	KT_EXPECT_EQ(v.root()->level, 1);
	KT_ASSERT_EQ(rm(v, I(2)), 0);
	KT_EXPECT_EQ(v.root(), right);
	KT_EXPECT_EQ(right->level, 0);
	KT_EXPECT_NULL(right->parent);
	KT_EXPECT_EQ(right->child_cnt, 3);
	KT_EXPECT_EQ(v.c.dirty_zn_cnt, 1);
	KT_EXPECT_TRUE(ubifst::old_index_has(&v.c, 9, 512));
	KT_EXPECT_EQ(ubifst::old_index_count(&v.c), 1);

	/* A key that is not there is no change. */
	KT_EXPECT_EQ(rm(v, I(2)), 0);
	KT_EXPECT_EQ(shape(v).nkeys, 3);
	/*
	 * Removing every key leaves the bottom root empty in place: it has no
	 * parent to leave. No filesystem's index is empty (the root directory
	 * stays), so the index check, which refuses it, is off for this.
	 */
	ubifs_dbg &= u8(~UBIFS_DBG_CHK_INDEX);
	for (u32 i = 3; i <= 5; i++)
		KT_ASSERT_EQ(rm(v, I(i)), 0);
	KT_EXPECT_EQ(v.root(), right);
	KT_EXPECT_EQ(right->child_cnt, 0);
}

KTEST(ubifs_tnc_update, a_root_whose_only_child_empties_is_left_as_the_empty_bottom_root)
{
	small_index v;
	KT_ASSERT_TRUE(v.ok());
	/*
	 * A root of level 1 over the bottom znode alone, as a damaged medium can
	 * hold it; both as if committed, the root at 9:512, the child at 9:256.
	 */
	ubifs_znode *bottom = v.root();
	auto *top = static_cast<ubifs_znode *>(kmalloc(size_t(ubifs_znode_size(&v.c)), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(top);
	__set_bit(DIRTY_ZNODE, &top->flags);
	top->level = 1;
	top->child_cnt = 1;
	ubifs_zbranch &b0 = top->zbranch[0];
	b0.key = bottom->zbranch[0].key;
	b0.child = bottom;
	b0.lnum = 9;
	b0.offs = 256;
	b0.len = 100;
	bottom->parent = top;
	v.c.root_zbranch.child = top;
	v.c.root_zbranch.lnum = 9;
	v.c.root_zbranch.offs = 512;
	v.c.root_zbranch.len = 100;
	v.c.dirty_zn_cnt = 2;

	/* The index check refuses an empty index, which no filesystem has. */
	ubifs_dbg &= u8(~UBIFS_DBG_CHK_INDEX);
	KT_ASSERT_EQ(rm(v, I(UBIFS_ROOT_INO)), 0);
	ubifs_znode *root = v.root();
	KT_ASSERT_NOT_NULL(root);
	KT_EXPECT_EQ(root->level, 0);
	KT_EXPECT_EQ(root->child_cnt, 0);
	if (root->child_cnt) {
		/* Its branch leads to a freed znode: the teardown must not walk it. */
		root->child_cnt = 0;
		return;
	}
	KT_EXPECT_NULL(root->zbranch[0].child);
	KT_EXPECT_NULL(root->parent);
	KT_EXPECT_TRUE(ubifs_zn_dirty(root));
	KT_EXPECT_EQ(v.c.dirty_zn_cnt, 1);
	/* Neither committed node is referenced any more; the commit must not overwrite them. */
	KT_EXPECT_EQ(v.c.root_zbranch.len, 0);
	KT_EXPECT_TRUE(ubifst::old_index_has(&v.c, 9, 256));
	KT_EXPECT_TRUE(ubifst::old_index_has(&v.c, 9, 512));
	KT_EXPECT_EQ(ubifst::old_index_count(&v.c), 2);

	/* Lookups find nothing; insertions grow the index again from there. */
	static u8 node[UBIFS_MAX_INO_NODE_SZ];
	ubifs_key key = I(UBIFS_ROOT_INO);
	KT_EXPECT_EQ(ubifs_tnc_lookup(&v.c, &key, node), -ENOENT);
	ubifs_dbg |= UBIFS_DBG_CHK_INDEX;
	for (u32 i = 1; i <= 5; i++)
		KT_ASSERT_EQ(add(v, I(i)), 0);
	shape s(v);
	KT_EXPECT_EQ(s.bad, 0);
	KT_EXPECT_EQ(s.nkeys, 5);
	KT_EXPECT_EQ(v.root()->level, 1);
	KT_EXPECT_EQ(v.c.dirty_zn_cnt, s.znodes);
}

KTEST(ubifs_tnc_update, many_changes_in_mixed_order_keep_the_index_ordered_and_complete)
{
	small_index v;
	KT_ASSERT_TRUE(v.ok());
	/* Inode and data keys of eight files, added in a scrambled order. */
	constexpr int N = 288;
	static ubifs_key keys[N];
	static bool present[N];
	for (int i = 0; i < N; i++)
		keys[i] = i % 36 == 0 ? I(u32(64 + i / 36)) : D(u32(64 + i / 36), u32(i % 36 - 1));
	for (int k = 0, i = 0; k < N; k++, i = (i + 77) % N) {
		KT_ASSERT_EQ(add(v, keys[i], 8 * k), 0);
		present[i] = true;
	}
	/* Every third removed, then file 66's blocks 3 to 20 as a range, then a few added back. */
	for (int i = 0; i < N; i += 3) {
		KT_ASSERT_EQ(ubifs_tnc_remove(&v.c, &keys[i]), 0);
		present[i] = false;
	}
	ubifs_key from = D(66, 3), to = D(66, 20);
	KT_ASSERT_EQ(ubifs_tnc_remove_range(&v.c, &from, &to), 0);
	for (int i = 0; i < N; i++)
		if (keys_cmp(keys[i], from) >= 0 && keys_cmp(keys[i], to) <= 0)
			present[i] = false;
	for (int i = 0; i < N; i += 9) {
		KT_ASSERT_EQ(add(v, keys[i], 4096), 0);
		present[i] = true;
	}
	/* Re-adding a present key moves it; it is not doubled. */
	KT_ASSERT_EQ(add(v, keys[1], 8192), 0);

	shape s(v);
	KT_EXPECT_EQ(s.bad, 0);
	int want = 0, missing = 0;
	for (int i = 0; i < N; i++)
		if (present[i]) {
			bool found = false;
			for (int k = 0; k < s.nkeys && k < shape::MAX_KEYS; k++)
				found |= !keys_cmp(s.keys[k], keys[i]);
			missing += !found;
			want++;
		}
	KT_EXPECT_EQ(s.nkeys, want + 1);
	KT_EXPECT_EQ(missing, 0);
	KT_EXPECT_EQ(v.c.dirty_zn_cnt, s.znodes);
	KT_EXPECT_EQ(v.c.clean_zn_cnt, 0);
	/* Positions as last given. */
	KT_EXPECT_EQ(ubifs_tnc_has_node(&v.c, &keys[1], 0, NODE_LEB, 8192, 0), 1);
	KT_EXPECT_EQ(ubifs_tnc_has_node(&v.c, &keys[9], 0, NODE_LEB, 4096, 0), 1);
	KT_EXPECT_EQ(ubifs_tnc_has_node(&v.c, &keys[9], 0, NODE_LEB, 0, 0), 0);
}

namespace {

const u8 *U(const char *s) { return reinterpret_cast<const u8 *>(s); }

} // namespace

KTEST(ubifs_tnc_update, entries_of_one_hash_are_kept_in_name_order_and_changed_by_name)
{
	small_index v;
	KT_ASSERT_TRUE(v.ok());
	entry_writer w{ v };
	const ubifs_key key = dent_key_init_hash(10, 1000);
	const char *names[] = { "b", "a", "d", "f", "e", "c", "bb" };
	int offs[8], lens[8];
	for (int i = 0; i < 7; i++)
		offs[i] = w.put(UBIFS_DENT_NODE, key, names[i], u32(100 + i), &lens[i]);
	/* A second copy of "a", as garbage collection would move it. */
	offs[7] = w.put(UBIFS_DENT_NODE, key, "a", 101, &lens[7]);
	w.flush();
	/* Keys around them, so the entries share znodes with others. */
	KT_ASSERT_EQ(add(v, I(9)), 0);
	KT_ASSERT_EQ(add(v, I(10)), 0);
	KT_ASSERT_EQ(add(v, I(11)), 0);
	for (int i = 0; i < 7; i++)
		KT_ASSERT_EQ(ubifs_tnc_add_nm(&v.c, &key, NODE_LEB, offs[i], lens[i], U(names[i]), int(strlen(names[i]))), 0);
	shape s(v);
	KT_EXPECT_EQ(s.bad, 0);
	KT_EXPECT_EQ(s.nkeys, 11);
	KT_EXPECT_GE(v.root()->level, 1); /* the entries span bottom znodes */

	/* Listing the directory: names of one hash in byte order. */
	const char *order[] = { "a", "b", "bb", "c", "d", "e", "f" };
	ubifs_key k = dent_key_init_hash(10, 0);
	const u8 *name = nullptr;
	int nlen = 0;
	ubifs_dent_node *prev = nullptr;
	for (const char *want : order) {
		ubifs_dent_node *d = ubifs_tnc_next_ent(&v.c, &k, name, nlen);
		KT_ASSERT_FALSE(IS_ERR(d));
		KT_EXPECT_EQ(int(d->nlen.get()), int(strlen(want)));
		KT_EXPECT_MEMEQ(d->name, want, strlen(want));
		kfree(prev);
		prev = d;
		k = key_read(d->key);
		name = d->name;
		nlen = d->nlen.get();
	}
	ubifs_dent_node *end = ubifs_tnc_next_ent(&v.c, &k, name, nlen);
	KT_EXPECT_EQ(IS_ERR(end) ? PTR_ERR(end) : 0, -ENOENT);
	kfree(prev);

	static u8 node[UBIFS_MAX_DENT_NODE_SZ];
	const auto *dn = reinterpret_cast<const ubifs_dent_node *>(node);
	for (int i = 0; i < 7; i++) {
		KT_ASSERT_EQ(ubifs_tnc_lookup_nm(&v.c, &key, node, U(names[i]), int(strlen(names[i]))), 0);
		KT_EXPECT_EQ(dn->inum.get(), u64(100 + i));
	}
	KT_EXPECT_EQ(ubifs_tnc_lookup_nm(&v.c, &key, node, U("ba"), 2), -ENOENT);
	KT_EXPECT_EQ(ubifs_tnc_lookup_nm(&v.c, &key, node, U("0"), 1), -ENOENT);
	KT_EXPECT_EQ(ubifs_tnc_lookup_nm(&v.c, &key, node, U("g"), 1), -ENOENT);

	/* Removing by name takes only that one; removing it again changes nothing. */
	KT_ASSERT_EQ(ubifs_tnc_remove_nm(&v.c, &key, U("c"), 1), 0);
	KT_ASSERT_EQ(ubifs_tnc_remove_nm(&v.c, &key, U("c"), 1), 0);
	KT_EXPECT_EQ(ubifs_tnc_lookup_nm(&v.c, &key, node, U("c"), 1), -ENOENT);
	KT_EXPECT_EQ(ubifs_tnc_lookup_nm(&v.c, &key, node, U("bb"), 2), 0);
	KT_EXPECT_EQ(shape(v).nkeys, 10);

	/*
	 * The moved copy of "a" replaces the old position, whose node becomes dirt;
	 * a stale old position changes no branch, and the new copy is the dirt.
	 */
	ubifs_lprops lp;
	KT_ASSERT_EQ(ubifs_read_one_lp(&v.c, NODE_LEB, &lp), 0);
	const int dirty = lp.dirty;
	KT_ASSERT_EQ(ubifs_tnc_replace(&v.c, &key, NODE_LEB, offs[1], NODE_LEB, offs[7], lens[7]), 0);
	KT_EXPECT_EQ(ubifs_tnc_has_node(&v.c, &key, 0, NODE_LEB, offs[7], 0), 1);
	KT_EXPECT_EQ(ubifs_tnc_has_node(&v.c, &key, 0, NODE_LEB, offs[1], 0), 0);
	KT_ASSERT_EQ(ubifs_read_one_lp(&v.c, NODE_LEB, &lp), 0);
	KT_EXPECT_EQ(lp.dirty, ubifs_align(dirty + lens[1], 8));
	KT_ASSERT_EQ(ubifs_tnc_replace(&v.c, &key, NODE_LEB, offs[1], NODE_LEB, 8000, 40), 0);
	KT_EXPECT_EQ(ubifs_tnc_has_node(&v.c, &key, 0, NODE_LEB, 8000, 0), 0);
	KT_EXPECT_EQ(ubifs_tnc_has_node(&v.c, &key, 0, NODE_LEB, offs[7], 0), 1);
	KT_ASSERT_EQ(ubifs_read_one_lp(&v.c, NODE_LEB, &lp), 0);
	KT_EXPECT_EQ(lp.dirty, ubifs_align(dirty + lens[1], 8) + 40);
	/* Adding a name that is there moves it too. */
	KT_ASSERT_EQ(ubifs_tnc_add_nm(&v.c, &key, NODE_LEB, offs[0], lens[0], U("b"), 1), 0);
	KT_EXPECT_EQ(shape(v).nkeys, 10);
	KT_ASSERT_EQ(ubifs_tnc_lookup_nm(&v.c, &key, node, U("a"), 1), 0);
	KT_EXPECT_EQ(dn->inum.get(), 101u);
}

KTEST(ubifs_tnc_update, an_entry_added_in_replay_removes_a_branch_to_an_entry_no_longer_on_flash)
{
	small_index v;
	KT_ASSERT_TRUE(v.ok());
	const ubifs_key key = dent_key_init_hash(10, 1000);
	int la, ld, lb;
	entry_writer w{ v };
	int oa = w.put(UBIFS_DENT_NODE, key, "a", 20, &la), od = w.put(UBIFS_DENT_NODE, key, "d", 23, &ld);
	w.flush();
	KT_ASSERT_EQ(ubifs_tnc_add_nm(&v.c, &key, NODE_LEB, oa, la, U("a"), 1), 0);
	KT_ASSERT_EQ(ubifs_tnc_add_nm(&v.c, &key, NODE_LEB, od, ld, U("d"), 1), 0);
	/* The LEB is collected and written again without "d": its branch dangles. */
	w.offs = 0;
	w.put(UBIFS_DENT_NODE, key, "a", 20, &la);
	w.flush();
	entry_writer w6{ v };
	w6.lnum = NODE_LEB + 1;
	int ob = w6.put(UBIFS_DENT_NODE, key, "b", 21, &lb);
	w6.flush();

	v.c.replaying = 1;
	KT_ASSERT_EQ(ubifs_tnc_add_nm(&v.c, &key, NODE_LEB + 1, ob, lb, U("b"), 1), 0);
	v.c.replaying = 0;
	static u8 node[UBIFS_MAX_DENT_NODE_SZ];
	KT_EXPECT_EQ(ubifs_tnc_lookup_nm(&v.c, &key, node, U("a"), 1), 0);
	KT_EXPECT_EQ(ubifs_tnc_lookup_nm(&v.c, &key, node, U("b"), 1), 0);
	KT_EXPECT_EQ(ubifs_tnc_has_node(&v.c, &key, 0, NODE_LEB, od, 0), 0);
	shape s(v);
	KT_EXPECT_EQ(s.bad, 0);
	KT_EXPECT_EQ(s.nkeys, 3);
}

KTEST(ubifs_tnc_update, removing_an_inode_takes_its_extended_attributes_with_their_inodes)
{
	small_index v;
	KT_ASSERT_TRUE(v.ok());
	entry_writer w{ v };
	int la, lb;
	ubifs_key xa = xent_key_init_hash(70, key_r5_hash("user.a", 6)), xb = xent_key_init_hash(70, key_r5_hash("user.b", 6));
	int oa = w.put(UBIFS_XENT_NODE, xa, "user.a", 71, &la), ob = w.put(UBIFS_XENT_NODE, xb, "user.b", 72, &lb);
	w.flush();
	const ubifs_key plain[] = { I(69), I(70), D(70, 0), D(70, 1), I(71), D(71, 0), I(72), I(73), D(73, 0) };
	for (const ubifs_key &k : plain)
		KT_ASSERT_EQ(add(v, k), 0);
	KT_ASSERT_EQ(ubifs_tnc_add_nm(&v.c, &xa, NODE_LEB, oa, la, U("user.a"), 6), 0);
	KT_ASSERT_EQ(ubifs_tnc_add_nm(&v.c, &xb, NODE_LEB, ob, lb, U("user.b"), 6), 0);
	KT_ASSERT_EQ(shape(v).nkeys, 12);

	KT_ASSERT_EQ(ubifs_tnc_remove_ino(&v.c, 70), 0);
	shape s(v);
	KT_EXPECT_EQ(s.bad, 0);
	KT_ASSERT_EQ(s.nkeys, 4);
	KT_EXPECT_EQ(keys_cmp(s.keys[1], I(69)), 0);
	KT_EXPECT_EQ(keys_cmp(s.keys[2], I(73)), 0);
	KT_EXPECT_EQ(keys_cmp(s.keys[3], D(73, 0)), 0);
}

namespace {

/* The path of znodes from the root to the bottom znode of key, with the positions they were loaded from. */
struct znode_path {
	ubifs_znode *zn[8];
	ubifs_zbranch pos[8];
	int len = 0;
	znode_path(index_volume &v, const ubifs_key &key)
	{
		guard<mutex_held> g(&v.c.tnc_mutex);
		ubifs_znode *bottom;
		int n;
		KT_EXPECT_EQ(ubifs_lookup_level0(&v.c, &key, &bottom, &n), 1);
		for (ubifs_znode *z = bottom; z && len < 8; z = z->parent) {
			zn[len] = z;
			pos[len++] = z->parent ? z->parent->zbranch[z->iip] : v.c.root_zbranch;
		}
	}
};

} // namespace

KTEST(ubifs_tnc_update, a_change_dirties_its_path_and_copies_what_the_running_commit_owns)
{
	const ubifs_tree &tree = ubifs_tree_img;
	for (int committing = 0; committing < 2; committing++) {
		index_volume v(tree.img);
		KT_ASSERT_TRUE(v.ok());
		/* File "f05" of the root: its entry gives its inode. */
		static u8 node[UBIFS_MAX_DENT_NODE_SZ];
		ubifs_key dkey = dent_key_init_hash(UBIFS_ROOT_INO, key_r5_hash("f05", 3));
		KT_ASSERT_EQ(ubifs_tnc_lookup_nm(&v.c, &dkey, node, U("f05"), 3), 0);
		ubifs_key key = I(u32(reinterpret_cast<ubifs_dent_node *>(node)->inum.get()));
		znode_path before(v, key);
		KT_ASSERT_GE(before.len, 3);
		int clean = v.c.clean_zn_cnt;
		long long idx_sz = v.c.calc_idx_sz, dirt = 0;
		for (int i = 0; i < before.len; i++)
			dirt += ubifs_align(before.pos[i].len, 8);
		if (committing) {
			/* Every znode in memory is on the commit list, being written. */
			ubifs_znode *first = nullptr, *prev = nullptr;
			ubifst::for_each_znode(v.root(), [&](ubifs_znode *z) {
				__set_bit(COW_ZNODE, &z->flags);
				if (prev)
					prev->commit_next = z;
				else
					first = z;
				prev = z;
			});
			prev->commit_next = first;
			v.c.cnext = first;
		}

		KT_ASSERT_EQ(ubifs_tnc_add(&v.c, &key, v.c.main_first, 0, 160), 0);
		znode_path after(v, key);
		KT_ASSERT_EQ(after.len, before.len);
		KT_EXPECT_EQ(v.c.dirty_zn_cnt, before.len);
		KT_EXPECT_EQ(v.c.calc_idx_sz, idx_sz - dirt);
		int wrong = 0;
		for (int i = 0; i < before.len; i++) {
			ubifs_znode *old = before.zn[i], *now = after.zn[i];
			wrong += !ubifs_zn_dirty(now) || ubifs_zn_cow(now) || now->commit_next;
			if (committing) {
				/* A copy in the tree; the old one obsolete, its position old index. */
				wrong += now == old || !ubifs_zn_obsolete(old) || after.pos[i].len ||
					 !ubifst::old_index_has(&v.c, before.pos[i].lnum, before.pos[i].offs);
			} else {
				/* Dirtied in place: same znode, its branch keeps the position. */
				wrong += now != old || after.pos[i].lnum != before.pos[i].lnum ||
					 after.pos[i].offs != before.pos[i].offs || after.pos[i].len != before.pos[i].len;
			}
		}
		KT_EXPECT_EQ(wrong, 0);
		KT_EXPECT_EQ(ubifst::old_index_count(&v.c), committing ? before.len : 0);
		KT_EXPECT_EQ(v.c.clean_zn_cnt, committing ? clean : clean - before.len);
		KT_EXPECT_EQ(ubifs_tnc_has_node(&v.c, &key, 0, v.c.main_first, 0, 0), 1);

		/* A second change on the same path copies and dirties nothing more. */
		KT_ASSERT_EQ(ubifs_tnc_add(&v.c, &key, v.c.main_first, 160, 160), 0);
		znode_path again(v, key);
		for (int i = 0; i < before.len; i++)
			KT_EXPECT_EQ(again.zn[i], after.zn[i]);
		KT_EXPECT_EQ(v.c.dirty_zn_cnt, before.len);
		KT_EXPECT_EQ(ubifst::old_index_count(&v.c), committing ? before.len : 0);
		KT_EXPECT_EQ(shape(v, true).bad, 0);
	}
}
