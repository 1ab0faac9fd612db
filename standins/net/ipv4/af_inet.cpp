/*
 * IPv4 start-up, until the socket family exists: no IPv4 socket can be
 * made, and of the family's start-up only the steps IPv4 receive and
 * output need run, in their places: the route tunables, ARP, IPv4 with
 * its route tables, interface addresses and peer store, the counters and
 * settings ICMP and TCP fix at namespace creation, the statistics files,
 * and last the packet type, from which on IPv4 packets are received.
 */
#include <net/arp.h>
#include <net/ip.h>
#include <net/route.h>
#include <qarno/if_ether.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/netif.h>

packet_type ip_packet_type = {
	.type = htons(ETH_P_IP),
	.func = ip_rcv,
};

static int inet_init()
{
	ip_static_sysctl_init();
	arp_init();
	ip_init();
	unsigned long *tcp = init_net.ipv4.mib.tcp;
	tcp[u8(tcp_mib::RtoAlgorithm)] = 1;
	tcp[u8(tcp_mib::RtoMin)] = 200;
	tcp[u8(tcp_mib::RtoMax)] = 120000;
	tcp[u8(tcp_mib::MaxConn)] = (unsigned long)-1;
	/* The settings ICMP and TCP give the namespace when they start it. */
	netns_ipv4 &v4 = init_net.ipv4;
	v4.sysctl_icmp_echo_ignore_broadcasts = 1;
	v4.sysctl_icmp_ignore_bogus_error_responses = 1;
	v4.sysctl_icmp_ratelimit = 1 * HZ;
	v4.sysctl_icmp_ratemask = 0x1818;
	v4.sysctl_tcp_ecn = 2;
	ip_misc_proc_init();
	dev_add_pack(&ip_packet_type);
	return 0;
}
fs_initcall(inet_init, 012);
