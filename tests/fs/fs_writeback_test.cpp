/*
 * Inode writeback: the device's dirty lists and their order, what a pass
 * does with busy, skipped and cleaned inodes, periodic write-out of
 * expired inodes, and the single-inode and super-block entry points.
 */
#include <qarno/backing-dev.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/rwsem.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/writeback.h>
#include "tests/fs/wbfs_fixture.h"
#include "tests/ktest/log_text.h"

using namespace wbfs;

namespace {

bdi_writeback *wb() { return &wbfs::bdi.wb; }

} // namespace

KTEST(fs_writeback, dirtying_lists_the_inode_once_with_its_first_time)
{
	mounted m;
	KT_ASSERT_NOT_NULL(m.sb);
	inode *a = m.file(10), *b = m.file(11);
	unsigned long t0 = jiffies;
	mark_inode_dirty(a);
	KT_EXPECT_EQ(a->dirtied_when, t0);
	KT_EXPECT_TRUE(wb()->b_dirty.next == &a->i_wb_list);
	schedule_timeout_uninterruptible(7);
	__mark_inode_dirty(a, I_DIRTY_SYNC);
	mark_inode_dirty(b);
	/* Newest at the head; a keeps its time. */
	KT_EXPECT_TRUE(wb()->b_dirty.next == &b->i_wb_list);
	KT_EXPECT_EQ(a->dirtied_when, t0);
	KT_EXPECT_GE(b->dirtied_when, t0 + 7);

	/* An unhashed regular inode is never listed; a block-device one is. */
	inode *u = new_inode(m.sb), *blk = new_inode(m.sb);
	u->i_mode = S_IFREG | 0644;
	blk->i_mode = S_IFBLK | 0600;
	mark_inode_dirty(u);
	mark_inode_dirty(blk);
	KT_EXPECT_EQ(u->i_state & I_DIRTY, (unsigned long)I_DIRTY);
	KT_EXPECT_TRUE(list_empty(&u->i_wb_list));
	KT_EXPECT_TRUE(on_list(&blk->i_wb_list, &wb()->b_dirty));

	/* Under writeback only the bits change; the writer places it after. */
	inode *s = m.file(12);
	s->i_state |= I_SYNC;
	mark_inode_dirty(s);
	KT_EXPECT_TRUE(list_empty(&s->i_wb_list));
	s->i_state &= ~I_SYNC;
	inode *all1[] = { a, b, u, blk, s };
		for (inode *i : all1) {
		i->i_state &= ~I_DIRTY;
		inode_wb_list_del(i);
		iput(i);
	}
}

KTEST(fs_writeback, a_pass_takes_the_oldest_first_grouped_by_super_block)
{
	mounted m1, m2;
	KT_ASSERT_NOT_NULL(m1.sb);
	KT_ASSERT_NOT_NULL(m2.sb);
	inode *a = m1.file(20), *b = m2.file(21), *c = m1.file(22);
	inode *all2[] = { a, b, c };
		for (inode *i : all2) {
		mark_inode_dirty(i);
		schedule_timeout_uninterruptible(1);
	}
	l = {};
	writeback_inodes_wb(wb(), 0x7fffffff, WB_REASON_SYNC);
	KT_ASSERT_EQ(l.n, 3);
	KT_EXPECT_EQ(l.w[0].ino, 20ul);
	KT_EXPECT_EQ(l.w[1].ino, 22ul);
	KT_EXPECT_EQ(l.w[2].ino, 21ul);
	inode *all3[] = { a, b, c };
		for (inode *i : all3) {
		KT_EXPECT_EQ(i->i_state & (I_DIRTY | I_SYNC), 0ul);
		KT_EXPECT_TRUE(list_empty(&i->i_wb_list));
		iput(i);
	}
}

KTEST(fs_writeback, busy_skipped_and_budget_bound_inodes_are_requeued)
{
	mounted m;
	KT_ASSERT_NOT_NULL(m.sb);
	inode *busy = m.file(30), *skip = m.file(31), *slice = m.file(32), *clean = m.file(33), *again = m.file(34);
	inode *all4[] = { busy, skip, slice, clean, again };
		for (inode *i : all4)
		mounted::dirty(i, 2);
	__mark_inode_dirty(again, I_DIRTY_SYNC);
	l.skip_ino = 31;
	l.busy_ino = 32;
	l.redirty_ino = 34;
	busy->i_state |= I_SYNC;
	writeback_inodes_wb(wb(), 0x7fffffff, WB_REASON_BACKGROUND);
	/* Dirtied again while it was written: the bit only, then back to the dirty list. */
	KT_EXPECT_EQ(again->i_state & (I_DIRTY | I_SYNC), (unsigned long)I_DIRTY_SYNC);
	KT_EXPECT_TRUE(on_list(&again->i_wb_list, &wb()->b_dirty));
	/* Being written elsewhere: tried again next time. */
	KT_EXPECT_TRUE(on_list(&busy->i_wb_list, &wb()->b_more_io));
	/* Pages skipped: back to the dirty list, not to more_io. */
	KT_EXPECT_TRUE(on_list(&skip->i_wb_list, &wb()->b_dirty));
	/* Its slice used up with pages still dirty: more_io. */
	KT_EXPECT_TRUE(on_list(&slice->i_wb_list, &wb()->b_more_io));
	KT_EXPECT_TRUE(list_empty(&clean->i_wb_list));
	KT_EXPECT_EQ(count(33, true), 2);
	KT_EXPECT_EQ(clean->i_mapping->nrpages, 2ul);
	KT_EXPECT_FALSE(mapping_tagged(clean->i_mapping, PAGECACHE_TAG_DIRTY));
	busy->i_state &= ~I_SYNC;
	l.skip_ino = l.busy_ino = l.redirty_ino = 0;
	down_read(&m.sb->s_umount);
	sync_inodes_sb(m.sb);
	up_read(&m.sb->s_umount);
	inode *all5[] = { busy, skip, slice, clean, again };
		for (inode *i : all5) {
		KT_EXPECT_TRUE(list_empty(&i->i_wb_list));
		KT_EXPECT_EQ(i->i_state & I_DIRTY, 0ul);
		iput(i);
	}
}

KTEST(fs_writeback, the_flusher_writes_an_inode_once_it_expired_and_sync_at_once)
{
	/* Short intervals, so that the wait stays within the emulator's patience. */
	unsigned saved_expire = dirty_expire_interval, saved_interval = dirty_writeback_interval;
	dirty_expire_interval = 300;
	dirty_writeback_interval = 100;
	mounted m;
	KT_ASSERT_NOT_NULL(m.sb);
	inode *old = m.file(40);
	mounted::dirty(old, 1);
	__mark_inode_dirty(old, I_DIRTY_SYNC);
	unsigned long t0 = jiffies;
	unsigned long expire = msecs_to_jiffies(dirty_expire_interval * 10);
	while (!count(40, false) && jiffies - t0 < expire + 5 * HZ)
		schedule_timeout_uninterruptible(HZ / 2);
	KT_ASSERT_EQ(count(40, false), 1);
	KT_EXPECT_EQ(count(40, true), 1);
	/* Not before it expired, and by the next periodic round after. */
	KT_EXPECT_GE(l.w[0].when - t0, expire);
	KT_EXPECT_LE(l.w[0].when - t0, expire + msecs_to_jiffies(dirty_writeback_interval * 10) + HZ);
	KT_EXPECT_EQ(l.w[0].sync_mode, int(WB_SYNC_NONE));
	KT_EXPECT_TRUE(list_empty(&old->i_wb_list));

	/* A fresh one is written by sync without any wait for its age. */
	l = {};
	inode *young = m.file(41);
	mounted::dirty(young, 3);
	mark_inode_dirty(young);
	unsigned long t1 = jiffies;
	down_read(&m.sb->s_umount);
	sync_inodes_sb(m.sb);
	up_read(&m.sb->s_umount);
	KT_EXPECT_EQ(count(41, true), 3);
	KT_EXPECT_EQ(count(41, false), 1);
	KT_EXPECT_EQ(l.w[0].sync_mode, int(WB_SYNC_ALL));
	KT_EXPECT_LT(jiffies - t1, HZ);
	KT_EXPECT_TRUE(list_empty(&young->i_wb_list));

	/* With the interval 0 no round writes expired inodes, however old. */
	dirty_writeback_interval = 0;
	dirty_expire_interval = 0;
	l = {};
	mounted::dirty(old, 1);
	schedule_timeout_uninterruptible(2);
	KT_EXPECT_EQ(wb_do_writeback(wb(), 0), 0l);
	KT_EXPECT_EQ(count(40, true), 0);
	KT_EXPECT_TRUE(on_list(&old->i_wb_list, &wb()->b_dirty));
	down_read(&m.sb->s_umount);
	sync_inodes_sb(m.sb);
	up_read(&m.sb->s_umount);
	KT_EXPECT_EQ(count(40, true), 1);
	iput(old);
	iput(young);
	dirty_expire_interval = saved_expire;
	dirty_writeback_interval = saved_interval;
}

KTEST(fs_writeback, single_inode_writes)
{
	mounted m;
	KT_ASSERT_NOT_NULL(m.sb);
	inode *i = m.file(50);
	mounted::dirty(i, 2);
	__mark_inode_dirty(i, I_DIRTY_SYNC);
	/* Metadata only: the record, no page; still listed for its pages. */
	KT_EXPECT_EQ(sync_inode_metadata(i, 1), 0);
	KT_EXPECT_EQ(count(50, false), 1);
	KT_EXPECT_EQ(count(50, true), 0);
	KT_EXPECT_EQ(i->i_state & I_DIRTY, (unsigned long)I_DIRTY_PAGES);
	KT_EXPECT_TRUE(on_list(&i->i_wb_list, &wb()->b_dirty));
	/* A clean record is not written again. */
	KT_EXPECT_EQ(sync_inode_metadata(i, 1), 0);
	KT_EXPECT_EQ(count(50, false), 1);
	KT_EXPECT_EQ(write_inode_now(i, 1), 0);
	KT_EXPECT_EQ(count(50, true), 2);
	KT_EXPECT_EQ(i->i_state & (I_DIRTY | I_SYNC), 0ul);
	KT_EXPECT_TRUE(list_empty(&i->i_wb_list));
	iput(i);
}

/* block_dump names each first dirtying: the task, the inode, one of its names and the instance. */
KTEST(fs_writeback, block_dump_reports_dirtying)
{
	mounted m;
	KT_ASSERT_NOT_NULL(m.sb);
	inode *named = m.file(60), *anon = m.file(61), *long_named = m.file(62);
	ihold(named);
	ihold(long_named);
	dentry *d = d_alloc_name(m.root, "journal");
	d_add(d, named);
	/* A name of 100 characters is reported whole. */
	char long_name[101];
	memset(long_name, 'n', 100);
	long_name[100] = 0;
	dentry *ld = d_alloc_name(m.root, long_name);
	d_add(ld, long_named);
	int saved = block_dump;
	block_dump = 1;
	u64 mark = ring_mark();
	mark_inode_dirty(named);
	mark_inode_dirty(anon);
	mark_inode_dirty(anon); /* already dirty: no report */
	mark_inode_dirty(long_named);
	block_dump = saved;
	char want[512];
	task_struct *t = get_current();
	snprintf(want, sizeof(want),
		 "%s(%d): dirtied inode 60 (journal) on %s\n%s(%d): dirtied inode 61 (?) on %s\n"
		 "%s(%d): dirtied inode 62 (%s) on %s\n",
		 t->comm, t->pid, m.sb->s_id, t->comm, t->pid, m.sb->s_id, t->comm, t->pid, long_name, m.sb->s_id);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), want);
	inode *all[] = { named, anon, long_named };
	for (inode *i : all) {
		i->i_state &= ~I_DIRTY;
		inode_wb_list_del(i);
	}
	dput(d);
	dput(ld);
	iput(named);
	iput(anon);
	iput(long_named);
}

/* try_to_writeback: 1 at once while the device writes back, 0 while the instance is locked, else the work and 1. */
KTEST(fs_writeback, try_to_writeback_inodes_sb)
{
	mounted m;
	KT_ASSERT_NOT_NULL(m.sb);
	inode *i = m.file(70);
	mounted::dirty(i, 1);
	backing_dev_info *bdi = m.sb->s_bdi;
	set_bit(BDI_writeback_running, &bdi->state);
	KT_EXPECT_EQ(try_to_writeback_inodes_sb(m.sb, WB_REASON_FS_FREE_SPACE), 1);
	clear_bit(BDI_writeback_running, &bdi->state);
	KT_EXPECT_EQ(count(70, true), 0);
	down_write(&m.sb->s_umount);
	KT_EXPECT_EQ(try_to_writeback_inodes_sb(m.sb, WB_REASON_FS_FREE_SPACE), 0);
	up_write(&m.sb->s_umount);
	KT_EXPECT_EQ(count(70, true), 0);
	KT_EXPECT_EQ(try_to_writeback_inodes_sb(m.sb, WB_REASON_FS_FREE_SPACE), 1);
	KT_EXPECT_EQ(count(70, true), 1);
	KT_EXPECT_TRUE(list_empty(&i->i_wb_list));

	/* An instance on the no-op device is never written back. */
	mounted::dirty(i, 1);
	m.sb->s_bdi = &noop_backing_dev_info;
	down_read(&m.sb->s_umount);
	sync_inodes_sb(m.sb);
	writeback_inodes_sb(m.sb, WB_REASON_SYNC);
	up_read(&m.sb->s_umount);
	m.sb->s_bdi = bdi;
	KT_EXPECT_EQ(count(70, true), 1);
	down_read(&m.sb->s_umount);
	sync_inodes_sb(m.sb);
	up_read(&m.sb->s_umount);
	KT_EXPECT_EQ(count(70, true), 2);
	iput(i);
}

/* Dirtying an inode of a device that was never registered, and super-block writeback without the umount lock, warn. */
KTEST(fs_writeback, unregistered_device_and_missing_umount_lock_warn)
{
	kt_expect_warning("fs/fs-writeback.cpp");
	mounted m;
	KT_ASSERT_NOT_NULL(m.sb);
	inode *i = m.file(80);
	static backing_dev_info stray;
	KT_ASSERT_EQ(bdi_init(&stray), 0);
	stray.name = "wbq";
	backing_dev_info *own = m.sb->s_bdi;
	m.sb->s_bdi = &stray;
	u64 mark = ring_mark();
	mark_inode_dirty(i);
	KT_EXPECT_EQ(logged_times(mark, "WARNING: at /usr/src/kernel/fs/fs-writeback.cpp:"), 1);
	KT_EXPECT_EQ(logged_times(mark, "bdi-wbq not registered\n"), 1);
	/* Listed all the same, for whoever writes the device. */
	KT_EXPECT_TRUE(on_list(&i->i_wb_list, &stray.wb.b_dirty));
	i->i_state &= ~I_DIRTY;
	inode_wb_list_del(i);
	m.sb->s_bdi = own;
	bdi_destroy(&stray);

	mounted::dirty(i, 1);
	l = {};
	mark = ring_mark();
	writeback_inodes_sb(m.sb, WB_REASON_SYNC);
	KT_EXPECT_EQ(logged_times(mark, "WARNING: at /usr/src/kernel/fs/fs-writeback.cpp:"), 1);
	KT_EXPECT_EQ(count(80, true), 1);
	iput(i);
}
