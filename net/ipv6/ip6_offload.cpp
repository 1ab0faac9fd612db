/*
 * IPv6's layer of segmentation and receive merging: the packet-offload
 * record of EtherType 0x86DD, which steps over the extension headers its
 * table marks (hop-by-hop always, routing and destination options) to
 * the transport's offload in inet6_offloads, and fills in each segment's
 * payload length and, for UDP, its fragment header. The start-up
 * registers TCP's, UDP's, the two extension headers' and its own.
 *
 * A held packet of merging is of the new one's flow when its version,
 * flow label and every header byte from the next-header field to the
 * transport agree; a differing traffic class keeps the flow but ends it.
 */
#include <net/ip.h>
#include <net/ipv6.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/init.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/rcupdate.h>
#include <qarno/string.h>

#include "ip6_offload_internal.h"

namespace {

constexpr u16 ETHERTYPE_IPV6 = 0x86DD;
constexpr u16 IPV6_GSO_TYPES = SKB_GSO_UDP | SKB_GSO_DODGY | SKB_GSO_TCP_ECN | SKB_GSO_TCPV6 | SKB_GSO_GRE;

/*
 * Data at an extension or upper-layer header of type proto: pulls off
 * the headers segmentation may step over and gives the type of the one
 * the data then starts at. RCU read side held.
 */
int ipv6_gso_pull_exthdrs(skbuff *skb, int proto)
{
	for (;;) {
		if (proto != NEXTHDR_HOP) {
			const net_offload *ops = rcu_dereference(inet6_offloads[proto]);
			if (!ops || !(ops->flags & INET6_PROTO_GSO_EXTHDR))
				break;
		}
		if (!pskb_may_pull(skb, 8))
			break;
		unsigned int len = (unsigned int)ipv6_optlen(reinterpret_cast<ipv6_opt_hdr *>(skb->data));
		if (!pskb_may_pull(skb, len))
			break;
		proto = reinterpret_cast<ipv6_opt_hdr *>(skb->data)->nexthdr;
		skb_pull(skb, len);
	}
	return proto;
}

/* The IPv6 header pulled off and the extension headers stepped over: the transport's type, or -EINVAL. */
int pull_ipv6_headers(skbuff *skb)
{
	if (!pskb_may_pull(skb, sizeof(ipv6hdr)))
		return -EINVAL;
	u8 nexthdr = ipv6_hdr(skb)->nexthdr;
	skb_pull(skb, sizeof(ipv6hdr));
	return ipv6_gso_pull_exthdrs(skb, nexthdr);
}

void free_segments(skbuff *segs)
{
	while (segs) {
		skbuff *next = segs->next;
		kfree_skb(segs);
		segs = next;
	}
}

} // namespace

int ipv6_gso_send_check(skbuff *skb)
{
	rcu_read_lock();
	int err = -EINVAL;
	int proto = pull_ipv6_headers(skb);
	if (proto >= 0) {
		err = -EPROTONOSUPPORT;
		const net_offload *ops = rcu_dereference(inet6_offloads[proto]);
		if (ops && ops->gso_send_check) {
			skb_reset_transport_header(skb);
			err = ops->gso_send_check(skb);
		}
	}
	rcu_read_unlock();
	return err;
}

skbuff *ipv6_gso_segment(skbuff *skb, netdev_features_t features)
{
	if (!(features & (NETIF_F_HW_CSUM | NETIF_F_IPV6_CSUM)))
		features &= ~NETIF_F_SG;
	if (skb_shinfo(skb)->gso_type & ~IPV6_GSO_TYPES)
		return ERR_PTR<skbuff>(-EINVAL);

	rcu_read_lock();
	int proto = pull_ipv6_headers(skb);
	skbuff *segs = ERR_PTR<skbuff>(proto < 0 ? proto : -EPROTONOSUPPORT);
	if (proto >= 0) {
		const net_offload *ops = rcu_dereference(inet6_offloads[proto]);
		if (ops && ops->gso_segment) {
			skb_reset_transport_header(skb);
			segs = ops->gso_segment(skb, features);
		}
	}
	rcu_read_unlock();
	if (IS_ERR_OR_NULL(segs))
		return segs;

	unsigned int offset = 0;
	for (skbuff *s = segs; s; s = s->next) {
		ipv6hdr *ipv6h = ipv6_hdr(s);
		unsigned int ip_len = (unsigned int)(s->len - (unsigned int)(s->network_header - s->mac_header));
		ipv6h->payload_len = htons((u16)(ip_len - sizeof(ipv6hdr)));
		if (proto != IPPROTO_UDP)
			continue;
		u8 *prevhdr;
		int unfrag = ip6_find_1stfragopt(s, &prevhdr);
		if (unfrag < 0) {
			free_segments(segs);
			return ERR_PTR<skbuff>(unfrag);
		}
		auto *fptr = reinterpret_cast<frag_hdr *>(s->network_header + unfrag);
		fptr->frag_off = htons((u16)(offset | (s->next ? IP6_MF : 0)));
		/* What this fragment carries of the datagram: not its unfragmentable headers. */
		offset += ip_len - (unsigned int)unfrag - sizeof(frag_hdr);
	}
	return segs;
}

skbuff **ipv6_gro_receive(skbuff **head, skbuff *skb)
{
	skbuff **pp = nullptr;
	int flush = 1;
	unsigned int off = skb_gro_offset(skb);
	unsigned int hlen = off + sizeof(ipv6hdr);

	auto *iph = static_cast<ipv6hdr *>(skb_gro_header_fast(skb, off));
	if (skb_gro_header_hard(skb, hlen)) {
		iph = static_cast<ipv6hdr *>(skb_gro_header_slow(skb, hlen, off));
		if (!iph)
			goto out;
	}
	skb_gro_pull(skb, sizeof(ipv6hdr));
	skb_set_transport_header(skb, (int)skb_gro_offset(skb));
	flush += ntohs(iph->payload_len) != skb_gro_len(skb);

	rcu_read_lock();
	{
		int proto = iph->nexthdr;
		const net_offload *ops = rcu_dereference(inet6_offloads[proto]);
		if (!ops || !ops->gro_receive) {
			/* The headers now lie in the linear part: the first fragment's view of them is stale. */
			unsigned int at = skb_gro_offset(skb);
			if (!pskb_may_pull(skb, at))
				goto out_unlock;
			NAPI_GRO_CB(skb)->frag0 = nullptr;
			NAPI_GRO_CB(skb)->frag0_len = 0;
			skb_pull(skb, at);
			proto = ipv6_gso_pull_exthdrs(skb, proto);
			skb_gro_pull(skb, -skb_transport_offset(skb));
			skb_reset_transport_header(skb);
			skb_push(skb, skb_gro_offset(skb));
			ops = rcu_dereference(inet6_offloads[proto]);
			if (!ops || !ops->gro_receive)
				goto out_unlock;
			iph = ipv6_hdr(skb);
		}
		NAPI_GRO_CB(skb)->proto = proto;
		flush--;
		unsigned int nlen = (unsigned int)(skb->transport_header - skb->network_header);

		for (skbuff *p = *head; p; p = p->next) {
			if (!NAPI_GRO_CB(p)->same_flow)
				continue;
			const ipv6hdr *iph2 = ipv6_hdr(p);
			__be32 w1, w2;
			memcpy(&w1, iph, 4);
			memcpy(&w2, iph2, 4);
			__be32 first_word = w1 ^ w2;
			if (nlen != (unsigned int)(p->transport_header - p->network_header) ||
			    (first_word & htonl(0xF00FFFFF)) ||
			    memcmp(&iph->nexthdr, &iph2->nexthdr, nlen - __builtin_offsetof(ipv6hdr, nexthdr))) {
				NAPI_GRO_CB(p)->same_flow = 0;
				continue;
			}
			NAPI_GRO_CB(p)->flush |= !!(first_word & htonl(0x0FF00000));
			NAPI_GRO_CB(p)->flush |= flush;
		}
		NAPI_GRO_CB(skb)->flush |= flush;

		u32 csum = skb->csum;
		if (skb->ip_summed == CHECKSUM_COMPLETE)
			skb->csum = csum_sub(skb->csum, csum_partial(iph, (int)nlen, 0));
		pp = ops->gro_receive(head, skb);
		skb->csum = csum;
	}
out_unlock:
	rcu_read_unlock();
out:
	NAPI_GRO_CB(skb)->flush |= flush;
	return pp;
}

int ipv6_gro_complete(skbuff *skb)
{
	ipv6hdr *iph = ipv6_hdr(skb);
	iph->payload_len = htons((u16)(skb->len - (unsigned int)skb_network_offset(skb) - sizeof(ipv6hdr)));
	int err = -ENOSYS;
	rcu_read_lock();
	const net_offload *ops = rcu_dereference(inet6_offloads[NAPI_GRO_CB(skb)->proto]);
	if (!WARN_ON(!ops || !ops->gro_complete))
		err = ops->gro_complete(skb);
	rcu_read_unlock();
	return err;
}

namespace {

constinit packet_offload ipv6_packet_offload = {
	.type = htons(ETHERTYPE_IPV6),
	.callbacks = {
		.gso_segment = ipv6_gso_segment,
		.gso_send_check = ipv6_gso_send_check,
		.gro_receive = ipv6_gro_receive,
		.gro_complete = ipv6_gro_complete,
	},
	.list = {},
};

constinit const net_offload rthdr_offload = {
	.gso_segment = nullptr,
	.gso_send_check = nullptr,
	.gro_receive = nullptr,
	.gro_complete = nullptr,
	.flags = INET6_PROTO_GSO_EXTHDR,
};

constinit const net_offload dstopt_offload = {
	.gso_segment = nullptr,
	.gso_send_check = nullptr,
	.gro_receive = nullptr,
	.gro_complete = nullptr,
	.flags = INET6_PROTO_GSO_EXTHDR,
};

int ipv6_exthdrs_offload_init()
{
	int ret = inet6_add_offload(&rthdr_offload, NEXTHDR_ROUTING);
	if (ret)
		return ret;
	ret = inet6_add_offload(&dstopt_offload, NEXTHDR_DEST);
	if (ret)
		inet6_del_offload(&rthdr_offload, NEXTHDR_ROUTING);
	return ret;
}

int __init ipv6_offload_init()
{
	if (tcpv6_offload_init() < 0)
		printk(KERN_CRIT "%s: Cannot add TCP protocol offload\n", __func__);
	if (udp_offload_init() < 0)
		printk(KERN_CRIT "%s: Cannot add UDP protocol offload\n", __func__);
	if (ipv6_exthdrs_offload_init() < 0)
		printk(KERN_CRIT "%s: Cannot add EXTHDRS protocol offload\n", __func__);
	dev_add_offload(&ipv6_packet_offload);
	return 0;
}

} // namespace

fs_initcall(ipv6_offload_init, 015);
