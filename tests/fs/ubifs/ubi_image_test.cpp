/*
 * Volumes the host's mkfs.ubifs and ubinize made of a few thousand files,
 * at two LEB sizes and with each compressor, attached by UBI and read as
 * the mount reads them: the whole index walked with every leaf checked and
 * counted against what the host put there, every file found by name with
 * its bytes, and each main LEB's free and dirty space from the LEB
 * properties tree.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/ubi_image_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"

using ubifst::ubi_image_mount;

namespace {

struct image_case {
	const ubifs_ubi_image *img;
	int compr; /* what mkfs.ubifs was told to use */
};

const image_case images[] = {
	{ &ubifs_ubi_lzo16k, UBIFS_COMPR_LZO },	  { &ubifs_ubi_zlib16k, UBIFS_COMPR_ZLIB },
	{ &ubifs_ubi_none16k, UBIFS_COMPR_NONE }, { &ubifs_ubi_lzo128k, UBIFS_COMPR_LZO },
	{ &ubifs_ubi_zlib128k, UBIFS_COMPR_ZLIB }, { &ubifs_ubi_none128k, UBIFS_COMPR_NONE },
};

u8 node[UBIFS_MAX_INO_NODE_SZ];
u8 block[UBIFS_BLOCK_SIZE];

/* What the walk of the leaves found. */
struct leaf_count {
	ubifs_fs_info *c;
	int nodes[3] = {}, bad = 0, out_of_order = 0;
	long long bytes[3] = {};
	ubifs_key prev = {};

	int operator()(ubifs_zbranch *zbr)
	{
		int type = key_type(zbr->key);
		/* Across index nodes too, keys rise; only entry keys (hashed names) may repeat. */
		int cmp = keys_cmp(prev, zbr->key);
		out_of_order += cmp > 0 || (cmp == 0 && !is_hash_key(zbr->key));
		prev = zbr->key;
		if (type > UBIFS_DENT_KEY || ubifs_tnc_read_node(c, zbr, node)) {
			bad++;
			return 0;
		}
		/* The data CRC too, whatever the mount's setting. */
		bad += ubifs_check_node(c, node, zbr->lnum, zbr->offs, 0, 1) != 0 ||
		       reinterpret_cast<const ubifs_ch *>(node)->node_type != type;
		nodes[type]++;
		bytes[type] += zbr->len;
		return 0;
	}
};

u32 lookup_entry(ubifs_fs_info *c, u32 dir, const char *name, int nlen)
{
	ubifs_key key = dent_key_init_hash(dir, key_r5_hash(name, nlen));
	int err = ubifs_tnc_lookup_nm(c, &key, node, reinterpret_cast<const u8 *>(name), nlen);
	const auto *dent = reinterpret_cast<const ubifs_dent_node *>(node);
	return err ? 0 : u32(dent->inum.get());
}

} // namespace

KTEST(ubifs_ubi_images, superblock_master_and_every_leaf_of_the_index)
{
	for (const image_case &ic : images) {
		const ubifs_ubi_image &img = *ic.img;
		ubi_image_mount m(img);
		KT_ASSERT_EQ(m.err, 0);
		ubifs_fs_info &c = m.c;
		KT_EXPECT_EQ(c.leb_size, int(img.leb_size));
		KT_EXPECT_EQ(c.leb_cnt, img.lebs);
		KT_EXPECT_EQ(c.main_lebs, int(img.main_cnt));
		KT_EXPECT_EQ(c.default_compr, ic.compr);

		leaf_count count = { &c };
		KT_ASSERT_EQ(ubifst::walk_index(&c, &c.root_zbranch, nullptr, 0, count), 0);
		KT_EXPECT_EQ(count.bad, 0);
		KT_EXPECT_EQ(count.out_of_order, 0);
		for (int t = 0; t < 3; t++) {
			KT_EXPECT_EQ(count.nodes[t], img.nodes[t]);
			KT_EXPECT_EQ(count.bytes[t], img.bytes[t]);
		}
		/* Every znode loaded once and left clean. */
		KT_EXPECT_EQ(c.dirty_zn_cnt, 0);
		KT_EXPECT_GT(c.clean_zn_cnt, 0);
	}
}

KTEST(ubifs_ubi_images, every_file_is_found_by_name_with_the_hosts_bytes)
{
	const ubifs_tree &tree = ubifs_many_tree;
	if (!ubifs_compressors[UBIFS_COMPR_NONE])
		KT_ASSERT_EQ(ubifs_compressors_init(), 0);
	for (const image_case &ic : images) {
		ubi_image_mount m(*ic.img);
		KT_ASSERT_EQ(m.err, 0);
		ubifs_fs_info &c = m.c;
		u32 dirs[16] = { UBIFS_ROOT_INO };
		KT_ASSERT_LE(tree.ndirs, 16u);
		int ndir = 1, missing = 0, bad_size = 0, bad_bytes = 0, compressed = 0;
		for (u32 i = 0; i < tree.nentries; i++) {
			const ubifs_tree_entry &e = tree.entries[i];
			u32 inum = lookup_entry(&c, dirs[e.dir], e.name, e.nlen);
			if (!inum) {
				missing++;
				continue;
			}
			if (e.is_dir) {
				dirs[ndir++] = inum;
				continue;
			}
			ubifs_key ikey = ino_key_init(inum);
			KT_ASSERT_EQ(ubifs_tnc_lookup(&c, &ikey, node), 0);
			bad_size += reinterpret_cast<const ubifs_ino_node *>(node)->size.get() != e.len;
			u32 nblocks = (e.len + UBIFS_BLOCK_SIZE - 1) / UBIFS_BLOCK_SIZE;
			for (u32 b = 0; b <= nblocks; b++) {
				ubifs_key dkey = data_key_init(inum, b);
				int err = ubifs_tnc_lookup(&c, &dkey, node);
				if (b == nblocks) {
					/* Nothing past the file's end. */
					bad_bytes += err != -ENOENT;
					continue;
				}
				KT_ASSERT_EQ(err, 0);
				const auto *dn = reinterpret_cast<const ubifs_data_node *>(node);
				u32 size = min(u32(UBIFS_BLOCK_SIZE), e.len - b * UBIFS_BLOCK_SIZE);
				int out_len = sizeof(block);
				int type = dn->compr_type.get();
				compressed += type != UBIFS_COMPR_NONE;
				bad_bytes += type != UBIFS_COMPR_NONE && type != ic.compr;
				bad_bytes += ubifs_decompress(dn->data, int(dn->ch.len.get()) - UBIFS_DATA_NODE_SZ, block,
							      &out_len, type) != 0 ||
					     dn->size.get() != size || u32(out_len) != size ||
					     memcmp(block, e.bytes + b * UBIFS_BLOCK_SIZE, size);
			}
		}
		KT_EXPECT_EQ(missing, 0);
		KT_EXPECT_EQ(ndir, int(tree.ndirs));
		KT_EXPECT_EQ(bad_size, 0);
		KT_EXPECT_EQ(bad_bytes, 0);
		/* The text compresses: the image's compressor was used, and only then. */
		KT_EXPECT_EQ(compressed > 0, ic.compr != UBIFS_COMPR_NONE);
		/* A name the host did not write is not there. */
		KT_EXPECT_EQ(lookup_entry(&c, dirs[1], "file9999", 8), 0u);
	}
}

KTEST(ubifs_ubi_images, leb_properties_give_the_hosts_free_and_dirty_space)
{
	for (const image_case &ic : images) {
		const ubifs_ubi_image &img = *ic.img;
		ubi_image_mount m(img);
		KT_ASSERT_EQ(m.err, 0);
		ubifs_fs_info &c = m.c;
		KT_ASSERT_EQ(c.main_lebs, int(img.main_cnt));
		long long free = 0, dirty = 0;
		int wrong = 0;
		mutex_lock(&c.lp_mutex);
		for (int k = 0; k < c.main_lebs; k++) {
			const ubifs_lprops *lp = ubifs_lpt_lookup(&c, c.main_first + k);
			KT_ASSERT_FALSE(IS_ERR(lp));
			const ubifs_lpt_ref_props &ref = img.space[k];
			wrong += lp->free != ref.free || lp->dirty != ref.dirty || !!(lp->flags & LPROPS_INDEX) != !!ref.index;
			free += lp->free;
			dirty += lp->dirty;
		}
		mutex_unlock(&c.lp_mutex);
		KT_EXPECT_EQ(wrong, 0);
		/* The master node's totals agree with the LEBs'. */
		KT_EXPECT_EQ(c.lp_stats.total_free, free);
		KT_EXPECT_EQ(c.lp_stats.total_dirty, dirty);
	}
}
