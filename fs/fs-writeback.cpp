/*
 * Inode writeback: each backing device lists its dirty inodes (b_dirty,
 * newest at the head), the inodes of the current pass (b_io, taken from
 * the tail) and those to take again (b_more_io). Work items queued on the
 * device run one at a time in its flusher thread; periodic write-out of
 * expired inodes and background write-out over the dirty threshold follow
 * each round.
 *
 * Locks: the device's list and work locks take no storage on this
 * processor; masking interrupts holds off the wakeup timer, which queues
 * from softirq context. I_SYNC (bit 7) marks an inode being written; its
 * bit wait queue is where others wait.
 */
#include <qarno/backing-dev.h>
#include <qarno/bug.h>
#include <qarno/completion.h>
#include <qarno/dcache.h>
#include <qarno/fs.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/pagemap.h>
#include <qarno/printk.h>
#include <qarno/rwsem.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmstat.h>
#include <qarno/wait.h>
#include <qarno/writeback.h>

namespace {

constexpr int __I_SYNC = 7;
// Chunk sizes are multiples of this many pages, so one inode gets a worthwhile run before the
// writer moves on.
constexpr long MIN_WRITEBACK_PAGES = 1024;
// A tenth of a second. It is tested between inodes and only once something was written, so a
// single large inode can overrun it.
constexpr unsigned long PASS_JIFFIES = HZ / 10;

bool wb_dirty(const bdi_writeback *wb)
{
	return !list_empty(&wb->b_dirty) || !list_empty(&wb->b_io) || !list_empty(&wb->b_more_io);
}

inode *wb_inode(list_head *head) { return list_entry(head, inode, i_wb_list); }

bool is_bdev_sb(const super_block *sb) { return !strcmp(sb->s_type->name, "bdev"); }

// Block device inodes share one super block, which can't tell their devices apart, so theirs is
// found through the mapping instead.
backing_dev_info *inode_to_bdi(inode *i)
{
	if (is_bdev_sb(i->i_sb))
		return i->i_mapping->backing_dev_info;
	return i->i_sb->s_bdi;
}

bdi_writeback *inode_to_wb(inode *i) { return &inode_to_bdi(i)->wb; }

unsigned long nr_dirty_pages() { return global_page_state(NR_FILE_DIRTY) + global_page_state(NR_UNSTABLE_NFS); }

int sync_bit_wait(void *)
{
	schedule();
	return 0;
}

// Tests the flag again after each wakeup, since another writer may have set I_SYNC before this
// task ran.
void wait_sync_bit(inode *i)
{
	while (i->i_state & I_SYNC)
		out_of_line_wait_on_bit(&i->i_state, __I_SYNC, sync_bit_wait, TASK_UNINTERRUPTIBLE);
}

void wake_up_sync_bit(inode *i) { wake_up_bit(&i->i_state, __I_SYNC); }

/* Runs work queued on the device: the flusher when it exists, else the forker, which starts one. */
void bdi_wakeup_flusher(backing_dev_info *bdi)
{
	if (bdi->wb.task)
		wake_up_process(bdi->wb.task);
	else if (default_backing_dev_info.wb.task)
		wake_up_process(default_backing_dev_info.wb.task);
}

// Once queued, the item belongs to the flusher, which completes work->done if that is set and
// otherwise frees the item with kfree. An item on the stack therefore needs a completion, and its
// owner has to wait for it.
void bdi_queue_work(backing_dev_info *bdi, writeback_work *work)
{
	guard<irqsave> g;
	list_add_tail(&work->work_link, &bdi->work_list);
	bdi_wakeup_flusher(bdi);
}

void __bdi_start_writeback(backing_dev_info *bdi, long nr_pages, bool range_cyclic, wb_reason reason)
{
	// The zeroed memory leaves done null, which tells wb_do_writeback to free the item, and
	// only_sb null, so the pass takes inodes of any super block.
	auto *work = static_cast<writeback_work *>(kmalloc(sizeof(writeback_work), GFP_ATOMIC | __GFP_ZERO));
	// Without memory no item is queued, but a woken flusher still makes its periodic and
	// background checks.
	if (!work) {
		guard<irqsave> g;
		if (bdi->wb.task)
			wake_up_process(bdi->wb.task);
		return;
	}
	work->sync_mode = WB_SYNC_NONE;
	work->pages_left = nr_pages;
	work->range_cyclic = range_cyclic;
	work->reason = reason;
	bdi_queue_work(bdi, work);
}

/* Back to the head of the dirty list; a dirtied time older than the newest becomes now, keeping the order. */
void redirty_tail(inode *i, bdi_writeback *wb)
{
	if (!list_empty(&wb->b_dirty)) {
		// next is the head of the list, hence the newest inode. With the head dirtied at 500, an
		// inode from 300 is restamped with the current time. move_expired_inodes stops at the
		// first young inode from the tail, so an old one in front of younger ones would be written
		// late.
		inode *tail = wb_inode(wb->b_dirty.next);
		if (time_before(i->dirtied_when, tail->dirtied_when))
			i->dirtied_when = jiffies;
	}
	list_move(&i->i_wb_list, &wb->b_dirty);
}

// b_more_io is for inodes to be taken again soon: queue_io moves them back to b_io without looking
// at their age, while those sent to b_dirty have to expire first.
void requeue_io(inode *i, bdi_writeback *wb) { list_move(&i->i_wb_list, &wb->b_more_io); }

// Ends the write begun by setting I_SYNC. The flag goes before the wakeup, or waiters would see it
// still set and sleep again. An inode nobody holds goes to the LRU here, unless it is already
// being freed.
void inode_sync_complete(inode *i)
{
	i->i_state &= ~I_SYNC;
	if (!i->i_count && !(i->i_state & (I_FREEING | I_WILL_FREE)))
		inode_add_lru(i);
	wake_up_sync_bit(i);
}

bool inode_dirtied_after(inode *i, unsigned long t)
{
	bool ret = time_after(i->dirtied_when, t);
	/* A time past now has wrapped: count it as old. */
	ret = ret && time_before_eq(i->dirtied_when, jiffies);
	return ret;
}

/* Moves the expired inodes from the dirty list's tail to the head of the I/O list, grouped by super block. */
void move_expired_inodes(list_head *delaying, list_head *dispatch, const unsigned long *older_than)
{
	// The oldest inode is taken first and each later one goes in front of it, so tmp keeps the
	// newest at the head and the oldest at the tail, the end writers take from. A null older_than
	// takes the whole list.
	LIST_HEAD(tmp);
	super_block *sb = nullptr;
	bool several = false;
	while (!list_empty(delaying)) {
		inode *i = wb_inode(delaying->prev);
		if (older_than && inode_dirtied_after(i, *older_than))
			break;
		if (sb && sb != i->i_sb)
			several = true;
		sb = i->i_sb;
		list_move(&i->i_wb_list, &tmp);
	}
	if (!several) {
		list_splice_init(&tmp, dispatch);
		return;
	}
	// Each round takes the super block of the oldest inode left and moves all its inodes, oldest
	// first. With A1, B1, A2 from the tail, dispatch gets A1, A2, B1 from its tail. Grouping lets
	// a pass hold one super block for a run of inodes instead of switching at each one.
	while (!list_empty(&tmp)) {
		sb = wb_inode(tmp.prev)->i_sb;
		for (list_head *pos = tmp.prev, *prev; pos != &tmp; pos = prev) {
			// list_move relinks pos, so the next step has to be read beforehand.
			prev = pos->prev;
			inode *i = wb_inode(pos);
			if (i->i_sb == sb)
				list_move(&i->i_wb_list, dispatch);
		}
	}
}

// Both callers fill b_io only when it is empty. The inodes of b_more_io go in first and the
// expired ones in front of them; as writers take from the tail, the postponed inodes have their
// turn first.
void queue_io(bdi_writeback *wb, const unsigned long *older_than)
{
	list_splice_init(&wb->b_more_io, &wb->b_io);
	move_expired_inodes(&wb->b_dirty, &wb->b_io, older_than);
}

/* Writes the pages and, when dirty, the inode record; I_SYNC set by the caller. 0 or the first error. */
int __writeback_single_inode(inode *i, writeback_control *wbc)
{
	address_space *mapping = i->i_mapping;
	WARN_ON(!(i->i_state & I_SYNC));
	int ret = do_writepages(mapping, wbc);
	// A data integrity pass waits for the pages before the inode record goes out. An error from
	// the wait is kept only if starting the writes gave none.
	if (wbc->sync_mode == WB_SYNC_ALL) {
		int err = filemap_fdatawait(mapping);
		if (ret == 0)
			ret = err;
	}
	// Pages can remain dirty when the page budget ran out or some were skipped; the flag then
	// stays, and the inode is still counted as dirty.
	if ((i->i_state & I_DIRTY_PAGES) && !mapping_tagged(mapping, PAGECACHE_TAG_DIRTY))
		i->i_state &= ~I_DIRTY_PAGES;
	// The flags are copied and cleared before write_inode runs. If the inode is dirtied during
	// that call, the flag is set anew and survives; clearing it afterwards would lose the change.
	unsigned long dirty = i->i_state & I_DIRTY;
	i->i_state &= ~(I_DIRTY_SYNC | I_DIRTY_DATASYNC);
	if ((dirty & (I_DIRTY_SYNC | I_DIRTY_DATASYNC)) && !is_bad_inode(i) && i->i_sb->s_op->write_inode) {
		int err = i->i_sb->s_op->write_inode(i, wbc);
		if (ret == 0)
			ret = err;
	}
	return ret;
}

// Writes one inode for a caller outside the flusher's list walk. An inode without users may come
// here only while it is being freed. If another task is writing it, a WB_SYNC_NONE caller returns
// 0 at once, while a WB_SYNC_ALL caller waits and then looks at the dirty flags afresh.
int writeback_single_inode(inode *i, bdi_writeback *wb, writeback_control *wbc)
{
	if (!i->i_count)
		WARN_ON(!(i->i_state & (I_WILL_FREE | I_FREEING)));
	else
		WARN_ON(i->i_state & I_WILL_FREE);
	if (i->i_state & I_SYNC) {
		if (wbc->sync_mode != WB_SYNC_ALL)
			return 0;
		wait_sync_bit(i);
	}
	if (!(i->i_state & I_DIRTY))
		return 0;
	i->i_state |= I_SYNC;
	int ret = __writeback_single_inode(i, wbc);
	// An inode dirtied again during the write stays on the list it is on, so the flusher comes to
	// it later.
	if (!(i->i_state & I_DIRTY))
		list_del_init(&i->i_wb_list);
	(void)wb;
	inode_sync_complete(i);
	return ret;
}

// Picks how many pages one inode may write before the next has its turn: the least of half the
// device's bandwidth figure, an eighth of the global dirty limit and the pages the work still
// wants, then rounded up.
long writeback_chunk_size(backing_dev_info *bdi, writeback_work *work)
{
	// Integrity and tagged passes handle each inode in one go, so their chunk has in effect no
	// limit.
	if (work->sync_mode == WB_SYNC_ALL || work->tag_then_write)
		return 0x7fffffff;
	unsigned long bg, dirty;
	global_dirty_limits(&bg, &dirty);
	long pages = long(bdi->avg_write_bandwidth / 2);
	if (long(global_dirty_limit / 8) < pages)
		pages = long(global_dirty_limit / 8);
	if (work->pages_left < pages)
		pages = work->pages_left;
	// The result is above the input and at least 1024: 100 gives 1024, 3000 gives 3072 and 1024
	// itself gives 2048. A chunk can thus exceed pages_left and drive it below zero, which is why
	// callers test for <= 0.
	pages = (pages + MIN_WRITEBACK_PAGES) / MIN_WRITEBACK_PAGES * MIN_WRITEBACK_PAGES;
	return pages;
}

// Chooses the list for an inode just written. It runs while I_SYNC is still set, when
// __mark_inode_dirty leaves the lists alone.
void requeue_inode(inode *i, bdi_writeback *wb, writeback_control *wbc)
{
	if (i->i_state & I_FREEING)
		return;
	// These passes try each inode once. The new time lies past the cutoff wb_writeback took at its
	// start, so a file that is dirtied constantly can't keep the pass going for ever.
	if ((i->i_state & I_DIRTY) && (wbc->sync_mode == WB_SYNC_ALL || wbc->tag_then_write))
		i->dirtied_when = jiffies;
	// Skipped pages would probably be skipped again at once, so the inode waits on the dirty list.
	if (wbc->pages_skipped) {
		redirty_tail(i, wb);
		return;
	}
	if (mapping_tagged(i->i_mapping, PAGECACHE_TAG_DIRTY)) {
		// A spent budget means the inode merely needs another turn. With budget left over,
		// something held the pages back, and an immediate retry would gain little.
		if (wbc->pages_to_write <= 0)
			requeue_io(i, wb);
		else
			redirty_tail(i, wb);
	} else if (i->i_state & I_DIRTY) {
		redirty_tail(i, wb);
	} else {
		list_del_init(&i->i_wb_list);
	}
}

// Writes inodes of one super block from the tail of b_io and returns the pages written plus the
// inodes left clean. Inodes not reached when time or pages run out stay on b_io, where the next
// round resumes.
long writeback_sb_inodes(super_block *sb, bdi_writeback *wb, writeback_work *work)
{
	writeback_control wbc = {};
	wbc.sync_mode = work->sync_mode;
	wbc.tag_then_write = work->tag_then_write;
	wbc.periodic = work->periodic;
	wbc.background = work->background;
	wbc.range_cyclic = work->range_cyclic;
	wbc.range_start = 0;
	wbc.range_end = LLONG_MAX_RANGE;
	unsigned long start = jiffies;
	long wrote = 0;

	while (!list_empty(&wb->b_io)) {
		inode *i = wb_inode(wb->b_io.prev);
		if (i->i_sb != sb) {
			// Work for one super block puts foreign inodes back and goes on. Otherwise the caller
			// has to take hold of the next super block first, so the walk ends here.
			if (work->only_sb) {
				redirty_tail(i, wb);
				continue;
			}
			break;
		}
		if (i->i_state & (I_NEW | I_FREEING | I_WILL_FREE)) {
			redirty_tail(i, wb);
			continue;
		}
		// Rather than sleep on another writer, the pass sets the inode aside; wb_writeback waits
		// for it if nothing else makes progress.
		if ((i->i_state & I_SYNC) && wbc.sync_mode != WB_SYNC_ALL) {
			requeue_io(i, wb);
			continue;
		}
		if (i->i_state & I_SYNC) {
			// The inode may have changed or left the list during the sleep, so the loop starts
			// over from the tail.
			wait_sync_bit(i);
			continue;
		}
		i->i_state |= I_SYNC;
		long write_chunk = writeback_chunk_size(wb->bdi, work);
		wbc.pages_to_write = write_chunk;
		wbc.pages_skipped = 0;
		__writeback_single_inode(i, &wbc);
		// pages_to_write counts down during the write: a chunk of 3072 with 72 left means 3000
		// pages written.
		work->pages_left -= write_chunk - wbc.pages_to_write;
		wrote += write_chunk - wbc.pages_to_write;
		// An inode that became clean counts as progress even without a page written; otherwise a
		// pass with nothing but inode records to write would look stuck.
		if (!(i->i_state & I_DIRTY))
			wrote++;
		requeue_inode(i, wb, &wbc);
		// Comes after requeue_inode, since clearing I_SYNC lets others move or free the inode. It
		// is not used after this call.
		inode_sync_complete(i);
		_cond_resched();
		if (wrote && (time_after(jiffies, start + PASS_JIFFIES) || work->pages_left <= 0))
			break;
	}
	return wrote;
}

// Goes through b_io one super block at a time, holding each while its inodes are written. An inode
// whose super block can't be taken goes back to the dirty list, so the loop doesn't meet it again
// at once.
long __writeback_inodes_wb(bdi_writeback *wb, writeback_work *work)
{
	unsigned long start = jiffies;
	long wrote = 0;
	while (!list_empty(&wb->b_io)) {
		inode *i = wb_inode(wb->b_io.prev);
		super_block *sb = i->i_sb;
		if (!grab_super_passive(sb)) {
			redirty_tail(i, wb);
			continue;
		}
		wrote += writeback_sb_inodes(sb, wb, work);
		drop_super(sb);
		if (wrote && (time_after(jiffies, start + PASS_JIFFIES) || work->pages_left <= 0))
			break;
	}
	return wrote;
}

// True if dirty and unstable pages exceed the global background threshold, or if this device's own
// exceed its share of it. One slow device can thus trigger write-out while the total is still low.
bool over_bground_thresh(backing_dev_info *bdi)
{
	unsigned long background, dirty;
	global_dirty_limits(&background, &dirty);
	if (nr_dirty_pages() > background)
		return true;
	return (unsigned long)bdi_stat(bdi, BDI_RECLAIMABLE) > bdi_dirty_limit(bdi, background);
}

void wb_update_bandwidth(bdi_writeback *wb, unsigned long start_time)
{
	__bdi_update_bandwidth(wb->bdi, 0, 0, 0, 0, 0, start_time);
}

// Repeats passes until the work's pages are written, its condition no longer holds or nothing is
// left to take. Returns the pages written, which may exceed the request because of chunk rounding.
long wb_writeback(bdi_writeback *wb, writeback_work *work)
{
	unsigned long wb_start = jiffies;
	long nr_pages = work->pages_left;
	unsigned long oldest_jif = jiffies;
	// Points at a local variable, so changes to oldest_jif below reach queue_io; the pointer is
	// good only during this call. For other than periodic and background work the cutoff stays at
	// the start time, which leaves out inodes dirtied later.
	work->expire_before = &oldest_jif;

	for (;;) {
		if (work->pages_left <= 0)
			break;
		/* Queued work goes first; these are started again later. */
		if ((work->background || work->periodic) && !list_empty(&wb->bdi->work_list))
			break;
		if (work->background && !over_bground_thresh(wb->bdi))
			break;
		// The interval is in hundredths of a second: 3000 becomes 30000 ms, so inodes dirtied over
		// 30 seconds ago are taken. Computing it each round lets inodes that expire meanwhile join
		// in.
		if (work->periodic)
			oldest_jif = jiffies - msecs_to_jiffies(dirty_expire_interval * 10);
		else if (work->background)
			oldest_jif = jiffies;
		if (list_empty(&wb->b_io))
			queue_io(wb, work->expire_before);
		long progress = work->only_sb ? writeback_sb_inodes(work->only_sb, wb, work) : __writeback_inodes_wb(wb, work);
		wb_update_bandwidth(wb, wb_start);
		if (progress)
			continue;
		// No progress means b_io was drained without a write. If nothing was set aside either, the
		// work is finished.
		if (list_empty(&wb->b_more_io))
			break;
		// What remains is probably being written by another task. Sleeping on the inode set aside
		// first avoids spinning over the same list.
		inode *i = wb_inode(wb->b_more_io.prev);
		wait_sync_bit(i);
	}
	return nr_pages - work->pages_left;
}

// Takes the oldest item off the queue. Unlinking it before it runs leaves work_list showing only
// items that still wait, which background and periodic passes test to give way.
writeback_work *get_next_work_item(backing_dev_info *bdi)
{
	guard<irqsave> g;
	if (list_empty(&bdi->work_list))
		return nullptr;
	writeback_work *work = list_first_entry(&bdi->work_list, writeback_work, work_link);
	list_del_init(&work->work_link);
	return work;
}

/* A background or periodic pass, run in the flusher without queueing. */
long run_local_work(bdi_writeback *wb, long nr_pages, wb_reason reason)
{
	writeback_work work = {};
	work.pages_left = nr_pages;
	work.sync_mode = WB_SYNC_NONE;
	work.background = reason == WB_REASON_BACKGROUND;
	work.periodic = reason == WB_REASON_PERIODIC;
	work.range_cyclic = 1;
	work.reason = reason;
	return wb_writeback(wb, &work);
}

long wb_check_background_flush(bdi_writeback *wb)
{
	if (!over_bground_thresh(wb->bdi))
		return 0;
	// The page count sets no real limit; wb_writeback stops once the threshold is no longer
	// exceeded.
	return run_local_work(wb, 0x7fffffff, WB_REASON_BACKGROUND);
}

long wb_check_old_data_flush(bdi_writeback *wb)
{
	// An interval of zero turns periodic write-out off. Otherwise 500 means 5000 ms between two
	// passes.
	if (!dirty_writeback_interval)
		return 0;
	unsigned long expired = wb->last_old_flush + msecs_to_jiffies(dirty_writeback_interval * 10);
	if (time_before(jiffies, expired))
		return 0;
	wb->last_old_flush = jiffies;
	// Dirty inodes are added so that a system with only inode records to write doesn't yield zero
	// and skip the pass.
	long nr_pages = long(nr_dirty_pages()) + get_nr_dirty_inodes();
	if (!nr_pages)
		return 0;
	return run_local_work(wb, nr_pages, WB_REASON_PERIODIC);
}

void block_dump___mark_inode_dirty(inode *i)
{
	if (!i->i_ino && !strcmp(i->i_sb->s_id, "bdev"))
		return;
	dentry *d = d_find_alias(i);
	const char *name = d ? reinterpret_cast<const char *>(d->d_name.name) : "?";
	task_struct *t = get_current();
	printk(KERN_DEBUG "%s(%d): dirtied inode %lu (%s) on %s\n", t->comm, t->pid, i->i_ino, name, i->i_sb->s_id);
	if (d)
		dput(d);
}

// Waits for page writes that the queued pass may not have waited for, such as those another writer
// started on an inode that is clean by now.
void wait_sb_inodes(super_block *sb)
{
	inode *i, *old = nullptr;
	list_for_each_entry(i, &sb->s_inodes, i_sb_list) {
		if ((i->i_state & (I_FREEING | I_WILL_FREE | I_NEW)) || !i->i_mapping->nrpages)
			continue;
		// The reference keeps the inode, and with it the link to the next one, in place while the
		// wait sleeps.
		__iget(i);
		/* The previous one goes only now that the walk holds this one. */
		if (old)
			iput(old);
		old = i;
		filemap_fdatawait(i->i_mapping);
		_cond_resched();
	}
	if (old)
		iput(old);
}

// Callers must hold s_umount, which keeps the super block from being unmounted during the work.
void warn_umount_unlocked(super_block *sb) { WARN_ON(!rwsem_is_locked(&sb->s_umount)); }

} // namespace

// Sets dirty flags and, when the inode turns from clean to dirty, puts it at the head of its
// device's dirty list. The file system's hook and the debug print run before interrupts are
// masked.
void __mark_inode_dirty(inode *i, int flags)
{
	super_block *sb = i->i_sb;
	// Called even when the flags are already set, so the file system learns of each such change.
	if ((flags & (I_DIRTY_SYNC | I_DIRTY_DATASYNC)) && sb->s_op->dirty_inode)
		sb->s_op->dirty_inode(i, flags);
	if ((i->i_state & flags) == unsigned(flags))
		return;
	if (block_dump)
		block_dump___mark_inode_dirty(i);

	guard<irqsave> g;
	bool was_dirty = i->i_state & I_DIRTY;
	// Set before the I_SYNC test, so that requeue_inode finds the new flags when the current write
	// ends.
	i->i_state |= flags;
	/* The writer places an inode under writeback when it is done. */
	if (i->i_state & I_SYNC)
		return;
	if (!S_ISBLK(i->i_mode) && inode_unhashed(i))
		return;
	if (i->i_state & I_FREEING)
		return;
	// An inode already dirty keeps its place and its time; otherwise steady writes to a file would
	// put off its expiry again and again.
	if (was_dirty)
		return;

	backing_dev_info *bdi = inode_to_bdi(i);
	bool wakeup = false;
	if (bdi_cap_writeback_dirty(bdi)) {
		WARN(!test_bit(BDI_registered, &bdi->state), "bdi-%s not registered\n", bdi->name);
		// Has to be tested before the inode is listed below. Only the first dirty inode needs to
		// start the timer.
		if (!wb_dirty(&bdi->wb))
			wakeup = true;
	}
	i->dirtied_when = jiffies;
	list_move(&i->i_wb_list, &bdi->wb.b_dirty);
	if (wakeup)
		bdi_wakeup_thread_delayed(bdi);
}

void inode_wb_list_del(inode *i)
{
	guard<irqsave> g;
	list_del_init(&i->i_wb_list);
}

void inode_wait_for_writeback(inode *i) { wait_sync_bit(i); }

int sync_inode(inode *i, writeback_control *wbc) { return writeback_single_inode(i, inode_to_wb(i), wbc); }

int sync_inode_metadata(inode *i, int wait)
{
	writeback_control wbc = {};
	wbc.sync_mode = wait ? WB_SYNC_ALL : WB_SYNC_NONE;
	wbc.pages_to_write = 0; /* metadata only */
	return sync_inode(i, &wbc);
}

int write_inode_now(inode *i, int sync)
{
	writeback_control wbc = {};
	// A device without dirty writeback gets a budget of zero pages, which leaves the inode record
	// to write.
	wbc.pages_to_write = bdi_cap_writeback_dirty(inode_to_bdi(i)) ? 0x7fffffff : 0;
	wbc.sync_mode = sync ? WB_SYNC_ALL : WB_SYNC_NONE;
	wbc.range_start = 0;
	wbc.range_end = LLONG_MAX_RANGE;
	return writeback_single_inode(i, inode_to_wb(i), &wbc);
}

// Runs one pass in the calling task instead of queueing it. The null cutoff takes dirty inodes of
// any age.
long writeback_inodes_wb(bdi_writeback *wb, long nr_pages, wb_reason reason)
{
	writeback_work work = {};
	work.pages_left = nr_pages;
	work.sync_mode = WB_SYNC_NONE;
	work.range_cyclic = 1;
	work.reason = reason;
	if (list_empty(&wb->b_io))
		queue_io(wb, nullptr);
	__writeback_inodes_wb(wb, &work);
	return nr_pages - work.pages_left;
}

// Empties the queue, then makes the periodic and background checks. With force_wait each queued
// item becomes an integrity pass.
long wb_do_writeback(bdi_writeback *wb, int force_wait)
{
	backing_dev_info *bdi = wb->bdi;
	long wrote = 0;
	set_bit(BDI_writeback_running, &bdi->state);
	while (writeback_work *work = get_next_work_item(bdi)) {
		if (force_wait)
			work->sync_mode = WB_SYNC_ALL;
		wrote += wb_writeback(wb, work);
		// The item may lie on the waiter's stack and vanish once the waiter wakes, so it must not
		// be touched after complete().
		if (work->done)
			complete(work->done);
		else
			kfree(work);
	}
	wrote += wb_check_old_data_flush(wb);
	wrote += wb_check_background_flush(wb);
	clear_bit(BDI_writeback_running, &bdi->state);
	return wrote;
}

int bdi_writeback_thread(void *data)
{
	bdi_writeback *wb = static_cast<bdi_writeback *>(data);
	backing_dev_info *bdi = wb->bdi;
	get_current()->flags |= PF_SWAPWRITE;
	set_user_nice(get_current(), 0);
	wb->last_active = jiffies;
	while (!kthread_freezable_should_stop(nullptr)) {
		del_timer(&wb->wakeup_timer);
		if (wb_do_writeback(wb, 0))
			wb->last_active = jiffies;
		// The state is set before the queue is tested. Work queued after the test makes the task
		// runnable again, so schedule() doesn't sleep through the wakeup; in the other order it
		// could be lost.
		__atomic_store_n(&get_current()->state, TASK_INTERRUPTIBLE, __ATOMIC_SEQ_CST);
		if (!list_empty(&bdi->work_list) || kthread_should_stop()) {
			get_current()->state = TASK_RUNNING;
			continue;
		}
		// With dirty inodes left, the sleep is limited so that the periodic check gets its turn;
		// otherwise a wakeup ends it.
		if (wb_dirty(wb) && dirty_writeback_interval)
			schedule_timeout(msecs_to_jiffies(dirty_writeback_interval * 10));
		else
			schedule();
	}
	get_current()->state = TASK_RUNNING;
	/* Work queued while stopping is still done, and waited for. */
	if (!list_empty(&bdi->work_list))
		wb_do_writeback(wb, 1);
	return 0;
}

void bdi_start_writeback(backing_dev_info *bdi, long nr_pages, wb_reason reason)
{
	__bdi_start_writeback(bdi, nr_pages, true, reason);
}

// Queues nothing: the woken flusher checks the background threshold itself.
void bdi_start_background_writeback(backing_dev_info *bdi)
{
	guard<irqsave> g;
	bdi_wakeup_flusher(bdi);
}

void wakeup_flusher_threads(long nr_pages, wb_reason reason)
{
	// Zero asks for everything dirty now. Each device gets the full count, not a share of it.
	if (!nr_pages)
		nr_pages = long(nr_dirty_pages());
	backing_dev_info *bdi;
	list_for_each_entry(bdi, &bdi_list, bdi_list) {
		if (!bdi_has_dirty_io(bdi))
			continue;
		__bdi_start_writeback(bdi, nr_pages, false, reason);
	}
}

// Queues a pass for one super block and sleeps until the flusher has run it; the item can live on
// this stack because of that wait. WB_SYNC_NONE means the pages' I/O may still be under way on
// return.
void writeback_inodes_sb_nr(super_block *sb, unsigned long nr, wb_reason reason)
{
	if (sb->s_bdi == &noop_backing_dev_info)
		return;
	warn_umount_unlocked(sb);
	DECLARE_COMPLETION(done);
	writeback_work work = {};
	work.only_sb = sb;
	work.sync_mode = WB_SYNC_NONE;
	work.tag_then_write = 1;
	work.done = &done;
	work.pages_left = long(nr);
	work.reason = reason;
	bdi_queue_work(sb->s_bdi, &work);
	wait_for_completion(&done);
}

void writeback_inodes_sb(super_block *sb, wb_reason reason)
{
	writeback_inodes_sb_nr(sb, nr_dirty_pages() + unsigned(get_nr_dirty_inodes()), reason);
}

// Returns 1 if a pass ran or the device was already busy with writeback, and 0 if s_umount could
// not be had without sleeping.
int try_to_writeback_inodes_sb_nr(super_block *sb, unsigned long nr, wb_reason reason)
{
	if (writeback_in_progress(sb->s_bdi))
		return 1;
	if (!down_read_trylock(&sb->s_umount))
		return 0;
	writeback_inodes_sb_nr(sb, nr, reason);
	up_read(&sb->s_umount);
	return 1;
}

int try_to_writeback_inodes_sb(super_block *sb, wb_reason reason)
{
	return try_to_writeback_inodes_sb_nr(sb, nr_dirty_pages() + unsigned(get_nr_dirty_inodes()), reason);
}

// Writes and waits for the super block's data: the queued integrity pass deals with dirty inodes,
// then wait_sb_inodes catches pages already on their way.
void sync_inodes_sb(super_block *sb)
{
	if (sb->s_bdi == &noop_backing_dev_info)
		return;
	warn_umount_unlocked(sb);
	DECLARE_COMPLETION(done);
	writeback_work work = {};
	work.only_sb = sb;
	work.sync_mode = WB_SYNC_ALL;
	work.pages_left = 0x7fffffff;
	work.range_cyclic = 0;
	work.done = &done;
	work.reason = WB_REASON_SYNC;
	bdi_queue_work(sb->s_bdi, &work);
	wait_for_completion(&done);
	wait_sb_inodes(sb);
}
