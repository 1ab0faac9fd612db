/*
 * IPv4's re-routing of a locally made packet that a hook changed: the
 * new route for the packet's own flow, through the IPsec policies while
 * its transforms are still ahead.
 */
#include <net/dst.h>
#include <net/ip.h>
#include <net/route.h>
#include <net/xfrm.h>
#include <qarno/in.h>
#include <qarno/ktest.h>
#include <qarno/netfilter.h>
#include "tests/net/xfrm/xfrm_fixture.h"

namespace {

constexpr const char *A = "127.0.0.1", *B = "127.0.0.2";

/* A UDP datagram from A to B on its ordinary route, as a hook at local-out sees it. */
skbuff *local_out_packet()
{
	const u8 udp[8] = {0x17, 0x70, 0x1b, 0x58, 0, 8, 0, 0}; /* 6000 -> 7000 */
	skbuff *skb = xfrmt::ip_packet(A, B, IPPROTO_UDP, udp, sizeof(udp));
	ipv4_flow_key fl4;
	flowi4_init_output(&fl4, 0, 0, 0, 0, IPPROTO_UDP, 0, in_aton(B), in_aton(A), 0, 0);
	rtable *rt = __ip_route_output_key(&init_net, &fl4);
	if (IS_ERR(rt)) {
		kfree_skb(skb);
		return nullptr;
	}
	skb_dst_set(skb, &rt->dst);
	return skb;
}

} // namespace

KTEST(ipv4_netfilter, a_rerouted_packet_takes_the_bundle_of_its_policy)
{
	xfrmt::lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	xfrm_state *x;
	KT_ASSERT_EQ(xfrmt::add_sa({A, B, 0x302}, &x), 0);
	KT_ASSERT_EQ(xfrmt::add_policy({XFRM_POLICY_OUT, A, B, IPPROTO_UDP}), 0);

	skbuff *skb = local_out_packet();
	KT_ASSERT_NOT_NULL(skb);
	KT_ASSERT_EQ(ip_route_me_harder(skb, RTN_UNSPEC), 0);
	KT_EXPECT_EQ(skb_dst(skb)->xfrm, x);
	KT_EXPECT_EQ(skb_dst(skb)->output, xfrm4_output);
	kfree_skb(skb);

	/* Already through its transforms: the plain route. */
	skb = local_out_packet();
	KT_ASSERT_NOT_NULL(skb);
	IPCB(skb)->flags |= IPSKB_XFRM_TRANSFORMED;
	KT_ASSERT_EQ(ip_route_me_harder(skb, RTN_UNSPEC), 0);
	KT_EXPECT_NULL(skb_dst(skb)->xfrm);
	kfree_skb(skb);

	/* A blocking policy: the packet has no route. */
	xfrm_policy_flush(&init_net, 0, nullptr);
	KT_ASSERT_EQ(xfrmt::add_policy({.dir = XFRM_POLICY_OUT, .src = A, .dst = B, .action = XFRM_POLICY_BLOCK}), 0);
	skb = local_out_packet();
	KT_ASSERT_NOT_NULL(skb);
	KT_EXPECT_EQ(ip_route_me_harder(skb, RTN_UNSPEC), -1);
	kfree_skb(skb);
}
