/* Fragmentation out of memory: the packet fails, counted, and says so only while network warnings are on. */
#include <net/ip.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/net.h>
#include "ip_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"

using namespace ipt;

KTEST(ipv4_output_fault, no_memory_for_a_fragment_fails_the_packet)
{
	testnic::irqs_on on;
	routes r;
	route_mtu = 1500;
	/* More failures than the network rate limit lets through: each one is told. */
	constexpr int packets = 12;
	static const struct {
		int warn;
		int logged;
	} cases[] = {{1, packets}, {0, 0}};
	int saved = net_msg_warn;
	for (const auto &c : cases) {
		net_msg_warn = c.warn;
		u64 mark = ring_mark();
		for (int i = 0; i < packets; i++) {
			reset_output();
			skbuff *skb = packet({}, 4000, 0, r.nic->dev);
			rtable *rt = r.make(RTN_UNICAST, dst_discard, record_output);
			skb_dst_set(skb, &rt->dst);
			ip_counts before;
			allocfault::allocations = 0;
			allocfault::fail_at = 1;
			allocfault::fail_run = 1000;
			int err = ip_fragment(skb, record_output);
			allocfault::fail_at = 0;
			KT_EXPECT_EQ(err, -ENOMEM);
			KT_EXPECT_EQ(nfrags, 0);
			KT_EXPECT_EQ(before.moved(ip_mib::FragFails), 1u);
		}
		KT_EXPECT_EQ(logged_times(mark, "IP: frag: no memory for new fragment!\n"), c.logged);
	}
	net_msg_warn = saved;
}
