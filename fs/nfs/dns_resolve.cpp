/*
 * Server names to socket addresses through the kernel's DNS resolver key
 * type (the version-4 client resolves referral servers so).
 */
#include <net/sunrpc/addr.h>
#include <net/sunrpc/clnt.h>
#include <qarno/dns_resolver.h>
#include <qarno/errno.h>
#include <qarno/slab.h>

#include "internal.h"

ssize_t nfs_dns_resolve_name(::net *n, char *name, size_t namelen, sockaddr *sa, size_t salen)
{
	char *ip_addr = nullptr;
	ssize_t ret = dns_query(nullptr, name, namelen, nullptr, &ip_addr, nullptr);
	if (ret > 0)
		ret = rpc_pton(n, ip_addr, ret, sa, salen);
	else
		ret = -ESRCH;
	kfree(ip_addr);
	return ret;
}
