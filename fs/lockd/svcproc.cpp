/*
 * The lock manager's procedures for NLM versions 1 and 3, and the bodies
 * the version-4 ones share: find the caller and the file, run the lock
 * operation, answer the one-way *_MSG calls with a *_RES call, and pass
 * grants and reboot notices to the client side.
 */
#include "svcproc.h"

#include <net/ipv6.h>
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/sched.h>
#include <net/sunrpc/svc_xprt.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/printk.h>
#include <qarno/slab.h>

namespace {

// Two kinds of status meet here: a handler returns the RPC accept status, while the outcome of the
// lock operation travels in resp->status. A refused lock is therefore still rpc_success to the RPC
// layer.
constexpr __be32 rpc_success = cpu_to_be32(RPC_SUCCESS);
constexpr __be32 rpc_system_err = cpu_to_be32(RPC_SYSTEM_ERR);

inline ::net *svc_net(const svc_rqst *rqstp) { return rqstp->rq_xprt->xpt_net; }
inline const sockaddr *svc_addr(const svc_rqst *rqstp) { return reinterpret_cast<const sockaddr *>(&rqstp->rq_addr); }

/* Versions 1 and 3 know statuses 0 to 4 only. */
__be32 nlmsvc_map_status(__be32 status)
{
	// nlm_drop_reply is an internal marker, not a result for the client; it passes unchanged so
	// that drop_or_success() still recognises it after the mapping.
	if (status == nlm_granted || status == nlm_lck_denied || status == nlm_lck_denied_nolocks ||
	    status == nlm_lck_blocked || status == nlm_lck_denied_grace_period || status == nlm_drop_reply)
		return status;
	if (status == nlm_deadlock)
		return nlm_lck_denied;
	// Whatever is left, such as a stale file handle, becomes "no locks available", so no value
	// outside the older range gets through.
	return nlm_lck_denied_nolocks;
}

const rpc_call_ops nlmsvc_callback_ops = {
	.rpc_call_prepare = nullptr,
	.rpc_call_done = nlmsvc_callback_exit,
	.rpc_count_stats = nullptr,
	.rpc_release = nlmsvc_callback_release,
};

const nlmsvc_family nlmsvc_family13 = { .map_status = nlmsvc_map_status, .callback_ops = &nlmsvc_callback_ops };

/*
 * A deferred request is answered later, when it is processed again: none
 * now. The RPC server sends whatever accept status it is given, so the
 * request itself is marked to be dropped.
 */
__be32 drop_or_success(svc_rqst *rqstp, __be32 status)
{
	if (status != nlm_drop_reply)
		return rpc_success;
	rqstp->rq_dropme = true;
	return rpc_drop_reply;
}

/* Loopback with a privileged source port: the local status monitor. */
bool nlm_privileged_requester(const svc_rqst *rqstp)
{
	// An address family other than these two falls out of the switch and is refused.
	switch (rqstp->rq_addr.ss_family) {
	case AF_INET: {
		const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(&rqstp->rq_addr);
		// Port and address are in network order, so both are converted before the comparison. From
		// network 127 with port 800, the top byte is 127 and 800 < 1024: accepted. The same host
		// with port 1024 is refused.
		return ntohs(sin->sin_port) < 1024 && (ntohl(sin->sin_addr.s_addr) >> 24) == 127;
	}
	case AF_INET6: {
		const sockaddr_in6 *sin6 = reinterpret_cast<const sockaddr_in6 *>(&rqstp->rq_addr);
		if (ntohs(sin6->sin6_port) >= 1024)
			return false;
		int type = __ipv6_addr_type(&sin6->sin6_addr);
		// An IPv4 peer on an IPv6 socket has its address in bytes 12 to 15, so byte 12 is the
		// first octet and takes the same test against 127.
		if (type & IPV6_ADDR_MAPPED)
			return sin6->sin6_addr.s6_addr[12] == 127;
		return (type & IPV6_ADDR_LOOPBACK) != 0;
	}
	}
	return false;
}

} // namespace

// References are taken in steps, and a step that fails gives back what the earlier ones took. A
// null filp leaves out the file step, as FREE_ALL needs.
__be32 nlmsvc_family_retrieve_args(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_host **hostp,
				   nlm_file **filp)
{
	if (!nlmsvc_ops)
		return nlm_lck_denied_nolocks;
	nlm_lock *lock = &argp->lock;
	nlm_host *host = nlmsvc_lookup_host(rqstp, lock->caller, lock->len);
	if (!host)
		return nlm_lck_denied_nolocks;
	// A client that asks to be monitored but can't be gets no lock, since its reboot would go
	// unnoticed and the lock would stay behind. NM_LOCK clears the flag beforehand and so skips
	// this step.
	if (argp->monitor && nsm_monitor(host) < 0) {
		nlmsvc_release_host(host);
		return nlm_lck_denied_nolocks;
	}
	*hostp = host;
	if (filp) {
		nlm_file *file;
		// The error may be one the client's version doesn't know, so it is mapped before it is
		// returned.
		__be32 error = nlm_lookup_file(rqstp, &file, &lock->fh);
		if (error) {
			nlmsvc_release_host(host);
			return fam->map_status(error);
		}
		*filp = file;
		// Owner and fl_lm_ops are also the marks by which the walks in svcsubs.cpp tell the
		// server's locks from others and find the client behind each.
		lock->fl.fl_file = file->f_file;
		lock->fl.fl_owner = host; /* one client's process is one owner */
		lock->fl.fl_lm_ops = &nlmsvc_lock_operations;
	}
	return nlm_granted;
}

__be32 nlmsvc_family_test(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp)
{
	nlm_host *host;
	nlm_file *file;
	resp->cookie = argp->cookie;
	resp->status = nlmsvc_family_retrieve_args(fam, rqstp, argp, &host, &file);
	// nlm_granted is 0, so this catches every other outcome. Host and file are then not ours to
	// use or release.
	if (resp->status)
		return drop_or_success(rqstp, resp->status);
	resp->status =
		fam->map_status(nlmsvc_testlock(rqstp, file, host, &argp->lock, &resp->lock, &resp->cookie));
	nlmsvc_release_host(host);
	nlm_release_file(file);
	return drop_or_success(rqstp, resp->status);
}

// Unlike CANCEL and UNLOCK, LOCK is not refused here in the grace period: nlmsvc_lock() is given
// the reclaim flag instead.
__be32 nlmsvc_family_lock(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp)
{
	nlm_host *host;
	nlm_file *file;
	resp->cookie = argp->cookie;
	resp->status = nlmsvc_family_retrieve_args(fam, rqstp, argp, &host, &file);
	if (resp->status)
		return drop_or_success(rqstp, resp->status);
	resp->status = fam->map_status(
		nlmsvc_lock(rqstp, file, host, &argp->lock, (int)argp->block, &argp->cookie, (int)argp->reclaim));
	nlmsvc_release_host(host);
	nlm_release_file(file);
	// The operation's own status is checked for the drop marker as well, after both references
	// have gone back.
	return drop_or_success(rqstp, resp->status);
}

namespace {

/* CANCEL and UNLOCK: refused in the grace period before anything is looked up. */
__be32 cancel_or_unlock(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp,
			__be32 (*op)(::net *, nlm_file *, nlm_lock *))
{
	nlm_host *host;
	nlm_file *file;
	resp->cookie = argp->cookie;
	::net *net = svc_net(rqstp);
	// Tested before the lookup, so this exit has no references to return.
	if (locks_in_grace(net)) {
		resp->status = nlm_lck_denied_grace_period;
		return rpc_success;
	}
	resp->status = nlmsvc_family_retrieve_args(fam, rqstp, argp, &host, &file);
	if (resp->status)
		return drop_or_success(rqstp, resp->status);
	resp->status = fam->map_status(op(net, file, &argp->lock));
	nlmsvc_release_host(host);
	nlm_release_file(file);
	return rpc_success;
}

/* SHARE (unless reclaiming) and UNSHARE: likewise refused in the grace period. */
__be32 share_or_unshare(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp, bool reclaim,
			__be32 (*op)(nlm_host *, nlm_file *, nlm_args *))
{
	nlm_host *host;
	nlm_file *file;
	resp->cookie = argp->cookie;
	// In the grace period a SHARE with reclaim set goes on; a SHARE without it stops here, and so
	// does UNSHARE, which passes false.
	if (locks_in_grace(svc_net(rqstp)) && !reclaim) {
		resp->status = nlm_lck_denied_grace_period;
		return rpc_success;
	}
	resp->status = nlmsvc_family_retrieve_args(fam, rqstp, argp, &host, &file);
	if (resp->status)
		return drop_or_success(rqstp, resp->status);
	resp->status = fam->map_status(op(host, file, argp));
	nlmsvc_release_host(host);
	nlm_release_file(file);
	return rpc_success;
}

} // namespace

__be32 nlmsvc_family_cancel(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp)
{
	return cancel_or_unlock(fam, rqstp, argp, resp, nlmsvc_cancel_blocked);
}

__be32 nlmsvc_family_unlock(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp)
{
	return cancel_or_unlock(fam, rqstp, argp, resp, nlmsvc_unlock);
}

/* A server grants this machine's client a lock it waits for: no host record, no file service. */
__be32 nlmsvc_family_granted(const nlmsvc_family *, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp)
{
	resp->cookie = argp->cookie;
	resp->status = nlmclnt_grant(svc_addr(rqstp), &argp->lock);
	return rpc_success;
}

// Runs the ordinary body, but with the result going into the call record, then sends that record
// as procedure proc. The rpc_success returned at the end says that the answer was submitted, not
// that it arrived.
__be32 nlmsvc_family_answer_message(const nlmsvc_family *fam, svc_rqst *rqstp, u32 proc, nlm_args *argp,
				    nlmsvc_family_handler func)
{
	nlm_host *host = nlmsvc_lookup_host(rqstp, argp->lock.caller, argp->lock.len);
	if (!host)
		return rpc_system_err;
	nlm_rqst *call = nlm_alloc_call(host);
	// The call record has its own host reference, which nlmsvc_release_call() gives back, so the
	// one from the lookup can go at once, even when the allocation failed.
	nlmsvc_release_host(host);
	if (!call)
		return rpc_system_err;
	__be32 stat = func(fam, rqstp, argp, &call->a_res);
	// A non-zero accept status, such as rpc_drop_reply for a deferred request, means there is no
	// result to send; the record was not submitted and has to be released here.
	if (stat) {
		nlmsvc_release_call(call);
		return stat;
	}
	call->a_flags = RPC_TASK_ASYNC;
	/* the submission releases the record when it fails */
	if (nlm_async_reply(call, proc, fam->callback_ops) < 0)
		return rpc_system_err;
	return rpc_success;
}

__be32 nlmsvc_family_share(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp)
{
	return share_or_unshare(fam, rqstp, argp, resp, argp->reclaim, nlmsvc_share_file);
}

__be32 nlmsvc_family_unshare(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp, nlm_res *resp)
{
	return share_or_unshare(fam, rqstp, argp, resp, false, nlmsvc_unshare_file);
}

__be32 nlmsvc_family_free_all(const nlmsvc_family *fam, svc_rqst *rqstp, nlm_args *argp)
{
	nlm_host *host;
	// FREE_ALL has no result to carry an error, so a failed lookup is answered like a success.
	if (nlmsvc_family_retrieve_args(fam, rqstp, argp, &host, nullptr))
		return rpc_success;
	nlmsvc_free_host_resources(host);
	// Released only after the walk, which compares lock owners with this host pointer.
	nlmsvc_release_host(host);
	return rpc_success;
}

__be32 nlmsvc_proc_null(svc_rqst *, void *, void *) { return rpc_success; }

__be32 nlmsvc_proc_granted_res(svc_rqst *, void *argp, void *)
{
	if (!nlmsvc_ops)
		return rpc_success;
	nlm_res *res = static_cast<nlm_res *>(argp);
	nlmsvc_grant_reply(&res->cookie, res->status);
	return rpc_success;
}

__be32 nlmsvc_proc_sm_notify(svc_rqst *rqstp, void *argp, void *)
{
	// Checked before the notice is acted on: word of a reboot affects the state kept for a whole
	// host, so it is taken from the local status monitor alone.
	if (!nlm_privileged_requester(rqstp)) {
		char buf[64];
		printk(KERN_WARNING "lockd: rejected NSM callback from %s\n", svc_print_addr(rqstp, buf, sizeof(buf)));
		return rpc_system_err;
	}
	nlm_host_rebooted(static_cast<nlm_reboot *>(argp));
	return rpc_success;
}

// The outcome of a one-way answer is not looked at; the hook does nothing and the release hook
// does the cleanup.
void nlmsvc_callback_exit(rpc_task *, void *) {}

void nlmsvc_callback_release(void *data) { nlmsvc_release_call(static_cast<nlm_rqst *>(data)); }

void nlmsvc_release_call(nlm_rqst *call)
{
	// Whoever brings the count to zero frees the record: from 2 to 1 returns here, from 1 to 0
	// goes on. The acquire-release order makes the other holders' writes complete before the
	// kfree().
	if (__atomic_sub_fetch(&call->a_count, 1, __ATOMIC_ACQ_REL))
		return;
	nlmsvc_release_host(call->a_host);
	kfree(call);
}

/* Versions 1 and 3 */

NLMSVC_FAMILY_HANDLERS(nlmsvc_, nlmsvc_family13)

namespace {

// One table serves both versions: version 1 exposes the first 17 entries, numbers 0 to 16, and
// version 3 all 24.
svc_procedure_record nlmsvc_procedures[] = { NLMSVC_PROCEDURES(nlmsvc_, 271) };
// Keeps the table in step with version 3's vs_nproc; with fewer entries, a high procedure number
// would index past the end.
static_assert(sizeof(nlmsvc_procedures) / sizeof(nlmsvc_procedures[0]) == 24);

} // namespace

svc_version_record nlmsvc_version1 = {
	.vs_vers = 1, .vs_nproc = 17, .vs_proc = nlmsvc_procedures, .vs_xdrsize = NLMSVC_XDRSIZE,
	.vs_hidden = 0, .vs_dispatch = nullptr,
};
svc_version_record nlmsvc_version3 = {
	.vs_vers = 3, .vs_nproc = 24, .vs_proc = nlmsvc_procedures, .vs_xdrsize = NLMSVC_XDRSIZE,
	.vs_hidden = 0, .vs_dispatch = nullptr,
};
