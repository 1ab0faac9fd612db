/*
 * Making the client known to the server and keeping it alive: the
 * verifier and owner strings, SETCLIENTID, SETCLIENTID_CONFIRM and RENEW
 * (minor version 0), EXCHANGE_ID, CREATE_SESSION, DESTROY_SESSION,
 * DESTROY_CLIENTID and BIND_CONN_TO_SESSION (minor version 1). These are
 * plain calls on the client's RPC client and never carry a session slot.
 */
#include "nfs4_fs.h"
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/sched.h>
#include <qarno/bitops.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* "nfs.nfs4_unique_id": up to 63 characters, the owner name's unique part when set. */
char nfs4_client_id_uniquifier[64];
namespace {
// maxlen counts the terminating NUL, which is why 63 characters are the most that fit in the
// 64-byte array.
param_string_arg nfs4_unique_id_arg = {.maxlen = sizeof(nfs4_client_id_uniquifier), .string = nfs4_client_id_uniquifier};
}
kernel_param_named("nfs.nfs4_unique_id", nfs4_unique_id_arg, param_ops_string, 0600);

namespace {

// Stores only pointers, so the argument and result objects must live until the call ends. For the
// asynchronous RENEW that object is the nfs_client itself, kept alive by a reference and not by
// the stack.
rpc_message message(unsigned proc, void *argp, void *resp, rpc_cred *cred)
{
	return { &nfs4_procedures[proc], argp, resp, cred };
}

} // namespace

// Fills the verifier by which the server tells one incarnation of this client from the next. While
// the boot time stays the same, repeated calls give the same bytes, so a repeated SETCLIENTID or
// EXCHANGE_ID does not look like a reboot.
void nfs4_init_boot_verifier(const nfs_client *clp, nfs4_verifier *bootverf)
{
	u32 verf[2];
	if (test_bit(NFS4CLNT_PURGE_STATE, &clp->cl_state)) {
		/* a time that never occurs: the server drops what it held for us */
		verf[0] = 0;
		// A nanosecond part runs from 0 to 999999999, so 1000000001 can never equal a verifier
		// built from a real boot time.
		verf[1] = 1000000000 + 1;
	} else {
		const nfs_net *nn = nfs_net_of(clp->cl_net);
		verf[0] = static_cast<u32>(nn->boot_time.tv_sec);
		verf[1] = static_cast<u32>(nn->boot_time.tv_nsec);
	}
	// The two words are copied in host byte order. The server only compares the verifier for
	// equality, so the order does not matter as long as it stays the same.
	memcpy(bootverf->data, verf, sizeof(bootverf->data));
}

// Builds the owner string that does not depend on the server's address, from
// nfs4_client_id_uniquifier if set, else from the node name. EXCHANGE_ID uses it in every case,
// SETCLIENTID only for clients with NFS_CS_MIGRATION set.
unsigned nfs4_init_uniform_client_string(const nfs_client *clp, char *buf, size_t len)
{
	const rpc_clnt *clnt = clp->cl_rpcclient;
	int n;
	if (nfs4_client_id_uniquifier[0] != '\0')
		n = scnprintf(buf, len, "Qarno NFSv%u.%u %s", clp->rpc_ops->version, clp->cl_minorversion,
			      nfs4_client_id_uniquifier);
	else
		n = scnprintf(buf, len, "Qarno NFSv%u.%u %.*s", clp->rpc_ops->version, clp->cl_minorversion,
			      clnt->cl_nodelen, clnt->cl_nodename);
	// scnprintf returns the characters stored, not those wanted. A string too long for buf is cut
	// and the length still matches the buffer's contents, without the NUL.
	return static_cast<unsigned>(n);
}

// Builds the owner string from the local address, the server's address and the transport protocol,
// so the same host shows a different owner to each server address it uses.
unsigned nfs4_init_nonuniform_client_string(const nfs_client *clp, char *buf, size_t len)
{
	rpc_clnt *clnt = clp->cl_rpcclient;
	return static_cast<unsigned>(scnprintf(buf, len, "Qarno NFSv4.0 %s/%s %s", clp->cl_ipaddr,
					       rpc_peeraddr2str(clnt, RPC_DISPLAY_ADDR),
					       rpc_peeraddr2str(clnt, RPC_DISPLAY_PROTO)));
}

// Sends the owner string, verifier and callback address. The reply in res is what
// nfs4_proc_setclientid_confirm takes as its argument, so the two calls must run in that order.
int nfs4_proc_setclientid(nfs_client *clp, u32 program, unsigned short port, rpc_cred *cred,
			  nfs4_setclientid_res *res)
{
	nfs4_setclientid setclientid = {};
	nfs4_verifier sc_verifier;
	nfs4_init_boot_verifier(clp, &sc_verifier);
	setclientid.sc_verifier = &sc_verifier;
	setclientid.sc_prog = program;
	setclientid.sc_cb_ident = clp->cl_cb_ident;
	// The flag picks the form of the owner name. The server looks up the client by this name, so a
	// change of form between calls would make it see another client.
	if (test_bit(NFS_CS_MIGRATION, &clp->cl_flags))
		setclientid.sc_name_len = nfs4_init_uniform_client_string(clp, setclientid.sc_name,
									  sizeof(setclientid.sc_name));
	else
		setclientid.sc_name_len = nfs4_init_nonuniform_client_string(clp, setclientid.sc_name,
									     sizeof(setclientid.sc_name));
	setclientid.sc_netid_len = static_cast<unsigned>(
		scnprintf(setclientid.sc_netid, sizeof(setclientid.sc_netid), "%s",
			  rpc_peeraddr2str(clp->cl_rpcclient, RPC_DISPLAY_NETID)));
	// A universal address appends the port as two decimal bytes, high byte first. Port 2049 gives
	// 2049 >> 8 = 8 and 2049 & 255 = 1, so the address ends in ".8.1".
	setclientid.sc_uaddr_len = static_cast<unsigned>(scnprintf(setclientid.sc_uaddr, sizeof(setclientid.sc_uaddr),
								   "%s.%u.%u", clp->cl_ipaddr, port >> 8, port & 255));
	rpc_message msg = message(NFSPROC4_CLNT_SETCLIENTID, &setclientid, res, cred);
	return rpc_call_sync(clp->cl_rpcclient, &msg, RPC_TASK_TIMEOUT);
}

// Confirms the client id and learns the lease period from the same reply. The lease fields change
// only on success.
int nfs4_proc_setclientid_confirm(nfs_client *clp, nfs4_setclientid_res *arg, rpc_cred *cred)
{
	nfs_fsinfo fsinfo = {};
	rpc_message msg = message(NFSPROC4_CLNT_SETCLIENTID_CONFIRM, arg, &fsinfo, cred);
	// Read before the call: the server may start the lease as soon as the request arrives, so
	// counting from the reply would make the client believe the lease lasts longer than it does.
	unsigned long now = jiffies;
	int status = rpc_call_sync(clp->cl_rpcclient, &msg, RPC_TASK_TIMEOUT);
	if (status == 0) {
		// The server gives the lease in seconds, while cl_lease_time is kept in jiffies.
		clp->cl_lease_time = fsinfo.lease_time * HZ;
		clp->cl_last_renewal = now;
	}
	return status;
}

/* RENEW */

bool nfs4_get_client_unless_zero(nfs_client *clp)
{
	// A failed exchange loads the current count into c, so the loop tests the fresh value each
	// time. Once the count is seen at 0 the client is being torn down and must not be revived.
	int c = __atomic_load_n(&clp->cl_count, __ATOMIC_RELAXED);
	while (c != 0)
		if (__atomic_compare_exchange_n(&clp->cl_count, &c, c + 1, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
			return true;
	return false;
}

// Ends one renewal by queueing the next and dropping the reference the call held. The put comes
// last because it may free clp.
void nfs4_renewal_call_release(nfs_client *clp)
{
	/* the next renewal only while others still use the client */
	if (__atomic_load_n(&clp->cl_count, __ATOMIC_RELAXED) > 1)
		nfs4_schedule_state_renewal(clp);
	nfs_put_client(clp);
}

namespace {

// Runs after the done step whatever the outcome, and gives back what nfs4_proc_async_renew took:
// the client reference and the renewdata record.
void nfs4_renew_release(void *calldata)
{
	auto *data = static_cast<nfs4_renewdata *>(calldata);
	nfs4_renewal_call_release(data->client);
	kfree(data);
}

// A successful RENEW extends the lease from the time of sending. A failed one leaves the lease
// time alone and hands the client to lease recovery.
void nfs4_renew_done(rpc_task *task, void *calldata)
{
	auto *data = static_cast<nfs4_renewdata *>(calldata);
	nfs_client *clp = data->client;
	if (task->tk_status < 0) {
		/* the renewal work stopped: the client is going away */
		if (test_bit(NFS_CS_RENEWD, &clp->cl_res_state))
			nfs4_schedule_lease_recovery(clp);
		return;
	}
	do_renew_lease(clp, data->timestamp);
}


} // namespace

const rpc_call_ops nfs4_renew_ops = {
	.rpc_call_prepare = nullptr,
	.rpc_call_done = nfs4_renew_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nfs4_renew_release,
};

// Starts a RENEW without waiting for it. Flags of 0 mean that no renewal is wanted, which counts
// as success. The client reference taken here passes to the task and is dropped in
// nfs4_renew_release.
int nfs4_proc_async_renew(nfs_client *clp, rpc_cred *cred, unsigned renew_flags)
{
	if (renew_flags == 0)
		return 0;
	if (!nfs4_get_client_unless_zero(clp))
		return -EIO;
	auto *data = static_cast<nfs4_renewdata *>(kmalloc(sizeof(nfs4_renewdata), GFP_NOFS));
	if (!data) {
		// No task exists yet to run the release callback, so the reference has to be dropped here.
		nfs_put_client(clp);
		return -ENOMEM;
	}
	data->client = clp;
	// Taken before the call is queued, so time spent waiting to be sent shortens the assumed lease
	// and never lengthens it.
	data->timestamp = jiffies;
	rpc_message msg = message(NFSPROC4_CLNT_RENEW, clp, nullptr, cred);
	return rpc_call_async(clp->cl_rpcclient, &msg, RPC_TASK_SOFT, &nfs4_renew_ops, data);
}

// The waiting form of RENEW. It needs no client reference of its own, as the caller's must last
// until the call returns.
int nfs4_proc_renew(nfs_client *clp, rpc_cred *cred)
{
	rpc_message msg = message(NFSPROC4_CLNT_RENEW, clp, nullptr, cred);
	unsigned long now = jiffies;
	int status = rpc_call_sync(clp->cl_rpcclient, &msg, 0);
	if (status < 0)
		return status;
	do_renew_lease(clp, now);
	return 0;
}

/* EXCHANGE_ID */

int nfs4_check_cl_exchange_flags(u32 flags)
{
	// Bits outside the set a server may return make the whole reply invalid.
	if (flags & ~EXCHGID4_FLAG_MASK_R)
		return -EINVAL;
	// The server cannot be a pNFS metadata server and a non-pNFS server at once.
	if ((flags & EXCHGID4_FLAG_USE_PNFS_MDS) && (flags & EXCHGID4_FLAG_USE_NON_PNFS))
		return -EINVAL;
	// At least one pNFS role bit must be present. This also keeps cl_exchange_flags nonzero after
	// a successful exchange, which nfs4_destroy_clientid relies on.
	if (!(flags & (EXCHGID4_FLAG_MASK_PNFS)))
		return -EINVAL;
	return 0;
}

namespace {

// The sizes are compared first, so memcmp reads only bytes that both scopes hold.
bool nfs41_same_server_scope(const nfs41_server_scope *a, const nfs41_server_scope *b)
{
	return a->server_scope_sz == b->server_scope_sz &&
	       memcmp(a->server_scope, b->server_scope, a->server_scope_sz) == 0;
}

} // namespace

// Obtains the client id and records who the server is. Nothing in clp changes until the reply has
// passed the flag check, so a failed exchange leaves the previous identity in place.
int nfs4_proc_exchange_id(nfs_client *clp, rpc_cred *cred)
{
	nfs4_verifier verifier;
	nfs41_exchange_id_args args = {};
	nfs41_exchange_id_res res = {};
	nfs4_init_boot_verifier(clp, &verifier);
	args.verifier = &verifier;
	args.client = clp;
	args.flags = EXCHGID4_FLAG_SUPP_MOVED_REFER;
	args.id_len = nfs4_init_uniform_client_string(clp, args.id, sizeof(args.id));

	// All three are allocated before any is tested. The common exit can then free whichever
	// succeeded, since kfree ignores null.
	res.server_owner = static_cast<nfs41_server_owner *>(kmalloc(sizeof(nfs41_server_owner), GFP_NOFS | __GFP_ZERO));
	res.server_scope = static_cast<nfs41_server_scope *>(kmalloc(sizeof(nfs41_server_scope), GFP_NOFS | __GFP_ZERO));
	res.impl_id = static_cast<nfs41_impl_id *>(kmalloc(sizeof(nfs41_impl_id), GFP_NOFS | __GFP_ZERO));
	int status = -ENOMEM;
	if (!res.server_owner || !res.server_scope || !res.impl_id)
		goto out;

	{
		rpc_message msg = message(NFSPROC4_CLNT_EXCHANGE_ID, &args, &res, cred);
		status = rpc_call_sync(clp->cl_rpcclient, &msg, RPC_TASK_TIMEOUT);
	}
	if (status == 0)
		status = nfs4_check_cl_exchange_flags(res.flags);
	if (status != 0)
		goto out;

	clp->cl_clientid = res.clientid;
	// The confirmed bit describes this reply, not the server's role, so it is not kept.
	clp->cl_exchange_flags = res.flags & ~EXCHGID4_FLAG_CONFIRMED_R;
	// Only an unconfirmed client id starts a new sequence for CREATE_SESSION. For a confirmed one
	// the count in cl_seqid goes on.
	if (!(res.flags & EXCHGID4_FLAG_CONFIRMED_R))
		clp->cl_seqid = res.seqid;
	kfree(clp->cl_serverowner);
	clp->cl_serverowner = res.server_owner;
	// Ownership has moved to clp. Clearing the pointer keeps the exit path from freeing what clp
	// now uses.
	res.server_owner = nullptr;
	kfree(clp->cl_implid);
	clp->cl_implid = res.impl_id;
	res.impl_id = nullptr;
	// A changed scope means that this may be another server, whose state cannot be taken for the
	// old one's. The bit records that, and the old scope is freed so that the next step stores the
	// new one.
	if (clp->cl_serverscope && !nfs41_same_server_scope(clp->cl_serverscope, res.server_scope)) {
		set_bit(NFS4CLNT_SERVER_SCOPE_MISMATCH, &clp->cl_state);
		kfree(clp->cl_serverscope);
		clp->cl_serverscope = nullptr;
	}
	// True for the first exchange and after a mismatch. When the scope is unchanged the old copy
	// stays and the new one is freed below.
	if (!clp->cl_serverscope) {
		clp->cl_serverscope = res.server_scope;
		res.server_scope = nullptr;
	}
out:
	kfree(res.server_owner);
	kfree(res.server_scope);
	kfree(res.impl_id);
	return status;
}

/* CREATE_SESSION */

void nfs4_init_channel_attrs(nfs41_create_session_args *args)
{
	// Takes the fore channel sizes from the session's targets, with 8192 bytes standing in for a
	// target of 0. These values are offers, and the two verify functions compare the server's
	// answer with them.
	nfs4_session *session = args->client->cl_session;
	unsigned max_rqst_sz = session->fc_target_max_rqst_sz ? session->fc_target_max_rqst_sz : 8192;
	unsigned max_resp_sz = session->fc_target_max_resp_sz ? session->fc_target_max_resp_sz : 8192;

	args->fc_attrs.max_rqst_sz = max_rqst_sz;
	args->fc_attrs.max_resp_sz = max_resp_sz;
	args->fc_attrs.max_resp_sz_cached = 0;
	args->fc_attrs.max_ops = 8;
	args->fc_attrs.max_reqs = max_session_slots;

	// The back channel is kept small: one request at a time, of at most two operations, in
	// 4096-byte messages.
	args->bc_attrs.max_rqst_sz = 4096u;
	args->bc_attrs.max_resp_sz = 4096u;
	args->bc_attrs.max_resp_sz_cached = 0;
	args->bc_attrs.max_ops = 2;
	args->bc_attrs.max_reqs = 1;
}

// Checks the fore channel the server granted, found in the session, against the offer in args.
// Fewer operations than the 8 asked for are refused, while more are accepted.
int nfs4_verify_fore_channel_attrs(const nfs41_create_session_args *args, nfs4_session *session)
{
	const nfs4_channel_attrs *sent = &args->fc_attrs;
	nfs4_channel_attrs *rcvd = &session->fc_attrs;

	/* Channels below the COMPOUND framing are refused by the slot tables' set-up. */
	if (rcvd->max_resp_sz > sent->max_resp_sz)
		return -EINVAL;
	if (rcvd->max_ops < sent->max_ops)
		return -EINVAL;
	if (rcvd->max_reqs == 0)
		return -EINVAL;
	// A generous server is not an error. The count is cut in the session itself, so the slot
	// tables set up afterwards see the reduced value.
	if (rcvd->max_reqs > NFS4_MAX_SLOT_TABLE)
		rcvd->max_reqs = NFS4_MAX_SLOT_TABLE;
	return 0;
}

// Here the server is the sender, so the limits turn round: a request limit of 8192 against the
// 4096 offered is refused, and so is a reply limit of 2048. Operation and request counts must
// match exactly.
int nfs4_verify_back_channel_attrs(const nfs41_create_session_args *args, const nfs4_session *session)
{
	const nfs4_channel_attrs *sent = &args->bc_attrs;
	const nfs4_channel_attrs *rcvd = &session->bc_attrs;

	if (rcvd->max_rqst_sz > sent->max_rqst_sz)
		return -EINVAL;
	if (rcvd->max_resp_sz < sent->max_resp_sz)
		return -EINVAL;
	if (rcvd->max_resp_sz_cached > sent->max_resp_sz_cached)
		return -EINVAL;
	if (rcvd->max_ops != sent->max_ops)
		return -EINVAL;
	if (rcvd->max_reqs != sent->max_reqs)
		return -EINVAL;
	return 0;
}

// Creates the session, checks both channels and only then sizes the slot tables, which depend on
// the verified and possibly reduced attributes.
int nfs4_proc_create_session(nfs_client *clp, rpc_cred *cred)
{
	nfs4_session *session = clp->cl_session;
	nfs41_create_session_args args = {};
	nfs41_create_session_res res = {};
	args.client = clp;
	args.cb_program = NFS4_CALLBACK;
	args.flags = SESSION4_PERSIST | SESSION4_BACK_CHAN;
	nfs4_init_channel_attrs(&args);
	res.client = clp;

	rpc_message msg = message(NFSPROC4_CLNT_CREATE_SESSION, &args, &res, cred);
	int status = rpc_call_sync(session->clp->cl_rpcclient, &msg, RPC_TASK_TIMEOUT);
	if (status != 0)
		return status;
	status = nfs4_verify_fore_channel_attrs(&args, session);
	if (status == 0)
		status = nfs4_verify_back_channel_attrs(&args, session);
	/* every reply to CREATE_SESSION consumes its sequence id */
	clp->cl_seqid++;
	if (status == 0)
		status = nfs4_setup_session_slot_tables(session);
	return status;
}

int nfs4_proc_destroy_session(nfs4_session *session, rpc_cred *cred)
{
	/* a session of a client never made ready was never made on the server */
	if (session->clp->cl_cons_state != NFS_CS_READY)
		return 0;
	rpc_message msg = message(NFSPROC4_CLNT_DESTROY_SESSION, session, nullptr, cred);
	return rpc_call_sync(session->clp->cl_rpcclient, &msg, RPC_TASK_TIMEOUT);
}

// Gives the client id back to the server. It does nothing for minor version 0, when no exchange is
// on record, or when the id is to be preserved.
int nfs4_destroy_clientid(nfs_client *clp)
{
	if (clp->cl_mvops->minor_version < 1 || clp->cl_exchange_flags == 0 ||
	    clp->cl_preserve_clid)
		return 0;
	rpc_cred *cred = nfs4_get_exchange_id_cred(clp);
	rpc_message msg = message(NFSPROC4_CLNT_DESTROY_CLIENTID, clp, nullptr, cred);
	int ret = 0;
	// Busy and delay answers are retried a second apart, with at most ten calls and nine sleeps.
	// Any other result ends the loop at once.
	for (unsigned attempt = 1;; attempt++) {
		ret = rpc_call_sync(clp->cl_rpcclient, &msg, RPC_TASK_TIMEOUT);
		if (ret != -NFS4ERR_DELAY && ret != -NFS4ERR_CLIENTID_BUSY)
			break;
		if (attempt == 10) {
			ret = 0; /* still busy: given up on as done */
			break;
		}
		msleep(1000);
	}
	if (cred)
		put_rpccred(cred);
	// A stale id is already gone from the server, so it clears the record as success does, and a
	// second call returns early. The stale status is still returned.
	if (ret == 0 || ret == -NFS4ERR_STALE_CLIENTID)
		clp->cl_exchange_flags = 0;
	return ret;
}

// Ties the connection to the existing session. The reply goes into a scratch session, so the live
// one is not overwritten before the answer has been checked.
int nfs4_proc_bind_conn_to_session(nfs_client *clp, rpc_cred *cred)
{
	nfs41_bind_conn_to_session_res res = {};
	res.session = static_cast<nfs4_session *>(kmalloc(sizeof(nfs4_session), GFP_NOFS | __GFP_ZERO));
	if (!res.session)
		return -ENOMEM;
	rpc_message msg = message(NFSPROC4_CLNT_BIND_CONN_TO_SESSION, clp, &res, cred);
	int status = rpc_call_sync(clp->cl_rpcclient, &msg, RPC_TASK_TIMEOUT);
	if (status == 0) {
		// The answer must name our session, allow both directions and not switch to RDMA mode.
		// Anything else fails with -EIO although the call itself succeeded.
		if (memcmp(res.session->sess_id.data, clp->cl_session->sess_id.data, NFS4_MAX_SESSIONID_LEN) != 0)
			status = -EIO;
		else if (res.dir != NFS4_CDFS4_BOTH)
			status = -EIO;
		else if (res.use_conn_in_rdma_mode)
			status = -EIO;
	}
	kfree(res.session);
	return status;
}
