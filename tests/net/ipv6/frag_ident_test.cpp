/*
 * Fragment identification: per destination from its peer record, never
 * 0 across the wrap, and from the shared counter for a route that asks
 * for no peer.
 */
#include <net/inetpeer.h>
#include <net/ipv6.h>
#include <net/net_namespace.h>
#include <qarno/ktest.h>
#include <qarno/net.h>
#include <qarno/string.h>
#include "tests/ktest/irqs_on.h"

KTEST(ipv6_frag_ident, per_destination_skipping_zero)
{
	kt_irqs_on irqs;
	static rt6_info rt;
	memset(&rt, 0, sizeof(rt));
	rt.rt6i_dst.s6_addr32[0] = htonl(0x20010db8);
	rt.rt6i_dst.s6_addr32[3] = htonl(9);
	KT_ASSERT_NOT_NULL(init_net.ipv6.peers);
	inetpeer_addr key = {{rt.rt6i_dst.s6_addr32[0], 0, 0, rt.rt6i_dst.s6_addr32[3]}, AF_INET6};
	inet_peer *peer = inet_getpeer(init_net.ipv6.peers, &key, 1);
	KT_ASSERT_NOT_NULL(peer);
	peer->ip_id_count = -1;

	frag_hdr f = {};
	ipv6_select_ident(&f, &rt);
	KT_EXPECT_EQ(f.identification, htonl(1));
	ipv6_select_ident(&f, &rt);
	KT_EXPECT_EQ(f.identification, htonl(2));

	/* Without a peer the shared counter answers and the destination's is left alone. */
	rt.dst.flags = DST_NOPEER;
	ipv6_select_ident(&f, &rt);
	u32 shared = ntohl(f.identification);
	ipv6_select_ident(&f, nullptr);
	KT_EXPECT_EQ(ntohl(f.identification), shared + 1 == 0 ? 1 : shared + 1);
	rt.dst.flags = 0;
	ipv6_select_ident(&f, &rt);
	KT_EXPECT_EQ(f.identification, htonl(3));
	inet_putpeer(peer);
}
