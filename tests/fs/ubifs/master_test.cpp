/*
 * The master node's two copies on a host-made image: read and checked,
 * appended to and started anew, and chosen by recovery when a power cut
 * left them different.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/mount_fixture.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/ktest/log_text.h"

using ubifst::mounting;
using ubifst::VOL_LEBS;

namespace {

constexpr int LEB = ubivt::LEB;

const char *log_since(u64 mark)
{
	size_t len;
	return ring_text_since(mark, &len);
}

const ubifs_mst_node *mst_at(mounting &m, int lnum, int offs)
{
	return reinterpret_cast<const ubifs_mst_node *>(m.leb(lnum) + offs);
}

bool erased_from(mounting &m, int lnum, int offs)
{
	const u8 *p = m.leb(lnum);
	for (int i = offs; i < LEB; i++)
		if (p[i] != 0xff)
			return false;
	return true;
}

/* The master node read again, as the next mount would. */
int reread(mounting &m)
{
	kfree(m.c->mst_node);
	m.c->mst_node = nullptr;
	return ubifs_read_master(m.c);
}

/* Bytes of a torn write at offs of lnum: the magic, then garbage. */
void tear(mounting &m, int lnum, int offs)
{
	static u8 torn[64];
	memset(torn, 0x5a, sizeof(torn));
	ubifs_ch *ch = reinterpret_cast<ubifs_ch *>(torn);
	ch->magic.set(UBIFS_NODE_MAGIC);
	ubi_leb_write(m.v.desc, lnum, torn, offs, sizeof(torn));
}

} // namespace

KTEST(ubifs_master, the_image_master_node_with_the_volume_grown)
{
	mounting m;
	KT_ASSERT_TRUE(m.ok());
	m.load(ubifs_img_lzo);
	const ubifs_mst_node img = *mst_at(m, 1, 0);
	KT_ASSERT_EQ(m.mount_to_master(), 0);
	ubifs_fs_info *c = m.c;
	KT_EXPECT_EQ(c->mst_offs, 0);
	KT_EXPECT_EQ(c->max_sqnum, img.ch.sqnum.get());
	KT_EXPECT_EQ(c->highest_inum, u32(img.highest_inum.get()));
	KT_EXPECT_EQ(c->root_zbranch.lnum, int(img.root_lnum.get()));
	KT_EXPECT_EQ(c->root_zbranch.len, int(img.root_len.get()));
	KT_EXPECT_EQ(c->ihead_lnum, int(img.ihead_lnum.get()));
	KT_EXPECT_EQ(c->lpt_lnum, int(img.lpt_lnum.get()));
	KT_EXPECT_EQ(c->old_idx_sz, img.index_size.get());
	KT_EXPECT_EQ(c->calc_idx_sz, img.index_size.get());
	/* The LEBs beyond what mkfs.ubifs used are empty: counted in, and in the node for the next write. */
	int growth = VOL_LEBS - int(img.leb_cnt.get());
	KT_ASSERT_GT(growth, 0);
	KT_EXPECT_EQ(c->lp_stats.empty_lebs, int(img.empty_lebs.get()) + growth);
	KT_EXPECT_EQ(c->lp_stats.total_free, (long long)img.total_free.get() + growth * (long long)LEB);
	KT_EXPECT_EQ(c->lp_stats.total_dark, (long long)img.total_dark.get() + growth * 4256ll);
	KT_EXPECT_EQ(int(c->mst_node->leb_cnt.get()), VOL_LEBS);
	KT_EXPECT_EQ(int(c->mst_node->empty_lebs.get()), c->lp_stats.empty_lebs);
	KT_EXPECT_EQ((long long)c->mst_node->total_free.get(), c->lp_stats.total_free);
}

KTEST(ubifs_master, writes_append_to_both_copies_and_begin_anew_when_full)
{
	mounting m;
	KT_ASSERT_TRUE(m.ok());
	m.load(ubifs_img_lzo);
	KT_ASSERT_EQ(m.mount_to_master(), 0);
	ubifs_fs_info *c = m.c;
	for (int i = 1; i <= 3; i++) {
		c->highest_inum = u32(100 + i);
		KT_ASSERT_EQ(ubifs_write_master(c), 0);
	}
	/* The copies differ in sequence number and CRC only: the newest of the four is taken. */
	KT_EXPECT_NE(mst_at(m, 1, 1536)->ch.sqnum.get(), mst_at(m, 2, 1536)->ch.sqnum.get());
	KT_ASSERT_EQ(reread(m), 0);
	KT_EXPECT_EQ(c->mst_offs, 1536);
	KT_EXPECT_EQ(c->highest_inum, 103u);

	/* 16256-byte LEBs hold nodes at 0, 512, ..., 15360; the one after that starts both LEBs anew. */
	while (c->mst_offs < 15360)
		KT_ASSERT_EQ(ubifs_write_master(c), 0);
	KT_EXPECT_EQ(c->mst_offs, 15360);
	KT_EXPECT_EQ(mst_at(m, 2, 15360)->ch.node_type, u8(UBIFS_MST_NODE));
	c->highest_inum = 200;
	KT_ASSERT_EQ(ubifs_write_master(c), 0);
	KT_EXPECT_EQ(c->mst_offs, 0);
	for (int lnum = 1; lnum <= 2; lnum++) {
		KT_EXPECT_EQ(u32(mst_at(m, lnum, 0)->highest_inum.get()), 200u);
		KT_EXPECT_TRUE(erased_from(m, lnum, 512));
	}
	KT_ASSERT_EQ(reread(m), 0);
	KT_EXPECT_EQ(c->mst_offs, 0);
	KT_EXPECT_EQ(c->highest_inum, 200u);
}

KTEST(ubifs_master, recovery_takes_the_copy_a_power_cut_left_whole)
{
	static const struct {
		const char *what;
		int lnum;          /* of the copy taken, 0: none */
		bool ro;
	} cases[] = {
		{ "LEB 1 a node ahead", 1, false },
		{ "LEB 2 torn after its last good node", 1, false },
		{ "LEB 1 a node ahead, read-only", 1, true },
		{ "both LEBs empty", 0, false },
		{ "same place, other contents", 0, false },
		{ "two torn slots in LEB 1", 0, false },
		{ "LEB 1 a node ahead, torn after it", 0, false },
		{ "LEB 1 begun anew, LEB 2 full", 1, false },
		{ "LEB 1 empty, LEB 2 full", 2, false },
	};
	for (unsigned k = 0; k < ARRAY_SIZE(cases); k++) {
		const auto &t = cases[k];
		mounting m;
		KT_ASSERT_TRUE(m.ok());
		m.load(ubifs_img_lzo);
		ubifs_fs_info *c = m.c;
		KT_ASSERT_EQ(m.mount_to_master(), 0);
		c->highest_inum = 300;
		KT_ASSERT_EQ(ubifs_write_master(c), 0); /* both copies: nodes at 0 and 512 */
		c->mst_node->highest_inum.set(301);
		switch (k) {
		case 0:
		case 2:
			/* The cut fell between the two writes of the next node. */
			KT_ASSERT_EQ(ubifs_write_node(c, c->mst_node, UBIFS_MST_NODE_SZ, 1, 1024), 0);
			break;
		case 1:
			KT_ASSERT_EQ(ubifs_write_node(c, c->mst_node, UBIFS_MST_NODE_SZ, 1, 1024), 0);
			tear(m, 2, 1024);
			break;
		case 3:
			ubi_leb_unmap(m.v.desc, 1);
			ubi_leb_unmap(m.v.desc, 2);
			break;
		case 4:
			m.patch<ubifs_mst_node>(2, 512, [](ubifs_mst_node *mst) { mst->gc_lnum.set(mst->gc_lnum.get() + 1); });
			break;
		case 5:
			tear(m, 1, 1024);
			tear(m, 1, 1536);
			break;
		case 6:
			KT_ASSERT_EQ(ubifs_write_node(c, c->mst_node, UBIFS_MST_NODE_SZ, 1, 1024), 0);
			tear(m, 1, 1536);
			break;
		case 7:
		case 8:
			/* Both copies full up to the last slot, at 15360. */
			c->highest_inum = k == 8 ? 301 : 300;
			while (c->mst_offs < 15360)
				KT_ASSERT_EQ(ubifs_write_master(c), 0);
			ubi_leb_unmap(m.v.desc, 1);
			/* The cut fell after LEB 1 was begun anew with the next node, or before it was written. */
			c->mst_node->highest_inum.set(301);
			if (k == 7)
				KT_ASSERT_EQ(ubifs_write_node(c, c->mst_node, UBIFS_MST_NODE_SZ, 1, 0), 0);
			break;
		}
		c->ro_mount = t.ro;
		u64 mark = ring_mark();
		int err = reread(m);
		const char *log = log_since(mark);
		if (!t.lnum) {
			KT_EXPECT_EQ(err, -EINVAL);
			KT_EXPECT_NOT_NULL(strstr(log, "failed to recover master node\n"));
			if (k == 4) {
				KT_EXPECT_NOT_NULL(strstr(log, "dumping first master node\n"));
				KT_EXPECT_NOT_NULL(strstr(log, "dumping second master node\n"));
			}
			continue;
		}
		KT_EXPECT_EQ(err, 0);
		char text[48];
		snprintf(text, sizeof(text), "UBIFS: recovered master node from LEB %d\n", t.lnum);
		KT_EXPECT_NOT_NULL(strstr(log, text));
		KT_EXPECT_EQ(c->highest_inum, 301u);
		KT_EXPECT_EQ(c->mst_offs, 0);
		KT_EXPECT_FALSE(c->mst_node->flags.get() & UBIFS_MST_RCVRY);
		if (t.ro) {
			/* Nothing written; the copy waits for a remount read-write, which still recovers. */
			KT_EXPECT_EQ(u32(mst_at(m, 1, 1024)->highest_inum.get()), 301u);
			KT_EXPECT_FALSE(erased_from(m, 2, 0));
			KT_ASSERT_NOT_NULL(c->rcvrd_mst_copy);
			KT_EXPECT_TRUE(c->mst_node->flags.get() & UBIFS_MST_DIRTY);
			c->ro_mount = 0;
			KT_ASSERT_EQ(ubifs_write_rcvrd_mst_node(c), 0);
			KT_EXPECT_NULL(c->rcvrd_mst_copy);
		}
		/* Both LEBs hold the recovered node alone, marked as recovery's, and agree. */
		for (int lnum = 1; lnum <= 2; lnum++) {
			KT_EXPECT_TRUE(mst_at(m, lnum, 0)->flags.get() & UBIFS_MST_RCVRY);
			KT_EXPECT_EQ(u32(mst_at(m, lnum, 0)->highest_inum.get()), 301u);
			KT_EXPECT_TRUE(erased_from(m, lnum, 512));
		}
		mark = ring_mark();
		KT_EXPECT_EQ(reread(m), 0);
		KT_EXPECT_NULL(strstr(log_since(mark), "recovered"));
	}
}

KTEST(ubifs_master, damaged_fields_are_refused_with_their_number)
{
	static const struct {
		int offs, size;
		long long value; /* -1: the node's own sequence number */
		int err;
		int offs2, size2; /* a second field set with value2, or none */
		long long value2;
	} cases[] = {
#define F(field) __builtin_offsetof(ubifs_mst_node, field), int(sizeof(ubifs_mst_node::field))
		{ F(cmt_no), -1, 2 },
		{ F(highest_inum), 0xFFFFFF00, 3 },
		{ F(highest_inum), 1ll << 32 | 5, 3 }, /* not inode 5 */
		{ F(log_lnum), 2, 4 },
		{ F(root_lnum), 1, 5 },
		{ F(root_offs), 4, 5 },
		{ F(root_len), 20, 6 },
		{ F(gc_lnum), VOL_LEBS, 7 },
		{ F(ihead_offs), 12, 8 },
		{ F(index_size), 9, 9 },
		{ F(lpt_lnum), 2, 10 },
		{ F(lpt_offs), 16250, 10 },
		{ F(nhead_offs), 20000, 11 },
		{ F(ltab_offs), -4, 12 },
		{ F(lscan_lnum), 0, 14 },
		{ F(empty_lebs), 1000, 15 },
		/* Figures near the top of their type: the volume's growth, added before the checks, must not overflow. */
		{ F(empty_lebs), 0x7fffffff, 15 },
		{ F(total_free), 0x7ffffffffffffff8, 17 },
		{ F(idx_lebs), -1, 16 },
		{ F(total_free), 7, 17 },
		{ F(total_dirty), -8, 18 },
		{ F(total_used), 12, 19 },
		{ F(total_used), 1ll << 40, 20 },
		{ F(total_dead), 1ll << 40, 21 },
		{ F(total_dark), -(1ll << 40), 23 }, /* negative beyond what the grown volume adds */
		/* Sums that would wrap past the top are still above the main area. */
		{ F(total_dead), 0x7ffffffffffffff8, 21 },
		{ F(total_dirty), 0x7ffffffffffffff8, 20, F(total_used), 0x7ffffffffffffff8 },
#undef F
	};
	for (const auto &t : cases) {
		mounting m;
		KT_ASSERT_TRUE(m.ok());
		m.load(ubifs_img_lzo);
		KT_ASSERT_EQ(m.read_sb(), 0);
		u64 sqnum = mst_at(m, 1, 0)->ch.sqnum.get();
		m.patch_mst(0, [&](ubifs_mst_node *mst) {
			u64 v = t.value == -1 ? sqnum : u64(t.value);
			u8 *p = reinterpret_cast<u8 *>(mst) + t.offs;
			for (int i = 0; i < t.size; i++)
				p[i] = u8(v >> (8 * i));
			u8 *p2 = reinterpret_cast<u8 *>(mst) + t.offs2;
			for (int i = 0; i < t.size2; i++)
				p2[i] = u8(u64(t.value2) >> (8 * i));
		});
		u64 mark = ring_mark();
		KT_EXPECT_EQ(ubifs_read_master(m.c), -EINVAL);
		char want[64];
		snprintf(want, sizeof(want), "bad master node at offset 0 error %d\n", t.err);
		const char *log = log_since(mark);
		if (!strstr(log, want))
			printk(KERN_ERR "field at %d logged:\n%s", t.offs, log);
		KT_EXPECT_NOT_NULL(strstr(log, want));
		KT_EXPECT_NOT_NULL(strstr(log, "\tnode_type      7 (master node)\n"));
	}
}

KTEST(ubifs_master, a_master_leb_holding_another_node_is_refused)
{
	mounting m;
	KT_ASSERT_TRUE(m.ok());
	m.load(ubifs_img_lzo);
	KT_ASSERT_EQ(m.read_sb(), 0);
	/* LEB 2 holding the log's commit-start node instead. */
	static u8 leb[512];
	memcpy(leb, m.leb(3), 512);
	KT_ASSERT_EQ(reinterpret_cast<ubifs_ch *>(leb)->node_type, u8(UBIFS_CS_NODE));
	ubi_leb_unmap(m.v.desc, 2);
	ubi_leb_write(m.v.desc, 2, leb, 0, 32);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubifs_read_master(m.c), -EINVAL);
	KT_EXPECT_NOT_NULL(strstr(log_since(mark), "scan_for_master: unexpected node type 10 master LEB 2:0\n"));
}

KTEST(ubifs_master, a_master_node_counting_more_lebs_than_the_filesystem_is_refused)
{
	mounting m;
	KT_ASSERT_TRUE(m.ok());
	m.load(ubifs_img_lzo);
	KT_ASSERT_EQ(m.read_sb(), 0);
	m.patch_mst(0, [](ubifs_mst_node *mst) { mst->leb_cnt.set(VOL_LEBS + 1); });
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubifs_read_master(m.c), -EINVAL);
	const char *log = log_since(mark);
	KT_EXPECT_NOT_NULL(strstr(log, "bad leb_cnt on master node\n"));
	KT_EXPECT_NOT_NULL(strstr(log, "\tleb_cnt        41\n"));
}
