/*
 * Erase-block summaries: the node written at a block's end (its layout,
 * end marker and CRCs checked byte by byte), the gaps a summary's reader
 * marks dirty, the refusals, and the summaries that cannot be written.
 */
#include <qarno/ktest.h>
#include "tests/fs/jffs2/jffs2_fixture.h"
#include "tests/ktest/log_text.h"
#include <qarno/sched.h>
#include <qarno/kernel.h>

namespace {

constexpr u32 BLOCK = 0x10000;

struct summed {
	jffs2t::fs f{jffs2t::MiB, BLOCK};
	summed() { jffs2_sum_init(&f.c); }
	~summed() { jffs2_sum_exit(&f.c); }
};

/* Records an inode node of totlen bytes at ofs in the block being filled, as the write path does. */
void record_inode(summed &s, jffs2_erase_block *jeb, u32 ofs, u32 ino, u32 totlen)
{
	static u8 data[4096];
	u32 len = totlen - JFFS2_INODE_SIZE;
	jffs2_raw_inode ri = jffs2t::fs::inode_header(ino, 1, 0, len, len, JFFS2_COMPR_NONE, len, data);
	s.f.flash.put(jeb->offset + ofs, &ri, sizeof(ri));
	s.f.flash.put(jeb->offset + ofs + sizeof(ri), data, len);
	kvec v = { &ri, sizeof(ri) };
	KT_EXPECT_EQ(jffs2_sum_add_kvec(&s.f.c, &v, 1, jeb->offset + ofs), 0);
}

} // namespace

/*
 * Nodes at 12 (100 bytes) and 200 (68 bytes), then dirty space up to the
 * last 200 bytes: the summary lists both nodes, ends at the block's end
 * with its marker, and read back it links both nodes with the 88 bytes
 * between them and the space after them dirty.
 */
KTEST(jffs2_summary, a_written_summary_ends_the_block_and_reads_back)
{
	jffs2t::boxed<summed> box;
	summed &s = *box;
	jffs2_erase_block *jeb = s.f.take_nextblock(2);
	s.f.put_cleanmarker(jeb->offset);
	KT_ASSERT_TRUE(s.f.link(jeb, 12, JFFS2_REF_NORMAL) != nullptr);
	record_inode(s, jeb, 12, 5, 100);
	KT_ASSERT_TRUE(s.f.link(jeb, 100, JFFS2_REF_NORMAL) != nullptr);
	KT_ASSERT_EQ(jffs2_scan_dirty_space(&s.f.c, jeb, 88), 0);
	record_inode(s, jeb, 200, 6, 68);
	KT_ASSERT_TRUE(s.f.link(jeb, 68, JFFS2_REF_NORMAL) != nullptr);
	KT_ASSERT_EQ(jffs2_scan_dirty_space(&s.f.c, jeb, BLOCK - 268 - 200), 0);

	KT_ASSERT_EQ(jffs2_sum_write_sumnode(&s.f.c), 0);
	KT_EXPECT_EQ(jeb->free_size, 0u);
	KT_EXPECT_TRUE(s.f.accounting_ok());

	/* The node over the last 200 bytes. */
	const u32 len = 200, at = jeb->offset + BLOCK - len;
	jffs2_summary_node sum;
	s.f.peek(at, &sum, sizeof(sum));
	jffs2_node_header h = jffs2_make_header(JFFS2_NODETYPE_SUMMARY, len);
	KT_EXPECT_EQ(sum.magic, JFFS2_MAGIC);
	KT_EXPECT_EQ(sum.nodetype, JFFS2_NODETYPE_SUMMARY);
	KT_EXPECT_EQ(sum.totlen, len);
	KT_EXPECT_EQ(sum.hdr_crc, h.hdr_crc);
	KT_EXPECT_EQ(sum.entry_count, 2u);
	KT_EXPECT_EQ(sum.cleanmarker_size, 12u);
	KT_EXPECT_EQ(sum.padded_size, 0u);
	KT_EXPECT_EQ(sum.node_crc, jffs2_crc(&sum, 24));
	u8 *body = static_cast<u8 *>(vmalloc(len));
	KT_ASSERT_NOT_NULL(body);
	s.f.peek(at, body, len);
	KT_EXPECT_EQ(sum.entries_crc, jffs2_crc(body + 32, len - 32));
	const u8 first[18] = { 0x02, 0xe0, 5, 0, 0, 0, 1, 0, 0, 0, 12, 0, 0, 0, 100, 0, 0, 0 };
	const u8 second[18] = { 0x02, 0xe0, 6, 0, 0, 0, 1, 0, 0, 0, 200, 0, 0, 0, 68, 0, 0, 0 };
	KT_EXPECT_MEMEQ(body + 32, first, 18);
	KT_EXPECT_MEMEQ(body + 50, second, 18);
	KT_EXPECT_EQ(body[68], 0xff);
	const u8 marker[8] = { 0x38, 0xff, 0, 0, 0x85, 0x18, 0x85, 0x02 };
	KT_EXPECT_MEMEQ(body + len - 8, marker, 8);

	/* Read back into a fresh block record. */
	jffs2t::boxed<jffs2t::fs> gbox;
	jffs2t::fs &g = *gbox;
	jffs2_erase_block *back = g.block(2);
	list_del_init(&back->list);
	u32 seed = 0;
	KT_EXPECT_EQ(jffs2_sum_scan_sumnode(&g.c, back, reinterpret_cast<jffs2_summary_node *>(body), len, &seed),
		     JFFS2_BLOCK_PART_DIRTY);
	KT_EXPECT_EQ(back->unchecked_size, 168u);
	KT_EXPECT_EQ(back->used_size, 12u + len);
	KT_EXPECT_EQ(back->dirty_size, 88u + BLOCK - 268 - 200);
	KT_EXPECT_EQ(back->free_size, 0u);
	/* The gap of 88 bytes sits between the two nodes. */
	jffs2_raw_node_ref *r = back->first_node;
	KT_ASSERT_NOT_NULL(r = jffs2_ref_next(r));
	KT_EXPECT_EQ(r->flash_offset, back->offset + 12);
	KT_ASSERT_NOT_NULL(r = jffs2_ref_next(r));
	KT_EXPECT_EQ(r->flash_offset, (back->offset + 112) | JFFS2_REF_OBSOLETE);
	KT_ASSERT_NOT_NULL(r = jffs2_ref_next(r));
	KT_EXPECT_EQ(r->flash_offset, back->offset + 200);
	KT_EXPECT_EQ(seed, 2u);
	KT_EXPECT_NOT_NULL(jffs2_get_ino_cache(&g.c, 5));
	KT_EXPECT_NOT_NULL(jffs2_get_ino_cache(&g.c, 6));
	vfree(body);
}

KTEST(jffs2_summary, an_entry_with_an_empty_name_fails_the_mount)
{
	/* One directory entry at offset 12 whose name starts with a zero. */
	static u8 sum[BLOCK - 100];
	const u32 len = sizeof(sum);
	memset(sum, 0xff, len);
	jffs2_summary_node *n = reinterpret_cast<jffs2_summary_node *>(sum);
	jffs2_node_header h = jffs2_make_header(JFFS2_NODETYPE_SUMMARY, len);
	memcpy(n, &h, sizeof(h));
	n->entry_count = 1;
	n->cleanmarker_size = 12;
	n->padded_size = 0;
	jffs2_sum_dirent_entry e = { JFFS2_NODETYPE_DIRENT, 44, 12, 1, 1, 2, 4, JFFS2_DT_REG };
	memcpy(n->entries, &e, sizeof(e));
	memcpy(n->entries + sizeof(e), "\0abc", 4);
	jffs2_sum_marker m = { BLOCK - len, JFFS2_SUM_MAGIC };
	memcpy(sum + len - 8, &m, 8);
	n->entries_crc = jffs2_crc(sum + 32, len - 32);
	n->node_crc = jffs2_crc(n, 24);

	jffs2t::boxed<jffs2t::fs> gbox;
	jffs2t::fs &g = *gbox;
	jffs2_erase_block *jeb = g.block(0);
	list_del_init(&jeb->list);
	u32 seed = 0;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(jffs2_sum_scan_sumnode(&g.c, jeb, n, len, &seed), -EIO);
	KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: Dirent at 0000000c has zero at start of name. Aborting mount.\n"));
}

KTEST(jffs2_summary, a_summary_that_does_not_fit_is_given_up)
{
	jffs2t::boxed<summed> box;
	summed &s = *box;
	jffs2_erase_block *jeb = s.f.take_nextblock(1);
	s.f.put_cleanmarker(jeb->offset);
	KT_ASSERT_TRUE(s.f.link(jeb, 12, JFFS2_REF_NORMAL) != nullptr);
	record_inode(s, jeb, 12, 5, 100);
	/* Everything but 40 bytes used: the 40-byte frame and an 18-byte entry do not fit. */
	KT_ASSERT_TRUE(s.f.link(jeb, BLOCK - 12 - 40, JFFS2_REF_NORMAL) != nullptr);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(jffs2_sum_write_sumnode(&s.f.c), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Not enough space for summary, padsize = -18\n"));
	KT_EXPECT_TRUE(jffs2_sum_is_disabled(s.f.c.summary));
	KT_EXPECT_EQ(jeb->free_size, 40u);
}

/*
 * A summary entry of a kind a summary never holds: an incompatible one
 * fails the mount, any other sends the block to the node-by-node scan
 * with nothing of the summary linked; the message names the reader.
 */
KTEST(jffs2_summary, an_entry_of_another_kind_fails_the_mount_or_is_passed_over)
{
	static const struct {
		u16 nodetype;
		int want;
	} cases[] = {
		{ 0xe003, -EIO },
		{ 0xa003, 0 },
		{ 0x6003, 0 },
		{ JFFS2_NODETYPE_CLEANMARKER, 0 },
	};
	static u8 sum[200];
	for (const auto &t : cases) {
		jffs2_sum_inode_entry e = { t.nodetype, 2, 1, 12, 100 };
		jffs2t::fs::make_summary(sum, sizeof(sum), BLOCK, 1, 12, &e, sizeof(e));
		jffs2t::boxed<jffs2t::fs> gbox;
		jffs2t::fs &g = *gbox;
		jffs2_erase_block *jeb = g.block(0);
		list_del_init(&jeb->list);
		u32 seed = 0;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(jffs2_sum_scan_sumnode(&g.c, jeb, reinterpret_cast<jffs2_summary_node *>(sum),
						    sizeof(sum), &seed),
			     t.want);
		char want[128];
		snprintf(want, sizeof(want),
			 "jffs2: warning: (%d) jffs2_sum_scan_sumnode: Unsupported node type %x found in summary! "
			 "Exiting...\n",
			 task_pid_nr(current), t.nodetype);
		KT_EXPECT_TRUE(ring_logged_since(mark, want));
		if (t.want)
			continue;
		KT_EXPECT_TRUE(jeb->first_node == nullptr);
		KT_EXPECT_EQ(jeb->free_size, BLOCK);
		KT_EXPECT_EQ(seed, 0u);
		KT_EXPECT_TRUE(g.accounting_ok());
	}
}
