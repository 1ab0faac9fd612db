/*
 * The UBIFS master node: two copies, LEB 1 and LEB 2, each a growing
 * sequence of nodes whose last is current. Read and checked at mount;
 * appended to both LEBs by commit, mount and unmount.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "ubifs.h"

namespace {

constexpr int UBIFS_MIN_LEB_CNT = 17;

/*
 * The last node of a master LEB's scan: 0 (none: *offs stays), -EINVAL for
 * another type (reported as the master scan's own), or a scan error.
 */
int last_master_node(ubifs_fs_info *c, int lnum, ubifs_scan_leb **psleb)
{
	ubifs_scan_leb *sleb = ubifs_scan(c, lnum, 0, c->leb_scan_buf, 1);
	if (IS_ERR(sleb))
		return int(PTR_ERR(sleb));
	*psleb = sleb;
	if (!sleb->nodes_cnt)
		return 0;
	ubifs_scan_node *snod = list_last_entry(&sleb->nodes, ubifs_scan_node, list);
	if (snod->type != UBIFS_MST_NODE) {
		ubifs_err_for("scan_for_master", "unexpected node type %d master LEB %d:%d", snod->type, lnum, snod->offs);
		ubifs_scan_destroy(sleb);
		return -EINVAL;
	}
	return 0;
}

/* The current master node when both copies agree, -EUCLEAN when they do not. */
int scan_for_master(ubifs_fs_info *c)
{
	ubifs_scan_leb *sleb;
	int offs = 0;
	int err = last_master_node(c, UBIFS_MST_LNUM, &sleb);
	if (err)
		return err;
	int nodes_cnt = sleb->nodes_cnt;
	if (nodes_cnt) {
		ubifs_scan_node *snod = list_last_entry(&sleb->nodes, ubifs_scan_node, list);
		memcpy(c->mst_node, snod->node, size_t(snod->len));
		offs = snod->offs;
	}
	ubifs_scan_destroy(sleb);

	err = last_master_node(c, UBIFS_MST_LNUM + 1, &sleb);
	if (err)
		return err;
	/* The headers differ: the second copy always has the larger sequence number. */
	err = -EUCLEAN;
	if (sleb->nodes_cnt == nodes_cnt && nodes_cnt) {
		ubifs_scan_node *snod = list_last_entry(&sleb->nodes, ubifs_scan_node, list);
		if (snod->offs == offs && !memcmp(reinterpret_cast<u8 *>(c->mst_node) + UBIFS_CH_SZ,
						  static_cast<u8 *>(snod->node) + UBIFS_CH_SZ,
						  UBIFS_MST_NODE_SZ - UBIFS_CH_SZ)) {
			c->mst_offs = offs;
			err = 0;
		}
	}
	ubifs_scan_destroy(sleb);
	return err;
}

/*
 * Whether figures read from the media add up to more than limit. A sum
 * that wraps would let a pair of huge figures pass as a small one: a sum
 * past the largest value is above any limit, one below the smallest is not.
 */
bool sum_above(const long long *v, int n, long long limit)
{
	long long sum = 0;
	for (int i = 0; i < n; i++)
		if (__builtin_add_overflow(sum, v[i], &sum))
			return v[i] > 0;
	return sum > limit;
}

int validate_master(const ubifs_fs_info *c)
{
	int err;
	long long main_sz = (long long)c->main_lebs * c->leb_size;
	const ubifs_lp_stats &lst = c->lp_stats;

	if (c->max_sqnum >= SQNUM_WATERMARK) {
		err = 1;
		goto out;
	}
	if (c->cmt_no >= c->max_sqnum) {
		err = 2;
		goto out;
	}
	if (c->highest_inum >= INUM_WATERMARK) {
		err = 3;
		goto out;
	}
	if (c->log_head_lnum < UBIFS_LOG_LNUM || c->log_head_lnum >= UBIFS_LOG_LNUM + c->log_lebs || c->log_head_offs < 0 ||
	    c->log_head_offs >= c->leb_size || c->log_head_offs & (c->min_io_size - 1)) {
		err = 4;
		goto out;
	}
	if (c->root_zbranch.lnum >= c->leb_cnt || c->root_zbranch.lnum < c->main_first || c->root_zbranch.offs >= c->leb_size ||
	    c->root_zbranch.offs & 7) {
		err = 5;
		goto out;
	}
	if (c->root_zbranch.len < c->ranges[UBIFS_IDX_NODE].min_len || c->root_zbranch.len > c->ranges[UBIFS_IDX_NODE].max_len) {
		err = 6;
		goto out;
	}
	if (c->gc_lnum >= c->leb_cnt || c->gc_lnum < c->main_first) {
		err = 7;
		goto out;
	}
	if (c->ihead_lnum >= c->leb_cnt || c->ihead_lnum < c->main_first || c->ihead_offs % c->min_io_size ||
	    c->ihead_offs < 0 || c->ihead_offs > c->leb_size || c->ihead_offs & 7) {
		err = 8;
		goto out;
	}
	if (c->old_idx_sz & 7 || c->old_idx_sz >= (unsigned long long)main_sz) {
		err = 9;
		goto out;
	}
	if (c->lpt_lnum < c->lpt_first || c->lpt_lnum > c->lpt_last || c->lpt_offs < 0 ||
	    (long long)c->lpt_offs + c->nnode_sz > c->leb_size) {
		err = 10;
		goto out;
	}
	if (c->nhead_lnum < c->lpt_first || c->nhead_lnum > c->lpt_last || c->nhead_offs < 0 ||
	    c->nhead_offs % c->min_io_size || c->nhead_offs > c->leb_size) {
		err = 11;
		goto out;
	}
	if (c->ltab_lnum < c->lpt_first || c->ltab_lnum > c->lpt_last || c->ltab_offs < 0 ||
	    (long long)c->ltab_offs + c->ltab_sz > c->leb_size) {
		err = 12;
		goto out;
	}
	if (c->big_lpt && (c->lsave_lnum < c->lpt_first || c->lsave_lnum > c->lpt_last || c->lsave_offs < 0 ||
			   (long long)c->lsave_offs + c->lsave_sz > c->leb_size)) {
		err = 13;
		goto out;
	}
	if (c->lscan_lnum < c->main_first || c->lscan_lnum >= c->leb_cnt) {
		err = 14;
		goto out;
	}
	if (lst.empty_lebs < 0 || lst.empty_lebs > c->main_lebs - 2) {
		err = 15;
		goto out;
	}
	if (lst.idx_lebs < 0 || lst.idx_lebs > c->main_lebs - 1) {
		err = 16;
		goto out;
	}
	if (lst.total_free < 0 || lst.total_free > main_sz || lst.total_free & 7) {
		err = 17;
		goto out;
	}
	if (lst.total_dirty < 0 || (lst.total_dirty & 7)) {
		err = 18;
		goto out;
	}
	if (lst.total_used < 0 || (lst.total_used & 7)) {
		err = 19;
		goto out;
	}
	{
		const long long space[] = { lst.total_free, lst.total_dirty, lst.total_used };
		if (sum_above(space, 3, main_sz)) {
			err = 20;
			goto out;
		}
	}
	{
		const long long unusable[] = { lst.total_dead, lst.total_dark, lst.total_used, (long long)c->old_idx_sz };
		if (sum_above(unusable, 4, main_sz)) {
			err = 21;
			goto out;
		}
	}
	if (lst.total_dead < 0 || lst.total_dead > lst.total_free + lst.total_dirty || lst.total_dead & 7) {
		err = 22;
		goto out;
	}
	if (lst.total_dark < 0 || lst.total_dark > lst.total_free + lst.total_dirty || lst.total_dark & 7) {
		err = 23;
		goto out;
	}
	return 0;

out:
	ubifs_err("bad master node at offset %d error %d", c->mst_offs, err);
	ubifs_dump_node(c, c->mst_node);
	return -EINVAL;
}

} // namespace

int ubifs_read_master(ubifs_fs_info *c)
{
	c->mst_node = static_cast<ubifs_mst_node *>(kmalloc(size_t(c->mst_node_alsz), GFP_KERNEL | __GFP_ZERO));
	if (!c->mst_node)
		return -ENOMEM;
	int err = scan_for_master(c);
	if (err == -EUCLEAN)
		err = ubifs_recover_master_node(c);
	if (err)
		return err; /* the caller frees mst_node */

	ubifs_mst_node *mst = c->mst_node;
	mst->flags.set(mst->flags.get() & ~UBIFS_MST_RCVRY);
	c->max_sqnum = mst->ch.sqnum.get();
	/* A number past 32 bits must not wrap into a small one that a new inode could reuse. */
	u64 highest_inum = mst->highest_inum.get();
	c->highest_inum = highest_inum >= INUM_WATERMARK ? INUM_WATERMARK : u32(highest_inum);
	c->cmt_no = mst->cmt_no.get();
	c->root_zbranch.lnum = int(mst->root_lnum.get());
	c->root_zbranch.offs = int(mst->root_offs.get());
	c->root_zbranch.len = int(mst->root_len.get());
	c->log_head_lnum = int(mst->log_lnum.get());
	c->gc_lnum = int(mst->gc_lnum.get());
	c->ihead_lnum = int(mst->ihead_lnum.get());
	c->ihead_offs = int(mst->ihead_offs.get());
	c->old_idx_sz = mst->index_size.get();
	c->lpt_lnum = int(mst->lpt_lnum.get());
	c->lpt_offs = int(mst->lpt_offs.get());
	c->nhead_lnum = int(mst->nhead_lnum.get());
	c->nhead_offs = int(mst->nhead_offs.get());
	c->ltab_lnum = int(mst->ltab_lnum.get());
	c->ltab_offs = int(mst->ltab_offs.get());
	c->lsave_lnum = int(mst->lsave_lnum.get());
	c->lsave_offs = int(mst->lsave_offs.get());
	c->lscan_lnum = int(mst->lscan_lnum.get());
	c->lp_stats.empty_lebs = int(mst->empty_lebs.get());
	c->lp_stats.idx_lebs = int(mst->idx_lebs.get());
	c->lp_stats.total_free = (long long)mst->total_free.get();
	c->lp_stats.total_dirty = (long long)mst->total_dirty.get();
	c->lp_stats.total_used = (long long)mst->total_used.get();
	c->lp_stats.total_dead = (long long)mst->total_dead.get();
	c->lp_stats.total_dark = (long long)mst->total_dark.get();
	c->calc_idx_sz = c->old_idx_sz;
	if (mst->flags.get() & UBIFS_MST_NO_ORPHS)
		c->no_orphs = 1;

	/* The volume grew (the superblock took the new count): the new LEBs are empty. */
	int old_leb_cnt = int(mst->leb_cnt.get());
	if (old_leb_cnt != c->leb_cnt) {
		if (c->leb_cnt < old_leb_cnt || c->leb_cnt < UBIFS_MIN_LEB_CNT) {
			ubifs_err("bad leb_cnt on master node");
			ubifs_dump_node(c, mst);
			return -EINVAL;
		}
		/* Unsigned: the figures are not checked yet and must not overflow. */
		u64 growth = u64(c->leb_cnt - old_leb_cnt);
		c->lp_stats.empty_lebs = int(u32(c->lp_stats.empty_lebs) + u32(growth));
		c->lp_stats.total_free = (long long)(u64(c->lp_stats.total_free) + growth * u64(c->leb_size));
		c->lp_stats.total_dark = (long long)(u64(c->lp_stats.total_dark) + growth * u64(c->dark_wm));
		/* Written by the next master write, which every read-write mount makes. */
		mst->leb_cnt.set(u32(c->leb_cnt));
		mst->empty_lebs.set(u32(c->lp_stats.empty_lebs));
		mst->total_free.set(u64(c->lp_stats.total_free));
		mst->total_dark.set(u64(c->lp_stats.total_dark));
	}

	err = validate_master(c);
	if (err)
		return err;
	return dbg_old_index_check_init(c);
}

int ubifs_write_master(ubifs_fs_info *c)
{
	ubifs_assert(!c->ro_media && !c->ro_mount);
	if (c->ro_error)
		return -EROFS;
	int lnum = UBIFS_MST_LNUM, offs = c->mst_offs + c->mst_node_alsz;
	if (offs + UBIFS_MST_NODE_SZ > c->leb_size) {
		int err = ubifs_leb_unmap(c, lnum);
		if (err)
			return err;
		offs = 0;
	}
	c->mst_offs = offs;
	c->mst_node->highest_inum.set(c->highest_inum);
	int err = ubifs_write_node(c, c->mst_node, UBIFS_MST_NODE_SZ, lnum, offs);
	if (err)
		return err;
	lnum += 1;
	if (!offs) {
		err = ubifs_leb_unmap(c, lnum);
		if (err)
			return err;
	}
	return ubifs_write_node(c, c->mst_node, UBIFS_MST_NODE_SZ, lnum, offs);
}
