/*
 * Frames out of packet sockets without a transmit ring: raw and datagram
 * sockets to a link-level address (optionally behind a virtio network
 * header), device-named sockets to an interface named by its name.
 */
#include "internal.h"
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/if_ether.h>
#include <qarno/netif.h>
#include <qarno/rcupdate.h>
#include <qarno/string.h>
#include <qarno/virtio_net.h>

constexpr unsigned VLAN_HLEN = 4;
constexpr u16 ETH_P_8021Q = 0x8100;
constexpr unsigned PAGE_BYTES = 4096;

/* Head room for dev's link-level header and what it needs in front of it. */
static unsigned ll_reserved_space(const net_device *dev)
{
	return ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
}

/* A frame over the MTU is a tagged one only when its Ethernet type says so. */
static bool vlan_tagged(const skbuff *skb)
{
	u16 type;
	if (skb_copy_bits(skb, 12, &type, sizeof(type)))
		return false;
	return type == htons(ETH_P_8021Q);
}

/* Frames without a frame check sequence: the device must allow them, and they may be 4 bytes longer. */
static int nofcs_allowance(const sock *sk, const net_device *dev, unsigned *extra_len)
{
	if (!sock_flag(sk, SKF_NOFCS))
		return 0;
	if (!(dev->priv_flags & IFF_SUPP_NOFCS))
		return -EPROTONOSUPPORT;
	*extra_len = 4;
	return 0;
}

/* The ECN bit aside, the kinds of segmentation a virtio header may ask for. */
static int gso_type_of(u8 vnet_type, u16 *gso_type)
{
	switch (vnet_type & ~VIRTIO_NET_HDR_GSO_ECN) {
	case VIRTIO_NET_HDR_GSO_TCPV4:
		*gso_type = SKB_GSO_TCPV4;
		break;
	case VIRTIO_NET_HDR_GSO_TCPV6:
		*gso_type = SKB_GSO_TCPV6;
		break;
	case VIRTIO_NET_HDR_GSO_UDP:
		*gso_type = SKB_GSO_UDP;
		break;
	default:
		return -EINVAL;
	}
	if (vnet_type & VIRTIO_NET_HDR_GSO_ECN)
		*gso_type |= SKB_GSO_TCP_ECN;
	return 0;
}

/* linear bytes in the head, the rest of len in page fragments. */
static skbuff *packet_alloc_skb(sock *sk, unsigned prepad, unsigned reserve, unsigned len, unsigned linear,
				int noblock, int *err)
{
	if (prepad + len < PAGE_BYTES || !linear)
		linear = len;
	skbuff *skb = sock_alloc_send_pskb(sk, prepad + linear, len - linear, noblock, err);
	if (!skb)
		return nullptr;
	skb_reserve(skb, reserve);
	skb_put(skb, linear);
	skb->data_len = len - linear;
	skb->len += len - linear;
	return skb;
}

net_device *packet_send_dev(packet_sock *po, msghdr *msg, u16 *proto, u8 **addr, net_device **held, int *err)
{
	auto *saddr = static_cast<sockaddr_ll *>(msg->msg_name);
	net_device *dev;
	*held = nullptr;
	if (!saddr) {
		dev = po->prot_hook.dev;
		*proto = po->bound_proto;
		*addr = nullptr;
	} else {
		if (msg->msg_namelen < (int)sizeof(sockaddr_ll) ||
		    msg->msg_namelen < (int)(saddr->sll_halen + __builtin_offsetof(sockaddr_ll, sll_addr))) {
			*err = -EINVAL;
			return nullptr;
		}
		*proto = saddr->sll_protocol;
		*addr = saddr->sll_addr;
		dev = *held = dev_get_by_index(sock_net(&po->sk), saddr->sll_ifindex);
		/* The header is built from the device's address length: the program's address must be that long. */
		if (dev && po->sk.type == SOCK_DGRAM && saddr->sll_halen < dev->addr_len) {
			dev_put(dev);
			*held = nullptr;
			*err = -EINVAL;
			return nullptr;
		}
	}
	if (!dev)
		*err = -ENXIO;
	return dev;
}

static int packet_snd(socket *sock, msghdr *msg, size_t total_len)
{
	::sock *sk = sock->sk;
	packet_sock *po = pkt_sk(sk);
	net_device *dev, *held = nullptr;
	u16 proto;
	u8 *addr;
	unsigned len = (unsigned)total_len, reserve = 0, vnet_hdr_len = 0, extra_len = 0;
	int err, offset = 0;
	u16 gso_type = 0;
	virtio_net_hdr vnet_hdr;
	skbuff *skb;

	memset(&vnet_hdr, 0, sizeof(vnet_hdr));
	dev = packet_send_dev(po, msg, &proto, &addr, &held, &err);
	if (!dev)
		goto out_unlock;
	if (sock->type == SOCK_RAW)
		reserve = dev->hard_header_len;
	err = -ENETDOWN;
	if (!(dev->flags & IFF_UP))
		goto out_unlock;

	if (po->has_vnet_hdr) {
		vnet_hdr_len = sizeof(vnet_hdr);
		err = -EINVAL;
		if (len < vnet_hdr_len)
			goto out_unlock;
		len -= vnet_hdr_len;
		err = memcpy_fromiovec(reinterpret_cast<unsigned char *>(&vnet_hdr), msg->msg_iov, (int)vnet_hdr_len);
		if (err < 0)
			goto out_unlock;
		if ((vnet_hdr.flags & VIRTIO_NET_HDR_F_NEEDS_CSUM) &&
		    (unsigned)vnet_hdr.csum_start + vnet_hdr.csum_offset + 2 > vnet_hdr.hdr_len)
			vnet_hdr.hdr_len = (u16)(vnet_hdr.csum_start + vnet_hdr.csum_offset + 2);
		err = -EINVAL;
		if (vnet_hdr.hdr_len > len)
			goto out_unlock;
		if (vnet_hdr.gso_type != VIRTIO_NET_HDR_GSO_NONE) {
			if (gso_type_of(vnet_hdr.gso_type, &gso_type) || vnet_hdr.gso_size == 0)
				goto out_unlock;
		}
	}

	if ((err = nofcs_allowance(sk, dev, &extra_len)))
		goto out_unlock;
	err = -EMSGSIZE;
	if (!gso_type && len > dev->mtu + reserve + VLAN_HLEN + extra_len)
		goto out_unlock;

	err = -ENOBUFS;
	{
		unsigned hlen = ll_reserved_space(dev), tlen = dev->needed_tailroom;
		skb = packet_alloc_skb(sk, hlen + tlen, hlen, len, vnet_hdr.hdr_len, msg->msg_flags & MSG_DONTWAIT, &err);
	}
	if (!skb)
		goto out_unlock;

	skb_set_network_header(skb, (int)reserve);
	err = -EINVAL;
	if (sock->type == SOCK_DGRAM && (offset = dev_hard_header(skb, dev, ntohs(proto), addr, nullptr, len)) < 0)
		goto out_free;

	err = skb_copy_datagram_from_iovec(skb, offset, msg->msg_iov, 0, (int)len);
	if (err)
		goto out_free;
	err = sock_tx_timestamp(sk, &skb_shinfo(skb)->tx_flags);
	if (err < 0)
		goto out_free;

	if (!gso_type && len > dev->mtu + reserve + extra_len) {
		/* Only a tag can explain the four bytes over. */
		skb_reset_mac_header(skb);
		err = -EMSGSIZE;
		if (!vlan_tagged(skb))
			goto out_free;
	}

	skb->protocol = proto;
	skb->dev = dev;
	skb->priority = sk->priority;
	skb->mark = sk->mark;

	if (po->has_vnet_hdr) {
		if (vnet_hdr.flags & VIRTIO_NET_HDR_F_NEEDS_CSUM) {
			err = -EINVAL;
			if (!skb_partial_csum_set(skb, vnet_hdr.csum_start, vnet_hdr.csum_offset))
				goto out_free;
		}
		skb_shinfo(skb)->gso_size = vnet_hdr.gso_size;
		skb_shinfo(skb)->gso_type = gso_type;
		/* The sender is not trusted: segmentation checks the headers. */
		skb_shinfo(skb)->gso_type |= SKB_GSO_DODGY;
		skb_shinfo(skb)->gso_segs = 0;
		len += vnet_hdr_len;
	}
	if (extra_len == 4)
		skb->no_fcs = 1;

	err = dev_queue_xmit(skb);
	if (err > 0 && err != NET_XMIT_CN) {
		err = -ENOBUFS;
		goto out_unlock;
	}
	if (held)
		dev_put(held);
	return (int)len;

out_free:
	kfree_skb(skb);
out_unlock:
	if (held)
		dev_put(held);
	return err;
}

int packet_sendmsg(kiocb *, socket *sock, msghdr *msg, size_t len)
{
	packet_sock *po = pkt_sk(sock->sk);
	if (po->tx_ring.frame_vector)
		return tpacket_send(po, msg);
	return packet_snd(sock, msg, len);
}

int packet_sendmsg_spkt(kiocb *, socket *sock, msghdr *msg, size_t total_len)
{
	::sock *sk = sock->sk;
	auto *saddr = static_cast<sockaddr_pkt *>(msg->msg_name);
	unsigned len = (unsigned)total_len, extra_len = 0;
	skbuff *skb = nullptr;
	net_device *dev;
	u16 proto = 0;
	int err;

	if (!saddr)
		return -ENOTCONN;
	if (msg->msg_namelen < (int)sizeof(sockaddr))
		return -EINVAL;
	if (msg->msg_namelen == (int)sizeof(sockaddr_pkt))
		proto = saddr->spkt_protocol;
	saddr->spkt_device[sizeof(saddr->spkt_device) - 1] = 0;

	/* The device is looked up again after the copy, which may sleep. */
retry:
	rcu_read_lock();
	dev = dev_get_by_name_rcu(sock_net(sk), reinterpret_cast<const char *>(saddr->spkt_device));
	err = -ENODEV;
	if (!dev)
		goto out_unlock;
	err = -ENETDOWN;
	if (!(dev->flags & IFF_UP))
		goto out_unlock;
	if ((err = nofcs_allowance(sk, dev, &extra_len)))
		goto out_unlock;
	err = -EMSGSIZE;
	if (len > dev->mtu + dev->hard_header_len + VLAN_HLEN + extra_len)
		goto out_unlock;

	if (!skb) {
		unsigned hlen = ll_reserved_space(dev), tlen = dev->needed_tailroom;
		unsigned hard = dev->header_ops ? dev->hard_header_len : 0;
		rcu_read_unlock();
		skb = sock_wmalloc(sk, len + hlen + tlen, 0, GFP_KERNEL);
		if (!skb)
			return -ENOBUFS;
		skb_reserve(skb, (int)hlen);
		skb_reset_network_header(skb);
		if (hard) {
			skb->data -= hard;
			skb->tail -= hard;
			if (len < hard)
				skb_reset_network_header(skb);
		}
		err = memcpy_fromiovec(skb_put(skb, len), msg->msg_iov, (int)len);
		if (err)
			goto out_free;
		goto retry;
	}

	if (len > dev->mtu + dev->hard_header_len + extra_len) {
		skb_reset_mac_header(skb);
		err = -EMSGSIZE;
		if (!vlan_tagged(skb))
			goto out_unlock;
	}

	skb->protocol = proto;
	skb->dev = dev;
	skb->priority = sk->priority;
	skb->mark = sk->mark;
	err = sock_tx_timestamp(sk, &skb_shinfo(skb)->tx_flags);
	if (err < 0)
		goto out_unlock;
	if (extra_len == 4)
		skb->no_fcs = 1;
	dev_queue_xmit(skb);
	rcu_read_unlock();
	return (int)len;

out_unlock:
	rcu_read_unlock();
out_free:
	kfree_skb(skb);
	return err;
}
