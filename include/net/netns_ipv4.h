/*
 * What a namespace holds of IPv4. Each owner adds its fields here; the
 * namespace record embeds one (net->ipv4).
 */
#pragma once

#include <net/inet_frag.h>
#include <net/snmp.h>
#include <qarno/types.h>

struct tcp_metrics_block;
struct ctl_table_header;
struct fib_table;
struct fib_rules_ops;
struct hlist_head;
struct inet_peer_base;
struct sock;

struct netns_ipv4 {
	ipv4_mibs mib;
	ctl_table_header *ipv4_hdr; /* its "net/ipv4" per-namespace table */
	ctl_table_header *xfrm4_hdr; /* its "xfrm4_gc_thresh" */
	/* The per-namespace tunables of net.ipv4 (sysctl_net_ipv4.cpp). */
	int sysctl_icmp_echo_ignore_all;
	int sysctl_icmp_echo_ignore_broadcasts;
	int sysctl_icmp_ignore_bogus_error_responses;
	int sysctl_icmp_errors_use_inbound_ifaddr;
	int sysctl_icmp_ratelimit; /* jiffies */
	int sysctl_icmp_ratemask;
	int sysctl_tcp_ecn;
	unsigned int sysctl_ping_group_range[2]; /* group ids; (1, 0) admits nobody */
	long sysctl_tcp_mem[3]; /* pages */
	/* Routing (fib_frontend.cpp, route.cpp). */
	hlist_head *fib_table_hash; /* 256 chains by table id */
	fib_table *fib_local, *fib_main, *fib_default;
	bool fib_has_custom_rules;
	fib_rules_ops *rules_ops; /* its policy rules (fib_rules.cpp) */
	int dev_addr_genid; /* [a] bumped by every address or device-up change */
	int rt_genid;	    /* [a] bumped to invalidate every cached route */
	ctl_table_header *route_hdr; /* its "net/ipv4/route" flush table */
	inet_peer_base *peers;
	sock **icmp_sk; /* ICMP's control socket, one per processor */
	netns_frags frags; /* reassembly */
	ctl_table_header *frags_hdr;
	sock *fibnl; /* the FIB lookup service's kernel socket */
	tcp_metrics_block **tcp_metrics_hash; /* TCP's per-peer metrics (tcp_metrics.cpp) */
	unsigned int tcp_metrics_hash_log;
};
