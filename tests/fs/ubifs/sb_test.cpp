/*
 * The superblock of host-made images: its fields as mkfs.ubifs was told
 * them, the layout derived from them, growth into a larger volume, and the
 * refusals of damaged or hostile fields.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/mount_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/ktest/log_text.h"

using ubifst::mounting;
using ubifst::VOL_LEBS;

namespace {

const char *log_since(u64 mark)
{
	size_t len;
	return ring_text_since(mark, &len);
}

} // namespace

KTEST(ubifs_sb, fields_and_layout_as_mkfs_was_told)
{
	static const struct {
		const ubifs_image *img;
		int max_leb_cnt, compr, fanout, log_lebs, orph_lebs, hash;
		unsigned long long max_bud_bytes; /* 0: the tool's own choice */
	} cases[] = {
		/* -c 64 -x lzo, all else the tool's defaults (fanout 8, R5, one orphan LEB) */
		{ &ubifs_img_lzo, 64, UBIFS_COMPR_LZO, 8, 0, 1, UBIFS_KEY_HASH_R5, 0 },
		{ &ubifs_img_none, 64, UBIFS_COMPR_NONE, 8, 0, 1, UBIFS_KEY_HASH_R5, 0 },
		/* -c 100 -x zlib -f 4 -l 4 -p 2 -k test -j 65024 */
		{ &ubifs_img_opts, 100, UBIFS_COMPR_ZLIB, 4, 4, 2, UBIFS_KEY_HASH_TEST, 65024 },
	};
	for (const auto &t : cases) {
		mounting m;
		KT_ASSERT_TRUE(m.ok());
		m.load(*t.img);
		int lpt_lebs = int(reinterpret_cast<const ubifs_sb_node *>(m.leb(0))->lpt_lebs.get());
		KT_ASSERT_EQ(m.read_sb(), 0);
		ubifs_fs_info *c = m.c;
		KT_EXPECT_EQ(c->leb_size, 16256);
		KT_EXPECT_EQ(c->min_io_size, 8);
		KT_EXPECT_EQ(c->max_leb_cnt, t.max_leb_cnt);
		KT_EXPECT_EQ(int(c->default_compr), t.compr);
		KT_EXPECT_EQ(c->fanout, t.fanout);
		if (t.log_lebs)
			KT_EXPECT_EQ(c->log_lebs, t.log_lebs);
		KT_EXPECT_EQ(c->orph_lebs, t.orph_lebs);
		KT_EXPECT_EQ(c->key_hash_type, t.hash);
		KT_EXPECT_TRUE(c->key_hash == (t.hash ? key_test_hash : key_r5_hash));
		if (t.max_bud_bytes)
			KT_EXPECT_EQ(c->max_bud_bytes, t.max_bud_bytes);
		KT_EXPECT_EQ(c->jhead_cnt, 3);
		KT_EXPECT_EQ(c->key_len, 8);
		KT_EXPECT_EQ(c->fmt_version, 4);
		KT_EXPECT_FALSE(c->big_lpt);
		KT_EXPECT_FALSE(c->space_fixup);
		/* The areas one after the other from LEB 3, the main area to the end of the grown volume. */
		KT_EXPECT_EQ(c->leb_cnt, VOL_LEBS);
		KT_EXPECT_EQ(c->log_last, 2 + c->log_lebs);
		KT_EXPECT_EQ(c->log_bytes, (long long)c->log_lebs * 16256);
		KT_EXPECT_EQ(c->lpt_first, 3 + c->log_lebs);
		KT_EXPECT_EQ(c->lpt_lebs, lpt_lebs);
		KT_EXPECT_EQ(c->lpt_last, c->lpt_first + lpt_lebs - 1);
		KT_EXPECT_EQ(c->orph_first, c->lpt_last + 1);
		KT_EXPECT_EQ(c->orph_last, c->orph_first + t.orph_lebs - 1);
		KT_EXPECT_EQ(c->main_first, c->orph_last + 1);
		KT_EXPECT_EQ(c->main_lebs, VOL_LEBS - c->main_first);
	}
}

KTEST(ubifs_sb, a_grown_volume_is_used_up_to_the_most_the_format_allows)
{
	static const struct {
		int max_leb_cnt; /* 0: as made (64) */
		bool ro;
		int leb_cnt;
	} cases[] = {
		{ 0, false, VOL_LEBS },
		{ 30, false, 30 },
		{ 0, true, VOL_LEBS },
	};
	for (const auto &t : cases) {
		mounting m;
		KT_ASSERT_TRUE(m.ok());
		m.load(ubifs_img_lzo);
		if (t.max_leb_cnt)
			m.patch_sb([&](ubifs_sb_node *sb) { sb->max_leb_cnt.set(u32(t.max_leb_cnt)); });
		int made = int(reinterpret_cast<const ubifs_sb_node *>(m.leb(0))->leb_cnt.get());
		KT_ASSERT_LT(made, 30);
		m.c->ro_mount = t.ro;
		KT_ASSERT_EQ(m.read_sb(), 0);
		KT_EXPECT_EQ(m.c->leb_cnt, t.leb_cnt);
		/* Read-write, the superblock is written back with the count; read-only it stays. */
		KT_EXPECT_EQ(m.c->old_leb_cnt, t.ro ? made : t.leb_cnt);
		ubifs_sb_node *sup = ubifs_read_sb_node(m.c);
		KT_ASSERT_FALSE(IS_ERR(sup));
		KT_EXPECT_EQ(int(sup->leb_cnt.get()), t.ro ? made : t.leb_cnt);
		kfree(sup);
	}
}

KTEST(ubifs_sb, damaged_fields_are_refused_with_their_reason_and_the_superblock_is_not_rewritten)
{
	constexpr u64 NONE = ~0ull;
	static const struct {
		const char *what;
		int offs, size; /* of the field in the node */
		u64 value, value2; /* value2 into the field after it, of the same size */
		bool ro;
		int err;
		const char *message;
	} cases[] = {
#define F(field) __builtin_offsetof(ubifs_sb_node, field), int(sizeof(ubifs_sb_node::field))
		{ "format 2", F(fmt_version), 2, NONE, false, -EINVAL, "on-flash format version 2 is not supported\n" },
		{ "format 5 read-write", F(fmt_version), 5, NONE, false, -EROFS,
		  "on-flash format version is w5/r0, but software only supports up to version w4/r0\n"
		  "UBIFS: only R/O mounting is possible\n" },
		{ "format 5 for newer readers", F(fmt_version), 5, 1, true, -EINVAL,
		  "on-flash format version is w5/r1, but software only supports up to version w4/r0\n" },
		{ "key hash 2", F(key_hash), 2, NONE, false, -EINVAL, "bad superblock, error 2\n" },
		{ "key format 1", F(key_fmt), 1, NONE, false, -EINVAL, "unsupported key format\n" },
		{ "I/O unit", F(min_io_size), 16, NONE, false, -EINVAL, "min. I/O unit mismatch: 16 in superblock, 8 real\n" },
		{ "LEB size", F(leb_size), 16384, NONE, false, -EINVAL, "LEB size mismatch: 16384 in superblock, 16256 real\n" },
		{ "one log LEB", F(log_lebs), 1, NONE, false, -EINVAL, "bad superblock, error 4\n" },
		/* In 32 bits the main area would wrap back to 38 LEBs and pass. */
		{ "log and LPT wrapping", F(log_lebs), 0x7fffffff, 0x7fffffff, false, -EINVAL, "bad superblock, error 4\n" },
		{ "LEBs past the volume", F(leb_cnt), VOL_LEBS + 1, NONE, false, -EINVAL,
		  "bad LEB count: 41 in superblock, 40 on UBI volume, " },
		{ "max. below the count", F(leb_cnt), 30, 25, false, -EINVAL, "max. LEB count 25 less than LEB count 30\n" },
		{ "small journal", F(max_bud_bytes), 16256, NONE, false, -EINVAL,
		  "too small journal (16256 bytes), must be at least 48768 bytes\n" },
		{ "large journal", F(max_bud_bytes), 1000000000, NONE, false, -EINVAL,
		  "too large journal size (1000000000 bytes), only " },
		{ "two journal heads", F(jhead_cnt), 2, NONE, false, -EINVAL, "bad superblock, error 9\n" },
		{ "journal heads wrapping", F(jhead_cnt), 0xffffffff, NONE, false, -EINVAL,
		  "bad LEB count: 40 in superblock, 40 on UBI volume, " },
		{ "fanout 2", F(fanout), 2, NONE, false, -EINVAL, "bad superblock, error 10\n" },
		{ "index node past the LEB", F(fanout), 1000, NONE, false, -EINVAL, "bad superblock, error 10\n" },
		{ "negative saved LEBs", F(lsave_cnt), 0x80000000, NONE, false, -EINVAL, "bad superblock, error 11\n" },
		{ "compressor 3", F(default_compr), 3, NONE, false, -EINVAL, "bad superblock, error 13\n" },
		{ "negative reserve", F(rp_size), 1ull << 63, NONE, false, -EINVAL, "bad superblock, error 14\n" },
		{ "time granularity 0", F(time_gran), 0, NONE, false, -EINVAL, "bad superblock, error 15\n" },
		{ "time granularity 2 s", F(time_gran), 2000000000, NONE, false, -EINVAL, "bad superblock, error 15\n" },
#undef F
	};
	for (const auto &t : cases) {
		mounting m;
		KT_ASSERT_TRUE(m.ok());
		m.load(ubifs_img_lzo);
		m.patch_sb([&](ubifs_sb_node *sb) {
			u8 *p = reinterpret_cast<u8 *>(sb) + t.offs;
			for (int i = 0; i < t.size; i++)
				p[i] = u8(t.value >> (8 * i));
			if (t.value2 != NONE) {
				/* The field after it: compat after the version, LPT LEBs after log LEBs, max. after count. */
				int at = t.offs == __builtin_offsetof(ubifs_sb_node, fmt_version)
						 ? int(__builtin_offsetof(ubifs_sb_node, ro_compat_version))
						 : t.offs + t.size;
				for (int i = 0; i < t.size; i++)
					reinterpret_cast<u8 *>(sb)[at + i] = u8(t.value2 >> (8 * i));
			}
		});
		m.c->ro_mount = t.ro;
		static u8 sb_leb[ubivt::LEB];
		memcpy(sb_leb, m.leb(UBIFS_SB_LNUM), sizeof(sb_leb));
		u64 mark = ring_mark();
		int err = ubifs_read_superblock(m.c);
		const char *log = log_since(mark);
		KT_EXPECT_EQ(err, t.err);
		/* The volume is smaller than the refused superblock's; growing it must not write what is refused. */
		KT_EXPECT_MEMEQ(m.leb(UBIFS_SB_LNUM), sb_leb, sizeof(sb_leb));
		if (!strstr(log, t.message))
			printk(KERN_ERR "case \"%s\" logged:\n%s", t.what, log);
		KT_EXPECT_NOT_NULL(strstr(log, t.message));
		/* A refused superblock is dumped. */
		if (strstr(t.message, "bad superblock") || strstr(t.message, "mismatch"))
			KT_EXPECT_NOT_NULL(strstr(log, "\tnode_type      6 (superblock node)\n"));
	}
}

KTEST(ubifs_sb, a_newer_format_for_older_readers_mounts_read_only)
{
	mounting m;
	KT_ASSERT_TRUE(m.ok());
	m.load(ubifs_img_lzo);
	m.patch_sb([](ubifs_sb_node *sb) { sb->fmt_version.set(5); });
	m.c->ro_mount = 1;
	KT_EXPECT_EQ(m.read_sb(), 0);
	KT_EXPECT_TRUE(m.c->rw_incompat);
	KT_EXPECT_EQ(m.c->fmt_version, 5);
}

KTEST(ubifs_sb, a_chosen_compressor_outranks_the_superblock)
{
	mounting m;
	KT_ASSERT_TRUE(m.ok());
	m.load(ubifs_img_lzo);
	m.c->override_compr = 1;
	m.c->compr_type = m.c->default_compr = UBIFS_COMPR_NONE;
	KT_ASSERT_EQ(m.read_sb(), 0);
	KT_EXPECT_EQ(int(m.c->default_compr), int(UBIFS_COMPR_NONE));

	/* The superblock's own compressor is still checked: a chosen one does not excuse a damaged field. */
	mounting bad;
	KT_ASSERT_TRUE(bad.ok());
	bad.load(ubifs_img_lzo);
	bad.patch_sb([](ubifs_sb_node *sb) { sb->default_compr.set(3); });
	bad.c->override_compr = 1;
	bad.c->compr_type = bad.c->default_compr = UBIFS_COMPR_NONE;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(bad.read_sb(), -EINVAL);
	KT_EXPECT_NOT_NULL(strstr(log_since(mark), "bad superblock, error 13\n"));
}

namespace {

/* How many bytes of LEB lnum the last atomic change wrote (its VID header's data size); -1 unmapped. */
int changed_len(mounting &m, int lnum)
{
	int pnum = m.v.desc->vol->eba_table[lnum];
	return pnum < 0 ? -1 : int(m.v.flash.be32(pnum, 64 + 20));
}

} // namespace

KTEST(ubifs_sb, the_free_space_fixup_leaves_only_used_space_written)
{
	mounting m;
	KT_ASSERT_TRUE(m.ok());
	const ubifs_image &img = ubifs_img_fixup;
	/* As a flasher that writes the free space too: every LEB whole. */
	m.load(img, true);
	ubifs_fs_info *c = m.c;
	KT_ASSERT_EQ(m.read_sb(), 0);
	KT_ASSERT_TRUE(c->space_fixup);
	for (int lnum = c->orph_first; lnum <= c->orph_last; lnum++)
		ubi_leb_map(m.v.desc, lnum);
	KT_ASSERT_EQ(ubifs_read_master(c), 0);
	KT_ASSERT_EQ(ubifs_lpt_init(c, 1, 0), 0);

	u64 mark = ring_mark();
	KT_ASSERT_EQ(ubifs_fixup_free_space(c), 0);
	const char *log = log_since(mark);
	KT_EXPECT_NOT_NULL(strstr(log, "UBIFS: start fixing up free space\n"));
	KT_EXPECT_NOT_NULL(strstr(log, "UBIFS: free space fixup complete\n"));

	/* What each LEB keeps, by the free space the host's tree records (decoded by the image script). */
	KT_EXPECT_EQ(changed_len(m, 1), 512);
	KT_EXPECT_EQ(changed_len(m, 2), 512);
	KT_EXPECT_EQ(changed_len(m, 3), 32);
	for (int lnum = 4; lnum <= c->log_last; lnum++)
		KT_EXPECT_EQ(changed_len(m, lnum), -1);
	for (u32 k = 0; k < img.lpt_nodes_cnt; k++) {
		const ubifs_lpt_ref_node &n = img.lpt_nodes[k];
		if (n.type != UBIFS_LPT_LTAB)
			continue;
		for (int i = 0; i < c->lpt_lebs; i++) {
			int free = n.vals[2 * i];
			KT_EXPECT_EQ(changed_len(m, c->lpt_first + i), free == 16256 ? -1 : free ? 16256 - free : 0);
		}
	}
	for (int lnum = c->orph_first; lnum <= c->orph_last; lnum++)
		KT_EXPECT_EQ(changed_len(m, lnum), -1);
	int made = int(img.size / img.leb_size);
	KT_ASSERT_EQ(int(img.lpt_props_cnt), made - c->main_first);
	for (int lnum = c->main_first; lnum < made; lnum++) {
		int free = img.lpt_props[lnum - c->main_first].free;
		if (free == 16256)
			KT_EXPECT_EQ(changed_len(m, lnum), -1);
		else if (free)
			KT_EXPECT_EQ(changed_len(m, lnum), 16256 - free);
	}
	/* The flag is gone from the media and the record. */
	KT_EXPECT_FALSE(c->space_fixup);
	ubifs_sb_node *sup = ubifs_read_sb_node(c);
	KT_ASSERT_FALSE(IS_ERR(sup));
	KT_EXPECT_EQ(sup->flags.get() & UBIFS_SB_SPACE_FIXUP, 0u);
	kfree(sup);
}

/* A read that fails midway stops the fixup; the flag stays on the media so that the next mount starts over. */
KTEST(ubifs_sb, a_failed_free_space_fixup_leaves_its_flag_for_the_next_mount)
{
	mounting m;
	KT_ASSERT_TRUE(m.ok());
	m.load(ubifs_img_fixup, true);
	ubifs_fs_info *c = m.c;
	KT_ASSERT_EQ(m.read_sb(), 0);
	KT_ASSERT_EQ(ubifs_read_master(c), 0);
	KT_ASSERT_EQ(ubifs_lpt_init(c, 1, 0), 0);
	/* Uncorrectable data is no part to keep: the fixup stops at the first master LEB. */
	int before[2] = { changed_len(m, 1), changed_len(m, 2) };
	m.v.flash.read_result = -EBADMSG;
	u64 mark = ring_mark();
	int err = ubifs_fixup_free_space(c);
	m.v.flash.read_result = 0;
	KT_EXPECT_EQ(err, -EBADMSG);
	const char *log = log_since(mark);
	KT_EXPECT_NOT_NULL(strstr(log, "UBIFS: start fixing up free space\n"));
	char want[64];
	snprintf(want, sizeof(want), "reading 512 bytes from LEB 1:0 failed, error %d\n", -EBADMSG);
	KT_EXPECT_NOT_NULL(strstr(log, want));
	KT_EXPECT_NULL(strstr(log, "free space fixup complete"));
	KT_EXPECT_TRUE(c->space_fixup);
	/* Neither master copy was rewritten from what could not be read. */
	KT_EXPECT_EQ(changed_len(m, 1), before[0]);
	KT_EXPECT_EQ(changed_len(m, 2), before[1]);
	ubifs_sb_node *sup = ubifs_read_sb_node(c);
	KT_ASSERT_FALSE(IS_ERR(sup));
	KT_EXPECT_EQ(sup->flags.get() & UBIFS_SB_SPACE_FIXUP, UBIFS_SB_SPACE_FIXUP);
	kfree(sup);
	/* The lock is free again: a second attempt runs to its end. */
	KT_EXPECT_EQ(ubifs_fixup_free_space(c), 0);
	KT_EXPECT_FALSE(c->space_fixup);
}

KTEST(ubifs_sb, an_empty_volume_gets_a_default_filesystem_that_reads_back)
{
	static const struct {
		int lebs, log_lebs, orph_lebs;
	} cases[] = {
		{ 17, 2, 1 },
		{ 26, 3, 2 },
	};
	for (const auto &t : cases) {
		mounting m(t.lebs);
		KT_ASSERT_TRUE(m.ok());
		ubifs_fs_info *c = m.c;
		c->empty = 1;
		u64 mark = ring_mark();
		KT_ASSERT_EQ(m.read_sb(), 0);
		KT_EXPECT_NOT_NULL(strstr(log_since(mark), "UBIFS: default file-system created\n"));
		KT_EXPECT_EQ(c->leb_cnt, t.lebs);
		KT_EXPECT_EQ(c->max_leb_cnt, t.lebs);
		KT_EXPECT_EQ(c->log_lebs, t.log_lebs);
		KT_EXPECT_EQ(c->orph_lebs, t.orph_lebs);
		/* A journal of 5 LEBs, less the log, at least 3 buds. */
		KT_EXPECT_EQ(c->max_bud_bytes, u64(max(5 - t.log_lebs, 3)) * 16256);
		KT_EXPECT_EQ(c->jhead_cnt, 3);
		KT_EXPECT_EQ(c->fanout, 8);
		KT_EXPECT_EQ(c->lsave_cnt, 256);
		KT_EXPECT_EQ(c->fmt_version, 4);
		KT_EXPECT_EQ(int(c->default_compr), int(UBIFS_COMPR_LZO));
		KT_EXPECT_TRUE(c->key_hash == key_r5_hash);
		KT_EXPECT_EQ(c->main_first + c->main_lebs, t.lebs);
		KT_EXPECT_EQ(c->rp_size, u64(c->main_lebs) * 16256 * 5 / 100);
		const ubifs_sb_node *sup = reinterpret_cast<const ubifs_sb_node *>(m.leb(0));
		KT_EXPECT_EQ(sup->time_gran.get(), 1000000000u);
		KT_EXPECT_EQ(sup->jhead_cnt.get(), 1u);

		/* Master node, LEB properties tree, index, root inode and log as a mount reads them. */
		KT_ASSERT_EQ(ubifs_read_master(c), 0);
		KT_ASSERT_EQ(ubifs_lpt_init(c, 1, 0), 0);
		int mf = c->main_first;
		long long main_bytes = (long long)c->main_lebs * 16256;
		KT_EXPECT_EQ(c->highest_inum, 64u);
		KT_EXPECT_EQ(c->cmt_no, 0ull);
		KT_EXPECT_EQ(c->root_zbranch.lnum, mf);
		KT_EXPECT_EQ(c->root_zbranch.offs, 0);
		KT_EXPECT_EQ(c->root_zbranch.len, 48);
		KT_EXPECT_EQ(c->gc_lnum, mf + 2);
		KT_EXPECT_EQ(c->ihead_lnum, mf);
		KT_EXPECT_EQ(c->ihead_offs, 48);
		KT_EXPECT_EQ(c->old_idx_sz, 48ull);
		KT_EXPECT_EQ(c->lscan_lnum, mf);
		KT_EXPECT_EQ(c->lp_stats.empty_lebs, c->main_lebs - 2);
		KT_EXPECT_EQ(c->lp_stats.idx_lebs, 1);
		KT_EXPECT_EQ(c->lp_stats.total_free, main_bytes - 48 - 160);
		KT_EXPECT_EQ(c->lp_stats.total_dirty, 0);
		KT_EXPECT_EQ(c->lp_stats.total_used, 160);
		KT_EXPECT_EQ(c->lp_stats.total_dead, 0);
		KT_EXPECT_EQ(c->lp_stats.total_dark, (long long)(c->main_lebs - 1) * 4256);

		static u8 node[UBIFS_INO_NODE_SZ];
		KT_ASSERT_EQ(ubifs_read_node(c, node, UBIFS_IDX_NODE, 48, mf, 0), 0);
		const ubifs_idx_node *idx = reinterpret_cast<const ubifs_idx_node *>(node);
		const ubifs_branch *br = reinterpret_cast<const ubifs_branch *>(idx->branches);
		KT_EXPECT_EQ(idx->child_cnt.get(), 1);
		KT_EXPECT_EQ(idx->level.get(), 0);
		KT_EXPECT_EQ(int(br->lnum.get()), mf + 1);
		KT_EXPECT_EQ(br->offs.get(), 0u);
		KT_EXPECT_EQ(br->len.get(), 160u);
		KT_EXPECT_EQ(keys_cmp(key_read(br->key), ino_key_init(1)), 0);
		KT_ASSERT_EQ(ubifs_read_node(c, node, UBIFS_INO_NODE, 160, mf + 1, 0), 0);
		const ubifs_ino_node *ino = reinterpret_cast<const ubifs_ino_node *>(node);
		KT_EXPECT_EQ(keys_cmp(key_read(ino->key), ino_key_init(1)), 0);
		KT_EXPECT_EQ(ino->mode.get(), 0x41EDu);
		KT_EXPECT_EQ(ino->nlink.get(), 2u);
		KT_EXPECT_EQ(ino->size.get(), 160ull);
		KT_EXPECT_EQ(ino->flags.get(), UBIFS_COMPR_FL);
		KT_EXPECT_EQ(ino->atime_nsec.get(), 0u);
		KT_EXPECT_EQ(ino->mtime_sec.get(), ino->ctime_sec.get());
		KT_EXPECT_LT(ino->creat_sqnum.get(), ino->ch.sqnum.get());
		KT_ASSERT_EQ(ubifs_read_node(c, node, UBIFS_CS_NODE, UBIFS_CS_NODE_SZ, UBIFS_LOG_LNUM, 0), 0);
		KT_EXPECT_EQ(reinterpret_cast<const ubifs_cs_node *>(node)->cmt_no.get(), 0ull);
		/* The LEBs the tree records: the index and the root inode in use, the rest of the main area empty. */
		mutex_lock(&c->lp_mutex);
		ubifs_lprops *lp = ubifs_lpt_lookup(c, mf);
		KT_ASSERT_FALSE(IS_ERR(lp));
		KT_EXPECT_EQ(lp->free, 16256 - 48);
		KT_EXPECT_TRUE(lp->flags & LPROPS_INDEX);
		lp = ubifs_lpt_lookup(c, mf + 1);
		KT_ASSERT_FALSE(IS_ERR(lp));
		KT_EXPECT_EQ(lp->free, 16256 - 160);
		lp = ubifs_lpt_lookup(c, t.lebs - 1);
		KT_ASSERT_FALSE(IS_ERR(lp));
		KT_EXPECT_EQ(lp->free, 16256);
		mutex_unlock(&c->lp_mutex);
	}
}
