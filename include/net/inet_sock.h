/*
 * An IPv4 socket: the generic sock followed by the IPv4 state, the cork
 * a datagram is built in, the protocol switch that maps a socket type and
 * protocol to a transport, and the socket calls all IPv4 transports share.
 *
 * The generic sock carries the rest of the IPv4 socket: sk.local_addr is
 * the bound receive address, sk.peer_addr and sk.peer_port the
 * destination, sk.local_port the local port number (host order, 0: not
 * bound).
 */
#pragma once

#include <net/flow.h>
#include <net/ip.h>
#include <net/ip_sockglue.h>
#include <net/sock.h>
#include <qarno/compiler.h>
#include <qarno/list.h>

struct ip_mc_socklist;
struct ipv6_pinfo;
struct net_family_ops;
struct socket_ops;

/* PMTU discovery modes (IP_MTU_DISCOVER). */
constexpr u8 IP_PMTUDISC_DONT = 0, IP_PMTUDISC_WANT = 1, IP_PMTUDISC_DO = 2, IP_PMTUDISC_PROBE = 3;

/* inet_sock::cmsg_flags: the ancillary data receive calls deliver. */
constexpr u16 IP_CMSG_PKTINFO = 0x01, IP_CMSG_TTL = 0x02, IP_CMSG_TOS = 0x04, IP_CMSG_RECVOPTS = 0x08,
	      IP_CMSG_RETOPTS = 0x10, IP_CMSG_PASSSEC = 0x20, IP_CMSG_ORIGDSTADDR = 0x40;

/* What a send takes from its control messages and options for one datagram. */
struct ip_tx_params {
	__be32 addr;         /* the source asked for, then the destination the options are built against */
	int oif;             /* output interface; 0: none */
	ip_options_rec *opt; /* options for this send, or null */
	u8 tx_flags;
};

/* ip_cork::flags. */
constexpr unsigned IPCORK_OPT = 1; /* opt holds a copy */

/* A datagram being built: the route, where to cut it and what it holds so far. */
struct ip_cork {
	unsigned int flags;
	__be32 addr;          /* destination the options are built against */
	ip_options_rec *opt;  /* copy of the send's options; room for 40 option bytes, kept for reuse */
	unsigned int fragsize;
	int length;           /* payload appended, transport header included */
	dst_cache_entry *dst; /* held for this datagram */
	u8 tx_flags;
};

/* A socket's cork and the flow its datagram goes on. */
struct inet_cork_full {
	ip_cork base;
	ipv4_flow_key fl;
};

struct inet_sock {
	::sock sk;
	__be32 inet_saddr; /* put into sent packets; 0: chosen per route */
	s16 uc_ttl;        /* -1: the route's, else ip_default_ttl */
	u16 cmsg_flags;    /* IP_CMSG_ bits */
	__be16 inet_sport;
	u16 inet_id;       /* next identification of a connected socket */
	ip_options_rec *inet_opt; /* [rcu] */
	u8 tos;
	u8 min_ttl;
	u8 mc_ttl;
	u8 pmtudisc;
	u8 recverr : 1, is_icsk : 1, freebind : 1, hdrincl : 1, mc_loop : 1, transparent : 1, mc_all : 1,
		nodefrag : 1;
	u8 rcv_tos;
	int uc_index;
	int rx_dst_ifindex; /* where sk.rx_dst was learned */
	int mc_index;
	__be32 mc_addr;
	ip_mc_socklist *mc_list; /* [rcu] groups joined */
	inet_cork_full cork;
	ipv6_pinfo *pinet6; /* the IPv6 part of an AF_INET6 socket; null for others */
};

inline inet_sock *inet_sk(const ::sock *sk) { return container_of(const_cast<::sock *>(sk), inet_sock, sk); }

/* protosw_entry::flags. */
constexpr u8 INET_PROTOSW_REUSE = 1, INET_PROTOSW_PERMANENT = 2, INET_PROTOSW_ICSK = 4;

/* A transport for a socket type and protocol (0: any protocol). */
struct protosw_entry {
	list_head list;
	u16 type;
	u16 protocol;
	proto *prot;
	const socket_ops *ops;
	u8 no_check;
	u8 flags;
};


extern const socket_ops inet_stream_ops, inet_dgram_ops, inet_sockraw_ops;
extern const net_family_ops inet_family_ops;

/* Family start-up and the switch. */
void inet_register_protosw(protosw_entry *p);
void inet_unregister_protosw(protosw_entry *p);
int inet_create(net *ns, socket *sock, int protocol, int kern);
void inet_sock_destruct(sock *sk);
/* A kernel socket that never receives (kept out of its protocol's tables); 0 or the creation error. */
int inet_ctl_sock_create(sock **sk, unsigned short family, unsigned short type, unsigned char protocol, net *ns);
void build_ehash_secret();
extern u32 inet_ehash_secret, ipv6_hash_secret;
/* 65536 bits, one per port never chosen as ephemeral (ip_local_reserved_ports). */
extern unsigned long *sysctl_local_reserved_ports;
inline bool inet_is_reserved_local_port(int port)
{
	return sysctl_local_reserved_ports &&
	       (sysctl_local_reserved_ports[port / (8 * sizeof(long))] >> (port % (8 * sizeof(long)))) & 1;
}

/* The calls all IPv4 transports share. */
int inet_release(socket *sock);
int inet_bind(socket *sock, sockaddr *uaddr, int addr_len);
int inet_dgram_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags);
int __inet_stream_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags);
int inet_stream_connect(socket *sock, sockaddr *uaddr, int addr_len, int flags);
int inet_accept(socket *sock, socket *newsock, int flags);
int inet_listen(socket *sock, int backlog);
int inet_shutdown(socket *sock, int how);
int inet_getname(socket *sock, sockaddr *uaddr, int *uaddr_len, int peer);
int inet_ioctl(socket *sock, unsigned int cmd, unsigned long arg);
int inet_sendmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size);
int inet_recvmsg(kiocb *iocb, socket *sock, msghdr *msg, size_t size, int flags);
ssize_t inet_sendpage(socket *sock, page *page, int offset, size_t size, int flags);
int inet_autobind(sock *sk);
int inet_sk_rebuild_header(sock *sk);

/* Connected datagrams (UDP, raw, ping). */
int ip4_datagram_connect(sock *sk, sockaddr *uaddr, int addr_len);
void ip4_datagram_release_cb(sock *sk);

/* Corked datagram output. getfrag copies len bytes at offset of from to to, folding their sum into skb's. */
using ip_getfrag_t = int (*)(void *from, char *to, int offset, int len, int odd, skbuff *skb);
int ip_generic_getfrag(void *from, char *to, int offset, int len, int odd, skbuff *skb);
int ip_setup_cork(sock *sk, ip_cork *cork, ip_tx_params *ipc, rtable **rtp);
int ip_append_data(sock *sk, ipv4_flow_key *fl4, ip_getfrag_t getfrag, void *from, int length, int transhdrlen,
		   ip_tx_params *ipc, rtable **rtp, unsigned int flags);
/* Appends to any queue with its own cork and page fragment. */
int __ip_append_data(sock *sk, ipv4_flow_key *fl4, skbuff_queue *queue, ip_cork *cork, page_frag *pfrag,
		     ip_getfrag_t getfrag, void *from, int length, int transhdrlen, unsigned int flags);
ssize_t ip_append_page(sock *sk, ipv4_flow_key *fl4, page *page, int offset, size_t size, int flags);
skbuff *__ip_make_skb(sock *sk, ipv4_flow_key *fl4, skbuff_queue *queue, ip_cork *cork);
inline skbuff *ip_finish_skb(sock *sk, ipv4_flow_key *fl4)
{
	return __ip_make_skb(sk, fl4, &sk->write_queue, &inet_sk(sk)->cork.base);
}
int ip_send_skb(net *ns, skbuff *skb);
int ip_push_pending_frames(sock *sk, ipv4_flow_key *fl4);
void ip_flush_pending_frames(sock *sk);
/* The datagram, null (MSG_PROBE, nothing to send) or an error pointer. */
skbuff *ip_make_skb(sock *sk, ipv4_flow_key *fl4, ip_getfrag_t getfrag, void *from, int length, int transhdrlen,
		    ip_tx_params *ipc, rtable **rtp, unsigned int flags);

/* A reply of TCP's that belongs to no socket. */
constexpr u8 IP_REPLY_ARG_NOSRCCHECK = 1;
struct ip_reply_params {
	void *base;
	size_t len;
	u32 csum;
	int csumoffset; /* index of the 16-bit checksum field in the transport header; negative: none */
	int bound_dev_if;
	u8 flags;
	u8 tos;
};
void ip_send_unicast_reply(net *ns, skbuff *skb, __be32 daddr, __be32 saddr, const ip_reply_params *arg,
			   unsigned int len);

/* The output path's choices for a socket's packet (ip_output.cpp). */
int ip_select_ttl(const inet_sock *inet, const dst_cache_entry *dst);
bool ip_dont_fragment(const sock *sk, const dst_cache_entry *dst);
void ip_select_ident_more(iphdr *iph, dst_cache_entry *dst, sock *sk, int more);
