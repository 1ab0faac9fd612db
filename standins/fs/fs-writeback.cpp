/*
 * The flusher's side of writeback, until it exists: marking an inode dirty
 * records the kinds in its state and lists it nowhere; a flusher thread
 * sleeps until it is stopped, and writeback of a device's inodes, or of
 * one inode written out now, writes nothing, and neither do the requests
 * for background writeback or for some pages, nor reclaim's call for the
 * flushers; no inode is ever under writeback, so none is waited for.
 */
#include <qarno/backing-dev.h>
#include <qarno/fs.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/writeback.h>

void __mark_inode_dirty(inode *i, int flags) { i->i_state |= flags; }

void wakeup_flusher_threads(long, wb_reason) {}

int write_inode_now(inode *, int) { return 0; }
int sync_inode_metadata(inode *, int) { return 0; }
void inode_wait_for_writeback(inode *) {}

long wb_do_writeback(bdi_writeback *, int) { return 0; }

long writeback_inodes_wb(bdi_writeback *, long, wb_reason) { return 0; }
void bdi_start_background_writeback(backing_dev_info *) {}
void bdi_start_writeback(backing_dev_info *, long, wb_reason) {}

int bdi_writeback_thread(void *)
{
	while (!kthread_should_stop()) {
		__atomic_store_n(&get_current()->state, TASK_INTERRUPTIBLE, __ATOMIC_SEQ_CST);
		if (kthread_should_stop())
			break;
		schedule();
	}
	get_current()->state = TASK_RUNNING;
	return 0;
}
