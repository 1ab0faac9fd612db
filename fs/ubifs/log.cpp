/*
 * UBIFS log: the journal's table of contents. A reference node names each
 * LEB a journal head starts writing (a bud); a commit starts with a
 * commit-start node and the references of the heads' current LEBs, retires
 * the other buds and frees the log LEBs the new tail no longer needs.
 *
 * Locks: log_mutex serialises appends, the end of a commit and the
 * unmapping after it; the bud lock is empty on this one processor.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "ubifs.h"

namespace {

long long empty_log_bytes(const ubifs_fs_info *c)
{
	long long h = (long long)c->log_head_lnum * c->leb_size + c->log_head_offs;
	long long t = (long long)c->log_tail_lnum * c->leb_size;
	return h >= t ? c->log_bytes - h + t : t - h;
}

void remove_buds(ubifs_fs_info *c)
{
	ubifs_assert(list_empty(&c->old_bud_list));
	c->commit_bud_bytes = 0;
	rb_node *p = rb_first(&c->bud_tree);
	while (p) {
		ubifs_bud *bud = rb_entry(p, ubifs_bud, rb);
		p = rb_next(p);
		ubifs_wbuf *wbuf = &c->jheads[bud->jhead].wbuf;
		if (wbuf->lnum == bud->lnum) {
			/* The head goes on writing here: only what is written so far is committed. */
			c->commit_bud_bytes += wbuf->offs - bud->start;
			bud->start = wbuf->offs;
			continue;
		}
		c->commit_bud_bytes += c->leb_size - bud->start;
		rb_erase(&bud->rb, &c->bud_tree);
		list_del(&bud->list);
		/* Still taken: garbage collection keeps off it until the commit is done. */
		list_add(&bud->list, &c->old_bud_list);
	}
}

/* Seen bud LEB numbers of the compaction. */
struct done_ref {
	rb_node rb;
	int lnum;
};

/* 1: lnum was new and is now recorded; 0: seen before; -ENOMEM. */
int done_already(rb_root *done_tree, int lnum)
{
	rb_node **p = &done_tree->node, *parent = nullptr;
	while (*p) {
		parent = *p;
		done_ref *dr = rb_entry(parent, done_ref, rb);
		if (lnum < dr->lnum)
			p = &(*p)->left;
		else if (lnum > dr->lnum)
			p = &(*p)->right;
		else
			return 0;
	}
	auto *dr = static_cast<done_ref *>(kmalloc(sizeof(done_ref), GFP_NOFS | __GFP_ZERO));
	if (!dr)
		return -ENOMEM;
	dr->lnum = lnum;
	rb_link_node(&dr->rb, parent, p);
	rb_insert_color(&dr->rb, done_tree);
	return 1;
}

void destroy_done_tree(rb_root *done_tree)
{
	rb_node *n;
	while ((n = rb_first(done_tree))) {
		rb_erase(n, done_tree);
		kfree(rb_entry(n, done_ref, rb));
	}
}

/* Copies one node into the rewritten log, writing out the LEB in hand first when the node does not fit. */
int add_node(ubifs_fs_info *c, u8 *buf, int *lnum, int *offs, const void *node)
{
	int len = int(static_cast<const ubifs_ch *>(node)->len.get()), remains = c->leb_size - *offs;
	if (len > remains) {
		int sz = ubifs_align(*offs, c->min_io_size);
		ubifs_pad(c, buf + *offs, sz - *offs);
		int err = ubifs_leb_change(c, *lnum, buf, sz);
		if (err)
			return err;
		*lnum = ubifs_next_log_lnum(c, *lnum);
		*offs = 0;
	}
	memcpy(buf + *offs, node, size_t(len));
	*offs += ubifs_align(len, 8);
	return 0;
}

} // namespace

ubifs_bud *ubifs_search_bud(ubifs_fs_info *c, int lnum)
{
	rb_node *n = rb_find(lnum, &c->bud_tree, [](int l, const rb_node *p) {
		int b = rb_entry(p, ubifs_bud, rb)->lnum;
		return l < b ? -1 : l > b;
	});
	return n ? rb_entry(n, ubifs_bud, rb) : nullptr;
}

ubifs_wbuf *ubifs_get_wbuf(ubifs_fs_info *c, int lnum)
{
	if (!c->jheads)
		return nullptr;
	ubifs_bud *bud = ubifs_search_bud(c, lnum);
	return bud ? &c->jheads[bud->jhead].wbuf : nullptr;
}

void ubifs_add_bud(ubifs_fs_info *c, ubifs_bud *bud)
{
	ubifs_assert(!ubifs_search_bud(c, bud->lnum));
	rb_add(&bud->rb, &c->bud_tree, [](const rb_node *a, const rb_node *b) {
		return rb_entry(a, ubifs_bud, rb)->lnum < rb_entry(b, ubifs_bud, rb)->lnum;
	});
	if (c->jheads)
		list_add_tail(&bud->list, &c->jheads[bud->jhead].buds_list);
	else
		ubifs_assert(c->replaying && c->ro_mount);
	/* The rest of the LEB counts at once, written or not. */
	c->bud_bytes += c->leb_size - bud->start;
}

int ubifs_add_bud_to_log(ubifs_fs_info *c, int jhead, int lnum, int offs)
{
	auto *bud = static_cast<ubifs_bud *>(kmalloc(sizeof(ubifs_bud), GFP_NOFS));
	if (!bud)
		return -ENOMEM;
	auto *ref = static_cast<ubifs_ref_node *>(kmalloc(size_t(c->ref_node_alsz), GFP_NOFS | __GFP_ZERO));
	if (!ref) {
		kfree(bud);
		return -ENOMEM;
	}

	int err;
	{
		guard<mutex_held> g(&c->log_mutex);
		ubifs_assert(!c->ro_mount);
		if (c->ro_error) {
			err = -EROFS;
			goto out;
		}
		if (empty_log_bytes(c) - c->ref_node_alsz < c->min_log_space) {
			ubifs_commit_required(c);
			err = -EAGAIN;
			goto out;
		}
		/* bud_bytes changes only under log_mutex. */
		if (c->bud_bytes + c->leb_size - offs > (long long)c->max_bud_bytes) {
			ubifs_commit_required(c);
			err = -EAGAIN;
			goto out;
		}
		if (c->bud_bytes >= c->bg_commit_bytes && c->cmt_state == COMMIT_RESTING)
			ubifs_request_bg_commit(c);

		bud->lnum = lnum;
		bud->start = offs;
		bud->jhead = jhead;
		ref->ch.node_type = UBIFS_REF_NODE;
		ref->lnum.set(u32(lnum));
		ref->offs.set(u32(offs));
		ref->jhead.set(u32(jhead));

		if (c->log_head_offs > c->leb_size - c->ref_node_alsz) {
			c->log_head_lnum = ubifs_next_log_lnum(c, c->log_head_lnum);
			c->log_head_offs = 0;
		}
		if (c->log_head_offs == 0) {
			err = ubifs_leb_unmap(c, c->log_head_lnum);
			if (err)
				goto out;
		}
		if (bud->start == 0) {
			err = ubifs_leb_map(c, bud->lnum);
			if (err)
				goto out;
		}
		err = ubifs_write_node(c, ref, UBIFS_REF_NODE_SZ, c->log_head_lnum, c->log_head_offs);
		if (err)
			goto out;
		c->log_head_offs += c->ref_node_alsz;
		ubifs_add_bud(c, bud);
		kfree(ref);
		return 0;
	}
out:
	kfree(ref);
	kfree(bud);
	return err;
}

int ubifs_log_start_commit(ubifs_fs_info *c, int *ltail_lnum)
{
	int err = dbg_check_bud_bytes(c);
	if (err)
		return err;

	int max_len = ubifs_align(UBIFS_CS_NODE_SZ + UBIFS_REF_NODE_SZ * c->jhead_cnt, c->min_io_size);
	u8 *buf = static_cast<u8 *>(kmalloc(size_t(max_len), GFP_NOFS));
	if (!buf)
		return -ENOMEM;

	auto *cs = reinterpret_cast<ubifs_cs_node *>(buf);
	cs->ch.node_type = UBIFS_CS_NODE;
	cs->cmt_no.set(c->cmt_no);
	ubifs_prepare_node(c, cs, UBIFS_CS_NODE_SZ, 0);

	/* The heads' current LEBs go on as buds of the new log. */
	int len = UBIFS_CS_NODE_SZ;
	for (int i = 0; i < c->jhead_cnt; i++) {
		int lnum = c->jheads[i].wbuf.lnum, offs = c->jheads[i].wbuf.offs;
		if (lnum == -1 || offs == c->leb_size)
			continue;
		auto *ref = reinterpret_cast<ubifs_ref_node *>(buf + len);
		memset(ref, 0, UBIFS_REF_NODE_SZ);
		ref->ch.node_type = UBIFS_REF_NODE;
		ref->lnum.set(u32(lnum));
		ref->offs.set(u32(offs));
		ref->jhead.set(u32(i));
		ubifs_prepare_node(c, ref, UBIFS_REF_NODE_SZ, 0);
		len += UBIFS_REF_NODE_SZ;
	}
	ubifs_pad(c, buf + len, ubifs_align(len, c->min_io_size) - len);

	if (c->log_head_offs) {
		c->log_head_lnum = ubifs_next_log_lnum(c, c->log_head_lnum);
		c->log_head_offs = 0;
	}
	err = ubifs_leb_unmap(c, c->log_head_lnum);
	if (!err) {
		len = ubifs_align(len, c->min_io_size);
		err = ubifs_leb_write(c, c->log_head_lnum, buf, 0, len);
	}
	if (!err) {
		*ltail_lnum = c->log_head_lnum;
		c->log_head_offs += len;
		if (c->log_head_offs == c->leb_size) {
			c->log_head_lnum = ubifs_next_log_lnum(c, c->log_head_lnum);
			c->log_head_offs = 0;
		}
		remove_buds(c);
		/* New references may take the rest of the log while the commit runs. */
		c->min_log_space = 0;
	}
	kfree(buf);
	return err;
}

int ubifs_log_end_commit(ubifs_fs_info *c, int ltail_lnum)
{
	guard<mutex_held> g(&c->log_mutex);
	c->log_tail_lnum = ltail_lnum;
	c->min_log_space = c->leb_size;
	c->bud_bytes -= c->commit_bud_bytes;
	return dbg_check_bud_bytes(c);
}

int ubifs_log_post_commit(ubifs_fs_info *c, int old_ltail_lnum)
{
	while (!list_empty(&c->old_bud_list)) {
		ubifs_bud *bud = list_first_entry(&c->old_bud_list, ubifs_bud, list);
		int err = ubifs_change_one_lp(c, bud->lnum, LP_NO_CHANGE, LP_NO_CHANGE, 0, LPROPS_TAKEN, 0);
		if (err)
			return err;
		list_del(&bud->list);
		kfree(bud);
	}
	guard<mutex_held> g(&c->log_mutex);
	for (int lnum = old_ltail_lnum; lnum != c->log_tail_lnum; lnum = ubifs_next_log_lnum(c, lnum)) {
		int err = ubifs_leb_unmap(c, lnum);
		if (err)
			return err;
	}
	return 0;
}

int ubifs_consolidate_log(ubifs_fs_info *c)
{
	u8 *buf = static_cast<u8 *>(vmalloc((unsigned long)c->leb_size));
	if (!buf)
		return -ENOMEM;
	rb_root done_tree = RB_ROOT;
	int lnum = c->log_tail_lnum, write_lnum = c->log_tail_lnum, offs = 0, err = 0;
	bool cs_copied = false;

	for (;;) {
		ubifs_scan_leb *sleb = ubifs_scan(c, lnum, 0, c->leb_scan_buf, 0);
		if (IS_ERR(sleb)) {
			err = int(PTR_ERR(sleb));
			goto out;
		}
		ubifs_scan_node *snod;
		list_for_each_entry(snod, &sleb->nodes, list) {
			bool keep = false;
			if (snod->type == UBIFS_REF_NODE) {
				auto *ref = static_cast<const ubifs_ref_node *>(snod->node);
				err = done_already(&done_tree, int(ref->lnum.get()));
				if (err < 0)
					break;
				keep = err;
			} else if (snod->type == UBIFS_CS_NODE && !cs_copied) {
				cs_copied = keep = true;
			}
			err = keep ? add_node(c, buf, &write_lnum, &offs, snod->node) : 0;
			if (err)
				break;
		}
		ubifs_scan_destroy(sleb);
		if (err)
			goto out;
		if (lnum == c->log_head_lnum)
			break;
		lnum = ubifs_next_log_lnum(c, lnum);
	}
	if (offs) {
		int sz = ubifs_align(offs, c->min_io_size);
		ubifs_pad(c, buf + offs, sz - offs);
		err = ubifs_leb_change(c, write_lnum, buf, sz);
		if (err)
			goto out;
		offs = sz;
	}
	if (write_lnum == c->log_head_lnum) {
		ubifs_err("log is too full");
		err = -EINVAL;
		goto out;
	}
	/* Everything after the rewritten part is the log's free space again. */
	for (lnum = write_lnum;;) {
		lnum = ubifs_next_log_lnum(c, lnum);
		err = ubifs_leb_unmap(c, lnum);
		if (err || lnum == c->log_head_lnum)
			break;
	}
	if (!err) {
		c->log_head_lnum = write_lnum;
		c->log_head_offs = offs;
	}
out:
	destroy_done_tree(&done_tree);
	vfree(buf);
	return err;
}

int dbg_check_bud_bytes(ubifs_fs_info *c)
{
	if (!dbg_switch(c, UBIFS_DBG_CHK_GEN))
		return 0;
	long long bud_bytes = 0;
	for (int i = 0; i < c->jhead_cnt; i++) {
		ubifs_bud *bud;
		list_for_each_entry(bud, &c->jheads[i].buds_list, list)
			bud_bytes += c->leb_size - bud->start;
	}
	if (c->bud_bytes != bud_bytes) {
		ubifs_err("bad bud_bytes %lld, calculated %lld", c->bud_bytes, bud_bytes);
		return -EINVAL;
	}
	return 0;
}
