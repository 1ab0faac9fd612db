/*
 * IPv4 over the MAC model's TAP wire against the host's own stack, in
 * the test's private network namespace: a datagram the kernel sends,
 * cut to the device's MTU, is reassembled by the host and reaches a raw
 * socket there byte for byte; one the host sends over a route it limits
 * to 576 bytes arrives in fragments that the kernel's receive path
 * reassembles.
 */
#include <net/ip.h>
#include <net/route.h>
#include "tests/net/ipv4/tap_fixture.h"

using namespace emactest;
using namespace tapt;

namespace {

constexpr u8 TEST_PROTO = 253;

/* A datagram of len payload bytes i & 0xff from this host to daddr, sent through IPv4 output. */
int send_datagram(const char *daddr, unsigned len)
{
	ipv4_flow_key fl4 = {};
	fl4.daddr = neight::ip(daddr);
	fl4.proto = TEST_PROTO;
	local_irq_enable();
	rtable *rt = ip_route_output_key(&init_net, &fl4);
	if (IS_ERR(rt)) {
		local_irq_disable();
		return (int)PTR_ERR(rt);
	}
	skbuff *skb = alloc_skb(64 + 20 + len, GFP_KERNEL);
	skb_reserve(skb, 64 + 20);
	u8 *p = skb_put(skb, len);
	for (unsigned i = 0; i < len; i++)
		p[i] = (u8)i;
	skb_push(skb, 20);
	skb_reset_network_header(skb);
	iphdr *iph = ip_hdr(skb);
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->protocol = TEST_PROTO;
	iph->saddr = fl4.saddr;
	iph->daddr = fl4.daddr;
	skb_dst_set(skb, &rt->dst);
	__ip_select_ident(iph, &rt->dst, 0);
	int err = ip_local_out(skb);
	local_irq_disable();
	return err;
}

} // namespace

KTEST(ip_tap, a_fragmented_datagram_is_reassembled_by_the_host)
{
	net_device *dev = wire_up();
	KT_ASSERT_NOT_NULL(dev);
	const char *recv[] = {"rawrecv", sim::EMAC_TAP_NAME, "253", "5", nullptr};
	long pid = sim::emac_tap_peer_start(recv);
	KT_ASSERT_GT(pid, 0);
	KT_ASSERT_GE(sim::emac_tap_peer_line(line, sizeof(line)), 0);
	KT_EXPECT_STREQ(line, "ready");

	ipv4_mibs &mib = init_net.ipv4.mib;
	u64 creates = mib.ip[u8(ip_mib::FragCreates)], oks = mib.ip[u8(ip_mib::FragOKs)];
	KT_EXPECT_EQ(send_datagram("10.9.0.1", 4000), 0);
	/* 1480, 1480 and 1040 bytes at the device's 1500. */
	KT_EXPECT_EQ(mib.ip[u8(ip_mib::FragCreates)] - creates, 3u);
	KT_EXPECT_EQ(mib.ip[u8(ip_mib::FragOKs)] - oks, 1u);
	while (!sim::emac_tap_peer_exited(pid))
		pass(20);
	KT_ASSERT_GE(sim::emac_tap_peer_line(line, sizeof(line)), 0);
	KT_EXPECT_EQ(sim::emac_tap_peer_wait(pid), 0);

	/* "4020 000102...": the whole datagram, its payload as sent. */
	KT_EXPECT_EQ(strncmp(line, "4020 ", 5), 0);
	const char *hex = line + 5;
	KT_ASSERT_EQ(strlen(hex), 8000u);
	int wrong = 0;
	for (unsigned i = 0; i < 4000; i++)
		wrong += (hexval(hex[2 * i]) << 4 | hexval(hex[2 * i + 1])) != (int)(i & 0xff);
	KT_EXPECT_EQ(wrong, 0);
	wire_down(dev);
}

KTEST(ip_tap, fragments_from_the_host_reach_the_receive_path)
{
	net_device *dev = wire_up();
	KT_ASSERT_NOT_NULL(dev);
	ipv4_mibs &mib = init_net.ipv4.mib;
	u64 receives = mib.ip[u8(ip_mib::InReceives)], reqds = mib.ip[u8(ip_mib::ReasmReqds)];
	u64 oks = mib.ip[u8(ip_mib::ReasmOKs)];
	u64 faults = mib.ip[u8(ip_mib::InHdrErrors)] + mib.ip[u8(ip_mib::InTruncatedPkts)];
	const char *send[] = {"rawsend", sim::EMAC_TAP_NAME, "10.9.0.2", "253", "2000", "576", nullptr};
	long pid = sim::emac_tap_peer_start(send);
	KT_ASSERT_GT(pid, 0);
	while (!sim::emac_tap_peer_exited(pid))
		pass(20);
	while (sim::emac_tap_peer_line(line, sizeof(line)) >= 0)
		printk(KERN_INFO "peer: %s\n", line);
	KT_EXPECT_EQ(sim::emac_tap_peer_wait(pid), 0);
	for (int tries = 0; tries < 50 && mib.ip[u8(ip_mib::ReasmReqds)] - reqds < 4; tries++)
		pass(20);
	/* 552, 552, 552 and 344 bytes: four fragments, each checked and routed to this host. */
	KT_EXPECT_EQ(mib.ip[u8(ip_mib::ReasmReqds)] - reqds, 4u);
	KT_EXPECT_GE(mib.ip[u8(ip_mib::InReceives)] - receives, 4u);
	KT_EXPECT_EQ(mib.ip[u8(ip_mib::InHdrErrors)] + mib.ip[u8(ip_mib::InTruncatedPkts)], faults);
	/* ...and glued into the one datagram the host sent. */
	KT_EXPECT_EQ(mib.ip[u8(ip_mib::ReasmOKs)] - oks, 1u);
	wire_down(dev);
}
