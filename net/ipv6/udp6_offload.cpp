/*
 * UDP fragmentation offload over IPv6: one large datagram handed down
 * whole, checksummed here when the device cannot take it, given a
 * fragment header behind its unfragmentable headers and cut into
 * fragments of the segment size (IPv6's offload layer numbers their
 * offsets). A header chain that runs past the packet is refused, as a
 * packet socket's sender chooses it.
 */
#include <net/ip.h>
#include <net/ipv6.h>
#include <net/udp.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/string.h>

#include "ip6_offload_internal.h"

int udp6_ufo_send_check(skbuff *skb)
{
	if (!pskb_may_pull(skb, sizeof(udphdr)))
		return -EINVAL;
	const ipv6hdr *ipv6h = ipv6_hdr(skb);
	udphdr *uh = udp_hdr(skb);
	uh->check = (u16)~csum_ipv6_magic(&ipv6h->saddr, &ipv6h->daddr, skb->len, IPPROTO_UDP, 0);
	skb->csum_start = (u16)(skb->transport_header - skb->head);
	skb->csum_offset = __builtin_offsetof(udphdr, check);
	skb->ip_summed = CHECKSUM_PARTIAL;
	return 0;
}

skbuff *udp6_ufo_fragment(skbuff *skb, netdev_features_t features)
{
	skbuff *ready = udp_ufo_prepare(skb, features);
	if (ready != skb)
		return ready;

	if (skb->mac_header - skb->head < (int)sizeof(frag_hdr) &&
	    pskb_expand_head(skb, sizeof(frag_hdr), 0, GFP_ATOMIC))
		return ERR_PTR<skbuff>(-EINVAL);

	u8 *prevhdr;
	int unfrag_ip6hlen = ip6_find_1stfragopt(skb, &prevhdr);
	if (unfrag_ip6hlen < 0)
		return ERR_PTR<skbuff>(-EINVAL);
	u8 nexthdr = *prevhdr;
	*prevhdr = NEXTHDR_FRAGMENT;
	unsigned int unfrag_len = (unsigned int)(skb->network_header - skb->mac_header) + (unsigned int)unfrag_ip6hlen;
	memmove(skb->mac_header - sizeof(frag_hdr), skb->mac_header, unfrag_len);
	skb->mac_header -= sizeof(frag_hdr);
	skb->network_header -= sizeof(frag_hdr);

	auto *fptr = reinterpret_cast<frag_hdr *>(skb->network_header + unfrag_ip6hlen);
	fptr->nexthdr = nexthdr;
	fptr->reserved = 0;
	ipv6_select_ident(fptr, reinterpret_cast<rt6_info *>(skb_dst(skb)));
	return skb_segment(skb, features);
}

static constinit const net_offload udpv6_offload = {
	.gso_segment = udp6_ufo_fragment,
	.gso_send_check = udp6_ufo_send_check,
	.gro_receive = nullptr,
	.gro_complete = nullptr,
	.flags = 0,
};

int udp_offload_init() { return inet6_add_offload(&udpv6_offload, IPPROTO_UDP); }
