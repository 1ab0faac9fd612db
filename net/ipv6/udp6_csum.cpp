/*
 * The checksum set-up of a received UDP or UDP-Lite datagram over IPv6:
 * the coverage, the zero checksum IPv6 forbids, and the pseudo-header
 * sum the protocol completes.
 */
#include <net/ipv6.h>
#include <net/udp.h>
#include <qarno/in.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/printk.h>

u32 csum_ipv6_nofold(const in6_addr *saddr, const in6_addr *daddr, u32 len, u8 proto, u32 csum)
{
	u64 s = csum;
	for (int i = 0; i < 4; i++)
		s += (u64)saddr->s6_addr32[i] + daddr->s6_addr32[i];
	s += htonl(len);
	s += htonl(proto);
	s = (s & 0xffffffff) + (s >> 32);
	s = (s & 0xffffffff) + (s >> 32);
	return (u32)s;
}

int udp6_csum_init(skbuff *skb, udphdr *uh, int proto)
{
	UDP_SKB_CB(skb)->partial_cov = 0;
	UDP_SKB_CB(skb)->cscov = (u16)skb->len;
	if (proto == IPPROTO_UDPLITE) {
		int err = udplite_checksum_init(skb, uh);
		if (err)
			return err;
	}
	/* IPv6 has no header checksum: UDP's own is mandatory. */
	if (uh->check == 0) {
		if (net_msg_warn && net_ratelimit())
			printk(KERN_INFO "IPv6: udp checksum is 0\n");
		return 1;
	}
	const ipv6hdr *ip6 = ipv6_hdr(skb);
	if (skb->ip_summed == CHECKSUM_COMPLETE &&
	    !csum_ipv6_magic(&ip6->saddr, &ip6->daddr, skb->len, (u8)proto, skb->csum))
		skb->ip_summed = CHECKSUM_UNNECESSARY;
	if (!(skb->ip_summed & CHECKSUM_UNNECESSARY))
		skb->csum = ~(u32)csum_ipv6_magic(&ip6->saddr, &ip6->daddr, skb->len, (u8)proto, 0);
	return 0;
}
