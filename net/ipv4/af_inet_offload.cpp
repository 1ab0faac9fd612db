/*
 * IPv4's layer of segmentation and receive merging: the packet-offload
 * record of EtherType 0x0800, which finds the transport's offload in
 * inet_offloads and rewrites each segment's IPv4 header, and the start-up
 * that registers UDP's, TCP's and its own.
 */
#include <net/ip.h>
#include <net/tcp.h>
#include <net/udp.h>
#include <qarno/errno.h>
#include <qarno/if_ether.h>
#include <qarno/in.h>
#include <qarno/init.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>

namespace {

constexpr u16 INET_GSO_TYPES = SKB_GSO_TCPV4 | SKB_GSO_UDP | SKB_GSO_DODGY | SKB_GSO_TCP_ECN | SKB_GSO_GRE;

/* The header pulled, the transport header set; its protocol, or -EINVAL. */
int pull_ip_header(skbuff *skb, unsigned int *ihl)
{
	if (!pskb_may_pull(skb, sizeof(iphdr)))
		return -EINVAL;
	*ihl = ip_hdr(skb)->ihl * 4u;
	if (*ihl < sizeof(iphdr) || !pskb_may_pull(skb, *ihl))
		return -EINVAL;
	skb_pull(skb, *ihl);
	skb_reset_transport_header(skb);
	return ip_hdr(skb)->protocol;
}

/* A 16-bit field of a checksummed header changes from old to now. */
void csum_replace2(u16 *sum, __be16 old, __be16 now)
{
	*sum = csum_fold(csum_add(csum_add((u16)~*sum, (u16)~old), now));
}

} // namespace

int inet_gso_send_check(skbuff *skb)
{
	unsigned int ihl;
	int proto = pull_ip_header(skb, &ihl);
	if (proto < 0)
		return proto;
	int err = -EPROTONOSUPPORT;
	rcu_read_lock();
	const net_offload *ops = rcu_dereference(inet_offloads[proto]);
	if (ops && ops->gso_send_check)
		err = ops->gso_send_check(skb);
	rcu_read_unlock();
	return err;
}

skbuff *inet_gso_segment(skbuff *skb, netdev_features_t features)
{
	if (skb_shinfo(skb)->gso_type & ~INET_GSO_TYPES)
		return ERR_PTR<skbuff>(-EINVAL);
	unsigned int ihl;
	int proto = pull_ip_header(skb, &ihl);
	if (proto < 0)
		return ERR_PTR<skbuff>(proto);

	iphdr *iph = ip_hdr(skb);
	u16 id = ntohs(iph->id);
	unsigned int nhoff = (unsigned int)(skb->network_header - skb->mac_header);
	if (!(features & (NETIF_F_IP_CSUM | NETIF_F_HW_CSUM)))
		features &= ~NETIF_F_SG;

	skbuff *segs = ERR_PTR<skbuff>(-EPROTONOSUPPORT);
	rcu_read_lock();
	const net_offload *ops = rcu_dereference(inet_offloads[proto]);
	if (ops && ops->gso_segment)
		segs = ops->gso_segment(skb, features);
	rcu_read_unlock();
	if (IS_ERR_OR_NULL(segs))
		return segs;

	unsigned int offset = 0;
	for (skb = segs; skb; skb = skb->next) {
		iph = ip_hdr(skb);
		if (proto == IPPROTO_UDP) {
			iph->id = htons(id);
			u16 frag = (u16)(offset >> 3);
			if (skb->next)
				frag |= IP_MF;
			iph->frag_off = htons(frag);
			offset += skb->len - nhoff - ihl;
		} else {
			iph->id = htons(id++);
		}
		iph->tot_len = htons((u16)(skb->len - nhoff));
		ip_send_check(iph);
	}
	return segs;
}

skbuff **inet_gro_receive(skbuff **head, skbuff *skb)
{
	skbuff **pp = nullptr;
	int flush = 1;
	unsigned int off = skb_gro_offset(skb);
	unsigned int hlen = off + sizeof(iphdr);

	auto *iph = static_cast<iphdr *>(skb_gro_header_fast(skb, off));
	if (skb_gro_header_hard(skb, hlen)) {
		iph = static_cast<iphdr *>(skb_gro_header_slow(skb, hlen, off));
		if (!iph)
			goto out;
	}
	rcu_read_lock();
	{
		const net_offload *ops = rcu_dereference(inet_offloads[iph->protocol]);
		if (!ops || !ops->gro_receive)
			goto out_unlock;
		if (*reinterpret_cast<u8 *>(iph) != 0x45 || csum_fold(csum_partial(iph, sizeof(iphdr), 0)))
			goto out_unlock;

		flush = ntohs(iph->tot_len) != skb_gro_len(skb) || iph->frag_off != htons(IP_DF);
		u16 id = ntohs(iph->id);
		for (skbuff *p = *head; p; p = p->next) {
			if (!NAPI_GRO_CB(p)->same_flow)
				continue;
			iphdr *iph2 = ip_hdr(p);
			if (iph->protocol != iph2->protocol || iph->saddr != iph2->saddr || iph->daddr != iph2->daddr) {
				NAPI_GRO_CB(p)->same_flow = 0;
				continue;
			}
			/* A held packet whose next header would not be this one's ends its flow. */
			NAPI_GRO_CB(p)->flush |= iph->ttl != iph2->ttl || iph->tos != iph2->tos ||
						 (u16)(ntohs(iph2->id) + NAPI_GRO_CB(p)->count) != id;
			NAPI_GRO_CB(p)->flush |= flush;
		}
		NAPI_GRO_CB(skb)->flush |= flush;
		skb_gro_pull(skb, sizeof(iphdr));
		skb_set_transport_header(skb, (int)skb_gro_offset(skb));
		pp = ops->gro_receive(head, skb);
	}
out_unlock:
	rcu_read_unlock();
out:
	NAPI_GRO_CB(skb)->flush |= flush;
	return pp;
}

int inet_gro_complete(skbuff *skb)
{
	iphdr *iph = ip_hdr(skb);
	__be16 newlen = htons((u16)(skb->len - (unsigned int)skb_network_offset(skb)));
	csum_replace2(&iph->check, iph->tot_len, newlen);
	iph->tot_len = newlen;

	int err = -ENOSYS;
	rcu_read_lock();
	const net_offload *ops = rcu_dereference(inet_offloads[iph->protocol]);
	if (!WARN_ON(!ops || !ops->gro_complete))
		err = ops->gro_complete(skb);
	rcu_read_unlock();
	return err;
}

static constinit packet_offload ip_packet_offload = {
	.type = htons(ETH_P_IP),
	.callbacks = {
		.gso_segment = inet_gso_segment,
		.gso_send_check = inet_gso_send_check,
		.gro_receive = inet_gro_receive,
		.gro_complete = inet_gro_complete,
	},
	.list = {},
};

static int __init ipv4_offload_init()
{
	if (inet_add_offload(&udp_offload, IPPROTO_UDP) < 0)
		pr_crit("IPv4: %s: Cannot add UDP protocol offload\n", __func__);
	if (inet_add_offload(&tcp_offload, IPPROTO_TCP) < 0)
		pr_crit("IPv4: %s: Cannot add TCP protocol offlaod\n", __func__);
	dev_add_offload(&ip_packet_offload);
	return 0;
}
fs_initcall(ipv4_offload_init, 013);
