/*
 * UDP and UDP-Lite receiving: datagrams from IPv4 are checked, delivered
 * to their socket (or to every matching one for broadcast and multicast),
 * queued under the coverage and filter rules and read by programs; ICMP
 * errors about sent datagrams reach their sockets; SIOCINQ, SIOCOUTQ and
 * poll.
 *
 * Checksums are verified lazily: at queueing only when a filter needs the
 * data, else while copying to the reader. Multicast delivery collects at
 * most 64 sockets on the stack, clones for all but the last, and delivers
 * after the slot's lock is dropped, with references held.
 */
#include <net/icmp.h>
#include <net/igmp.h>
#include <net/inet_hashtables.h>
#include <net/inet_sock.h>
#include <net/route.h>
#include <net/udp.h>
#include <net/xfrm.h>
#include <qarno/checksum.h>
#include <qarno/errno.h>
#include <qarno/filter.h>
#include <qarno/in.h>
#include <qarno/interrupt.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>

constexpr unsigned SIOCINQ = 0x467F, SIOCOUTQ = 0x7472;

static u16 __udp_lib_checksum_complete(skbuff *skb)
{
	return __skb_checksum_complete_head(skb, UDP_SKB_CB(skb)->cscov);
}

/* Non-zero when the datagram's sum over its coverage is wrong. */
static u16 udp_lib_checksum_complete(skbuff *skb)
{
	return !skb_csum_unnecessary(skb) && __udp_lib_checksum_complete(skb);
}

/* The socket early demultiplexing attached, with the reference it took. */
static sock *skb_steal_sock(skbuff *skb)
{
	sock *sk = skb->sk;
	if (sk) {
		skb->destructor = nullptr;
		skb->sk = nullptr;
	}
	return sk;
}

static int pskb_trim_rcsum(skbuff *skb, unsigned int len)
{
	if (len >= skb->len)
		return 0;
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->ip_summed = CHECKSUM_NONE;
	return pskb_trim(skb, len);
}

static const char *lite_str(bool lite) { return lite ? "Lite" : ""; }

int udplite_checksum_init(skbuff *skb, udphdr *uh)
{
	if (uh->check == 0) {
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "UDPLite: zeroed checksum field\n");
		return 1;
	}
	u16 cscov = ntohs(uh->len);
	if (cscov == 0) {
		cscov = (u16)skb->len;
	} else if (cscov < 8 || cscov > skb->len) {
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "UDPLite: bad csum coverage %d/%d\n", cscov, skb->len);
		return 1;
	} else if (cscov < skb->len) {
		UDP_SKB_CB(skb)->partial_cov = 1;
		UDP_SKB_CB(skb)->cscov = cscov;
		if (skb->ip_summed == CHECKSUM_COMPLETE)
			skb->ip_summed = CHECKSUM_NONE;
	}
	return 0;
}

static int udp4_csum_init(skbuff *skb, udphdr *uh, int proto)
{
	UDP_SKB_CB(skb)->partial_cov = 0;
	UDP_SKB_CB(skb)->cscov = (u16)skb->len;
	if (proto == IPPROTO_UDPLITE) {
		int err = udplite_checksum_init(skb, uh);
		if (err)
			return err;
	}
	const iphdr *iph = ip_hdr(skb);
	if (uh->check == 0) {
		skb->ip_summed = CHECKSUM_UNNECESSARY;
	} else if (skb->ip_summed == CHECKSUM_COMPLETE) {
		if (!csum_tcpudp_magic(iph->saddr, iph->daddr, (u16)skb->len, (u8)proto, skb->csum))
			skb->ip_summed = CHECKSUM_UNNECESSARY;
	}
	if (!skb_csum_unnecessary(skb))
		skb->csum = csum_tcpudp_nofold(iph->saddr, iph->daddr, (u16)skb->len, (u8)proto, 0);
	return 0;
}

int __udp_queue_rcv_skb(sock *sk, skbuff *skb)
{
	if (skb_rtable(skb) && inet_sk(sk)->cmsg_flags)
		skb_dst_keep(skb);
	int rc = sock_queue_rcv_skb(sk, skb);
	if (rc < 0) {
		bool is_udplite = udp_is_lite(sk);
		if (rc == -ENOMEM)
			UDP_INC_STATS(sock_net(sk), udp_mib::RcvbufErrors, is_udplite);
		UDP_INC_STATS(sock_net(sk), udp_mib::InErrors, is_udplite);
		kfree_skb(skb);
		return -1;
	}
	return 0;
}

int udp_queue_rcv_skb(sock *sk, skbuff *skb)
{
	udp_sock *up = udp_sk(sk);
	bool is_udplite = udp_is_lite(sk);
	int rc;
	if (!xfrm4_policy_check(sk, XFRM_POLICY_IN, skb))
		goto drop;
	nf_reset(skb);
	if (udp_encap_needed && up->encap_type) {
		if (skb->len > sizeof(udphdr) && up->encap_rcv) {
			int ret = up->encap_rcv(sk, skb);
			if (ret <= 0) {
				UDP_INC_STATS(sock_net(sk), udp_mib::InDatagrams, is_udplite);
				return -ret;
			}
		}
	}
	if ((up->pcflag & UDPLITE_RECV_CC) && UDP_SKB_CB(skb)->partial_cov) {
		if (up->pcrlen == 0) {
			if (net_ratelimit())
				printk(KERN_WARNING "UDPLite: partial coverage %d while full coverage %d requested\n",
				       UDP_SKB_CB(skb)->cscov, skb->len);
			goto drop;
		}
		if (UDP_SKB_CB(skb)->cscov < up->pcrlen) {
			if (net_ratelimit())
				printk(KERN_WARNING "UDPLite: coverage %d too small, need min %d\n",
				       UDP_SKB_CB(skb)->cscov, up->pcrlen);
			goto drop;
		}
	}
	if (__atomic_load_n(&sk->filter, __ATOMIC_RELAXED) && udp_lib_checksum_complete(skb))
		goto drop;
	if (sk->backlog_len + sk_rmem_alloc_get(sk) > sk->rcvbuf)
		goto drop;
	ipv4_pktinfo_prepare(skb);
	rc = 0;
	local_bh_disable();
	if (!sk->owned)
		rc = __udp_queue_rcv_skb(sk, skb);
	else if (sk_add_backlog(sk, skb, (unsigned)sk->rcvbuf)) {
		local_bh_enable();
		goto drop;
	}
	local_bh_enable();
	return rc;
drop:
	UDP_INC_STATS(sock_net(sk), udp_mib::InErrors, is_udplite);
	__atomic_add_fetch(&sk->drops, 1, __ATOMIC_RELAXED);
	kfree_skb(skb);
	return -1;
}

/* Each socket of the batch gets a clone, the one at final the packet itself. */
static void flush_stack(sock **stack, unsigned count, skbuff *skb, unsigned final)
{
	skbuff *skb1 = nullptr;
	for (unsigned i = 0; i < count; i++) {
		sock *sk = stack[i];
		if (i == final && skb1) {
			/* A clone left over must not stand in for the packet, which would never be freed. */
			consume_skb(skb1);
			skb1 = nullptr;
		}
		if (!skb1)
			skb1 = i == final ? skb : skb_clone(skb, GFP_ATOMIC);
		if (!skb1) {
			__atomic_add_fetch(&sk->drops, 1, __ATOMIC_RELAXED);
			bool lite = udp_is_lite(sk);
			UDP_INC_STATS(sock_net(sk), udp_mib::RcvbufErrors, lite);
			UDP_INC_STATS(sock_net(sk), udp_mib::InErrors, lite);
		}
		if (skb1 && udp_queue_rcv_skb(sk, skb1) <= 0)
			skb1 = nullptr;
	}
	if (skb1)
		consume_skb(skb1);
}

static bool udp_mc_match(sock *sk, unsigned short hnum, __be16 rmt_port, __be32 loc_addr, __be16 loc_port,
			 __be32 rmt_addr, int dif)
{
	(void)loc_port;
	return udp_port_hash(sk) == hnum && !ipv6_only_sock(sk) && (!sk->peer_addr || sk->peer_addr == rmt_addr) &&
	       (!sk->peer_port || sk->peer_port == rmt_port) && (!sk->local_addr || sk->local_addr == loc_addr) &&
	       (!sk->bound_ifindex || sk->bound_ifindex == dif) && ip_mc_sf_allow(sk, loc_addr, rmt_addr, dif);
}

static int __udp4_lib_mcast_deliver(net *, skbuff *skb, udphdr *uh, __be32 saddr, __be32 daddr,
				    struct udp_table *t)
{
	constexpr unsigned STACK_MAX = 64;
	sock *stack[STACK_MAX];
	unsigned short hnum = ntohs(uh->dest);
	udp_slot *slot = &t->hash[hnum & t->mask];
	int dif = skb->dev->ifindex;
	unsigned count = 0;

	local_bh_disable();
	for (hlist_node *node = slot->first; !(reinterpret_cast<unsigned long>(node) & 1); node = node->next) {
		sock *sk = container_of(node, sock, hash_link);
		if (!udp_mc_match(sk, hnum, uh->source, daddr, uh->dest, saddr, dif))
			continue;
		if (count == STACK_MAX) {
			flush_stack(stack, count, skb, ~0u);
			count = 0;
		}
		stack[count++] = sk;
	}
	for (unsigned i = 0; i < count; i++)
		sock_hold(stack[i]);
	local_bh_enable();

	if (count) {
		flush_stack(stack, count, skb, count - 1);
		for (unsigned i = 0; i < count; i++)
			sock_put(stack[i]);
	} else {
		kfree_skb(skb);
	}
	return 0;
}

int __udp4_lib_rcv(skbuff *skb, struct udp_table *t, int proto)
{
	net *ns = dev_net(skb->dev);
	bool lite = proto == IPPROTO_UDPLITE;
	if (!pskb_may_pull(skb, sizeof(udphdr)))
		goto drop;
	{
		udphdr *uh = udp_hdr(skb);
		unsigned ulen = ntohs(uh->len);
		__be32 saddr = ip_hdr(skb)->saddr;
		__be32 daddr = ip_hdr(skb)->daddr;
		rtable *rt;
		sock *sk;
		if (ulen > skb->len)
			goto short_packet;
		if (proto == IPPROTO_UDP) {
			if (ulen < sizeof(udphdr) || pskb_trim_rcsum(skb, ulen))
				goto short_packet;
			uh = udp_hdr(skb);
		}
		if (udp4_csum_init(skb, uh, proto))
			goto csum_error;
		rt = skb_rtable(skb);
		if (rt->rt_flags & (RTCF_BROADCAST | RTCF_MULTICAST))
			return __udp4_lib_mcast_deliver(ns, skb, uh, saddr, daddr, t);

		sk = skb_steal_sock(skb);
		if (!sk) {
			int dif = rt->rt_iif ? rt->rt_iif : skb->dev->ifindex;
			sk = __udp4_lib_lookup(ns, saddr, uh->source, daddr, uh->dest, dif, t);
		}
		if (sk) {
			int ret = udp_queue_rcv_skb(sk, skb);
			sock_put(sk);
			return ret > 0 ? -ret : 0;
		}
		if (!xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb))
			goto drop;
		nf_reset(skb);
		if (udp_lib_checksum_complete(skb))
			goto csum_error;
		UDP_INC_STATS(ns, udp_mib::NoPorts, lite);
		icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PORT_UNREACH, 0);
		kfree_skb(skb);
		return 0;

	short_packet:
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "UDP%s: short packet: From %pI4:%u %d/%d to %pI4:%u\n", lite_str(lite), &saddr,
			       ntohs(uh->source), ulen, skb->len, &daddr, ntohs(uh->dest));
		goto drop;
	csum_error:
		if (net_msg_warn && net_ratelimit())
			printk(KERN_DEBUG "UDP%s: bad checksum. From %pI4:%u to %pI4:%u ulen %d\n", lite_str(lite),
			       &saddr, ntohs(uh->source), &daddr, ntohs(uh->dest), ulen);
	}
drop:
	UDP_INC_STATS(ns, udp_mib::InErrors, lite);
	kfree_skb(skb);
	return 0;
}

int udp_rcv(skbuff *skb) { return __udp4_lib_rcv(skb, &udp_table, IPPROTO_UDP); }

const net_protocol udp_protocol = {
	.handler = udp_rcv,
	.err_handler = udp_err,
	.no_policy = 1,
	.netns_ok = 1,
};

int udp_recvmsg(kiocb *, sock *sk, msghdr *msg, size_t len, int noblock, int flags, int *addr_len)
{
	inet_sock *inet = inet_sk(sk);
	auto *sin = static_cast<sockaddr_in *>(msg->msg_name);
	bool is_udplite = udp_is_lite(sk);
	if (addr_len)
		*addr_len = sizeof(*sin);
	if (flags & MSG_ERRQUEUE)
		return ip_recv_error(sk, msg, (int)len);
	int err, peeked, off;
try_again:
	off = 0;
	skbuff *skb = __skb_recv_datagram(sk, (unsigned)flags | (noblock ? MSG_DONTWAIT : 0), &peeked, &off, &err);
	if (!skb)
		return err;
	{
		unsigned ulen = skb->len - sizeof(udphdr);
		unsigned copied = (unsigned)len;
		if (copied > ulen)
			copied = ulen;
		else if (copied < ulen)
			msg->msg_flags |= MSG_TRUNC;
		if (copied < ulen || UDP_SKB_CB(skb)->partial_cov) {
			if (udp_lib_checksum_complete(skb))
				goto csum_copy_err;
		}
		if (skb_csum_unnecessary(skb) || copied < ulen || UDP_SKB_CB(skb)->partial_cov)
			err = skb_copy_datagram_iovec(skb, sizeof(udphdr), msg->msg_iov, (int)copied);
		else {
			err = skb_copy_and_csum_datagram_iovec(skb, sizeof(udphdr), msg->msg_iov);
			if (err == -EINVAL)
				goto csum_copy_err;
		}
		if (err) {
			if (!peeked) {
				__atomic_add_fetch(&sk->drops, 1, __ATOMIC_RELAXED);
				UDP_INC_STATS(sock_net(sk), udp_mib::InErrors, is_udplite);
			}
			goto out_free;
		}
		if (!peeked)
			UDP_INC_STATS(sock_net(sk), udp_mib::InDatagrams, is_udplite);
		__sock_recv_ts_and_drops(msg, sk, skb);
		if (sin) {
			sin->sin_family = AF_INET;
			sin->sin_port = udp_hdr(skb)->source;
			sin->sin_addr.s_addr = ip_hdr(skb)->saddr;
			memset(sin->sin_zero, 0, sizeof(sin->sin_zero));
		}
		if (inet->cmsg_flags)
			ip_cmsg_recv(msg, skb);
		err = (int)copied;
		if (flags & MSG_TRUNC)
			err = (int)ulen;
	out_free:
		skb_free_datagram_locked(sk, skb);
		return err;
	}
csum_copy_err: {
	bool slow = lock_sock_fast(sk);
	if (!skb_kill_datagram(sk, skb, (unsigned)flags))
		UDP_INC_STATS(sock_net(sk), udp_mib::InErrors, is_udplite);
	unlock_sock_fast(sk, slow);
}
	if (noblock)
		return -EAGAIN;
	msg->msg_flags &= ~MSG_TRUNC;
	goto try_again;
}

void __udp4_lib_err(skbuff *skb, u32 info, struct udp_table *t)
{
	inet_sock *inet;
	const iphdr *iph = reinterpret_cast<const iphdr *>(skb->data);
	auto *uh = reinterpret_cast<udphdr *>(skb->data + (iph->ihl << 2));
	const int type = icmp_hdr(skb)->type;
	const int code = icmp_hdr(skb)->code;
	net *ns = dev_net(skb->dev);
	sock *sk = __udp4_lib_lookup(ns, iph->daddr, uh->dest, iph->saddr, uh->source, skb->dev->ifindex, t);
	if (!sk) {
		ICMP_INC_STATS(ns, icmp_mib::InErrors);
		return;
	}
	int err = 0;
	bool harderr = false;
	inet = inet_sk(sk);
	switch (type) {
	default:
	case ICMP_TIME_EXCEEDED:
		err = EHOSTUNREACH;
		break;
	case ICMP_SOURCE_QUENCH:
		goto out;
	case ICMP_PARAMETERPROB:
		err = EPROTO;
		harderr = true;
		break;
	case ICMP_DEST_UNREACH:
		if (code == ICMP_FRAG_NEEDED) {
			ipv4_sk_update_pmtu(skb, sk, info);
			if (inet->pmtudisc != IP_PMTUDISC_DONT) {
				err = EMSGSIZE;
				harderr = true;
				break;
			}
			goto out;
		}
		err = EHOSTUNREACH;
		if (code <= 15) {
			harderr = icmp_err_convert[code].fatal;
			err = icmp_err_convert[code].errno_;
		}
		break;
	case ICMP_REDIRECT:
		/* Not an error of the socket's; told only to one that takes them all. */
		ipv4_sk_redirect(skb, sk);
		break;
	}
	if (!inet->recverr) {
		if (!harderr || sk->state != TCP_ESTABLISHED)
			goto out;
	} else {
		ip_icmp_error(sk, skb, err, uh->dest, info, reinterpret_cast<u8 *>(uh + 1));
	}
	sk->err = err;
	sk->error_report(sk);
out:
	sock_put(sk);
}

void udp_err(skbuff *skb, u32 info) { __udp4_lib_err(skb, info, &udp_table); }

/* Whether a datagram whose checksum verifies heads the queue (bad ones go), and its payload length. */
static bool first_good_packet(sock *sk, unsigned int *len)
{
	skbuff_queue *rcvq = &sk->receive_queue, list_kill;
	skb_queue_head_init(&list_kill);
	unsigned long flags = local_irq_save();
	skbuff *skb;
	while ((skb = skb_peek(rcvq)) != nullptr && udp_lib_checksum_complete(skb)) {
		bool lite = udp_is_lite(sk);
		UDP_INC_STATS(sock_net(sk), udp_mib::InErrors, lite);
		__atomic_add_fetch(&sk->drops, 1, __ATOMIC_RELAXED);
		__skb_unlink(skb, rcvq);
		__skb_queue_tail(&list_kill, skb);
	}
	*len = skb ? skb->len - sizeof(udphdr) : 0;
	local_irq_restore(flags);
	if (!skb_queue_empty(&list_kill)) {
		bool slow = lock_sock_fast(sk);
		__skb_queue_purge(&list_kill);
		sk_mem_reclaim_partial(sk);
		unlock_sock_fast(sk, slow);
	}
	return skb != nullptr;
}

unsigned int first_packet_length(sock *sk)
{
	unsigned int len;
	first_good_packet(sk, &len);
	return len;
}

int udp_ioctl(sock *sk, int cmd, unsigned long arg)
{
	switch ((unsigned)cmd) {
	case SIOCOUTQ: {
		int amount = sk_wmem_alloc_get(sk);
		return user_write_value(amount, reinterpret_cast<int *>(arg));
	}
	case SIOCINQ: {
		int amount = (int)first_packet_length(sk);
		return user_write_value(amount, reinterpret_cast<int *>(arg));
	}
	default:
		return -ENOIOCTLCMD;
	}
}

unsigned int udp_poll(file *file, socket *sock, poll_table *wait)
{
	unsigned int mask = datagram_poll(file, sock, wait);
	::sock *sk = sock->sk;
	unsigned int len;
	/* An empty datagram is still one to read. */
	if ((mask & POLLRDNORM) && !(file->f_flags & O_NONBLOCK) && !(sk->shutdown & RCV_SHUTDOWN) &&
	    !first_good_packet(sk, &len))
		mask &= ~(POLLIN | POLLRDNORM);
	return mask;
}
