/*
 * IPv6 packets laid out byte by byte for the IPv6 routine tests: an IPv6
 * header with a next-header value, then the extension headers and
 * payload the test appends, in a linear buffer whose network header is
 * the IPv6 header.
 */
#pragma once

#include <net/ipv6.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>

namespace ip6t {

struct packet {
	skbuff *skb;
	/* room: linear bytes the buffer can hold; the bytes behind the data are set to tail_fill. */
	explicit packet(u8 nexthdr, unsigned room = 512, u8 tail_fill = 0)
	{
		skb = alloc_skb(room, GFP_KERNEL);
		memset(skb->data, tail_fill, room);
		skb_reset_network_header(skb);
		auto *ip6 = reinterpret_cast<ipv6hdr *>(skb_put(skb, sizeof(ipv6hdr)));
		memset(ip6, 0, sizeof(*ip6));
		ip6->priority_version = 0x60;
		ip6->nexthdr = nexthdr;
		ip6->hop_limit = 64;
		ip6->saddr.s6_addr32[0] = htonl(0x20010db8);
		ip6->saddr.s6_addr32[3] = htonl(1);
		ip6->daddr.s6_addr32[0] = htonl(0x20010db8);
		ip6->daddr.s6_addr32[3] = htonl(2);
	}
	~packet() { kfree_skb(skb); }
	packet(const packet &) = delete;
	packet &operator=(const packet &) = delete;

	packet &bytes(const void *p, unsigned n)
	{
		memcpy(skb_put(skb, n), p, n);
		ipv6_hdr(skb)->payload_len = htons((u16)(skb->len - sizeof(ipv6hdr)));
		return *this;
	}
	/* An options-style header (hop-by-hop, routing, destination) of (len + 1) x 8 bytes, padded with PadN. */
	packet &opts(u8 next, u8 len)
	{
		static u8 h[2048];
		memset(h, 0, sizeof(h));
		h[0] = next;
		h[1] = len;
		unsigned n = (len + 1u) * 8;
		if (n > 2) {
			h[2] = 1;
			h[3] = (u8)(n - 4);
		}
		return bytes(h, n);
	}
	packet &frag(u8 next, u16 offset_and_flags, u32 id = 0x12345678)
	{
		frag_hdr f = {next, 0, htons(offset_and_flags), htonl(id)};
		return bytes(&f, sizeof(f));
	}
	packet &zeros(unsigned n)
	{
		u8 z[64] = {};
		return bytes(z, n);
	}
};

} // namespace ip6t
