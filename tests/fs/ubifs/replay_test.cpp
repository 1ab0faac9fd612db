/*
 * UBIFS journal replay over a host-made image: the empty journal mkfs.ubifs
 * leaves, buds the log names applied in sequence-number order, their LEB
 * properties and the journal heads, and the log and bud contents that fail
 * the mount.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/journal_fixture.h"
#include "tests/fs/ubifs/journal_nodes.h"
#include "tests/ktest/log_text.h"

using ubifst::bud_image;
using ubifst::journal;
using ubifst::log_image;

namespace {

u8 node_buf[UBIFS_MAX_INO_NODE_SZ];

/* The size in the inode node the index holds, or a negative error. */
long long ino_size(ubifs_fs_info *c, u32 inum)
{
	ubifs_key key = ino_key_init(inum);
	int err = ubifs_tnc_lookup(c, &key, node_buf);
	return err ? err : (long long)reinterpret_cast<ubifs_ino_node *>(node_buf)->size.get();
}

int dent_inum(ubifs_fs_info *c, u32 dir, const char *name)
{
	int nlen = int(strlen(name));
	ubifs_key key = dent_key_init_hash(dir, c->key_hash(name, nlen));
	int err = ubifs_tnc_lookup_nm(c, &key, node_buf, reinterpret_cast<const u8 *>(name), nlen);
	return err ? err : int(reinterpret_cast<ubifs_dent_node *>(node_buf)->inum.get());
}

int data_lookup(ubifs_fs_info *c, u32 inum, u32 block)
{
	ubifs_key key = data_key_init(inum, block);
	return ubifs_tnc_lookup(c, &key, node_buf);
}

} // namespace

KTEST(ubifs_replay, the_empty_journal_of_a_host_image)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	/* mkfs.ubifs writes the log's commit start after the master node. */
	u64 sqnum = reinterpret_cast<const ubifs_ch *>(j.leb(UBIFS_LOG_LNUM))->sqnum.get();
	KT_ASSERT_GT(sqnum, c->max_sqnum);
	KT_ASSERT_EQ(ubifs_replay_journal(c), 0);
	KT_EXPECT_EQ(c->log_tail_lnum, UBIFS_LOG_LNUM);
	KT_EXPECT_EQ(c->log_head_lnum, UBIFS_LOG_LNUM);
	KT_EXPECT_EQ(c->log_head_offs, ubifs_align(UBIFS_CS_NODE_SZ, c->min_io_size));
	KT_EXPECT_TRUE(RB_EMPTY_ROOT(&c->bud_tree));
	KT_EXPECT_EQ(c->bud_bytes, 0);
	KT_EXPECT_EQ(c->max_sqnum, sqnum);
	KT_EXPECT_EQ(c->replaying, 0u);
	ubifs_lprops lp;
	KT_ASSERT_EQ(ubifs_read_one_lp(c, c->ihead_lnum, &lp), 0);
	KT_EXPECT_EQ(lp.flags & LPROPS_TAKEN, LPROPS_TAKEN);
	/* The image's files are where mkfs.ubifs put them. */
	KT_EXPECT_GT(dent_inum(c, UBIFS_ROOT_INO, ubifs_img_lzo.files[0].name), 0);
}

KTEST(ubifs_replay, buds_are_applied_in_sequence_order_whatever_their_heads)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	const int leb = c->leb_size, a = c->leb_cnt - 1, b = c->leb_cnt - 2, ino = int(c->highest_inum) + 1;

	/* Inode ino+1's older version goes to the data head's bud, its newer one to the base head's. */
	bud_image bd(c, b);
	int old_at = bd.ino(ino + 1, 100);
	bud_image ba(c, a);
	ba.dent(UBIFS_ROOT_INO, "journalled", ino, UBIFS_IN_NODE_GROUP);
	ba.ino(ino, 8192, 1, UBIFS_LAST_OF_NODE_GROUP);
	ba.ino(ino + 1, 200);
	ba.dent(UBIFS_ROOT_INO, "gone", ino + 1);
	ba.dent(UBIFS_ROOT_INO, "gone", 0);
	bd.data(ino, 0, 4096);
	bd.data(ino, 1, 4096);
	bd.trun(ino, 8192, 4096);
	KT_ASSERT_EQ(ba.write(j.v.desc), 0);
	KT_ASSERT_EQ(bd.write(j.v.desc), 0);
	log_image log(c, j.v.desc, UBIFS_LOG_LNUM);
	KT_ASSERT_EQ(log.cs(c->cmt_no), 0);
	KT_ASSERT_EQ(log.ref(a, 0, BASEHD), 0);
	KT_ASSERT_EQ(log.ref(b, 0, DATAHD), 0);
	u64 last_sqnum = c->max_sqnum;
	c->max_sqnum = 0;

	KT_ASSERT_EQ(ubifs_replay_journal(c), 0);
	KT_EXPECT_EQ(dent_inum(c, UBIFS_ROOT_INO, "journalled"), ino);
	KT_EXPECT_EQ(dent_inum(c, UBIFS_ROOT_INO, "gone"), -ENOENT);
	KT_EXPECT_EQ(ino_size(c, ino), 8192);
	KT_EXPECT_EQ(ino_size(c, ino + 1), 200);
	KT_EXPECT_EQ(data_lookup(c, ino, 0), 0);
	KT_EXPECT_EQ(data_lookup(c, ino, 1), -ENOENT);
	KT_EXPECT_EQ(c->highest_inum, u32(ino + 1));
	KT_EXPECT_EQ(c->max_sqnum, last_sqnum);
	KT_EXPECT_EQ(c->log_head_offs, 3 * 64 - 32);

	/* Each head stands at the end of its bud; the LEBs are taken, free and dirty as written. */
	KT_EXPECT_EQ(j.heads[BASEHD].wbuf.lnum, a);
	KT_EXPECT_EQ(j.heads[BASEHD].wbuf.offs + j.heads[BASEHD].wbuf.used, ba.offs);
	KT_EXPECT_EQ(j.heads[DATAHD].wbuf.lnum, b);
	KT_EXPECT_EQ(j.heads[GCHD].wbuf.lnum, -1);
	KT_EXPECT_EQ(c->bud_bytes, 2ll * leb);
	ubifs_lprops lp;
	KT_ASSERT_EQ(ubifs_read_one_lp(c, a, &lp), 0);
	KT_EXPECT_EQ(lp.free, leb - ba.offs);
	/* The removal entry is dirt at once; the entry it removes becomes dirt when applied. */
	int gone_len = ubifs_align(UBIFS_DENT_NODE_SZ + 5, 8);
	KT_EXPECT_EQ(lp.dirty, 2 * gone_len);
	KT_EXPECT_EQ(lp.flags & LPROPS_TAKEN, LPROPS_TAKEN);
	KT_ASSERT_EQ(ubifs_read_one_lp(c, b, &lp), 0);
	KT_EXPECT_EQ(lp.free, leb - bd.offs);
	/* The old inode, the truncated block and the truncation node itself. */
	KT_EXPECT_EQ(lp.dirty, UBIFS_INO_NODE_SZ + ubifs_align(UBIFS_DATA_NODE_SZ + 16, 8) + UBIFS_TRUN_NODE_SZ);
	KT_EXPECT_EQ(old_at, 0);
	KT_EXPECT_GT(c->uncommitted_idx, 0);
}

KTEST(ubifs_replay, the_log_walk_stops_at_stale_contents_and_skips_repeated_references)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	const int leb = c->leb_size, a = c->leb_cnt - 1, ino = int(c->highest_inum) + 1;
	bud_image ba(c, a);
	ba.ino(ino, 1);
	KT_ASSERT_EQ(ba.write(j.v.desc), 0);
	/* The next log LEB holds an older round's contents: a commit start of lower sequence number. */
	log_image stale(c, j.v.desc, UBIFS_LOG_LNUM + 1);
	KT_ASSERT_EQ(stale.cs(c->cmt_no - 1), 0);
	KT_ASSERT_EQ(stale.ref(a - 1, 0, BASEHD), 0);
	log_image log(c, j.v.desc, UBIFS_LOG_LNUM);
	KT_ASSERT_EQ(log.cs(c->cmt_no), 0);
	KT_ASSERT_EQ(log.ref(a, 0, BASEHD), 0);
	/* A commit start group repeats a head's current LEB; one at the LEB's end is a full bud. */
	KT_ASSERT_EQ(log.ref(a, ba.offs, BASEHD), 0);
	KT_ASSERT_EQ(log.ref(a - 2, leb, DATAHD), 0);
	KT_ASSERT_EQ(ubifs_replay_journal(c), 0);
	KT_EXPECT_EQ(ino_size(c, ino), 1);
	KT_EXPECT_NULL(ubifs_search_bud(c, a - 1));
	KT_ASSERT_NOT_NULL(ubifs_search_bud(c, a - 2));
	KT_EXPECT_EQ(ubifs_search_bud(c, a - 2)->start, leb);
	KT_EXPECT_EQ(ubifs_search_bud(c, a)->start, 0);
	KT_EXPECT_EQ(c->log_head_lnum, UBIFS_LOG_LNUM);
	KT_EXPECT_EQ(c->log_head_offs, 32 + 3 * 64);
}

KTEST(ubifs_replay, a_bud_from_offset_zero_over_a_collected_leb_corrects_its_dirt)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	const int leb = c->leb_size, a = c->leb_cnt - 1, ino = int(c->highest_inum) + 1;
	/*
	 * The LEB properties still say what the LEB held before GC emptied it,
	 * 5000 bytes, all dirty once the moves GC made were replayed.
	 */
	ubifs_get_lprops(c);
	ubifs_lprops *lp = ubifs_lpt_lookup_dirty(c, a);
	KT_ASSERT_FALSE(IS_ERR(lp));
	ubifs_change_lp(c, lp, leb - 5000, 5000, 0, 0);
	ubifs_release_lprops(c);
	ubi_leb_unmap(j.v.desc, a);
	bud_image ba(c, a);
	ba.ino(ino, 1);
	KT_ASSERT_EQ(ba.write(j.v.desc), 0);
	log_image log(c, j.v.desc, UBIFS_LOG_LNUM);
	KT_ASSERT_EQ(log.cs(c->cmt_no), 0);
	KT_ASSERT_EQ(log.ref(a, 0, BASEHD), 0);
	KT_ASSERT_EQ(ubifs_replay_journal(c), 0);
	ubifs_lprops got;
	KT_ASSERT_EQ(ubifs_read_one_lp(c, a, &got), 0);
	KT_EXPECT_EQ(got.free, leb - UBIFS_INO_NODE_SZ);
	KT_EXPECT_EQ(got.dirty, 0);
}

KTEST(ubifs_replay, log_and_bud_contents_that_fail_the_mount)
{
	enum { IHEAD_OFFS, LOG_NO_CS, LOG_WRONG_CMT, LOG_REF_OTHER_HEAD, LOG_REF_OUTSIDE_MAIN, BUD_BAD_TRUN, BUD_NEG_TRUN, BUD_ZERO_IN_NAME,
	       BUD_BAD_DENT_LEN, BUD_CS_NODE, BUD_LIFE_ENDED };
	struct {
		int kind;
		const char *msg;
	} cases[] = {
		/* The master node's index head is not where that LEB's free space begins. */
		{IHEAD_OFFS, "ubifs_replay_journal: bad index head LEB "},
		{LOG_NO_CS, "first log node at LEB 3:0 is not CS node\n"},
		{LOG_WRONG_CMT, "has wrong commit number"},
		{LOG_REF_OTHER_HEAD, "was already referred\n"},
		{LOG_REF_OUTSIDE_MAIN, "log error detected while replaying the log at LEB 3:32\n"},
		{BUD_BAD_TRUN, "bad truncation node\n"},
		{BUD_NEG_TRUN, "bad truncation node\n"},
		{BUD_ZERO_IN_NAME, "bad directory entry node\n"},
		{BUD_BAD_DENT_LEN, "bad directory entry node\n"},
		{BUD_CS_NODE, "unexpected node type 10 in bud LEB"},
		{BUD_LIFE_ENDED, "file system's life ended\n"},
	};
	for (auto &t : cases) {
		journal j(ubifs_img_lzo);
		KT_ASSERT_TRUE(j.ok());
		ubifs_fs_info *c = j.c;
		const int a = c->leb_cnt - 1, ino = int(c->highest_inum) + 1;
		bud_image ba(c, a);
		ba.ino(ino, 1);
		if (t.kind == BUD_BAD_TRUN)
			ba.trun(ino, 4096, 4096);
		if (t.kind == BUD_NEG_TRUN)
			ba.trun(ino, 4096, ~0ull);
		if (t.kind == BUD_ZERO_IN_NAME)
			ba.dent(UBIFS_ROOT_INO, "ab\0c", ino, UBIFS_NO_NODE_GROUP, 4);
		if (t.kind == BUD_BAD_DENT_LEN) {
			int at = ba.dent(UBIFS_ROOT_INO, "abc", ino);
			auto *d = reinterpret_cast<ubifs_dent_node *>(ba.buf + at);
			d->nlen.set(2);
			d->name[2] = 0;
			ubifs_prepare_node(c, d, UBIFS_DENT_NODE_SZ + 4, 0);
		}
		if (t.kind == BUD_CS_NODE) {
			ubifs_cs_node cs = {};
			cs.ch.node_type = UBIFS_CS_NODE;
			ba.add(&cs, UBIFS_CS_NODE_SZ);
		}
		if (t.kind == BUD_LIFE_ENDED) {
			c->max_sqnum = SQNUM_WATERMARK;
			ba.ino(ino, 2);
		}
		KT_ASSERT_EQ(ba.write(j.v.desc), 0);
		c->max_sqnum = max(c->max_sqnum, 1000ull) % SQNUM_WATERMARK;
		log_image log(c, j.v.desc, UBIFS_LOG_LNUM);
		if (t.kind == LOG_NO_CS)
			log.ref(a, 0, BASEHD);
		else
			log.cs(t.kind == LOG_WRONG_CMT ? c->cmt_no + 1 : c->cmt_no);
		log.ref(t.kind == LOG_REF_OUTSIDE_MAIN ? c->main_first - 1 : a, 0, BASEHD);
		if (t.kind == LOG_REF_OTHER_HEAD)
			log.ref(a, 512, DATAHD);
		if (t.kind == IHEAD_OFFS)
			c->ihead_offs += 8;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(ubifs_replay_journal(c), -EINVAL);
		if (!ring_logged_since(mark, t.msg))
			KT_EXPECT_STREQ(t.msg, "(not logged)");
		KT_EXPECT_EQ(c->replaying, 0u);
		KT_EXPECT_TRUE(list_empty(&c->replay_list));
	}
}
