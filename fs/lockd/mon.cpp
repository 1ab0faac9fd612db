/*
 * The status-monitor client: one handle per monitored peer, shared by
 * every host record of that peer; registration (SM_MON) and
 * deregistration (SM_UNMON) with the local daemon over TCP to 127.0.0.1,
 * whose port rpcbind gives; and the handle a reboot notice names by the
 * private bytes it carries back.
 *
 * Everything here runs in process context on one processor without
 * preemption: the list and the namespace's client are changed only
 * between sleeps, so they need no lock of their own.
 */
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/xdr.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/kernel.h>
#include <qarno/ktime.h>
#include <qarno/lockd.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

// Finds or makes the reference-counted handle for a peer, then asks the local daemon to watch or
// forget that peer. nsm_get_handle comes first, and nsm_monitor and nsm_unmonitor work on the
// handle stored in the host record. Both go through nsm_mon_unmon, which picks a procedure table
// entry whose encoder and decoder translate between nsm_args, nsm_res and the wire. A successful
// registration keeps one use of the namespace's client until nsm_unmonitor gives it back.
// nsm_reboot_lookup closes the circle by matching the private bytes sent at registration.
constexpr u32 NSM_VERSION = 1;
constexpr unsigned SM_MAXSTRLEN = 1024;

/* Words: a name, my_id, mon_id, mon; the replies. */
constexpr unsigned SM_my_name_sz = 1 + XDR_QUADLEN(SM_MAXSTRLEN), SM_my_id_sz = 3 + SM_my_name_sz,
		   SM_mon_name_sz = 1 + XDR_QUADLEN(SM_MAXSTRLEN), SM_mon_id_sz = SM_mon_name_sz + SM_my_id_sz,
		   SM_priv_sz = XDR_QUADLEN(SM_PRIV_SIZE), SM_mon_sz = SM_mon_id_sz + SM_priv_sz,
		   SM_monres_sz = 2, SM_unmonres_sz = 1;
// In 4-byte words: a name is 1 + 1024/4 = 257, my_id 3 + 257 = 260, mon_id 257 + 260 = 517, and
// the 16 private bytes add 4 to make 521.
static_assert(SM_mon_sz == 521 && SM_mon_id_sz == 517);

// Borrows its pointers from the handle and the RPC client, so both must outlive the call.
struct nsm_args {
	const nsm_private *priv;
	u32 prog, vers, proc;    /* the lock manager's reboot callback */
	const char *mon_name;
	const char *nodename;    /* the RPC client's, not terminated */
	unsigned nodelen;
};

LIST_HEAD(nsm_handles);

__be32 *reserve(xdr_stream *xdr, size_t nbytes)
{
	__be32 *p = xdr_reserve_space(xdr, nbytes);
	BUG_ON(!p);
	return p;
}

void encode_string(xdr_stream *xdr, const char *s, u32 len)
{
	// The length word is followed by data padded to a multiple of four: a 5-byte name takes 4 + 8
	// = 12 bytes.
	xdr_encode_opaque(reserve(xdr, 4 + xdr_align_size(len)), s, len);
}

/* mon_id: mon_name, then my_id (my_name, my_prog, my_vers, my_proc). */
void encode_mon_id(xdr_stream *xdr, const nsm_args *a)
{
	encode_string(xdr, a->mon_name, strlen(a->mon_name));
	encode_string(xdr, a->nodename, a->nodelen);
	__be32 *p = reserve(xdr, 12);
	p[0] = cpu_to_be32(a->prog);
	p[1] = cpu_to_be32(a->vers);
	p[2] = cpu_to_be32(a->proc);
}

void nsm_xdr_enc_mon(rpc_rqst *, xdr_stream *xdr, void *data)
{
	const nsm_args *a = static_cast<const nsm_args *>(data);
	encode_mon_id(xdr, a);
	memcpy(reserve(xdr, SM_PRIV_SIZE), a->priv->data, SM_PRIV_SIZE);
}

void nsm_xdr_enc_unmon(rpc_rqst *, xdr_stream *xdr, void *data) { encode_mon_id(xdr, static_cast<const nsm_args *>(data)); }

int nsm_xdr_dec_stat_res(rpc_rqst *, xdr_stream *xdr, void *data)
{
	nsm_res *res = static_cast<nsm_res *>(data);
	__be32 *p = xdr_inline_decode(xdr, 8);
	if (!p)
		return -EIO;
	res->status = be32_to_cpu(p[0]);
	res->state = be32_to_cpu(p[1]);
	return 0;
}

int nsm_xdr_dec_stat(rpc_rqst *, xdr_stream *xdr, void *data)
{
	// This reply is a single word and holds no status, so res->status keeps the 0 that
	// nsm_mon_unmon stored before the call.
	nsm_res *res = static_cast<nsm_res *>(data);
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	res->state = be32_to_cpu(*p);
	return 0;
}

// Indexed by procedure number, so the unused slots 0 and 1 must stay in place for SM_MON and
// SM_UNMON to find their entries.
rpc_procedure nsm_procedures[4] = {
	{},
	{},
	{ .p_proc = SM_MON, .p_encode = nsm_xdr_enc_mon, .p_decode = nsm_xdr_dec_stat_res, .p_arglen = SM_mon_sz,
	  .p_replen = SM_monres_sz, .p_count = 0, .p_timer = 0, .p_statidx = SM_MON, .p_name = "MONITOR" },
	{ .p_proc = SM_UNMON, .p_encode = nsm_xdr_enc_unmon, .p_decode = nsm_xdr_dec_stat, .p_arglen = SM_mon_id_sz,
	  .p_replen = SM_unmonres_sz, .p_count = 0, .p_timer = 0, .p_statidx = SM_UNMON, .p_name = "UNMONITOR" },
};

const rpc_version_record nsm_version1 = { .number = NSM_VERSION, .nrprocs = 4, .procs = nsm_procedures };
// Indexed by version number, hence the null slot 0 and the nrvers of 2 in nsm_program.
const rpc_version_record *nsm_version[2] = { nullptr, &nsm_version1 };
rpc_program_stats nsm_stats = { .program = &nsm_program };

/* The namespace's client to the daemon, with one more user; or an error pointer. */
rpc_clnt *nsm_client_get(::net *net)
{
	lockd_net *ln = lockd_net_of(net);
	if (ln->nsm_users) {
		ln->nsm_users++;
		return ln->nsm_clnt;
	}

	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	rpc_create_record args = {
		.net = net,
		.protocol = XPRT_TRANSPORT_TCP,
		.address = reinterpret_cast<sockaddr *>(&sin),
		.addrsize = sizeof(sin),
		.saddress = nullptr,
		.timeout = nullptr,
		.servername = "rpc.statd",
		.program = &nsm_program,
		.prognumber = 0,
		.version = NSM_VERSION,
		.authflavor = RPC_AUTH_NULL,
		.flags = RPC_CLNT_CREATE_NOPING,
		.client_name = nullptr,
		.bc_xprt = nullptr,
	};
	rpc_clnt *clnt = rpc_create(&args);
	if (IS_ERR(clnt))
		return clnt;

	/* rpc_create may sleep: another caller may have published one meanwhile */
	if (ln->nsm_users) {
		// If two callers both saw 0 users, the first to return publishes its client with a count
		// of 1. The second raises that to 2, shuts down its own client and uses the published one.
		ln->nsm_users++;
		rpc_shutdown_client(clnt);
		return ln->nsm_clnt;
	}
	ln->nsm_clnt = clnt;
	ln->nsm_users = 1;
	return clnt;
}

void nsm_client_put(::net *net)
{
	lockd_net *ln = lockd_net_of(net);
	if (!ln->nsm_users || --ln->nsm_users)
		return;
	rpc_clnt *clnt = ln->nsm_clnt;
	// The pointer is cleared before the shutdown, so nobody can pick up a client that is going
	// away; the next nsm_client_get makes a new one.
	ln->nsm_clnt = nullptr;
	rpc_shutdown_client(clnt);
}

/* The call's error, else 0 with the daemon's answer in res. */
int nsm_mon_unmon(nsm_handle *nsm, u32 proc, nsm_res *res, rpc_clnt *clnt)
{
	nsm_args args = {
		.priv = &nsm->sm_priv,
		.prog = NLM_PROGRAM,
		.vers = 3,
		.proc = NLMPROC_NSM_NOTIFY,
		.mon_name = nsm->sm_mon_name,
		.nodename = clnt->cl_nodename,
		.nodelen = (unsigned)clnt->cl_nodelen,
	};
	rpc_message msg = { .rpc_proc = &nsm_procedures[proc], .rpc_argp = &args, .rpc_resp = res, .rpc_cred = nullptr };
	memset(res, 0, sizeof(*res));
	// The call is synchronous, so args and msg can live on this stack. SOFTCONN makes it fail when
	// no connection to the daemon can be made, instead of retrying for ever.
	int status = rpc_call_sync(clnt, &msg, RPC_TASK_SOFTCONN);
	return status < 0 ? status : 0;
}

nsm_handle *nsm_lookup_hostname(const char *hostname, size_t len)
{
	nsm_handle *nsm;
	list_for_each_entry (nsm, &nsm_handles, sm_link)
		if (strlen(nsm->sm_name) == len && !memcmp(nsm->sm_name, hostname, len))
			return nsm;
	return nullptr;
}

// Ports play no part in nlm_cmp_addr, so one peer matches from any port. Families other than IPv4
// and IPv6 never match.
nsm_handle *nsm_lookup_addr(const sockaddr *sap)
{
	nsm_handle *nsm;
	list_for_each_entry (nsm, &nsm_handles, sm_link)
		if (nlm_cmp_addr(reinterpret_cast<const sockaddr *>(&nsm->sm_addr), sap))
			return nsm;
	return nullptr;
}

/* The creation time, then the handle's own address: both 64 bits, little-endian. */
void nsm_init_private(nsm_handle *nsm)
{
	// Low byte first: a time of 0x0102 gives data[0] = 0x02 and data[1] = 0x01. The address half
	// differs between handles alive together, and the time half tells apart handles that reuse an
	// address.
	u64 t = (u64)ktime_to_ns(ktime_get()), id = (u64)(unsigned long)nsm;
	for (int i = 0; i < 8; i++) {
		nsm->sm_priv.data[i] = (u8)(t >> (8 * i));
		nsm->sm_priv.data[8 + i] = (u8)(id >> (8 * i));
	}
}

nsm_handle *nsm_create_handle(const sockaddr *sap, size_t salen, const char *hostname, size_t hostname_len)
{
	if (salen > sizeof(sockaddr_storage))
		return nullptr;
	// One block holds the handle and its name, so a single kfree releases both; a 5-byte name adds
	// 6 bytes with its terminator. Zeroing leaves sm_flags without NSM_MONITORED.
	nsm_handle *nsm = static_cast<nsm_handle *>(kmalloc(sizeof(*nsm) + hostname_len + 1, GFP_KERNEL | __GFP_ZERO));
	if (!nsm)
		return nullptr;
	nsm->sm_count = 1;
	nsm->sm_name = reinterpret_cast<char *>(nsm + 1);
	if (hostname_len)
		memcpy(nsm->sm_name, hostname, hostname_len);
	nsm->sm_name[hostname_len] = '\0';
	memcpy(&nsm->sm_addr, sap, salen);
	nsm->sm_addrlen = salen;
	nsm_init_private(nsm);
	if (rpc_ntop(sap, nsm->sm_addrbuf, sizeof(nsm->sm_addrbuf)) == 0)
		snprintf(nsm->sm_addrbuf, sizeof(nsm->sm_addrbuf), "unsupported address family");
	INIT_LIST_HEAD(&nsm->sm_link);
	return nsm;
}

} // namespace

const rpc_program_record nsm_program = {
	.name = "statd",
	.number = NSM_PROGRAM,
	.nrvers = 2,
	.version = nsm_version,
	.stats = &nsm_stats,
	.pipe_dir_name = nullptr,
};

// Returns a handle with a reference the caller must drop through nsm_release, or null for a name
// containing a slash or a failed allocation. The name is bounded by hostname_len and need not be
// terminated.
nsm_handle *nsm_get_handle(const sockaddr *sap, size_t salen, const char *hostname, size_t hostname_len)
{
	if (!hostname)
		hostname_len = 0;
	if (hostname && memchr(hostname, '/', hostname_len)) {
		if (printk_ratelimit())
			printk(KERN_WARNING "Invalid hostname \"%.*s\" in NFS lock request\n", (int)hostname_len,
			       hostname);
		return nullptr;
	}

	// Runs at most twice: a first miss allocates, and the second pass either finds a handle or
	// links the new one. Until then made is on no list, so a plain kfree discards it.
	nsm_handle *made = nullptr;
	for (;;) {
		nsm_handle *cached = (nsm_use_hostnames && hostname) ? nsm_lookup_hostname(hostname, hostname_len)
								       : nsm_lookup_addr(sap);
		if (cached) {
			__atomic_add_fetch(&cached->sm_count, 1, __ATOMIC_RELAXED);
			kfree(made);
			return cached;
		}
		if (made) {
			list_add(&made->sm_link, &nsm_handles);
			return made;
		}
		/* the allocation may sleep: look again afterwards, a handle made meanwhile wins */
		made = nsm_create_handle(sap, salen, hostname, hostname_len);
		if (!made)
			return nullptr;
	}
}

void nsm_release(nsm_handle *nsm)
{
	if (__atomic_sub_fetch(&nsm->sm_count, 1, __ATOMIC_ACQ_REL))
		return;
	// Unlinked before it is freed, since the lookups walk this list.
	list_del(&nsm->sm_link);
	kfree(nsm);
}

// The handle comes back with an extra reference, which keeps it alive while nlm_host_rebooted
// works through the hosts and is dropped there at the end.
nsm_handle *nsm_reboot_lookup(const nlm_reboot *info)
{
	nsm_handle *nsm;
	list_for_each_entry (nsm, &nsm_handles, sm_link)
		if (!memcmp(nsm->sm_priv.data, info->priv.data, SM_PRIV_SIZE)) {
			__atomic_add_fetch(&nsm->sm_count, 1, __ATOMIC_RELAXED);
			return nsm;
		}
	return nullptr;
}

int nsm_monitor(const nlm_host *host)
{
	nsm_handle *nsm = host->h_nsmhandle;
	if (test_bit(NSM_MONITORED, &nsm->sm_flags))
		return 0;

	// The name chosen here is stored in the handle, so a later SM_UNMON sends the same one.
	nsm->sm_mon_name = nsm_use_hostnames ? nsm->sm_name : nsm->sm_addrbuf;
	rpc_clnt *clnt = nsm_client_get(host->net);
	if (IS_ERR(clnt))
		return PTR_ERR(clnt);

	nsm_res res;
	int status = nsm_mon_unmon(nsm, SM_MON, &res, clnt);
	// A delivered call can still be refused: a nonzero answer from the daemon counts as a failure
	// too.
	if (!status && res.status != 0)
		status = -EIO;
	if (status < 0) {
		printk(KERN_NOTICE "lockd: cannot monitor %s\n", nsm->sm_name);
		/* nothing was registered: the use of the client goes back with the failure */
		nsm_client_put(host->net);
		return status;
	}

	set_bit(NSM_MONITORED, &nsm->sm_flags);
	if ((int)res.state != nsm_local_state)
		nsm_local_state = (int)res.state;
	return 0;
}

void nsm_unmonitor(const nlm_host *host)
{
	nsm_handle *nsm = host->h_nsmhandle;
	// Must run before the caller drops its own reference, as nlm_destroy_host_locked does: a count
	// of 1 then means no other host record shares the handle. With a higher count the peer stays
	// monitored.
	if (__atomic_load_n(&nsm->sm_count, __ATOMIC_RELAXED) != 1 || !test_bit(NSM_MONITORED, &nsm->sm_flags) ||
	    test_bit(NSM_STICKY, &nsm->sm_flags))
		return;

	lockd_net *ln = lockd_net_of(host->net);
	if (!ln->nsm_clnt)
		return;
	nsm_res res;
	int status = nsm_mon_unmon(nsm, SM_UNMON, &res, ln->nsm_clnt);
	if (!status && res.status != 0)
		status = -EIO;
	if (status < 0)
		printk(KERN_NOTICE "lockd: cannot unmonitor %s\n", nsm->sm_name);
	else
		clear_bit(NSM_MONITORED, &nsm->sm_flags);
	// Returns the use kept by nsm_monitor, whether or not the daemon accepted the request.
	nsm_client_put(host->net);
}
