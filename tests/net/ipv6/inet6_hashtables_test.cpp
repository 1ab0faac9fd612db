/*
 * IPv6 socks in TCP's tables: the family keeps IPv4 and IPv6 apart, the
 * whole local address is matched though only its last word is hashed,
 * the bound listener wins, and connect refuses a tuple in use.
 */
#include <net/inet6_hashtables.h>
#include <qarno/interrupt.h>
#include "tests/ktest/exported.h"
#include "tests/net/ipv4/tcp_conn_fixture.h"

using namespace connt;

namespace {

constexpr u16 PORT = 8443;

in6_addr a6(u32 w0, u32 w3) { return in6_addr{{htonl(w0), 0, 0, htonl(w3)}}; }

ipv6_pinfo infos[8];
int used;

/* An IPv6 sock of the rig with these addresses. */
sock *make6(rig &r, const in6_addr &local, const in6_addr &remote, int dev = 0)
{
	sock *sk = r.make(false, false, dev);
	ipv6_pinfo *np = &infos[used++ % 8];
	*np = {};
	np->rcv_saddr = local;
	np->daddr = remote;
	sk->family = AF_INET6;
	inet_sk(sk)->pinet6 = np;
	return sk;
}

void hash_connected(sock *sk, u16 lport, u16 rport)
{
	sk->local_port = lport;
	sk->peer_port = htons(rport);
	sk->state = TCP_ESTABLISHED;
	local_bh_disable();
	__inet6_hash(sk, nullptr);
	local_bh_enable();
}

sock *lookup6(const in6_addr &saddr, u16 sport, const in6_addr &daddr, u16 dport, int dif)
{
	sock *sk = inet6_lookup(&init_net, &tcp_hashinfo, &saddr, htons(sport), &daddr, htons(dport), dif);
	if (sk)
		sock_put(sk);
	return sk;
}

} // namespace

KTEST(inet6_hashtables, connected_socks_match_family_and_whole_addresses)
{
	rig r;
	in6_addr local = a6(0x20010db8, 1), remote = a6(0x20010db8, 2);
	sock *sk = make6(r, local, remote);
	hash_connected(sk, PORT, 5555);
	KT_EXPECT_EQ(lookup6(remote, 5555, local, PORT, 0), sk);
	/* Same last word, so the same hash; the first word differs and the match fails. */
	in6_addr other = a6(0x20010db9, 1);
	KT_EXPECT_EQ(inet6_ehashfn(&init_net, &other, PORT, &remote, htons(5555)),
		     inet6_ehashfn(&init_net, &local, PORT, &remote, htons(5555)));
	KT_EXPECT_NULL(lookup6(remote, 5555, other, PORT, 0));
	KT_EXPECT_NULL(lookup6(remote, 5556, local, PORT, 0));

	/* An IPv4 sock on the same ports whose stored hash is the IPv6 one is still not an IPv6 match. */
	sock *v4 = r.make();
	v4->local_port = 9443;
	v4->peer_port = htons(5555);
	v4->state = TCP_ESTABLISHED;
	local_bh_disable();
	__inet_hash_nolisten(v4, nullptr);
	v4->hash = inet6_ehashfn(&init_net, &local, 9443, &remote, htons(5555));
	local_bh_enable();
	KT_EXPECT_NULL(lookup6(remote, 5555, local, 9443, 0));
}

KTEST(inet6_hashtables, the_listener_bound_to_the_address_wins_and_a_wrong_device_never_does)
{
	rig r;
	in6_addr local = a6(0x20010db8, 1), any = {}, peer = a6(0x20010db8, 9);
	sock *wild = make6(r, any, any), *bound = make6(r, local, any), *dev = make6(r, any, any, 7);
	sock *v4 = r.make();
	sock *const all[] = {v4, wild, bound, dev};
	for (sock *sk : all) {
		sk->local_port = PORT;
		sk->state = TCP_LISTEN;
		local_bh_disable();
		if (sk == v4)
			inet_hash(sk);
		else
			__inet6_hash(sk, nullptr);
		local_bh_enable();
	}
	KT_EXPECT_EQ(lookup6(peer, 4000, local, PORT, 3), bound);
	KT_EXPECT_EQ(lookup6(peer, 4000, a6(0x20010db8, 2), PORT, 3), wild);
	KT_EXPECT_EQ(lookup6(peer, 4000, a6(0x20010db8, 2), PORT, 7), dev);
	inet_unhash(wild);
	KT_EXPECT_NULL(lookup6(peer, 4000, a6(0x20010db8, 2), PORT, 3));
}

KTEST(inet6_hashtables, connect_gets_a_free_tuple_and_refuses_one_in_use)
{
	rig r;
	static const u16 open[] = {45001};
	r.only_ports(open, 1);
	in6_addr local = a6(0x20010db8, 1), remote = a6(0x20010db8, 2);
	sock *a = make6(r, local, remote), *b = make6(r, local, remote), *c = make6(r, local, a6(0x20010db8, 3));
	a->peer_port = b->peer_port = c->peer_port = htons(443);
	KT_ASSERT_EQ(inet6_hash_connect(&tcp_death_row, a), 0);
	KT_EXPECT_EQ(a->local_port, 45001);
	KT_EXPECT_EQ(lookup6(remote, 443, local, 45001, 0), a);
	KT_EXPECT_EQ(inet6_hash_connect(&tcp_death_row, b), -EADDRNOTAVAIL);
	KT_EXPECT_EQ(inet6_hash_connect(&tcp_death_row, c), 0);
	KT_EXPECT_EQ(c->local_port, 45001);

	/* The IPv6 protocol module hashes, looks up and connects through these. */
	static const offered_symbol calls[] = {
		OFFERED(__inet6_hash), OFFERED(__inet6_lookup_established), OFFERED(inet6_lookup_listener),
		OFFERED(inet6_lookup), OFFERED(inet6_hash_connect),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
