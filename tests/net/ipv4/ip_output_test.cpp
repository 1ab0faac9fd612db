/*
 * IPv4 output: fragment sizes, offsets and flags, the refusals with their
 * counters and frag-needed, the route MTU too small for one fragment unit,
 * chained buffers sent as they are, the header local-out completes, and
 * appended datagram data cut into buffers where the fragments will begin.
 */
#include <net/icmp.h>
#include <net/inet_sock.h>
#include <net/ip.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "ip_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/icmp_recorder.h"
#include "tests/net/ipv4/neigh_fixture.h"

using namespace ipt;

namespace {

/* An outgoing packet of payload bytes on a route of the fixture's. */
skbuff *outgoing(routes &r, const header &h, unsigned int payload)
{
	skbuff *skb = packet(h, payload, 0, r.nic->dev);
	rtable *rt = r.make(RTN_UNICAST, dst_discard, record_output);
	skb_dst_set(skb, &rt->dst);
	return skb;
}

bool payload_intact(unsigned int n)
{
	for (unsigned int i = 0; i < n; i++)
		if (reassembled[i] != (u8)i)
			return false;
	return true;
}

} // namespace

KTEST(ipv4_output, a_large_packet_is_cut_at_eight_byte_multiples)
{
	testnic::irqs_on on;
	routes r;
	static const struct {
		unsigned int mtu, payload;
		int n;
		unsigned int sizes[4]; /* payload bytes of each fragment */
	} cases[] = {
		{1500, 4000, 3, {1480, 1480, 1040}},
		{576, 1500, 3, {552, 552, 396}},
		{68, 100, 3, {48, 48, 4}},
		{1500, 1480, 1, {1480}}, /* fits: still one fragment when asked */
		{28, 17, 3, {8, 8, 1}},	 /* the least MTU that leaves a unit */
	};
	for (const auto &c : cases) {
		route_mtu = c.mtu;
		reset_output();
		ip_counts before;
		KT_EXPECT_EQ(ip_fragment(outgoing(r, {}, c.payload), record_output), 0);
		KT_ASSERT_EQ(nfrags, c.n);
		unsigned int offset = 0;
		for (int i = 0; i < c.n; i++) {
			KT_EXPECT_EQ(frags[i].len, c.sizes[i] + 20);
			KT_EXPECT_EQ(frags[i].tot_len, c.sizes[i] + 20);
			KT_EXPECT_EQ(frags[i].frag_off & IP_OFFSET, offset / 8);
			KT_EXPECT_EQ((frags[i].frag_off & IP_MF) != 0, i < c.n - 1);
			KT_EXPECT_TRUE(frags[i].csum_ok);
			offset += c.sizes[i];
		}
		KT_EXPECT_TRUE(payload_intact(c.payload));
		KT_EXPECT_EQ(before.moved(ip_mib::FragCreates), (u64)c.n);
		KT_EXPECT_EQ(before.moved(ip_mib::FragOKs), 1u);
	}
}

KTEST(ipv4_output, a_fragment_fragmented_again_keeps_its_offset_and_more_fragments)
{
	testnic::irqs_on on;
	routes r;
	route_mtu = 1000;
	reset_output();
	/* The middle piece of a datagram, at byte 2960. */
	KT_EXPECT_EQ(ip_fragment(outgoing(r, {.frag_off = IP_MF | 370}, 1480), record_output), 0);
	KT_ASSERT_EQ(nfrags, 2);
	KT_EXPECT_EQ(frags[0].frag_off, IP_MF | 370);
	KT_EXPECT_EQ(frags[1].frag_off, IP_MF | (370 + 122));
	KT_EXPECT_EQ(frags[1].len, 20u + 1480 - 976);
}

KTEST(ipv4_output, dont_fragment_refuses_with_the_mtu_it_met)
{
	testnic::irqs_on on;
	routes r;
	route_mtu = 1400;
	reset_output();
	icmp_seen = {};
	ip_counts before;
	KT_EXPECT_EQ(ip_fragment(outgoing(r, {.frag_off = IP_DF}, 1480), record_output), -EMSGSIZE);
	KT_EXPECT_EQ(nfrags, 0);
	KT_EXPECT_EQ(before.moved(ip_mib::FragFails), 1u);
	KT_EXPECT_EQ(icmp_seen.sent, 1);
	KT_EXPECT_EQ(icmp_seen.type, ICMP_DEST_UNREACH);
	KT_EXPECT_EQ(icmp_seen.code, ICMP_FRAG_NEEDED);
	KT_EXPECT_EQ(ntohl(icmp_seen.info), 1400u);

	/* The local-DF flag lets a DF packet be cut. */
	skbuff *skb = outgoing(r, {.frag_off = IP_DF}, 1480);
	skb->allow_frag = 1;
	KT_EXPECT_EQ(ip_fragment(skb, record_output), 0);
	KT_EXPECT_EQ(nfrags, 2);

	/* A reassembled packet whose largest piece exceeds the MTU is refused too. */
	reset_output();
	skb = outgoing(r, {}, 1480);
	IPCB(skb)->frag_max_size = 1450;
	KT_EXPECT_EQ(ip_fragment(skb, record_output), -EMSGSIZE);
	KT_EXPECT_EQ(nfrags, 0);
}

KTEST(ipv4_output, route_mtu_below_one_fragment_unit_fails_instead_of_looping)
{
	testnic::irqs_on on;
	routes r;
	static const unsigned int mtus[] = {20, 27, 0};
	for (unsigned int mtu : mtus) {
		route_mtu = mtu;
		reset_output();
		ip_counts before;
		KT_EXPECT_EQ(ip_fragment(outgoing(r, {}, 100), record_output), -EMSGSIZE);
		KT_EXPECT_EQ(nfrags, 0);
		KT_EXPECT_EQ(before.moved(ip_mib::FragFails), 1u);
	}
}

KTEST(ipv4_output, an_output_error_stops_the_fragments)
{
	testnic::irqs_on on;
	routes r;
	route_mtu = 1500;
	reset_output();
	output_result = -ENOBUFS;
	ip_counts before;
	KT_EXPECT_EQ(ip_fragment(outgoing(r, {}, 4000), record_output), -ENOBUFS);
	KT_EXPECT_EQ(nfrags, 1);
	KT_EXPECT_EQ(before.moved(ip_mib::FragFails), 1u);
	KT_EXPECT_EQ(before.moved(ip_mib::FragCreates), 0u);
	KT_EXPECT_EQ(before.moved(ip_mib::FragOKs), 0u);
}

KTEST(ipv4_output, chained_buffers_cut_to_size_go_out_as_they_are)
{
	testnic::irqs_on on;
	routes r;
	route_mtu = 1500;
	reset_output();
	/* A head of header and 1480 bytes, then chained pieces of 1480 and 100. */
	skbuff *skb = outgoing(r, {.tot_len = 20 + 1480 + 1480 + 100}, 1480);
	skbuff *second = alloc_skb(64 + 1480, GFP_KERNEL), *third = alloc_skb(64 + 100, GFP_KERNEL);
	skb_reserve(second, 64);
	skb_reserve(third, 64);
	u8 *p = skb_put(second, 1480);
	for (int i = 0; i < 1480; i++)
		p[i] = (u8)(1480 + i);
	p = skb_put(third, 100);
	for (int i = 0; i < 100; i++)
		p[i] = (u8)(2960 + i);
	skb_shinfo(skb)->frag_list = second;
	second->next = third;
	skb->len += 1580;
	skb->data_len += 1580;
	ip_counts before;
	KT_EXPECT_EQ(ip_fragment(skb, record_output), 0);
	KT_ASSERT_EQ(nfrags, 3);
	/* No copies: each piece is the buffer it was. */
	KT_EXPECT_EQ(frags[0].skb, skb);
	KT_EXPECT_EQ(frags[1].skb, second);
	KT_EXPECT_EQ(frags[2].skb, third);
	KT_EXPECT_EQ(frags[0].frag_off, IP_MF);
	KT_EXPECT_EQ(frags[1].frag_off, IP_MF | 185);
	KT_EXPECT_EQ(frags[2].frag_off, 370);
	KT_EXPECT_EQ(frags[2].tot_len, 120);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_TRUE(frags[i].csum_ok);
	KT_EXPECT_TRUE(payload_intact(3060));
	KT_EXPECT_EQ(before.moved(ip_mib::FragCreates), 3u);
	KT_EXPECT_EQ(before.moved(ip_mib::FragOKs), 1u);
}

KTEST(ipv4_output, local_out_completes_the_header)
{
	testnic::irqs_on on;
	routes r;
	reset_output();
	skbuff *skb = outgoing(r, {}, 300);
	iphdr *iph = ip_hdr(skb);
	iph->tot_len = 0;
	iph->check = 0;
	KT_EXPECT_EQ(ip_local_out(skb), 0);
	KT_ASSERT_EQ(nfrags, 1);
	KT_EXPECT_EQ(frags[0].tot_len, 320);
	KT_EXPECT_TRUE(frags[0].csum_ok);
}

/*
 * Through the route's output to the card: multicast looped back (and only
 * looped at TTL 0), a GSO packet left whole, a probing socket held to the
 * device's MTU instead of the route's.
 */
KTEST(ipv4_output, what_the_card_sends_and_what_loops_back)
{
	testnic::irqs_on on;
	routes r;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	static const u8 mac[6] = {2, 0, 0, 0, 0, 2};
	KT_ASSERT_EQ(neight::permanent_neighbour(n->dev, "10.0.0.2", mac), 0);
	socket *probing = nullptr;
	KT_ASSERT_EQ(sock_create_kern(PF_INET, SOCK_DGRAM, 0, &probing), 0);
	inet_sk(probing->sk)->pmtudisc = IP_PMTUDISC_PROBE;
	/* The card segments what it is given whole. */
	n->dev->features |= NETIF_F_UFO;
	static const struct {
		const char *what;
		bool multicast;
		u8 ttl;
		unsigned int route_mtu, payload;
		u16 gso_size;
		bool probe;
		int sent;	  /* frames on the card */
		unsigned int len; /* of the first, link header included */
		u64 looped;	  /* received back by this host */
	} cases[] = {
		{"multicast", true, 1, 1500, 100, 0, false, 1, 14 + 120, 1},
		{"multicast at ttl 0", true, 0, 1500, 100, 0, false, 0, 0, 1},
		{"gso", false, 64, 1500, 4000, 1460, false, 1, 14 + 4020, 0},
		{"probing socket", false, 64, 1400, 1480, 0, true, 1, 14 + 1500, 0},
		{"no socket", false, 64, 1400, 1480, 0, false, 2, 14 + 1396, 0},
	};
	for (const auto &c : cases) {
		route_mtu = c.route_mtu;
		header h;
		h.ttl = c.ttl;
		h.saddr = neight::ip("10.0.0.1");
		h.daddr = neight::ip(c.multicast ? "224.1.2.3" : "10.0.0.2");
		skbuff *skb = packet(h, c.payload, 0, n->dev);
		auto *rt = static_cast<rtable *>(dst_alloc(&r.ops, n->dev, 1, DST_OBSOLETE_NONE, DST_NOCACHE));
		rt->rt_type = c.multicast ? RTN_MULTICAST : RTN_UNICAST;
		rt->rt_flags = c.multicast ? RTCF_MULTICAST : 0;
		rt->rt_uses_gateway = 0;
		rt->rt_gateway = 0;
		rt->dst.output = c.multicast ? ip_mc_output : ip_output;
		skb_dst_set(skb, &rt->dst);
		skb_shinfo(skb)->gso_size = c.gso_size;
		skb_shinfo(skb)->gso_segs = c.gso_size ? 3 : 0;
		if (c.gso_size) {
			skb_shinfo(skb)->gso_type = SKB_GSO_UDP;
			skb->ip_summed = CHECKSUM_UNNECESSARY;
		}
		if (c.probe)
			skb->sk = probing->sk;
		int xmits = n->xmits;
		ip_counts before;
		int err = dst_output(skb);
		KT_EXPECT_EQ(err, 0);
		KT_EXPECT_EQ(n->xmits - xmits, c.sent);
		if (c.sent && n->xmits - xmits == c.sent && xmits < testnic::LOG)
			KT_EXPECT_EQ(n->log[xmits].len, c.len);
		KT_EXPECT_EQ(before.moved(ip_mib::InReceives), c.looped);
		if (err || n->xmits - xmits != c.sent || before.moved(ip_mib::InReceives) != c.looped)
			printk(KERN_INFO "case: %s\n", c.what);
	}
	sock_release(probing);
	testnic::remove(n);
}

/*
 * A connected socket's packet on the route it carries: the header from the
 * socket (TOS, TTL from the tunable, DF by discovery, its own counter as
 * identification, advanced per segment), or no route at all for a strict
 * source route when the route needs a gateway.
 */
KTEST(ipv4_output, queue_xmit_builds_the_socket_s_header_or_finds_no_route)
{
	testnic::irqs_on on;
	routes r;
	testnic::nic *n = neight::card();
	KT_ASSERT_NOT_NULL(n);
	static const u8 mac[6] = {2, 0, 0, 0, 0, 2};
	KT_ASSERT_EQ(neight::permanent_neighbour(n->dev, "10.0.0.2", mac), 0);
	socket *so = nullptr;
	KT_ASSERT_EQ(sock_create_kern(PF_INET, SOCK_DGRAM, 0, &so), 0);
	sock *sk = so->sk;
	inet_sock *inet = inet_sk(sk);
	sk->peer_addr = neight::ip("10.0.0.2");
	inet->tos = 0x10;
	inet->pmtudisc = IP_PMTUDISC_DO;
	ip_options_rec opt = {};
	opt.opt.is_strictroute = 1;
	static const struct {
		bool strict, gateway;
		int result;
		u64 noroutes;
	} cases[] = {
		{true, true, -EHOSTUNREACH, 1},
		{true, false, 0, 0},
		{false, true, 0, 0},
	};
	for (const auto &c : cases) {
		inet->inet_opt = c.strict ? &opt : nullptr;
		inet->inet_id = 0x1234;
		skbuff *skb = alloc_skb(128 + 100, GFP_KERNEL);
		skb_reserve(skb, 128);
		memset(skb_put(skb, 100), 0x5a, 100);
		skb->sk = sk;
		skb_shinfo(skb)->gso_segs = 3;
		auto *rt = static_cast<rtable *>(dst_alloc(&r.ops, n->dev, 1, DST_OBSOLETE_NONE, DST_NOCACHE));
		rt->rt_type = RTN_UNICAST;
		rt->rt_flags = 0;
		rt->rt_uses_gateway = c.gateway;
		rt->rt_gateway = 0;
		rt->dst.output = ip_output;
		skb_dst_set(skb, &rt->dst);
		ipv4_flow_key fl4 = {};
		fl4.saddr = neight::ip("10.0.0.1");
		fl4.daddr = sk->peer_addr;
		int xmits = n->xmits;
		ip_counts before;
		KT_EXPECT_EQ(ip_queue_xmit(skb, &fl4), c.result);
		KT_EXPECT_EQ(before.moved(ip_mib::OutNoRoutes), c.noroutes);
		KT_EXPECT_EQ(n->xmits - xmits, c.result ? 0 : 1);
		if (c.result || n->xmits - xmits != 1 || xmits >= testnic::LOG)
			continue;
		const u8 *iph = n->log[xmits].bytes + 14;
		KT_EXPECT_EQ(n->log[xmits].len, 14u + 20 + 100);
		KT_EXPECT_EQ(iph[0], 0x45);
		KT_EXPECT_EQ(iph[1], 0x10);
		KT_EXPECT_EQ(iph[4] << 8 | iph[5], 0x1234);
		KT_EXPECT_EQ(iph[6], 0x40); /* DF */
		KT_EXPECT_EQ(iph[8], 64);
		KT_EXPECT_EQ(iph[9], IPPROTO_UDP);
		KT_EXPECT_EQ(inet->inet_id, 0x1237);
	}
	inet->inet_opt = nullptr;
	sk->peer_addr = 0;
	sock_release(so);
	testnic::remove(n);
}

/* Tunnel, filter-target and transport modules build and send IPv4 packets with these. */
KTEST(ipv4_output, the_output_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(ip_send_check),	 OFFERED(__ip_local_out),	  OFFERED(ip_local_out),
		OFFERED(ip_queue_xmit), OFFERED(ip_build_and_send_pkt), OFFERED(ip_fragment),
		OFFERED(sysctl_ip_default_ttl),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

namespace {

u8 source[4096];

/* Copies from a kernel buffer, summing as the datagram senders do. */
int copy_and_sum(void *from, char *to, int offset, int len, int odd, skbuff *skb)
{
	memcpy(to, static_cast<u8 *>(from) + offset, (size_t)len);
	skb->csum = csum_block_add(skb->csum, csum_partial(to, len, 0), odd);
	return 0;
}

struct piece {
	int len, transhdrlen;
	unsigned int flags;
};

} // namespace

/*
 * Every buffer but the last ends on an 8-byte boundary of the payload, so
 * fragmentation sends them as they are: a large append is cut, MSG_MORE
 * on a card without gather leaves room for the MTU, and bytes past the
 * boundary move to the next buffer with their share of the sum.
 */
KTEST(ipv4_output, appended_data_is_cut_where_the_fragments_begin)
{
	testnic::irqs_on on;
	routes r;
	socket *s = nullptr;
	KT_ASSERT_EQ(sock_create_kern(PF_INET, SOCK_DGRAM, IPPROTO_UDP, &s), 0);
	::sock *sk = s->sk;
	for (unsigned i = 0; i < sizeof(source); i++)
		source[i] = (u8)(i * 11 + 5);
	static const struct {
		unsigned int mtu;
		piece pieces[3];
		int nbuf;
		unsigned int lens[4];
	} cases[] = {
		/* Payload ends at 1480 and 2960. */
		{1500, {{3000, 8, 0}}, 3, {1500, 1500, 60}},
		{1500, {{100, 8, MSG_MORE}, {1000, 0, 0}}, 1, {1120}},
		{1500, {{100, 8, MSG_MORE}, {1400, 0, MSG_MORE}, {30, 0, 0}}, 2, {1500, 70}},
		/* 1504 bytes in the first buffer: the 4 past 1500 go to the second. */
		{1505, {{1000, 8, MSG_MORE}, {484, 0, MSG_MORE}, {10, 0, 0}}, 2, {1500, 34}},
	};
	for (const auto &c : cases) {
		route_mtu = c.mtu;
		rtable *rt = r.make(RTN_UNICAST, dst_discard, record_output);
		ip_cork cork = {};
		ip_tx_params ipc = {};
		ipv4_flow_key fl4 = {};
		skbuff_queue q;
		skb_queue_head_init(&q);
		KT_ASSERT_EQ(ip_setup_cork(sk, &cork, &ipc, &rt), 0);
		KT_EXPECT_NULL(rt);
		int used = 0, total = 0;
		for (const piece &p : c.pieces) {
			if (!p.len)
				break;
			KT_ASSERT_EQ(__ip_append_data(sk, &fl4, &q, &cork, &sk->frag, copy_and_sum, source + used, p.len,
						      p.transhdrlen, p.flags),
				     0);
			if (p.flags & MSG_MORE)
				/* A card without gather: the buffer can take the rest of the MTU. */
				KT_EXPECT_GE(skb_tailroom(skb_peek_tail(&q)), (int)c.mtu - (int)skb_peek_tail(&q)->len);
			used += p.len - p.transhdrlen;
			total += p.len;
		}
		KT_EXPECT_EQ(cork.length, total);
		KT_ASSERT_EQ((int)skb_queue_len(&q), c.nbuf);
		/* Lengths, the bytes in order after the transport header, and the sum they carry. */
		static u8 got[4096];
		int n = 0, i = 0;
		u32 sum = 0;
		for (skbuff *b = q.next; b != reinterpret_cast<skbuff *>(&q); b = b->next, i++) {
			KT_EXPECT_EQ(b->len, c.lens[i]);
			int skip = 20 + (i == 0 ? 8 : 0);
			skb_copy_bits(b, skip, got + n, (int)b->len - skip);
			sum = csum_block_add(sum, b->csum, n);
			n += (int)b->len - skip;
		}
		KT_EXPECT_EQ(n, used);
		KT_EXPECT_MEMEQ(got, source, (size_t)used);
		KT_EXPECT_EQ(csum_fold(sum), csum_fold(csum_partial(source, used, 0)));

		/* Joined: one packet of the whole length, the later buffers chained behind the header. */
		skbuff *skb = __ip_make_skb(sk, &fl4, &q, &cork);
		KT_ASSERT_NOT_NULL(skb);
		KT_EXPECT_EQ(skb->len, 20u + (unsigned)total);
		KT_EXPECT_EQ(skb->data, skb->network_header);
		KT_EXPECT_NULL(cork.dst);
		kfree_skb(skb);
	}
	/* An empty queue joins to nothing. */
	ip_cork cork = {};
	ipv4_flow_key fl4 = {};
	skbuff_queue q;
	skb_queue_head_init(&q);
	KT_EXPECT_NULL(__ip_make_skb(sk, &fl4, &q, &cork));
	sock_release(s);
}
