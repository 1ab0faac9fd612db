/*
 * LEB scans over a UBI volume: the LEBs of a host-made image node by
 * node, and the padding, garbage and empty-space rules on small fixtures.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/ubifs_images.h"
#include "tests/fs/ubifs/volume_fixture.h"
#include "tests/ktest/log_text.h"

using ubifst::volume;

namespace {

u8 sbuf[ubivt::LEB];

/* LEB lnum made of bytes (len of them), the rest erased. */
void put_leb(volume &v, int lnum, const void *bytes, int len)
{
	ubi_leb_unmap(v.desc, lnum);
	if (len)
		KT_EXPECT_EQ(ubi_leb_write(v.desc, lnum, bytes, 0, len), 0);
}

/* A prepared inode node at buf. */
int put_ino_node(ubifs_fs_info *c, u8 *buf, u32 inum)
{
	memset(buf, 0, UBIFS_INO_NODE_SZ);
	ubifs_ino_node *ino = reinterpret_cast<ubifs_ino_node *>(buf);
	ino->ch.node_type = UBIFS_INO_NODE;
	key_write(ino_key_init(inum), ino->key);
	ubifs_prepare_node(c, buf, UBIFS_INO_NODE_SZ, 0);
	return UBIFS_INO_NODE_SZ;
}

} // namespace

KTEST(ubifs_scan, every_leb_of_a_host_made_image_scans_with_its_nodes)
{
	volume v;
	KT_ASSERT_TRUE(v.ok());
	const ubifs_image &img = ubifs_img_lzo;
	KT_ASSERT_EQ(img.leb_size, u32(ubivt::LEB));
	ubifs_image_bytes im(img);
	KT_ASSERT_NOT_NULL(im.bytes);
	int lebs = int(img.size / img.leb_size);
	for (int lnum = 0; lnum < lebs; lnum++) {
		const u8 *leb = im.leb(lnum);
		int used = int(img.leb_size);
		while (used > 0 && leb[used - 1] == 0xff)
			used--;
		put_leb(v, lnum, leb, ubifs_align(used, 8));
	}
	const ubifs_sb_node *sb = reinterpret_cast<const ubifs_sb_node *>(im.leb(UBIFS_SB_LNUM));
	int lpt_first = UBIFS_LOG_LNUM + int(sb->log_lebs.get()), lpt_end = lpt_first + int(sb->lpt_lebs.get());

	/* The superblock is read as one node, and the LEB properties tree is no sequence of nodes: neither is scanned. */
	int dents = 0, bad = 0, nodes = 0;
	for (int lnum = UBIFS_MST_LNUM; lnum < lebs; lnum++) {
		if (lnum >= lpt_first && lnum < lpt_end)
			continue;
		ubifs_scan_leb *sleb = ubifs_scan(&v.c, lnum, 0, sbuf, 0);
		KT_ASSERT_FALSE(IS_ERR(sleb));
		ubifs_scan_node *snod;
		int prev_end = 0;
		list_for_each_entry(snod, &sleb->nodes, list) {
			nodes++;
			bad += snod->offs < prev_end || (snod->offs & 7) || snod->node != sbuf + snod->offs;
			prev_end = snod->offs + snod->len;
			if (snod->type == UBIFS_DENT_NODE) {
				dents++;
				bad += key_type(snod->key) != UBIFS_DENT_KEY;
			}
			if (snod->type == UBIFS_MST_NODE || snod->type == UBIFS_IDX_NODE)
				bad += snod->key.w[0] != 0xDEADBEAF || snod->key.w[1] != 4;
		}
		bad += sleb->endpt < prev_end || sleb->endpt % v.c.min_io_size;
		if (lnum == UBIFS_MST_LNUM) {
			KT_EXPECT_GE(sleb->nodes_cnt, 1);
			KT_EXPECT_EQ(list_first_entry(&sleb->nodes, ubifs_scan_node, list)->type, int(UBIFS_MST_NODE));
		}
		ubifs_scan_destroy(sleb);
	}
	KT_EXPECT_EQ(bad, 0);
	KT_EXPECT_EQ(dents, int(img.nfiles) + 1);
	KT_EXPECT_GT(nodes, 20);
}

KTEST(ubifs_scan, padding_garbage_and_empty_space)
{
	volume v;
	KT_ASSERT_TRUE(v.ok());
	static u8 leb[512];

	/* Wholly empty from offs: no nodes, the empty space starting there. */
	put_leb(v, 1, nullptr, 0);
	ubifs_scan_leb *sleb = ubifs_scan(&v.c, 1, 64, sbuf, 0);
	KT_ASSERT_FALSE(IS_ERR(sleb));
	KT_EXPECT_EQ(sleb->nodes_cnt, 0);
	KT_EXPECT_EQ(sleb->endpt, 64);
	ubifs_scan_destroy(sleb);

	/* 24 padding bytes, then a node. */
	memset(leb, 0xce, 24);
	int len = 24 + put_ino_node(&v.c, leb + 24, 80);
	put_leb(v, 2, leb, len);
	sleb = ubifs_scan(&v.c, 2, 0, sbuf, 0);
	KT_ASSERT_FALSE(IS_ERR(sleb));
	KT_ASSERT_EQ(sleb->nodes_cnt, 1);
	ubifs_scan_node *snod = list_first_entry(&sleb->nodes, ubifs_scan_node, list);
	KT_EXPECT_EQ(snod->offs, 24);
	KT_EXPECT_EQ(key_inum(snod->key), 80u);
	KT_EXPECT_EQ(sleb->endpt, 184);
	ubifs_scan_destroy(sleb);

	static const struct {
		const char *what;
		int pad_bytes;  /* 0xCE bytes first */
		int stray;      /* offset of a stray byte in the empty space, or 0 */
		int min_io;
		int flip;       /* offset of a byte of the node changed after its CRC, or 0 */
		const char *message;
		bool even_quiet; /* the message a quiet caller still gets */
		int at;          /* where the corruption report starts */
	} broken[] = {
		{ "seven padding bytes", 7, 0, 8, 0, "garbage\n", true, 0 },
		{ "empty space off an I/O unit", 0, 0, 64, 0, "empty space starts at non-aligned offset 160\n", false, 160 },
		{ "a stray byte in the empty space", 0, 300, 8, 0, "corrupt empty space at LEB 3:300\n", false, 300 },
		{ "a node failing its CRC", 0, 0, 8, 40, "ubifs_scan: bad node\n", true, 0 },
	};
	for (const auto &b : broken) {
		memset(leb, 0xff, sizeof(leb));
		int n = b.pad_bytes;
		memset(leb, 0xce, size_t(n));
		if (!n)
			n = put_ino_node(&v.c, leb, 81);
		if (b.stray)
			leb[b.stray] = 0x5a;
		if (b.flip)
			leb[b.flip] ^= 1;
		put_leb(v, 3, leb, b.stray ? b.stray + 1 : n);
		v.c.min_io_size = b.min_io;
		v.c.leb_size = sizeof(leb); /* a short dump of what follows the corruption */
		u64 mark = ring_mark();
		sleb = ubifs_scan(&v.c, 3, 0, sbuf, 0);
		KT_EXPECT_EQ(PTR_ERR(sleb), long(-EUCLEAN));
		size_t textlen;
		const char *log = ring_text_since(mark, &textlen);
		KT_EXPECT_NOT_NULL(strstr(log, b.message));
		KT_EXPECT_NOT_NULL(strstr(log, "LEB 3 scanning failed\n"));
		char report[128];
		snprintf(report, sizeof(report),
			 "corruption at LEB 3:%d\nUBIFS error (pid %d): ubifs_scanned_corruption: first %d bytes from LEB 3:%d\n",
			 b.at, task_pid_nr(current), 512 - b.at, b.at);
		KT_EXPECT_NOT_NULL(strstr(log, report));
		/* Quiet: only the garbage and bad-node lines a caller cannot be spared. */
		mark = ring_mark();
		sleb = ubifs_scan(&v.c, 3, 0, sbuf, 1);
		KT_EXPECT_EQ(PTR_ERR(sleb), long(-EUCLEAN));
		log = ring_text_since(mark, &textlen);
		KT_EXPECT_NULL(strstr(log, "scanning failed"));
		KT_EXPECT_EQ(strstr(log, b.message) != nullptr, b.even_quiet);
		v.c.min_io_size = 8;
		v.c.leb_size = ubivt::LEB;
	}

	/* A padding node whose pad_len would run the sum past 2^31 still ends past the LEB: a bad one. */
	static u8 pad[UBIFS_PAD_NODE_SZ];
	ubifs_pad_node *pn = reinterpret_cast<ubifs_pad_node *>(pad);
	pn->ch.node_type = UBIFS_PAD_NODE;
	pn->pad_len.set(0x7ffffffc);
	ubifs_prepare_node(&v.c, pad, UBIFS_PAD_NODE_SZ, 0);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubifs_scan_a_node(&v.c, pad, v.c.leb_size - 16, 4, 16, 0), SCANNED_A_BAD_PAD_NODE);
	size_t textlen;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &textlen), "bad pad node at LEB 4:16\n"));
}

/* An uncorrectable ECC error is no scan failure: the nodes still check out one by one. */
KTEST(ubifs_scan, an_uncorrectable_read_still_yields_the_nodes_that_check_out)
{
	volume v;
	KT_ASSERT_TRUE(v.ok());
	static u8 leb[UBIFS_INO_NODE_SZ];
	put_leb(v, 5, leb, put_ino_node(&v.c, leb, 82));
	v.flash.read_result = -EBADMSG;
	ubifs_scan_leb *sleb = ubifs_scan(&v.c, 5, 0, sbuf, 0);
	v.flash.read_result = 0;
	KT_ASSERT_FALSE(IS_ERR(sleb));
	KT_EXPECT_EQ(sleb->ecc, 1);
	KT_EXPECT_EQ(sleb->nodes_cnt, 1);
	KT_EXPECT_EQ(sleb->endpt, 160);
	ubifs_scan_destroy(sleb);
}
