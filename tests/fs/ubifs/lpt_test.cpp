/*
 * The LEB properties tree: its geometry against the layout mkfs.ubifs
 * chose for the host-made images, every node of their trees against the
 * image script's own decoder, lookups and scans, and the refusals of
 * damaged nodes.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/lpt_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/ktest/log_text.h"

using ubifst::lpt_info_from_image;
using ubifst::lpt_volume;

namespace {

const ubifs_image *const all_images[] = { &ubifs_img_lzo, &ubifs_img_zlib, &ubifs_img_none, &ubifs_img_big };

} // namespace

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

/* Each node unpacks to the fields the script decoded, and packs back to the very bytes mkfs.ubifs wrote. */
KTEST(ubifs_lpt, every_node_of_the_images_unpacks_as_decoded_and_packs_back_the_same)
{
	for (const ubifs_image *img : all_images) {
		lpt_volume lv(*img);
		KT_ASSERT_TRUE(lv.ok());
		ubifs_fs_info &c = lv.c;
		KT_ASSERT_EQ(ubifs_lpt_init(&c, 1, 1), 0);
		u8 buf[1024];
		int pnodes = 0, nnodes = 0;
		for (u32 k = 0; k < img->lpt_nodes_cnt; k++) {
			const ubifs_lpt_ref_node &ref = img->lpt_nodes[k];
			const u8 *at = lv.im.leb(ref.lnum) + ref.offs;
			KT_EXPECT_EQ(u32(at[0] | at[1] << 8), ref.crc);
			memset(buf, 0xa5, sizeof(buf));
			int size = 0;
			if (ref.type == UBIFS_LPT_PNODE) {
				ubifs_pnode p = {};
				KT_ASSERT_EQ(ubifs_unpack_pnode(&c, at, &p), 0);
				for (int i = 0; i < 4; i++) {
					KT_EXPECT_EQ(p.lprops[i].free, ref.vals[3 * i]);
					KT_EXPECT_EQ(p.lprops[i].dirty, ref.vals[3 * i + 1]);
					KT_EXPECT_EQ(!!(p.lprops[i].flags & LPROPS_INDEX), !!ref.vals[3 * i + 2]);
				}
				if (c.big_lpt)
					KT_EXPECT_EQ(p.num, ref.num);
				ubifs_pack_pnode(&c, buf, &p);
				size = c.pnode_sz;
				pnodes++;
			} else if (ref.type == UBIFS_LPT_NNODE) {
				ubifs_nnode n = {};
				KT_ASSERT_EQ(ubifs_unpack_nnode(&c, at, &n), 0);
				for (int i = 0; i < 4; i++) {
					KT_EXPECT_EQ(n.nbranch[i].lnum, ref.vals[2 * i]);
					KT_EXPECT_EQ(n.nbranch[i].offs, ref.vals[2 * i + 1]);
				}
				if (c.big_lpt)
					KT_EXPECT_EQ(n.num, ref.num);
				ubifs_pack_nnode(&c, buf, &n);
				size = c.nnode_sz;
				nnodes++;
			} else if (ref.type == UBIFS_LPT_LTAB) {
				KT_ASSERT_EQ(ref.nvals, 2 * c.lpt_lebs);
				for (int i = 0; i < c.lpt_lebs; i++) {
					KT_EXPECT_EQ(c.ltab[i].free, ref.vals[2 * i]);
					KT_EXPECT_EQ(c.ltab[i].dirty, ref.vals[2 * i + 1]);
				}
				ubifs_pack_ltab(&c, buf, c.ltab);
				size = c.ltab_sz;
			} else {
				KT_ASSERT_TRUE(c.big_lpt);
				KT_ASSERT_EQ(ref.nvals, c.lsave_cnt);
				for (int i = 0; i < c.lsave_cnt; i++)
					KT_EXPECT_EQ(c.lsave[i], ref.vals[i]);
				ubifs_pack_lsave(&c, buf, c.lsave);
				size = c.lsave_sz;
			}
			KT_EXPECT_MEMEQ(buf, at, size);
			KT_EXPECT_EQ(buf[size], 0xa5);
		}
		KT_EXPECT_EQ(pnodes, c.pnode_cnt);
		KT_EXPECT_EQ(nnodes, c.nnode_cnt);
	}
}

/* Looked up from the root down, every main LEB has the properties the script found, and sits in the category they give. */
KTEST(ubifs_lpt, lookups_give_every_leb_its_properties_and_category)
{
	for (const ubifs_image *img : all_images) {
		lpt_volume lv(*img);
		KT_ASSERT_TRUE(lv.ok());
		ubifs_fs_info &c = lv.c;
		KT_ASSERT_EQ(ubifs_lpt_init(&c, 1, 0), 0);
		KT_ASSERT_EQ(int(img->lpt_props_cnt), c.main_lebs);
		mutex_lock(&c.lp_mutex);
		for (int k = 0; k < c.main_lebs; k++) {
			const ubifs_lprops *lp = ubifs_lpt_lookup(&c, c.main_first + k);
			KT_ASSERT_FALSE(IS_ERR(lp));
			const ubifs_lpt_ref_props &ref = img->lpt_props[k];
			KT_EXPECT_EQ(lp->lnum, c.main_first + k);
			KT_EXPECT_EQ(lp->free, ref.free);
			KT_EXPECT_EQ(lp->dirty, ref.dirty);
			KT_EXPECT_EQ(!!(lp->flags & LPROPS_INDEX), !!ref.index);
			int cat = ref.free == c.leb_size ? LPROPS_EMPTY : ref.index ? LPROPS_DIRTY_IDX : LPROPS_FREE;
			KT_EXPECT_EQ(lp->flags & LPROPS_CAT_MASK, cat);
		}
		/* A second walk reads nothing more: the nodes stay in memory. */
		KT_EXPECT_EQ(c.pnodes_loaded, c.pnode_cnt);
		KT_EXPECT_EQ(ubifs_lpt_lookup(&c, c.main_first), ubifs_lpt_lookup(&c, c.main_first));
		KT_EXPECT_EQ(c.pnodes_loaded, c.pnode_cnt);
		KT_EXPECT_EQ(c.categorized_cnt, c.main_lebs);
		KT_EXPECT_EQ(c.dirty_pn_cnt + c.dirty_nn_cnt, 0);
		mutex_unlock(&c.lp_mutex);
	}
}

/*
 * The volume grown to 40 LEBs under the small image's tree: the LEBs past
 * the old end sit under branches never written, which read as empty LEBs
 * with no flash read, and the last pnode's slots past the end stay unnumbered.
 */
KTEST(ubifs_lpt, branches_never_written_read_as_empty_lebs)
{
	lpt_volume lv(ubifs_img_lzo);
	KT_ASSERT_TRUE(lv.ok());
	ubifs_fs_info &c = lv.c;
	int old_cnt = c.leb_cnt;
	c.leb_cnt = 36;
	c.main_lebs += 36 - old_cnt;
	KT_ASSERT_EQ(ubifs_calc_lpt_geom(&c), 0);
	KT_ASSERT_EQ(ubifs_lpt_init(&c, 1, 0), 0);
	mutex_lock(&c.lp_mutex);
	KT_ASSERT_FALSE(IS_ERR(ubifs_lpt_lookup(&c, c.main_first)));
	/* The LPT LEBs unmapped: any further read would fail its type check. */
	KT_ASSERT_EQ(ubi_leb_unmap(lv.v.desc, c.lpt_first), 0);
	u64 mark = ring_mark();
	const ubifs_lprops *lp = ubifs_lpt_lookup(&c, 35);
	KT_ASSERT_FALSE(IS_ERR(lp));
	KT_EXPECT_FALSE(ring_logged_since(mark, "UBIFS error"));
	KT_EXPECT_EQ(lp->free, c.leb_size);
	KT_EXPECT_EQ(lp->dirty, 0);
	KT_EXPECT_EQ(lp->flags, LPROPS_EMPTY);
	KT_EXPECT_EQ(lp[-1].lnum, 34);
	KT_EXPECT_EQ(lp[1].lnum, 0);
	KT_EXPECT_EQ(lp[2].lnum, 0);
	KT_EXPECT_EQ(c.pnodes_loaded, 2);
	KT_EXPECT_EQ(c.categorized_cnt, 4 + 2);
	mutex_unlock(&c.lp_mutex);
}

/* Damaged or out-of-range nodes, all with valid CRCs but the first, are refused with the node's position and leave the tree as it was. */
KTEST(ubifs_lpt, damaged_nodes_are_refused)
{
	enum { BIT_FLIP, TOO_MUCH_SPACE, FREE_NOT_ALIGNED, WRONG_NUMBER, WRONG_TYPE, BRANCH_PAST_LEB };
	struct {
		const ubifs_image *img;
		int fault;
		const char *text;
	} cases[] = {
		{ &ubifs_img_lzo, BIT_FLIP, "invalid crc in LPT node" },
		{ &ubifs_img_lzo, TOO_MUCH_SPACE, "error -22 reading pnode at 7:0" },
		{ &ubifs_img_lzo, FREE_NOT_ALIGNED, "error -22 reading pnode at 7:0" },
		{ &ubifs_img_big, WRONG_NUMBER, "error -22 reading pnode at 9:0" },
		{ &ubifs_img_lzo, WRONG_TYPE, "invalid type (0) in LPT node type 1" },
		{ &ubifs_img_lzo, BRANCH_PAST_LEB, "error -22 reading nnode at 7:14" },
	};
	for (auto &k : cases) {
		lpt_volume lv(*k.img);
		KT_ASSERT_TRUE(lv.ok());
		ubifs_fs_info &c = lv.c;
		u8 node[64];
		ubifs_pnode p = {};
		KT_ASSERT_EQ(ubifs_unpack_pnode(&c, lv.im.leb(c.lpt_first), &p), 0);
		ubifs_nnode n = {};
		/* The small image's one nnode below the root sits right after its one pnode. */
		KT_ASSERT_EQ(ubifs_unpack_nnode(&c, lv.im.leb(c.lpt_first) + c.pnode_sz, &n), 0);
		int offs = 0, len = c.pnode_sz;
		switch (k.fault) {
		case BIT_FLIP:
			memcpy(node, lv.im.leb(c.lpt_first), size_t(c.pnode_sz));
			node[5] ^= 0x10;
			break;
		case TOO_MUCH_SPACE:
			p.lprops[0].dirty = c.leb_size - p.lprops[0].free + 8;
			ubifs_pack_pnode(&c, node, &p);
			break;
		case FREE_NOT_ALIGNED:
			c.min_io_size = 64; /* 4432 free bytes are no whole I/O unit of 64 */
			ubifs_pack_pnode(&c, node, &p);
			break;
		case WRONG_NUMBER:
			p.num = 5;
			ubifs_pack_pnode(&c, node, &p);
			break;
		case WRONG_TYPE:
			ubifs_pack_pnode(&c, node, &p);
			offs = c.pnode_sz;
			break;
		case BRANCH_PAST_LEB:
			n.nbranch[0].offs = c.leb_size - c.pnode_sz + 1;
			ubifs_pack_nnode(&c, node, &n);
			offs = c.pnode_sz;
			len = c.nnode_sz;
			break;
		}
		KT_ASSERT_EQ(lv.patch(c.lpt_first, offs, node, len), 0);
		KT_ASSERT_EQ(ubifs_lpt_init(&c, 1, 0), 0);
		mutex_lock(&c.lp_mutex);
		u64 mark = ring_mark();
		const ubifs_lprops *lp = ubifs_lpt_lookup(&c, c.main_first);
		KT_EXPECT_EQ(PTR_ERR(lp), -EINVAL);
		KT_EXPECT_TRUE(ring_logged_since(mark, k.text));
		KT_EXPECT_EQ(c.pnodes_loaded, 0);
		KT_EXPECT_EQ(c.categorized_cnt, 0);
		mutex_unlock(&c.lp_mutex);
	}
}
