/*
 * The LEB properties tree: its geometry against the layout mkfs.ubifs
 * chose for the host-made images, and the geometry's refusals.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/lpt_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/ktest/log_text.h"

using ubifst::lpt_info_from_image;

/*
 * mkfs.ubifs packs the pnodes, then the nnodes level by level with the root
 * last, then (big model) the lsave and the LEB table into the first LPT
 * LEB, and starts the LPT head at the next I/O unit: each position tells
 * one node size, and the whole must fit the LPT LEBs twice over.
 */
KTEST(ubifs_lpt, the_geometry_matches_where_mkfs_ubifs_put_the_nodes)
{
	const ubifs_image *images[] = { &ubifs_img_lzo, &ubifs_img_big };
	for (const ubifs_image *img : images) {
		ubifs_image_bytes im(*img);
		KT_ASSERT_NOT_NULL(im.bytes);
		ubifs_fs_info c = {};
		lpt_info_from_image(&c, im);
		KT_EXPECT_EQ(c.big_lpt, img == &ubifs_img_big ? 1u : 0u);
		KT_ASSERT_EQ(ubifs_calc_lpt_geom(&c), 0);
		KT_EXPECT_EQ(c.check_lpt_free, c.big_lpt);
		KT_EXPECT_EQ(c.lpt_lnum, c.lpt_first);
		KT_EXPECT_EQ(c.lpt_offs, c.pnode_cnt * c.pnode_sz + (c.nnode_cnt - 1) * c.nnode_sz);
		int next = c.lpt_offs + c.nnode_sz;
		if (c.big_lpt) {
			KT_EXPECT_EQ(c.lsave_offs, next);
			next += c.lsave_sz;
		}
		KT_EXPECT_EQ(c.ltab_offs, next);
		KT_EXPECT_EQ(c.nhead_offs, ubifs_align(next + c.ltab_sz, c.min_io_size));
		KT_EXPECT_LE(2 * c.lpt_sz, (long long)c.lpt_lebs * c.leb_size);
	}
}

/* The bit widths behind those sizes, for the small image (16256-byte LEBs, 2 LPT LEBs, 64 LEBs at most). */
KTEST(ubifs_lpt, the_field_widths_follow_the_volume_sizes)
{
	ubifs_image_bytes im(ubifs_img_lzo);
	KT_ASSERT_NOT_NULL(im.bytes);
	ubifs_fs_info c = {};
	lpt_info_from_image(&c, im);
	KT_ASSERT_EQ(ubifs_calc_lpt_geom(&c), 0);
	KT_EXPECT_EQ(c.lpt_hght, 2); /* 64 LEBs make 16 pnodes */
	KT_EXPECT_EQ(c.space_bits, 11);
	KT_EXPECT_EQ(c.lpt_lnum_bits, 2);
	KT_EXPECT_EQ(c.lpt_offs_bits, 14);
	KT_EXPECT_EQ(c.lpt_spc_bits, 14);
	KT_EXPECT_EQ(c.pcnt_bits, 4);
	KT_EXPECT_EQ(c.lnum_bits, 6);
	KT_EXPECT_EQ(c.pnode_sz, 14);
	KT_EXPECT_EQ(c.nnode_sz, 11);
	KT_EXPECT_EQ(c.ltab_sz, 10);
}

KTEST(ubifs_lpt, a_geometry_that_does_not_fit_is_refused)
{
	ubifs_image_bytes im(ubifs_img_big);
	KT_ASSERT_NOT_NULL(im.bytes);
	struct {
		int lpt_lebs, main_lebs, max_leb_cnt;
		const char *text;
	} cases[] = {
		/* 500 pnodes of 16 bytes fill half a LEB and more. */
		{ 1, 2000, 8000, "too few LPT LEBs" },
		/* An LEB table of 4700 entries needs more than one LEB; the tree itself would fit. */
		{ 4700, 10, 9000, "LPT ltab too big" },
	};
	for (auto &k : cases) {
		ubifs_fs_info c = {};
		lpt_info_from_image(&c, im);
		c.lpt_lebs = k.lpt_lebs;
		c.max_leb_cnt = k.max_leb_cnt;
		c.main_lebs = k.main_lebs;
		c.leb_cnt = c.main_first + k.main_lebs;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(ubifs_calc_lpt_geom(&c), -EINVAL);
		KT_EXPECT_TRUE(ring_logged_since(mark, k.text));
		KT_EXPECT_EQ(c.check_lpt_free, 0u);
	}
}
