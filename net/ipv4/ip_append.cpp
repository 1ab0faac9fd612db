/*
 * Corked datagram output: data of a datagram is appended into a queue of
 * buffers already cut at fragment boundaries (every full buffer ends on
 * an 8-byte boundary of the payload), so that the joined packet leaves
 * through fragmentation's copy-free path; the queue is then joined into
 * one packet with its IPv4 header and sent. A UDP datagram for a device
 * that fragments UDP itself stays one buffer, cut by the device. Replies of TCP that belong
 * to no socket go out through a static socket here as well.
 *
 * A socket's cork and write queue are used under its owner lock; the
 * reply socket runs with bottom halves disabled.
 */
#include <net/dst.h>
#include <net/icmp.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <net/route.h>
#include <net/sender_frag.h>
#include <net/sock.h>
#include <qarno/checksum.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/mm.h>
#include <qarno/net.h>
#include <qarno/netdevice.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uio.h>

/* The options copy of a cork holds the record and the most option bytes a header carries. */
constexpr unsigned CORK_OPT_SIZE = sizeof(ip_options_rec) + 40;

int ip_generic_getfrag(void *from, char *to, int offset, int len, int odd, skbuff *skb)
{
	auto *iov = static_cast<iovec *>(from);
	if (skb->ip_summed == CHECKSUM_PARTIAL)
		return memcpy_fromiovecend(reinterpret_cast<unsigned char *>(to), iov, offset, len) < 0 ? -EFAULT : 0;
	u32 csum = 0;
	if (csum_partial_copy_fromiovecend(reinterpret_cast<unsigned char *>(to), iov, offset, len, &csum) < 0)
		return -EFAULT;
	skb->csum = csum_block_add(skb->csum, csum, odd);
	return 0;
}

static void ip_cork_release(ip_cork *cork)
{
	cork->flags &= ~IPCORK_OPT;
	kfree(cork->opt);
	cork->opt = nullptr;
	dst_release(cork->dst);
	cork->dst = nullptr;
}

int ip_setup_cork(sock *sk, ip_cork *cork, ip_tx_params *ipc, rtable **rtp)
{
	inet_sock *inet = inet_sk(sk);
	ip_options_rec *opt = ipc->opt;
	if (opt) {
		if (!cork->opt) {
			cork->opt = static_cast<ip_options_rec *>(kmalloc(CORK_OPT_SIZE, sk->alloc_flags));
			if (!cork->opt)
				return -ENOBUFS;
		}
		memcpy(&cork->opt->opt, &opt->opt, sizeof(opt->opt));
		memcpy(cork->opt->data, opt->data, opt->opt.optlen);
		cork->flags |= IPCORK_OPT;
		cork->addr = ipc->addr;
	}
	rtable *rt = *rtp;
	if (!rt)
		return -EFAULT;
	*rtp = nullptr;
	cork->fragsize = inet->pmtudisc == IP_PMTUDISC_PROBE ? rt->dst.dev->mtu : dst_mtu(&rt->dst);
	cork->dst = &rt->dst;
	cork->length = 0;
	cork->tx_flags = ipc->tx_flags;
	return 0;
}

/* Link-layer room in front of a packet for dev: rounded down to 16, plus 16. */
static unsigned int hh_room(const net_device *dev) { return ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16; }

/* A UDP datagram the device cuts into fragments itself. */
static bool ufo_datagram(const sock *sk, const rtable *rt)
{
	return sk->protocol == IPPROTO_UDP && (rt->dst.dev->features & NETIF_F_UFO) && !rt->dst.header_len;
}

/* The whole datagram in one buffer: headers in its linear part, the data in pages. */
static int ip_ufo_append_data(sock *sk, skbuff_queue *queue, ip_getfrag_t getfrag, void *from, int length,
			      int hh_len, int fragheaderlen, int transhdrlen, int maxfraglen, unsigned int flags)
{
	skbuff *skb = skb_peek_tail(queue);
	if (!skb) {
		int err;
		skb = sock_alloc_send_skb(sk, (unsigned long)(hh_len + fragheaderlen + transhdrlen + 20),
					  flags & MSG_DONTWAIT, &err);
		if (!skb)
			return err;
		skb_reserve(skb, hh_len);
		skb_put(skb, (unsigned)(fragheaderlen + transhdrlen));
		skb_reset_network_header(skb);
		skb->transport_header = skb->network_header + fragheaderlen;
		skb->ip_summed = CHECKSUM_PARTIAL;
		skb->csum = 0;
		skb_shinfo(skb)->gso_size = (u16)(maxfraglen - fragheaderlen);
		skb_shinfo(skb)->gso_type = SKB_GSO_UDP;
		__skb_queue_tail(queue, skb);
	}
	return skb_append_datato_frags(sk, skb, getfrag, from, length - transhdrlen);
}

static bool dev_can_csum_ipv4(const net_device *dev) { return dev->features & (NETIF_F_IP_CSUM | NETIF_F_HW_CSUM); }

int __ip_append_data(sock *sk, ipv4_flow_key *fl4, skbuff_queue *queue, ip_cork *cork, page_frag *pfrag,
		     ip_getfrag_t getfrag, void *from, int length, int transhdrlen, unsigned int flags)
{
	inet_sock *inet = inet_sk(sk);
	rtable *rt = dst_rtable(cork->dst);
	net_device *dev = rt->dst.dev;
	skbuff *skb = skb_peek_tail(queue);
	int exthdrlen = skb ? 0 : rt->dst.header_len;
	int mtu = (int)cork->fragsize;
	ip_options *opt = cork->flags & IPCORK_OPT ? &cork->opt->opt : nullptr;
	int fragheaderlen = (int)sizeof(iphdr) + (opt ? opt->optlen : 0);
	int maxfraglen = ((mtu - fragheaderlen) & ~7) + fragheaderlen;
	int hh_len = (int)hh_room(dev);
	unsigned int csummode = CHECKSUM_NONE;
	int copy, err, offset = 0;

	/* A route MTU that leaves no 8-byte unit after the header could never be cut. */
	if (mtu - fragheaderlen < 8)
		return -EMSGSIZE;
	if (cork->length + length > 0xFFFF - fragheaderlen) {
		ip_local_error(sk, EMSGSIZE, fl4->daddr, sk->peer_port, (u32)(mtu - exthdrlen));
		return -EMSGSIZE;
	}
	if (transhdrlen && length + fragheaderlen <= mtu && dev_can_csum_ipv4(dev) && !exthdrlen)
		csummode = CHECKSUM_PARTIAL;
	cork->length += length;

	if ((length > mtu || (skb && skb_shinfo(skb)->gso_size)) && ufo_datagram(sk, rt)) {
		err = ip_ufo_append_data(sk, queue, getfrag, from, length, hh_len, fragheaderlen, transhdrlen,
					 maxfraglen, flags);
		if (err)
			goto error;
		return 0;
	}

	if (!skb)
		goto alloc_new_skb;
	while (length > 0) {
		copy = mtu - (int)skb->len;
		if (copy < length)
			copy = maxfraglen - (int)skb->len;
		if (copy <= 0) {
			skbuff *skb_prev;
		alloc_new_skb:
			skb_prev = skb;
			int fraggap = skb_prev ? (int)skb_prev->len - maxfraglen : 0;
			int datalen = length + fraggap;
			if (datalen > mtu - fragheaderlen)
				datalen = maxfraglen - fragheaderlen;
			int fraglen = datalen + fragheaderlen;
			int alloclen = (flags & MSG_MORE) && !(dev->features & NETIF_F_SG) ? mtu : fraglen;
			alloclen += exthdrlen;
			if (datalen == length + fraggap)
				alloclen += rt->dst.trailer_len;
			if (transhdrlen) {
				skb = sock_alloc_send_skb(sk, alloclen + hh_len + 15, flags & MSG_DONTWAIT, &err);
			} else {
				skb = nullptr;
				if (__atomic_load_n(&sk->wmem_alloc, __ATOMIC_RELAXED) <= 2 * sk->sndbuf)
					skb = sock_wmalloc(sk, alloclen + hh_len + 15, 1, sk->alloc_flags);
				if (!skb)
					err = -ENOBUFS;
				else
					cork->tx_flags = 0;
			}
			if (!skb)
				goto error;
			skb->ip_summed = csummode;
			skb->csum = 0;
			skb_reserve(skb, hh_len);
			skb_shinfo(skb)->tx_flags = cork->tx_flags;
			char *data = reinterpret_cast<char *>(skb_put(skb, fraglen + exthdrlen));
			skb_set_network_header(skb, exthdrlen);
			skb->transport_header = skb->network_header + fragheaderlen;
			data += fragheaderlen + exthdrlen;
			if (fraggap) {
				skb->csum = skb_copy_and_csum_bits(skb_prev, maxfraglen, reinterpret_cast<u8 *>(data) + transhdrlen,
								   fraggap, 0);
				skb_prev->csum = csum_sub(skb_prev->csum, skb->csum);
				data += fraggap;
				pskb_trim(skb_prev, (unsigned)maxfraglen);
			}
			copy = datalen - transhdrlen - fraggap;
			if (copy > 0 && getfrag(from, data + transhdrlen, offset, copy, fraggap, skb) < 0) {
				err = -EFAULT;
				kfree_skb(skb);
				goto error;
			}
			offset += copy;
			length -= datalen - fraggap;
			transhdrlen = 0;
			exthdrlen = 0;
			csummode = CHECKSUM_NONE;
			__skb_queue_tail(queue, skb);
			continue;
		}
		if (copy > length)
			copy = length;
		if (!(dev->features & NETIF_F_SG)) {
			unsigned int off = skb->len;
			if (getfrag(from, reinterpret_cast<char *>(skb_put(skb, (unsigned)copy)), offset, copy, (int)off,
				    skb) < 0) {
				skb_trim(skb, off);
				err = -EFAULT;
				goto error;
			}
		} else {
			int i = skb_shinfo(skb)->frag_count;
			err = -ENOMEM;
			if (!sk_page_frag_refill(sk, pfrag))
				goto error;
			skbuff_frag *last = i ? &skb_shinfo(skb)->frags[i - 1] : nullptr;
			if (!last || last->page != pfrag->page || last->page_offset + last->size != pfrag->offset) {
				err = -EMSGSIZE;
				if (i == MAX_SKB_FRAGS)
					goto error;
				skb_fill_page_desc(skb, i, pfrag->page, pfrag->offset, 0);
				skb_shinfo(skb)->frag_count = (u8)(i + 1);
				get_page(pfrag->page);
				last = &skb_shinfo(skb)->frags[i];
			}
			if (copy > pfrag->size - pfrag->offset)
				copy = pfrag->size - pfrag->offset;
			if (getfrag(from, static_cast<char *>(page_address(pfrag->page)) + pfrag->offset, offset, copy,
				    (int)skb->len, skb) < 0) {
				err = -EFAULT;
				goto error;
			}
			pfrag->offset = (u16)(pfrag->offset + copy);
			last->size = (u16)(last->size + copy);
			skb->len += copy;
			skb->data_len += copy;
			skb->mem_charge += copy;
			__atomic_add_fetch(&sk->wmem_alloc, copy, __ATOMIC_RELAXED);
		}
		offset += copy;
		length -= copy;
	}
	return 0;

error:
	cork->length -= length;
	IP_INC_STATS(sock_net(sk), ip_mib::OutDiscards);
	(void)inet;
	return err;
}

int ip_append_data(sock *sk, ipv4_flow_key *fl4, ip_getfrag_t getfrag, void *from, int length, int transhdrlen,
		   ip_tx_params *ipc, rtable **rtp, unsigned int flags)
{
	inet_sock *inet = inet_sk(sk);
	if (flags & MSG_PROBE)
		return 0;
	if (skb_queue_empty(&sk->write_queue)) {
		int err = ip_setup_cork(sk, &inet->cork.base, ipc, rtp);
		if (err)
			return err;
	} else {
		transhdrlen = 0;
	}
	/* A sender that may sleep copies into its task's pages, so that the socket holds none between sends. */
	sender_frag pfrag(sk, (sk->alloc_flags & __GFP_WAIT) != 0);
	return __ip_append_data(sk, fl4, &sk->write_queue, &inet->cork.base, pfrag.get(), getfrag, from, length,
				transhdrlen, flags);
}

ssize_t ip_append_page(sock *sk, ipv4_flow_key *fl4, page *pg, int offset, size_t size, int flags)
{
	inet_sock *inet = inet_sk(sk);
	ip_cork *cork = &inet->cork.base;
	if (inet->hdrincl)
		return -EPERM;
	if (flags & MSG_PROBE)
		return 0;
	if (skb_queue_empty(&sk->write_queue))
		return -EINVAL;
	rtable *rt = dst_rtable(cork->dst);
	net_device *dev = rt->dst.dev;
	ip_options *opt = cork->flags & IPCORK_OPT ? &cork->opt->opt : nullptr;
	if (!(dev->features & NETIF_F_SG))
		return -EOPNOTSUPP;
	int hh_len = (int)hh_room(dev);
	int mtu = (int)cork->fragsize;
	int fragheaderlen = (int)sizeof(iphdr) + (opt ? opt->optlen : 0);
	int maxfraglen = ((mtu - fragheaderlen) & ~7) + fragheaderlen;
	if (mtu - fragheaderlen < 8)
		return -EMSGSIZE;
	if (cork->length + (int)size > 0xFFFF - fragheaderlen) {
		ip_local_error(sk, EMSGSIZE, fl4->daddr, sk->peer_port, (u32)mtu);
		return -EMSGSIZE;
	}
	skbuff *skb = skb_peek_tail(&sk->write_queue);
	if (!skb)
		return -EINVAL;
	cork->length += (int)size;
	if (size + skb->len > (size_t)mtu && sk->protocol == IPPROTO_UDP && (dev->features & NETIF_F_UFO)) {
		skb_shinfo(skb)->gso_size = (u16)(mtu - fragheaderlen);
		skb_shinfo(skb)->gso_type = SKB_GSO_UDP;
	}
	int err;
	while (size > 0) {
		int len = (int)size;
		if (!skb_shinfo(skb)->gso_size) {
			len = mtu - (int)skb->len;
			if (len < (int)size)
				len = maxfraglen - (int)skb->len;
		}
		if (len <= 0) {
			skbuff *skb_prev = skb;
			int fraggap = (int)skb_prev->len - maxfraglen;
			int alloclen = fragheaderlen + hh_len + fraggap + 15;
			skb = sock_wmalloc(sk, alloclen, 1, sk->alloc_flags);
			if (!skb) {
				err = -ENOBUFS;
				goto error;
			}
			skb->ip_summed = CHECKSUM_NONE;
			skb->csum = 0;
			skb_reserve(skb, hh_len);
			skb_put(skb, fragheaderlen + fraggap);
			skb_reset_network_header(skb);
			skb->transport_header = skb->network_header + fragheaderlen;
			if (fraggap) {
				skb->csum = skb_copy_and_csum_bits(skb_prev, maxfraglen, skb->transport_header, fraggap, 0);
				skb_prev->csum = csum_sub(skb_prev->csum, skb->csum);
				pskb_trim(skb_prev, (unsigned)maxfraglen);
			}
			__skb_queue_tail(&sk->write_queue, skb);
			continue;
		}
		if (len > (int)size)
			len = (int)size;
		int i = skb_shinfo(skb)->frag_count;
		skbuff_frag *last = i ? &skb_shinfo(skb)->frags[i - 1] : nullptr;
		if (last && last->page == pg && last->page_offset + last->size == offset) {
			last->size = (u16)(last->size + len);
		} else if (i < MAX_SKB_FRAGS) {
			get_page(pg);
			skb_fill_page_desc(skb, i, pg, offset, len);
			skb_shinfo(skb)->frag_count = (u8)(i + 1);
		} else {
			err = -EMSGSIZE;
			goto error;
		}
		if (skb->ip_summed == CHECKSUM_NONE) {
			u32 csum = csum_partial(static_cast<char *>(page_address(pg)) + offset, len, 0);
			skb->csum = csum_block_add(skb->csum, csum, (int)skb->len);
		}
		skb->len += len;
		skb->data_len += len;
		skb->mem_charge += len;
		__atomic_add_fetch(&sk->wmem_alloc, len, __ATOMIC_RELAXED);
		offset += len;
		size -= len;
	}
	return 0;
error:
	cork->length -= (int)size;
	IP_INC_STATS(sock_net(sk), ip_mib::OutDiscards);
	return err;
}

skbuff *__ip_make_skb(sock *sk, ipv4_flow_key *fl4, skbuff_queue *queue, ip_cork *cork)
{
	inet_sock *inet = inet_sk(sk);
	net *ns = sock_net(sk);
	rtable *rt = dst_rtable(cork->dst);
	skbuff *skb = __skb_dequeue(queue);
	if (!skb)
		goto out;
	{
		skbuff **tail_skb = &skb_shinfo(skb)->frag_list;
		if (skb->data < skb->network_header)
			skb_pull(skb, (unsigned)skb_network_offset(skb));
		skbuff *tmp;
		while ((tmp = __skb_dequeue(queue)) != nullptr) {
			skb_pull(tmp, (unsigned)(tmp->transport_header - tmp->network_header));
			*tail_skb = tmp;
			tail_skb = &tmp->next;
			skb->len += tmp->len;
			skb->data_len += tmp->len;
			skb->mem_charge += tmp->mem_charge;
			tmp->destructor = nullptr;
			tmp->sk = nullptr;
		}
		*tail_skb = nullptr;

		if (inet->pmtudisc < IP_PMTUDISC_DO)
			skb->allow_frag = 1;
		__be16 df = 0;
		if (inet->pmtudisc >= IP_PMTUDISC_DO ||
		    (skb->len <= dst_mtu(&rt->dst) && ip_dont_fragment(sk, &rt->dst)))
			df = htons(IP_DF);
		int ttl = rt->rt_type == RTN_MULTICAST ? inet->mc_ttl : ip_select_ttl(inet, &rt->dst);

		iphdr *iph = ip_hdr(skb);
		iph->version = 4;
		iph->ihl = 5;
		iph->tos = inet->tos;
		iph->frag_off = df;
		iph->ttl = (u8)ttl;
		iph->protocol = sk->protocol;
		iph->saddr = fl4->saddr;
		iph->daddr = fl4->daddr;
		ip_select_ident_more(iph, &rt->dst, sk, 0);
		if (cork->flags & IPCORK_OPT) {
			iph->ihl += cork->opt->opt.optlen >> 2;
			ip_options_build(skb, &cork->opt->opt, cork->addr, rt, 0);
		}
		skb->priority = sk->priority;
		skb->mark = sk->mark;
		cork->dst = nullptr;
		skb_dst_set(skb, &rt->dst);
		if (iph->protocol == IPPROTO_ICMP)
			icmp_out_count(ns, skb->transport_header[0]);
	}
out:
	ip_cork_release(cork);
	return skb;
}

int ip_send_skb(net *ns, skbuff *skb)
{
	int err = ip_local_out(skb);
	if (err) {
		if (err > 0)
			err = err == 2 ? 0 : -ENOBUFS;
		if (err)
			IP_INC_STATS(ns, ip_mib::OutDiscards);
	}
	return err;
}

int ip_push_pending_frames(sock *sk, ipv4_flow_key *fl4)
{
	skbuff *skb = ip_finish_skb(sk, fl4);
	return skb ? ip_send_skb(sock_net(sk), skb) : 0;
}

static void __ip_flush_pending_frames(skbuff_queue *queue, ip_cork *cork)
{
	skbuff *skb;
	while ((skb = __skb_dequeue_tail(queue)) != nullptr)
		kfree_skb(skb);
	ip_cork_release(cork);
}

void ip_flush_pending_frames(sock *sk) { __ip_flush_pending_frames(&sk->write_queue, &inet_sk(sk)->cork.base); }

skbuff *ip_make_skb(sock *sk, ipv4_flow_key *fl4, ip_getfrag_t getfrag, void *from, int length, int transhdrlen,
		    ip_tx_params *ipc, rtable **rtp, unsigned int flags)
{
	if (flags & MSG_PROBE)
		return nullptr;
	skbuff_queue queue;
	skb_queue_head_init(&queue);
	ip_cork cork = {};
	int err = ip_setup_cork(sk, &cork, ipc, rtp);
	if (err)
		return static_cast<skbuff *>(ERR_PTR(err));
	sender_frag pfrag(sk, true);
	err = __ip_append_data(sk, fl4, &queue, &cork, pfrag.get(), getfrag, from, length, transhdrlen, flags);
	if (err) {
		__ip_flush_pending_frames(&queue, &cork);
		return static_cast<skbuff *>(ERR_PTR(err));
	}
	return __ip_make_skb(sk, fl4, &queue, &cork);
}

static int ip_reply_glue_bits(void *dptr, char *to, int offset, int len, int odd, skbuff *skb)
{
	u32 csum = csum_partial_copy_nocheck(static_cast<char *>(dptr) + offset, to, len, 0);
	skb->csum = csum_block_add(skb->csum, csum, odd);
	return 0;
}

/* The one socket replies of no socket leave through. */
static inet_sock unicast_sock;

void ip_send_unicast_reply(net *ns, skbuff *skb, __be32 daddr, __be32 saddr, const ip_reply_params *arg,
			   unsigned int len)
{
	static union {
		ip_options_rec rec;
		u8 room[CORK_OPT_SIZE];
	} replyopts;
	if (ip_options_echo(&replyopts.rec.opt, skb))
		return;
	ip_tx_params ipc = {};
	ipc.addr = daddr;
	if (replyopts.rec.opt.optlen) {
		ipc.opt = &replyopts.rec;
		if (replyopts.rec.opt.srr)
			daddr = replyopts.rec.opt.faddr;
	}
	ipv4_flow_key fl4;
	const u16 *ports = reinterpret_cast<const u16 *>(skb->transport_header);
	flowi4_init_output(&fl4, arg->bound_dev_if, 0, (u8)(arg->tos & 0x1E), RT_SCOPE_UNIVERSE, ip_hdr(skb)->protocol,
			   arg->flags & IP_REPLY_ARG_NOSRCCHECK ? FLOWI_FLAG_ANYSRC : 0, daddr, saddr, ports[0], ports[1]);
	rtable *rt = ip_route_output_key(ns, &fl4);
	if (IS_ERR(rt))
		return;

	inet_sock *inet = &unicast_sock;
	sock *sk = &inet->sk;
	if (!sk->prot) {
		static proto reply_prot = {.name = "IP reply"};
		sk->prot = sk->prot_creator = &reply_prot;
		sk->family = PF_INET;
		sk->refcount = 1;
		sk->wmem_alloc = 1;
		sk->alloc_flags = GFP_ATOMIC;
		sock_set_flag(sk, SKF_USE_WRITE_QUEUE);
		inet->pmtudisc = IP_PMTUDISC_WANT;
		inet->uc_ttl = -1;
		skb_queue_head_init(&sk->write_queue);
		skb_queue_head_init(&sk->receive_queue);
		skb_queue_head_init(&sk->error_queue);
		init_waitqueue_head(&sk->lock_wait);
	}
	inet->tos = arg->tos;
	sk->priority = skb->priority;
	sk->protocol = ip_hdr(skb)->protocol;
	sk->bound_ifindex = arg->bound_dev_if;
	sk->sndbuf = sysctl_wmem_default;
	ip_cork *cork = &inet->cork.base;
	if (ip_setup_cork(sk, cork, &ipc, &rt) == 0 &&
	    __ip_append_data(sk, &fl4, &sk->write_queue, cork, &sk->frag, ip_reply_glue_bits, arg->base,
			     (int)len, 0, MSG_DONTWAIT) == 0) {
		skbuff *nskb = skb_peek(&sk->write_queue);
		if (nskb) {
			if (arg->csumoffset >= 0) {
				u16 *field = reinterpret_cast<u16 *>(nskb->transport_header) + arg->csumoffset;
				*field = csum_fold(csum_add(nskb->csum, arg->csum));
			}
			nskb->ip_summed = CHECKSUM_NONE;
			skb_orphan(nskb);
			nskb->queue_mapping = skb->queue_mapping;
			ip_push_pending_frames(sk, &fl4);
		}
	} else {
		ip_flush_pending_frames(sk);
	}
	if (rt)
		ip_rt_put(rt);
}
