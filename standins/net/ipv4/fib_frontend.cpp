/*
 * The FIB front end, until the routing tables exist: there are no
 * tables, so address routes are neither added nor removed, and an
 * address is classed from the interface addresses alone.
 */
#include <net/inetdevice.h>
#include <net/ip_fib.h>
#include <net/net_namespace.h>

fib_table *fib_get_table(::net *, u32) { return nullptr; }
void fib_add_ifaddr(in_ifaddr *) {}
void fib_del_ifaddr(in_ifaddr *, in_ifaddr *) {}

unsigned inet_addr_type(::net *ns, __be32 addr)
{
	if (addr == 0 || addr == htonl(0xFFFFFFFF))
		return RTN_BROADCAST;
	if ((addr & htonl(0xf0000000)) == htonl(0xe0000000))
		return RTN_MULTICAST;
	if (__ip_dev_find(ns, addr, false))
		return RTN_LOCAL;
	net_device *dev;
	for_each_netdev(ns, dev) {
		in_device *in_dev = __in_dev_get_rtnl(dev);
		if (!in_dev)
			continue;
		for_ifa(in_dev) {
			if (ifa->ifa_broadcast && ifa->ifa_broadcast == addr)
				return RTN_BROADCAST;
		}
	}
	return RTN_UNICAST;
}
