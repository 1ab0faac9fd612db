/*
 * TCP over IPv6 in segmentation and receive merging: the checksum set-up
 * before software segmentation, the checksum check of a received segment
 * before the generic TCP merge, and the completed checksum field of a
 * merged packet. The cutting and merging themselves are TCP's.
 */
#include <net/ip.h>
#include <net/ipv6.h>
#include <net/tcp.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/netif.h>

#include "ip6_offload_internal.h"

int tcp_v6_gso_send_check(skbuff *skb)
{
	if (!pskb_may_pull(skb, sizeof(tcphdr)))
		return -EINVAL;
	const ipv6hdr *ipv6h = ipv6_hdr(skb);
	tcphdr *th = tcp_hdr(skb);
	th->check = 0;
	skb->ip_summed = CHECKSUM_PARTIAL;
	th->check = (u16)~csum_ipv6_magic(&ipv6h->saddr, &ipv6h->daddr, skb->len, IPPROTO_TCP, 0);
	skb->csum_start = (u16)(skb->transport_header - skb->head);
	skb->csum_offset = __builtin_offsetof(tcphdr, check);
	return 0;
}

skbuff **tcp6_gro_receive(skbuff **head, skbuff *skb)
{
	const ipv6hdr *iph = static_cast<const ipv6hdr *>(skb_gro_network_header(skb));
	if (!tcp_gro_sum_ok(skb, csum_ipv6_nofold(&iph->saddr, &iph->daddr, skb_gro_len(skb), IPPROTO_TCP, 0))) {
		NAPI_GRO_CB(skb)->flush = 1;
		return nullptr;
	}
	return tcp_gro_receive(head, skb);
}

int tcp6_gro_complete(skbuff *skb)
{
	const ipv6hdr *iph = ipv6_hdr(skb);
	tcphdr *th = tcp_hdr(skb);
	th->check = (u16)~csum_ipv6_magic(&iph->saddr, &iph->daddr, skb->len - (unsigned int)skb_transport_offset(skb),
					  IPPROTO_TCP, 0);
	skb_shinfo(skb)->gso_type = SKB_GSO_TCPV6;
	return tcp_gro_complete(skb);
}

static constinit const net_offload tcpv6_offload = {
	.gso_segment = tcp_tso_segment,
	.gso_send_check = tcp_v6_gso_send_check,
	.gro_receive = tcp6_gro_receive,
	.gro_complete = tcp6_gro_complete,
	.flags = 0,
};

int tcpv6_offload_init() { return inet6_add_offload(&tcpv6_offload, IPPROTO_TCP); }
