/*
 * What an NFSv4 status means to the caller: repeat at once, back off and
 * repeat, repeat once the state manager has restored state, lease or
 * session, or give up with a local error number. Protocol statuses
 * arrive negated (-10008 for DELAY); synchronous procedures loop around
 * nfs4_handle_exception with a retry record, done callbacks restart
 * their task when nfs4_async_handle_error answers -EAGAIN.
 */
#include "delegation.h"
#include "nfs4_fs.h"
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/wait.h>

namespace {

constexpr int NFS4ERR_MAP_FIRST = -NFS4ERR_RECALLCONFLICT; /* -10061 */
constexpr int NFS4ERR_MAP_LAST = -NFS4ERR_SHARE_DENIED;    /* -10015 */

/* The local error of each status from -10061 to -10015; 0 gives -EIO. */
constexpr auto nfs4_errno_table = [] {
	struct table {
		short e[NFS4ERR_MAP_LAST - NFS4ERR_MAP_FIRST + 1];
	} t = {};
	auto set = [&](int status, int err) { t.e[-status - NFS4ERR_MAP_FIRST] = static_cast<short>(err); };
	set(NFS4ERR_RECALLCONFLICT, -EREMOTEIO);
	set(NFS4ERR_LAYOUTTRYLATER, -EREMOTEIO);
	set(NFS4ERR_RESOURCE, -EREMOTEIO);
	set(NFS4ERR_WRONGSEC, -EPERM);
	set(NFS4ERR_BADOWNER, -EINVAL);
	set(NFS4ERR_BADNAME, -EINVAL);
	set(NFS4ERR_SHARE_DENIED, -EACCES);
	set(NFS4ERR_MINOR_VERS_MISMATCH, -EPROTONOSUPPORT);
	return t;
}();
static_assert(sizeof(nfs4_errno_table.e) / sizeof(nfs4_errno_table.e[0]) == 47);

bool is_session_error(int status)
{
	switch (status) {
	case -NFS4ERR_BADSESSION:
	case -NFS4ERR_BADSLOT:
	case -NFS4ERR_BAD_HIGH_SLOT:
	case -NFS4ERR_CONN_NOT_BOUND_TO_SESSION:
	case -NFS4ERR_DEADSESSION:
	case -NFS4ERR_SEQ_FALSE_RETRY:
	case -NFS4ERR_SEQ_MISORDERED:
		return true;
	}
	return false;
}

/* The synchronous wait for the state manager: retry on 0, else its error. */
int wait_for_recovery(nfs_client *clp, nfs4_error_retry *exception)
{
	int ret = nfs4_wait_clnt_recover(clp);
	if (ret == 0)
		exception->retry = 1;
	return ret;
}

/* The asynchronous one: the task sleeps on the client's queue until the manager stops. */
int async_wait_for_recovery(rpc_task *task, nfs_client *clp)
{
	rpc_sleep_on(&clp->cl_rpcwaitq, task, nullptr);
	if (!test_bit(NFS4CLNT_MANAGER_RUNNING, &clp->cl_state))
		rpc_wake_up_queued_task(&clp->cl_rpcwaitq, task);
	task->tk_status = 0;
	return -EAGAIN;
}

} // namespace

int nfs4_status_to_errno(int status)
{
	if (status >= -1000)
		return status;
	if (status >= NFS4ERR_MAP_FIRST && status <= NFS4ERR_MAP_LAST) {
		int err = nfs4_errno_table.e[status - NFS4ERR_MAP_FIRST];
		if (err)
			return err;
	}
	return -EIO;
}

int nfs4_backoff_delay(rpc_clnt *, long *timeout)
{
	if (*timeout <= 0)
		*timeout = NFS4_POLL_RETRY_MIN;
	if (*timeout > NFS4_POLL_RETRY_MAX)
		*timeout = NFS4_POLL_RETRY_MAX;
	schedule_timeout_killable(*timeout);
	*timeout <<= 1;
	if (fatal_signal_pending(current))
		return -ERESTARTSYS;
	return 0;
}

int nfs4_handle_exception(nfs_server *server, int errorcode, nfs4_error_retry *exception)
{
	nfs_client *clp = server->nfs_client;
	nfs4_state *state = exception->state;
	inode *ino = exception->inode;
	int ret = errorcode;

	exception->retry = 0;
	if (errorcode >= -1000)
		return errorcode;
	if (errorcode > -NFS4ERR_DELAY)
		return -EIO; /* -1001 .. -10007: the server's POSIX-like statuses not mapped on decoding */
	switch (errorcode) {
	case -NFS4ERR_OPENMODE:
		if (ino && nfs4_have_delegation(ino, FMODE_NFS_READ)) {
			nfs4_inode_return_delegation(ino);
			exception->retry = 1;
			return 0;
		}
		if (!state)
			break;
		nfs4_schedule_stateid_recovery(server, state);
		return wait_for_recovery(clp, exception);
	case -NFS4ERR_DELEG_REVOKED:
	case -NFS4ERR_ADMIN_REVOKED:
	case -NFS4ERR_BAD_STATEID:
		if (!state)
			break;
		nfs_remove_bad_delegation(state->inode);
		nfs4_schedule_stateid_recovery(server, state);
		return wait_for_recovery(clp, exception);
	case -NFS4ERR_EXPIRED:
		if (state)
			nfs4_schedule_stateid_recovery(server, state);
		[[fallthrough]];
	case -NFS4ERR_STALE_STATEID:
	case -NFS4ERR_STALE_CLIENTID:
		nfs4_schedule_lease_recovery(clp);
		return wait_for_recovery(clp, exception);
	case -NFS4ERR_BADSESSION:
	case -NFS4ERR_BADSLOT:
	case -NFS4ERR_BAD_HIGH_SLOT:
	case -NFS4ERR_CONN_NOT_BOUND_TO_SESSION:
	case -NFS4ERR_DEADSESSION:
	case -NFS4ERR_SEQ_FALSE_RETRY:
	case -NFS4ERR_SEQ_MISORDERED:
		/* a minor version 0 server has no session to reset */
		if (!clp->cl_session)
			break;
		nfs4_schedule_session_recovery(clp->cl_session, errorcode);
		return wait_for_recovery(clp, exception);
	case -NFS4ERR_FILE_OPEN:
		if (exception->timeout > 1000)
			return -EBUSY; /* still open elsewhere after a second of back-off */
		[[fallthrough]];
	case -NFS4ERR_GRACE:
	case -NFS4ERR_DELAY:
		ret = nfs4_backoff_delay(server->client, &exception->timeout);
		if (ret != 0)
			return ret;
		exception->retry = 1;
		return 0;
	case -NFS4ERR_RETRY_UNCACHED_REP:
	case -NFS4ERR_OLD_STATEID:
		exception->retry = 1;
		break;
	case -NFS4ERR_BADOWNER:
	case -NFS4ERR_BADNAME:
		if (server->caps & NFS_CAP_UIDGID_NOMAP) {
			server->caps &= ~NFS_CAP_UIDGID_NOMAP;
			exception->retry = 1;
			printk(KERN_WARNING "NFS: v4 server %s does not accept raw uid/gids. "
			       "Reenabling the idmapper.\n", clp->cl_hostname);
		}
		return -EINVAL;
	}
	return nfs4_status_to_errno(ret);
}

int nfs4_async_handle_error(rpc_task *task, const nfs_server *server, nfs4_state *state)
{
	nfs_client *clp = server->nfs_client;
	int status = task->tk_status;

	if (status >= 0)
		return 0;
	if (status >= -1000)
		return 0;
	if (status > -NFS4ERR_DELAY) {
		task->tk_status = -EIO;
		return 0;
	}
	switch (status) {
	case -NFS4ERR_DELEG_REVOKED:
	case -NFS4ERR_ADMIN_REVOKED:
	case -NFS4ERR_BAD_STATEID:
		if (!state)
			break;
		nfs_remove_bad_delegation(state->inode);
		[[fallthrough]];
	case -NFS4ERR_OPENMODE:
		if (!state)
			break;
		nfs4_schedule_stateid_recovery(server, state);
		return async_wait_for_recovery(task, clp);
	case -NFS4ERR_EXPIRED:
		if (state)
			nfs4_schedule_stateid_recovery(server, state);
		[[fallthrough]];
	case -NFS4ERR_STALE_STATEID:
	case -NFS4ERR_STALE_CLIENTID:
		nfs4_schedule_lease_recovery(clp);
		return async_wait_for_recovery(task, clp);
	case -NFS4ERR_DELAY:
		nfs_inc_server_stats(server, NFSIOS_DELAY);
		[[fallthrough]];
	case -NFS4ERR_GRACE:
		rpc_delay(task, NFS4_POLL_RETRY_MAX);
		task->tk_status = 0;
		return -EAGAIN;
	case -NFS4ERR_RETRY_UNCACHED_REP:
	case -NFS4ERR_OLD_STATEID:
		task->tk_status = 0;
		return -EAGAIN;
	default:
		if (is_session_error(status) && clp->cl_session) {
			/* the restarted call waits in its prepare step while the session drains */
			nfs4_schedule_session_recovery(clp->cl_session, status);
			task->tk_status = 0;
			return -EAGAIN;
		}
	}
	task->tk_status = nfs4_status_to_errno(status);
	return 0;
}
