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
	static const struct {
		int warn;
		bool logged;
	} cases[] = {{1, true}, {0, false}};
	int saved = net_msg_warn;
	for (const auto &c : cases) {
		reset_output();
		skbuff *skb = packet({}, 4000, 0, r.nic->dev);
		rtable *rt = r.make(RTN_UNICAST, dst_discard, record_output);
		skb_dst_set(skb, &rt->dst);
		net_msg_warn = c.warn;
		ip_counts before;
		u64 mark = ring_mark();
		allocfault::allocations = 0;
		allocfault::fail_at = 1;
		allocfault::fail_run = 1000;
		int err = ip_fragment(skb, record_output);
		allocfault::fail_at = 0;
		KT_EXPECT_EQ(err, -ENOMEM);
		KT_EXPECT_EQ(nfrags, 0);
		KT_EXPECT_EQ(before.moved(ip_mib::FragFails), 1u);
		KT_EXPECT_EQ(ring_logged_since(mark, "IP: frag: no memory for new fragment!\n"), c.logged);
	}
	net_msg_warn = saved;
}
