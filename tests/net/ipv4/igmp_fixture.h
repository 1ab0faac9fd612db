/*
 * IGMP on a test card: a tap that keeps every IPv4 frame the card sends
 * whole, decoders of the IGMP messages in them, queries built as a
 * router sends them, and an IPv4 sock of the tests' own for the socket
 * calls.
 */
#pragma once

#include "tests/net/core/sock_fixture.h"
#include "tests/net/ipv4/neigh_fixture.h"
#include <net/igmp.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <qarno/checksum.h>
#include <qarno/rtnetlink.h>

namespace igmpt {

using neight::ip;

struct frame_rec {
	unsigned len;
	u8 bytes[1600];
};

inline frame_rec frames[32];
inline int nframes;
inline net_device *tapped;

inline int tap_rcv(skbuff *skb, net_device *dev, packet_type *, net_device *)
{
	if (dev == tapped && skb->pkt_type == PACKET_OUTGOING && nframes < 32) {
		frame_rec &f = frames[nframes++];
		unsigned len = (unsigned)(skb->tail - skb->mac_header);
		f.len = len < sizeof(f.bytes) ? len : (unsigned)sizeof(f.bytes);
		memcpy(f.bytes, skb->mac_header, f.len);
	}
	kfree_skb(skb);
	return 0;
}

/* An IGMP message as the wire carries it, after the Ethernet header. */
struct igmp_seen {
	bool valid;     /* IPv4 carrying IGMP */
	bool ip_ok;     /* the header checksum */
	bool igmp_ok;   /* the IGMP checksum over the rest of the packet */
	u8 ihl, tos, ttl;
	u16 frag_off, id;
	u8 option[4];
	__be32 saddr, daddr;
	u8 type;
	__be32 group;   /* versions 1 and 2 */
	const u8 *body; /* the IGMP message */
	unsigned body_len;
	u8 eth_dst[6];
};

inline igmp_seen decode(const frame_rec &f)
{
	igmp_seen s = {};
	const u8 *p = f.bytes;
	memcpy(s.eth_dst, p, 6);
	if (f.len < 14 + 20 || p[12] != 0x08 || p[13] != 0x00)
		return s;
	const iphdr *iph = reinterpret_cast<const iphdr *>(p + 14);
	if (iph->protocol != 2)
		return s;
	unsigned hlen = iph->ihl * 4u, tot = ntohs(iph->tot_len);
	s.valid = true;
	s.ihl = iph->ihl;
	s.tos = iph->tos;
	s.ttl = iph->ttl;
	s.frag_off = ntohs(iph->frag_off);
	s.id = ntohs(iph->id);
	s.saddr = iph->saddr;
	s.daddr = iph->daddr;
	if (hlen >= 24)
		memcpy(s.option, p + 14 + 20, 4);
	s.ip_ok = csum_fold(csum_partial(iph, (int)hlen, 0)) == 0;
	s.body = p + 14 + hlen;
	s.body_len = tot - hlen;
	s.igmp_ok = csum_fold(csum_partial(s.body, (int)s.body_len, 0)) == 0;
	s.type = s.body[0];
	memcpy(&s.group, s.body + 4, 4);
	return s;
}

/* A group record of an IGMPv3 report. */
struct grec_seen {
	u8 type;
	__be32 group;
	int nsrcs;
	__be32 srcs[400];
};

/* The records of a version 3 report, in order; their number. */
inline int records(const igmp_seen &s, grec_seen *out, int max)
{
	int n = (s.body[6] << 8) | s.body[7];
	const u8 *r = s.body + 8;
	for (int i = 0; i < n && i < max; i++) {
		out[i].type = r[0];
		out[i].nsrcs = (r[2] << 8) | r[3];
		memcpy(&out[i].group, r + 4, 4);
		for (int j = 0; j < out[i].nsrcs && j < 400; j++)
			memcpy(&out[i].srcs[j], r + 8 + 4 * j, 4);
		r += 8 + 4 * out[i].nsrcs;
	}
	return n;
}

/* Receive delivers IGMP to igmp_rcv; the family's start-up registers it when it has. */
inline const net_protocol igmp_test_protocol = {.handler = igmp_rcv, .netns_ok = 1};

/* The card's IPv4 frames kept, and IGMP received, for the test's scope. */
struct tap_up {
	packet_type pt = {};
	bool own_protocol;
	explicit tap_up(net_device *dev)
	{
		tapped = dev;
		nframes = 0;
		pt.type = htons(ETH_P_ALL);
		pt.func = tap_rcv;
		dev_add_pack(&pt);
		own_protocol = inet_add_protocol(&igmp_test_protocol, 2) == 0;
	}
	~tap_up()
	{
		dev_remove_pack(&pt);
		if (own_protocol)
			inet_del_protocol(&igmp_test_protocol, 2);
		tapped = nullptr;
	}
	tap_up(const tap_up &) = delete;
	tap_up &operator=(const tap_up &) = delete;
	/* The IGMP frames kept so far from index from, decoded. */
	int count_from(int from) const { return nframes - from; }
};

/* A query from a router at 10.0.0.254 as the card receives it: igmp bytes after a 20-byte header to 224.0.0.1. */
inline void receive_igmp(testnic::nic *n, const u8 *igmp, unsigned len, const char *daddr = "224.0.0.1",
			 const char *saddr = "10.0.0.254")
{
	skbuff *skb = alloc_skb(128 + len, GFP_ATOMIC);
	u8 *p = (u8 *)skb_put(skb, 14 + 20 + len);
	__be32 d = ip(daddr), s = ip(saddr);
	const u8 *da = reinterpret_cast<const u8 *>(&d);
	u8 mac[6] = {0x01, 0x00, 0x5e, (u8)(da[1] & 0x7f), da[2], da[3]};
	memcpy(p, mac, 6);
	memcpy(p + 6, neight::PEER_A, 6);
	p[12] = 0x08;
	p[13] = 0x00;
	iphdr *iph = reinterpret_cast<iphdr *>(p + 14);
	memset(iph, 0, 20);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons((u16)(20 + len));
	iph->ttl = 1;
	iph->protocol = 2;
	iph->saddr = s;
	iph->daddr = d;
	iph->check = csum_fold(csum_partial(iph, 20, 0));
	u8 *body = p + 34;
	memcpy(body, igmp, len);
	body[2] = body[3] = 0;
	u16 c = csum_fold(csum_partial(body, (int)len, 0));
	memcpy(body + 2, &c, 2);
	skb->protocol = eth_type_trans(skb, n->dev);
	neight::receive(n, skb);
}

/* Joins or leaves on the card's IPv4 state, as socket calls do under rtnl_mutex. */
inline void join(net_device *dev, const char *group)
{
	rtnl_lock();
	ip_mc_inc_group(__in_dev_get_rtnl(dev), ip(group));
	rtnl_unlock();
}
inline void leave(net_device *dev, const char *group)
{
	rtnl_lock();
	ip_mc_dec_group(__in_dev_get_rtnl(dev), ip(group));
	rtnl_unlock();
}

/* An IPv4 datagram sock of a test protocol (no transport behind it). */
struct inet_proto_up {
	proto prot = {};
	int err;
	inet_proto_up()
	{
		strlcpy(prot.name, "inet_test", sizeof(prot.name));
		prot.obj_size = sizeof(inet_sock);
		err = proto_register(&prot, false);
	}
	~inet_proto_up()
	{
		if (!err)
			proto_unregister(&prot);
	}
	inet_proto_up(const inet_proto_up &) = delete;
	inet_proto_up &operator=(const inet_proto_up &) = delete;
};

struct inet_sock_up : sockt::sock_up {
	explicit inet_sock_up(proto *prot, int type = SOCK_DGRAM) : sockt::sock_up(prot, type)
	{
		if (!sk)
			return;
		sk->family = 2;
		sk->type = (u16)type;
		inet_sock *inet = inet_sk(sk);
		inet->uc_ttl = -1;
		inet->mc_ttl = 1;
		inet->mc_loop = 1;
		inet->mc_all = 1;
	}
	~inet_sock_up() { if (sk) ip_mc_drop_socket(sk); }
};

} // namespace igmpt
