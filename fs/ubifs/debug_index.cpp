/*
 * Self-checks of the index and its dumps. The tree check looks at the
 * znodes in memory only; the walk loads the whole index, so the size check
 * and the whole-filesystem check see every node once. GC's sorted lists
 * and a file's size against its data nodes are checked here as well, as
 * both are questions about keys.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "ubifs.h"

namespace {

// Size of the callers' stack buffers for printable keys; it is passed along with the buffer to
// bound the text.
constexpr int KEY_BUF_LEN = 48;

bool chk_index(const ubifs_fs_info *c) { return dbg_switch(c, UBIFS_DBG_CHK_INDEX); }
bool chk_gen(const ubifs_fs_info *c) { return dbg_switch(c, UBIFS_DBG_CHK_GEN); }

// The branch pointing at znode. The root has no parent, so its branch is the one kept in c itself.
const ubifs_zbranch *branch_of(const ubifs_fs_info *c, const ubifs_znode *znode)
{
	return znode->parent ? &znode->parent->zbranch[znode->iip] : &c->root_zbranch;
}

// Checks one znode against its own branches, its parent and the branch zbr that points at it. Each
// broken rule has its own number, printed at out to tell which one failed, while the caller gets
// -EINVAL. Negative errors from reading entries are passed on without a dump.
int dbg_check_znode(ubifs_fs_info *c, ubifs_zbranch *zbr)
{
	ubifs_znode *znode = zbr->child;
	ubifs_znode *zp = znode->parent;
	int n, err, cmp;

	// Comes first because the checks below index the first and last branch.
	if (znode->child_cnt <= 0 || znode->child_cnt > c->fanout) {
		err = 1;
		goto out;
	}
	if (znode->level < 0) {
		err = 2;
		goto out;
	}
	if (znode->iip < 0 || znode->iip >= c->fanout) {
		err = 3;
		goto out;
	}
	// A length of 0 means the znode has no node on flash yet, which is allowed just while it is
	// dirty.
	if (zbr->len == 0 && !ubifs_zn_dirty(znode)) {
		err = 4;
		goto out;
	}
	// A dirty znode needs a dirty parent, since writing it to a new place changes the branch in
	// the parent.
	if (ubifs_zn_dirty(znode) && zp && !ubifs_zn_dirty(zp)) {
		/* The commit clears dirty bits without tnc_mutex: look again. */
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		if (ubifs_zn_dirty(znode)) {
			err = 5;
			goto out;
		}
	}
	if (zp) {
		if (znode->level != zp->level - 1) {
			err = 6;
			goto out;
		}
		// The parent must find the branch's own key by an exact search, which yields slot n.
		if (!ubifs_search_zbranch(c, zp, &zbr->key, &n)) {
			err = 7;
			goto out;
		}
		if (znode->iip >= zp->child_cnt) {
			err = 8;
			goto out;
		}
		if (znode->iip != n) {
			/* Only colliding keys may find another slot. */
			if (keys_cmp(zp->zbranch[n].key, zp->zbranch[znode->iip].key)) {
				err = 9;
				goto out;
			}
			// With colliding keys the search may stop at a neighbour, so the check of the
			// following branch must start from the znode's real slot.
			n = znode->iip;
		}
		// The two bounds on the znode's keys: if its branch has key 10 and the next branch key 20,
		// its first key must be at least 10 and its last at most 20. Equality is allowed because
		// colliding keys may spread over neighbours.
		if (keys_cmp(zbr->key, znode->zbranch[0].key) > 0) {
			err = 10;
			goto out;
		}
		if (n + 1 < zp->child_cnt && keys_cmp(zp->zbranch[n + 1].key, znode->zbranch[znode->child_cnt - 1].key) < 0) {
			err = 11;
			goto out;
		}
	} else if (zbr != &c->root_zbranch) {
		err = 12;
		goto out;
	}
	for (n = 1; n < znode->child_cnt; n++) {
		cmp = keys_cmp(znode->zbranch[n - 1].key, znode->zbranch[n].key);
		if (cmp > 0) {
			err = 13;
			goto out;
		}
		if (cmp)
			continue;
		// Equal neighbours are legal just for hashed keys, where different names can share a hash.
		if (!is_hash_key(znode->zbranch[n].key)) {
			err = 14;
			goto out;
		}
		// Names can be compared at the bottom level, where branches point at entries; higher
		// branches point at index nodes. The comparison is also left out during replay.
		if (znode->level != 0 || c->replaying)
			continue;
		err = dbg_check_key_order(c, &znode->zbranch[n - 1], &znode->zbranch[n]);
		if (err < 0)
			return err;
		// A positive result means both entries were read and their names are in the wrong order.
		if (err) {
			err = 15;
			goto out;
		}
	}
	for (n = 0; n < znode->child_cnt; n++) {
		const ubifs_zbranch *b = &znode->zbranch[n];
		// With no child in memory the flash position is the sole way to reach it, so it must be
		// complete. The next three checks keep position and length either all set or all zero.
		if (!b->child && (b->lnum == 0 || b->len == 0)) {
			err = 16;
			goto out;
		}
		if (b->lnum != 0 && b->len == 0) {
			err = 17;
			goto out;
		}
		if (b->lnum == 0 && b->len != 0) {
			err = 18;
			goto out;
		}
		if (b->lnum == 0 && b->offs != 0) {
			err = 19;
			goto out;
		}
		if (znode->level != 0 && b->child && b->child->parent != znode) {
			err = 20;
			goto out;
		}
	}
	return 0;

out:
	ubifs_err("failed, error %d", err);
	ubifs_msg("dump of the znode");
	ubifs_dump_znode(c, znode);
	if (zp) {
		ubifs_msg("dump of the parent znode");
		ubifs_dump_znode(c, zp);
	}
	dump_stack();
	return -EINVAL;
}

// Adapter for ubifs_dump_index; returning 0 keeps the walk going.
int dump_znode(ubifs_fs_info *c, ubifs_znode *znode, void *)
{
	ubifs_dump_znode(c, znode);
	return 0;
}

/* The branch's child, loaded and hung on it when not in memory. */
ubifs_znode *child_of(ubifs_fs_info *c, ubifs_znode *znode, int n)
{
	ubifs_zbranch *zbr = &znode->zbranch[n];
	// The load may give an error pointer, so callers test the result with IS_ERR.
	return zbr->child ? zbr->child : ubifs_load_znode(c, zbr, znode, n);
}

/* The leftmost bottom znode under znode, loading what is missing. */
ubifs_znode *leftmost(ubifs_fs_info *c, ubifs_znode *znode)
{
	// The error test comes first in each turn, because the level of an error pointer cannot be
	// read. A root of level 2 takes two steps down.
	while (!IS_ERR(znode) && znode->level > 0)
		znode = child_of(c, znode, 0);
	return znode;
}

/* Both nodes of a pair GC sorted wrongly, dumped. */
int pair_out_of_order(const ubifs_fs_info *c, const ubifs_scan_node *sa, const ubifs_scan_node *sb)
{
	// The fixed -EINVAL lets both order checks return this call directly.
	ubifs_msg("dumping first node");
	ubifs_dump_node(c, sa->node);
	ubifs_msg("dumping second node");
	ubifs_dump_node(c, sb->node);
	return -EINVAL;
}

} // namespace

void ubifs_dump_znode(const ubifs_fs_info *c, const ubifs_znode *znode)
{
	char key_buf[KEY_BUF_LEN];
	const ubifs_zbranch *zbr = branch_of(c, znode);

	pr_err("znode %p, LEB %d:%d len %d parent %p iip %d level %d child_cnt %d flags %lx\n", znode, zbr->lnum,
	       zbr->offs, zbr->len, znode->parent, znode->iip, znode->level, znode->child_cnt, znode->flags);
	// The header line is still printed for a bad child count, but the branches are not, as the
	// loop could run past the array.
	if (znode->child_cnt <= 0 || znode->child_cnt > c->fanout)
		return;
	pr_err("zbranches:\n");
	for (int n = 0; n < znode->child_cnt; n++) {
		zbr = &znode->zbranch[n];
		const char *key = dbg_snprintf_key(c, &zbr->key, key_buf, KEY_BUF_LEN);
		if (znode->level > 0)
			pr_err("\t%d: znode %p LEB %d:%d len %d key %s\n", n, zbr->child, zbr->lnum, zbr->offs, zbr->len, key);
		else
			pr_err("\t%d: LNC %p LEB %d:%d len %d key %s\n", n, zbr->lnc, zbr->lnum, zbr->offs, zbr->len, key);
	}
}

// Prints the znodes in memory level by level and loads nothing; with no root in memory just the
// two frame lines appear.
void ubifs_dump_tnc(ubifs_fs_info *c)
{
	pr_err("(pid %d) start dumping TNC tree\n", task_pid_nr(current));
	ubifs_znode *root = c->root_zbranch.child;
	// No valid level is -1, so the first znode also prints a heading.
	int level = -1;
	for (ubifs_znode *znode = root ? ubifs_tnc_levelorder_next(root, nullptr) : nullptr; znode;
	     znode = ubifs_tnc_levelorder_next(root, znode)) {
		if (znode->level != level) {
			level = znode->level;
			pr_err("== Level %d ==\n", level);
		}
		ubifs_dump_znode(c, znode);
	}
	pr_err("(pid %d) finish dumping TNC tree\n", task_pid_nr(current));
}

// Unlike ubifs_dump_tnc this loads the whole index. The walk takes tnc_mutex itself, so the caller
// must not hold it.
void ubifs_dump_index(ubifs_fs_info *c) { dbg_walk_index(c, nullptr, dump_znode, nullptr); }

// Reads the entries behind two branches with equal keys and tells whether their names ascend.
// Returns 0 when they do, 1 when the order or a stored key is wrong, and a negative error when the
// entries could not be read or validated.
int dbg_check_key_order(ubifs_fs_info *c, ubifs_zbranch *zbr1, ubifs_zbranch *zbr2)
{
	char key_buf[KEY_BUF_LEN];
	int err, nlen1, nlen2, cmp;
	ubifs_key key;

	ubifs_assert(!keys_cmp(zbr1->key, zbr2->key));
	// Both buffers have the maximum entry size, so they do not depend on the lengths in the
	// branches.
	auto *dent1 = static_cast<ubifs_dent_node *>(kmalloc(UBIFS_MAX_DENT_NODE_SZ, GFP_NOFS));
	auto *dent2 = static_cast<ubifs_dent_node *>(kmalloc(UBIFS_MAX_DENT_NODE_SZ, GFP_NOFS));
	if (!dent1 || !dent2) {
		err = -ENOMEM;
		goto out_free;
	}
	// Each step runs only if the ones before it succeeded, so the first error is the one returned.
	err = ubifs_tnc_read_node(c, zbr1, dent1);
	if (!err)
		err = ubifs_validate_entry(c, dent1);
	if (!err)
		err = ubifs_tnc_read_node(c, zbr2, dent2);
	if (!err)
		err = ubifs_validate_entry(c, dent2);
	if (err)
		goto out_free;

	// From here on a failure means a wrong index, not a failed read; just the ascending case below
	// resets this to 0.
	err = 1;
	key = key_read(dent1->key);
	if (keys_cmp(zbr1->key, key)) {
		ubifs_err("1st entry at %d:%d has key %s", zbr1->lnum, zbr1->offs, dbg_snprintf_key(c, &key, key_buf, KEY_BUF_LEN));
		ubifs_err("but it should have key %s according to tnc", dbg_snprintf_key(c, &zbr1->key, key_buf, KEY_BUF_LEN));
		ubifs_dump_node(c, dent1);
		goto out_free;
	}
	key = key_read(dent2->key);
	if (keys_cmp(zbr2->key, key)) {
		ubifs_err("2nd entry at %d:%d has key %s", zbr2->lnum, zbr2->offs, dbg_snprintf_key(c, &key, key_buf, KEY_BUF_LEN));
		ubifs_err("but it should have key %s according to tnc", dbg_snprintf_key(c, &zbr2->key, key_buf, KEY_BUF_LEN));
		ubifs_dump_node(c, dent2);
		goto out_free;
	}

	nlen1 = dent1->nlen.get();
	nlen2 = dent2->nlen.get();
	// Byte order over the common length, with the shorter name first on a tie: "ab" and "abc"
	// agree on two bytes, so "ab" must come first. Identical names are an error too.
	cmp = memcmp(dent1->name, dent2->name, size_t(min(nlen1, nlen2)));
	if (cmp < 0 || (cmp == 0 && nlen1 < nlen2)) {
		err = 0;
		goto out_free;
	}
	if (cmp == 0 && nlen1 == nlen2)
		ubifs_err("2 xent/dent nodes with the same name");
	else
		ubifs_err("bad order of colliding key %s", dbg_snprintf_key(c, &key, key_buf, KEY_BUF_LEN));
	ubifs_msg("first node at %d:%d", zbr1->lnum, zbr1->offs);
	ubifs_dump_node(c, dent1);
	ubifs_msg("second node at %d:%d", zbr2->lnum, zbr2->offs);
	ubifs_dump_node(c, dent2);

// Also reached when one allocation failed; kfree accepts null.
out_free:
	kfree(dent2);
	kfree(dent1);
	return err;
}

// Checks the tree in memory, znode by znode in post-order. The caller must hold tnc_mutex. A
// non-zero extra also counts the clean and dirty znodes and compares the sums with the counters in
// c.
int dbg_check_tnc(ubifs_fs_info *c, int extra)
{
	long clean_cnt = 0, dirty_cnt = 0;

	if (!chk_index(c))
		return 0;
	ubifs_assert(mutex_is_locked(&c->tnc_mutex));
	if (!c->root_zbranch.child)
		return 0;

	ubifs_znode *znode = ubifs_tnc_postorder_first(c->root_zbranch.child);
	for (;;) {
		int err = dbg_check_znode(c, const_cast<ubifs_zbranch *>(branch_of(c, znode)));
		if (err)
			return err;
		if (extra) {
			if (ubifs_zn_dirty(znode))
				dirty_cnt++;
			else
				clean_cnt++;
		}
		// Kept so that the last key of one znode can be compared with the first key of the next, a
		// pair dbg_check_znode cannot see.
		ubifs_znode *prev = znode;
		znode = ubifs_tnc_postorder_next(znode);
		if (!znode)
			break;
		/* A collision across two bottom znodes: the names must still ascend. */
		int last = prev->child_cnt - 1;
		if (prev->level == 0 && znode->level == 0 && !c->replaying &&
		    !keys_cmp(prev->zbranch[last].key, znode->zbranch[0].key)) {
			err = dbg_check_key_order(c, &prev->zbranch[last], &znode->zbranch[0]);
			if (err < 0)
				return err;
			if (err) {
				ubifs_msg("first znode");
				ubifs_dump_znode(c, prev);
				ubifs_msg("second znode");
				ubifs_dump_znode(c, znode);
				return -EINVAL;
			}
		}
	}

	if (extra) {
		long clean = __atomic_load_n(&c->clean_zn_cnt, __ATOMIC_RELAXED);
		long dirty = __atomic_load_n(&c->dirty_zn_cnt, __ATOMIC_RELAXED);
		if (clean_cnt != clean) {
			ubifs_err("incorrect clean_zn_cnt %ld, calculated %ld", clean, clean_cnt);
			return -EINVAL;
		}
		if (dirty_cnt != dirty) {
			ubifs_err("incorrect dirty_zn_cnt %ld, calculated %ld", dirty, dirty_cnt);
			return -EINVAL;
		}
	}
	return 0;
}

// Visits the whole index, loading what is not in memory, and calls znode_cb for each znode and
// leaf_cb for each branch of the bottom ones. Either callback may be null. Both run with tnc_mutex
// held and must not take it; a non-zero return ends the walk and becomes its result.
int dbg_walk_index(ubifs_fs_info *c, dbg_leaf_callback leaf_cb, dbg_znode_callback znode_cb, void *priv)
{
	int err;
	ubifs_znode *znode;
	const ubifs_zbranch *zbr;

	mutex_lock(&c->tnc_mutex);
	znode = c->root_zbranch.child;
	if (!znode)
		znode = ubifs_load_znode(c, &c->root_zbranch, nullptr, 0);
	znode = IS_ERR(znode) ? znode : leftmost(c, znode);
	if (IS_ERR(znode)) {
		err = int(PTR_ERR(znode));
		goto out_unlock;
	}

	/* Post-order: a znode after all its children. */
	for (;;) {
		// The walk can be long, so it offers to yield the CPU at each znode.
		_cond_resched();
		if (znode_cb) {
			err = znode_cb(c, znode, priv);
			if (err) {
				ubifs_err("znode checking function returned error %d", err);
				ubifs_dump_znode(c, znode);
				goto out_dump;
			}
		}
		if (leaf_cb && znode->level == 0) {
			for (int idx = 0; idx < znode->child_cnt; idx++) {
				ubifs_zbranch *leaf = &znode->zbranch[idx];
				err = leaf_cb(c, leaf, priv);
				if (err) {
					ubifs_err("leaf checking function returned error %d, for leaf at LEB %d:%d", err,
						  leaf->lnum, leaf->offs);
					goto out_dump;
				}
			}
		}
		// The root comes last in post-order, so reaching it ends the walk.
		if (!znode->parent)
			break;
		// Go to the next sibling's leftmost bottom znode, or to the parent when there is none.
		// Under a root with two children, child 0 gives idx 1 and the walk enters child 1; that
		// gives idx 2, so the root itself is next.
		int idx = znode->iip + 1;
		znode = znode->parent;
		if (idx >= znode->child_cnt)
			continue;
		znode = child_of(c, znode, idx);
		znode = IS_ERR(znode) ? znode : leftmost(c, znode);
		// Here znode is an error pointer, so the exit must skip the dump.
		if (IS_ERR(znode)) {
			err = int(PTR_ERR(znode));
			goto out_unlock;
		}
	}
	mutex_unlock(&c->tnc_mutex);
	return 0;

out_dump:
	zbr = branch_of(c, znode);
	ubifs_msg("dump of znode at LEB %d:%d", zbr->lnum, zbr->offs);
	ubifs_dump_znode(c, znode);
out_unlock:
	mutex_unlock(&c->tnc_mutex);
	return err;
}

// Sums the sizes of all index nodes through add_size and expects exactly idx_size. It must be
// called without tnc_mutex, which the walk takes.
int dbg_check_idx_size(ubifs_fs_info *c, long long idx_size)
{
	long long calc = 0;

	if (!chk_index(c))
		return 0;
	int err = dbg_walk_index(c, nullptr, add_size, &calc);
	if (err) {
		ubifs_err("error %d while walking the index", err);
		return err;
	}
	if (calc != idx_size) {
		ubifs_err("index size check failed: calculated size is %lld, should be %lld", calc, idx_size);
		dump_stack();
		return -EINVAL;
	}
	return 0;
}

// Checks that the index holds no data node of the file beyond size, by looking for a key from the
// first block past the end up to the highest block number.
int dbg_check_inode_size(ubifs_fs_info *c, const ::inode *inode, loff_t size)
{
	ubifs_znode *znode;
	const ubifs_key *key;
	int n, err;

	if (!chk_gen(c) || !S_ISREG(inode->i_mode))
		return 0;

	// Rounds up, so a partly used last block still counts as inside. With 4096-byte blocks, size
	// 8192 gives 2 and size 8193 gives 3 as the first forbidden block.
	loff_t block = (size + UBIFS_BLOCK_SIZE - 1) >> UBIFS_BLOCK_SHIFT;
	ubifs_assert(block <= (loff_t)UBIFS_S_KEY_BLOCK_MASK);
	ubifs_key from_key = data_key_init(u32(inode->i_ino), u32(block));
	ubifs_key to_key = data_key_init(u32(inode->i_ino), UBIFS_S_KEY_BLOCK_MASK);

	mutex_lock(&c->tnc_mutex);
	err = ubifs_lookup_level0(c, &from_key, &znode, &n);
	if (err < 0)
		goto out_unlock;
	// An exact hit is already a block beyond the end.
	if (err) {
		key = &from_key;
		goto out_dump;
	}
	// After a miss the lookup stands just before the place of from_key, so the next slot holds the
	// first larger key. Reaching the end of the index means there is no such data.
	err = tnc_next(c, &znode, &n);
	if (err == -ENOENT) {
		err = 0;
		goto out_unlock;
	}
	if (err < 0)
		goto out_unlock;
	key = &znode->zbranch[n].key;
	// The next key belongs to something else, so the file is fine; err is 0 at this point.
	if (keys_cmp(*key, from_key) < 0 || keys_cmp(*key, to_key) > 0)
		goto out_unlock;

out_dump:
	// Taken before the unlock, because key may point into a znode.
	block = key_block(*key);
	ubifs_err("inode %lu has size %lld, but there are data at offset %lld", (unsigned long)inode->i_ino,
		  (long long)size, (long long)(block << UBIFS_BLOCK_SHIFT));
	mutex_unlock(&c->tnc_mutex);
	ubifs_dump_inode(c, inode);
	dump_stack();
	return -EINVAL;

out_unlock:
	mutex_unlock(&c->tnc_mutex);
	return err;
}

int dbg_check_data_nodes_order(ubifs_fs_info *c, list_head *head)
{
	if (!chk_gen(c))
		return 0;
	// Compares neighbours. The condition looks one ahead, so an empty list or a single node passes
	// without a comparison.
	for (list_head *cur = head->next; cur->next != head; cur = cur->next) {
		_cond_resched();
		ubifs_scan_node *sa = container_of(cur, ubifs_scan_node, list);
		ubifs_scan_node *sb = container_of(cur->next, ubifs_scan_node, list);
		ubifs_scan_node *pair[] = { sa, sb };
		for (ubifs_scan_node *s : pair) {
			if (s->type != UBIFS_DATA_NODE) {
				ubifs_err("bad node type %d", s->type);
				ubifs_dump_node(c, s->node);
				return -EINVAL;
			}
		}
		unsigned long inuma = key_inum(sa->key), inumb = key_inum(sb->key);
		if (inuma < inumb)
			continue;
		if (inuma > inumb) {
			ubifs_err("larger inum %lu goes before inum %lu", inuma, inumb);
			goto error_dump;
		}
		{
			// The braces keep these variables out of the scope of error_dump; C++ does not allow
			// the earlier goto to jump past their initialisation.
			u32 blka = key_block(sa->key), blkb = key_block(sb->key);
			if (blka > blkb) {
				ubifs_err("larger block %u goes before %u", blka, blkb);
				goto error_dump;
			}
			// Within one inode the blocks must strictly ascend, so a repeated block is wrong too.
			if (blka == blkb) {
				ubifs_err("two data nodes for the same block");
				goto error_dump;
			}
		}
		continue;
error_dump:
		return pair_out_of_order(c, sa, sb);
	}
	return 0;
}

// Checks the order of inode nodes and entries: inode nodes first by falling length, then entries
// by parent and hash. Inode nodes of 200 and 160 bytes followed by entries (5, 3), (5, 3) and (7,
// 1) pass.
int dbg_check_nondata_nodes_order(ubifs_fs_info *c, list_head *head)
{
	if (!chk_gen(c))
		return 0;
	for (list_head *cur = head->next; cur->next != head; cur = cur->next) {
		_cond_resched();
		ubifs_scan_node *sa = container_of(cur, ubifs_scan_node, list);
		ubifs_scan_node *sb = container_of(cur->next, ubifs_scan_node, list);
		ubifs_scan_node *pair[] = { sa, sb };
		for (ubifs_scan_node *s : pair) {
			if (s->type != UBIFS_INO_NODE && s->type != UBIFS_DENT_NODE && s->type != UBIFS_XENT_NODE) {
				ubifs_err("bad node type %d", s->type);
				ubifs_dump_node(c, s->node);
				return -EINVAL;
			}
		}
		if (sa->type != UBIFS_INO_NODE && sb->type == UBIFS_INO_NODE) {
			ubifs_err("non-inode node goes before inode node");
			goto error_dump;
		}
		// The one allowed change of kind, from the last inode node to the first entry, has nothing
		// further to compare.
		if (sa->type == UBIFS_INO_NODE && sb->type != UBIFS_INO_NODE)
			continue;
		if (sa->type == UBIFS_INO_NODE) {
			/* Inode nodes go largest first. */
			if (sa->len < sb->len) {
				ubifs_err("smaller inode node goes first");
				goto error_dump;
			}
			continue;
		}
		{
			/* Entries by parent, then by hash. */
			unsigned long inuma = key_inum(sa->key), inumb = key_inum(sb->key);
			if (inuma < inumb)
				continue;
			if (inuma > inumb) {
				ubifs_err("larger inum %lu goes before inum %lu", inuma, inumb);
				goto error_dump;
			}
			// For entries the lower part of the key is the name's hash. Equal hashes pass, because
			// different names may collide.
			u32 hasha = key_block(sa->key), hashb = key_block(sb->key);
			if (hasha > hashb) {
				ubifs_err("larger hash %u goes before %u", hasha, hashb);
				goto error_dump;
			}
		}
		continue;
error_dump:
		return pair_out_of_order(c, sa, sb);
	}
	return 0;
}
