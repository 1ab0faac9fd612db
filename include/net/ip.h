/*
 * IPv4: the header on the wire, the layer's part of a buffer's control
 * area, the protocol tables the transports register in, receive and
 * output, and the statistics helpers.
 *
 * Locks: the protocol tables are read under RCU without locks, their
 * slots changed by compare-and-exchange; receive runs in NET_RX, output
 * in process context with the socket lock held or in software-interrupt
 * context.
 */
#pragma once

#include <net/net_namespace.h>
#include <net/snmp.h>
#include <qarno/byteorder.h>
#include <qarno/netdevice.h>
#include <qarno/skbuff.h>
#include <qarno/types.h>

struct net_device;
struct packet_type;
struct sock;
struct ipv4_flow_key;
struct rtable;

/* The header as it is on the wire; fields in network order. */
struct iphdr {
	u8 ihl : 4, version : 4; /* header length in words; 4 */
	u8 tos;
	__be16 tot_len;
	__be16 id;
	__be16 frag_off; /* flags and offset in 8-byte units */
	u8 ttl;
	u8 protocol;
	u16 check;
	__be32 saddr;
	__be32 daddr;
};
static_assert(sizeof(iphdr) == 20 && __builtin_offsetof(iphdr, frag_off) == 6);
static_assert(__builtin_offsetof(iphdr, protocol) == 9 && __builtin_offsetof(iphdr, daddr) == 16);

constexpr u16 IP_CE = 0x8000, IP_DF = 0x4000, IP_MF = 0x2000, IP_OFFSET = 0x1FFF;

inline iphdr *ip_hdr(const skbuff *skb) { return reinterpret_cast<iphdr *>(skb->network_header); }
/* A fragment has MF set or a non-zero offset. */
inline bool ip_is_fragment(const iphdr *iph) { return (iph->frag_off & htons(IP_MF | IP_OFFSET)) != 0; }

/* Header options: offsets from the start of the header, 0 for none. */
struct ip_options {
	__be32 faddr;   /* first hop of a source route */
	__be32 nexthop; /* chosen when a received source route was processed here */
	u8 optlen;      /* total option bytes, at most 40 */
	u8 srr;
	u8 rr;
	u8 ts;
	u8 is_strictroute : 1, srr_is_hit : 1, is_changed : 1, rr_needaddr : 1, ts_needtime : 1,
		ts_needaddr : 1;
	u8 router_alert;
	u8 cipso;
	u8 __pad;
};
static_assert(sizeof(ip_options) == 16);

/* Options a socket holds, with their bytes, freed after a grace period. */
struct ip_options_rec {
	rcu_callback rcu;
	ip_options opt;
	u8 data[]; /* application and reply options only */
};

/* IPv4's part of a buffer's control area; ip_rcv zeroes it. */
struct ipv4_skb_cb {
	ip_options opt;
	u8 flags;
	u8 __pad;
	u16 frag_max_size; /* largest fragment reassembly received; 0: none */
};
static_assert(sizeof(ipv4_skb_cb) == 20 && sizeof(ipv4_skb_cb) <= sizeof(skbuff::cb));

constexpr u8 IPSKB_XFRM_TUNNEL_SIZE = 0x02; /* the size was checked before a tunnel */
constexpr u8 IPSKB_XFRM_TRANSFORMED = 0x04;
constexpr u8 IPSKB_FRAG_COMPLETE = 0x08;
constexpr u8 IPSKB_REROUTED = 0x10;

inline ipv4_skb_cb *IPCB(skbuff *skb) { return reinterpret_cast<ipv4_skb_cb *>(skb->cb); }

/*
 * A transport as receive reaches it. early_demux may be null; handler
 * gets the buffer at its transport header and returns 0 or more when it
 * took it, or -P to have it delivered again as protocol P; err_handler
 * gets ICMP's quoted packet and info word.
 */
struct net_protocol {
	void (*early_demux)(skbuff *skb);
	int (*handler)(skbuff *skb);
	void (*err_handler)(skbuff *skb, u32 info);
	u32 no_policy : 1, netns_ok : 1;
};

/* A transport's segmentation and merging; slots may be null. */
struct net_offload {
	skbuff *(*gso_segment)(skbuff *skb, netdev_features_t features);
	int (*gso_send_check)(skbuff *skb);
	skbuff **(*gro_receive)(skbuff **head, skbuff *skb);
	int (*gro_complete)(skbuff *skb);
	unsigned int flags; /* INET6_PROTO_GSO_EXTHDR */
};
/* An IPv6 extension header segmentation and merging step over. */
constexpr unsigned int INET6_PROTO_GSO_EXTHDR = 0x1;

constexpr int MAX_INET_PROTOS = 256;
extern const net_protocol *inet_protos[MAX_INET_PROTOS];
extern const net_offload *inet_offloads[MAX_INET_PROTOS];

/* 0; -1 when the slot is taken; -EINVAL without netns_ok. */
int inet_add_protocol(const net_protocol *prot, unsigned char protocol);
/* 0 when the slot held prot; -1 otherwise. Waits for readers either way. */
int inet_del_protocol(const net_protocol *prot, unsigned char protocol);
int inet_add_offload(const net_offload *prot, unsigned char protocol);
int inet_del_offload(const net_offload *prot, unsigned char protocol);

/* IPv4's segmentation and merging layer, under the transports' offloads. */
int inet_gso_send_check(skbuff *skb);
skbuff *inet_gso_segment(skbuff *skb, netdev_features_t features);
skbuff **inet_gro_receive(skbuff **head, skbuff *skb);
int inet_gro_complete(skbuff *skb);

/* Router Alert registrations (IP_ROUTER_ALERT). */
struct ip_ra_chain {
	ip_ra_chain *next;
	sock *sk; /* null once taken off */
	union {
		void (*destructor)(sock *sk);
		sock *saved_sk; /* while the entry waits to be freed */
	};
	rcu_callback rcu;
};
extern ip_ra_chain *ip_ra_chain_head;

/* Receive */

/* The packet type's handler: 0 (NET_RX_SUCCESS) or 1 (dropped). */
int ip_rcv(skbuff *skb, net_device *dev, packet_type *pt, net_device *orig_dev);
/* The input function of local routes. */
int ip_local_deliver(skbuff *skb);
/* 1 when a Router Alert socket took the packet. */
int ip_call_ra_chain(skbuff *skb);

/*
 * Reassembly users (the key part telling reassembly contexts apart) and
 * the reassembly of a fragment: 0 when skb is now the whole datagram,
 * else it was queued (-EINPROGRESS) or freed.
 */
enum ip_defrag_users : u32 {
	IP_DEFRAG_LOCAL_DELIVER = 0,
	IP_DEFRAG_CALL_RA_CHAIN = 1,
	IP_DEFRAG_CONNTRACK_IN = 2,
	IP_DEFRAG_AF_PACKET = 0x30005,
};
int ip_defrag(skbuff *skb, u32 user);
/* For packet sockets: the buffer (maybe a private copy, now whole), or null when it was taken. */
skbuff *ip_check_defrag(skbuff *skb, u32 user);
/* Reassembly queues of the namespace and the memory they hold, for /proc/net/sockstat. */
int ip_frag_nqueues(net *ns);
int ip_frag_mem(net *ns);
/* Start-up, from inet_init. */
void ipfrag_init();

/* The most option bytes a header holds. */
constexpr unsigned MAX_IPOPTLEN = 40;
/* Option types (the top bit: copied into every fragment). */
constexpr u8 IPOPT_END = 0, IPOPT_NOOP = 1, IPOPT_RR = 7, IPOPT_TIMESTAMP = 68, IPOPT_SEC = 130,
	     IPOPT_LSRR = 131, IPOPT_CIPSO = 134, IPOPT_SID = 136, IPOPT_SSRR = 137, IPOPT_RA = 148,
	     IPOPT_COPY = 0x80;
/* Time-stamp flag nibbles. */
constexpr u8 IPOPT_TS_TSONLY = 0, IPOPT_TS_TSANDADDR = 1, IPOPT_TS_PRESPEC = 3;

/*
 * Header options. compile: 0 or -EINVAL (with skb, after a parameter
 * problem to the sender; without, opt is an application's and its bytes
 * follow it in an ip_options_rec).
 */
int ip_options_compile(net *ns, ip_options *opt, skbuff *skb);
int ip_options_rcv_srr(skbuff *skb);
void ip_options_build(skbuff *skb, ip_options *opt, __be32 daddr, rtable *rt, int is_frag);
/* The options of a reply to skb into dopt (room for 40 bytes after it): 0 or -EINVAL. */
int ip_options_echo(ip_options *dopt, skbuff *skb);
/* Replaces the options that later fragments must not repeat by no-ops. */
void ip_options_fragment(skbuff *skb);
/* Milliseconds since midnight UT, in network order: the time of time stamps. */
__be32 inet_current_timestamp();
/* Gives an application back the options it set. */
void ip_options_undo(ip_options *opt);
/* Updates a forwarded packet's options, and its checksum when they changed. */
void ip_forward_options(skbuff *skb);
/* New options into *optp (the old ones freed): 0, -ENOMEM, -EFAULT or -EINVAL. */
int ip_options_get(net *ns, ip_options_rec **optp, const unsigned char *data, int optlen);
int ip_options_get_from_user(net *ns, ip_options_rec **optp, const void *data, int optlen);
/* The options a record holds as compile saw them (data follows the record). */
inline unsigned char *ip_options_data(ip_options *opt)
{
	return reinterpret_cast<unsigned char *>(opt) + sizeof(ip_options);
}

/* Output */

int ip_queue_xmit(skbuff *skb, ipv4_flow_key *fl4);
int ip_build_and_send_pkt(skbuff *skb, sock *sk, __be32 saddr, __be32 daddr, ip_options_rec *opt);
/* 1: continue to dst_output (no hook, or the hook accepted at once). */
int __ip_local_out(skbuff *skb);
int ip_local_out(skbuff *skb);
/* The output functions of unicast and broadcast routes, and of multicast routes. */
int ip_output(skbuff *skb);
int ip_mc_output(skbuff *skb);
/* The input of forward routes: 0 when a Router Alert socket took it, 1 dropped, else the hook's or output's result. */
int ip_forward(skbuff *skb);
/* Priority of a TOS ((TOS & 0x1E) >> 1 indexes the table). */
extern const u8 ip_tos2prio[16];
inline u8 rt_tos2priority(u8 tos) { return ip_tos2prio[(tos & 0x1E) >> 1]; }
/* Consumes the buffer; 0 or -errno. */
int ip_fragment(skbuff *skb, int (*output)(skbuff *));
void ip_copy_metadata(skbuff *to, skbuff *from);
void ip_send_check(iphdr *iph);
/* Start-up, from inet_init: route cache, peer store, IGMP's files. */
void ip_init();

/* Start-up, from inet_init: /proc/net/snmp, netstat and sockstat. */
int ip_misc_proc_init();

/* The IPv4 packet type; registered by inet_init. */
extern packet_type ip_packet_type;

/* Global tunables of net.ipv4 (sysctl_net_ipv4.cpp). */
extern int sysctl_ip_default_ttl;
extern int sysctl_ip_early_demux;
extern int sysctl_ip_no_pmtu_disc;
extern int sysctl_ip_nonlocal_bind;
extern int sysctl_ip_dynaddr;
/* The local port range, read consistently. */
void inet_get_local_port_range(int *low, int *high);
/* The groups that may make ping sockets, read whole. */
void inet_get_ping_group_range_net(net *ns, u32 *low, u32 *high);

/* Statistics, by set and name; each change masks interrupts (net/snmp.h). */

inline void IP_INC_STATS(net *ns, ip_mib f) { snmp_mib_add(ns->ipv4.mib.ip[u8(f)], 1); }
inline void IP_ADD_STATS(net *ns, ip_mib f, u64 n) { snmp_mib_add(ns->ipv4.mib.ip[u8(f)], n); }
/* A packet counter and its octet counter (InOctets beside InReceives, InMcastOctets beside InMcastPkts...). */
void IP_UPD_PO_STATS(net *ns, ip_mib packets, unsigned int len);
inline void NET_INC_STATS(net *ns, ext_mib f) { snmp_mib_add(ns->ipv4.mib.ext[u8(f)], 1); }
inline void NET_ADD_STATS(net *ns, ext_mib f, unsigned long n) { snmp_mib_add(ns->ipv4.mib.ext[u8(f)], n); }
inline void ICMP_INC_STATS(net *ns, icmp_mib f) { snmp_mib_add(ns->ipv4.mib.icmp[u8(f)], 1); }
/* A received (out false) or sent ICMP message of that type. */
inline void ICMPMSG_INC_STATS(net *ns, bool out, u8 type) { snmp_mib_add(ns->ipv4.mib.icmpmsg[(out ? 256 : 0) + type], 1); }
inline void TCP_INC_STATS(net *ns, tcp_mib f) { snmp_mib_add(ns->ipv4.mib.tcp[u8(f)], 1); }
inline void TCP_ADD_STATS(net *ns, tcp_mib f, unsigned long n) { snmp_mib_add(ns->ipv4.mib.tcp[u8(f)], n); }
inline void UDP_INC_STATS(net *ns, udp_mib f, bool lite)
{
	snmp_mib_add((lite ? ns->ipv4.mib.udplite : ns->ipv4.mib.udp)[u8(f)], 1);
}

/* IP-level socket options, control messages and the error queue (ip_sockglue.cpp). */
struct msghdr;
struct ip_tx_params;
int ip_setsockopt(sock *sk, int level, int optname, char *optval, unsigned int optlen);
int ip_getsockopt(sock *sk, int level, int optname, char *optval, int *optlen);
/* Source, interface and options of a send from its control messages: 0 or -errno. */
int ip_cmsg_send(net *ns, msghdr *msg, ip_tx_params *ipc);
void ip_cmsg_recv(msghdr *msg, skbuff *skb);
/* Keeps the arrival interface and specific destination for IP_PKTINFO, and drops the route. */
void ipv4_pktinfo_prepare(skbuff *skb);
void ip_icmp_error(sock *sk, skbuff *skb, int err, __be16 port, u32 info, u8 *payload);
void ip_local_error(sock *sk, int err, __be32 daddr, __be16 dport, u32 info);
int ip_recv_error(sock *sk, msghdr *msg, int len);
