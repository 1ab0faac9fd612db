/*
 * Recovery after a failed page write of the write buffer, on a RAM flash
 * with a 256-byte buffer: the failed block's nodes that were not safely
 * written move to a fresh block with their owners' chains, and a node
 * whose inode cannot be brought in stays behind, live and consistent.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "fs/jffs2/nodelist.h"
#include "tests/fs/jffs2/jffs2_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u32 PAGE = 256, SECTOR = 0x10000;

/* A super block whose inodes cannot be allocated: every inode read fails with -ENOMEM. */
inode *no_inode(super_block *) { return nullptr; }
const super_operations no_inode_ops = { .alloc_inode = no_inode };
super_block no_inode_sb;

struct buffered : jffs2t::fs {
	u8 image[1024]; /* what the nodes of block 0 should hold, from offset 0 */

	buffered() : jffs2t::fs(1u << 20, SECTOR, PAGE)
	{
		c.cleanmarker_size = 0;
		no_inode_sb.s_op = &no_inode_ops;
		c.sb = &no_inode_sb;
		c.wbuf_pagesize = PAGE;
		c.wbuf = static_cast<u8 *>(kmalloc(PAGE, GFP_KERNEL));
		if (c.wbuf)
			memset(c.wbuf, 0xff, PAGE);
		memset(image, 0xff, sizeof(image));
	}
	bool ready() { return ok() && c.wbuf; }

	/* An inode node of len bytes at ofs of block 0 in the image, and its reference for ic. */
	jffs2_raw_node_ref *node(jffs2_erase_block *jeb, u32 ofs, u32 len, jffs2_inode_cache *ic)
	{
		u8 data[256];
		for (u32 i = 0; i < len - JFFS2_INODE_SIZE; i++)
			data[i] = u8(ofs + i);
		jffs2_raw_inode ri = inode_header(ic->ino, 1, 0, len - JFFS2_INODE_SIZE, len - JFFS2_INODE_SIZE,
						  JFFS2_COMPR_NONE, len - JFFS2_INODE_SIZE, data);
		memcpy(image + ofs, &ri, sizeof(ri));
		memcpy(image + ofs + sizeof(ri), data, len - JFFS2_INODE_SIZE);
		return link(jeb, len, JFFS2_REF_NORMAL, ic);
	}
	/* The flash holds the image below wbuf_offset; the buffer holds the rest up to used. */
	void fail_at(u32 wbuf_offset, u32 used)
	{
		flash.put(0, image, wbuf_offset);
		c.wbuf_offset = wbuf_offset;
		c.wbuf_used = used;
		memcpy(c.wbuf, image + wbuf_offset, used);
	}
};

jffs2_inode_cache *cache(buffered &b, u32 ino, u16 state)
{
	jffs2_inode_cache *ic = b.new_ino_cache(ino);
	if (ic)
		ic->state = state;
	return ic;
}

} // namespace

/* A node begun in the written page is read back whole; the nodes before it stay. */
KTEST(jffs2_wbuf_recover, head_read_back_from_flash)
{
	buffered b;
	KT_ASSERT_TRUE(b.ready());
	jffs2_inode_cache *ic = cache(b, 2, JFFS2_INO_CHECKED_ABSENT);
	KT_ASSERT_NOT_NULL(ic);
	jffs2_erase_block *j = b.take_nextblock(0);
	jffs2_raw_node_ref *x = b.node(j, 0, 200, ic), *a = b.node(j, 200, 200, ic), *n2 = b.node(j, 400, 100, ic);
	KT_ASSERT_TRUE(x && a && n2);
	b.fail_at(PAGE, 500 - PAGE);

	u64 mark = ring_mark();
	jffs2_wbuf_recover(&b.c);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "jffs2: Recovery of wbuf succeeded to 00010000\n");

	/* One whole page written at the new block's start, the rest buffered after it. */
	u8 got[PAGE];
	b.peek(SECTOR, got, PAGE);
	KT_EXPECT_MEMEQ(got, b.image + 200, PAGE);
	KT_EXPECT_EQ(b.c.wbuf_offset, SECTOR + PAGE);
	KT_EXPECT_EQ(b.c.wbuf_used, 300 - PAGE);
	KT_EXPECT_MEMEQ(b.c.wbuf, b.image + 200 + PAGE, 300 - PAGE);

	/* The chain now names the copies (newest first), then the node that stayed. */
	jffs2_raw_node_ref *r = ic->nodes;
	KT_EXPECT_EQ(jffs2_ref_offset(r), SECTOR + 200);
	r = r->next_in_inode;
	KT_EXPECT_EQ(jffs2_ref_offset(r), SECTOR);
	KT_EXPECT_TRUE(r->next_in_inode == x);
	KT_EXPECT_TRUE(jffs2_ref_obsolete(a) && jffs2_ref_obsolete(n2) && !jffs2_ref_obsolete(x));
	KT_EXPECT_TRUE(jffs2t::fs::on(&b.c.bad_used_list, j));
	KT_EXPECT_TRUE(b.c.nextblock == b.block(1));
	KT_EXPECT_EQ(b.block(1)->used_size, 300u);
	KT_EXPECT_EQ(j->used_size, 200u);
	KT_EXPECT_TRUE(b.accounting_ok());
}

/*
 * The first node's inode cannot be brought in: that node stays in the bad
 * block, live and on its chain, its copy is dead space, and the block is not
 * sent to erasure although its first node was to move.
 */
KTEST(jffs2_wbuf_recover, node_of_unfetchable_inode_stays)
{
	buffered b;
	KT_ASSERT_TRUE(b.ready());
	jffs2_inode_cache *present = cache(b, 2, JFFS2_INO_PRESENT), *absent = cache(b, 3, JFFS2_INO_CHECKED_ABSENT);
	KT_ASSERT_TRUE(present && absent);
	jffs2_erase_block *j = b.take_nextblock(0);
	jffs2_raw_node_ref *a = b.node(j, 0, 100, present), *n2 = b.node(j, 100, 100, absent);
	KT_ASSERT_TRUE(a && n2);
	b.fail_at(0, 200);

	u64 mark = ring_mark();
	jffs2_wbuf_recover(&b.c);
	size_t len;
	char want[96];
	snprintf(want, sizeof(want), "jffs2: error: (%d) jffs2_wbuf_recover: Failed to iget() ino #2, err -12\n",
		 task_pid_nr(current));
	KT_EXPECT_STREQ(ring_text_since(mark, &len), want);

	KT_EXPECT_TRUE(present->nodes == a && a->next_in_inode == jffs2_ic_as_ref(present));
	KT_EXPECT_EQ(jffs2_ref_state(a), JFFS2_REF_NORMAL);
	KT_EXPECT_EQ(jffs2_ref_offset(absent->nodes), SECTOR + 100);
	KT_EXPECT_TRUE(jffs2_ref_obsolete(n2));
	KT_EXPECT_TRUE(jffs2t::fs::on(&b.c.bad_used_list, j));
	KT_EXPECT_EQ(b.c.nr_erasing_blocks, 0u);
	KT_EXPECT_EQ(j->used_size, 100u);
	KT_EXPECT_EQ(b.block(1)->used_size, 100u);
	KT_EXPECT_EQ(b.block(1)->dirty_size, 100u);
	KT_EXPECT_EQ(b.c.wbuf_offset, SECTOR);
	KT_EXPECT_EQ(b.c.wbuf_used, 200u);
	KT_EXPECT_MEMEQ(b.c.wbuf, b.image, 200);
	KT_EXPECT_TRUE(b.accounting_ok());
}
