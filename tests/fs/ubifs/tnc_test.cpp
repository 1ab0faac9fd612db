/*
 * Lookups in the index of a tree the host's mkfs.ubifs made: every entry,
 * inode and data block by its key, the names whose hashes collide told
 * apart by name, entry iteration, the whole index in key order, and the
 * gathering of a file's data nodes for one read.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/index_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/ktest/log_text.h"

using ubifst::index_volume;

namespace {

u8 node[UBIFS_MAX_INO_NODE_SZ];
u8 dent_buf[UBIFS_MAX_DENT_NODE_SZ];

const ubifs_tree &tree = ubifs_tree_img;

/* The inode number of each directory of the tree, found through the index. */
struct directories {
	u32 inum[16] = { UBIFS_ROOT_INO };
};

u8 *name_of(const char *s) { return reinterpret_cast<u8 *>(const_cast<char *>(s)); }

int lookup_entry(ubifs_fs_info *c, u32 dir, const char *name, int nlen)
{
	ubifs_key key = dent_key_init_hash(dir, key_r5_hash(name, nlen));
	return ubifs_tnc_lookup_nm(c, &key, dent_buf, name_of(name), nlen);
}

const ubifs_dent_node *dent() { return reinterpret_cast<const ubifs_dent_node *>(dent_buf); }

} // namespace

KTEST(ubifs_tnc, every_entry_inode_and_data_block_the_host_wrote_is_found)
{
	index_volume v(tree.img);
	KT_ASSERT_TRUE(v.ok());
	KT_ASSERT_LE(tree.ndirs, 16u);
	directories dirs;
	int ndir = 1, bad_names = 0, bad_bytes = 0, blocks = 0, want_blocks = 0;
	for (u32 i = 0; i < tree.nentries; i++) {
		const ubifs_tree_entry &e = tree.entries[i];
		KT_ASSERT_EQ(lookup_entry(&v.c, dirs.inum[e.dir], e.name, e.nlen), 0);
		bad_names += dent()->nlen.get() != e.nlen || memcmp(dent()->name, e.name, size_t(e.nlen)) ||
			     dent()->type != (e.is_dir ? UBIFS_ITYPE_DIR : UBIFS_ITYPE_REG);
		u32 inum = u32(dent()->inum.get());
		if (e.is_dir)
			dirs.inum[ndir++] = inum;

		ubifs_key ikey = ino_key_init(inum);
		KT_ASSERT_EQ(ubifs_tnc_lookup(&v.c, &ikey, node), 0);
		const auto *ino = reinterpret_cast<const ubifs_ino_node *>(node);
		if (e.is_dir)
			continue;
		KT_EXPECT_EQ(ino->size.get(), u64(e.len));
		u32 nblocks = (e.len + UBIFS_BLOCK_SIZE - 1) / UBIFS_BLOCK_SIZE;
		want_blocks += int(nblocks);
		for (u32 b = 0; b <= nblocks; b++) {
			ubifs_key dkey = data_key_init(inum, b);
			int err = ubifs_tnc_lookup(&v.c, &dkey, node);
			if (b == nblocks) {
				KT_EXPECT_EQ(err, -ENOENT);
				continue;
			}
			KT_ASSERT_EQ(err, 0);
			const auto *dn = reinterpret_cast<const ubifs_data_node *>(node);
			u32 size = min(u32(UBIFS_BLOCK_SIZE), e.len - b * UBIFS_BLOCK_SIZE);
			bad_bytes += dn->size.get() != size || dn->compr_type.get() != UBIFS_COMPR_NONE ||
				     memcmp(dn->data, e.bytes + b * UBIFS_BLOCK_SIZE, size);
			blocks++;
		}
	}
	KT_EXPECT_EQ(bad_names, 0);
	KT_EXPECT_EQ(bad_bytes, 0);
	KT_EXPECT_EQ(ndir, int(tree.ndirs));
	KT_EXPECT_EQ(blocks, want_blocks);

	/* A name that is not there, with and without another name of its hash. */
	KT_EXPECT_EQ(lookup_entry(&v.c, UBIFS_ROOT_INO, "nothere", 7), -ENOENT);
	/* A truncation key is a caller's fault: said, and still not found. */
	u64 mark = ring_mark();
	ubifs_key tkey = trun_key_init(UBIFS_ROOT_INO);
	KT_EXPECT_EQ(ubifs_tnc_lookup(&v.c, &tkey, node), -ENOENT);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBIFS assert failed in ubifs_lookup_level0 at "));
	/* Lookups only read: nothing became dirty. */
	KT_EXPECT_EQ(v.c.dirty_zn_cnt, 0);
}

KTEST(ubifs_tnc, names_of_one_hash_resolve_by_name_and_list_in_name_order)
{
	index_volume v(tree.img);
	KT_ASSERT_TRUE(v.ok());
	const ubifs_tree_entry *coll = nullptr;
	for (u32 i = 0; i < tree.nentries; i++)
		if (tree.entries[i].is_dir && !strcmp(tree.entries[i].name, "coll"))
			coll = &tree.entries[i];
	KT_ASSERT_NOT_NULL(coll);
	KT_ASSERT_EQ(lookup_entry(&v.c, UBIFS_ROOT_INO, "coll", 4), 0);
	u32 dir = u32(dent()->inum.get());

	int present = 0;
	for (u32 i = 0; i < tree.ncollisions; i++) {
		const ubifs_tree_collision &n = tree.collisions[i];
		/* The host's hash of the name is ours. */
		KT_EXPECT_EQ(key_r5_hash(n.name, n.nlen), n.hash);
		int err = lookup_entry(&v.c, dir, n.name, n.nlen);
		if (!n.present) {
			KT_EXPECT_EQ(err, -ENOENT);
			continue;
		}
		present++;
		KT_ASSERT_EQ(err, 0);
		KT_EXPECT_EQ(int(dent()->nlen.get()), n.nlen);
		KT_EXPECT_MEMEQ(dent()->name, n.name, size_t(n.nlen));
		/* And it leads to its own file. */
		ubifs_key dkey = data_key_init(u32(dent()->inum.get()), 0);
		KT_ASSERT_EQ(ubifs_tnc_lookup(&v.c, &dkey, node), 0);
		const auto *dn = reinterpret_cast<const ubifs_data_node *>(node);
		KT_EXPECT_EQ(int(dn->size.get()), n.nlen + 8);
		KT_EXPECT_MEMEQ(dn->data, n.name, size_t(n.nlen));
	}

	/* Listing: every name once, by hash, and names of one hash in byte order. */
	ubifs_key key = dent_key_init_hash(dir, 0);
	const u8 *name = nullptr;
	int nlen = 0, listed = 0, out_of_order = 0;
	ubifs_dent_node *prev = nullptr;
	for (;;) {
		ubifs_dent_node *d = ubifs_tnc_next_ent(&v.c, &key, name, nlen);
		if (IS_ERR(d)) {
			KT_EXPECT_EQ(PTR_ERR(d), -ENOENT);
			break;
		}
		listed++;
		if (prev) {
			ubifs_key pk = key_read(prev->key), k = key_read(d->key);
			int cmp = keys_cmp(pk, k);
			int ncmp = memcmp(prev->name, d->name, min(prev->nlen.get(), d->nlen.get()));
			out_of_order += cmp > 0 || (cmp == 0 && (ncmp > 0 || (ncmp == 0 && prev->nlen.get() >= d->nlen.get())));
		}
		kfree(prev);
		prev = d;
		key = key_read(d->key);
		name = d->name;
		nlen = d->nlen.get();
	}
	kfree(prev);
	KT_EXPECT_EQ(listed, present);
	KT_EXPECT_EQ(out_of_order, 0);

	/* No entries at all under a file's inode. */
	KT_ASSERT_EQ(lookup_entry(&v.c, dir, tree.collisions[0].name, tree.collisions[0].nlen), 0);
	ubifs_key fkey = dent_key_init_hash(u32(dent()->inum.get()), 0);
	ubifs_dent_node *none = ubifs_tnc_next_ent(&v.c, &fkey, nullptr, 0);
	KT_EXPECT_EQ(IS_ERR(none) ? PTR_ERR(none) : 0, -ENOENT);
}

namespace {

/* Loads everything under znode, reading every leaf through its branch, and checks the key order. */
struct index_walk {
	ubifs_fs_info *c;
	ubifs_key prev = { { 0, 0 } };
	int leaves = 0, znodes = 1, bad = 0;

	void walk(ubifs_znode *znode)
	{
		for (int i = 0; i < znode->child_cnt; i++) {
			ubifs_zbranch *zbr = &znode->zbranch[i];
			if (znode->level == 0) {
				int cmp = keys_cmp(prev, zbr->key);
				bad += leaves && (cmp > 0 || (cmp == 0 && !is_hash_key(zbr->key)));
				prev = zbr->key;
				leaves++;
				bad += ubifs_tnc_read_node(c, zbr, node) != 0;
				continue;
			}
			ubifs_znode *child = zbr->child ? zbr->child : ubifs_load_znode(c, zbr, znode, i);
			if (IS_ERR(child)) {
				bad++;
				continue;
			}
			znodes++;
			/* A branch's key is at most the first key below it. */
			bad += child->level != znode->level - 1 || child->parent != znode || child->iip != i ||
			       keys_cmp(zbr->key, child->zbranch[0].key) > 0;
			walk(child);
		}
	}
};

u8 sbuf[ubivt::LEB];

} // namespace

KTEST(ubifs_tnc, the_whole_index_loads_in_key_order_and_the_walks_visit_each_znode_once)
{
	index_volume v(tree.img);
	KT_ASSERT_TRUE(v.ok());
	/* The leaves the host put there: the root's inode, and for each entry its entry, inode and blocks. */
	int want = 1;
	for (u32 i = 0; i < tree.nentries; i++)
		want += 2 + int((tree.entries[i].len + UBIFS_BLOCK_SIZE - 1) / UBIFS_BLOCK_SIZE);
	/* The index nodes mkfs.ubifs wrote, all of them in the index. */
	int idx_nodes = 0;
	for (int lnum = v.c.main_first; lnum < v.c.leb_cnt; lnum++) {
		ubifs_scan_leb *sleb = ubifs_scan(&v.c, lnum, 0, sbuf, 0);
		KT_ASSERT_FALSE(IS_ERR(sleb));
		ubifs_scan_node *snod;
		list_for_each_entry(snod, &sleb->nodes, list) idx_nodes += snod->type == UBIFS_IDX_NODE;
		ubifs_scan_destroy(sleb);
	}

	ubifs_znode *root = ubifs_load_znode(&v.c, &v.c.root_zbranch, nullptr, 0);
	KT_ASSERT_FALSE(IS_ERR(root));
	index_walk w{ &v.c };
	w.walk(root);
	KT_EXPECT_EQ(w.bad, 0);
	KT_EXPECT_EQ(w.leaves, want);
	KT_EXPECT_EQ(w.znodes, idx_nodes);
	KT_EXPECT_GE(root->level, 2);
	KT_EXPECT_EQ(v.c.clean_zn_cnt, idx_nodes);
	KT_EXPECT_EQ(ubifs_clean_zn_cnt - v.clean_before, idx_nodes);

	/* Post-order: children before their parent, the root last. */
	int post = 0, early_parent = 0;
	ubifs_znode *last = nullptr;
	ubifs_znode **seen = static_cast<ubifs_znode **>(kmalloc(sizeof(void *) * size_t(idx_nodes), GFP_KERNEL));
	KT_ASSERT_NOT_NULL(seen);
	ubifst::for_each_znode(root, [&](ubifs_znode *z) {
		for (int i = 0; z->level && i < z->child_cnt; i++) {
			bool found = false;
			for (int k = 0; k < post; k++)
				found |= seen[k] == z->zbranch[i].child;
			early_parent += !found;
		}
		if (post < idx_nodes)
			seen[post] = z;
		post++;
		last = z;
	});
	kfree(seen);
	KT_EXPECT_EQ(post, idx_nodes);
	KT_EXPECT_EQ(early_parent, 0);
	KT_EXPECT_EQ(last, root);

	/* Level order: the root first, then level by level downwards. */
	int lvl = 0, rising = 0, prev_level = root->level;
	for (ubifs_znode *z = ubifs_tnc_levelorder_next(root, nullptr); z; z = ubifs_tnc_levelorder_next(root, z)) {
		rising += z->level > prev_level;
		prev_level = z->level;
		lvl++;
	}
	KT_EXPECT_EQ(lvl, idx_nodes);
	KT_EXPECT_EQ(rising, 0);
	KT_EXPECT_EQ(prev_level, 0);

	/* Freeing counts every clean znode. */
	KT_EXPECT_EQ(ubifs_destroy_tnc_subtree(root), long(idx_nodes));
	v.c.root_zbranch.child = nullptr;
	ubifs_clean_zn_cnt -= v.c.clean_zn_cnt;
	v.c.clean_zn_cnt = 0;
}

KTEST(ubifs_tnc, a_files_consecutive_data_nodes_gather_for_one_read)
{
	index_volume v(tree.img);
	KT_ASSERT_TRUE(v.ok());
	const ubifs_tree_entry *big = nullptr;
	for (u32 i = 0; i < tree.nentries; i++)
		if (!strcmp(tree.entries[i].name, "big"))
			big = &tree.entries[i];
	KT_ASSERT_NOT_NULL(big);
	KT_ASSERT_EQ(lookup_entry(&v.c, UBIFS_ROOT_INO, "big", 3), 0);
	u32 inum = u32(dent()->inum.get());
	u32 nblocks = (big->len + UBIFS_BLOCK_SIZE - 1) / UBIFS_BLOCK_SIZE;

	/* Where each block is, as the plain lookup finds it. */
	int lnum[8], offs[8];
	KT_ASSERT_LE(nblocks, 8u);
	for (u32 b = 0; b < nblocks; b++) {
		ubifs_key dkey = data_key_init(inum, b);
		KT_ASSERT_EQ(ubifs_tnc_locate(&v.c, &dkey, node, &lnum[b], &offs[b]), 0);
	}
	/* The run of blocks from the first that lie back to back in one LEB. */
	u32 run = 1;
	while (run < nblocks && lnum[run] == lnum[0] && offs[run] == ubifs_align(offs[run - 1] + UBIFS_DATA_NODE_SZ + UBIFS_BLOCK_SIZE, 8))
		run++;
	/* The file crosses a LEB end after two blocks, so both stops show. */
	KT_ASSERT_EQ(run + 2, nblocks);
	int two_last = UBIFS_MAX_DATA_NODE_SZ + UBIFS_DATA_NODE_SZ + int(big->len % UBIFS_BLOCK_SIZE);

	static bulk_read_info bu;
	static u8 buf[UBIFS_MAX_BULK_READ * UBIFS_MAX_DATA_NODE_SZ];
	struct {
		u32 from;
		int buf_len;
		u32 cnt;
		int eof;
	} cases[] = {
		{ 0, int(sizeof(buf)), run, 0 },                  /* the next node is in another LEB */
		{ run, int(sizeof(buf)), nblocks - run, 1 },      /* to the file's end */
		{ run, two_last - 1, 1, 0 },                      /* the buffer takes one node */
	};
	for (auto &t : cases) {
		bu.key = data_key_init(inum, t.from);
		bu.buf = buf;
		bu.buf_len = t.buf_len;
		KT_ASSERT_EQ(ubifs_tnc_get_bu_keys(&v.c, &bu), 0);
		KT_EXPECT_EQ(u32(bu.cnt), t.cnt);
		KT_EXPECT_EQ(u32(bu.blk_cnt), t.cnt);
		KT_EXPECT_EQ(bu.eof, t.eof);
		KT_ASSERT_EQ(ubifs_tnc_bulk_read(&v.c, &bu), 0);
		u8 *at = buf;
		for (int i = 0; i < bu.cnt; i++) {
			const auto *dn = reinterpret_cast<const ubifs_data_node *>(at);
			u32 b = t.from + u32(i);
			u32 size = min(u32(UBIFS_BLOCK_SIZE), big->len - b * UBIFS_BLOCK_SIZE);
			KT_EXPECT_EQ(dn->size.get(), size);
			KT_EXPECT_MEMEQ(dn->data, big->bytes + b * UBIFS_BLOCK_SIZE, size);
			at += ubifs_align(bu.zbranch[i].len, 8);
		}
	}

	/* Collected meanwhile: the read must be repeated. */
	v.c.last_gced_lnum = bu.zbranch[0].lnum;
	v.c.gc_sequence++;
	KT_EXPECT_EQ(ubifs_tnc_bulk_read(&v.c, &bu), -EAGAIN);

	/*
	 * A node claiming more than the buffer's length holds is refused by its
	 * length; neither the check nor the dump reads the bytes past it.
	 */
	const int short_len = UBIFS_DATA_NODE_SZ + 8;
	memset(buf, 0x5a, sizeof(buf));
	bu.cnt = bu.blk_cnt = 1;
	bu.zbranch[0].key = data_key_init(inum, 0);
	bu.zbranch[0].lnum = lnum[0];
	bu.zbranch[0].offs = offs[0];
	bu.zbranch[0].len = short_len;
	bu.gc_seq = v.c.gc_sequence;
	bu.buf_len = short_len;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubifs_tnc_bulk_read(&v.c, &bu), -EINVAL);
	size_t log_len;
	const char *log = ring_text_since(mark, &log_len);
	KT_EXPECT_NULL(strstr(log, "5a 5a"));
	KT_EXPECT_NOT_NULL(strstr(log, "00000fe0: 00 00 00 00"));
}

KTEST(ubifs_tnc, index_nodes_are_found_by_position_and_dirtied_for_garbage_collection)
{
	index_volume v(tree.img);
	KT_ASSERT_TRUE(v.ok());
	ubifs_znode *root = ubifs_load_znode(&v.c, &v.c.root_zbranch, nullptr, 0);
	KT_ASSERT_FALSE(IS_ERR(root));
	index_walk w{ &v.c };
	w.walk(root);
	KT_ASSERT_EQ(w.bad, 0);

	/* Every index node, by its first key, level and position, as garbage collection finds it on flash. */
	int not_found = 0, n = 0;
	ubifst::for_each_znode(root, [&](ubifs_znode *z) {
		const ubifs_zbranch *pos = z->parent ? &z->parent->zbranch[z->iip] : &v.c.root_zbranch;
		not_found += ubifs_tnc_has_node(&v.c, &z->zbranch[0].key, z->level, pos->lnum, pos->offs, 1) != 1;
		n++;
	});
	KT_EXPECT_EQ(not_found, 0);
	KT_EXPECT_EQ(n, w.znodes);
	ubifs_key k = ino_key_init(1);
	KT_EXPECT_EQ(ubifs_tnc_has_node(&v.c, &k, 0, v.c.root_zbranch.lnum, v.c.root_zbranch.offs + 8, 1), 0);
	{
		guard<mutex_held> g(&v.c.tnc_mutex);
		ubifs_znode *zn = lookup_znode(&v.c, &k, -1, 0, 0);
		KT_EXPECT_EQ(IS_ERR(zn) ? PTR_ERR(zn) : 0, -EINVAL);
		/* At or above the root's level only the root's own position is found. */
		KT_EXPECT_NULL(lookup_znode(&v.c, &k, root->level, v.c.main_first, 0));
		KT_EXPECT_EQ(lookup_znode(&v.c, &k, root->level, v.c.root_zbranch.lnum, v.c.root_zbranch.offs), root);
	}

	/* Dirtying the leftmost bottom znode dirties its path and nothing else; it is then no longer clean on flash. */
	ubifs_znode *bottom = ubifs_tnc_postorder_first(root);
	const ubifs_zbranch pos = bottom->parent->zbranch[bottom->iip];
	KT_ASSERT_EQ(ubifs_dirty_idx_node(&v.c, &bottom->zbranch[0].key, 0, pos.lnum, pos.offs), 0);
	KT_EXPECT_EQ(v.c.dirty_zn_cnt, root->level + 1);
	for (ubifs_znode *z = bottom; z; z = z->parent)
		KT_EXPECT_TRUE(ubifs_zn_dirty(z));
	KT_EXPECT_EQ(ubifs_tnc_has_node(&v.c, &bottom->zbranch[0].key, 0, pos.lnum, pos.offs, 1), 0);
	/* A position nothing references changes nothing. */
	KT_ASSERT_EQ(ubifs_dirty_idx_node(&v.c, &k, 0, pos.lnum, pos.offs + 8), 0);
	KT_EXPECT_EQ(v.c.dirty_zn_cnt, root->level + 1);
}
