/*
 * The NFSv4 call framework: synchronous calls through the client's
 * minor-version operations, and for minor version 1 the session slot
 * every call takes before it is sent and gives back after the SEQUENCE
 * result has decided whether its sequence id advances and whether the
 * call goes out again. Minor version 0 never touches a slot table.
 */
#include "nfs4_fs.h"
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/string.h>

void do_renew_lease(nfs_client *clp, unsigned long timestamp)
{
	if (time_before(clp->cl_last_renewal, timestamp))
		clp->cl_last_renewal = timestamp;
}

void renew_lease(const nfs_server *server, unsigned long timestamp) { do_renew_lease(server->nfs_client, timestamp); }

void nfs41_init_sequence(nfs4_sequence_args *args, nfs4_sequence_res *res, int cache_reply)
{
	args->sa_slot = nullptr;
	args->sa_cache_this = cache_reply;
	args->sa_privileged = 0;
	res->sr_slot = nullptr;
}

void nfs4_set_sequence_privileged(nfs4_sequence_args *args) { args->sa_privileged = 1; }

namespace {

/* Gives the slot to the next waiting task, or frees it; the server hears of a lower usage once idle. */
void nfs41_sequence_free_slot(nfs4_sequence_res *res)
{
	nfs4_slot *slot = res->sr_slot;
	nfs4_slot_table *tbl = slot->table;
	nfs4_session *session = tbl->session;
	bool send_new_highest_used_slotid = false;

	/* a server that lowered the target is told once the excess slots are idle */
	if (tbl->highest_used_slotid > tbl->target_highest_slotid)
		send_new_highest_used_slotid = true;
	if (nfs41_wake_and_assign_slot(tbl, slot)) {
		send_new_highest_used_slotid = false;
		goto out_unlock;
	}
	nfs4_free_slot(tbl, slot);
	if (tbl->highest_used_slotid != NFS4_NO_SLOT)
		send_new_highest_used_slotid = false;
out_unlock:
	res->sr_slot = nullptr;
	if (send_new_highest_used_slotid)
		nfs41_server_notify_highest_slotid_update(session->clp);
}

/* 0 when the task was restarted (its status cleared), 1 when it was killed. */
int restart_with_new_slot(rpc_task *task)
{
	if (!rpc_restart_call_prepare(task))
		return 1;
	task->tk_status = 0;
	return 0;
}

} // namespace

int nfs41_sequence_done(rpc_task *task, nfs4_sequence_res *res)
{
	nfs4_slot *slot = res->sr_slot;
	int ret = 1;

	if (!slot)
		return 1;
	if (!RPC_WAS_SENT(task))
		goto out_free; /* never reached the server: the slot is as it was */

	{
		nfs4_session *session = slot->table->session;
		bool interrupted = slot->interrupted;
		slot->interrupted = 0;

		switch (res->sr_status) {
		case 0:
			++slot->seq_nr;
			do_renew_lease(session->clp, res->sr_timestamp);
			if (res->sr_status_flags != 0)
				nfs4_schedule_lease_recovery(session->clp);
			nfs41_update_target_slotid(slot->table, slot, res);
			break;
		case 1:
			/* sent but no SEQUENCE reply: the server may or may not have seen it */
			slot->interrupted = 1;
			break;
		case -NFS4ERR_DELAY:
			/* the server still works on an earlier send: same slot, same id, 15 s later */
			if (!rpc_restart_call(task))
				goto out_free;
			rpc_delay(task, NFS4_POLL_RETRY_MAX);
			return 0;
		case -NFS4ERR_BADSLOT:
			ret = restart_with_new_slot(task);
			goto out_free;
		case -NFS4ERR_SEQ_MISORDERED:
			if (interrupted) {
				++slot->seq_nr;
				ret = restart_with_new_slot(task);
				goto out_free;
			}
			if (slot->seq_nr != 1) {
				slot->seq_nr = 1;
				ret = restart_with_new_slot(task);
				goto out_free;
			}
			break;
		case -NFS4ERR_SEQ_FALSE_RETRY:
			++slot->seq_nr;
			ret = restart_with_new_slot(task);
			goto out_free;
		default:
			++slot->seq_nr;
		}
	}
out_free:
	nfs41_sequence_free_slot(res);
	return ret;
}

int nfs41_setup_sequence(nfs4_session *session, nfs4_sequence_args *args, nfs4_sequence_res *res, rpc_task *task)
{
	nfs4_slot_table *tbl = &session->fc_slot_table;

	if (res->sr_slot)
		goto out_success; /* assigned on wake-up, or kept across a delayed resend */

	task->tk_timeout = 0;
	if (test_bit(NFS4_SESSION_DRAINING, &session->session_state) && !args->sa_privileged)
		goto out_sleep;
	{
		nfs4_slot *slot = nfs4_alloc_slot(tbl);
		if (IS_ERR(slot)) {
			if (slot == ERR_PTR(-ENOMEM))
				task->tk_timeout = HZ >> 2;
			goto out_sleep;
		}
		args->sa_slot = slot;
		res->sr_slot = slot;
		res->sr_status_flags = 0;
		res->sr_status = 1; /* no reply yet; only a decoded SEQUENCE changes it */
		res->sr_timestamp = jiffies;
	}
out_success:
	rpc_call_start(task);
	return 0;
out_sleep:
	if (args->sa_privileged)
		rpc_sleep_on_priority(&tbl->slot_tbl_waitq, task, nullptr, RPC_PRIORITY_PRIVILEGED);
	else
		rpc_sleep_on(&tbl->slot_tbl_waitq, task, nullptr);
	return -EAGAIN;
}

int nfs4_setup_sequence(const nfs_server *server, nfs4_sequence_args *args, nfs4_sequence_res *res, rpc_task *task)
{
	nfs4_session *session = server->nfs_client->cl_session;
	if (!session) {
		rpc_call_start(task);
		return 0;
	}
	return nfs41_setup_sequence(session, args, res, task);
}

int nfs4_sequence_done(rpc_task *task, nfs4_sequence_res *res)
{
	if (!res->sr_slot)
		return 1;
	return nfs41_sequence_done(task, res);
}

namespace {

void nfs41_call_sync_prepare(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs4_call_sync_data *>(calldata);
	nfs41_setup_sequence(data->seq_server->nfs_client->cl_session, data->seq_args, data->seq_res, task);
}

void nfs41_call_sync_done(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs4_call_sync_data *>(calldata);
	nfs41_sequence_done(task, data->seq_res);
}

} // namespace

const rpc_call_ops nfs41_call_sync_ops = {
	.rpc_call_prepare = nfs41_call_sync_prepare,
	.rpc_call_done = nfs41_call_sync_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nullptr,
};

int _nfs4_call_sync(rpc_clnt *clnt, nfs_server *, rpc_message *msg, nfs4_sequence_args *, nfs4_sequence_res *)
{
	return rpc_call_sync(clnt, msg, 0);
}

int nfs4_call_sync_sequence(rpc_clnt *clnt, nfs_server *server, rpc_message *msg, nfs4_sequence_args *args,
			    nfs4_sequence_res *res)
{
	nfs4_call_sync_data data = { server, args, res };
	rpc_task_setup_record setup = {};
	setup.rpc_client = clnt;
	setup.rpc_message = msg;
	setup.callback_ops = &nfs41_call_sync_ops;
	setup.callback_data = &data;
	rpc_task *task = rpc_run_task(&setup);
	if (IS_ERR(task))
		return PTR_ERR(task);
	int ret = task->tk_status;
	rpc_put_task(task);
	return ret;
}

int nfs4_call_sync(rpc_clnt *clnt, nfs_server *server, rpc_message *msg, nfs4_sequence_args *args,
		   nfs4_sequence_res *res, int cache_reply)
{
	nfs41_init_sequence(args, res, cache_reply);
	return server->nfs_client->cl_mvops->call_sync(clnt, server, msg, args, res);
}

bool nfs4_match_stateid(const nfs4_stateid *a, const nfs4_stateid *b)
{
	return memcmp(a, b, sizeof(*a)) == 0;
}

bool nfs41_match_stateid(const nfs4_stateid *a, const nfs4_stateid *b)
{
	if (memcmp(a->data + 4, b->data + 4, NFS4_STATEID_SIZE - 4) != 0)
		return false;
	if (memcmp(a->data, b->data, 4) == 0)
		return true;
	/* a zero sequence value stands for the latest */
	static constexpr unsigned char zero[4] = {};
	return memcmp(a->data, zero, 4) == 0 || memcmp(b->data, zero, 4) == 0;
}

/* The session slot of the asynchronous remove, rename and I/O calls of the core. */
void nfs4_proc_unlink_rpc_prepare(rpc_task *task, nfs_unlinkdata *data)
{
	nfs4_setup_sequence(NFS_SERVER(data->dir), &data->args.seq_args, &data->res.seq_res, task);
}

void nfs4_proc_rename_rpc_prepare(rpc_task *task, nfs_renamedata *data)
{
	nfs4_setup_sequence(NFS_SERVER(data->old_dir), &data->args.seq_args, &data->res.seq_res, task);
}

void nfs4_proc_read_rpc_prepare(rpc_task *task, nfs_read_data *data)
{
	/* an owner whose lock went to another client at a delegation return reads nothing unprotected */
	if (nfs4_lock_context_lost(static_cast<nfs4_state *>(data->args.context->state), data->args.lock_context)) {
		rpc_exit(task, -EIO);
		return;
	}
	nfs4_setup_sequence(NFS_SERVER(data->header->inode), &data->args.seq_args, &data->res.seq_res, task);
}

void nfs4_proc_write_rpc_prepare(rpc_task *task, nfs_write_data *data)
{
	if (nfs4_lock_context_lost(static_cast<nfs4_state *>(data->args.context->state), data->args.lock_context)) {
		rpc_exit(task, -EIO);
		return;
	}
	nfs4_setup_sequence(NFS_SERVER(data->header->inode), &data->args.seq_args, &data->res.seq_res, task);
}

void nfs4_proc_commit_rpc_prepare(rpc_task *task, nfs_commit_data *data)
{
	nfs4_setup_sequence(NFS_SERVER(data->inode), &data->args.seq_args, &data->res.seq_res, task);
}
