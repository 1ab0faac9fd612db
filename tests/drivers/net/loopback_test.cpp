/*
 * The loopback interface: "lo" made at start-up as the first device with
 * its settings, a sent frame handed back to the receive backlog with its
 * protocol, both directions' counters growing together, and a frame the
 * full backlog refuses counted nowhere while the send still succeeds.
 */
#include <net/net_namespace.h>
#include <qarno/byteorder.h>
#include <qarno/etherdevice.h>
#include <qarno/ethtool.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/netdevice.h>
#include <qarno/netif.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>

namespace {

struct lo_stats {
	u64 rx_packets, tx_packets, rx_bytes, tx_bytes;
};

/* Read as a reader would, interrupts on: the receive software interrupt may run meanwhile. */
lo_stats stats_of(net_device *lo)
{
	rtnl_link_stats64 s = {};
	local_irq_enable();
	lo->netdev_ops->ndo_get_stats64(lo, &s);
	local_irq_disable();
	return { s.rx_packets, s.tx_packets, s.rx_bytes, s.tx_bytes };
}

/* An IPv4 frame to the loopback's own (all-zero) address with payload bytes after the header. */
skbuff *ipv4_frame(net_device *lo, unsigned payload)
{
	skbuff *skb = alloc_skb(ETH_HLEN + payload, GFP_KERNEL);
	ethhdr *eth = (ethhdr *)skb_put(skb, ETH_HLEN);
	memset(eth, 0, ETH_HLEN);
	eth->h_proto = htons(ETH_P_IP);
	memset(skb_put(skb, payload), 0x45, payload);
	skb->dev = lo;
	return skb;
}

} // namespace

KTEST(loopback, lo_is_the_first_device_with_its_settings)
{
	net_device *lo = init_net.loopback_dev;
	KT_ASSERT_NOT_NULL(lo);
	KT_EXPECT_TRUE(__dev_get_by_name(&init_net, "lo") == lo);
	KT_EXPECT_STREQ(lo->name, "lo");
	KT_EXPECT_EQ(lo->ifindex, 1);
	KT_EXPECT_EQ(lo->mtu, 65536u);
	KT_EXPECT_EQ(lo->type, 772);
	KT_EXPECT_EQ(lo->hard_header_len, 14);
	KT_EXPECT_EQ(lo->addr_len, 6);
	static const u8 zero[ETH_ALEN] = {};
	KT_EXPECT_MEMEQ(lo->dev_addr, zero, ETH_ALEN);
	KT_EXPECT_EQ(lo->tx_queue_len, 0ul);
	KT_EXPECT_EQ(lo->flags & ~IFF_UP, IFF_LOOPBACK);
	KT_EXPECT_EQ(lo->priv_flags & IFF_XMIT_DST_RELEASE, 0u);
	/* Scatter-gather, checksums, high DMA, fragment lists, no VLANs, lockless, namespace-local,
	 * the segmentation kinds, receive checksums, loopback. */
	KT_EXPECT_EQ(lo->features & 0xA01B3469ull, 0xA01B3469ull);
	KT_EXPECT_EQ(lo->hw_features & 0x1B0000ull, 0x1B0000ull);
	KT_EXPECT_TRUE(lo->header_ops == &eth_header_ops);
	KT_EXPECT_NOT_NULL(lo->ml_priv);
	KT_EXPECT_EQ(lo->ethtool_ops->get_link(lo), 1u);
}

KTEST(loopback, a_sent_frame_comes_back_with_its_protocol_and_both_counters_grow)
{
	net_device *lo = init_net.loopback_dev;
	KT_ASSERT_NOT_NULL(lo);
	lo_stats before = stats_of(lo);
	unsigned queued = softnet.input_pkt_queue.qlen;

	skbuff *skb = ipv4_frame(lo, 28);
	KT_EXPECT_EQ(lo->netdev_ops->ndo_start_xmit(skb, lo), NETDEV_TX_OK);
	KT_ASSERT_EQ(softnet.input_pkt_queue.qlen, queued + 1);
	skbuff *got = skb_peek_tail(&softnet.input_pkt_queue);
	KT_EXPECT_TRUE(got == skb);
	KT_EXPECT_EQ(ntohs(got->protocol), ETH_P_IP);
	KT_EXPECT_EQ((unsigned)got->pkt_type, PACKET_HOST);
	KT_EXPECT_EQ(got->len, 28u);
	KT_EXPECT_EQ(got->data[0], 0x45);

	lo_stats after = stats_of(lo);
	KT_EXPECT_EQ(after.tx_packets, before.tx_packets + 1);
	KT_EXPECT_EQ(after.rx_packets, after.tx_packets);
	KT_EXPECT_EQ(after.tx_bytes, before.tx_bytes + 28);
	KT_EXPECT_EQ(after.rx_bytes, after.tx_bytes);

	/* A full backlog refuses the frame: nothing counted, the send still succeeds. */
	int saved = netdev_max_backlog;
	netdev_max_backlog = (int)softnet.input_pkt_queue.qlen;
	skbuff *filler = ipv4_frame(lo, 28);
	__skb_queue_tail(&softnet.input_pkt_queue, filler);
	unsigned full = softnet.input_pkt_queue.qlen;
	KT_EXPECT_EQ(lo->netdev_ops->ndo_start_xmit(ipv4_frame(lo, 28), lo), NETDEV_TX_OK);
	netdev_max_backlog = saved;
	KT_EXPECT_EQ(softnet.input_pkt_queue.qlen, full);
	__skb_queue_purge(&softnet.input_pkt_queue);
	lo_stats refused = stats_of(lo);
	KT_EXPECT_EQ(refused.tx_packets, after.tx_packets);
	KT_EXPECT_EQ(refused.rx_bytes, after.rx_bytes);
}
