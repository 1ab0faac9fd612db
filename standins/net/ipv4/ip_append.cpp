/*
 * Corked datagram output, until it exists: the one piece a send appends
 * becomes one packet (header room, options and all its data in one
 * linear buffer), and pushing it gives it its IPv4 header and sends it
 * through local output, which fragments it to the route's MTU. Only ICMP's
 * control socket sends this way yet.
 */
#include <net/icmp.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/route.h>
#include <qarno/errno.h>
#include <qarno/net.h>
#include <qarno/slab.h>
#include <qarno/string.h>

int ip_append_data(sock *sk, ipv4_flow_key *, ip_getfrag_t getfrag, void *from, int length, int transhdrlen,
		   ip_tx_params *ipc, rtable **rtp, unsigned int flags)
{
	if (flags & MSG_PROBE)
		return 0;
	if (!skb_queue_empty(&sk->write_queue) || !*rtp)
		return -EINVAL;
	ip_cork *cork = &inet_sk(sk)->cork.base;
	unsigned optlen = 0;
	if (ipc->opt) {
		if (!cork->opt) {
			cork->opt = static_cast<ip_options_rec *>(kmalloc(sizeof(ip_options_rec) + MAX_IPOPTLEN, sk->alloc_flags));
			if (!cork->opt)
				return -ENOBUFS;
		}
		memcpy(cork->opt, ipc->opt, sizeof(ip_options_rec) + ipc->opt->opt.optlen);
		cork->flags |= IPCORK_OPT;
		cork->addr = ipc->addr;
		optlen = ipc->opt->opt.optlen;
	}
	rtable *rt = *rtp;
	*rtp = nullptr;
	cork->dst = &rt->dst;
	const net_device *dev = rt->dst.dev;
	unsigned hh = ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
	unsigned fraghdr = sizeof(iphdr) + optlen;
	if (length + fraghdr > 0xFFFF)
		return -EMSGSIZE;
	skbuff *skb = alloc_skb(hh + fraghdr + length + 15, sk->alloc_flags);
	if (!skb)
		return -ENOBUFS;
	skb_reserve(skb, (int)hh);
	skb->ip_summed = CHECKSUM_NONE;
	skb->csum = 0;
	skb_put(skb, fraghdr + length);
	skb_reset_network_header(skb);
	skb->transport_header = skb->network_header + fraghdr;
	char *data = reinterpret_cast<char *>(skb->transport_header) + transhdrlen;
	if (getfrag(from, data, 0, length - transhdrlen, transhdrlen, skb) < 0) {
		kfree_skb(skb);
		return -EFAULT;
	}
	cork->length = length;
	__skb_queue_tail(&sk->write_queue, skb);
	return 0;
}

static void ip_cork_release(ip_cork *cork)
{
	cork->flags &= ~IPCORK_OPT;
	if (cork->dst) {
		dst_release(cork->dst);
		cork->dst = nullptr;
	}
}

int ip_push_pending_frames(sock *sk, ipv4_flow_key *fl4)
{
	inet_sock *inet = inet_sk(sk);
	ip_cork *cork = &inet->cork.base;
	skbuff *skb = __skb_dequeue(&sk->write_queue);
	if (!skb)
		return 0;
	rtable *rt = dst_rtable(cork->dst);
	net *ns = dev_net(rt->dst.dev);
	skb_dst_set(skb, cork->dst);
	cork->dst = nullptr;
	/* Local fragmentation is allowed below the "do" discovery mode. */
	if (inet->pmtudisc < IP_PMTUDISC_DO)
		skb->allow_frag = 1;
	iphdr *iph = ip_hdr(skb);
	iph->version = 4;
	iph->ihl = 5;
	iph->tos = inet->tos;
	iph->frag_off = 0;
	iph->ttl = (u8)(inet->uc_ttl > 0 ? inet->uc_ttl : sysctl_ip_default_ttl);
	iph->protocol = (u8)sk->protocol;
	iph->saddr = fl4->saddr;
	iph->daddr = fl4->daddr;
	__ip_select_ident(iph, &rt->dst, 0);
	if (cork->flags & IPCORK_OPT) {
		iph->ihl = (u8)(iph->ihl + cork->opt->opt.optlen / 4);
		ip_options_build(skb, &cork->opt->opt, cork->addr, rt, 0);
	}
	skb->priority = sk->priority;
	skb->mark = sk->mark;
	if (iph->protocol == IPPROTO_ICMP)
		icmp_out_count(ns, icmp_hdr(skb)->type);
	ip_cork_release(cork);
	int err = ip_local_out(skb);
	if (err > 0)
		err = err == 2 ? 0 : -ENOBUFS;
	if (err)
		IP_INC_STATS(ns, ip_mib::OutDiscards);
	return err;
}

void ip_flush_pending_frames(sock *sk)
{
	__skb_queue_purge(&sk->write_queue);
	ip_cork_release(&inet_sk(sk)->cork.base);
}
