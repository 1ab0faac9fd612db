/*
 * UBIFS recovery of journal LEBs and inode sizes after a power cut: torn
 * tails cut at the last write, damage past it refused, incomplete groups
 * dropped whole, a read-only mount leaving the flash alone until the
 * remount, and sizes fixed from the data the journal holds.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/journal_fixture.h"
#include "tests/fs/ubifs/journal_nodes.h"
#include "tests/ktest/log_text.h"

using ubifst::bud_image;
using ubifst::journal;
using ubifst::log_image;

namespace {

bool erased(const u8 *p, int from, int to)
{
	for (int i = from; i < to; i++)
		if (p[i] != 0xff)
			return false;
	return true;
}

/* What a write cut short leaves: a node's magic and a few bytes of garbage. */
void torn_at(u8 *buf, int offs)
{
	static const u8 torn[] = {0x31, 0x18, 0x10, 0x06, 0x5a, 0x5a, 0x5a, 0x5a, 0x11, 0x22, 0x33, 0x44};
	memcpy(buf + offs, torn, sizeof(torn));
}

int count_nodes(const ubifs_scan_leb *sleb) { return sleb->nodes_cnt; }

} // namespace

KTEST(ubifs_recovery, a_torn_tail_is_cut_at_the_last_write_and_damage_past_it_refused)
{
	enum { TORN, TORN_THEN_DATA, EMPTY_THEN_DATA, OPEN_GROUP, CLEAN, GC_UNIT };
	/* In the collector's head with 512-byte units, torn at 704: the node at 480 shares the cut unit. */
	enum { UNIT = 512 };
	struct {
		int kind;
		int nodes, endpt;
	} cases[] = {
		{TORN, 2, 2 * UBIFS_INO_NODE_SZ},
		{TORN_THEN_DATA, -EUCLEAN, 0},
		/* Erased flash after the last node, then bytes past the last write: reported where they start. */
		{EMPTY_THEN_DATA, -EUCLEAN, 0},
		/* A group whose last node never made it goes whole, valid as its first nodes are. */
		{OPEN_GROUP, 1, UBIFS_INO_NODE_SZ},
		{CLEAN, 2, 2 * UBIFS_INO_NODE_SZ},
		{GC_UNIT, 3, UNIT},
	};
	for (auto &t : cases) {
		journal j(ubifs_img_lzo);
		KT_ASSERT_TRUE(j.ok());
		ubifs_fs_info *c = j.c;
		j.heads[BASEHD].grouped = 1;
		const int head = t.kind == GC_UNIT ? GCHD : BASEHD;
		const int a = c->leb_cnt - 1, ino = int(c->highest_inum) + 1;
		bud_image ba(c, a);
		ba.ino(ino, 1);
		if (t.kind == GC_UNIT) {
			ba.ino(ino, 2);
			ba.ino(ino, 3);
			ba.ino(ino, 4, 1, UBIFS_NO_NODE_GROUP, 64);
		} else if (t.kind == OPEN_GROUP) {
			ba.dent(UBIFS_ROOT_INO, "half", ino + 1, UBIFS_IN_NODE_GROUP);
			ba.ino(ino + 1, 0, 1, UBIFS_IN_NODE_GROUP);
		} else
			ba.ino(ino, 2);
		int tail = ba.offs;
		/* Near the end for the empty space, so that the corruption's dump leaves the first lines in the log. */
		const int far = t.kind == EMPTY_THEN_DATA ? c->leb_size - 64 : 2048;
		if (t.kind != CLEAN && t.kind != EMPTY_THEN_DATA)
			torn_at(ba.buf, tail);
		if (t.nodes < 0)
			torn_at(ba.buf, far);
		ba.offs = t.nodes < 0 ? far + 16 : t.kind == CLEAN ? tail : tail + 16;
		KT_ASSERT_EQ(ba.write(j.v.desc), 0);
		/* Only now: the image's write pads to the unit. */
		if (t.kind == GC_UNIT)
			c->min_io_size = UNIT;

		u64 mark = ring_mark();
		ubifs_scan_leb *sleb = ubifs_recover_leb(c, a, 0, c->leb_scan_buf, head);
		if (t.nodes < 0) {
			KT_EXPECT_EQ(PTR_ERR(sleb), t.nodes);
			KT_EXPECT_TRUE(ring_logged_since(mark, "ubifs_recover_leb: LEB 39 scanning failed\n"));
			/* Nothing is rewritten when the damage is not a cut write. */
			KT_EXPECT_FALSE(erased(j.leb(a), far, far + 12));
			if (t.kind == EMPTY_THEN_DATA) {
				char text[96];
				snprintf(text, sizeof(text), "corrupt empty space LEB %d:%d, corruption starts at %d\n", a, tail,
					 far - tail);
				KT_EXPECT_TRUE(ring_logged_since(mark, text));
				snprintf(text, sizeof(text), "corruption at LEB %d:%d\n", a, far);
				KT_EXPECT_TRUE(ring_logged_since(mark, text));
				/* No node was classified there. */
				KT_EXPECT_FALSE(ring_logged_since(mark, "corruption -1\n"));
			}
			continue;
		}
		KT_ASSERT_FALSE(IS_ERR(sleb));
		KT_EXPECT_EQ(count_nodes(sleb), t.nodes);
		KT_EXPECT_EQ(sleb->endpt, t.endpt);
		ubifs_scan_destroy(sleb);
		/* The LEB now ends where the kept nodes end. */
		KT_EXPECT_TRUE(erased(j.leb(a), t.endpt, c->leb_size));
		sleb = ubifs_scan(c, a, 0, c->leb_scan_buf, 0);
		KT_ASSERT_FALSE(IS_ERR(sleb));
		KT_EXPECT_EQ(count_nodes(sleb), t.nodes);
		ubifs_scan_destroy(sleb);
	}
}

KTEST(ubifs_recovery, a_read_only_mount_leaves_the_torn_leb_for_the_remount)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	INIT_LIST_HEAD(&c->unclean_leb_list);
	const int a = c->leb_cnt - 1, ino = int(c->highest_inum) + 1;
	bud_image ba(c, a);
	ba.ino(ino, 1);
	torn_at(ba.buf, ba.offs);
	ba.offs += 16;
	KT_ASSERT_EQ(ba.write(j.v.desc), 0);

	c->ro_mount = 1;
	ubifs_scan_leb *sleb = ubifs_recover_leb(c, a, 0, c->leb_scan_buf, BASEHD);
	KT_ASSERT_FALSE(IS_ERR(sleb));
	KT_EXPECT_EQ(sleb->endpt, UBIFS_INO_NODE_SZ);
	ubifs_scan_destroy(sleb);
	KT_EXPECT_FALSE(erased(j.leb(a), UBIFS_INO_NODE_SZ, UBIFS_INO_NODE_SZ + 12));
	KT_EXPECT_FALSE(list_empty(&c->unclean_leb_list));

	c->ro_mount = 0;
	c->remounting_rw = 1;
	KT_ASSERT_EQ(ubifs_clean_lebs(c, c->leb_scan_buf), 0);
	KT_EXPECT_TRUE(list_empty(&c->unclean_leb_list));
	KT_EXPECT_TRUE(erased(j.leb(a), UBIFS_INO_NODE_SZ, c->leb_size));
	KT_EXPECT_EQ(reinterpret_cast<const ubifs_ch *>(j.leb(a))->node_type, UBIFS_INO_NODE);
}

KTEST(ubifs_recovery, sizes_follow_the_journal_data_and_data_without_an_inode_goes)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	const int a = c->leb_cnt - 1, ino = int(c->highest_inum) + 1, lost = ino + 1;
	bud_image ba(c, a);
	/* The inode was written at size 100; data up to 4106 came after it, and the inode node never again. */
	ba.ino(ino, 100);
	ba.data(ino, 0, 4096);
	ba.data(ino, 1, 10);
	ba.data(lost, 0, 4096);
	KT_ASSERT_EQ(ba.write(j.v.desc), 0);
	log_image log(c, j.v.desc, UBIFS_LOG_LNUM);
	KT_ASSERT_EQ(log.cs(c->cmt_no), 0);
	KT_ASSERT_EQ(log.ref(a, 0, BASEHD), 0);

	c->need_recovery = 1;
	KT_ASSERT_EQ(ubifs_replay_journal(c), 0);
	KT_ASSERT_EQ(ubifs_recover_size(c), 0);
	KT_EXPECT_TRUE(RB_EMPTY_ROOT(&c->size_tree));

	static u8 node[UBIFS_MAX_INO_NODE_SZ];
	ubifs_key key = ino_key_init(ino);
	int lnum, offs;
	/* Read back through the node checks: the rewritten node's CRC is good. */
	KT_ASSERT_EQ(ubifs_tnc_locate(c, &key, node, &lnum, &offs), 0);
	KT_EXPECT_EQ(reinterpret_cast<ubifs_ino_node *>(node)->size.get(), 4106ull);
	KT_EXPECT_EQ(lnum, a);
	KT_ASSERT_EQ(ubifs_read_node(c, node, UBIFS_INO_NODE, UBIFS_INO_NODE_SZ, a, offs), 0);
	KT_EXPECT_EQ(reinterpret_cast<ubifs_ino_node *>(node)->size.get(), 4106ull);
	key = data_key_init(lost, 0);
	KT_EXPECT_EQ(ubifs_tnc_lookup(c, &key, node), -ENOENT);
	key = data_key_init(ino, 1);
	KT_EXPECT_EQ(ubifs_tnc_lookup(c, &key, node), 0);
}

KTEST(ubifs_recovery, replay_recovers_only_the_last_bud_of_a_head)
{
	/* The head's first bud is torn; after it comes a second bud, or none. */
	enum { ALONE, NEXT_EMPTY, NEXT_WRITTEN };
	struct {
		int kind;
		int err;
	} cases[] = {
		{ALONE, 0},
		/* Nothing reached the next bud's start yet: the torn one was still being written. */
		{NEXT_EMPTY, 0},
		/* The head had gone on: the torn bud was complete, so the damage is not a cut write. */
		{NEXT_WRITTEN, -EUCLEAN},
	};
	for (auto &t : cases) {
		journal j(ubifs_img_lzo);
		KT_ASSERT_TRUE(j.ok());
		ubifs_fs_info *c = j.c;
		const int a = c->leb_cnt - 1, b = c->leb_cnt - 2, ino = int(c->highest_inum) + 1;
		bud_image ba(c, a);
		ba.ino(ino, 1);
		ba.ino(ino, 2);
		torn_at(ba.buf, ba.offs);
		ba.offs += 16;
		KT_ASSERT_EQ(ba.write(j.v.desc), 0);
		bud_image bb(c, b);
		if (t.kind == NEXT_WRITTEN) {
			bb.ino(ino, 3);
			KT_ASSERT_EQ(bb.write(j.v.desc), 0);
		}
		log_image log(c, j.v.desc, UBIFS_LOG_LNUM);
		KT_ASSERT_EQ(log.cs(c->cmt_no), 0);
		KT_ASSERT_EQ(log.ref(a, 0, BASEHD), 0);
		if (t.kind != ALONE)
			KT_ASSERT_EQ(log.ref(b, 0, BASEHD), 0);

		c->need_recovery = 1;
		KT_EXPECT_EQ(ubifs_replay_journal(c), t.err);
		if (t.err)
			continue;
		/* Cut after the last whole node, which replay applied. */
		KT_EXPECT_TRUE(erased(j.leb(a), 2 * UBIFS_INO_NODE_SZ, c->leb_size));
		static u8 node[UBIFS_MAX_INO_NODE_SZ];
		ubifs_key key = ino_key_init(ino);
		KT_ASSERT_EQ(ubifs_tnc_lookup(c, &key, node), 0);
		KT_EXPECT_EQ(reinterpret_cast<ubifs_ino_node *>(node)->size.get(), 2ull);
	}
}

KTEST(ubifs_recovery, the_index_and_lpt_heads_lose_what_was_written_past_them)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	static u8 junk[64];
	memset(junk, 0x5a, sizeof(junk));
	const int ihead = c->ihead_lnum, ioffs = c->ihead_offs;
	KT_ASSERT_LE(ioffs + 64, c->leb_size);
	static u8 before[ubivt::LEB];
	memcpy(before, j.leb(ihead), size_t(ioffs));
	KT_ASSERT_EQ(ubi_leb_write(j.v.desc, ihead, junk, ioffs, 64), 0);
	KT_ASSERT_EQ(ubifs_recover_inl_heads(c, c->leb_scan_buf), 0);
	KT_EXPECT_MEMEQ(j.leb(ihead), before, size_t(ioffs));
	KT_EXPECT_TRUE(erased(j.leb(ihead), ioffs, c->leb_size));
}

KTEST(ubifs_recovery, a_commit_start_that_cannot_be_read_is_reported_as_such)
{
	/* The log LEB after the torn one holds nodes: the commit start's number decides whether it is newer. */
	struct {
		const char *what;
		bool read_fails;
		long err;
	} cases[] = {
		{ "the commit start's read fails", true, -EIO },
		{ "another commit's start", false, -EINVAL },
	};
	for (auto &t : cases) {
		printk("case: %s\n", t.what);
		journal j(ubifs_img_lzo);
		KT_ASSERT_TRUE(j.ok());
		ubifs_fs_info *c = j.c;
		const int lnum = UBIFS_LOG_LNUM;
		c->log_tail_lnum = lnum;
		c->commit_start_sqnum = 0;
		log_image log(c, j.v.desc, lnum);
		KT_ASSERT_EQ(log.cs(t.read_fails ? c->cmt_no : c->cmt_no + 1), 0);
		log_image next(c, j.v.desc, lnum + 1);
		KT_ASSERT_EQ(next.ref(c->leb_cnt - 1, 0, BASEHD), 0);

		u64 mark = ring_mark();
		/* The scan of the next LEB reads once; the commit start's read is the next one. */
		if (t.read_fails)
			j.v.flash.good_calls = 1;
		ubifs_scan_leb *sleb = ubifs_recover_log_leb(c, lnum, 0, c->leb_scan_buf);
		j.v.flash.good_calls = -1;
		KT_EXPECT_EQ(PTR_ERR(sleb), t.err);
		KT_EXPECT_TRUE(ring_logged_since(mark, "failed to get CS sqnum\n"));
	}
}

KTEST(ubifs_recovery, no_empty_leb_for_the_collector_is_reported_with_the_space_it_saw)
{
	journal j(ubifs_img_lzo);
	KT_ASSERT_TRUE(j.ok());
	ubifs_fs_info *c = j.c;
	/* Every LEB holds a little: none is empty or can be emptied without copying. */
	for (int lnum = c->main_first; lnum < c->leb_cnt; lnum++) {
		ubifs_lprops lp;
		KT_ASSERT_EQ(ubifs_read_one_lp(c, lnum, &lp), 0);
		if (lp.free + lp.dirty == c->leb_size)
			KT_ASSERT_EQ(ubifs_change_one_lp(c, lnum, c->leb_size - 8, 0, 0, 0, 0), 0);
	}
	u64 mark = ring_mark();
	/* The collector's head has no LEB, so an empty one is what it needs. */
	KT_EXPECT_EQ(ubifs_rcvry_gc_commit(c), -ENOSPC);
	KT_EXPECT_TRUE(ring_logged_since(mark, "could not find an empty LEB\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "start dumping LEB properties\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "Budgeting info: "));
}
