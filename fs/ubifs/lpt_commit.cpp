/*
 * Writing the LEB properties tree at a commit: the dirty nodes are taken
 * into a ring in post-order, laid out from the LPT head and written one LEB
 * at a time while lookups go on (a node being written is copied on change).
 * LPT LEBs holding only obsolete nodes are unmapped after the commit; in
 * the big model the live nodes of the dirtiest LEB are marked dirty so that
 * the next commit moves them out (LPT garbage collection).
 */
#include <qarno/bitops.h>
#include <qarno/crc16.h>
#include <qarno/errno.h>
#include <qarno/list.h>
#include <qarno/random.h>
#include <qarno/string.h>
#include "ubifs.h"

namespace {

ubifs_nnode *as_nnode(ubifs_cnode *cnode) { return static_cast<ubifs_nnode *>(cnode); }
ubifs_pnode *as_pnode(ubifs_cnode *cnode) { return static_cast<ubifs_pnode *>(cnode); }

/* Leftmost dirty descent: the first node of the ring under nnode. */
ubifs_cnode *first_dirty_cnode(ubifs_nnode *nnode)
{
	for (;;) {
		ubifs_cnode *next = nullptr;
		for (ubifs_nbranch &b : nnode->nbranch)
			if (b.cnode && test_bit(DIRTY_CNODE, &b.cnode->flags)) {
				next = b.cnode;
				break;
			}
		if (!next)
			return nnode;
		if (next->level == 0)
			return next;
		nnode = as_nnode(next);
	}
}

/* Post-order: the next dirty sibling's first node, or else the parent. */
ubifs_cnode *next_dirty_cnode(ubifs_cnode *cnode)
{
	ubifs_nnode *nnode = cnode->parent;
	if (!nnode)
		return nullptr;
	for (int i = cnode->iip + 1; i < UBIFS_LPT_FANOUT; i++) {
		ubifs_cnode *c = nnode->nbranch[i].cnode;
		if (c && test_bit(DIRTY_CNODE, &c->flags))
			return c->level == 0 ? c : first_dirty_cnode(as_nnode(c));
	}
	return nnode;
}

int get_cnodes_to_commit(ubifs_fs_info *c)
{
	if (!c->lpt_root || !test_bit(DIRTY_CNODE, &c->lpt_root->flags))
		return 0;
	c->lpt_cnext = first_dirty_cnode(c->lpt_root);
	ubifs_cnode *cnode = c->lpt_cnext;
	int cnt = 1;
	for (;;) {
		ubifs_assert(!test_bit(COW_CNODE, &cnode->flags));
		set_bit(COW_CNODE, &cnode->flags);
		ubifs_cnode *cnext = next_dirty_cnode(cnode);
		if (!cnext) {
			cnode->cnext = c->lpt_cnext;
			break;
		}
		cnode->cnext = cnext;
		cnode = cnext;
		cnt++;
	}
	ubifs_assert(cnt == c->dirty_nn_cnt + c->dirty_pn_cnt);
	return cnt;
}

void upd_ltab(ubifs_fs_info *c, int lnum, int free, int dirty)
{
	c->ltab[lnum - c->lpt_first].free = free;
	c->ltab[lnum - c->lpt_first].dirty += dirty;
}

/* The next LPT LEB after lnum, wrapping, that is wholly free and not set aside; it is marked for this commit. */
int alloc_lpt_leb(ubifs_fs_info *c, int *lnum)
{
	int n = *lnum - c->lpt_first + 1;
	for (int k = 0; k < c->lpt_lebs; k++) {
		int i = (n + k) % c->lpt_lebs;
		ubifs_lpt_lprops &e = c->ltab[i];
		if (e.tgc || e.cmt || e.free != c->leb_size)
			continue;
		e.cmt = 1;
		*lnum = i + c->lpt_first;
		return 0;
	}
	return -ENOSPC;
}

/* The write step's twin: the same sequence of LEBs, their marks cleared in order. */
int realloc_lpt_leb(ubifs_fs_info *c, int *lnum)
{
	int n = *lnum - c->lpt_first + 1;
	for (int k = 0; k < c->lpt_lebs; k++) {
		int i = (n + k) % c->lpt_lebs;
		if (!c->ltab[i].cmt)
			continue;
		c->ltab[i].cmt = 0;
		*lnum = i + c->lpt_first;
		return 0;
	}
	return -ENOSPC;
}

int node_len(const ubifs_fs_info *c, const ubifs_cnode *cnode) { return cnode->level ? c->nnode_sz : c->pnode_sz; }

/*
 * Where the lsave and the ltab go: at the start of a position if they fit.
 * The layout and the write step share this, so that both place them alike.
 */
struct lpt_placer {
	ubifs_fs_info *c;
	int lnum, offs;
	int done_lsave, done_ltab;
	bool write; /* pack into lpt_buf as well */

	void place_lsave()
	{
		done_lsave = 1;
		if (write)
			ubifs_pack_lsave(c, static_cast<u8 *>(c->lpt_buf) + offs, c->lsave);
		else {
			c->lsave_lnum = lnum;
			c->lsave_offs = offs;
		}
		offs += c->lsave_sz;
		dbg_chk_lpt_sz(c, 1, c->lsave_sz);
	}
	void place_ltab()
	{
		done_ltab = 1;
		if (write)
			ubifs_pack_ltab(c, static_cast<u8 *>(c->lpt_buf) + offs, c->ltab_cmt);
		else {
			c->ltab_lnum = lnum;
			c->ltab_offs = offs;
		}
		offs += c->ltab_sz;
		dbg_chk_lpt_sz(c, 1, c->ltab_sz);
	}
	/* At a LEB's start, or at the head: whichever of the two is due and fits goes first. */
	void place_fitting()
	{
		if (!done_lsave && offs + c->lsave_sz <= c->leb_size)
			place_lsave();
		if (!done_ltab && offs + c->ltab_sz <= c->leb_size)
			place_ltab();
	}
};

/* Reported in the name of the step that ran out: func. */
void out_of_space(const char *func, const char *what, const lpt_placer &p, int len)
{
	ubifs_err_for(func, "LPT out of space %sat LEB %d:%d needing %d, done_ltab %d, done_lsave %d", what, p.lnum,
		      p.offs, len, p.done_ltab, p.done_lsave);
	ubifs_dump_lpt_info(p.c);
	ubifs_dump_lpt_lebs(p.c);
	dump_stack();
}

int layout_cnodes(ubifs_fs_info *c)
{
	ubifs_cnode *cnode = c->lpt_cnext;
	if (!cnode)
		return 0;
	lpt_placer p = { c, c->nhead_lnum, c->nhead_offs, !c->big_lpt, 0, false };
	int len = 0, err = dbg_chk_lpt_sz(c, 0, 0);
	if (err)
		return err;
	p.place_fitting();
	/* Closes the current LEB (its padding is dirt) and moves to a new one. */
	auto next_leb = [&]() {
		int alen = ubifs_align(p.offs, c->min_io_size);
		upd_ltab(c, p.lnum, c->leb_size - alen, alen - p.offs);
		dbg_chk_lpt_sz(c, 2, c->leb_size - p.offs);
		int err = alloc_lpt_leb(c, &p.lnum);
		if (err)
			return err;
		ubifs_assert(p.lnum >= c->lpt_first && p.lnum <= c->lpt_last);
		p.offs = 0;
		return 0;
	};
	do {
		len = node_len(c, cnode);
		if (cnode->level)
			c->dirty_nn_cnt--;
		else
			c->dirty_pn_cnt--;
		while (p.offs + len > c->leb_size) {
			if (next_leb())
				goto no_space;
			if (!p.done_lsave) {
				p.place_lsave();
				continue;
			}
			if (!p.done_ltab) {
				p.place_ltab();
				continue;
			}
		}
		if (cnode->parent) {
			cnode->parent->nbranch[cnode->iip].lnum = p.lnum;
			cnode->parent->nbranch[cnode->iip].offs = p.offs;
		} else {
			c->lpt_lnum = p.lnum;
			c->lpt_offs = p.offs;
		}
		p.offs += len;
		dbg_chk_lpt_sz(c, 1, len);
		cnode = cnode->cnext;
	} while (cnode && cnode != c->lpt_cnext);

	if (!p.done_lsave) {
		len = c->lsave_sz;
		if (p.offs + len > c->leb_size && next_leb())
			goto no_space;
		p.place_lsave();
	}
	if (!p.done_ltab) {
		len = c->ltab_sz;
		if (p.offs + len > c->leb_size && next_leb())
			goto no_space;
		p.place_ltab();
	}
	{
		int alen = ubifs_align(p.offs, c->min_io_size);
		upd_ltab(c, p.lnum, c->leb_size - alen, alen - p.offs);
		dbg_chk_lpt_sz(c, 4, alen - p.offs);
		return dbg_chk_lpt_sz(c, 3, alen);
	}
no_space:
	out_of_space(__func__, "", p, len);
	return -ENOSPC;
}

/* Writes what was packed since from, padded to whole I/O units. */
int write_packed(ubifs_fs_info *c, int lnum, int from, int offs)
{
	int wlen = offs - from;
	if (!wlen)
		return 0;
	int alen = ubifs_align(wlen, c->min_io_size);
	u8 *buf = static_cast<u8 *>(c->lpt_buf);
	memset(buf + offs, 0xff, size_t(alen - wlen));
	return ubifs_leb_write(c, lnum, buf + from, from, alen);
}

int write_cnodes(ubifs_fs_info *c)
{
	ubifs_cnode *cnode = c->lpt_cnext;
	if (!cnode)
		return 0;
	lpt_placer p = { c, c->nhead_lnum, c->nhead_offs, !c->big_lpt, 0, true };
	int from = p.offs, len = 0, err;
	if (p.offs == 0) {
		err = ubifs_leb_unmap(c, p.lnum);
		if (err)
			return err;
	}
	p.place_fitting();
	auto next_leb = [&]() {
		int err = write_packed(c, p.lnum, from, p.offs);
		if (err)
			return err;
		dbg_chk_lpt_sz(c, 2, c->leb_size - p.offs);
		if (realloc_lpt_leb(c, &p.lnum)) {
			out_of_space("write_cnodes", "mismatch ", p, len);
			return -ENOSPC;
		}
		ubifs_assert(p.lnum >= c->lpt_first && p.lnum <= c->lpt_last);
		p.offs = from = 0;
		return ubifs_leb_unmap(c, p.lnum);
	};
	do {
		len = node_len(c, cnode);
		while (p.offs + len > c->leb_size) {
			err = next_leb();
			if (err)
				return err;
			if (!p.done_lsave) {
				p.place_lsave();
				continue;
			}
			if (!p.done_ltab) {
				p.place_ltab();
				continue;
			}
		}
		u8 *at = static_cast<u8 *>(c->lpt_buf) + p.offs;
		if (cnode->level)
			ubifs_pack_nnode(c, at, as_nnode(cnode));
		else
			ubifs_pack_pnode(c, at, as_pnode(cnode));
		/* Dirty first: a change after this copies the node no more, and its dirt counts again. */
		clear_bit(DIRTY_CNODE, &cnode->flags);
		clear_bit(COW_CNODE, &cnode->flags);
		p.offs += len;
		dbg_chk_lpt_sz(c, 1, len);
		cnode = cnode->cnext;
	} while (cnode && cnode != c->lpt_cnext);

	if (!p.done_lsave) {
		len = c->lsave_sz;
		if (p.offs + len > c->leb_size && (err = next_leb()))
			return err;
		p.place_lsave();
	}
	if (!p.done_ltab) {
		len = c->ltab_sz;
		if (p.offs + len > c->leb_size && (err = next_leb()))
			return err;
		p.place_ltab();
	}
	err = write_packed(c, p.lnum, from, p.offs);
	if (err)
		return err;
	int alen = ubifs_align(p.offs, c->min_io_size);
	dbg_chk_lpt_sz(c, 4, alen - p.offs);
	err = dbg_chk_lpt_sz(c, 3, alen);
	if (err)
		return err;
	c->nhead_lnum = p.lnum;
	c->nhead_offs = ubifs_align(p.offs, c->min_io_size);
	return 0;
}

/* Whether at most twice the tree's size is left in the LPT area. */
bool need_write_all(const ubifs_fs_info *c)
{
	long long free = 0;
	for (int i = 0; i < c->lpt_lebs; i++) {
		const ubifs_lpt_lprops &e = c->ltab[i];
		if (i + c->lpt_first == c->nhead_lnum)
			free += c->leb_size - c->nhead_offs;
		else if (e.free == c->leb_size || e.free + e.dirty == c->leb_size)
			free += c->leb_size;
	}
	return free <= c->lpt_sz * 2;
}

/* LPT LEBs of obsolete nodes only are free for this commit's table and unmapped after it. */
void lpt_tgc_start(ubifs_fs_info *c)
{
	for (int i = 0; i < c->lpt_lebs; i++) {
		ubifs_lpt_lprops &e = c->ltab[i];
		if (i + c->lpt_first == c->nhead_lnum)
			continue;
		if (e.dirty > 0 && e.free + e.dirty == c->leb_size) {
			e.tgc = 1;
			e.free = c->leb_size;
			e.dirty = 0;
		}
	}
}

int lpt_tgc_end(ubifs_fs_info *c)
{
	for (int i = 0; i < c->lpt_lebs; i++) {
		if (!c->ltab[i].tgc)
			continue;
		int err = ubifs_leb_unmap(c, i + c->lpt_first);
		if (err)
			return err;
		c->ltab[i].tgc = 0;
	}
	return 0;
}

void mark_ancestors_dirty(ubifs_fs_info *c, ubifs_nnode *nnode)
{
	for (; nnode && !test_and_set_bit(DIRTY_CNODE, &nnode->flags); nnode = nnode->parent) {
		c->dirty_nn_cnt++;
		ubifs_add_nnode_dirt(c, nnode);
	}
}

void do_make_pnode_dirty(ubifs_fs_info *c, ubifs_pnode *pnode)
{
	if (test_and_set_bit(DIRTY_CNODE, &pnode->flags))
		return;
	c->dirty_pn_cnt++;
	ubifs_add_lpt_dirt(c, pnode->parent->nbranch[pnode->iip].lnum, c->pnode_sz);
	mark_ancestors_dirty(c, pnode->parent);
}

ubifs_pnode *pnode_lookup(ubifs_fs_info *c, int i)
{
	const ubifs_lprops *lp = ubifs_lpt_lookup(c, c->main_first + (i << UBIFS_LPT_FANOUT_SHIFT));
	if (IS_ERR(lp))
		return reinterpret_cast<ubifs_pnode *>(const_cast<ubifs_lprops *>(lp));
	/* The records follow the node head directly. */
	return static_cast<ubifs_pnode *>(reinterpret_cast<ubifs_cnode *>(const_cast<ubifs_lprops *>(lp)) - 1);
}

ubifs_nnode *nnode_lookup(ubifs_fs_info *c, int num)
{
	if (!c->lpt_root) {
		int err = ubifs_read_nnode(c, nullptr, 0);
		if (err)
			return static_cast<ubifs_nnode *>(ERR_PTR(err));
	}
	ubifs_nnode *nnode = c->lpt_root;
	for (;;) {
		int iip = num & (UBIFS_LPT_FANOUT - 1);
		num >>= UBIFS_LPT_FANOUT_SHIFT;
		if (!num)
			return nnode;
		nnode = ubifs_get_nnode(c, nnode, iip);
		if (IS_ERR(nnode))
			return nnode;
	}
}

/* The first branch that was ever written, or the first branch when none was. */
int first_written(const ubifs_nnode *nnode, int from)
{
	for (int iip = from; iip < UBIFS_LPT_FANOUT; iip++)
		if (nnode->nbranch[iip].lnum)
			return iip;
	return -1;
}

/* The next pnode to the right that was ever written, or none. */
ubifs_pnode *next_pnode_to_dirty(ubifs_fs_info *c, ubifs_pnode *pnode)
{
	ubifs_nnode *nnode = pnode->parent;
	int iip = first_written(nnode, pnode->iip + 1);
	if (iip >= 0)
		return ubifs_get_pnode(c, nnode, iip);
	do {
		iip = nnode->iip + 1;
		nnode = nnode->parent;
		if (!nnode)
			return nullptr;
		iip = first_written(nnode, iip);
	} while (iip < 0);
	nnode = ubifs_get_nnode(c, nnode, iip);
	if (IS_ERR(nnode))
		return reinterpret_cast<ubifs_pnode *>(nnode);
	while (nnode->level > 1) {
		iip = first_written(nnode, 0);
		nnode = ubifs_get_nnode(c, nnode, iip < 0 ? 0 : iip);
		if (IS_ERR(nnode))
			return reinterpret_cast<ubifs_pnode *>(nnode);
	}
	iip = first_written(nnode, 0);
	return ubifs_get_pnode(c, nnode, iip < 0 ? 0 : iip);
}

/* Every pnode ever written, with the nnodes above it, is made dirty so that the commit rewrites the whole tree. */
int make_tree_dirty(ubifs_fs_info *c)
{
	ubifs_pnode *pnode = pnode_lookup(c, 0);
	while (pnode && !IS_ERR(pnode)) {
		do_make_pnode_dirty(c, pnode);
		pnode = next_pnode_to_dirty(c, pnode);
	}
	return IS_ERR(pnode) ? int(PTR_ERR(pnode)) : 0;
}

/*
 * The saved LEBs: the good ones in memory, so that the next mount has them
 * at once. Under the general checks one commit in four puts the same LEBs
 * at random places instead, so that nothing comes to rely on their order.
 */
void populate_lsave(ubifs_fs_info *c)
{
	if (!(c->lpt_dirty_flags & LSAVE_DIRTY)) {
		c->lpt_dirty_flags |= LSAVE_DIRTY;
		ubifs_add_lpt_dirt(c, c->lsave_lnum, c->lsave_sz);
	}
	if (c->lsave_cnt <= 0)
		return;
	bool scatter = dbg_switch(c, UBIFS_DBG_CHK_GEN) && !(prandom_u32() & 3);
	if (scatter)
		for (int i = 0; i < c->lsave_cnt; i++)
			c->lsave[i] = c->main_first;
	int cnt = 0;
	/* false once the ordered fill is full */
	auto save = [&](int lnum) {
		if (scatter) {
			c->lsave[prandom_u32() % u32(c->lsave_cnt)] = lnum;
			return true;
		}
		c->lsave[cnt++] = lnum;
		return cnt < c->lsave_cnt;
	};
	ubifs_lprops *lprops;
	list_head *lists[] = { &c->empty_list, &c->freeable_list, &c->frdi_idx_list };
	for (list_head *head : lists)
		list_for_each_entry(lprops, head, list)
			if (!save(lprops->lnum))
				return;
	const int heaps[] = { LPROPS_DIRTY_IDX, LPROPS_DIRTY, LPROPS_FREE };
	for (int cat : heaps) {
		const ubifs_lpt_heap *heap = &c->lpt_heap[cat - 1];
		for (int i = 0; i < heap->cnt; i++)
			if (!save(heap->arr[i]->lnum))
				return;
	}
	while (!scatter && cnt < c->lsave_cnt)
		c->lsave[cnt++] = c->main_first;
}

} // namespace

int lpt_node_len(const ubifs_fs_info *c, int type)
{
	switch (type) {
	case UBIFS_LPT_PNODE:
		return c->pnode_sz;
	case UBIFS_LPT_NNODE:
		return c->nnode_sz;
	case UBIFS_LPT_LTAB:
		return c->ltab_sz;
	case UBIFS_LPT_LSAVE:
		return c->lsave_sz;
	}
	return 0;
}

int lpt_node_type(const u8 *buf)
{
	const u8 *addr = buf + UBIFS_LPT_CRC_BYTES;
	int pos = 0;
	return int(ubifs_unpack_bits(&addr, &pos, UBIFS_LPT_TYPE_BITS));
}

/* The node number follows the type; read only once the whole node is known to lie in the buffer. */
int lpt_node_num(const ubifs_fs_info *c, const u8 *buf)
{
	const u8 *addr = buf + UBIFS_LPT_CRC_BYTES;
	int pos = UBIFS_LPT_TYPE_BITS;
	return int(ubifs_unpack_bits(&addr, &pos, c->pcnt_bits));
}

bool is_a_node(const ubifs_fs_info *c, const u8 *buf, int len)
{
	if (len < UBIFS_LPT_CRC_BYTES + (UBIFS_LPT_TYPE_BITS + 7) / 8)
		return false;
	int node_len = lpt_node_len(c, lpt_node_type(buf));
	if (!node_len || node_len > len)
		return false;
	const u8 *addr = buf;
	int pos = 0;
	u16 crc = u16(ubifs_unpack_bits(&addr, &pos, UBIFS_LPT_CRC_BITS));
	return crc == crc16(0xFFFF, buf + UBIFS_LPT_CRC_BYTES, size_t(node_len - UBIFS_LPT_CRC_BYTES));
}

namespace {

/* Marks the node found at lnum:offs dirty when that copy is the live one; obsolete copies are already dirt. */
int make_node_dirty(ubifs_fs_info *c, int type, int num, int lnum, int offs)
{
	switch (type) {
	case UBIFS_LPT_NNODE: {
		ubifs_nnode *nnode = nnode_lookup(c, num);
		if (IS_ERR(nnode))
			return int(PTR_ERR(nnode));
		const ubifs_nbranch *b = nnode->parent ? &nnode->parent->nbranch[nnode->iip] : nullptr;
		if (b ? b->lnum != lnum || b->offs != offs : c->lpt_lnum != lnum || c->lpt_offs != offs)
			return 0;
		mark_ancestors_dirty(c, nnode);
		return 0;
	}
	case UBIFS_LPT_PNODE: {
		ubifs_pnode *pnode = pnode_lookup(c, num);
		if (IS_ERR(pnode))
			return int(PTR_ERR(pnode));
		const ubifs_nbranch *b = &pnode->parent->nbranch[pnode->iip];
		if (b->lnum == lnum && b->offs == offs)
			do_make_pnode_dirty(c, pnode);
		return 0;
	}
	case UBIFS_LPT_LTAB:
		if (lnum == c->ltab_lnum && offs == c->ltab_offs && !(c->lpt_dirty_flags & LTAB_DIRTY)) {
			c->lpt_dirty_flags |= LTAB_DIRTY;
			ubifs_add_lpt_dirt(c, c->ltab_lnum, c->ltab_sz);
		}
		return 0;
	case UBIFS_LPT_LSAVE:
		if (lnum == c->lsave_lnum && offs == c->lsave_offs && !(c->lpt_dirty_flags & LSAVE_DIRTY)) {
			c->lpt_dirty_flags |= LSAVE_DIRTY;
			ubifs_add_lpt_dirt(c, c->lsave_lnum, c->lsave_sz);
		}
		return 0;
	}
	return -EINVAL;
}

int lpt_gc_lnum(ubifs_fs_info *c, int lnum)
{
	u8 *buf = static_cast<u8 *>(c->lpt_buf);
	int err = ubifs_leb_read(c, lnum, buf, 0, c->leb_size, 1);
	if (err)
		return err;
	for (int offs = 0; offs < c->leb_size;) {
		int len = c->leb_size - offs;
		if (!is_a_node(c, buf + offs, len)) {
			if (c->min_io_size == 1 || offs % c->min_io_size == 0)
				return 0;
			offs = ubifs_align(offs, c->min_io_size);
			continue;
		}
		int type = lpt_node_type(buf + offs), node_len = lpt_node_len(c, type);
		ubifs_assert(node_len != 0);
		mutex_lock(&c->lp_mutex);
		err = make_node_dirty(c, type, lpt_node_num(c, buf + offs), lnum, offs);
		mutex_unlock(&c->lp_mutex);
		if (err)
			return err;
		offs += node_len;
	}
	return 0;
}

/* The dirtiest LPT LEB that is neither the head nor wholly reclaimable; ties go to the lowest. */
int lpt_gc(ubifs_fs_info *c)
{
	int lnum = -1, dirty = 0;
	mutex_lock(&c->lp_mutex);
	for (int i = 0; i < c->lpt_lebs; i++) {
		const ubifs_lpt_lprops &e = c->ltab[i];
		ubifs_assert(!e.tgc);
		if (i + c->lpt_first == c->nhead_lnum || e.free + e.dirty == c->leb_size)
			continue;
		if (e.dirty > dirty) {
			dirty = e.dirty;
			lnum = i + c->lpt_first;
		}
	}
	mutex_unlock(&c->lp_mutex);
	if (lnum == -1)
		return -ENOSPC;
	int err = lpt_gc_lnum(c, lnum);
	if (err)
		return err;
	/*
	 * Every live node of the LEB is dirt now, so the LEB is wholly dirty. If
	 * not, its table entry counts space no node holds: collecting it again
	 * would change nothing, and the caller would loop for ever.
	 */
	mutex_lock(&c->lp_mutex);
	const ubifs_lpt_lprops &e = c->ltab[lnum - c->lpt_first];
	if (e.free + e.dirty != c->leb_size) {
		ubifs_err("LPT LEB %d: %d bytes used but no live node there", lnum, c->leb_size - e.free - e.dirty);
		err = -EUCLEAN;
	}
	mutex_unlock(&c->lp_mutex);
	return err;
}

/* Under lp_mutex on entry and exit: collects while the LPT area is short of space. */
int gc_while_short(ubifs_fs_info *c)
{
	while (need_write_all(c)) {
		mutex_unlock(&c->lp_mutex);
		int err = lpt_gc(c);
		mutex_lock(&c->lp_mutex);
		if (err)
			return err;
	}
	return 0;
}

} // namespace

int ubifs_lpt_start_commit(ubifs_fs_info *c)
{
	int err = 0;
	mutex_lock(&c->lp_mutex);
	err = dbg_chk_lpt_free_spc(c);
	if (!err)
		err = dbg_check_ltab(c);
	if (err)
		goto out;
	if (c->check_lpt_free) {
		c->check_lpt_free = 0;
		err = gc_while_short(c);
		if (err)
			goto out;
	}
	lpt_tgc_start(c);
	if (!c->dirty_pn_cnt)
		goto out;
	if (!c->big_lpt && need_write_all(c)) {
		err = make_tree_dirty(c);
		if (err)
			goto out;
		lpt_tgc_start(c);
	}
	if (c->big_lpt)
		populate_lsave(c);
	{
		int cnt = get_cnodes_to_commit(c);
		ubifs_assert(cnt != 0);
	}
	err = layout_cnodes(c);
	if (err)
		goto out;
	memcpy(c->ltab_cmt, c->ltab, sizeof(ubifs_lpt_lprops) * size_t(c->lpt_lebs));
	c->lpt_dirty_flags &= ~(LTAB_DIRTY | LSAVE_DIRTY);
out:
	mutex_unlock(&c->lp_mutex);
	return err;
}

int ubifs_lpt_end_commit(ubifs_fs_info *c)
{
	if (!c->lpt_cnext)
		return 0;
	int err = write_cnodes(c);
	if (err)
		return err;
	mutex_lock(&c->lp_mutex);
	ubifs_free_obsolete_cnodes(c);
	mutex_unlock(&c->lp_mutex);
	return 0;
}

int ubifs_lpt_post_commit(ubifs_fs_info *c)
{
	mutex_lock(&c->lp_mutex);
	int err = lpt_tgc_end(c);
	if (!err && c->big_lpt)
		err = gc_while_short(c);
	mutex_unlock(&c->lp_mutex);
	return err;
}
