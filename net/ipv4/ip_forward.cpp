/*
 * IPv4 forwarding: the input of routes to other hosts. A packet leaves
 * with its TTL one lower (the checksum updated in place), or the sender
 * hears why not: time exceeded, a strict source route that needs a
 * gateway, or a DF packet too big for the route. A packet that leaves by
 * the interface it came in on may earn the sender a redirect.
 */
#include <net/dst.h>
#include <net/icmp.h>
#include <net/ip.h>
#include <net/route.h>
#include <net/xfrm.h>
#include <qarno/checksum.h>
#include <qarno/netdevice.h>
#include <qarno/netfilter.h>
#include <qarno/skbuff.h>

const u8 ip_tos2prio[16] = { 0, 0, 0, 0, 2, 2, 2, 2, 6, 6, 6, 6, 4, 4, 4, 4 };

/* TTL - 1 with the checksum adjusted for it (RFC 1624). */
static void ip_decrease_ttl(iphdr *iph)
{
	u32 check = iph->check;
	check += htons(0x0100);
	iph->check = (u16)(check + (check >= 0xFFFF));
	iph->ttl--;
}

static int ip_forward_finish(skbuff *skb)
{
	ip_options *opt = &IPCB(skb)->opt;
	net *ns = dev_net(skb_dst(skb)->dev);
	IP_INC_STATS(ns, ip_mib::ForwDatagrams);
	IP_ADD_STATS(ns, ip_mib::OutOctets, skb->len);
	if (opt->optlen)
		ip_forward_options(skb);
	return dst_output(skb);
}

int ip_forward(skbuff *skb)
{
	/* Buffers merged by large-receive offload cannot be cut up again. */
	if (skb_shinfo(skb)->gso_size && skb->data_len && skb_shinfo(skb)->gso_type == 0) {
		__skb_warn_lro_forwarding(skb);
		goto drop;
	}
	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_FWD, skb))
		goto drop;
	if (IPCB(skb)->opt.router_alert && ip_call_ra_chain(skb))
		return NET_RX_SUCCESS;
	if (skb->pkt_type != PACKET_HOST)
		goto drop;
	/* A sum over the received bytes no longer holds once the header changes; the other states still do. */
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->ip_summed = CHECKSUM_NONE;

	{
		iphdr *iph = ip_hdr(skb);
		if (iph->ttl <= 1) {
			IP_INC_STATS(dev_net(skb->dev), ip_mib::InHdrErrors);
			icmp_send(skb, ICMP_TIME_EXCEEDED, ICMP_EXC_TTL, 0);
			goto drop;
		}
		if (!xfrm4_route_forward(skb))
			goto drop;
		rtable *rt = skb_rtable(skb);
		ip_options *opt = &IPCB(skb)->opt;
		if (opt->is_strictroute && rt->rt_uses_gateway) {
			icmp_send(skb, ICMP_DEST_UNREACH, ICMP_SR_FAILED, 0);
			goto drop;
		}
		unsigned mtu = dst_mtu(&rt->dst);
		if (skb->len > mtu && !skb_shinfo(skb)->gso_size && (iph->frag_off & htons(IP_DF)) && !skb->allow_frag) {
			IP_INC_STATS(dev_net(rt->dst.dev), ip_mib::FragFails);
			icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(mtu));
			goto drop;
		}
		/* The header changes: a private one, with room for the outgoing link's header. */
		const net_device *out = rt->dst.dev;
		unsigned needed = ((out->hard_header_len + out->needed_headroom) & ~15u) + 16 + rt->dst.header_len;
		if (skb_cloned(skb) || skb_headroom(skb) < needed) {
			unsigned grow = needed > skb_headroom(skb) ? needed - skb_headroom(skb) : 0;
			if (pskb_expand_head(skb, (int)((grow + 63) & ~63u), 0, GFP_ATOMIC))
				goto drop;
		}
		iph = ip_hdr(skb);
		ip_decrease_ttl(iph);
		if ((rt->rt_flags & RTCF_DOREDIRECT) && !opt->srr && !skb->secpath)
			ip_rt_send_redirect(skb);
		skb->priority = rt_tos2priority(iph->tos);
		return NF_HOOK(NFPROTO_IPV4, NF_INET_FORWARD, skb, skb->dev, rt->dst.dev, ip_forward_finish);
	}
drop:
	kfree_skb(skb);
	return NET_RX_DROP;
}
