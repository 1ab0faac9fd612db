/*
 * The IPv4 ends of IPsec input: the entry points of the transform types'
 * protocol handlers, the hand-over of a transport-mode packet to IPv4
 * again, and ESP carried in UDP with its NAT keep-alives.
 */
#include <net/ip.h>
#include <net/route.h>
#include <net/udp.h>
#include <net/xfrm.h>
#include <qarno/in.h>
#include <qarno/netdevice.h>
#include <qarno/netfilter.h>
#include <qarno/string.h>

int xfrm4_extract_input(xfrm_state *, skbuff *skb) { return xfrm4_extract_header(skb); }

int xfrm4_rcv_encap_finish(skbuff *skb)
{
	if (!skb_dst(skb)) {
		const iphdr *iph = ip_hdr(skb);
		if (ip_route_input_noref(skb, iph->daddr, iph->saddr, iph->tos, skb->dev)) {
			kfree_skb(skb);
			return NET_RX_DROP;
		}
	}
	return dst_input(skb);
}

int xfrm4_transport_finish(skbuff *skb, int)
{
	iphdr *iph = ip_hdr(skb);
	iph->protocol = XFRM_SKB_CB(skb)->mode.protocol;
	skb_push(skb, (unsigned)(skb->data - skb->network_header));
	iph->tot_len = htons((u16)skb->len);
	ip_send_check(iph);
	NF_HOOK(NFPROTO_IPV4, NF_INET_PRE_ROUTING, skb, skb->dev, nullptr, xfrm4_rcv_encap_finish);
	return 0;
}

static void xfrm4_input_lookup_words(skbuff *skb)
{
	XFRM_SKB_CB(skb)->seq.lookup.family = AF_INET;
	XFRM_SKB_CB(skb)->seq.lookup.daddroff = __builtin_offsetof(iphdr, daddr);
}

int xfrm4_rcv_encap(skbuff *skb, int nexthdr, __be32 spi, int encap_type)
{
	xfrm4_input_lookup_words(skb);
	return xfrm_input(skb, nexthdr, spi, encap_type);
}

int xfrm4_rcv(skbuff *skb) { return xfrm4_rcv_encap(skb, ip_hdr(skb)->protocol, 0, 0); }

int xfrm4_udp_encap_rcv(sock *sk, skbuff *skb)
{
	u16 encap_type = udp_sk(sk)->encap_type;
	if (!encap_type)
		return 1;

	/* The UDP payload: at least its first 8 bytes must be at hand. */
	int len = (int)skb->len - (int)sizeof(udphdr);
	if (!pskb_may_pull(skb, sizeof(udphdr) + (unsigned)(len < 8 ? (len < 0 ? 0 : len) : 8)))
		return 1;
	const u8 *udpdata = reinterpret_cast<const u8 *>(udp_hdr(skb)) + sizeof(udphdr);
	u32 w[2] = {};
	memcpy(w, udpdata, len < 8 ? (len < 0 ? 0 : len) : 8);

	if (len == 1 && udpdata[0] == 0xff)
		goto drop; /* a NAT keep-alive */
	if (encap_type == UDP_ENCAP_ESPINUDP_NON_IKE) {
		if (len > 16 && w[0] == 0 && w[1] == 0)
			len = sizeof(udphdr) + 8;
		else
			return 1;
	} else {
		if (len > 8 && w[0] != 0)
			len = sizeof(udphdr);
		else
			return 1; /* IKE, or too short to be ESP */
	}

	if (skb_cloned(skb) && pskb_expand_head(skb, 0, 0, GFP_ATOMIC))
		goto drop;
	{
		iphdr *iph = ip_hdr(skb);
		int iphlen = iph->ihl << 2;
		iph->tot_len = htons((u16)(ntohs(iph->tot_len) - len));
		if ((int)skb->len < iphlen + len)
			goto drop;
	}
	skb_pull(skb, (unsigned)len);
	skb_reset_transport_header(skb);
	return xfrm4_rcv_encap(skb, IPPROTO_ESP, 0, encap_type);

drop:
	kfree_skb(skb);
	return 0;
}
