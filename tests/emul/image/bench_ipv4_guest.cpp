/*
 * IPv4 output on the emulated processor, in guest instructions: the path
 * a forwarded 1,500-byte packet takes once it has its route (the route's
 * output, the MTU check, the neighbour's cached header, the device's
 * queue), to a test card whose driver takes and frees each frame.
 */
#include <net/ip.h>
#include <net/neighbour.h>
#include <net/route.h>
#include <qarno/ktest.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include <asm/mipsregs.h>
#include <asm/time.h>
#include "tests/net/ipv4/neigh_fixture.h"

namespace {

constexpr u32 NS_PER_INSN = 8;
constexpr int PACKETS = 200;

u64 guest_insns(u32 count_delta)
{
	return div_u64(div_u64((u64)count_delta * 1000000000u, mips_hpt_frequency), NS_PER_INSN);
}

/* A 1,500-byte datagram from another host to peer, routed as it would be after forwarding chose rt. */
skbuff *forwarded(net_device *dev, rtable *rt)
{
	skbuff *skb = neight::ip_packet(dev, "10.6.0.9", "10.7.0.2", 1500);
	skb->dev = dev;
	skb_dst_set(skb, dst_clone(&rt->dst));
	return skb;
}

} // namespace

KTEST(bench_guest, ipv4_output_of_a_forwarded_1500_byte_packet)
{
	testnic::irqs_on on;
	testnic::nic *n = neight::card("tnic%d", "10.7.0.1");
	KT_ASSERT_NOT_NULL(n);
	__be32 peer = neight::ip("10.7.0.2");
	neighbour *neigh = __neigh_lookup(&arp_tbl, &peer, n->dev, true);
	KT_ASSERT_NOT_NULL(neigh);
	neigh_update(neigh, neight::PEER_A, NUD_PERMANENT, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN);
	neigh_release(neigh);
	ipv4_flow_key fl4 = {};
	fl4.daddr = peer;
	rtable *rt = ip_route_output_key(&init_net, &fl4);
	KT_ASSERT_FALSE(IS_ERR(rt));

	static skbuff *skbs[PACKETS];
	for (skbuff *&skb : skbs)
		skb = forwarded(n->dev, rt);
	/* The first one builds the neighbour's cached header. */
	KT_EXPECT_EQ(dst_output(forwarded(n->dev, rt)), 0);
	int sent0 = n->xmits;
	u32 start = read_c0_count();
	for (skbuff *skb : skbs)
		dst_output(skb);
	u32 delta = read_c0_count() - start;
	KT_EXPECT_EQ(n->xmits - sent0, PACKETS);
	KT_EXPECT_EQ(n->log[0].len, 1514u);
	printk(KERN_DEFAULT "bench: IPv4 output of a forwarded 1500-byte packet to a resolved neighbour: %llu guest instructions\n",
	       (unsigned long long)div_u64(guest_insns(delta), PACKETS));
	ip_rt_put(rt);
	testnic::remove(n);
}
