/*
 * IPv4 receive and output tests' fixture: routes of the test's own (a
 * chosen type, input and output, and MTU) on a test card, IPv4 packets
 * built byte by byte, and a recorder of what an output function got.
 */
#pragma once

#include <net/dst.h>
#include <net/ip.h>
#include <net/route.h>
#include <qarno/checksum.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/net/test_nic.h"

namespace ipt {

inline unsigned int route_mtu = 1500;
inline unsigned int fixture_mtu(const dst_cache_entry *) { return route_mtu; }

/* A family of routes for the test: entries of rtable size, MTU route_mtu. */
struct routes {
	dst_ops ops = {};
	testnic::nic *nic;
	routes()
	{
		ops.family = 2;
		ops.mtu = fixture_mtu;
		ops.cow_metrics = dst_cow_metrics_generic;
		ops.kmem_cachep = kmem_cache_create("ipt_rtable", sizeof(rtable), 0, 0, nullptr);
		nic = testnic::add({}, true);
		route_mtu = 1500;
	}
	~routes()
	{
		testnic::remove(nic);
		kmem_cache_destroy(ops.kmem_cachep);
	}
	/* A route of type on the card, destroyed by its last release. */
	rtable *make(u16 type, int (*input)(skbuff *), int (*output)(skbuff *) = dst_discard)
	{
		auto *rt = static_cast<rtable *>(dst_alloc(&ops, nic->dev, 1, DST_OBSOLETE_NONE, DST_NOCACHE));
		rt->rt_type = type;
		rt->rt_flags = type == RTN_BROADCAST ? RTCF_BROADCAST : type == RTN_MULTICAST ? RTCF_MULTICAST : 0;
		rt->dst.input = input;
		rt->dst.output = output;
		return rt;
	}
};

struct header {
	u8 ihl = 5, version = 4, tos = 0, ttl = 64, protocol = 253;
	u16 frag_off = 0;   /* host order */
	int tot_len = -1;   /* -1: the header and payload */
	bool good_csum = true;
	__be32 saddr = htonl(0xc0a80102), daddr = htonl(0xc0a80101);
};

/*
 * A received buffer: the header, payload bytes i & 0xff, then extra
 * trailing bytes, with the network header at data.
 */
inline skbuff *packet(const header &h, unsigned int payload, unsigned int trailing = 0, net_device *dev = nullptr)
{
	unsigned int hlen = h.ihl >= 5 ? h.ihl * 4u : 20u;
	skbuff *skb = alloc_skb(128 + hlen + payload + trailing, GFP_KERNEL);
	skb_reserve(skb, 64);
	u8 *p = skb_put(skb, hlen + payload + trailing);
	memset(p, 0, hlen);
	iphdr *iph = reinterpret_cast<iphdr *>(p);
	iph->ihl = h.ihl & 15;
	iph->version = h.version & 15;
	iph->tos = h.tos;
	iph->tot_len = htons((u16)(h.tot_len >= 0 ? h.tot_len : (int)(hlen + payload)));
	iph->id = htons(0x1234);
	iph->frag_off = htons(h.frag_off);
	iph->ttl = h.ttl;
	iph->protocol = h.protocol;
	iph->saddr = h.saddr;
	iph->daddr = h.daddr;
	if (hlen > 20)
		memset(p + 20, 1, hlen - 20); /* no-ops */
	iph->check = csum_fold(csum_partial(p, (int)hlen, 0));
	if (!h.good_csum)
		iph->check ^= 1;
	for (unsigned int i = 0; i < payload + trailing; i++)
		p[hlen + i] = (u8)i;
	skb_reset_network_header(skb);
	skb->dev = dev;
	skb->protocol = htons(0x0800);
	return skb;
}

/* A copy of the IP counters, to compare moves against. */
struct ip_counts {
	u64 v[u8(ip_mib::MAX)];
	ip_counts() { memcpy(v, init_net.ipv4.mib.ip, sizeof(v)); }
	u64 moved(ip_mib f) const { return init_net.ipv4.mib.ip[u8(f)] - v[u8(f)]; }
	/* How many counters moved at all. */
	int changed() const
	{
		int n = 0;
		for (int i = 1; i < u8(ip_mib::MAX); i++)
			n += init_net.ipv4.mib.ip[i] != v[i];
		return n;
	}
};

/* What an output function was handed: each fragment's header fields and payload. */
struct sent_frag {
	unsigned int len;
	u16 frag_off, tot_len;
	bool csum_ok;
	skbuff *skb; /* the buffer's address, only for comparison */
};
inline sent_frag frags[64];
inline int nfrags;
inline u8 reassembled[70000];
inline int output_result;

inline int record_output(skbuff *skb)
{
	iphdr *iph = ip_hdr(skb);
	unsigned int hlen = iph->ihl * 4;
	sent_frag &f = frags[nfrags < 64 ? nfrags : 63];
	f.len = skb->len;
	f.frag_off = ntohs(iph->frag_off);
	f.tot_len = ntohs(iph->tot_len);
	f.csum_ok = csum_fold(csum_partial(iph, (int)hlen, 0)) == 0;
	f.skb = skb;
	unsigned int off = (f.frag_off & IP_OFFSET) * 8u;
	if (off + skb->len - hlen <= sizeof(reassembled))
		skb_copy_bits(skb, (int)hlen, reassembled + off, (int)(skb->len - hlen));
	nfrags++;
	int ret = output_result;
	kfree_skb(skb);
	return ret;
}

inline void reset_output()
{
	nfrags = 0;
	output_result = 0;
	memset(reassembled, 0, sizeof(reassembled));
}

} // namespace ipt
