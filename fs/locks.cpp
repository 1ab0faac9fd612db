/*
 * File locks and leases: POSIX record locks (split and merged per owner,
 * with deadlock detection for waiters), flock locks, leases broken at open
 * and truncation, the checks of mandatory locking, the fcntl and flock
 * calls, removal at close, and /proc/locks.
 */
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/fdtable.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kdev_t.h>
#include <qarno/locks.h>
#include <qarno/namei.h>
#include <qarno/pagemap.h>
#include <qarno/pid.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/seq_file.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

// Consulted when a new lease is about to be inserted; a file that already has a lease can still
// change or drop it when this is 0.
int leases_enable = 1;
// In seconds. Zero or less sets no deadline, so a broken lease then stays until its holder gives
// it up.
int lease_break_time = 45;

/* Every inserted lock, newest first; every POSIX request waiting on a POSIX lock. */
static LIST_HEAD(file_lock_list);
static LIST_HEAD(blocked_list);
static constinit kmem_cache *filelock_cache;

static bool is_posix(const file_lock *fl) { return fl->fl_flags & FLK_POSIX; }
static bool is_flock(const file_lock *fl) { return fl->fl_flags & FLK_FLOCK; }
static bool is_lease(const file_lock *fl) { return fl->fl_flags & FLK_LEASE; }
// While either flag is set, fl_type still holds the type from before the break; lease_modify()
// changes the type and clears the flag.
static bool lease_breaking(const file_lock *fl) { return fl->fl_flags & (FLK_UNLOCK_PENDING | FLK_DOWNGRADE_PENDING); }

static ::pid *current_tgid_ref() { return get_current()->group_leader->pids[PIDTYPE_PID].pid; }
static unsigned current_tgid() { return task_tgid_vnr(get_current()); }

/* Records. */

static void locks_init_lock_heads(file_lock *fl)
{
	INIT_LIST_HEAD(&fl->fl_global_link);
	INIT_LIST_HEAD(&fl->fl_waiters);
	__init_waitqueue_head(&fl->fl_wait, "&fl->fl_wait", nullptr);
}

file_lock *locks_alloc_lock()
{
	// Zeroing leaves every pointer, flag and deadline empty, so only the list heads and the wait
	// queue need setting up.
	file_lock *fl = static_cast<file_lock *>(kmem_cache_alloc(filelock_cache, GFP_KERNEL | __GFP_ZERO));
	if (fl)
		locks_init_lock_heads(fl);
	return fl;
}

void locks_release_private(file_lock *fl)
{
	if (fl->fl_ops && fl->fl_ops->release_private)
		fl->fl_ops->release_private(fl);
	fl->fl_ops = nullptr;
	fl->fl_lm_ops = nullptr;
}

// The record must be off all lists and have no sleeper or waiter. locks_delete_lock() arranges
// this for inserted locks; requests have to be taken off their queue first.
void locks_free_lock(file_lock *fl)
{
	BUG_ON(waitqueue_active(&fl->fl_wait));
	BUG_ON(!list_empty(&fl->fl_waiters));
	BUG_ON(!list_empty(&fl->fl_global_link));
	locks_release_private(fl);
	kmem_cache_free(filelock_cache, fl);
}

// Clears fl_ops without calling its release hook, so it suits a record that holds no private state
// yet.
void locks_init_lock(file_lock *fl)
{
	memset(fl, 0, sizeof(*fl));
	locks_init_lock_heads(fl);
}

// Copies what describes the lock but neither the file nor the operation tables, so a conflict can
// be reported without sharing the holder's private state.
void __locks_copy_lock(file_lock *dst, const file_lock *src)
{
	dst->fl_owner = src->fl_owner;
	dst->fl_pid = src->fl_pid;
	dst->fl_file = nullptr;
	dst->fl_flags = src->fl_flags;
	dst->fl_type = src->fl_type;
	dst->fl_start = src->fl_start;
	dst->fl_end = src->fl_end;
	dst->fl_ops = nullptr;
	dst->fl_lm_ops = nullptr;
}

static void locks_copy_private(file_lock *dst, file_lock *src)
{
	if (src->fl_ops && src->fl_ops->copy)
		src->fl_ops->copy(dst, src);
	dst->fl_ops = src->fl_ops;
	dst->fl_lm_ops = src->fl_lm_ops;
}

// The private state of dst is released before it is overwritten. The copy hook runs after the
// plain fields are in place, so it sees a filled-in dst.
void locks_copy_lock(file_lock *dst, file_lock *src)
{
	locks_release_private(dst);
	__locks_copy_lock(dst, src);
	dst->fl_file = src->fl_file;
	locks_copy_private(dst, src);
}

/* Lists. */

static void __locks_delete_block(file_lock *waiter)
{
	// Both removals leave the links pointing at themselves, so this may be repeated on a request
	// that has already been woken.
	list_del_init(&waiter->fl_waiters);
	list_del_init(&waiter->fl_global_link);
	waiter->fl_inode_next = nullptr;
}

static void locks_delete_block(file_lock *waiter)
{
	lock_flocks();
	__locks_delete_block(waiter);
	unlock_flocks();
}

// A waiter's fl_inode_next points at its blocker instead of at the next lock of the inode;
// wait_unblocked() and the deadlock search both read it that way. Waiters join at the tail and are
// woken in order of arrival. Only those behind a POSIX lock enter blocked_list, so flock and lease
// waits take no part in deadlock detection.
static void locks_insert_block(file_lock *blocker, file_lock *waiter)
{
	BUG_ON(!list_empty(&waiter->fl_waiters));
	list_add_tail(&waiter->fl_waiters, &blocker->fl_waiters);
	waiter->fl_inode_next = blocker;
	if (is_posix(blocker))
		list_add(&waiter->fl_global_link, &blocked_list);
}

static void locks_wake_up_blocks(file_lock *blocker)
{
	while (!list_empty(&blocker->fl_waiters)) {
		file_lock *waiter = list_first_entry(&blocker->fl_waiters, file_lock, fl_waiters);
		// Unlinked before it is told: the cleared fl_inode_next is what ends the sleep, and a
		// retry may queue the request again, which requires an empty link.
		__locks_delete_block(waiter);
		if (waiter->fl_lm_ops && waiter->fl_lm_ops->notify)
			waiter->fl_lm_ops->notify(waiter);
		else
			wake_up(&waiter->fl_wait);
	}
}

// Inserts before *pos, so the caller's position decides the order. The inode's list holds leases
// first, then flock locks, then POSIX locks grouped by owner; several loops stop at the first lock
// of another kind and depend on this.
static void locks_insert_lock(file_lock **pos, file_lock *fl)
{
	list_add(&fl->fl_global_link, &file_lock_list);
	fl->fl_pid_ref = get_pid(current_tgid_ref());
	fl->fl_inode_next = *pos;
	*pos = fl;
}

// Takes the link that points at the lock, so *pos already names the successor on return, and a
// caller's loop must not advance after it. The waiters are woken before the free, which insists on
// an empty waiter list.
static void locks_delete_lock(file_lock **pos)
{
	file_lock *fl = *pos;
	*pos = fl->fl_inode_next;
	fl->fl_inode_next = nullptr;
	list_del_init(&fl->fl_global_link);
	put_pid(fl->fl_pid_ref);
	fl->fl_pid_ref = nullptr;
	locks_wake_up_blocks(fl);
	locks_free_lock(fl);
}

/*
 * Sleeps until the request is no longer queued on a blocker, a signal
 * comes (-ERESTARTSYS) or timeout jiffies pass (0); otherwise what is left
 * of the timeout, at least 1.
 */
static long wait_unblocked(file_lock *fl, long timeout = MAX_SCHEDULE_TIMEOUT)
{
	DEFINE_WAIT(w);
	long ret;
	for (;;) {
		// The task state is set before the condition is tested; a wakeup arriving between the test
		// and schedule_timeout() then makes the sleep return at once instead of being lost.
		prepare_to_wait(&fl->fl_wait, &w, TASK_INTERRUPTIBLE);
		if (!fl->fl_inode_next) {
			ret = timeout ? timeout : 1;
			break;
		}
		if (signal_pending(get_current())) {
			ret = -ERESTARTSYS;
			break;
		}
		timeout = schedule_timeout(timeout);
		if (!timeout) {
			// The time ran out, but the request may have been unqueued in the same moment; that
			// counts as a wakeup, not as a timeout.
			ret = fl->fl_inode_next ? 0 : 1;
			break;
		}
	}
	finish_wait(&fl->fl_wait, &w);
	return ret;
}

/* Conflicts. */

static bool posix_same_owner(file_lock *a, file_lock *b)
{
	// With the same lock manager on both sides its own comparison decides. Otherwise fl_owner
	// does, which for local processes is the table of open files, so threads sharing that table
	// are one owner.
	if (a->fl_lm_ops && a->fl_lm_ops == b->fl_lm_ops && a->fl_lm_ops->compare_owner)
		return a->fl_lm_ops->compare_owner(a, b);
	return a->fl_owner == b->fl_owner;
}

static bool locks_conflict(const file_lock *a, const file_lock *b)
{
	return a->fl_type == F_WRLCK || b->fl_type == F_WRLCK;
}

// Both ends are inclusive: 0 to 9 and 10 to 19 do not overlap, 0 to 10 and 10 to 19 do.
static bool locks_overlap(const file_lock *a, const file_lock *b)
{
	return a->fl_end >= b->fl_start && b->fl_end >= a->fl_start;
}

static bool posix_locks_conflict(file_lock *caller, file_lock *sys)
{
	if (!is_posix(sys) || posix_same_owner(caller, sys))
		return false;
	return locks_overlap(caller, sys) && locks_conflict(caller, sys);
}

static bool flock_locks_conflict(const file_lock *caller, const file_lock *sys)
{
	// Ownership goes by the open file, so descriptors made by dup() or inherited over fork() never
	// conflict with each other.
	if (!is_flock(sys) || caller->fl_file == sys->fl_file)
		return false;
	// LOCK_MAND locks do not exclude other flock locks; their effect is in lock_may_read() and
	// lock_may_write().
	if ((caller->fl_type & LOCK_MAND) || (sys->fl_type & LOCK_MAND))
		return false;
	return locks_conflict(caller, sys);
}

/* Owners compared along a chain of waiters before it is taken for no deadlock. */
constexpr int MAX_DEADLK_ITERATIONS = 10;

static file_lock *what_owner_is_waiting_for(file_lock *block_fl)
{
	file_lock *fl;
	list_for_each_entry(fl, &blocked_list, fl_global_link)
		if (posix_same_owner(fl, block_fl))
			return fl->fl_inode_next;
	return nullptr;
}

// Follows the chain from the blocking lock: its owner may itself be waiting for a lock, whose
// owner may be waiting, and so on. If A holds X and requests Y, held by B, while B waits for X,
// the first step finds X, owned by A, and the request is refused. The step limit ends a walk
// around a loop that does not include the caller.
static bool posix_locks_deadlock(file_lock *caller, file_lock *block_fl)
{
	int i = 0;
	while ((block_fl = what_owner_is_waiting_for(block_fl))) {
		if (i++ > MAX_DEADLK_ITERATIONS)
			return false;
		if (posix_same_owner(caller, block_fl))
			return true;
	}
	return false;
}

/* POSIX locks. */

static int __posix_lock_file(inode *ino, file_lock *request, file_lock *conflock)
{
	file_lock *new_fl = nullptr, *new_fl2 = nullptr, *left = nullptr, *right = nullptr, *fl, **before;
	bool added = false;
	int error;

	/* Spares before the walk, so that nothing changes when one is missing. */
	if (!(request->fl_flags & FLK_ACCESS) &&
	    (request->fl_type != F_UNLCK || request->fl_start != 0 || request->fl_end != OFFSET_MAX)) {
		// Two records, because a request inside one lock of another type needs a new lock and a
		// second piece. Unlocking the whole file can split nothing and skips this, so it cannot
		// fail for want of memory. A failed allocation is judged later, if the record turns out to
		// be needed.
		new_fl = locks_alloc_lock();
		new_fl2 = locks_alloc_lock();
	}
	lock_flocks();
	if (request->fl_type != F_UNLCK) {
		for (fl = ino->i_flock; fl; fl = fl->fl_inode_next) {
			if (!posix_locks_conflict(request, fl))
				continue;
			// The caller gets the description even when the request is then queued or refused.
			if (conflock)
				__locks_copy_lock(conflock, fl);
			error = -EAGAIN;
			if (!(request->fl_flags & FLK_SLEEP))
				goto out;
			error = -EDEADLK;
			// Checked before queueing, while the request is not yet in blocked_list.
			if (posix_locks_deadlock(request, fl))
				goto out;
			error = FILE_LOCK_DEFERRED;
			// The request stays linked to the blocker after return, so a caller that gives up must
			// unqueue it before freeing it.
			locks_insert_block(fl, request);
			goto out;
		}
	}
	error = 0;
	if (request->fl_flags & FLK_ACCESS)
		goto out;

	// Finds the first lock of this owner, or the end of the list when there is none; a new lock
	// goes in at this position.
	before = &ino->i_flock;
	while ((fl = *before) && (!is_posix(fl) || !posix_same_owner(request, fl)))
		before = &fl->fl_inode_next;

	/* This owner's locks are sorted and never touch when of one type; start - 1 keeps OFFSET_MAX from overflowing. */
	while ((fl = *before) && posix_same_owner(request, fl)) {
		if (request->fl_type == fl->fl_type) {
			// A lock of the same type is passed over only if a gap lies between: 0 to 9 against a
			// request from 10 gives 9 < 9, which is false, so the two merge.
			if (fl->fl_end < request->fl_start - 1)
				goto next_lock;
			if (fl->fl_start - 1 > request->fl_end)
				break;
			if (fl->fl_start > request->fl_start)
				fl->fl_start = request->fl_start;
			else
				request->fl_start = fl->fl_start;
			if (fl->fl_end < request->fl_end)
				fl->fl_end = request->fl_end;
			else
				request->fl_end = fl->fl_end;
			// An earlier lock already carries the request and has just absorbed this one's range,
			// so this record goes.
			if (added) {
				locks_delete_lock(before);
				continue;
			}
			// From here on the stored lock stands for the request and grows as later neighbours
			// are merged into it.
			request = fl;
			added = true;
		} else {
			if (fl->fl_end < request->fl_start)
				goto next_lock;
			if (fl->fl_start > request->fl_end)
				break;
			// An unlock that touches any lock counts as done: nothing is inserted, and FLK_EXISTS
			// gives no -ENOENT.
			if (request->fl_type == F_UNLCK)
				added = true;
			if (fl->fl_start < request->fl_start)
				left = fl;
			// The lock reaches past the request, so no later lock of this owner can overlap it.
			// With a lock of 0 to 99 and a request for 40 to 59, left and right are now the same
			// record.
			if (fl->fl_end > request->fl_end) {
				right = fl;
				break;
			}
			if (fl->fl_start >= request->fl_start) {
				// The old lock lies wholly inside the request. If an earlier record already stands
				// for the request, or this is an unlock, it is deleted.
				if (added) {
					locks_delete_lock(before);
					continue;
				}
				// Otherwise the record is reused for the request, which needs no allocation. Its
				// waiters are woken first, since the new type may no longer conflict with them.
				locks_wake_up_blocks(fl);
				fl->fl_start = request->fl_start;
				fl->fl_end = request->fl_end;
				fl->fl_type = request->fl_type;
				locks_release_private(fl);
				locks_copy_private(fl, request);
				request = fl;
				added = true;
			}
		}
	next_lock:
		before = &fl->fl_inode_next;
	}

	error = -ENOLCK;
	// Still before any change in this case: a split without its second record leaves the lock as
	// it was.
	if (right && left == right && !new_fl2)
		goto out;
	error = 0;
	if (!added) {
		if (request->fl_type == F_UNLCK) {
			if (request->fl_flags & FLK_EXISTS)
				error = -ENOENT;
			goto out;
		}
		// Reached when no stored lock could take the request over, so a record of its own is
		// needed.
		if (!new_fl) {
			error = -ENOLCK;
			goto out;
		}
		locks_copy_lock(new_fl, request);
		locks_insert_lock(before, new_fl);
		new_fl = nullptr;
	}
	if (right) {
		// For a read lock of 0 to 99 and a write request for 40 to 59, the new lock was inserted
		// before the old one. The copy made here goes before both and is cut to 0 to 39, the old
		// record to 60 to 99, which keeps the owner's locks sorted.
		if (left == right) {
			/* The request lies inside one lock: its first part becomes a lock of its own. */
			left = new_fl2;
			new_fl2 = nullptr;
			locks_copy_lock(left, right);
			locks_insert_lock(before, left);
		}
		right->fl_start = request->fl_end + 1;
		// Waiters queued on the old range may want bytes it no longer covers, so they must look
		// again.
		locks_wake_up_blocks(right);
	}
	if (left) {
		left->fl_end = request->fl_start - 1;
		locks_wake_up_blocks(left);
	}
out:
	unlock_flocks();
	if (new_fl)
		locks_free_lock(new_fl);
	if (new_fl2)
		locks_free_lock(new_fl2);
	return error;
}

int posix_lock_file(file *f, file_lock *fl, file_lock *conflock)
{
	return __posix_lock_file(file_inode(f), fl, conflock);
}

/* Tries again each time the request is woken from its queue; a signal takes it off the queue. */
template <typename Attempt> static int lock_waiting(file_lock *fl, Attempt attempt)
{
	for (;;) {
		int error = attempt();
		if (error != FILE_LOCK_DEFERRED)
			return error;
		long w = wait_unblocked(fl);
		if (w < 0) {
			// Needed even if the request was woken just before the signal; the caller frees it
			// next, and it must be on no list by then.
			locks_delete_block(fl);
			return (int)w;
		}
	}
}

int posix_lock_file_wait(file *f, file_lock *fl)
{
	return lock_waiting(fl, [&] { return posix_lock_file(f, fl, nullptr); });
}

void posix_test_lock(file *f, file_lock *fl)
{
	lock_flocks();
	for (file_lock *cfl = file_inode(f)->i_flock; cfl; cfl = cfl->fl_inode_next) {
		if (!posix_locks_conflict(fl, cfl))
			continue;
		// Overwrites the request with the holder's lock, the form in which F_GETLK reports a
		// conflict; F_UNLCK below says that there is none.
		__locks_copy_lock(fl, cfl);
		/* a lock manager's process id is its client's, not the local thread's that inserted it */
		if (cfl->fl_pid_ref && !cfl->fl_lm_ops)
			fl->fl_pid = pid_vnr(cfl->fl_pid_ref);
		unlock_flocks();
		return;
	}
	fl->fl_type = F_UNLCK;
	unlock_flocks();
}

int vfs_test_lock(file *f, file_lock *fl)
{
	if (f->f_op && f->f_op->lock)
		return f->f_op->lock(f, F_GETLK, fl);
	posix_test_lock(f, fl);
	return 0;
}

// A filesystem with its own lock method decides alone, and conf is not passed to it.
int vfs_lock_file(file *f, unsigned cmd, file_lock *fl, file_lock *conf)
{
	if (f->f_op && f->f_op->lock)
		return f->f_op->lock(f, cmd, fl);
	return posix_lock_file(f, fl, conf);
}

int vfs_cancel_lock(file *f, file_lock *fl)
{
	if (f->f_op && f->f_op->lock)
		return f->f_op->lock(f, F_CANCELLK, fl);
	return 0;
}

// -ENOENT means the waiter was no longer queued, so its wakeup has already happened or it never
// waited.
int posix_unblock_lock(file *, file_lock *waiter)
{
	int status = 0;
	lock_flocks();
	if (waiter->fl_inode_next)
		__locks_delete_block(waiter);
	else
		status = -ENOENT;
	unlock_flocks();
	return status;
}

/* flock locks. */

static int flock_lock_file(file *filp, file_lock *request)
{
	inode *ino = file_inode(filp);
	file_lock *new_fl = nullptr, **before, *fl;
	bool found = false;
	int error = 0;

	if (!(request->fl_flags & FLK_ACCESS) && request->fl_type != F_UNLCK) {
		// Allocated before lock_flocks() and before the old lock is dropped, so a lack of memory
		// leaves the file's lock as it was.
		new_fl = locks_alloc_lock();
		if (!new_fl)
			return -ENOMEM;
	}
	lock_flocks();
	if (!(request->fl_flags & FLK_ACCESS)) {
		for (before = &ino->i_flock; (fl = *before); before = &fl->fl_inode_next) {
			if (is_posix(fl))
				break;
			if (is_lease(fl) || fl->fl_file != filp)
				continue;
			// The file already has a lock of this type: success, with nothing changed.
			if (request->fl_type == fl->fl_type)
				goto out;
			/* A change of type is no atomic conversion: the old lock goes first. */
			found = true;
			locks_delete_lock(before);
			break;
		}
		// Type changes and plain unlocks share the removal above. If a new type then meets a
		// conflict, the old lock stays gone, even for a nonblocking call.
		if (request->fl_type == F_UNLCK) {
			if ((request->fl_flags & FLK_EXISTS) && !found)
				error = -ENOENT;
			goto out;
		}
		/* Give a waiter the chance to take the file that just came free. */
		if (found) {
			unlock_flocks();
			_cond_resched();
			lock_flocks();
		}
	}
	// The list is walked afresh, since it may have changed while the lock was let go. Without a
	// conflict, before ends at the first POSIX lock or at the end of the list, which is where a
	// flock lock belongs.
	for (before = &ino->i_flock; (fl = *before); before = &fl->fl_inode_next) {
		if (is_posix(fl))
			break;
		if (is_lease(fl) || !flock_locks_conflict(request, fl))
			continue;
		error = -EAGAIN;
		if (!(request->fl_flags & FLK_SLEEP))
			goto out;
		error = FILE_LOCK_DEFERRED;
		locks_insert_block(fl, request);
		goto out;
	}
	if (request->fl_flags & FLK_ACCESS)
		goto out;
	locks_copy_lock(new_fl, request);
	locks_insert_lock(before, new_fl);
	new_fl = nullptr;
	error = 0;
out:
	unlock_flocks();
	if (new_fl)
		locks_free_lock(new_fl);
	return error;
}

int flock_lock_file_wait(file *f, file_lock *fl)
{
	return lock_waiting(fl, [&] { return flock_lock_file(f, fl); });
}

static int flock_type(unsigned cmd, int *type)
{
	// For a mandatory lock the access bits themselves become the type, so fl_type is then none of
	// F_RDLCK, F_WRLCK and F_UNLCK.
	if (cmd & LOCK_MAND)
		*type = cmd & (LOCK_MAND | LOCK_READ | LOCK_WRITE);
	else if (cmd == LOCK_SH)
		*type = F_RDLCK;
	else if (cmd == LOCK_EX)
		*type = F_WRLCK;
	else if (cmd == LOCK_UN)
		*type = F_UNLCK;
	else
		return -EINVAL;
	return 0;
}

long sys_flock(unsigned fd, unsigned cmd)
{
	int fput_needed;
	file *filp = fget_light(fd, &fput_needed);
	if (!filp)
		return -EBADF;
	bool can_sleep = !(cmd & LOCK_NB);
	cmd &= ~LOCK_NB;
	int type;
	long error = -EBADF;
	// An ordinary lock needs a file open for reading or writing; unlocking and LOCK_MAND do not.
	if (cmd != LOCK_UN && !(cmd & LOCK_MAND) && !(filp->f_mode & (FMODE_READ | FMODE_WRITE)))
		goto out;
	error = flock_type(cmd, &type);
	if (error)
		goto out;
	{
		file_lock *fl = locks_alloc_lock();
		error = -ENOMEM;
		if (!fl)
			goto out;
		fl->fl_file = filp;
		fl->fl_pid = current_tgid();
		fl->fl_flags = FLK_FLOCK | (can_sleep ? FLK_SLEEP : 0);
		fl->fl_type = type;
		fl->fl_end = OFFSET_MAX;
		if (filp->f_op && filp->f_op->flock)
			error = filp->f_op->flock(filp, can_sleep ? F_SETLKW : F_SETLK, fl);
		else
			error = flock_lock_file_wait(filp, fl);
		// The request was only a template: a granted lock is a separate copy in the inode's list.
		locks_free_lock(fl);
	}
out:
	fput_light(filp, fput_needed);
	return error;
}

/* fcntl records. */

/*
 * whence/start/len of a user record into fl's range. The sums wrap as the
 * record's width does (32 bits for the o32 record), so that a range past
 * the end of the offsets is refused rather than undefined.
 */
static int to_posix_lock(file *filp, file_lock *fl, int type, int whence, s64 start, s64 len, bool narrow)
{
	u64 base;
	switch (whence) {
	case SEEK_SET:
		base = 0;
		break;
	case SEEK_CUR:
		base = filp->f_pos;
		break;
	case SEEK_END:
		base = i_size_read(file_inode(filp));
		break;
	default:
		return -EINVAL;
	}
	// The narrow form keeps the low 32 bits and extends their sign: 0x7fffffff + 1 becomes
	// -0x80000000, which the checks below catch.
	auto wrap = [narrow](u64 v) { return narrow ? (s64)(s32)(u32)v : (s64)v; };
	s64 s = wrap(wrap(base) + (u64)start);
	if (s < 0)
		return -EINVAL;
	s64 e = OFFSET_MAX;
	// A start of 100 with length 10 covers 100 to 109, with length -10 it covers 90 to 99, and
	// with length 0 it runs to OFFSET_MAX.
	if (len > 0) {
		e = wrap((u64)s + (u64)len - 1);
	} else if (len < 0) {
		e = s - 1;
		s = wrap((u64)s + (u64)len);
		if (s < 0)
			return -EINVAL;
	}
	// The end has wrapped: for a 32-bit record, start 0x7fffffff and length 2 give a negative end.
	if (e < s)
		return -EOVERFLOW;
	fl->fl_start = s;
	fl->fl_end = e;
	fl->fl_owner = get_current()->files;
	fl->fl_pid = current_tgid();
	fl->fl_file = filp;
	fl->fl_flags = FLK_POSIX;
	fl->fl_ops = nullptr;
	fl->fl_lm_ops = nullptr;
	// Relies on F_RDLCK and F_UNLCK bounding the three lock types.
	if (type < F_RDLCK || type > F_UNLCK)
		return -EINVAL;
	fl->fl_type = type;
	return 0;
}

/*
 * The record of a conflict, for a user record whose offsets and lengths
 * are at most max (-EOVERFLOW beyond): a lock of bytes 0 to max is one
 * byte longer than such a record can say.
 */
static int conflict_range(const file_lock *fl, s64 max, s64 *start, s64 *len)
{
	// An end of OFFSET_MAX is exempt because it is reported as length 0, which fits either record.
	if (fl->fl_start > max || (fl->fl_end != OFFSET_MAX && fl->fl_end > max))
		return -EOVERFLOW;
	*start = fl->fl_start;
	*len = fl->fl_end == OFFSET_MAX ? 0 : fl->fl_end - fl->fl_start + 1;
	return *len > max ? -EOVERFLOW : 0;
}

static int flock_to_posix_lock(file *filp, file_lock *fl, const flock32 &r)
{
	return to_posix_lock(filp, fl, r.l_type, r.l_whence, r.l_start, r.l_len, true);
}

static int flock64_to_posix_lock(file *filp, file_lock *fl, const flock64 &r)
{
	return to_posix_lock(filp, fl, r.l_type, r.l_whence, r.l_start, r.l_len, false);
}

static int record_to_posix_lock(file *filp, file_lock *fl, const flock32 &r) { return flock_to_posix_lock(filp, fl, r); }
static int record_to_posix_lock(file *filp, file_lock *fl, const flock64 &r) { return flock64_to_posix_lock(filp, fl, r); }

/* F_GETLK on either record: R is flock32 or flock64. */
template <typename R> static long getlk(file *filp, void *ul, s64 max)
{
	R r;
	if (user_read_block(&r, ul, sizeof(r)))
		return -EFAULT;
	if (r.l_type != F_RDLCK && r.l_type != F_WRLCK)
		return -EINVAL;
	file_lock fl;
	locks_init_lock(&fl);
	int error = record_to_posix_lock(filp, &fl, r);
	if (error)
		return error;
	error = vfs_test_lock(filp, &fl);
	if (error)
		return error;
	// When nothing conflicts, only the type changes, to F_UNLCK, and the rest of the user's record
	// goes back as it came.
	r.l_type = fl.fl_type;
	if (fl.fl_type != F_UNLCK) {
		s64 start, len;
		error = conflict_range(&fl, max, &start, &len);
		if (error)
			return error;
		r.l_pid = fl.fl_pid;
		r.l_start = start;
		r.l_len = len;
		r.l_whence = SEEK_SET;
	}
	return user_write_block(ul, &r, sizeof(r)) ? -EFAULT : 0;
}

long fcntl_getlk(file *f, void *ulock) { return getlk<flock32>(f, ulock, 0x7fffffff); }
long fcntl_getlk64(file *f, void *ulock) { return getlk<flock64>(f, ulock, OFFSET_MAX); }

static int check_fmode_for_setlk(const file_lock *fl)
{
	switch (fl->fl_type) {
	case F_RDLCK:
		return fl->fl_file->f_mode & FMODE_READ ? 0 : -EBADF;
	case F_WRLCK:
		return fl->fl_file->f_mode & FMODE_WRITE ? 0 : -EBADF;
	case F_UNLCK:
		return 0;
	}
	return -EINVAL;
}

static int do_lock_file_wait(file *filp, unsigned cmd, file_lock *fl)
{
	return lock_waiting(fl, [&] { return vfs_lock_file(filp, cmd, fl, nullptr); });
}

/* F_SETLK and F_SETLKW on either record; wait_cmd is the record's waiting command. */
template <typename R> static long setlk(int fd, file *filp, unsigned cmd, void *ul, unsigned wait_cmd)
{
	file_lock *fl = locks_alloc_lock();
	if (!fl)
		return -ENOLCK;
	R r;
	long error = -EFAULT;
	loff_t start, end;
	file *now;
	if (user_read_block(&r, ul, sizeof(r)))
		goto out;
	error = -EAGAIN;
	// Mandatory locks and writable shared mappings exclude each other, because stores through a
	// mapping pass no lock check.
	if (mandatory_lock(file_inode(filp)) && mapping_writably_mapped(filp->f_mapping))
		goto out;
	error = record_to_posix_lock(filp, fl, r);
	if (error)
		goto out;
	if (cmd == wait_cmd)
		fl->fl_flags |= FLK_SLEEP;
	error = check_fmode_for_setlk(fl);
	if (error)
		goto out;
	// Kept because a successful attempt may widen fl by merging: asking for 10 to 19 next to an
	// existing lock of 0 to 9 leaves 0 to 19 in it, and undoing that would remove the older lock
	// as well.
	start = fl->fl_start;
	end = fl->fl_end;
	error = do_lock_file_wait(filp, cmd, fl);
	if (error || r.l_type == F_UNLCK)
		goto out;
	/*
	 * A close of the descriptor while this waited would have missed the
	 * new lock: take it back, over the range asked for (the file's
	 * position and size may have moved since, and a merge widens the
	 * request).
	 */
	rcu_read_lock();
	now = fcheck_files(get_current()->files, fd);
	rcu_read_unlock();
	if (now != filp) {
		// Drops the private state before the record is used a second time. An unlock meets no
		// conflict in __posix_lock_file(), so there this second call does not wait.
		locks_release_private(fl);
		fl->fl_type = F_UNLCK;
		fl->fl_start = start;
		fl->fl_end = end;
		error = do_lock_file_wait(filp, cmd, fl);
	}
out:
	locks_free_lock(fl);
	return error;
}

long fcntl_setlk(int fd, file *f, unsigned cmd, void *ulock) { return setlk<flock32>(fd, f, cmd, ulock, F_SETLKW); }
long fcntl_setlk64(int fd, file *f, unsigned cmd, void *ulock)
{
	return setlk<flock64>(fd, f, cmd, ulock, F_SETLKW64);
}

/* Close. */

void locks_remove_posix(file *filp, void *owner)
{
	inode *ino = file_inode(filp);
	if (!ino || !ino->i_flock)
		return;
	file_lock lock;
	locks_init_lock(&lock);
	lock.fl_type = F_UNLCK;
	lock.fl_flags = FLK_POSIX | FLK_CLOSE;
	// The start is 0 from locks_init_lock(), so this covers the whole file, the one unlock that
	// needs no spare records.
	lock.fl_end = OFFSET_MAX;
	lock.fl_owner = owner;
	lock.fl_pid = current_tgid();
	lock.fl_file = filp;
	// The result is ignored: a close has nobody to report a failed unlock to.
	vfs_lock_file(filp, F_SETLK, &lock, nullptr);
	if (lock.fl_ops && lock.fl_ops->release_private)
		lock.fl_ops->release_private(&lock);
}

void locks_remove_flock(file *filp)
{
	inode *ino = file_inode(filp);
	if (!ino || !ino->i_flock)
		return;
	// A filesystem with its own flock method is told first; the walk below then removes whatever
	// is still in the local list.
	if (filp->f_op && filp->f_op->flock) {
		file_lock fl;
		locks_init_lock(&fl);
		fl.fl_pid = current_tgid();
		fl.fl_file = filp;
		fl.fl_flags = FLK_FLOCK;
		fl.fl_type = F_UNLCK;
		fl.fl_end = OFFSET_MAX;
		filp->f_op->flock(filp, F_SETLKW, &fl);
		if (fl.fl_ops && fl.fl_ops->release_private)
			fl.fl_ops->release_private(&fl);
	}
	lock_flocks();
	file_lock **before = &ino->i_flock, *fl;
	while ((fl = *before)) {
		if (fl->fl_file == filp) {
			if (is_flock(fl)) {
				// The deletion moves the next lock into *before, so the loop goes on without
				// advancing.
				locks_delete_lock(before);
				continue;
			}
			if (is_lease(fl)) {
				lease_modify(before, F_UNLCK);
				continue;
			}
			// A POSIX lock of this file must be gone by now, so locks_remove_posix() has to run
			// before this for the last reference.
			BUG();
		}
		before = &fl->fl_inode_next;
	}
	unlock_flocks();
}

/* Mandatory locking. */

int locks_mandatory_locked(inode *i)
{
	void *owner = get_current()->files;
	lock_flocks();
	file_lock *fl;
	for (fl = i->i_flock; fl; fl = fl->fl_inode_next)
		if (is_posix(fl) && fl->fl_owner != owner)
			break;
	unlock_flocks();
	// fl is only tested for null here; it must not be followed once the lock is released.
	return fl ? -EAGAIN : 0;
}

int locks_mandatory_area(int read_write, inode *i, file *f, loff_t offset, size_t count)
{
	file_lock fl;
	locks_init_lock(&fl);
	fl.fl_owner = get_current()->files;
	fl.fl_pid = current_tgid();
	fl.fl_file = f;
	// FLK_ACCESS makes __posix_lock_file() test for conflicts without inserting anything, so the
	// record can live on the stack.
	fl.fl_flags = FLK_POSIX | FLK_ACCESS;
	if (f && !(f->f_flags & O_NONBLOCK))
		fl.fl_flags |= FLK_SLEEP;
	fl.fl_type = read_write == FLOCK_VERIFY_WRITE ? F_WRLCK : F_RDLCK;
	fl.fl_start = offset;
	// Inclusive end: 100 bytes at 4096 cover 4096 to 4195.
	fl.fl_end = (loff_t)((u64)offset + count - 1);
	for (;;) {
		int error = __posix_lock_file(i, &fl, nullptr);
		if (error != FILE_LOCK_DEFERRED)
			return error;
		long w = wait_unblocked(&fl);
		/* The mode may have left mandatory locking while this slept. */
		if (w > 0 && (i->i_mode & (S_ISGID | 0x8)) == S_ISGID)
			continue;
		// Takes the stack record off any queue before the function returns; if mandatory locking
		// was turned off meanwhile, access is allowed.
		locks_delete_block(&fl);
		return w < 0 ? (int)w : 0;
	}
}

// The area is start up to but not including start + len: 0 with length 100 meets a lock at 99 but
// not one at 100.
static bool lock_overlaps(const file_lock *fl, loff_t start, unsigned long len)
{
	return is_posix(fl) && fl->fl_end >= start && fl->fl_start < (loff_t)((u64)start + len);
}

int lock_may_read(inode *i, loff_t start, unsigned long len)
{
	for (file_lock *fl = i->i_flock; fl; fl = fl->fl_inode_next) {
		// Ownership is not considered: any overlapping write lock refuses the read, the caller's
		// own included.
		if (lock_overlaps(fl, start, len) && fl->fl_type != F_RDLCK)
			return 0;
		if (is_flock(fl) && (fl->fl_type & LOCK_MAND) && !(fl->fl_type & LOCK_READ))
			return 0;
	}
	return 1;
}

int lock_may_write(inode *i, loff_t start, unsigned long len)
{
	for (file_lock *fl = i->i_flock; fl; fl = fl->fl_inode_next) {
		if (lock_overlaps(fl, start, len))
			return 0;
		if (is_flock(fl) && (fl->fl_type & LOCK_MAND) && !(fl->fl_type & LOCK_WRITE))
			return 0;
	}
	return 1;
}

/* Leases. */

static void lease_break_callback(file_lock *fl) { kill_fasync(&fl->fl_fasync, SIGIO, POLL_MSG); }

static const lock_manager_operations lease_manager_ops = {
	.lm_break = lease_break_callback,
	.change = lease_modify,
};

static int lease_init(file *filp, int type, file_lock *fl)
{
	if (type != F_RDLCK && type != F_WRLCK && type != F_UNLCK)
		return -EINVAL;
	fl->fl_owner = get_current()->files;
	fl->fl_pid = current_tgid();
	fl->fl_file = filp;
	fl->fl_flags = FLK_LEASE;
	fl->fl_type = type;
	fl->fl_start = 0;
	fl->fl_end = OFFSET_MAX;
	fl->fl_ops = nullptr;
	fl->fl_lm_ops = &lease_manager_ops;
	return 0;
}

static file_lock *lease_alloc(file *filp, int type)
{
	file_lock *fl = locks_alloc_lock();
	if (!fl)
		return static_cast<file_lock *>(ERR_PTR(-ENOMEM));
	int error = lease_init(filp, type, fl);
	if (error) {
		locks_free_lock(fl);
		return static_cast<file_lock *>(ERR_PTR(error));
	}
	return fl;
}

int lease_modify(file_lock **pos, int type)
{
	file_lock *fl = *pos;
	if (type != F_RDLCK && type != F_WRLCK && type != F_UNLCK)
		return -EINVAL;
	fl->fl_type = type;
	if (type == F_RDLCK)
		fl->fl_flags &= ~FLK_DOWNGRADE_PENDING;
	else if (type == F_UNLCK)
		fl->fl_flags &= ~(FLK_DOWNGRADE_PENDING | FLK_UNLOCK_PENDING);
	// Waiters are woken for a downgrade too: an opener that only wants to read can go on once the
	// write lease has become a read lease.
	locks_wake_up_blocks(fl);
	if (type == F_UNLCK) {
		file *filp = fl->fl_file;
		f_delown(filp);
		filp->f_owner.signum = 0;
		// The signal registration is removed while the lease still exists; locks_delete_lock()
		// frees the record and with it the fl_fasync head.
		fasync_helper(0, filp, 0, &fl->fl_fasync);
		if (fl->fl_fasync) {
			printk(KERN_ERR "locks_delete_lock: fasync == %p\n", fl->fl_fasync);
			fl->fl_fasync = nullptr;
		}
		locks_delete_lock(pos);
	}
	return 0;
}

// A deadline of 0 means none, so it never passes.
static bool past_time(unsigned long t) { return t && time_after(jiffies, t); }

static void time_out_leases(inode *i)
{
	file_lock **before = &i->i_flock, *fl;
	while ((fl = *before) && is_lease(fl) && lease_breaking(fl)) {
		if (past_time(fl->fl_downgrade_deadline))
			lease_modify(before, F_RDLCK);
		if (past_time(fl->fl_break_deadline))
			lease_modify(before, F_UNLCK);
		// Expiry of the break deadline frees fl, and *before then already names the next lease.
		// The pointer is compared, not followed, to tell the two cases apart.
		if (fl == *before)
			before = &fl->fl_inode_next;
	}
}

static bool conflicting_lease_left(inode *i, const file_lock *request)
{
	for (file_lock *fl = i->i_flock; fl && is_lease(fl); fl = fl->fl_inode_next)
		if (locks_conflict(request, fl))
			return true;
	return false;
}

int __break_lease(inode *i, unsigned mode)
{
	bool want_write = (mode & O_ACCMODE) != O_RDONLY;
	// The opener is represented by a lease without a file, so it can be tested for conflicts and
	// queued like a lock; /proc/locks shows it as BREAKER.
	file_lock *new_fl = lease_alloc(nullptr, want_write ? F_WRLCK : F_RDLCK);
	if (IS_ERR(new_fl))
		return (int)PTR_ERR(new_fl);
	int error = 0;
	lock_flocks();
	time_out_leases(i);
	file_lock *first = i->i_flock;
	if (first && is_lease(first) && locks_conflict(first, new_fl)) {
		bool mine = false;
		for (file_lock *fl = first; fl && is_lease(fl); fl = fl->fl_inode_next)
			if (fl->fl_owner == get_current()->files)
				mine = true;
		unsigned long deadline = 0;
		if (lease_break_time > 0) {
			deadline = jiffies + (unsigned long)lease_break_time * HZ;
			// The sum can wrap to exactly 0, which would mean no deadline.
			if (!deadline)
				deadline = 1;
		}
		for (file_lock *fl = first; fl && is_lease(fl); fl = fl->fl_inode_next) {
			// A writer needs the leases gone, a reader only needs a downgrade. A lease already
			// being broken keeps its first deadline and is not signalled again, but a write open
			// still raises a pending downgrade to an unlock.
			if (want_write) {
				if (fl->fl_flags & FLK_UNLOCK_PENDING)
					continue;
				fl->fl_flags |= FLK_UNLOCK_PENDING;
				fl->fl_break_deadline = deadline;
			} else {
				if (lease_breaking(fl))
					continue;
				fl->fl_flags |= FLK_DOWNGRADE_PENDING;
				fl->fl_downgrade_deadline = deadline;
			}
			fl->fl_lm_ops->lm_break(fl);
		}
		// Waiting for a lease of one's own would be waiting for oneself.
		if (mine || (mode & O_NONBLOCK)) {
			error = -EWOULDBLOCK;
		} else {
			do {
				// Read again on each pass, since the lock was released during the sleep. The loop
				// condition has just found a conflicting lease among the leading ones, so the
				// first entry is a lease.
				first = i->i_flock;
				/* Without a break deadline the waiter looks again every tick. */
				long timeout = first->fl_break_deadline ? (long)(first->fl_break_deadline - jiffies) : 1;
				// The subtraction goes negative once the deadline has passed; one tick lets the
				// wait expire and time_out_leases() act.
				if (timeout <= 0)
					timeout = 1;
				locks_insert_block(first, new_fl);
				unlock_flocks();
				long w = wait_unblocked(new_fl, timeout);
				lock_flocks();
				__locks_delete_block(new_fl);
				if (w < 0) {
					error = (int)w;
					break;
				}
				if (!w)
					time_out_leases(i);
			} while (conflicting_lease_left(i, new_fl));
		}
	}
	unlock_flocks();
	locks_free_lock(new_fl);
	return error;
}

void lease_get_mtime(inode *i, timespec *time)
{
	// A write lease holder may have changes that have not reached the inode, so the current time
	// is given as the modification time.
	file_lock *fl = i->i_flock;
	if (fl && is_lease(fl) && fl->fl_type == F_WRLCK)
		*time = current_fs_time(i->i_sb);
	else
		*time = i->i_mtime;
}

long fcntl_getlease(file *filp)
{
	int type = F_UNLCK;
	inode *i = file_inode(filp);
	lock_flocks();
	time_out_leases(i);
	for (file_lock *fl = i->i_flock; fl && is_lease(fl); fl = fl->fl_inode_next) {
		if (fl->fl_file != filp)
			continue;
		// Reports the type the holder must reach, not the one it still has, so a holder asking
		// after the signal learns how far to give way.
		if (fl->fl_flags & FLK_UNLOCK_PENDING)
			type = F_UNLCK;
		else if (fl->fl_flags & FLK_DOWNGRADE_PENDING)
			type = F_RDLCK;
		else
			type = fl->fl_type;
		break;
	}
	unlock_flocks();
	return type;
}

static int generic_add_lease(file *filp, long type, file_lock **flp)
{
	inode *i = file_inode(filp);
	dentry *d = filp->f_path.dentry;
	file_lock *lease = *flp, *fl, **before, **mine = nullptr;
	// A read lease needs a file nobody has open for writing; a write lease needs this to be the
	// sole user of the dentry and the inode.
	if (type == F_RDLCK && i->i_writecount > 0)
		return -EAGAIN;
	if (type == F_WRLCK && ((d && d->d_count > 1) || i->i_count > 1))
		return -EAGAIN;
	for (before = &i->i_flock; (fl = *before) && is_lease(fl); before = &fl->fl_inode_next) {
		if (fl->fl_file == filp) {
			mine = before;
			continue;
		}
		if (type == F_WRLCK || (fl->fl_flags & FLK_UNLOCK_PENDING))
			return -EAGAIN;
	}
	if (mine) {
		int error = lease->fl_lm_ops->change(mine, type);
		// Hands back the existing lease in place of the new one, by which fcntl_setlease() sees
		// that its own record was not inserted and frees it.
		if (!error)
			*flp = *mine;
		return error;
	}
	if (!leases_enable)
		return -EINVAL;
	locks_insert_lock(before, lease);
	return 0;
}

static int generic_delete_lease(file *filp, file_lock **flp)
{
	inode *i = file_inode(filp);
	for (file_lock **before = &i->i_flock, *fl; (fl = *before) && is_lease(fl); before = &fl->fl_inode_next)
		if (fl->fl_file == filp)
			return (*flp)->fl_lm_ops->change(before, F_UNLCK);
	return -EAGAIN;
}

int generic_setlease(file *filp, long type, file_lock **flp)
{
	inode *i = file_inode(filp);
	if (current_cred()->fsuid != i->i_uid && !capable(CAP_LEASE))
		return -EACCES;
	if (!S_ISREG(i->i_mode))
		return -EINVAL;
	time_out_leases(i);
	BUG_ON(!(*flp)->fl_lm_ops->lm_break);
	switch (type) {
	case F_UNLCK:
		return generic_delete_lease(filp, flp);
	case F_RDLCK:
	case F_WRLCK:
		return generic_add_lease(filp, type, flp);
	}
	return -EINVAL;
}

int vfs_setlease(file *filp, long type, file_lock **lease)
{
	if (filp->f_op && filp->f_op->setlease)
		return filp->f_op->setlease(filp, type, lease);
	lock_flocks();
	int error = generic_setlease(filp, type, lease);
	unlock_flocks();
	return error;
}

static int do_fcntl_delete_lease(file *filp)
{
	// A stack record is enough, because deletion uses it for its operations and never inserts it.
	file_lock fl, *flp = &fl;
	locks_init_lock(&fl);
	lease_init(filp, F_UNLCK, &fl);
	return vfs_setlease(filp, F_UNLCK, &flp);
}

long fcntl_setlease(int fd, file *filp, long arg)
{
	if (arg == F_UNLCK)
		return do_fcntl_delete_lease(filp);
	file_lock *fl = lease_alloc(filp, (int)arg);
	if (IS_ERR(fl))
		return PTR_ERR(fl);
	// Allocated before the lease is set, so that lack of memory cannot leave a lease without its
	// signal entry.
	fasync_struct *entry = fasync_alloc();
	if (!entry) {
		locks_free_lock(fl);
		return -ENOMEM;
	}
	// Held over both steps, so no break can fall between inserting the lease and registering for
	// its signal. vfs_setlease() takes the lock again, so lock_flocks() has to nest.
	lock_flocks();
	file_lock *ret = fl;
	int error = vfs_setlease(filp, arg, &ret);
	if (error) {
		unlock_flocks();
		locks_free_lock(fl);
		fasync_free(entry);
		return error;
	}
	if (ret != fl)
		locks_free_lock(fl);
	/* An entry of this file already there stays, with this descriptor. */
	if (!fasync_insert_entry(fd, filp, &ret->fl_fasync, entry))
		entry = nullptr;
	error = __f_setown(filp, get_current()->pids[PIDTYPE_PID].pid, PIDTYPE_PID, 0);
	unlock_flocks();
	if (entry)
		fasync_free(entry);
	return error;
}

/* /proc/locks. */

static void lock_get_status(seq_file *f, file_lock *fl, loff_t id, const char *pfx)
{
	inode *ino = fl->fl_file ? file_inode(fl->fl_file) : nullptr;
	seq_printf(f, "%lld:%s ", id, pfx);
	if (is_posix(fl)) {
		seq_printf(f, "%6s %s ", (fl->fl_flags & FLK_ACCESS) ? "ACCESS" : "POSIX ",
			   !ino ? "*NOINODE*" : mandatory_lock(ino) ? "MANDATORY" : "ADVISORY ");
	} else if (is_flock(fl)) {
		seq_puts(f, fl->fl_type & LOCK_MAND ? "FLOCK  MSNFS     " : "FLOCK  ADVISORY  ");
	} else if (is_lease(fl)) {
		seq_puts(f, "LEASE  ");
		seq_puts(f, lease_breaking(fl) ? "BREAKING  " : fl->fl_file ? "ACTIVE    " : "BREAKER   ");
	} else {
		seq_puts(f, "UNKNOWN UNKNOWN  ");
	}
	const char *type;
	if (fl->fl_type & LOCK_MAND)
		type = (fl->fl_type & LOCK_READ) ? (fl->fl_type & LOCK_WRITE) ? "RW   " : "READ "
						 : (fl->fl_type & LOCK_WRITE) ? "WRITE" : "NONE ";
	else if (lease_breaking(fl))
		type = fl->fl_type == F_UNLCK ? "UNLCK" : "READ ";
	else
		type = fl->fl_type == F_WRLCK ? "WRITE" : "READ ";
	seq_printf(f, "%s ", type);
	// Inserted locks hold a pid reference, shown as the reader's namespace numbers it; waiting
	// requests have none and show the stored number.
	int pid = fl->fl_pid_ref ? pid_vnr(fl->fl_pid_ref) : (int)fl->fl_pid;
	if (ino)
		seq_printf(f, "%d %02x:%02x:%ld ", pid, MAJOR(ino->i_sb->s_dev), MINOR(ino->i_sb->s_dev),
			   (long)ino->i_ino);
	else
		seq_printf(f, "%d <none>:0 ", pid);
	if (!is_posix(fl))
		seq_puts(f, "0 EOF\n");
	else if (fl->fl_end == OFFSET_MAX)
		seq_printf(f, "%lld EOF\n", fl->fl_start);
	else
		seq_printf(f, "%lld %lld\n", fl->fl_start, fl->fl_end);
}

// Waiters are printed under the number of the lock that blocks them, marked with an arrow.
static int locks_show(seq_file *f, void *v)
{
	file_lock *fl = list_entry(static_cast<list_head *>(v), file_lock, fl_global_link), *bfl;
	loff_t id = *static_cast<loff_t *>(f->private_data);
	lock_get_status(f, fl, id, "");
	list_for_each_entry(bfl, &fl->fl_waiters, fl_waiters)
		lock_get_status(f, bfl, id, " ->");
	return 0;
}

// Takes the lock that locks_stop() releases, so the list stays still from start to stop. The
// private number is the position plus one, which keeps numbering right when a read resumes midway.
static void *locks_start(seq_file *f, loff_t *pos)
{
	lock_flocks();
	*static_cast<loff_t *>(f->private_data) = *pos + 1;
	return seq_list_start(&file_lock_list, *pos);
}

static void *locks_next(seq_file *f, void *v, loff_t *pos)
{
	++*static_cast<loff_t *>(f->private_data);
	return seq_list_next(v, &file_lock_list, pos);
}

static void locks_stop(seq_file *, void *) { unlock_flocks(); }

const seq_operations locks_seq_operations = {
	.start = locks_start,
	.stop = locks_stop,
	.next = locks_next,
	.show = locks_show,
};

static int locks_open(inode *, file *f) { return seq_open_private(f, &locks_seq_operations, sizeof(loff_t)); }

static const file_operations proc_locks_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = locks_open,
	.release = seq_release_private,
};

int proc_locks_init()
{
	proc_create("locks", 0, nullptr, &proc_locks_operations);
	return 0;
}
device_initcall(proc_locks_init, 150);

int filelock_init()
{
	// SLAB_PANIC stops the boot on failure, so locks_alloc_lock() needs no check that the cache
	// exists.
	filelock_cache = kmem_cache_create("file_lock_cache", sizeof(file_lock), 0, SLAB_PANIC, nullptr);
	return 0;
}
core_initcall(filelock_init, 005);
