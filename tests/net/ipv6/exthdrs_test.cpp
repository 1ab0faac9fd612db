/*
 * The extension-header walkers over first and later fragments, routing,
 * authentication and options headers, truncated chains, and the end of
 * the unfragmentable part with chains that claim more than the packet
 * holds.
 */
#include <net/ipv6.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/ktest.h>
#include "tests/ktest/log_text.h"
#include "tests/net/ipv6/ipv6_pkt.h"

using ip6t::packet;

KTEST(ipv6_exthdrs, skip_over_first_and_later_fragments)
{
	packet first(NEXTHDR_HOP);
	first.opts(NEXTHDR_FRAGMENT, 0).frag(IPPROTO_TCP, IP6_MF).zeros(20);
	u8 nh = NEXTHDR_HOP;
	__be16 fo = 0xFFFF;
	KT_EXPECT_EQ(ipv6_skip_exthdr(first.skb, 40, &nh, &fo), 56);
	KT_EXPECT_EQ(nh, IPPROTO_TCP);
	KT_EXPECT_EQ(fo, htons(IP6_MF));

	packet later(NEXTHDR_FRAGMENT);
	later.frag(IPPROTO_UDP, 1480).zeros(8);
	nh = NEXTHDR_FRAGMENT;
	KT_EXPECT_EQ(ipv6_skip_exthdr(later.skb, 40, &nh, &fo), 40);
	KT_EXPECT_EQ(nh, NEXTHDR_FRAGMENT);
	KT_EXPECT_EQ(fo, htons(1480));

	/* Authentication counts in 4-byte words; no next header and a cut chain end the walk. */
	packet ah(NEXTHDR_AUTH);
	u8 auth[24] = {IPPROTO_UDP, 4};
	ah.bytes(auth, sizeof(auth)).zeros(8);
	nh = NEXTHDR_AUTH;
	KT_EXPECT_EQ(ipv6_skip_exthdr(ah.skb, 40, &nh, &fo), 64);
	KT_EXPECT_EQ(nh, IPPROTO_UDP);
	packet none(NEXTHDR_HOP);
	none.opts(NEXTHDR_NONE, 0);
	nh = NEXTHDR_HOP;
	KT_EXPECT_EQ(ipv6_skip_exthdr(none.skb, 40, &nh, &fo), -1);
	packet cut(NEXTHDR_HOP);
	cut.zeros(1);
	nh = NEXTHDR_HOP;
	KT_EXPECT_EQ(ipv6_skip_exthdr(cut.skb, 40, &nh, &fo), -1);
}

KTEST(ipv6_exthdrs, find_hdr_targets_flags_and_errors)
{
	packet later(NEXTHDR_HOP);
	later.opts(NEXTHDR_FRAGMENT, 0).frag(IPPROTO_UDP, 1480 | IP6_MF).zeros(8);
	unsigned off = 0;
	unsigned short fragoff = 0xFFFF;
	int flags = 0;
	KT_EXPECT_EQ(ipv6_find_hdr(later.skb, &off, -1, &fragoff, &flags), IPPROTO_UDP);
	KT_EXPECT_EQ(fragoff, 1480);
	KT_EXPECT_EQ(flags, IP6_FH_F_FRAG);
	off = 0;
	KT_EXPECT_EQ(ipv6_find_hdr(later.skb, &off, IPPROTO_TCP, &fragoff, nullptr), -ENOENT);
	KT_EXPECT_EQ(fragoff, 0);
	off = 0;
	KT_EXPECT_EQ(ipv6_find_hdr(later.skb, &off, NEXTHDR_HOP, nullptr, nullptr), NEXTHDR_HOP);
	KT_EXPECT_EQ(off, 40u);

	/* A routing header with no segments left is passed over on request, even as the target. */
	packet rt(NEXTHDR_ROUTING);
	u8 rh[8] = {IPPROTO_TCP, 0, 0, 0};
	rt.bytes(rh, sizeof(rh)).zeros(20);
	off = 0;
	flags = IP6_FH_F_SKIP_RH;
	KT_EXPECT_EQ(ipv6_find_hdr(rt.skb, &off, NEXTHDR_ROUTING, nullptr, &flags), -ENOENT);
	off = 0;
	KT_EXPECT_EQ(ipv6_find_hdr(rt.skb, &off, NEXTHDR_ROUTING, nullptr, nullptr), NEXTHDR_ROUTING);
	KT_EXPECT_EQ(off, 40u);
	/* The upper-layer header itself is found, as is the first one after the chain. */
	off = 0;
	KT_EXPECT_EQ(ipv6_find_hdr(rt.skb, &off, IPPROTO_TCP, nullptr, nullptr), IPPROTO_TCP);
	KT_EXPECT_EQ(off, 48u);
	off = 0;
	KT_EXPECT_EQ(ipv6_find_hdr(rt.skb, &off, -1, nullptr, nullptr), IPPROTO_TCP);
	KT_EXPECT_EQ(off, 48u);

	packet ah(NEXTHDR_AUTH);
	u8 auth[24] = {IPPROTO_TCP, 4};
	ah.bytes(auth, sizeof(auth)).zeros(20);
	off = 0;
	flags = IP6_FH_F_AUTH;
	KT_EXPECT_EQ(ipv6_find_hdr(ah.skb, &off, -1, nullptr, &flags), NEXTHDR_AUTH);
	KT_EXPECT_EQ(off, 40u);
	off = 0;
	KT_EXPECT_EQ(ipv6_find_hdr(ah.skb, &off, -1, nullptr, nullptr), IPPROTO_TCP);
	KT_EXPECT_EQ(off, 64u);

	/* A starting offset must hold an IPv6 header. */
	u64 mark = ring_mark();
	off = 8;
	KT_EXPECT_EQ(ipv6_find_hdr(ah.skb, &off, -1, nullptr, nullptr), -EBADMSG);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "IPv6 header not found"));
	packet cut(NEXTHDR_HOP);
	cut.zeros(1);
	off = 0;
	KT_EXPECT_EQ(ipv6_find_hdr(cut.skb, &off, IPPROTO_TCP, nullptr, nullptr), -EBADMSG);
}

KTEST(ipv6_exthdrs, find_tlv_within_its_header)
{
	packet p(NEXTHDR_DEST);
	const u8 pads[8] = {IPPROTO_UDP, 0, IPV6_TLV_PAD1, 1, 2, 0, 0, IPV6_TLV_PAD1};
	const u8 hao[8] = {IPPROTO_UDP, 0, IPV6_TLV_PAD1, IPV6_TLV_HAO, 4, 0, 0, 0};
	const u8 overlong[8] = {IPPROTO_UDP, 0, 5, 9, 0, 0, 0, 0};
	const u8 len_at_end[8] = {IPPROTO_UDP, 0, 1, 3, 0, 0, 0, 7};
	p.bytes(pads, 8).bytes(hao, 8).bytes(overlong, 8).bytes(len_at_end, 8);
	KT_EXPECT_EQ(ipv6_find_tlv(p.skb, 40, IPV6_TLV_HAO), -1);
	KT_EXPECT_EQ(ipv6_find_tlv(p.skb, 48, IPV6_TLV_HAO), 51);
	KT_EXPECT_EQ(ipv6_find_tlv(p.skb, 56, IPV6_TLV_HAO), -1);
	/* The last byte is an option type whose length byte lies past the header. */
	KT_EXPECT_EQ(ipv6_find_tlv(p.skb, 64, IPV6_TLV_HAO), -1);
	/* A header longer than the data. */
	p.skb->network_header[65] = 1;
	KT_EXPECT_EQ(ipv6_find_tlv(p.skb, 64, 7), -1);
	p.skb->network_header[65] = 0;
	KT_EXPECT_EQ(ipv6_find_tlv(p.skb, 64, 7), 71);
}

KTEST(ipv6_exthdrs, first_fragmentable_header)
{
	/* Destination options after a routing header are fragmentable; before it they are not. */
	packet p(NEXTHDR_DEST);
	p.opts(NEXTHDR_HOP, 0).opts(NEXTHDR_ROUTING, 0).opts(NEXTHDR_DEST, 0).opts(IPPROTO_UDP, 0).zeros(8);
	u8 *nh = nullptr;
	KT_EXPECT_EQ(ip6_find_1stfragopt(p.skb, &nh), 64);
	KT_EXPECT_EQ(nh, p.skb->network_header + 56);

	/* A home-address option keeps them with the unfragmentable part. */
	packet h(NEXTHDR_ROUTING);
	const u8 hao[8] = {IPPROTO_UDP, 0, IPV6_TLV_PAD1, IPV6_TLV_HAO, 4, 0, 0, 0};
	h.opts(NEXTHDR_DEST, 0).bytes(hao, 8).zeros(8);
	KT_EXPECT_EQ(ip6_find_1stfragopt(h.skb, &nh), 56);
	KT_EXPECT_EQ(*nh, IPPROTO_UDP);

	packet bare(IPPROTO_UDP);
	bare.zeros(8);
	KT_EXPECT_EQ(ip6_find_1stfragopt(bare.skb, &nh), 40);
	KT_EXPECT_EQ(nh, &ipv6_hdr(bare.skb)->nexthdr);
}

KTEST(ipv6_exthdrs, first_fragmentable_header_of_chains_past_the_data)
{
	/* The data ends one byte into a hop-by-hop header; behind it lies a length that would fit. */
	packet cut(NEXTHDR_HOP, 512, 0);
	cut.zeros(1);
	u8 *nh = nullptr;
	KT_EXPECT_EQ(ip6_find_1stfragopt(cut.skb, &nh), -EINVAL);

	/* A header that claims 2048 bytes of a 56-byte packet. */
	packet lng(NEXTHDR_HOP);
	lng.opts(IPPROTO_UDP, 0).zeros(8);
	lng.skb->network_header[41] = 255;
	KT_EXPECT_EQ(ip6_find_1stfragopt(lng.skb, &nh), -EINVAL);

	/* Headers that fit but sum past 64 KiB: a 16-bit offset would wrap back into the packet. */
	constexpr unsigned N = 33;
	packet big(NEXTHDR_HOP, 40 + N * 2048 + 16);
	for (unsigned i = 0; i < N; i++)
		big.opts(NEXTHDR_HOP, 255);
	big.zeros(8);
	KT_EXPECT_EQ(ip6_find_1stfragopt(big.skb, &nh), -EINVAL);
	/* Just under the limit the same chain ends at its last header. */
	packet fits(NEXTHDR_HOP, 40 + 31 * 2048 + 16);
	for (unsigned i = 0; i < 31; i++)
		fits.opts(i == 30 ? (u8)IPPROTO_UDP : NEXTHDR_HOP, 255);
	fits.zeros(8);
	KT_EXPECT_EQ(ip6_find_1stfragopt(fits.skb, &nh), 40 + 31 * 2048);
}
