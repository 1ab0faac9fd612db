/*
 * NFS clients, servers and the version registry.
 *
 * An nfs_client is one server host over one transport with one version;
 * every mount of it shares it. It is published on the namespace's client
 * list while still initialising, so that a racing mount of the same
 * server finds it and waits instead of making a second one; it leaves the
 * initialising state exactly once (ready, or failed with an error that
 * later mounts never match). An nfs_server is one mounted export with its
 * own RPC client, cloned from the client's with the mount's flavour and
 * time-outs, and the transfer sizes the server's FSINFO allows.
 */
#include <net/net_namespace.h>
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/stats.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <net/ipv6.h>
#include <qarno/in6.h>
#include <qarno/kernel.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kmod.h>
#include <qarno/lockd_bind.h>
#include <qarno/module.h>
#include <qarno/mutex.h>
#include <qarno/proc_fs.h>
#include <qarno/rcupdate.h>
#include <qarno/sched.h>
#include <qarno/seq_file.h>
#include <qarno/shrinker.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/timekeeping.h>

#include "internal.h"

// Builds and tears down the objects behind an NFS mount, from version lookup to the proc listings.
// nfs_create_server resolves a shared client through nfs_get_client, starts lock support, clones
// an RPC client, then lets nfs_probe_fsinfo settle sizes before the server is linked into the
// client's and the namespace's lists. nfs_clone_server takes the same helpers but starts from an
// existing server's client and options. Clients are reference counted: a server holds one
// reference, and nfs_free_server gives it back. Error pointers in the RPC client fields mean "none
// yet", and the teardown code relies on that to free half-built objects.
DECLARE_WAIT_QUEUE_HEAD(nfs_client_active_wq);

namespace {
// Held in get_nfs_version around the module request and the second search, so that concurrent
// mounts of an absent version load it one after another.
DEFINE_MUTEX(nfs_version_mutex);
LIST_HEAD(nfs_versions);
proc_dir_entry *proc_fs_nfs;
} // namespace

// Indexed by protocol version number, so a registered version must lie between 0 and 4. Slots stay
// null until register_nfs_version fills them, and the RPC layer sees the table through
// nfs_program.
const rpc_version_record *nfs_version[5];
rpc_program_stats nfs_rpcstat = {.program = &nfs_program};
const rpc_program_record nfs_program = {
	.name = "nfs",
	.number = NFS_PROGRAM,
	.nrvers = 5,
	.version = nfs_version,
	.stats = &nfs_rpcstat,
	.pipe_dir_name = "nfs",
};

// A null owner marks a version with no module to pin; the get and put paths test it before
// touching a module count.
nfs_subversion nfs_v2 = {
	.owner = nullptr,
	.nfs_fs = &nfs_fs_type,
	.rpc_vers = &nfs_version2,
	.rpc_ops = &nfs_v2_clientops,
	.sops = &nfs_sops,
	.xattr = nullptr,
	.list = LIST_HEAD_INIT(nfs_v2.list),
};
nfs_subversion nfs_v3 = {
	.owner = nullptr,
	.nfs_fs = &nfs_fs_type,
	.rpc_vers = &nfs_version3,
	.rpc_ops = &nfs_v3_clientops,
	.sops = &nfs_sops,
	.xattr = nullptr,
	.list = LIST_HEAD_INIT(nfs_v3.list),
};

// Publishes the version twice: on the list searched by get_nfs_version, and in the table that RPC
// clients made for nfs_program use. Both entries point into sv, so it must outlive its
// registration.
void register_nfs_version(nfs_subversion *sv)
{
	list_add(&sv->list, &nfs_versions);
	nfs_version[sv->rpc_ops->version] = sv->rpc_vers;
}

void unregister_nfs_version(nfs_subversion *sv)
{
	nfs_version[sv->rpc_ops->version] = nullptr;
	list_del(&sv->list);
}

namespace {
// Returns an error pointer rather than null on a miss, so callers must test with IS_ERR. No
// reference is taken here.
nfs_subversion *find_nfs_version(unsigned version)
{
	for (list_head *p = nfs_versions.next; p != &nfs_versions; p = p->next) {
		nfs_subversion *sv = list_entry(p, nfs_subversion, list);
		if (sv->rpc_ops->version == version)
			return sv;
	}
	return ERR_PTR<nfs_subversion>(-EPROTONOSUPPORT);
}
} // namespace

// Searches first, and only on a miss asks for the module "nfsv<version>", for example nfsv4 for 4,
// then searches again. The result of the request itself is not looked at: the second search
// decides, and it yields -EPROTONOSUPPORT if nothing registered. Pair a successful call with
// put_nfs_version.
nfs_subversion *get_nfs_version(unsigned version)
{
	nfs_subversion *sv = find_nfs_version(version);
	if (IS_ERR(sv)) {
		mutex_lock(&nfs_version_mutex);
		request_module("nfsv%d", version);
		sv = find_nfs_version(version);
		mutex_unlock(&nfs_version_mutex);
	}
	if (!IS_ERR(sv) && sv->owner)
		try_module_get(sv->owner);
	return sv;
}

void put_nfs_version(nfs_subversion *sv)
{
	if (sv->owner)
		module_put(sv->owner);
}

int init_nfs_v2()
{
	register_nfs_version(&nfs_v2);
	return 0;
}
void exit_nfs_v2() { unregister_nfs_version(&nfs_v2); }
int init_nfs_v3()
{
	register_nfs_version(&nfs_v3);
	return 0;
}
void exit_nfs_v3() { unregister_nfs_version(&nfs_v3); }
device_initcall(init_nfs_v2, 250);
device_initcall(init_nfs_v3, 255);

// Builds an unpublished client with one reference, owned by the caller, in the initialising state.
// Zeroed memory matters: fields not set here, such as cl_cb_ident and cl_machine_cred, are later
// tested for zero to see whether there is anything to release.
nfs_client *nfs_alloc_client(const nfs_client_initdata *init)
{
	nfs_client *clp = static_cast<nfs_client *>(kmalloc(sizeof(*clp), GFP_KERNEL | __GFP_ZERO));
	if (!clp)
		return ERR_PTR<nfs_client>(-ENOMEM);
	// The client pins the version module for its own lifetime, separately from any reference the
	// mount holds; nfs_free_client drops it through put_nfs_version.
	if (init->nfs_mod->owner && !try_module_get(init->nfs_mod->owner)) {
		kfree(clp);
		return ERR_PTR<nfs_client>(-ENOMEM);
	}
	clp->cl_nfs_mod = init->nfs_mod;
	clp->rpc_ops = init->nfs_mod->rpc_ops;
	clp->cl_count = 1;
	clp->cl_cons_state = NFS_CS_INITING;
	// The copy is bounded by the room in cl_addr, and cl_addrlen records the length actually
	// copied rather than the one asked for.
	size_t len = init->addrlen > sizeof(clp->cl_addr) ? sizeof(clp->cl_addr) : init->addrlen;
	memcpy(&clp->cl_addr, init->addr, len);
	clp->cl_addrlen = len;
	if (init->hostname) {
		clp->cl_hostname = kstrdup(init->hostname, GFP_KERNEL);
		if (!clp->cl_hostname) {
			if (init->nfs_mod->owner)
				module_put(init->nfs_mod->owner);
			kfree(clp);
			return ERR_PTR<nfs_client>(-ENOMEM);
		}
	}
	INIT_LIST_HEAD(&clp->cl_share_link);
	INIT_LIST_HEAD(&clp->cl_superblocks);
	// The error pointer stands for "no RPC client". nfs_create_rpc_client creates one only while
	// it is there, and nfs_free_client and addr_str test for it before using the field.
	clp->cl_rpcclient = ERR_PTR<rpc_clnt>(-EINVAL);
	clp->cl_proto = init->proto;
	clp->cl_minorversion = init->minorversion;
	clp->cl_net = init->net;
	// A failed lookup is not fatal; cl_machine_cred then stays null and nfs_free_client skips it.
	rpc_cred *cred = rpc_lookup_machine_cred("*");
	if (!IS_ERR(cred))
		clp->cl_machine_cred = cred;
	nfs_fscache_get_client_cookie(clp);
	return clp;
}

// Releases what nfs_alloc_client and nfs_create_rpc_client acquired, without unlinking. It may be
// called directly only on a client that was never put on the list, as nfs_get_client does with a
// spare; otherwise go through nfs_put_client.
void nfs_free_client(nfs_client *clp)
{
	nfs_fscache_release_client_cookie(clp);
	if (!IS_ERR(clp->cl_rpcclient))
		rpc_shutdown_client(clp->cl_rpcclient);
	if (clp->cl_machine_cred)
		put_rpccred(clp->cl_machine_cred);
	put_nfs_version(clp->cl_nfs_mod);
	kfree(clp->cl_hostname);
	kfree(clp);
}

// Accepts null, which lets nfs_free_server call it for a server that never got a client. Only the
// caller that brings the count to zero goes on to unlink and free.
void nfs_put_client(nfs_client *clp)
{
	if (!clp)
		return;
	if (__atomic_sub_fetch(&clp->cl_count, 1, __ATOMIC_SEQ_CST) != 0)
		return;
	list_del(&clp->cl_share_link);
	// Zero means no callback identifier was assigned, so there is no idr entry to remove.
	if (clp->cl_cb_ident)
		idr_remove(&nfs_net_of(clp->cl_net)->cb_ident_idr, clp->cl_cb_ident);
	// Each linked server holds a reference, so the list should be empty once the count reaches
	// zero.
	WARN_ON_ONCE(!list_empty(&clp->cl_superblocks));
	clp->rpc_ops->free_client(clp);
}

// State is NFS_CS_READY or a negative errno. The store comes before the wake-up, so a woken waiter
// that rereads cl_cons_state sees the final value.
void nfs_mark_client_ready(nfs_client *clp, int state)
{
	__atomic_store_n(&clp->cl_cons_state, state, __ATOMIC_SEQ_CST);
	wake_up_all(&nfs_client_active_wq);
}

// Returns 0 once the client has left the initialising state, even if it failed, so the caller must
// still read cl_cons_state. The caller also needs its own reference, since the client is reread
// after each sleep.
int nfs_wait_client_init_complete(const nfs_client *clp)
{
	DEFINE_WAIT(wait);
	int ret = 0;
	for (;;) {
		// Queueing before testing the state closes the gap in which a wake-up could be lost: one
		// that arrives between the test and schedule() makes the task runnable again.
		prepare_to_wait(&nfs_client_active_wq, &wait, TASK_KILLABLE);
		if (__atomic_load_n(&clp->cl_cons_state, __ATOMIC_SEQ_CST) != NFS_CS_INITING)
			break;
		// Only a fatal signal ends the wait early, matching the killable sleep.
		if (fatal_signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	finish_wait(&nfs_client_active_wq, &wait);
	return ret;
}

int nfs_sockaddr_match_ipaddr6(const sockaddr *a, const sockaddr *b)
{
	const sockaddr_in6 *s1 = reinterpret_cast<const sockaddr_in6 *>(a);
	const sockaddr_in6 *s2 = reinterpret_cast<const sockaddr_in6 *>(b);
	if (!ipv6_addr_equal(&s1->sin6_addr, &s2->sin6_addr))
		return 0;
	// Link-local addresses are unique only per link, so the scope must match too: fe80::1 with
	// scope 2 and fe80::1 with scope 3 are different hosts.
	if (__ipv6_addr_type(&s1->sin6_addr) & IPV6_ADDR_LINKLOCAL)
		return s1->sin6_scope_id == s2->sin6_scope_id;
	return 1;
}

// Compares addresses only and ignores ports; nfs_sockaddr_cmp adds the port test. Families other
// than IPv4 and IPv6 never match, even with themselves.
int nfs_sockaddr_match_ipaddr(const sockaddr *a, const sockaddr *b)
{
	if (a->sa_family != b->sa_family)
		return 0;
	switch (a->sa_family) {
	case AF_INET:
		return reinterpret_cast<const sockaddr_in *>(a)->sin_addr.s_addr ==
		       reinterpret_cast<const sockaddr_in *>(b)->sin_addr.s_addr;
	case AF_INET6:
		return nfs_sockaddr_match_ipaddr6(a, b);
	}
	return 0;
}

namespace {
/* Same family, same address, same port: the client test of nfs_get_client and the sharing rule. */
bool nfs_sockaddr_cmp(const sockaddr *a, const sockaddr *b)
{
	if (a->sa_family != b->sa_family)
		return false;
	switch (a->sa_family) {
	case AF_INET:
		return nfs_sockaddr_match_ipaddr(a, b) &&
		       reinterpret_cast<const sockaddr_in *>(a)->sin_port ==
			       reinterpret_cast<const sockaddr_in *>(b)->sin_port;
	case AF_INET6:
		return nfs_sockaddr_match_ipaddr6(a, b) &&
		       reinterpret_cast<const sockaddr_in6 *>(a)->sin6_port ==
			       reinterpret_cast<const sockaddr_in6 *>(b)->sin6_port;
	}
	return false;
}

// Returns a client with an extra reference, or null. Clients still initialising match too, so the
// caller must wait for them; the reference keeps the client alive meanwhile.
nfs_client *nfs_match_client(const nfs_client_initdata *data)
{
	nfs_net *nn = nfs_net_of(data->net);
	for (list_head *p = nn->nfs_client_list.next; p != &nn->nfs_client_list; p = p->next) {
		nfs_client *clp = list_entry(p, nfs_client, cl_share_link);
		// Negative means initialisation failed. Such a client can remain listed while others hold
		// references, and skipping it lets a new mount try afresh.
		if (clp->cl_cons_state < 0)
			continue;
		if (clp->rpc_ops != data->nfs_mod->rpc_ops)
			continue;
		if (clp->cl_proto != data->proto)
			continue;
		if (clp->cl_minorversion != data->minorversion)
			continue;
		if (!nfs_sockaddr_cmp(data->addr, reinterpret_cast<const sockaddr *>(&clp->cl_addr)))
			continue;
		__atomic_add_fetch(&clp->cl_count, 1, __ATOMIC_SEQ_CST);
		return clp;
	}
	return nullptr;
}
} // namespace

// Runs the search up to twice. The first miss allocates a spare and loops, because another mount
// may have published a matching client during the allocation; a second miss publishes the spare
// and initialises it. On success the caller owns one reference, on failure none.
nfs_client *nfs_get_client(const nfs_client_initdata *init, const rpc_timeout *timeparms, const char *ip_addr,
			   int authflavour)
{
	nfs_client *fresh = nullptr;
	const nfs_rpc_ops *ops = init->nfs_mod->rpc_ops;
	for (;;) {
		nfs_client *clp = nfs_match_client(init);
		if (clp) {
			// Another mount got there first. The spare was never listed or shared, so it is freed
			// directly.
			if (fresh)
				ops->free_client(fresh);
			if (__atomic_load_n(&clp->cl_cons_state, __ATOMIC_SEQ_CST) == NFS_CS_INITING &&
			    nfs_wait_client_init_complete(clp) < 0) {
				nfs_put_client(clp);
				return ERR_PTR<nfs_client>(-ERESTARTSYS);
			}
			// Reread after the wait, since the initialising mount may have failed; its errno is
			// then passed on to this mount as well.
			int state = __atomic_load_n(&clp->cl_cons_state, __ATOMIC_SEQ_CST);
			if (state < 0) {
				nfs_put_client(clp);
				return ERR_PTR<nfs_client>(state);
			}
			return clp;
		}
		if (fresh) {
			// Listed while still NFS_CS_INITING, so later mounts find it and sleep until
			// init_client marks the outcome.
			list_add_tail(&fresh->cl_share_link, &nfs_net_of(init->net)->nfs_client_list);
			fresh->cl_flags = init->init_flags;
			return ops->init_client(fresh, timeparms, ip_addr, authflavour);
		}
		fresh = ops->alloc_client(init);
		if (IS_ERR(fresh))
			return fresh;
	}
}

// Does nothing if an RPC client already exists, so repeated calls are harmless. On failure
// cl_rpcclient keeps its error pointer.
int nfs_create_rpc_client(nfs_client *clp, const rpc_timeout *timeparms, int flavor)
{
	if (!IS_ERR(clp->cl_rpcclient))
		return 0;
	rpc_create_record args = {
		.net = clp->cl_net,
		.protocol = clp->cl_proto,
		.address = reinterpret_cast<sockaddr *>(&clp->cl_addr),
		.addrsize = clp->cl_addrlen,
		.saddress = nullptr,
		.timeout = timeparms,
		.servername = clp->cl_hostname,
		.program = &nfs_program,
		.prognumber = 0,
		.version = clp->rpc_ops->version,
		.authflavor = (u32)flavor,
		.flags = 0,
		.client_name = nullptr,
		.bc_xprt = nullptr,
	};
	// cl_flags holds bit numbers, as set from init_flags in nfs_get_client, whereas args.flags
	// takes ready-made masks; hence the shift on one side only.
	if (clp->cl_flags & (1UL << NFS_CS_DISCRTRY))
		args.flags |= RPC_CLNT_CREATE_DISCRTRY;
	if (clp->cl_flags & (1UL << NFS_CS_NORESVPORT))
		args.flags |= RPC_CLNT_CREATE_NONPRIVPORT;
	rpc_clnt *clnt = rpc_create(&args);
	if (IS_ERR(clnt))
		return PTR_ERR(clnt);
	clp->cl_rpcclient = clnt;
	return 0;
}

nfs_client *nfs_init_client(nfs_client *clp, const rpc_timeout *timeparms, const char *, int)
{
	if (clp->cl_cons_state == NFS_CS_READY)
		return clp;
	int error = nfs_create_rpc_client(clp, timeparms, 1 /* AUTH_UNIX */);
	if (error < 0) {
		// The failure is recorded before the reference is dropped: waiters hold their own
		// references and read the errno from the client, while the last put may free it.
		nfs_mark_client_ready(clp, error);
		nfs_put_client(clp);
		return ERR_PTR<nfs_client>(error);
	}
	nfs_mark_client_ready(clp, NFS_CS_READY);
	return clp;
}

// Must run for a namespace before any client or server is linked into it, since nfs_get_client and
// the proc listings walk these lists.
void nfs_clients_init(::net *n)
{
	nfs_net *nn = nfs_net_of(n);
	INIT_LIST_HEAD(&nn->nfs_client_list);
	INIT_LIST_HEAD(&nn->nfs_volume_list);
	idr_init(&nn->cb_ident_idr);
	getnstimeofday(&nn->boot_time);
}

void nfs_cleanup_cb_ident_idr(::net *n) { idr_destroy(&nfs_net_of(n)->cb_ident_idr); }

// Turns mount options into RPC time-outs, with 100 units per tenth of a second. Zero for timeo or
// retrans selects the transport's default. For TCP, timeo 600 and retrans 2 give an initial value
// of 60000, the same increment, and a maximum of 60000 * 3 = 180000. UDP backs off exponentially
// instead, up to 60000.
void nfs_init_timeout_values(rpc_timeout *to, int proto, unsigned timeo, unsigned retrans)
{
	/* timeo is in tenths of a second: compare before multiplying, the product may not fit. */
	to->to_initval = timeo > 600000 / 100 ? 600000 : timeo * 100;
	to->to_retries = retrans;
	switch (proto) {
	case XPRT_TRANSPORT_TCP:
	case 256: /* RDMA */
		if (retrans == 0)
			to->to_retries = 2;
		if (timeo == 0)
			to->to_initval = 60000;
		if (to->to_initval > 600000)
			to->to_initval = 600000;
		to->to_increment = to->to_initval;
		{
			// Computed in 64 bits because retrans comes from the mount and the product may exceed
			// 32 bits. With timeo 3000 and retrans 5 it is 300000 * 6 = 1800000, which is cut to
			// 600000.
			u64 maxval = (u64)to->to_initval * (to->to_retries + 1ull);
			if (maxval > 600000)
				maxval = 600000;
			if (maxval < to->to_initval)
				maxval = to->to_initval;
			to->to_maxval = (unsigned long)maxval;
		}
		to->to_exponential = 0;
		break;
	case XPRT_TRANSPORT_UDP:
		if (retrans == 0)
			to->to_retries = 3;
		if (timeo == 0)
			to->to_initval = 1100;
		if (to->to_initval > 60000)
			to->to_initval = 60000;
		to->to_maxval = 60000;
		to->to_exponential = 1;
		break;
	default:
		// The protocol must have been checked before this point; any other value stops the kernel.
		BUG();
	}
}

// Gives a power of two no larger than 8192. Sizes below the minimum, zero included, become the
// default instead of being rounded; other sizes are rounded down. If 5000 is not below the
// minimum, the search stops at bit 12 and returns 4096, with 12 stored through nrbitsp when that
// is not null.
unsigned long nfs_block_size(unsigned long bsize, unsigned char *nrbitsp)
{
	if (bsize < NFS_MIN_FILE_IO_SIZE)
		bsize = NFS_DEF_FILE_IO_SIZE;
	else if (bsize >= 8192)
		bsize = 8192;
	unsigned char nrbits = 31;
	while (nrbits && !(bsize & (1UL << nrbits)))
		nrbits--;
	bsize = 1UL << nrbits;
	if (nrbitsp)
		*nrbitsp = nrbits;
	return bsize;
}

namespace {
// Rounds down to a power of two, so 5000 gives 4096. Unlike nfs_block_size it sets no bounds and
// keeps zero as zero, which must be caught first because the bit search would find no set bit.
unsigned long nfs_power_of_two(unsigned long v)
{
	if (!v)
		return 0;
	unsigned bit = 31;
	while (!(v & (1UL << bit)))
		bit--;
	return 1UL << bit;
}

// Rounds up to whole 4096-byte pages: 5000 bytes take 2. Testing the remainder avoids the overflow
// that adding 4095 first could cause near the top of the range.
unsigned pages_of(unsigned bytes) { return bytes / 4096 + (bytes % 4096 != 0); }
} // namespace

// Returns null on failure, not an error pointer. The server has no client and is on no list yet,
// but can already be handed to nfs_free_server.
nfs_server *nfs_alloc_server()
{
	nfs_server *server = static_cast<nfs_server *>(kmalloc(sizeof(*server), GFP_KERNEL | __GFP_ZERO));
	if (!server)
		return nullptr;
	// Error pointers tell nfs_free_server that there is no RPC client to shut down.
	server->client = server->client_acl = ERR_PTR<rpc_clnt>(-EINVAL);
	// Self-linked nodes let nfs_free_server unlink a server that was never inserted.
	INIT_LIST_HEAD(&server->client_link);
	INIT_LIST_HEAD(&server->master_link);
	INIT_LIST_HEAD(&server->delegations);
	INIT_LIST_HEAD(&server->layouts);
	INIT_LIST_HEAD(&server->state_owners_lru);
	server->io_stats = static_cast<nfs_iostats *>(kmalloc(sizeof(nfs_iostats), GFP_KERNEL | __GFP_ZERO));
	if (!server->io_stats) {
		kfree(server);
		return nullptr;
	}
	server->backing_dev_info.name = "nfs";
	if (bdi_init(&server->backing_dev_info)) {
		kfree(server->io_stats);
		kfree(server);
		return nullptr;
	}
	ida_init(&server->openowner_id);
	ida_init(&server->lockowner_id);
	rpc_init_wait_queue(&server->roc_rpcwaitq, "pNFS ROC");
	return server;
}

// Makes the server visible to the proc listing and counts it among the client's superblocks.
// Clearing NFS_CS_STOP_RENEW undoes what nfs_free_server sets when the last server of a client
// leaves.
void nfs_server_insert_lists(nfs_server *server)
{
	nfs_client *clp = server->nfs_client;
	list_add_tail(&server->client_link, &clp->cl_superblocks);
	list_add_tail(&server->master_link, &nfs_net_of(clp->cl_net)->nfs_volume_list);
	__atomic_and_fetch(&clp->cl_res_state, ~(1UL << NFS_CS_STOP_RENEW), __ATOMIC_SEQ_CST);
}

// Handles both complete servers and those abandoned midway, with each step guarded by a null or
// error-pointer test. The server must not be used afterwards.
void nfs_free_server(nfs_server *server)
{
	if (server->nfs_client) {
		nfs_client *clp = server->nfs_client;
		list_del_init(&server->client_link);
		if (list_empty(&clp->cl_superblocks))
			__atomic_or_fetch(&clp->cl_res_state, 1UL << NFS_CS_STOP_RENEW, __ATOMIC_SEQ_CST);
		list_del_init(&server->master_link);
		// Waits for readers running under sched RCU, who may still have reached the server through
		// a list, before anything is dismantled.
		synchronize_sched();
	}
	if (server->destroy)
		server->destroy(server);
	if (!IS_ERR(server->client_acl))
		rpc_shutdown_client(server->client_acl);
	if (!IS_ERR(server->client))
		rpc_shutdown_client(server->client);
	nfs_put_client(server->nfs_client);
	ida_destroy(&server->lockowner_id);
	ida_destroy(&server->openowner_id);
	kfree(server->io_stats);
	bdi_destroy(&server->backing_dev_info);
	kfree(server);
	nfs_release_automount_timer();
}

// Copies only mount-chosen settings. namelen is left out, so a clone starts with zero and
// nfs_probe_fsinfo asks the server for it.
void nfs_server_copy_userdata(nfs_server *target, const nfs_server *source)
{
	target->flags = source->flags;
	target->rsize = source->rsize;
	target->wsize = source->wsize;
	target->acregmin = source->acregmin;
	target->acregmax = source->acregmax;
	target->acdirmin = source->acdirmin;
	target->acdirmax = source->acdirmax;
	target->caps = source->caps;
	target->options = source->options;
}

// Needs server->nfs_client with a working RPC client, and server->flags already filled in, as the
// soft option is read here. On failure server->client holds the error pointer, which
// nfs_free_server skips.
int nfs_init_server_rpcclient(nfs_server *server, const rpc_timeout *timeo, int flavour)
{
	nfs_client *clp = server->nfs_client;
	server->client = rpc_clone_client_set_auth(clp->cl_rpcclient, (u32)flavour);
	if (IS_ERR(server->client))
		return PTR_ERR(server->client);
	// The values are copied into the clone and cl_timeout is pointed at that copy, because
	// nfs_create_server passes a local variable that is gone after the mount.
	server->client->cl_timeout_default = *timeo;
	server->client->cl_timeout = &server->client->cl_timeout_default;
	server->client->cl_softrtry = 0;
	if (server->flags & NFS_MOUNT_SOFT)
		server->client->cl_softrtry = 1;
	return 0;
}

// Limits both sizes to what one RPC can carry and derives the page counts. With a payload limit of
// 8192, an rsize of 8192 gives 2 rpages and 30 read-ahead pages. dtsize must be set beforehand,
// since it is cut to rsize here.
void nfs_server_set_rwsize(nfs_server *server, unsigned rsize, unsigned wsize)
{
	unsigned long max_rpc_payload = nfs_block_size(rpc_max_payload(server->client), nullptr);
	server->rsize = rsize > max_rpc_payload ? max_rpc_payload : rsize;
	server->wsize = wsize > max_rpc_payload ? max_rpc_payload : wsize;
	server->rpages = pages_of(server->rsize);
	server->backing_dev_info.ra_pages = server->rpages * 15;
	server->wpages = pages_of(server->wsize);
	if (server->dtsize > server->rsize)
		server->dtsize = server->rsize;
	rpc_setbufsize(server->client, server->wsize + 100, server->rsize + 100);
}

// Settles transfer sizes and limits with the server. Non-zero rsize and wsize on entry are
// requests that can be lowered; zero means take the server's preference. A negative return leaves
// the server partly filled in, and both callers then free it.
int nfs_probe_fsinfo(nfs_server *server, nfs_fh *mntfh, nfs_fattr *fattr)
{
	const nfs_rpc_ops *ops = server->nfs_client->rpc_ops;
	if (ops->set_capabilities) {
		int error = ops->set_capabilities(server, mntfh);
		if (error < 0)
			return error;
	}
	nfs_fsinfo fsinfo = {};
	fsinfo.fattr = fattr;
	int error = ops->fsinfo(server, mntfh, &fsinfo);
	if (error < 0)
		return error;

	if (server->rsize == 0)
		server->rsize = nfs_block_size(fsinfo.rtpref, nullptr);
	if (server->wsize == 0)
		server->wsize = nfs_block_size(fsinfo.wtpref, nullptr);
	// A reported maximum below 512 is ignored instead of being applied.
	if (fsinfo.rtmax >= 512 && server->rsize > fsinfo.rtmax)
		server->rsize = nfs_block_size(fsinfo.rtmax, nullptr);
	if (fsinfo.wtmax >= 512 && server->wsize > fsinfo.wtmax)
		server->wsize = nfs_block_size(fsinfo.wtmax, nullptr);
	server->backing_dev_info.name = "nfs";
	server->wtmult = nfs_power_of_two(fsinfo.wtmult);
	server->dtsize = nfs_block_size(fsinfo.dtpref, nullptr);
	if (server->dtsize > 32768)
		server->dtsize = 32768;
	nfs_server_set_rwsize(server, server->rsize, server->wsize);
	// Zero attribute lifetimes override whatever the mount asked for.
	if (server->flags & NFS_MOUNT_NOAC) {
		server->acregmin = server->acregmax = 0;
		server->acdirmin = server->acdirmax = 0;
	}
	server->maxfilesize = fsinfo.maxfilesize;
	server->time_delta = fsinfo.time_delta;

	if (server->namelen == 0) {
		nfs_pathconf pathinfo = {};
		pathinfo.fattr = fattr;
		// The attributes filled in by fsinfo are reset for this second call, so a caller that
		// needs them must check fattr->valid afterwards.
		nfs_fattr_init(fattr);
		// A pathconf failure does not fail the probe; namelen stays zero and both callers replace
		// it with NFS2_MAXNAMLEN.
		if (ops->pathconf(server, mntfh, &pathinfo) >= 0)
			server->namelen = pathinfo.max_namelen;
	}
	return 0;
}

void nfs_destroy_server(nfs_server *server)
{
	// A clone copies the destroy pointer before it has its own lock host, so this can run with
	// nlm_host still null.
	if (server->nlm_host)
		nlmclnt_done(server->nlm_host);
}

// Versions above 3 carry locking in the protocol itself and need no lockd. Below that, it is
// skipped only when both flock and fcntl locks are kept local; one flag alone still starts it.
// destroy is set only after success.
int nfs_start_lockd(nfs_server *server)
{
	nfs_client *clp = server->nfs_client;
	if (clp->rpc_ops->version > 3)
		return 0;
	if ((server->flags & (NFS_MOUNT_LOCAL_FLOCK | NFS_MOUNT_LOCAL_FCNTL)) ==
	    (NFS_MOUNT_LOCAL_FLOCK | NFS_MOUNT_LOCAL_FCNTL))
		return 0;
	nlmclnt_initdata nlm_init = {
		.hostname = clp->cl_hostname,
		.address = reinterpret_cast<const sockaddr *>(&clp->cl_addr),
		.addrlen = clp->cl_addrlen,
		.protocol = (unsigned short)(clp->cl_proto == XPRT_TRANSPORT_UDP ? 17 : 6),
		.nfs_version = clp->rpc_ops->version,
		.noresvport = (server->flags & NFS_MOUNT_NORESVPORT) ? 1 : 0,
		.net = clp->cl_net,
	};
	nlm_host *host = nlmclnt_init(&nlm_init);
	if (IS_ERR(host))
		return PTR_ERR(host);
	server->nlm_host = host;
	server->destroy = nfs_destroy_server;
	return 0;
}

// Returns a linked server owning one client reference, or an error pointer with everything
// released.
nfs_server *nfs_create_server(nfs_mount_context *mount_info, nfs_subversion *sv)
{
	nfs_mount_args *data = mount_info->parsed;
	nfs_server *server = nfs_alloc_server();
	if (!server)
		return ERR_PTR<nfs_server>(-ENOMEM);
	nfs_fattr *fattr = nfs_alloc_fattr();
	int error = -ENOMEM;
	if (!fattr)
		goto error;
	{
		nfs_client_initdata cl_init = {
			.init_flags = 0,
			.hostname = data->nfs_server.hostname,
			.addr = reinterpret_cast<const sockaddr *>(&data->nfs_server.address),
			.addrlen = data->nfs_server.addrlen,
			.nfs_mod = sv,
			.proto = data->nfs_server.protocol,
			.minorversion = 0,
			.net = data->net,
		};
		if (data->flags & NFS_MOUNT_NORESVPORT)
			cl_init.init_flags |= 1UL << NFS_CS_NORESVPORT;
		rpc_timeout timeparms;
		nfs_init_timeout_values(&timeparms, data->nfs_server.protocol, data->timeo, data->retrans);
		nfs_client *clp = nfs_get_client(&cl_init, &timeparms, nullptr, 1 /* AUTH_UNIX */);
		if (IS_ERR(clp)) {
			error = PTR_ERR(clp);
			goto error;
		}
		server->nfs_client = clp;
		// Flags must be in place before nfs_start_lockd and nfs_init_server_rpcclient, which read
		// the lock, port and soft options from them.
		server->flags = data->flags;
		server->options = data->options;
		server->caps |= NFS_CAP_HARDLINKS | NFS_CAP_SYMLINKS | NFS_CAP_FILEID | NFS_CAP_MODE | NFS_CAP_NLINK |
				NFS_CAP_OWNER | NFS_CAP_OWNER_GROUP | NFS_CAP_ATIME | NFS_CAP_CTIME | NFS_CAP_MTIME |
				NFS_CAP_CHANGE_ATTR;
		static_assert((NFS_CAP_HARDLINKS | NFS_CAP_SYMLINKS | NFS_CAP_FILEID | NFS_CAP_MODE | NFS_CAP_NLINK |
			       NFS_CAP_OWNER | NFS_CAP_OWNER_GROUP | NFS_CAP_ATIME | NFS_CAP_CTIME | NFS_CAP_MTIME |
			       NFS_CAP_CHANGE_ATTR) == 0x3fe6);
		// Zero is kept as zero, because nfs_block_size would turn it into the default and hide
		// from nfs_probe_fsinfo that the mount expressed no preference.
		if (data->rsize)
			server->rsize = nfs_block_size(data->rsize, nullptr);
		if (data->wsize)
			server->wsize = nfs_block_size(data->wsize, nullptr);
		/* Seconds from the user: the product is kept from wrapping. */
		auto secs = [](unsigned s) { return s > 0xFFFFFFFFu / 1000 ? 0xFFFFFFFFu / 1000 * 1000 : s * 1000; };
		// 3 becomes 3000. Anything above 4294967 is held at 4294967000, the largest multiple of
		// 1000 that fits 32 bits.
		server->acregmin = secs(data->acregmin);
		server->acregmax = secs(data->acregmax);
		server->acdirmin = secs(data->acdirmin);
		server->acdirmax = secs(data->acdirmax);

		error = nfs_start_lockd(server);
		if (error < 0)
			goto error_noclient;
		server->port = (unsigned short)data->nfs_server.port;
		error = nfs_init_server_rpcclient(server, &timeparms, data->auth_flavors[0]);
		if (error < 0)
			goto error_noclient;
		if (data->mount_server.addrlen) {
			memcpy(&server->mountd_address, &data->mount_server.address, data->mount_server.addrlen);
			server->mountd_addrlen = data->mount_server.addrlen;
		}
		server->mountd_version = data->mount_server.version;
		server->mountd_port = (unsigned short)data->mount_server.port;
		server->mountd_protocol = data->mount_server.protocol;
		// Zero makes nfs_probe_fsinfo query pathconf.
		server->namelen = data->namlen;
	}
	error = nfs_probe_fsinfo(server, mount_info->mntfh, fattr);
	if (error < 0)
		goto error;
	if (server->namelen == 0 || server->namelen > NFS2_MAXNAMLEN)
		server->namelen = NFS2_MAXNAMLEN;
	if (server->nfs_client->rpc_ops->version == 3 && !(server->flags & NFS_MOUNT_NORDIRPLUS))
		server->caps |= NFS_CAP_READDIRPLUS;
	// The root's attributes may be missing, either because fsinfo did not return them or because
	// the pathconf call reset them. They are needed for the fsid just below.
	if ((fattr->valid & NFS_ATTR_FATTR) != NFS_ATTR_FATTR) {
		error = server->nfs_client->rpc_ops->getattr(server, mount_info->mntfh, fattr);
		if (error < 0)
			goto error;
	}
	server->fsid = fattr->fsid;
	// Linked only after the last step that can fail, and with client and fsid set, since
	// nfs_volumes_show reads both.
	nfs_server_insert_lists(server);
	server->mount_time = jiffies;
	nfs_free_fattr(fattr);
	return server;

error_noclient:
	/* The client reference goes, then the server without it. */
	nfs_put_client(server->nfs_client);
	// Without this nfs_free_server would drop the same reference a second time.
	server->nfs_client = nullptr;
error:
	nfs_free_fattr(fattr);
	nfs_free_server(server);
	return ERR_PTR<nfs_server>(error);
}

// Makes a server for another file system on the same host, sharing the source's client. fattr
// supplies the fsid, while fattr_fsinfo is scratch space for the probe. The copied rsize and wsize
// are treated as requests, so the new file system can only lower them.
nfs_server *nfs_clone_server(nfs_server *source, nfs_fh *fh, nfs_fattr *fattr, int flavor)
{
	nfs_server *server = nfs_alloc_server();
	if (!server)
		return ERR_PTR<nfs_server>(-ENOMEM);
	int error = -ENOMEM;
	nfs_fattr *fattr_fsinfo = nfs_alloc_fattr();
	if (!fattr_fsinfo)
		goto out_free_server;
	server->nfs_client = source->nfs_client;
	server->destroy = source->destroy;
	// The clone's own reference; on every later failure nfs_free_server returns it.
	__atomic_add_fetch(&server->nfs_client->cl_count, 1, __ATOMIC_SEQ_CST);
	nfs_server_copy_userdata(server, source);
	server->fsid = fattr->fsid;
	error = nfs_init_server_rpcclient(server, source->client->cl_timeout, flavor);
	if (error < 0)
		goto out_free_server;
	error = nfs_probe_fsinfo(server, fh, fattr_fsinfo);
	if (error < 0)
		goto out_free_server;
	if (server->namelen == 0 || server->namelen > NFS2_MAXNAMLEN)
		server->namelen = NFS2_MAXNAMLEN;
	error = nfs_start_lockd(server);
	if (error < 0)
		goto out_free_server;
	nfs_server_insert_lists(server);
	server->mount_time = jiffies;
	nfs_free_fattr(fattr_fsinfo);
	return server;

out_free_server:
	nfs_free_fattr(fattr_fsinfo);
	nfs_free_server(server);
	return ERR_PTR<nfs_server>(error);
}

nfs_server *nfs3_create_server(nfs_mount_context *mount_info, nfs_subversion *sv)
{
	nfs_server *server = nfs_create_server(mount_info, sv);
	if (!IS_ERR(server)) {
		server->flags &= ~NFS_MOUNT_NOACL;
		server->caps &= ~NFS_CAP_ACLS;
	}
	return server;
}

// If the source's client_acl is still the error pointer from nfs_alloc_server, the clone keeps the
// flags and caps it copied.
nfs_server *nfs3_clone_server(nfs_server *source, nfs_fh *fh, nfs_fattr *fattr, int flavor)
{
	nfs_server *server = nfs_clone_server(source, fh, fattr, flavor);
	if (!IS_ERR(server) && !IS_ERR(source->client_acl)) {
		server->flags &= ~NFS_MOUNT_NOACL;
		server->caps &= ~NFS_CAP_ACLS;
	}
	return server;
}

/* ---- /proc/fs/nfsfs ---- */

namespace {
// Gives an empty string when the client has no RPC client or no address text, so callers can print
// the result directly.
const char *addr_str(nfs_client *clp, rpc_display_format_t f)
{
	if (IS_ERR(clp->cl_rpcclient))
		return "";
	const char *s = rpc_peeraddr2str(clp->cl_rpcclient, f);
	return s ? s : "";
}

int nfs_servers_show(seq_file *m, void *)
{
	nfs_net *nn = nfs_net_of(&init_net);
	seq_puts(m, "NV SERVER   PORT USE HOSTNAME\n");
	for (list_head *p = nn->nfs_client_list.next; p != &nn->nfs_client_list; p = p->next) {
		nfs_client *clp = list_entry(p, nfs_client, cl_share_link);
		// Initialising and failed clients are left out, as they may have no RPC client to take an
		// address from.
		if (clp->cl_cons_state != NFS_CS_READY)
			continue;
		seq_printf(m, "v%u %s %s %3d %s\n", clp->rpc_ops->version, addr_str(clp, RPC_DISPLAY_HEX_ADDR),
			   addr_str(clp, RPC_DISPLAY_HEX_PORT), __atomic_load_n(&clp->cl_count, __ATOMIC_RELAXED),
			   clp->cl_hostname ? clp->cl_hostname : "");
	}
	return 0;
}

int nfs_volumes_show(seq_file *m, void *)
{
	nfs_net *nn = nfs_net_of(&init_net);
	seq_puts(m, "NV SERVER   PORT DEV     FSID              FSC\n");
	for (list_head *p = nn->nfs_volume_list.next; p != &nn->nfs_volume_list; p = p->next) {
		nfs_server *server = list_entry(p, nfs_server, master_link);
		nfs_client *clp = server->nfs_client;
		char dev[8], fsid[17];
		// The device number keeps the minor in its low 20 bits: 0x800001 prints as 8:1.
		snprintf(dev, sizeof(dev), "%u:%u", (unsigned)(server->s_dev >> 20), (unsigned)(server->s_dev & 0xFFFFF));
		snprintf(fsid, sizeof(fsid), "%llx:%llx", (unsigned long long)server->fsid.major,
			 (unsigned long long)server->fsid.minor);
		seq_printf(m, "v%u %s %s %-7s %-17s %s\n", clp->rpc_ops->version, addr_str(clp, RPC_DISPLAY_HEX_ADDR),
			   addr_str(clp, RPC_DISPLAY_HEX_PORT), dev, fsid,
			   (server->fscache && (server->options & NFS_OPTION_FSCACHE)) ? "yes" : "no ");
	}
	return 0;
}

int nfs_servers_open(::inode *, ::file *f) { return single_open(f, nfs_servers_show, nullptr); }
int nfs_volumes_open(::inode *, ::file *f) { return single_open(f, nfs_volumes_show, nullptr); }
constexpr file_operations nfs_server_list_fops = single_file_operations(nfs_servers_open);
constexpr file_operations nfs_volume_list_fops = single_file_operations(nfs_volumes_open);
} // namespace

int nfs_fs_proc_init()
{
	proc_fs_nfs = proc_mkdir("fs/nfsfs", nullptr);
	if (!proc_fs_nfs)
		return -ENOMEM;
	if (!proc_create("servers", 0444, proc_fs_nfs, &nfs_server_list_fops))
		goto error_1;
	if (!proc_create("volumes", 0444, proc_fs_nfs, &nfs_volume_list_fops))
		goto error_2;
	return 0;
// The labels undo the completed steps in reverse and fall through, so the directory goes last,
// when it is empty.
error_2:
	remove_proc_entry("servers", proc_fs_nfs);
error_1:
	remove_proc_entry("fs/nfsfs", nullptr);
	proc_fs_nfs = nullptr;
	return -ENOMEM;
}

void nfs_fs_proc_exit()
{
	remove_proc_entry("volumes", proc_fs_nfs);
	remove_proc_entry("servers", proc_fs_nfs);
	remove_proc_entry("fs/nfsfs", nullptr);
}

int register_nfs_fs()
{
	int ret = register_filesystem(&nfs_fs_type);
	if (ret < 0)
		return ret;
	ret = register_filesystem(&nfs4_fs_type);
	if (ret < 0)
		goto error_1;
	ret = nfs_register_sysctl();
	if (ret < 0)
		goto error_2;
	register_shrinker(&acl_shrinker);
	return 0;
// Falls through, so each failure unregisters just what had been registered before it. The shrinker
// needs no label because nothing after it can fail.
error_2:
	unregister_filesystem(&nfs4_fs_type);
error_1:
	unregister_filesystem(&nfs_fs_type);
	return ret;
}

void unregister_nfs_fs()
{
	unregister_shrinker(&acl_shrinker);
	nfs_unregister_sysctl();
	unregister_filesystem(&nfs4_fs_type);
	unregister_filesystem(&nfs_fs_type);
}
