/*
 * JFFS2 paths past a mount with an allocation failing: a file grown by
 * truncate with each allocation failing in turn, the write-buffer
 * recovery that cannot keep a copy of the bytes it moves, the list of
 * inodes with data in the buffer that cannot grow, a fragment of a
 * file's tree and reference slots of a block that cannot be had. Hosted
 * only: it needs the wrapped allocators.
 */
#include <qarno/ktest.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uio.h>
#include <qarno/vmalloc.h>
#include "sim/sim.h"
#include "tests/fs/jffs2/flash_mount.h"
#include "tests/fs/jffs2/jffs2_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/grace_period.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr u32 BLOCK = 0x10000;

int objects()
{
	for (int i = 0; i < 3; i++)
		grace_period();
	vm_unmap_aliases();
	return allocfault::live_objects;
}

} // namespace

/*
 * Each growth either takes (the size and the bytes after a remount say so)
 * or fails with -ENOMEM and changes nothing; once unmounted, every object
 * is back.
 */
KTEST_AT(KT_STAGE_MOUNTS, jffs2_alloc_fault, a_file_grown_with_each_allocation_failing_keeps_its_size)
{
	jfm::flash f(16 * BLOCK, BLOCK);
	f.format();
	static u8 data[100];
	memset(data, 'g', sizeof(data));
	/* The first write and growth make what stays for later ones. */
	KT_ASSERT_EQ(f.mount(), 0L);
	KT_ASSERT_EQ(jfm::write_at("/w", 0, data, sizeof(data)), 100L);
	KT_ASSERT_EQ(sys_truncate(jfm::at("/w"), 1000), 0L);
	KT_ASSERT_EQ(f.unmount(), 0L);
	int held = objects();
	KT_ASSERT_EQ(f.mount(), 0L);
	KT_ASSERT_EQ(jfm::write_at("/g", 0, data, sizeof(data)), 100L);

	loff_t size = 100;
	int n = 1;
	for (; n < 200; n++) {
		allocfault::allocations = 0;
		allocfault::fail_at = n;
		long ret = sys_truncate(jfm::at("/g"), size + 1000);
		allocfault::fail_at = 0;
		bool failed_one = allocfault::allocations >= n;
		KT_EXPECT_TRUE(ret == 0 || ret == -ENOMEM);
		if (!ret)
			size += 1000;
		jfm::attrs a;
		KT_ASSERT_TRUE(jfm::stat_of("/g", &a));
		KT_EXPECT_EQ(a.size, size);
		if (!failed_one)
			break;
	}
	KT_EXPECT_LT(n, 200);
	KT_ASSERT_EQ(f.remount(), 0L);
	long len;
	u8 *bytes = jfm::read_all("/g", &len);
	KT_ASSERT_EQ(len, long(size));
	KT_EXPECT_MEMEQ(bytes, data, 100);
	bool zeros = true;
	for (long i = 100; i < len; i++)
		zeros &= !bytes[i];
	KT_EXPECT_TRUE(zeros);
	vfree(bytes);
	KT_ASSERT_EQ(f.unmount(), 0L);
	KT_EXPECT_EQ(objects() - held, 0);
}

/*
 * Nodes wholly in the buffer, after an obsolete one: without a copy of
 * them nothing is moved (the buffer would be read after being overwritten),
 * the loss is reported, and the nodes stay where they were, live.
 */
KTEST(jffs2_alloc_fault, wbuf_recovery_without_a_copy_gives_up)
{
	constexpr u32 PAGE = 256;
	jffs2t::boxed<jffs2t::fs> box(1u << 20, BLOCK, PAGE);
	jffs2t::fs &t = *box;
	KT_ASSERT_TRUE(t.ok());
	t.c.cleanmarker_size = 0;
	t.c.wbuf_pagesize = PAGE;
	t.c.wbuf = static_cast<u8 *>(kmalloc(PAGE, GFP_KERNEL));
	KT_ASSERT_NOT_NULL(t.c.wbuf);
	memset(t.c.wbuf, 0xff, PAGE);
	jffs2_inode_cache *ic = t.new_ino_cache(2);
	KT_ASSERT_NOT_NULL(ic);
	ic->state = JFFS2_INO_CHECKED_ABSENT;
	jffs2_erase_block *j = t.take_nextblock(0);
	jffs2_raw_node_ref *dead = t.link(j, 40, JFFS2_REF_OBSOLETE, ic);
	jffs2_raw_node_ref *a = t.link(j, 100, JFFS2_REF_NORMAL, ic), *b = t.link(j, 100, JFFS2_REF_NORMAL, ic);
	KT_ASSERT_TRUE(dead && a && b);
	t.c.wbuf_offset = 0;
	t.c.wbuf_used = 240;

	u64 mark = ring_mark();
	allocfault::allocations = 0;
	allocfault::fail_run = 1000;
	allocfault::fail_at = 1;
	jffs2_wbuf_recover(&t.c);
	allocfault::fail_at = 0;
	allocfault::fail_run = 0;
	KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: Malloc failure in wbuf recovery. Data loss ensues.\n"));
	KT_EXPECT_FALSE(jffs2_ref_obsolete(a) || jffs2_ref_obsolete(b));
	KT_EXPECT_EQ(jffs2_ref_offset(a), 40u);
	KT_EXPECT_EQ(t.c.wbuf_used, 0u);
	KT_EXPECT_TRUE(jffs2t::fs::on(&t.c.bad_used_list, j));
	KT_EXPECT_TRUE(t.accounting_ok());
}

/*
 * An inode's entry in the buffered-inode list cannot be had: the list
 * gives way to the every-inode marker (its entries freed), and a flush
 * for any inode then writes the page out.
 */
KTEST(jffs2_alloc_fault, without_the_buffered_inode_list_every_inode_flushes)
{
	constexpr u32 PAGE = 2048;
	jffs2t::boxed<jffs2t::fs> box(1u << 20, 0x20000, PAGE, 64);
	jffs2t::fs &t = *box;
	KT_ASSERT_TRUE(t.ok());
	KT_ASSERT_TRUE(t.setup_nand());
	jffs2_erase_block *j = t.take_nextblock(0);
	static u8 node[100];
	memset(node, 0x33, sizeof(node));
	kvec v = { node, sizeof(node) };
	size_t done;
	mutex_lock(&t.c.alloc_sem);
	KT_ASSERT_EQ(jffs2_flash_writev(&t.c, &v, 1, 0, &done, 5), 0);
	/* Unchecked nodes make the flush pad rather than run the collector. */
	KT_ASSERT_NOT_NULL(t.link(j, sizeof(node), JFFS2_REF_UNCHECKED));
	KT_ASSERT_NOT_NULL(t.c.wbuf_inodes);
	KT_EXPECT_EQ(t.c.wbuf_inodes->ino, 5u);

	int held = objects();
	allocfault::allocations = 0;
	allocfault::fail_at = 1;
	int ret = jffs2_flash_writev(&t.c, &v, 1, sizeof(node), &done, 6);
	allocfault::fail_at = 0;
	KT_EXPECT_EQ(ret, 0);
	KT_EXPECT_EQ(done, sizeof(node));
	KT_EXPECT_GE(allocfault::allocations, 1);
	KT_EXPECT_EQ(objects() - held, -1); /* inode 5's entry */
	KT_ASSERT_NOT_NULL(t.link(j, sizeof(node), JFFS2_REF_UNCHECKED));
	KT_EXPECT_TRUE(t.c.wbuf_inodes == &inodirty_nomem);
	mutex_unlock(&t.c.alloc_sem);

	KT_EXPECT_EQ(jffs2_flush_wbuf_gc(&t.c, 7), 0);
	KT_EXPECT_EQ(t.flash.seen.writes, 1);
	KT_EXPECT_EQ(t.c.wbuf_used, 0u);
	KT_EXPECT_NULL(t.c.wbuf_inodes);
	KT_EXPECT_TRUE(t.accounting_ok());
}

/*
 * A fragment that cannot be had, whether the new node's own, a hole
 * before it or the tail of the fragment it splits: reported once at the
 * error level, -ENOMEM, and the file's fragments as they were.
 */
KTEST(jffs2_alloc_fault, a_fragment_that_cannot_be_had_is_reported)
{
	static const struct {
		const char *what;
		u32 first_size, offset, size;
		int fail_at;
	} cases[] = {
		{ "the new node's", 4096, 1000, 100, 1 },
		{ "a hole's", 4096, 10000, 100, 2 },
		{ "a split tail's", 8192, 100, 100, 2 },
	};
	for (const auto &k : cases) {
		jffs2t::boxed<jffs2t::fs> box;
		jffs2t::fs &t = *box;
		KT_ASSERT_TRUE(t.ok());
		jffs2_erase_block *j = t.take_nextblock(0);
		jffs2_inode_cache *ic = t.new_ino_cache(7);
		KT_ASSERT_NOT_NULL(ic);
		jffs2_i_info fi = {};
		fi.inocache = ic;
		jffs2_full_dnode *first = t.dnode(j, ic, 0, k.first_size), *fn = t.dnode(j, ic, k.offset, k.size);
		KT_ASSERT_TRUE(first && fn);
		KT_ASSERT_EQ(jffs2_add_full_dnode_to_inode(&t.c, &fi, first), 0);

		u64 mark = ring_mark();
		allocfault::allocations = 0;
		allocfault::fail_at = k.fail_at;
		int ret = jffs2_add_full_dnode_to_inode(&t.c, &fi, fn);
		allocfault::fail_at = 0;
		KT_EXPECT_EQ(ret, -ENOMEM);
		KT_EXPECT_EQ(logged_times(mark, ": cannot allocate a jffs2_node_frag object\n"), 1);
		KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: error: ("));
		KT_EXPECT_EQ(newest_level(), 3u);
		jffs2_node_frag *only = jffs2_frag_first(&fi.fragtree);
		KT_ASSERT_NOT_NULL(only);
		KT_EXPECT_EQ(only->offset, 0u);
		KT_EXPECT_EQ(only->size, k.first_size);
		KT_EXPECT_NULL(jffs2_frag_next(only));
		KT_EXPECT_EQ(first->frag_count, 1u);
		jffs2_free_full_dnode(fn);
		jffs2_kill_fragtree(&fi.fragtree, nullptr);
	}
}

/*
 * Reference slots that cannot be had: -ENOMEM, nothing reserved and no
 * slot after the last node; a reference block already hung on the chain
 * stays there, so the next reservation allocates only what is missing.
 */
KTEST(jffs2_alloc_fault, reference_slots_that_cannot_be_had)
{
	int held = objects();
	{
		jffs2t::boxed<jffs2t::fs> box;
		jffs2t::fs &t = *box;
		KT_ASSERT_TRUE(t.ok());
		jffs2_erase_block *j = t.take_nextblock(0);
		/* The first reference block full: its last node slot is taken. */
		for (int i = 0; i < JFFS2_REFS_PER_BLOCK - 1; i++)
			KT_ASSERT_NOT_NULL(t.link(j, 16, JFFS2_REF_NORMAL));
		KT_ASSERT_EQ(j->reserved_refs, 0u);

		struct {
			int nr, fail_at, ret, allocations;
		} steps[] = {
			{ 1, 1, -ENOMEM, 1 },
			/* 31 slots need two more blocks: the first is had, the second not. */
			{ 31, 2, -ENOMEM, 2 },
			{ 31, 100, 0, 1 },
			{ 31, 100, 0, 0 },
		};
		for (auto &s : steps) {
			allocfault::allocations = 0;
			allocfault::fail_at = s.fail_at;
			int ret = jffs2_prealloc_raw_node_refs(&t.c, j, s.nr);
			allocfault::fail_at = 0;
			KT_EXPECT_EQ(ret, s.ret);
			KT_EXPECT_EQ(allocfault::allocations, s.allocations);
			KT_EXPECT_EQ(j->reserved_refs, ret ? 0u : u32(s.nr));
			KT_EXPECT_NULL(jffs2_ref_next(j->last_node));
		}
		for (int i = 0; i < 31; i++) {
			KT_ASSERT_NOT_NULL(jffs2_link_node_ref(&t.c, j, jffs2_first_free(&t.c, j) | JFFS2_REF_NORMAL, 16,
							       nullptr));
		}
		KT_EXPECT_EQ(j->reserved_refs, 0u);
		KT_EXPECT_EQ(__jffs2_ref_totlen(&t.c, j, j->last_node), 16u);
		KT_EXPECT_EQ(jffs2_first_free(&t.c, j), 61u * 16);
		KT_EXPECT_TRUE(t.accounting_ok());
	}
	KT_EXPECT_EQ(objects() - held, 0);
}

/* A summary's inode entry whose inode cache cannot be had fails the mount, the reader naming itself. */
KTEST(jffs2_alloc_fault, a_summary_entry_without_its_inode_cache_fails_the_mount)
{
	static u8 sum[200];
	jffs2_sum_inode_entry e = { JFFS2_NODETYPE_INODE, 2, 1, 0, 100 };
	jffs2t::fs::make_summary(sum, sizeof(sum), BLOCK, 1, 0, &e, sizeof(e));
	jffs2t::boxed<jffs2t::fs> box;
	jffs2t::fs &t = *box;
	KT_ASSERT_TRUE(t.ok());
	jffs2_erase_block *jeb = t.block(0);
	list_del_init(&jeb->list);
	/* Slots enough for the whole summary: the inode cache is the first allocation. */
	KT_ASSERT_EQ(jffs2_prealloc_raw_node_refs(&t.c, jeb, 8), 0);
	u32 seed = 0;
	u64 mark = ring_mark();
	allocfault::allocations = 0;
	allocfault::fail_at = 1;
	int ret = jffs2_sum_scan_sumnode(&t.c, jeb, reinterpret_cast<jffs2_summary_node *>(sum), sizeof(sum), &seed);
	allocfault::fail_at = 0;
	KT_EXPECT_EQ(ret, -ENOMEM);
	char want[96];
	snprintf(want, sizeof(want), "jffs2: notice: (%d) jffs2_sum_scan_sumnode: scan_make_ino_cache failed\n",
		 task_pid_nr(current));
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	KT_EXPECT_TRUE(jffs2_get_ino_cache(&t.c, 2) == nullptr);
}

/*
 * A node the scan finds but its block's record cannot hold: the record
 * goes off (a summary without the node would hide it from the next
 * mount), and later nodes of the block are not recorded.
 */
KTEST(jffs2_alloc_fault, a_scanned_node_the_summary_cannot_hold_turns_the_summary_off)
{
	static u8 data[8];
	static u8 dirent[JFFS2_DIRENT_SIZE + 4];
	jffs2_raw_inode ri = jffs2t::fs::inode_header(5, 1, 0, sizeof(data), sizeof(data), JFFS2_COMPR_NONE,
						       sizeof(data), data);
	jffs2_raw_dirent rd = jffs2t::fs::dirent_header(1, 2, 5, "name", JFFS2_DT_REG);
	memcpy(dirent, &rd, sizeof(rd));
	memcpy(dirent + sizeof(rd), "name", 4);
	auto *dp = reinterpret_cast<jffs2_raw_dirent *>(dirent);
	for (int dir = 0; dir < 2; dir++) {
		jffs2_summary_state s = {};
		auto add = [&] { return dir ? jffs2_sum_add_dirent_mem(&s, dp, 12) : jffs2_sum_add_inode_mem(&s, &ri, 12); };
		KT_ASSERT_EQ(add(), 0);
		KT_EXPECT_EQ(s.entry_count, 1u);
		allocfault::allocations = 0;
		allocfault::fail_at = 1;
		int ret = add();
		allocfault::fail_at = 0;
		KT_EXPECT_EQ(ret, -ENOMEM);
		KT_EXPECT_TRUE(jffs2_sum_is_disabled(&s));
		KT_EXPECT_EQ(s.entry_count, 0u);
		KT_EXPECT_TRUE(s.list_head == nullptr);
		KT_EXPECT_EQ(add(), 0);
		KT_EXPECT_EQ(s.entry_count, 0u);
		jffs2_sum_reset_collected(&s);
	}
}
