/*
 * The layout and device procedures of minor version 1: LAYOUTGET,
 * LAYOUTRETURN and LAYOUTCOMMIT as RPC tasks whose callbacks keep the
 * layout cache in step, and GETDEVICEINFO and GETDEVICELIST as
 * synchronous calls for the layout drivers.
 */
#include "pnfs.h"

#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/gfp.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>

namespace {

/* Pages for the largest reply the session lets the server send. */
unsigned max_response_pages(const nfs_server *server)
{
	// Rounds up to whole 4096-byte pages: a limit of 4096 gives 1 page, 4097 gives 2. The limit is
	// read from the session at each call, so a count taken earlier need not match a later one.
	u32 max_resp_sz = server->nfs_client->cl_session->fc_attrs.max_resp_sz;
	return (max_resp_sz + 4095) >> 12;
}

// Accepts a null array and a partly filled one. The walk ends at the first null entry or at size,
// so the entries in use must be contiguous from index 0.
void nfs4_free_pages(page **pages, unsigned size)
{
	if (!pages)
		return;
	for (unsigned i = 0; i < size && pages[i]; i++)
		__free_page(pages[i]);
	kfree(pages);
}

// Returns a full array or nullptr, never a partial one.
page **nfs4_alloc_pages(unsigned size, gfp_t gfp_flags)
{
	// Zeroing is what lets nfs4_free_pages find the end after a failure. With size 4 and the third
	// allocation failing, entries 0 and 1 are set and entry 2 is null, so two pages and the array
	// are freed.
	auto **pages = static_cast<page **>(kmalloc(size * sizeof(page *), gfp_flags | __GFP_ZERO));
	if (!pages)
		return nullptr;
	for (unsigned i = 0; i < size; i++) {
		pages[i] = alloc_page(gfp_flags);
		if (!pages[i]) {
			nfs4_free_pages(pages, size);
			return nullptr;
		}
	}
	return pages;
}

/* One synchronous procedure inside the error handling's retry loop. */
int call_sync_retried(nfs_server *server, unsigned proc, void *argp, void *resp, nfs4_sequence_args *seq_args,
		      nfs4_sequence_res *seq_res)
{
	rpc_message msg = {
		.rpc_proc = &nfs4_procedures[proc],
		.rpc_argp = argp,
		.rpc_resp = resp,
		.rpc_cred = nullptr,
	};
	// Lives outside the loop because the handler keeps its state here between attempts. It starts
	// zeroed, and the body runs at least once; the result is that of the last attempt.
	nfs4_error_retry exception = {};
	int err;
	do {
		err = nfs4_handle_exception(server, nfs4_call_sync(server->client, server, &msg, seq_args, seq_res, 0),
					    &exception);
	} while (exception.retry);
	return err;
}

// A null context yields a null state, which callers pass on as "no open state".
nfs4_state *context_state(const nfs_open_context *ctx)
{
	return ctx ? static_cast<nfs4_state *>(ctx->state) : nullptr;
}

/* ---- LAYOUTGET ---- */

void nfs4_layoutget_prepare(rpc_task *task, void *calldata)
{
	auto *lgp = static_cast<nfs4_layoutget *>(calldata);
	nfs_server *server = NFS_SERVER(lgp->args.inode);
	// A nonzero return means the call cannot go out yet, so no stateid is chosen. Choosing it only
	// after the sequence is set up, and again on each restart, keeps a stale one from being sent.
	if (nfs41_setup_sequence(server->nfs_client->cl_session, &lgp->args.seq_args, &lgp->res.seq_res, task))
		return;
	if (pnfs_choose_layoutget_stateid(&lgp->args.stateid, static_cast<pnfs_layout_hdr *>(NFS_I(lgp->args.inode)->layout),
					  context_state(lgp->args.ctx)))
		rpc_exit(task, 0); /* nothing sent: the layout body stays empty */
}

void nfs4_layoutget_done(rpc_task *task, void *calldata)
{
	auto *lgp = static_cast<nfs4_layoutget *>(calldata);
	::inode *ino = lgp->args.inode;
	nfs_server *server = NFS_SERVER(ino);
	nfs4_state *state = nullptr;
	// The session's sequence result is settled before the operation's own status is looked at. On
	// false nothing here may touch the status or the layout.
	if (!nfs41_sequence_done(task, &lgp->res.seq_res))
		return;
	switch (task->tk_status) {
	case 0:
		return;
	case -NFS4ERR_LAYOUTTRYLATER:
	case -NFS4ERR_RECALLCONFLICT: {
		// The wait is bounded by one RPC timeout from the timestamp nfs4_proc_layoutget took,
		// which restarts do not renew. With a timestamp of 1000 and a timeout of 600, an error at
		// 1500 becomes a delay and is retried, while at 1600 it reaches the handler unchanged.
		unsigned long timeo = rpc_get_timeout(task->tk_client);
		if (time_before(jiffies, lgp->args.timestamp + timeo))
			task->tk_status = -NFS4ERR_DELAY;
		break;
	}
	case -NFS4ERR_EXPIRED:
	case -NFS4ERR_BAD_STATEID: {
		auto *lo = static_cast<pnfs_layout_hdr *>(NFS_I(ino)->layout);
		// With no cached segments the rejected stateid is taken to be the open one, so the open
		// state goes to the error handling for recovery. Otherwise state stays null and the layout
		// is blamed.
		if (!lo || list_empty(&lo->plh_segs)) {
			state = context_state(lgp->args.ctx);
		} else {
			/* the layout stateid is gone: start again from the open stateid */
			LIST_HEAD(head);
			// Segments are collected on the local list and must be freed before this function
			// returns, since the list head is on the stack.
			pnfs_mark_matching_lsegs_invalid(lo, &head, nullptr);
			pnfs_free_lseg_list(&head);
			// Restarting through the prepare callback makes it choose a stateid again. If that one
			// is refused too and the segment list is now empty, the branch above hands over the
			// open state.
			if (task->tk_status == -NFS4ERR_BAD_STATEID) {
				task->tk_status = 0;
				rpc_restart_call_prepare(task);
				return;
			}
			/* an expired lease is recovered first; the error handling then sends the call again */
		}
		break;
	}
	}
	if (nfs4_async_handle_error(task, server, state) == -EAGAIN)
		rpc_restart_call_prepare(task);
}

// Frees everything the request owns, both after the task and when nfs4_proc_layoutget fails before
// starting one. In that case pages is null and the page count does not matter.
void nfs4_layoutget_release(void *calldata)
{
	auto *lgp = static_cast<nfs4_layoutget *>(calldata);
	/* the pages allocated, not what the session grants now: it may have been re-created meanwhile */
	nfs4_free_pages(lgp->args.layout.pages, lgp->args.layout.pglen / 4096);
	if (auto *lo = static_cast<pnfs_layout_hdr *>(NFS_I(lgp->args.inode)->layout))
		pnfs_put_layout_hdr(lo);
	put_nfs_open_context(lgp->args.ctx);
	kfree(lgp);
}

/* ---- LAYOUTRETURN ---- */

void nfs4_layoutreturn_prepare(rpc_task *task, void *calldata)
{
	auto *lrp = static_cast<nfs4_layoutreturn *>(calldata);
	nfs41_setup_sequence(lrp->clp->cl_session, &lrp->args.seq_args, &lrp->res.seq_res, task);
}

void nfs4_layoutreturn_done(rpc_task *task, void *calldata)
{
	auto *lrp = static_cast<nfs4_layoutreturn *>(calldata);
	if (!nfs41_sequence_done(task, &lrp->res.seq_res))
		return;
	// Only -EAGAIN restarts the call; any other result leaves the task to finish with its status.
	if (nfs4_async_handle_error(task, NFS_SERVER(lrp->args.inode), nullptr) == -EAGAIN)
		rpc_restart_call_prepare(task);
}

void nfs4_layoutreturn_release(void *calldata)
{
	auto *lrp = static_cast<nfs4_layoutreturn *>(calldata);
	pnfs_layout_hdr *lo = lrp->args.layout;
	// The stateid is stored and the counter lowered before the header reference is dropped,
	// because that put may free the header. The counter goes down whether or not the call
	// succeeded.
	if (lrp->res.lrs_present)
		pnfs_set_layout_stateid(lo, &lrp->res.stateid, true);
	lo->plh_block_lgets--;
	pnfs_put_layout_hdr(lo);
	kfree(lrp);
}

/* ---- LAYOUTCOMMIT ---- */

void nfs4_layoutcommit_prepare(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs4_layoutcommit_data *>(calldata);
	nfs_server *server = NFS_SERVER(data->args.inode);
	nfs41_setup_sequence(server->nfs_client->cl_session, &data->args.seq_args, &data->res.seq_res, task);
}

void nfs4_layoutcommit_done(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs4_layoutcommit_data *>(calldata);
	nfs_server *server = NFS_SERVER(data->args.inode);
	if (!nfs41_sequence_done(task, &data->res.seq_res))
		return;
	switch (task->tk_status) {
	case 0:
		// The attributes in the reply are applied to the inode only on success.
		nfs_post_op_update_inode_force_wcc(data->args.inode, data->res.fattr);
		break;
	// These errors end the call as if it had succeeded: no retry is made, and a synchronous
	// nfs4_proc_layoutcommit returns 0 for them.
	case -NFS4ERR_DELEG_REVOKED:
	case -NFS4ERR_BADIOMODE:
	case -NFS4ERR_BADLAYOUT:
	case -NFS4ERR_GRACE:
		/* the layout was recalled or never held; reclaim is never asked for */
		task->tk_status = 0;
		break;
	default:
		if (nfs4_async_handle_error(task, server, nullptr) == -EAGAIN)
			rpc_restart_call_prepare(task);
	}
}

void nfs4_layoutcommit_release(void *calldata)
{
	auto *data = static_cast<nfs4_layoutcommit_data *>(calldata);
	// Cleanup takes the whole record, so it runs before the credential is dropped and the record
	// freed.
	pnfs_cleanup_layoutcommit(data);
	if (data->cred)
		put_rpccred(data->cred);
	kfree(data);
}

} // namespace

// Prepare runs before each transmission, including restarts made with rpc_restart_call_prepare;
// release runs once, when the task is finished with its data.
const rpc_call_ops nfs4_layoutget_call_ops = {
	.rpc_call_prepare = nfs4_layoutget_prepare,
	.rpc_call_done = nfs4_layoutget_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs4_layoutget_release,
};

const rpc_call_ops nfs4_layoutreturn_call_ops = {
	.rpc_call_prepare = nfs4_layoutreturn_prepare,
	.rpc_call_done = nfs4_layoutreturn_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs4_layoutreturn_release,
};

const rpc_call_ops nfs4_layoutcommit_ops = {
	.rpc_call_prepare = nfs4_layoutcommit_prepare,
	.rpc_call_done = nfs4_layoutcommit_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs4_layoutcommit_release,
};

// Takes over lgp: the release callback frees it, so the caller must not touch it after the call,
// nor after -ENOMEM. A return of 0 does not promise a segment; *lsegpp is written only when one
// was built, so the caller should set it beforehand.
int nfs4_proc_layoutget(nfs4_layoutget *lgp, gfp_t gfp_flags)
{
	nfs_server *server = NFS_SERVER(lgp->args.inode);
	unsigned max_pages = max_response_pages(server);
	/* the release callback drops it, also on the failure below */
	pnfs_get_layout_hdr(static_cast<pnfs_layout_hdr *>(NFS_I(lgp->args.inode)->layout));
	lgp->args.layout.pages = nfs4_alloc_pages(max_pages, gfp_flags);
	if (!lgp->args.layout.pages) {
		nfs4_layoutget_release(lgp);
		return -ENOMEM;
	}
	// The release callback divides this by 4096 to get the page count back, so it must stay a
	// whole multiple.
	lgp->args.layout.pglen = max_pages * 4096;
	lgp->args.timestamp = jiffies;
	lgp->res.layoutp = &lgp->args.layout;
	nfs41_init_sequence(&lgp->args.seq_args, &lgp->res.seq_res, 0);

	rpc_message msg = {
		.rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_LAYOUTGET],
		.rpc_argp = &lgp->args,
		.rpc_resp = &lgp->res,
		.rpc_cred = lgp->args.ctx ? lgp->args.ctx->cred : nullptr,
	};
	// The task is asynchronous even though the caller waits: if the wait is interrupted, the call
	// goes on and its release callback still cleans up.
	rpc_task_setup_record setup = {
		.task = nullptr,
		.rpc_client = server->client,
		.rpc_message = &msg,
		.callback_ops = &nfs4_layoutget_call_ops,
		.callback_data = lgp,
		.workqueue = rpciod_workqueue,
		.flags = RPC_TASK_ASYNC,
		.priority = RPC_PRIORITY_NORMAL,
	};
	rpc_task *task = rpc_run_task(&setup);
	if (IS_ERR(task))
		return (int)PTR_ERR(task);
	int status = rpc_wait_for_completion_task(task);
	if (status == 0)
		status = task->tk_status;
	// A zero length covers the call that prepare ended without sending. Without lsegpp nobody
	// takes the new segment, so its reference is dropped at once.
	if (status == 0 && lgp->res.layoutp->len) {
		pnfs_layout_segment *lseg = pnfs_layout_process(lgp);
		if (IS_ERR(lseg))
			status = (int)PTR_ERR(lseg);
		else if (lgp->lsegpp)
			*lgp->lsegpp = lseg;
		else
			pnfs_put_lseg(lseg);
	}
	// Comes last because this reference keeps lgp alive; dropping it can run the release callback,
	// which frees the reply used above.
	rpc_put_task(task);
	return status;
}

int nfs4_proc_layoutreturn(nfs4_layoutreturn *lrp)
{
	rpc_message msg = {
		.rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_LAYOUTRETURN],
		.rpc_argp = &lrp->args,
		.rpc_resp = &lrp->res,
		.rpc_cred = lrp->cred,
	};
	rpc_task_setup_record setup = {
		.task = nullptr,
		.rpc_client = lrp->clp->cl_rpcclient,
		.rpc_message = &msg,
		.callback_ops = &nfs4_layoutreturn_call_ops,
		.callback_data = lrp,
		.workqueue = nullptr,
		.flags = 0,
		.priority = RPC_PRIORITY_NORMAL,
	};
	// Must precede rpc_run_task, whose prepare callback already works on these sequence records.
	nfs41_init_sequence(&lrp->args.seq_args, &lrp->res.seq_res, 1);
	// Without RPC_TASK_ASYNC this runs the call to its end in the caller's context, so the status
	// below is final and no wait is needed.
	rpc_task *task = rpc_run_task(&setup);
	if (IS_ERR(task))
		return (int)PTR_ERR(task);
	int status = task->tk_status;
	rpc_put_task(task);
	return status;
}

// With sync false, 0 only means that the task was started; the outcome is then seen by the
// callbacks alone.
int nfs4_proc_layoutcommit(nfs4_layoutcommit_data *data, bool sync)
{
	rpc_message msg = {
		.rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_LAYOUTCOMMIT],
		.rpc_argp = &data->args,
		.rpc_resp = &data->res,
		.rpc_cred = data->cred,
	};
	// The task is embedded in data, so freeing data in the release callback ends the task's
	// storage as well. The status must be read before the reference is put.
	rpc_task_setup_record setup = {
		.task = &data->task,
		.rpc_client = NFS_SERVER(data->args.inode)->client,
		.rpc_message = &msg,
		.callback_ops = &nfs4_layoutcommit_ops,
		.callback_data = data,
		.workqueue = rpciod_workqueue,
		.flags = RPC_TASK_ASYNC,
		.priority = RPC_PRIORITY_NORMAL,
	};
	nfs41_init_sequence(&data->args.seq_args, &data->res.seq_res, 1);
	rpc_task *task = rpc_run_task(&setup);
	if (IS_ERR(task))
		return (int)PTR_ERR(task);
	int status = 0;
	if (sync) {
		status = rpc_wait_for_completion_task(task);
		if (status == 0)
			status = task->tk_status;
	}
	rpc_put_task(task);
	return status;
}

// The same device record is argument and result: the reply is decoded into the caller's pdev,
// which must stay valid across retries.
int nfs4_proc_getdeviceinfo(nfs_server *server, pnfs_device *pdev)
{
	nfs4_getdeviceinfo_args args = {};
	args.pdev = pdev;
	nfs4_getdeviceinfo_res res = {};
	res.pdev = pdev;
	return call_sync_retried(server, NFSPROC4_CLNT_GETDEVICEINFO, &args, &res, &args.seq_args, &res.seq_res);
}
EXPORT_SYMBOL(nfs4_proc_getdeviceinfo);

int nfs4_proc_getdevicelist(nfs_server *server, const nfs_fh *fh, pnfs_devicelist *devlist)
{
	nfs4_getdevicelist_args args = {};
	args.fh = fh;
	// The server needs a layout driver selected by now, as its id is read without a check.
	args.layoutclass = server->pnfs_curr_ld->id;
	nfs4_getdevicelist_res res = {};
	res.devlist = devlist;
	return call_sync_retried(server, NFSPROC4_CLNT_GETDEVICELIST, &args, &res, &args.seq_args, &res.seq_res);
}
EXPORT_SYMBOL(nfs4_proc_getdevicelist);
