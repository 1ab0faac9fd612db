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
 * The volume grown to 36 LEBs under the small image's tree: the LEBs past
 * the old end sit under branches never written, which read as empty LEBs
 * with no flash read, and the last pnode's slots past the end stay unnumbered.
 */
KTEST(ubifs_lpt, branches_never_written_read_as_empty_lebs)
{
	lpt_volume lv(ubifs_img_lzo);
	KT_ASSERT_TRUE(lv.ok());
	ubifs_fs_info &c = lv.c;
	KT_ASSERT_TRUE(lv.grow(36, 0));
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
		{ &ubifs_img_lzo, TOO_MUCH_SPACE, "ubifs_get_pnode: error -22 reading pnode at 7:0" },
		{ &ubifs_img_lzo, FREE_NOT_ALIGNED, "ubifs_get_pnode: error -22 reading pnode at 7:0" },
		{ &ubifs_img_big, WRONG_NUMBER, "ubifs_get_pnode: error -22 reading pnode at 9:0" },
		{ &ubifs_img_lzo, WRONG_TYPE, "invalid type (0) in LPT node type 1" },
		{ &ubifs_img_lzo, BRANCH_PAST_LEB, "ubifs_read_nnode: error -22 reading nnode at 7:14" },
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

/*
 * A new filesystem's tree on 512-byte LEBs (the volume's LEBs are larger;
 * only their first 512 bytes are used): 600 LEBs need the big model and an
 * LPT over many LEBs, and it reads back as the filesystem the superblock
 * code creates: an index LEB, a LEB with the root inode, the rest empty.
 */
KTEST(ubifs_lpt, a_new_tree_spans_its_lebs_and_reads_back_as_created)
{
	struct {
		int leb_cnt, big;
	} cases[] = { { 16, 0 }, { 600, 1 } };
	for (auto &k : cases) {
		ubifst::volume v(8, 256, ubivt::LEB, UBI_READWRITE, 32);
		KT_ASSERT_TRUE(v.ok());
		ubifs_fs_info &c = v.c;
		c.leb_size = 512;
		c.leb_cnt = c.max_leb_cnt = k.leb_cnt;
		c.lsave_cnt = 256;
		ubifst::lpt_prepare(&c);
		int lpt_first = 5, main_lebs = k.leb_cnt - lpt_first - 1, lpt_lebs = 0, big = 0;
		KT_ASSERT_EQ(ubifs_create_dflt_lpt(&c, &main_lebs, lpt_first, &lpt_lebs, &big), 0);
		KT_EXPECT_EQ(big, k.big);
		KT_EXPECT_EQ(main_lebs + lpt_lebs, k.leb_cnt - lpt_first - 1);
		KT_ASSERT_LE(lpt_first + lpt_lebs, 32);
		KT_EXPECT_NULL(c.ltab);
		KT_EXPECT_EQ(c.nhead_offs % c.min_io_size, 0);
		c.main_lebs = main_lebs;
		c.main_first = c.leb_cnt - main_lebs;
		KT_ASSERT_EQ(ubifs_calc_lpt_geom(&c), 0);
		KT_EXPECT_EQ(c.lpt_lebs, lpt_lebs);
		KT_EXPECT_EQ(c.nhead_lnum, c.ltab_lnum);
		if (k.big)
			KT_EXPECT_GT(c.nhead_lnum, lpt_first + 2);

		KT_ASSERT_EQ(ubifs_lpt_init(&c, 1, 1), 0);
		for (int i = 0; i < c.lpt_lebs; i++) {
			int lnum = c.lpt_first + i;
			/* Every LEB written holds its padding as dirt, less than one I/O unit; those after the head are free. */
			KT_EXPECT_LT(c.ltab[i].dirty, c.min_io_size);
			KT_EXPECT_EQ(c.ltab[i].free % c.min_io_size, 0);
			if (lnum > c.nhead_lnum)
				KT_EXPECT_EQ(c.ltab[i].free, c.leb_size);
			if (lnum == c.nhead_lnum)
				KT_EXPECT_EQ(c.ltab[i].free, c.leb_size - c.nhead_offs);
			if (lnum < c.nhead_lnum)
				KT_EXPECT_LT(c.ltab[i].free, c.pnode_sz + c.nnode_sz + c.ltab_sz + c.lsave_sz + c.min_io_size);
		}
		mutex_lock(&c.lp_mutex);
		for (int lnum = c.main_first; lnum < c.leb_cnt; lnum++) {
			const ubifs_lprops *lp = ubifs_lpt_lookup(&c, lnum);
			KT_ASSERT_FALSE(IS_ERR(lp));
			int free = lnum == c.main_first ? 512 - 48 : lnum == c.main_first + 1 ? 512 - 160 : 512;
			KT_EXPECT_EQ(lp->free, free);
			KT_EXPECT_EQ(lp->dirty, 0);
			KT_EXPECT_EQ(lp->flags & LPROPS_INDEX, lnum == c.main_first ? LPROPS_INDEX : 0);
		}
		mutex_unlock(&c.lp_mutex);
		ubifs_lpt_free(&c, 0);
	}
}

KTEST(ubifs_lpt, a_volume_too_small_for_a_main_area_gets_no_tree)
{
	ubifs_fs_info c = {};
	c.leb_size = 16256;
	c.min_io_size = 8;
	c.leb_cnt = c.max_leb_cnt = 8;
	c.lsave_cnt = 256;
	int main_lebs = 2, lpt_lebs = 0, big = 0;
	KT_EXPECT_EQ(ubifs_create_dflt_lpt(&c, &main_lebs, 5, &lpt_lebs, &big), -EINVAL);
	KT_EXPECT_EQ(main_lebs, 2);
}

namespace {

struct scan_record {
	int order[64];
	int cnt;
	int in_tree;
	int add_lnum, stop_lnum;
};

int record_cb(ubifs_fs_info *, const ubifs_lprops *lprops, int in_tree, void *data)
{
	scan_record *r = static_cast<scan_record *>(data);
	if (r->cnt < 64)
		r->order[r->cnt++] = lprops->lnum;
	r->in_tree += in_tree;
	return (lprops->lnum == r->add_lnum ? LPT_SCAN_ADD : 0) | (lprops->lnum == r->stop_lnum ? LPT_SCAN_STOP : 0);
}

} // namespace

/* A scan from -1 starts after the last LEB, wraps once at the volume's end and gives ENOSPC after the last LEB; it keeps only what is asked. */
KTEST(ubifs_lpt, the_scan_wraps_once_and_keeps_what_it_is_asked_to)
{
	lpt_volume lv(ubifs_img_lzo);
	KT_ASSERT_TRUE(lv.ok());
	ubifs_fs_info &c = lv.c;
	KT_ASSERT_TRUE(lv.grow(30, 0));
	mutex_lock(&c.lp_mutex);
	struct {
		int start, end, add, stop, err, first, cnt;
	} cases[] = {
		{ -1, 20, -1, -1, -ENOSPC, 21, 20 },  /* 21..29, then 10..20 */
		{ -1, 29, -1, -1, -ENOSPC, 10, 20 },  /* the last LEB: from the first main LEB */
		{ 12, 11, -1, 25, 0, 12, 14 },        /* stopped at 25 */
	};
	for (auto &k : cases) {
		scan_record r = {};
		r.add_lnum = k.add;
		r.stop_lnum = k.stop;
		KT_EXPECT_EQ(ubifs_lpt_scan_nolock(&c, k.start, k.end, record_cb, &r), k.err);
		KT_EXPECT_EQ(r.cnt, k.cnt);
		KT_EXPECT_EQ(r.order[0], k.first);
		bool in_order = true;
		for (int i = 1; i < r.cnt; i++)
			in_order &= r.order[i] == (r.order[i - 1] + 1 == c.leb_cnt ? c.main_first : r.order[i - 1] + 1);
		KT_EXPECT_TRUE(in_order);
		KT_EXPECT_EQ(r.in_tree, 0);
	}
	KT_EXPECT_EQ(c.pnodes_loaded, 0);
	KT_EXPECT_EQ(c.categorized_cnt, 0);

	/* LEB 23 kept: its pnode joins the tree with its four LEBs categorised; a second scan sees them in the tree. */
	scan_record r = {};
	r.add_lnum = 23;
	r.stop_lnum = 23;
	KT_EXPECT_EQ(ubifs_lpt_scan_nolock(&c, 10, 29, record_cb, &r), 0);
	KT_EXPECT_EQ(c.pnodes_loaded, 1);
	KT_EXPECT_EQ(c.categorized_cnt, 4);
	scan_record again = {};
	again.add_lnum = again.stop_lnum = -1;
	KT_EXPECT_EQ(ubifs_lpt_scan_nolock(&c, 10, 29, record_cb, &again), -ENOSPC);
	KT_EXPECT_EQ(again.in_tree, 4);
	const ubifs_lprops *lp = ubifs_lpt_lookup(&c, 23);
	KT_EXPECT_EQ(lp->flags & LPROPS_CAT_MASK, LPROPS_EMPTY);
	KT_EXPECT_EQ(c.pnodes_loaded, 1);
	mutex_unlock(&c.lp_mutex);
}

/* Under the LEB-property checks a scan that keeps properties checks the categories too, and their fault ends it. */
KTEST(ubifs_lpt, a_kept_scan_checks_the_categories)
{
	lpt_volume lv(ubifs_img_lzo);
	KT_ASSERT_TRUE(lv.ok());
	ubifs_fs_info &c = lv.c;
	KT_ASSERT_TRUE(lv.grow(30, 0));
	c.dbg->bits |= UBIFS_DBG_CHK_LPROPS;
	c.freeable_cnt = 3;
	mutex_lock(&c.lp_mutex);
	scan_record r = {};
	r.add_lnum = r.stop_lnum = 23;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubifs_lpt_scan_nolock(&c, 10, 29, record_cb, &r), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "freeable list count 0 expected 3"));
	mutex_unlock(&c.lp_mutex);
	c.freeable_cnt = 0;
}

/*
 * The set-up checks the LEB table and the saved-LEB list it reads (valid
 * CRCs, values out of range): refused quietly with EINVAL. A saved LEB the
 * volume may still grow to is kept but not looked up.
 */
KTEST(ubifs_lpt, the_set_up_refuses_a_leb_table_or_saved_list_out_of_range)
{
	enum { LTAB_TOO_MUCH, LTAB_DIRTY_PAST_LEB, LSAVE_BEFORE_MAIN, LSAVE_PAST_MAX, LSAVE_NOT_YET_THERE };
	struct {
		int fault, err;
	} cases[] = {
		{ LTAB_TOO_MUCH, -EINVAL },
		{ LTAB_DIRTY_PAST_LEB, -EINVAL },
		{ LSAVE_BEFORE_MAIN, -EINVAL },
		{ LSAVE_PAST_MAX, -EINVAL },
		{ LSAVE_NOT_YET_THERE, 0 },
	};
	for (auto &k : cases) {
		lpt_volume lv(ubifs_img_big);
		KT_ASSERT_TRUE(lv.ok());
		ubifs_fs_info &c = lv.c;
		KT_ASSERT_TRUE(c.big_lpt && c.lpt_lebs <= 16 && c.lsave_cnt <= 1024 && c.lsave_sz <= 2048);
		/* One more LEB than the volume has fits the saved list's field; the largest it may grow to, too. */
		KT_ASSERT_TRUE(c.leb_cnt < c.max_leb_cnt && c.max_leb_cnt < (1 << c.lnum_bits));
		KT_ASSERT_EQ(ubifs_lpt_init(&c, 1, 0), 0);
		ubifs_lpt_lprops ltab[16];
		memcpy(ltab, c.ltab, sizeof(ltab[0]) * size_t(c.lpt_lebs));
		ubifs_lpt_free(&c, 0);
		static int lsave[1024];
		const u8 *addr = lv.im.leb(c.lsave_lnum) + c.lsave_offs + UBIFS_LPT_CRC_BYTES;
		int pos = 0;
		ubifs_unpack_bits(&addr, &pos, UBIFS_LPT_TYPE_BITS);
		for (int i = 0; i < c.lsave_cnt; i++)
			lsave[i] = int(ubifs_unpack_bits(&addr, &pos, c.lnum_bits));

		static u8 node[2048];
		bool is_ltab = k.fault == LTAB_TOO_MUCH || k.fault == LTAB_DIRTY_PAST_LEB;
		switch (k.fault) {
		case LTAB_TOO_MUCH:
			ltab[0].free = c.leb_size;
			ltab[0].dirty = 8;
			break;
		case LTAB_DIRTY_PAST_LEB:
			ltab[1].free = 0;
			ltab[1].dirty = c.leb_size + 8;
			break;
		case LSAVE_BEFORE_MAIN:
			lsave[c.lsave_cnt - 1] = c.main_first - 1;
			break;
		case LSAVE_PAST_MAX:
			lsave[0] = c.max_leb_cnt;
			break;
		case LSAVE_NOT_YET_THERE:
			lsave[0] = c.leb_cnt;
			break;
		}
		if (is_ltab) {
			ubifs_pack_ltab(&c, node, ltab);
			KT_ASSERT_EQ(lv.patch(c.ltab_lnum, c.ltab_offs, node, c.ltab_sz), 0);
		} else {
			ubifs_pack_lsave(&c, node, lsave);
			KT_ASSERT_EQ(lv.patch(c.lsave_lnum, c.lsave_offs, node, c.lsave_sz), 0);
		}
		u64 mark = ring_mark();
		int err = ubifs_lpt_init(&c, 1, 1);
		KT_EXPECT_EQ(err, k.err);
		KT_EXPECT_FALSE(ring_logged_since(mark, "UBIFS error"));
		if (k.err) {
			KT_EXPECT_TRUE(!c.ltab && !c.lsave && !c.lpt_root);
			continue;
		}
		if (err)
			continue;
		KT_EXPECT_EQ(c.lsave[0], c.leb_cnt);
		KT_EXPECT_EQ(c.lsave[1], lsave[1]);
	}
}
