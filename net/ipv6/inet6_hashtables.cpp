/*
 * IPv6 connection socks in TCP's tables: the same chains and walks as
 * IPv4, with the IPv6 hash and match. An IPv4 sock never matches here:
 * the family is part of the match.
 */
#include <net/inet6_hashtables.h>
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <net/secure_seq.h>
#include <qarno/byteorder.h>
#include <qarno/interrupt.h>
#include <qarno/jhash.h>
#include <qarno/net.h>

namespace {

/* The local and remote addresses of a full or TIME-WAIT IPv6 sock; null for an IPv4 one. */
const in6_addr *local6(const sock *sk)
{
	return inet6_sk(sk) ? &inet6_sk(sk)->rcv_saddr : nullptr;
}
const in6_addr *remote6(const sock *sk)
{
	return inet6_sk(sk) ? &inet6_sk(sk)->daddr : nullptr;
}
const in6_addr *local6(const inet_timewait_sock *tw) { return &inet6_twsk(tw)->tw_v6_rcv_saddr; }
const in6_addr *remote6(const inet_timewait_sock *tw) { return &inet6_twsk(tw)->tw_v6_daddr; }

// Tests a sock against an arriving packet: saddr is compared with the sock's remote end, daddr
// with its local one. The full hash is compared because socks in one chain may share only its low
// bits. An unbound sock accepts any interface.
template <class S>
bool inet6_match(const S *s, u32 hash, const in6_addr *saddr, const in6_addr *daddr, u32 ports, int dif)
{
	if (s->hash != hash || inet_ports(s->peer_port, s->local_port) != ports || s->family != AF_INET6)
		return false;
	const in6_addr *r = remote6(s), *l = local6(s);
	return r && l && ipv6_addr_equal(r, saddr) && ipv6_addr_equal(l, daddr) &&
	       (!s->bound_ifindex || s->bound_ifindex == dif);
}

// Must feed the hash as the lookup does, local end first, or an inserted sock would lie in a chain
// that no lookup visits. sk must be an IPv6 sock.
u32 inet6_sk_ehashfn(const sock *sk)
{
	return inet6_ehashfn(sock_net(sk), local6(sk), sk->local_port, remote6(sk), sk->peer_port);
}

// Gives -1 for no match, else 1 plus a point each for a matching bound address and interface. For
// a packet on interface 2, a wildcard listener scores 1, one bound to interface 2 scores 2, and
// one bound to interface 3 gets -1.
int compute_score6(const sock *sk, u16 hnum, const in6_addr *daddr, int dif)
{
	if (sk->local_port != hnum || sk->family != AF_INET6 || !inet6_sk(sk))
		return -1;
	int score = 1;
	if (!ipv6_addr_any(local6(sk))) {
		if (!ipv6_addr_equal(local6(sk), daddr))
			return -1;
		score++;
	}
	if (sk->bound_ifindex) {
		if (sk->bound_ifindex != dif)
			return -1;
		score++;
	}
	return score;
}

int __inet6_check_established(inet_timewait_death_row *death_row, sock *sk, u16 lport, inet_timewait_sock **twp)
{
	// The names follow a packet from the peer, so the sock's own address is daddr. The hash takes
	// lport, the port being tried, not sk->local_port.
	const in6_addr *daddr = local6(sk), *saddr = remote6(sk);
	int dif = sk->bound_ifindex;
	u32 ports = inet_ports(sk->peer_port, lport);
	u32 hash = inet6_ehashfn(sock_net(sk), daddr, lport, saddr, sk->peer_port);
	return inet_ehash_check_unique(death_row, sk, lport, twp, hash,
				       [=](const auto *s) { return inet6_match(s, hash, saddr, daddr, ports, dif); });
}

} // namespace

u32 inet6_ehashfn(net *, const in6_addr *laddr, u16 lport, const in6_addr *faddr, __be16 fport)
{
	u32 fhash = jhash_3words(faddr->s6_addr32[0] ^ faddr->s6_addr32[1], faddr->s6_addr32[2], faddr->s6_addr32[3],
				 ipv6_hash_secret);
	// Only the last word of the local address is mixed in; inet6_match compares whole addresses to
	// settle collisions. Local port 80 with a raw peer port of 0x1234 packs to 0x00501234.
	return jhash_3words(laddr->s6_addr32[3], fhash, ((u32)lport << 16) | (u32)fport, inet_ehash_secret);
}

int __inet6_hash(sock *sk, inet_timewait_sock *tw)
{
	if (sk->state != TCP_LISTEN)
		return inet_ehash_insert(sk, inet6_sk_ehashfn(sk), tw);
	inet_listen_insert(sk);
	return 0;
}

sock *__inet6_lookup_established(net *net, inet_hashinfo *hashinfo, const in6_addr *saddr, __be16 sport,
				 const in6_addr *daddr, u16 hnum, int dif)
{
	u32 ports = inet_ports(sport, hnum);
	u32 hash = inet6_ehashfn(net, daddr, hnum, saddr, sport);
	unsigned int slot = hash & hashinfo->ehash_mask;
	return inet_ehash_find(&hashinfo->ehash[slot], slot,
			       [=](const auto *s) { return inet6_match(s, hash, saddr, daddr, ports, dif); });
}

sock *inet6_lookup_listener(net *net, inet_hashinfo *hashinfo, const in6_addr *saddr, __be16 sport,
			    const in6_addr *daddr, u16 hnum, int dif)
{
	// Listeners are chained by local port, as no single peer belongs to them.
	unsigned int slot = inet_lhashfn(net, hnum);
	return inet_lhash_find(
		&hashinfo->listening_hash[slot], slot, [=](const sock *sk) { return compute_score6(sk, hnum, daddr, dif); },
		[=] { return inet6_ehashfn(net, daddr, hnum, saddr, sport); });
}

sock *inet6_lookup(net *net, inet_hashinfo *hashinfo, const in6_addr *saddr, __be16 sport, const in6_addr *daddr,
		   __be16 dport, int dif)
{
	// Bottom halves stay off across both searches. The established table goes first, so a live
	// connection's segment is not given to a listener.
	guard<bh_disabled> g;
	u16 hnum = ntohs(dport);
	sock *sk = __inet6_lookup_established(net, hashinfo, saddr, sport, daddr, hnum, dif);
	return sk ? sk : inet6_lookup_listener(net, hashinfo, saddr, sport, daddr, hnum, dif);
}

int inet6_hash_connect(inet_timewait_death_row *death_row, sock *sk)
{
	// The offset depends on both addresses and the peer port, so sk must already hold them.
	u32 offset = secure_ipv6_port_ephemeral(local6(sk)->s6_addr32, remote6(sk)->s6_addr32, sk->peer_port);
	return __inet_hash_connect(death_row, sk, offset, __inet6_check_established, __inet6_hash);
}
