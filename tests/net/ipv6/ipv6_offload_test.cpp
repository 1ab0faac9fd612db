/*
 * IPv6 segmentation and receive merging against scapy: super-packets
 * over extension-header chains cut into the very segments scapy builds
 * (TCP) or the fragments its fragment6 cuts (UDP), received trains merged
 * into the packet scapy builds whole, the flow rules of merging, the
 * protocol tables after start-up, and the refusals.
 */
#include <net/ip.h>
#include <net/ipv6.h>
#include <net/tcp.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/mm.h>
#include <qarno/ktest.h>
#include <qarno/netif.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"
#include "tests/net/core/dev_rx_fixture.h"
#include "tests/net/ipv6/ipv6_offload_vectors.h"
#include "tests/net/test_nic.h"

namespace {

constexpr unsigned ETH = 14;
constexpr u16 ETH_P_IPV6 = 0x86DD;

/* An outgoing super-packet as a device queue hands it to segmentation: data at its Ethernet header. */
skbuff *super_packet(const ipv6_gso_vector &v)
{
	skbuff *skb = alloc_skb(128 + ETH + v.in.len, GFP_KERNEL);
	skb_reserve(skb, 128);
	u8 *p = skb_put(skb, ETH + v.in.len);
	memset(p, 0x22, 12);
	p[12] = 0x86;
	p[13] = 0xdd;
	memcpy(p + ETH, v.in.p, v.in.len);
	skb->protocol = htons(ETH_P_IPV6);
	skb_reset_mac_header(skb);
	skb->network_header = skb->data + ETH;
	skb->transport_header = skb->network_header + v.transport;
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = (u16)(skb->transport_header - skb->head);
	skb->csum_offset = v.proto == IPPROTO_TCP ? 16 : 6;
	skb_shinfo(skb)->gso_size = v.gso_size;
	skb_shinfo(skb)->gso_type = v.gso_type;
	skb_shinfo(skb)->gso_segs = 1;
	return skb;
}

u16 get16(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }

void free_list(skbuff *segs)
{
	while (segs) {
		skbuff *next = segs->next;
		kfree_skb(segs);
		segs = next;
	}
}

/* Whether the packet from offset off of skb is want, saying where it first differs when not. */
bool same_bytes(const char *what, int n, skbuff *skb, unsigned off, const u8 *want, unsigned len)
{
	static u8 got[70000];
	if (skb->len != off + len) {
		printk(KERN_ERR "%s %d: %u bytes, not %u\n", what, n, skb->len - off, len);
		return false;
	}
	skb_copy_bits(skb, (int)off, got, (int)len);
	for (unsigned i = 0; i < len; i++) {
		if (got[i] != want[i]) {
			printk(KERN_ERR "%s %d: byte %u is %02x, not %02x\n", what, n, i, got[i], want[i]);
			return false;
		}
	}
	return true;
}

/* The segments of v's super-packet against scapy's. */
void check_segments(const ipv6_gso_vector &v, skbuff *segs)
{
	static u8 want[2048];
	u8 id[4] = {};
	unsigned n = 0;
	for (skbuff *s = segs; s; s = s->next, n++) {
		KT_ASSERT_LT(n, v.nsegs);
		const ip6_bytes &e = v.segs[n];
		memcpy(want, e.p, e.len);
		if (v.frag_id_at) {
			/* Every fragment of the datagram carries the one identification the kernel picked. */
			const u8 *got_id = s->data + ETH + v.frag_id_at;
			if (!n)
				memcpy(id, got_id, 4);
			KT_EXPECT_MEMEQ(got_id, id, 4);
			memcpy(want + v.frag_id_at, id, 4);
		}
		KT_EXPECT_TRUE(same_bytes(v.name, int(n), s, ETH, want, e.len));
	}
	KT_EXPECT_EQ(n, v.nsegs);
	if (v.frag_id_at) {
		u32 any = 0;
		memcpy(&any, id, 4);
		KT_EXPECT_NE(any, 0u);
	}
}

} // namespace

KTEST(ipv6_offload, super_packets_become_the_segments_scapy_builds)
{
	for (unsigned i = 0; i < ipv6_gso_vectors_count; i++) {
		const ipv6_gso_vector &v = ipv6_gso_vectors[i];
		skbuff *skb = super_packet(v);
		/* No checksum offload, no scatter-gather: every sum is made here. */
		skbuff *segs = skb_gso_segment(skb, 0);
		KT_ASSERT_FALSE(IS_ERR_OR_NULL(segs));
		check_segments(v, segs);
		free_list(segs);
		kfree_skb(skb);
	}
}

KTEST(ipv6_offload, fragment_offsets_leave_out_the_unfragmentable_headers)
{
	/* Behind a hop-by-hop header, the fragments of 3,008 bytes start at 0, 1,232 and 2,464 all the same. */
	const ipv6_gso_vector *v = nullptr;
	for (unsigned i = 0; i < ipv6_gso_vectors_count; i++)
		if (!strcmp(ipv6_gso_vectors[i].name, "udp_hop"))
			v = &ipv6_gso_vectors[i];
	KT_ASSERT_NOT_NULL(v);
	skbuff *skb = super_packet(*v);
	skbuff *segs = skb_gso_segment(skb, 0);
	KT_ASSERT_FALSE(IS_ERR_OR_NULL(segs));
	static const u16 want[] = {0 | IP6_MF, 1232 | IP6_MF, 2464};
	static const u16 payload[] = {8 + 8 + 1232, 8 + 8 + 1232, 8 + 8 + 544};
	unsigned n = 0;
	for (skbuff *s = segs; s && n < 3; s = s->next, n++) {
		const u8 *frag = s->data + ETH + 48;
		KT_EXPECT_EQ(get16(frag + 2), want[n]);
		KT_EXPECT_EQ(get16(s->data + ETH + 4), payload[n]);
	}
	KT_EXPECT_EQ(n, 3u);
	free_list(segs);
	kfree_skb(skb);
}

KTEST(ipv6_offload, a_forwarded_super_packet_gets_its_pseudo_header_sum_set_first)
{
	/* A merged packet being forwarded carries no partial sum: the check callbacks set it up. */
	for (unsigned i = 0; i < ipv6_gso_vectors_count; i++) {
		const ipv6_gso_vector &v = ipv6_gso_vectors[i];
		skbuff *skb = super_packet(v);
		skb->ip_summed = CHECKSUM_UNNECESSARY;
		skb->transport_header[v.proto == IPPROTO_TCP ? 16 : 6] ^= 0x5a;
		skbuff *segs = __skb_gso_segment(skb, 0, false);
		KT_ASSERT_FALSE(IS_ERR_OR_NULL(segs));
		check_segments(v, segs);
		free_list(segs);
		kfree_skb(skb);
	}
}

KTEST(ipv6_offload, a_device_that_segments_gets_the_buffer_whole_and_refusals)
{
	const ipv6_gso_vector *tcp = &ipv6_gso_vectors[0], *udp = nullptr;
	for (unsigned i = 0; i < ipv6_gso_vectors_count; i++)
		if (!udp && ipv6_gso_vectors[i].proto == IPPROTO_UDP)
			udp = &ipv6_gso_vectors[i];
	KT_ASSERT_NOT_NULL(udp);
	KT_ASSERT_EQ(tcp->proto, IPPROTO_TCP);

	/* From an untrusted source, to a device that segments TCPv6 or fragments UDP: counted, not cut. */
	skbuff *skb = super_packet(*tcp);
	skb_shinfo(skb)->gso_type |= SKB_GSO_DODGY;
	KT_EXPECT_NULL(skb_gso_segment(skb, NETIF_F_TSO6 | NETIF_F_SG | NETIF_F_IPV6_CSUM));
	KT_EXPECT_EQ(skb_shinfo(skb)->gso_segs, tcp->nsegs);
	kfree_skb(skb);
	skb = super_packet(*udp);
	KT_EXPECT_NULL(skb_gso_segment(skb, NETIF_F_UFO | NETIF_F_SG | NETIF_F_HW_CSUM));
	KT_EXPECT_EQ(skb_shinfo(skb)->gso_segs, udp->nsegs);
	kfree_skb(skb);

	static const struct {
		bool udp;
		u16 gso_type, gso_size;
		int nexthdr; /* replaces the IPv6 header's when not -1 */
		int err;
	} bad[] = {
		{false, SKB_GSO_TCPV4, 1000, -1, -EINVAL},
		{false, SKB_GSO_TCPV6 | SKB_GSO_FCOE, 1000, -1, -EINVAL},
		{true, SKB_GSO_UDP, 4000, -1, -EINVAL},
		/* SCTP and ICMPv6 have no offload here. */
		{false, SKB_GSO_TCPV6, 1000, 132, -EPROTONOSUPPORT},
		{true, SKB_GSO_UDP, 1232, 58, -EPROTONOSUPPORT},
	};
	for (const auto &b : bad) {
		skb = super_packet(b.udp ? *udp : *tcp);
		skb_shinfo(skb)->gso_type = b.gso_type;
		skb_shinfo(skb)->gso_size = b.gso_size;
		if (b.nexthdr >= 0)
			ipv6_hdr(skb)->nexthdr = (u8)b.nexthdr;
		KT_EXPECT_EQ(PTR_ERR(skb_gso_segment(skb, 0)), long(b.err));
		kfree_skb(skb);
	}
}

KTEST(ipv6_offload, a_udp_header_chain_past_64k_is_refused_and_nothing_moves)
{
	/* 32 destination-options headers of 2048 bytes: the unfragmentable part would end beyond 64 KiB. */
	constexpr unsigned CHAIN = 32 * 2048, UDP = 8 + 2000;
	skbuff *skb = alloc_skb(128 + ETH + 40 + CHAIN + UDP, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(skb);
	skb_reserve(skb, 128);
	memset(skb->head, 0x77, 128);
	u8 *p = skb_put(skb, ETH + 40 + CHAIN + UDP);
	memset(p, 0, ETH + 40 + CHAIN + UDP);
	memset(p, 0x22, 12);
	p[12] = 0x86;
	p[13] = 0xdd;
	u8 *ip6 = p + ETH;
	ip6[0] = 0x60;
	ip6[6] = NEXTHDR_DEST;
	ip6[7] = 64;
	for (unsigned i = 0; i < 32; i++) {
		u8 *h = ip6 + 40 + i * 2048;
		h[0] = i == 31 ? u8(IPPROTO_UDP) : NEXTHDR_DEST;
		h[1] = 255; /* Pad1 options after */
	}
	u8 *udp = ip6 + 40 + CHAIN;
	udp[4] = u8(UDP >> 8);
	udp[5] = u8(UDP);
	skb->protocol = htons(ETH_P_IPV6);
	skb_reset_mac_header(skb);
	skb->network_header = ip6;
	skb->transport_header = udp;
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = (u16)(skb->transport_header - skb->head);
	skb->csum_offset = 6;
	skb_shinfo(skb)->gso_size = 1232;
	skb_shinfo(skb)->gso_type = SKB_GSO_UDP;
	u8 *mac = skb->mac_header, *net = skb->network_header;
	static u8 before[64];
	memcpy(before, mac - 8, sizeof(before));

	KT_EXPECT_EQ(PTR_ERR(skb_gso_segment(skb, 0)), long(-EINVAL));
	KT_EXPECT_TRUE(skb->mac_header == mac);
	KT_EXPECT_TRUE(skb->network_header == net);
	KT_EXPECT_EQ(ipv6_hdr(skb)->nexthdr, NEXTHDR_DEST);
	KT_EXPECT_MEMEQ(mac - 8, before, sizeof(before));
	kfree_skb(skb);
}

KTEST(ipv6_offload, completing_a_merge_of_a_protocol_without_completion_warns)
{
	kt_expect_warning("ipv6_gro_complete");
	const ipv6_gso_vector &v = ipv6_gso_vectors[0];
	skbuff *skb = super_packet(v);
	skb_pull(skb, ETH);
	NAPI_GRO_CB(skb)->proto = 200;
	size_t mark = log_mark();
	KT_EXPECT_EQ(ipv6_gro_complete(skb), -ENOSYS);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at "));
	/* The payload length is the merged packet's all the same. */
	KT_EXPECT_EQ(get16(skb->data + 4), (u16)(v.in.len - 40));
	kfree_skb(skb);
}

namespace {

/* A test card whose polling context merges, with IPv6 frames kept as they are delivered. */
struct rig {
	testnic::irqs_on irqs;
	testnic::nic *n;
	packet_type handler = {.type = htons(ETH_P_IPV6), .func = rxt::keep};
	rxt::pack_guard packs;

	rig()
	{
		testnic::config cfg;
		cfg.features = NETIF_F_GRO;
		n = testnic::add(cfg, true);
		n->dev->features |= NETIF_F_GRO;
		packs.add(&handler);
	}
	~rig()
	{
		napi_gro_flush(&n->napi, false);
		rxt::forget_seen();
		testnic::remove(n);
	}
	/* Receives the IPv6 packet; tweak, when given, changes its bytes first. */
	gro_result rx(const ip6_bytes &b, void (*tweak)(u8 *ip6) = nullptr)
	{
		skbuff *skb = testnic::rx_frame(n, ETH_P_IPV6, ETH + b.len);
		memcpy(skb->data, b.p, b.len);
		if (tweak)
			tweak(skb->data);
		return napi_gro_receive(&n->napi, skb);
	}
};

} // namespace

KTEST(ipv6_offload, received_trains_merge_into_the_packet_scapy_builds)
{
	for (unsigned i = 0; i < ipv6_gro_vectors_count; i++) {
		const ipv6_gro_vector &v = ipv6_gro_vectors[i];
		rig r;
		for (unsigned f = 0; f < v.nframes; f++)
			r.rx(v.frames[f]);
		/* The last segment's PSH ends the flow: the merged packet is delivered at once. */
		KT_ASSERT_EQ(rxt::nseen, 1);
		skbuff *m = rxt::seen[0].skb;
		KT_EXPECT_TRUE(same_bytes(v.name, int(i), m, 0, v.merged.p, v.merged.len));
		KT_EXPECT_EQ(m->ip_summed, CHECKSUM_PARTIAL);
		KT_EXPECT_EQ(skb_shinfo(m)->gso_type, SKB_GSO_TCPV6);
		KT_EXPECT_EQ(skb_shinfo(m)->gso_segs, v.nframes);
	}
}

KTEST(ipv6_offload, trains_in_page_fragments_merge_the_same_past_extension_headers)
{
	/* As a driver fills the context's buffer: every byte in a page, the headers read where they lie there. */
	for (unsigned i = 0; i < ipv6_gro_vectors_count; i++) {
		const ipv6_gro_vector &v = ipv6_gro_vectors[i];
		rig r;
		napi_context *napi = &r.n->napi;
		for (unsigned f = 0; f < v.nframes; f++) {
			skbuff *skb = napi_get_frags(napi);
			KT_ASSERT_NOT_NULL(skb);
			page *pg = alloc_page(GFP_ATOMIC);
			u8 *p = static_cast<u8 *>(page_address(pg));
			unsigned len = ETH + v.frames[f].len;
			memcpy(p, r.n->dev->dev_addr, 6);
			memset(p + 6, 0x22, 6);
			p[12] = 0x86;
			p[13] = 0xdd;
			memcpy(p + ETH, v.frames[f].p, v.frames[f].len);
			skb_fill_page_desc(skb, 0, pg, 0, (int)len);
			skb->len += len;
			skb->data_len += len;
			skb->mem_charge += len;
			napi_gro_frags(napi);
		}
		KT_ASSERT_EQ(rxt::nseen, 1);
		skbuff *m = rxt::seen[0].skb;
		KT_EXPECT_TRUE(same_bytes(v.name, int(i), m, 0, v.merged.p, v.merged.len));
		KT_EXPECT_EQ(skb_shinfo(m)->gso_segs, v.nframes);
	}
}

KTEST(ipv6_offload, traffic_class_ends_a_flow_flow_label_parts_flows_bad_sums_go_alone)
{
	const ipv6_gro_vector &v = ipv6_gro_vectors[0];
	KT_ASSERT_GE(v.nframes, 3u);
	static const struct {
		const char *what;
		void (*tweak)(u8 *ip6);
		int delivered_at_once; /* when the second frame comes */
		int delivered;         /* once all is flushed */
	} cases[] = {
		{"traffic class", [](u8 *ip6) { ip6[1] ^= 0x10; }, 1, 2},
		{"flow label", [](u8 *ip6) { ip6[3] ^= 0x01; }, 0, 2},
		{"hop limit", [](u8 *ip6) { ip6[7] = 1; }, 0, 2},
		/* Delivered alone at once, while the first waits. */
		{"TCP sum", [](u8 *ip6) { ip6[ip6[6] == IPPROTO_TCP ? 40 + 16 : 48 + 16] ^= 1; }, 1, 2},
		{"nothing", nullptr, 0, 1},
	};
	for (const auto &c : cases) {
		rig r;
		KT_EXPECT_EQ(r.rx(v.frames[0]), GRO_HELD);
		r.rx(v.frames[1], c.tweak);
		if (rxt::nseen != c.delivered_at_once)
			printk(KERN_ERR "%s: %d delivered at once\n", c.what, rxt::nseen);
		KT_EXPECT_EQ(rxt::nseen, c.delivered_at_once);
		napi_gro_flush(&r.n->napi, false);
		if (rxt::nseen != c.delivered)
			printk(KERN_ERR "%s: %d delivered\n", c.what, rxt::nseen);
		KT_EXPECT_EQ(rxt::nseen, c.delivered);
	}
}

KTEST(ipv6_offload, start_up_fills_the_offload_slots_once)
{
	const net_offload *tcp = inet6_offloads[IPPROTO_TCP], *udp = inet6_offloads[IPPROTO_UDP];
	KT_ASSERT_NOT_NULL(tcp);
	KT_ASSERT_NOT_NULL(udp);
	KT_EXPECT_TRUE(tcp->gso_segment == tcp_tso_segment);
	KT_EXPECT_TRUE(tcp->gso_send_check == tcp_v6_gso_send_check);
	KT_EXPECT_TRUE(tcp->gro_receive == tcp6_gro_receive);
	KT_EXPECT_TRUE(tcp->gro_complete == tcp6_gro_complete);
	KT_EXPECT_TRUE(udp->gso_segment == udp6_ufo_fragment);
	KT_EXPECT_TRUE(udp->gro_receive == nullptr);
	static const u8 exthdrs[] = {NEXTHDR_ROUTING, NEXTHDR_DEST};
	for (u8 hdr : exthdrs) {
		KT_ASSERT_NOT_NULL(inet6_offloads[hdr]);
		KT_EXPECT_EQ(inet6_offloads[hdr]->flags, INET6_PROTO_GSO_EXTHDR);
		KT_EXPECT_TRUE(inet6_offloads[hdr]->gso_segment == nullptr);
	}
	int filled = 0;
	for (int i = 0; i < MAX_INET6_PROTOS; i++)
		filled += inet6_offloads[i] != nullptr;
	KT_EXPECT_EQ(filled, 4);
	for (int i = 0; i < MAX_INET6_PROTOS; i++)
		KT_EXPECT_NULL(inet6_protos[i]);

	static const net_offload other = {};
	KT_EXPECT_EQ(inet6_add_offload(&other, IPPROTO_TCP), -1);
	KT_EXPECT_EQ(inet6_del_offload(&other, IPPROTO_TCP), -1);
	KT_EXPECT_TRUE(inet6_offloads[IPPROTO_TCP] == tcp);
	KT_EXPECT_EQ(inet6_add_offload(&other, 200), 0);
	KT_EXPECT_EQ(inet6_add_offload(&other, 200), -1);
	KT_EXPECT_EQ(inet6_del_offload(&other, 200), 0);
	KT_EXPECT_NULL(inet6_offloads[200]);
	static const inet6_protocol proto = {};
	KT_EXPECT_EQ(inet6_add_protocol(&proto, 132), 0);
	KT_EXPECT_EQ(inet6_add_protocol(&proto, 132), -1);
	KT_EXPECT_EQ(inet6_del_protocol(&proto, 132), 0);
	KT_EXPECT_EQ(inet6_del_protocol(&proto, 132), -1);

	/* The packet offload of EtherType 0x86DD is on the core's list. */
	int found = 0;
	packet_offload *po;
	list_for_each_entry(po, &offload_base, list)
		found += po->type == htons(ETH_P_IPV6) && po->callbacks.gso_segment == ipv6_gso_segment;
	KT_EXPECT_EQ(found, 1);

	/* The IPv6 protocol itself comes as a module: it fills these tables. */
	static const offered_symbol calls[] = {
		OFFERED(inet6_protos),	 OFFERED(inet6_add_protocol), OFFERED(inet6_del_protocol),
		OFFERED(inet6_offloads), OFFERED(inet6_add_offload),  OFFERED(inet6_del_offload),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
