/*
 * IPv4's part of the packet-filter core: re-routing a locally made
 * packet after a hook changed it, checksum checks of transport data, and
 * the family record (saving and comparing the route key of a queued
 * packet).
 */
#include <net/dst.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/ip_fib.h>
#include <net/route.h>
#include <net/xfrm.h>
#include <qarno/checksum.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/netfilter.h>
#include <qarno/skbuff.h>

// Routes the packet again from its current header and mark, then makes room for the new device's
// link header. Returns 0, or -1 on failure without freeing the packet. RTN_UNSPEC has the source
// address's type looked up here.
int ip_route_me_harder(skbuff *skb, unsigned addr_type)
{
	const iphdr *iph = ip_hdr(skb);
	net *ns = dev_net(skb_dst(skb)->dev);
	if (addr_type == RTN_UNSPEC)
		addr_type = inet_addr_type(ns, iph->saddr);
	u8 flags = 0;
	__be32 saddr = 0;
	// For other address types saddr stays 0, so the lookup isn't tied to the header's source.
	if (addr_type == RTN_LOCAL || addr_type == RTN_UNICAST) {
		flags |= FLOWI_FLAG_ANYSRC;
		saddr = iph->saddr;
	}
	sock *sk = skb->sk;
	if (sk && (inet_sk(sk)->transparent || inet_sk(sk)->hdrincl))
		flags |= FLOWI_FLAG_ANYSRC;
	ipv4_flow_key fl4;
	flowi4_init_output(&fl4, sk ? sk->bound_ifindex : 0, skb->mark, (u8)(iph->tos & 0x1E), 0, 0, flags,
			   iph->daddr, saddr, 0, 0);
	rtable *rt = ip_route_output_key(ns, &fl4);
	if (IS_ERR(rt))
		return -1;
	skb_dst_drop(skb);
	skb_dst_set(skb, &rt->dst);
	if (skb_dst(skb)->error)
		return -1;
	/* Transforms still ahead: the packet's own flow may have a policy that routes it through them. */
	if (!(IPCB(skb)->flags & IPSKB_XFRM_TRANSFORMED) && __xfrm_decode_session(skb, &fl4, AF_INET, 0) == 0) {
		dst_cache_entry *dst = skb_dst(skb);
		// xfrm_lookup takes over the reference to dst, so the packet must let go of it first; on
		// failure the packet is left with no route instead of a released one.
		skb->dst_ref = 0;
		dst = xfrm_lookup(ns, dst, &fl4, skb->sk, 0);
		if (IS_ERR(dst))
			return -1;
		skb_dst_set(skb, dst);
	}
	const net_device *dev = skb_dst(skb)->dev;
	unsigned hh_len = dev->hard_header_len;
	// The missing room is rounded up to a multiple of 16: with 14 bytes needed and 2 free, 12 are
	// missing and 16 are added.
	if (skb_headroom(skb) < hh_len &&
	    pskb_expand_head(skb, (int)((hh_len - skb_headroom(skb) + 15) & ~15u), 0, GFP_ATOMIC))
		return -1;
	return 0;
}

// Returns 0 if the sum is right or the packet's state calls for no check, non-zero if it is wrong.
// Protocol 0 means a sum without pseudo-header, as ICMP has.
u16 nf_ip_checksum(skbuff *skb, unsigned hook, unsigned dataoff, u8 protocol)
{
	const iphdr *iph = ip_hdr(skb);
	u16 csum = 0;
	switch (skb->ip_summed) {
	case CHECKSUM_COMPLETE:
		if (hook != NF_INET_PRE_ROUTING && hook != NF_INET_LOCAL_IN)
			break;
		// A matching hardware sum marks the packet so that later checks can skip it; a mismatch
		// isn't final, and the sum is taken again in software below.
		if (protocol == 0 ? !csum_fold(skb->csum)
				  : !csum_tcpudp_magic(iph->saddr, iph->daddr, skb->len - dataoff, protocol, skb->csum)) {
			skb->ip_summed = CHECKSUM_UNNECESSARY;
			break;
		}
		[[fallthrough]];
	case CHECKSUM_NONE: {
		u32 seed = protocol == 0 ? 0 : csum_tcpudp_nofold(iph->saddr, iph->daddr, skb->len - dataoff, protocol, 0);
		csum = csum_fold(skb_checksum(skb, (int)dataoff, (int)(skb->len - dataoff), seed));
		break;
	}
	}
	return csum;
}

u16 nf_ip_checksum_partial(skbuff *skb, unsigned hook, unsigned dataoff, unsigned len, u8 protocol)
{
	if (len == skb->len - dataoff)
		return nf_ip_checksum(skb, hook, dataoff, protocol);
	/* The hardware's sum covers the whole packet: no help for a part of it. */
	if (skb->ip_summed != CHECKSUM_NONE && skb->ip_summed != CHECKSUM_COMPLETE)
		return 0;
	const iphdr *iph = ip_hdr(skb);
	// The pseudo-header carries the full transport length, even though only len bytes are summed.
	u32 seed = csum_tcpudp_nofold(iph->saddr, iph->daddr, skb->len - dataoff, protocol, 0);
	if (skb->ip_summed == CHECKSUM_NONE)
		skb->csum = ~csum_fold(seed);
	return csum_fold(skb_checksum(skb, (int)dataoff, (int)len, seed));
}

/* What a queued local-out packet's route depended on. */
struct ip_rt_info {
	__be32 daddr;
	__be32 saddr;
	u8 tos;
	u32 mark;
};
// Three padding bytes follow tos and saving never sets them, so the records must be compared field
// by field.
static_assert(sizeof(ip_rt_info) == 16);

static void nf_ip_saveroute(const skbuff *skb, nf_queue_entry *entry)
{
	if (entry->hook != NF_INET_LOCAL_OUT)
		return;
	auto *rt_info = static_cast<ip_rt_info *>(nf_queue_entry_reroute(entry));
	const iphdr *iph = ip_hdr(skb);
	rt_info->tos = iph->tos;
	rt_info->daddr = iph->daddr;
	rt_info->saddr = iph->saddr;
	rt_info->mark = skb->mark;
}

// Runs when a queued packet comes back: a new route is looked up only if a field kept by
// nf_ip_saveroute has changed meanwhile.
static int nf_ip_reroute(skbuff *skb, const nf_queue_entry *entry)
{
	if (entry->hook != NF_INET_LOCAL_OUT)
		return 0;
	const auto *rt_info = static_cast<const ip_rt_info *>(nf_queue_entry_reroute(const_cast<nf_queue_entry *>(entry)));
	const iphdr *iph = ip_hdr(skb);
	if (!(iph->tos == rt_info->tos && skb->mark == rt_info->mark && iph->daddr == rt_info->daddr &&
	      iph->saddr == rt_info->saddr))
		return ip_route_me_harder(skb, RTN_UNSPEC);
	return 0;
}

// On success the caller owns the route's reference; on failure *dst is left untouched.
static int nf_ip_route(net *ns, dst_cache_entry **dst, void *fl, bool)
{
	rtable *rt = ip_route_output_key(ns, static_cast<ipv4_flow_key *>(fl));
	if (IS_ERR(rt))
		return (int)PTR_ERR(rt);
	*dst = &rt->dst;
	return 0;
}

static const nf_afinfo nf_ip_afinfo = {
	.family = NFPROTO_IPV4,
	.checksum = nf_ip_checksum,
	.checksum_partial = nf_ip_checksum_partial,
	.route = nf_ip_route,
	.saveroute = nf_ip_saveroute,
	.reroute = nf_ip_reroute,
	.route_key_size = sizeof(ip_rt_info),
};

static int ipv4_netfilter_init() { return nf_register_afinfo(&nf_ip_afinfo); }
device_initcall(ipv4_netfilter_init, 695);
