/*
 * UDP fragmentation offload: one large UDP datagram handed down whole,
 * checksummed here when the device cannot take it and cut into IPv4
 * fragments of the segment size (IPv4's offload layer numbers them).
 */
#include <net/ip.h>
#include <net/udp.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>

int udp4_ufo_send_check(skbuff *skb)
{
	if (!pskb_may_pull(skb, sizeof(udphdr)))
		return -EINVAL;
	const iphdr *iph = ip_hdr(skb);
	udphdr *uh = udp_hdr(skb);
	uh->check = 0;
	uh->check = (u16)~csum_tcpudp_magic(iph->saddr, iph->daddr, skb->len, IPPROTO_UDP, 0);
	skb->csum_start = (u16)(skb->transport_header - skb->head);
	skb->csum_offset = __builtin_offsetof(udphdr, check);
	skb->ip_summed = CHECKSUM_PARTIAL;
	return 0;
}

skbuff *udp_ufo_prepare(skbuff *skb, netdev_features_t features)
{
	unsigned int mss = skb_shinfo(skb)->gso_size;
	if (skb->len <= mss)
		return ERR_PTR<skbuff>(-EINVAL);

	if (skb_gso_ok(skb, features | netif_f(NETIF_F_GSO_ROBUST_BIT))) {
		u16 type = skb_shinfo(skb)->gso_type;
		if ((type & ~(SKB_GSO_UDP | SKB_GSO_DODGY | SKB_GSO_GRE)) || !(type & SKB_GSO_UDP))
			return ERR_PTR<skbuff>(-EINVAL);
		skb_shinfo(skb)->gso_segs = (u16)((skb->len + mss - 1) / mss);
		return nullptr;
	}

	int offset = skb_checksum_start_offset(skb);
	u32 csum = skb_checksum(skb, offset, (int)skb->len - offset, 0);
	u16 check = csum_fold(csum);
	/* A zero field would say the datagram carries no checksum. */
	if (!check)
		check = 0xFFFF;
	__builtin_memcpy(skb->data + offset + skb->csum_offset, &check, 2);
	skb->ip_summed = CHECKSUM_NONE;
	return skb;
}

skbuff *udp4_ufo_fragment(skbuff *skb, netdev_features_t features)
{
	skbuff *ready = udp_ufo_prepare(skb, features);
	return ready == skb ? skb_segment(skb, features) : ready;
}

constinit const net_offload udp_offload = {
	.gso_segment = udp4_ufo_fragment,
	.gso_send_check = udp4_ufo_send_check,
	.gro_receive = nullptr,
	.gro_complete = nullptr,
};
