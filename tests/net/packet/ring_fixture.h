/*
 * Packet sockets with rings, made by kernel code: options set through the
 * kernel's own calls, frames received from a test card (tests/net/test_nic.h)
 * and the ring read through the kernel's pointers to its blocks, as the
 * program's mapping would show them.
 */
#pragma once

#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/etherdevice.h>
#include <qarno/if_ether.h>
#include <qarno/if_packet.h>
#include <qarno/ktest.h>
#include <qarno/net.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include "net/packet/internal.h"
#include "tests/net/test_nic.h"

namespace ringt {

struct psock {
	socket *so = nullptr;
	int created;

	/* Type -1: none is made, the test sets so. */
	explicit psock(int type = SOCK_RAW, u16 proto = ETH_P_ALL)
	{
		created = type < 0 ? 0 : sock_create_kern(PF_PACKET, type, htons(proto), &so);
	}
	~psock()
	{
		if (so)
			sock_release(so);
	}
	psock(const psock &) = delete;

	packet_sock *po() { return pkt_sk(so->sk); }
	int set(int opt, int value) { return kernel_setsockopt(so, SOL_PACKET, opt, reinterpret_cast<char *>(&value), 4); }
	int bind(net_device *dev, u16 proto = ETH_P_ALL)
	{
		sockaddr_ll a = {};
		a.sll_family = AF_PACKET;
		a.sll_protocol = htons(proto);
		a.sll_ifindex = dev ? dev->ifindex : 0;
		return kernel_bind(so, reinterpret_cast<sockaddr *>(&a), sizeof(a));
	}
	int ring(u32 block_size, u32 block_nr, u32 frame_size, u32 frame_nr, int opt = PACKET_RX_RING)
	{
		tpacket_req r = { block_size, block_nr, frame_size, frame_nr };
		return kernel_setsockopt(so, SOL_PACKET, opt, reinterpret_cast<char *>(&r), sizeof(r));
	}
	/* Bound to dev with a ring of the version: 0, or the first error. */
	int ring_on(net_device *dev, int version, u32 block_size, u32 block_nr, u32 frame_size, u32 frame_nr,
		    int opt = PACKET_RX_RING)
	{
		int err = bind(dev);
		if (!err)
			err = set(PACKET_VERSION, version);
		return err ? err : ring(block_size, block_nr, frame_size, frame_nr, opt);
	}
	int ring3(tpacket_req3 r) { return kernel_setsockopt(so, SOL_PACKET, PACKET_RX_RING, reinterpret_cast<char *>(&r), sizeof(r)); }
	int fanout(u16 id, u16 mode_flags) { return set(PACKET_FANOUT, (int)(id | (u32)mode_flags << 16)); }

	char *frame(unsigned k, bool tx = false)
	{
		packet_ring *rb = tx ? &po()->tx_ring : &po()->rx_ring;
		return rb->frame_vector[k / rb->frames_per_block] + (k % rb->frames_per_block) * rb->frame_size;
	}
	tpacket2_hdr *v2(unsigned k, bool tx = false) { return reinterpret_cast<tpacket2_hdr *>(frame(k, tx)); }
	tpacket_block_desc *block(unsigned b) { return reinterpret_cast<tpacket_block_desc *>(po()->rx_ring.frame_vector[b]); }
	tpacket_stats_v3 stats()
	{
		tpacket_stats_v3 s = {};
		int len = sizeof(s);
		kernel_getsockopt(so, SOL_PACKET, PACKET_STATISTICS, reinterpret_cast<char *>(&s), &len);
		return s;
	}
	int queued() { return (int)so->sk->receive_queue.qlen; }
};

/* A card that is up, removed at the end of the scope. */
struct card {
	testnic::nic *n = testnic::add({}, true);
	~card()
	{
		if (n)
			testnic::remove(n);
	}
	net_device *dev() { return n->dev; }
	/* A received Ethernet frame of len bytes carrying proto, its byte 14 tag, through the receive path. */
	void receive(unsigned len, u16 proto = ETH_P_IP, u8 tag = 0, u16 vlan_tci = 0, u8 ip_summed = CHECKSUM_NONE)
	{
		skbuff *skb = testnic::frame(n, proto, len, tag);
		skb->protocol = eth_type_trans(skb, n->dev);
		skb->vlan_tci = vlan_tci;
		skb->ip_summed = ip_summed & 3;
		testnic::inject(n, skb);
		testnic::run_rx();
	}
};

} // namespace ringt
