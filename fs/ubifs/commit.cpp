/*
 * The commit: the journal's changes made part of the on-flash index and
 * LEB properties, so that the log can be emptied. commit_sem is the
 * journal's barrier: journal operations hold it shared, a commit holds it
 * exclusively only while it starts; the bulk of the writing runs beside
 * new journal writes. One background thread per read-write mount commits
 * when the journal fills and flushes write-buffers whose timers ran out.
 *
 * Locks: the commit-state lock is empty on this one processor.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/wait.h>
#include "ubifs.h"

namespace {

// Stores the state before waking, so that a sleeper in wait_for_commit which tests it again after
// the wake-up sees the new value and leaves its loop.
void set_state_and_wake(ubifs_fs_info *c, int state)
{
	c->cmt_state = state;
	wake_up_all(&c->cmt_wq);
}

// Looks only at the two roots: a change anywhere in the index or LPT is expected to have marked
// its root dirty. A root that is not in memory counts as unchanged. The assertions check that
// expectation against the dirty counters.
bool nothing_to_commit(const ubifs_fs_info *c)
{
	/* A mount or a remount to read-write always writes a fresh master node. */
	if (c->mounting || c->remounting_rw)
		return false;
	const ubifs_znode *zroot = c->root_zbranch.child;
	if (zroot && ubifs_zn_dirty(zroot))
		return false;
	if (c->lpt_root && test_bit(DIRTY_CNODE, &c->lpt_root->flags))
		return false;
	ubifs_assert(c->dirty_zn_cnt == 0);
	ubifs_assert(c->dirty_pn_cnt == 0);
	ubifs_assert(c->dirty_nn_cnt == 0);
	return true;
}

// Must run while commit_sem is held exclusively. The index about to be written may point at nodes
// that still sit in write-buffers, and no journal operation may refill a buffer once it is synced.
// The first error ends the pass.
int sync_all_wbufs(ubifs_fs_info *c)
{
	for (int i = 0; i < c->jhead_cnt; i++) {
		guard<mutex_held> g(&c->jheads[i].wbuf.io_mutex);
		int err = ubifs_wbuf_sync_nolock(&c->jheads[i].wbuf);
		if (err)
			return err;
	}
	return 0;
}

// The caller holds mst_mutex. The root and the space totals come in as copies taken at commit
// start, because the live ones move on with new journal writes. Fields not set here, such as
// gc_lnum, keep what the node in memory already holds.
void fill_master(ubifs_fs_info *c, int new_ltail_lnum, const ubifs_zbranch *zroot, const ubifs_lp_stats *lst)
{
	ubifs_mst_node *m = c->mst_node;
	m->cmt_no.set(c->cmt_no);
	m->log_lnum.set(u32(new_ltail_lnum));
	m->root_lnum.set(u32(zroot->lnum));
	m->root_offs.set(u32(zroot->offs));
	m->root_len.set(u32(zroot->len));
	m->ihead_lnum.set(u32(c->ihead_lnum));
	m->ihead_offs.set(u32(c->ihead_offs));
	m->index_size.set(c->old_idx_sz);
	m->lpt_lnum.set(u32(c->lpt_lnum));
	m->lpt_offs.set(u32(c->lpt_offs));
	m->nhead_lnum.set(u32(c->nhead_lnum));
	m->nhead_offs.set(u32(c->nhead_offs));
	m->ltab_lnum.set(u32(c->ltab_lnum));
	m->ltab_offs.set(u32(c->ltab_offs));
	m->lsave_lnum.set(u32(c->lsave_lnum));
	m->lsave_offs.set(u32(c->lsave_offs));
	m->lscan_lnum.set(u32(c->lscan_lnum));
	m->empty_lebs.set(u32(lst->empty_lebs));
	m->idx_lebs.set(u32(lst->idx_lebs));
	m->total_free.set(u64(lst->total_free));
	m->total_dirty.set(u64(lst->total_dirty));
	m->total_used.set(u64(lst->total_used));
	m->total_dead.set(u64(lst->total_dead));
	m->total_dark.set(u64(lst->total_dark));
	// Changes the one flag bit and keeps the others as they were.
	u32 flags = m->flags.get();
	m->flags.set(c->no_orphs ? flags | UBIFS_MST_NO_ORPHS : flags & ~UBIFS_MST_NO_ORPHS);
}

/* Entered with commit_sem held exclusively and a running state; releases commit_sem on every path. */
int do_commit(ubifs_fs_info *c)
{
	bool sem_held = true;
	int err = 0, new_ltail_lnum = 0, old_ltail_lnum;
	ubifs_zbranch zroot;
	ubifs_lp_stats lst;

	ubifs_assert(!c->ro_media && !c->ro_mount);
	// An earlier error has made the file system read-only, so the commit is refused and its state
	// becomes broken, which also releases any waiters.
	if (c->ro_error) {
		err = -EROFS;
		goto out_up;
	}
	// With nothing dirty no flash is written and the commit number stays as it is.
	if (nothing_to_commit(c)) {
		up_write(&c->commit_sem);
		set_state_and_wake(c, COMMIT_RESTING);
		return 0;
	}
	err = sync_all_wbufs(c);
	if (err)
		goto out_up;

	// The same number goes into the master node through fill_master. It is not taken back on
	// failure, since a failed commit ends in read-only mode.
	c->cmt_no += 1;
	// The start phase runs with journal operations shut out, so every step sees one frozen state.
	// The first error skips the remaining steps.
	err = ubifs_gc_start_commit(c);
	if (!err)
		err = dbg_check_lprops(c);
	if (!err)
		err = ubifs_log_start_commit(c, &new_ltail_lnum);
	if (!err)
		err = ubifs_tnc_start_commit(c, &zroot);
	if (!err)
		err = ubifs_lpt_start_commit(c);
	if (!err)
		err = ubifs_orphan_start_commit(c);
	if (err)
		goto out_up;
	// Copied before the semaphore is released, so that the totals belong to the same moment as
	// zroot; afterwards new writes change them.
	ubifs_get_lp_stats(c, &lst);
	up_write(&c->commit_sem);
	sem_held = false;

	// The end phase runs beside new journal operations, while cmt_state still says that a commit
	// is running.
	err = ubifs_tnc_end_commit(c);
	if (!err)
		err = ubifs_lpt_end_commit(c);
	if (!err)
		err = ubifs_orphan_end_commit(c);
	// Read before ubifs_log_end_commit is given the new tail, because ubifs_log_post_commit needs
	// the old one.
	old_ltail_lnum = c->log_tail_lnum;
	if (!err)
		err = ubifs_log_end_commit(c, new_ltail_lnum);
	// The master node on flash still refers to the old index here, so that index must be intact in
	// case power fails before the new master is written.
	if (!err)
		err = dbg_check_old_index(c, &zroot);
	if (err)
		goto out;
	{
		guard<mutex_held> g(&c->mst_mutex);
		fill_master(c, new_ltail_lnum, &zroot, &lst);
		err = ubifs_write_master(c);
	}
	// Cleaning up waits for the master node: until it is written, a mount after a power cut would
	// start from the old master and need the old log.
	if (!err)
		err = ubifs_log_post_commit(c, old_ltail_lnum);
	if (!err)
		err = ubifs_gc_end_commit(c);
	if (!err)
		err = ubifs_lpt_post_commit(c);
	if (err)
		goto out;
	set_state_and_wake(c, COMMIT_RESTING);
	return 0;

out_up:
	if (sem_held)
		up_write(&c->commit_sem);
out:
	printk(KERN_ERR "UBIFS error (pid %d): %s: commit failed, error %d\n", task_pid_nr(current), "do_commit", err);
	// Broken is final: none of the state changes here leads out of it, and ubifs_run_commit
	// answers -EROFS from then on.
	set_state_and_wake(c, COMMIT_BROKEN);
	ubifs_ro_mode(c, err);
	return err;
}

bool commit_running(const ubifs_fs_info *c)
{
	int state = __atomic_load_n(&c->cmt_state, __ATOMIC_ACQUIRE);
	return state == COMMIT_RUNNING_BACKGROUND || state == COMMIT_RUNNING_REQUIRED;
}

// Sleeps until neither running state is set, and returns 0 whether the commit came to rest or
// broke.
int wait_for_commit(ubifs_fs_info *c)
{
	DEFINE_WAIT(w);
	for (;;) {
		// The task is queued before it tests the state. A wake-up that falls between the test and
		// schedule() then makes it runnable again instead of being lost.
		prepare_to_wait(&c->cmt_wq, &w, TASK_UNINTERRUPTIBLE);
		if (!commit_running(c))
			break;
		schedule();
	}
	finish_wait(&c->cmt_wq, &w);
	return 0;
}

/* The thread's commit, when one is asked for. */
int run_bg_commit(ubifs_fs_info *c)
{
	// A first look without the semaphore avoids stopping the journal for nothing. The state is
	// tested again below because another task may have committed during the wait in down_write.
	if (c->cmt_state != COMMIT_BACKGROUND && c->cmt_state != COMMIT_REQUIRED)
		return 0;
	down_write(&c->commit_sem);
	if (c->cmt_state == COMMIT_REQUIRED)
		c->cmt_state = COMMIT_RUNNING_REQUIRED;
	else if (c->cmt_state == COMMIT_BACKGROUND)
		c->cmt_state = COMMIT_RUNNING_BACKGROUND;
	else {
		up_write(&c->commit_sem);
		return 0;
	}
	return do_commit(c);
}

} // namespace

// Only raises the urgency and neither starts a commit nor wakes the thread. A required,
// running-and-required or broken state stays as it is.
void ubifs_commit_required(ubifs_fs_info *c)
{
	switch (c->cmt_state) {
	case COMMIT_RESTING:
	case COMMIT_BACKGROUND:
		c->cmt_state = COMMIT_REQUIRED;
		break;
	case COMMIT_RUNNING_BACKGROUND:
		c->cmt_state = COMMIT_RUNNING_REQUIRED;
		break;
	default:
		break;
	}
}

void ubifs_request_bg_commit(ubifs_fs_info *c)
{
	if (c->cmt_state != COMMIT_RESTING)
		return;
	c->cmt_state = COMMIT_BACKGROUND;
	if (c->bgt && !c->need_bgt) {
		// Set before the wake-up, because the thread goes back to sleep when it finds need_bgt
		// clear. If it was already set, the thread has been told.
		c->need_bgt = 1;
		wake_up_process(c->bgt);
	}
}

// Turns a mere background request into a required commit, so that the caller runs it at once;
// nonzero means a commit is due.
int ubifs_gc_should_commit(ubifs_fs_info *c)
{
	if (c->cmt_state == COMMIT_BACKGROUND)
		c->cmt_state = COMMIT_REQUIRED;
	return c->cmt_state == COMMIT_REQUIRED;
}

// Joins a running commit or runs one itself. The caller must not hold commit_sem shared, or
// down_write would wait for the caller itself.
int ubifs_run_commit(ubifs_fs_info *c)
{
	if (c->cmt_state == COMMIT_BROKEN)
		return -EROFS;
	if (c->cmt_state == COMMIT_RUNNING_BACKGROUND)
		c->cmt_state = COMMIT_RUNNING_REQUIRED;
	if (c->cmt_state == COMMIT_RUNNING_REQUIRED)
		return wait_for_commit(c);

	down_write(&c->commit_sem);
	/* Another task may have committed or broken the commit while this one waited. */
	if (c->cmt_state == COMMIT_BROKEN) {
		up_write(&c->commit_sem);
		return -EROFS;
	}
	// Holding the semaphore does not prove that no commit runs, since do_commit gives it up after
	// its start phase. Such a commit is joined, not started a second time.
	if (c->cmt_state == COMMIT_RUNNING_BACKGROUND)
		c->cmt_state = COMMIT_RUNNING_REQUIRED;
	if (c->cmt_state == COMMIT_RUNNING_REQUIRED) {
		up_write(&c->commit_sem);
		return wait_for_commit(c);
	}
	c->cmt_state = COMMIT_RUNNING_REQUIRED;
	return do_commit(c);
}

int ubifs_bg_thread(void *info)
{
	auto *c = static_cast<ubifs_fs_info *>(info);
	ubifs_msg("background thread \"%s\" started, PID %d", c->bgt_name, task_pid_nr(current));
	while (!kthread_should_stop()) {
		// Marked as sleeping before need_bgt is read. In the opposite order a request arriving
		// between the two would wake a task that is still running, which would then sleep with
		// work pending.
		__atomic_store_n(&get_current()->state, TASK_INTERRUPTIBLE, __ATOMIC_SEQ_CST);
		if (!c->need_bgt) {
			/* A stop asked between the loop test and here must not be slept through. */
			if (kthread_should_stop())
				break;
			schedule();
			continue;
		}
		get_current()->state = TASK_RUNNING;
		// Cleared before the work, so that a request made during it causes another round.
		c->need_bgt = 0;
		int err = ubifs_bg_wbufs_sync(c);
		if (err)
			ubifs_ro_mode(c, err);
		run_bg_commit(c);
		_cond_resched();
	}
	get_current()->state = TASK_RUNNING;
	ubifs_msg("background thread \"%s\" stops", c->bgt_name);
	return 0;
}

/* ---------------------------------------------------------------- old-index check */

int dbg_old_index_check_init(ubifs_fs_info *c)
{
	// Records where the root named by c->root_zbranch lies, with its level and sequence number,
	// for the check at the next commit. Does nothing while the switch is off.
	ubifs_debug_info *d = c->dbg;
	if (!d || !dbg_switch(c, UBIFS_DBG_CHK_INDEX))
		return 0;
	d->old_zroot_lnum = c->root_zbranch.lnum;
	d->old_zroot_offs = c->root_zbranch.offs;
	d->old_zroot_len = c->root_zbranch.len;
	auto *idx = static_cast<ubifs_idx_node *>(kmalloc(size_t(c->max_idx_node_sz), GFP_NOFS));
	if (!idx)
		return -ENOMEM;
	int err = ubifs_read_node(c, idx, UBIFS_IDX_NODE, d->old_zroot_len, d->old_zroot_lnum, d->old_zroot_offs);
	if (!err) {
		d->old_zroot_level = idx->level.get();
		d->old_zroot_sqnum = idx->ch.sqnum.get();
	}
	kfree(idx);
	return err;
}

namespace {

/* One index node of the walk, with the bounds its keys must keep. */
struct old_idx_frame {
	// Owned by the frame; null once the node is popped or if none was read.
	ubifs_idx_node *idx;
	int iip; /* the branch of idx being walked */
	ubifs_key upper;
};

constexpr int OLD_IDX_MAX_DEPTH = 64;

// Returns 0 or a positive code for the broken rule, which the caller can tell from a negative
// errno. Children must lie one level below their parent and carry a lower sequence number, as they
// are written first.
int check_old_index_node(const ubifs_fs_info *c, const ubifs_idx_node *idx, const old_idx_frame *parent,
			 const ubifs_key &lower, const ubifs_key &upper)
{
	int child_cnt = idx->child_cnt.get();
	if (child_cnt < 1 || child_cnt > c->fanout)
		return 1;
	int level = idx->level.get();
	unsigned long long sqnum = idx->ch.sqnum.get();
	if (!parent) {
		if (level != c->dbg->old_zroot_level || sqnum != c->dbg->old_zroot_sqnum)
			return level != c->dbg->old_zroot_level ? 2 : 3;
	} else {
		if (level != parent->idx->level.get() - 1)
			return 3;
		if (sqnum >= parent->idx->ch.sqnum.get())
			return 4;
	}
	ubifs_key first = key_read(ubifs_idx_branch(c, idx, 0)->key);
	if (keys_cmp(first, lower) < 0)
		return 5;
	ubifs_key last = key_read(ubifs_idx_branch(c, idx, child_cnt - 1)->key);
	int cmp = keys_cmp(last, upper);
	if (cmp > 0)
		return 6;
	// Names with the same hash share a key and may spill into the next sibling, so only a hash key
	// may equal the upper bound.
	if (cmp == 0 && !is_hash_key(last))
		return 7;
	return 0;
}

} // namespace

// Walks the index of the previous commit depth first on a heap-allocated stack, then records the
// new root for the next check.
int dbg_check_old_index(ubifs_fs_info *c, const ubifs_zbranch *zroot)
{
	if (!c->dbg || !dbg_switch(c, UBIFS_DBG_CHK_INDEX))
		return 0;
	ubifs_debug_info *d = c->dbg;
	int err = 0;
	/* Switched on after the mount: the next commit's root is the first one known. */
	if (!d->old_zroot_len)
		goto init;
	{
	auto *stack = static_cast<old_idx_frame *>(kmalloc(sizeof(old_idx_frame) * OLD_IDX_MAX_DEPTH, GFP_NOFS | __GFP_ZERO));
	if (!stack)
		return -ENOMEM;
	int depth = 0, lnum = d->old_zroot_lnum, offs = d->old_zroot_offs, len = d->old_zroot_len;
	ubifs_key lower = {}, upper = make_key(0xFFFFFF00, UBIFS_TRUN_KEY, UBIFS_S_KEY_BLOCK_MASK);
	bool root = true;
	for (;;) {
		/* Read the node at (lnum, offs, len) and push it. */
		if (depth == OLD_IDX_MAX_DEPTH) {
			err = 3;
			break;
		}
		old_idx_frame *f = &stack[depth];
		f->idx = static_cast<ubifs_idx_node *>(kmalloc(size_t(c->max_idx_node_sz), GFP_NOFS));
		if (!f->idx) {
			err = -ENOMEM;
			break;
		}
		if (len < c->min_idx_node_sz || len > c->max_idx_node_sz)
			err = -EINVAL;
		else
			err = ubifs_read_node(c, f->idx, UBIFS_IDX_NODE, len, lnum, offs);
		if (err) {
			depth++;
			break;
		}
		if (root)
			lower = key_read(ubifs_idx_branch(c, f->idx, 0)->key);
		err = check_old_index_node(c, f->idx, depth ? &stack[depth - 1] : nullptr, lower, upper);
		depth++;
		if (err)
			break;
		root = false;
		f->iip = 0;
		f->upper = upper;
		/* Find the next branch to descend: down from a node above level 0, else up to the next sibling. */
		bool found = false;
		while (depth) {
			old_idx_frame *t = &stack[depth - 1];
			int cnt = t->idx->child_cnt.get();
			// Branches of a level 0 node point at leaf nodes, so such a node is popped without
			// descending.
			if (t->idx->level.get() > 0 && t->iip < cnt) {
				const ubifs_branch *br = ubifs_idx_branch(c, t->idx, t->iip);
				lower = key_read(br->key);
				// A child is bounded by its own branch key and the next one. For keys 10, 20, 30
				// under an upper bound of 40, the second child gets 20 to 30 and the last 30 to
				// 40.
				upper = t->iip + 1 < cnt ? key_read(ubifs_idx_branch(c, t->idx, t->iip + 1)->key) : t->upper;
				lnum = int(br->lnum.get());
				offs = int(br->offs.get());
				len = int(br->len.get());
				t->iip++;
				found = true;
				break;
			}
			kfree(t->idx);
			t->idx = nullptr;
			depth--;
			if (depth)
				upper = stack[depth - 1].upper;
		}
		if (!found)
			break;
	}
	if (err) {
		if (depth) {
			old_idx_frame *f = &stack[depth - 1];
			// iip was advanced before the descent, so the branch that led to the failing node is
			// iip - 1.
			ubifs_err("dumping index node (iip=%d)", depth > 1 ? stack[depth - 2].iip - 1 : 0);
			if (f->idx && err > 0)
				ubifs_dump_node(c, f->idx);
			if (depth > 1) {
				ubifs_err("dumping parent index node");
				ubifs_dump_node(c, stack[depth - 2].idx);
			}
		}
		ubifs_err("failed, error %d", err);
		if (err > 0)
			err = -EINVAL;
	}
	for (int i = 0; i < OLD_IDX_MAX_DEPTH; i++)
		kfree(stack[i].idx);
	kfree(stack);
	if (err)
		return err;
	}
init:
	// The init function reads its place from c->root_zbranch, so the new root's place is lent to
	// it and the saved one put back whatever the result.
	ubifs_zbranch saved = c->root_zbranch;
	c->root_zbranch.lnum = zroot->lnum;
	c->root_zbranch.offs = zroot->offs;
	c->root_zbranch.len = zroot->len;
	err = dbg_old_index_check_init(c);
	c->root_zbranch.lnum = saved.lnum;
	c->root_zbranch.offs = saved.offs;
	c->root_zbranch.len = saved.len;
	return err;
}
