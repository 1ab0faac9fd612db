/*
 * The lock manager's peers: one host record per server (client side) or
 * per client and local address (server side), address, protocol and
 * version, in two tables of 32 chains; their RPC clients, made on first
 * use; the collection of unused server-side records; a peer's reboot.
 *
 * Client-side records live exactly as long as their references.
 * Server-side records outlive their last reference by 300 s and go with
 * the next collection that finds them unused.
 */
#include <net/ipv6.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/svc_xprt.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/jiffies.h>
#include <qarno/lockd.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* The host table's lock; the tests hold it to stand in for a slow table user. */
DEFINE_MUTEX(nlm_host_mutex);

namespace {

constexpr unsigned NLM_HOST_NRHASH = 32;
constexpr unsigned long NLM_HOST_REBIND = 60 * HZ, NLM_HOST_EXPIRE = 300 * HZ, NLM_HOST_COLLECT = 120 * HZ;

hlist_head nlm_client_hosts[NLM_HOST_NRHASH];
hlist_head nlm_server_hosts[NLM_HOST_NRHASH];
unsigned long nrhosts;

struct nlm_lookup_host_info {
	int server;
	const sockaddr *sap;
	size_t salen;
	unsigned short protocol;
	u32 version;
	const char *hostname;
	size_t hostname_len;
	int noresvport;
	::net *net;
};

/* The exclusive or of the address bytes: the same chain whatever the byte order. */
unsigned nlm_hash_address(const sockaddr *sap)
{
	const u8 *bytes;
	unsigned n;
	switch (sap->sa_family) {
	case AF_INET:
		bytes = reinterpret_cast<const u8 *>(&reinterpret_cast<const sockaddr_in *>(sap)->sin_addr.s_addr);
		n = 4;
		break;
	case AF_INET6:
		bytes = reinterpret_cast<const sockaddr_in6 *>(sap)->sin6_addr.s6_addr;
		n = 16;
		break;
	default:
		return 0;
	}
	u8 hash = 0;
	for (unsigned i = 0; i < n; i++)
		hash ^= bytes[i];
	return hash & (NLM_HOST_NRHASH - 1);
}

const sockaddr *nlm_addr(const nlm_host *host) { return reinterpret_cast<const sockaddr *>(&host->h_addr); }
const sockaddr *nlm_srcaddr(const nlm_host *host) { return reinterpret_cast<const sockaddr *>(&host->h_srcaddr); }

nlm_host *host_of(hlist_node *n) { return hlist_entry(n, nlm_host, h_hash); }

void nlm_clear_port(sockaddr *sap)
{
	if (sap->sa_family == AF_INET)
		reinterpret_cast<sockaddr_in *>(sap)->sin_port = 0;
	else if (sap->sa_family == AF_INET6)
		reinterpret_cast<sockaddr_in6 *>(sap)->sin6_port = 0;
}

nlm_host *nlm_alloc_host(const nlm_lookup_host_info *ni, nsm_handle *nsm)
{
	unsigned long now = jiffies;
	if (ni->salen > sizeof(sockaddr_storage))
		return nullptr;
	if (nsm)
		__atomic_add_fetch(&nsm->sm_count, 1, __ATOMIC_RELAXED);
	else {
		nsm = nsm_get_handle(ni->sap, ni->salen, ni->hostname, ni->hostname_len);
		if (!nsm)
			return nullptr;
	}

	nlm_host *host = static_cast<nlm_host *>(kmalloc(sizeof(*host), GFP_KERNEL));
	if (!host) {
		nsm_release(nsm);
		return nullptr;
	}
	memset(host, 0, sizeof(*host));
	INIT_HLIST_NODE(&host->h_hash);
	memcpy(&host->h_addr, ni->sap, ni->salen);
	host->h_addrlen = ni->salen;
	nlm_clear_port(reinterpret_cast<sockaddr *>(&host->h_addr));
	host->h_srcaddrlen = 0;
	host->h_rpcclnt = nullptr;
	host->h_name = nsm->sm_name;
	host->h_version = ni->version;
	host->h_proto = ni->protocol;
	host->h_reclaiming = 0;
	host->h_server = ni->server ? 1 : 0;
	host->h_noresvport = ni->noresvport ? 1 : 0;
	host->h_inuse = 0;
	__init_waitqueue_head(&host->h_gracewait, "&host->h_gracewait", nullptr);
	__init_rwsem(&host->h_rwsem, "&host->h_rwsem", nullptr);
	host->h_state = 0;
	host->h_nsmstate = 0;
	host->h_pidcount = 0;
	host->h_count = 1;
	__mutex_init(&host->h_mutex, "&host->h_mutex", nullptr);
	host->h_nextrebind = now + NLM_HOST_REBIND;
	host->h_expires = now + NLM_HOST_EXPIRE;
	INIT_LIST_HEAD(&host->h_lockowners);
	INIT_LIST_HEAD(&host->h_granted);
	INIT_LIST_HEAD(&host->h_reclaim);
	host->h_nsmhandle = nsm;
	host->h_addrbuf = nsm->sm_addrbuf;
	host->net = ni->net;
	return host;
}

void nlm_count_host(nlm_host *host, long delta)
{
	lockd_net_of(host->net)->nrhosts += delta;
	nrhosts += delta;
}

/*
 * [H] The record of the chain for the peer, protocol and version (and the
 * local address src when given); *nsm gets the handle of the first record
 * of the peer, which a new record shares.
 */
nlm_host *nlm_match_host(hlist_head *chain, const nlm_lookup_host_info *ni, const sockaddr *src, nsm_handle **nsm)
{
	for (hlist_node *n = chain->first; n; n = n->next) {
		nlm_host *h = host_of(n);
		if (h->net != ni->net || !nlm_cmp_addr(nlm_addr(h), ni->sap))
			continue;
		if (!*nsm)
			*nsm = h->h_nsmhandle;
		if (h->h_proto != ni->protocol || h->h_version != ni->version || (src && !nlm_cmp_addr(nlm_srcaddr(h), src)))
			continue;
		return h;
	}
	return nullptr;
}

/* [H] */
void nlm_insert_host(hlist_head *chain, nlm_host *host)
{
	hlist_add_head(&host->h_hash, chain);
	nlm_count_host(host, 1);
}

/* [H] */
void nlm_destroy_host_locked(nlm_host *host)
{
	hlist_del(&host->h_hash);
	nsm_unmonitor(host);
	nsm_release(host->h_nsmhandle);
	if (host->h_rpcclnt)
		rpc_shutdown_client(host->h_rpcclnt);
	nlm_count_host(host, -1);
	kfree(host);
}

/* [H] The server-side records of net (all when null) that nothing refers to and that have expired go. */
void nlm_gc_hosts(::net *net)
{
	for (hlist_head &chain : nlm_server_hosts)
		for (hlist_node *n = chain.first; n; n = n->next) {
			nlm_host *host = host_of(n);
			if (!net || host->net == net)
				host->h_inuse = 0;
		}

	nlmsvc_mark_resources(net);

	for (hlist_head &chain : nlm_server_hosts)
		for (hlist_node *n = chain.first, *next; n; n = next) {
			next = n->next;
			nlm_host *host = host_of(n);
			if (net && host->net != net)
				continue;
			if (__atomic_load_n(&host->h_count, __ATOMIC_RELAXED) || host->h_inuse ||
			    time_before(jiffies, host->h_expires))
				continue;
			nlm_destroy_host_locked(host);
		}

	if (net)
		lockd_net_of(net)->next_gc = jiffies + NLM_HOST_COLLECT;
}

/* [H dropped] The next host of the table that uses nsm and has not seen this state, with a reference. */
nlm_host *next_host_state(hlist_head *table, nsm_handle *nsm, const nlm_reboot *info)
{
	nlm_host *found = nullptr;
	mutex_lock(&nlm_host_mutex);
	for (unsigned i = 0; i < NLM_HOST_NRHASH && !found; i++)
		for (hlist_node *n = table[i].first; n; n = n->next) {
			nlm_host *host = host_of(n);
			if (host->h_nsmhandle == nsm && host->h_nsmstate != info->state) {
				host->h_nsmstate = info->state;
				host->h_state++;
				found = nlm_get_host(host);
				break;
			}
		}
	mutex_unlock(&nlm_host_mutex);
	return found;
}

} // namespace

int nlm_cmp_addr(const sockaddr *sap1, const sockaddr *sap2)
{
	if (sap1->sa_family != sap2->sa_family)
		return 0;
	switch (sap1->sa_family) {
	case AF_INET:
		return reinterpret_cast<const sockaddr_in *>(sap1)->sin_addr.s_addr ==
		       reinterpret_cast<const sockaddr_in *>(sap2)->sin_addr.s_addr;
	case AF_INET6: {
		const sockaddr_in6 *a = reinterpret_cast<const sockaddr_in6 *>(sap1);
		const sockaddr_in6 *b = reinterpret_cast<const sockaddr_in6 *>(sap2);
		if (!ipv6_addr_equal(&a->sin6_addr, &b->sin6_addr))
			return 0;
		if ((__ipv6_addr_type(&a->sin6_addr) & IPV6_ADDR_LINKLOCAL) && a->sin6_scope_id != b->sin6_scope_id)
			return 0;
		return 1;
	}
	default:
		return 0;
	}
}

nlm_host *nlmclnt_lookup_host(const sockaddr *sap, size_t salen, unsigned short protocol, u32 version,
			      const char *hostname, int noresvport, ::net *net)
{
	nlm_lookup_host_info ni = {
		.server = 0,
		.sap = sap,
		.salen = salen,
		.protocol = protocol,
		.version = version,
		.hostname = hostname,
		.hostname_len = hostname ? strlen(hostname) : 0,
		.noresvport = noresvport,
		.net = net,
	};
	nsm_handle *nsm = nullptr;

	mutex_lock(&nlm_host_mutex);
	hlist_head *chain = &nlm_client_hosts[nlm_hash_address(sap)];
	nlm_host *host = nlm_match_host(chain, &ni, nullptr, &nsm);
	if (host)
		nlm_get_host(host);
	else if ((host = nlm_alloc_host(&ni, nsm)))
		nlm_insert_host(chain, host);
	mutex_unlock(&nlm_host_mutex);
	return host;
}

nlm_host *nlmsvc_lookup_host(const svc_rqst *rqstp, const char *hostname, size_t hostname_len)
{
	const sockaddr *sap = reinterpret_cast<const sockaddr *>(&rqstp->rq_addr);
	const sockaddr *src = reinterpret_cast<const sockaddr *>(&rqstp->rq_daddr);
	::net *net = rqstp->rq_xprt->xpt_net;
	nlm_lookup_host_info ni = {
		.server = 1,
		.sap = sap,
		.salen = rqstp->rq_addrlen,
		.protocol = (unsigned short)rqstp->rq_prot,
		.version = rqstp->rq_vers,
		.hostname = hostname,
		.hostname_len = hostname_len,
		.noresvport = 0,
		.net = net,
	};
	nsm_handle *nsm = nullptr;
	lockd_net *ln = lockd_net_of(net);

	if (rqstp->rq_daddrlen > sizeof(sockaddr_storage))
		return nullptr;

	mutex_lock(&nlm_host_mutex);
	/* never collected (0): the first lookup collects, wherever the clock stands */
	if (!ln->next_gc || time_after_eq(jiffies, ln->next_gc))
		nlm_gc_hosts(net);

	hlist_head *chain = &nlm_server_hosts[nlm_hash_address(sap)];
	nlm_host *host = nlm_match_host(chain, &ni, src, &nsm);
	if (host) {
		/* the most recently used first */
		hlist_del(&host->h_hash);
		hlist_add_head(&host->h_hash, chain);
		nlm_get_host(host);
	} else if ((host = nlm_alloc_host(&ni, nsm))) {
		memcpy(&host->h_srcaddr, src, rqstp->rq_daddrlen);
		host->h_srcaddrlen = rqstp->rq_daddrlen;
		nlm_insert_host(chain, host);
	}
	mutex_unlock(&nlm_host_mutex);
	return host;
}

nlm_host *nlm_get_host(nlm_host *host)
{
	if (host) {
		__atomic_add_fetch(&host->h_count, 1, __ATOMIC_RELAXED);
		host->h_expires = jiffies + NLM_HOST_EXPIRE;
	}
	return host;
}

void nlmclnt_release_host(nlm_host *host)
{
	if (!host)
		return;
	WARN_ON_ONCE(host->h_server);
	/*
	 * The count reaches 0 only with the table locked: a lookup cannot
	 * take the record back between the last release and its destruction.
	 */
	if (!atomic_dec_and_mutex_lock(&host->h_count, &nlm_host_mutex))
		return;
	WARN_ON_ONCE(!list_empty(&host->h_lockowners));
	WARN_ON_ONCE(!list_empty(&host->h_granted));
	WARN_ON_ONCE(!list_empty(&host->h_reclaim));
	nlm_destroy_host_locked(host);
	mutex_unlock(&nlm_host_mutex);
}

void nlmsvc_release_host(nlm_host *host)
{
	if (!host)
		return;
	WARN_ON_ONCE(!host->h_server);
	__atomic_sub_fetch(&host->h_count, 1, __ATOMIC_RELEASE);
}

rpc_clnt *nlm_bind_host(nlm_host *host)
{
	mutex_lock(&host->h_mutex);
	rpc_clnt *clnt = host->h_rpcclnt;
	if (clnt) {
		if (time_after_eq(jiffies, host->h_nextrebind)) {
			rpc_force_rebind(clnt);
			host->h_nextrebind = jiffies + NLM_HOST_REBIND;
		}
		mutex_unlock(&host->h_mutex);
		return clnt;
	}

	/*
	 * The lockd thread sets the call timeout when it first runs; a call
	 * made before that (right after the mount's lockd_up) takes the
	 * setting the thread will take, not a timeout of 0 that never ends.
	 */
	unsigned long timeout = nlmsvc_timeout ? nlmsvc_timeout : (nlm_timeout ? nlm_timeout : 10) * HZ;
	/* linear back-off: blocked-lock callbacks and client calls retry on their own terms */
	rpc_timeout timeparms = {
		.to_initval = timeout,
		.to_maxval = timeout * 6,
		.to_increment = timeout,
		.to_retries = 5,
		.to_exponential = 0,
	};
	unsigned long flags = RPC_CLNT_CREATE_NOPING | RPC_CLNT_CREATE_AUTOBIND;
	if (!host->h_server)
		flags |= RPC_CLNT_CREATE_HARDRTRY;
	if (host->h_noresvport)
		flags |= RPC_CLNT_CREATE_NONPRIVPORT;
	rpc_create_record args = {
		.net = host->net,
		.protocol = host->h_proto,
		.address = reinterpret_cast<sockaddr *>(&host->h_addr),
		.addrsize = host->h_addrlen,
		.saddress = host->h_srcaddrlen ? reinterpret_cast<sockaddr *>(&host->h_srcaddr) : nullptr,
		.timeout = &timeparms,
		.servername = host->h_name,
		.program = &nlm_program,
		.prognumber = 0,
		.version = host->h_version,
		.authflavor = RPC_AUTH_UNIX,
		.flags = flags,
		.client_name = nullptr,
		.bc_xprt = nullptr,
	};
	clnt = rpc_create(&args);
	if (IS_ERR(clnt)) {
		printk("lockd: couldn't create RPC handle for %s\n", host->h_name);
		clnt = nullptr;
	} else
		host->h_rpcclnt = clnt;
	mutex_unlock(&host->h_mutex);
	return clnt;
}

void nlm_rebind_host(nlm_host *host)
{
	if (host->h_rpcclnt && time_after_eq(jiffies, host->h_nextrebind)) {
		rpc_force_rebind(host->h_rpcclnt);
		host->h_nextrebind = jiffies + NLM_HOST_REBIND;
	}
}

void nlm_host_rebooted(const nlm_reboot *info)
{
	nsm_handle *nsm = nsm_reboot_lookup(info);
	if (!nsm)
		return;

	/* the mutex is dropped between records: the state recorded keeps each handled once per notice */
	nlm_host *host;
	while ((host = next_host_state(nlm_server_hosts, nsm, info))) {
		nlmsvc_free_host_resources(host);
		nlmsvc_release_host(host);
	}
	while ((host = next_host_state(nlm_client_hosts, nsm, info))) {
		nlmclnt_recovery(host);
		nlmclnt_release_host(host);
	}
	nsm_release(nsm);
}

void nlm_shutdown_hosts_net(::net *net)
{
	mutex_lock(&nlm_host_mutex);
	for (hlist_head &chain : nlm_server_hosts)
		for (hlist_node *n = chain.first; n; n = n->next) {
			nlm_host *host = host_of(n);
			if (net && host->net != net)
				continue;
			host->h_expires = jiffies - 1;
			if (host->h_rpcclnt) {
				rpc_shutdown_client(host->h_rpcclnt);
				host->h_rpcclnt = nullptr;
			}
		}
	nlm_gc_hosts(net);
	mutex_unlock(&nlm_host_mutex);

	if (net && lockd_net_of(net)->nrhosts)
		printk(KERN_WARNING "lockd: couldn't shutdown host module for net %p!\n", net);
	else if (!net && nrhosts)
		printk(KERN_WARNING "lockd: couldn't shutdown host module!\n");
}

void nlm_shutdown_hosts() { nlm_shutdown_hosts_net(nullptr); }
