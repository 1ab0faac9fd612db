#include <qarno/errno.h>
#include <qarno/jffs2.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/uio.h>
#include "fs/jffs2/nodelist.h"
#include "tests/fs/jffs2/jffs2_fixture.h"
#include "tests/ktest/log_text.h"
#include <qarno/jiffies.h>
#include <qarno/workqueue.h>

namespace {

constexpr u32 PAGE = 2048, BLOCK = 0x20000;

/* NAND of 2048-byte pages with 64 usable OOB bytes, set up for the filesystem, block 0 being filled. */
struct nand : jffs2t::fs {
	bool set_up = false;
	nand() : fs(jffs2t::MiB, BLOCK, PAGE, 64)
	{
		set_up = ok() && setup_nand();
		take_nextblock(0);
		mutex_lock(&c.alloc_sem);
	}
	~nand() { mutex_unlock(&c.alloc_sem); }

	/* A node of len bytes (every byte seed + i) written at ofs through the buffer and linked. */
	int write_node(u32 ofs, u32 len, u8 seed, u32 ino = 0, u32 state = JFFS2_REF_NORMAL)
	{
		u8 *buf = static_cast<u8 *>(kmalloc(len, GFP_KERNEL));
		if (!buf)
			return -ENOMEM;
		for (u32 i = 0; i < len; i++)
			buf[i] = u8(seed + i);
		kvec v = { buf, len };
		size_t done = 0;
		int ret = jffs2_flash_writev(&c, &v, 1, ofs, &done, ino);
		kfree(buf);
		if (ret)
			return ret;
		if (done != len)
			return -EIO;
		jffs2_erase_block *jeb = jffs2_block_of(&c, ofs);
		if (jffs2_first_free(&c, jeb) != ofs)
			jffs2_scan_dirty_space(&c, jeb, ofs - jffs2_first_free(&c, jeb));
		return link(jeb, jffs2_pad(len), state) ? 0 : -ENOMEM;
	}
	bool bytes_are(u32 ofs, u32 len, u8 seed)
	{
		for (u32 i = 0; i < len; i++)
			if (flash.byte(ofs + i) != u8(seed + i))
				return false;
		return true;
	}
	bool all(u32 ofs, u32 len, u8 value)
	{
		for (u32 i = 0; i < len; i++)
			if (flash.byte(ofs + i) != value)
				return false;
		return true;
	}
};

KTEST(jffs2_wbuf, small_nodes_wait_in_the_buffer_and_read_back)
{
	jffs2t::boxed<nand> box_n;
	nand &n = *box_n;
	KT_ASSERT_TRUE(n.set_up);
	KT_EXPECT_EQ(n.c.cleanmarker_size, 0u);
	KT_EXPECT_EQ(n.c.wbuf_pagesize, PAGE);

	KT_ASSERT_EQ(n.write_node(0, 100, 1), 0);
	KT_ASSERT_EQ(n.write_node(100, 100, 101), 0);
	KT_EXPECT_EQ(n.c.wbuf_used, 200u);
	KT_EXPECT_EQ(n.c.wbuf_offset, 0u);
	KT_EXPECT_EQ(n.flash.seen.writes, 0);

	u8 buf[300];
	size_t got;
	KT_ASSERT_EQ(jffs2_flash_read(&n.c, 0, 100, &got, buf), 0);
	KT_EXPECT_EQ(got, 100u);
	for (u32 i = 0; i < 100; i++)
		KT_ASSERT_EQ(buf[i], u8(1 + i));
	/* Past the buffered bytes the flash shows through. */
	KT_ASSERT_EQ(jffs2_flash_read(&n.c, 150, 100, &got, buf), 0);
	KT_EXPECT_EQ(buf[0], u8(101 + 50));
	KT_EXPECT_EQ(buf[49], u8(101 + 99));
	KT_EXPECT_EQ(buf[50], 0xff);
	KT_EXPECT_TRUE(n.accounting_ok());
}

KTEST(jffs2_wbuf, a_read_before_the_buffered_page_gets_its_front)
{
	jffs2t::boxed<nand> box_n;
	nand &n = *box_n;
	KT_ASSERT_TRUE(n.set_up);
	KT_ASSERT_EQ(n.write_node(0, PAGE, 7), 0); /* a whole page goes straight out */
	KT_ASSERT_EQ(n.write_node(PAGE, 200, 40), 0);
	KT_EXPECT_EQ(n.c.wbuf_offset, PAGE);
	KT_EXPECT_EQ(n.c.wbuf_used, 200u);

	u8 buf[100];
	size_t got;
	KT_ASSERT_EQ(jffs2_flash_read(&n.c, PAGE - 50, sizeof(buf), &got, buf), 0);
	KT_EXPECT_EQ(buf[0], u8(7 + PAGE - 50));
	KT_EXPECT_EQ(buf[49], u8(7 + PAGE - 1));
	KT_EXPECT_EQ(buf[50], u8(40));
	KT_EXPECT_EQ(buf[99], u8(40 + 49));
}

KTEST(jffs2_wbuf, a_write_in_another_block_pads_the_page_first)
{
	jffs2t::boxed<nand> box_n;
	nand &n = *box_n;
	KT_ASSERT_TRUE(n.set_up);
	KT_ASSERT_EQ(n.write_node(0, 100, 1), 0);
	KT_ASSERT_EQ(n.write_node(100, 100, 101), 0);

	n.take_nextblock(1);
	KT_ASSERT_EQ(n.write_node(BLOCK, 100, 9), 0);
	KT_EXPECT_EQ(n.flash.seen.writes, 1);
	KT_EXPECT_TRUE(n.bytes_are(0, 100, 1));
	/* Padding header for the 1848 bytes left, then zeros. */
	jffs2_node_header pad = jffs2_make_header(JFFS2_NODETYPE_PADDING, 1848);
	u8 got[12];
	n.peek(200, got, sizeof(got));
	KT_EXPECT_MEMEQ(got, &pad, sizeof(got));
	const u8 head[] = { 0x85, 0x19, 0x04, 0x20, 0x38, 0x07, 0x00, 0x00 };
	KT_EXPECT_MEMEQ(got, head, sizeof(head));
	KT_EXPECT_TRUE(n.all(212, PAGE - 212, 0));
	KT_EXPECT_EQ(n.block(0)->wasted_size, 1848u);
	KT_EXPECT_EQ(n.block(0)->dirty_size, 0u);
	KT_EXPECT_EQ(n.c.wbuf_offset, BLOCK);
	KT_EXPECT_EQ(n.c.wbuf_used, 100u);
	KT_EXPECT_TRUE(n.accounting_ok());
}

KTEST(jffs2_wbuf, page_tails_by_their_length)
{
	struct {
		u32 used;     /* bytes of nodes in the page */
		bool header;  /* a padding node fits */
		u32 wasted;
	} cases[] = {
		{ 2040, false, 8 },   /* 8 zero bytes, no header */
		{ 2036, false, 12 },  /* 12 left: still no header */
		{ 2032, true, 16 },
		{ 2045, false, 0 },   /* rounded to 2048: nothing to pad */
	};
	for (auto &k : cases) {
		jffs2t::boxed<nand> box_n;
		nand &n = *box_n;
		KT_ASSERT_TRUE(n.set_up);
		KT_ASSERT_EQ(n.write_node(0, k.used, 3), 0);
		KT_ASSERT_EQ(jffs2_flush_wbuf_pad(&n.c), 0);
		KT_EXPECT_EQ(n.flash.seen.writes, 1);
		u32 end = jffs2_pad(k.used);
		KT_EXPECT_TRUE(n.bytes_are(0, k.used, 3));
		if (k.header) {
			jffs2_node_header pad = jffs2_make_header(JFFS2_NODETYPE_PADDING, PAGE - end);
			u8 got[12];
			n.peek(end, got, sizeof(got));
			KT_EXPECT_MEMEQ(got, &pad, sizeof(got));
		} else {
			KT_EXPECT_TRUE(n.all(end, PAGE - end, 0));
		}
		KT_EXPECT_TRUE(n.all(k.used, end - k.used, 0xff));
		KT_EXPECT_EQ(n.c.wasted_size, k.wasted);
		KT_EXPECT_EQ(n.c.wbuf_offset, PAGE);
		KT_EXPECT_EQ(n.c.wbuf_used, 0u);
		KT_EXPECT_TRUE(n.accounting_ok());
	}
}

KTEST(jffs2_wbuf, a_node_ending_the_page_sends_it_without_padding)
{
	jffs2t::boxed<nand> box_n;
	nand &n = *box_n;
	KT_ASSERT_TRUE(n.set_up);
	KT_ASSERT_EQ(n.write_node(0, PAGE - 2, 5), 0);
	KT_EXPECT_EQ(n.flash.seen.writes, 0);
	KT_ASSERT_EQ(n.write_node(PAGE, 10, 50), 0);
	KT_EXPECT_EQ(n.flash.seen.writes, 1);
	KT_EXPECT_TRUE(n.all(PAGE - 2, 2, 0xff));
	KT_EXPECT_EQ(n.c.wasted_size, 0u);
	KT_EXPECT_EQ(n.c.wbuf_offset, PAGE);
	KT_EXPECT_EQ(n.c.wbuf_used, 10u);
	KT_EXPECT_TRUE(n.accounting_ok());
}

KTEST(jffs2_wbuf, whole_pages_of_a_piece_go_straight_out)
{
	jffs2t::boxed<nand> box_n;
	nand &n = *box_n;
	KT_ASSERT_TRUE(n.set_up);
	KT_ASSERT_EQ(n.write_node(0, 5000, 11), 0);
	KT_EXPECT_EQ(n.flash.seen.writes, 1);
	KT_EXPECT_EQ(n.flash.seen.last_addr, 0u);
	KT_EXPECT_EQ(n.flash.seen.last_len, 4096u);
	KT_EXPECT_TRUE(n.bytes_are(0, 4096, 11));
	KT_EXPECT_EQ(n.c.wbuf_offset, 4096u);
	KT_EXPECT_EQ(n.c.wbuf_used, 904u);

	/* Filling the page from there sends it as it is full. */
	KT_ASSERT_EQ(n.write_node(5000, 1144, 60), 0);
	KT_EXPECT_EQ(n.flash.seen.writes, 2);
	KT_EXPECT_TRUE(n.bytes_are(4096, 904, u8(11 + 4096)));
	KT_EXPECT_TRUE(n.bytes_are(5000, 1144, 60));
	KT_EXPECT_EQ(n.c.wbuf_offset, 6144u);
	KT_EXPECT_EQ(n.c.wbuf_used, 0u);
}

/*
 * The pages of a piece that go straight out fail, or go out short: the
 * block is given up, and nothing of the piece counts as written.
 */
KTEST(jffs2_wbuf, a_failed_direct_page_write_gives_up_the_block)
{
	const struct {
		const char *name;
		int good_calls;
		size_t io_limit;
		int ret;
	} cases[] = {
		{ "error", 1, 0, -EIO },
		{ "short", -1, PAGE, 0 },
	};
	for (const auto &k : cases) {
		printk("case %s\n", k.name);
		jffs2t::boxed<nand> box_n;
		nand &n = *box_n;
		KT_ASSERT_TRUE(n.set_up);
		KT_ASSERT_EQ(n.write_node(0, 100, 1), 0);
		static u8 piece[7000];
		memset(piece, 0x5a, sizeof(piece));
		kvec v = { piece, sizeof(piece) };
		size_t done = 12345;
		/* The buffered page goes out whole; the two pages after it are the direct write. */
		n.flash.good_calls = k.good_calls;
		n.flash.io_limit = k.io_limit;
		KT_EXPECT_EQ(jffs2_flash_writev(&n.c, &v, 1, 100, &done, 0), k.ret);
		n.flash.good_calls = -1;
		n.flash.io_limit = 0;
		KT_EXPECT_EQ(done, 0u);
		KT_EXPECT_EQ(n.flash.seen.writes, 2);
		KT_EXPECT_EQ(n.flash.seen.last_addr, u64(PAGE));
		KT_EXPECT_NULL(n.c.nextblock);
		KT_EXPECT_TRUE(jffs2t::fs::on(&n.c.bad_used_list, n.block(0)));
		KT_EXPECT_EQ(n.block(0)->free_size, 0u);
		KT_EXPECT_TRUE(n.accounting_ok());
	}
}

KTEST(jffs2_wbuf, flush_for_an_inode_only_when_it_has_data_buffered)
{
	jffs2t::boxed<nand> box_n;
	nand &n = *box_n;
	KT_ASSERT_TRUE(n.set_up);
	/* Unchecked nodes make the flush pad rather than run the collector. */
	KT_ASSERT_EQ(n.write_node(0, 100, 1, 5, JFFS2_REF_UNCHECKED), 0);
	mutex_unlock(&n.c.alloc_sem);

	KT_EXPECT_EQ(jffs2_flush_wbuf_gc(&n.c, 6), 0);
	KT_EXPECT_EQ(n.flash.seen.writes, 0);
	KT_EXPECT_EQ(jffs2_flush_wbuf_gc(&n.c, 5), 0);
	KT_EXPECT_EQ(n.flash.seen.writes, 1);
	KT_EXPECT_NULL(n.c.wbuf_inodes);

	/* Without its list the buffer counts as holding every inode's data. */
	mutex_lock(&n.c.alloc_sem);
	KT_ASSERT_EQ(n.write_node(PAGE, 100, 1, 5, JFFS2_REF_UNCHECKED), 0);
	mutex_unlock(&n.c.alloc_sem);
	kfree(n.c.wbuf_inodes);
	n.c.wbuf_inodes = &inodirty_nomem;
	KT_EXPECT_EQ(jffs2_flush_wbuf_gc(&n.c, 6), 0);
	KT_EXPECT_EQ(n.flash.seen.writes, 2);
	mutex_lock(&n.c.alloc_sem);
	KT_EXPECT_TRUE(n.accounting_ok());
}

/*
 * Blocks whose erase waited for the buffer are filed once the page is out:
 * in order, each to be erased (one in 128, by the tick, merely erasable).
 */
KTEST(jffs2_wbuf, a_flush_files_the_blocks_that_waited_for_it)
{
	jffs2t::boxed<nand> box_n;
	nand &n = *box_n;
	KT_ASSERT_TRUE(n.set_up);
	KT_ASSERT_EQ(n.write_node(0, 100, 1), 0);
	jffs2_erase_block *waiting[] = { n.block(5), n.block(6), n.block(7) };
	for (jffs2_erase_block *jeb : waiting) {
		list_del(&jeb->list);
		n.c.nr_free_blocks--;
		KT_ASSERT_NOT_NULL(n.link(jeb, n.c.sector_size, JFFS2_REF_OBSOLETE));
		list_add_tail(&jeb->list, &n.c.erasable_after_flush_list);
	}
	u32 erasing = n.c.nr_erasing_blocks;

	KT_ASSERT_EQ(jffs2_flush_wbuf_pad(&n.c), 0);
	KT_EXPECT_TRUE(list_empty(&n.c.erasable_after_flush_list));
	u32 pending = 0, erasable = 0;
	for (jffs2_erase_block *jeb : waiting) {
		pending += jffs2t::fs::on(&n.c.erase_pending_list, jeb);
		erasable += jffs2t::fs::on(&n.c.erasable_list, jeb);
	}
	KT_EXPECT_EQ(pending + erasable, 3u);
	KT_EXPECT_LE(erasable, 1u);
	KT_EXPECT_EQ(n.c.nr_erasing_blocks, erasing + pending);
	/* In the order they waited. */
	jffs2_erase_block *prev = nullptr;
	list_head *head = &n.c.erase_pending_list;
	for (list_head *p = head->next; p != head; p = p->next) {
		jffs2_erase_block *jeb = list_entry(p, jffs2_erase_block, list);
		if (prev)
			KT_EXPECT_LT(prev->offset, jeb->offset);
		prev = jeb;
	}
	KT_EXPECT_TRUE(n.accounting_ok());
}

/* With every node checked the collector would fill the page; with nothing to collect it goes out padded. */
KTEST(jffs2_wbuf, flush_for_an_inode_pads_when_nothing_can_be_collected)
{
	jffs2t::boxed<nand> box_n;
	nand &n = *box_n;
	KT_ASSERT_TRUE(n.set_up);
	KT_ASSERT_EQ(n.write_node(0, 100, 1, 5), 0);
	KT_ASSERT_EQ(n.c.unchecked_size, 0u);
	mutex_unlock(&n.c.alloc_sem);
	KT_EXPECT_EQ(jffs2_flush_wbuf_gc(&n.c, 5), 0);
	KT_EXPECT_FALSE(mutex_is_locked(&n.c.alloc_sem));
	mutex_lock(&n.c.alloc_sem);
	KT_EXPECT_EQ(n.flash.seen.writes, 1);
	KT_EXPECT_TRUE(n.bytes_are(0, 100, 1));
	jffs2_node_header pad = jffs2_make_header(JFFS2_NODETYPE_PADDING, PAGE - 100);
	u8 got[12];
	n.peek(100, got, sizeof(got));
	KT_EXPECT_MEMEQ(got, &pad, sizeof(got));
	KT_EXPECT_EQ(n.c.wbuf_used, 0u);
	KT_EXPECT_NULL(n.c.wbuf_inodes);
	KT_EXPECT_TRUE(n.accounting_ok());
}

int failing_writes;
int (*real_write)(mtd_info *, u64, size_t, size_t *, const u8 *);
int write_that_fails(mtd_info *m, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	if (failing_writes) {
		failing_writes--;
		return -EIO;
	}
	return real_write(m, to, len, retlen, buf);
}

KTEST(jffs2_wbuf, a_failed_page_write_is_the_flush_result)
{
	const int fail_counts[] = { 1, 2 };
	for (int fails : fail_counts) {
		jffs2t::boxed<nand> box_n;
		nand &n = *box_n;
		KT_ASSERT_TRUE(n.set_up);
		real_write = n.flash.mtd.write;
		n.flash.mtd.write = write_that_fails;
		KT_ASSERT_EQ(n.write_node(0, 100, 1, 5, JFFS2_REF_UNCHECKED), 0);

		u64 mark = ring_mark();
		failing_writes = fails;
		/* Even when the second attempt goes through, the data of the first was at risk. */
		KT_EXPECT_EQ(jffs2_flush_wbuf_pad(&n.c), -EIO);
		KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: jffs2_flush_wbuf(): Write failed with -5"));

		/* Where writing goes on: the recovery may have moved the nodes to another block. */
		KT_ASSERT_NOT_NULL(n.c.nextblock);
		KT_ASSERT_EQ(n.write_node(jffs2_first_free(&n.c, n.c.nextblock), 100, 1, 5, JFFS2_REF_UNCHECKED), 0);
		mutex_unlock(&n.c.alloc_sem);
		failing_writes = fails;
		KT_EXPECT_EQ(jffs2_flush_wbuf_gc(&n.c, 5), -EIO);
		mutex_lock(&n.c.alloc_sem);
		failing_writes = 0;
	}
}

KTEST(jffs2_wbuf, oob_clean_marker)
{
	jffs2t::boxed<nand> box_n;
	nand &n = *box_n;
	KT_ASSERT_TRUE(n.set_up);
	jffs2_erase_block *jeb = n.block(2);
	KT_EXPECT_EQ(jffs2_check_nand_cleanmarker(&n.c, jeb), 1);
	KT_EXPECT_EQ(jffs2_check_oob_empty(&n.c, jeb, 0), 0);

	KT_ASSERT_EQ(jffs2_write_nand_cleanmarker(&n.c, jeb), 0);
	const u8 marker[] = { 0x85, 0x19, 0x03, 0x20, 0x08, 0x00, 0x00, 0x00 };
	KT_EXPECT_MEMEQ(n.flash.oob_at(jeb->offset), marker, sizeof(marker));
	KT_EXPECT_EQ(n.flash.oob_at(jeb->offset)[8], 0xff);
	KT_EXPECT_EQ(jffs2_check_nand_cleanmarker(&n.c, jeb), 0);
	/* Mode 1 allows the marker, mode 0 does not; any other byte fails both. */
	KT_EXPECT_EQ(jffs2_check_oob_empty(&n.c, jeb, 1), 0);
	KT_EXPECT_EQ(jffs2_check_oob_empty(&n.c, jeb, 0), 1);
	n.flash.oob_at(jeb->offset + 3 * PAGE)[63] = 0xfe; /* in the fourth page's OOB */
	KT_EXPECT_EQ(jffs2_check_oob_empty(&n.c, jeb, 1), 1);

	/* A failed read is reported and returned. */
	u64 mark = ring_mark();
	n.flash.read_result = -EBADMSG;
	KT_EXPECT_EQ(jffs2_check_nand_cleanmarker(&n.c, jeb), -EBADMSG);
	KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: cannot read OOB for EB at 00040000, requested 8 bytes, read 8 bytes, error -77"));
	n.flash.read_result = -EUCLEAN;
	KT_EXPECT_EQ(jffs2_check_nand_cleanmarker(&n.c, jeb), 0);
	n.flash.read_result = 0;
}

KTEST(jffs2_wbuf, the_second_failure_of_a_block_marks_it_bad)
{
	jffs2t::boxed<nand> box_n;
	nand &n = *box_n;
	KT_ASSERT_TRUE(n.set_up);
	n.flash.with_bad_blocks();
	jffs2_erase_block *jeb = n.block(3);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(jffs2_write_nand_badblock(&n.c, jeb, jeb->offset + 0x800), 0);
	KT_EXPECT_EQ(n.flash.seen.markbads, 0);
	KT_EXPECT_EQ(jffs2_write_nand_badblock(&n.c, jeb, jeb->offset + 0x800), 1);
	KT_EXPECT_EQ(n.flash.seen.markbads, 1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: marking eraseblock at 00060800 as bad"));
	KT_EXPECT_EQ(n.flash.bad[3], 1);
}

KTEST(jffs2_wbuf, set_up_by_kind_of_flash)
{
	/* Write-buffered NOR: a clean marker of at least 16 bytes. */
	const u32 write_sizes[] = { 8, 64 };
	for (u32 ws : write_sizes) {
		jffs2t::boxed<jffs2t::fs> box_f(jffs2t::MiB, 0x10000, ws);
		jffs2t::fs &f = *box_f;
		KT_ASSERT_TRUE(f.ok());
		KT_ASSERT_EQ(jffs2_nor_wbuf_flash_setup(&f.c), 0);
		KT_EXPECT_EQ(f.c.cleanmarker_size, ws < 16 ? 16u : ws);
		KT_EXPECT_EQ(f.c.wbuf_pagesize, ws);
		KT_EXPECT_EQ(f.c.wbuf_offset, 0xffffffffu);
	}
	/* DataFlash of 1056-byte pages: blocks of 8 pages; the size cut to whole blocks. */
	jffs2t::boxed<jffs2t::fs> box_d(0x84000, 0x420, 0x420);
	jffs2t::fs &d = *box_d;
	KT_ASSERT_TRUE(d.ok());
	u64 mark = ring_mark();
	KT_ASSERT_EQ(jffs2_dataflash_setup(&d.c), 0);
	KT_EXPECT_EQ(d.c.sector_size, 0x2100u);
	KT_EXPECT_EQ(d.c.flash_size, 0x84000u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: write-buffering enabled buffer (1056) erasesize (8448)"));
	jffs2t::boxed<jffs2t::fs> box_e(0x49000, 0x200, 0x200);
	jffs2t::fs &e = *box_e;
	KT_ASSERT_TRUE(e.ok());
	mark = ring_mark();
	KT_ASSERT_EQ(jffs2_dataflash_setup(&e.c), 0);
	KT_EXPECT_EQ(e.c.sector_size, 8192u); /* 4096 doubled */
	KT_EXPECT_EQ(e.c.flash_size, 0x48000u);
	KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: flash size adjusted to 288KiB"));
	/* A UBI volume of single-byte writes needs no buffer. */
	jffs2t::boxed<jffs2t::fs> box_u(jffs2t::MiB, 0x10000);
	jffs2t::fs &u = *box_u;
	KT_ASSERT_TRUE(u.ok());
	KT_ASSERT_EQ(jffs2_ubivol_setup(&u.c), 0);
	KT_EXPECT_EQ(u.c.cleanmarker_size, 0u);
	KT_EXPECT_NULL(u.c.wbuf);
	/* NAND whose OOB area has no usable bytes. */
	jffs2t::boxed<jffs2t::fs> box_bad_nand(jffs2t::MiB, BLOCK, PAGE, 64);
	jffs2t::fs &bad_nand = *box_bad_nand;
	KT_ASSERT_TRUE(bad_nand.ok());
	KT_EXPECT_EQ(jffs2_nand_flash_setup(&bad_nand.c), -EINVAL);
}

} // namespace

namespace {

KTEST(jffs2_wbuf, a_buffered_write_queues_one_delayed_flush)
{
	jffs2t::boxed<nand> box_n;
	nand &n = *box_n;
	KT_ASSERT_TRUE(n.set_up);
	KT_ASSERT_EQ(n.write_node(0, 100, 1, 5, JFFS2_REF_UNCHECKED), 0);
	KT_EXPECT_EQ(n.c.wbuf_flush_queued, 1);
	/* The writeback interval of 5 s (the timer may round up a little). */
	KT_EXPECT_GE(n.c.wbuf_flush_work.timer.expires - jiffies, msecs_to_jiffies(5000));
	KT_EXPECT_LE(n.c.wbuf_flush_work.timer.expires - jiffies, msecs_to_jiffies(5050));
	unsigned long expires = n.c.wbuf_flush_work.timer.expires;
	KT_ASSERT_EQ(n.write_node(100, 100, 1, 5, JFFS2_REF_UNCHECKED), 0);
	KT_EXPECT_EQ(n.c.wbuf_flush_work.timer.expires, expires);
	/* A collector's write (inode 0) queues nothing. */
	n.c.wbuf_flush_queued = 0;
	KT_EXPECT_TRUE(cancel_delayed_work_sync(&n.c.wbuf_flush_work));
	KT_ASSERT_EQ(n.write_node(200, 100, 1, 0, JFFS2_REF_UNCHECKED), 0);
	KT_EXPECT_EQ(n.c.wbuf_flush_queued, 0);

	KT_ASSERT_EQ(n.write_node(300, 100, 1, 6, JFFS2_REF_UNCHECKED), 0);
	mutex_unlock(&n.c.alloc_sem);
	KT_EXPECT_TRUE(flush_delayed_work(&n.c.wbuf_flush_work));
	KT_EXPECT_EQ(n.c.wbuf_flush_queued, 0);
	KT_EXPECT_EQ(n.flash.seen.writes, 1);
	KT_EXPECT_EQ(n.c.wbuf_used, 0u);
	mutex_lock(&n.c.alloc_sem);
}

KTEST(jffs2_wbuf, ecc_errors_of_a_full_read_are_left_to_the_crcs)
{
	jffs2t::boxed<nand> box_n;
	nand &n = *box_n;
	KT_ASSERT_TRUE(n.set_up);
	u8 buf[16];
	size_t got;
	u64 mark = ring_mark();
	n.flash.read_result = -EBADMSG;
	KT_EXPECT_EQ(jffs2_flash_read(&n.c, 0x100, sizeof(buf), &got, buf), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: mtd->read(0x10 bytes from 0x100) returned ECC error"));
	n.flash.read_result = -EUCLEAN;
	KT_EXPECT_EQ(jffs2_flash_read(&n.c, 0x100, sizeof(buf), &got, buf), 0);
	n.flash.io_limit = 8; /* short: the error stands */
	n.flash.read_result = -EBADMSG;
	KT_EXPECT_EQ(jffs2_flash_read(&n.c, 0x100, sizeof(buf), &got, buf), -EBADMSG);
	n.flash.read_result = 0;
}

} // namespace
