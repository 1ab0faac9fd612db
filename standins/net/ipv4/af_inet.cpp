/*
 * IPv4 family start-up, until the family exists: of its steps only ARP
 * and the interface addresses start (no sockets, protocols or routes yet).
 */
#include <net/arp.h>
#include <net/inetdevice.h>
#include <qarno/init.h>

namespace {

int inet_init()
{
	arp_init();
	devinet_init();
	return 0;
}

} // namespace

fs_initcall(inet_init, 012);
