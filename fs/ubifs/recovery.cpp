/*
 * UBIFS recovery after a power cut: the valid master node chosen from its
 * two LEBs when they disagree and written back to both; the torn tail of
 * a journal head's last LEB cut at the last write (a read-only mount only
 * notes the LEBs to clean later); the index and LPT heads cleared of what
 * was written past them; an empty LEB found for garbage collection; and
 * inode sizes fixed from the data the journal holds.
 */
#include <qarno/errno.h>
#include <qarno/crc32.h>
#include <qarno/kernel.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "ubifs.h"

namespace {

bool is_empty(const u8 *buf, int len)
{
	for (int i = 0; i < len; i++)
		if (buf[i] != 0xFF)
			return false;
	return true;
}

/* What one master LEB holds: its bytes, its last valid master node, and a damaged slot after it. */
struct master_leb {
	u8 *buf = nullptr;
	const ubifs_mst_node *mst = nullptr;
	bool cor = false;
	~master_leb() { vfree(buf); }
	int offs() const { return int(reinterpret_cast<const u8 *>(mst) - buf); }
};

/* Only one damaged slot is accepted: the one a cut master write leaves. */
int get_master_node(const ubifs_fs_info *c, int lnum, master_leb *m)
{
	const int sz = c->mst_node_alsz;
	u8 *buf = static_cast<u8 *>(vmalloc((unsigned long)c->leb_size));
	if (!buf)
		return -ENOMEM;
	int err = ubifs_leb_read(c, lnum, buf, 0, c->leb_size, 0);
	if (err && err != -EBADMSG) {
		vfree(buf);
		return err;
	}

	/* The first slot that is surely no node. */
	int offs = 0;
	while (offs + UBIFS_MST_NODE_SZ <= c->leb_size &&
	       reinterpret_cast<const ubifs_ch *>(buf + offs)->magic.get() == UBIFS_NODE_MAGIC)
		offs += sz;

	const ubifs_mst_node *mst = nullptr;
	bool cor = false;
	if (offs) {
		offs -= sz;
		int ret = ubifs_scan_a_node(c, buf + offs, c->leb_size - offs, lnum, offs, 1);
		if (ret != SCANNED_A_NODE && offs) {
			offs -= sz;
			ret = ubifs_scan_a_node(c, buf + offs, c->leb_size - offs, lnum, offs, 1);
			if (ret != SCANNED_A_NODE)
				goto out_err;
		}
		if (ret == SCANNED_A_NODE) {
			if (reinterpret_cast<const ubifs_ch *>(buf + offs)->node_type != UBIFS_MST_NODE)
				goto out_err;
			mst = reinterpret_cast<const ubifs_mst_node *>(buf + offs);
			offs += sz;
		}
	}
	if (offs < c->leb_size) {
		if (!is_empty(buf + offs, min(c->leb_size - offs, sz)))
			cor = true;
		offs += sz;
	}
	if (offs < c->leb_size && !is_empty(buf + offs, c->leb_size - offs))
		goto out_err;
	m->buf = buf;
	m->mst = mst;
	m->cor = cor;
	return 0;

out_err:
	vfree(buf);
	return -EINVAL;
}

/* Both LEBs replaced by the node alone, marked as written by recovery. */
int write_rcvrd_mst_node(ubifs_fs_info *c, ubifs_mst_node *mst)
{
	u32 save_flags = mst->flags.get();
	mst->flags.set(save_flags | UBIFS_MST_RCVRY);
	ubifs_prepare_node(c, mst, UBIFS_MST_NODE_SZ, 1);
	int err = ubifs_leb_change(c, UBIFS_MST_LNUM, mst, c->mst_node_alsz);
	if (!err)
		err = ubifs_leb_change(c, UBIFS_MST_LNUM + 1, mst, c->mst_node_alsz);
	mst->flags.set(save_flags);
	return err;
}

/* Which copy holds the master node, by where a cut write can have stopped; null for none. */
const ubifs_mst_node *choose(const ubifs_fs_info *c, const master_leb &m1, const master_leb &m2)
{
	const int sz = c->mst_node_alsz;
	if (m1.mst) {
		int offs1 = m1.offs();
		if ((m1.mst->flags.get() & UBIFS_MST_RCVRY) && !offs1 && !m1.cor)
			return m1.mst; /* a recovery wrote it */
		if (m2.mst) {
			int offs2 = m2.offs();
			if (offs1 == offs2)
				return memcmp(reinterpret_cast<const u8 *>(m1.mst) + UBIFS_CH_SZ,
					      reinterpret_cast<const u8 *>(m2.mst) + UBIFS_CH_SZ,
					      UBIFS_MST_NODE_SZ - UBIFS_CH_SZ)
					       ? nullptr
					       : m1.mst;
			if (offs2 + sz == offs1) /* LEB 1 written, LEB 2 not yet */
				return m1.cor ? nullptr : m1.mst;
			if (!offs1 && c->leb_size - offs2 - sz < sz) /* LEB 1 begun anew, LEB 2 full */
				return m1.cor ? nullptr : m1.mst;
			return nullptr;
		}
		/* LEB 2 was being begun anew: LEB 1 holds its first node only. */
		return offs1 || m1.cor ? nullptr : m1.mst;
	}
	/* LEB 1 was being begun anew: LEB 2 must be full. */
	if (!m2.mst || m2.offs() + sz + sz <= c->leb_size)
		return nullptr;
	return m2.mst;
}

} // namespace

int ubifs_recover_master_node(ubifs_fs_info *c)
{
	master_leb m1, m2;
	const ubifs_mst_node *mst = nullptr;
	int err = get_master_node(c, UBIFS_MST_LNUM, &m1);
	if (!err)
		err = get_master_node(c, UBIFS_MST_LNUM + 1, &m2);
	if (!err) {
		mst = choose(c, m1, m2);
		if (!mst)
			err = -EINVAL;
	}
	if (!err) {
		ubifs_msg("recovered master node from LEB %d", mst == m1.mst ? UBIFS_MST_LNUM : UBIFS_MST_LNUM + 1);
		memcpy(c->mst_node, mst, UBIFS_MST_NODE_SZ);
		c->mst_offs = 0; /* where the recovered node is, or will be, written */
		if (c->ro_mount) {
			/* Kept for a remount read-write, which writes it; dirty, so that the recovery still runs. */
			c->rcvrd_mst_copy =
				static_cast<ubifs_mst_node *>(kmalloc(size_t(c->mst_node_alsz), GFP_KERNEL | __GFP_ZERO));
			if (!c->rcvrd_mst_copy)
				err = -ENOMEM;
			else
				memcpy(c->rcvrd_mst_copy, c->mst_node, UBIFS_MST_NODE_SZ);
			c->mst_node->flags.set(c->mst_node->flags.get() | UBIFS_MST_DIRTY);
		} else {
			c->max_sqnum = mst->ch.sqnum.get() - 1;
			err = write_rcvrd_mst_node(c, c->mst_node);
		}
		if (!err)
			return 0;
	}
	ubifs_err("failed to recover master node");
	if (m1.mst) {
		ubifs_err("dumping first master node");
		ubifs_dump_node(c, m1.mst);
	}
	if (m2.mst) {
		ubifs_err("dumping second master node");
		ubifs_dump_node(c, m2.mst);
	}
	return err;
}

int ubifs_write_rcvrd_mst_node(ubifs_fs_info *c)
{
	if (!c->rcvrd_mst_copy)
		return 0;
	c->rcvrd_mst_copy->flags.set(c->rcvrd_mst_copy->flags.get() | UBIFS_MST_DIRTY);
	c->mst_node->flags.set(c->mst_node->flags.get() | UBIFS_MST_DIRTY);
	int err = write_rcvrd_mst_node(c, c->rcvrd_mst_copy);
	if (err)
		return err;
	kfree(c->rcvrd_mst_copy);
	c->rcvrd_mst_copy = nullptr;
	return 0;
}

/* ---------------------------------------------------------------- LEBs */

namespace {

/* One LEB whose torn tail a read-only mount leaves for the remount to cut. */
struct ubifs_unclean_leb {
	list_head list;
	int lnum;
	int endpt;
};

/* Whether the stop at offs lies inside the last max_write_size unit written. */
bool is_last_write(const ubifs_fs_info *c, const u8 *buf, int offs)
{
	int empty_offs = ubifs_align(offs + 1, c->max_write_size);
	return is_empty(buf + empty_offs, c->leb_size - empty_offs);
}

/* A corrupt node is the torn last write when nothing follows its header's, or its own, write unit. */
bool no_more_nodes(const ubifs_fs_info *c, const u8 *buf, int offs, int lnum)
{
	int skip = ubifs_align(offs + UBIFS_CH_SZ, c->max_write_size);
	if (is_empty(buf + skip, c->leb_size - skip))
		return true;
	if (ubifs_check_node(c, buf + offs, lnum, offs, 1, 0) != -EUCLEAN)
		return false;
	int len = int(reinterpret_cast<const ubifs_ch *>(buf + offs)->len.get());
	skip = ubifs_align(offs + len, c->max_write_size);
	return skip <= c->leb_size && is_empty(buf + skip, c->leb_size - skip);
}

/* Pads to the next min. I/O unit after offs and erases the rest, as the LEB will be rewritten. */
void clean_buf(const ubifs_fs_info *c, u8 *buf, int offs)
{
	ubifs_assert(!(offs & 7));
	int empty_offs = ubifs_align(offs, c->min_io_size);
	ubifs_pad(c, buf + offs, empty_offs - offs);
	memset(buf + empty_offs, 0xff, size_t(c->leb_size - empty_offs));
}

/* The LEB rewritten up to endpt, padded to a min. I/O unit; what it held before offs read back first. */
int fix_unclean_leb(ubifs_fs_info *c, ubifs_scan_leb *sleb, int start, int endpt)
{
	u8 *buf = static_cast<u8 *>(sleb->buf);
	if (c->ro_mount && !c->remounting_rw) {
		auto *ucleb = static_cast<ubifs_unclean_leb *>(kmalloc(sizeof(ubifs_unclean_leb), GFP_NOFS | __GFP_ZERO));
		if (!ucleb)
			return -ENOMEM;
		ucleb->lnum = sleb->lnum;
		ucleb->endpt = endpt;
		list_add_tail(&ucleb->list, &c->unclean_leb_list);
		return 0;
	}
	if (endpt == 0)
		return ubifs_leb_unmap(c, sleb->lnum);
	if (start) {
		int err = ubifs_leb_read(c, sleb->lnum, buf, 0, start, 1);
		if (err)
			return err;
	}
	int len = ubifs_align(endpt, c->min_io_size), pad = ubifs_align(endpt, 8);
	if (len > pad)
		ubifs_pad(c, buf + pad, len - pad);
	return ubifs_leb_change(c, sleb->lnum, buf, len);
}

/* The end of a failed recovery of a LEB: reported as the recovery's own. */
ubifs_scan_leb *scan_failed(ubifs_scan_leb *sleb, int lnum, int err)
{
	ubifs_err_for("ubifs_recover_leb", "LEB %d scanning failed", lnum);
	ubifs_scan_destroy(sleb);
	return static_cast<ubifs_scan_leb *>(ERR_PTR(err));
}

int get_cs_sqnum(ubifs_fs_info *c, int lnum, int offs, unsigned long long *cs_sqnum)
{
	int err = -ENOMEM;
	auto *cs_node = static_cast<ubifs_cs_node *>(kmalloc(UBIFS_CS_NODE_SZ, GFP_KERNEL));
	if (!cs_node)
		goto out_err;
	err = -EINVAL;
	if (c->leb_size - offs < UBIFS_CS_NODE_SZ)
		goto out_err;
	err = ubifs_leb_read(c, lnum, cs_node, offs, UBIFS_CS_NODE_SZ, 0);
	if (err && err != -EBADMSG)
		goto out_err;
	err = -EINVAL;
	if (ubifs_scan_a_node(c, cs_node, UBIFS_CS_NODE_SZ, lnum, offs, 0) != SCANNED_A_NODE) {
		ubifs_err("Not a valid node");
		goto out_err;
	}
	if (cs_node->ch.node_type != UBIFS_CS_NODE) {
		ubifs_err("Node a CS node, type is %d", cs_node->ch.node_type);
		goto out_err;
	}
	if (cs_node->cmt_no.get() != c->cmt_no) {
		ubifs_err("CS node cmt_no %llu != current cmt_no %llu", cs_node->cmt_no.get(), c->cmt_no);
		goto out_err;
	}
	*cs_sqnum = cs_node->ch.sqnum.get();
	kfree(cs_node);
	return 0;
out_err:
	ubifs_err("failed to get CS sqnum");
	kfree(cs_node);
	return err;
}

/* Whatever was written past a head that the master node records goes. */
int recover_head(ubifs_fs_info *c, int lnum, int offs, void *sbuf)
{
	int len = c->max_write_size;
	if (offs + len > c->leb_size)
		len = c->leb_size - offs;
	if (!len)
		return 0;
	int err = ubifs_leb_read(c, lnum, sbuf, offs, len, 1);
	if (!err && is_empty(static_cast<const u8 *>(sbuf), len))
		return 0;
	if (offs == 0)
		return ubifs_leb_unmap(c, lnum);
	err = ubifs_leb_read(c, lnum, sbuf, 0, offs, 1);
	return err ? err : ubifs_leb_change(c, lnum, sbuf, offs);
}

int clean_an_unclean_leb(ubifs_fs_info *c, ubifs_unclean_leb *ucleb, void *sbuf)
{
	int lnum = ucleb->lnum, endpt = ucleb->endpt;
	if (!endpt)
		return ubifs_leb_unmap(c, lnum);
	u8 *buf = static_cast<u8 *>(sbuf);
	int err = ubifs_leb_read(c, lnum, buf, 0, endpt, 1);
	if (err && err != -EBADMSG)
		return err;
	int offs = 0, len = endpt;
	bool quiet = true;
	while (len >= 8) {
		_cond_resched();
		int ret = ubifs_scan_a_node(c, buf + offs, len, lnum, offs, quiet);
		if (ret == SCANNED_A_NODE) {
			int node_len = ubifs_align(int(reinterpret_cast<const ubifs_ch *>(buf + offs)->len.get()), 8);
			offs += node_len;
			len -= node_len;
			continue;
		}
		if (ret > 0) {
			offs += ret;
			len -= ret;
			continue;
		}
		if (ret == SCANNED_EMPTY_SPACE) {
			ubifs_err("unexpected empty space at %d:%d", lnum, offs);
			return -EUCLEAN;
		}
		if (quiet) {
			/* Once more, saying what is wrong. */
			quiet = false;
			continue;
		}
		ubifs_scanned_corruption(c, lnum, offs, buf + offs);
		return -EUCLEAN;
	}
	int sz = ubifs_align(endpt, c->min_io_size), pad = ubifs_align(endpt, 8);
	if (sz > pad)
		ubifs_pad(c, buf + pad, sz - pad);
	return ubifs_leb_change(c, lnum, buf, sz);
}

int grab_empty_leb(ubifs_fs_info *c)
{
	/* Before any commit can take what may be the only empty LEB. */
	int lnum = ubifs_find_free_leb_for_idx(c);
	if (lnum < 0) {
		ubifs_err("could not find an empty LEB");
		ubifs_dump_lprops(c);
		ubifs_dump_budg(c, nullptr);
		return lnum;
	}
	int err = ubifs_change_one_lp(c, lnum, LP_NO_CHANGE, LP_NO_CHANGE, 0, LPROPS_INDEX, 0);
	if (err)
		return err;
	c->gc_lnum = lnum;
	return ubifs_run_commit(c);
}

/* One inode's sizes as the replayed journal shows them. */
struct size_entry {
	rb_node rb;
	u32 inum;
	loff_t i_size;
	loff_t d_size;
	int exists;
	::inode *inode;
};

size_entry *find_ino(ubifs_fs_info *c, u32 inum)
{
	rb_node *n = rb_find(inum, &c->size_tree, [](u32 i, const rb_node *p) {
		u32 e = rb_entry(p, size_entry, rb)->inum;
		return i < e ? -1 : i > e;
	});
	return n ? rb_entry(n, size_entry, rb) : nullptr;
}

int add_ino(ubifs_fs_info *c, u32 inum, loff_t i_size, loff_t d_size, int exists)
{
	auto *e = static_cast<size_entry *>(kmalloc(sizeof(size_entry), GFP_KERNEL | __GFP_ZERO));
	if (!e)
		return -ENOMEM;
	e->inum = inum;
	e->i_size = i_size;
	e->d_size = d_size;
	e->exists = exists;
	rb_add(&e->rb, &c->size_tree, [](const rb_node *a, const rb_node *b) {
		return rb_entry(a, size_entry, rb)->inum < rb_entry(b, size_entry, rb)->inum;
	});
	return 0;
}

void remove_ino(ubifs_fs_info *c, u32 inum)
{
	size_entry *e = find_ino(c, inum);
	if (!e)
		return;
	rb_erase(&e->rb, &c->size_tree);
	kfree(e);
}

int fix_size_in_place(ubifs_fs_info *c, size_entry *e)
{
	ubifs_key key = ino_key_init(e->inum);
	int lnum, offs, err;
	u8 *p = static_cast<u8 *>(c->leb_scan_buf);
	err = ubifs_tnc_locate(c, &key, p, &lnum, &offs);
	if (err)
		goto out;
	{
		auto *ino = reinterpret_cast<ubifs_ino_node *>(p);
		if (loff_t(ino->size.get()) >= e->d_size)
			return 0;
		err = ubifs_leb_read(c, lnum, p, 0, c->leb_size, 1);
		if (err)
			goto out;
		ino = reinterpret_cast<ubifs_ino_node *>(p + offs);
		ino->size.set(u64(e->d_size));
		int len = int(ino->ch.len.get());
		ino->ch.crc.set(crc32_le(UBIFS_CRC32_INIT, p + offs + 8, size_t(len - 8)));
		len = c->leb_size;
		while (len > 0 && p[len - 1] == 0xff)
			len--;
		err = ubifs_leb_change(c, lnum, p, ubifs_align(len, c->min_io_size));
	}
out:
	if (err)
		ubifs_warn("inode %lu failed to fix size %lld -> %lld error %d", (unsigned long)e->inum,
			   (long long)e->i_size, (long long)e->d_size, err);
	return err;
}

} // namespace

ubifs_scan_leb *ubifs_recover_leb(ubifs_fs_info *c, int lnum, int offs, void *sbuf, int jhead)
{
	int grouped = jhead == -1 ? 0 : c->jheads[jhead].grouped, start = offs, ret = 0;
	ubifs_scan_leb *sleb = ubifs_start_scan(c, lnum, offs, sbuf);
	if (IS_ERR(sleb))
		return sleb;
	u8 *buf = static_cast<u8 *>(sbuf);
	int len = c->leb_size - offs, err;

	ubifs_assert(len >= 8);
	while (len >= 8) {
		_cond_resched();
		ret = ubifs_scan_a_node(c, buf + offs, len, lnum, offs, 1);
		if (ret == SCANNED_A_NODE) {
			auto *ch = reinterpret_cast<const ubifs_ch *>(buf + offs);
			err = ubifs_add_snod(c, sleb, buf + offs, offs);
			if (err)
				return scan_failed(sleb, lnum, err);
			int node_len = ubifs_align(int(ch->len.get()), 8);
			offs += node_len;
			len -= node_len;
		} else if (ret > 0) {
			offs += ret;
			len -= ret;
		} else if (ret == SCANNED_EMPTY_SPACE || ret == SCANNED_A_CORRUPT_NODE || ret == SCANNED_A_BAD_PAD_NODE ||
			   ret == 0) {
			break;
		} else {
			ubifs_err("unexpected return value %d", ret);
			return scan_failed(sleb, lnum, -EINVAL);
		}
	}

	bool ok = true;
	if (ret == 0 || ret == SCANNED_A_BAD_PAD_NODE || ret == SCANNED_A_CORRUPT_NODE) {
		ok = ret == SCANNED_A_CORRUPT_NODE ? no_more_nodes(c, buf, offs, lnum) : is_last_write(c, buf, offs);
		if (!ok)
			ubifs_err("corruption %d", ret);
	} else if (!is_empty(buf + offs, len)) {
		ok = is_last_write(c, buf, offs);
		if (!ok) {
			/* No node was classified here: the report is of where the written bytes start. */
			int corruption = 0;
			while (buf[offs + corruption] == 0xff)
				corruption++;
			ubifs_err("corrupt empty space LEB %d:%d, corruption starts at %d", lnum, offs, corruption);
			offs += corruption;
		}
	}
	if (!ok) {
		ubifs_scanned_corruption(c, lnum, offs, buf + offs);
		return scan_failed(sleb, lnum, -EUCLEAN);
	}

	/* An incomplete group goes whole; in the GC head so does the min. I/O unit the cut write touched. */
	int min_io_unit = offs & ~(c->min_io_size - 1);
	if (grouped)
		while (!list_empty(&sleb->nodes)) {
			ubifs_scan_node *snod = list_last_entry(&sleb->nodes, ubifs_scan_node, list);
			if (static_cast<const ubifs_ch *>(snod->node)->group_type != UBIFS_IN_NODE_GROUP)
				break;
			offs = snod->offs;
			list_del(&snod->list);
			kfree(snod);
			sleb->nodes_cnt--;
		}
	if (jhead == GCHD)
		while (offs > min_io_unit && !list_empty(&sleb->nodes)) {
			ubifs_scan_node *snod = list_last_entry(&sleb->nodes, ubifs_scan_node, list);
			offs = snod->offs;
			list_del(&snod->list);
			kfree(snod);
			sleb->nodes_cnt--;
		}

	clean_buf(c, buf, offs);
	ubifs_end_scan(c, sleb, lnum, ubifs_align(offs, c->min_io_size));

	int endpt = start;
	if (!list_empty(&sleb->nodes)) {
		ubifs_scan_node *snod = list_last_entry(&sleb->nodes, ubifs_scan_node, list);
		endpt = snod->offs + snod->len;
	}
	err = fix_unclean_leb(c, sleb, start, endpt);
	if (err)
		return scan_failed(sleb, lnum, err);
	return sleb;
}

ubifs_scan_leb *ubifs_recover_log_leb(ubifs_fs_info *c, int lnum, int offs, void *sbuf)
{
	/* Only the last log LEB can have been torn: a newer one after it means worse damage. */
	int next_lnum = ubifs_next_log_lnum(c, lnum);
	if (next_lnum != c->log_tail_lnum) {
		ubifs_scan_leb *sleb = ubifs_scan(c, next_lnum, 0, sbuf, 0);
		if (IS_ERR(sleb))
			return sleb;
		if (sleb->nodes_cnt) {
			ubifs_scan_node *snod = list_first_entry(&sleb->nodes, ubifs_scan_node, list);
			unsigned long long cs_sqnum = c->commit_start_sqnum;
			if (cs_sqnum == 0) {
				int err = get_cs_sqnum(c, lnum, offs, &cs_sqnum);
				if (err) {
					ubifs_scan_destroy(sleb);
					return static_cast<ubifs_scan_leb *>(ERR_PTR(err));
				}
			}
			if (snod->sqnum > cs_sqnum) {
				ubifs_err("unrecoverable log corruption in LEB %d", lnum);
				ubifs_scan_destroy(sleb);
				return static_cast<ubifs_scan_leb *>(ERR_PTR(-EUCLEAN));
			}
		}
		ubifs_scan_destroy(sleb);
	}
	return ubifs_recover_leb(c, lnum, offs, sbuf, -1);
}

int ubifs_recover_inl_heads(ubifs_fs_info *c, void *sbuf)
{
	ubifs_assert(!c->ro_mount || c->remounting_rw);
	int err = recover_head(c, c->ihead_lnum, c->ihead_offs, sbuf);
	return err ? err : recover_head(c, c->nhead_lnum, c->nhead_offs, sbuf);
}

int ubifs_clean_lebs(ubifs_fs_info *c, void *sbuf)
{
	while (!list_empty(&c->unclean_leb_list)) {
		auto *ucleb = list_first_entry(&c->unclean_leb_list, ubifs_unclean_leb, list);
		int err = clean_an_unclean_leb(c, ucleb, sbuf);
		if (err)
			return err;
		list_del(&ucleb->list);
		kfree(ucleb);
	}
	return 0;
}

void ubifs_destroy_unclean_lebs(ubifs_fs_info *c)
{
	while (!list_empty(&c->unclean_leb_list)) {
		auto *ucleb = list_first_entry(&c->unclean_leb_list, ubifs_unclean_leb, list);
		list_del(&ucleb->list);
		kfree(ucleb);
	}
}

int ubifs_rcvry_gc_commit(ubifs_fs_info *c)
{
	ubifs_wbuf *wbuf = &c->jheads[GCHD].wbuf;
	c->gc_lnum = -1;
	if (wbuf->lnum == -1 || wbuf->offs == c->leb_size)
		return grab_empty_leb(c);

	ubifs_lprops lp;
	int err = ubifs_find_dirty_leb(c, &lp, wbuf->offs, 2);
	if (err) {
		if (err != -ENOSPC)
			return err;
		return grab_empty_leb(c);
	}
	ubifs_assert(!(lp.flags & LPROPS_INDEX));
	ubifs_assert(lp.free + lp.dirty >= wbuf->offs);

	/* The commit first: the collection needs the LEB's nodes out of the journal. */
	err = ubifs_run_commit(c);
	if (err)
		return err;
	mutex_lock(&wbuf->io_mutex);
	err = ubifs_garbage_collect_leb(c, &lp);
	if (err >= 0) {
		int err2 = ubifs_wbuf_sync_nolock(wbuf);
		if (err2)
			err = err2;
	}
	mutex_unlock(&wbuf->io_mutex);
	if (err < 0) {
		ubifs_err("GC failed, error %d", err);
		return err == -EAGAIN ? -EINVAL : err;
	}
	ubifs_assert(err == LEB_RETAINED);
	if (err != LEB_RETAINED)
		return -EINVAL;
	return ubifs_leb_unmap(c, c->gc_lnum);
}

/* ---------------------------------------------------------------- inode sizes */

int ubifs_recover_size_accum(ubifs_fs_info *c, const ubifs_key *key, int deletion, loff_t new_size)
{
	u32 inum = key_inum(*key);
	size_entry *e;
	switch (key_type(*key)) {
	case UBIFS_INO_KEY:
		if (deletion) {
			remove_ino(c, inum);
			return 0;
		}
		e = find_ino(c, inum);
		if (!e)
			return add_ino(c, inum, new_size, 0, 1);
		e->i_size = new_size;
		e->exists = 1;
		return 0;
	case UBIFS_DATA_KEY:
		e = find_ino(c, inum);
		if (!e)
			return add_ino(c, inum, 0, new_size, 0);
		if (new_size > e->d_size)
			e->d_size = new_size;
		return 0;
	case UBIFS_TRUN_KEY:
		e = find_ino(c, inum);
		if (e)
			e->d_size = new_size;
		return 0;
	}
	return 0;
}

int ubifs_recover_size(ubifs_fs_info *c)
{
	rb_node *this_node = rb_first(&c->size_tree);
	while (this_node) {
		size_entry *e = rb_entry(this_node, size_entry, rb);
		if (!e->exists) {
			ubifs_key key = ino_key_init(e->inum);
			int err = ubifs_tnc_lookup(c, &key, c->leb_scan_buf);
			if (err && err != -ENOENT)
				return err;
			if (err == -ENOENT) {
				/* Data nodes with no inode: they go. */
				err = ubifs_tnc_remove_ino(c, e->inum);
				if (err)
					return err;
			} else {
				auto *ino = static_cast<const ubifs_ino_node *>(c->leb_scan_buf);
				e->exists = 1;
				e->i_size = loff_t(ino->size.get());
			}
		}
		if (e->exists && e->i_size < e->d_size) {
			if (c->ro_mount) {
				ubifs_assert(!e->inode);
				::inode *inode = ubifs_iget(c->vfs_sb, e->inum);
				if (IS_ERR(inode))
					return int(PTR_ERR(inode));
				if (inode->i_size < e->d_size) {
					/* Pinned, so that the corrected size is what readers see until the remount. */
					inode->i_size = e->d_size;
					ubifs_inode_of(inode)->ui_size = e->d_size;
					ubifs_inode_of(inode)->synced_i_size = e->d_size;
					e->inode = inode;
					this_node = rb_next(this_node);
					continue;
				}
				iput(inode);
			} else {
				int err = fix_size_in_place(c, e);
				if (err)
					return err;
				if (e->inode)
					iput(e->inode);
			}
		}
		this_node = rb_next(this_node);
		rb_erase(&e->rb, &c->size_tree);
		kfree(e);
	}
	return 0;
}

void ubifs_destroy_size_tree(ubifs_fs_info *c)
{
	rb_node *n;
	while ((n = rb_first(&c->size_tree))) {
		size_entry *e = rb_entry(n, size_entry, rb);
		if (e->inode)
			iput(e->inode);
		rb_erase(n, &c->size_tree);
		kfree(e);
	}
}
