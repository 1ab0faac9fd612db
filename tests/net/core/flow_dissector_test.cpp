/*
 * Flow keys through the encapsulations, the receive hash against a
 * reference of lookup3's final mix written from its description, and the
 * choice of transmit queue.
 */
#include <net/sock.h>
#include <qarno/byteorder.h>
#include <qarno/flow_dissector.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/netdevice.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"

namespace {

constexpr u32 rot(u32 x, int k) { return (x << k) | (x >> (32 - k)); }

struct triple {
	u32 a, b, c;
};

/* lookup3.c, final(): the last mixing of a, b and c. */
triple final_mix(triple t)
{
	t.c ^= t.b; t.c -= rot(t.b, 14);
	t.a ^= t.c; t.a -= rot(t.c, 11);
	t.b ^= t.a; t.b -= rot(t.a, 25);
	t.c ^= t.b; t.c -= rot(t.b, 16);
	t.a ^= t.c; t.a -= rot(t.c, 4);
	t.b ^= t.a; t.b -= rot(t.a, 14);
	t.c ^= t.b; t.c -= rot(t.b, 24);
	return t;
}

/* The mix run backwards, to build inputs that hash to a chosen value. */
triple unmix(triple t)
{
	t.c += rot(t.b, 24); t.c ^= t.b;
	t.b += rot(t.a, 14); t.b ^= t.a;
	t.a += rot(t.c, 4); t.a ^= t.c;
	t.c += rot(t.b, 16); t.c ^= t.b;
	t.b += rot(t.a, 25); t.b ^= t.a;
	t.a += rot(t.c, 11); t.a ^= t.c;
	t.c += rot(t.b, 14); t.c ^= t.b;
	return t;
}

u32 ref_hash3(u32 dst, u32 src, u32 ports) { return final_mix({ dst + 0xdeadbeef, src + 0xdeadbeef, ports + hashrnd }).c; }

/* A packet from data on: bytes as given, network header at nh, protocol as given. */
skbuff *packet(u16 proto, const u8 *bytes, int len, int nh = 0)
{
	skbuff *skb = alloc_skb(len, GFP_KERNEL);
	memcpy(skb_put(skb, len), bytes, len);
	skb->protocol = htons(proto);
	skb_set_network_header(skb, nh);
	return skb;
}

/* An IPv4 header of 20 bytes (ihl 5) with the given protocol, fragment word and addresses. */
void ipv4(u8 *p, u8 proto, u16 frag, u32 saddr, u32 daddr, u8 ihl = 5)
{
	memset(p, 0, 20);
	p[0] = (u8)(0x40 | ihl);
	p[6] = (u8)(frag >> 8);
	p[7] = (u8)frag;
	p[9] = proto;
	memcpy(p + 12, &saddr, 4);
	memcpy(p + 16, &daddr, 4);
}

const u32 A = htonl(0x0a000001), B = htonl(0x0a000002);

} // namespace

KTEST(net_flow, both_directions_of_a_connection_hash_alike_and_match_the_reference)
{
	u8 pkt[40];
	ipv4(pkt, 6, 0, A, B);
	static const u8 ports_ab[4] = { 0x30, 0x39, 0x00, 0x50 }; /* 12345 -> 80 */
	memcpy(pkt + 20, ports_ab, 4);
	skbuff *ab = packet(0x0800, pkt, 40);
	ipv4(pkt, 6, 0, B, A);
	static const u8 ports_ba[4] = { 0x00, 0x50, 0x30, 0x39 };
	memcpy(pkt + 20, ports_ba, 4);
	skbuff *ba = packet(0x0800, pkt, 40);

	flow_keys k;
	KT_ASSERT_TRUE(skb_flow_dissect(ab, &k));
	KT_EXPECT_EQ(k.src, A);
	KT_EXPECT_EQ(k.dst, B);
	KT_EXPECT_EQ(k.ip_proto, 6);
	KT_EXPECT_EQ(k.thoff, 20);
	u32 ports;
	memcpy(&ports, ports_ab, 4);
	KT_EXPECT_EQ(k.ports, ports);

	__skb_get_rxhash(ab);
	__skb_get_rxhash(ba);
	KT_EXPECT_EQ(ab->rxhash, ba->rxhash);
	KT_EXPECT_TRUE(ab->l4_rxhash);
	/* dst (B) is the larger word, so ab's keys go in as they are. */
	KT_EXPECT_GT(B, A);
	KT_EXPECT_EQ(ab->rxhash, ref_hash3(B, A, ports));
	kfree_skb(ab);
	kfree_skb(ba);
}

KTEST(net_flow, a_hash_that_comes_out_zero_is_stored_as_one)
{
	for (u32 x = 1;; x++) {
		triple in = unmix({ x, 7, 0 });
		u32 dst = in.a - 0xdeadbeef, src = in.b - 0xdeadbeef, ports = in.c - hashrnd;
		if (dst <= src || !ports)
			continue;
		KT_ASSERT_EQ(ref_hash3(dst, src, ports), 0u);
		u8 pkt[24];
		ipv4(pkt, 17, 0, src, dst);
		memcpy(pkt + 20, &ports, 4);
		skbuff *skb = packet(0x0800, pkt, 24);
		__skb_get_rxhash(skb);
		KT_EXPECT_EQ(skb->rxhash, 1u);
		kfree_skb(skb);
		break;
	}
}

KTEST(net_flow, encapsulations_are_followed_to_the_transport_ports)
{
	u8 pkt[128];
	struct {
		const char *what;
		u16 proto;
		int len;
		bool ok;
		u8 ip_proto;
		u16 thoff;
		bool ports;
	} cases[] = {
		{ "IPv4 fragment: addresses only", 0x0800, 28, true, 0, 20, false },
		{ "VLAN tag, then a PPPoE session, then IPv4 TCP", 0x8100, 4 + 8 + 24, true, 6, 32, true },
		{ "GRE with a key, carrying IPv4 UDP", 0x0800, 20 + 8 + 24, true, 17, 48, true },
		{ "GRE with the routing flag stops at GRE", 0x0800, 24, true, 47, 20, false },
		{ "IP in IP", 0x0800, 44, true, 6, 40, true },
		{ "IPv6 UDP", 0x86dd, 44, true, 17, 40, true },
		{ "AH: ports four bytes in", 0x0800, 28, true, 51, 24, true },
		{ "TCP without room for its ports", 0x0800, 22, true, 6, 20, false },
		{ "PPPoE with another PPP protocol", 0x8864, 28, false, 0, 0, false },
		{ "a cut IPv4 header", 0x0800, 19, false, 0, 0, false },
		{ "IP in IP with a header length of 0", 0x0800, 40, false, 0, 0, false },
		{ "ARP", 0x0806, 28, false, 0, 0, false },
	};
	static const u8 tport[4] = { 1, 2, 3, 4 };
	for (int i = 0; i < (int)(sizeof(cases) / sizeof(cases[0])); i++) {
		memset(pkt, 0, sizeof(pkt));
		switch (i) {
		case 0:
			ipv4(pkt, 6, 0x2000, A, B);
			memcpy(pkt + 20, tport, 4);
			break;
		case 1:
			pkt[2] = 0x88, pkt[3] = 0x64; /* the tag's inner type */
			pkt[4] = 0x11, pkt[10] = 0x00, pkt[11] = 0x21;
			ipv4(pkt + 12, 6, 0, A, B);
			memcpy(pkt + 32, tport, 4);
			break;
		case 2:
			ipv4(pkt, 47, 0, A, B);
			pkt[20] = 0x20, pkt[22] = 0x08, pkt[23] = 0x00; /* key present, IPv4 */
			ipv4(pkt + 28, 17, 0, B, A);
			memcpy(pkt + 48, tport, 4);
			break;
		case 3:
			ipv4(pkt, 47, 0, A, B);
			pkt[20] = 0x40, pkt[22] = 0x08;
			break;
		case 4:
			ipv4(pkt, 4, 0, A, B);
			ipv4(pkt + 20, 6, 0, B, A);
			memcpy(pkt + 40, tport, 4);
			break;
		case 5:
			pkt[0] = 0x60, pkt[6] = 17;
			pkt[8] = 0x20, pkt[24] = 0x30;
			memcpy(pkt + 40, tport, 4);
			break;
		case 6:
			ipv4(pkt, 51, 0, A, B);
			memcpy(pkt + 24, tport, 4);
			break;
		case 7:
			ipv4(pkt, 6, 0, A, B);
			break;
		case 8:
			pkt[6] = 0x00, pkt[7] = 0x2b;
			break;
		case 9:
			ipv4(pkt, 6, 0, A, B);
			break;
		case 10:
			ipv4(pkt, 4, 0, A, B);
			ipv4(pkt + 20, 4, 0, A, B, 0);
			break;
		}
		skbuff *skb = packet(cases[i].proto, pkt, cases[i].len);
		flow_keys k;
		memset(&k, 0xee, sizeof(k));
		bool ok = skb_flow_dissect(skb, &k);
		KT_EXPECT_EQ(ok, cases[i].ok);
		if (ok) {
			KT_EXPECT_EQ(k.ip_proto, cases[i].ip_proto);
			KT_EXPECT_EQ(k.thoff, cases[i].thoff);
			u32 want;
			memcpy(&want, tport, 4);
			KT_EXPECT_EQ(k.ports, cases[i].ports ? want : 0u);
			if (i == 5)
				KT_EXPECT_TRUE(k.src == htonl(0x20000000) && k.dst == htonl(0x30000000));
			else if (i != 8)
				KT_EXPECT_TRUE((k.src == A && k.dst == B) || (k.src == B && k.dst == A));
		}
		/* A hash only from keys that could be read; a fragment's is an address hash. */
		skb->rxhash = 0;
		__skb_get_rxhash(skb);
		KT_EXPECT_EQ(skb->rxhash != 0, ok);
		if (i == 0) {
			KT_EXPECT_FALSE(skb->l4_rxhash);
			KT_EXPECT_EQ(skb->rxhash, ref_hash3(B, A, 0));
		}
		kfree_skb(skb);
	}
}

namespace {

constinit u16 driver_choice;
u16 select_fixed(net_device *, skbuff *) { return driver_choice; }
const net_device_ops plain_ops = {};
const net_device_ops choosing_ops = { .ndo_select_queue = select_fixed };

u16 ref_tx(u32 h, unsigned count, unsigned offset)
{
	u32 hash = final_mix({ h + 0xdeadbeef, 0xdeadbeef, hashrnd }).c;
	return (u16)(((u64)hash * count) >> 32) + offset;
}

} // namespace

KTEST(net_flow, transmit_queues_follow_records_classes_sockets_and_the_driver)
{
	static net_device dev;
	static netdev_queue txq[8];
	static sock sk;
	strcpy(dev.name, "sim0");
	dev._tx = txq;
	dev.real_num_tx_queues = 4;
	dev.netdev_ops = &plain_ops;
	skbuff *skb = alloc_skb(0, GFP_KERNEL);
	skb->protocol = htons(0x0800);

	KT_EXPECT_TRUE(netdev_pick_tx(&dev, skb) == &txq[ref_tx(htons(0x0800), 4, 0)]);
	KT_EXPECT_EQ(skb->queue_mapping, ref_tx(htons(0x0800), 4, 0));
	skb->queue_mapping = 7; /* received on queue 6 */
	KT_EXPECT_EQ(__skb_tx_hash(&dev, skb, 4), 2);
	skb->queue_mapping = 0;

	dev.num_tc = 2;
	dev.prio_tc_map[5] = 1;
	dev.tc_to_txq[1] = { 3, 4 }; /* count 3 from queue 4 */
	skb->priority = 0x15;
	KT_EXPECT_EQ(__skb_tx_hash(&dev, skb, 8), ref_tx(htons(0x0800), 3, 4));
	dev.num_tc = 0;

	/* A socket's hash replaces the protocol; its remembered queue wins while valid. */
	skb->sk = &sk;
	sk.hash = 0x12345678;
	sk.tx_queue = -1;
	KT_EXPECT_EQ(__netdev_pick_tx(&dev, skb), ref_tx(0x12345678, 4, 0));
	sk.tx_queue = 3;
	KT_EXPECT_EQ(__netdev_pick_tx(&dev, skb), 3);
	sk.tx_queue = 4;
	KT_EXPECT_EQ(__netdev_pick_tx(&dev, skb), ref_tx(0x12345678, 4, 0));
	sk.tx_queue = 3;
	skb->queue_switch_ok = 1;
	KT_EXPECT_EQ(__netdev_pick_tx(&dev, skb), ref_tx(0x12345678, 4, 0));
	KT_EXPECT_EQ(sk.tx_queue, 3); /* nothing is recorded in the socket */
	skb->sk = nullptr;

	/* A driver's choice past the real count is warned about and becomes queue 0. */
	dev.netdev_ops = &choosing_ops;
	driver_choice = 2;
	KT_EXPECT_TRUE(netdev_pick_tx(&dev, skb) == &txq[2]);
	driver_choice = 9;
	unsigned long saved = jiffies;
	jiffies = jiffies + 100 * HZ;
	size_t mark = log_mark();
	KT_EXPECT_TRUE(netdev_pick_tx(&dev, skb) == &txq[0]);
	KT_EXPECT_TRUE(logged_since(mark, "sim0 selects TX queue 9, but real number of TX queues is 4\n"));
	jiffies = saved;
	KT_EXPECT_EQ(skb->queue_mapping, 0);
	/* One queue: always queue 0, whatever the driver would say. */
	dev.real_num_tx_queues = 1;
	driver_choice = 5;
	KT_EXPECT_TRUE(netdev_pick_tx(&dev, skb) == &txq[0]);
	kfree_skb(skb);
	/* A driver module dissects, hashes and spreads its flows. */
	static const offered_symbol calls[] = {
		OFFERED(skb_flow_dissect),
		OFFERED(__skb_get_rxhash),
		OFFERED(__skb_tx_hash),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
