/*
 * The UDP and UDP-Lite checksum set-up over IPv6: coverage, the zero
 * checksum, a device sum verified, and the pseudo-header sum left for
 * the protocol, against checksums summed outside (tests/vectors/ipv6-vectors).
 */
#include <net/ipv6.h>
#include <net/udp.h>
#include <qarno/in.h>
#include <qarno/ktest.h>
#include "tests/net/ipv6/ipv6_pkt.h"
#include "tests/net/ipv6/ipv6_vectors.h"

namespace {

struct datagram {
	ip6t::packet p{IPPROTO_UDP};
	udphdr *uh;
	unsigned len;
	/* v's datagram with the checksum field check and length field len_field (0: its length). */
	datagram(const udp6_vector &v, u16 check, u16 len_field = 0, u8 proto = IPPROTO_UDP)
	{
		ipv6hdr *ip6 = ipv6_hdr(p.skb);
		ip6->nexthdr = proto;
		memcpy(&ip6->saddr, v.saddr, 16);
		memcpy(&ip6->daddr, v.daddr, 16);
		len = 8u + v.payload_len;
		udphdr h = {htons(v.sport), htons(v.dport), htons(len_field ? len_field : (u16)len), htons(check)};
		p.bytes(&h, sizeof(h)).bytes(v.payload, v.payload_len);
		skb_pull(p.skb, sizeof(ipv6hdr));
		uh = reinterpret_cast<udphdr *>(p.skb->data);
	}
	u16 completed() const { return csum_fold(csum_partial(p.skb->data, (int)len, p.skb->csum)); }
};

} // namespace

KTEST(udp6_csum, sums_left_for_udp_and_a_device_sum_verified)
{
	KT_ASSERT_GT(udp6_vectors_count, 0u);
	for (unsigned i = 0; i < udp6_vectors_count; i++) {
		const udp6_vector &v = udp6_vectors[i];
		datagram d(v, v.check);
		d.p.skb->ip_summed = CHECKSUM_NONE;
		KT_ASSERT_EQ(udp6_csum_init(d.p.skb, d.uh, IPPROTO_UDP), 0);
		KT_EXPECT_EQ(UDP_SKB_CB(d.p.skb)->cscov, d.len);
		KT_EXPECT_EQ(UDP_SKB_CB(d.p.skb)->partial_cov, 0);
		/* Completing over the datagram gives a valid checksum; a wrong one does not. */
		KT_EXPECT_EQ(d.completed(), 0);
		datagram bad(v, v.check ^ 1);
		bad.p.skb->ip_summed = CHECKSUM_NONE;
		KT_ASSERT_EQ(udp6_csum_init(bad.p.skb, bad.uh, IPPROTO_UDP), 0);
		KT_EXPECT_NE(bad.completed(), 0);

		datagram dev(v, v.check);
		dev.p.skb->ip_summed = CHECKSUM_COMPLETE;
		dev.p.skb->csum = csum_partial(dev.p.skb->data, (int)dev.len, 0);
		KT_ASSERT_EQ(udp6_csum_init(dev.p.skb, dev.uh, IPPROTO_UDP), 0);
		KT_EXPECT_EQ(dev.p.skb->ip_summed, CHECKSUM_UNNECESSARY);
		datagram devbad(v, v.check ^ 0x100);
		devbad.p.skb->ip_summed = CHECKSUM_COMPLETE;
		devbad.p.skb->csum = csum_partial(devbad.p.skb->data, (int)devbad.len, 0);
		KT_ASSERT_EQ(udp6_csum_init(devbad.p.skb, devbad.uh, IPPROTO_UDP), 0);
		KT_EXPECT_EQ(devbad.p.skb->ip_summed, CHECKSUM_COMPLETE);
	}
	/* IPv6 forbids a zero UDP checksum. */
	datagram zero(udp6_vectors[0], 0);
	KT_EXPECT_EQ(udp6_csum_init(zero.p.skb, zero.uh, IPPROTO_UDP), 1);
}

KTEST(udp6_csum, udplite_coverage)
{
	const udp6_vector &v = udp6_vectors[0];
	const u16 len = (u16)(8 + v.payload_len);
	const struct {
		u16 cov;
		int ret;
		u16 cscov;
		u8 partial;
	} cases[] = {
		{4, 1, len, 0}, {(u16)(len + 1), 1, len, 0}, {len, 0, len, 0}, {0, 0, len, 0}, {8, 0, 8, 1},
	};
	for (const auto &c : cases) {
		datagram d(v, v.check, c.cov, IPPROTO_UDPLITE);
		/* The builder reads 0 as the datagram's length. */
		if (!c.cov)
			d.uh->len = 0;
		d.p.skb->ip_summed = CHECKSUM_COMPLETE;
		d.p.skb->csum = 0;
		KT_EXPECT_EQ(udp6_csum_init(d.p.skb, d.uh, IPPROTO_UDPLITE), c.ret);
		KT_EXPECT_EQ(UDP_SKB_CB(d.p.skb)->cscov, c.cscov);
		KT_EXPECT_EQ(UDP_SKB_CB(d.p.skb)->partial_cov, c.partial);
		if (c.partial)
			KT_EXPECT_EQ(d.p.skb->ip_summed, CHECKSUM_NONE);
	}
	datagram zero(v, 0, 0, IPPROTO_UDPLITE);
	KT_EXPECT_EQ(udp6_csum_init(zero.p.skb, zero.uh, IPPROTO_UDPLITE), 1);
}
