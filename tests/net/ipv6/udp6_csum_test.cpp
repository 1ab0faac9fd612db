/*
 * The UDP and UDP-Lite checksum set-up over IPv6: coverage, the zero
 * checksum, a device sum verified, and the pseudo-header sum left for
 * the protocol, against a checksum computed outside (RFC 2460 8.1).
 */
#include <net/ipv6.h>
#include <net/udp.h>
#include <qarno/in.h>
#include <qarno/ktest.h>
#include "tests/net/ipv6/ipv6_pkt.h"

namespace {

/* 2001:db8::1 port 1234 to 2001:db8::2 port 5678, "qarno": its checksum, by a host script. */
constexpr u16 QARNO_CHECK = 0x368f;

struct datagram {
	ip6t::packet p{IPPROTO_UDP};
	udphdr *uh;
	datagram(u16 check, u16 len_field = 13, u8 proto = IPPROTO_UDP)
	{
		ipv6_hdr(p.skb)->nexthdr = proto;
		udphdr h = {htons(1234), htons(5678), htons(len_field), htons(check)};
		p.bytes(&h, sizeof(h)).bytes("qarno", 5);
		skb_pull(p.skb, sizeof(ipv6hdr));
		uh = reinterpret_cast<udphdr *>(p.skb->data);
	}
};

} // namespace

KTEST(udp6_csum, sums_left_for_udp_and_a_device_sum_verified)
{
	datagram d(QARNO_CHECK);
	d.p.skb->ip_summed = CHECKSUM_NONE;
	KT_ASSERT_EQ(udp6_csum_init(d.p.skb, d.uh, IPPROTO_UDP), 0);
	KT_EXPECT_EQ(UDP_SKB_CB(d.p.skb)->cscov, 13);
	KT_EXPECT_EQ(UDP_SKB_CB(d.p.skb)->partial_cov, 0);
	/* Completing over the datagram gives a valid checksum. */
	KT_EXPECT_EQ(csum_fold(csum_partial(d.p.skb->data, 13, d.p.skb->csum)), 0);

	datagram bad(QARNO_CHECK ^ 1);
	bad.p.skb->ip_summed = CHECKSUM_NONE;
	KT_ASSERT_EQ(udp6_csum_init(bad.p.skb, bad.uh, IPPROTO_UDP), 0);
	KT_EXPECT_NE(csum_fold(csum_partial(bad.p.skb->data, 13, bad.p.skb->csum)), 0);

	datagram dev(QARNO_CHECK);
	dev.p.skb->ip_summed = CHECKSUM_COMPLETE;
	dev.p.skb->csum = csum_partial(dev.p.skb->data, 13, 0);
	KT_ASSERT_EQ(udp6_csum_init(dev.p.skb, dev.uh, IPPROTO_UDP), 0);
	KT_EXPECT_EQ(dev.p.skb->ip_summed, CHECKSUM_UNNECESSARY);

	datagram devbad(QARNO_CHECK ^ 0x100);
	devbad.p.skb->ip_summed = CHECKSUM_COMPLETE;
	devbad.p.skb->csum = csum_partial(devbad.p.skb->data, 13, 0);
	KT_ASSERT_EQ(udp6_csum_init(devbad.p.skb, devbad.uh, IPPROTO_UDP), 0);
	KT_EXPECT_EQ(devbad.p.skb->ip_summed, CHECKSUM_COMPLETE);

	/* IPv6 forbids a zero UDP checksum. */
	datagram zero(0);
	KT_EXPECT_EQ(udp6_csum_init(zero.p.skb, zero.uh, IPPROTO_UDP), 1);
}

KTEST(udp6_csum, udplite_coverage)
{
	const struct {
		u16 cov;
		int ret;
		u16 cscov;
		u8 partial;
	} cases[] = {
		{4, 1, 13, 0}, {14, 1, 13, 0}, {13, 0, 13, 0}, {0, 0, 13, 0}, {8, 0, 8, 1},
	};
	for (const auto &c : cases) {
		datagram d(QARNO_CHECK, c.cov, IPPROTO_UDPLITE);
		d.p.skb->ip_summed = CHECKSUM_COMPLETE;
		d.p.skb->csum = 0;
		KT_EXPECT_EQ(udp6_csum_init(d.p.skb, d.uh, IPPROTO_UDPLITE), c.ret);
		KT_EXPECT_EQ(UDP_SKB_CB(d.p.skb)->cscov, c.cscov);
		KT_EXPECT_EQ(UDP_SKB_CB(d.p.skb)->partial_cov, c.partial);
		if (c.partial)
			KT_EXPECT_EQ(d.p.skb->ip_summed, CHECKSUM_NONE);
	}
	datagram zero(0, 13, IPPROTO_UDPLITE);
	KT_EXPECT_EQ(udp6_csum_init(zero.p.skb, zero.uh, IPPROTO_UDPLITE), 1);
}
