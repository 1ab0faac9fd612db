/*
 * Sending from the transmit ring: every frame the program marked as a
 * send request goes out without its data being copied (only a raw
 * socket's link-level header is), its pages attached to the buffer, and
 * comes back to the program when the device lets the buffer go.
 */
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/net.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/skbuff.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include "ring_internal.h"

namespace {

struct frame_fields {
	u32 len;
	u16 mac, net;
};

frame_fields read_frame(packet_sock *po, void *frame)
{
	if (po->ring_version == TPACKET_V2) {
		auto *h = static_cast<tpacket2_hdr *>(frame);
		return { h->tp_len, h->tp_mac, h->tp_net };
	}
	auto *h = static_cast<tpacket_hdr *>(frame);
	return { h->tp_len, h->tp_mac, h->tp_net };
}

/* The frame's bytes into skb: its length, or a format error. */
int tpacket_fill_skb(packet_sock *po, skbuff *skb, char *frame, net_device *dev, u32 size_max, u16 proto,
		     const u8 *addr, unsigned hlen)
{
	sock *sk = &po->sk;
	skb->protocol = proto;
	skb->dev = dev;
	skb->priority = sk->priority;
	skb->mark = sk->mark;
	skb_shinfo(skb)->destructor_arg = reinterpret_cast<ubuf_completion *>(frame);

	frame_fields f = read_frame(po, frame);
	if (f.len > size_max) {
		printk(KERN_ERR "packet size is too long (%d > %d)\n", (int)f.len, (int)size_max);
		return -EMSGSIZE;
	}
	skb_reserve(skb, (int)hlen);
	skb_reset_network_header(skb);

	u32 off_min = po->ring_hdrlen - sizeof(sockaddr_ll);
	char *data = frame + off_min;
	if (po->tx_has_off) {
		u32 off = sk->type == SOCK_DGRAM ? f.net : f.mac;
		if (off < off_min || f.len > po->tx_ring.frame_size || off > po->tx_ring.frame_size - f.len)
			return -EINVAL;
		data = frame + off;
	}

	u32 to_write = f.len;
	if (sk->type == SOCK_DGRAM) {
		if (dev_hard_header(skb, dev, ntohs(proto), addr, nullptr, f.len) < 0)
			return -EINVAL;
	} else if (dev->hard_header_len) {
		if (f.len <= dev->hard_header_len) {
			printk(KERN_ERR "packet size is too short (%d < %d)\n", (int)f.len, dev->hard_header_len);
			return -EINVAL;
		}
		skb_push(skb, dev->hard_header_len);
		if (skb_store_bits(skb, 0, data, dev->hard_header_len))
			return -EINVAL;
		data += dev->hard_header_len;
		to_write -= dev->hard_header_len;
	}

	u32 offset = (unsigned long)data & ~PAGE_MASK;
	u32 len = to_write < PAGE_SIZE - offset ? to_write : PAGE_SIZE - offset;
	skb->data_len = to_write;
	skb->len += to_write;
	skb->mem_charge += to_write;
	__atomic_add_fetch(&sk->wmem_alloc, (int)to_write, __ATOMIC_RELAXED);
	while (to_write) {
		int nr_frags = skb_shinfo(skb)->frag_count;
		if (nr_frags >= MAX_SKB_FRAGS) {
			printk(KERN_ERR "Packet exceed the number of skb frags(%lu)\n", (unsigned long)MAX_SKB_FRAGS);
			return -EFAULT;
		}
		page *pg = pgv_to_page(data);
		data += len;
		__flush_dcache_page(pg);
		get_page(pg);
		skb_fill_page_desc(skb, nr_frags, pg, (int)offset, (int)len);
		to_write -= len;
		offset = 0;
		len = to_write < PAGE_SIZE ? to_write : PAGE_SIZE;
	}
	return (int)f.len;
}

} // namespace

void tpacket_destruct_skb(skbuff *skb)
{
	packet_sock *po = pkt_sk(skb->sk);
	if (po->tx_ring.frame_vector) {
		void *frame = skb_shinfo(skb)->destructor_arg;
		int pending = __atomic_sub_fetch(&po->tx_ring.pending, 1, __ATOMIC_RELAXED);
		WARN_ON(pending < 0);
		__packet_set_status(po, frame, TP_STATUS_AVAILABLE);
	}
	sock_wfree(skb);
}

int tpacket_send(packet_sock *po, msghdr *msg)
{
	sock *sk = &po->sk;
	guard<mutex_held> g(&po->pg_vec_lock);

	u16 proto;
	u8 *addr;
	net_device *held = nullptr;
	int err;
	net_device *dev = packet_send_dev(po, msg, &proto, &addr, &held, &err);
	int total = 0;
	if (!dev)
		goto out;
	err = -ENETDOWN;
	if (!(dev->flags & IFF_UP))
		goto out;
	{
		u32 size_max = po->tx_ring.frame_size - (po->ring_hdrlen - sizeof(sockaddr_ll));
		if (size_max > dev->mtu + dev->hard_header_len)
			size_max = dev->mtu + dev->hard_header_len;
		bool need_wait = !(msg->msg_flags & MSG_DONTWAIT);
		unsigned hlen = ((dev->hard_header_len + dev->needed_headroom) & ~15u) + 16;
		unsigned tlen = dev->needed_tailroom;
		char *frame;
		err = 0;
		do {
			frame = static_cast<char *>(
				packet_lookup_frame(po, &po->tx_ring, po->tx_ring.head, TP_STATUS_SEND_REQUEST));
			if (!frame) {
				schedule();
				continue;
			}
			skbuff *skb = sock_alloc_send_skb(sk, hlen + tlen + sizeof(sockaddr_ll), !need_wait, &err);
			if (!skb)
				goto out;
			int tp_len = tpacket_fill_skb(po, skb, frame, dev, size_max, proto, addr, hlen);
			if (tp_len < 0) {
				kfree_skb(skb);
				if (po->loss) {
					__packet_set_status(po, frame, TP_STATUS_AVAILABLE);
					packet_increment_head(&po->tx_ring);
					continue;
				}
				__packet_set_status(po, frame, TP_STATUS_WRONG_FORMAT);
				err = tp_len;
				goto out;
			}
			skb->destructor = tpacket_destruct_skb;
			__packet_set_status(po, frame, TP_STATUS_SENDING);
			__atomic_add_fetch(&po->tx_ring.pending, 1, __ATOMIC_RELAXED);
			int sent = dev_queue_xmit(skb);
			if (sent > 0 && sent != NET_XMIT_CN) {
				if (__packet_get_status(po, frame) == TP_STATUS_AVAILABLE) {
					__packet_set_status(po, frame, TP_STATUS_SEND_REQUEST);
					err = -ENOBUFS;
					goto out;
				}
			}
			packet_increment_head(&po->tx_ring);
			total += tp_len;
		} while (frame || (need_wait && __atomic_load_n(&po->tx_ring.pending, __ATOMIC_RELAXED)));
		err = total;
	}
out:
	if (held)
		dev_put(held);
	return err;
}
