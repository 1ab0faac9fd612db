/*
 * IPv6 address classes, for the RPC layer, the NFS client and the lock
 * manager, and the address-event chain an IPv6 protocol module would
 * call.
 */
#include <net/ipv6.h>
#include <qarno/notifier.h>

namespace {

constexpr int multicast_class(unsigned scope)
{
	switch (scope) {
	case IPV6_ADDR_SCOPE_NODELOCAL: return (int)(IPV6_ADDR_SCOPE_TYPE(scope) | IPV6_ADDR_MULTICAST | IPV6_ADDR_LOOPBACK);
	case IPV6_ADDR_SCOPE_LINKLOCAL: return (int)(IPV6_ADDR_SCOPE_TYPE(scope) | IPV6_ADDR_MULTICAST | IPV6_ADDR_LINKLOCAL);
	case IPV6_ADDR_SCOPE_SITELOCAL: return (int)(IPV6_ADDR_SCOPE_TYPE(scope) | IPV6_ADDR_MULTICAST | IPV6_ADDR_SITELOCAL);
	default: return (int)(IPV6_ADDR_SCOPE_TYPE(scope) | IPV6_ADDR_MULTICAST);
	}
}

constexpr int GLOBAL_UNICAST = (int)(IPV6_ADDR_SCOPE_TYPE(IPV6_ADDR_SCOPE_GLOBAL) | IPV6_ADDR_UNICAST);

ATOMIC_NOTIFIER_HEAD(inet6addr_chain);

} // namespace

int __ipv6_addr_type(const in6_addr *addr)
{
	u32 w0 = ntohl(addr->s6_addr32[0]);
	u32 top3 = w0 & 0xE0000000;
	if (top3 != 0 && top3 != 0xE0000000)
		return GLOBAL_UNICAST;
	if ((w0 & 0xFF000000) == 0xFF000000)
		return multicast_class((w0 >> 16) & 0x0F);
	if ((w0 & 0xFFC00000) == 0xFE800000)
		return (int)(IPV6_ADDR_SCOPE_TYPE(IPV6_ADDR_SCOPE_LINKLOCAL) | IPV6_ADDR_LINKLOCAL | IPV6_ADDR_UNICAST);
	if ((w0 & 0xFFC00000) == 0xFEC00000)
		return (int)(IPV6_ADDR_SCOPE_TYPE(IPV6_ADDR_SCOPE_SITELOCAL) | IPV6_ADDR_SITELOCAL | IPV6_ADDR_UNICAST);
	if ((w0 & 0xFE000000) == 0xFC000000)
		return GLOBAL_UNICAST;
	if ((addr->s6_addr32[0] | addr->s6_addr32[1]) == 0) {
		u32 w2 = ntohl(addr->s6_addr32[2]), w3 = ntohl(addr->s6_addr32[3]);
		if (w2 == 0) {
			if (w3 == 0)
				return IPV6_ADDR_ANY;
			if (w3 == 1)
				return (int)(IPV6_ADDR_SCOPE_TYPE(IPV6_ADDR_SCOPE_LINKLOCAL) | IPV6_ADDR_LOOPBACK |
					     IPV6_ADDR_UNICAST);
			return (int)(IPV6_ADDR_SCOPE_TYPE(IPV6_ADDR_SCOPE_GLOBAL) | IPV6_ADDR_COMPATv4 | IPV6_ADDR_UNICAST);
		}
		if (w2 == 0x0000FFFF)
			return (int)(IPV6_ADDR_SCOPE_TYPE(IPV6_ADDR_SCOPE_GLOBAL) | IPV6_ADDR_MAPPED);
	}
	return GLOBAL_UNICAST;
}

int register_inet6addr_notifier(notifier_block *nb) { return atomic_notifier_chain_register(&inet6addr_chain, nb); }

int unregister_inet6addr_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&inet6addr_chain, nb);
}

int inet6addr_notifier_call_chain(unsigned long val, void *v)
{
	return atomic_notifier_call_chain(&inet6addr_chain, val, v);
}
