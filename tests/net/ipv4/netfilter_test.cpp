/*
 * IPv4's re-routing of a locally made packet that a hook changed: the
 * new route for the packet's own flow, through the IPsec policies while
 * its transforms are still ahead; the checks of transport checksums.
 */
#include <net/dst.h>
#include <net/ip.h>
#include <net/route.h>
#include <net/xfrm.h>
#include <qarno/checksum.h>
#include <qarno/in.h>
#include <qarno/ktest.h>
#include <qarno/netfilter.h>
#include <qarno/string.h>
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

namespace {

/* 16 bytes of transport data, their checksum at offset 6 (UDP's place); a UDP-Lite header covers 8. */
skbuff *checked_packet(u8 proto, bool pseudo, unsigned covered, unsigned summed)
{
	u8 data[16] = {0x17, 0x70, 0x1b, 0x58, 0, (u8)covered, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
	u32 sum = csum_partial(data, (int)covered, 0);
	u16 check = pseudo ? csum_tcpudp_magic(in_aton(A), in_aton(B), sizeof(data), proto, sum) : csum_fold(sum);
	memcpy(&data[6], &check, 2);
	skbuff *skb = xfrmt::ip_packet(A, B, proto, data, sizeof(data));
	skb->ip_summed = (u8)summed;
	/* What a receiver's hardware sums: all the transport data. */
	skb->csum = csum_partial(data, sizeof(data), 0);
	return skb;
}

} // namespace

KTEST(ipv4_netfilter, transport_checksums_count_what_they_cover)
{
	constexpr unsigned N = CHECKSUM_NONE, C = CHECKSUM_COMPLETE, U = CHECKSUM_UNNECESSARY;
	constexpr unsigned PRE = NF_INET_PRE_ROUTING, FWD = NF_INET_FORWARD;
	struct {
		u8 proto;
		bool pseudo;      /* the checksum includes the pseudo-header */
		unsigned covered; /* bytes the sender's checksum covers; the check asks for as many */
		unsigned summed;
		unsigned hook;
		int flip;         /* a byte of the data turned bad after the checksum, or -1 */
		bool valid;
		unsigned summed_after;
	} cases[] = {
		{IPPROTO_UDP, true, 16, N, PRE, -1, true, N},
		{IPPROTO_UDP, true, 16, C, PRE, -1, true, U},
		{IPPROTO_UDP, true, 16, N, PRE, 12, false, N},
		{IPPROTO_UDP, true, 16, U, PRE, 12, true, U}, /* already verified */
		/* Partial coverage: the bytes after it do not count, whoever summed. */
		{IPPROTO_UDPLITE, true, 8, N, PRE, 12, true, N},
		{IPPROTO_UDPLITE, true, 8, C, PRE, -1, true, C},
		{IPPROTO_UDPLITE, true, 8, C, FWD, 2, false, C},
		{IPPROTO_UDPLITE, true, 8, N, PRE, 2, false, N},
		/* Protocol 0 is the plain sum, never with a pseudo-header. */
		{0, false, 16, C, PRE, -1, true, U},
		{0, true, 16, C, PRE, -1, false, C},
		{0, true, 16, N, PRE, -1, false, N},
	};
	for (auto &c : cases) {
		skbuff *skb = checked_packet(c.proto, c.pseudo, c.covered, c.summed);
		if (c.flip >= 0) {
			skb->data[sizeof(iphdr) + c.flip] ^= 0x40;
			skb->csum = csum_partial(skb->data + sizeof(iphdr), 16, 0);
		}
		u16 r = c.covered == 16 ? nf_ip_checksum(skb, c.hook, sizeof(iphdr), c.proto)
					: nf_ip_checksum_partial(skb, c.hook, sizeof(iphdr), c.covered, c.proto);
		KT_EXPECT_EQ(r == 0, c.valid);
		KT_EXPECT_EQ((unsigned)skb->ip_summed, c.summed_after);
		kfree_skb(skb);
	}
}
