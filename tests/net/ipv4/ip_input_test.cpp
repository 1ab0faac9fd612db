/*
 * IPv4 receive: header checks and their counters, trimming, delivery by
 * protocol number with redelivery, protocol unreachable, the broadcast
 * counters, and the protocol table's rules.
 */
#include <net/icmp.h>
#include <net/ip.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include "ip_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/icmp_recorder.h"
#include "tests/ktest/exported.h"

using namespace ipt;

namespace {

struct delivered {
	int count;
	unsigned int len;
	u8 first;
	int protocol;
} got;

int take_253(skbuff *skb)
{
	got.count++;
	got.len = skb->len;
	got.first = skb->data[0];
	got.protocol = 253;
	kfree_skb(skb);
	return 0;
}

/* An encapsulation: hands every packet on as protocol 253. */
int pass_to_253(skbuff *) { return -253; }

const net_protocol proto_253 = {.handler = take_253, .netns_ok = 1};
const net_protocol proto_252 = {.handler = pass_to_253, .netns_ok = 1};

/* The test protocols registered for a scope. */
struct registered {
	registered()
	{
		got = {};
		inet_add_protocol(&proto_253, 253);
		inet_add_protocol(&proto_252, 252);
	}
	~registered()
	{
		inet_del_protocol(&proto_253, 253);
		inet_del_protocol(&proto_252, 252);
	}
};

/* Receives the packet on a route of type to this host. */
int receive(routes &r, skbuff *skb, u16 type = RTN_LOCAL)
{
	rtable *rt = r.make(type, ip_local_deliver);
	skb->dev = r.nic->dev;
	skb_dst_set(skb, &rt->dst);
	return ip_rcv(skb, r.nic->dev, nullptr, r.nic->dev);
}

} // namespace

KTEST(ipv4_input, header_faults_are_counted_and_dropped)
{
	testnic::irqs_on on;
	routes r;
	registered reg;
	static const struct {
		const char *what;
		header h;
		unsigned int payload;
		ip_mib counter;
	} cases[] = {
		{"header length 4", {.ihl = 4}, 40, ip_mib::InHdrErrors},
		{"version 6", {.version = 6}, 40, ip_mib::InHdrErrors},
		{"bad checksum", {.good_csum = false}, 40, ip_mib::InHdrErrors},
		{"total length 19", {.tot_len = 19}, 40, ip_mib::InHdrErrors},
		{"total length past the data", {.tot_len = 100}, 40, ip_mib::InTruncatedPkts},
		{"header length past the data", {.ihl = 15, .tot_len = 44}, 0, ip_mib::InHdrErrors},
	};
	for (const auto &c : cases) {
		ip_counts before;
		skbuff *skb = packet(c.h, c.payload);
		if (c.h.ihl == 15)
			skb_trim(skb, 44); /* only 44 bytes of the 60-byte header arrived */
		KT_EXPECT_EQ(receive(r, skb), NET_RX_DROP);
		KT_EXPECT_EQ(before.moved(ip_mib::InReceives), 1u);
		KT_EXPECT_EQ(before.moved(c.counter), 1u);
		KT_EXPECT_EQ(before.changed(), 3); /* InReceives, InOctets and the fault */
		if (before.moved(c.counter) != 1)
			printk(KERN_INFO "case: %s\n", c.what);
	}
	KT_EXPECT_EQ(got.count, 0);
}

KTEST(ipv4_input, a_frame_for_another_host_touches_no_counter)
{
	testnic::irqs_on on;
	routes r;
	registered reg;
	ip_counts before;
	skbuff *skb = packet({}, 40);
	skb->pkt_type = PACKET_OTHERHOST;
	KT_EXPECT_EQ(receive(r, skb), NET_RX_DROP);
	KT_EXPECT_EQ(before.changed(), 0);
	KT_EXPECT_EQ(got.count, 0);
}

KTEST(ipv4_input, trailing_link_bytes_are_trimmed_before_delivery)
{
	testnic::irqs_on on;
	routes r;
	registered reg;
	ip_counts before;
	skbuff *skb = packet({}, 26, 18); /* a short frame padded to Ethernet's minimum */
	skb->ip_summed = CHECKSUM_COMPLETE;
	KT_EXPECT_EQ(receive(r, skb), 0);
	KT_EXPECT_EQ(got.count, 1);
	KT_EXPECT_EQ(got.len, 26u);
	KT_EXPECT_EQ(got.first, 0);
	KT_EXPECT_EQ(before.moved(ip_mib::InOctets), 64u);
	KT_EXPECT_EQ(before.moved(ip_mib::InDelivers), 1u);
}

KTEST(ipv4_input, a_handler_can_have_the_packet_delivered_again_as_another_protocol)
{
	testnic::irqs_on on;
	routes r;
	registered reg;
	ip_counts before;
	KT_EXPECT_EQ(receive(r, packet({.protocol = 252}, 10)), 0);
	KT_EXPECT_EQ(got.count, 1);
	KT_EXPECT_EQ(got.protocol, 253);
	KT_EXPECT_EQ(before.moved(ip_mib::InDelivers), 1u);
}

KTEST(ipv4_input, an_unknown_protocol_is_unreachable)
{
	testnic::irqs_on on;
	routes r;
	ip_counts before;
	icmp_seen = {};
	KT_EXPECT_EQ(receive(r, packet({.protocol = 99}, 10)), 0);
	KT_EXPECT_EQ(before.moved(ip_mib::InUnknownProtos), 1u);
	KT_EXPECT_EQ(before.moved(ip_mib::InDelivers), 0u);
	KT_EXPECT_EQ(icmp_seen.sent, 1);
	KT_EXPECT_EQ(icmp_seen.type, ICMP_DEST_UNREACH);
	KT_EXPECT_EQ(icmp_seen.code, ICMP_PROT_UNREACH);
	/* The error quotes the header as it arrived. */
	KT_EXPECT_EQ(icmp_seen.quoted[0], 0x45);
	KT_EXPECT_EQ(icmp_seen.quoted[9], 99);
}

KTEST(ipv4_input, broadcast_and_multicast_routes_count_packets_and_octets)
{
	testnic::irqs_on on;
	routes r;
	registered reg;
	ip_counts before;
	receive(r, packet({}, 30), RTN_BROADCAST);
	receive(r, packet({}, 10), RTN_MULTICAST);
	receive(r, packet({}, 10), RTN_MULTICAST);
	KT_EXPECT_EQ(before.moved(ip_mib::InBcastPkts), 1u);
	KT_EXPECT_EQ(before.moved(ip_mib::InBcastOctets), 50u);
	KT_EXPECT_EQ(before.moved(ip_mib::InMcastPkts), 2u);
	KT_EXPECT_EQ(before.moved(ip_mib::InMcastOctets), 60u);
	KT_EXPECT_EQ(got.count, 3);
}

KTEST(ipv4_input, the_protocol_table_takes_one_record_a_slot)
{
	static const net_protocol unaware = {.handler = take_253};
	static const net_protocol other = {.handler = take_253, .netns_ok = 1};
	u64 mark = ring_mark();
	KT_EXPECT_EQ(inet_add_protocol(&unaware, 200), -EINVAL);
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len), "Protocol 200 is not namespace aware, cannot register.\n");
	KT_EXPECT_EQ(inet_add_protocol(&other, 200), 0);
	KT_EXPECT_EQ(inet_add_protocol(&proto_253, 200), -1);
	KT_EXPECT_EQ(inet_del_protocol(&proto_253, 200), -1);
	KT_EXPECT_EQ(inet_protos[200], &other);
	KT_EXPECT_EQ(inet_del_protocol(&other, 200), 0);
	KT_EXPECT_NULL(inet_protos[200]);
}

KTEST(ipv4_input, what_a_protocol_module_registers_with_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(inet_add_protocol), OFFERED(inet_del_protocol), OFFERED(inet_add_offload),
		OFFERED(inet_del_offload), OFFERED(ip_tos2prio),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
