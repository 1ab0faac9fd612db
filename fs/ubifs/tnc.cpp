/*
 * The tree node cache: the index as a B+-tree of znodes in memory, loaded
 * from flash on demand, searched by key, with the entries of colliding
 * name hashes told apart by name, and changed copy-on-write while a commit
 * writes the previous version.
 *
 * Locks: tnc_mutex guards the tree, the leaf-node cache and the counts.
 * Plain leaf reads drop it for the flash read and detect garbage
 * collection meanwhile through gc_sequence and last_gced_lnum.
 */
#include <asm/atomic.h>
#include <qarno/crc32.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/mutex.h>
#include <qarno/slab.h>
#include <qarno/time.h>
#include "ubifs.h"

namespace {

/* Results of comparing a branch's entry name with a wanted one. */
enum { NAME_LESS, NAME_MATCHES, NAME_GREATER, NOT_ON_MEDIA };

// Used on plain int counters. ubifs_clean_zn_cnt is not a member of c, so no single tnc_mutex
// serializes its updates and each change has to be atomic by itself.
void atomic_add(int *v, int i) { atomic_add_return(i, v); }
/* Garbage collection writes these without tnc_mutex. */
int read_once(const int *v) { return __atomic_load_n(v, __ATOMIC_RELAXED); }

/* ---------------------------------------------------------------- old index */

} // namespace

// Files the flash position of an index node that the tree stops referring to. Entries are sorted
// by LEB and then by offset, so 5:100 comes before 5:200, which comes before 6:0. The result is 0
// or -ENOMEM.
int insert_old_idx(ubifs_fs_info *c, int lnum, int offs)
{
	auto *old = static_cast<old_index_entry *>(kmalloc(sizeof(old_index_entry), GFP_NOFS));
	if (!old)
		return -ENOMEM;
	old->lnum = lnum;
	old->offs = offs;
	// p is the address of the link to fill rather than the node holding it, so an empty tree and a
	// left or right child are linked by the same call below.
	rb_node **p = &c->old_index_tree.node, *up = nullptr;
	while (*p) {
		up = *p;
		old_index_entry *o = rb_entry(up, old_index_entry, rb);
		if (lnum < o->lnum || (lnum == o->lnum && offs < o->offs))
			p = &(*p)->left;
		else if (lnum > o->lnum || offs > o->offs)
			p = &(*p)->right;
		else {
			// A position is kept once: a second insertion is logged, its entry freed, and 0
			// returned, so callers can't tell it from a first one.
			ubifs_err("old idx added twice!");
			kfree(old);
			return 0;
		}
	}
	rb_link_node(&old->rb, up, p);
	rb_insert_color(&old->rb, &c->old_index_tree);
	return 0;
}

namespace {

/* The branch that leads to znode: its parent's, or the root's. */
ubifs_zbranch *branch_to(ubifs_fs_info *c, ubifs_znode *znode)
{
	return znode->parent ? &znode->parent->zbranch[znode->iip] : &c->root_zbranch;
}

// A zero len marks a branch whose znode has no copy on flash, so there is no position to file.
int insert_old_idx_znode(ubifs_fs_info *c, ubifs_znode *znode)
{
	ubifs_zbranch *zbr = branch_to(c, znode);
	if (zbr->len)
		return insert_old_idx(c, zbr->lnum, zbr->offs);
	return 0;
}

/* Like insert_old_idx_znode, and the branch forgets the position. */
int ins_clr_old_idx_znode(ubifs_fs_info *c, ubifs_znode *znode)
{
	ubifs_zbranch *zbr = branch_to(c, znode);
	if (!zbr->len)
		return 0;
	// File first, clear afterwards: when the insertion runs out of memory the branch still knows
	// its position.
	int err = insert_old_idx(c, zbr->lnum, zbr->offs);
	if (err)
		return err;
	zbr->lnum = zbr->offs = zbr->len = 0;
	return 0;
}

} // namespace

void destroy_old_idx(ubifs_fs_info *c)
{
	rb_node *n = c->old_index_tree.node;
	/* Free bottom up without rebalancing: each node after its subtrees. */
	while (n) {
		if (n->left) {
			n = n->left;
			continue;
		}
		if (n->right) {
			n = n->right;
			continue;
		}
		// n is a leaf by now. Its parent's link to it is cleared so that the walk, back at the
		// parent, doesn't descend into freed memory. The root has no parent, which ends the loop.
		rb_node *parent = rb_parent(n);
		if (parent) {
			if (parent->left == n)
				parent->left = nullptr;
			else
				parent->right = nullptr;
		}
		kfree(rb_entry(n, old_index_entry, rb));
		n = parent;
	}
	// With the root reset, the tree can take new entries, and destroying it again does nothing.
	c->old_index_tree = RB_ROOT;
}

namespace {

/* ---------------------------------------------------------------- dirt */

int add_leaf_dirt(ubifs_fs_info *c, int lnum, int dirt)
{
	return ubifs_update_one_lp(c, lnum, LP_NO_CHANGE, dirt, 0, 0);
}

// For an index node that goes out of use. The running index size drops by the length rounded up to
// 8, while the LEB is charged the plain length: a 60-byte node takes 64 off calc_idx_sz and passes
// on 60.
int add_idx_dirt(ubifs_fs_info *c, int lnum, int dirt)
{
	c->calc_idx_sz -= ubifs_align(dirt, 8);
	return add_leaf_dirt(c, lnum, dirt);
}

/* ---------------------------------------------------------------- copy-on-write */

ubifs_znode *copy_znode(ubifs_fs_info *c, ubifs_znode *znode)
{
	// Duplicates a znode that the running commit still needs. The memcpy also copies the lnc
	// pointers of a bottom znode, and from then on they belong to the copy: an obsolete znode must
	// be freed by a plain kfree that leaves them alone.
	auto *zn = static_cast<ubifs_znode *>(kmalloc(size_t(ubifs_znode_size(c)), GFP_NOFS));
	if (!zn)
		return static_cast<ubifs_znode *>(ERR_PTR(-ENOMEM));
	memcpy(zn, znode, size_t(ubifs_znode_size(c)));
	// The copy is not on the commit's list and not copy-on-write, so later changes can be made in
	// place.
	zn->commit_next = nullptr;
	__set_bit(DIRTY_ZNODE, &zn->flags);
	__clear_bit(COW_ZNODE, &zn->flags);

	ubifs_assert(!ubifs_zn_obsolete(znode));
	__set_bit(OBSOLETE_ZNODE, &znode->flags);
	// Children in memory must point up to the copy, or a walk from one of them would climb into
	// the obsolete znode. Bottom znodes have no child znodes.
	if (znode->level != 0)
		for (int i = 0; i < zn->child_cnt; i++)
			if (zn->zbranch[i].child)
				zn->zbranch[i].child->parent = zn;
	atomic_add(&c->dirty_zn_cnt, 1);
	return zn;
}

/* The znode behind zbr, made dirty; a copy when the running commit owns it. */
ubifs_znode *dirty_cow_znode(ubifs_fs_info *c, ubifs_zbranch *zbr)
{
	// zbr->child must be in memory, so callers load it first. They must also go on with the
	// returned znode, since the one they held may just have become obsolete.
	ubifs_znode *znode = zbr->child;
	if (!ubifs_zn_cow(znode)) {
		/* The commit clears dirty before cow, so cow clear means dirty is the truth. */
		if (!test_and_set_bit(DIRTY_ZNODE, &znode->flags)) {
			// The first change moves the znode from the clean counts to the dirty one. Later calls
			// find the bit set and charge nothing twice.
			atomic_add(&c->dirty_zn_cnt, 1);
			atomic_add(&c->clean_zn_cnt, -1);
			atomic_add(&ubifs_clean_zn_cnt, -1);
			// The committed copy turns into dirt now, but the branch keeps lnum, offs and len, so
			// that insert_old_idx_znode can still file the position later.
			int err = add_idx_dirt(c, zbr->lnum, zbr->len);
			if (err)
				return static_cast<ubifs_znode *>(ERR_PTR(err));
		}
		return znode;
	}

	ubifs_znode *zn = copy_znode(c, znode);
	if (IS_ERR(zn))
		return zn;
	int err = 0;
	// In the copy-on-write case the position is filed at once, because the branch is about to
	// forget it. A zero len means there is nothing on flash to file or to charge.
	if (zbr->len) {
		err = insert_old_idx(c, zbr->lnum, zbr->offs);
		if (!err)
			err = add_idx_dirt(c, zbr->lnum, zbr->len);
	}
	/* Even on an error: the old znode is obsolete now, and the commit's end frees it. */
	zbr->child = zn;
	// The copy has not been written anywhere, which zero len expresses.
	zbr->lnum = zbr->offs = zbr->len = 0;
	return err ? static_cast<ubifs_znode *>(ERR_PTR(err)) : zn;
}

/* ---------------------------------------------------------------- leaf-node cache */

/* Only entries that pass the check are cached: the name comparisons trust the copy. */
int lnc_check(ubifs_fs_info *c, const ubifs_zbranch *zbr, const void *node)
{
	// An entry cached already would be leaked by the overwrite that follows, hence the assertion.
	// Only entries of hashed keys carry names and are worth caching.
	ubifs_assert(!zbr->lnc);
	ubifs_assert(is_hash_key(zbr->key));
	int err = ubifs_validate_entry(c, static_cast<const ubifs_dent_node *>(node));
	if (err) {
		dump_stack();
		ubifs_dump_node(c, node);
	}
	return err;
}

// Caches a duplicate, so node stays the caller's buffer. Its first zbr->len bytes must hold the
// entry.
int lnc_add(ubifs_fs_info *c, ubifs_zbranch *zbr, const void *node)
{
	int err = lnc_check(c, zbr, node);
	if (err)
		return err;
	/* Without memory the entry is simply not cached. */
	zbr->lnc = kmemdup(node, size_t(zbr->len), GFP_NOFS);
	return 0;
}

// Hands node itself to the branch. On success the branch owns it and lnc_free will release it; on
// an error it is still the caller's to free.
int lnc_add_directly(ubifs_fs_info *c, ubifs_zbranch *zbr, void *node)
{
	int err = lnc_check(c, zbr, node);
	if (!err)
		zbr->lnc = node;
	return err;
}

// Must run before a branch is pointed at another node or dropped. A leftover copy would be served
// by tnc_read_node_nm in place of the new entry, so the pointer is cleared as well.
void lnc_free(ubifs_zbranch *zbr)
{
	kfree(zbr->lnc);
	zbr->lnc = nullptr;
}

// Reads an entry through the cache and fills the cache on a miss. It changes zbr->lnc, so
// tnc_mutex must be held, and node needs room for zbr->len bytes.
int tnc_read_node_nm(ubifs_fs_info *c, ubifs_zbranch *zbr, void *node)
{
	ubifs_assert(is_hash_key(zbr->key));
	if (zbr->lnc) {
		memcpy(node, zbr->lnc, size_t(zbr->len));
		return 0;
	}
	int err = ubifs_tnc_read_node(c, zbr, node);
	if (err)
		return err;
	return lnc_add(c, zbr, node);
}

/* ---------------------------------------------------------------- tolerant reads */

/* 1 when the node at zbr's position is the wanted, intact node; 0 when it is not there; or an error. */
int try_read_node(const ubifs_fs_info *c, void *buf, int type, int len, int lnum, int offs)
{
	int err = ubifs_leb_read(c, lnum, buf, offs, len, 1);
	if (err) {
		ubifs_err("cannot read node type %d from LEB %d:%d, error %d", type, lnum, offs, err);
		return err;
	}
	const auto *ch = static_cast<const ubifs_ch *>(buf);
	// A stale position may hold anything, so a wrong magic, type or length is the answer 0 and not
	// an error. The length is compared before the checksum uses it.
	if (ch->magic.get() != UBIFS_NODE_MAGIC || ch->node_type != type || int(ch->len.get()) != len)
		return 0;
	// The option to skip data checksums is not honoured while mounting or remounting for writing.
	if (type == UBIFS_DATA_NODE && c->no_chk_data_crc && !c->mounting && !c->remounting_rw)
		return 1;
	// The sum starts after the first 8 bytes, the magic and the checksum itself: a node of 160
	// bytes is summed over 152.
	u32 crc = crc32_le(UBIFS_CRC32_INIT, static_cast<const u8 *>(buf) + 8, size_t(len - 8));
	return crc == ch->crc.get();
}

int fallible_read_node(ubifs_fs_info *c, const ubifs_key *key, const ubifs_zbranch *zbr, void *node)
{
	int ret = try_read_node(c, node, key_type(*key), zbr->len, zbr->lnum, zbr->offs);
	if (ret == 1) {
		// An intact node of the same type and length may have been written at this position since.
		// Only its key, right behind the common header, tells it from the wanted one.
		ubifs_key node_key = key_read(static_cast<const u8 *>(node) + UBIFS_CH_SZ);
		if (keys_cmp(*key, node_key))
			ret = 0;
	}
	return ret;
}

/* Whether LEB lnum may have been collected since gc_seq1 was read. */
bool maybe_leb_gced(ubifs_fs_info *c, int lnum, int gc_seq1)
{
	// Compares the count remembered by the reader with the present one. With 7 remembered, 7 now
	// means no collection, and 9 means several, of which last_gced_lnum names just one, so the
	// answer is yes. With 8 the LEB number decides. A needless yes costs the caller no more than
	// another attempt.
	int gced_lnum = read_once(&c->last_gced_lnum);
	int gc_seq2 = read_once(&c->gc_sequence);
	if (gc_seq1 == gc_seq2)
		return false;
	if (gc_seq1 + 1 != gc_seq2)
		return true;
	// The count moved again during the check, so the LEB number read above may belong to another
	// collection.
	if (read_once(&c->gc_sequence) != gc_seq2)
		return true;
	return gced_lnum == lnum;
}

/* ---------------------------------------------------------------- moving in the tree */

/* The child znode of slot n, loaded when not in memory. */
ubifs_znode *get_znode(ubifs_fs_info *c, ubifs_znode *znode, int n)
{
	ubifs_zbranch *zbr = &znode->zbranch[n];
	if (zbr->child)
		return zbr->child;
	return ubifs_load_znode(c, zbr, znode, n);
}

} // namespace

// Steps to the next branch of the bottom level. Slot -1 is a valid start and leads to slot 0. On
// -ENOENT or another error *zn and *n are left as they were, which callers rely on to keep their
// place.
int tnc_next(ubifs_fs_info *c, ubifs_znode **zn, int *n)
{
	ubifs_znode *znode = *zn;
	int nn = *n + 1;
	if (nn < znode->child_cnt) {
		*n = nn;
		return 0;
	}
	// Climb until an ancestor has a branch to the right of the one just left, then go down along
	// the first branches. Running out of parents means this was the last branch of the tree.
	for (;;) {
		ubifs_znode *zp = znode->parent;
		if (!zp)
			return -ENOENT;
		nn = znode->iip + 1;
		znode = zp;
		if (nn < znode->child_cnt) {
			znode = get_znode(c, znode, nn);
			if (IS_ERR(znode))
				return int(PTR_ERR(znode));
			while (znode->level != 0) {
				znode = get_znode(c, znode, 0);
				if (IS_ERR(znode))
					return int(PTR_ERR(znode));
			}
			nn = 0;
			break;
		}
	}
	*zn = znode;
	*n = nn;
	return 0;
}

namespace {

// The mirror of tnc_next: climbs until there is a branch to the left, then descends along the last
// ones. It also leaves *zn and *n alone on failure, so at the first branch of the tree *n is still
// 0 after -ENOENT.
int tnc_prev(ubifs_fs_info *c, ubifs_znode **zn, int *n)
{
	ubifs_znode *znode = *zn;
	if (*n > 0) {
		*n -= 1;
		return 0;
	}
	int nn;
	for (;;) {
		ubifs_znode *zp = znode->parent;
		if (!zp)
			return -ENOENT;
		nn = znode->iip - 1;
		znode = zp;
		if (nn >= 0) {
			znode = get_znode(c, znode, nn);
			if (IS_ERR(znode))
				return int(PTR_ERR(znode));
			while (znode->level != 0) {
				nn = znode->child_cnt - 1;
				znode = get_znode(c, znode, nn);
				if (IS_ERR(znode))
					return int(PTR_ERR(znode));
			}
			// The slot used for the last descent belongs to the parent. The result needs the last
			// slot of the bottom znode itself.
			nn = znode->child_cnt - 1;
			break;
		}
	}
	*zn = znode;
	*n = nn;
	return 0;
}

/* The neighbour at the same level on the left or right (dir -1 or 1), null at the edge, or an error. */
ubifs_znode *side_znode(ubifs_fs_info *c, ubifs_znode *znode, int dir)
{
	int level = znode->level;
	for (;;) {
		// Slot -1 or child_cnt means the parent has nothing on that side, and the climb goes on
		// from the parent.
		int n = znode->iip + dir;
		znode = znode->parent;
		if (!znode)
			return nullptr;
		if (n >= 0 && n < znode->child_cnt) {
			znode = get_znode(c, znode, n);
			if (IS_ERR(znode))
				return znode;
			while (znode->level != level) {
				// Going down on the near edge: the last child when coming from the right, the
				// first when coming from the left.
				znode = get_znode(c, znode, dir < 0 ? znode->child_cnt - 1 : 0);
				if (IS_ERR(znode))
					return znode;
			}
			return znode;
		}
	}
}

} // namespace

ubifs_znode *left_znode(ubifs_fs_info *c, ubifs_znode *znode) { return side_znode(c, znode, -1); }

// Binary search. An exact hit returns 1 with its slot; otherwise 0 with the last slot whose key is
// smaller, or -1. Among keys 10, 20, 30 the key 25 gives 0 and slot 1, and 5 gives 0 and slot -1.
// With equal keys any of them may be hit: 20 in 10, 20, 20, 20 gives slot 2, so callers must look
// both ways.
int ubifs_search_zbranch(const ubifs_fs_info *, const ubifs_znode *znode, const ubifs_key *key, int *n)
{
	int beg = 0, end = znode->child_cnt;
	ubifs_assert(end > 0);
	while (end > beg) {
		int mid = (beg + end) >> 1;
		int cmp = keys_cmp(*key, znode->zbranch[mid].key);
		if (cmp > 0)
			beg = mid + 1;
		else if (cmp < 0)
			end = mid;
		else {
			*n = mid;
			return 1;
		}
	}
	*n = end - 1;
	ubifs_assert(*n >= -1 && *n < znode->child_cnt);
	return 0;
}

namespace {

/*
 * A hashed key below every key of the bottom znode *zn may equal the last
 * key of the left neighbour: 1 with that position, else 0 with slot -1 in *zn.
 */
int equal_key_on_the_left(ubifs_fs_info *c, const ubifs_key *key, ubifs_znode **zn, int *n)
{
	// Removing the first branch of a znode doesn't raise the key kept in its parent. So the parent
	// may still lead key K to a znode that now starts above K, while the remaining branches with K
	// end the left neighbour. The walk uses a local znode so that a miss leaves *zn in place.
	ubifs_znode *znode = *zn;
	int err = tnc_prev(c, &znode, n);
	if (err == -ENOENT || (!err && keys_cmp(*key, znode->zbranch[*n].key))) {
		*n = -1;
		return 0;
	}
	if (err < 0)
		return err;
	*zn = znode;
	return 1;
}

/* The root znode, loaded when not in memory. */
ubifs_znode *root_znode(ubifs_fs_info *c)
{
	if (c->root_zbranch.child)
		return c->root_zbranch.child;
	return ubifs_load_znode(c, &c->root_zbranch, nullptr, 0);
}

} // namespace

// Finds key on the bottom level, loading znodes on the way. 1 means an exact hit at slot *n. 0
// means absent, and the key belongs right after slot *n, which may be -1, so insertions use *n +
// 1. Negative values are errors. tnc_mutex must be held.
int ubifs_lookup_level0(ubifs_fs_info *c, const ubifs_key *key, ubifs_znode **zn, int *n)
{
	/* Truncation keys name no node of the index. */
	ubifs_assert(key_type(*key) < UBIFS_TRUN_KEY);
	unsigned long now = get_seconds();
	ubifs_znode *znode = root_znode(c);
	if (IS_ERR(znode))
		return int(PTR_ERR(znode));
	znode->access_time = now;

	int exact;
	for (;;) {
		exact = ubifs_search_zbranch(c, znode, key, n);
		if (znode->level == 0)
			break;
		// A key below every key of an inner znode still belongs into its leftmost subtree.
		if (*n < 0)
			*n = 0;
		ubifs_zbranch *zbr = &znode->zbranch[*n];
		if (zbr->child) {
			znode->access_time = now;
			znode = zbr->child;
			continue;
		}
		znode = ubifs_load_znode(c, zbr, znode, *n);
		if (IS_ERR(znode))
			return int(PTR_ERR(znode));
	}

	*zn = znode;
	// Other key types are unique, and with a slot of 0 or more a smaller key lies in this znode,
	// so only slot -1 of a hashed key calls for a look to the left.
	if (exact || !is_hash_key(*key) || *n != -1)
		return exact;
	return equal_key_on_the_left(c, key, zn, n);
}

namespace {

int dirty_cow_bottom_up(ubifs_fs_info *c, ubifs_znode **znode);
int dirty_if_needed(ubifs_fs_info *c, ubifs_znode **znode);

/* As ubifs_lookup_level0, with every znode on the path made dirty. */
int lookup_level0_dirty(ubifs_fs_info *c, const ubifs_key *key, ubifs_znode **zn, int *n)
{
	unsigned long now = get_seconds();
	ubifs_znode *znode = root_znode(c);
	if (IS_ERR(znode))
		return int(PTR_ERR(znode));
	// The root is loaded above because dirty_cow_znode works on zbr->child. Going top down
	// matters: each zbr below is a slot of the parent that was just made dirty, so a copied child
	// is hooked into the current parent and not into an obsolete one.
	znode = dirty_cow_znode(c, &c->root_zbranch);
	if (IS_ERR(znode))
		return int(PTR_ERR(znode));
	znode->access_time = now;

	int exact;
	for (;;) {
		exact = ubifs_search_zbranch(c, znode, key, n);
		if (znode->level == 0)
			break;
		if (*n < 0)
			*n = 0;
		ubifs_zbranch *zbr = &znode->zbranch[*n];
		if (zbr->child) {
			znode->access_time = now;
		} else {
			// The result is looked at for errors only; dirty_cow_znode picks the loaded child up
			// from zbr.
			ubifs_znode *child = ubifs_load_znode(c, zbr, znode, *n);
			if (IS_ERR(child))
				return int(PTR_ERR(child));
		}
		znode = dirty_cow_znode(c, zbr);
		if (IS_ERR(znode))
			return int(PTR_ERR(znode));
	}

	*zn = znode;
	if (exact || !is_hash_key(*key) || *n != -1)
		return exact;
	exact = equal_key_on_the_left(c, key, zn, n);
	// The left neighbour was not on the path dirtied above, so its own path has to be done before
	// anyone changes it.
	if (exact == 1) {
		int err = dirty_if_needed(c, zn);
		if (err)
			return err;
	}
	return exact;
}

/* ---------------------------------------------------------------- names */

int compare_name(const ubifs_dent_node *dent, const u8 *name, int nlen)
{
	// Orders names by their bytes and, when one is the beginning of the other, the shorter first:
	// "ab" is less than "abc". The branches of one key are kept in this order, and the collision
	// walks stop early because of it.
	int len = dent->nlen.get();
	int err = memcmp(dent->name, name, size_t(min(len, nlen)));
	if (err == 0) {
		if (len == nlen)
			return NAME_MATCHES;
		return len < nlen ? NAME_LESS : NAME_GREATER;
	}
	return err < 0 ? NAME_LESS : NAME_GREATER;
}

// Compares the name of the branch's entry with the wanted one, reading and caching the entry when
// needed. The NAME_ results are zero or more, so a negative value is an error.
int matches_name(ubifs_fs_info *c, ubifs_zbranch *zbr, const u8 *name, int nlen)
{
	if (!zbr->lnc) {
		void *dent = kmalloc(size_t(zbr->len), GFP_NOFS);
		if (!dent)
			return -ENOMEM;
		int err = ubifs_tnc_read_node(c, zbr, dent);
		if (!err)
			err = lnc_add_directly(c, zbr, dent);
		// The branch took dent over only on success, so it is freed here on both kinds of failure.
		if (err) {
			kfree(dent);
			return err;
		}
	}
	return compare_name(static_cast<const ubifs_dent_node *>(zbr->lnc), name, nlen);
}

// As matches_name, but an entry that is no longer at its position gives NOT_ON_MEDIA instead of an
// error.
int fallible_matches_name(ubifs_fs_info *c, ubifs_zbranch *zbr, const u8 *name, int nlen)
{
	if (!zbr->lnc) {
		void *dent = kmalloc(size_t(zbr->len), GFP_NOFS);
		if (!dent)
			return -ENOMEM;
		int err = fallible_read_node(c, &zbr->key, zbr, dent);
		if (err <= 0) {
			kfree(dent);
			return err < 0 ? err : NOT_ON_MEDIA;
		}
		err = lnc_add_directly(c, zbr, dent);
		if (err) {
			kfree(dent);
			return err;
		}
	}
	return compare_name(static_cast<const ubifs_dent_node *>(zbr->lnc), name, nlen);
}

/*
 * The left walk met another key at (*zn, *n): the result is 0 there; when
 * that was the last slot of its znode, the slot before the next znode's
 * first, so that an insertion lands beside the equal keys.
 */
int stop_before_next(ubifs_fs_info *c, ubifs_znode **zn, int *n)
{
	// Callers insert at *n + 1. In the middle of a znode that is already next to the equal keys.
	// After the last slot it would be the end of the wrong znode, so the position becomes slot -1
	// of the next one and the insertion goes to slot 0 there.
	if (*n != (*zn)->child_cnt - 1)
		return 0;
	int err = tnc_next(c, zn, n);
	if (err) {
		/* There was a next branch: cannot advance means a broken tree. */
		ubifs_assert(0);
		return err == -ENOENT ? -EINVAL : err;
	}
	ubifs_assert(*n == 0);
	*n = -1;
	return 0;
}

// Starts from any branch with the key and finds the one with the name: 1 with its position, or 0
// with the slot after which the name belongs. The walked znodes may lie off the dirtied path, so a
// caller that changes the result must call dirty_if_needed first.
int resolve_collision(ubifs_fs_info *c, const ubifs_key *key, ubifs_znode **zn, int *n, const u8 *name, int nlen)
{
	int err = matches_name(c, &(*zn)->zbranch[*n], name, nlen);
	if (err < 0)
		return err;
	if (err == NAME_MATCHES)
		return 1;

	// This name is too great, so the wanted one can only be to the left. Walk there until a
	// smaller name, another key or the start of the tree.
	if (err == NAME_GREATER) {
		for (;;) {
			err = tnc_prev(c, zn, n);
			if (err == -ENOENT) {
				ubifs_assert(*n == 0);
				*n = -1;
				return 0;
			}
			if (err < 0)
				return err;
			if (keys_cmp((*zn)->zbranch[*n].key, *key))
				return stop_before_next(c, zn, n);
			err = matches_name(c, &(*zn)->zbranch[*n], name, nlen);
			if (err < 0)
				return err;
			if (err == NAME_LESS)
				return 0;
			if (err == NAME_MATCHES)
				return 1;
		}
	}

	// The walk to the right uses a local position and moves *zn and *n only onto names not greater
	// than the wanted one. With entries a, c, e and the name d, starting at a, it moves to c,
	// meets e and returns 0 at c, so d is inserted between c and e.
	ubifs_znode *znode = *zn;
	int nn = *n;
	for (;;) {
		err = tnc_next(c, &znode, &nn);
		if (err == -ENOENT)
			return 0;
		if (err < 0)
			return err;
		if (keys_cmp(znode->zbranch[nn].key, *key))
			return 0;
		err = matches_name(c, &znode->zbranch[nn], name, nlen);
		if (err < 0)
			return err;
		if (err == NAME_GREATER)
			return 0;
		*zn = znode;
		*n = nn;
		if (err == NAME_MATCHES)
			return 1;
	}
}

/* The collision walk of replay, which meets branches to entries no longer on flash. */
int fallible_resolve_collision(ubifs_fs_info *c, const ubifs_key *key, ubifs_znode **zn, int *n, const u8 *name,
			       int nlen, int adding)
{
	// o_znode and o_n remember the last branch met whose entry is gone. With adding set, such a
	// branch just gets passed over; without it, it serves as the result when no entry has the
	// name.
	ubifs_znode *o_znode = nullptr, *znode = *zn;
	int o_n = 0, nn = *n;
	// Set when the first comparison can't decide the direction: either the entry there is gone, or
	// a removal has to see the branches on both sides to find one without an entry.
	bool unsure = false;

	int cmp = fallible_matches_name(c, &znode->zbranch[nn], name, nlen);
	if (cmp < 0)
		return cmp;
	if (cmp == NAME_MATCHES)
		return 1;
	if (cmp == NOT_ON_MEDIA) {
		o_znode = znode;
		o_n = nn;
		unsure = true;
	} else if (!adding)
		unsure = true;

	// The left side is walked for a greater name or in doubt. An intact entry with the wanted name
	// ends the search at once on either side.
	if (cmp == NAME_GREATER || unsure) {
		for (;;) {
			int err = tnc_prev(c, zn, n);
			if (err == -ENOENT) {
				ubifs_assert(*n == 0);
				*n = -1;
				break;
			}
			if (err < 0)
				return err;
			if (keys_cmp((*zn)->zbranch[*n].key, *key)) {
				err = stop_before_next(c, zn, n);
				if (err)
					return err;
				break;
			}
			err = fallible_matches_name(c, &(*zn)->zbranch[*n], name, nlen);
			if (err < 0)
				return err;
			if (err == NAME_MATCHES)
				return 1;
			if (err == NOT_ON_MEDIA) {
				o_znode = *zn;
				o_n = *n;
				continue;
			}
			// A removal ignores the order of the names here and goes through all equal keys to the
			// left, looking for the name or a missing entry.
			if (!adding)
				continue;
			if (err == NAME_LESS)
				break;
			// An entry to the left is already greater than the name, so nothing to the right of it
			// can match and the second walk is not needed.
			unsure = false;
		}
	}

	// The walk to the right restarts from the first branch, as the left walk has moved *zn and *n
	// away.
	if (cmp == NAME_LESS || unsure) {
		*zn = znode;
		*n = nn;
		for (;;) {
			int err = tnc_next(c, &znode, &nn);
			if (err == -ENOENT)
				break;
			if (err < 0)
				return err;
			if (keys_cmp(znode->zbranch[nn].key, *key))
				break;
			err = fallible_matches_name(c, &znode->zbranch[nn], name, nlen);
			if (err < 0)
				return err;
			if (err == NAME_GREATER)
				break;
			*zn = znode;
			*n = nn;
			if (err == NAME_MATCHES)
				return 1;
			if (err == NOT_ON_MEDIA) {
				o_znode = znode;
				o_n = nn;
			}
		}
	}

	// For an insertion 0 is returned with the slot to insert after. A removal takes the branch
	// without an entry instead, if one was met, and reports it as found.
	if (adding || !o_znode)
		return 0;
	*zn = o_znode;
	*n = o_n;
	return 1;
}

} // namespace

/* ---------------------------------------------------------------- reading leaves */

int ubifs_tnc_locate(ubifs_fs_info *c, const ubifs_key *key, void *node, int *lnum, int *offs)
{
	// The first pass may read without the mutex. When that read can't be relied on, the second
	// pass reads with the mutex held and returns from inside the guard, so there are at most two
	// passes.
	bool safely = false;
	for (;;) {
		ubifs_znode *znode;
		int n, gc_seq, err;
		ubifs_zbranch zbr;
		{
			guard<mutex_held> g(&c->tnc_mutex);
			int found = ubifs_lookup_level0(c, key, &znode, &n);
			if (!found)
				return -ENOENT;
			if (found < 0)
				return found;
			ubifs_zbranch *zt = &znode->zbranch[n];
			// lnum may be null when the caller doesn't want the position. If it is given, offs
			// must be too, and both are filled before the read is known to succeed.
			if (lnum) {
				*lnum = zt->lnum;
				*offs = zt->offs;
			}
			// These reads use and fill the leaf-node cache, which needs the mutex.
			if (is_hash_key(*key))
				return tnc_read_node_nm(c, zt, node);
			if (safely)
				return ubifs_tnc_read_node(c, zt, node);
			// After the unlock the branch may change or its znode be freed, so a copy is used. The
			// collection count is taken under the same lock, so that it belongs to this position.
			zbr = *zt;
			gc_seq = c->gc_sequence;
		}
		/* Journal heads are never collected. */
		if (ubifs_get_wbuf(c, zbr.lnum))
			return ubifs_tnc_read_node(c, &zbr, node);
		// Even a read error leads to the second pass, since the node may have been moved away
		// during the read. An error that persists is then reported from the locked read.
		err = fallible_read_node(c, key, &zbr, node);
		if (err <= 0 || maybe_leb_gced(c, zbr.lnum, gc_seq)) {
			safely = true;
			continue;
		}
		return 0;
	}
}

namespace {

// The slow path for colliding names. The mutex was released after the first attempt, so the key is
// looked up afresh.
int do_lookup_nm(ubifs_fs_info *c, const ubifs_key *key, void *node, const u8 *name, int nlen)
{
	guard<mutex_held> g(&c->tnc_mutex);
	ubifs_znode *znode;
	int n;
	int found = ubifs_lookup_level0(c, key, &znode, &n);
	if (!found)
		return -ENOENT;
	if (found < 0)
		return found;
	ubifs_assert(n >= 0);
	found = resolve_collision(c, key, &znode, &n, name, nlen);
	if (found < 0)
		return found;
	if (found == 0)
		return -ENOENT;
	// matches_name has cached the entry it accepted, so this is a copy from memory.
	return tnc_read_node_nm(c, &znode->zbranch[n], node);
}

} // namespace

// node is overwritten by the first attempt even when the name there turns out to be another one. A
// missing key ends the search at once, because no entry with the name can exist without it.
int ubifs_tnc_lookup_nm(ubifs_fs_info *c, const ubifs_key *key, void *node, const u8 *name, int nlen)
{
	/* Most names do not collide: try the one the key leads to first. */
	int err = ubifs_tnc_lookup(c, key, node);
	if (err)
		return err;
	const auto *dent = static_cast<const ubifs_dent_node *>(node);
	if (dent->nlen.get() == nlen && !memcmp(dent->name, name, size_t(nlen)))
		return 0;
	return do_lookup_nm(c, key, node, name, nlen);
}

// Steps through the entries of one inode. Without a name it returns the entry at key or the first
// one after it, with a name the one following that name. The caller owns the returned buffer and
// must kfree it; the end is reported as ERR_PTR(-ENOENT).
ubifs_dent_node *ubifs_tnc_next_ent(ubifs_fs_info *c, ubifs_key *key, const u8 *name, int nlen)
{
	ubifs_assert(is_hash_key(*key));
	guard<mutex_held> g(&c->tnc_mutex);
	ubifs_znode *znode;
	int n, err;
	err = ubifs_lookup_level0(c, key, &znode, &n);
	if (err < 0)
		return static_cast<ubifs_dent_node *>(ERR_PTR(err));
	if (name) {
		if (err == 1) {
			// The result 0 is fine here: the position is then the slot before the place of the
			// name, and the step below leads to its successor. So iteration goes on correctly
			// after the named entry was removed.
			err = resolve_collision(c, key, &znode, &n, name, nlen);
			if (err < 0)
				return static_cast<ubifs_dent_node *>(ERR_PTR(err));
		}
		err = tnc_next(c, &znode, &n);
	} else if (!err) {
		err = tnc_next(c, &znode, &n);
	} else {
		err = 0;
	}
	if (err)
		return static_cast<ubifs_dent_node *>(ERR_PTR(err));

	ubifs_zbranch *zbr = &znode->zbranch[n];
	/* The copy is taken first: without memory even the end of the entries is ENOMEM. */
	auto *dent = static_cast<ubifs_dent_node *>(kmalloc(size_t(zbr->len), GFP_NOFS));
	if (!dent)
		return static_cast<ubifs_dent_node *>(ERR_PTR(-ENOMEM));
	// The next branch of the tree may belong to another inode or be of another type, which ends
	// the entries.
	if (key_inum(zbr->key) != key_inum(*key) || key_type(zbr->key) != key_type(*key))
		err = -ENOENT;
	else
		err = tnc_read_node_nm(c, zbr, dent);
	if (err) {
		kfree(dent);
		return static_cast<ubifs_dent_node *>(ERR_PTR(err));
	}
	return dent;
}

// Collects branches of consecutive data nodes that also lie back to back in one LEB, so that
// ubifs_tnc_bulk_read can fetch them with one read. cnt counts the nodes, blk_cnt the file blocks
// they span, holes included.
int ubifs_tnc_get_bu_keys(ubifs_fs_info *c, bulk_read_info *bu)
{
	int n, err = 0, lnum = -1, offs = 0, len = 0;
	unsigned block = key_block(bu->key);
	ubifs_znode *znode;

	bu->cnt = 0;
	bu->blk_cnt = 0;
	bu->eof = 0;

	mutex_lock(&c->tnc_mutex);
	err = ubifs_lookup_level0(c, &bu->key, &znode, &n);
	if (err < 0)
		goto out;
	if (err) {
		len = znode->zbranch[n].len;
		if (len > bu->buf_len) {
			err = -EINVAL;
			goto out;
		}
		bu->zbranch[bu->cnt++] = znode->zbranch[n];
		bu->blk_cnt += 1;
		lnum = znode->zbranch[n].lnum;
		// Nodes start at multiples of 8, so one at 4096 with 100 bytes must be followed by one at
		// 4200 to continue the run.
		offs = ubifs_align(znode->zbranch[n].offs + len, 8);
	}
	for (;;) {
		err = tnc_next(c, &znode, &n);
		if (err)
			goto out;
		ubifs_zbranch *zbr = &znode->zbranch[n];
		const ubifs_key *key = &zbr->key;
		if (key_inum(*key) != key_inum(bu->key) || key_type(*key) != UBIFS_DATA_KEY) {
			err = -ENOENT;
			goto out;
		}
		// The first block has no node, so the first data node after it sets the LEB and the offset
		// for the run.
		if (lnum < 0) {
			lnum = zbr->lnum;
			offs = ubifs_align(zbr->offs + zbr->len, 8);
			len = zbr->len;
			// Not even one node fits the buffer, which is an error. A later node that doesn't fit
			// just ends the run.
			if (len > bu->buf_len) {
				err = -EINVAL;
				goto out;
			}
		} else {
			// A gap or another LEB ends the run with err still 0, so what was collected is used.
			if (zbr->lnum != lnum || zbr->offs != offs)
				goto out;
			offs += ubifs_align(zbr->len, 8);
			// Padding counts between nodes but not after the last one: 100 and then 50 bytes make
			// 104 + 50 = 154.
			len = ubifs_align(len, 8) + zbr->len;
			if (len > bu->buf_len)
				goto out;
		}
		unsigned next_block = key_block(*key);
		// Blocks without a node are holes: from block 3 to block 6 this adds 2. The limit is
		// tested before the node is stored, so one behind a hole that is too long stays out.
		bu->blk_cnt += int(next_block - block - 1);
		if (bu->blk_cnt >= UBIFS_MAX_BULK_READ)
			goto out;
		block = next_block;
		bu->zbranch[bu->cnt++] = *zbr;
		bu->blk_cnt += 1;
		if (bu->cnt >= UBIFS_MAX_BULK_READ || bu->blk_cnt >= UBIFS_MAX_BULK_READ)
			goto out;
	}
out:
	// -ENOENT means that no data node of this file follows. For the caller that is the end of the
	// file and not a failure.
	if (err == -ENOENT) {
		bu->eof = 1;
		err = 0;
	}
	// Taken before the unlock, so that the read, which runs without the mutex, can tell whether
	// the LEB was collected since.
	bu->gc_seq = c->gc_sequence;
	mutex_unlock(&c->tnc_mutex);
	if (err)
		return err;
	// A long hole adds its full length above, even when that ended the run, so the count can be
	// past the limit.
	if (bu->blk_cnt > UBIFS_MAX_BULK_READ)
		bu->blk_cnt = UBIFS_MAX_BULK_READ;
	return 0;
}

namespace {

/* avail: the bytes of the buffer from buf on, which the length the node claims must not pass. */
int validate_data_node(ubifs_fs_info *c, void *buf, int avail, const ubifs_zbranch *zbr)
{
	const auto *ch = static_cast<const ubifs_ch *>(buf);
	int err;
	if (ch->node_type != UBIFS_DATA_NODE) {
		ubifs_err("bad node type (%d but expected %d)", ch->node_type, UBIFS_DATA_NODE);
		err = -EINVAL;
		goto out_err;
	}
	/* The check sums as many bytes as the medium claims: none past the buffer. */
	if (ch->len.get() > u32(avail)) {
		ubifs_err("bad node length %d, expected %d", int(ch->len.get()), zbr->len);
		err = -EINVAL;
		goto out_err;
	}
	err = ubifs_check_node(c, buf, zbr->lnum, zbr->offs, 0, 0);
	if (err) {
		ubifs_err("expected node type %d", UBIFS_DATA_NODE);
		goto out;
	}
	// The node is intact by itself, but it must also be the one the branch describes: same length
	// here, same key below.
	if (int(ch->len.get()) != zbr->len) {
		ubifs_err("bad node length %d, expected %d", int(ch->len.get()), zbr->len);
		err = -EINVAL;
		goto out_err;
	}
	if (keys_cmp(key_read(static_cast<const u8 *>(buf) + UBIFS_CH_SZ), zbr->key)) {
		ubifs_err("bad key in node at LEB %d:%d", zbr->lnum, zbr->offs);
		err = -EINVAL;
		goto out_err;
	}
	return 0;
out_err:
out:
	ubifs_err("bad node at LEB %d:%d", zbr->lnum, zbr->offs);
	if (ch->node_type == UBIFS_DATA_NODE && ch->len.get() > u32(avail)) {
		/* The dump shows as much as the node claims: from a zero-padded copy of what the buffer holds. */
		void *copy = kmalloc(UBIFS_MAX_DATA_NODE_SZ, GFP_NOFS | __GFP_ZERO);
		if (copy) {
			memcpy(copy, buf, size_t(min(avail, UBIFS_MAX_DATA_NODE_SZ)));
			ubifs_dump_node(c, copy);
			kfree(copy);
		}
	} else
		ubifs_dump_node(c, buf);
	dump_stack();
	return err;
}

} // namespace

int ubifs_tnc_bulk_read(ubifs_fs_info *c, bulk_read_info *bu)
{
	// One read covers everything from the start of the first node to the end of the last, so
	// bu->cnt must be at least 1.
	int lnum = bu->zbranch[0].lnum, offs = bu->zbranch[0].offs;
	int len = bu->zbranch[bu->cnt - 1].offs + bu->zbranch[bu->cnt - 1].len - offs;
	if (len > bu->buf_len) {
		ubifs_err("buffer too small %d vs %d", bu->buf_len, len);
		return -EINVAL;
	}
	// A LEB with a write buffer is read through it, since part of the nodes may not have reached
	// the flash yet.
	ubifs_wbuf *wbuf = ubifs_get_wbuf(c, lnum);
	int err = wbuf ? ubifs_wbuf_read(wbuf, bu->buf, len, lnum, offs) : ubifs_leb_read(c, lnum, bu->buf, offs, len, 0);
	// Tested before err: when the LEB may have been collected, neither the data nor an error means
	// anything, and -EAGAIN asks for the keys to be collected again.
	if (maybe_leb_gced(c, lnum, bu->gc_seq))
		return -EAGAIN;
	// An -EBADMSG read has still filled the buffer, so the decision is left to the check of each
	// node below.
	if (err && err != -EBADMSG) {
		ubifs_err("failed to read from LEB %d:%d, error %d", lnum, offs, err);
		dump_stack();
		return err;
	}
	u8 *buf = static_cast<u8 *>(bu->buf);
	for (int i = 0; i < bu->cnt; i++) {
		err = validate_data_node(c, buf, bu->buf_len - int(buf - static_cast<u8 *>(bu->buf)), &bu->zbranch[i]);
		if (err)
			return err;
		// Advances by the same rounding to 8 with which the run was collected, so buf stays on
		// node starts.
		buf += ubifs_align(bu->zbranch[i].len, 8);
	}
	return 0;
}

/* ---------------------------------------------------------------- lookups by position */

ubifs_znode *lookup_znode(ubifs_fs_info *c, const ubifs_key *key, int level, int lnum, int offs)
{
	// Finds the znode of the given level whose committed node is at lnum:offs. Positions are kept
	// in the parent's branch, so the search goes down to level + 1 and compares there. The result
	// is null when the tree doesn't refer to that position, or an error pointer.
	if (level < 0)
		return static_cast<ubifs_znode *>(ERR_PTR(-EINVAL));
	ubifs_znode *znode = root_znode(c);
	if (IS_ERR(znode))
		return znode;
	// The root has no parent; its position is in c->root_zbranch and must be compared separately.
	if (c->root_zbranch.lnum == lnum && c->root_zbranch.offs == offs)
		return znode;
	if (level >= znode->level)
		return nullptr;

	int n;
	for (;;) {
		ubifs_search_zbranch(c, znode, key, &n);
		if (n < 0) {
			/* The key may sit in the left neighbour's last branch. */
			znode = left_znode(c, znode);
			if (!znode)
				return nullptr;
			if (IS_ERR(znode))
				return znode;
			ubifs_search_zbranch(c, znode, key, &n);
			ubifs_assert(n >= 0);
		}
		if (znode->level == level + 1)
			break;
		znode = get_znode(c, znode, n);
		if (IS_ERR(znode))
			return znode;
	}
	if (znode->zbranch[n].lnum == lnum && znode->zbranch[n].offs == offs)
		return get_znode(c, znode, n);
	// Without collisions a key has one place, and the position there was another one. Hashed keys
	// may repeat, also across znodes, and are searched to both sides.
	if (!is_hash_key(*key))
		return nullptr;

	ubifs_znode *zn = znode;
	int nn = n;
	for (;;) {
		if (n)
			n -= 1;
		else {
			znode = left_znode(c, znode);
			if (!znode)
				break;
			if (IS_ERR(znode))
				return znode;
			n = znode->child_cnt - 1;
		}
		// The position is compared before the key, so the first branch with a smaller key is still
		// examined. Its subtree can end with the wanted key.
		if (znode->zbranch[n].lnum == lnum && znode->zbranch[n].offs == offs)
			return get_znode(c, znode, n);
		if (keys_cmp(znode->zbranch[n].key, *key) < 0)
			break;
	}
	znode = zn;
	n = nn;
	for (;;) {
		if (++n >= znode->child_cnt) {
			znode = side_znode(c, znode, 1);
			if (!znode)
				break;
			if (IS_ERR(znode))
				return znode;
			n = 0;
		}
		if (znode->zbranch[n].lnum == lnum && znode->zbranch[n].offs == offs)
			return get_znode(c, znode, n);
		if (keys_cmp(znode->zbranch[n].key, *key) > 0)
			break;
	}
	return nullptr;
}

// 0 when the position is not in the tree, 1 when its znode is dirty, 2 when it is clean.
int is_idx_node_in_tnc(ubifs_fs_info *c, const ubifs_key *key, int level, int lnum, int offs)
{
	ubifs_znode *znode = lookup_znode(c, key, level, lnum, offs);
	if (!znode)
		return 0;
	if (IS_ERR(znode))
		return int(PTR_ERR(znode));
	return ubifs_zn_dirty(znode) ? 1 : 2;
}

namespace {

// Compares positions, not just keys: a node whose key is present but whose branch points elsewhere
// is obsolete. For hashed keys all neighbours with an equal key are tried, first to the left and
// then to the right.
int is_leaf_node_in_tnc(ubifs_fs_info *c, const ubifs_key *key, int lnum, int offs)
{
	ubifs_znode *znode, *zn;
	int n, nn;
	int found = ubifs_lookup_level0(c, key, &znode, &n);
	if (found < 0)
		return found;
	if (found == 0)
		return 0;
	const ubifs_zbranch *zbr = &znode->zbranch[n];
	if (lnum == zbr->lnum && offs == zbr->offs)
		return 1;
	if (!is_hash_key(*key))
		return 0;
	zn = znode;
	nn = n;
	for (;;) {
		int err = tnc_prev(c, &znode, &n);
		if (err == -ENOENT)
			break;
		if (err)
			return err;
		if (keys_cmp(*key, znode->zbranch[n].key))
			break;
		if (lnum == znode->zbranch[n].lnum && offs == znode->zbranch[n].offs)
			return 1;
	}
	znode = zn;
	n = nn;
	for (;;) {
		int err = tnc_next(c, &znode, &n);
		if (err == -ENOENT)
			return 0;
		if (err)
			return err;
		if (keys_cmp(*key, znode->zbranch[n].key))
			return 0;
		if (lnum == znode->zbranch[n].lnum && offs == znode->zbranch[n].offs)
			return 1;
	}
}

} // namespace

// Tells whether the node at lnum:offs is still in use: 1, 0 or an error. level matters for index
// nodes only.
int ubifs_tnc_has_node(ubifs_fs_info *c, const ubifs_key *key, int level, int lnum, int offs, int is_idx)
{
	guard<mutex_held> g(&c->tnc_mutex);
	if (is_idx) {
		int err = is_idx_node_in_tnc(c, key, level, lnum, offs);
		if (err < 0)
			return err;
		// A dirty znode counts as absent, because its committed node was turned into dirt when the
		// znode became dirty.
		return err == 2 ? 1 : 0;
	}
	return is_leaf_node_in_tnc(c, key, lnum, offs);
}

/* ---------------------------------------------------------------- changes */

namespace {

/* Dirties the path from the root down to znode, which the lookup left clean or owned by the commit. */
int dirty_cow_bottom_up(ubifs_fs_info *c, ubifs_znode **znode_io)
{
	ubifs_znode *znode = *znode_io;
	ubifs_assert(c->root_zbranch.child);
	int level = c->root_zbranch.child->level;
	ubifs_assert(level >= 0);
	// The path needs one slot for each level below the root. The buffer is kept in c between calls
	// and replaced only once the larger one exists, so a failure leaves the old one usable.
	if (level > c->cow_path_len) {
		int *buf = static_cast<int *>(kmalloc(size_t(level) * sizeof(int), GFP_NOFS));
		if (!buf)
			return -ENOMEM;
		kfree(c->cow_path_buf);
		c->cow_path_buf = buf;
		c->cow_path_len = level;
	}
	int *path = c->cow_path_buf, p = 0;
	if (level) {
		for (;;) {
			ubifs_znode *zp = znode->parent;
			if (!zp)
				break;
			ubifs_assert(p < level);
			// Remember the slot taken in each parent. The climb ends early at a dirty znode whose
			// parent is not in the commit's list, since nothing above it has to be replaced.
			path[p++] = znode->iip;
			if (!zp->commit_next && ubifs_zn_dirty(znode))
				break;
			znode = zp;
		}
	}
	/* Back down, each znode through its parent's branch: a copy replaces it there. */
	for (;;) {
		ubifs_znode *zp = znode->parent;
		ubifs_zbranch *zbr = zp ? &zp->zbranch[path[--p]] : &c->root_zbranch;
		znode = dirty_cow_znode(c, zbr);
		if (IS_ERR(znode))
			return int(PTR_ERR(znode));
		if (!p)
			break;
		ubifs_assert(path[p - 1] >= 0 && path[p - 1] < znode->child_cnt);
		// Read from the znode just returned, which may be a copy, so that the next round hooks the
		// child into the current parent.
		znode = znode->zbranch[path[p - 1]].child;
	}
	*znode_io = znode;
	return 0;
}

} // namespace

// Makes the index node at this position dirty, together with its path. When the tree doesn't refer
// to the position there is nothing to do, and 0 is returned.
int ubifs_dirty_idx_node(ubifs_fs_info *c, const ubifs_key *key, int level, int lnum, int offs)
{
	guard<mutex_held> g(&c->tnc_mutex);
	ubifs_znode *znode = lookup_znode(c, key, level, lnum, offs);
	if (!znode)
		return 0;
	if (IS_ERR(znode))
		return int(PTR_ERR(znode));
	int err = dirty_cow_bottom_up(c, &znode);
	if (err)
		return err;
	return dbg_check_tnc(c, 0);
}

namespace {

// Puts a branch into slot n of a znode that has room; callers check that. The shift runs from the
// end so that no slot is overwritten before it was copied, and children in memory learn their new
// slot.
void insert_zbranch(ubifs_znode *znode, const ubifs_zbranch *zbr, int n)
{
	ubifs_assert(ubifs_zn_dirty(znode));
	if (znode->level) {
		for (int i = znode->child_cnt; i > n; i--) {
			znode->zbranch[i] = znode->zbranch[i - 1];
			if (znode->zbranch[i].child)
				znode->zbranch[i].child->iip = i;
		}
		if (zbr->child)
			zbr->child->iip = n;
	} else {
		for (int i = znode->child_cnt; i > n; i--)
			znode->zbranch[i] = znode->zbranch[i - 1];
	}
	znode->zbranch[n] = *zbr;
	znode->child_cnt += 1;
	/* The committed node was filed under its old lowest key: a split must not reuse its position. */
	if (n == 0)
		znode->key_bound_changed = 1;
}

// A new lowest key in a leftmost znode must be carried up, because the parent's key has to be a
// lower bound for the subtree. With 20 in the parent and 15 inserted below, the parent gets 15. It
// stops at an ancestor that is low enough, is the root, or is not in slot 0.
void correct_parent_keys(const ubifs_fs_info *, ubifs_znode *znode)
{
	ubifs_assert(znode->parent);
	ubifs_assert(znode->iip == 0);
	const ubifs_key *key = &znode->zbranch[0].key;
	ubifs_key *key1 = &znode->parent->zbranch[0].key;
	while (keys_cmp(*key, *key1) < 0) {
		*key1 = *key;
		znode = znode->parent;
		znode->key_bound_changed = 1;
		if (!znode->parent || znode->iip)
			break;
		key1 = &znode->parent->zbranch[0].key;
	}
}

// Inserts zbr at slot n, splitting full znodes and going up a level with a branch to the new half
// each time. The path must be dirty. *zbr is reused for those upper branches, so the caller's copy
// doesn't survive a split.
int tnc_insert(ubifs_fs_info *c, ubifs_znode *znode, ubifs_zbranch *zbr, int n)
{
	const int F = c->fanout;
	bool appending = false;
	ubifs_key *key = &zbr->key;
	ubifs_assert(n >= 0 && n <= F);

	for (;;) {
		ubifs_znode *zp = znode->parent;
		if (znode->child_cnt < F) {
			ubifs_assert(n != F);
			insert_zbranch(znode, zbr, n);
			// Only a leftmost descent can bring a key below the one in the parent; in other slots
			// the search has already found the parent's key to be no greater.
			if (n == 0 && zp && znode->iip == 0)
				correct_parent_keys(c, znode);
			return 0;
		}

		if (znode->key_bound_changed) {
			int err = ins_clr_old_idx_znode(c, znode);
			if (err)
				return err;
		}

		auto *zn = static_cast<ubifs_znode *>(kmalloc(size_t(ubifs_znode_size(c)), GFP_NOFS | __GFP_ZERO));
		if (!zn)
			return -ENOMEM;
		zn->parent = zp;
		zn->level = znode->level;

		int keep = -1;
		bool move_new = false, final_split = false;
		// Data of one file tends to be added in order. Appending behind its own last block leaves
		// the full znode as it is and starts a new one with a single branch, so that sequential
		// writes fill the znodes completely.
		if (znode->level == 0 && key_type(*key) == UBIFS_DATA_KEY) {
			if (n == F) {
				const ubifs_key *last = &znode->zbranch[n - 1].key;
				if (key_inum(*last) == key_inum(*key) && key_type(*last) == UBIFS_DATA_KEY)
					appending = true;
			} else
				final_split = true;
		} else if (appending && n != F) {
			appending = false;
			final_split = true;
		}
		if (final_split) {
			/* Keep a run of one file's data together: split exactly where it ends. */
			const ubifs_key *k0 = &znode->zbranch[0].key, *kn = &znode->zbranch[n].key;
			// With a fanout of 8 and n = 5, the old znode keeps slots 0 to 4 and gets the new
			// branch as its sixth, while 3 move. n is below F on both ways to this point, so slot
			// n exists, and the old half stays at least half full.
			if (n >= (F + 1) / 2 && key_inum(*k0) == key_inum(*key) && key_type(*k0) == UBIFS_DATA_KEY &&
			    (key_inum(*kn) != key_inum(*key) || key_type(*kn) != UBIFS_DATA_KEY))
				keep = n;
		}
		if (keep < 0) {
			// The ordinary split for a fanout of 8: n = 2 keeps 3 and inserts there, giving 4 and
			// 5; n = 6 keeps 4 and inserts at slot 2 of the new znode, giving 4 and 5 too.
			keep = appending ? F : (F + 1) / 2;
			if (n < keep) {
				if (!appending)
					keep -= 1;
			} else {
				move_new = true;
				n -= keep;
			}
		}
		int moved = F - keep;

		__set_bit(DIRTY_ZNODE, &zn->flags);
		atomic_add(&c->dirty_zn_cnt, 1);
		zn->child_cnt = moved;
		znode->child_cnt = keep;
		for (int i = 0; i < moved; i++) {
			zn->zbranch[i] = znode->zbranch[keep + i];
			// Moved children must know their new parent and slot, as every walk to a neighbour
			// climbs through these two fields.
			if (zn->level && zn->zbranch[i].child) {
				zn->zbranch[i].child->parent = zn;
				zn->zbranch[i].child->iip = i;
			}
		}
		if (move_new) {
			// The branch comes from a split one level below, whose new znode was given the old
			// parent. It lands in the other half now.
			if (zn->level && zbr->child)
				zbr->child->parent = zn;
			insert_zbranch(zn, zbr, n);
		} else {
			insert_zbranch(znode, zbr, n);
			if (n == 0 && zp && znode->iip == 0)
				correct_parent_keys(c, znode);
		}

		if (zp) {
			/* The new znode hangs after the old one, one level up. */
			n = znode->iip + 1;
			// key points at zbr->key, so from here on it is the lowest key of the new znode, which
			// is what the next level has to insert. The cleared position says that the new znode
			// is not on flash.
			zbr->key = zn->zbranch[0].key;
			zbr->child = zn;
			zbr->lnum = zbr->offs = zbr->len = 0;
			znode = zp;
			continue;
		}

		/* The root was split: a new root over both halves. */
		auto *zi = static_cast<ubifs_znode *>(kmalloc(size_t(ubifs_znode_size(c)), GFP_NOFS | __GFP_ZERO));
		if (!zi)
			return -ENOMEM;
		// This is where the tree gains a level. The old root takes its flash position along into
		// slot 0, and root_zbranch is cleared, since the new root has not been written.
		zi->child_cnt = 2;
		zi->level = znode->level + 1;
		__set_bit(DIRTY_ZNODE, &zi->flags);
		atomic_add(&c->dirty_zn_cnt, 1);
		zi->zbranch[0].key = znode->zbranch[0].key;
		zi->zbranch[0].child = znode;
		zi->zbranch[0].lnum = c->root_zbranch.lnum;
		zi->zbranch[0].offs = c->root_zbranch.offs;
		zi->zbranch[0].len = c->root_zbranch.len;
		zi->zbranch[1].key = zn->zbranch[0].key;
		zi->zbranch[1].child = zn;
		c->root_zbranch.lnum = c->root_zbranch.offs = c->root_zbranch.len = 0;
		c->root_zbranch.child = zi;
		zn->parent = zi;
		zn->iip = 1;
		znode->parent = zi;
		znode->iip = 0;
		return 0;
	}
}

/* Takes out a removed znode: freed now, or left to the commit that still writes it. */
void kill_znode(ubifs_fs_info *c, ubifs_znode *znode)
{
	ubifs_assert(!ubifs_zn_obsolete(znode));
	ubifs_assert(ubifs_zn_dirty(znode));
	atomic_add(&c->dirty_zn_cnt, -1);
	// A znode in the commit's list must outlive this call: it is marked obsolete and moves from
	// the dirty to the clean counts. Others are freed at once and just leave the dirty count.
	if (znode->commit_next) {
		__set_bit(OBSOLETE_ZNODE, &znode->flags);
		atomic_add(&c->clean_zn_cnt, 1);
		atomic_add(&ubifs_clean_zn_cnt, 1);
	} else
		kfree(znode);
}

/*
 * A root left with its only child gone (a medium may hold an index root of
 * one branch) becomes the empty bottom root; its committed node is old index.
 */
int empty_root(ubifs_fs_info *c, ubifs_znode *root)
{
	if (root->level == 0)
		return 0;
	root->level = 0;
	root->child_cnt = 0;
	// The child was handed to kill_znode just before, so the pointer must not stay behind.
	root->zbranch[0].child = nullptr;
	return ins_clr_old_idx_znode(c, root);
}

// Removes branch n of a bottom znode, whose path must be dirty, and turns its node into dirt. Keys
// in the parents are not raised, so they remain lower bounds and need not equal the first key
// below.
int tnc_delete(ubifs_fs_info *c, ubifs_znode *znode, int n)
{
	ubifs_assert(znode->level == 0);
	ubifs_assert(n >= 0 && n < c->fanout);
	ubifs_zbranch *zbr = &znode->zbranch[n];
	lnc_free(zbr);
	int err = add_leaf_dirt(c, zbr->lnum, zbr->len);
	if (err) {
		ubifs_dump_znode(c, znode);
		return err;
	}
	for (int i = n; i < znode->child_cnt - 1; i++)
		znode->zbranch[i] = znode->zbranch[i + 1];
	znode->child_cnt -= 1;
	if (znode->child_cnt > 0)
		return 0;

	/* Empty: remove it and every ancestor it leaves empty. */
	ubifs_znode *zp;
	do {
		/* An emptied root stays, an empty bottom znode, so that the next insertion has a znode. */
		if (!znode->parent)
			return empty_root(c, znode);
		ubifs_assert(!ubifs_zn_obsolete(znode));
		ubifs_assert(ubifs_zn_dirty(znode));
		zp = znode->parent;
		n = znode->iip;
		// The position is looked up through the parent's branch, so it has to be filed before the
		// znode and then the branch are gone.
		err = insert_old_idx_znode(c, znode);
		if (err)
			return err;
		kill_znode(c, znode);
		// Going up, n is the slot of the removed child. A parent with a count of 1 had nothing but
		// that child and is removed as well; the first one with more branches loses slot n below.
		znode = zp;
	} while (znode->child_cnt == 1);

	znode->child_cnt -= 1;
	ubifs_assert(znode->level != 0);
	for (int i = n; i < znode->child_cnt; i++) {
		znode->zbranch[i] = znode->zbranch[i + 1];
		if (znode->zbranch[i].child)
			znode->zbranch[i].child->iip = i;
	}

	/* A root left with one child hands the tree to it. */
	if (!znode->parent) {
		while (znode->child_cnt == 1 && znode->level != 0) {
			ubifs_znode *zroot = znode;
			zbr = &znode->zbranch[0];
			// The child may not be in memory, and dirty_cow_znode needs it there.
			znode = get_znode(c, znode, 0);
			if (IS_ERR(znode))
				return int(PTR_ERR(znode));
			znode = dirty_cow_znode(c, zbr);
			if (IS_ERR(znode))
				return int(PTR_ERR(znode));
			// Without a parent the znode is the root for every walk that climbs.
			znode->parent = nullptr;
			znode->iip = 0;
			if (c->root_zbranch.len) {
				err = insert_old_idx(c, c->root_zbranch.lnum, c->root_zbranch.offs);
				if (err)
					return err;
			}
			// zbr is a slot inside the old root, so its position is copied out before kill_znode
			// may free that root. If the child was copied, the position is already zero, which
			// fits a znode that was not written.
			c->root_zbranch.lnum = zbr->lnum;
			c->root_zbranch.offs = zbr->offs;
			c->root_zbranch.len = zbr->len;
			c->root_zbranch.child = znode;
			kill_znode(c, zroot);
		}
	}
	return 0;
}

/* Makes sure the znode a collision walk ended at is dirty. */
int dirty_if_needed(ubifs_fs_info *c, ubifs_znode **znode)
{
	// The dirty bit alone is not enough: a znode in the commit's list may be dirty and still must
	// not be changed in place. *znode can come back as a copy with the same slots, so the caller's
	// slot number stays valid.
	if ((*znode)->commit_next || !ubifs_zn_dirty(*znode))
		return dirty_cow_bottom_up(c, znode);
	return 0;
}

/*
 * The branch now points at a new copy of its node, and the old one is dirt.
 * A journal write stores the new position even when the dirt fails; a move
 * of garbage collection keeps the old one then.
 */
int point_branch(ubifs_fs_info *c, ubifs_zbranch *zbr, int lnum, int offs, int len, bool even_on_error)
{
	// The cached entry belongs to the old node and is dropped before anything can fail.
	lnc_free(zbr);
	int err = add_leaf_dirt(c, zbr->lnum, zbr->len);
	if (err && !even_on_error)
		return err;
	zbr->lnum = lnum;
	zbr->offs = offs;
	zbr->len = len;
	return err;
}
int replace_position(ubifs_fs_info *c, ubifs_zbranch *zbr, int lnum, int offs, int len)
{
	return point_branch(c, zbr, lnum, offs, len, true);
}
int move_position(ubifs_fs_info *c, ubifs_zbranch *zbr, int lnum, int offs, int len)
{
	return point_branch(c, zbr, lnum, offs, len, false);
}

} // namespace

// Points a key at its newest node, inserting the key when it is absent. It doesn't look at names,
// so keys that may collide go through ubifs_tnc_add_nm.
int ubifs_tnc_add(ubifs_fs_info *c, const ubifs_key *key, int lnum, int offs, int len)
{
	guard<mutex_held> g(&c->tnc_mutex);
	ubifs_znode *znode;
	int n;
	int found = lookup_level0_dirty(c, key, &znode, &n);
	if (found < 0)
		return found;
	int err;
	if (!found) {
		ubifs_zbranch zbr = {};
		zbr.key = *key;
		zbr.lnum = lnum;
		zbr.offs = offs;
		zbr.len = len;
		err = tnc_insert(c, znode, &zbr, n + 1);
	} else
		err = replace_position(c, &znode->zbranch[n], lnum, offs, len);
	if (!err)
		err = dbg_check_tnc(c, 0);
	return err;
}

// As ubifs_tnc_add for entries with names: an existing branch is replaced only if key and name
// both match, otherwise the entry is inserted in name order among the equal keys.
int ubifs_tnc_add_nm(ubifs_fs_info *c, const ubifs_key *key, int lnum, int offs, int len, const u8 *name, int nlen)
{
	int err;
	bool inserted_in_replay = false;
	{
		// The inner block releases tnc_mutex before ubifs_tnc_remove_nm below, which takes it
		// itself and would otherwise deadlock.
		guard<mutex_held> g(&c->tnc_mutex);
		ubifs_znode *znode;
		int n;
		int found = lookup_level0_dirty(c, key, &znode, &n);
		if (found < 0)
			return found;
		if (found == 1) {
			if (c->replaying)
				found = fallible_resolve_collision(c, key, &znode, &n, name, nlen, 1);
			else
				found = resolve_collision(c, key, &znode, &n, name, nlen);
			if (found < 0)
				return found;
			// Needed for both outcomes, since the walk may have ended in another znode, which is
			// then either updated or inserted into.
			err = dirty_if_needed(c, &znode);
			if (err)
				return err;
			if (found == 1) {
				err = replace_position(c, &znode->zbranch[n], lnum, offs, len);
				if (!err)
					err = dbg_check_tnc(c, 0);
				return err;
			}
		}
		ubifs_zbranch zbr = {};
		zbr.key = *key;
		zbr.lnum = lnum;
		zbr.offs = offs;
		zbr.len = len;
		err = tnc_insert(c, znode, &zbr, n + 1);
		if (err)
			return err;
		err = dbg_check_tnc(c, 0);
		inserted_in_replay = c->replaying;
	}
	/* Replay may have left a branch to an entry that is gone: the empty name finds it. */
	if (!err && inserted_in_replay)
		err = ubifs_tnc_remove_nm(c, key, reinterpret_cast<const u8 *>(""), 0);
	return err;
}

// Moves a branch from the old to the new position, provided that it still points at the old one.
// The comparison by position keeps a newer node of the same key from being replaced by a moved
// older copy.
int ubifs_tnc_replace(ubifs_fs_info *c, const ubifs_key *key, int old_lnum, int old_offs, int lnum, int offs, int len)
{
	guard<mutex_held> g(&c->tnc_mutex);
	ubifs_znode *znode;
	int n, err = 0;
	bool found = false;
	int hit = lookup_level0_dirty(c, key, &znode, &n);
	if (hit < 0)
		return hit;
	if (hit) {
		ubifs_zbranch *zbr = &znode->zbranch[n];
		if (zbr->lnum == old_lnum && zbr->offs == old_offs) {
			err = move_position(c, zbr, lnum, offs, len);
			if (err)
				return err;
			found = true;
		} else if (is_hash_key(*key)) {
			/* The old copy may be any of the branches with this key. */
			for (int dir = -1; !found && dir <= 1; dir += 2) {
				// Each direction starts again from the branch that the key lookup hit. Reaching an
				// end of the tree just finishes that direction.
				ubifs_znode *zn = znode;
				int nn = n;
				for (;;) {
					err = dir < 0 ? tnc_prev(c, &zn, &nn) : tnc_next(c, &zn, &nn);
					if (err == -ENOENT) {
						err = 0;
						break;
					}
					if (err)
						return err;
					if (keys_cmp(zn->zbranch[nn].key, *key))
						break;
					if (zn->zbranch[nn].lnum != old_lnum || zn->zbranch[nn].offs != old_offs)
						continue;
					// The walk uses plain steps, so the znode it ends in may be clean or owned by
					// the commit.
					err = dirty_if_needed(c, &zn);
					if (!err)
						err = move_position(c, &zn->zbranch[nn], lnum, offs, len);
					if (err)
						return err;
					found = true;
					break;
				}
			}
		}
	}
	/* The node went obsolete while it was moved: the new copy is dirt already. */
	if (!found)
		err = add_leaf_dirt(c, lnum, len);
	if (!err)
		err = dbg_check_tnc(c, 0);
	return err;
}

// An absent key is not an error: the result is 0 and no branch is removed.
int ubifs_tnc_remove(ubifs_fs_info *c, const ubifs_key *key)
{
	guard<mutex_held> g(&c->tnc_mutex);
	ubifs_znode *znode;
	int n;
	int found = lookup_level0_dirty(c, key, &znode, &n);
	if (found < 0)
		return found;
	int err = found ? tnc_delete(c, znode, n) : 0;
	if (!err)
		err = dbg_check_tnc(c, 0);
	return err;
}

// Removes the entry with this key and name; if there is none, the result is still 0. During replay
// a branch whose entry is gone from flash may be taken in its place.
int ubifs_tnc_remove_nm(ubifs_fs_info *c, const ubifs_key *key, const u8 *name, int nlen)
{
	guard<mutex_held> g(&c->tnc_mutex);
	ubifs_znode *znode;
	int n, err = 0;
	int found = lookup_level0_dirty(c, key, &znode, &n);
	if (found < 0)
		return found;
	if (found) {
		if (c->replaying)
			found = fallible_resolve_collision(c, key, &znode, &n, name, nlen, 0);
		else
			found = resolve_collision(c, key, &znode, &n, name, nlen);
		if (found < 0)
			return found;
		if (found) {
			err = dirty_if_needed(c, &znode);
			if (err)
				return err;
			err = tnc_delete(c, znode, n);
		}
	}
	if (!err)
		err = dbg_check_tnc(c, 0);
	return err;
}

namespace {

// Both ends belong to the range.
bool key_in_range(const ubifs_key *key, const ubifs_key *from_key, const ubifs_key *to_key)
{
	return keys_cmp(*key, *from_key) >= 0 && keys_cmp(*key, *to_key) <= 0;
}

} // namespace

// Each round looks up from_key afresh, because a deletion can merge levels and free znodes. Every
// round removes at least one branch, so the loop ends when the first key at or after from_key is
// past to_key.
int ubifs_tnc_remove_range(ubifs_fs_info *c, const ubifs_key *from_key, const ubifs_key *to_key)
{
	guard<mutex_held> g(&c->tnc_mutex);
	int err;
	for (;;) {
		ubifs_znode *znode;
		int n;
		// A lookup that dirties nothing, so a range without keys leaves the path clean;
		// dirty_if_needed follows once there is something to remove.
		int found = ubifs_lookup_level0(c, from_key, &znode, &n);
		if (found < 0)
			return found;
		if (!found) {
			err = tnc_next(c, &znode, &n);
			if (err == -ENOENT)
				break;
			if (err < 0)
				return err;
		}
		if (!key_in_range(&znode->zbranch[n].key, from_key, to_key))
			break;

		err = dirty_if_needed(c, &znode);
		if (err)
			return err;

		/* Everything in range after the first branch goes in one pass. */
		int i, k;
		for (i = n + 1, k = 0; i < znode->child_cnt; i++, k++) {
			if (!key_in_range(&znode->zbranch[i].key, from_key, to_key))
				break;
			lnc_free(&znode->zbranch[i]);
			err = add_leaf_dirt(c, znode->zbranch[i].lnum, znode->zbranch[i].len);
			if (err) {
				ubifs_dump_znode(c, znode);
				return err;
			}
		}
		if (k) {
			// With 8 branches, n = 2 and slots 3 to 5 in range, k is 3: slots 6 and 7 move to 3
			// and 4, and 5 branches remain.
			for (i = n + 1 + k; i < znode->child_cnt; i++)
				znode->zbranch[i - k] = znode->zbranch[i];
			znode->child_cnt -= k;
		}
		// The first branch is left to tnc_delete, which also removes a znode that becomes empty
		// and shortens the tree.
		err = tnc_delete(c, znode, n);
		if (err)
			return err;
	}
	return dbg_check_tnc(c, 0);
}

// Removes an inode with all its keys. Its extended attribute entries go first, each with the inode
// that holds the value, because those inodes are found through the entries.
int ubifs_tnc_remove_ino(ubifs_fs_info *c, u32 inum)
{
	ubifs_key key1 = xent_key_init_hash(inum, 0), key2;
	ubifs_dent_node *pxent = nullptr;
	const u8 *name = nullptr;
	int nlen = 0;

	for (;;) {
		ubifs_dent_node *xent = ubifs_tnc_next_ent(c, &key1, name, nlen);
		if (IS_ERR(xent)) {
			int err = int(PTR_ERR(xent));
			kfree(pxent);
			if (err == -ENOENT)
				break;
			return err;
		}
		u32 xattr_inum = u32(xent->inum.get());
		nlen = xent->nlen.get();
		ubifs_key xkey = key_read(xent->key);
		int err = ubifs_tnc_remove_nm(c, &xkey, xent->name, nlen);
		if (!err) {
			// The range runs from the attribute's inode key to the greatest key with the same
			// inode number. key1 is borrowed for it and set back to the entry's key below.
			key1 = ino_key_init(xattr_inum);
			key2 = { { xattr_inum, 0xFFFFFFFF } };
			err = ubifs_tnc_remove_range(c, &key1, &key2);
		}
		if (err) {
			kfree(xent);
			kfree(pxent);
			return err;
		}
		kfree(pxent);
		// name points into xent, so the buffer must live until the next call has used it. It is
		// freed one round later as pxent, or when the loop ends.
		pxent = xent;
		key1 = xkey;
		name = xent->name;
	}

	ubifs_key from = ino_key_init(inum), to = ino_key_init(inum);
	to.w[1] = 0xFFFFFFFF;
	return ubifs_tnc_remove_range(c, &from, &to);
}

// Frees everything the tree owns. A commit list can still exist only after a commit that broke
// off.
void ubifs_tnc_close(ubifs_fs_info *c)
{
	if (c->cnext) {
		ubifs_assert(c->cmt_state == COMMIT_BROKEN);
		/* Only obsolete znodes are off the tree: the rest go with it. */
		ubifs_znode *cnext = c->cnext;
		do {
			ubifs_znode *znode = cnext;
			// The link is read before the znode may be freed. The loop ends at null as well as on
			// returning to the start, so it handles a list that is a ring or is cut short.
			cnext = cnext->commit_next;
			if (ubifs_zn_obsolete(znode))
				kfree(znode);
		} while (cnext && cnext != c->cnext);
		c->cnext = nullptr;
	}
	if (c->root_zbranch.child) {
		ubifs_destroy_tnc_subtree(c->root_zbranch.child);
		c->root_zbranch.child = nullptr;
		// The global count also covers other mounted file systems, so this one's share is
		// subtracted rather than the count reset.
		atomic_add(&ubifs_clean_zn_cnt, -c->clean_zn_cnt);
		c->clean_zn_cnt = 0;
		c->dirty_zn_cnt = 0;
	}
	// These pointers may be null, which kfree accepts, and they are cleared so that closing again
	// is harmless.
	kfree(c->cow_path_buf);
	c->cow_path_buf = nullptr;
	c->cow_path_len = 0;
	/* A commit that failed after its start never reached the end that frees these. */
	kfree(c->gap_lebs);
	c->gap_lebs = nullptr;
	kfree(c->ilebs);
	c->ilebs = nullptr;
	destroy_old_idx(c);
}
