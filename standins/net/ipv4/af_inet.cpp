/*
 * IPv4 family start-up, until the family exists: of its steps only the
 * route tunables, ARP and IPv4 with its route tables and interface
 * addresses start (no sockets or protocols yet).
 */
#include <net/arp.h>
#include <net/ip.h>
#include <net/route.h>
#include <qarno/init.h>

namespace {

int inet_init()
{
	ip_static_sysctl_init();
	arp_init();
	ip_init();
	return 0;
}

} // namespace

fs_initcall(inet_init, 012);
