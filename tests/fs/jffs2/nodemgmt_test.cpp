/*
 * Space reservation and node accounting on a mount record of erased
 * blocks: where reserved bytes go when a block is closed, how obsolete
 * nodes turn into wasted or dirty space and refile their block, the
 * reserved pool, the collector's wake-up test, and the byte classes
 * summing after every step.
 */
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "fs/jffs2/nodelist.h"
#include "tests/fs/jffs2/space_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_cred.h"

using spacet::space;

static jffs2_raw_node_ref *write_node(space &s, u32 len, u32 state = JFFS2_REF_NORMAL, int prio = JFFS2_ALLOC_NORMAL)
{
	return s.write_node(len, state, nullptr, prio);
}

KTEST(jffs2_nodemgmt, short_block_is_wasted_and_filed)
{
	space s(4);
	KT_ASSERT_TRUE(s.ok());
	KT_ASSERT_NOT_NULL(write_node(s, s.c.sector_size - 100));
	jffs2_erase_block *first = s.c.nextblock;
	KT_ASSERT_EQ(first->free_size, 100u);
	KT_EXPECT_EQ(s.check(), 0);

	u32 granted = 0;
	KT_ASSERT_EQ(jffs2_reserve_space(&s.c, 200, &granted, JFFS2_ALLOC_NORMAL, JFFS2_SUM_NONE), 0);
	/* The 100 bytes left are too few to collect: wasted, not dirty, and the block is clean. */
	KT_EXPECT_EQ(first->wasted_size, 100u);
	KT_EXPECT_EQ(first->dirty_size, 0u);
	KT_EXPECT_EQ(first->free_size, 0u);
	KT_EXPECT_TRUE(spacet::on(first, &s.c.clean_list));
	KT_EXPECT_TRUE(s.c.nextblock != first);
	KT_EXPECT_EQ(granted, s.c.sector_size);
	KT_EXPECT_EQ(s.c.nr_free_blocks, 2u);
	KT_EXPECT_EQ(s.c.wasted_size, 100u);
	jffs2_complete_reservation(&s.c);
	KT_EXPECT_EQ(s.check(), 0);
}

KTEST(jffs2_nodemgmt, clean_marker_obsoleted_by_first_reservation)
{
	space s(3, 12);
	KT_ASSERT_TRUE(s.ok());
	u32 granted = 0;
	KT_ASSERT_EQ(jffs2_reserve_space(&s.c, 100, &granted, JFFS2_ALLOC_NORMAL, JFFS2_SUM_NONE), 0);
	jffs2_erase_block *jeb = s.c.nextblock;
	KT_EXPECT_EQ(granted, s.c.sector_size - 12);
	KT_EXPECT_EQ(jeb->used_size, 0u);
	KT_EXPECT_EQ(jeb->wasted_size, 12u);
	KT_EXPECT_TRUE(jffs2_ref_obsolete(jeb->first_node));
	jffs2_complete_reservation(&s.c);
	KT_EXPECT_EQ(s.check(), 0);
}

/* A full block of nodes 100, 100 and the rest, filed on list; the two small ones go obsolete in turn. */
KTEST(jffs2_nodemgmt, obsolete_nodes_turn_wasted_then_dirty)
{
	static const struct {
		bool bad;
		u32 wasted_after_second, dirty_after_second;
		bool moved_to_dirty;
	} cases[] = {
		{false, 0, 200, true},
		/* A bad block keeps its wasted bytes and never moves. */
		{true, 100, 100, false},
	};
	for (const auto &t : cases) {
		space s(4);
		KT_ASSERT_TRUE(s.ok());
		jffs2_raw_node_ref *a = write_node(s, 100), *b = write_node(s, 100);
		jffs2_erase_block *jeb = s.c.nextblock;
		KT_ASSERT_NOT_NULL(write_node(s, s.c.sector_size - 200));
		/* Full without dirt: filed clean at once. */
		KT_ASSERT_TRUE(spacet::on(jeb, &s.c.clean_list));
		KT_ASSERT_TRUE(s.c.nextblock == nullptr);
		if (t.bad)
			list_move(&jeb->list, &s.c.bad_used_list);
		list_head *home = t.bad ? &s.c.bad_used_list : &s.c.clean_list;

		jffs2_mark_node_obsolete(&s.c, a);
		KT_EXPECT_EQ(jeb->wasted_size, 100u);
		KT_EXPECT_EQ(jeb->dirty_size, 0u);
		KT_EXPECT_TRUE(spacet::on(jeb, home));
		KT_EXPECT_EQ(s.check(), 0);

		jffs2_mark_node_obsolete(&s.c, b);
		KT_EXPECT_EQ(jeb->wasted_size, t.wasted_after_second);
		KT_EXPECT_EQ(jeb->dirty_size, t.dirty_after_second);
		KT_EXPECT_EQ(s.c.dirty_size, t.dirty_after_second);
		KT_EXPECT_TRUE(spacet::on(jeb, t.moved_to_dirty ? &s.c.dirty_list : home));
		KT_EXPECT_EQ(s.check(), 0);
	}
}

KTEST(jffs2_nodemgmt, emptied_block_goes_to_erasure)
{
	/*
	 * The tick counter decides between erasing now and waiting on
	 * erasable_list; data in the write buffer may still belong to the
	 * block, so then it waits for the flush whatever the tick.
	 */
	static const struct {
		u32 jiffies_mod;
		bool wbuf_data, pending, after_flush;
	} cases[] = {
		{1, false, true, false},
		{0, false, false, false},
		{1, true, false, true},
		{0, true, false, true},
	};
	for (const auto &t : cases) {
		space s(4);
		KT_ASSERT_TRUE(s.ok());
		jffs2_raw_node_ref *a = write_node(s, s.c.sector_size / 2);
		jffs2_erase_block *jeb = s.c.nextblock;
		jffs2_raw_node_ref *b = write_node(s, s.c.sector_size / 2);
		KT_ASSERT_TRUE(a && b && spacet::on(jeb, &s.c.clean_list));
		jffs2_mark_node_obsolete(&s.c, a);
		/* Crossing the dirty bound is tested first: half a block in one step lands on dirty_list. */
		KT_EXPECT_TRUE(spacet::on(jeb, &s.c.dirty_list));
		jiffies_64 = jiffies_64 + (t.jiffies_mod + 128 - jiffies % 128) % 128;
		/* Only the test of the buffer's fill is reached: nothing is flushed here. */
		u8 page[16];
		if (t.wbuf_data) {
			s.c.wbuf = page;
			s.c.wbuf_used = 4;
		}
		jffs2_mark_node_obsolete(&s.c, b);
		s.c.wbuf = nullptr;
		s.c.wbuf_used = 0;
		list_head *want = t.after_flush ? &s.c.erasable_after_flush_list
				: t.pending	? &s.c.erase_pending_list
						: &s.c.erasable_list;
		KT_EXPECT_TRUE(spacet::on(jeb, want));
		KT_EXPECT_EQ(s.c.nr_erasing_blocks, t.pending ? 1u : 0u);
		KT_EXPECT_EQ(s.check(), 0);
	}
}

/*
 * No free block left: an erasable block is erased at once and taken on
 * the retry; with nothing to erase or flush the reservation fails with
 * the lists' state in the log.
 */
KTEST(jffs2_nodemgmt, a_new_block_from_erasure_or_none_left)
{
	static const struct {
		bool erasable;
		int want;
		const char *log;
	} cases[] = {
		{true, 0, ""},
		{false, -ENOSPC,
		 "jffs2: Argh. No free space left for GC. nr_erasing_blocks is 0. nr_free_blocks is 0. "
		 "(erasableempty: yes, erasingempty: yes, erasependingempty: yes)\n"},
	};
	for (const auto &t : cases) {
		space s(4);
		KT_ASSERT_TRUE(s.ok());
		jffs2_erase_block *jeb = nullptr;
		if (t.erasable) {
			jffs2_raw_node_ref *a = write_node(s, s.c.sector_size / 2);
			jeb = s.c.nextblock;
			jffs2_raw_node_ref *b = write_node(s, s.c.sector_size / 2);
			KT_ASSERT_TRUE(a && b && s.c.nextblock == nullptr);
			jiffies_64 = jiffies_64 + (128 - jiffies % 128) % 128;
			jffs2_mark_node_obsolete(&s.c, a);
			jffs2_mark_node_obsolete(&s.c, b);
			KT_ASSERT_TRUE(spacet::on(jeb, &s.c.erasable_list));
		}
		/* The other blocks are set aside, still counted as free space. */
		LIST_HEAD(parked);
		list_splice_init(&s.c.free_list, &parked);
		u32 parked_nr = s.c.nr_free_blocks;
		s.c.nr_free_blocks = 0;

		u64 mark = ring_mark();
		u32 granted = 0;
		int ret = jffs2_reserve_space_gc(&s.c, 100, &granted, JFFS2_SUM_NONE);
		size_t len;
		KT_EXPECT_STREQ(ring_text_since(mark, &len), t.log);
		KT_EXPECT_EQ(ret, t.want);
		if (t.erasable) {
			KT_EXPECT_TRUE(s.c.nextblock == jeb);
			KT_EXPECT_EQ(granted, s.c.sector_size);
			KT_EXPECT_EQ(s.c.nr_erasing_blocks, 0u);
		} else {
			KT_EXPECT_TRUE(s.c.nextblock == nullptr);
		}
		list_splice_init(&parked, &s.c.free_list);
		s.c.nr_free_blocks += parked_nr;
		KT_EXPECT_EQ(s.check(), 0);
	}
}

/*
 * The pool: collectable space less the write reserve and min_dirty_for_gc,
 * against rp_size. Below the reserve the difference is negative, and that
 * must count as the pool reached too.
 */
KTEST(jffs2_nodemgmt, reserved_pool)
{
	static const struct {
		u32 min_dirty_for_gc;
		bool privileged;
		int prio;
		int want;
	} cases[] = {
		{10000, false, JFFS2_ALLOC_NORMAL, 0},            /* well above the pool */
		{300000, false, JFFS2_ALLOC_NORMAL, -ENOSPC},     /* 93216 left, pool 100000 */
		{300000, true, JFFS2_ALLOC_NORMAL, 0},
		{300000, false, JFFS2_ALLOC_DELETION, 0},
		{500000, false, JFFS2_ALLOC_NORMAL, -ENOSPC},     /* -106784 left */
		{500000, true, JFFS2_ALLOC_NORMAL, 0},
		{500000, false, JFFS2_ALLOC_DELETION, 0},
	};
	kernel_cap_t saved = test_cred().cap_effective;
	for (const auto &t : cases) {
		space s(8);
		KT_ASSERT_TRUE(s.ok());
		s.c.min_dirty_for_gc = t.min_dirty_for_gc;
		s.c.rp_size = 100000;
		if (!t.privileged)
			test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_RESOURCE);
		u32 granted = 0;
		int ret = jffs2_reserve_space(&s.c, 100, &granted, t.prio, JFFS2_SUM_NONE);
		test_cred().cap_effective = saved;
		KT_EXPECT_EQ(ret, t.want);
		if (!ret)
			jffs2_complete_reservation(&s.c);
		/* alloc_sem is free again either way. */
		KT_EXPECT_FALSE(mutex_is_locked(&s.c.alloc_sem));
	}
}

/* Short of free blocks with nothing to collect: a normal write fails, a deletion may go down to its own reserve. */
KTEST(jffs2_nodemgmt, deletion_reserve)
{
	static const struct {
		u8 delete_reserve;
		int prio, want;
	} cases[] = {
		{1, JFFS2_ALLOC_NORMAL, -ENOSPC},
		{1, JFFS2_ALLOC_DELETION, 0},
		{4, JFFS2_ALLOC_DELETION, -ENOSPC},
	};
	for (const auto &t : cases) {
		space s(4);
		KT_ASSERT_TRUE(s.ok());
		s.c.write_reserve_blocks = 4; /* 3 free after the first block is taken */
		s.c.delete_reserve_blocks = t.delete_reserve;
		KT_ASSERT_NOT_NULL(write_node(s, 100, JFFS2_REF_NORMAL, JFFS2_ALLOC_DELETION));
		u32 granted = 0;
		int ret = jffs2_reserve_space(&s.c, 100, &granted, t.prio, JFFS2_SUM_NONE);
		KT_EXPECT_EQ(ret, t.want);
		if (!ret)
			jffs2_complete_reservation(&s.c);
		KT_EXPECT_EQ(s.check(), 0);
	}
}

KTEST(jffs2_nodemgmt, node_in_wrong_place_refused)
{
	space s(4);
	KT_ASSERT_TRUE(s.ok());
	u32 granted = 0;
	KT_ASSERT_EQ(jffs2_reserve_space(&s.c, 100, &granted, JFFS2_ALLOC_NORMAL, JFFS2_SUM_NONE), 0);
	u32 at = jffs2_first_free(&s.c, s.c.nextblock);
	u64 mark = ring_mark();
	jffs2_raw_node_ref *ref = jffs2_add_physical_node_ref(&s.c, (at + 8) | JFFS2_REF_NORMAL, 100, &s.ic);
	KT_EXPECT_EQ(PTR_ERR(ref), -EINVAL);
	size_t len;
	char want[160];
	snprintf(want, sizeof(want),
		 "jffs2: argh. node added in wrong place at 0x%08x(3)\njffs2: nextblock 0x%08x, expected at %08x\n",
		 at + 8, s.c.nextblock->offset, at);
	KT_EXPECT_STREQ(ring_text_since(mark, &len), want);
	/* Nothing was linked: the bytes are still free. */
	KT_EXPECT_EQ(s.c.nextblock->free_size, s.c.sector_size);
	jffs2_complete_reservation(&s.c);
	KT_EXPECT_EQ(s.check(), 0);
}

KTEST(jffs2_nodemgmt, collector_wake_test)
{
	space s(8);
	KT_ASSERT_TRUE(s.ok());
	s.c.gc_trigger_blocks = 0;
	s.c.very_dirty_trigger_blocks = 0;
	KT_EXPECT_EQ(jffs2_thread_should_wake(&s.c), 0);
	/* Unchecked bytes wake it whatever the free space. */
	s.c.unchecked_size = 4;
	KT_EXPECT_EQ(jffs2_thread_should_wake(&s.c), 1);
	s.c.unchecked_size = 0;

	/* Few free blocks and enough dirt. */
	s.c.gc_trigger_blocks = 9;
	s.c.dirty_size = s.c.min_dirty_for_gc + 1;
	s.c.free_size -= s.c.dirty_size;
	KT_EXPECT_EQ(jffs2_thread_should_wake(&s.c), 1);
	s.c.gc_trigger_blocks = 8;
	KT_EXPECT_EQ(jffs2_thread_should_wake(&s.c), 0);

	/* Very dirty blocks counted up to the trigger; a trigger of 0 never fires. */
	list_move_tail(s.c.free_list.next, &s.c.very_dirty_list);
	list_move_tail(s.c.free_list.next, &s.c.very_dirty_list);
	KT_EXPECT_EQ(jffs2_thread_should_wake(&s.c), 0);
	s.c.very_dirty_trigger_blocks = 3;
	KT_EXPECT_EQ(jffs2_thread_should_wake(&s.c), 0);
	s.c.very_dirty_trigger_blocks = 2;
	KT_EXPECT_EQ(jffs2_thread_should_wake(&s.c), 1);
	list_splice_init(&s.c.very_dirty_list, &s.c.free_list);
}

/* Writes a node in summary mode (of all the granted room unless len is given), entered in the summary as a write enters it. */
static bool write_summarised(space &s, u32 minsize, u32 len = 0)
{
	u32 granted = 0;
	if (jffs2_reserve_space(&s.c, minsize, &granted, JFFS2_ALLOC_NORMAL, JFFS2_SUM_INODE_RESERVE))
		return false;
	jffs2_erase_block *jeb = s.c.nextblock;
	u32 ofs = jffs2_first_free(&s.c, jeb);
	jffs2_raw_inode ri = jffs2t::fs::inode_header(2, 1, 0, 0, 0, JFFS2_COMPR_NONE, 0, nullptr);
	ri.totlen = len ? len : granted;
	bool ok = !jffs2_sum_add_inode_mem(s.c.summary, &ri, ofs - jeb->offset) &&
		  !IS_ERR_OR_NULL(jffs2_add_physical_node_ref(&s.c, ofs | JFFS2_REF_NORMAL, ri.totlen, &s.ic));
	jffs2_complete_reservation(&s.c);
	return ok;
}

/* Recording the summary node files a block it leaves full and clean; closing it must not file it again. */
KTEST(jffs2_nodemgmt, block_closed_by_its_summary_filed_once)
{
	space s(4);
	KT_ASSERT_TRUE(s.ok());
	KT_ASSERT_TRUE(write_summarised(s, 100, 100));
	/* Not the whole block now: room is kept for a summary of two entries, which will fill the rest exactly. */
	jffs2_erase_block *first = s.c.nextblock;
	KT_ASSERT_NOT_NULL(first);
	KT_ASSERT_TRUE(write_summarised(s, 100));
	KT_ASSERT_TRUE(s.c.nextblock == first);
	KT_ASSERT_EQ(first->free_size, jffs2_pad(JFFS2_SUMMARY_FRAME_SIZE + 2 * JFFS2_SUM_INODE_SIZE));

	KT_ASSERT_TRUE(write_summarised(s, 100));
	KT_EXPECT_TRUE(s.c.nextblock != first);
	KT_EXPECT_EQ(first->free_size, 0u);
	unsigned listed = 0;
	for (list_head *l : s.lists()) {
		int steps = 0;
		for (list_head *p = l->next; p != l && steps < 64; p = p->next, steps++)
			listed += p == &first->list;
	}
	KT_EXPECT_EQ(listed, 1u);
	KT_EXPECT_TRUE(spacet::on(first, &s.c.clean_list));
	KT_EXPECT_EQ(s.check(), 0);
}
