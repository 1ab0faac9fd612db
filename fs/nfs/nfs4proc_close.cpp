/*
 * Opens made again and opens ended. After a server restart every open
 * is reclaimed by its file handle within the grace period, after a lost
 * lease it is opened again by name, and before a delegation goes back
 * the opens made under it become real ones; each re-open repeats every
 * mode the state holds and leaves the local counts as they were. CLOSE
 * ends the server's open when the last local one goes, OPEN_DOWNGRADE
 * narrows it when the remaining ones need less.
 */
#include "delegation.h"
#include "nfs4_fs.h"
#include "pnfs.h"
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <qarno/bitops.h>
#include <qarno/dcache.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

/* ---- re-opening ---- */

nfs_open_context *nfs4_state_find_open_context(nfs4_state *state)
{
	// Any open context of this state will do, as it only supplies the dentry for the re-open. The
	// caller gets a reference and must drop it with put_nfs_open_context.
	nfs_open_context *ctx;
	list_for_each_entry (ctx, &NFS_I(state->inode)->open_files, list) {
		if (ctx->state != state)
			continue;
		return get_nfs_open_context(ctx);
	}
	return static_cast<nfs_open_context *>(ERR_PTR(-ENOENT));
}

// Prepares an open request bound to a state that already exists. The request counts as a user of
// the state, hence the added reference.
nfs4_opendata *nfs4_open_recoverdata_alloc(nfs_open_context *ctx, nfs4_state *state)
{
	nfs4_opendata *opendata = nfs4_opendata_alloc(ctx->dentry, state->owner, 0, 0, nullptr, GFP_NOFS);
	if (!opendata)
		return static_cast<nfs4_opendata *>(ERR_PTR(-ENOMEM));
	opendata->state = state;
	state->count++;
	return opendata;
}

// Repeats the open for one mode. The same opendata serves several modes in turn, so the results of
// the previous run are wiped and set up again before each use.
int nfs4_open_recover_helper(nfs4_opendata *opendata, unsigned fmode, nfs4_state **res)
{
	opendata->o_arg.open_flags = 0;
	opendata->o_arg.fmode = fmode;
	memset(&opendata->o_res, 0, sizeof(opendata->o_res));
	memset(&opendata->c_res, 0, sizeof(opendata->c_res));
	nfs4_init_opendata_res(opendata);
	int ret = nfs4_run_open_task(opendata, 1);
	if (ret != 0)
		return ret;
	/* no reply and no error: the prepare step found the mode held locally, under a delegation */
	if (opendata->rpc_done) {
		nfs4_opendata_map_names(opendata);
		if (opendata->o_res.rflags & NFS4_OPEN_RESULT_CONFIRM) {
			ret = _nfs4_proc_open_confirm(opendata);
			if (ret != 0)
				return ret;
		}
	}
	nfs4_state *newstate = nfs4_opendata_to_nfs4_state(opendata);
	if (IS_ERR(newstate))
		return static_cast<int>(PTR_ERR(newstate));
	/* the recovery's own open is not one of the local opens */
	nfs4_close_state(newstate, fmode);
	*res = newstate;
	return 0;
}

// Re-opens the state once for each mode that has local users, at most three times, and then makes
// the open stateid the current one if no delegation covers the state. The first failure ends the
// run, leaving later modes untried.
int nfs4_open_recover(nfs4_opendata *opendata, nfs4_state *state)
{
	struct {
		unsigned fmode, count, flag;
	} const modes[] = {
		{ FMODE_NFS_READ | FMODE_NFS_WRITE, state->n_rdwr, NFS_O_RDWR_STATE },
		{ FMODE_NFS_WRITE, state->n_wronly, NFS_O_WRONLY_STATE },
		{ FMODE_NFS_READ, state->n_rdonly, NFS_O_RDONLY_STATE },
	};
	// Cleared so that the opens go to the server and are not satisfied by the delegation being
	// replaced or lost. A caller that fails and still depends on the delegation has to set it
	// again.
	clear_bit(NFS_DELEGATED_STATE, &state->flags);
	for (const auto &m : modes) {
		if (m.count == 0)
			continue;
		// The bit says that the server holds this mode. It must be down before the open, or the
		// mode could be taken as already held.
		clear_bit(m.flag, &state->flags);
		nfs4_state *newstate = nullptr;
		int ret = nfs4_open_recover_helper(opendata, m.fmode, &newstate);
		if (ret != 0)
			return ret;
		// The name or handle led to another file or state, so the old state was not recovered. The
		// pointer is only compared, as the helper has already given up its open.
		if (newstate != state)
			return -ESTALE;
	}
	// If each open was satisfied locally, no reply installed the open stateid as the current one.
	// This catches that case.
	if (!test_bit(NFS_DELEGATED_STATE, &state->flags) &&
	    memcmp(state->stateid.data, state->open_stateid.data, sizeof(state->stateid.data)) != 0) {
		__atomic_add_fetch(&state->seqlock, 1, __ATOMIC_RELEASE);
		// Tested again inside the sequence section, since a delegation may have arrived after the
		// first test and its stateid must not be overwritten.
		if (!test_bit(NFS_DELEGATED_STATE, &state->flags))
			nfs4_stateid_copy(&state->stateid, &state->open_stateid);
		__atomic_add_fetch(&state->seqlock, 1, __ATOMIC_RELEASE);
	}
	return 0;
}

// Reclaims an open after a server restart. The claim type tells the server that the file was open
// before, and the file handle identifies it, so a rename in between does no harm.
int _nfs4_do_open_reclaim(nfs_open_context *ctx, nfs4_state *state)
{
	nfs4_opendata *opendata = nfs4_open_recoverdata_alloc(ctx, state);
	if (IS_ERR(opendata))
		return static_cast<int>(PTR_ERR(opendata));
	opendata->o_arg.claim = NFS4_OPEN_CLAIM_PREVIOUS;
	opendata->o_arg.fh = NFS_FH(state->inode);
	auto *delegation = static_cast<nfs_delegation *>(NFS_I(state->inode)->delegation);
	// A delegation held before the restart is asked for again in the same request, with its former
	// type.
	if (delegation && test_bit(NFS_DELEGATION_NEED_RECLAIM, &delegation->flags))
		opendata->o_arg.delegation_type = delegation->type;
	int status = nfs4_open_recover(opendata, state);
	nfs4_opendata_put(opendata);
	return status;
}

// Opens again by name after the lease was lost. The name may by now lead to another file.
int _nfs4_open_expired(nfs_open_context *ctx, nfs4_state *state)
{
	nfs4_opendata *opendata = nfs4_open_recoverdata_alloc(ctx, state);
	if (IS_ERR(opendata))
		return static_cast<int>(PTR_ERR(opendata));
	int ret = nfs4_open_recover(opendata, state);
	// The dentry no longer leads to this inode, so it is unhashed and the next lookup asks the
	// server.
	if (ret == -ESTALE)
		d_drop(ctx->dentry);
	nfs4_opendata_put(opendata);
	return ret;
}

// Retries while the server is in its grace period or asks for delay, and returns any other result
// at once.
int nfs4_do_open_expired(nfs_open_context *ctx, nfs4_state *state)
{
	nfs_server *server = NFS_SERVER(state->inode);
	// Kept outside the loop because it carries the back-off time, which doubles from one wait to
	// the next up to the maximum.
	nfs4_error_retry exception = {};
	int err;
	do {
		err = _nfs4_open_expired(ctx, state);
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

/* A delegation stateid the server no longer knows is dropped without DELEGRETURN. */
void nfs41_check_delegation_stateid(nfs4_state *state)
{
	nfs_server *server = NFS_SERVER(state->inode);
	// Without a delegation the current stateid is not a delegation stateid, and there is nothing
	// to test.
	if (!test_bit(NFS_DELEGATED_STATE, &state->flags))
		return;
	nfs4_stateid stateid;
	nfs4_stateid_copy(&stateid, &state->stateid);
	int status = nfs41_test_stateid(server, &stateid);
	if (status == 0)
		return;
	// A bad stateid is unknown to the server, so there is nothing to free. For other errors, such
	// as a revoked one, the server may still hold a record that has to be released.
	if (status != -NFS4ERR_BAD_STATEID)
		nfs41_free_stateid(server, &stateid);
	nfs_remove_bad_delegation(state->inode);
	// The count is odd while the stateid is replaced and even again afterwards, which marks the
	// copy as in progress for readers of the sequence count.
	__atomic_add_fetch(&state->seqlock, 1, __ATOMIC_RELEASE);
	nfs4_stateid_copy(&state->stateid, &state->open_stateid);
	__atomic_add_fetch(&state->seqlock, 1, __ATOMIC_RELEASE);
	clear_bit(NFS_DELEGATED_STATE, &state->flags);
}

/* 0 while the server still knows the open stateid. */
int nfs41_check_open_stateid(nfs4_state *state)
{
	nfs_server *server = NFS_SERVER(state->inode);
	// No mode bit means that the server never gave an open stateid for this state, for instance
	// when every open was made under a delegation. The result makes nfs41_open_expired open it for
	// real.
	if (!test_bit(NFS_O_RDONLY_STATE, &state->flags) && !test_bit(NFS_O_WRONLY_STATE, &state->flags) &&
	    !test_bit(NFS_O_RDWR_STATE, &state->flags))
		return -NFS4ERR_BAD_STATEID;
	int status = nfs41_test_stateid(server, &state->open_stateid);
	if (status != 0) {
		if (status != -NFS4ERR_BAD_STATEID)
			nfs41_free_stateid(server, &state->open_stateid);
		// The server no longer holds these opens. With the bits down, the recovery that follows
		// sends real OPENs.
		clear_bit(NFS_O_RDONLY_STATE, &state->flags);
		clear_bit(NFS_O_WRONLY_STATE, &state->flags);
		clear_bit(NFS_O_RDWR_STATE, &state->flags);
	}
	return status;
}

/* ---- CLOSE and OPEN_DOWNGRADE ---- */

struct nfs4_closedata {
	::inode *inode;
	nfs4_state *state;             /* reference held, and one on its owner */
	nfs_closeargs arg;
	nfs_closeres res;
	nfs_fattr fattr;
	// Jiffies at the last send, used to extend the lease when the call succeeds.
	unsigned long timestamp;
	// The answer of pnfs_roc for the inode. When true, pnfs_roc_release must follow once the call
	// is over.
	bool roc;
	// Filled by pnfs_roc_drain before the CLOSE and passed to pnfs_roc_set_barrier after it
	// succeeds.
	u32 roc_barrier;
};

// Drops everything nfs4_do_close handed to the task. The owner and superblock are read first,
// because putting the state may free it.
void nfs4_free_closedata(void *data)
{
	auto *calldata = static_cast<nfs4_closedata *>(data);
	nfs4_state_owner *sp = calldata->state->owner;
	super_block *sb = calldata->state->inode->i_sb;
	if (calldata->roc)
		pnfs_roc_release(calldata->state->inode);
	nfs4_put_open_state(calldata->state);
	nfs_free_seqid(calldata->arg.seqid);
	nfs4_put_state_owner(sp);
	nfs_sb_deactive(sb);
	kfree(calldata);
}

// Applies the server's answer to the state's mode bits, or restarts the task when the error
// handler asks for that. The seqid is released on each path past the sequence check so that the
// owner's next call can go ahead.
void nfs4_close_done(rpc_task *task, void *data)
{
	auto *calldata = static_cast<nfs4_closedata *>(data);
	nfs4_state *state = calldata->state;
	nfs_server *server = NFS_SERVER(calldata->inode);

	// The session layer has not finished with this call, so its result must not be interpreted
	// yet.
	if (!nfs4_sequence_done(task, &calldata->res.seq_res))
		return;
	switch (task->tk_status) {
	case 0:
		if (calldata->roc)
			pnfs_roc_set_barrier(state->inode, calldata->roc_barrier);
		__atomic_add_fetch(&state->seqlock, 1, __ATOMIC_RELEASE);
		nfs_set_open_stateid_locked(state, &calldata->res.stateid, 0);
		__atomic_add_fetch(&state->seqlock, 1, __ATOMIC_RELEASE);
		renew_lease(server, calldata->timestamp);
		// The mode sent is what the server still holds, so each bit missing from it is cleared.
		// With 0, after a CLOSE, both go.
		if (!(calldata->arg.fmode & FMODE_NFS_READ))
			clear_bit(NFS_O_RDONLY_STATE, &state->flags);
		if (!(calldata->arg.fmode & FMODE_NFS_WRITE))
			clear_bit(NFS_O_WRONLY_STATE, &state->flags);
		// Always right here: the prepare step sends a call only if reading or writing is dropped,
		// so the server no longer holds a read-write open.
		clear_bit(NFS_O_RDWR_STATE, &state->flags);
		nfs_release_seqid(calldata->arg.seqid);
		break;
	case -NFS4ERR_STALE_STATEID:
	case -NFS4ERR_OLD_STATEID:
	case -NFS4ERR_BAD_STATEID:
	case -NFS4ERR_EXPIRED:
		if (calldata->arg.fmode == 0) {
			/* the server holds the open no longer: it is closed */
			nfs_release_seqid(calldata->arg.seqid);
			break;
		}
		// A downgrade that meets these errors still has live opens behind it, so the state needs
		// recovery.
		[[fallthrough]];
	default:
		// The restart goes back through the prepare step, which works out the mode anew and may by
		// then choose CLOSE instead of a downgrade.
		if (nfs4_async_handle_error(task, server, state) == -EAGAIN)
			rpc_restart_call_prepare(task);
		nfs_release_seqid(calldata->arg.seqid);
	}
	nfs_refresh_inode(calldata->inode, calldata->res.fattr);
}

// Decides at the moment of sending what the server has to be told, since opens and closes may have
// changed the counts after the task was queued. It can run several times for one task.
void nfs4_close_prepare(rpc_task *task, void *data)
{
	auto *calldata = static_cast<nfs4_closedata *>(data);
	nfs4_state *state = calldata->state;
	int call_close = 0;

	// Calls that change an owner's open state go out one at a time. The counts are read only once
	// this task has its turn.
	if (nfs_wait_on_sequence(calldata->arg.seqid, task) != 0)
		goto out_wait;
	task->tk_msg.rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_OPEN_DOWNGRADE];
	calldata->arg.fmode = FMODE_NFS_READ | FMODE_NFS_WRITE;
	// A remaining read-write open needs both modes, so nothing can be given up. Otherwise take one
	// reader, no writers and the read-write bit set: the write part sets call_close and fmode
	// becomes read, giving OPEN_DOWNGRADE. With no users left fmode is 0, giving CLOSE.
	if (state->n_rdwr == 0) {
		if (state->n_rdonly == 0) {
			call_close |= test_bit(NFS_O_RDONLY_STATE, &state->flags);
			call_close |= test_bit(NFS_O_RDWR_STATE, &state->flags);
			calldata->arg.fmode &= ~FMODE_NFS_READ;
		}
		if (state->n_wronly == 0) {
			call_close |= test_bit(NFS_O_WRONLY_STATE, &state->flags);
			call_close |= test_bit(NFS_O_RDWR_STATE, &state->flags);
			calldata->arg.fmode &= ~FMODE_NFS_WRITE;
		}
	}
	// The server holds nothing beyond what is still in use, perhaps because the file was opened
	// again meanwhile. A null action ends the task without a call.
	if (!call_close) {
		task->tk_action = nullptr;
		goto out_wait;
	}
	if (calldata->arg.fmode == 0) {
		task->tk_msg.rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_CLOSE];
		// Only a full close involves the layout. When the drain answers true, the CLOSE is not
		// sent in this pass.
		if (calldata->roc && pnfs_roc_drain(calldata->inode, &calldata->roc_barrier, task))
			goto out_wait;
	}
	nfs_fattr_init(calldata->res.fattr);
	// Set on each pass, so a restarted call extends the lease from its own send time and not from
	// the first attempt.
	calldata->timestamp = jiffies;
	// Without a session slot the call does not go out now. The seqid is released so as not to
	// block the owner's other calls, and the next prepare waits for it again.
	if (nfs4_setup_sequence(NFS_SERVER(calldata->inode), &calldata->arg.seq_args, &calldata->res.seq_res,
				task) != 0)
		nfs_release_seqid(calldata->arg.seqid);
	return;
out_wait:
	nfs4_sequence_done(task, &calldata->res.seq_res);
}

} // namespace

const rpc_call_ops nfs4_close_ops = {
	.rpc_call_prepare = nfs4_close_prepare,
	.rpc_call_done = nfs4_close_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs4_free_closedata,
};

// Consumes the caller's references on the state and its owner: the task's release step drops them,
// or the exit below does if allocation fails. A nonzero wait blocks for the result, otherwise only
// the start is reported.
int nfs4_do_close(nfs4_state *state, gfp_t gfp_mask, int wait)
{
	nfs_server *server = NFS_SERVER(state->inode);
	nfs4_state_owner *sp = state->owner;
	auto *calldata = static_cast<nfs4_closedata *>(kmalloc(sizeof(nfs4_closedata), gfp_mask | __GFP_ZERO));
	if (!calldata)
		goto out;
	nfs41_init_sequence(&calldata->arg.seq_args, &calldata->res.seq_res, 1);
	calldata->inode = state->inode;
	calldata->state = state;
	calldata->arg.fh = NFS_FH(state->inode);
	// Points into the state and is not a copy, so a restarted call refers to the stateid current
	// at that time.
	calldata->arg.stateid = &state->open_stateid;
	calldata->arg.seqid = nfs_alloc_seqid(&sp->so_seqid, gfp_mask);
	if (!calldata->arg.seqid)
		goto out_free_calldata;
	calldata->arg.fmode = 0;
	calldata->arg.bitmask = server->cache_consistency_bitmask;
	calldata->res.fattr = &calldata->fattr;
	calldata->res.seqid = calldata->arg.seqid;
	calldata->res.server = server;
	// Asked only after the allocations have succeeded, so the failure exits have nothing to
	// release for it.
	calldata->roc = pnfs_roc(state->inode);
	// Keeps the superblock active while the task runs, as an asynchronous close can outlast the
	// last user of the mount. nfs4_free_closedata undoes it.
	nfs_sb_active(calldata->inode->i_sb);
	{
		rpc_message msg = { &nfs4_procedures[NFSPROC4_CLNT_CLOSE], &calldata->arg, &calldata->res, sp->so_cred };
		rpc_task_setup_record setup = {};
		setup.rpc_client = server->client;
		setup.rpc_message = &msg;
		setup.callback_ops = &nfs4_close_ops;
		setup.callback_data = calldata;
		setup.workqueue = nfsiod_workqueue;
		setup.flags = RPC_TASK_ASYNC;
		rpc_task *task = rpc_run_task(&setup);
		if (IS_ERR(task))
			return static_cast<int>(PTR_ERR(task));
		int status = 0;
		if (wait)
			status = rpc_wait_for_completion_task(task);
		rpc_put_task(task);
		return status;
	}
out_free_calldata:
	kfree(calldata);
out:
	nfs4_put_open_state(state);
	nfs4_put_state_owner(sp);
	return -ENOMEM;
}

void nfs4_close_context(nfs_open_context *ctx, int is_sync)
{
	auto *state = static_cast<nfs4_state *>(ctx->state);
	if (!state)
		return;
	if (is_sync)
		nfs4_close_sync(state, ctx->mode);
	else
		nfs4_close_state(state, ctx->mode);
}

/* ---- the recovery entries ---- */

int nfs4_open_reclaim(nfs4_state_owner *, nfs4_state *state)
{
	// Without an open context there is no dentry to open by, and the state cannot be reclaimed.
	nfs_open_context *ctx = nfs4_state_find_open_context(state);
	if (IS_ERR(ctx))
		return static_cast<int>(PTR_ERR(ctx));
	nfs_server *server = NFS_SERVER(state->inode);
	nfs4_error_retry exception = {};
	int ret;
	do {
		ret = _nfs4_do_open_reclaim(ctx, state);
		// Only a delay is retried. If the back-off is cut short by a fatal signal, the delay
		// status itself is returned.
		if (ret != -NFS4ERR_DELAY)
			break;
		nfs4_handle_exception(server, ret, &exception);
	} while (exception.retry);
	put_nfs_open_context(ctx);
	return ret;
}

int nfs4_open_expired(nfs4_state_owner *, nfs4_state *state)
{
	nfs_open_context *ctx = nfs4_state_find_open_context(state);
	if (IS_ERR(ctx))
		return static_cast<int>(PTR_ERR(ctx));
	int ret = nfs4_do_open_expired(ctx, state);
	put_nfs_open_context(ctx);
	return ret;
}

// Asks the server about the stateids before opening anything, so opens that survived cost no
// re-open. The delegation goes first: if it is bad, the current stateid falls back to the open
// stateid, which is tested next.
int nfs41_open_expired(nfs4_state_owner *sp, nfs4_state *state)
{
	nfs41_check_delegation_stateid(state);
	if (nfs41_check_open_stateid(state) == 0)
		return 0;
	return nfs4_open_expired(sp, state);
}

// Turns opens made under a delegation into real ones before it is returned. -EAGAIN tells the
// caller to try again later, while 0 also covers cases left to state recovery.
int nfs4_open_delegation_recall(nfs_open_context *ctx, nfs4_state *state, const nfs4_stateid *stateid)
{
	nfs_server *server = NFS_SERVER(state->inode);
	nfs_client *clp = server->nfs_client;
	nfs4_error_retry exception = {};
	int err;
	do {
		nfs4_opendata *opendata = nfs4_open_recoverdata_alloc(ctx, state);
		if (IS_ERR(opendata)) {
			err = static_cast<int>(PTR_ERR(opendata));
		} else {
			// This claim proves the right to open by the delegation's stateid, so the server can
			// grant the open without treating it as a conflict.
			opendata->o_arg.claim = NFS4_OPEN_CLAIM_DELEGATE_CUR;
			nfs4_stateid_copy(&opendata->o_arg.delegation, stateid);
			err = nfs4_open_recover(opendata, state);
			nfs4_opendata_put(opendata);
		}
		switch (err) {
		case 0:
		case -ENOENT:
		case -ESTALE:
			return err;
		case -ENOMEM:
			return 0;
		case -NFS4ERR_BADSESSION:
		case -NFS4ERR_BADSLOT:
		case -NFS4ERR_BAD_HIGH_SLOT:
		case -NFS4ERR_CONN_NOT_BOUND_TO_SESSION:
		case -NFS4ERR_DEADSESSION:
			// nfs4_open_recover cleared this bit, but the opens were not all converted and still
			// rest on the delegation, so it is set again before the retry.
			set_bit(NFS_DELEGATED_STATE, &state->flags);
			nfs4_schedule_session_recovery(clp->cl_session, err);
			return -EAGAIN;
		case -NFS4ERR_STALE_CLIENTID:
		case -NFS4ERR_STALE_STATEID:
			set_bit(NFS_DELEGATED_STATE, &state->flags);
			[[fallthrough]];
		case -NFS4ERR_EXPIRED:
			/* the lease recovery re-opens it without the delegation */
			nfs4_schedule_lease_recovery(clp);
			return -EAGAIN;
		case -NFS4ERR_DELEG_REVOKED:
		case -NFS4ERR_ADMIN_REVOKED:
		case -NFS4ERR_BAD_STATEID:
			// The delegation stateid is no longer valid, so a retry with it is pointless. Recovery
			// is scheduled for the states that use it and for this one.
			nfs_inode_find_state_and_recover(state->inode, stateid);
			nfs4_schedule_stateid_recovery(server, state);
			return 0;
		case -NFS4ERR_DELAY:
		case -NFS4ERR_GRACE:
			set_bit(NFS_DELEGATED_STATE, &state->flags);
			msleep(1000);
			return -EAGAIN;
		}
		// Other errors go through the common handler, which decides on a retry. Each retry
		// allocates a fresh opendata, as the old one has been put.
		set_bit(NFS_DELEGATED_STATE, &state->flags);
		err = nfs4_handle_exception(server, err, &exception);
	} while (exception.retry);
	return err;
}
