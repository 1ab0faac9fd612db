/*
 * Segmentation and receive merging through IPv4's offload layer: a TCP
 * super-packet cut into numbered, checksummed segments; one a device
 * segments itself; a UDP datagram cut into IP fragments; and which
 * received segments merge and which flush. Checksums are verified by a
 * plain RFC 1071 sum written here, not by the kernel's helpers.
 */
#include <net/ip.h>
#include <net/tcp.h>
#include <net/udp.h>
#include <qarno/errno.h>
#include <qarno/if_ether.h>
#include <qarno/in.h>
#include <qarno/ktest.h>
#include <qarno/netif.h>
#include <qarno/string.h>
#include "tests/ktest/exported.h"

namespace {

constexpr unsigned ETH = 14, IP = 20, TCP = 20;
constexpr u32 SADDR = 0x0a000001, DADDR = 0x0a000002; /* host order */
constexpr u16 IP_ID = 0x1234;
constexpr u32 SEQ = 0x10000000;

/* The one's-complement sum of RFC 1071 over bytes taken as big-endian words. */
u32 sum16(const u8 *p, unsigned n, u32 sum = 0)
{
	for (unsigned i = 0; i + 1 < n; i += 2)
		sum += (u32)(p[i] << 8 | p[i + 1]);
	if (n & 1)
		sum += (u32)p[n - 1] << 8;
	return sum;
}
u16 fold(u32 sum)
{
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (u16)sum;
}
/* The transport part (len bytes at p) with its pseudo-header sums to all ones when its checksum is right. */
bool transport_sum_ok(const u8 *p, unsigned len, u8 proto)
{
	u32 s = (SADDR >> 16) + (SADDR & 0xffff) + (DADDR >> 16) + (DADDR & 0xffff) + proto + len;
	return fold(sum16(p, len, s)) == 0xffff;
}
u16 get16(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }
u32 get32(const u8 *p) { return (u32)get16(p) << 16 | get16(p + 2); }
void put16(u8 *p, u16 v)
{
	p[0] = (u8)(v >> 8);
	p[1] = (u8)v;
}
void put32(u8 *p, u32 v)
{
	put16(p, (u16)(v >> 16));
	put16(p + 2, (u16)v);
}

/*
 * An outgoing super-packet as a device queue hands it to segmentation:
 * data at the MAC header, the transport checksum left to be completed
 * (the pseudo-header sum in its field), payload byte i = (u8)i.
 */
skbuff *super_packet(u8 proto, unsigned payload, u16 gso_size, u16 gso_type, u8 tcp_flags = TCPHDR_ACK)
{
	unsigned thl = proto == IPPROTO_TCP ? TCP : 8;
	unsigned len = ETH + IP + thl + payload;
	skbuff *skb = alloc_skb(128 + len, GFP_KERNEL);
	skb_reserve(skb, 128);
	u8 *p = skb_put(skb, len);
	memset(p, 0, ETH + IP + thl);
	p[12] = 0x08;
	u8 *ip = p + ETH;
	ip[0] = 0x45;
	put16(ip + 2, (u16)(IP + thl + payload));
	put16(ip + 4, IP_ID);
	put16(ip + 6, proto == IPPROTO_TCP ? IP_DF : 0);
	ip[8] = 64;
	ip[9] = proto;
	put32(ip + 12, SADDR);
	put32(ip + 16, DADDR);
	put16(ip + 10, (u16)~fold(sum16(ip, IP)));
	u8 *th = ip + IP;
	put16(th, 1111);
	put16(th + 2, 2222);
	unsigned tlen = thl + payload;
	u32 pseudo = fold((SADDR >> 16) + (SADDR & 0xffff) + (DADDR >> 16) + (DADDR & 0xffff) + proto + tlen);
	if (proto == IPPROTO_TCP) {
		put32(th + 4, SEQ);
		put32(th + 8, 0x20000000);
		th[12] = 5 << 4;
		th[13] = tcp_flags;
		put16(th + 14, 1000);
		put16(th + 16, (u16)pseudo);
	} else {
		put16(th + 4, (u16)tlen);
		put16(th + 6, (u16)pseudo);
	}
	for (unsigned i = 0; i < payload; i++)
		th[thl + i] = (u8)i;
	skb->protocol = htons(ETH_P_IP);
	skb_reset_mac_header(skb);
	skb->network_header = skb->data + ETH;
	skb->transport_header = skb->data + ETH + IP;
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = (u16)(skb->transport_header - skb->head);
	skb->csum_offset = proto == IPPROTO_TCP ? 16 : 6;
	skb_shinfo(skb)->gso_size = gso_size;
	skb_shinfo(skb)->gso_type = gso_type;
	skb_shinfo(skb)->gso_segs = 1;
	return skb;
}

void free_list(skbuff *segs)
{
	while (segs) {
		skbuff *next = segs->next;
		kfree_skb(segs);
		segs = next;
	}
}

} // namespace

KTEST(tcp_offload, a_super_packet_becomes_numbered_checksummed_segments)
{
	/* No checksum offload, no scatter-gather: every sum is made in software. */
	skbuff *skb = super_packet(IPPROTO_TCP, 1000, 100, SKB_GSO_TCPV4 | SKB_GSO_TCP_ECN,
				   TCPHDR_ACK | TCPHDR_PSH | TCPHDR_FIN | TCPHDR_CWR);
	skbuff *segs = skb_gso_segment(skb, 0);
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(segs));
	int n = 0;
	bool bytes_ok = true;
	for (skbuff *s = segs; s; s = s->next, n++) {
		KT_ASSERT_EQ(s->len, ETH + IP + TCP + 100);
		const u8 *ip = s->data + ETH, *th = ip + IP;
		KT_EXPECT_EQ(get16(ip + 2), IP + TCP + 100);
		KT_EXPECT_EQ(get16(ip + 4), (u16)(IP_ID + n));
		KT_EXPECT_EQ(fold(sum16(ip, IP)), 0xffff);
		KT_EXPECT_EQ(get32(th + 4), SEQ + 100u * n);
		u8 want = TCPHDR_ACK;
		if (n == 0)
			want |= TCPHDR_CWR;
		if (n == 9)
			want |= TCPHDR_PSH | TCPHDR_FIN;
		KT_EXPECT_EQ(th[13], want);
		KT_EXPECT_TRUE(transport_sum_ok(th, TCP + 100, IPPROTO_TCP));
		for (unsigned i = 0; i < 100; i++)
			bytes_ok &= th[TCP + i] == (u8)(100 * n + i);
	}
	KT_EXPECT_EQ(n, 10);
	KT_EXPECT_TRUE(bytes_ok);
	free_list(segs);
	kfree_skb(skb);

	/* With checksum offload the segments leave the sums to the device: each field holds its own pseudo-header sum. */
	skb = super_packet(IPPROTO_TCP, 250, 100, SKB_GSO_TCPV4);
	segs = skb_gso_segment(skb, NETIF_F_SG | NETIF_F_HW_CSUM);
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(segs));
	static const unsigned lens[] = {100, 100, 50};
	n = 0;
	for (skbuff *s = segs; s; s = s->next, n++) {
		KT_ASSERT_LT(n, 3);
		const u8 *th = s->data + ETH + IP;
		KT_EXPECT_EQ(s->ip_summed, CHECKSUM_PARTIAL);
		u32 pseudo = fold((SADDR >> 16) + (SADDR & 0xffff) + (DADDR >> 16) + (DADDR & 0xffff) + IPPROTO_TCP +
				  TCP + lens[n]);
		KT_EXPECT_EQ(get16(th + 16), (u16)pseudo);
		KT_EXPECT_EQ(get16(s->data + ETH + 2), IP + TCP + lens[n]);
	}
	KT_EXPECT_EQ(n, 3);
	free_list(segs);
	kfree_skb(skb);
}

KTEST(tcp_offload, a_device_that_segments_gets_the_buffer_whole)
{
	netdev_features_t tso = NETIF_F_TSO | NETIF_F_SG | NETIF_F_IP_CSUM;
	/* From an untrusted source: its count is made right, nothing is cut. */
	skbuff *skb = super_packet(IPPROTO_TCP, 950, 100, SKB_GSO_TCPV4 | SKB_GSO_DODGY);
	skbuff *segs = skb_gso_segment(skb, tso);
	KT_EXPECT_NULL(segs);
	KT_EXPECT_EQ(skb_shinfo(skb)->gso_segs, 10);
	kfree_skb(skb);

	/* A payload no longer than one segment, or a type TCP does not make, is refused. */
	static const struct {
		unsigned payload;
		u16 type;
		netdev_features_t features;
	} bad[] = {
		{100, SKB_GSO_TCPV4, 0},
		{1000, SKB_GSO_TCPV4 | SKB_GSO_FCOE, tso | netif_f(NETIF_F_FSO_BIT)},
		{1000, SKB_GSO_DODGY, tso},
	};
	for (const auto &b : bad) {
		skb = super_packet(IPPROTO_TCP, b.payload, 100, b.type);
		segs = skb_gso_segment(skb, b.features);
		KT_EXPECT_EQ(PTR_ERR(segs), -EINVAL);
		kfree_skb(skb);
	}
}

KTEST(tcp_offload, a_udp_datagram_becomes_fragments_of_one_identification)
{
	/* 8 header bytes and 792 of data: ten fragments of 80. */
	skbuff *skb = super_packet(IPPROTO_UDP, 792, 80, SKB_GSO_UDP);
	skbuff *segs = skb_gso_segment(skb, 0);
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(segs));
	u8 whole[800];
	int n = 0;
	for (skbuff *s = segs; s; s = s->next, n++) {
		KT_ASSERT_LT(n, 10);
		const u8 *ip = s->data + ETH;
		KT_EXPECT_EQ(get16(ip + 2), IP + 80);
		KT_EXPECT_EQ(get16(ip + 4), IP_ID);
		u16 frag = get16(ip + 6);
		KT_EXPECT_EQ(frag & IP_OFFSET, 10 * n);
		KT_EXPECT_EQ((frag & IP_MF) != 0, n < 9);
		KT_EXPECT_EQ(fold(sum16(ip, IP)), 0xffff);
		memcpy(whole + 80 * n, ip + IP, 80);
	}
	KT_EXPECT_EQ(n, 10);
	KT_EXPECT_TRUE(transport_sum_ok(whole, 800, IPPROTO_UDP));
	KT_EXPECT_EQ(whole[8 + 791], (u8)791);
	free_list(segs);
	kfree_skb(skb);

	/* Data whose sum makes the checksum 0: sent as 0xFFFF, since 0 would say there is none. */
	skb = super_packet(IPPROTO_UDP, 792, 80, SKB_GSO_UDP);
	{
		u8 *uh = skb->data + ETH + IP;
		u32 sum = get16(uh + 6) + sum16(uh, 6) + sum16(uh + 8, 790);
		put16(uh + 798, (u16)(0xffff - fold(sum)));
	}
	segs = skb_gso_segment(skb, 0);
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(segs));
	KT_EXPECT_EQ(get16(segs->data + ETH + IP + 6), 0xffff);
	free_list(segs);
	kfree_skb(skb);

	/* A device with fragmentation offload takes it whole, counted. */
	skb = super_packet(IPPROTO_UDP, 792, 80, SKB_GSO_UDP);
	KT_EXPECT_NULL(skb_gso_segment(skb, NETIF_F_UFO | NETIF_F_SG | NETIF_F_HW_CSUM));
	KT_EXPECT_EQ(skb_shinfo(skb)->gso_segs, 10);
	kfree_skb(skb);
}

namespace {

/* A received TCP/IPv4 segment as merging meets it: data at the IPv4 header. */
struct rx {
	u8 ttl = 64, first = 0x45, flags = TCPHDR_ACK;
	u16 frag = IP_DF, window = 1000, id = 0;
	u32 seq = SEQ, ack = 0x20000000, tsval = 7;
	unsigned payload = 100;
	u16 sport = 1111;
};

skbuff *received(const rx &r)
{
	unsigned len = IP + TCP + 12 + r.payload;
	skbuff *skb = alloc_skb(64 + len, GFP_KERNEL);
	skb_reserve(skb, 64);
	u8 *ip = skb_put(skb, len);
	memset(ip, 0, IP + TCP + 12);
	ip[0] = r.first;
	put16(ip + 2, (u16)len);
	put16(ip + 4, r.id);
	put16(ip + 6, r.frag);
	ip[8] = r.ttl;
	ip[9] = IPPROTO_TCP;
	put32(ip + 12, SADDR);
	put32(ip + 16, DADDR);
	put16(ip + 10, (u16)~fold(sum16(ip, IP)));
	u8 *th = ip + IP;
	put16(th, r.sport);
	put16(th + 2, 2222);
	put32(th + 4, r.seq);
	put32(th + 8, r.ack);
	th[12] = 8 << 4;
	th[13] = r.flags;
	put16(th + 14, r.window);
	const u8 ts[4] = {1, 1, 8, 10};
	memcpy(th + 20, ts, 4);
	put32(th + 24, r.tsval);
	skb->protocol = htons(ETH_P_IP);
	skb_reset_network_header(skb);
	skb->mac_header = skb->data;
	napi_gro_cb *cb = NAPI_GRO_CB(skb);
	memset(cb, 0, sizeof(*cb));
	return skb;
}

/* The first segment, held as receive merging keeps it. */
skbuff *held(const rx &r)
{
	skbuff *p = received(r);
	skb_set_transport_header(p, IP);
	NAPI_GRO_CB(p)->data_offset = IP + TCP + 12;
	NAPI_GRO_CB(p)->same_flow = 1;
	NAPI_GRO_CB(p)->count = 1;
	skb_shinfo(p)->gso_size = (u16)r.payload;
	return p;
}

/* TCP's merging over IPv4's, installed for protocol 6 while a test runs. */
struct tcp_gro_up {
	net_offload off = {.gso_segment = tcp_tso_segment, .gso_send_check = nullptr,
			   .gro_receive = tcp_gro_receive, .gro_complete = tcp_gro_complete};
	const net_offload *old;
	tcp_gro_up() : old(inet_offloads[IPPROTO_TCP])
	{
		inet_del_offload(old, IPPROTO_TCP);
		inet_add_offload(&off, IPPROTO_TCP);
	}
	~tcp_gro_up()
	{
		inet_del_offload(&off, IPPROTO_TCP);
		inet_add_offload(old, IPPROTO_TCP);
	}
};

} // namespace

KTEST(tcp_offload, received_segments_merge_only_when_nothing_but_length_differs)
{
	tcp_gro_up up;
	enum { MERGED, MERGED_THEN_FLUSHED, HELD_FLUSHED, OTHER_FLOW };
	rx next;
	next.seq = SEQ + 100;
	next.id = 1;
	struct change {
		void (*apply)(rx &);
		int outcome;
	};
	static const change cases[] = {
		{[](rx &) {}, MERGED},
		{[](rx &r) { r.flags |= TCPHDR_PSH; }, MERGED_THEN_FLUSHED},
		{[](rx &r) { r.flags |= TCPHDR_SYN; }, HELD_FLUSHED},
		{[](rx &r) { r.flags |= TCPHDR_RST; }, HELD_FLUSHED},
		{[](rx &r) { r.flags |= TCPHDR_URG; }, HELD_FLUSHED},
		{[](rx &r) { r.flags |= TCPHDR_CWR; }, HELD_FLUSHED},
		{[](rx &r) { r.tsval = 8; }, HELD_FLUSHED},
		{[](rx &r) { r.window = 2000; }, HELD_FLUSHED},
		{[](rx &r) { r.ack += 1; }, HELD_FLUSHED},
		{[](rx &r) { r.seq += 1; }, HELD_FLUSHED},
		{[](rx &r) { r.payload = 101; }, HELD_FLUSHED},
		{[](rx &r) { r.ttl = 63; }, HELD_FLUSHED},
		{[](rx &r) { r.frag = 0; }, HELD_FLUSHED},
		{[](rx &r) { r.id = 2; }, HELD_FLUSHED},
		{[](rx &r) { r.sport = 1112; }, OTHER_FLOW},
	};
	for (const auto &c : cases) {
		skbuff *list = held(rx{});
		rx r = next;
		c.apply(r);
		skbuff *skb = received(r);
		skbuff **pp = inet_gro_receive(&list, skb);
		switch (c.outcome) {
		case MERGED:
			KT_EXPECT_NULL(pp);
			KT_EXPECT_EQ(NAPI_GRO_CB(skb)->same_flow, 1);
			KT_EXPECT_EQ(list->len, IP + TCP + 12 + 200u);
			break;
		case MERGED_THEN_FLUSHED:
			KT_EXPECT_EQ(pp, &list);
			KT_EXPECT_EQ(NAPI_GRO_CB(skb)->same_flow, 1);
			KT_EXPECT_EQ(list->data[IP + 13] & TCPHDR_PSH, TCPHDR_PSH);
			break;
		case HELD_FLUSHED:
			KT_EXPECT_EQ(pp, &list);
			KT_EXPECT_EQ(NAPI_GRO_CB(skb)->same_flow, 0);
			KT_EXPECT_EQ(list->len, IP + TCP + 12 + 100u);
			break;
		case OTHER_FLOW:
			KT_EXPECT_NULL(pp);
			KT_EXPECT_EQ(NAPI_GRO_CB(list)->same_flow, 0);
			KT_EXPECT_EQ(NAPI_GRO_CB(skb)->flush, 0);
			break;
		}
		if (!NAPI_GRO_CB(skb)->same_flow)
			kfree_skb(skb);
		else if (NAPI_GRO_CB(skb)->free == NAPI_GRO_FREE_STOLEN_HEAD)
			kfree_skb_partial(skb, true);
		else if (NAPI_GRO_CB(skb)->free)
			kfree_skb(skb);
		kfree_skb(list);
	}

	/* Headers merging does not understand are passed on at once. */
	static const struct {
		u8 first;
		u16 frag;
	} never[] = {{0x46, IP_DF}, {0x45, IP_DF | 8}, {0x45, IP_MF}};
	for (const auto &b : never) {
		rx r;
		r.first = b.first;
		r.frag = b.frag;
		skbuff *list = nullptr;
		skbuff *skb = received(r);
		KT_EXPECT_NULL(inet_gro_receive(&list, skb));
		KT_EXPECT_NE(NAPI_GRO_CB(skb)->flush, 0);
		kfree_skb(skb);
	}
}

KTEST(tcp_offload, completion_leaves_the_merged_packet_checksummed_by_the_device)
{
	tcp_gro_up up;
	rx merged;
	merged.payload = 300;
	skbuff *p = held(merged);
	NAPI_GRO_CB(p)->count = 3;
	p->data[IP + 13] |= TCPHDR_CWR;
	/* The header as the first segment had it: a shorter length, its checksum right for that. */
	put16(p->data + 2, 132);
	put16(p->data + 10, 0);
	put16(p->data + 10, (u16)~fold(sum16(p->data, IP)));
	KT_EXPECT_EQ(inet_gro_complete(p), 0);
	KT_EXPECT_EQ(p->ip_summed, CHECKSUM_PARTIAL);
	KT_EXPECT_EQ(p->csum_start, (u16)(p->transport_header - p->head));
	KT_EXPECT_EQ(p->csum_offset, 16);
	KT_EXPECT_EQ(skb_shinfo(p)->gso_segs, 3);
	KT_EXPECT_TRUE(skb_shinfo(p)->gso_type & SKB_GSO_TCP_ECN);
	/* The IPv4 header says the merged length, its checksum still right. */
	KT_EXPECT_EQ(get16(p->data + 2), IP + TCP + 12 + 300);
	KT_EXPECT_EQ(fold(sum16(p->data, IP)), 0xffff);
	kfree_skb(p);
}

KTEST(tcp_offload, the_segmentation_and_merging_calls_are_offered_to_modules)
{
	static const offered_symbol calls[] = {
		OFFERED(tcp_tso_segment),
		OFFERED(tcp_gro_receive),
		OFFERED(tcp_gro_complete),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
