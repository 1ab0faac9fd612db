/*
 * Frames into packet sockets without a receive ring: the receive hooks
 * that queue them, and the receive call that hands them to the program
 * with their address, the auxiliary data and the virtio network header.
 */
#include "internal.h"
#include <net/dst.h>
#include <net/scm.h>
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/errqueue.h>
#include <qarno/filter.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/rcupdate.h>
#include <qarno/string.h>
#include <qarno/virtio_net.h>

/* The present bit of a buffer's VLAN tag control. */
constexpr u16 VLAN_TAG_PRESENT = 0x1000;

void packet_rcv_set_data(skbuff *skb, net_device *dev, const sock *sk)
{
	if (!dev->header_ops)
		return;
	if (sk->type != SOCK_DGRAM)
		skb_push(skb, (unsigned)(skb->data - skb->mac_header));
	else if (skb->pkt_type == PACKET_OUTGOING)
		skb_pull(skb, (unsigned)skb_network_offset(skb));
}

unsigned packet_run_filter(const skbuff *skb, const sock *sk, unsigned res)
{
	rcu_read_lock();
	if (socket_filter *filter = rcu_dereference(sk->filter))
		res = filter->run(skb, filter->insns);
	rcu_read_unlock();
	return res;
}

void packet_count_drop(sock *sk)
{
	guard<irqsave> g;
	pkt_sk(sk)->stats.tp_drops++;
	__atomic_add_fetch(&sk->drops, 1, __ATOMIC_RELAXED);
}

int packet_parse_header(const skbuff *skb, const net_device *dev, u8 *haddr)
{
	if (!dev->header_ops || !dev->header_ops->parse)
		return 0;
	return dev->header_ops->parse(skb, haddr);
}

void packet_fill_rcv_cb(skbuff *skb, const net_device *dev, const net_device *orig_dev, const packet_sock *po)
{
	packet_skb_cb *cb = PACKET_SKB_CB(skb);
	auto &sll = cb->sa.ll;
	sll.sll_family = AF_PACKET;
	sll.sll_hatype = dev->type;
	sll.sll_protocol = skb->protocol;
	sll.sll_pkttype = skb->pkt_type;
	sll.sll_ifindex = po->origdev ? orig_dev->ifindex : dev->ifindex;
	sll.sll_halen = (u8)packet_parse_header(skb, dev, sll.sll_addr);
	cb->full_len = skb->len;
}

int packet_rcv(skbuff *skb, net_device *dev, packet_type *pt, net_device *orig_dev)
{
	auto *sk = static_cast<sock *>(pt->af_packet_priv);
	packet_sock *po = pkt_sk(sk);
	unsigned char *skb_head = skb->data;
	unsigned skb_len = skb->len;
	unsigned snaplen, res;

	if (skb->pkt_type == PACKET_LOOPBACK)
		goto drop;
	skb->dev = dev;
	packet_rcv_set_data(skb, dev, sk);

	snaplen = skb->len;
	res = packet_run_filter(skb, sk, snaplen);
	if (!res)
		goto drop_n_restore;
	if (snaplen > res)
		snaplen = res;

	if ((unsigned)__atomic_load_n(&sk->rmem_alloc, __ATOMIC_RELAXED) >= (unsigned)sk->rcvbuf)
		goto drop_n_acct;

	if (skb_shared(skb)) {
		skbuff *nskb = skb_clone(skb, GFP_ATOMIC);
		if (!nskb)
			goto drop_n_acct;
		if (skb_head != skb->data) {
			skb->data = skb_head;
			skb->len = skb_len;
		}
		consume_skb(skb);
		skb = nskb;
	}

	packet_fill_rcv_cb(skb, dev, orig_dev, po);

	if (pskb_trim(skb, snaplen))
		goto drop_n_acct;

	skb_set_owner_r(skb, sk);
	skb->dev = nullptr;
	skb_dst_drop(skb);
	nf_reset(skb);

	{
		guard<irqsave> g;
		po->stats.tp_packets++;
		skb->mark = (u32)__atomic_load_n(&sk->drops, __ATOMIC_RELAXED); /* the drop count, shared with the mark */
		__skb_queue_tail(&sk->receive_queue, skb);
	}
	sk->data_ready(sk, (int)skb->len);
	return 0;

drop_n_acct:
	packet_count_drop(sk);
drop_n_restore:
	if (skb_head != skb->data && skb_shared(skb)) {
		skb->data = skb_head;
		skb->len = skb_len;
	}
drop:
	consume_skb(skb);
	return 0;
}

int packet_rcv_spkt(skbuff *skb, net_device *dev, packet_type *pt, net_device *)
{
	auto *sk = static_cast<sock *>(pt->af_packet_priv);
	if (skb->pkt_type == PACKET_LOOPBACK)
		goto out;
	skb = skb_share_check(skb, GFP_ATOMIC);
	if (!skb)
		return 0;
	skb_dst_drop(skb);
	nf_reset(skb);

	skb_push(skb, (unsigned)(skb->data - skb->mac_header));
	{
		/* Every byte the receive call hands out is written here: the control block holds another layer's. */
		packet_skb_cb *cb = PACKET_SKB_CB(skb);
		sockaddr_pkt *spkt = &cb->sa.pkt;
		spkt->spkt_family = dev->type;
		memset(spkt->spkt_device, 0, sizeof(spkt->spkt_device));
		strlcpy(reinterpret_cast<char *>(spkt->spkt_device), dev->name, sizeof(spkt->spkt_device));
		spkt->spkt_protocol = skb->protocol;
		cb->full_len = skb->len;
	}
	if (sock_queue_rcv_skb(sk, skb) == 0)
		return 0;
out:
	kfree_skb(skb);
	return 0;
}

/* The error queue: transmit time stamps with their extended error. */
static int packet_recv_error(sock *sk, msghdr *msg, size_t len)
{
	skbuff *skb = skb_dequeue(&sk->error_queue);
	if (!skb)
		return -EAGAIN;
	size_t copied = skb->len;
	if (copied > len) {
		msg->msg_flags |= MSG_TRUNC;
		copied = len;
	}
	int err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, (int)copied);
	if (err)
		goto out_free;
	__sock_recv_timestamp(msg, sk, skb);
	__sock_recv_wifi_status(msg, sk, skb);
	put_cmsg(msg, SOL_PACKET, PACKET_TX_TIMESTAMP, sizeof(sock_extended_err), &SKB_EXT_ERR(skb)->ee);
	msg->msg_flags |= MSG_ERRQUEUE;
	err = (int)copied;
	sock_errqueue_advance(sk);
out_free:
	kfree_skb(skb);
	return err;
}

/* How a received buffer's checksum and segmentation are described to a program; -EINVAL when they cannot be. */
static int packet_vnet_hdr_of(const skbuff *skb, virtio_net_hdr *h)
{
	memset(h, 0, sizeof(*h));
	const skbuff_shared_info *sinfo = skb_shinfo(const_cast<skbuff *>(skb));
	if (sinfo->gso_size) {
		h->hdr_len = (u16)skb_headlen(skb);
		h->gso_size = sinfo->gso_size;
		if (sinfo->gso_type & SKB_GSO_TCPV4)
			h->gso_type = VIRTIO_NET_HDR_GSO_TCPV4;
		else if (sinfo->gso_type & SKB_GSO_TCPV6)
			h->gso_type = VIRTIO_NET_HDR_GSO_TCPV6;
		else if (sinfo->gso_type & SKB_GSO_UDP)
			h->gso_type = VIRTIO_NET_HDR_GSO_UDP;
		else
			return -EINVAL; /* FCoE, or a kind no header value names */
		if (sinfo->gso_type & SKB_GSO_TCP_ECN)
			h->gso_type |= VIRTIO_NET_HDR_GSO_ECN;
	}
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		h->flags = VIRTIO_NET_HDR_F_NEEDS_CSUM;
		h->csum_start = (u16)skb_checksum_start_offset(skb);
		h->csum_offset = skb->csum_offset;
	} else if (skb->ip_summed == CHECKSUM_UNNECESSARY) {
		h->flags = VIRTIO_NET_HDR_F_DATA_VALID;
	}
	return 0;
}

int packet_recvmsg(kiocb *, socket *sock, msghdr *msg, size_t len, int flags)
{
	::sock *sk = sock->sk;
	packet_sock *po = pkt_sk(sk);
	int err;
	size_t copied;
	unsigned vnet_hdr_len = 0, sll_len;
	packet_skb_cb *cb;

	if (flags & ~(MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC | MSG_ERRQUEUE))
		return -EINVAL;
	if (flags & MSG_ERRQUEUE)
		return packet_recv_error(sk, msg, len);

	skbuff *skb = skb_recv_datagram(sk, (unsigned)flags, flags & MSG_DONTWAIT, &err);
	if (!skb)
		return err;

	if (po->has_vnet_hdr) {
		virtio_net_hdr vnet_hdr;
		err = -EINVAL;
		vnet_hdr_len = sizeof(vnet_hdr);
		if (len < vnet_hdr_len)
			goto out_free;
		len -= vnet_hdr_len;
		if ((err = packet_vnet_hdr_of(skb, &vnet_hdr)))
			goto out_free;
		if ((err = memcpy_toiovec(msg->msg_iov, reinterpret_cast<const unsigned char *>(&vnet_hdr),
					  (int)vnet_hdr_len)))
			goto out_free;
	}

	cb = PACKET_SKB_CB(skb);
	sll_len = sock->type == SOCK_PACKET ? sizeof(sockaddr_pkt)
					    : __builtin_offsetof(sockaddr_ll, sll_addr) + cb->sa.ll.sll_halen;

	copied = skb->len;
	if (copied > len) {
		copied = len;
		msg->msg_flags |= MSG_TRUNC;
	}
	if ((err = skb_copy_datagram_iovec(skb, 0, msg->msg_iov, (int)copied)))
		goto out_free;

	__sock_recv_ts_and_drops(msg, sk, skb);

	if (msg->msg_name) {
		memcpy(msg->msg_name, &cb->sa, sll_len);
		msg->msg_namelen = (int)sll_len;
	}

	if (po->auxdata) {
		tpacket_auxdata aux;
		aux.tp_status = TP_STATUS_USER;
		if (skb->ip_summed == CHECKSUM_PARTIAL)
			aux.tp_status |= TP_STATUS_CSUMNOTREADY;
		aux.tp_len = cb->full_len;
		aux.tp_snaplen = skb->len;
		aux.tp_mac = 0;
		aux.tp_net = (u16)skb_network_offset(skb);
		if (skb->vlan_tci & VLAN_TAG_PRESENT) {
			aux.tp_vlan_tci = skb->vlan_tci & ~VLAN_TAG_PRESENT;
			aux.tp_status |= TP_STATUS_VLAN_VALID;
		} else {
			aux.tp_vlan_tci = 0;
		}
		aux.tp_padding = 0;
		put_cmsg(msg, SOL_PACKET, PACKET_AUXDATA, sizeof(aux), &aux);
	}

	err = (int)(vnet_hdr_len + ((flags & MSG_TRUNC) ? cb->full_len : copied));

out_free:
	skb_free_datagram(sk, skb);
	return err;
}
