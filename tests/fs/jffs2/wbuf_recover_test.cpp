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
#include "tests/arch/cpu/die_fixture.h"
#include "tests/fs/jffs2/jffs2_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u32 PAGE = 256, SECTOR = 0x10000;

/* A super block whose inodes cannot be allocated: every inode read fails with -ENOMEM. */
inode *no_inode(super_block *) { return nullptr; }
const super_operations no_inode_ops = { .alloc_inode = no_inode };
super_block no_inode_sb;

struct buffered : jffs2t::fs {
	u8 image[1024]; /* what the nodes of block 0 should hold, from offset origin */
	u32 origin = 0;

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

	/* An inode node of len bytes at ofs of block 0, in the image only. */
	void put(u32 ofs, u32 len, u32 ino)
	{
		u8 data[256];
		for (u32 i = 0; i < len - JFFS2_INODE_SIZE; i++)
			data[i] = u8(ofs + i);
		jffs2_raw_inode ri = inode_header(ino, 1, 0, len - JFFS2_INODE_SIZE, len - JFFS2_INODE_SIZE,
						  JFFS2_COMPR_NONE, len - JFFS2_INODE_SIZE, data);
		memcpy(image + ofs - origin, &ri, sizeof(ri));
		memcpy(image + ofs - origin + sizeof(ri), data, len - JFFS2_INODE_SIZE);
	}
	/* That node in the image, and its reference for ic. */
	jffs2_raw_node_ref *node(jffs2_erase_block *jeb, u32 ofs, u32 len, jffs2_inode_cache *ic)
	{
		put(ofs, len, ic->ino);
		return link(jeb, len, JFFS2_REF_NORMAL, ic);
	}
	/* The flash holds the image below wbuf_offset; the buffer holds the rest up to used. */
	void fail_at(u32 wbuf_offset, u32 used)
	{
		flash.put(origin, image, wbuf_offset - origin);
		c.wbuf_offset = wbuf_offset;
		c.wbuf_used = used;
		memcpy(c.wbuf, image + wbuf_offset - origin, used);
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

/*
 * The failed page is the last of a full block: nothing is left to waste,
 * yet the block's end is marked and the node that reached it is rescued.
 */
KTEST(jffs2_wbuf_recover, last_page_of_a_full_block)
{
	buffered b;
	KT_ASSERT_TRUE(b.ready());
	jffs2_inode_cache *ic = cache(b, 2, JFFS2_INO_CHECKED_ABSENT);
	KT_ASSERT_NOT_NULL(ic);
	jffs2_erase_block *j = b.take_nextblock(0);
	b.origin = SECTOR - 512;
	KT_ASSERT_NOT_NULL(b.link(j, SECTOR - 512, JFFS2_REF_OBSOLETE));
	jffs2_raw_node_ref *x = b.node(j, SECTOR - 512, 200, ic), *a = b.node(j, SECTOR - 312, 312, ic);
	KT_ASSERT_TRUE(x && a);
	KT_ASSERT_EQ(j->free_size, 0u);
	b.fail_at(SECTOR - PAGE, PAGE);

	u64 mark = ring_mark();
	jffs2_wbuf_recover(&b.c);
	KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: Recovery of wbuf succeeded to 00010000\n"));
	u8 got[PAGE];
	b.peek(SECTOR, got, PAGE);
	KT_EXPECT_MEMEQ(got, b.image + 200, PAGE);
	KT_EXPECT_EQ(b.c.wbuf_used, 312 - PAGE);
	KT_EXPECT_EQ(jffs2_ref_offset(ic->nodes), SECTOR);
	KT_EXPECT_TRUE(ic->nodes->next_in_inode == x);
	KT_EXPECT_TRUE(jffs2_ref_obsolete(a));
	KT_EXPECT_TRUE(jffs2t::fs::on(&b.c.bad_used_list, j));
	KT_EXPECT_TRUE(b.accounting_ok());
}

/*
 * The head of the node begun in the written page comes back from the flash
 * (corrected or uncorrectable bits still give the bytes) or is given up;
 * then only the node wholly in the buffer moves.
 */
KTEST(jffs2_wbuf_recover, head_read_back_results)
{
	const struct {
		int read_result, good_calls;
		bool lost;
	} rows[] = {
		{ -EUCLEAN, -1, false },
		{ -EBADMSG, -1, false },
		{ -EIO, -1, true },
		{ 0, 0, true },
	};
	for (const auto &r : rows) {
		printk("case %d %d\n", r.read_result, r.good_calls);
		buffered b;
		KT_ASSERT_TRUE(b.ready());
		jffs2_inode_cache *ic = cache(b, 2, JFFS2_INO_CHECKED_ABSENT);
		KT_ASSERT_NOT_NULL(ic);
		jffs2_erase_block *j = b.take_nextblock(0);
		jffs2_raw_node_ref *x = b.node(j, 0, 200, ic), *a = b.node(j, 200, 200, ic), *n2 = b.node(j, 400, 100, ic);
		KT_ASSERT_TRUE(x && a && n2);
		b.fail_at(PAGE, 500 - PAGE);
		b.flash.read_result = r.read_result;
		b.flash.good_calls = r.good_calls;

		u64 mark = ring_mark();
		jffs2_wbuf_recover(&b.c);
		b.flash.read_result = 0;
		b.flash.good_calls = -1;
		KT_EXPECT_EQ(ring_logged_since(mark, "jffs2: Old data are already lost in wbuf recovery. Data loss ensues.\n"),
			     r.lost);
		KT_EXPECT_TRUE(jffs2_ref_obsolete(n2));
		KT_EXPECT_EQ(jffs2_ref_obsolete(a), !r.lost);
		if (r.lost) {
			/* Less than a page: buffered at the new block's start, nothing written. */
			KT_EXPECT_EQ(b.c.wbuf_offset, SECTOR);
			KT_EXPECT_EQ(b.c.wbuf_used, 100u);
			KT_EXPECT_MEMEQ(b.c.wbuf, b.image + 400, 100);
			KT_EXPECT_EQ(jffs2_ref_offset(ic->nodes), SECTOR);
			KT_EXPECT_TRUE(ic->nodes->next_in_inode == a);
			KT_EXPECT_EQ(j->used_size, 400u);
		} else {
			KT_EXPECT_EQ(b.c.wbuf_offset, SECTOR + PAGE);
			KT_EXPECT_EQ(j->used_size, 200u);
		}
		KT_EXPECT_TRUE(b.accounting_ok());
	}
}

/* Nothing of the block was live before the failed page: it goes to erasure, and the new block has no summary. */
KTEST(jffs2_wbuf_recover, block_with_nothing_left_goes_to_erasure)
{
	buffered b;
	KT_ASSERT_TRUE(b.ready());
	jffs2_inode_cache *ic = cache(b, 2, JFFS2_INO_CHECKED_ABSENT);
	KT_ASSERT_NOT_NULL(ic);
	jffs2_erase_block *j = b.take_nextblock(0);
	KT_ASSERT_TRUE(b.node(j, 0, 100, ic) && b.node(j, 100, 100, ic));
	b.fail_at(0, 200);
	b.summary.collected_size = 0;

	jffs2_wbuf_recover(&b.c);
	KT_EXPECT_TRUE(b.c.erase_pending_list.next == &j->list);
	KT_EXPECT_EQ(b.c.nr_erasing_blocks, 1u);
	KT_EXPECT_EQ(b.summary.collected_size, JFFS2_SUM_DISABLED);
	KT_EXPECT_EQ(b.block(1)->used_size, 200u);
	KT_EXPECT_TRUE(b.accounting_ok());
}

/*
 * A second write error leaves the buffer as it was; a partly written copy
 * leaves the first rescued node's length as dead space at the new place.
 */
KTEST(jffs2_wbuf_recover, second_write_error)
{
	const struct {
		size_t io_limit;
		int good_calls; /* the read back works, the write fails */
		u32 dead;
	} rows[] = {
		{ 0, 1, 0 },
		{ 128, -1, 300 },
	};
	for (const auto &r : rows) {
		printk("case %zu\n", r.io_limit);
		buffered b;
		KT_ASSERT_TRUE(b.ready());
		jffs2_inode_cache *ic = cache(b, 2, JFFS2_INO_CHECKED_ABSENT);
		KT_ASSERT_NOT_NULL(ic);
		jffs2_erase_block *j = b.take_nextblock(0);
		jffs2_raw_node_ref *a = b.node(j, 0, 200, ic), *n2 = b.node(j, 200, 300, ic);
		KT_ASSERT_TRUE(a && n2);
		b.fail_at(PAGE, 500 - PAGE);
		b.flash.io_limit = r.io_limit;
		b.flash.good_calls = r.good_calls;

		u64 mark = ring_mark();
		jffs2_wbuf_recover(&b.c);
		b.flash.io_limit = 0;
		b.flash.good_calls = -1;
		KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: Recovery of wbuf failed due to a second write error\n"));
		KT_EXPECT_EQ(b.c.wbuf_offset, PAGE);
		KT_EXPECT_EQ(b.c.wbuf_used, 500 - PAGE);
		KT_EXPECT_FALSE(jffs2_ref_obsolete(a) || jffs2_ref_obsolete(n2));
		KT_EXPECT_EQ(b.block(1)->dirty_size, r.dead);
		KT_EXPECT_EQ(b.block(1)->used_size, 0u);
	}
}

namespace {

int writes_to_fail;

int fail_first_writes(mtd_info *m, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	if (writes_to_fail > 0) {
		writes_to_fail--;
		return -EIO;
	}
	return ramtd::dev::write(m, to, len, retlen, buf);
}

} // namespace

/*
 * The node that fills the block makes its page go out, and that write
 * fails: the block stays filed as bad (not also as clean) and the block the
 * rescue went to stays the one being filled.
 */
KTEST(jffs2_wbuf_recover, failed_flush_of_the_node_that_fills_the_block)
{
	buffered b;
	KT_ASSERT_TRUE(b.ready());
	jffs2_inode_cache *ic = cache(b, 2, JFFS2_INO_CHECKED_ABSENT);
	KT_ASSERT_NOT_NULL(ic);
	jffs2_erase_block *j = b.take_nextblock(0);
	b.origin = SECTOR - 512;
	KT_ASSERT_NOT_NULL(b.link(j, SECTOR - 512, JFFS2_REF_NORMAL));
	KT_ASSERT_NOT_NULL(b.node(j, SECTOR - 512, 256, ic));
	/* The last node is in the buffer only, about to be recorded. */
	b.put(SECTOR - PAGE, 256, 2);
	KT_ASSERT_EQ(jffs2_prealloc_raw_node_refs(&b.c, j, 1), 0);
	b.fail_at(SECTOR - PAGE, PAGE);
	b.flash.mtd.write = fail_first_writes;
	writes_to_fail = 1;

	mutex_lock(&b.c.alloc_sem);
	jffs2_raw_node_ref *ref = jffs2_add_physical_node_ref(&b.c, (SECTOR - PAGE) | JFFS2_REF_NORMAL, 256, ic);
	mutex_unlock(&b.c.alloc_sem);
	KT_EXPECT_FALSE(IS_ERR_OR_NULL(ref));
	KT_EXPECT_TRUE(jffs2t::fs::on(&b.c.bad_used_list, j));
	KT_EXPECT_FALSE(jffs2t::fs::on(&b.c.clean_list, j));
	KT_EXPECT_TRUE(b.c.nextblock == b.block(1));
	KT_EXPECT_EQ(jffs2_ref_offset(ic->nodes), SECTOR);
	KT_EXPECT_TRUE(b.accounting_ok());
}

namespace {

buffered *stop_fx;

void recover(void *) { jffs2_wbuf_recover(&stop_fx->c); }

} // namespace

/* An owner in a state no rescued node can have stops the kernel, even for a node already obsolete. */
KTEST(jffs2_wbuf_recover, owner_in_a_strange_state_stops)
{
	kt_expect_taint(TAINT_DIE);
	const struct {
		u16 state;
		u32 node_state;
	} rows[] = {
		{ JFFS2_INO_READING, JFFS2_REF_NORMAL },
		{ JFFS2_INO_UNCHECKED, JFFS2_REF_OBSOLETE },
	};
	for (const auto &r : rows) {
		printk("case %u %u\n", r.state, r.node_state);
		jffs2t::boxed<buffered> box;
		buffered &b = *box;
		KT_ASSERT_TRUE(b.ready());
		jffs2_inode_cache *ic = cache(b, 7, r.state);
		KT_ASSERT_NOT_NULL(ic);
		jffs2_erase_block *j = b.take_nextblock(0);
		KT_ASSERT_TRUE(b.node(j, 0, 100, cache(b, 2, JFFS2_INO_CHECKED_ABSENT)));
		KT_ASSERT_NOT_NULL(b.link(j, 100, r.node_state, ic));
		b.fail_at(0, 200);
		stop_fx = &b;
		u64 mark = ring_mark();
		ends_in_kernel_bug(recover, nullptr, "/fs/jffs2/wbuf_recover.cpp");
		char want[80];
		snprintf(want, sizeof(want), "jffs2_wbuf_recover: Inode #7 is in strange state %u!\n", r.state);
		KT_EXPECT_TRUE(ring_logged_since(mark, want));
	}
}
