/*
 * The lock manager's client procedures: TEST, LOCK, CANCEL and UNLOCK of
 * a file_lock on an NFS version 2 or 3 mount, the LOCK loop of a blocked
 * request, the reclaim of one lock after a server reboot, and the call
 * records and asynchronous calls the server side shares.
 *
 * Locks: a host's lock-owner list changes only between sleeping points
 * (one processor, no preemption); h_rwsem orders local lock changes
 * against a running reclaim.
 */
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/lockd.h>
#include <qarno/locks.h>
#include <qarno/nfs_fs.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/utsname.h>
#include <qarno/wait.h>

namespace {

// Turns a local lock request into calls to the server's lock manager and keeps the local lock
// table in step with the answers. nlmclnt_proc allocates a counted call record, ties the file_lock
// to a per-host owner, fills in the arguments and hands the record to the test, lock or unlock
// procedure, which uses up that reference. Synchronous calls go through nlmclnt_call, which waits
// out grace periods and running reclaims; unlocks and cancels run as RPC tasks whose callbacks
// retry them. Copies of a lock join the host's h_granted list, from which the reclaim thread feeds
// nlmclnt_reclaim.
constexpr long NLMCLNT_GRACE_WAIT = 5 * HZ;
constexpr long NLMCLNT_POLL_TIMEOUT = 30 * HZ;
constexpr unsigned NLMCLNT_MAX_RETRIES = 3;
constexpr unsigned long NLMCLNT_CANCEL_DELAY = 30 * HZ;

rpc_cred *nlm_file_cred(const file_lock *fl) { return nfs_file_open_context(fl->fl_file)->cred; }

/* ---- Lock owners ---- */

nlm_lockowner *nlm_get_lockowner(nlm_lockowner *lockowner)
{
	__atomic_add_fetch(&lockowner->count, 1, __ATOMIC_RELAXED);
	return lockowner;
}

void nlm_put_lockowner(nlm_lockowner *lockowner)
{
	if (!lockowner || __atomic_sub_fetch(&lockowner->count, 1, __ATOMIC_ACQ_REL) != 0)
		return;
	// Unlisting comes before the host is released, so nlm_find_lockowner cannot hand out a record
	// whose count has already reached zero.
	list_del(&lockowner->list);
	nlmclnt_release_host(lockowner->host);
	kfree(lockowner);
}

bool nlm_pidbusy(nlm_host *host, u32 pid)
{
	nlm_lockowner *lockowner;
	list_for_each_entry(lockowner, &host->h_lockowners, list)
		if (lockowner->pid == pid)
			return true;
	return false;
}

// Skips numbers still in use, so a counter that has wrapped cannot give two listed owners the same
// number. With h_pidcount at 7 and 7 taken, it returns 8 and leaves the counter at 9.
u32 nlm_alloc_pid(nlm_host *host)
{
	u32 res;
	do {
		res = host->h_pidcount++;
	} while (nlm_pidbusy(host, res));
	return res;
}

nlm_lockowner *nlm_find_lockowner(nlm_host *host, void *owner)
{
	nlm_lockowner *lockowner;
	list_for_each_entry(lockowner, &host->h_lockowners, list)
		if (lockowner->owner == owner)
			return nlm_get_lockowner(lockowner);
	return nullptr;
}

// Returns the owner's record with a reference for the caller, whether found or new, or null when
// memory runs out.
nlm_lockowner *nlmclnt_find_owner(nlm_host *host, void *owner)
{
	nlm_lockowner *res = nlm_find_lockowner(host, owner);
	if (res)
		return res;
	auto *fresh = static_cast<nlm_lockowner *>(kmalloc(sizeof(nlm_lockowner), GFP_KERNEL));
	if (!fresh)
		return nullptr;
	/* The allocation may have slept: another caller may have made it meanwhile. */
	res = nlm_find_lockowner(host, owner);
	if (res) {
		kfree(fresh);
		return res;
	}
	// From the second lookup to list_add nothing may sleep, or two records for the same owner
	// could end up on the list.
	fresh->count = 1;
	fresh->owner = owner;
	fresh->host = nlm_get_host(host);
	fresh->pid = nlm_alloc_pid(host);
	list_add(&fresh->list, &host->h_lockowners);
	return fresh;
}

/* ---- The private area of a client lock ---- */

void nlmclnt_locks_copy_lock(file_lock *dst, file_lock *src)
{
	nfs_lock_info *from = nlm_lock_info(src), *to = nlm_lock_info(dst);
	to->state = from->state;
	// The copy takes its own reference, so it outlives the release of the source's private area at
	// the end of nlmclnt_proc. The source must have an owner.
	to->owner = nlm_get_lockowner(from->owner);
	list_add_tail(&to->list, &from->owner->host->h_granted);
}

// Clearing the owner makes a second call do nothing. The list entry may be on h_granted, on
// h_reclaim or on no list at all; list_del_init copes with each because the entry is initialised
// beforehand.
void nlmclnt_locks_release_private(file_lock *fl)
{
	nfs_lock_info *info = nlm_lock_info(fl);
	if (!info->owner)
		return;
	list_del_init(&info->list);
	nlm_put_lockowner(info->owner);
	info->owner = nullptr;
}

constexpr file_lock_operations nlmclnt_lock_ops = {
	.copy = nlmclnt_locks_copy_lock,
	.release_private = nlmclnt_locks_release_private,
};

void nlmclnt_locks_init_private(file_lock *fl, nlm_host *host)
{
	nfs_lock_info *info = nlm_lock_info(fl);
	info->state = 0;
	// The owner is null if its allocation failed, yet fl_ops is set below all the same;
	// nlmclnt_proc tests for this and clears fl_ops itself.
	info->owner = nlmclnt_find_owner(host, fl->fl_owner);
	INIT_LIST_HEAD(&info->list);
	fl->fl_ops = &nlmclnt_lock_ops;
}

/* ---- Arguments and statuses ---- */

void nlmclnt_setlockargs(nlm_rqst *req, file_lock *fl)
{
	nlm_args *argp = &req->a_args;
	nlm_lock *lock = &argp->lock;
	const char *nodename = utsname()->nodename;
	// The owner must already be set, so nlmclnt_locks_init_private has to run before this. The
	// owner's number goes out as svid, and nlmclnt_grant compares it to match a callback to its
	// waiter.
	u32 svid = nlm_lock_info(fl)->owner->pid;

	nlmclnt_next_cookie(&argp->cookie);
	memcpy(&lock->fh, NFS_FH(file_inode(fl->fl_file)), sizeof(nfs_fh));
	lock->caller = const_cast<char *>(nodename);
	lock->len = strlen(nodename);
	lock->oh.data = req->a_owner;
	int n = snprintf(reinterpret_cast<char *>(req->a_owner), sizeof(req->a_owner), "%u@%s", svid, nodename);
	// snprintf returns the length the whole text would have had, so a truncated owner string is
	// counted as the buffer size less its terminator. Owner 5 on node "alpha" gives "5@alpha",
	// length 7.
	lock->oh.len = n < (int)sizeof(req->a_owner) ? n : sizeof(req->a_owner) - 1;
	lock->svid = svid;
	lock->fl.fl_start = fl->fl_start;
	lock->fl.fl_end = fl->fl_end;
	lock->fl.fl_type = fl->fl_type;
}

// The status arrives in network byte order and is converted before the switch. Any value without a
// case of its own is logged and becomes -ENOLCK.
int nlm_stat_to_errno(__be32 status)
{
	switch (ntohl(status)) {
	case 0:
		return 0;
	case 1:
		return -EAGAIN;
	case 2:
	case 4:
	case 9:
		return -ENOLCK;
	case 3:
		printk(KERN_NOTICE "lockd: unexpected status NLM_BLOCKED\n");
		return -ENOLCK;
	case 5:
		return -EDEADLK;
	case 6:
		return -EROFS;
	case 7:
		return -ESTALE;
	case 8:
		return -EOVERFLOW;
	}
	printk(KERN_NOTICE "lockd: unexpected server status %d\n", (int)ntohl(status));
	return -ENOLCK;
}

int do_vfs_lock(file_lock *fl)
{
	// Exactly one of the two flags must be set; both or neither gives -EINVAL.
	switch (fl->fl_flags & (FLK_POSIX | FLK_FLOCK)) {
	case FLK_POSIX:
		return posix_lock_file_wait(fl->fl_file, fl);
	case FLK_FLOCK:
		return flock_lock_file_wait(fl->fl_file, fl);
	}
	return -EINVAL;
}

/* ---- Calls ---- */

/* Sleeps on the host's grace queue for up to 5 s: 0, or -EINTR on a signal. */
int nlmclnt_grace_wait(nlm_host *host)
{
	if (signal_pending(current))
		return -EINTR;
	DEFINE_WAIT(wait);
	prepare_to_wait(&host->h_gracewait, &wait, TASK_INTERRUPTIBLE);
	schedule_timeout(NLMCLNT_GRACE_WAIT);
	finish_wait(&host->h_gracewait, &wait);
	// Zero covers an early wakeup as well as the full timeout, so the caller has to test its
	// condition again.
	return signal_pending(current) ? -EINTR : 0;
}

// Returns 0 once the server has given an answer other than the grace period one, which the caller
// then reads from a_res.status; a negative result means there is no usable answer. The wait for a
// grace period has no limit but a signal.
int nlmclnt_call(rpc_cred *cred, nlm_rqst *req, u32 proc)
{
	nlm_host *host = req->a_host;
	nlm_args *argp = &req->a_args;
	nlm_res *resp = &req->a_res;
	rpc_message msg = { .rpc_proc = nullptr, .rpc_argp = argp, .rpc_resp = resp, .rpc_cred = cred };

	for (;;) {
		// Ordinary requests hold back while the host's locks are being reclaimed. The reclaim's
		// own requests must pass, or the reclaim thread would wait for itself.
		if (!host->h_reclaiming || argp->reclaim) {
			rpc_clnt *clnt = nlm_bind_host(host);
			if (!clnt)
				return -ENOLCK;
			msg.rpc_proc = &clnt->cl_procinfo[proc];
			int status = rpc_call_sync(clnt, &msg, 0);
			if (status < 0) {
				switch (status) {
				case -EPROTONOSUPPORT:
					return -EINVAL;
				case -ECONNREFUSED:
				case -ETIMEDOUT:
				case -ENOTCONN:
					// The binding is renewed for the next attempt, but this call is not repeated
					// here: the caller gets -EAGAIN.
					nlm_rebind_host(host);
					return -EAGAIN;
				case -ERESTARTSYS:
					return signal_pending(current) ? -EINTR : status;
				}
				return status;
			}
			if (resp->status != nlm_lck_denied_grace_period) {
				/* Any other answer: the server is out of its grace period. */
				if (!argp->reclaim)
					wake_up_all(&host->h_gracewait);
				return 0;
			}
			if (argp->reclaim) {
				printk(KERN_WARNING "lockd: spurious grace period reject?!\n");
				return -ENOLCK;
			}
		}
		int status = nlmclnt_grace_wait(host);
		if (status < 0)
			return status;
	}
}

rpc_task *__nlm_async_call(nlm_rqst *req, u32 proc, rpc_message *msg, const rpc_call_ops *tk_ops)
{
	rpc_clnt *clnt = nlm_bind_host(req->a_host);
	if (!clnt) {
		// The release callback runs on this failure too, so the caller's reference to the request
		// is used up whether or not a task was started.
		tk_ops->rpc_release(req);
		return ERR_PTR<rpc_task>(-ENOLCK);
	}
	msg->rpc_proc = &clnt->cl_procinfo[proc];
	rpc_task_setup_record setup = {
		.task = nullptr,
		.rpc_client = clnt,
		.rpc_message = msg,
		.callback_ops = tk_ops,
		.callback_data = req,
		.workqueue = nullptr,
		.flags = RPC_TASK_ASYNC,
		.priority = RPC_PRIORITY_NORMAL,
	};
	return rpc_run_task(&setup);
}

int nlm_do_async_call(nlm_rqst *req, u32 proc, rpc_message *msg, const rpc_call_ops *tk_ops)
{
	rpc_task *task = __nlm_async_call(req, proc, msg, tk_ops);
	if (IS_ERR(task))
		return PTR_ERR(task);
	rpc_put_task(task);
	return 0;
}

/* The client's own asynchronous calls wait for their task: its status. */
int nlmclnt_async_call(rpc_cred *cred, nlm_rqst *req, u32 proc, const rpc_call_ops *tk_ops)
{
	rpc_message msg = { .rpc_proc = nullptr, .rpc_argp = &req->a_args, .rpc_resp = &req->a_res, .rpc_cred = cred };
	rpc_task *task = __nlm_async_call(req, proc, &msg, tk_ops);
	if (IS_ERR(task))
		return PTR_ERR(task);
	// The task's own status counts only if the wait succeeded. The task reference is kept until
	// tk_status has been read.
	int err = rpc_wait_for_completion_task(task);
	if (err == 0)
		err = task->tk_status;
	rpc_put_task(task);
	return err;
}

void nlmclnt_rpc_release(void *data) { nlmclnt_release_call(static_cast<nlm_rqst *>(data)); }

// Transport errors other than -EACCES and -EIO rebind the host and restart the call with no limit
// on attempts; a grace period answer restarts it after 5 s. The lock is already gone locally, so
// giving up early would leave it held at the server.
void nlmclnt_unlock_callback(rpc_task *task, void *data)
{
	nlm_rqst *req = static_cast<nlm_rqst *>(data);
	u32 status = ntohl(req->a_res.status);

	// A killed task is left to end, not restarted.
	if (RPC_ASSASSINATED(task))
		return;
	if (task->tk_status < 0) {
		if (task->tk_status == -EACCES || task->tk_status == -EIO)
			return;
		nlm_rebind_host(req->a_host);
		rpc_restart_call(task);
		return;
	}
	if (req->a_res.status == nlm_lck_denied_grace_period) {
		rpc_delay(task, NLMCLNT_GRACE_WAIT);
		rpc_restart_call(task);
		return;
	}
	if (req->a_res.status != nlm_granted)
		printk(KERN_WARNING "lockd: unexpected unlock status: %d\n", (int)status);
}

void nlmclnt_cancel_callback(rpc_task *task, void *data)
{
	nlm_rqst *req = static_cast<nlm_rqst *>(data);
	u32 status = ntohl(req->a_res.status);

	if (RPC_ASSASSINATED(task))
		return;
	if (task->tk_status >= 0) {
		switch (status) {
		case 0: /* granted, denied and the grace period all mean no block is left */
		case 1:
		case 4:
			return;
		case 2:
			break;
		default:
			printk(KERN_NOTICE "lockd: weird return %d for CANCEL call\n", (int)status);
			return;
		}
	}
	// The test uses the count before the increment: 0, 1 and 2 allow a restart and 3 ends it, so a
	// CANCEL is sent at most four times, with 30 s before each repeat.
	if (req->a_retries++ >= NLMCLNT_MAX_RETRIES)
		return;
	nlm_rebind_host(req->a_host);
	rpc_restart_call(task);
	rpc_delay(task, NLMCLNT_CANCEL_DELAY);
}

constexpr rpc_call_ops nlmclnt_unlock_ops = {
	.rpc_call_prepare = nullptr,
	.rpc_call_done = nlmclnt_unlock_callback,
	.rpc_count_stats = nullptr,
	.rpc_release = nlmclnt_rpc_release,
};

constexpr rpc_call_ops nlmclnt_cancel_ops = {
	.rpc_call_prepare = nullptr,
	.rpc_call_done = nlmclnt_cancel_callback,
	.rpc_count_stats = nullptr,
	.rpc_release = nlmclnt_rpc_release,
};

/* ---- The procedures ---- */

int nlmclnt_test(nlm_rqst *req, file_lock *fl)
{
	int status = nlmclnt_call(nlm_file_cred(fl), req, NLMPROC_TEST);
	if (status >= 0) {
		if (req->a_res.status == nlm_granted) {
			fl->fl_type = F_UNLCK;
		} else if (req->a_res.status == nlm_lck_denied) {
			// The conflicting lock is reported through the caller's file_lock. Its pid is set to
			// 0, as the holder's number belongs to another client and names no local process.
			const file_lock *holder = &req->a_res.lock.fl;
			fl->fl_start = holder->fl_start;
			fl->fl_end = holder->fl_end;
			fl->fl_type = holder->fl_type;
			fl->fl_pid = 0;
		} else {
			status = nlm_stat_to_errno(req->a_res.status);
		}
	}
	nlmclnt_release_call(req);
	return status;
}

int nlmclnt_send_cancel(nlm_host *host, int block, file_lock *fl)
{
	nlm_rqst *req = nlm_alloc_call(host);
	if (!req)
		return -ENOMEM;
	nlmclnt_setlockargs(req, fl);
	req->a_args.block = block;
	// The task's release callback drops one reference; this second one keeps the request alive so
	// that its status can be read after the call.
	__atomic_add_fetch(&req->a_count, 1, __ATOMIC_RELAXED);
	int status = nlmclnt_async_call(nlm_file_cred(fl), req, NLMPROC_CANCEL, &nlmclnt_cancel_ops);
	// A denied CANCEL counts as a failure, which makes nlmclnt_lock go on to send an UNLOCK.
	if (status == 0 && req->a_res.status == nlm_lck_denied)
		status = -ENOLCK;
	nlmclnt_release_call(req);
	return status;
}

// Uses up the caller's reference to req on every path. The flags and type of fl are changed along
// the way and put back before returning, since fl belongs to the caller.
int nlmclnt_lock(nlm_rqst *req, file_lock *fl)
{
	rpc_cred *cred = nlm_file_cred(fl);
	nlm_host *host = req->a_host;
	nlm_res *resp = &req->a_res;
	nfs_lock_info *info = nlm_lock_info(fl);
	unsigned fl_flags = fl->fl_flags;
	nlm_wait *block;
	int status;

	if (nsm_monitor(host) < 0) {
		nlmclnt_release_call(req);
		return -ENOLCK;
	}
	req->a_args.state = nsm_local_state;

	// This local pass runs before the LOCK is sent, so a request that fails here never reaches the
	// server.
	fl->fl_flags |= FLK_ACCESS;
	status = do_vfs_lock(fl);
	fl->fl_flags = fl_flags;
	if (status < 0) {
		nlmclnt_release_call(req);
		return status;
	}

	// The waiter is listed before the LOCK goes out, so a GRANTED callback that overtakes the
	// reply still finds it. It may be null: nlmclnt_block then returns -EAGAIN, and
	// nlmclnt_finish_block accepts null.
	block = nlmclnt_prepare_block(host, fl);
again:
	// The zeroed record, or the answer from the round before, would read as granted if the next
	// call failed without filling in a reply.
	resp->status = nlm_lck_blocked;
	for (;;) {
		// The server state is noted before each send, so that a grant can be checked below against
		// a reboot in between.
		info->state = host->h_state;
		status = nlmclnt_call(cred, req, NLMPROC_LOCK);
		if (status < 0)
			break;
		if (resp->status == nlm_lck_denied_grace_period)
			continue;
		if (resp->status != nlm_lck_blocked)
			break;
		/* The poll covers a GRANTED callback that never comes. */
		status = nlmclnt_block(block, req, NLMCLNT_POLL_TIMEOUT);
		if (status < 0)
			break;
		// A timeout or a finished reclaim leaves the status at blocked, and the LOCK is sent
		// again. A callback has set it to granted, which ends the loop without another call.
		if (resp->status != nlm_lck_blocked)
			break;
	}

	// A status still at blocked means the loop ended on an error, such as a signal. If the CANCEL
	// succeeds, nothing is left to unlock and that error is returned.
	if (resp->status == nlm_lck_blocked) {
		if (!req->a_args.block)
			goto out_unlock;
		if (nlmclnt_send_cancel(host, req->a_args.block, fl) == 0)
			goto out_unblock;
	}

	if (resp->status == nlm_granted) {
		// h_rwsem is held from the state check until the local lock is recorded, so the reclaim
		// thread, which takes it for writing, cannot work through h_granted in between.
		down_read(&host->h_rwsem);
		if (info->state != host->h_state) {
			/* The server rebooted since the request was sent. */
			up_read(&host->h_rwsem);
			goto again;
		}
		fl->fl_flags |= FLK_SLEEP;
		if (do_vfs_lock(fl) < 0)
			printk(KERN_WARNING "%s: VFS is out of sync with lock manager!\n", "nlmclnt_lock");
		up_read(&host->h_rwsem);
		fl->fl_flags = fl_flags;
		status = 0;
	}
	if (status < 0)
		goto out_unlock;
	// A request willing to wait should not be told to try again: denied becomes -ENOLCK here,
	// while a non-waiting one gets -EAGAIN from nlm_stat_to_errno.
	if (resp->status == nlm_lck_denied && (fl_flags & FLK_SLEEP))
		status = -ENOLCK;
	else
		status = nlm_stat_to_errno(resp->status);
out_unblock:
	nlmclnt_finish_block(block);
	nlmclnt_release_call(req);
	return status;

out_unlock:
	/* No half-granted lock may stay: drop it here and at the server. */
	nlmclnt_finish_block(block);
	{
		u8 fl_type = fl->fl_type;
		fl->fl_type = F_UNLCK;
		down_read(&host->h_rwsem);
		do_vfs_lock(fl);
		up_read(&host->h_rwsem);
		fl->fl_type = fl_type;
		fl->fl_flags = fl_flags;
	}
	// The task's release callback drops the only reference held here, so req must not be touched
	// afterwards. The UNLOCK's own result is ignored and the earlier error is returned.
	nlmclnt_async_call(cred, req, NLMPROC_UNLOCK, &nlmclnt_unlock_ops);
	return status;
}

int nlmclnt_unlock(nlm_rqst *req, file_lock *fl)
{
	nlm_host *host = req->a_host;
	nlm_res *resp = &req->a_res;
	unsigned fl_flags = fl->fl_flags;
	int status;

	// FLK_EXISTS makes the local unlock report -ENOENT when there was no lock to remove, which
	// saves the call to the server.
	fl->fl_flags |= FLK_EXISTS;
	down_read(&host->h_rwsem);
	status = do_vfs_lock(fl);
	up_read(&host->h_rwsem);
	fl->fl_flags = fl_flags;
	if (status == -ENOENT) {
		/* Never locked here: the server holds nothing of it either. */
		status = 0;
		goto out;
	}

	// A second reference, as the response is read after the task's release callback has dropped
	// one.
	__atomic_add_fetch(&req->a_count, 1, __ATOMIC_RELAXED);
	status = nlmclnt_async_call(nlm_file_cred(fl), req, NLMPROC_UNLOCK, &nlmclnt_unlock_ops);
	if (status < 0)
		goto out;
	if (resp->status == nlm_granted)
		goto out;
	if (resp->status != nlm_lck_denied_nolocks)
		printk("lockd: unexpected unlock status: %d\n", (int)ntohl(resp->status));
	status = -ENOLCK;
out:
	nlmclnt_release_call(req);
	return status;
}

bool is_getlk(int cmd) { return cmd == (int)F_GETLK || cmd == (int)F_GETLK64; }
bool is_setlk(int cmd) { return cmd == (int)F_SETLK || cmd == (int)F_SETLK64; }
bool is_setlkw(int cmd) { return cmd == (int)F_SETLKW || cmd == (int)F_SETLKW64; }

} // namespace

/* ---- Call records ---- */

nlm_rqst *nlm_alloc_call(nlm_host *host)
{
	// Retries every 5 s until memory is found, so null is returned only with a signal pending.
	// Zeroing leaves the retry count, the block flag and the reclaim flag at 0.
	for (;;) {
		auto *call = static_cast<nlm_rqst *>(kmalloc(sizeof(nlm_rqst), GFP_KERNEL | __GFP_ZERO));
		if (call) {
			call->a_count = 1;
			locks_init_lock(&call->a_args.lock.fl);
			locks_init_lock(&call->a_res.lock.fl);
			call->a_host = nlm_get_host(host);
			return call;
		}
		if (signal_pending(current))
			return nullptr;
		printk("nlm_alloc_call: failed, waiting for memory\n");
		schedule_timeout_interruptible(5 * HZ);
	}
}

void nlmclnt_release_call(nlm_rqst *call)
{
	if (__atomic_sub_fetch(&call->a_count, 1, __ATOMIC_ACQ_REL) != 0)
		return;
	nlmclnt_release_host(call->a_host);
	// The embedded lock is freed with the record without its release_private being run, so it must
	// never have been given lock operations.
	WARN_ON_ONCE(call->a_args.lock.fl.fl_ops != nullptr);
	kfree(call);
}

int nlm_async_call(nlm_rqst *req, u32 proc, const rpc_call_ops *tk_ops)
{
	rpc_message msg = { .rpc_proc = nullptr, .rpc_argp = &req->a_args, .rpc_resp = &req->a_res, .rpc_cred = nullptr };
	return nlm_do_async_call(req, proc, &msg, tk_ops);
}

int nlm_async_reply(nlm_rqst *req, u32 proc, const rpc_call_ops *tk_ops)
{
	// The result record is sent as the argument: the reply travels as a call of its own and
	// expects no response data.
	rpc_message msg = { .rpc_proc = nullptr, .rpc_argp = &req->a_res, .rpc_resp = nullptr, .rpc_cred = nullptr };
	return nlm_do_async_call(req, proc, &msg, tk_ops);
}

/* ---- Entry from the NFS client ---- */

int nlmclnt_proc(nlm_host *host, int cmd, file_lock *fl)
{
	nlm_rqst *call = nlm_alloc_call(host);
	if (!call)
		return -ENOMEM;

	nlmclnt_locks_init_private(fl, host);
	if (!nlm_lock_info(fl)->owner) {
		fl->fl_ops = nullptr;
		nlmclnt_release_call(call);
		return -ENOMEM;
	}
	nlmclnt_setlockargs(call, fl);

	int status;
	if (is_setlk(cmd) || is_setlkw(cmd)) {
		if (fl->fl_type != F_UNLCK) {
			call->a_args.block = is_setlkw(cmd) ? 1 : 0;
			status = nlmclnt_lock(call, fl);
		} else {
			status = nlmclnt_unlock(call, fl);
		}
	} else if (is_getlk(cmd)) {
		status = nlmclnt_test(call, fl);
	} else {
		nlmclnt_release_call(call);
		status = -EINVAL;
	}
	// This runs after the procedure because a CANCEL sent from nlmclnt_lock still reads the owner.
	// The call record has been given up by now and must not be used.
	fl->fl_ops->release_private(fl);
	fl->fl_ops = nullptr;
	return status;
}

/* ---- Reclaim of one lock (the reclaim thread, clntlock.cpp) ---- */

int nlmclnt_reclaim(nlm_host *host, file_lock *fl, nlm_rqst *req)
{
	// The reclaim thread reuses one record for all its locks, so each starts from zero. The host
	// is borrowed from the thread, and a_count stays 0: this record must not go to
	// nlmclnt_release_call.
	memset(req, 0, sizeof(*req));
	locks_init_lock(&req->a_args.lock.fl);
	locks_init_lock(&req->a_res.lock.fl);
	req->a_host = host;
	nlmclnt_setlockargs(req, fl);
	req->a_args.reclaim = 1;

	int status = nlmclnt_call(nlm_file_cred(fl), req, NLMPROC_LOCK);
	// The call's result is tested first, because a zeroed response that was never filled in would
	// compare equal to nlm_granted.
	if (status >= 0 && req->a_res.status == nlm_granted)
		return 0;
	printk(KERN_WARNING "lockd: failed to reclaim lock for pid %d (errno %d, status %d)\n", (int)fl->fl_pid, status,
	       (int)ntohl(req->a_res.status));
	return -ENOLCK;
}
