/*
 * What the page I/O of the client core needs of version 4: the procedure
 * a READ, WRITE or COMMIT record goes out as and what its result means
 * for the lease, the inode's attributes and the recovery of the open
 * state whose stateid it carried; and DELEGRETURN, which hands a
 * delegation back. The stateid itself is chosen when the call is encoded,
 * so a call restarted after recovery carries the fresh one.
 */
#include "delegation.h"
#include "nfs4_fs.h"
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/nfs_page.h>
#include <qarno/slab.h>

namespace {

nfs4_state *context_state(const nfs_open_context *ctx)
{
	return ctx ? static_cast<nfs4_state *>(ctx->state) : nullptr;
}

/* One DELEGRETURN; lives until the task's release, also when no one waits. */
struct nfs4_delegreturndata {
	nfs4_delegreturnargs args;
	nfs4_delegreturnres res;
	nfs_fh fh;
	nfs4_stateid stateid;
	unsigned long timestamp;
	nfs_fattr fattr;
	int rpc_status;
};

void nfs4_delegreturn_prepare(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs4_delegreturndata *>(calldata);
	nfs4_setup_sequence(data->res.server, &data->args.seq_args, &data->res.seq_res, task);
}

void nfs4_delegreturn_done(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs4_delegreturndata *>(calldata);
	if (!nfs4_sequence_done(task, &data->res.seq_res))
		return;
	switch (task->tk_status) {
	case -NFS4ERR_STALE_STATEID:
	case -NFS4ERR_EXPIRED:
	case 0:
		renew_lease(data->res.server, data->timestamp);
		break;
	default:
		if (nfs4_async_handle_error(task, data->res.server, nullptr) == -EAGAIN) {
			rpc_restart_call_prepare(task);
			return;
		}
	}
	data->rpc_status = task->tk_status;
}

void nfs4_delegreturn_release(void *calldata) { kfree(calldata); }

int _nfs4_proc_delegreturn(::inode *i, rpc_cred *cred, const nfs4_stateid *stateid, int issync)
{
	nfs_server *server = NFS_SERVER(i);
	auto *data = static_cast<nfs4_delegreturndata *>(kmalloc(sizeof(nfs4_delegreturndata), GFP_NOFS | __GFP_ZERO));
	if (!data)
		return -ENOMEM;
	nfs41_init_sequence(&data->args.seq_args, &data->res.seq_res, 1);
	data->args.fhandle = &data->fh;
	data->args.stateid = &data->stateid;
	data->args.bitmask = server->cache_consistency_bitmask;
	nfs_copy_fh(&data->fh, NFS_FH(i));
	nfs4_stateid_copy(&data->stateid, stateid);
	data->res.fattr = &data->fattr;
	data->res.server = server;
	nfs_fattr_init(data->res.fattr);
	data->timestamp = jiffies;
	data->rpc_status = 0;

	rpc_message msg = {
		.rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_DELEGRETURN],
		.rpc_argp = &data->args,
		.rpc_resp = &data->res,
		.rpc_cred = cred,
	};
	rpc_task_setup_record setup = {
		.task = nullptr,
		.rpc_client = server->client,
		.rpc_message = &msg,
		.callback_ops = &nfs4_delegreturn_ops,
		.callback_data = data,
		.workqueue = rpciod_workqueue,
		.flags = RPC_TASK_ASYNC,
		.priority = RPC_PRIORITY_NORMAL,
	};
	rpc_task *task = rpc_run_task(&setup);
	if (IS_ERR(task))
		return (int)PTR_ERR(task); /* the record went with the task's release */
	int status = 0;
	if (issync) {
		status = rpc_wait_for_completion_task(task);
		if (status == 0) {
			status = data->rpc_status;
			if (status == 0)
				nfs_post_op_update_inode_force_wcc(i, &data->fattr);
			else
				nfs_refresh_inode(i, &data->fattr);
		}
	}
	rpc_put_task(task);
	return status;
}

} // namespace

const rpc_call_ops nfs4_delegreturn_ops = {
	.rpc_call_prepare = nfs4_delegreturn_prepare,
	.rpc_call_done = nfs4_delegreturn_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs4_delegreturn_release,
};

/* ---- READ ---- */

void __nfs4_read_done_cb(nfs_read_data *data) { nfs_invalidate_atime(data->header->inode); }

int nfs4_read_done_cb(rpc_task *task, nfs_read_data *data)
{
	nfs_server *server = NFS_SERVER(data->header->inode);
	if (nfs4_async_handle_error(task, server, context_state(data->args.context)) == -EAGAIN) {
		rpc_restart_call_prepare(task);
		return -EAGAIN;
	}
	__nfs4_read_done_cb(data);
	if (task->tk_status > 0)
		renew_lease(server, data->timestamp);
	return 0;
}

int nfs4_read_done(rpc_task *task, nfs_read_data *data)
{
	if (!nfs4_sequence_done(task, &data->res.seq_res))
		return -EAGAIN;
	return data->read_done_cb ? data->read_done_cb(task, data) : nfs4_read_done_cb(task, data);
}

void nfs4_proc_read_setup(nfs_read_data *data, rpc_message *msg)
{
	data->timestamp = jiffies;
	data->read_done_cb = nfs4_read_done_cb;
	msg->rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_READ];
	nfs41_init_sequence(&data->args.seq_args, &data->res.seq_res, 0);
}

/* ---- WRITE ---- */

int nfs4_write_done_cb(rpc_task *task, nfs_write_data *data)
{
	::inode *i = data->header->inode;
	if (nfs4_async_handle_error(task, NFS_SERVER(i), context_state(data->args.context)) == -EAGAIN) {
		rpc_restart_call_prepare(task);
		return -EAGAIN;
	}
	if (task->tk_status >= 0) {
		renew_lease(NFS_SERVER(i), data->timestamp);
		/* a write that asked for no attributes has none to apply */
		if (data->res.fattr)
			nfs_post_op_update_inode_force_wcc(i, data->res.fattr);
	}
	return 0;
}

int nfs4_write_done(rpc_task *task, nfs_write_data *data)
{
	if (!nfs4_sequence_done(task, &data->res.seq_res))
		return -EAGAIN;
	return data->write_done_cb ? data->write_done_cb(task, data) : nfs4_write_done_cb(task, data);
}

namespace {

/* Attributes are of no use to I/O to a data server, to direct I/O, or under a delegation the cache trusts. */
bool nfs4_write_need_cache_consistency_data(nfs_write_data *data)
{
	if (data->ds_clp || data->header->dreq)
		return false;
	return nfs4_have_delegation(data->header->inode, FMODE_NFS_READ) == 0;
}

} // namespace

void nfs4_proc_write_setup(nfs_write_data *data, rpc_message *msg)
{
	nfs_server *server = NFS_SERVER(data->header->inode);
	if (!nfs4_write_need_cache_consistency_data(data)) {
		data->args.bitmask = nullptr;
		data->res.fattr = nullptr;
	} else {
		data->args.bitmask = server->cache_consistency_bitmask;
	}
	if (!data->write_done_cb)
		data->write_done_cb = nfs4_write_done_cb;
	data->res.server = server;
	data->timestamp = jiffies;
	msg->rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_WRITE];
	nfs41_init_sequence(&data->args.seq_args, &data->res.seq_res, 1);
}

/* ---- COMMIT ---- */

int nfs4_commit_done_cb(rpc_task *task, nfs_commit_data *data)
{
	if (nfs4_async_handle_error(task, NFS_SERVER(data->inode), nullptr) == -EAGAIN) {
		rpc_restart_call_prepare(task);
		return -EAGAIN;
	}
	return 0;
}

int nfs4_commit_done(rpc_task *task, nfs_commit_data *data)
{
	if (!nfs4_sequence_done(task, &data->res.seq_res))
		return -EAGAIN;
	return data->commit_done_cb ? data->commit_done_cb(task, data) : nfs4_commit_done_cb(task, data);
}

void nfs4_proc_commit_setup(nfs_commit_data *data, rpc_message *msg)
{
	if (!data->commit_done_cb)
		data->commit_done_cb = nfs4_commit_done_cb;
	data->res.server = NFS_SERVER(data->inode);
	msg->rpc_proc = &nfs4_procedures[NFSPROC4_CLNT_COMMIT];
	nfs41_init_sequence(&data->args.seq_args, &data->res.seq_res, 1);
}

/* ---- DELEGRETURN ---- */

int nfs4_proc_delegreturn(::inode *i, rpc_cred *cred, const nfs4_stateid *stateid, int issync)
{
	nfs_server *server = NFS_SERVER(i);
	nfs4_error_retry exception = {};
	int err;
	do {
		err = _nfs4_proc_delegreturn(i, cred, stateid, issync);
		switch (err) {
		case -NFS4ERR_STALE_STATEID:
		case -NFS4ERR_EXPIRED:
		case 0:
			return 0; /* the delegation is gone either way */
		}
		err = nfs4_handle_exception(server, err, &exception);
	} while (exception.retry);
	return err;
}
