/*
 * The index commit: every dirty znode becomes a new index node, children
 * before parents. The start, with the journal stopped, lists the znodes,
 * reserves LEBs and decides every node's position, writing at once those
 * that go into the gaps of partly obsolete index LEBs; the end, with the
 * journal running again, writes the rest at the index head. The previous
 * index is never overwritten: its positions stay in old_index_tree.
 */
#include <asm/atomic.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/mutex.h>
#include <qarno/random.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "ubifs.h"

namespace {

void dec(int *v) { atomic_add_return(-1, v); }
void inc(int *v) { atomic_add_return(1, v); }

ubifs_zbranch *branch_to(ubifs_fs_info *c, ubifs_znode *znode)
{
	return znode->parent ? &znode->parent->zbranch[znode->iip] : &c->root_zbranch;
}

/* The next znode of the commit list after znode, null after the last. */
ubifs_znode *list_next(const ubifs_fs_info *c, const ubifs_znode *znode)
{
	return znode->commit_next == c->cnext ? nullptr : znode->commit_next;
}

/*
 * The index node of znode built in idx; a branch without a position is
 * reported, in the name of the writer that met it (func), and written anyway.
 */
void build_idx_node(ubifs_fs_info *c, ubifs_idx_node *idx, const ubifs_znode *znode, int len, const char *func)
{
	idx->ch.node_type = UBIFS_IDX_NODE;
	idx->child_cnt.set(u16(znode->child_cnt));
	idx->level.set(u16(znode->level));
	for (int i = 0; i < znode->child_cnt; i++) {
		ubifs_branch *br = ubifs_idx_branch(c, idx, i);
		const ubifs_zbranch *zbr = &znode->zbranch[i];
		key_write_idx(zbr->key, br->key);
		br->lnum.set(u32(zbr->lnum));
		br->offs.set(u32(zbr->offs));
		br->len.set(u32(zbr->len));
		if (!zbr->lnum || !zbr->len) {
			ubifs_err_for(func, "bad ref in znode");
			ubifs_dump_znode(c, znode);
			if (znode->level && zbr->child)
				ubifs_dump_znode(c, zbr->child);
		}
	}
	ubifs_prepare_node(c, idx, len, 0);
}

/* Records where znode's index node goes, in the znode and in the branch to it. */
void place(ubifs_fs_info *c, ubifs_znode *znode, int lnum, int offs, int len)
{
	znode->lnum = lnum;
	znode->offs = offs;
	znode->len = len;
	ubifs_zbranch *zbr = branch_to(c, znode);
	zbr->lnum = lnum;
	zbr->offs = offs;
	zbr->len = len;
	c->calc_idx_sz += ubifs_align(len, 8);
	dec(&c->dirty_zn_cnt);
}

/* Written: dirty first, then copy-on-write, each made visible before the next change. */
void mark_written(ubifs_znode *znode)
{
	clear_bit(DIRTY_ZNODE, &znode->flags);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	clear_bit(COW_ZNODE, &znode->flags);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

/* Builds znode's index node at buf, which lies at (lnum, offs), and records it there. */
int make_idx_node(ubifs_fs_info *c, ubifs_idx_node *idx, ubifs_znode *znode, int lnum, int offs, int len)
{
	build_idx_node(c, idx, znode, len, __func__);
	/* The position the previous commit gave it stays in use until the new master node exists. */
	ubifs_zbranch *zbr = branch_to(c, znode);
	int err = zbr->len ? insert_old_idx(c, zbr->lnum, zbr->offs) : 0;
	place(c, znode, lnum, offs, len);
	mark_written(znode);
	return err;
}

/* Places znodes from enext into index_leb_buf's gap [gap_start, gap_end) of lnum; the number placed. */
int fill_gap(ubifs_fs_info *c, int lnum, int gap_start, int gap_end, int *dirt)
{
	ubifs_assert(!(gap_start & 7) && !(gap_end & 7) && gap_end >= gap_start);
	int len = gap_start, remains = gap_end - gap_start, written = 0;
	u8 *buf = static_cast<u8 *>(c->index_leb_buf);
	while (c->enext) {
		ubifs_znode *znode = c->enext;
		int nlen = ubifs_idx_node_sz(c, znode->child_cnt);
		/* A node filling the gap exactly would leave no room to mark the end. */
		if (nlen >= remains)
			break;
		int err = make_idx_node(c, reinterpret_cast<ubifs_idx_node *>(buf + len), znode, lnum, len, nlen);
		if (err)
			return err;
		int alen = ubifs_align(nlen, 8);
		len += alen;
		remains -= alen;
		c->enext = list_next(c, znode);
		written++;
	}
	int pad_len;
	if (gap_end == c->leb_size) {
		c->ileb_len = ubifs_align(len, c->min_io_size);
		pad_len = c->ileb_len - len;
	} else {
		pad_len = remains;
	}
	ubifs_pad(c, buf + len, pad_len);
	*dirt += pad_len;
	return written;
}

bool in_old_index(const ubifs_fs_info *c, int lnum, int offs)
{
	for (const rb_node *n = c->old_index_tree.node; n;) {
		const old_index_entry *o = rb_entry(n, old_index_entry, rb);
		if (lnum < o->lnum || (lnum == o->lnum && offs < o->offs))
			n = n->left;
		else if (lnum > o->lnum || offs > o->offs)
			n = n->right;
		else
			return true;
	}
	return false;
}

/* 2: a clean znode refers to the node; 1: it becomes obsolete with this commit; 0: obsolete now. */
int idx_node_in_use(ubifs_fs_info *c, const ubifs_key *key, int level, int lnum, int offs)
{
	int ret = is_idx_node_in_tnc(c, key, level, lnum, offs);
	if (ret < 0)
		return ret;
	if (ret == 0 && in_old_index(c, lnum, offs))
		return 1;
	return ret;
}

/* Fills the gaps of one dirty index LEB, stored in *p; the number of nodes placed. */
int layout_leb_in_gaps(ubifs_fs_info *c, int *p)
{
	int lnum = ubifs_find_dirty_idx_leb(c);
	if (lnum < 0)
		return lnum;
	*p = lnum;
	ubifs_scan_leb *sleb = ubifs_scan(c, lnum, 0, c->index_leb_buf, 0);
	c->ileb_len = 0;
	if (IS_ERR(sleb))
		return int(PTR_ERR(sleb));
	int gap_start = 0, dirt = 0, written = 0;
	ubifs_scan_node *snod;
	list_for_each_entry(snod, &sleb->nodes, list)
	{
		if (snod->type != UBIFS_IDX_NODE) {
			ubifs_err("not an index node in index LEB %d:%d", lnum, snod->offs);
			ubifs_scan_destroy(sleb);
			return -EINVAL;
		}
		const auto *idx = static_cast<const ubifs_idx_node *>(snod->node);
		ubifs_key key = key_read(ubifs_idx_branch(c, idx, 0)->key);
		int in_use = idx_node_in_use(c, &key, idx->level.get(), lnum, snod->offs);
		if (in_use < 0) {
			ubifs_scan_destroy(sleb);
			return in_use;
		}
		if (!in_use)
			continue;
		if (in_use == 1)
			dirt += ubifs_align(snod->len, 8);
		/* The nodes still in use are kept where they are; the space before them is the gap. */
		int ret = fill_gap(c, lnum, gap_start, snod->offs, &dirt);
		if (ret < 0) {
			ubifs_scan_destroy(sleb);
			return ret;
		}
		written += ret;
		gap_start = ubifs_align(snod->offs + snod->len, 8);
	}
	ubifs_scan_destroy(sleb);
	c->ileb_len = c->leb_size;
	int ret = fill_gap(c, lnum, gap_start, c->leb_size, &dirt);
	if (ret < 0)
		return ret;
	written += ret;
	if (!written) {
		/* Only a LEB garbage collection emptied gets the properties of what would have been written. */
		ubifs_lprops lp;
		int err = ubifs_read_one_lp(c, lnum, &lp);
		if (err)
			return err;
		if (lp.free == c->leb_size)
			err = ubifs_change_one_lp(c, lnum, c->leb_size - c->ileb_len, dirt, 0, 0, 0);
		return err;
	}
	int err = ubifs_change_one_lp(c, lnum, c->leb_size - c->ileb_len, dirt, 0, 0, 0);
	if (err)
		return err;
	err = ubifs_leb_change(c, lnum, c->index_leb_buf, c->ileb_len);
	return err ? err : written;
}

/* Empty LEBs needed for cnt index nodes beyond what fits behind the index head. */
int get_leb_cnt(const ubifs_fs_info *c, int cnt)
{
	cnt -= (c->leb_size - c->ihead_offs) / c->max_idx_node_sz;
	if (cnt < 0)
		cnt = 0;
	int per_leb = c->leb_size / c->max_idx_node_sz;
	return (cnt + per_leb - 1) / per_leb;
}

int layout_in_gaps(ubifs_fs_info *c, int cnt)
{
	/* Each dirty index LEB is found at most once, so the index LEBs bound the list. */
	int room = c->lp_stats.idx_lebs;
	c->gap_lebs = static_cast<int *>(kmalloc(sizeof(int) * size_t(room + 1), GFP_NOFS));
	if (!c->gap_lebs)
		return -ENOMEM;
	int *p = c->gap_lebs;
	while (p < c->gap_lebs + room) {
		int written = layout_leb_in_gaps(c, p);
		if (written < 0) {
			if (written != -ENOSPC) {
				kfree(c->gap_lebs);
				c->gap_lebs = nullptr;
				return written;
			}
			if (!dbg_switch(c, UBIFS_DBG_CHK_INDEX)) {
				ubifs_warn("out of space");
				ubifs_dump_budg(c, nullptr);
				ubifs_dump_lprops(c);
			}
			break;
		}
		p++;
		cnt -= written;
		if (get_leb_cnt(c, cnt) <= c->ileb_cnt)
			break;
	}
	*p = -1;
	return 0;
}

void set_expected_ihead(ubifs_fs_info *c, int lnum, int offs)
{
	if (c->dbg) {
		c->dbg->new_ihead_lnum = lnum;
		c->dbg->new_ihead_offs = offs;
	}
}

/* Positions for the znodes from enext on, in write units of the largest index node from the index head. */
int layout_in_empty_space(ubifs_fs_info *c)
{
	ubifs_znode *cnext = c->enext;
	if (!cnext)
		return 0;
	int lnum = c->ihead_lnum, buf_offs = c->ihead_offs;
	int buf_len = ubifs_align(ubifs_idx_node_sz(c, c->fanout), c->min_io_size);
	int used = 0, avail = buf_len;
	if (buf_offs + ubifs_idx_node_sz(c, cnext->child_cnt) > c->leb_size)
		lnum = -1;
	for (;;) {
		ubifs_znode *znode = cnext;
		int len = ubifs_idx_node_sz(c, znode->child_cnt);
		if (lnum == -1) {
			if (c->ileb_nxt >= c->ileb_cnt) {
				ubifs_err("out of space");
				return -ENOSPC;
			}
			lnum = c->ilebs[c->ileb_nxt++];
			buf_offs = used = 0;
			avail = buf_len;
		}
		place(c, znode, lnum, buf_offs + used, len);

		cnext = list_next(c, znode);
		int next_len = cnext ? ubifs_idx_node_sz(c, cnext->child_cnt) : 0;
		int wlen = used + len;
		used += ubifs_align(len, 8);
		avail -= ubifs_align(len, 8);
		bool next_fits = next_len && buf_offs + used + next_len <= c->leb_size;
		if (next_fits && avail > 0)
			continue;
		int blen = avail <= 0 && next_fits ? buf_len : ubifs_align(wlen, c->min_io_size);
		buf_offs += blen;
		if (next_len) {
			if (buf_offs + next_len > c->leb_size) {
				int err = ubifs_update_one_lp(c, lnum, c->leb_size - buf_offs, blen - used, 0, 0);
				if (err)
					return err;
				lnum = -1;
			}
			used = max(used - blen, 0);
			avail = buf_len - used;
			continue;
		}
		int err = ubifs_update_one_lp(c, lnum, c->leb_size - buf_offs, blen - used, 0, 0);
		if (err)
			return err;
		break;
	}
	set_expected_ihead(c, lnum, buf_offs);
	return 0;
}

ubifs_znode *find_first_dirty(ubifs_znode *znode)
{
	if (!znode || !ubifs_zn_dirty(znode))
		return nullptr;
	for (;;) {
		if (znode->level == 0)
			return znode;
		ubifs_znode *child = nullptr;
		for (int i = 0; i < znode->child_cnt && !child; i++) {
			ubifs_znode *z = znode->zbranch[i].child;
			if (z && ubifs_zn_dirty(z))
				child = z;
		}
		if (!child)
			return znode;
		znode = child;
	}
}

ubifs_znode *find_next_dirty(ubifs_znode *znode)
{
	int n = znode->iip + 1;
	ubifs_znode *parent = znode->parent;
	if (!parent)
		return nullptr;
	for (; n < parent->child_cnt; n++) {
		ubifs_znode *z = parent->zbranch[n].child;
		if (z && ubifs_zn_dirty(z))
			return find_first_dirty(z);
	}
	return parent;
}

/* The dirty znodes in post-order, linked in a ring from cnext; their number. */
int get_znodes_to_commit(ubifs_fs_info *c)
{
	c->cnext = c->enext = find_first_dirty(c->root_zbranch.child);
	ubifs_znode *znode = c->cnext;
	if (!znode)
		return 0;
	int cnt = 1;
	for (;;) {
		ubifs_assert(!ubifs_zn_cow(znode));
		__set_bit(COW_ZNODE, &znode->flags);
		znode->key_bound_changed = 0;
		ubifs_znode *next = find_next_dirty(znode);
		if (!next) {
			znode->commit_next = c->cnext;
			break;
		}
		znode->commit_next = next;
		znode = next;
		cnt++;
	}
	return cnt;
}

int alloc_idx_lebs(ubifs_fs_info *c, int cnt)
{
	c->ileb_cnt = c->ileb_nxt = 0;
	int leb_cnt = get_leb_cnt(c, cnt);
	if (!leb_cnt)
		return 0;
	c->ilebs = static_cast<int *>(kmalloc(sizeof(int) * size_t(leb_cnt), GFP_NOFS));
	if (!c->ilebs)
		return -ENOMEM;
	for (int i = 0; i < leb_cnt; i++) {
		int lnum = ubifs_find_free_leb_for_idx(c);
		if (lnum < 0)
			return lnum;
		c->ilebs[c->ileb_cnt++] = lnum;
	}
	/* Under the index checks, one commit in eight takes the in-the-gaps path as well. */
	if (dbg_switch(c, UBIFS_DBG_CHK_INDEX) && !(prandom_u32() & 7))
		return -ENOSPC;
	return 0;
}

int free_unused_idx_lebs(ubifs_fs_info *c)
{
	int err = 0;
	for (int i = c->ileb_nxt; i < c->ileb_cnt; i++) {
		int er = ubifs_change_one_lp(c, c->ilebs[i], LP_NO_CHANGE, LP_NO_CHANGE, 0, LPROPS_INDEX | LPROPS_TAKEN, 0);
		if (!err)
			err = er;
	}
	return err;
}

int free_idx_lebs(ubifs_fs_info *c)
{
	int err = free_unused_idx_lebs(c);
	kfree(c->ilebs);
	c->ilebs = nullptr;
	return err;
}

/* The in-gaps LEBs were taken by the search; the commit's end gives them back. */
int return_gap_lebs(ubifs_fs_info *c)
{
	if (!c->gap_lebs)
		return 0;
	for (int *p = c->gap_lebs; *p != -1; p++) {
		int err = ubifs_change_one_lp(c, *p, LP_NO_CHANGE, LP_NO_CHANGE, 0, LPROPS_TAKEN, 0);
		if (err)
			return err;
	}
	kfree(c->gap_lebs);
	c->gap_lebs = nullptr;
	return 0;
}

int write_index(ubifs_fs_info *c)
{
	ubifs_znode *cnext = c->enext;
	if (!cnext)
		return 0;
	int lnum = c->ihead_lnum, buf_offs = c->ihead_offs;
	int buf_len = ubifs_align(c->max_idx_node_sz, c->min_io_size);
	int used = 0, avail = buf_len, lnum_pos = 0;
	u8 *buf = static_cast<u8 *>(c->commit_buf);
	if (buf_offs + ubifs_idx_node_sz(c, cnext->child_cnt) > c->leb_size) {
		int err = ubifs_update_one_lp(c, lnum, LP_NO_CHANGE, 0, 0, LPROPS_TAKEN);
		if (err)
			return err;
		lnum = -1;
	}
	for (;;) {
		_cond_resched();
		ubifs_znode *znode = cnext;
		int len = ubifs_idx_node_sz(c, znode->child_cnt);
		if (lnum == -1) {
			if (lnum_pos >= c->ileb_nxt) {
				ubifs_err("inconsistent znode posn");
				return -EINVAL;
			}
			lnum = c->ilebs[lnum_pos++];
			buf_offs = used = 0;
			avail = buf_len;
		}
		build_idx_node(c, reinterpret_cast<ubifs_idx_node *>(buf + used), znode, len, __func__);
		int offs = buf_offs + used;
		if (lnum != znode->lnum || offs != znode->offs || len != znode->len) {
			ubifs_err("inconsistent znode posn");
			return -EINVAL;
		}
		cnext = list_next(c, znode);
		mark_written(znode);

		int wlen = used + len;
		used += ubifs_align(len, 8);
		avail -= ubifs_align(len, 8);
		int next_len = cnext ? ubifs_idx_node_sz(c, cnext->child_cnt) : 0;
		int nxt_offs = buf_offs + used + next_len;
		int blen;
		if (next_len && nxt_offs <= c->leb_size) {
			if (avail > 0)
				continue;
			blen = buf_len;
		} else {
			wlen = ubifs_align(wlen, 8);
			blen = ubifs_align(wlen, c->min_io_size);
			ubifs_pad(c, buf + wlen, blen - wlen);
		}
		int err = ubifs_leb_write(c, lnum, buf, buf_offs, blen);
		if (err)
			return err;
		buf_offs += blen;
		if (!next_len)
			break;
		if (nxt_offs > c->leb_size) {
			err = ubifs_update_one_lp(c, lnum, LP_NO_CHANGE, 0, 0, LPROPS_TAKEN);
			if (err)
				return err;
			lnum = -1;
		}
		used = max(used - blen, 0);
		avail = buf_len - used;
		memmove(buf, buf + blen, size_t(used));
	}
	if (c->dbg && (lnum != c->dbg->new_ihead_lnum || buf_offs != c->dbg->new_ihead_offs)) {
		ubifs_err("inconsistent ihead");
		return -EINVAL;
	}
	c->ihead_lnum = lnum;
	c->ihead_offs = buf_offs;
	return 0;
}

/* Obsolete znodes of the list are freed; the rest leave it clean. */
void free_obsolete_znodes(ubifs_fs_info *c)
{
	ubifs_znode *cnext = c->cnext;
	do {
		ubifs_znode *znode = cnext;
		cnext = znode->commit_next;
		if (ubifs_zn_obsolete(znode)) {
			kfree(znode);
		} else {
			znode->commit_next = nullptr;
			inc(&c->clean_zn_cnt);
			inc(&ubifs_clean_zn_cnt);
		}
	} while (cnext != c->cnext);
}

} // namespace

int ubifs_tnc_start_commit(ubifs_fs_info *c, ubifs_zbranch *zroot)
{
	guard<mutex_held> g(&c->tnc_mutex);
	int err = dbg_check_tnc(c, 1);
	if (err)
		return err;
	int cnt = get_znodes_to_commit(c);
	if (cnt) {
		err = alloc_idx_lebs(c, cnt);
		int no_space = err == -ENOSPC;
		if (!err || no_space)
			err = no_space ? layout_in_gaps(c, cnt) : 0;
		if (!err)
			err = layout_in_empty_space(c);
		if (err) {
			free_idx_lebs(c);
			kfree(c->gap_lebs);
			c->gap_lebs = nullptr;
			return err;
		}
		ubifs_assert(c->dirty_zn_cnt == 0);
		err = free_unused_idx_lebs(c);
		if (err)
			return err;
	}
	destroy_old_idx(c);
	*zroot = c->root_zbranch;
	err = ubifs_save_dirty_idx_lnums(c);
	if (err)
		return err;
	c->old_idx_sz = c->calc_idx_sz;
	c->uncommitted_idx = 0;
	c->min_idx_lebs = ubifs_calc_min_idx_lebs(c);
	return 0;
}

int ubifs_tnc_end_commit(ubifs_fs_info *c)
{
	if (!c->cnext)
		return 0;
	int err = return_gap_lebs(c);
	if (err)
		return err;
	err = write_index(c);
	if (err)
		return err;
	guard<mutex_held> g(&c->tnc_mutex);
	free_obsolete_znodes(c);
	c->cnext = nullptr;
	kfree(c->ilebs);
	c->ilebs = nullptr;
	return 0;
}
