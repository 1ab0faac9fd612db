/*
 * The collection pass and its thread: which block a pass takes for each
 * tick counter, the checking phase one inode at a time, and the thread
 * that sleeps until SIGHUP says there is work and ends on SIGKILL.
 */
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/delay.h>
#include "fs/jffs2/nodelist.h"
#include "tests/fs/jffs2/space_fixture.h"
#include "tests/ktest/log_text.h"

using spacet::space;
using spacet::SECTOR;

static void set_tick_mod_128(unsigned n) { jiffies_64 = jiffies_64 + (n + 128 - jiffies % 128) % 128; }

/*
 * One block on each named list (its single node belongs to no inode, so
 * the pass obsoletes it and sends the emptied block to erasure): the block
 * the pass took is the one on erase_pending_list afterwards.
 */
KTEST(jffs2_gc, block_choice_by_tick)
{
	enum { C = 1, D = 2, V = 4, B = 8, E = 16 };
	static const struct {
		unsigned tick, lists;
		bool bad_blocks_spare; /* gc_bad_blocks below nr_free_blocks */
		int want;
	} cases[] = {
		{10, C | D | V, true, V},
		{10, C | D | V | E, true, E},
		{60, C | D | V | E, true, V},
		{120, E, true, E},      /* the erasable list is the last one every tick tries */
		{127, V | E, true, V},
		{60, C | D | V, true, V},
		{120, C | D | V, true, D},
		{120, C | V, true, C},  /* dirty_list empty: clean before very dirty */
		{127, C | D, true, C},
		{127, D | V, true, D},
		{120, B | C | D | V, true, B},
		{120, B | C | D, false, D}, /* no free block to spare for the bad one */
	};
	for (const auto &t : cases) {
		space s(8);
		KT_ASSERT_TRUE(s.ok());
		jffs2_erase_block *by_kind[17] = {};
		static const int kinds[] = {C, D, V, B, E};
		for (int kind : kinds) {
			if (!(t.lists & kind))
				continue;
			list_head *head = kind == C ? &s.c.clean_list : kind == D ? &s.c.dirty_list
					: kind == V ? &s.c.very_dirty_list : kind == B ? &s.c.bad_used_list
					: &s.c.erasable_list;
			by_kind[kind] = s.full_block(head);
			KT_ASSERT_NOT_NULL(by_kind[kind]);
		}
		s.c.gc_bad_blocks = t.bad_blocks_spare ? 0 : u8(s.c.nr_free_blocks);
		set_tick_mod_128(t.tick);
		KT_EXPECT_EQ(jffs2_garbage_collect_pass(&s.c), 0);
		jffs2_erase_block *want = by_kind[t.want];
		KT_EXPECT_TRUE(spacet::on(want, &s.c.erase_pending_list));
		KT_EXPECT_EQ(want->dirty_size, s.c.sector_size);
		KT_EXPECT_TRUE(s.c.gc_block == nullptr);
		KT_EXPECT_EQ(s.check(), 0);
	}
}

KTEST(jffs2_gc, no_block_to_collect)
{
	space s(4);
	KT_ASSERT_TRUE(s.ok());
	KT_EXPECT_EQ(jffs2_garbage_collect_pass(&s.c), -EIO);
	KT_EXPECT_FALSE(mutex_is_locked(&s.c.alloc_sem));
}

KTEST(jffs2_gc, one_inode_checked_per_pass)
{
	space s(4);
	KT_ASSERT_TRUE(s.ok());
	jffs2_inode_cache *ics[2];
	for (u32 i = 0; i < 2; i++) {
		ics[i] = jffs2_alloc_inode_cache();
		KT_ASSERT_NOT_NULL(ics[i]);
		*ics[i] = {};
		ics[i]->ino = 2 + i;
		ics[i]->nodes = jffs2_ic_as_ref(ics[i]);
		ics[i]->parent_or_nlink = 1;
		ics[i]->state = JFFS2_INO_UNCHECKED;
		jffs2_add_ino_cache(&s.c, ics[i]);
		KT_ASSERT_NOT_NULL(s.write_node(100, JFFS2_REF_UNCHECKED, ics[i]));
	}
	s.c.highest_ino = 3;
	KT_ASSERT_EQ(s.c.unchecked_size, 200u);

	jffs2_garbage_collect_pass(&s.c);
	KT_EXPECT_EQ(ics[0]->state, JFFS2_INO_CHECKED_ABSENT);
	KT_EXPECT_EQ(ics[1]->state, JFFS2_INO_UNCHECKED);
	KT_EXPECT_EQ(s.c.checked_ino, 3u);
	jffs2_garbage_collect_pass(&s.c);
	KT_EXPECT_EQ(ics[1]->state, JFFS2_INO_CHECKED_ABSENT);
	KT_EXPECT_FALSE(mutex_is_locked(&s.c.alloc_sem));

	/* Every inode checked and bytes still unchecked: the pass gives up. */
	if (s.c.unchecked_size) {
		u64 mark = ring_mark();
		KT_EXPECT_EQ(jffs2_garbage_collect_pass(&s.c), -ENOSPC);
		size_t len;
		char want[96];
		snprintf(want, sizeof(want), "jffs2: Checked all inodes but still 0x%x bytes of unchecked space?\n",
			 s.c.unchecked_size);
		KT_EXPECT_STREQ(ring_text_since(mark, &len), want);
	}
	jffs2_free_ino_caches(&s.c);
}

/* Lets the thread run for ms of virtual time. */
static void let_run(unsigned ms)
{
	local_irq_enable();
	msleep(ms);
	local_irq_disable();
}

KTEST(jffs2_gc, thread_sleeps_until_sighup)
{
	space s(4);
	KT_ASSERT_TRUE(s.ok());
	s.flash.mtd.index = 7;
	int pid = jffs2_start_garbage_collect_thread(&s.c);
	KT_ASSERT_GT(pid, 0);
	KT_ASSERT_NOT_NULL(s.c.gc_task);
	KT_EXPECT_STREQ(s.c.gc_task->comm, "jffs2_gcd_mtd7");
	KT_EXPECT_EQ(task_pid_nr(s.c.gc_task), pid);
	let_run(200);

	/* Work appears without a signal (linked by hand, so no reservation triggers): the thread sleeps on. */
	jffs2_inode_cache *ic = jffs2_alloc_inode_cache();
	KT_ASSERT_NOT_NULL(ic);
	*ic = {};
	ic->ino = 2;
	ic->nodes = jffs2_ic_as_ref(ic);
	ic->parent_or_nlink = 1;
	jffs2_add_ino_cache(&s.c, ic);
	KT_ASSERT_NOT_NULL(s.link(s.take_nextblock(0), 100, JFFS2_REF_UNCHECKED, ic));
	s.c.highest_ino = 2;
	let_run(200);
	KT_EXPECT_EQ(ic->state, JFFS2_INO_UNCHECKED);

	/* SIGHUP from the trigger: one pass checks the inode. */
	jffs2_garbage_collect_trigger(&s.c);
	let_run(200);
	KT_EXPECT_EQ(ic->state, JFFS2_INO_CHECKED_ABSENT);

	jffs2_stop_garbage_collect_thread(&s.c);
	KT_EXPECT_TRUE(s.c.gc_task == nullptr);
	jffs2_free_ino_caches(&s.c);
}

/* SIGSTOP holds the thread, work and SIGHUP notwithstanding, until SIGCONT; SIGKILL ends it stopped or not. */
KTEST(jffs2_gc, sigstop_holds_the_thread_until_sigcont)
{
	space s(4);
	KT_ASSERT_TRUE(s.ok());
	KT_ASSERT_GT(jffs2_start_garbage_collect_thread(&s.c), 0);
	task_struct *gcd = s.c.gc_task;
	let_run(100);
	send_sig(SIGSTOP, gcd, 1);
	let_run(100);
	KT_EXPECT_EQ(gcd->state, TASK_STOPPED);

	jffs2_inode_cache *ic = s.new_ino_cache(2);
	KT_ASSERT_NOT_NULL(ic);
	KT_ASSERT_NOT_NULL(s.link(s.take_nextblock(0), 100, JFFS2_REF_UNCHECKED, ic));
	s.c.highest_ino = 2;
	jffs2_garbage_collect_trigger(&s.c);
	let_run(200);
	KT_EXPECT_EQ(ic->state, JFFS2_INO_UNCHECKED);

	send_sig(SIGCONT, gcd, 1);
	let_run(200);
	KT_EXPECT_EQ(ic->state, JFFS2_INO_CHECKED_ABSENT);

	send_sig(SIGSTOP, gcd, 1);
	let_run(100);
	KT_EXPECT_EQ(gcd->state, TASK_STOPPED);
	jffs2_stop_garbage_collect_thread(&s.c);
	KT_EXPECT_TRUE(s.c.gc_task == nullptr);
	jffs2_free_ino_caches(&s.c);
}

/*
 * A pristine data node of inode 2 (100 bytes, the i-th i * 7) alone in block 0,
 * the rest of the block obsolete, and the tick that makes a pass take it.
 */
struct pristine_fixture {
	space s{ 8 };
	jffs2_inode_cache *ic = nullptr;
	jffs2_erase_block *jeb = nullptr;
	u8 data[100];
	u32 len = 0;

	pristine_fixture()
	{
		if (!s.ok() || !(ic = s.new_ino_cache(2)))
			return;
		ic->state = JFFS2_INO_CHECKED_ABSENT;
		for (u32 i = 0; i < sizeof(data); i++)
			data[i] = u8(i * 7);
		jffs2_erase_block *b = s.take_nextblock(0);
		len = s.put_inode(0, 2, 1, 0, data, sizeof(data));
		if (!s.link(b, len, JFFS2_REF_PRISTINE, ic) || !s.link(b, b->free_size, JFFS2_REF_OBSOLETE))
			return;
		s.c.nextblock = nullptr;
		list_add_tail(&b->list, &s.c.dirty_list);
		set_tick_mod_128(120);
		jeb = b;
	}
};

/* A pristine node of an inode not in memory moves byte for byte, under the collection state. */
KTEST(jffs2_gc, pristine_node_copied_unchanged)
{
	pristine_fixture p;
	KT_ASSERT_NOT_NULL(p.jeb);
	space &s = p.s;
	jffs2_inode_cache *ic = p.ic;
	u8 (&data)[100] = p.data;
	u32 len = p.len;
	jffs2_erase_block *jeb = p.jeb;

	KT_EXPECT_EQ(jffs2_garbage_collect_pass(&s.c), 0);
	u8 was[JFFS2_INODE_SIZE + sizeof(data)], now[sizeof(was)];
	s.peek(0, was, sizeof(was));
	s.peek(SECTOR, now, sizeof(now));
	KT_EXPECT_MEMEQ(now, was, sizeof(was));
	KT_EXPECT_EQ(ic->nodes->flash_offset, SECTOR | JFFS2_REF_PRISTINE);
	KT_EXPECT_TRUE(ic->nodes->next_in_inode->next_in_inode == jffs2_ic_as_ref(ic));
	KT_EXPECT_EQ(ic->state, JFFS2_INO_CHECKED_ABSENT);
	KT_EXPECT_TRUE(spacet::on(jeb, &s.c.erase_pending_list));
	KT_EXPECT_EQ(s.c.nextblock->used_size, len);
	KT_EXPECT_EQ(s.check(), 0);
}

namespace {

struct pass_run {
	jffs2_fs_info *c;
	int ret;
	bool done;
};

int run_pass(void *arg)
{
	auto *r = static_cast<pass_run *>(arg);
	r->ret = jffs2_garbage_collect_pass(r->c);
	r->done = true;
	return 0;
}

} // namespace

/* A node of an inode being read: the pass lets writers in and waits for the reader, then ends with 0, nothing moved. */
KTEST(jffs2_gc, a_pass_waits_for_the_reader_of_the_inode)
{
	pristine_fixture p;
	KT_ASSERT_NOT_NULL(p.jeb);
	space &s = p.s;
	p.ic->state = JFFS2_INO_READING;
	static pass_run r;
	r = {&s.c, -1, false};
	task_struct *t = kthread_create(run_pass, &r, "gc_pass");
	KT_ASSERT_FALSE(IS_ERR(t));
	wake_up_process(t);
	let_run(100);
	KT_EXPECT_FALSE(r.done);
	KT_EXPECT_FALSE(mutex_is_locked(&s.c.alloc_sem));

	jffs2_set_inocache_state(&s.c, p.ic, JFFS2_INO_CHECKED_ABSENT);
	let_run(100);
	KT_EXPECT_TRUE(r.done);
	KT_EXPECT_EQ(r.ret, 0);
	KT_EXPECT_EQ(p.ic->nodes->flash_offset, 0u | JFFS2_REF_PRISTINE);
	KT_EXPECT_TRUE(s.c.gc_block == p.jeb);
	KT_EXPECT_FALSE(mutex_is_locked(&s.c.alloc_sem));
}

/* A pristine node whose data no longer match their CRC is named and not copied as it is. */
KTEST(jffs2_gc, a_damaged_pristine_node_is_not_copied)
{
	pristine_fixture p;
	KT_ASSERT_NOT_NULL(p.jeb);
	space &s = p.s;
	u8 zero = 0;
	s.place(JFFS2_INODE_SIZE + 5, &zero, 1);

	u64 mark = ring_mark();
	jffs2_garbage_collect_pass(&s.c);
	KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: Data CRC failed on REF_PRISTINE data node at 0x00000000: Read 0x"));
	KT_EXPECT_EQ(s.c.nextblock ? s.c.nextblock->used_size : 0u, 0u);
}

/*
 * A pristine node of 300 bytes with 200 contiguous bytes left in nextblock
 * (no summary there): with its inode given the copy asks only for what a
 * rewrite needs and is refused, so that the inode rewrites it; a node of no
 * inode asks for all of it and goes to a fresh block.
 */
KTEST(jffs2_gc, a_pristine_node_longer_than_the_space_left_is_refused_for_a_rewrite)
{
	static const struct {
		bool of_inode;
		int ret;
	} cases[] = { { true, -EBADFD }, { false, 0 } };
	for (const auto &k : cases) {
		space s{ 8 };
		KT_ASSERT_TRUE(s.ok());
		u8 data[232];
		for (u32 i = 0; i < sizeof(data); i++)
			data[i] = u8(i * 3);
		jffs2_erase_block *b0 = s.take_nextblock(0);
		u32 len = s.put_inode(0, 2, 1, 0, data, sizeof(data));
		KT_ASSERT_EQ(len, 300u);
		jffs2_raw_node_ref *raw = s.link(b0, len, JFFS2_REF_PRISTINE, k.of_inode ? &s.ic : nullptr);
		KT_ASSERT_NOT_NULL(raw);
		KT_ASSERT_NOT_NULL(s.link(b0, b0->free_size, JFFS2_REF_OBSOLETE));
		list_add_tail(&b0->list, &s.c.dirty_list);
		jffs2_erase_block *b1 = s.take_nextblock(1);
		KT_ASSERT_NOT_NULL(s.link(b1, SECTOR - 200, JFFS2_REF_NORMAL));
		jffs2_sum_disable_collecting(s.c.summary);
		s.c.gc_block = b0;

		mutex_lock(&s.c.alloc_sem);
		int ret = jffs2_garbage_collect_pristine(&s.c, k.of_inode ? &s.ic : nullptr, raw);
		mutex_unlock(&s.c.alloc_sem);
		KT_EXPECT_EQ(ret, k.ret);
		KT_EXPECT_EQ(jffs2_ref_obsolete(raw), !k.ret);
		KT_EXPECT_EQ(b1->free_size, k.ret ? 200u : 0u);
		if (!k.ret && s.c.nextblock != b1) {
			u8 now[300];
			s.peek(s.c.nextblock->offset, now, sizeof(now));
			u8 was[300];
			s.peek(0, was, sizeof(was));
			KT_EXPECT_MEMEQ(now, was, sizeof(now));
		}
		KT_EXPECT_EQ(s.c.nextblock != b1, !k.ret);
		s.c.gc_block = nullptr;
	}
}

namespace {

int (*plain_write)(mtd_info *, u64, size_t, size_t *, const u8 *);
/* The first write stops after 40 bytes with -EIO; the rest go through. */
int write_cut_once(mtd_info *m, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	m->write = plain_write;
	int err = plain_write(m, to, min(len, size_t(40)), retlen, buf);
	return err ? err : -EIO;
}

} // namespace

/*
 * A copy cut short counts whole as dirty, however few bytes the driver
 * says it wrote: its tail may be programmed too. Only the bytes written
 * were, and the retry went over the rest of the failed copy.
 */
KTEST(jffs2_gc, a_failed_pristine_copy_marked_only_the_bytes_written_dirty)
{
	pristine_fixture p;
	KT_ASSERT_NOT_NULL(p.jeb);
	space &s = p.s;
	const u32 len = p.len;
	KT_ASSERT_GT(len, 40u);
	plain_write = s.c.mtd->write;
	s.c.mtd->write = write_cut_once;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(jffs2_garbage_collect_pass(&s.c), 0);
	s.c.mtd->write = plain_write;
	KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: Write of 168 bytes at 0x00010000 failed. returned -5, retlen 40\n"));
	KT_ASSERT_NOT_NULL(s.c.nextblock);
	KT_EXPECT_EQ(s.c.nextblock->dirty_size, len);
	KT_EXPECT_EQ(s.c.nextblock->used_size, len);
	KT_EXPECT_EQ(p.ic->nodes->flash_offset, (SECTOR + len) | JFFS2_REF_PRISTINE);
	u8 was[JFFS2_INODE_SIZE + sizeof(p.data)], now[sizeof(was)];
	s.peek(0, was, sizeof(was));
	s.peek(SECTOR + len, now, sizeof(now));
	KT_EXPECT_MEMEQ(now, was, sizeof(was));
	KT_EXPECT_EQ(s.check(), 0);
}

/*
 * A pristine node of no inode (a copy-class node) alone in block 0: moved
 * when it reads back intact; when it does not, the node stays where it is
 * and the pass gives the copy's error. A summary cannot list such a node:
 * the block it is copied into gives up its summary, the write goes on.
 */
KTEST(jffs2_gc, a_node_of_no_inode_is_copied_or_left_with_the_copy_error)
{
	static const struct {
		bool damaged;
		bool summarised; /* nextblock collects a summary */
	} cases[] = {{false, false}, {true, false}, {false, true}};
	for (const auto &t : cases) {
		space s(8);
		KT_ASSERT_TRUE(s.ok());
		jffs2_erase_block *b = s.take_nextblock(0);
		u8 node[32] = {};
		jffs2_node_header h = jffs2_make_header(JFFS2_FEATURE_RWCOMPAT_COPY | JFFS2_NODE_ACCURATE | 9, sizeof(node));
		if (t.damaged)
			h.hdr_crc ^= 1;
		memcpy(node, &h, sizeof(h));
		s.place(0, node, sizeof(node));
		KT_ASSERT_NOT_NULL(s.link(b, sizeof(node), JFFS2_REF_PRISTINE));
		KT_ASSERT_NOT_NULL(s.link(b, b->free_size, JFFS2_REF_OBSOLETE));
		list_add_tail(&b->list, &s.c.dirty_list);
		jffs2_erase_block *next = s.take_nextblock(1);
		if (t.summarised) {
			/* An inode node written before it: its entry goes with the summary. */
			u8 ino[JFFS2_INODE_SIZE];
			jffs2_raw_inode ri = jffs2t::fs::inode_header(7, 1, 0, 0, 0, JFFS2_COMPR_NONE, 0, ino);
			s.place(next->offset, &ri, sizeof(ri));
			KT_ASSERT_NOT_NULL(s.link(next, sizeof(ri), JFFS2_REF_NORMAL));
			kvec v = {&ri, sizeof(ri)};
			KT_ASSERT_EQ(jffs2_sum_add_kvec(&s.c, &v, 1, next->offset), 0);
			KT_ASSERT_EQ(s.c.summary->entry_count, 1u);
		} else {
			jffs2_sum_disable_collecting(s.c.summary);
		}
		set_tick_mod_128(120);

		u64 mark = ring_mark();
		KT_EXPECT_EQ(jffs2_garbage_collect_pass(&s.c), t.damaged ? -EBADFD : 0);
		KT_EXPECT_FALSE(mutex_is_locked(&s.c.alloc_sem));
		KT_EXPECT_EQ(ring_logged_since(mark, "jffs2: Header CRC failed on REF_PRISTINE node at 0x00000000"),
			     t.damaged);
		KT_EXPECT_EQ(spacet::on(b, &s.c.erase_pending_list), !t.damaged);
		KT_EXPECT_EQ(b->used_size, t.damaged ? u32(sizeof(node)) : 0u);
		u32 at = t.summarised ? u32(JFFS2_INODE_SIZE) : 0u;
		u8 now[sizeof(node)];
		s.peek(SECTOR + at, now, sizeof(now));
		if (!t.damaged)
			KT_EXPECT_MEMEQ(now, node, sizeof(node));
		if (t.summarised) {
			KT_EXPECT_TRUE(jffs2_sum_is_disabled(s.c.summary));
			KT_EXPECT_NULL(s.c.summary->list_head);
			KT_EXPECT_EQ(next->used_size, u32(JFFS2_INODE_SIZE + sizeof(node)));
		}
		KT_EXPECT_EQ(s.check(), 0);
	}
}

namespace {

int (*nand_write)(mtd_info *, u64, size_t, size_t *, const u8 *);
int nand_writes_to_fail;
int write_failing_first(mtd_info *m, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	if (nand_writes_to_fail) {
		nand_writes_to_fail--;
		*retlen = 0;
		return -EIO;
	}
	return nand_write(m, to, len, retlen, buf);
}

} // namespace

/*
 * Nothing to collect but a block waiting for the write buffer's flush. The
 * flush fails, its recovery files the buffered block as bad and empties
 * the buffer, so the waiting block stays waiting: the choice made again
 * after the flush takes the bad block.
 */
KTEST(jffs2_gc, the_choice_after_a_flush_takes_what_the_flush_filed)
{
	jffs2t::boxed<jffs2t::fs> box(jffs2t::MiB, 0x20000u, 2048u, 64u);
	jffs2t::fs &n = *box;
	KT_ASSERT_TRUE(n.ok() && n.setup_nand());
	jffs2_erase_block *b0 = n.take_nextblock(0);
	u8 node[100];
	memset(node, 0x33, sizeof(node));
	kvec v = {node, sizeof(node)};
	size_t done = 0;
	KT_ASSERT_EQ(jffs2_flash_writev(&n.c, &v, 1, 0, &done, 0), 0);
	KT_ASSERT_GT(n.c.wbuf_used, 0u);
	KT_ASSERT_NOT_NULL(n.link(b0, jffs2_pad(sizeof(node)), JFFS2_REF_OBSOLETE));

	jffs2_erase_block *waiting = n.block(5);
	list_del(&waiting->list);
	n.c.nr_free_blocks--;
	KT_ASSERT_NOT_NULL(n.link(waiting, n.c.sector_size, JFFS2_REF_OBSOLETE));
	list_add_tail(&waiting->list, &n.c.erasable_after_flush_list);

	nand_write = n.flash.mtd.write;
	n.flash.mtd.write = write_failing_first;
	nand_writes_to_fail = 1;
	int ret = jffs2_garbage_collect_pass(&n.c);
	n.flash.mtd.write = nand_write;
	KT_EXPECT_EQ(ret, 0);
	KT_EXPECT_TRUE(jffs2t::fs::on(&n.c.erase_pending_list, b0));
	KT_EXPECT_TRUE(jffs2t::fs::on(&n.c.erasable_after_flush_list, waiting));
	KT_EXPECT_FALSE(mutex_is_locked(&n.c.alloc_sem));
	KT_EXPECT_TRUE(n.accounting_ok());
}
