/*
 * IPv4 start-up, until the socket family exists: no IPv4 socket can be
 * made, and of the family's start-up only the steps IPv4 receive and
 * output need run, in their places: the route tunables, ARP, the route
 * tables, interface addresses and peer store,
 * the counters and settings ICMP and TCP fix at namespace creation, the
 * statistics files, and last the packet type, from which on IPv4 packets
 * are received.
 */
#include <net/arp.h>
#include <net/icmp.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/ping.h>
#include <net/raw.h>
#include <net/route.h>
#include <qarno/errno.h>
#include <qarno/if_ether.h>
#include <qarno/kernel.h>
#include <qarno/net.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/netif.h>

packet_type ip_packet_type = {
	.type = htons(ETH_P_IP),
	.func = ip_rcv,
};

/* Kernel sockets of the family: ICMP's control socket, built by hand as no socket call exists. */
static proto inet_ctl_prot = [] {
	proto p = {};
	p.obj_size = sizeof(inet_sock);
	return p;
}();

int inet_ctl_sock_create(sock **skp, unsigned short family, unsigned short type, unsigned char protocol, net *ns)
{
	sock *sk = sk_alloc(ns, family, GFP_KERNEL, &inet_ctl_prot);
	if (!sk)
		return -ENOBUFS;
	sock_init_data(nullptr, sk);
	sk->type = type;
	sk->protocol = protocol;
	sk->alloc_flags = GFP_ATOMIC;
	inet_sock *inet = inet_sk(sk);
	inet->uc_ttl = -1;
	inet->mc_ttl = 1;
	inet->mc_loop = 1;
	*skp = sk;
	return 0;
}

static const net_protocol icmp_protocol = {
	.early_demux = nullptr,
	.handler = icmp_rcv,
	.err_handler = icmp_err,
	.no_policy = 1,
	.netns_ok = 1,
};

static int inet_init()
{
	ip_static_sysctl_init();
	arp_init();
	if (inet_add_protocol(&icmp_protocol, IPPROTO_ICMP) < 0)
		pr_crit("IPv4: %s: Cannot add ICMP protocol\n", "inet_init");
	ip_init();
	unsigned long *tcp = init_net.ipv4.mib.tcp;
	tcp[u8(tcp_mib::RtoAlgorithm)] = 1;
	tcp[u8(tcp_mib::RtoMin)] = 200;
	tcp[u8(tcp_mib::RtoMax)] = 120000;
	tcp[u8(tcp_mib::MaxConn)] = (unsigned long)-1;
	/* The setting TCP gives the namespace when it starts it. */
	init_net.ipv4.sysctl_tcp_ecn = 2;
	ping_init();
	if (icmp_init() < 0)
		panic("Failed to create the ICMP control socket.\n");
	raw_proc_init();
	ping_proc_init();
	ip_misc_proc_init();
	ipfrag_init();
	dev_add_pack(&ip_packet_type);
	return 0;
}
fs_initcall(inet_init, 012);
