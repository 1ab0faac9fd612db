/*
 * UBIFS recovery after a power cut, as far as the master node goes: the
 * valid master node chosen from its two LEBs when they disagree, and
 * written back to both.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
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
