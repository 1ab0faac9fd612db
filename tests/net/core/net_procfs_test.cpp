/*
 * /proc/net/dev, softnet_stat, ptype and dev_mcast as a reader sees them:
 * the header lines, lo's line moving with its traffic, 64-bit counters
 * printed whole, the receive statistics' ten words, the handlers' lines
 * and a multicast membership.
 */
#include <net/net_namespace.h>
#include <qarno/byteorder.h>
#include <qarno/etherdevice.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/rtnetlink.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/irqs_on.h"

int net_procfs_test_rcv(skbuff *skb, net_device *, packet_type *, net_device *)
{
	kfree_skb(skb);
	return 0;
}

namespace {

char text[8192];

/* /proc/net/dev as a reader gets it, interrupts on: pending receive work runs first. */
long read_dev()
{
	kt_irqs_on irqs;
	return proct::read_file("/proc/net/dev", text, sizeof(text));
}

const char dev_header[] = "Inter-|   Receive                                                |  Transmit\n"
			  " face |bytes    packets errs drop fifo frame compressed multicast|"
			  "bytes    packets errs drop fifo colls carrier compressed\n";


/* The line of the file that starts with start (its newline included), or "". */
const char *line_of(const char *start)
{
	static char line[512];
	line[0] = 0;
	for (const char *p = text; *p;) {
		const char *end = strchr(p, '\n');
		size_t n = end ? size_t(end - p) + 1 : strlen(p);
		if (!strncmp(p, start, strlen(start)) && n < sizeof(line)) {
			memcpy(line, p, n);
			line[n] = 0;
			break;
		}
		p += n;
	}
	return line;
}

rtnl_link_stats64 *big_stats(net_device *, rtnl_link_stats64 *s)
{
	memset(s, 0, sizeof(*s));
	s->rx_bytes = 0x123456789ull;
	s->rx_over_errors = 1ull << 32;
	s->rx_crc_errors = 1;
	s->tx_packets = 1ull << 40;
	return s;
}

int no_xmit(skbuff *skb, net_device *)
{
	kfree_skb(skb);
	return NETDEV_TX_OK;
}

constexpr net_device_ops big_ops = {
	.ndo_start_xmit = no_xmit,
	.ndo_get_stats64 = big_stats,
};

} // namespace

KTEST(net_procfs, dev_shows_lo_and_its_traffic_in_both_directions)
{
	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0l);
	KT_ASSERT_GT(read_dev(), 0l);
	KT_EXPECT_EQ(strncmp(text, dev_header, strlen(dev_header)), 0);
	KT_EXPECT_STREQ(line_of("    lo:"),
			"    lo:       0       0    0    0    0     0          0         0        0       0    0    0    0     0       0          0\n");

	/* Two frames of a type nobody handles: sent, received, and dropped there. */
	net_device *lo = init_net.loopback_dev;
	for (int i = 0; i < 2; i++) {
		skbuff *skb = alloc_skb(64, GFP_KERNEL);
		memset(skb_put(skb, ETH_HLEN + 28), 0, ETH_HLEN + 28);
		skb->dev = lo;
		lo->netdev_ops->ndo_start_xmit(skb, lo);
	}
	KT_ASSERT_GT(read_dev(), 0l);
	KT_EXPECT_STREQ(line_of("    lo:"),
			"    lo:      56       2    0    2    0     0          0         0       56       2    0    0    0     0       0          0\n");
}

KTEST(net_procfs, counters_past_32_bits_print_whole_and_multicast_members_are_listed)
{
	kt_irqs_on irqs;
	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0l);
	net_device *big = alloc_netdev(0, "big0", ether_setup);
	KT_ASSERT_NOT_NULL(big);
	big->netdev_ops = &big_ops;
	KT_ASSERT_EQ(register_netdev(big), 0);
	big->destructor = free_netdev;

	KT_ASSERT_GT(read_dev(), 0l);
	KT_EXPECT_STREQ(line_of("  big0:"), "  big0: 4886718345       0    0    0    0 4294967297          0         0"
					     "        0 1099511627776    0    0    0     0       0          0\n");

	/* No membership yet: dev_mcast is empty. */
	KT_EXPECT_EQ(proct::read_file("/proc/net/dev_mcast", text, sizeof(text)), 0l);
	static const u8 group[ETH_ALEN] = { 0x01, 0x00, 0x5e, 0x00, 0x00, 0x01 };
	rtnl_lock();
	KT_EXPECT_EQ(dev_mc_add(big, group), 0);
	rtnl_unlock();
	KT_ASSERT_GT(proct::read_file("/proc/net/dev_mcast", text, sizeof(text)), 0l);
	char want[64];
	snprintf(want, sizeof(want), "%-4d big0            1     0     01005e000001\n", big->ifindex);
	KT_EXPECT_STREQ(text, want);

	unregister_netdev(big);
}

KTEST(net_procfs, softnet_stat_gives_the_ten_words)
{
	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0l);
	softnet_data saved = softnet;
	softnet.processed = 0x12;
	softnet.dropped = 3;
	softnet.time_squeeze = 0xabc;
	softnet.cpu_collision = 7;
	long n = proct::read_file("/proc/net/softnet_stat", text, sizeof(text));
	softnet.processed = saved.processed;
	softnet.dropped = saved.dropped;
	softnet.time_squeeze = saved.time_squeeze;
	softnet.cpu_collision = saved.cpu_collision;
	KT_ASSERT_GT(n, 0l);
	KT_EXPECT_STREQ(text, "00000012 00000003 00000abc 00000000 00000000 00000000 00000000 00000000 00000007 00000000\n");
}

KTEST(net_procfs, ptype_lists_taps_then_protocol_handlers)
{
	kt_irqs_on irqs;
	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0l);
	static packet_type tap, bound;
	tap.type = htons(ETH_P_ALL);
	tap.func = net_procfs_test_rcv;
	bound.type = htons(0x88b5);
	bound.dev = init_net.loopback_dev;
	bound.func = net_procfs_test_rcv;
	rtnl_lock();
	dev_add_pack(&bound);
	dev_add_pack(&tap);
	rtnl_unlock();

	KT_ASSERT_GT(proct::read_file("/proc/net/ptype", text, sizeof(text)), 0l);
	KT_EXPECT_EQ(strncmp(text, "Type Device      Function\n", 26), 0);
	KT_EXPECT_STRNE(line_of("ALL           net_procfs_test_rcv+0x0/"), "");
	KT_EXPECT_STRNE(line_of("88b5 lo       net_procfs_test_rcv+0x0/"), "");
	/* Taps come before the protocol buckets. */
	KT_EXPECT_LT((uintptr_t)strstr(text, "ALL "), (uintptr_t)strstr(text, "88b5 "));

	rtnl_lock();
	dev_remove_pack(&tap);
	dev_remove_pack(&bound);
	rtnl_unlock();
}
