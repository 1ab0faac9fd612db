/*
 * The LEB properties tree of a host-made image: a mount record with the
 * layout, LPT positions and statistics its superblock and master node give.
 */
#pragma once

#include <qarno/mtd/ubi.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/fs/ubifs/volume_fixture.h"

namespace ubifst {

inline const ubifs_sb_node *image_sb(const ubifs_image_bytes &im)
{
	return reinterpret_cast<const ubifs_sb_node *>(im.leb(UBIFS_SB_LNUM));
}

inline const ubifs_mst_node *image_mst(const ubifs_image_bytes &im)
{
	return reinterpret_cast<const ubifs_mst_node *>(im.leb(UBIFS_MST_LNUM));
}

/* The layout and LPT fields of c as a mount of the image would set them. */
inline void lpt_info_from_image(ubifs_fs_info *c, const ubifs_image_bytes &im)
{
	const ubifs_sb_node *sb = image_sb(im);
	const ubifs_mst_node *mst = image_mst(im);
	c->leb_size = int(sb->leb_size.get());
	c->min_io_size = int(sb->min_io_size.get());
	c->leb_cnt = int(sb->leb_cnt.get());
	c->max_leb_cnt = int(sb->max_leb_cnt.get());
	c->lsave_cnt = int(sb->lsave_cnt.get());
	c->big_lpt = !!(sb->flags.get() & UBIFS_SB_BIG_LPT);
	c->lpt_lebs = int(sb->lpt_lebs.get());
	c->lpt_first = UBIFS_LOG_LNUM + int(sb->log_lebs.get());
	c->lpt_last = c->lpt_first + c->lpt_lebs - 1;
	c->main_lebs = c->leb_cnt - c->lpt_last - 1 - int(sb->orph_lebs.get());
	c->main_first = c->leb_cnt - c->main_lebs;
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
}

/* What a mount sets up before the LEB properties tree: locks, lists and the watermarks of the categories. */
inline void lpt_prepare(ubifs_fs_info *c)
{
	mutex_init(&c->lp_mutex);
	INIT_LIST_HEAD(&c->uncat_list);
	INIT_LIST_HEAD(&c->empty_list);
	INIT_LIST_HEAD(&c->freeable_list);
	INIT_LIST_HEAD(&c->frdi_idx_list);
	c->dead_wm = ubifs_align(56, c->min_io_size);
	c->dark_wm = ubifs_align(4256, c->min_io_size);
	c->half_leb_size = c->leb_size / 2;
	c->min_idx_node_sz = ubifs_align(UBIFS_IDX_NODE_SZ + UBIFS_BRANCH_SZ + UBIFS_SK_LEN, 8);
}

/* A second mount record over the same volume and LPT positions, for reading back what c wrote. */
inline void copy_lpt_layout(ubifs_fs_info *to, const ubifs_fs_info *from)
{
	to->ubi = from->ubi;
	to->leb_size = from->leb_size;
	to->min_io_size = from->min_io_size;
	to->leb_cnt = from->leb_cnt;
	to->max_leb_cnt = from->max_leb_cnt;
	to->lsave_cnt = from->lsave_cnt;
	to->big_lpt = from->big_lpt;
	to->lpt_lebs = from->lpt_lebs;
	to->lpt_first = from->lpt_first;
	to->lpt_last = from->lpt_last;
	to->main_lebs = from->main_lebs;
	to->main_first = from->main_first;
	to->lpt_lnum = from->lpt_lnum;
	to->lpt_offs = from->lpt_offs;
	to->nhead_lnum = from->nhead_lnum;
	to->nhead_offs = from->nhead_offs;
	to->ltab_lnum = from->ltab_lnum;
	to->ltab_offs = from->ltab_offs;
	to->lsave_lnum = from->lsave_lnum;
	to->lsave_offs = from->lsave_offs;
	lpt_prepare(to);
}

/* A host-made image on a UBI volume with the mount record's LPT fields set; the tree itself is not read yet. */
struct lpt_volume {
	ubifs_image_bytes im;
	volume v;
	ubifs_fs_info &c;
	int lebs;

	explicit lpt_volume(const ubifs_image &img)
		: im(img), v(8, 256, ubivt::LEB, UBI_READWRITE, 32), c(v.c), lebs(int(img.size / img.leb_size))
	{
		if (!im.bytes || !v.ok())
			return;
		for (int lnum = 0; lnum < lebs; lnum++) {
			const u8 *leb = im.leb(lnum);
			int used = int(img.leb_size);
			while (used > 0 && leb[used - 1] == 0xff)
				used--;
			ubi_leb_unmap(v.desc, lnum);
			if (used && ubi_leb_write(v.desc, lnum, leb, 0, ubifs_align(used, 8)) != 0)
				lebs = -1;
		}
		lpt_info_from_image(&c, im);
		lpt_prepare(&c);
		/* A debug record, where an LPT commit's size check keeps its counts. */
		if (ubifs_calc_lpt_geom(&c) || ubifs_debugging_init(&c))
			lebs = -1;
	}
	~lpt_volume()
	{
		ubifs_lpt_free(&c, 0);
		ubifs_debugging_exit(&c);
	}
	bool ok() const { return im.bytes && v.ok() && lebs > 0; }
	/*
	 * The volume grown to cnt LEBs (the new ones empty, under branches never
	 * written) and the tree set up for reading, and for changing with wr.
	 */
	bool grow(int cnt, int wr)
	{
		int more = cnt - c.leb_cnt;
		c.main_lebs += more;
		c.lp_stats.empty_lebs += more;
		c.lp_stats.total_free += (long long)more * c.leb_size;
		c.lp_stats.total_dark += (long long)more * ubifs_calc_dark(&c, c.leb_size);
		c.leb_cnt = cnt;
		return ubifs_calc_lpt_geom(&c) == 0 && ubifs_lpt_init(&c, 1, wr) == 0;
	}
	/* Overwrites len bytes of LEB lnum at offs with bytes, keeping the rest. */
	int patch(int lnum, int offs, const void *bytes, int len)
	{
		static u8 buf[ubivt::LEB];
		memcpy(buf, v.leb(lnum), ubivt::LEB);
		memcpy(buf + offs, bytes, size_t(len));
		int used = ubivt::LEB;
		while (used > 0 && buf[used - 1] == 0xff)
			used--;
		return ubi_leb_change(v.desc, lnum, buf, ubifs_align(used, 8));
	}
};

} // namespace ubifst
