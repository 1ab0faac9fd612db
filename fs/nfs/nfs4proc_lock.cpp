/*
 * Byte-range locks of NFSv4 files: LOCKT for tests, LOCK (polled while a
 * blocking request is denied) and LOCKU, with the file-lock layer's own
 * table kept in step; locks taken under a delegation stay local until the
 * delegation goes back; recovery re-sends LOCK with the reclaim flag or as
 * a new lock; lock owners the server knows are released with
 * RELEASE_LOCKOWNER on minor version 0.
 *
 * LOCK and LOCKU run as asynchronous tasks on "nfsiod" while the caller
 * waits killably; the lock owner's sequence id orders them. The inode's
 * rwsem (read side here) keeps the local table consistent with delegation
 * returns and reclaims, which hold it for writing.
 */
#include "nfs4_fs.h"
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <qarno/bitops.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/jiffies.h>
#include <qarno/locks.h>
#include <qarno/module.h>
#include <qarno/nfs_fs.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

/* A blocking request polls the server from one second, doubling, to thirty. */
constexpr long NFS4_LOCK_MINTIMEOUT = 1 * HZ, NFS4_LOCK_MAXTIMEOUT = 30 * HZ;

bool is_getlk(int cmd) { return cmd == F_GETLK || cmd == F_GETLK64; }
bool is_setlk(int cmd) { return cmd == F_SETLK || cmd == F_SETLK64; }
bool is_setlkw(int cmd) { return cmd == F_SETLKW || cmd == F_SETLKW64; }

rpc_message lock_message(unsigned proc, void *argp, void *resp, rpc_cred *cred)
{
	rpc_message msg = {};
	msg.rpc_proc = &nfs4_procedures[proc];
	msg.rpc_argp = argp;
	msg.rpc_resp = resp;
	msg.rpc_cred = cred;
	return msg;
}

// Client id, owner id and device together name a lock owner to the server. LOCKT, LOCK and
// RELEASE_LOCKOWNER all build the name here, so that they mean the same owner.
void fill_lock_owner(nfs_lowner *owner, const nfs_server *server, const nfs4_lock_state *lsp)
{
	owner->clientid = server->nfs_client->cl_clientid;
	// The step through unsigned keeps the upper 32 bits zero. A 32-bit id of 0x80000000 stays that
	// value instead of being sign-extended to 0xffffffff80000000.
	owner->id = (u64)(unsigned)lsp->ls_seqid.owner_id;
	owner->s_dev = server->s_dev;
}

/* The file-lock layer sets exactly one of the two kinds. */
int do_vfs_lock(file *f, file_lock *fl)
{
	if (fl->fl_flags & FLK_POSIX)
		return posix_lock_file_wait(f, fl);
	return flock_lock_file_wait(f, fl);
}

// The acquire load keeps later reads from being moved ahead of the count. An odd count means that
// a reclaim is running, which _nfs4_proc_setlk relies on.
unsigned reclaim_count(const nfs4_state_owner *sp)
{
	return __atomic_load_n(&sp->so_reclaim_seqcount, __ATOMIC_ACQUIRE);
}

/* ---- LOCKT ---- */

int _nfs4_proc_getlk(nfs4_state *state, file_lock *request)
{
	inode *ino = state->inode;
	nfs_server *server = NFS_SERVER(ino);
	nfs_lockt_args arg = {};
	nfs_lockt_res res = {};
	arg.fh = NFS_FH(ino);
	arg.fl = request;
	// The request is both question and answer: a denied test writes the conflicting lock into it.
	// That is why DENIED counts as success below, while a free range is reported by setting the
	// type to F_UNLCK.
	res.denied = request;
	rpc_message msg = lock_message(NFSPROC4_CLNT_LOCKT, &arg, &res, state->owner->so_cred);
	// This attaches the lock state that nfs4_fl_lock_state reads when the owner is filled in, so
	// it has to come first.
	int status = nfs4_set_lock_state(state, request);
	if (status != 0)
		return status;
	fill_lock_owner(&arg.lock_owner, server, nfs4_fl_lock_state(request));
	status = nfs4_call_sync(server->client, server, &msg, &arg.seq_args, &res.seq_res, 1);
	switch (status) {
	case 0:
		request->fl_type = F_UNLCK;
		break;
	case -NFS4ERR_DENIED:
		status = 0;
	}
	/* the lock state goes with the request's private data: a retry attaches it anew */
	request->fl_ops->release_private(request);
	request->fl_ops = nullptr;
	return status;
}

// Repeats the test as long as the handler asks for it. The caller gets the handler's translation
// of the status, not the raw one.
int nfs4_proc_getlk(nfs4_state *state, file_lock *request)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		err = nfs4_handle_exception(NFS_SERVER(state->inode), _nfs4_proc_getlk(state, request), &exception);
	} while (exception.retry);
	return err;
}

/* ---- LOCKU ---- */

struct nfs4_locku_calldata {
	nfs_locku_args arg;
	nfs_locku_res res;
	nfs4_lock_state *lsp;
	nfs_open_context *ctx;
	// A private copy, because a task whose caller was killed while waiting can outlive the
	// caller's file_lock.
	file_lock fl;
	const nfs_server *server;
	// Taken before the call is sent and used to renew the lease on success, so that the lease is
	// never counted from later than the sending.
	unsigned long timestamp;
};

// On success the record owns the seqid, and the release step frees it. On a null return the caller
// still owns it.
nfs4_locku_calldata *nfs4_alloc_unlockdata(file_lock *fl, nfs_open_context *ctx, nfs4_lock_state *lsp,
					   nfs_seqid *seqid)
{
	inode *ino = lsp->ls_state->inode;
	auto *p = static_cast<nfs4_locku_calldata *>(kmalloc(sizeof(nfs4_locku_calldata), GFP_NOFS | __GFP_ZERO));
	if (!p)
		return nullptr;
	p->arg.fh = NFS_FH(ino);
	p->arg.fl = &p->fl;
	p->arg.seqid = seqid;
	p->res.seqid = seqid;
	p->arg.stateid = &lsp->ls_stateid;
	p->lsp = lsp;
	// This reference and the one on the open context below keep both objects alive until
	// nfs4_locku_release_calldata. The memcpy of the lock takes no references of its own.
	lsp->ls_count++;
	p->ctx = get_nfs_open_context(ctx);
	memcpy(&p->fl, fl, sizeof(p->fl));
	p->server = NFS_SERVER(ino);
	return p;
}

void nfs4_locku_release_calldata(void *data)
{
	auto *calldata = static_cast<nfs4_locku_calldata *>(data);
	// The seqid was allocated on the lock state's own sequence, so it must be freed before the
	// reference to that lock state is put.
	nfs_free_seqid(calldata->arg.seqid);
	nfs4_put_lock_state(calldata->lsp);
	put_nfs_open_context(calldata->ctx);
	kfree(calldata);
}

void nfs4_locku_done(rpc_task *task, void *data)
{
	auto *calldata = static_cast<nfs4_locku_calldata *>(data);
	if (!nfs4_sequence_done(task, &calldata->res.seq_res))
		return;
	switch (task->tk_status) {
	case 0:
		// The server returns a changed stateid after an unlock. Later calls for this owner send
		// the one in the lock state, so it is brought up to date.
		nfs4_stateid_copy(&calldata->lsp->ls_stateid, &calldata->res.stateid);
		renew_lease(calldata->server, calldata->timestamp);
		break;
	case -NFS4ERR_BAD_STATEID:
	case -NFS4ERR_OLD_STATEID:
	case -NFS4ERR_STALE_STATEID:
	case -NFS4ERR_EXPIRED:
		break; /* the lock is gone on the server */
	default:
		if (nfs4_async_handle_error(task, calldata->server, nullptr) == -EAGAIN)
			rpc_restart_call_prepare(task);
	}
	// The turn in the owner's sequence is given up even when the call is to be restarted; the
	// prepare step then waits for it again.
	nfs_release_seqid(calldata->arg.seqid);
}

void nfs4_locku_prepare(rpc_task *task, void *data)
{
	auto *calldata = static_cast<nfs4_locku_calldata *>(data);
	// Nonzero means that an earlier call of the same lock owner is still ahead. The task leaves
	// without being sent and runs this step again when its turn comes.
	if (nfs_wait_on_sequence(calldata->arg.seqid, task) != 0)
		goto out_wait;
	if (!test_bit(NFS_LOCK_INITIALIZED, &calldata->lsp->ls_flags)) {
		/* the server never heard of this owner: nothing to send */
		task->tk_action = nullptr;
		goto out_wait;
	}
	calldata->timestamp = jiffies;
	// When the call cannot get its sequence set up yet, the turn is released so that it does not
	// hold up other calls of the owner. On success the turn is kept until nfs4_locku_done.
	if (nfs4_setup_sequence(calldata->server, &calldata->arg.seq_args, &calldata->res.seq_res, task) != 0)
		nfs_release_seqid(calldata->arg.seqid);
	return;
out_wait:
	nfs4_sequence_done(task, &calldata->res.seq_res);
}

const rpc_call_ops nfs4_locku_ops = {
	.rpc_call_prepare = nfs4_locku_prepare,
	.rpc_call_done = nfs4_locku_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs4_locku_release_calldata,
};

/* ---- LOCK ---- */

constexpr int NFS_LOCK_NEW = 0, NFS_LOCK_RECLAIM = 1, NFS_LOCK_EXPIRED = 2;

// Shared by the waiting caller and the task. The done step leaves the server's answer in
// rpc_status for _nfs4_do_setlk, and _nfs4_do_setlk sets cancelled for the release step when its
// wait was broken off.
struct nfs4_lock_calldata {
	nfs_lock_args arg;
	nfs_lock_res res;
	nfs4_lock_state *lsp;
	nfs_open_context *ctx;
	nfs_server *server;
	unsigned long timestamp;
	file_lock fl;
	int rpc_status;
	int cancelled;
};

// The references on the lock state and the open context are taken only after both seqids exist, so
// the error paths have nothing but seqids and memory to undo.
nfs4_lock_calldata *nfs4_alloc_lockdata(file_lock *fl, nfs_open_context *ctx, nfs4_lock_state *lsp, gfp_t gfp_mask)
{
	inode *ino = lsp->ls_state->inode;
	nfs_server *server = NFS_SERVER(ino);
	auto *p = static_cast<nfs4_lock_calldata *>(kmalloc(sizeof(nfs4_lock_calldata), gfp_mask | __GFP_ZERO));
	if (!p)
		return nullptr;
	p->arg.fh = NFS_FH(ino);
	p->arg.fl = &p->fl;
	// Both seqids are allocated up front, since only the prepare step finds out whether the open
	// owner's is needed.
	p->arg.open_seqid = nfs_alloc_seqid(&lsp->ls_state->owner->so_seqid, gfp_mask);
	if (!p->arg.open_seqid)
		goto out_free;
	p->arg.lock_seqid = nfs_alloc_seqid(&lsp->ls_seqid, gfp_mask);
	if (!p->arg.lock_seqid)
		goto out_free_seqid;
	p->arg.lock_stateid = &lsp->ls_stateid;
	fill_lock_owner(&p->arg.lock_owner, server, lsp);
	p->res.lock_seqid = p->arg.lock_seqid;
	p->lsp = lsp;
	p->server = server;
	lsp->ls_count++;
	p->ctx = get_nfs_open_context(ctx);
	memcpy(&p->fl, fl, sizeof(p->fl));
	return p;
out_free_seqid:
	nfs_free_seqid(p->arg.open_seqid);
out_free:
	kfree(p);
	return nullptr;
}

// Takes the turns in a fixed order: the lock owner's first, then the open owner's if the lock
// owner is still unconfirmed. If a later step fails, the turns already taken are given back, so
// the task does not sleep on one while holding another.
void nfs4_lock_prepare(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs4_lock_calldata *>(calldata);
	nfs4_state *state = data->lsp->ls_state;
	if (nfs_wait_on_sequence(data->arg.lock_seqid, task) != 0)
		goto out_wait;
	/* an owner the server has not confirmed is introduced under the open owner's sequence */
	if (!(data->arg.lock_seqid->sequence->flags & NFS_SEQID_CONFIRMED)) {
		if (nfs_wait_on_sequence(data->arg.open_seqid, task) != 0)
			goto out_release_lock_seqid;
		data->arg.open_stateid = &state->stateid;
		data->arg.new_lock_owner = 1;
		data->res.open_seqid = data->arg.open_seqid;
	} else {
		// Set explicitly because the step can run more than once: a task that first found the
		// owner unconfirmed may find it confirmed by another LOCK on the next run.
		data->arg.new_lock_owner = 0;
	}
	data->timestamp = jiffies;
	if (nfs4_setup_sequence(data->server, &data->arg.seq_args, &data->res.seq_res, task) == 0)
		return;
	nfs_release_seqid(data->arg.open_seqid);
out_release_lock_seqid:
	nfs_release_seqid(data->arg.lock_seqid);
out_wait:
	nfs4_sequence_done(task, &data->res.seq_res);
}

// Does not act on errors of the LOCK itself; it stores the status for the waiter, which starts any
// recovery. The seqids stay held until the release step frees them.
void nfs4_lock_done(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs4_lock_calldata *>(calldata);
	if (!nfs4_sequence_done(task, &data->res.seq_res))
		return;
	data->rpc_status = task->tk_status;
	if (data->arg.new_lock_owner != 0) {
		// A failed introduction leaves the owner unconfirmed, so the next LOCK introduces it again
		// under the open stateid.
		if (data->rpc_status != 0)
			return;
		data->lsp->ls_seqid.flags |= NFS_SEQID_CONFIRMED;
	}
	if (data->rpc_status == 0) {
		// The stateid is stored before the bit is set, since the bit tells the unlock and recovery
		// paths that ls_stateid names something on the server.
		nfs4_stateid_copy(&data->lsp->ls_stateid, &data->res.stateid);
		set_bit(NFS_LOCK_INITIALIZED, &data->lsp->ls_flags);
		renew_lease(data->server, data->timestamp);
	}
}

void nfs4_lock_release(void *calldata)
{
	auto *data = static_cast<nfs4_lock_calldata *>(calldata);
	nfs_free_seqid(data->arg.open_seqid);
	// In the cancelled case the lock seqid passes to nfs4_do_unlck, which disposes of it even when
	// it fails, so freeing it here as well would be a double free. The LOCKU ends without being
	// sent if the lock state was never initialized on the server.
	if (data->cancelled != 0) {
		/* the caller went away: undo whatever the server may have granted */
		rpc_task *task = nfs4_do_unlck(&data->fl, data->ctx, data->lsp, data->arg.lock_seqid);
		if (!IS_ERR(task))
			rpc_put_task_async(task);
	} else {
		nfs_free_seqid(data->arg.lock_seqid);
	}
	// The LOCKU record has its own references and its own copy of the lock, so dropping these and
	// freeing the record does not disturb it.
	nfs4_put_lock_state(data->lsp);
	put_nfs_open_context(data->ctx);
	kfree(data);
}

const rpc_call_ops nfs4_lock_ops = {
	.rpc_call_prepare = nfs4_lock_prepare,
	.rpc_call_done = nfs4_lock_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs4_lock_release,
};

// Starts the recovery that a failed LOCK calls for. It repairs nothing itself, and the caller
// still gets the error; codes without a case start nothing here.
void nfs4_handle_setlk_error(const nfs_server *server, nfs4_lock_state *lsp, int new_lock_owner, int error)
{
	switch (error) {
	case -NFS4ERR_ADMIN_REVOKED:
	case -NFS4ERR_BAD_STATEID:
		// Clearing the flag makes the next LOCK introduce the owner afresh with the open stateid
		// instead of using the refused lock stateid.
		lsp->ls_seqid.flags &= ~NFS_SEQID_CONFIRMED;
		// A new owner was sent with the open stateid, so that one is in doubt; an initialized
		// owner has lost a lock the server had granted. In either case the open state needs
		// recovery.
		if (new_lock_owner != 0 || test_bit(NFS_LOCK_INITIALIZED, &lsp->ls_flags))
			nfs4_schedule_stateid_recovery(server, lsp->ls_state);
		break;
	case -NFS4ERR_STALE_STATEID:
		lsp->ls_seqid.flags &= ~NFS_SEQID_CONFIRMED;
		[[fallthrough]];
	case -NFS4ERR_EXPIRED:
		nfs4_schedule_lease_recovery(server->nfs_client);
	}
}

} // namespace

// Sends one LOCK and waits for it. The result is the server's status, the error of a broken wait,
// or a failure to allocate or start. The lock state must already be attached to the lock, as
// nfs4_fl_lock_state reads it in the first statement.
int _nfs4_do_setlk(nfs4_state *state, int cmd, file_lock *fl, int recovery_type)
{
	nfs4_lock_calldata *data = nfs4_alloc_lockdata(fl, nfs_file_open_context(fl->fl_file), nfs4_fl_lock_state(fl),
						       recovery_type == NFS_LOCK_NEW ? GFP_KERNEL : GFP_NOFS);
	if (!data)
		return -ENOMEM;
	// Tells the server that the client means to wait for the lock. The call itself still returns
	// at once when denied, and the polling is done in nfs4_proc_lock.
	if (is_setlkw(cmd))
		data->arg.block = 1;
	nfs41_init_sequence(&data->arg.seq_args, &data->res.seq_res, 1);
	// Covers both recovery kinds, as RECLAIM is 1 and EXPIRED is 2. Both are sent privileged, but
	// only RECLAIM sets the reclaim flag; EXPIRED asks for the range as a new lock.
	if (recovery_type > NFS_LOCK_NEW) {
		if (recovery_type == NFS_LOCK_RECLAIM)
			data->arg.reclaim = 1;
		nfs4_set_sequence_privileged(&data->arg.seq_args);
	}
	rpc_message msg = lock_message(NFSPROC4_CLNT_LOCK, &data->arg, &data->res, state->owner->so_cred);
	rpc_task_setup_record setup = {};
	setup.rpc_client = NFS_SERVER(state->inode)->client;
	setup.rpc_message = &msg;
	setup.callback_ops = &nfs4_lock_ops;
	setup.callback_data = data;
	setup.workqueue = nfsiod_workqueue;
	setup.flags = RPC_TASK_ASYNC;
	rpc_task *task = rpc_run_task(&setup);
	if (IS_ERR(task))
		return static_cast<int>(PTR_ERR(task));
	int ret = rpc_wait_for_completion_task(task);
	if (ret == 0) {
		ret = data->rpc_status;
		if (ret)
			nfs4_handle_setlk_error(data->server, data->lsp, data->arg.new_lock_owner, ret);
	} else {
		// Must be set before the task reference is put, because the release step reads it and may
		// run as part of that put.
		data->cancelled = 1;
	}
	rpc_put_task(task);
	return ret;
}

// Consumes the seqid on every path: it is freed here if the record cannot be allocated, and by the
// release step otherwise. The caller's lock is changed to F_UNLCK and then copied, so it need not
// outlive this call.
rpc_task *nfs4_do_unlck(file_lock *fl, nfs_open_context *ctx, nfs4_lock_state *lsp, nfs_seqid *seqid)
{
	/* a cancelled LOCK passes the lock it asked for */
	fl->fl_type = F_UNLCK;
	nfs4_locku_calldata *data = nfs4_alloc_unlockdata(fl, ctx, lsp, seqid);
	if (!data) {
		nfs_free_seqid(seqid);
		return ERR_PTR<rpc_task>(-ENOMEM);
	}
	nfs41_init_sequence(&data->arg.seq_args, &data->res.seq_res, 1);
	rpc_message msg = lock_message(NFSPROC4_CLNT_LOCKU, &data->arg, &data->res, ctx->cred);
	rpc_task_setup_record setup = {};
	setup.rpc_client = NFS_SERVER(lsp->ls_state->inode)->client;
	setup.rpc_message = &msg;
	setup.callback_ops = &nfs4_locku_ops;
	setup.callback_data = data;
	setup.workqueue = nfsiod_workqueue;
	setup.flags = RPC_TASK_ASYNC;
	return rpc_run_task(&setup);
}

namespace {

int nfs4_proc_unlck(nfs4_state *state, file_lock *request)
{
	nfs_inode *nfsi = NFS_I(state->inode);
	nfs4_state_owner *sp = state->owner;
	unsigned fl_flags = request->fl_flags;
	// A failure is only remembered at this point. The local lock is removed in any case, and the
	// status is checked after that.
	int status = nfs4_set_lock_state(state, request);
	// With this flag the local lock layer answers -ENOENT when there was nothing to unlock. That
	// ends the call with 0, and the server is not asked.
	request->fl_flags |= FLK_EXISTS;
	/* a delegation return never sees a lock half removed */
	mutex_lock(&sp->so_delegreturn_mutex);
	down_read(&nfsi->rwsem);
	if (do_vfs_lock(request->fl_file, request) == -ENOENT) {
		up_read(&nfsi->rwsem);
		mutex_unlock(&sp->so_delegreturn_mutex);
		status = 0;
		goto out;
	}
	// Both locks are dropped before LOCKU is sent, so that a delegation return or a reclaim is not
	// held up by a wait for the server.
	up_read(&nfsi->rwsem);
	mutex_unlock(&sp->so_delegreturn_mutex);
	if (status != 0)
		goto out;
	{
		nfs4_lock_state *lsp = nfs4_fl_lock_state(request);
		/* a lock lost at a delegation return was never the owner's on the server */
		if (test_bit(NFS_LOCK_LOST, &lsp->ls_flags)) {
			status = -EIO;
			goto out;
		}
		// The server holds nothing for this owner, for example because the lock was taken under a
		// delegation. The local unlock was all there was to do, and status is still 0.
		if (!test_bit(NFS_LOCK_INITIALIZED, &lsp->ls_flags))
			goto out;
		nfs_seqid *seqid = nfs_alloc_seqid(&lsp->ls_seqid, GFP_KERNEL);
		// Set ahead of the check so that a failed seqid allocation leaves with -ENOMEM. On success
		// the value is overwritten below.
		status = -ENOMEM;
		if (!seqid)
			goto out;
		rpc_task *task = nfs4_do_unlck(request, nfs_file_open_context(request->fl_file), lsp, seqid);
		status = static_cast<int>(PTR_ERR(task));
		if (IS_ERR(task))
			goto out;
		// This is the result of the wait, not the server's answer, which nfs4_locku_done has
		// already dealt with.
		status = rpc_wait_for_completion_task(task);
		rpc_put_task(task);
	}
out:
	request->fl_flags = fl_flags;
	return status;
}

int _nfs4_proc_setlk(nfs4_state *state, int cmd, file_lock *request)
{
	nfs_inode *nfsi = NFS_I(state->inode);
	unsigned fl_flags = request->fl_flags;
	unsigned seq;
	int status = -ENOLCK;
	// POSIX locks need an open state marked as supporting them; otherwise the preset -ENOLCK is
	// returned. Requests of the flock kind are not held to this.
	if ((fl_flags & FLK_POSIX) && !test_bit(NFS_STATE_POSIX_LOCKS, &state->flags))
		goto out;
	status = nfs4_set_lock_state(state, request);
	if (status != 0)
		goto out;
	/* a local conflict is reported before anything is sent */
	request->fl_flags |= FLK_ACCESS;
	// With FLK_ACCESS the local layer checks for conflicts without recording the lock. It is
	// recorded further down, once the delegation covers it or the server has granted it.
	status = do_vfs_lock(request->fl_file, request);
	if (status < 0)
		goto out;
	// Held for reading so that the delegated bit cannot change between the test and the recording
	// of the local lock. The sleep flag is taken off for that step, as waiting for another lock
	// here would block the writers of this rwsem.
	down_read(&nfsi->rwsem);
	if (test_bit(NFS_DELEGATED_STATE, &state->flags)) {
		/* held locally only, until the delegation goes back */
		request->fl_flags = fl_flags & ~FLK_SLEEP;
		status = do_vfs_lock(request->fl_file, request);
		goto out_unlock;
	}
	// Rounding down to even makes a reclaim already running count as a change. A count of 6 gives
	// 6 and matches later if nothing ran; a count of 7 gives 6, which neither 7 nor the following
	// 8 matches, so the attempt is repeated.
	seq = reclaim_count(state->owner) & ~1u;
	// Released for the round trip, since recovery takes it for writing and could not proceed while
	// this caller waits for the server. The count is compared afterwards to notice a reclaim in
	// between.
	up_read(&nfsi->rwsem);
	status = _nfs4_do_setlk(state, cmd, request, NFS_LOCK_NEW);
	if (status != 0)
		goto out;
	down_read(&nfsi->rwsem);
	if (reclaim_count(state->owner) != seq) {
		/* a reclaim ran meanwhile: try again once it is over */
		status = -NFS4ERR_DELAY;
		goto out_unlock;
	}
	request->fl_flags = fl_flags | FLK_SLEEP;
	if (do_vfs_lock(request->fl_file, request) < 0)
		printk(KERN_WARNING "NFS: %s: VFS is out of sync with lock manager!\n", "_nfs4_proc_setlk");
out_unlock:
	up_read(&nfsi->rwsem);
out:
	// Undoes the flag changes made above. Without this a retry would start with FLK_ACCESS set,
	// and its final step would only test the lock instead of recording it.
	request->fl_flags = fl_flags;
	return status;
}

int nfs4_proc_setlk(nfs4_state *state, int cmd, file_lock *request)
{
	nfs4_error_retry exception = {};
	exception.state = state;
	exception.inode = state->inode;
	int err;
	do {
		err = _nfs4_proc_setlk(state, cmd, request);
		// Translated before the handler sees it, so that a denied lock reaches nfs4_proc_lock as
		// the -EAGAIN its polling loop looks for.
		if (err == -NFS4ERR_DENIED)
			err = -EAGAIN;
		err = nfs4_handle_exception(NFS_SERVER(state->inode), err, &exception);
	} while (exception.retry);
	return err;
}

} // namespace

int nfs4_proc_lock(file *filp, int cmd, file_lock *request)
{
	if (request->fl_start < 0 || request->fl_end < 0)
		return -EINVAL;
	nfs_open_context *ctx = nfs_file_open_context(filp);
	auto *state = static_cast<nfs4_state *>(ctx->state);
	// Without an open state there can be no locks, so a test and an unlock succeed with nothing to
	// do, while a request for a lock is refused with -ENOLCK further down.
	if (is_getlk(cmd))
		return state ? nfs4_proc_getlk(state, request) : 0;
	if (!is_setlk(cmd) && !is_setlkw(cmd))
		return -EINVAL;
	if (request->fl_type == F_UNLCK)
		return state ? nfs4_proc_unlck(state, request) : 0;
	if (!state)
		return -ENOLCK;
	// A read lock needs a file open for reading and a write lock one open for writing. This is
	// checked before anything is sent.
	switch (request->fl_type) {
	case F_RDLCK:
		if (!(filp->f_mode & FMODE_READ))
			return -EBADF;
		break;
	case F_WRLCK:
		if (!(filp->f_mode & FMODE_WRITE))
			return -EBADF;
	}
	// The pauses run 1, 2, 4, 8 and 16 seconds; the next doubling gives 32 and is cut to 30, where
	// it stays.
	long timeout = NFS4_LOCK_MINTIMEOUT;
	for (;;) {
		int status = nfs4_proc_setlk(state, cmd, request);
		// Only a denied F_SETLKW goes on to poll. F_SETLK reports -EAGAIN at once, and every other
		// result, success included, ends the loop.
		if (status != -EAGAIN || is_setlk(cmd))
			return status;
		/* the server cannot call back a denied lock: ask again, less and less often */
		schedule_timeout_killable(timeout);
		timeout <<= 1;
		if (timeout > NFS4_LOCK_MAXTIMEOUT)
			timeout = NFS4_LOCK_MAXTIMEOUT;
		// The sleep is killable, so an ordinary signal does not cut it short and is noticed here
		// when the pause is over.
		if (signal_pending(current))
			return -ERESTARTSYS;
	}
}

/* ---- recovery ---- */

int nfs4_lock_reclaim(nfs4_state *state, file_lock *request)
{
	nfs_server *server = NFS_SERVER(state->inode);
	nfs4_error_retry exception = {};
	exception.inode = state->inode;
	int err;
	do {
		/* a delegation covers the lock */
		if (test_bit(NFS_DELEGATED_STATE, &state->flags))
			return 0;
		// Unlike nfs4_lock_expired, this path attaches no lock state, so the request must already
		// carry one. F_SETLK keeps the reclaim from asking to block.
		err = _nfs4_do_setlk(state, F_SETLK, request, NFS_LOCK_RECLAIM);
		if (err != -NFS4ERR_DELAY)
			break;
		nfs4_handle_exception(server, err, &exception);
	} while (exception.retry);
	return err;
}

// Takes the lock again after the server has dropped it. The range is requested as a new lock, so
// another client may have got there first, and that error is returned at once. Only GRACE and
// DELAY are retried, with the delegation test repeated on each pass.
int nfs4_lock_expired(nfs4_state *state, file_lock *request)
{
	nfs_server *server = NFS_SERVER(state->inode);
	int err = nfs4_set_lock_state(state, request);
	if (err != 0)
		return err;
	nfs4_error_retry exception = {};
	exception.inode = state->inode;
	do {
		if (test_bit(NFS_DELEGATED_STATE, &state->flags))
			return 0;
		err = _nfs4_do_setlk(state, F_SETLK, request, NFS_LOCK_EXPIRED);
		switch (err) {
		default:
			return err;
		case -NFS4ERR_GRACE:
		case -NFS4ERR_DELAY:
			nfs4_handle_exception(server, err, &exception);
			err = 0;
		}
	} while (exception.retry);
	return err;
}

int nfs41_lock_expired(nfs4_state *state, file_lock *request)
{
	// No lock state hangs on this open, so there is nothing to test or to take again.
	if (!test_bit(LK_STATE_IN_USE, &state->flags))
		return 0;
	nfs_server *server = NFS_SERVER(state->inode);
	nfs4_lock_state *lsp;
	list_for_each_entry (lsp, &state->lock_states, ls_locks) {
		if (!test_bit(NFS_LOCK_INITIALIZED, &lsp->ls_flags))
			continue;
		// Asks the server about each lock stateid it had granted. One it no longer accepts is
		// freed there, except on BAD_STATEID, which means the server does not know it and has
		// nothing to free. Clearing the bit then stops other paths from treating it as a live
		// lock.
		int status = nfs41_test_stateid(server, &lsp->ls_stateid);
		if (status != 0) {
			if (status != -NFS4ERR_BAD_STATEID)
				nfs41_free_stateid(server, &lsp->ls_stateid);
			clear_bit(NFS_LOCK_INITIALIZED, &lsp->ls_flags);
		}
	}
	return nfs4_lock_expired(state, request);
}

// Turns a lock held locally under a delegation into one on the server while the delegation is
// being returned. -EAGAIN asks for another try, and 0 lets the return go on, even where the lock
// was lost or left to recovery. Cases that set NFS_DELEGATED_STATE again make the lock count as
// covered until that next try.
int nfs4_lock_delegation_recall(nfs4_state *state, file_lock *fl)
{
	static DEFINE_RATELIMIT_STATE(lost_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	nfs_server *server = NFS_SERVER(state->inode);
	int err = nfs4_set_lock_state(state, fl);
	if (err != 0)
		return err;
	err = _nfs4_do_setlk(state, F_SETLK, fl, NFS_LOCK_NEW);
	switch (err) {
	default:
		printk(KERN_ERR "NFS: %s: unhandled error %d.\n", "nfs4_lock_delegation_recall", err);
		[[fallthrough]];
	case 0:
	case -ESTALE:
		return err;
	// The session is unusable, not the lock, so the session is recovered before the next try.
	case -NFS4ERR_BADSESSION:
	case -NFS4ERR_BADSLOT:
	case -NFS4ERR_BAD_HIGH_SLOT:
	case -NFS4ERR_CONN_NOT_BOUND_TO_SESSION:
	case -NFS4ERR_DEADSESSION:
		set_bit(NFS_DELEGATED_STATE, &state->flags);
		nfs4_schedule_session_recovery(server->nfs_client->cl_session, err);
		return -EAGAIN;
	case -NFS4ERR_STALE_CLIENTID:
	case -NFS4ERR_STALE_STATEID:
		set_bit(NFS_DELEGATED_STATE, &state->flags);
		[[fallthrough]];
	case -NFS4ERR_EXPIRED:
		nfs4_schedule_lease_recovery(server->nfs_client);
		return -EAGAIN;
	// The open state itself is in doubt. Its recovery is scheduled and the return goes on without
	// another try from here.
	case -NFS4ERR_DELEG_REVOKED:
	case -NFS4ERR_ADMIN_REVOKED:
	case -NFS4ERR_BAD_STATEID:
	case -NFS4ERR_OPENMODE:
		nfs4_schedule_stateid_recovery(server, state);
		return 0;
	case -NFS4ERR_DELAY:
	case -NFS4ERR_GRACE:
		set_bit(NFS_DELEGATED_STATE, &state->flags);
		// Sleeps for one second here, so that a caller trying again at once does not flood a
		// server that asked for time.
		msleep(1000);
		return -EAGAIN;
	case -ENOMEM:
		/* the delegation stays and its return is tried again, with this state among those to convert */
		set_bit(NFS_DELEGATED_STATE, &state->flags);
		return -EAGAIN;
	case -NFS4ERR_DENIED:
		/*
		 * Another client holds the range now. The owner must not go on
		 * as if the lock were still its own: its I/O and unlock fail.
		 */
		set_bit(NFS_LOCK_LOST, &nfs4_fl_lock_state(fl)->ls_flags);
		// Only the message is rate limited, through a state shared by all calls; the lost flag
		// above is set every time.
		if (__ratelimit(&lost_rs))
			printk(KERN_WARNING "NFS: %s: lock %lld-%lld lost: the server gave it to another client\n",
			       "nfs4_lock_delegation_recall", (long long)fl->fl_start, (long long)fl->fl_end);
		return 0;
	}
}

// Tells whether the owner behind a lock context has lost a lock on this open. One lost lock is
// enough, whatever range the I/O touches. A missing state or context, or an open without lock
// states, gives false without walking the list.
bool nfs4_lock_context_lost(nfs4_state *state, const nfs_lock_context *l_ctx)
{
	if (!state || !l_ctx || !test_bit(LK_STATE_IN_USE, &state->flags))
		return false;
	nfs4_lock_state *pos;
	list_for_each_entry (pos, &state->lock_states, ls_locks) {
		// The two lock kinds identify their owner differently: POSIX locks by the lock owner
		// pointer, flock locks by process id.
		bool mine = pos->ls_owner.lo_type == NFS4_POSIX_LOCK_TYPE
				    ? pos->ls_owner.lo_u.posix_owner == l_ctx->lockowner
				    : pos->ls_owner.lo_u.flock_owner == l_ctx->pid;
		if (mine && test_bit(NFS_LOCK_LOST, &pos->ls_flags))
			return true;
	}
	return false;
}

/* ---- RELEASE_LOCKOWNER ---- */

namespace {

struct nfs_release_lockowner_data {
	nfs4_lock_state *lsp;
	nfs_server *server;
	nfs_release_lockowner_args args;
};

void nfs4_release_lockowner_release(void *calldata)
{
	auto *data = static_cast<nfs_release_lockowner_data *>(calldata);
	// Runs once the task is done with, whatever the server answered, as the call has no done step
	// to look at the result.
	nfs4_free_lock_state(data->server, data->lsp);
	kfree(calldata);
}

const rpc_call_ops nfs4_release_lockowner_ops = {
	.rpc_call_prepare = nullptr,
	.rpc_call_done = nullptr,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs4_release_lockowner_release,
};

} // namespace

// On 0 the lock state belongs to the call and is freed by its release step, so the caller must not
// touch it again. On an error it is still the caller's to free.
int nfs4_release_lockowner(nfs_server *server, nfs4_lock_state *lsp)
{
	// The operation exists in minor version 0 only; from version 1 on, lock state is given up with
	// FREE_STATEID.
	if (server->nfs_client->cl_mvops->minor_version != 0)
		return -EINVAL;
	auto *data = static_cast<nfs_release_lockowner_data *>(kmalloc(sizeof(nfs_release_lockowner_data), GFP_NOFS));
	if (!data)
		return -ENOMEM;
	data->lsp = lsp;
	data->server = server;
	fill_lock_owner(&data->args.lock_owner, server, lsp);
	rpc_message msg = lock_message(NFSPROC4_CLNT_RELEASE_LOCKOWNER, &data->args, nullptr, nullptr);
	/* the release step frees the lock state even when the task never ran */
	rpc_call_async(server->client, &msg, 0, &nfs4_release_lockowner_ops, data);
	return 0;
}
