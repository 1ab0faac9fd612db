/*
 * LEB access and write-buffers over a UBI volume on the RAM flash: what
 * reaches the LEB, when, and how failures turn the mount read-only.
 */
#include <qarno/crc32.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "fs/ubifs/key.h"
#include "fs/ubifs/ubifs.h"
#include "tests/fs/ubifs/volume_fixture.h"
#include "tests/ktest/log_text.h"

using ubifst::volume;

namespace {

/* A prepared data node of len bytes (48 and up), its payload counting up from seed. */
u8 *data_node(ubifs_fs_info *c, int len, u8 seed)
{
	static u8 node[8192];
	memset(node, 0, sizeof(node));
	ubifs_data_node *dn = reinterpret_cast<ubifs_data_node *>(node);
	dn->ch.node_type = UBIFS_DATA_NODE;
	key_write(data_key_init(70, 1), dn->key);
	dn->size.set(u32(len - UBIFS_DATA_NODE_SZ));
	for (int i = UBIFS_DATA_NODE_SZ; i < len; i++)
		node[i] = u8(seed + i);
	ubifs_prepare_node(c, node, len, 0);
	return node;
}

bool all(const u8 *p, int len, u8 v)
{
	for (int i = 0; i < len; i++)
		if (p[i] != v)
			return false;
	return true;
}

} // namespace

KTEST(ubifs_io, nodes_are_prepared_padded_and_checked)
{
	volume v;
	KT_ASSERT_TRUE(v.ok());
	ubifs_fs_info *c = &v.c;
	u8 *node = data_node(c, 100, 1);
	const ubifs_ch *ch = reinterpret_cast<const ubifs_ch *>(node);
	KT_EXPECT_EQ(ch->magic.get(), UBIFS_NODE_MAGIC);
	KT_EXPECT_EQ(ch->sqnum.get(), 1ull);
	KT_EXPECT_EQ(ch->crc.get(), crc32_le(UBIFS_CRC32_INIT, node + 8, 92));
	KT_EXPECT_EQ(ubifs_check_node(c, node, 0, 0, 0, 0), 0);
	KT_EXPECT_EQ(data_node(c, 100, 1)[8], 2); /* the next sequence number */

	/* Padding: a node of 28 bytes and more, else 0xCE bytes. */
	static u8 gap[64];
	ubifs_pad(c, gap, 28);
	const ubifs_pad_node *pad = reinterpret_cast<const ubifs_pad_node *>(gap);
	KT_EXPECT_EQ(pad->ch.node_type, UBIFS_PAD_NODE);
	KT_EXPECT_EQ(pad->pad_len.get(), 0u);
	KT_EXPECT_EQ(pad->ch.sqnum.get(), 0ull);
	KT_EXPECT_EQ(ubifs_check_node(c, gap, 0, 0, 0, 1), 0);
	memset(gap, 0, sizeof(gap));
	ubifs_pad(c, gap, 24);
	KT_EXPECT_TRUE(all(gap, 24, 0xce));
	KT_EXPECT_EQ(gap[24], 0);

	/* Each failed check, its error and message; quiet says nothing. */
	static const struct {
		int at;
		u8 value;
		int err;
		const char *message;
	} spoil[] = {
		{ 0, 0x32, -EUCLEAN, "bad magic 0x6101832, expected 0x6101831\n" },
		{ 20, 12, -EINVAL, "bad node type 12\n" },
		{ 16, 40, -EINVAL, "bad node length 40\n" },
		{ 60, 0xee, -EUCLEAN, "bad CRC: calculated" },
	};
	for (const auto &s : spoil) {
		u8 *n = data_node(c, 100, 1);
		n[s.at] = s.value;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(ubifs_check_node(c, n, 3, 64, 0, 1), s.err);
		size_t len;
		const char *log = ring_text_since(mark, &len);
		KT_EXPECT_NOT_NULL(strstr(log, s.message));
		KT_EXPECT_NOT_NULL(strstr(log, "bad node at LEB 3:64\n"));
		mark = ring_mark();
		KT_EXPECT_EQ(ubifs_check_node(c, n, 3, 64, 1, 1), s.err);
		ring_text_since(mark, &len);
		KT_EXPECT_EQ(len, 0u);
	}
	/* A data node's CRC is skipped only when asked and not mounting. */
	u8 *n = data_node(c, 100, 1);
	n[60] ^= 1;
	c->no_chk_data_crc = 1;
	KT_EXPECT_EQ(ubifs_check_node(c, n, 0, 0, 1, 0), 0);
	KT_EXPECT_EQ(ubifs_check_node(c, n, 0, 0, 1, 1), -EUCLEAN);
	c->mounting = 1;
	KT_EXPECT_EQ(ubifs_check_node(c, n, 0, 0, 1, 0), -EUCLEAN);

	/* Before the superblock gives the key length, an index node of one bare branch (40 bytes) will do. */
	static u8 idx[40];
	reinterpret_cast<ubifs_ch *>(idx)->node_type = UBIFS_IDX_NODE;
	ubifs_prepare_node(c, idx, 40, 0);
	ubifs_init_node_ranges(c, 0, 0);
	KT_EXPECT_EQ(ubifs_check_node(c, idx, 0, 0, 1, 1), 0);
	/* A length near 2^31 from the medium is no node, wherever it stands in the LEB. */
	reinterpret_cast<ubifs_ch *>(idx)->len.set(0x7ffffff8);
	KT_EXPECT_EQ(ubifs_check_node(c, idx, 0, 64, 1, 1), -EINVAL);
	ubifs_init_node_ranges(c, 8, UBIFS_SK_LEN);
	KT_EXPECT_EQ(ubifs_check_node(c, idx, 0, 0, 1, 1), -EINVAL);
}

/* Each type's length range at its edges, with a fanout of 8 and simple keys. */
KTEST(ubifs_io, node_lengths_are_checked_against_their_type)
{
	volume v;
	KT_ASSERT_TRUE(v.ok());
	ubifs_fs_info *c = &v.c;
	static const struct {
		u8 type;
		int len, err;
	} cases[] = {
		{ UBIFS_INO_NODE, 152, -EINVAL }, { UBIFS_INO_NODE, 160, 0 }, { UBIFS_INO_NODE, 4256, 0 },
		{ UBIFS_INO_NODE, 4264, -EINVAL }, { UBIFS_DATA_NODE, 48, 0 }, { UBIFS_DATA_NODE, 4144, 0 },
		{ UBIFS_DATA_NODE, 4152, -EINVAL }, { UBIFS_DENT_NODE, 312, 0 }, { UBIFS_DENT_NODE, 313, -EINVAL },
		{ UBIFS_XENT_NODE, 56, 0 }, { UBIFS_XENT_NODE, 48, -EINVAL }, { UBIFS_TRUN_NODE, 56, 0 },
		{ UBIFS_TRUN_NODE, 64, -EINVAL }, { UBIFS_PAD_NODE, 28, 0 }, { UBIFS_PAD_NODE, 32, -EINVAL },
		{ UBIFS_SB_NODE, 4096, 0 }, { UBIFS_SB_NODE, 4088, -EINVAL }, { UBIFS_MST_NODE, 512, 0 },
		{ UBIFS_MST_NODE, 520, -EINVAL }, { UBIFS_REF_NODE, 64, 0 }, { UBIFS_REF_NODE, 56, -EINVAL },
		{ UBIFS_IDX_NODE, 40, -EINVAL }, { UBIFS_IDX_NODE, 48, 0 }, { UBIFS_IDX_NODE, 28 + 8 * 20, 0 },
		{ UBIFS_IDX_NODE, 28 + 9 * 20, -EINVAL }, { UBIFS_CS_NODE, 32, 0 }, { UBIFS_CS_NODE, 40, -EINVAL },
		{ UBIFS_ORPH_NODE, 32, -EINVAL }, { UBIFS_ORPH_NODE, 40, 0 }, { UBIFS_ORPH_NODE, ubivt::LEB, 0 },
	};
	static u8 node[ubivt::LEB + 8];
	for (const auto &t : cases) {
		memset(node, 0, sizeof(node));
		reinterpret_cast<ubifs_ch *>(node)->node_type = t.type;
		ubifs_prepare_node(c, node, t.len, 0);
		KT_EXPECT_EQ(ubifs_check_node(c, node, 0, 0, 1, 1), t.err);
	}
}

KTEST(ubifs_io, the_write_buffer_writes_whole_windows_and_big_nodes_directly)
{
	volume v;
	KT_ASSERT_TRUE(v.ok());
	ubifs_wbuf *w = v.wbuf();
	KT_ASSERT_EQ(ubifs_wbuf_seek_nolock(w, 5, 0), 0);
	KT_EXPECT_EQ(w->size, 256);

	/* A node filling the window exactly: written at once, the buffer empty at the next unit. */
	u8 *node = data_node(&v.c, 256, 7);
	KT_ASSERT_EQ(v.write(node, 256), 0);
	KT_EXPECT_EQ(w->used, 0);
	KT_EXPECT_EQ(w->offs, 256);
	KT_EXPECT_MEMEQ(v.leb(5), node, 256);

	/* Bigger than a unit into an empty aligned buffer: the whole units go straight, the tail waits. */
	node = data_node(&v.c, 600, 9);
	static u8 copy[600];
	memcpy(copy, node, 600);
	KT_ASSERT_EQ(v.write(node, 600), 0);
	KT_EXPECT_EQ(w->offs, 256 + 512);
	KT_EXPECT_EQ(w->used, 88);
	KT_EXPECT_EQ(w->avail, 256 - 88);
	const u8 *leb = v.leb(5);
	KT_EXPECT_MEMEQ(leb + 256, copy, 512);
	KT_EXPECT_TRUE(all(leb + 768, 88, 0xff)); /* the tail not yet */

	/* The node read back: its head from the LEB, its tail from the buffer. */
	static u8 back[600];
	KT_EXPECT_EQ(ubifs_read_node_wbuf(w, back, UBIFS_DATA_NODE, 600, 5, 256), 0);
	KT_EXPECT_MEMEQ(back, copy, 600);

	/* No room left in the LEB for a node: ENOSPC with the write failure's message. */
	volume tight;
	KT_ASSERT_TRUE(tight.ok());
	KT_ASSERT_EQ(ubifs_wbuf_seek_nolock(tight.wbuf(), 2, ubivt::LEB - 16), 0);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(tight.write(data_node(&tight.c, 48, 0), 48), -ENOSPC);
	size_t n;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &n), "ubifs_wbuf_write_nolock: cannot write 48 bytes to LEB 2:16240, error -28\n"));
}

/*
 * The gap that aligns a node's end, in the buffer over the bytes of a node
 * it held before: flushed with the node, zeroed. Once after a node that
 * fits the buffer, once after the tail of one written mostly direct.
 */
KTEST(ubifs_io, a_nodes_alignment_gap_reaches_the_flash_zeroed)
{
	volume v;
	KT_ASSERT_TRUE(v.ok());
	ubifs_wbuf *w = v.wbuf();
	KT_ASSERT_EQ(ubifs_wbuf_seek_nolock(w, 7, 0), 0);
	KT_ASSERT_EQ(v.write(data_node(&v.c, 256, 1), 256), 0); /* fills the buffer, written at once */
	static const struct {
		int len, gap_at; /* the gap's place in the LEB, 1 to 7 bytes to the next 8 */
	} nodes[] = {
		{ 57, 256 + 57 },	/* copied whole into the buffer */
		{ 597, 768 + 149 },	/* 192 bytes to the boundary and 256 direct, 149 left in the buffer */
	};
	for (const auto &t : nodes) {
		KT_ASSERT_EQ(v.write(data_node(&v.c, t.len, 2), t.len), 0);
		KT_ASSERT_EQ(v.sync(), 0);
		KT_EXPECT_TRUE(all(v.leb(7) + t.gap_at, ubifs_align(t.gap_at, 8) - t.gap_at, 0));
	}
}

/*
 * A buffer placed off its I/O unit near the LEB's end, where the window
 * rule does not bind: only the position check can tell.
 */
KTEST(ubifs_io, an_append_at_a_place_off_the_io_unit_is_reported)
{
	volume v(64, 256);
	KT_ASSERT_TRUE(v.ok());
	ubifs_wbuf *w = v.wbuf();
	KT_ASSERT_EQ(ubifs_wbuf_seek_nolock(w, 4, ubivt::LEB - 128), 0);
	w->offs = ubivt::LEB - 120;
	w->size = w->avail = 64;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(v.write(data_node(&v.c, 48, 2), 48), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBIFS assert failed in ubifs_wbuf_write_nolock at "));
}

/*
 * A length or place no node can have (as a hostile index branch gives it)
 * is refused before anything is read: the buffer keeps its bytes.
 */
KTEST(ubifs_io, node_reads_at_an_impossible_place_are_refused_unread)
{
	volume v;
	KT_ASSERT_TRUE(v.ok());
	const int leb = ubivt::LEB;
	u8 *node = data_node(&v.c, 256, 3);
	KT_ASSERT_EQ(ubi_leb_write(v.desc, 5, node, 0, 256), 0);
	KT_ASSERT_EQ(ubi_leb_write(v.desc, 5, node, leb - 256, 256), 0);
	/* The buffer's LEB too, its bytes not yet written there. */
	KT_ASSERT_EQ(ubifs_wbuf_seek_nolock(v.wbuf(), 6, leb - 256), 0);
	KT_ASSERT_EQ(v.write(data_node(&v.c, 64, 4), 64), 0);
	static const struct {
		int lnum, offs, len;
	} places[] = {
		{ 5, 0, 8 },		   /* shorter than a node header */
		{ 5, 4, 256 },		   /* not 8-aligned */
		{ 5, leb - 256, 264 },	   /* past the LEB's end */
		{ 5, -8, 256 },		   /* before its start */
		{ 16, 0, 256 },		   /* past the last LEB */
		{ 6, leb - 256, 4096 },	   /* from the write buffer past the LEB's end */
	};
	static u8 buf[8192];
	for (const auto &p : places) {
		memset(buf, 0x5a, sizeof(buf));
		KT_EXPECT_EQ(ubifs_read_node(&v.c, buf, UBIFS_DATA_NODE, p.len, p.lnum, p.offs), -EINVAL);
		KT_EXPECT_EQ(ubifs_read_node_wbuf(v.wbuf(), buf, UBIFS_DATA_NODE, p.len, p.lnum, p.offs), -EINVAL);
		KT_EXPECT_TRUE(all(buf, sizeof(buf), 0x5a));
	}
	/* The same nodes at their true places read. */
	KT_EXPECT_EQ(ubifs_read_node(&v.c, buf, UBIFS_DATA_NODE, 256, 5, leb - 256), 0);
	KT_EXPECT_EQ(ubifs_read_node_wbuf(v.wbuf(), buf, UBIFS_DATA_NODE, 64, 6, leb - 256), 0);
}

KTEST(ubifs_io, a_node_of_another_type_or_length_is_reported_by_the_read_that_met_it)
{
	volume v;
	KT_ASSERT_TRUE(v.ok());
	u8 *node = data_node(&v.c, 256, 3);
	KT_ASSERT_EQ(ubi_leb_write(v.desc, 5, node, 0, 256), 0);
	KT_ASSERT_EQ(ubifs_wbuf_seek_nolock(v.wbuf(), 6, 0), 0);
	KT_ASSERT_EQ(v.write(data_node(&v.c, 64, 4), 64), 0);
	static u8 buf[512];
	size_t n;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubifs_read_node(&v.c, buf, UBIFS_INO_NODE, 256, 5, 0), -EINVAL);
	const char *log = ring_text_since(mark, &n);
	KT_EXPECT_NOT_NULL(strstr(log, "ubifs_read_node: bad node type (1 but expected 0)\n"));
	KT_EXPECT_NOT_NULL(strstr(log, "ubifs_read_node: bad node at LEB 5:0, LEB mapping status 1\n"));
	/* From the write buffer. */
	mark = ring_mark();
	KT_EXPECT_EQ(ubifs_read_node_wbuf(v.wbuf(), buf, UBIFS_INO_NODE, 64, 6, 0), -EINVAL);
	log = ring_text_since(mark, &n);
	KT_EXPECT_NOT_NULL(strstr(log, "ubifs_read_node_wbuf: bad node type (1 but expected 0)\n"));
	KT_EXPECT_NOT_NULL(strstr(log, "ubifs_read_node_wbuf: bad node at LEB 6:0\n"));

	/*
	 * A header longer than the read (an index branch of a shorter length):
	 * neither its CRC nor its dump reaches past the bytes read, which would
	 * take the buffer's stale bytes for the node's.
	 */
	static const struct {
		bool from_wbuf;
		int type, len, lnum;
		const char *message;
	} longer[] = {
		{ false, UBIFS_DATA_NODE, 200, 5, "ubifs_read_node: bad node length 256, expected 200\n" },
		{ true, UBIFS_DATA_NODE, 56, 6, "ubifs_read_node_wbuf: bad node length 64, expected 56\n" },
		{ false, UBIFS_INO_NODE, 160, 5, "ubifs_read_node: bad node type (1 but expected 0)\n" },
	};
	for (const auto &t : longer) {
		memset(buf, 0x5a, sizeof(buf));
		mark = ring_mark();
		int err = t.from_wbuf ? ubifs_read_node_wbuf(v.wbuf(), buf, t.type, t.len, t.lnum, 0)
				      : ubifs_read_node(&v.c, buf, t.type, t.len, t.lnum, 0);
		KT_EXPECT_EQ(err, -EINVAL);
		log = ring_text_since(mark, &n);
		KT_EXPECT_NOT_NULL(strstr(log, t.message));
		KT_EXPECT_NULL(strstr(log, "data size"));
	}
}

/*
 * An index branch into a journal head's LEB past what its buffer holds:
 * the buffer's bytes there are a node written and flushed earlier, or lie
 * beyond the buffer itself, and were copied out as the node.
 */
KTEST(ubifs_io, reads_past_a_write_buffers_bytes_copied_stale_memory)
{
	volume v;
	KT_ASSERT_TRUE(v.ok());
	ubifs_wbuf *w = v.wbuf();
	KT_ASSERT_EQ(ubifs_wbuf_seek_nolock(w, 6, 0), 0);
	KT_ASSERT_EQ(v.write(data_node(&v.c, 128, 5), 128), 0);
	KT_ASSERT_EQ(v.write(data_node(&v.c, 64, 6), 64), 0);
	KT_ASSERT_EQ(v.sync(), 0);
	KT_ASSERT_EQ(w->offs, 192);
	KT_ASSERT_EQ(w->used, 0);
	KT_ASSERT_EQ(v.write(data_node(&v.c, 48, 7), 48), 0);

	static u8 buf[8192];
	static const struct {
		int offs, len;
	} places[] = {
		{ 192 + 48, 128 }, /* behind the buffer's bytes: the flushed node at its start */
		{ 192, 128 },      /* begins in them, ends past them */
		{ 192, 1024 },     /* past the buffer itself */
		{ 128, 256 },      /* from the LEB on into the buffer and past its bytes */
	};
	for (const auto &p : places) {
		memset(buf, 0x5a, sizeof(buf));
		KT_EXPECT_EQ(ubifs_read_node_wbuf(w, buf, UBIFS_DATA_NODE, p.len, 6, p.offs), -EINVAL);
		KT_EXPECT_TRUE(all(buf, sizeof(buf), 0x5a));
	}
	/* A bulk read of the journal head's LEB the same. */
	ubifs_bud bud = {};
	bud.lnum = 6;
	ubifs_add_bud(&v.c, &bud);
	KT_ASSERT_EQ(ubifs_get_wbuf(&v.c, 6), w);
	static bulk_read_info bu;
	for (const auto &p : places) {
		memset(&bu, 0, sizeof(bu));
		memset(buf, 0x5a, sizeof(buf));
		bu.zbranch[0].key = data_key_init(70, 1);
		bu.zbranch[0].lnum = 6;
		bu.zbranch[0].offs = p.offs;
		bu.zbranch[0].len = p.len;
		bu.cnt = bu.blk_cnt = 1;
		bu.buf = buf;
		bu.buf_len = int(sizeof(buf));
		KT_EXPECT_EQ(ubifs_tnc_bulk_read(&v.c, &bu), -EINVAL);
		KT_EXPECT_TRUE(all(buf, sizeof(buf), 0x5a));
	}
	/* What the buffer does hold reads, by itself and in a bulk read. */
	KT_EXPECT_EQ(ubifs_read_node_wbuf(w, buf, UBIFS_DATA_NODE, 48, 6, 192), 0);
	bu.zbranch[0].offs = 192;
	bu.zbranch[0].len = 48;
	KT_EXPECT_EQ(ubifs_tnc_bulk_read(&v.c, &bu), 0);
	rb_erase(&bud.rb, &v.c.bud_tree);
	list_del(&bud.list);
}

KTEST(ubifs_io, a_flush_writes_the_used_units_padded)
{
	/* 2048-byte I/O units, 4096-byte writes. */
	volume v(2048, 4096, 7 * 2048);
	KT_ASSERT_TRUE(v.ok());
	ubifs_wbuf *w = v.wbuf();
	KT_ASSERT_EQ(ubifs_wbuf_seek_nolock(w, 1, 0), 0);
	static u8 node[24];
	ubifs_ch *ch = reinterpret_cast<ubifs_ch *>(node);
	memset(node, 0x11, sizeof(node));
	ch->magic.set(UBIFS_NODE_MAGIC);
	KT_ASSERT_EQ(v.write(node, 24), 0);
	KT_ASSERT_EQ(v.sync(), 0);
	const u8 *leb = v.leb(1);
	KT_EXPECT_MEMEQ(leb, node, 24);
	const ubifs_pad_node *pad = reinterpret_cast<const ubifs_pad_node *>(leb + 24);
	KT_EXPECT_EQ(pad->ch.node_type, UBIFS_PAD_NODE);
	KT_EXPECT_EQ(pad->ch.len.get(), 28u);
	KT_EXPECT_EQ(pad->pad_len.get(), 1996u);
	KT_EXPECT_TRUE(all(leb + 52, 2048 - 52, 0));
	KT_EXPECT_TRUE(all(leb + 2048, 2048, 0xff));
	/* The next window reaches the following write boundary. */
	KT_EXPECT_EQ(w->offs, 2048);
	KT_EXPECT_EQ(w->size, 2048);
	KT_EXPECT_EQ(w->avail, 2048);
}

KTEST(ubifs_io, a_partly_filled_buffer_is_flushed_by_its_timer)
{
	volume v;
	KT_ASSERT_TRUE(v.ok());
	ubifs_wbuf *w = v.wbuf();
	KT_ASSERT_EQ(ubifs_wbuf_seek_nolock(w, 3, 0), 0);
	u8 *node = data_node(&v.c, 56, 3);
	KT_ASSERT_EQ(v.write(node, 56), 0);
	local_irq_enable();
	msleep(2900);
	KT_EXPECT_EQ(w->need_sync, 0u); /* not before the soft limit */
	msleep(2200);
	local_irq_disable();
	KT_EXPECT_EQ(w->need_sync, 1u);
	KT_EXPECT_EQ(v.c.need_wbuf_sync, 1);
	KT_EXPECT_TRUE(all(v.leb(3), 56, 0xff));
	KT_ASSERT_EQ(ubifs_bg_wbufs_sync(&v.c), 0);
	KT_EXPECT_MEMEQ(v.leb(3), node, 56);
	KT_EXPECT_EQ(v.c.need_wbuf_sync, 0);
}

KTEST(ubifs_io, the_first_write_error_makes_the_mount_read_only_once)
{
	volume v(8, 256, ubivt::LEB, UBI_READONLY); /* every volume write fails */
	KT_ASSERT_TRUE(v.ok());
	u64 mark = ring_mark();
	static u8 buf[64];
	KT_EXPECT_EQ(ubifs_leb_write(&v.c, 1, buf, 0, 64), -EROFS);
	KT_EXPECT_EQ(v.c.ro_error, 1u);
	KT_EXPECT_EQ(ubifs_leb_write(&v.c, 1, buf, 0, 64), -EROFS);
	KT_EXPECT_EQ(ubifs_leb_unmap(&v.c, 1), -EROFS);
	size_t n;
	const char *log = ring_text_since(mark, &n);
	KT_EXPECT_NOT_NULL(strstr(log, "writing 64 bytes to LEB 1:0 failed, error -30\n"));
	const char *first = strstr(log, "switched to read-only mode, error -30\n");
	KT_ASSERT_NOT_NULL(first);
	KT_EXPECT_NULL(strstr(first + 1, "switched to read-only mode"));
	KT_EXPECT_NULL(strstr(log, "unmap LEB")); /* refused before it reached the volume */
}

/* Near the end of the sequence numbers every node warns; at the watermark the mount ends, the number still used. */
KTEST(ubifs_io, sequence_numbers_warn_near_their_end_and_end_the_mount_at_the_watermark)
{
	volume v;
	KT_ASSERT_TRUE(v.ok());
	static const struct {
		u64 next;
		bool warns, ends;
	} steps[] = {
		{ 0xFFFFFFFEFFFFFFFFull, false, false },
		{ 0xFFFFFFFF00000000ull, true, false },
		{ 0xFFFFFFFFFEFFFFFFull, true, false },
		{ 0xFFFFFFFFFF000000ull, true, true },
	};
	for (const auto &s : steps) {
		v.c.max_sqnum = s.next - 1;
		u64 mark = ring_mark();
		const ubifs_ch *ch = reinterpret_cast<const ubifs_ch *>(data_node(&v.c, 48, 0));
		KT_EXPECT_EQ(ch->sqnum.get(), s.next);
		KT_EXPECT_EQ(ring_logged_since(mark, "next_sqnum: running out of sequence numbers, end of life soon\n"), s.warns);
		KT_EXPECT_EQ(ring_logged_since(mark, "next_sqnum: sequence number overflow 18446744073692774400, end of life\n"),
			     s.ends);
		KT_EXPECT_EQ(ring_logged_since(mark, "switched to read-only mode, error -22\n"), s.ends);
		KT_EXPECT_EQ(v.c.ro_error, unsigned(s.ends));
	}
}

/* A timer's flush that fails ends the mount; later timers find it read-only and write nothing. */
KTEST(ubifs_io, a_failed_background_flush_makes_the_mount_read_only)
{
	volume v(8, 256, ubivt::LEB, UBI_READONLY); /* every volume write fails */
	KT_ASSERT_TRUE(v.ok());
	ubifs_wbuf *w = v.wbuf();
	KT_ASSERT_EQ(ubifs_wbuf_seek_nolock(w, 3, 0), 0);
	KT_ASSERT_EQ(v.write(data_node(&v.c, 56, 3), 56), 0);
	w->need_sync = v.c.need_wbuf_sync = 1; /* as the timer leaves them */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(ubifs_bg_wbufs_sync(&v.c), -EROFS);
	KT_EXPECT_TRUE(ring_logged_since(mark, "ubifs_bg_wbufs_sync: cannot sync write-buffer, error -30\n"));
	KT_EXPECT_EQ(v.c.ro_error, 1u);
	KT_EXPECT_FALSE(hrtimer_active(&w->timer));
	KT_EXPECT_EQ(w->used, 56);
	/* Nothing to do until a timer fires again; then read-only, without a flush. */
	KT_EXPECT_EQ(ubifs_bg_wbufs_sync(&v.c), 0);
	w->need_sync = v.c.need_wbuf_sync = 1;
	mark = ring_mark();
	KT_EXPECT_EQ(ubifs_bg_wbufs_sync(&v.c), -EROFS);
	KT_EXPECT_FALSE(ring_logged_since(mark, "cannot sync"));
	KT_EXPECT_EQ(v.c.need_wbuf_sync, 0);
}
