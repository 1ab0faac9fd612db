/*
 * A host-made UBIFS image on a UBI volume with the mount record set up for
 * the tree node cache as the superblock and master node give it (the root
 * index node's position, fanout, main area), or an empty index in memory
 * for fixtures built node by node.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/mtd/ubi.h>
#include <qarno/slab.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/lpt_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/fs/ubifs/volume_fixture.h"

namespace ubifst {

inline int image_lebs(const ubifs_image &img) { return int(img.size / img.leb_size); }

/* Kernel stacks are small: the image's nodes are read where they lie, nothing of them is kept. */
struct index_volume : volume {
	int clean_before = ubifs_clean_zn_cnt;

	/* The image's LEBs on the volume, the record set up from its superblock and master node. */
	explicit index_volume(const ubifs_image &img, int lebs = 0)
		: volume(int(img.min_io_size), 256, int(img.leb_size), UBI_READWRITE, lebs ? lebs : image_lebs(img) + 2)
	{
		if (!ok())
			return;
		ubifs_image_bytes im(img);
		if (!im.bytes) {
			c.ubi = nullptr;
			return;
		}
		for (int lnum = 0; lnum < image_lebs(img); lnum++) {
			const u8 *leb = im.leb(lnum);
			int used = int(img.leb_size);
			while (used > 0 && leb[used - 1] == 0xff)
				used--;
			if (used && ubi_leb_write(desc, lnum, leb, 0, ubifs_align(used, 8)) != 0)
				c.ubi = nullptr;
		}
		const auto *sb = reinterpret_cast<const ubifs_sb_node *>(im.leb(UBIFS_SB_LNUM));
		const auto *mst = reinterpret_cast<const ubifs_mst_node *>(im.leb(UBIFS_MST_LNUM));
		if (int(sb->leb_cnt.get()) < c.leb_cnt)
			c.leb_cnt = int(sb->leb_cnt.get());
		c.main_first = UBIFS_LOG_LNUM + int(sb->log_lebs.get() + sb->lpt_lebs.get() + sb->orph_lebs.get());
		setup_index(int(sb->fanout.get()));
		c.root_zbranch.lnum = int(mst->root_lnum.get());
		c.root_zbranch.offs = int(mst->root_offs.get());
		c.root_zbranch.len = int(mst->root_len.get());
		c.calc_idx_sz = (long long)mst->index_size.get();
		/* The image's LEB properties, which the index's changes report their dirt to. */
		lpt_info_from_image(&c, im);
		lpt_prepare(&c);
		if (ubifs_calc_lpt_geom(&c) || ubifs_lpt_init(&c, 1, 1))
			c.ubi = nullptr;
	}

	/*
	 * No image: a dirty bottom znode as the root with one branch, key at (lnum,
	 * offs, len); main area from first_main; with lpt, a new filesystem's LEB
	 * properties tree before it.
	 */
	index_volume(int fanout, const ubifs_key &key, int lnum, int offs, int len, int first_main = 4, bool lpt = false)
		: volume(8, 256, ubivt::LEB, UBI_READWRITE, 16)
	{
		if (!ok())
			return;
		c.main_first = first_main;
		setup_index(fanout);
		if (lpt && !default_lpt(first_main)) {
			c.ubi = nullptr;
			return;
		}
		auto *root = static_cast<ubifs_znode *>(kmalloc(size_t(ubifs_znode_size(&c)), GFP_KERNEL | __GFP_ZERO));
		__set_bit(DIRTY_ZNODE, &root->flags);
		root->child_cnt = 1;
		root->zbranch[0].key = key;
		root->zbranch[0].lnum = lnum;
		root->zbranch[0].offs = offs;
		root->zbranch[0].len = len;
		c.root_zbranch.child = root;
		c.dirty_zn_cnt = 1;
	}

	/*
	 * A new filesystem's LEB properties tree right after the master node (no
	 * log), which the index's changes report their dirt to: it must end where
	 * the main area starts.
	 */
	bool default_lpt(int first_main)
	{
		lpt_prepare(&c);
		c.lsave_cnt = 256;
		c.max_leb_cnt = c.leb_cnt;
		int main_lebs = c.leb_cnt - UBIFS_LOG_LNUM, lpt_lebs, big_lpt;
		if (ubifs_create_dflt_lpt(&c, &main_lebs, UBIFS_LOG_LNUM, &lpt_lebs, &big_lpt) || c.main_first != first_main)
			return false;
		c.lpt_lebs = lpt_lebs;
		c.lpt_last = UBIFS_LOG_LNUM + lpt_lebs - 1;
		c.main_lebs = main_lebs;
		c.big_lpt = big_lpt;
		return ubifs_lpt_init(&c, 1, 1) == 0;
	}

	void setup_index(int fanout)
	{
		c.fanout = fanout;
		c.max_idx_node_sz = UBIFS_IDX_NODE_SZ + fanout * (UBIFS_BRANCH_SZ + UBIFS_SK_LEN);
		ubifs_init_node_ranges(&c, fanout, UBIFS_SK_LEN);
		mutex_init(&c.tnc_mutex);
		c.old_index_tree = RB_ROOT;
	}

	~index_volume()
	{
		if (c.cnext)
			c.cmt_state = COMMIT_BROKEN;
		ubifs_tnc_close(&c);
		if (c.lpt_root)
			ubifs_lpt_free(&c, 0);
	}

	ubifs_znode *root() { return c.root_zbranch.child; }
};

/* Every znode in memory under top, in post-order. */
template <typename F> void for_each_znode(ubifs_znode *top, F f)
{
	for (ubifs_znode *z = ubifs_tnc_postorder_first(top); z; z = ubifs_tnc_postorder_next(z))
		f(z);
}

/* The entries of the old-index tree. */
inline int old_index_count(const ubifs_fs_info *c)
{
	int n = 0;
	for (rb_node *r = rb_first(&c->old_index_tree); r; r = rb_next(r))
		n++;
	return n;
}

inline bool old_index_has(const ubifs_fs_info *c, int lnum, int offs)
{
	for (rb_node *r = rb_first(&c->old_index_tree); r; r = rb_next(r)) {
		const old_index_entry *o = rb_entry(r, old_index_entry, rb);
		if (o->lnum == lnum && o->offs == offs)
			return true;
	}
	return false;
}

/* Entry nodes written one after another on a LEB (5 unless given) of an index volume. */
struct entry_writer {
	index_volume &v;
	int offs = 0;
	int lnum = 5;

	/* Writes an entry of key type type for name, pointing to inum; returns its offset. */
	int put(int type, const ubifs_key &key, const char *name, u32 inum, int *len)
	{
		int nlen = int(strlen(name));
		*len = UBIFS_DENT_NODE_SZ + nlen + 1;
		u8 *buf = leb_buf() + offs;
		memset(buf, 0, size_t(*len));
		auto *dent = reinterpret_cast<ubifs_dent_node *>(buf);
		dent->ch.node_type = u8(type);
		key_write(key, dent->key);
		dent->inum.set(inum);
		dent->type = UBIFS_ITYPE_REG;
		dent->nlen.set(u16(nlen));
		memcpy(dent->name, name, size_t(nlen));
		ubifs_prepare_node(&v.c, buf, *len, 0);
		int at = offs;
		offs += ubifs_align(*len, 8);
		return at;
	}
	void flush()
	{
		ubi_leb_unmap(v.desc, lnum);
		KT_EXPECT_EQ(ubi_leb_write(v.desc, lnum, leb_buf(), 0, offs), 0);
	}
	/* Not on the small kernel stack. */
	static u8 *leb_buf()
	{
		static u8 buf[ubivt::LEB];
		return buf;
	}
};

} // namespace ubifst
