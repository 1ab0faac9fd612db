/*
 * The NFSv4 state manager: one thread per client that works through the
 * client's state bits in a fixed order (lease, session, lease check,
 * reclaim, delegation return) until none is left, while calls that met a
 * lost lease or session wait for it. Also the establishment of the client
 * id and lease, session reset and connection binding, trunking detection,
 * and the credentials these calls use.
 */
#include "delegation.h"
#include "nfs4_fs.h"
#include "pnfs.h"
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <qarno/bitops.h>
#include <qarno/completion.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/wait.h>

/* Trunking detection establishes one client id at a time. */
DEFINE_MUTEX(nfs_clid_init_mutex);

namespace {

// Bounds the rounds of nfs4_client_recover_expired_lease, so a lease that is lost again and again
// ends in -EIO and not in an endless wait.
constexpr int NFS4_MAX_LOOP_ON_RECOVER = 10;

void ssleep(unsigned seconds)
{
	msleep(seconds * 1000);
}

unsigned short nfs4_callback_port(const nfs_client *clp)
{
	const nfs_net *nn = nfs_net_of(clp->cl_net);
	if (clp->cl_addr.ss_family == AF_INET6)
		return nn->nfs_callback_tcpport6;
	return nn->nfs_callback_tcpport;
}

void nfs4_clear_machine_cred(nfs_client *clp)
{
	// The pointer is cleared before the reference is dropped. From then on
	// nfs4_get_setclientid_cred and nfs4_get_renew_cred_locked fall back on the credentials of
	// state owners.
	rpc_cred *cred = clp->cl_machine_cred;
	clp->cl_machine_cred = nullptr;
	if (cred)
		put_rpccred(cred);
}

// Returns the first fitting owner's credential in tree order, with a reference the caller must
// put, or null.
rpc_cred *nfs4_get_state_owner_cred(nfs_server *server, bool with_open_state)
{
	for (rb_node *pos = rb_first(&server->state_owners); pos; pos = rb_next(pos)) {
		nfs4_state_owner *sp = rb_entry(pos, nfs4_state_owner, so_server_node);
		if (with_open_state && list_empty(&sp->so_states))
			continue;
		return get_rpccred(sp->so_cred);
	}
	return nullptr;
}

} // namespace

/* ---- credentials ---- */

rpc_cred *nfs4_get_machine_cred_locked(nfs_client *clp)
{
	return clp->cl_machine_cred ? get_rpccred(clp->cl_machine_cred) : nullptr;
}

// Has no fallback to a state owner's credential, so null is a normal result; the session calls
// below pass it on and skip the put.
rpc_cred *nfs4_get_exchange_id_cred(nfs_client *clp)
{
	return nfs4_get_machine_cred_locked(clp);
}

// Without a machine credential an owner must have open states to qualify, so one that lingers
// unused does not lend its credential for renewal.
rpc_cred *nfs4_get_renew_cred_locked(nfs_client *clp)
{
	rpc_cred *cred = nfs4_get_machine_cred_locked(clp);
	if (cred)
		return cred;
	nfs_server *server;
	list_for_each_entry (server, &clp->cl_superblocks, client_link) {
		cred = nfs4_get_state_owner_cred(server, true);
		if (cred)
			return cred;
	}
	return nullptr;
}

// Here an owner without open states will do, since a client id may be needed before anything is
// open.
rpc_cred *nfs4_get_setclientid_cred(nfs_client *clp)
{
	rpc_cred *cred = nfs4_get_machine_cred_locked(clp);
	if (cred)
		return cred;
	nfs_server *server;
	list_for_each_entry (server, &clp->cl_superblocks, client_link) {
		cred = nfs4_get_state_owner_cred(server, false);
		if (cred)
			return cred;
	}
	return nullptr;
}

/* ---- client id and lease ---- */

int nfs4_init_clientid(nfs_client *clp, rpc_cred *cred)
{
	// Filled from the stored pair, so that with NFS4CLNT_LEASE_CONFIRM already set the
	// confirmation below uses the id and verifier of the earlier SETCLIENTID.
	nfs4_setclientid_res clid = { .clientid = clp->cl_clientid, .confirm = clp->cl_confirm };
	int status;
	if (!test_bit(NFS4CLNT_LEASE_CONFIRM, &clp->cl_state)) {
		status = nfs4_proc_setclientid(clp, NFS4_CALLBACK, nfs4_callback_port(clp), cred, &clid);
		if (status)
			return status;
		clp->cl_clientid = clid.clientid;
		clp->cl_confirm = clid.confirm;
		set_bit(NFS4CLNT_LEASE_CONFIRM, &clp->cl_state);
	}
	/* a failed confirmation is retried alone, with the id it was given */
	status = nfs4_proc_setclientid_confirm(clp, &clid, cred);
	if (status)
		return status;
	clear_bit(NFS4CLNT_LEASE_CONFIRM, &clp->cl_state);
	nfs4_schedule_state_renewal(clp);
	return 0;
}

namespace {

// Common end of making a session. The new session answers pending requests for a confirmation, a
// reset or a binding, so all three bits go before renewal is scheduled.
void nfs41_finish_session_reset(nfs_client *clp)
{
	clear_bit(NFS4CLNT_LEASE_CONFIRM, &clp->cl_state);
	clear_bit(NFS4CLNT_SESSION_RESET, &clp->cl_state);
	clear_bit(NFS4CLNT_BIND_CONN_TO_SESSION, &clp->cl_state);
	if (!test_bit(NFS_CS_CHECK_LEASE_TIME, &clp->cl_res_state)) {
		nfs4_schedule_state_renewal(clp);
		return;
	}
	nfs_fsinfo fsinfo = {};
	if (nfs4_proc_get_lease_time(clp, &fsinfo))
		return;
	// The server gives seconds and cl_lease_time is in jiffies: 90 seconds at HZ 250 become 22500.
	clp->cl_lease_time = static_cast<unsigned long>(fsinfo.lease_time) * HZ;
	clp->cl_last_renewal = jiffies;
	nfs4_schedule_state_renewal(clp);
}

} // namespace

// Works in two steps like nfs4_init_clientid: if CREATE_SESSION fails, NFS4CLNT_LEASE_CONFIRM
// stays set and the next call starts there, without another EXCHANGE_ID.
int nfs41_init_clientid(nfs_client *clp, rpc_cred *cred)
{
	int status;
	if (!test_bit(NFS4CLNT_LEASE_CONFIRM, &clp->cl_state)) {
		nfs4_begin_drain_session(clp->cl_session);
		status = nfs4_proc_exchange_id(clp, cred);
		if (status)
			return status;
		set_bit(NFS4CLNT_LEASE_CONFIRM, &clp->cl_state);
	}
	status = nfs4_proc_create_session(clp, cred);
	if (status)
		return status;
	nfs41_finish_session_reset(clp);
	nfs_mark_client_ready(clp, NFS_CS_READY);
	return 0;
}

int nfs40_discover_server_trunking(nfs_client *clp, nfs_client **result, rpc_cred *cred)
{
	nfs4_setclientid_res clid = { .clientid = clp->cl_clientid, .confirm = clp->cl_confirm };
	int status = nfs4_proc_setclientid(clp, NFS4_CALLBACK, nfs4_callback_port(clp), cred, &clid);
	if (status)
		return status;
	clp->cl_clientid = clid.clientid;
	clp->cl_confirm = clid.confirm;
	status = nfs40_walk_client_list(clp, result, cred);
	if (status == 0)
		/* keep the lease alive while trunking is settled */
		nfs4_schedule_state_renewal(*result);
	return status;
}

int nfs41_discover_server_trunking(nfs_client *clp, nfs_client **result, rpc_cred *cred)
{
	int status = nfs4_proc_exchange_id(clp, cred);
	if (status)
		return status;
	// EXCHANGE_ID is done, so nfs41_init_clientid can go straight to CREATE_SESSION.
	set_bit(NFS4CLNT_LEASE_CONFIRM, &clp->cl_state);
	return nfs41_walk_client_list(clp, result, cred);
}

// Runs detect_trunking until it succeeds or fails for good, changing the credential or the
// security flavor between rounds where the error calls for it. The mutex is held throughout,
// sleeps included.
int nfs4_discover_server_trunking(nfs_client *clp, nfs_client **result)
{
	const nfs4_recovery_ops *ops = clp->cl_mvops->reboot_recovery_ops;
	auto *flavors = static_cast<u32 *>(kmalloc(NFS_MAX_SECFLAVORS * sizeof(u32), GFP_KERNEL | __GFP_ZERO));
	if (!flavors)
		return -ENOMEM;
	int status;
	int len = rpcauth_list_flavors(flavors, NFS_MAX_SECFLAVORS);
	if (len < 0) {
		kfree(flavors);
		return len;
	}
	rpc_clnt *clnt = clp->cl_rpcclient;
	u32 first = clnt->cl_auth->au_flavor;
	int i = 0;
	mutex_lock(&nfs_clid_init_mutex);
	// Returned if the first round finds no credential. If a later round finds none, the status of
	// the round before it stands, such as -EACCES after the machine credential was dropped.
	status = -ENOENT;
	for (;;) {
		rpc_cred *cred = ops->get_clid_cred(clp);
		if (!cred)
			break;
		status = ops->detect_trunking(clp, result, cred);
		put_rpccred(cred);
		// A break here leaves the loop too, through the break after the switch; continue starts
		// another round.
		switch (status) {
		case 0:
			break;
		case -EACCES:
			if (!clp->cl_machine_cred)
				break;
			// The retry has to use another credential. A second -EACCES finds no machine
			// credential and is final.
			nfs4_clear_machine_cred(clp);
			[[fallthrough]];
		case -NFS4ERR_DELAY:
		case -ETIMEDOUT:
		case -EAGAIN:
			ssleep(1);
			[[fallthrough]];
		case -NFS4ERR_STALE_CLIENTID:
			continue;
		case -NFS4ERR_CLID_INUSE:
		case -NFS4ERR_WRONGSEC:
			status = -EPERM;
			// The flavor in use at the start is skipped, and i is kept between rounds, so the list
			// is walked once. With flavors A, B, C and B first in use, A is tried, then C, and the
			// next refusal finds i = 3 and ends with -EPERM.
			while (i < len && flavors[i] == first)
				i++;
			if (i >= len)
				break;
			clnt = rpc_clone_client_set_auth(clnt, flavors[i++]);
			if (IS_ERR(clnt)) {
				status = PTR_ERR(clnt);
				break;
			}
			{
				// The clone is put in place before the old client is shut down, so cl_rpcclient
				// does not name a dead one. It is also the base of the next clone.
				rpc_clnt *old = clp->cl_rpcclient;
				clp->cl_rpcclient = clnt;
				rpc_shutdown_client(old);
			}
			continue;
		case -NFS4ERR_MINOR_VERS_MISMATCH:
			status = -EPROTONOSUPPORT;
			break;
		case -EKEYEXPIRED:
		case -NFS4ERR_NOT_SAME:
			status = -EKEYEXPIRED;
			break;
		}
		break;
	}
	mutex_unlock(&nfs_clid_init_mutex);
	kfree(flavors);
	return status;
}

/* ---- scheduling and waiting ---- */

namespace {

// The bit is cleared before the wakeups, or a woken task would find it still set and sleep again.
// Two kinds of waiters exist: tasks waiting on the bit, and RPC tasks queued on cl_rpcwaitq.
void nfs4_clear_state_manager_bit(nfs_client *clp)
{
	clear_bit(NFS4CLNT_MANAGER_RUNNING, &clp->cl_state);
	wake_up_bit(&clp->cl_state, NFS4CLNT_MANAGER_RUNNING);
	rpc_wake_up(&clp->cl_rpcwaitq);
}

int nfs4_run_state_manager(void *ptr);

} // namespace

void nfs4_schedule_state_manager(nfs_client *clp)
{
	// Admits one manager per client. Callers must set their work bit before this call: a running
	// manager reads the bits again after it clears this one, so the work is not missed.
	if (test_and_set_bit(NFS4CLNT_MANAGER_RUNNING, &clp->cl_state))
		return;
	// These two references belong to the thread, which drops them when it ends. They are taken
	// before the thread exists, and a failed kthread_create gives them back here.
	__module_get(THIS_MODULE);
	__atomic_add_fetch(&clp->cl_count, 1, __ATOMIC_SEQ_CST);
	char buf[58];
	snprintf(buf, sizeof(buf), "%s-manager", rpc_peeraddr2str(clp->cl_rpcclient, RPC_DISPLAY_ADDR));
	task_struct *task = kthread_create(nfs4_run_state_manager, clp, "%s", buf);
	if (IS_ERR(task)) {
		printk(KERN_ERR "%s: kthread_run: %ld\n", "nfs4_schedule_state_manager", PTR_ERR(task));
		nfs4_clear_state_manager_bit(clp);
		nfs_put_client(clp);
		module_put(THIS_MODULE);
		return;
	}
	wake_up_process(task);
}

void nfs4_schedule_lease_recovery(nfs_client *clp)
{
	if (!clp)
		return;
	// A lease already known to be lost needs no check, as the manager will replace it.
	if (!test_bit(NFS4CLNT_LEASE_EXPIRED, &clp->cl_state))
		set_bit(NFS4CLNT_CHECK_LEASE, &clp->cl_state);
	nfs4_schedule_state_manager(clp);
}

void nfs4_schedule_session_recovery(nfs4_session *session, int err)
{
	nfs_client *clp = session->clp;
	if (err == -NFS4ERR_CONN_NOT_BOUND_TO_SESSION)
		set_bit(NFS4CLNT_BIND_CONN_TO_SESSION, &clp->cl_state);
	else
		set_bit(NFS4CLNT_SESSION_RESET, &clp->cl_state);
	// Sets NFS4CLNT_CHECK_LEASE as well, so the lease itself is checked once the session is
	// repaired.
	nfs4_schedule_lease_recovery(clp);
}

void nfs4_schedule_stateid_recovery(const nfs_server *server, nfs4_state *state)
{
	nfs_client *clp = server->nfs_client;
	nfs4_state_mark_reclaim_nograce(clp, state);
	nfs4_schedule_state_manager(clp);
}

void nfs4_schedule_path_down_recovery(nfs_client *clp)
{
	// Sends the manager through establish_clid again. The delegations are given up because the
	// server cannot recall them without a callback path.
	set_bit(NFS4CLNT_LEASE_EXPIRED, &clp->cl_state);
	nfs_expire_all_delegations(clp);
	nfs4_schedule_state_manager(clp);
}

void nfs41_server_notify_target_slotid_update(nfs_client *clp)
{
	// The notice has no bit of its own; it goes by way of the lease check, in which the manager
	// renews the lease.
	set_bit(NFS4CLNT_CHECK_LEASE, &clp->cl_state);
	nfs4_schedule_state_manager(clp);
}

void nfs41_server_notify_highest_slotid_update(nfs_client *clp)
{
	set_bit(NFS4CLNT_CHECK_LEASE, &clp->cl_state);
	nfs4_schedule_state_manager(clp);
}

int nfs4_wait_clnt_recover(nfs_client *clp)
{
	// Sleeps until no manager is running; a fatal signal ends the wait early. After that a
	// negative cl_cons_state is passed on as the client's own error, and other values count as
	// success.
	int res = out_of_line_wait_on_bit(&clp->cl_state, NFS4CLNT_MANAGER_RUNNING, nfs_wait_bit_killable,
					  TASK_KILLABLE);
	if (res)
		return res;
	int cons = __atomic_load_n(&clp->cl_cons_state, __ATOMIC_SEQ_CST);
	return cons < 0 ? cons : 0;
}

int nfs4_client_recover_expired_lease(nfs_client *clp)
{
	int ret = 0;
	for (int loop = NFS4_MAX_LOOP_ON_RECOVER; loop != 0; loop--) {
		ret = nfs4_wait_clnt_recover(clp);
		if (ret)
			break;
		if (!test_bit(NFS4CLNT_LEASE_EXPIRED, &clp->cl_state) &&
		    !test_bit(NFS4CLNT_CHECK_LEASE, &clp->cl_state))
			break;
		nfs4_schedule_state_manager(clp);
		// Takes effect when the rounds run out; before that, the next wait overwrites it.
		ret = -EIO;
	}
	return ret;
}

/* ---- session drain ---- */

namespace {

int nfs4_wait_on_slot_tbl(nfs4_slot_table *tbl)
{
	// With no slot in use nobody would signal the completion and the wait would not end. Otherwise
	// it is armed afresh, so that a signal from an earlier drain does not count for this one.
	if (tbl->highest_used_slotid == NFS4_NO_SLOT)
		return 0;
	reinit_completion(&tbl->complete);
	return wait_for_completion_interruptible(&tbl->complete);
}

} // namespace

int nfs4_begin_drain_session(nfs4_session *ses)
{
	if (!ses)
		return 0;
	// Must be set before the tables are examined, since nfs4_session_drain_complete signals only
	// while it is on. If a signal interrupts the wait, the bit stays set until
	// nfs4_end_drain_session.
	set_bit(NFS4_SESSION_DRAINING, &ses->session_state);
	int ret = nfs4_wait_on_slot_tbl(&ses->bc_slot_table);
	if (ret)
		return ret;
	return nfs4_wait_on_slot_tbl(&ses->fc_slot_table);
}

void nfs4_end_drain_session(nfs4_session *ses)
{
	// Without a drain in progress this does nothing, so the manager can call it at the end of any
	// run.
	if (ses && test_and_clear_bit(NFS4_SESSION_DRAINING, &ses->session_state))
		nfs41_wake_slot_table(&ses->fc_slot_table);
}

void nfs4_session_drain_complete(nfs4_session *session, nfs4_slot_table *tbl)
{
	if (session && nfs4_session_draining(session))
		complete(&tbl->complete);
}

/* ---- errors met during recovery ---- */

namespace {

void nfs4_state_end_reclaim_reboot(nfs_client *clp)
{
	// Without a reboot reclaim to close, the server is not told that one is complete.
	if (!nfs4_state_clear_reclaim_reboot(clp))
		return;
	const nfs4_recovery_ops *ops = clp->cl_mvops->reboot_recovery_ops;
	if (!ops->reclaim_complete)
		return;
	rpc_cred *cred = ops->get_clid_cred(clp);
	ops->reclaim_complete(clp, cred);
	if (cred)
		put_rpccred(cred);
}

// Turns a failure to set up the lease into the manager's next move. Zero means that
// NFS4CLNT_LEASE_EXPIRED is set and the loop will try again; a negative value ends the run.
int nfs4_handle_reclaim_lease_error(nfs_client *clp, int status)
{
	switch (status) {
	case -NFS4ERR_SEQ_MISORDERED:
		// The bit also remembers the first failure: a second misordered reply, or one met during a
		// purge, finds it set and gives up.
		if (test_and_set_bit(NFS4CLNT_PURGE_STATE, &clp->cl_state))
			return -ESERVERFAULT;
		/* the server lost track of our CREATE_SESSION: start over with a fresh client id */
		ssleep(1);
		clear_bit(NFS4CLNT_LEASE_CONFIRM, &clp->cl_state);
		break;
	case -NFS4ERR_STALE_CLIENTID:
		clear_bit(NFS4CLNT_LEASE_CONFIRM, &clp->cl_state);
		// A reclaim under way belonged to the lost client id, so it is closed before a new one
		// starts.
		nfs4_state_clear_reclaim_reboot(clp);
		nfs4_state_start_reclaim_reboot(clp);
		break;
	case -NFS4ERR_CLID_INUSE:
		printk(KERN_ERR "NFS: Server %s reports our clientid is in use\n", clp->cl_hostname);
		nfs_mark_client_ready(clp, -EPERM);
		clear_bit(NFS4CLNT_LEASE_CONFIRM, &clp->cl_state);
		return -EPERM;
	case -EACCES:
		if (!clp->cl_machine_cred)
			return -EACCES;
		nfs4_clear_machine_cred(clp);
		[[fallthrough]];
	case -NFS4ERR_DELAY:
	case -ETIMEDOUT:
	case -EAGAIN:
		ssleep(1);
		break;
	case -NFS4ERR_MINOR_VERS_MISMATCH:
		// A client that is past its setup keeps its state; the error is then just returned.
		if (clp->cl_cons_state == NFS_CS_SESSION_INITING)
			nfs_mark_client_ready(clp, -EPROTONOSUPPORT);
		return -EPROTONOSUPPORT;
	default:
		return status;
	}
	set_bit(NFS4CLNT_LEASE_EXPIRED, &clp->cl_state);
	return 0;
}

} // namespace

// Translates an error into work for the loop and returns 0, or hands back an error it has no
// answer for. It starts no manager, so a caller outside the manager must do that itself.
int nfs4_recovery_handle_error(nfs_client *clp, int error)
{
	switch (error) {
	case 0:
		break;
	case -NFS4ERR_CB_PATH_DOWN:
		set_bit(NFS4CLNT_LEASE_EXPIRED, &clp->cl_state);
		nfs_expire_all_delegations(clp);
		break;
	case -NFS4ERR_NO_GRACE:
		nfs4_state_end_reclaim_reboot(clp);
		break;
	case -NFS4ERR_STALE_CLIENTID:
	case -NFS4ERR_LEASE_MOVED:
		set_bit(NFS4CLNT_LEASE_EXPIRED, &clp->cl_state);
		nfs4_state_clear_reclaim_reboot(clp);
		nfs4_state_start_reclaim_reboot(clp);
		break;
	case -NFS4ERR_EXPIRED:
		// An expired lease, unlike a server restart, opens no grace period, so the states take the
		// nograce path.
		set_bit(NFS4CLNT_LEASE_EXPIRED, &clp->cl_state);
		nfs4_state_start_reclaim_nograce(clp);
		break;
	// All of these leave the session or its slot sequence unusable, and a new session starts both
	// afresh.
	case -NFS4ERR_BADSESSION:
	case -NFS4ERR_BADSLOT:
	case -NFS4ERR_BAD_HIGH_SLOT:
	case -NFS4ERR_DEADSESSION:
	case -NFS4ERR_SEQ_FALSE_RETRY:
	case -NFS4ERR_SEQ_MISORDERED:
		set_bit(NFS4CLNT_SESSION_RESET, &clp->cl_state);
		break;
	case -NFS4ERR_CONN_NOT_BOUND_TO_SESSION:
		set_bit(NFS4CLNT_BIND_CONN_TO_SESSION, &clp->cl_state);
		break;
	default:
		return error;
	}
	return 0;
}

/* ---- status flags of a SEQUENCE reply ---- */

void nfs41_handle_sequence_flag_errors(nfs_client *clp, u32 flags)
{
	if (!flags)
		return;
	if (flags & SEQ4_STATUS_RESTART_RECLAIM_NEEDED) {
		// Replies may repeat the flag until recovery is done; test_and_set lets the first one act
		// and keeps the rest from starting the reclaim over.
		if (!test_and_set_bit(NFS4CLNT_LEASE_EXPIRED, &clp->cl_state)) {
			nfs4_state_start_reclaim_reboot(clp);
			nfs4_schedule_state_manager(clp);
		}
	}
	if (flags & (SEQ4_STATUS_EXPIRED_ALL_STATE_REVOKED | SEQ4_STATUS_EXPIRED_SOME_STATE_REVOKED |
		     SEQ4_STATUS_ADMIN_STATE_REVOKED | SEQ4_STATUS_LEASE_MOVED)) {
		if (!test_and_set_bit(NFS4CLNT_LEASE_EXPIRED, &clp->cl_state)) {
			// Puts nfs4_purge_lease ahead of the plain lease step. Clearing the confirm bit makes
			// that step fetch a new client id instead of going on with the current one. Nothing
			// happens here if the lease was already marked expired, even by the branch above.
			set_bit(NFS4CLNT_PURGE_STATE, &clp->cl_state);
			clear_bit(NFS4CLNT_LEASE_CONFIRM, &clp->cl_state);
			nfs4_state_start_reclaim_nograce(clp);
			nfs4_schedule_state_manager(clp);
		}
	}
	if (flags & SEQ4_STATUS_RECALLABLE_STATE_REVOKED)
		nfs_expire_all_delegations(clp);
	// A fault calls for a new session, which takes the place of rebinding; a path that is merely
	// down just needs its connection bound again.
	if (flags & SEQ4_STATUS_BACKCHANNEL_FAULT) {
		nfs_expire_all_delegations(clp);
		if (!test_and_set_bit(NFS4CLNT_SESSION_RESET, &clp->cl_state))
			nfs4_schedule_state_manager(clp);
	} else if (flags & (SEQ4_STATUS_CB_PATH_DOWN | SEQ4_STATUS_CB_PATH_DOWN_SESSION)) {
		if (!test_and_set_bit(NFS4CLNT_BIND_CONN_TO_SESSION, &clp->cl_state))
			nfs4_schedule_state_manager(clp);
	}
}

/* ---- the manager's steps ---- */

namespace {

int nfs4_establish_lease(nfs_client *clp)
{
	const nfs4_recovery_ops *ops = clp->cl_mvops->reboot_recovery_ops;
	rpc_cred *cred = ops->get_clid_cred(clp);
	if (!cred)
		return -ENOENT;
	int status = ops->establish_clid(clp, cred);
	put_rpccred(cred);
	if (status)
		return status;
	// The layouts were obtained under the previous client id, so they go once a new one is in
	// place.
	pnfs_destroy_all_layouts(clp);
	return 0;
}

int nfs4_purge_lease(nfs_client *clp)
{
	int status = nfs4_establish_lease(clp);
	if (status < 0)
		return nfs4_handle_reclaim_lease_error(clp, status);
	// Cleared on success alone, so a failure that was turned into 0 leads back here.
	// NFS4CLNT_LEASE_EXPIRED stays on, and the next pass goes through nfs4_reclaim_lease as well.
	clear_bit(NFS4CLNT_PURGE_STATE, &clp->cl_state);
	set_bit(NFS4CLNT_LEASE_EXPIRED, &clp->cl_state);
	nfs4_state_start_reclaim_nograce(clp);
	return 0;
}

int nfs4_reclaim_lease(nfs_client *clp)
{
	int status = nfs4_establish_lease(clp);
	if (status < 0)
		return nfs4_handle_reclaim_lease_error(clp, status);
	// Must come before the test of NFS4CLNT_RECLAIM_NOGRACE, which decides whether a reboot
	// reclaim is asked for. A server of another scope cannot be expected to know the old state.
	if (test_and_clear_bit(NFS4CLNT_SERVER_SCOPE_MISMATCH, &clp->cl_state))
		nfs4_state_start_reclaim_nograce(clp);
	if (!test_bit(NFS4CLNT_RECLAIM_NOGRACE, &clp->cl_state))
		set_bit(NFS4CLNT_RECLAIM_REBOOT, &clp->cl_state);
	// The lease is fresh, so a pending check has nothing left to find out.
	clear_bit(NFS4CLNT_CHECK_LEASE, &clp->cl_state);
	clear_bit(NFS4CLNT_LEASE_EXPIRED, &clp->cl_state);
	return 0;
}

int nfs4_reset_session(nfs_client *clp)
{
	if (!nfs4_has_session(clp))
		return 0;
	// Calls in flight hold slots of the session that is about to be destroyed, so they are waited
	// for first.
	int status = nfs4_begin_drain_session(clp->cl_session);
	if (status)
		return status;
	rpc_cred *cred = nfs4_get_exchange_id_cred(clp);
	status = nfs4_proc_destroy_session(clp->cl_session, cred);
	switch (status) {
	case 0:
	// The server has already lost the session, which serves as well as destroying it.
	case -NFS4ERR_BADSESSION:
	case -NFS4ERR_DEADSESSION:
		memset(clp->cl_session->sess_id.data, 0, NFS4_MAX_SESSIONID_LEN);
		status = nfs4_proc_create_session(clp, cred);
		if (status)
			status = nfs4_handle_reclaim_lease_error(clp, status);
		else
			nfs41_finish_session_reset(clp);
		break;
	case -NFS4ERR_BACK_CHAN_BUSY:
	case -NFS4ERR_DELAY:
		// The manager cleared this bit before the call, so a retry needs it set again; the zero
		// status keeps the loop going.
		set_bit(NFS4CLNT_SESSION_RESET, &clp->cl_state);
		status = 0;
		ssleep(1);
		break;
	default:
		status = nfs4_recovery_handle_error(clp, status);
	}
	if (cred)
		put_rpccred(cred);
	return status;
}

int nfs4_bind_conn_to_session(nfs_client *clp)
{
	if (!nfs4_has_session(clp))
		return 0;
	nfs4_begin_drain_session(clp->cl_session);
	rpc_cred *cred = nfs4_get_exchange_id_cred(clp);
	int ret = nfs4_proc_bind_conn_to_session(clp, cred);
	if (cred)
		put_rpccred(cred);
	clear_bit(NFS4CLNT_BIND_CONN_TO_SESSION, &clp->cl_state);
	switch (ret) {
	case 0:
		return 0;
	case -NFS4ERR_DELAY:
		ssleep(1);
		// Set again for the next pass, as the line before the switch has cleared it.
		set_bit(NFS4CLNT_BIND_CONN_TO_SESSION, &clp->cl_state);
		return 0;
	default:
		return nfs4_recovery_handle_error(clp, ret);
	}
}

int nfs4_check_lease(nfs_client *clp)
{
	if (test_bit(NFS4CLNT_LEASE_EXPIRED, &clp->cl_state))
		return 0;
	const nfs4_renewal_ops *ops = clp->cl_mvops->state_renewal_ops;
	int status;
	rpc_cred *cred = ops->get_state_renewal_cred_locked(clp);
	if (!cred)
		cred = nfs4_get_setclientid_cred(clp);
	// nfs4_recovery_handle_error has no case for -ENOKEY and returns it, so a client without any
	// credential ends the manager's run here.
	if (!cred)
		status = -ENOKEY;
	else {
		status = ops->renew_lease(clp, cred);
		put_rpccred(cred);
	}
	return nfs4_recovery_handle_error(clp, status);
}

bool nfs4_client_in_use(const nfs_client *clp)
{
	// The manager's thread holds one reference, so a count above 1 means that somebody else still
	// uses the client.
	return __atomic_load_n(&clp->cl_count, __ATOMIC_SEQ_CST) > 1;
}

// Runs the most urgent pending step and mostly starts over, since a step may raise a bit that
// ranks higher. In a do-while, continue goes to the condition, so the run also stops there once
// the thread's own reference is the last.
void nfs4_state_manager(nfs_client *clp)
{
	// Static, so the managers of all clients share one limit on messages.
	static DEFINE_RATELIMIT_STATE(failed_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	const char *section = "";
	int status = 0;
	unsigned long *state = &clp->cl_state;
	do {
		if (test_bit(NFS4CLNT_PURGE_STATE, state)) {
			section = "purge state";
			status = nfs4_purge_lease(clp);
			if (status < 0)
				goto out_error;
			continue;
		}
		if (test_bit(NFS4CLNT_LEASE_EXPIRED, state)) {
			section = "lease expired";
			status = nfs4_reclaim_lease(clp);
			if (status < 0)
				goto out_error;
			continue;
		}
		// Cleared before the work, so a request that arrives during it is kept for another pass.
		if (test_and_clear_bit(NFS4CLNT_SESSION_RESET, state)) {
			section = "reset session";
			status = nfs4_reset_session(clp);
			// A lost lease outranks the result of the reset, so status is not looked at in that
			// case.
			if (test_bit(NFS4CLNT_LEASE_EXPIRED, state))
				continue;
			if (status < 0)
				goto out_error;
		}
		if (test_and_clear_bit(NFS4CLNT_BIND_CONN_TO_SESSION, state)) {
			section = "bind conn to session";
			status = nfs4_bind_conn_to_session(clp);
			if (status < 0)
				goto out_error;
			continue;
		}
		if (test_and_clear_bit(NFS4CLNT_CHECK_LEASE, state)) {
			section = "check lease";
			status = nfs4_check_lease(clp);
			if (status < 0)
				goto out_error;
			continue;
		}
		if (test_bit(NFS4CLNT_RECLAIM_REBOOT, state)) {
			section = "reclaim reboot";
			status = nfs4_do_reclaim(clp, clp->cl_mvops->reboot_recovery_ops);
			// The reclaim was cut short. NFS4CLNT_RECLAIM_REBOOT has not been cleared here, so the
			// reclaim resumes after the lease or session is repaired.
			if (test_bit(NFS4CLNT_LEASE_EXPIRED, state) || test_bit(NFS4CLNT_SESSION_RESET, state))
				continue;
			// Done even if status is negative, and the nograce pass, if asked for, is tried before
			// that error counts.
			nfs4_state_end_reclaim_reboot(clp);
			if (test_bit(NFS4CLNT_RECLAIM_NOGRACE, state))
				continue;
			if (status < 0)
				goto out_error;
		}
		if (test_and_clear_bit(NFS4CLNT_RECLAIM_NOGRACE, state)) {
			section = "reclaim nograce";
			status = nfs4_do_reclaim(clp, clp->cl_mvops->nograce_recovery_ops);
			if (test_bit(NFS4CLNT_LEASE_EXPIRED, state) || test_bit(NFS4CLNT_SESSION_RESET, state) ||
			    test_bit(NFS4CLNT_RECLAIM_REBOOT, state))
				continue;
			if (status < 0)
				goto out_error;
		}
		// Recovery no longer needs the session quiet. Waiting calls must be let go before the
		// delegations are returned, because those returns need slots too.
		nfs4_end_drain_session(clp->cl_session);
		if (test_and_clear_bit(NFS4CLNT_DELEGRETURN, state)) {
			nfs_client_return_marked_delegations(clp);
			continue;
		}
		// Clear first, then read: a bit set earlier shows up in the read, and one set later can
		// start a manager of its own. The other way round, a bit set in between would be left with
		// nobody to handle it.
		nfs4_clear_state_manager_bit(clp);
		if (__atomic_load_n(state, __ATOMIC_SEQ_CST) == 0)
			return;
		/* a bit came in after the clearing: go on unless a new manager took it */
		if (test_and_set_bit(NFS4CLNT_MANAGER_RUNNING, state))
			return;
	} while (nfs4_client_in_use(clp));
	return;
out_error:
	if (__ratelimit(&failed_rs))
		printk(KERN_WARNING "NFS: state manager%s%s failed on NFSv4 server %s with error %d\n",
		       section[0] ? ": " : "", section, clp->cl_hostname, -status);
	// The pause keeps a lasting failure from starting manager after manager without a break. Then
	// held calls and waiters are released, and bits still set are left for the next manager.
	ssleep(1);
	nfs4_end_drain_session(clp->cl_session);
	nfs4_clear_state_manager_bit(clp);
}

int nfs4_run_state_manager(void *ptr)
{
	auto *clp = static_cast<nfs_client *>(ptr);
	// Kernel threads ignore signals they have not allowed; this lets SIGKILL end the interruptible
	// wait for a session to drain.
	allow_signal(SIGKILL);
	nfs4_state_manager(clp);
	// Gives back the reference taken in nfs4_schedule_state_manager; clp may be gone after this
	// and must not be used.
	nfs_put_client(clp);
	module_put(THIS_MODULE);
	return 0;
}

} // namespace
