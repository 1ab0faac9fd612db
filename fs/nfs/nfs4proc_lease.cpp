/*
 * The minor-version-1 calls that carry a session slot but belong to the
 * lease rather than to a file: SEQUENCE (renewal), RECLAIM_COMPLETE,
 * GET_LEASE_TIME, and the stateid test and free of state recovery.
 */
#include "nfs4_fs.h"
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>

namespace {

// Members are filled by position, so the order here must match rpc_message: procedure, argument,
// result, credential. The argument and result are only pointed at, so the records behind them must
// live until the task is finished with them.
rpc_message message(unsigned proc, void *argp, void *resp, rpc_cred *cred)
{
	return { &nfs4_procedures[proc], argp, resp, cred };
}

/* SEQUENCE */


void nfs41_sequence_release(void *data)
{
	auto *calldata = static_cast<nfs4_sequence_data *>(data);
	// This goes before kfree because the client pointer is read from the record. It answers the
	// hold that _nfs41_proc_sequence took on the client before it built the record.
	nfs4_renewal_call_release(calldata->clp);
	kfree(calldata);
}

// Judges the renewal when its reply is in. When nfs41_sequence_done returns false the status is
// not looked at at all. A success needs nothing more here, since nfs4_proc_sequence reads the
// status flags itself.
void nfs41_sequence_call_done(rpc_task *task, void *data)
{
	auto *calldata = static_cast<nfs4_sequence_data *>(data);
	nfs_client *clp = calldata->clp;

	if (!nfs41_sequence_done(task, &calldata->res))
		return;
	if (task->tk_status < 0) {
		// The count includes the reference this call took, so 1 means that all other holders have
		// let go. Neither a retry nor a recovery is started then.
		if (__atomic_load_n(&clp->cl_count, __ATOMIC_RELAXED) == 1)
			return; /* nobody but this call holds the client */
		// A server asking for time gets the same call again after NFS4_POLL_RETRY_MAX. The restart
		// goes through the prepare step, which sets up the sequence anew. Every other error goes
		// to lease recovery.
		if (task->tk_status == -NFS4ERR_DELAY) {
			rpc_delay(task, NFS4_POLL_RETRY_MAX);
			rpc_restart_call_prepare(task);
			return;
		}
		nfs4_schedule_lease_recovery(clp);
	}
}

void nfs41_sequence_prepare(rpc_task *task, void *data)
{
	auto *calldata = static_cast<nfs4_sequence_data *>(data);
	nfs41_setup_sequence(calldata->clp->cl_session, &calldata->args, &calldata->res, task);
}

} // namespace

const rpc_call_ops nfs41_sequence_ops = {
	.rpc_call_prepare = nfs41_sequence_prepare,
	.rpc_call_done = nfs41_sequence_call_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs41_sequence_release,
};

// Starts SEQUENCE for both the periodic and the waiting caller. The result is either an error
// pointer or a task whose reference the caller must put.
rpc_task *_nfs41_proc_sequence(nfs_client *clp, rpc_cred *cred, bool is_privileged)
{
	// A client whose count has already dropped to zero is being torn down and must not be revived,
	// hence -EIO. The reference keeps the client alive while the call is in flight.
	if (!nfs4_get_client_unless_zero(clp))
		return static_cast<rpc_task *>(ERR_PTR(-EIO));
	auto *calldata = static_cast<nfs4_sequence_data *>(kmalloc(sizeof(nfs4_sequence_data), GFP_NOFS | __GFP_ZERO));
	if (!calldata) {
		// There is no task yet whose release step could drop the reference, so it is dropped by
		// hand.
		nfs_put_client(clp);
		return static_cast<rpc_task *>(ERR_PTR(-ENOMEM));
	}
	nfs41_init_sequence(&calldata->args, &calldata->res, 0);
	if (is_privileged)
		nfs4_set_sequence_privileged(&calldata->args);
	calldata->clp = clp;
	rpc_message msg = message(NFSPROC4_CLNT_SEQUENCE, &calldata->args, &calldata->res, cred);
	rpc_task_setup_record setup = {};
	setup.rpc_client = clp->cl_rpcclient;
	setup.rpc_message = &msg;
	setup.callback_ops = &nfs41_sequence_ops;
	setup.callback_data = calldata;
	// The task is asynchronous for both callers, and nfs4_proc_sequence does its own waiting. The
	// soft flag lets a renewal fail after its timeouts instead of being retried for ever.
	setup.flags = RPC_TASK_ASYNC | RPC_TASK_SOFT;
	return rpc_run_task(&setup);
}

// Sends a renewal only when the flags contain NFS4_RENEW_TIMEOUT; otherwise it returns 0 with
// nothing sent. A returned error means the call could not be started, while the server's answer is
// handled in nfs41_sequence_call_done.
int nfs41_proc_async_sequence(nfs_client *clp, rpc_cred *cred, unsigned renew_flags)
{
	if (!(renew_flags & NFS4_RENEW_TIMEOUT))
		return 0;
	rpc_task *task = _nfs41_proc_sequence(clp, cred, false);
	if (IS_ERR(task))
		return static_cast<int>(PTR_ERR(task));
	rpc_put_task_async(task);
	return 0;
}

// Sends a privileged SEQUENCE and waits for it. An interrupted wait returns its own error, and the
// task then finishes without the caller.
int nfs4_proc_sequence(nfs_client *clp, rpc_cred *cred)
{
	rpc_task *task = _nfs41_proc_sequence(clp, cred, true);
	if (IS_ERR(task))
		return static_cast<int>(PTR_ERR(task));
	int ret = rpc_wait_for_completion_task(task);
	if (!ret) {
		// The record is freed by the task's release step, so it may be read only while this
		// function still holds its task reference.
		auto *calldata = static_cast<nfs4_sequence_data *>(task->tk_calldata);
		ret = task->tk_status;
		// The status flags are part of a successful reply, so they are looked at only when the
		// status is 0.
		if (ret == 0)
			nfs41_handle_sequence_flag_errors(clp, calldata->res.sr_status_flags);
	}
	rpc_put_task(task);
	return ret;
}

/* RECLAIM_COMPLETE */

namespace {


void nfs4_reclaim_complete_prepare(rpc_task *task, void *data)
{
	auto *calldata = static_cast<nfs4_reclaim_complete_data *>(data);
	nfs41_setup_sequence(calldata->clp->cl_session, &calldata->arg.seq_args, &calldata->res.seq_res, task);
}

void nfs4_reclaim_complete_done(rpc_task *task, void *data)
{
	auto *calldata = static_cast<nfs4_reclaim_complete_data *>(data);
	if (!nfs41_sequence_done(task, &calldata->res.seq_res))
		return;
	// An answer that the reclaim was already completed, or came with the wrong credential, ends
	// the call just as success does. DELAY waits and then falls into the restart, which
	// RETRY_UNCACHED_REP reaches without a pause.
	switch (task->tk_status) {
	case 0:
	case -NFS4ERR_COMPLETE_ALREADY:
	case -NFS4ERR_WRONG_CRED:
		return;
	case -NFS4ERR_DELAY:
		rpc_delay(task, NFS4_POLL_RETRY_MAX);
		[[fallthrough]];
	case -NFS4ERR_RETRY_UNCACHED_REP:
		rpc_restart_call_prepare(task);
		return;
	default:
		nfs4_schedule_lease_recovery(calldata->clp);
	}
}

// Unlike the SEQUENCE record, this one took no reference on the client, so there is none to drop.
void nfs4_free_reclaim_complete_data(void *data) { kfree(data); }

} // namespace

const rpc_call_ops nfs4_reclaim_complete_call_ops = {
	.rpc_call_prepare = nfs4_reclaim_complete_prepare,
	.rpc_call_done = nfs4_reclaim_complete_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs4_free_reclaim_complete_data,
};

int nfs41_proc_reclaim_complete(nfs_client *clp, rpc_cred *cred)
{
	auto *calldata = static_cast<nfs4_reclaim_complete_data *>(kmalloc(sizeof(nfs4_reclaim_complete_data), GFP_NOFS | __GFP_ZERO));
	if (!calldata)
		return -ENOMEM;
	calldata->clp = clp;
	// Zero declares reclaim finished for the whole client rather than for a single file system.
	calldata->arg.one_fs = 0;
	nfs41_init_sequence(&calldata->arg.seq_args, &calldata->res.seq_res, 0);
	nfs4_set_sequence_privileged(&calldata->arg.seq_args);
	rpc_message msg = message(NFSPROC4_CLNT_RECLAIM_COMPLETE, &calldata->arg, &calldata->res, cred);
	rpc_task_setup_record setup = {};
	setup.rpc_client = clp->cl_rpcclient;
	setup.rpc_message = &msg;
	setup.callback_ops = &nfs4_reclaim_complete_call_ops;
	setup.callback_data = calldata;
	setup.flags = RPC_TASK_ASYNC;
	rpc_task *task = rpc_run_task(&setup);
	if (IS_ERR(task))
		return static_cast<int>(PTR_ERR(task));
	rpc_wait_for_completion_task(task);
	rpc_put_task(task);
	return 0; /* failures were handed to the state manager by the done step */
}

/* GET_LEASE_TIME */

namespace {


void nfs4_get_lease_time_prepare(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs4_get_lease_time_data *>(calldata);
	nfs41_setup_sequence(data->clp->cl_session, &data->args->la_seq_args, &data->res->lr_seq_res, task);
}

void nfs4_get_lease_time_done(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs4_get_lease_time_data *>(calldata);
	if (!nfs41_sequence_done(task, &data->res->lr_seq_res))
		return;
	// DELAY and GRACE pause for NFS4_POLL_RETRY_MIN before the call goes out again. A status
	// without a case here, success included, stays in tk_status, where nfs4_proc_get_lease_time
	// picks it up.
	switch (task->tk_status) {
	case -NFS4ERR_DELAY:
	case -NFS4ERR_GRACE:
		rpc_delay(task, NFS4_POLL_RETRY_MIN);
		task->tk_status = 0;
		[[fallthrough]];
	case -NFS4ERR_RETRY_UNCACHED_REP:
		rpc_restart_call_prepare(task);
		return;
	}
}

} // namespace

// There is no release step because the records live on the stack of nfs4_proc_get_lease_time.
const rpc_call_ops nfs4_get_lease_time_ops = {
	.rpc_call_prepare = nfs4_get_lease_time_prepare,
	.rpc_call_done = nfs4_get_lease_time_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nullptr,
};

// The task is not asynchronous, so rpc_run_task returns only when the call is over; this is what
// allows the records to be on the stack. Making it asynchronous would need heap records and a
// release step. The answer arrives in fsinfo through res.lr_fsinfo.
int nfs4_proc_get_lease_time(nfs_client *clp, nfs_fsinfo *fsinfo)
{
	nfs4_get_lease_time_args args = {};
	nfs4_get_lease_time_res res = {};
	res.lr_fsinfo = fsinfo;
	nfs4_get_lease_time_data data = { &args, &res, clp };
	nfs41_init_sequence(&args.la_seq_args, &res.lr_seq_res, 0);
	nfs4_set_sequence_privileged(&args.la_seq_args);
	rpc_message msg = message(NFSPROC4_CLNT_GET_LEASE_TIME, &args, &res, nullptr);
	rpc_task_setup_record setup = {};
	setup.rpc_client = clp->cl_rpcclient;
	setup.rpc_message = &msg;
	setup.callback_ops = &nfs4_get_lease_time_ops;
	setup.callback_data = &data;
	setup.flags = RPC_TASK_TIMEOUT;
	rpc_task *task = rpc_run_task(&setup);
	if (IS_ERR(task))
		return static_cast<int>(PTR_ERR(task));
	int status = task->tk_status;
	rpc_put_task(task);
	return status;
}

/* TEST_STATEID and FREE_STATEID */

namespace {

int _nfs41_test_stateid(nfs_server *server, nfs4_stateid *stateid)
{
	nfs41_test_stateid_args args = {};
	nfs41_test_stateid_res res = {};
	args.stateid = stateid;
	rpc_message msg = message(NFSPROC4_CLNT_TEST_STATEID, &args, &res, nullptr);
	nfs41_init_sequence(&args.seq_args, &res.seq_res, 0);
	nfs4_set_sequence_privileged(&args.seq_args);
	int status = nfs4_call_sync_sequence(server->client, server, &msg, &args.seq_args, &res.seq_res);
	if (status != 0)
		return status;
	// The call itself succeeded, and this is the verdict on the stateid, a positive protocol code.
	// Negating it gives callers one convention: 0 stays 0, and 10025 becomes -10025, which is
	// -NFS4ERR_BAD_STATEID.
	return -res.status;
}

int _nfs4_free_stateid(nfs_server *server, nfs4_stateid *stateid)
{
	nfs41_free_stateid_args args = {};
	nfs41_free_stateid_res res = {};
	args.stateid = stateid;
	rpc_message msg = message(NFSPROC4_CLNT_FREE_STATEID, &args, &res, nullptr);
	nfs41_init_sequence(&args.seq_args, &res.seq_res, 0);
	nfs4_set_sequence_privileged(&args.seq_args);
	return nfs4_call_sync_sequence(server->client, server, &msg, &args.seq_args, &res.seq_res);
}

} // namespace

// Only DELAY is tried again. Any other result is the answer the caller wants, including the errors
// that say the stateid is bad.
int nfs41_test_stateid(nfs_server *server, nfs4_stateid *stateid)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		err = _nfs41_test_stateid(server, stateid);
		if (err != -NFS4ERR_DELAY)
			break;
		// The handler's return value is not used; it matters for the pause and for
		// exception.retry. If it asks for no retry, the caller gets -NFS4ERR_DELAY.
		nfs4_handle_exception(server, err, &exception);
	} while (exception.retry);
	return err;
}

// Follows the same retry rule as nfs41_test_stateid: DELAY goes round again, and everything else
// is returned as it came.
int nfs41_free_stateid(nfs_server *server, nfs4_stateid *stateid)
{
	nfs4_error_retry exception = {};
	int err;
	do {
		err = _nfs4_free_stateid(server, stateid);
		if (err != -NFS4ERR_DELAY)
			break;
		nfs4_handle_exception(server, err, &exception);
	} while (exception.retry);
	return err;
}
