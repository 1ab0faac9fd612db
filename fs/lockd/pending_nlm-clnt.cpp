/*
 * What the client's locking calls of the host table, the status-monitor
 * client and the service before those files exist: weak definitions that
 * the real ones replace. A host is a bare record of the server's address,
 * protocol and version, bound to a hard UDP or TCP client on first use.
 */
#include <qarno/errno.h>
#include <qarno/lockd.h>
#include <qarno/in.h>
#include <qarno/slab.h>
#include <qarno/string.h>

__attribute__((weak)) int nsm_local_state;

__attribute__((weak)) int lockd_up(::net *) { return 0; }
__attribute__((weak)) void lockd_down(::net *) {}

__attribute__((weak)) nlm_host *nlmclnt_lookup_host(const sockaddr *sap, size_t salen, unsigned short protocol,
						    u32 version, const char *hostname, int, ::net *net)
{
	if (salen > sizeof(sockaddr_storage))
		return nullptr;
	auto *host = static_cast<nlm_host *>(kmalloc(sizeof(nlm_host), GFP_KERNEL | __GFP_ZERO));
	if (!host)
		return nullptr;
	host->h_count = 1;
	host->net = net;
	host->h_name = const_cast<char *>(hostname);
	memcpy(&host->h_addr, sap, salen);
	host->h_addrlen = salen;
	host->h_proto = protocol;
	host->h_version = version;
	init_waitqueue_head(&host->h_gracewait);
	init_rwsem(&host->h_rwsem);
	INIT_LIST_HEAD(&host->h_lockowners);
	INIT_LIST_HEAD(&host->h_granted);
	INIT_LIST_HEAD(&host->h_reclaim);
	return host;
}

__attribute__((weak)) nlm_host *nlm_get_host(nlm_host *host)
{
	if (host)
		__atomic_add_fetch(&host->h_count, 1, __ATOMIC_RELAXED);
	return host;
}

__attribute__((weak)) void nlmclnt_release_host(nlm_host *host)
{
	if (host && __atomic_sub_fetch(&host->h_count, 1, __ATOMIC_ACQ_REL) == 0)
	{
		if (host->h_rpcclnt)
			rpc_shutdown_client(host->h_rpcclnt);
		kfree(host);
	}
}

__attribute__((weak)) rpc_clnt *nlm_bind_host(nlm_host *host)
{
	if (host->h_rpcclnt)
		return host->h_rpcclnt;
	rpc_create_record args = {
		.net = host->net,
		.protocol = host->h_proto,
		.address = reinterpret_cast<sockaddr *>(&host->h_addr),
		.addrsize = host->h_addrlen,
		.saddress = nullptr,
		.timeout = nullptr,
		.servername = host->h_name,
		.program = &nlm_program,
		.prognumber = 0,
		.version = host->h_version,
		.authflavor = 1,
		.flags = RPC_CLNT_CREATE_HARDRTRY | RPC_CLNT_CREATE_AUTOBIND | RPC_CLNT_CREATE_NOPING,
		.client_name = nullptr,
		.bc_xprt = nullptr,
	};
	rpc_clnt *clnt = rpc_create(&args);
	if (IS_ERR(clnt))
		return nullptr;
	host->h_rpcclnt = clnt;
	return clnt;
}

__attribute__((weak)) void nlm_rebind_host(nlm_host *host)
{
	if (host->h_rpcclnt)
		rpc_force_rebind(host->h_rpcclnt);
}

__attribute__((weak)) int nlm_cmp_addr(const sockaddr *a, const sockaddr *b)
{
	auto *x = reinterpret_cast<const sockaddr_in *>(a), *y = reinterpret_cast<const sockaddr_in *>(b);
	return a->sa_family == AF_INET && b->sa_family == AF_INET && x->sin_addr.s_addr == y->sin_addr.s_addr;
}
__attribute__((weak)) int nsm_monitor(const nlm_host *) { return 0; }

