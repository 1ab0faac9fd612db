/*
 * Index nodes into znodes, with everything they claim checked before the
 * tree trusts it; leaf reads through a branch; the walks of what is in
 * memory and the freeing of subtrees. Callers hold tnc_mutex.
 */
#include <asm/atomic.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/time.h>
#include "ubifs.h"

constinit int ubifs_clean_zn_cnt = 0;

namespace {

constexpr int UBIFS_MAX_LEVELS = 512;

/* The first branch from slot iip on whose child is in memory. */
ubifs_znode *first_child_from(ubifs_znode *znode, int iip)
{
	for (; iip < znode->child_cnt; iip++)
		if (znode->zbranch[iip].child)
			return znode->zbranch[iip].child;
	return nullptr;
}

/* Fills znode from the index node at zbr's position: 0, a read error, or -EINVAL. */
int read_znode(ubifs_fs_info *c, const ubifs_zbranch *zbr, ubifs_znode *znode, const ubifs_znode *parent)
{
	int lnum = zbr->lnum, offs = zbr->offs, len = zbr->len;
	auto *idx = static_cast<ubifs_idx_node *>(kmalloc(size_t(c->max_idx_node_sz), GFP_NOFS));
	if (!idx)
		return -ENOMEM;
	/*
	 * A branch claiming more than the largest index node would overrun the
	 * buffer, and one below the smallest cannot hold a node at all.
	 */
	bool bad_len = len < c->ranges[UBIFS_IDX_NODE].min_len || len > c->max_idx_node_sz;
	int err = bad_len ? -EINVAL : ubifs_read_node(c, idx, UBIFS_IDX_NODE, len, lnum, offs);
	if (err < 0) {
		kfree(idx);
		return err;
	}

	znode->child_cnt = idx->child_cnt.get();
	znode->level = idx->level.get();
	int bad = 0;
	if (znode->child_cnt > c->fanout || znode->level > UBIFS_MAX_LEVELS) {
		ubifs_err("current fanout %d, branch count %d", c->fanout, znode->child_cnt);
		ubifs_err("max levels %d, znode level %d", UBIFS_MAX_LEVELS, znode->level);
		bad = 1;
	}
	/*
	 * A node without branches would leave every search without a slot, and
	 * a child not exactly one level down could make a descent endless.
	 */
	if (!bad && (znode->child_cnt < 1 || (parent && znode->level != parent->level - 1)))
		bad = 1;
	/* The node holds exactly its branches: no more than were read, and nothing after them. */
	if (!bad && UBIFS_IDX_NODE_SZ + znode->child_cnt * ubifs_idx_branch_sz(c) != len)
		bad = 1;

	for (int i = 0; !bad && i < znode->child_cnt; i++) {
		const ubifs_branch *br = ubifs_idx_branch(c, idx, i);
		ubifs_zbranch *zb = &znode->zbranch[i];
		zb->key = key_read(br->key);
		zb->lnum = int(br->lnum.get());
		zb->offs = int(br->offs.get());
		zb->len = int(br->len.get());
		zb->child = nullptr;

		/* The end in 64 bits: an offset and length from the medium must not wrap back into the LEB. */
		if (zb->lnum >= c->leb_cnt || zb->lnum < c->main_first || zb->offs < 0 ||
		    (long long)zb->offs + zb->len > c->leb_size || (zb->offs & 7)) {
			ubifs_err("bad branch %d", i);
			bad = 2;
			break;
		}
		int type = key_type(zb->key);
		if (type != UBIFS_INO_KEY && type != UBIFS_DATA_KEY && type != UBIFS_DENT_KEY && type != UBIFS_XENT_KEY) {
			ubifs_err("bad key type at slot %d: %d", i, type);
			bad = 3;
			break;
		}
		if (znode->level)
			continue;
		const ubifs_node_range &r = c->ranges[type];
		if (!r.max_len) {
			if (zb->len != r.len) {
				ubifs_err("bad target node (type %d) length (%d)", type, zb->len);
				ubifs_err("have to be %d", r.len);
				bad = 4;
				break;
			}
		} else if (zb->len < r.min_len || zb->len > r.max_len) {
			ubifs_err("bad target node (type %d) length (%d)", type, zb->len);
			ubifs_err("have to be in range of %d-%d", r.min_len, r.max_len);
			bad = 5;
			break;
		}
	}

	for (int i = 0; !bad && i < znode->child_cnt - 1; i++) {
		const ubifs_key *k1 = &znode->zbranch[i].key, *k2 = &znode->zbranch[i + 1].key;
		int cmp = keys_cmp(*k1, *k2);
		if (cmp > 0) {
			ubifs_err("bad key order (keys %d and %d)", i, i + 1);
			bad = 6;
		} else if (cmp == 0 && !is_hash_key(*k1)) {
			ubifs_err("keys %d and %d are not hashed but equivalent", i, i + 1);
			bad = 7;
		}
	}

	if (bad) {
		ubifs_err("bad indexing node at LEB %d:%d, error %d", lnum, offs, bad);
		ubifs_dump_node(c, idx);
		kfree(idx);
		return -EINVAL;
	}
	kfree(idx);
	return 0;
}

} // namespace

ubifs_znode *ubifs_load_znode(ubifs_fs_info *c, ubifs_zbranch *zbr, ubifs_znode *parent, int iip)
{
	ubifs_assert(!zbr->child);
	auto *znode = static_cast<ubifs_znode *>(kmalloc(size_t(ubifs_znode_size(c)), GFP_NOFS | __GFP_ZERO));
	if (!znode)
		return static_cast<ubifs_znode *>(ERR_PTR(-ENOMEM));
	int err = read_znode(c, zbr, znode, parent);
	if (err) {
		kfree(znode);
		return static_cast<ubifs_znode *>(ERR_PTR(err));
	}
	atomic_add_return(1, &c->clean_zn_cnt);
	atomic_add_return(1, &ubifs_clean_zn_cnt);
	zbr->child = znode;
	znode->parent = parent;
	znode->access_time = get_seconds();
	znode->iip = iip;
	return znode;
}

int ubifs_tnc_read_node(ubifs_fs_info *c, const ubifs_zbranch *zbr, void *node)
{
	int type = key_type(zbr->key), err;
	ubifs_wbuf *wbuf = ubifs_get_wbuf(c, zbr->lnum);
	if (wbuf)
		err = ubifs_read_node_wbuf(wbuf, node, type, zbr->len, zbr->lnum, zbr->offs);
	else
		err = ubifs_read_node(c, node, type, zbr->len, zbr->lnum, zbr->offs);
	if (err)
		return err;

	/* The key field sits after the common header in every leaf node type. */
	ubifs_key key = key_read(static_cast<const u8 *>(node) + UBIFS_CH_SZ);
	if (keys_cmp(key, zbr->key)) {
		ubifs_err("bad key in node at LEB %d:%d", zbr->lnum, zbr->offs);
		ubifs_dump_node(c, node);
		return -EINVAL;
	}
	return 0;
}

ubifs_znode *ubifs_tnc_postorder_first(ubifs_znode *znode)
{
	if (!znode)
		return nullptr;
	for (;;) {
		if (!znode->level)
			return znode;
		ubifs_znode *child = first_child_from(znode, 0);
		if (!child)
			return znode;
		znode = child;
	}
}

ubifs_znode *ubifs_tnc_postorder_next(ubifs_znode *znode)
{
	ubifs_assert(znode);
	if (!znode->parent)
		return nullptr;
	ubifs_znode *zn = first_child_from(znode->parent, znode->iip + 1);
	if (!zn)
		return znode->parent;
	return ubifs_tnc_postorder_first(zn);
}

ubifs_znode *ubifs_tnc_levelorder_next(ubifs_znode *zr, ubifs_znode *znode)
{
	ubifs_assert(zr);
	if (!zr)
		return nullptr;
	if (!znode)
		return zr;
	if (znode == zr) {
		if (!znode->level)
			return nullptr;
		return first_child_from(zr, 0);
	}
	ubifs_assert(znode->level <= zr->level);

	int level = znode->level, iip = znode->iip;
	bool level_search = false;
	for (;;) {
		while (znode->parent != zr && iip >= znode->parent->child_cnt) {
			znode = znode->parent;
			iip = znode->iip;
		}
		if (znode->parent == zr && iip >= zr->child_cnt) {
			/* This level is done: start the next one down at the leftmost. */
			level -= 1;
			if (level_search || level < 0)
				return nullptr;
			level_search = true;
			iip = -1;
			znode = first_child_from(zr, 0);
			ubifs_assert(znode);
			if (!znode)
				return nullptr;
		}

		ubifs_znode *zn = first_child_from(znode->parent, iip + 1);
		if (!zn) {
			iip = znode->parent->child_cnt;
			continue;
		}
		while (zn) {
			if (zn->level == level) {
				return zn;
			}
			znode = zn;
			zn = first_child_from(zn, 0);
		}
		iip = znode->iip;
	}
}

long ubifs_destroy_tnc_subtree(ubifs_znode *znode)
{
	ubifs_assert(znode);
	ubifs_znode *zn = ubifs_tnc_postorder_first(znode);
	long clean_freed = 0;
	for (;;) {
		for (int n = 0; n < zn->child_cnt; n++) {
			if (!zn->zbranch[n].child)
				continue;
			if (zn->level > 0 && !ubifs_zn_dirty(zn->zbranch[n].child))
				clean_freed += 1;
			_cond_resched();
			kfree(zn->zbranch[n].child);
		}
		if (zn == znode) {
			if (!ubifs_zn_dirty(zn))
				clean_freed += 1;
			kfree(zn);
			return clean_freed;
		}
		zn = ubifs_tnc_postorder_next(zn);
	}
}
