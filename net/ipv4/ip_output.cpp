/*
 * IPv4 output: the header of packets of connection sockets, the
 * local-out and post-routing points, loopback copies of multicast and
 * broadcast, fragmentation to the route's MTU, and the hand-over to the
 * neighbour of the next hop.
 *
 * Fragmentation keeps the chained buffers of a packet built in
 * fragment-sized pieces (only a header is copied into each one's
 * headroom); any other packet is copied into new buffers of at most
 * MTU - header bytes, a multiple of 8 except for the last.
 */
#include <net/arp.h>
#include <qarno/if_ether.h>
#include <net/dst.h>
#include <net/icmp.h>
#include <net/igmp.h>
#include <net/inet_sock.h>
#include <net/inetpeer.h>
#include <net/ip.h>
#include <net/neighbour.h>
#include <net/route.h>
#include <net/sock.h>
#include <qarno/bug.h>
#include <qarno/checksum.h>
#include <qarno/errno.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/net_utils.h>
#include <qarno/netfilter.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/string.h>

int sysctl_ip_default_ttl = 64;

void ip_send_check(iphdr *iph)
{
	iph->check = 0;
	iph->check = csum_fold(csum_partial(iph, iph->ihl * 4, 0));
}

/* Link-layer room in front of a packet for dev: rounded down to 16, plus 16. */
static unsigned int ll_reserved_space(const net_device *dev, unsigned int extra = 0)
{
	return ((dev->hard_header_len + dev->needed_headroom + extra) & ~15u) + 16;
}

int __ip_local_out(skbuff *skb)
{
	iphdr *iph = ip_hdr(skb);
	iph->tot_len = htons((u16)skb->len);
	ip_send_check(iph);
	return nf_hook(NFPROTO_IPV4, NF_INET_LOCAL_OUT, skb, nullptr, skb_dst(skb)->dev, dst_output);
}

int ip_local_out(skbuff *skb)
{
	int err = __ip_local_out(skb);
	if (err == 1)
		err = dst_output(skb);
	return err;
}

/* The TTL of a unicast packet: the socket's, else the route's hop limit, else the tunable. */
int ip_select_ttl(const inet_sock *inet, const dst_cache_entry *dst)
{
	if (inet->uc_ttl >= 0)
		return inet->uc_ttl;
	u32 ttl = dst_metric_raw(dst, RTAX_HOPLIMIT);
	return ttl ? (int)ttl : sysctl_ip_default_ttl;
}

/* DF by the socket's discovery mode: do, or want while the route's MTU is not locked. */
bool ip_dont_fragment(const sock *sk, const dst_cache_entry *dst)
{
	u8 mode = inet_sk(sk)->pmtudisc;
	return mode == IP_PMTUDISC_DO || (mode == IP_PMTUDISC_WANT && !dst_metric_locked(dst, RTAX_MTU));
}

/* The identification: a connected DF socket's own counter, else the route's choice. */
void ip_select_ident_more(iphdr *iph, dst_cache_entry *dst, sock *sk, int more)
{
	if (iph->frag_off & htons(IP_DF)) {
		if (sk && sk->peer_addr) {
			inet_sock *inet = inet_sk(sk);
			iph->id = htons(inet->inet_id);
			inet->inet_id = (u16)(inet->inet_id + more + 1);
		} else {
			iph->id = 0;
		}
	} else {
		__ip_select_ident(iph, dst, more);
	}
}

int ip_build_and_send_pkt(skbuff *skb, sock *sk, __be32 saddr, __be32 daddr, ip_options_rec *opt)
{
	inet_sock *inet = inet_sk(sk);
	rtable *rt = skb_rtable(skb);
	unsigned int optlen = opt ? opt->opt.optlen : 0;
	skb_push(skb, sizeof(iphdr) + optlen);
	skb_reset_network_header(skb);
	iphdr *iph = ip_hdr(skb);
	iph->version = 4;
	iph->ihl = 5;
	iph->tos = inet->tos;
	iph->frag_off = ip_dont_fragment(sk, &rt->dst) ? htons(IP_DF) : 0;
	iph->ttl = (u8)ip_select_ttl(inet, &rt->dst);
	iph->daddr = opt && opt->opt.srr ? opt->opt.faddr : daddr;
	iph->saddr = saddr;
	iph->protocol = sk->protocol;
	ip_select_ident_more(iph, &rt->dst, sk, 0);
	if (optlen) {
		iph->ihl += optlen >> 2;
		ip_options_build(skb, &opt->opt, daddr, rt, 0);
	}
	skb->priority = sk->priority;
	skb->mark = sk->mark;
	return ip_local_out(skb);
}

int ip_queue_xmit(skbuff *skb, ipv4_flow_key *fl4)
{
	sock *sk = skb->sk;
	inet_sock *inet = inet_sk(sk);
	net *ns = sock_net(sk);
	rcu_read_lock();
	ip_options_rec *inet_opt = rcu_dereference(inet->inet_opt);
	rtable *rt = skb_rtable(skb);
	if (!rt) {
		rt = dst_rtable(__sk_dst_check(sk, 0));
		if (!rt) {
			__be32 daddr = sk->peer_addr;
			if (inet_opt && inet_opt->opt.srr)
				daddr = inet_opt->opt.faddr;
			u8 tos = (u8)((inet->tos & 0x1E) | (sock_flag(sk, SKF_LOCALROUTE) ? 1 : 0));
			u8 flags = inet->transparent || inet->hdrincl ? FLOWI_FLAG_ANYSRC : 0;
			flowi4_init_output(fl4, sk->bound_ifindex, sk->mark, tos, RT_SCOPE_UNIVERSE, sk->protocol, flags,
					   daddr, inet->inet_saddr, sk->peer_port, inet->inet_sport);
			rt = ip_route_output_flow(ns, fl4, sk);
			if (IS_ERR(rt))
				goto no_route;
			sk_setup_caps(sk, &rt->dst);
		}
		skb_dst_set_noref(skb, &rt->dst);
	}
	if (inet_opt && inet_opt->opt.is_strictroute && rt->rt_uses_gateway)
		goto no_route;
	{
		unsigned int optlen = inet_opt ? inet_opt->opt.optlen : 0;
		skb_push(skb, sizeof(iphdr) + optlen);
		skb_reset_network_header(skb);
		iphdr *iph = ip_hdr(skb);
		iph->version = 4;
		iph->ihl = 5;
		iph->tos = inet->tos;
		iph->frag_off = ip_dont_fragment(sk, &rt->dst) && !skb->allow_frag ? htons(IP_DF) : 0;
		iph->ttl = (u8)ip_select_ttl(inet, &rt->dst);
		iph->protocol = sk->protocol;
		iph->saddr = fl4->saddr;
		iph->daddr = fl4->daddr;
		if (optlen) {
			iph->ihl += optlen >> 2;
			ip_options_build(skb, &inet_opt->opt, sk->peer_addr, rt, 0);
		}
		u16 segs = skb_shinfo(skb)->gso_segs;
		ip_select_ident_more(iph, &rt->dst, sk, (segs ? segs : 1) - 1);
		skb->priority = sk->priority;
		skb->mark = sk->mark;
		int res = ip_local_out(skb);
		rcu_read_unlock();
		return res;
	}

no_route:
	rcu_read_unlock();
	IP_INC_STATS(ns, ip_mib::OutNoRoutes);
	kfree_skb(skb);
	return -EHOSTUNREACH;
}

static int ip_finish_output2(skbuff *skb)
{
	dst_cache_entry *dst = skb_dst(skb);
	rtable *rt = dst_rtable(dst);
	net_device *dev = dst->dev;
	net *ns = dev_net(dev);
	if (rt->rt_type == RTN_MULTICAST)
		IP_UPD_PO_STATS(ns, ip_mib::OutMcastPkts, skb->len);
	else if (rt->rt_type == RTN_BROADCAST)
		IP_UPD_PO_STATS(ns, ip_mib::OutBcastPkts, skb->len);

	unsigned int hh_len = ll_reserved_space(dev);
	if (skb_headroom(skb) < hh_len && dev->header_ops) {
		skbuff *skb2 = skb_realloc_headroom(skb, hh_len);
		if (!skb2) {
			kfree_skb(skb);
			return -ENOMEM;
		}
		if (skb->sk)
			skb_set_owner_w(skb2, skb->sk);
		consume_skb(skb);
		skb = skb2;
	}

	local_bh_disable();
	__be32 nexthop = rt_nexthop(rt, ip_hdr(skb)->daddr);
	neighbour *neigh = __ipv4_neigh_lookup_noref(dev, nexthop);
	if (!neigh)
		neigh = __neigh_create(&arp_tbl, &nexthop, dev, false);
	int res;
	if (!IS_ERR(neigh)) {
		if (dst->pending_confirm) {
			dst->pending_confirm = 0;
			neigh->confirmed = jiffies;
		}
		res = neigh_output(neigh, skb);
	} else {
		kfree_skb(skb);
		res = -EINVAL;
	}
	local_bh_enable();
	return res;
}

/* The MTU a packet is held to: the device's for a probing socket, else the route's. */
static unsigned int ip_skb_dst_mtu(const skbuff *skb)
{
	const sock *sk = skb->sk;
	dst_cache_entry *dst = skb_dst(skb);
	if (sk && sk->family == 2 && inet_sk(sk)->pmtudisc == IP_PMTUDISC_PROBE)
		return dst->dev->mtu;
	return dst_mtu(dst);
}

static int ip_finish_output(skbuff *skb)
{
	if (skb_dst(skb)->xfrm) {
		IPCB(skb)->flags |= IPSKB_REROUTED;
		return dst_output(skb);
	}
	if (skb->len > ip_skb_dst_mtu(skb) && !skb_shinfo(skb)->gso_size)
		return ip_fragment(skb, ip_finish_output2);
	return ip_finish_output2(skb);
}

int ip_output(skbuff *skb)
{
	net_device *dev = skb_dst(skb)->dev;
	IP_UPD_PO_STATS(dev_net(dev), ip_mib::OutRequests, skb->len);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);
	return NF_HOOK_COND(NFPROTO_IPV4, NF_INET_POST_ROUTING, skb, nullptr, dev, ip_finish_output,
			    !(IPCB(skb)->flags & IPSKB_REROUTED));
}

/* Whether a multicast packet of this sender loops back to local listeners. */
static bool ip_mc_loop_applies(const skbuff *skb)
{
	const sock *sk = skb->sk;
	if (!sk || sk->family == 2)
		return !sk || inet_sk(sk)->mc_loop;
	/* Another family's socket loops, as no such family has its own flag here. */
	WARN_ON(1);
	return true;
}

static void ip_loop_clone(skbuff *skb)
{
	if (skbuff *newskb = skb_clone(skb, GFP_ATOMIC))
		NF_HOOK(NFPROTO_IPV4, NF_INET_POST_ROUTING, newskb, nullptr, newskb->dev, dev_loopback_xmit);
}

int ip_mc_output(skbuff *skb)
{
	rtable *rt = skb_rtable(skb);
	net_device *dev = rt->dst.dev;
	IP_UPD_PO_STATS(dev_net(dev), ip_mib::OutRequests, skb->len);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);
	if (rt->rt_flags & RTCF_MULTICAST) {
		if (ip_mc_loop_applies(skb))
			ip_loop_clone(skb);
		/* TTL 0: the copy was for this host's listeners only. */
		if (ip_hdr(skb)->ttl == 0) {
			kfree_skb(skb);
			return 0;
		}
	}
	if (rt->rt_flags & RTCF_BROADCAST)
		ip_loop_clone(skb);
	return NF_HOOK_COND(NFPROTO_IPV4, NF_INET_POST_ROUTING, skb, nullptr, skb->dev, ip_finish_output,
			    !(IPCB(skb)->flags & IPSKB_REROUTED));
}

void ip_copy_metadata(skbuff *to, skbuff *from)
{
	to->pkt_type = from->pkt_type;
	to->priority = from->priority;
	to->protocol = from->protocol;
	skb_dst_drop(to);
	skb_dst_set(to, dst_clone(skb_dst(from)));
	to->dev = from->dev;
	to->mark = from->mark;
	IPCB(to)->flags = IPCB(from)->flags;
	nf_copy(to, from);
}

/* The fragment too big to go: a frag-needed to the sender with the MTU it met. */
static int ip_frag_refuse(skbuff *skb, unsigned int mtu)
{
	IP_INC_STATS(dev_net(skb_dst(skb)->dev), ip_mib::FragFails);
	icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(mtu));
	kfree_skb(skb);
	return -EMSGSIZE;
}

/* The chained buffers as the fragments themselves, when they are cut to fit; false to copy instead. */
static bool ip_frag_list_fits(skbuff *skb, unsigned int hlen, unsigned int mtu)
{
	unsigned int first_len = skb_pagelen(skb);
	if (first_len - hlen > mtu || ((first_len - hlen) & 7) || ip_is_fragment(ip_hdr(skb)) || skb_cloned(skb))
		return false;
	skbuff *moved_upto = nullptr;
	bool fits = true;
	for (skbuff *frag = skb_shinfo(skb)->frag_list; frag; frag = frag->next) {
		if (frag->len > mtu || ((frag->len & 7) && frag->next) || skb_headroom(frag) < hlen ||
		    skb_shared(frag) || frag->sk) {
			fits = false;
			moved_upto = frag;
			break;
		}
		if (skb->sk) {
			frag->sk = skb->sk;
			frag->destructor = sock_wfree;
		}
		skb->mem_charge -= frag->mem_charge;
	}
	if (fits)
		return true;
	/* Give back what was moved so far. */
	for (skbuff *frag = skb_shinfo(skb)->frag_list; frag != moved_upto; frag = frag->next) {
		frag->sk = nullptr;
		frag->destructor = nullptr;
		skb->mem_charge += frag->mem_charge;
	}
	return false;
}

int ip_fragment(skbuff *skb, int (*output)(skbuff *))
{
	rtable *rt = skb_rtable(skb);
	net_device *dev = rt->dst.dev;
	net *ns = dev_net(dev);
	iphdr *iph = ip_hdr(skb);
	unsigned int route_mtu = ip_skb_dst_mtu(skb);

	if (((iph->frag_off & htons(IP_DF)) && !skb->allow_frag) ||
	    (IPCB(skb)->frag_max_size && IPCB(skb)->frag_max_size > dst_mtu(&rt->dst)))
		return ip_frag_refuse(skb, route_mtu);

	unsigned int hlen = iph->ihl * 4;
	route_mtu = dst_mtu(&rt->dst);
	/* A route MTU that leaves no room for one 8-byte unit would cut empty fragments for ever. */
	if (route_mtu < hlen + 8) {
		IP_INC_STATS(ns, ip_mib::FragFails);
		kfree_skb(skb);
		return -EMSGSIZE;
	}
	unsigned int mtu = route_mtu - hlen;
	IPCB(skb)->flags |= IPSKB_FRAG_COMPLETE;

	if (skb_has_frag_list(skb) && ip_frag_list_fits(skb, hlen, mtu)) {
		skbuff *frag = skb_shinfo(skb)->frag_list;
		skb_shinfo(skb)->frag_list = nullptr;
		unsigned int first_len = skb_pagelen(skb);
		skb->data_len = first_len - skb_headlen(skb);
		skb->len = first_len;
		iph->tot_len = htons((u16)first_len);
		iph->frag_off = htons(IP_MF);
		ip_send_check(iph);
		unsigned int offset = 0;
		int err = 0;
		for (;;) {
			if (frag) {
				frag->ip_summed = CHECKSUM_NONE;
				skb_reset_transport_header(frag);
				skb_push(frag, hlen);
				skb_reset_network_header(frag);
				memcpy(frag->network_header, iph, hlen);
				iph = ip_hdr(frag);
				iph->tot_len = htons((u16)frag->len);
				ip_copy_metadata(frag, skb);
				if (offset == 0)
					ip_options_fragment(frag);
				offset += skb->len - hlen;
				iph->frag_off = htons((u16)(offset >> 3));
				if (frag->next)
					iph->frag_off |= htons(IP_MF);
				ip_send_check(iph);
			}
			err = output(skb);
			if (!err)
				IP_INC_STATS(ns, ip_mib::FragCreates);
			if (err || !frag)
				break;
			skb = frag;
			frag = skb->next;
			skb->next = nullptr;
		}
		if (!err) {
			IP_INC_STATS(ns, ip_mib::FragOKs);
			return 0;
		}
		while (frag) {
			skb = frag->next;
			kfree_skb(frag);
			frag = skb;
		}
		IP_INC_STATS(ns, ip_mib::FragFails);
		return err;
	}

	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		int err = skb_checksum_help(skb);
		if (err) {
			IP_INC_STATS(ns, ip_mib::FragFails);
			kfree_skb(skb);
			return err;
		}
	}
	unsigned int left = skb->len - hlen;
	unsigned int pos = hlen;
	unsigned int ll_rs = ll_reserved_space(dev);
	unsigned int offset = (ntohs(iph->frag_off) & IP_OFFSET) << 3;
	bool not_last_frag = iph->frag_off & htons(IP_MF);
	int err = 0;
	while (left > 0) {
		unsigned int len = left < mtu ? left : mtu;
		if (len < left)
			len &= ~7u;
		skbuff *skb2 = alloc_skb(len + hlen + ll_rs, GFP_ATOMIC);
		if (!skb2) {
			if (net_msg_warn)
				pr_info("IP: frag: no memory for new fragment!\n");
			err = -ENOMEM;
			goto fail;
		}
		ip_copy_metadata(skb2, skb);
		skb_reserve(skb2, (int)ll_rs);
		skb_put(skb2, len + hlen);
		skb_reset_network_header(skb2);
		skb2->transport_header = skb2->network_header + hlen;
		if (skb->sk)
			skb_set_owner_w(skb2, skb->sk);
		memcpy(skb2->network_header, iph, hlen);
		BUG_ON(skb_copy_bits(skb, (int)pos, skb2->transport_header, (int)len));
		left -= len;
		iphdr *iph2 = ip_hdr(skb2);
		iph2->frag_off = htons((u16)(offset >> 3));
		/* Later copies lack the options that only the first fragment carries. */
		if (offset == 0)
			ip_options_fragment(skb);
		if (left > 0 || not_last_frag)
			iph2->frag_off |= htons(IP_MF);
		pos += len;
		offset += len;
		iph2->tot_len = htons((u16)(len + hlen));
		ip_send_check(iph2);
		err = output(skb2);
		if (err)
			goto fail;
		IP_INC_STATS(ns, ip_mib::FragCreates);
	}
	consume_skb(skb);
	IP_INC_STATS(ns, ip_mib::FragOKs);
	return 0;

fail:
	kfree_skb(skb);
	IP_INC_STATS(ns, ip_mib::FragFails);
	return err;
}

void ip_init()
{
	ip_rt_init();
	inet_initpeers();
	igmp_mc_proc_init();
}
