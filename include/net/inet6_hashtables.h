/*
 * IPv6 connection socks in TCP's tables: their hash, hashing, lookups and
 * the uniqueness check of connect. Addresses are as stored (network order).
 */
#pragma once

#include <net/inet_hashtables.h>
#include <net/inet_sock.h>
#include <net/inet_timewait_sock.h>
#include <qarno/in6.h>
#include <qarno/types.h>

/* What the tables read of an IPv6 socket (inet_sock::pinet6). */
struct ipv6_pinfo {
	in6_addr saddr;     /* source put into sent packets */
	in6_addr rcv_saddr; /* bound receive address */
	in6_addr daddr;
	u8 ipv6only : 1;
	u8 tclass;
};

inline ipv6_pinfo *inet6_sk(const sock *sk) { return inet_sk(sk)->pinet6; }

/* The IPv6 addresses of a TIME-WAIT sock, at its own offset. */
struct inet6_timewait_addrs {
	in6_addr tw_v6_daddr;
	in6_addr tw_v6_rcv_saddr;
};
inline inet6_timewait_addrs *inet6_twsk(const inet_timewait_sock *tw)
{
	return reinterpret_cast<inet6_timewait_addrs *>(reinterpret_cast<char *>(const_cast<inet_timewait_sock *>(tw)) +
							 tw->tw_ipv6_offset);
}

/* An IPv6 TCP TIME-WAIT sock: its addresses follow TCP's part. */
struct tcp6_timewait_sock {
	tcp_timewait_sock tcp6tw_tcp;
	inet6_timewait_addrs tw_v6;
};

/* The connection hash: only the last word of the local address enters it. */
u32 inet6_ehashfn(net *net, const in6_addr *laddr, u16 lport, const in6_addr *faddr, __be16 fport);
/* 1 when tw was unlinked from its chain, else 0. */
int __inet6_hash(sock *sk, inet_timewait_sock *tw);
sock *__inet6_lookup_established(net *net, inet_hashinfo *hashinfo, const in6_addr *saddr, __be16 sport,
				 const in6_addr *daddr, u16 hnum, int dif);
sock *inet6_lookup_listener(net *net, inet_hashinfo *hashinfo, const in6_addr *saddr, __be16 sport,
			    const in6_addr *daddr, u16 hnum, int dif);
/* dport network order; bottom halves off around both lookups. */
sock *inet6_lookup(net *net, inet_hashinfo *hashinfo, const in6_addr *saddr, __be16 sport, const in6_addr *daddr,
		   __be16 dport, int dif);
int inet6_hash_connect(inet_timewait_death_row *death_row, sock *sk);
