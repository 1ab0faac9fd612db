/*
 * Multicast datagrams over "lo" to UDP members: the group joined by
 * interface address, one member including a source, one excluding it,
 * and a socket that joined nothing with IP_MULTICAST_ALL off; each gets
 * exactly what its filter lets through, once; and IPv6 sockets that do
 * and do not take IPv4.
 */
#include "tests/net/ipv4/udp_fixture.h"

#include "tests/net/core/caller_scope.h"
#include <net/igmp.h>
#include <net/inet6_hashtables.h>
#include <net/inetdevice.h>
#include <qarno/in_mcast.h>
#include <qarno/ip_sockopt.h>

using namespace udpt;

namespace {

constexpr u16 PORT = 5123;

socket *member()
{
	socket *s = make();
	if (s) {
		setopt(s, SOL_SOCKET, SO_REUSEADDR, 1);
		bind(s, "239.1.2.3", PORT);
	}
	return s;
}

int opt(socket *s, int name, const void *val, unsigned len)
{
	return kernel_setsockopt(s, SOL_IP, name, (char *)const_cast<void *>(val), len);
}

/* The first bytes of what arrived, in order, as a string. */
const char *arrived(socket *s, char *seen)
{
	int n = 0;
	char buf[32];
	while (recv(s, buf, sizeof(buf)).rc > 0 && n < 7)
		seen[n++] = buf[0];
	seen[n] = 0;
	return seen;
}

} // namespace

KTEST(udp_mcast, members_get_what_their_source_filters_let_through)
{
	lo_up lo;
	callert::kernel_ds ds;
	socket *any = member(), *inc = member(), *exc = member(), *none = member();
	KT_ASSERT_TRUE(any && inc && exc && none);
	ip_mreqn mreq = {in_aton("239.1.2.3"), in_aton("127.0.0.1"), 0};
	KT_EXPECT_EQ(opt(any, IP_ADD_MEMBERSHIP, &mreq, 8), 0);
	ip_mreq_source src = {in_aton("239.1.2.3"), in_aton("127.0.0.1"), in_aton("127.0.0.2")};
	KT_EXPECT_EQ(opt(inc, IP_ADD_SOURCE_MEMBERSHIP, &src, sizeof(src)), 0);
	KT_EXPECT_EQ(opt(exc, IP_ADD_MEMBERSHIP, &mreq, 8), 0);
	KT_EXPECT_EQ(opt(exc, IP_BLOCK_SOURCE, &src, sizeof(src)), 0);
	int zero = 0;
	KT_EXPECT_EQ(opt(none, IP_MULTICAST_ALL, &zero, 4), 0);

	socket *s1 = make(), *s2 = make();
	KT_ASSERT_TRUE(s1 && s2);
	KT_EXPECT_EQ(bind(s1, "127.0.0.1", 0), 0);
	KT_EXPECT_EQ(bind(s2, "127.0.0.2", 0), 0);
	__be32 ifaddr = in_aton("127.0.0.1");
	KT_EXPECT_EQ(opt(s1, IP_MULTICAST_IF, &ifaddr, 4), 0);
	KT_EXPECT_EQ(opt(s2, IP_MULTICAST_IF, &ifaddr, 4), 0);
	KT_EXPECT_EQ(send(s1, "239.1.2.3", PORT, 16, 0, "1 from 127.0.0.1"), 16);
	KT_EXPECT_EQ(send(s2, "239.1.2.3", PORT, 16, 0, "2 from 127.0.0.2"), 16);
	settle();

	char seen[8];
	KT_EXPECT_STREQ(arrived(any, seen), "12");
	KT_EXPECT_STREQ(arrived(inc, seen), "2");
	KT_EXPECT_STREQ(arrived(exc, seen), "1");
	KT_EXPECT_STREQ(arrived(none, seen), "");
	socket *all[] = {any, inc, exc, none, s1, s2};
	for (socket *s : all)
		sock_release(s);
	KT_EXPECT_EQ(init_net.loopback_dev->ip_ptr->mc_count, 1);
}

namespace {

/* A member the tables take for an IPv6 socket until the end of the scope. */
struct seen_as_ipv6 {
	sock *sk;
	ipv6_pinfo pinfo = {};
	seen_as_ipv6(socket *s, bool v6only) : sk(s->sk)
	{
		pinfo.ipv6only = v6only;
		inet_sk(sk)->pinet6 = &pinfo;
		sk->family = PF_INET6;
	}
	~seen_as_ipv6()
	{
		sk->family = PF_INET;
		inet_sk(sk)->pinet6 = nullptr;
	}
};

} // namespace

KTEST(udp_mcast, an_ipv6_member_hears_ipv4_groups_unless_restricted_to_ipv6)
{
	lo_up lo;
	callert::kernel_ds ds;
	socket *only = member(), *both = member(), *tx = make();
	KT_ASSERT_TRUE(only && both && tx);
	ip_mreqn mreq = {in_aton("239.1.2.3"), in_aton("127.0.0.1"), 0};
	KT_EXPECT_EQ(opt(only, IP_ADD_MEMBERSHIP, &mreq, 8), 0);
	KT_EXPECT_EQ(opt(both, IP_ADD_MEMBERSHIP, &mreq, 8), 0);
	__be32 ifaddr = in_aton("127.0.0.1");
	KT_EXPECT_EQ(opt(tx, IP_MULTICAST_IF, &ifaddr, 4), 0);
	{
		seen_as_ipv6 o(only, true), b(both, false);
		KT_EXPECT_EQ(send(tx, "239.1.2.3", PORT, 4, 0, "6 ok"), 4);
		settle();
	}
	char seen[8];
	KT_EXPECT_STREQ(arrived(both, seen), "6");
	KT_EXPECT_STREQ(arrived(only, seen), "");
	socket *all[] = {only, both, tx};
	for (socket *s : all)
		sock_release(s);
}
