/*
 * Version-4 clients and servers: the version-4 life of an nfs_client
 * (allocation with its callback ident, initialisation with the identity
 * mapper, session and callback service, trunking detection), the
 * nfs_server of a mount or a referral with the set-up both share, and the
 * look-ups by which callbacks find their client.
 */
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/xprt.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/idr.h>
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>

#include "callback.h"
#include "delegation.h"
#include "nfs4_fs.h"
#include "pnfs.h"

// Builds and tears down NFSv4 clients and the mounted servers that use them. nfs4_create_server
// and nfs4_create_referral_server obtain a client through nfs4_set_client, then set up the
// server's own RPC client and run nfs4_server_common_setup. A client is allocated by
// nfs4_alloc_client and started by nfs4_init_client, which may hand back another client for the
// same server instead. Clients are reference counted, and the look-ups and list walks return
// theirs with a reference added for the caller. Bits in cl_res_state record resources that
// nfs4_shutdown_client has to release.
bool nfs4_disable_idmapping = true;
kernel_param_named("nfs.nfs4_disable_idmapping", nfs4_disable_idmapping, param_ops_bool, 0644);

namespace {

/* The lowest free ident from 1 upward, mapped to the client. */
int nfs_get_cb_ident_idr(nfs_client *clp, int minorversion)
{
	// Only minor version 0 gets an ident here. The minor version comes as an argument because
	// nfs4_alloc_client stores cl_minorversion only after this call.
	if (clp->rpc_ops->version != 4 || minorversion != 0)
		return 0;
	nfs_net *nn = nfs_net_of(clp->cl_net);
	idr_preload(GFP_KERNEL);
	// The range starts at 1 because a cl_cb_ident of 0 stands for no ident; an end of 0 sets no
	// upper limit. The allocation must not sleep between idr_preload and idr_preload_end, hence
	// GFP_ATOMIC.
	int ret = idr_alloc(&nn->cb_ident_idr, clp, 1, 0, GFP_ATOMIC);
	idr_preload_end();
	if (ret < 0)
		return ret;
	clp->cl_cb_ident = ret;
	return 0;
}

void nfs4_shutdown_session(nfs_client *clp)
{
	if (nfs4_has_session(clp)) {
		// The session goes before its client id, since a server refuses to destroy a client id
		// that still has sessions.
		nfs4_destroy_session(clp->cl_session);
		nfs4_destroy_clientid(clp);
	}
}

void nfs4_destroy_callback(nfs_client *clp)
{
	// Clearing the bit and testing its old value in one atomic step makes nfs_callback_down run
	// once after a successful nfs4_init_callback, and not at all if the service never came up.
	if (__atomic_fetch_and(&clp->cl_res_state, ~(1UL << NFS_CS_CALLBACK), __ATOMIC_SEQ_CST) &
	    (1UL << NFS_CS_CALLBACK))
		nfs_callback_down(clp->cl_mvops->minor_version, clp->cl_net);
}

void nfs4_shutdown_client(nfs_client *clp)
{
	/*
	 * A spare client that nfs_get_client frees unused never went through
	 * nfs_put_client: its ident must not keep naming freed memory.
	 */
	nfs_net *nn = nfs_net_of(clp->cl_net);
	// The entry is removed only if the table still maps the ident to this client, so one that
	// names another client stays.
	if (clp->cl_cb_ident && idr_find(&nn->cb_ident_idr, clp->cl_cb_ident) == clp)
		idr_remove(&nn->cb_ident_idr, clp->cl_cb_ident);
	if (__atomic_fetch_and(&clp->cl_res_state, ~(1UL << NFS_CS_RENEWD), __ATOMIC_SEQ_CST) &
	    (1UL << NFS_CS_RENEWD))
		nfs4_kill_renewd(clp);
	nfs4_shutdown_session(clp);
	nfs4_destroy_callback(clp);
	if (__atomic_fetch_and(&clp->cl_res_state, ~(1UL << NFS_CS_IDMAP), __ATOMIC_SEQ_CST) &
	    (1UL << NFS_CS_IDMAP))
		nfs_idmap_delete(clp);
	rpc_destroy_wait_queue(&clp->cl_rpcwaitq);
	kfree(clp->cl_serverowner);
	kfree(clp->cl_serverscope);
	kfree(clp->cl_implid);
}

/* One back-channel request on the connection with a session, then the callback service. */
int nfs4_init_callback(nfs_client *clp)
{
	rpc_xprt *xprt = clp->cl_rpcclient->cl_xprt;
	if (nfs4_has_session(clp)) {
		int error = xprt_setup_backchannel(xprt, 1);
		if (error < 0)
			return error;
	}
	int error = nfs_callback_up(clp->cl_mvops->minor_version, xprt);
	if (error < 0)
		return error;
	// Set only after nfs_callback_up succeeded, so that nfs4_destroy_callback does not take down a
	// service this client never started.
	__atomic_or_fetch(&clp->cl_res_state, 1UL << NFS_CS_CALLBACK, __ATOMIC_SEQ_CST);
	return 0;
}

/* A session for minor version 1, which a back-channel probe may look up before CREATE_SESSION ends. */
int nfs4_init_client_minor_version(nfs_client *clp)
{
	if (clp->cl_mvops->minor_version) {
		nfs4_session *session = nfs4_alloc_session(clp);
		if (!session)
			return -ENOMEM;
		// The pointer is stored before the state changes, because nfs4_find_client_sessionid
		// accepts a client in NFS_CS_SESSION_INITING and then reads its session.
		clp->cl_session = session;
		nfs_mark_client_ready(clp, NFS_CS_SESSION_INITING);
	}
	return nfs4_init_callback(clp);
}

/* The ident the server was told goes to the client that stays. */
void nfs4_swap_callback_idents(nfs_client *keep, nfs_client *drop)
{
	nfs_net *nn = nfs_net_of(keep->cl_net);
	unsigned save = keep->cl_cb_ident;
	if (keep->cl_cb_ident == drop->cl_cb_ident)
		return;
	// If keep has ident 3 and drop has 7, keep ends with 7 and drop with 3, and both table entries
	// follow. Shutting down drop later then removes entry 3 and leaves 7 pointing to keep. An
	// ident of 0 has no entry to replace.
	keep->cl_cb_ident = drop->cl_cb_ident;
	if (keep->cl_cb_ident)
		idr_replace(&nn->cb_ident_idr, keep, keep->cl_cb_ident);
	drop->cl_cb_ident = save;
	if (drop->cl_cb_ident)
		idr_replace(&nn->cb_ident_idr, drop, drop->cl_cb_ident);
}

bool nfs4_same_client(const nfs_client *pos, const nfs_client *new_clp)
{
	// The addresses are not compared: two clients that reach one server by different addresses are
	// just what the list walks look for.
	return pos->rpc_ops == new_clp->rpc_ops && pos->cl_proto == new_clp->cl_proto &&
	       pos->cl_minorversion == new_clp->cl_minorversion && pos->cl_clientid == new_clp->cl_clientid;
}

bool nfs4_match_serverowners(const nfs_client *a, const nfs_client *b)
{
	const nfs41_server_owner *o1 = a->cl_serverowner, *o2 = b->cl_serverowner;
	// An owner that is not known matches nothing, not even another unknown one.
	if (!o1 || !o2)
		return false;
	if (o1->minor_id != o2->minor_id || o1->major_id_sz != o2->major_id_sz)
		return false;
	// The sizes are equal by now, so one check bounds the memcmp for both sides; an oversized id
	// counts as no match.
	if (o1->major_id_sz > NFS4_OPAQUE_LIMIT)
		return false;
	return memcmp(o1->major_id, o2->major_id, o1->major_id_sz) == 0;
}

/* Server address equal (family and IP, the port ignored). */
bool nfs4_cb_match_client(const sockaddr *addr, const nfs_client *clp, u32 minorversion)
{
	// NFS_CS_SESSION_INITING is accepted as well, because the server may probe the back channel
	// before the client is marked ready.
	if (clp->cl_cons_state != NFS_CS_READY && clp->cl_cons_state != NFS_CS_SESSION_INITING)
		return false;
	if (clp->rpc_ops->version != 4 || clp->cl_minorversion != minorversion)
		return false;
	return nfs_sockaddr_match_ipaddr(addr, reinterpret_cast<const sockaddr *>(&clp->cl_addr));
}

/* An I/O size the user gave: 1024 to 8192 bytes, a power of two. */
unsigned nfs4_io_size(unsigned size)
{
	// For example, 512 is replaced by the default rather than raised to the minimum, and 65536 is
	// cut to 8192. Callers leave out a size of 0, which means the user gave none.
	if (size < NFS_MIN_FILE_IO_SIZE)
		size = NFS_DEF_FILE_IO_SIZE;
	else if (size > 8192)
		size = 8192;
	return nfs_block_size(size, nullptr);
}

nfs_client *nfs4_set_client(nfs_server *server, const char *hostname, const sockaddr *addr, size_t addrlen,
			    const char *ip_addr, int authflavour, int proto, const rpc_timeout *timeparms,
			    u32 minorversion, ::net *n)
{
	nfs_client_initdata cl_init = {
		.init_flags = 0,
		.hostname = hostname,
		.addr = addr,
		.addrlen = addrlen,
		.nfs_mod = &nfs_v4,
		.proto = proto,
		.minorversion = minorversion,
		.net = n,
	};
	if (server->flags & NFS_MOUNT_NORESVPORT)
		cl_init.init_flags |= 1UL << NFS_CS_NORESVPORT;
	nfs_client *clp = nfs_get_client(&cl_init, timeparms, ip_addr, authflavour);
	if (IS_ERR(clp))
		return clp;
	__atomic_or_fetch(&clp->cl_res_state, 1UL << NFS_CS_CHECK_LEASE_TIME, __ATOMIC_SEQ_CST);
	// From here the server holds the client reference, so the callers' error paths free only the
	// server. On failure the field is left alone and the error pointer is returned.
	server->nfs_client = clp;
	return clp;
}

/* Whether the read or write size had to come down to what the session's channel carries. */
bool nfs4_session_limit_rwsize(nfs_server *server)
{
	// Needs server->nfs_client to be set and the session's channel sizes to be known. If a reply
	// may have 65536 bytes and the overhead were 500, an rsize of 65536 would drop to 65036. A
	// size of 0, not chosen yet, passes through unchanged.
	const nfs_client *clp = server->nfs_client;
	if (!nfs4_has_session(clp))
		return false;
	const nfs4_session *session = clp->cl_session;
	bool lowered = false;
	/* CREATE_SESSION refuses grants below the overheads, so these never wrap. */
	if (server->rsize > session->fc_attrs.max_resp_sz - nfs41_maxread_overhead) {
		server->rsize = session->fc_attrs.max_resp_sz - nfs41_maxread_overhead;
		lowered = true;
	}
	if (server->wsize > session->fc_attrs.max_rqst_sz - nfs41_maxwrite_overhead) {
		server->wsize = session->fc_attrs.max_rqst_sz - nfs41_maxwrite_overhead;
		lowered = true;
	}
	return lowered;
}

int nfs4_server_common_setup(nfs_server *server, nfs_fh *mntfh)
{
	nfs_client *clp = server->nfs_client;
	// A server that acts only as a pNFS data server cannot be mounted as a file system of its own.
	if ((clp->cl_exchange_flags & EXCHGID4_FLAG_MASK_PNFS) == EXCHGID4_FLAG_USE_PNFS_DS)
		return -EPROTONOSUPPORT;
	nfs_fattr *fattr = nfs_alloc_fattr();
	if (!fattr)
		return -ENOMEM;
	// The session must be usable before the root file handle is fetched, and the fsinfo probe in
	// turn needs that handle.
	int error = nfs4_init_session(server);
	if (error < 0)
		goto out;
	error = nfs4_get_rootfh(server, mntfh);
	if (error < 0)
		goto out;
	// Lowers sizes the user gave before the probe works with them; the second call below deals
	// with sizes the probe filled in.
	nfs4_session_limit_rwsize(server);
	error = nfs_probe_fsinfo(server, mntfh, fattr);
	if (error < 0)
		goto out;
	/* Sizes the mount left unset come from the server's preference, which the session may not carry. */
	if (nfs4_session_limit_rwsize(server))
		nfs_server_set_rwsize(server, server->rsize, server->wsize);
	if (server->namelen == 0 || server->namelen > NFS4_MAXNAMLEN)
		server->namelen = NFS4_MAXNAMLEN;
	nfs_server_insert_lists(server);
	server->mount_time = jiffies;
	// Set only once the steps that can fail are done, so a failed setup does not leave
	// nfs4_destroy_server installed.
	server->destroy = nfs4_destroy_server;
out:
	nfs_free_fattr(fattr);
	return error;
}

} // namespace

nfs_client *nfs4_alloc_client(const nfs_client_initdata *cl_init)
{
	// This bound also protects the index into nfs_v4_minor_ops below.
	if (cl_init->minorversion > NFS4_MAX_MINOR_VERSION)
		return ERR_PTR<nfs_client>(-EPROTONOSUPPORT);
	nfs_client *clp = nfs_alloc_client(cl_init);
	if (IS_ERR(clp))
		return clp;
	int err = nfs_get_cb_ident_idr(clp, cl_init->minorversion);
	if (err) {
		// nfs_free_client is called directly, not nfs4_free_client, since the wait queue, the
		// renewal work and cl_mvops that the full shutdown relies on are not set up yet.
		nfs_free_client(clp);
		return ERR_PTR<nfs_client>(err);
	}
	INIT_DELAYED_WORK(&clp->cl_renewd, nfs4_renew_state);
	rpc_init_wait_queue(&clp->cl_rpcwaitq, "NFS client");
	// A new client holds no lease, so it starts as expired and the state code has to establish
	// one.
	clp->cl_state = 1UL << NFS4CLNT_LEASE_EXPIRED;
	clp->cl_minorversion = cl_init->minorversion;
	clp->cl_mvops = nfs_v4_minor_ops[cl_init->minorversion];
	return clp;
}

void nfs4_free_client(nfs_client *clp)
{
	nfs4_shutdown_client(clp);
	nfs_free_client(clp);
}

nfs_client *nfs4_init_client(nfs_client *clp, const rpc_timeout *timeparms, const char *ip_addr,
			     int authflavour)
{
	// The client was already initialised by an earlier caller, and the reference passed in goes
	// back with it.
	if (clp->cl_cons_state == NFS_CS_READY)
		return clp;
	clp->rpc_ops = &nfs_v4_clientops;
	__atomic_or_fetch(&clp->cl_flags, 1UL << NFS_CS_DISCRTRY, __ATOMIC_SEQ_CST);
	nfs_client *old = nullptr;
	int error = nfs_create_rpc_client(clp, timeparms, authflavour);
	if (error < 0)
		goto error;
	// Without an address from the caller, the local end of the connection is used, which is why
	// the RPC client is created first. rpc_ntop returns 0 when it cannot format the address.
	if (ip_addr == nullptr) {
		sockaddr_storage cb_addr;
		char buf[NFS4_CLIENT_IPADDR_LEN];
		error = rpc_localaddr(clp->cl_rpcclient, reinterpret_cast<sockaddr *>(&cb_addr), sizeof(cb_addr));
		if (error < 0)
			goto error;
		if (rpc_ntop(reinterpret_cast<sockaddr *>(&cb_addr), buf, sizeof(buf)) == 0) {
			error = -EAFNOSUPPORT;
			goto error;
		}
		ip_addr = buf;
		strlcpy(clp->cl_ipaddr, ip_addr, sizeof(clp->cl_ipaddr));
	} else {
		strlcpy(clp->cl_ipaddr, ip_addr, sizeof(clp->cl_ipaddr));
	}
	error = nfs_idmap_new(clp);
	if (error < 0)
		goto error;
	__atomic_or_fetch(&clp->cl_res_state, 1UL << NFS_CS_IDMAP, __ATOMIC_SEQ_CST);
	error = nfs4_init_client_minor_version(clp);
	if (error < 0)
		goto error;
	// nfs40_walk_client_list settles only on a client that is NFS_CS_READY, so one without a
	// session is marked before trunking detection. With a session the state stays at
	// NFS_CS_SESSION_INITING for now.
	if (!nfs4_has_session(clp))
		nfs_mark_client_ready(clp, NFS_CS_READY);
	error = nfs4_discover_server_trunking(clp, &old);
	if (error < 0)
		goto error;
	/* Before the last reference goes: the freed duplicate must leave the shared client id alone. */
	if (old != clp)
		clp->cl_preserve_clid = true;
	// Drops the reference this function was given. The client in old has one of its own from the
	// detection, so it stays valid even when old and clp are the same.
	nfs_put_client(clp);
	return old;
error:
	// The negative error becomes the client's state, which is neither ready nor above it, so the
	// list walks pass over this client without waiting for it.
	nfs_mark_client_ready(clp, error);
	nfs_put_client(clp);
	return ERR_PTR<nfs_client>(error);
}

int nfs40_walk_client_list(nfs_client *new_clp, nfs_client **result, rpc_cred *cred)
{
	// Finds the client that already owns new_clp's client id by sending SETCLIENTID_CONFIRM
	// through each candidate with new_clp's id and verifier. On success the result carries a
	// reference; prev holds the one on the client last slept on, so that its list link can still
	// be followed.
	nfs_net *nn = nfs_net_of(new_clp->cl_net);
	nfs_client *prev = nullptr;
	nfs4_setclientid_res clid = {
		.clientid = new_clp->cl_clientid,
		.confirm = new_clp->cl_confirm,
	};
	int status = -NFS4ERR_STALE_CLIENTID;
	list_head *p = nn->nfs_client_list.next;
	while (p != &nn->nfs_client_list) {
		nfs_client *pos = list_entry(p, nfs_client, cl_share_link);
		// States above NFS_CS_READY mean that initialisation is still running, and the fields
		// compared below are not settled until it ends.
		if (pos->cl_cons_state > NFS_CS_READY) {
			__atomic_add_fetch(&pos->cl_count, 1, __ATOMIC_SEQ_CST);
			nfs_put_client(prev);
			prev = pos;
			status = nfs_wait_client_init_complete(pos);
			if (status < 0) {
				status = -NFS4ERR_STALE_CLIENTID;
				p = pos->cl_share_link.next;
				continue;
			}
		}
		if (pos->cl_cons_state != NFS_CS_READY || !nfs4_same_client(pos, new_clp)) {
			p = pos->cl_share_link.next;
			continue;
		}
		// The new reference is taken before the old one is dropped, because prev may be this same
		// client from the wait above.
		__atomic_add_fetch(&pos->cl_count, 1, __ATOMIC_SEQ_CST);
		nfs_put_client(prev);
		prev = pos;
		status = nfs4_proc_setclientid_confirm(pos, &clid, cred);
		switch (status) {
		// The server does not know this id by way of this address, so the next candidate is tried.
		case -NFS4ERR_STALE_CLIENTID:
			break;
		case 0:
			// prev is not put here: its reference passes to the caller through result.
			nfs4_swap_callback_idents(pos, new_clp);
			*result = pos;
			return 0;
		default:
			// Other errors say nothing about whether the client matches, so the walk stops and
			// reports them instead of trying further candidates.
			nfs_put_client(prev);
			return status;
		}
		p = pos->cl_share_link.next;
	}
	nfs_put_client(prev);
	return -NFS4ERR_STALE_CLIENTID;
}

int nfs41_walk_client_list(nfs_client *new_clp, nfs_client **result, rpc_cred *)
{
	// Unlike the 4.0 walk this sends no confirmation: equal client ids and matching server owners
	// are enough. The unused credential keeps the signature the same as that of
	// nfs40_walk_client_list.
	nfs_net *nn = nfs_net_of(new_clp->cl_net);
	nfs_client *prev = nullptr;
	int status = -NFS4ERR_STALE_CLIENTID;
	list_head *p = nn->nfs_client_list.next;
	while (p != &nn->nfs_client_list) {
		nfs_client *pos = list_entry(p, nfs_client, cl_share_link);
		p = pos->cl_share_link.next;
		if (pos->cl_cons_state > NFS_CS_READY) {
			__atomic_add_fetch(&pos->cl_count, 1, __ATOMIC_SEQ_CST);
			nfs_put_client(prev);
			prev = pos;
			int err = nfs_wait_client_init_complete(pos);
			if (err == 0) {
				// The client id and the server owner are filled in by lease recovery, so it must
				// finish before pos can be compared.
				nfs4_schedule_lease_recovery(pos);
				err = nfs4_wait_clnt_recover(pos);
			}
			/* The list may have changed while we slept: go on from pos, which we hold. */
			p = pos->cl_share_link.next;
			if (err < 0)
				continue;
		}
		if (pos->cl_cons_state != NFS_CS_READY || !nfs4_same_client(pos, new_clp) ||
		    !nfs4_match_serverowners(pos, new_clp))
			continue;
		// This reference belongs to the caller; the one in prev is separate and is dropped below
		// even if it is on the same client.
		__atomic_add_fetch(&pos->cl_count, 1, __ATOMIC_SEQ_CST);
		*result = pos;
		status = 0;
		break;
	}
	nfs_put_client(prev);
	return status;
}

nfs_client *nfs4_find_client_ident(::net *n, int cb_ident)
{
	nfs_net *nn = nfs_net_of(n);
	nfs_client *clp = static_cast<nfs_client *>(idr_find(&nn->cb_ident_idr, cb_ident));
	// The table itself holds no reference, so one is taken for the caller. An unknown ident gives
	// null.
	if (clp)
		__atomic_add_fetch(&clp->cl_count, 1, __ATOMIC_SEQ_CST);
	return clp;
}

nfs_client *nfs4_find_client_sessionid(::net *n, const sockaddr *addr, const nfs4_sessionid *sid)
{
	nfs_net *nn = nfs_net_of(n);
	for (list_head *p = nn->nfs_client_list.next; p != &nn->nfs_client_list; p = p->next) {
		nfs_client *clp = list_entry(p, nfs_client, cl_share_link);
		// The cheap tests run first, and the session test must come before cl_session is read. The
		// 1 is the minor version, so clients of version 4.0 are passed over.
		if (!nfs4_cb_match_client(addr, clp, 1))
			continue;
		if (!nfs4_has_session(clp))
			continue;
		if (memcmp(clp->cl_session->sess_id.data, sid->data, NFS4_MAX_SESSIONID_LEN) != 0)
			continue;
		__atomic_add_fetch(&clp->cl_count, 1, __ATOMIC_SEQ_CST);
		return clp;
	}
	return nullptr;
}

nfs_client *nfs4_set_ds_client(nfs_client *mds_clp, const sockaddr *ds_addr, int ds_addrlen, int ds_proto,
			       unsigned ds_timeo, unsigned ds_retrans)
{
	// The data server's client takes its minor version, network namespace, callback address and
	// security flavour from the metadata server's client; only the address, the protocol and the
	// timeouts are its own. The caller gets a client or an error pointer, and no nfs_server is
	// attached here.
	nfs_client_initdata cl_init = {
		.init_flags = 0,
		.hostname = nullptr,
		.addr = ds_addr,
		.addrlen = static_cast<size_t>(ds_addrlen),
		.nfs_mod = &nfs_v4,
		.proto = ds_proto,
		.minorversion = mds_clp->cl_minorversion,
		.net = mds_clp->cl_net,
	};
	rpc_timeout ds_timeout;
	nfs_init_timeout_values(&ds_timeout, ds_proto, ds_timeo, ds_retrans);
	return nfs_get_client(&cl_init, &ds_timeout, mds_clp->cl_ipaddr,
			      mds_clp->cl_rpcclient->cl_auth->au_flavor);
}

void nfs4_destroy_server(nfs_server *server)
{
	// Delegations are returned while the state owners still exist, because giving one back may
	// have to recover opens that belong to them. The owners are purged last.
	nfs_server_return_all_delegations(server);
	unset_pnfs_layoutdriver(server);
	nfs4_purge_state_owners(server);
}

nfs_server *nfs4_create_server(nfs_mount_context *mount_info, nfs_subversion *)
{
	nfs_mount_args *data = mount_info->parsed;
	nfs_server *server = nfs_alloc_server();
	if (!server)
		return ERR_PTR<nfs_server>(-ENOMEM);
	rpc_timeout timeparms;
	nfs_init_timeout_values(&timeparms, data->nfs_server.protocol, data->timeo, data->retrans);
	server->flags = data->flags;
	server->caps |= NFS_CAP_ATOMIC_OPEN | NFS_CAP_CHANGE_ATTR | NFS_CAP_POSIX_LOCK;
	if (!(data->flags & NFS_MOUNT_NORDIRPLUS))
		server->caps |= NFS_CAP_READDIRPLUS;
	server->options = data->options;
	nfs_client *clp = nfs4_set_client(server, data->nfs_server.hostname,
					  reinterpret_cast<const sockaddr *>(&data->nfs_server.address),
					  data->nfs_server.addrlen, data->client_address, data->auth_flavors[0],
					  data->nfs_server.protocol, &timeparms, data->minorversion, data->net);
	int error;
	if (IS_ERR(clp)) {
		error = PTR_ERR(clp);
		goto error;
	}
	// With AUTH_UNIX the server already sees numeric ids in the credentials, so owners can be sent
	// as numbers too, without going through the identity mapper.
	if (nfs4_disable_idmapping && data->auth_flavors[0] == RPC_AUTH_UNIX)
		server->caps |= NFS_CAP_UIDGID_NOMAP;
	// A size of 0 is left unset for nfs_probe_fsinfo to fill in from the server's preference.
	if (data->rsize)
		server->rsize = nfs4_io_size(data->rsize);
	if (data->wsize)
		server->wsize = nfs4_io_size(data->wsize);
	{
		/* Seconds from the user: the product is kept from wrapping. */
		auto secs = [](unsigned s) { return s > 0xFFFFFFFFu / 1000 ? 0xFFFFFFFFu / 1000 * 1000 : s * 1000; };
		// For example, 30 becomes 30000, while 5000000 is above the limit of 4294967 and becomes
		// 4294967000.
		server->acregmin = secs(data->acregmin);
		server->acregmax = secs(data->acregmax);
		server->acdirmin = secs(data->acdirmin);
		server->acdirmax = secs(data->acdirmax);
	}
	server->port = static_cast<unsigned short>(data->nfs_server.port);
	// Needs server->nfs_client, which nfs4_set_client stored, and must come before the common
	// setup, whose calls go out through the server's own RPC client.
	error = nfs_init_server_rpcclient(server, &timeparms, data->auth_flavors[0]);
	if (error < 0)
		goto error;
	error = nfs4_server_common_setup(server, mount_info->mntfh);
	if (error < 0)
		goto error;
	return server;
error:
	nfs_free_server(server);
	return ERR_PTR<nfs_server>(error);
}

nfs_server *nfs4_create_referral_server(nfs_clone_args *data, nfs_fh *mntfh)
{
	nfs_server *server = nfs_alloc_server();
	if (!server)
		return ERR_PTR<nfs_server>(-ENOMEM);
	nfs_server *parent_server = NFS_SB(data->sb);
	nfs_client *parent_client = parent_server->nfs_client;
	// Copied before nfs4_set_client, which reads server->flags, and before the capabilities below
	// are added, so that the copy cannot overwrite them.
	nfs_server_copy_userdata(server, parent_server);
	server->caps |= NFS_CAP_ATOMIC_OPEN | NFS_CAP_CHANGE_ATTR;
	// A copy of the parent's timeouts, so the referral retries as the original mount does. The
	// protocol, callback address, minor version and namespace come from the parent as well; the
	// host, address and security flavour come from the referral.
	rpc_timeout timeparms = *parent_server->client->cl_timeout;
	nfs_client *clp = nfs4_set_client(server, data->hostname, data->addr, data->addrlen,
					  parent_client->cl_ipaddr, data->authflavor,
					  rpc_protocol(parent_server->client), &timeparms,
					  parent_client->cl_mvops->minor_version, parent_client->cl_net);
	int error;
	if (IS_ERR(clp)) {
		error = PTR_ERR(clp);
		goto error;
	}
	error = nfs_init_server_rpcclient(server, &timeparms, data->authflavor);
	if (error < 0)
		goto error;
	error = nfs4_server_common_setup(server, mntfh);
	if (error < 0)
		goto error;
	return server;
error:
	// Covers a failed client look-up as well as failures after it; the error was saved first
	// because clp is not a usable pointer in that case.
	nfs_free_server(server);
	return ERR_PTR<nfs_server>(error);
}
