/*
 * What the client's locking calls of the host table, the status-monitor
 * client, the wire format and the service before those files exist: weak
 * definitions that the real ones replace. A host is a bare record that
 * never binds, so every lock call fails with -ENOLCK.
 */
#include <qarno/errno.h>
#include <qarno/lockd.h>
#include <qarno/slab.h>

__attribute__((weak)) int nsm_local_state;
__attribute__((weak)) u32 nlm_cookie = 0x1234;

__attribute__((weak)) int lockd_up(::net *) { return 0; }
__attribute__((weak)) void lockd_down(::net *) {}

__attribute__((weak)) nlm_host *nlmclnt_lookup_host(const sockaddr *, size_t, unsigned short, u32, const char *, int,
						    ::net *net)
{
	auto *host = static_cast<nlm_host *>(kmalloc(sizeof(nlm_host), GFP_KERNEL | __GFP_ZERO));
	if (!host)
		return nullptr;
	host->h_count = 1;
	host->net = net;
	host->h_name = const_cast<char *>("");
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
		kfree(host);
}

__attribute__((weak)) rpc_clnt *nlm_bind_host(nlm_host *) { return nullptr; }
__attribute__((weak)) void nlm_rebind_host(nlm_host *) {}
__attribute__((weak)) int nlm_cmp_addr(const sockaddr *, const sockaddr *) { return 0; }
__attribute__((weak)) int nsm_monitor(const nlm_host *) { return 0; }

__attribute__((weak)) void nlmclnt_next_cookie(nlm_cookie_record *c)
{
	u32 cookie = __atomic_add_fetch(&nlm_cookie, 1, __ATOMIC_RELAXED);
	__builtin_memcpy(c->data, &cookie, 4);
	c->len = 4;
}
